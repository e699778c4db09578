// Loading the cairo and Pango painting module (see canvas.hpp).
#include "platform/canvas.hpp"

#include "platform/dl.hpp"

#include <cstdio>
#include <string>

namespace vemla {

namespace {

constexpr const char* MODULE_NAME = "libvemla-canvas.so";

// The module found from the executable's folder (dl_module_path), else wherever the loader
// finds it.
void* open_module(std::string* error) {
    std::string path = dl_module_path(MODULE_NAME);
    return dl_open(path.empty() ? MODULE_NAME : path.c_str(), error);
}

}  // namespace

const CanvasOps* canvas_ops() {
    static bool tried = false;
    static const CanvasOps* ops = nullptr;
    if (tried) return ops;
    tried = true;
    std::string error;
    void* lib = open_module(&error);
    if (!lib) {
        std::fprintf(stderr, "** Dare: cannot load %s: %s\n", MODULE_NAME, error.c_str());
        return nullptr;
    }
    using Entry = const CanvasOps* (*)();
    auto entry = reinterpret_cast<Entry>(dl_symbol(lib, "vemla_canvas_ops"));
    const CanvasOps* table = entry ? entry() : nullptr;
    if (!table || table->version != CANVAS_OPS_VERSION) {
        std::fprintf(stderr, "** Dare: %s is not this interpreter's module\n", MODULE_NAME);
        return nullptr;
    }
    ops = table;
    return ops;
}

}  // namespace vemla

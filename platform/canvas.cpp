// Loading the cairo and Pango painting module (see canvas.hpp).
#include "platform/canvas.hpp"

#include "platform/dl.hpp"

#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace vemla {

namespace {

constexpr const char* MODULE_NAME = "libvemla-canvas.so";

// The module beside the running executable, else wherever the loader finds it.
void* open_module(std::string* error) {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string path(exe, size_t(n));
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            path = path.substr(0, slash + 1) + MODULE_NAME;
            if (void* lib = dl_open(path.c_str(), error)) return lib;
        }
    }
    return dl_open(MODULE_NAME, error);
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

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

// The module beside the running executable (or one folder up, for the programs a build tree
// keeps in sub-folders, such as the benchmarks), else wherever the loader finds it.
void* open_module(std::string* error) {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string dir(exe, size_t(n));
        for (int up = 0; up < 2; up++) {
            size_t slash = dir.rfind('/');
            if (slash == std::string::npos) break;
            dir.resize(slash);
            std::string path = dir + "/" + MODULE_NAME;
            if (access(path.c_str(), R_OK) == 0) return dl_open(path.c_str(), error);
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

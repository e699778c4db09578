// Collector set-up.
#include "core/memory.hpp"

namespace vemla {

void memory_init() {
    static bool done = false;
    if (done) return;
    done = true;
    GC_INIT();
    // The collector's warnings (large blocks, heap growth) are not the script's business.
    GC_set_warn_proc([](char*, GC_word) {});
    // Interior pointers are allowed (values may point into the middle of a record's array), which
    // is the collector's default; nothing else to tune.
}

}  // namespace vemla

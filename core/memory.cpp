// Collector set-up.
#include "core/memory.hpp"

namespace vemla {

void memory_init() {
    static bool done = false;
    if (done) return;
    done = true;
    GC_INIT();
    // Interior pointers are allowed (values may point into the middle of a record's array), which
    // is the collector's default; nothing else to tune.
}

}  // namespace vemla

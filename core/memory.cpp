// Collector set-up and the safe points where finalizers run.
#include "core/memory.hpp"

namespace vemla {

void memory_init() {
    static bool done = false;
    if (done) return;
    done = true;
    // No collection when the collector starts: the heap is empty then, and the collection
    // would only scan the roots.
    GC_set_dont_precollect(1);
    GC_INIT();
    // Collect after allocating about as much as the heap holds rather than a third of it:
    // the interpreter's own live data (Root, the boot functions) is marked on every cycle, so
    // fewer cycles make allocation-heavy scripts faster (and start-up takes two collections
    // instead of five).  Large series live outside the heap (core/mapping.hpp), so they neither
    // inflate it nor are copied by growth; measured, divisors of 2 and 3 held no less memory.
    GC_set_free_space_divisor(1);
    // The collector's warnings (large blocks, heap growth) are not the script's business.
    GC_set_warn_proc([](char*, GC_word) {});
    // Finalizers wait for a safe point (see run_pending_finalizers).
    GC_set_finalize_on_demand(1);
    // Interior pointers are allowed (values may point into the middle of a record's array), which
    // is the collector's default; nothing else to tune.
}

int run_pending_finalizers() {
    if (!GC_should_invoke_finalizers()) return 0;
    return GC_invoke_finalizers();
}

}  // namespace vemla

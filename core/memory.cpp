// Collector set-up and the safe points where finalizers run.
#include "core/memory.hpp"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace {

// The first heap section, sized so that start-up (about 2 MB of records, all still alive at
// its end) needs no other, is backed by 2 MB pages where the kernel offers them: one page
// fault instead of five hundred, each of which costs more than the work done in its page.
constexpr size_t FIRST_HEAP_BYTES = size_t(4) << 20;
constexpr uintptr_t HUGE_PAGE = uintptr_t(2) << 20;
bool shaping_first_heap = false;  // set only around the collector's first expansion

void* map_anonymous(size_t length) {
    return reinterpret_cast<void*>(syscall(SYS_mmap, nullptr, length, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
}

}  // namespace

// The collector takes its heap with mmap.  This definition stands in for the C library's in
// the whole process: every other request passes through unchanged to the system call; the
// collector's first expansion gets memory aligned to a 2 MB boundary and advised for 2 MB
// pages.
extern "C" void* mmap(void* address, size_t length, int protection, int flags, int fd,
                      off_t offset) noexcept {
    if (shaping_first_heap && (flags & MAP_ANONYMOUS) && !(flags & MAP_FIXED) &&
        length >= HUGE_PAGE) {
        void* wide = map_anonymous(length + HUGE_PAGE);
        if (wide != MAP_FAILED) {
            uintptr_t start = reinterpret_cast<uintptr_t>(wide);
            uintptr_t aligned = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
            if (aligned > start) syscall(SYS_munmap, start, aligned - start);
            uintptr_t end = start + length + HUGE_PAGE;
            if (end > aligned + length) syscall(SYS_munmap, aligned + length, end - aligned - length);
            syscall(SYS_madvise, aligned, length, MADV_HUGEPAGE);  // advice: failure is harmless
            return reinterpret_cast<void*>(aligned);
        }
    }
    return reinterpret_cast<void*>(syscall(SYS_mmap, address, length, protection, flags, fd,
                                           offset));
}

namespace vemla {

void* gc_small_lists[GC_TINY_FREELISTS];

void memory_init() {
    static bool done = false;
    if (done) return;
    done = true;
    // No collection when the collector starts: the heap is empty then, and the collection
    // would only scan the roots.
    GC_set_dont_precollect(1);
    GC_INIT();
    shaping_first_heap = true;
    GC_expand_hp(FIRST_HEAP_BYTES);
    shaping_first_heap = false;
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

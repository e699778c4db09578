// Memory of the interpreter: every record that holds values or record pointers comes from the
// Boehm collector's scanned heap; byte buffers (text, pixels) come from its atomic heap.
#pragma once

#include "core/error.hpp"

#include <gc/gc.h>
#include <gc/gc_allocator.h>
#include <gc/gc_inline.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

namespace vemla {

// Sets the collector up; called once by the program entry (and by the unit tests) before any
// value is made.
void memory_init();

// No collection starts while one of these lives (they nest); the one that ends last lets the
// collector run again at a later allocation.  Start-up holds one: it allocates about 3 MB that
// all stays alive, so collections during it find nothing to free and only cost time.
class CollectionPause {
public:
    CollectionPause() { GC_disable(); }
    ~CollectionPause() { GC_enable(); }
    CollectionPause(const CollectionPause&) = delete;
    CollectionPause& operator=(const CollectionPause&) = delete;
};

// Finalizers run on demand, never inside a collection: a collection may start at any
// allocation, in the middle of a native, and a port finalizer that closed a descriptor there
// could pull it from under the native (or hand its number to the next open while the native
// still writes to it).  The collector queues the finalizers of reclaimed objects; they run at
// safe points, where no native is half done: after each console line, --do text and script,
// at each slice of `wait`, and when opening a file finds no descriptor left.  A finalizer must
// not raise; one that runs script code goes through the protected call.
//
// Runs the queued finalizers (none when the queue is empty); the count that ran.
int run_pending_finalizers();

// Small scanned objects come from free lists kept here, one per size in granules, each
// refilled with a heap block's worth of objects at a time (GC_generic_malloc_many): the
// collector's own inline allocation for a program that allocates from one thread, as the
// interpreter does.  Taking an object is then a few instructions instead of a call that takes
// the collector's lock.  The lists are static data, which the collector scans; their objects
// are linked through their first word, so every object a list holds is reachable and stays
// the list's until taken, and comes cleared.  (Pointer-free objects cannot be kept this way:
// the collector does not follow links stored in them, so byte buffers take GC_MALLOC_ATOMIC.)
// A request gets the size GC_MALLOC would give it: the bytes asked for plus the byte the
// collector keeps after each object (so a pointer just past an object's end still counts as
// pointing into it), in whole granules.
extern void* gc_small_lists[GC_TINY_FREELISTS];

// Scanned memory, zero-filled.  Running out of memory is a language error that scripts can
// catch, not the end of the process.
inline void* gc_alloc(size_t bytes) {
    void* p;
    const size_t granules = (bytes + GC_GRANULE_BYTES) / GC_GRANULE_BYTES;
    GC_FAST_MALLOC_GRANS(p, granules, gc_small_lists, 0, GC_I_NORMAL, GC_MALLOC(bytes),
                         *static_cast<void**>(p) = nullptr);
    if (!p) raise_error("out-of-memory");
    return p;
}

// Unscanned memory for bytes only; not cleared.
inline void* gc_alloc_atomic(size_t bytes) {
    void* p = GC_MALLOC_ATOMIC(bytes);
    if (!p) raise_error("out-of-memory");
    return p;
}

template <typename T>
inline T* gc_new() {
    return new (gc_alloc(sizeof(T))) T();
}

template <typename T>
inline T* gc_array(size_t n) {
    return static_cast<T*>(gc_alloc(sizeof(T) * (n ? n : 1)));
}

template <typename T>
inline T* gc_array_atomic(size_t n) {
    return static_cast<T*>(gc_alloc_atomic(sizeof(T) * (n ? n : 1)));
}

// A std::vector whose buffer the collector scans: use it for any container of Values or record
// pointers that lives outside a record.
template <typename T>
using gc_vector = std::vector<T, traceable_allocator<T>>;

}  // namespace vemla

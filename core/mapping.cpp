// Large series storage in private page mappings, with the collector hooks that keep their cells
// alive while the series is and return their pages when it is gone.
//
// Each mapping has an owner: a small collector record of a kind of its own, whose mark
// procedure scans the mapping's cells, so reachability flows through the series to its cells
// exactly as for heap storage.  The collector clears a weak link to the owner when the owner
// dies; after each collection the dead mappings are unmapped, unless a word of the C++ stack
// still points into one (a native reading cells through a pointer it took earlier), in which
// case the mapping is kept, and its cells scanned, until no frame refers to it.  Pointers into a
// mapping kept in heap records are not looked for: no record keeps one.
#include "core/mapping.hpp"

#include "core/error.hpp"
#include "core/value.hpp"

#include <gc/gc.h>
#include <gc/gc_mark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vemla {

// Bookkeeping of one mapping, in ordinary (unscanned) memory so that the weak link to the owner
// does not keep it alive.  Records are reused, never freed: a dead owner found later by a stray
// pointer may still read its record, which then describes an empty or another mapping.
struct MappingNode {
    void* owner;      // weak: null once the owner died, or once the contents moved elsewhere
    char* base;       // the reservation
    size_t reserved;  // bytes of address space
    size_t used;      // bytes in use: what is scanned and counted
    bool cells;       // holds value cells the collector must scan
    bool on_stack;    // set by the stack scan
};

struct MappingOwner {
    GC_word link;       // the collector keeps a free record's list link in the first word
    MappingNode* node;  // null in a free record
};

namespace {

constexpr size_t RESERVE_MIN = size_t(1) << 30;  // address space, not memory: pages back it
constexpr size_t RESERVE_MAX = size_t(1) << 37;  // more than the largest series can use
constexpr size_t PACE_MIN = size_t(64) << 20;

std::vector<MappingNode*> nodes;  // mappings still mapped: owned, moved or dead
std::vector<MappingNode*> spare;  // records for reuse
size_t total_bytes = 0;           // used bytes of the mapped ones
size_t used_since_collect = 0;
unsigned owner_kind = 0;
bool ready = false;
char* stack_base = nullptr;
size_t page_size = 4096;
GC_push_other_roots_proc previous_roots = nullptr;
GC_on_collection_event_proc previous_event = nullptr;

size_t round_pages(size_t bytes) { return (bytes + page_size - 1) / page_size * page_size; }

// Datatypes whose payload holds no pointer (a none! cell is all zero); the mark procedure skips
// their cells, so a mapping of numbers costs one load per cell.
constexpr uint64_t POINTER_FREE =
    (uint64_t(1) << T_NONE) | (uint64_t(1) << T_UNSET) | (uint64_t(1) << T_LOGIC) |
    (uint64_t(1) << T_INTEGER) | (uint64_t(1) << T_DECIMAL) | (uint64_t(1) << T_CHAR) |
    (uint64_t(1) << T_TUPLE) | (uint64_t(1) << T_PAIR) | (uint64_t(1) << T_DATATYPE) |
    (uint64_t(1) << T_TIME) | (uint64_t(1) << T_DATE) | (uint64_t(1) << T_MONEY);

// A mark-stack entry as the collector lays it out (its header keeps the type opaque): the
// start of what to scan and its descriptor.
struct MarkEntry {
    void* start;
    GC_word descr;
};
static_assert(sizeof(MarkEntry) == 2 * sizeof(GC_word), "a mark-stack entry is two words");

unsigned owner_proc = 0;

// Cells marked in one call at most.  A mapping may hold millions of cells: pushing what they
// point to all at once would overflow the mark stack, which makes the collector start its
// marking over; so a call does a slice and pushes itself back for the rest, the way the
// collector asks of mark procedures.  The descriptor's environment carries the first cell of
// the next slice (0 for the owner's own descriptor).
constexpr int64_t MARK_SLICE = 256;

GC_ms_entry* mark_owner(GC_word* addr, GC_ms_entry* msp, GC_ms_entry* limit, GC_word env) {
    const MappingNode* n = reinterpret_cast<const MappingOwner*>(addr)->node;
    if (!n || !n->cells) return msp;
    // Cells past the series' length are scanned too: a native may be filling them.  A cell of
    // an unknown type (stale bytes) is scanned whole.
    Value* v = reinterpret_cast<Value*>(n->base) + env;
    Value* end = reinterpret_cast<Value*>(n->base + n->used);
    if (v >= end) return msp;
    // The entry that continues the scan goes below what this slice pushes, so the slice's
    // objects are marked before the next slice is taken (the stack stays shallow).  It scans
    // nothing (a zero length) unless cells are left.  With too little room on the stack for it
    // and a cell's three pushes, everything is marked in this call and the collector handles
    // the overflow; otherwise at least one cell is marked, so the scan always advances.
    auto room = [&] {
        return reinterpret_cast<MarkEntry*>(limit) - reinterpret_cast<MarkEntry*>(msp);
    };
    MarkEntry* next = nullptr;
    Value* stop = end;
    if (room() >= 6) {
        next = reinterpret_cast<MarkEntry*>(msp) + 1;
        next->start = addr;
        next->descr = 0;
        msp = reinterpret_cast<GC_ms_entry*>(next);
        if (end - v > MARK_SLICE) stop = v + MARK_SLICE;
    }
    for (; v < stop; v++) {
        if (next && room() < 5 && v > reinterpret_cast<Value*>(n->base) + env) break;
        if (v->type < 64 && (POINTER_FREE >> v->type) & 1) continue;
        auto* w = reinterpret_cast<GC_word*>(v) + 1;  // the binding, then the payload's two words
        for (int i = 0; i < 3; i++, w++)
            msp = GC_MARK_AND_PUSH(reinterpret_cast<void*>(*w), msp, limit,
                                   reinterpret_cast<void**>(w));
    }
    if (next && v < end)
        next->descr = GC_MAKE_PROC(owner_proc, GC_word(v - reinterpret_cast<Value*>(n->base)));
    return msp;
}

// Sets on_stack on every mapping some word of the C++ stack points into.  Called through
// scan_stack so that the callee-saved registers are spilled into a frame above this one.  It
// reads every word of the stack, padding between frames included, which address checking
// would report.
__attribute__((noinline, no_sanitize("address"))) void scan_stack_words() {
    volatile char here = 0;
    char* low = const_cast<char*>(&here);
    if (!stack_base || nodes.empty()) return;
    char* lo = nullptr;
    char* hi = nullptr;
    for (MappingNode* n : nodes) {
        n->on_stack = false;
        if (!lo || n->base < lo) lo = n->base;
        if (n->base + n->reserved > hi) hi = n->base + n->reserved;
    }
    auto* w = reinterpret_cast<uintptr_t*>(reinterpret_cast<uintptr_t>(low) & ~uintptr_t(7));
    auto* end = reinterpret_cast<uintptr_t*>(stack_base);
    for (; w < end; w++) {
        char* p = reinterpret_cast<char*>(*w);
        if (p < lo || p >= hi) continue;
        for (MappingNode* n : nodes)
            if (p >= n->base && p < n->base + n->reserved) n->on_stack = true;
    }
}

void scan_stack() {
    __builtin_unwind_init();  // callee-saved registers may hold the only pointer
    scan_stack_words();
}

// During marking: a mapping the stack points into keeps its cells, owned or not.
void push_roots() {
    scan_stack();
    for (MappingNode* n : nodes)
        if (n->on_stack && n->cells && n->used) GC_push_all(n->base, n->base + n->used);
    if (previous_roots) previous_roots();
}

// After a collection (and before a new mapping): unmaps what nothing refers to any more.
void release_dead() {
    bool any = false;
    for (MappingNode* n : nodes) any |= n->owner == nullptr;
    if (!any) return;
    scan_stack();
    auto keep = nodes.begin();
    for (MappingNode* n : nodes) {
        if (n->owner || n->on_stack) {
            *keep++ = n;
            continue;
        }
        munmap(n->base, n->reserved);
        total_bytes -= n->used;
        n->base = nullptr;
        n->reserved = n->used = 0;
        n->cells = false;
        spare.push_back(n);
    }
    nodes.erase(keep, nodes.end());
}

void on_collection(GC_EventType event) {
    if (event == GC_EVENT_END) release_dead();
    if (previous_event) previous_event(event);
}

void setup() {
    if (ready) return;
    ready = true;
    page_size = size_t(sysconf(_SC_PAGESIZE));
    GC_stack_base sb;
    if (GC_get_stack_base(&sb) == GC_SUCCESS) stack_base = static_cast<char*>(sb.mem_base);
    owner_proc = GC_new_proc(mark_owner);
    owner_kind = GC_new_kind(GC_new_free_list(), GC_MAKE_PROC(owner_proc, 0), 0, 1);
    previous_roots = GC_get_push_other_roots();
    GC_set_push_other_roots(push_roots);
    previous_event = GC_get_on_collection_event();
    GC_set_on_collection_event(on_collection);
}

// Counts new bytes and collects when mappings have grown by as much as they hold, so that
// unreachable mappings do not pile up between collections the heap alone would not start.
void pace(size_t added) {
    used_since_collect += added;
    if (used_since_collect > std::max(PACE_MIN, total_bytes)) {
        used_since_collect = 0;
        GC_gcollect();
        release_dead();  // in case a collection event handler was replaced
    }
}

// Address space for at least `bytes`, generously reserved so growth stays in place.
char* reserve(size_t bytes, size_t* reserved) {
    size_t want = round_pages(std::min(std::max(RESERVE_MIN, bytes * 16), RESERVE_MAX));
    if (want < bytes) want = round_pages(bytes);
    void* p = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED) {
        // The system may refuse large reservations (strict overcommit): ask for what is needed.
        want = round_pages(bytes);
        p = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) raise_error("out-of-memory");
    }
    *reserved = want;
    return static_cast<char*>(p);
}

MappingNode* new_node(void* owner, size_t bytes, bool cells) {
    MappingNode* n;
    if (spare.empty()) {
        n = new MappingNode{};
    } else {
        n = spare.back();
        spare.pop_back();
    }
    n->base = reserve(bytes, &n->reserved);
    n->used = bytes;
    n->cells = cells;
    n->on_stack = false;
    n->owner = owner;
    GC_general_register_disappearing_link(&n->owner, owner);
    nodes.push_back(n);
    total_bytes += bytes;
    return n;
}

}  // namespace

MappingOwner* mapping_new(size_t bytes, bool cells, void** data) {
    setup();
    pace(bytes);
    auto* owner = static_cast<MappingOwner*>(GC_generic_malloc(sizeof(MappingOwner), int(owner_kind)));
    if (!owner) raise_error("out-of-memory");
    owner->node = new_node(owner, bytes, cells);
    *data = owner->node->base;
    return owner;
}

size_t mapping_room(const MappingOwner* owner) { return owner->node->reserved; }

void mapping_use(MappingOwner* owner, size_t bytes, void** data) {
    MappingNode* n = owner->node;
    if (bytes <= n->used) return;
    pace(bytes - n->used);
    n = owner->node;
    if (bytes <= n->reserved) {
        total_bytes += bytes - n->used;
        n->used = bytes;
        *data = n->base;
        return;
    }
    // Past the reservation: the contents move to a larger one.  The old mapping is released once
    // no stack frame points into it any more.
    MappingNode* moved = new_node(owner, bytes, n->cells);
    std::memcpy(moved->base, n->base, n->used);
    GC_unregister_disappearing_link(&n->owner);
    n->owner = nullptr;
    owner->node = moved;
    *data = moved->base;
}

void mapping_discard(MappingOwner* owner) {
    MappingNode* n = owner->node;
    if (!n) return;
    GC_unregister_disappearing_link(&n->owner);
    n->owner = nullptr;
    owner->node = nullptr;  // the owner now reads as a free record: nothing to scan
    release_dead();         // unmapped now, unless a stack frame still points into it
}

size_t mapping_total_bytes() { return total_bytes; }

}  // namespace vemla

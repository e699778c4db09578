// The root registry: registered values in a vector the collector scans, with a free list and
// per-slot generations for the handles.
#include "core/roots.hpp"

#include "core/memory.hpp"

#include <vector>

namespace vemla {

namespace {

struct Registry {
    gc_vector<Value> cells;             // scanned: what keeps the values alive
    std::vector<uint32_t> generations;  // of each slot; odd while the slot is in use
    std::vector<uint32_t> free_slots;
    size_t live = 0;
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: finalizers may release at exit
    return *r;
}

RootHandle make_handle(uint32_t slot, uint32_t generation) {
    return RootHandle(generation) << 32 | RootHandle(slot + 1);
}

// The slot a handle names while it is live, or -1.
int64_t live_slot(RootHandle handle) {
    Registry& r = registry();
    uint32_t low = uint32_t(handle & 0xffffffffu);
    if (low == 0 || low > r.cells.size()) return -1;
    uint32_t slot = low - 1;
    uint32_t generation = uint32_t(handle >> 32);
    if (r.generations[slot] != generation || (generation & 1) == 0) return -1;
    return slot;
}

}  // namespace

RootHandle root_add(const Value* v) {
    Registry& r = registry();
    uint32_t slot;
    if (!r.free_slots.empty()) {
        slot = r.free_slots.back();
        r.free_slots.pop_back();
    } else {
        if (r.cells.size() >= 0xfffffffeu) raise_error("out-of-memory");
        r.cells.push_back(Value{});
        r.generations.push_back(0);
        slot = uint32_t(r.cells.size() - 1);
    }
    r.cells[slot] = *v;
    r.generations[slot]++;  // now odd: in use
    r.live++;
    return make_handle(slot, r.generations[slot]);
}

Value* root_value(RootHandle handle) {
    int64_t slot = live_slot(handle);
    return slot < 0 ? nullptr : &registry().cells[size_t(slot)];
}

void root_release(RootHandle handle) {
    int64_t slot = live_slot(handle);
    if (slot < 0) return;
    Registry& r = registry();
    value_clear(&r.cells[size_t(slot)]);  // no stale pointer left in the scanned cells
    r.generations[size_t(slot)]++;        // now even: free, and the old handle names nothing
    r.free_slots.push_back(uint32_t(slot));
    r.live--;
}

size_t root_count() { return registry().live; }

}  // namespace vemla

// The root registry keeps a value alive while only C code refers to it, and lets it go on
// release.  Reachability is watched through disappearing links, which the collector clears
// when it reclaims their object.
#include "core/memory.hpp"
#include "core/roots.hpp"
#include "core/series.hpp"
#include "core/value.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace vemla;

namespace {

constexpr int COUNT = 16;

// Makes `COUNT` blocks, registers those asked for, and links each block's series into
// `links` (atomic memory: the collector does not see the links as references).  In a frame of
// its own so no copy of the pointers stays on the test's stack.
__attribute__((noinline)) void make_watched(void** links, RootHandle* handles) {
    for (int i = 0; i < COUNT; i++) {
        Value v;
        value_block(&v);
        Value n;
        value_integer(&n, i);
        series_append_cell(v.p.series, &n, false);
        links[i] = v.p.series;
        GC_general_register_disappearing_link(&links[i], v.p.series);
        if (handles) handles[i] = root_add(&v);
    }
}

// Overwrites the stack below the caller, where dead frames may still hold pointers.
__attribute__((noinline)) void scrub_stack() {
    volatile char area[64 * 1024];
    std::memset(const_cast<char*>(area), 0, sizeof area);
}

int alive(void** links) {
    int n = 0;
    for (int i = 0; i < COUNT; i++) n += links[i] != nullptr;
    return n;
}

void collect() {
    scrub_stack();
    GC_gcollect();
    GC_gcollect();
}

}  // namespace

TEST(RootRegistry, HeldValueSurvivesCollectionAndIsReclaimedAfterRelease) {
    void** held = static_cast<void**>(GC_MALLOC_ATOMIC(sizeof(void*) * COUNT));
    void** unheld = static_cast<void**>(GC_MALLOC_ATOMIC(sizeof(void*) * COUNT));
    void** decoys = static_cast<void**>(GC_MALLOC_ATOMIC(sizeof(void*) * COUNT));
    RootHandle handles[COUNT];
    size_t registered = root_count();
    make_watched(held, handles);
    make_watched(unheld, nullptr);
    // Made last and never checked: a conservative collector may keep the most recently made
    // blocks alive through a stale copy of their address (in a register, or the collector's own
    // data when it is linked in), which must not count against the control group.
    make_watched(decoys, nullptr);
    collect();
    // The control group shows the links do report reclamation.
    EXPECT_EQ(alive(unheld), 0);
    EXPECT_EQ(alive(held), COUNT);
    EXPECT_EQ(root_count(), registered + COUNT);
    for (int i = 0; i < COUNT; i++) {
        Value* v = root_value(handles[i]);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->type, T_BLOCK);
        EXPECT_EQ(v->p.series->cells()[0].p.integer, i);  // intact after the collection
    }
    for (int i = 0; i < COUNT; i++) root_release(handles[i]);
    EXPECT_EQ(root_count(), registered);
    collect();
    EXPECT_EQ(alive(held), 0);
}

TEST(RootRegistry, ReleasedHandlesNameNothingEvenWhenTheirSlotIsReused) {
    Value a, b;
    value_integer(&a, 1);
    value_integer(&b, 2);
    RootHandle first = root_add(&a);
    ASSERT_NE(first, 0u);
    root_release(first);
    RootHandle second = root_add(&b);  // takes the freed slot
    EXPECT_NE(second, first);
    EXPECT_EQ(root_value(first), nullptr);
    root_release(first);  // a second release of a stale handle leaves the new value alone
    ASSERT_NE(root_value(second), nullptr);
    EXPECT_EQ(root_value(second)->p.integer, 2);
    EXPECT_EQ(root_from_pointer(root_as_pointer(second)), second);
    EXPECT_EQ(root_value(0), nullptr);
    EXPECT_EQ(root_value(RootHandle(1) << 40 | 12345), nullptr);
    root_release(second);
}

// The collector reclaims series that nothing refers to while the program runs.
#include "core/memory.hpp"
#include "core/series.hpp"
#include "core/value.hpp"

#include <gtest/gtest.h>

using namespace vemla;

namespace {

// Made in a separate frame so no stray copy of the pointer stays on this test's stack.
__attribute__((noinline)) void make_garbage(int rounds) {
    for (int i = 0; i < rounds; i++) {
        Value v;
        value_block(&v);
        for (int k = 0; k < 64; k++) series_append_cell(v.p.series, &v, false);
        Value s;
        value_string(&s, "some text that nobody keeps");
    }
}

}  // namespace

TEST(Memory, UnreachableSeriesAreReclaimed) {
    GC_gcollect();
    size_t before = GC_get_heap_size();
    // About 4 KB of cells per round: 200 MB allocated in all, none of it kept.
    make_garbage(50000);
    GC_gcollect();
    EXPECT_LT(GC_get_heap_size(), before + 64u * 1024 * 1024);
}

TEST(Memory, ReachableSeriesSurvive) {
    gc_vector<Value> kept;
    for (int i = 0; i < 1000; i++) {
        Value v;
        value_string(&v, "kept");
        kept.push_back(v);
    }
    make_garbage(2000);
    GC_gcollect();
    for (const Value& v : kept) EXPECT_STREQ(v.p.series->text(), "kept");
}

// The collector reclaims series that nothing refers to while the program runs.
#include "core/mapping.hpp"
#include "core/memory.hpp"
#include "core/series.hpp"
#include "core/value.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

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

// Large blocks (their cells in page mappings) each holding a string, none of them kept.
__attribute__((noinline)) void make_large_garbage(int rounds) {
    for (int i = 0; i < rounds; i++) {
        Value v;
        value_block_n(&v, T_BLOCK, 40000);  // 1.25 MB of cells
        Value s;
        value_string(&s, "held by a large block");
        for (int k = 0; k < 40000; k++) series_append_cell(v.p.series, &s, false);
    }
}

}  // namespace

TEST(Memory, UnreachableMappingsAreReturned) {
    // 400 MB of mapped cells made and dropped: what stays mapped is bounded by the pacing of
    // collections, not by what was made.
    make_large_garbage(320);
    GC_gcollect();
    EXPECT_LT(mapping_total_bytes(), size_t(100) << 20);
}

TEST(Memory, MappedCellsKeepWhatTheyHold) {
    Value big;
    value_block_n(&big, T_BLOCK, 50000);
    for (int k = 0; k < 50000; k++) {
        Value s;
        value_string(&s, k % 2 ? "odd" : "even");
        series_append_cell(big.p.series, &s, false);
    }
    ASSERT_NE(series_mapping(big.p.series), nullptr);
    make_garbage(3000);
    make_large_garbage(40);
    GC_gcollect();
    for (int k = 0; k < 50000; k += 7)
        ASSERT_STREQ(big.p.series->cells()[k].p.series->text(), k % 2 ? "odd" : "even");
}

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

namespace {

int finalized = 0;

__attribute__((noinline)) void drop_finalizable(int n) {
    for (int i = 0; i < n; i++) {
        void* p = gc_alloc(64);
        GC_register_finalizer_no_order(p, [](void*, void*) { finalized++; }, nullptr, nullptr,
                                       nullptr);
    }
}

__attribute__((noinline)) void scrub_stack() {
    volatile char area[64 * 1024];
    std::memset(const_cast<char*>(area), 0, sizeof area);
}

}  // namespace

TEST(Memory, FinalizersWaitForASafePoint) {
    run_pending_finalizers();
    finalized = 0;
    drop_finalizable(32);
    scrub_stack();
    GC_gcollect();
    // A collection (which may start inside any native) only queues them.
    EXPECT_EQ(finalized, 0);
    int ran = run_pending_finalizers();
    EXPECT_GT(ran, 0);
    EXPECT_EQ(finalized, ran);
    EXPECT_EQ(run_pending_finalizers(), 0);  // the queue is empty now
}

TEST(Memory, FirstHeapSectionHoldsStartUp) {
    // The collector starts with room for start-up's records, taken in one expansion.
    memory_init();
    EXPECT_GE(GC_get_heap_size(), size_t(4) << 20);
}

TEST(Memory, OtherMappingsPassThroughUnchanged) {
    // A file mapping shows the file's bytes.
    char path[] = "/tmp/vemla-mmap-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] = "mapped text";
    ASSERT_EQ(write(fd, text, sizeof text), ssize_t(sizeof text));
    void* file = mmap(nullptr, sizeof text, PROT_READ, MAP_PRIVATE, fd, 0);
    ASSERT_NE(file, MAP_FAILED);
    EXPECT_STREQ(static_cast<const char*>(file), text);
    munmap(file, sizeof text);
    close(fd);
    unlink(path);
    // A large anonymous mapping, then a fixed one over its second page, which must land there.
    const size_t size = size_t(3) << 20;
    auto* big = static_cast<char*>(
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(big, MAP_FAILED);
    big[0] = 1;
    big[size - 1] = 2;
    void* fixed = mmap(big + 4096, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    EXPECT_EQ(fixed, big + 4096);
    EXPECT_EQ(big[0] + big[size - 1], 3);
    EXPECT_EQ(munmap(big, size), 0);
    // A refused request fails as the system call does.
    EXPECT_EQ(mmap(nullptr, 0, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0), MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Memory, EveryCellOfLargeNestedMappingsIsMarked) {
    // Marking goes through a mapping in slices; each of these cells is the only reference to
    // its string, in an outer mapping and in large blocks inside it.
    Value outer;
    value_block_n(&outer, T_BLOCK, 20000);
    char text[32];
    for (int k = 0; k < 200000; k++) {
        Value v;
        if (k % 50000 == 0) {
            value_block_n(&v, T_BLOCK, 20000);
            for (int j = 0; j < 30000; j++) {
                std::snprintf(text, sizeof text, "inner %d %d", k, j);
                Value s;
                value_string(&s, text);
                series_append_cell(v.p.series, &s, false);
            }
        } else {
            std::snprintf(text, sizeof text, "outer %d", k);
            value_string(&v, text);
        }
        series_append_cell(outer.p.series, &v, false);
    }
    make_garbage(3000);
    GC_gcollect();
    make_garbage(6000);  // reuses whatever was wrongly freed
    GC_gcollect();
    const Value* cells = outer.p.series->cells();
    for (int k = 0; k < 200000; k++) {
        if (k % 50000 == 0) {
            const Series* inner = cells[k].p.series;
            ASSERT_EQ(inner->length, 30000);
            for (int j = 0; j < 30000; j += 997) {
                std::snprintf(text, sizeof text, "inner %d %d", k, j);
                ASSERT_STREQ(inner->cells()[j].p.series->text(), text);
            }
        } else {
            std::snprintf(text, sizeof text, "outer %d", k);
            ASSERT_STREQ(cells[k].p.series->text(), text);
        }
    }
}

namespace {

// Every third object is a byte buffer (not scanned, not cleared), the rest scanned records.
void* small_object(int i, size_t bytes) {
    return i % 3 == 0 ? gc_alloc_atomic(bytes) : gc_alloc(bytes);
}

// Objects of every small size, each filled with its own number, kept in a scanned array.
__attribute__((noinline)) void fill_small(void** kept, int count) {
    for (int i = 0; i < count; i++) {
        const size_t bytes = 8 + size_t(i % 380);
        auto* p = static_cast<uint32_t*>(small_object(i, bytes));
        for (size_t k = 0; k < bytes / 4; k++) p[k] = uint32_t(i);
        kept[i] = p;
    }
}

// Drops every other object and collects, so the free lists refill from reclaimed memory.
__attribute__((noinline)) void drop_half_and_collect(void** kept, int count) {
    for (int i = 1; i < count; i += 2) kept[i] = nullptr;
    GC_gcollect();
}

}  // namespace

// Small objects are taken from free lists refilled in batches: scanned ones come cleared, none
// is handed out twice, and what the lists hold or hand out survives collections untouched.
TEST(Memory, SmallObjectsComeClearedAndAreNeverSharedAcrossCollections) {
    constexpr int COUNT = 20000;
    void** kept = static_cast<void**>(gc_alloc(sizeof(void*) * COUNT));
    fill_small(kept, COUNT);
    drop_half_and_collect(kept, COUNT);
    void** later = static_cast<void**>(gc_alloc(sizeof(void*) * COUNT));
    for (int i = 0; i < COUNT; i++) {
        const size_t bytes = 8 + size_t(i % 380);
        auto* p = static_cast<uint8_t*>(small_object(i, bytes));
        if (i % 3 != 0)
            for (size_t k = 0; k < bytes; k++) ASSERT_EQ(p[k], 0) << "object " << i << " byte " << k;
        std::memset(p, 0xEE, bytes);
        later[i] = p;
        if (i % 5000 == 0) GC_gcollect();
    }
    for (int i = 0; i < COUNT; i += 2) {
        const size_t bytes = 8 + size_t(i % 380);
        auto* p = static_cast<uint32_t*>(kept[i]);
        for (size_t k = 0; k < bytes / 4; k++) ASSERT_EQ(p[k], uint32_t(i)) << "object " << i;
    }
    for (int i = 0; i < COUNT; i++) {
        const size_t bytes = 8 + size_t(i % 380);
        auto* p = static_cast<uint8_t*>(later[i]);
        for (size_t k = 0; k < bytes; k++) ASSERT_EQ(p[k], 0xEE) << "object " << i;
    }
}

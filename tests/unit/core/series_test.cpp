// Series growth, clamping and the new-line and terminator invariants.
#include "core/mapping.hpp"
#include "core/series.hpp"
#include "core/value.hpp"

#include <gc/gc.h>
#include <gtest/gtest.h>

#include <cstring>

using namespace vemla;

namespace {

Value integer(int64_t n) {
    Value v;
    value_integer(&v, n);
    return v;
}

Series* cells_of(std::initializer_list<int64_t> ns) {
    Series* s = series_new(KIND_CELLS, 0);
    for (int64_t n : ns) {
        Value v = integer(n);
        series_append_cell(s, &v, false);
    }
    return s;
}

}  // namespace

TEST(Series, GrowthAddsHalfAgain) {
    Series* s = series_new(KIND_CELLS, 0);
    EXPECT_EQ(s->capacity, 1);
    Value v = integer(1);
    series_append_cell(s, &v, false);
    EXPECT_EQ(s->capacity, 1);
    series_append_cell(s, &v, false);
    EXPECT_EQ(s->capacity, 5);  // 1 + 1/2 + 4

    Value b;
    value_block(&b);
    Series* block = b.p.series;
    EXPECT_EQ(block->capacity, 8);
    for (int i = 0; i < 9; i++) series_append_cell(block, &v, false);
    EXPECT_EQ(block->capacity, 16);
    series_reserve(block, 100);
    EXPECT_EQ(block->capacity, 113);  // 16, 28, 46, 73, 113
    EXPECT_EQ(block->length, 9);
    // Removal never shrinks the allocation.
    series_remove(block, 0, 9);
    EXPECT_EQ(block->capacity, 113);
}

TEST(Series, NewlineFlagsAreMadeWhenFirstSet) {
    Series* s = cells_of({1, 2, 3});
    EXPECT_EQ(series_flags(s), nullptr);  // appended cells carry no line break
    series_set_newline(s, 1, false);
    EXPECT_EQ(series_flags(s), nullptr);
    EXPECT_FALSE(series_get_newline(s, 1));
    Value v = integer(4);
    series_append_cell(s, &v, true);
    ASSERT_NE(series_flags(s), nullptr);
    EXPECT_FALSE(series_get_newline(s, 0));
    EXPECT_TRUE(series_get_newline(s, 3));
    Series* c = series_copy(s, 0, 3);  // a copy of a run without line breaks needs no flags
    EXPECT_EQ(series_flags(c), nullptr);
}

TEST(Series, LargeSeriesGrowInPlace) {
    // Past MAPPING_MIN_BYTES the cells live in a page mapping that grows without moving.
    Series* s = series_new(KIND_CELLS, int32_t(MAPPING_MIN_BYTES / sizeof(Value)));
    ASSERT_NE(series_mapping(s), nullptr);
    Value* first = s->cells();
    for (int64_t i = 0; i < 200000; i++) {
        Value v = integer(i);
        series_append_cell(s, &v, false);
    }
    EXPECT_EQ(s->cells(), first);
    EXPECT_GE(s->capacity, 200000);
    for (int64_t i = 0; i < 200000; i += 999) EXPECT_EQ(s->cells()[i].p.integer, i);

    // A small series that outgrows the heap moves into a mapping once, keeping its contents.
    Value t;
    value_string(&t, "abc");
    Series* text = t.p.series;
    EXPECT_EQ(series_mapping(text), nullptr);
    for (int i = 0; i < 400000; i++) series_append_byte(text, 'x');
    EXPECT_NE(series_mapping(text), nullptr);
    EXPECT_EQ(std::strncmp(text->text(), "abcxx", 5), 0);
    EXPECT_EQ(std::strlen(text->text()), size_t(text->length));
}

TEST(Series, InsertClampsPosition) {
    Series* s = cells_of({1, 2, 3});
    Value head = integer(0), tail = integer(9);
    series_insert(s, -5, &head);
    series_insert(s, 100, &tail);
    ASSERT_EQ(s->length, 5);
    int64_t want[] = {0, 1, 2, 3, 9};
    for (int i = 0; i < 5; i++) EXPECT_EQ(s->cells()[i].p.integer, want[i]);
}

TEST(Series, RemoveClampsCountAndIgnoresPastEnd) {
    Series* s = cells_of({1, 2, 3, 4, 5});
    EXPECT_EQ(series_remove(s, 6, 1), 5);   // beyond the length: unchanged
    EXPECT_EQ(series_remove(s, 2, 0), 5);   // nothing to remove
    EXPECT_EQ(series_remove(s, 3, 10), 3);  // only 2 left from position 3
    EXPECT_EQ(series_remove(s, -4, 1), 2);  // negative counts as 0
    EXPECT_EQ(s->cells()[0].p.integer, 2);
    EXPECT_EQ(s->cells()[1].p.integer, 3);
}

TEST(Series, NewlineFlagsMoveWithCells) {
    Series* s = series_new(KIND_CELLS, 2);
    Value a = integer(1), b = integer(2), c = integer(3);
    series_append_cell(s, &a, true);
    series_append_cell(s, &b, false);
    series_append_cell(s, &c, true);  // grows: flags must survive the reallocation
    EXPECT_TRUE(series_get_newline(s, 0));
    EXPECT_FALSE(series_get_newline(s, 1));
    EXPECT_TRUE(series_get_newline(s, 2));
    Value x = integer(7);
    series_insert(s, 1, &x);  // an inserted cell never carries a line break
    EXPECT_FALSE(series_get_newline(s, 1));
    EXPECT_TRUE(series_get_newline(s, 3));
    series_remove(s, 0, 2);
    EXPECT_FALSE(series_get_newline(s, 0));
    EXPECT_TRUE(series_get_newline(s, 1));
    series_set_newline(s, 5, true);  // out of range: no effect, no crash
    series_set_newline(s, 0, true);
    EXPECT_TRUE(series_get_newline(s, 0));
}

TEST(Series, TextStaysZeroTerminated) {
    Value v;
    value_string(&v, "hello");
    Series* s = v.p.series;
    EXPECT_STREQ(s->text(), "hello");
    Value c;
    value_char(&c, '!');
    series_insert(s, 99, &c);
    EXPECT_STREQ(s->text(), "hello!");
    series_remove(s, 0, 1);
    EXPECT_STREQ(s->text(), "ello!");
    for (int i = 0; i < 100; i++) series_append_byte(s, 'x');
    EXPECT_EQ(std::strlen(s->text()), size_t(s->length));
    series_remove(s, 3, 1000);
    EXPECT_STREQ(s->text(), "ell");
    Value n;
    value_integer(&n, 0x141);  // the low byte of an integer is stored
    series_insert(s, 0, &n);
    EXPECT_STREQ(s->text(), "Aell");
}

TEST(Series, SharedBetweenValues) {
    Value a;
    value_string(&a, "abc");
    Value b = a;
    b.index = 2;
    series_append_byte(b.p.series, 'd');
    EXPECT_STREQ(a.p.series->text(), "abcd");
    EXPECT_EQ(a.index, 0);
    EXPECT_EQ(b.index, 2);
}

TEST(Series, CopyKeepsFlagsAndClamps) {
    Series* s = cells_of({1, 2, 3});
    series_set_newline(s, 2, true);
    s->tail_newline = 1;
    Series* c = series_copy(s, 1, 10);
    ASSERT_EQ(c->length, 2);
    EXPECT_EQ(c->cells()[0].p.integer, 2);
    EXPECT_TRUE(series_get_newline(c, 1));
    EXPECT_EQ(c->tail_newline, 1u);
    Series* empty = series_copy(s, 7, 2);
    EXPECT_EQ(empty->length, 0);
}

TEST(Series, SmallDataSharesTheRecordUntilItMovesOut) {
    // A row of a few cells and a short text live in the record's own block, which is sized
    // for the data alone.
    Series* row = series_new(KIND_CELLS, 4);
    ASSERT_TRUE(series_is_inline(row));
    EXPECT_EQ(GC_size(row), 160u);  // 24 + 4 cells, plus the collector's byte, rounded to 16
    Value t;
    value_string(&t, "abcdef");
    ASSERT_TRUE(series_is_inline(t.p.series));
    EXPECT_EQ(GC_size(t.p.series), 32u);
    EXPECT_EQ(series_annex_of(t.p.series), nullptr);
    EXPECT_STREQ(t.p.series->text(), "abcdef");
    // Large data never is inline.
    EXPECT_FALSE(series_is_inline(series_new(KIND_TEXT, int32_t(SERIES_INLINE_MAX))));
    EXPECT_TRUE(series_is_inline(series_new(KIND_TEXT, int32_t(SERIES_INLINE_MAX) - 1)));

    // A new-line flag needs the annex: the cells move out with their contents.
    for (int64_t n : {10, 20, 30}) {
        Value v = integer(n);
        series_append_cell(row, &v, false);
    }
    series_set_newline(row, 1, true);
    EXPECT_FALSE(series_is_inline(row));
    ASSERT_EQ(row->length, 3);
    for (int i = 0; i < 3; i++) EXPECT_EQ(row->cells()[i].p.integer, 10 * (i + 1));
    EXPECT_TRUE(series_get_newline(row, 1));
    EXPECT_FALSE(series_get_newline(row, 0));
    EXPECT_EQ(series_mapping(row), nullptr);
    EXPECT_EQ(series_source(row), nullptr);

    // Growing moves the data out too, and leaves no stale annex behind.
    Series* text = t.p.series;
    series_append_text(text, "ghijklmnop");
    EXPECT_FALSE(series_is_inline(text));
    EXPECT_STREQ(text->text(), "abcdefghijklmnop");
    EXPECT_EQ(series_annex_of(text), nullptr);
    EXPECT_EQ(series_mapping(text), nullptr);

    // A cell series made apart from its record takes an annex without moving.
    Series* apart = series_new_apart(KIND_CELLS, 2);
    EXPECT_FALSE(series_is_inline(apart));
    Value* cells = apart->cells();
    series_set_newline(apart, 0, false);
    Value one = integer(1);
    series_append_cell(apart, &one, true);
    EXPECT_EQ(apart->cells(), cells);
    EXPECT_TRUE(series_get_newline(apart, 0));
}

TEST(Series, DiscardGivesBackAMappingAndLeavesAnEmptySeries) {
    Series* big = series_new(KIND_BYTES, int32_t(MAPPING_MIN_BYTES));
    ASSERT_NE(series_mapping(big), nullptr);
    const size_t before = mapping_total_bytes();
    series_discard(big);
    EXPECT_EQ(series_mapping(big), nullptr);
    EXPECT_LE(mapping_total_bytes() + MAPPING_MIN_BYTES, before);
    EXPECT_EQ(big->length, 0);
    series_append_byte(big, 7);  // still usable
    ASSERT_EQ(big->length, 1);
    EXPECT_EQ(big->bytes()[0], 7);

    Value t;
    value_string(&t, "short");
    series_discard(t.p.series);  // heap data is left to the collector
    EXPECT_STREQ(t.p.series->text(), "short");
}

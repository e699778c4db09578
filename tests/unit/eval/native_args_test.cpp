// How a native record's own spec maps onto the layout of its row's compact spec: worked out
// once when the record is attached, and null (nothing to rearrange) when the layouts agree.
#include "eval/call.hpp"
#include "eval/function.hpp"
#include "eval/natives.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace vemla;

namespace {

// The map of a record made for a row from the given spec text; empty when it is null.
std::vector<int> map_of(const FunctionRecord* f) {
    if (!f->row_map) return {};
    return std::vector<int>(f->row_map, f->row_map + f->row_slots);
}

}  // namespace

TEST(NativeArgs, RecordsMapTheirSpecOntoTheirRow) {
    constexpr int N = -1;  // a slot the record does not supply
    struct Case {
        const char* row;
        const char* spec;
        std::vector<int> map;  // empty: the record's vector already is the row's layout
    };
    const Case cases[] = {
        {"maximum", "value1 value2", {}},
        {"maximum", "\"doc\" value1 [number!] value2 /local x", {}},  // doc, types, locals
        {"maximum", "a", {N, N}},
        {"maximum", "value2 value1", {1, 0}},
        {"maximum", "VALUE1 value2", {}},  // names match as words do, in any letter case
        {"maximum", "value1 value2 value3", {}},  // an extra slot after the row's is dropped
        {"maximum", "value1 extra value2", {0, 2}},
        {"copy", "value /part range /deep", {}},
        {"copy", "value /deep /part range", {0, 2, 3, 1}},
        {"copy", "value /part", {0, 1, N, N}},               // a missing refinement argument
        {"copy", "value /part limit", {0, 1, 2, N}},          // arguments go by position
        {"copy", "value /part range extra /deep", {0, 1, 2, 4}},
        {"round", "n /to scale", {0, N, N, N, N, N, N, 1, 2}},
        {"now", "/precise /year", {1, N, N, N, N, N, N, N, 0}},
        {"now", "", {N, N, N, N, N, N, N, N, N}},
    };
    for (const Case& c : cases) {
        const FunctionRecord* f = native_from_row(c.row, c.spec);
        const int row = native_row(c.row);
        ASSERT_GE(row, 0) << c.row;
        EXPECT_EQ(f->native_index, row) << c.row;
        const FunctionRecord* table = native_from_row(c.row, NATIVES[row].spec);
        EXPECT_EQ(f->row_slots, table->slot_count()) << c.row << " " << c.spec;
        EXPECT_EQ(map_of(f), c.map) << c.row << " " << c.spec;
    }
}

TEST(NativeArgs, AnUnattachedRecordHasNoLayout) {
    const FunctionRecord* f = native_from_row("no-such-native-row", "a b /c d");
    EXPECT_EQ(f->native_index, -1);
    EXPECT_EQ(f->row_slots, 0);
    EXPECT_EQ(f->row_map, nullptr);
}

TEST(NativeArgs, TheGeneratedSlotsFollowTheCompactSpec) {
    // The named constants and the parsed row layout come from the same text.
    EXPECT_EQ(arg_copy::SPEC, NATIVES[ROW_copy].spec);
    EXPECT_EQ(arg_copy::SLOTS, native_from_row("copy", NATIVES[ROW_copy].spec)->slot_count());
    const int expected[] = {0, 1, 2, 3};
    const int named[] = {arg_copy::value, arg_copy::part, arg_copy::range, arg_copy::deep};
    for (int i = 0; i < 4; i++) EXPECT_EQ(named[i], expected[i]);
    EXPECT_EQ(arg_find::case_, 5);  // C++ keywords get a trailing underscore
    EXPECT_EQ(arg_round::half_ceiling, 6);
}

// Value cells: constructors, truth, tuples, pairs and datatype names.
#include "core/series.hpp"
#include "core/value.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

using namespace vemla;

// An all-zero cell reads as none, and value_none puts a cell back into exactly that all-zero
// state, so a zeroed cell and a cleared one are the same bytes.
TEST(Value, ClearedCellIsNone) {
    Value v;
    std::memset(&v, 0, sizeof v);
    EXPECT_EQ(v.type, T_NONE);
    value_integer(&v, 5);
    value_none(&v);
    Value zero{};
    // The memcmp spans all 32 bytes, so value_none has to clear the payload and binding as well as
    // the type, or the 5 left by value_integer would show here.
    EXPECT_EQ(std::memcmp(&v, &zero, sizeof v), 0);
}

// Only none, unset and a false logic are false; a zero integer, a zero decimal, an empty string
// and an empty block all count as true.
TEST(Value, Truth) {
    Value v;
    value_none(&v);
    EXPECT_FALSE(value_is_true(&v));
    value_unset(&v);
    EXPECT_FALSE(value_is_true(&v));
    value_logic(&v, false);
    EXPECT_FALSE(value_is_true(&v));
    // Any nonzero argument is stored as flag 1, so 7 reads back as 1.
    value_logic(&v, 7);
    EXPECT_TRUE(value_is_true(&v));
    EXPECT_EQ(v.p.flag, 1u);
    value_integer(&v, 0);
    EXPECT_TRUE(value_is_true(&v));
    value_decimal(&v, 0.0);
    EXPECT_TRUE(value_is_true(&v));
    value_string(&v, "");
    EXPECT_TRUE(value_is_true(&v));
    value_block(&v);
    EXPECT_TRUE(value_is_true(&v));
}

// The count kept in extra follows from the bytes given: with 255 as the fourth byte it is 3, with
// 0 it is 4.
TEST(Value, TupleCounts) {
    Value v;
    value_tuple(&v, 1, 2, 3, 255);
    EXPECT_EQ(v.extra, 3u);
    EXPECT_EQ(v.p.tuple[3], 255);
    value_tuple(&v, 1, 2, 3, 0);
    EXPECT_EQ(v.extra, 4u);
    uint8_t two[] = {9, 8};
    // Bytes past the given count are filled with 255, so byte 3 reads 255 again after the earlier
    // call wrote 0 there.
    value_tuple_n(&v, two, 2);
    EXPECT_EQ(v.extra, 2u);
    EXPECT_EQ(v.p.tuple[3], 255);
}

// Both coordinates need more than 32 bits, so a plain copy of the cell must carry the full width
// of each one.
TEST(Value, WidePairSurvivesCopy) {
    Value v;
    value_pair(&v, int64_t(1) << 40, -(int64_t(1) << 35));
    Value w = v;
    EXPECT_EQ(w.p.pair.x, int64_t(1) << 40);
    EXPECT_EQ(w.p.pair.y, -(int64_t(1) << 35));
}

// With has_time false, the seconds, nanoseconds and zone passed in are dropped and read back as
// zero.
TEST(Value, DateWithoutTimeHasZeroTimeFields) {
    Value v;
    value_date(&v, 100, false, 3600, 5, 60);
    EXPECT_EQ(v.p.date.has_time, 0u);
    EXPECT_EQ(v.p.date.seconds, 0);
    EXPECT_EQ(v.p.date.nanoseconds, 0);
    EXPECT_EQ(v.p.date.zone, 0);
}

TEST(Value, CellLayout) {
    // Type, tuple count and index share the first eight bytes; the payload is sixteen.
    EXPECT_EQ(sizeof(Value), 32u);
    EXPECT_EQ(offsetof(Value, type), 0u);
    EXPECT_EQ(offsetof(Value, extra), 2u);
    EXPECT_EQ(offsetof(Value, index), 4u);
    // Binding fills bytes 8 to 15, so the 16-byte payload runs from 16 to the end of the 32-byte
    // cell.
    EXPECT_EQ(offsetof(Value, binding), 8u);
    EXPECT_EQ(offsetof(Value, p), 16u);
    EXPECT_EQ(sizeof(Value::Payload), 16u);
}

// Each date field at its extremes, including seconds of INT32_MAX, must come back unchanged after
// a copy with has_time set.
TEST(Value, DateFieldsKeepTheirRanges) {
    struct Case { int64_t day, seconds; int32_t ns, zone; };
    const Case cases[] = {
        {DATE_DAY_LIMIT, 86399, 999999999, INT32_MAX},
        {-DATE_DAY_LIMIT, 0, 0, INT32_MIN},
        {0, INT32_MAX, 1, -1},  // a scanned time of day past one day
    };
    for (const Case& c : cases) {
        Value v;
        value_date(&v, c.day, true, c.seconds, c.ns, c.zone);
        Value w = v;
        EXPECT_EQ(w.p.date.day, c.day);
        EXPECT_EQ(w.p.date.seconds, c.seconds);
        EXPECT_EQ(w.p.date.nanoseconds, c.ns);
        EXPECT_EQ(w.p.date.zone, c.zone);
        EXPECT_EQ(w.p.date.has_time, 1u);
    }
}

// Names map both ways; a code past the table gives "?" and an unknown name gives -1. Pseudo-types
// such as series! sit in PSEUDO_TYPES, where series! carries T_BLOCK as its code.
TEST(Value, DatatypeNames) {
    EXPECT_STREQ(datatype_name(T_NONE), "none!");
    EXPECT_STREQ(datatype_name(T_SET_PATH), "set-path!");
    EXPECT_STREQ(datatype_name(T_PORT), "port!");
    EXPECT_STREQ(datatype_name(99), "?");
    EXPECT_EQ(datatype_code("struct!"), int(T_STRUCT));
    EXPECT_EQ(datatype_code("nothing!"), -1);
    Value d;
    value_datatype(&d, T_MONEY);
    EXPECT_STREQ(datatype_name(&d), "money!");
    bool found = false;
    for (int i = 0; i < PSEUDO_TYPE_COUNT; i++)
        if (std::strcmp(PSEUDO_TYPES[i].name, "series!") == 0) {
            found = true;
            EXPECT_EQ(PSEUDO_TYPES[i].code, uint32_t(T_BLOCK));
        }
    EXPECT_TRUE(found);
}

// value_image raises a zero or negative size to 1 by 1, and a 3 by 2 image starts with all 24
// pixel bytes zero, four per pixel. A bitset is a 32-byte KIND_BYTES series, one bit for each of
// the 256 byte values.
TEST(Value, ImageAndBitset) {
    Value v;
    value_image(&v, 0, -3);
    EXPECT_EQ(v.p.image->width, 1);
    EXPECT_EQ(v.p.image->height, 1);
    value_image(&v, 3, 2);
    for (int i = 0; i < 24; i++) EXPECT_EQ(v.p.image->pixels[i], 0);
    value_bitset(&v);
    EXPECT_EQ(v.p.series->length, 32);
    EXPECT_EQ(v.p.series->kind, uint32_t(KIND_BYTES));
}

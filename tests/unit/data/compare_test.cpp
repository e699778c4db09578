// The value relations as other natives call them (switch, parse, find): equality with and
// without the strict flag, search equality with and without the case flag, and ordering.
#include "core/series.hpp"
#include "natives/data/compare.hpp"

#include <gtest/gtest.h>

namespace vemla {
namespace {

Value integer(int64_t n) { Value v; value_integer(&v, n); return v; }
Value decimal(double d) { Value v; value_decimal(&v, d); return v; }
Value chr(uint8_t c) { Value v; value_char(&v, c); return v; }
Value text(uint32_t type, const char* s) { Value v; value_text(&v, type, s, strlen(s)); return v; }
Value datatype(uint32_t code) { Value v; value_datatype(&v, code); return v; }
// Cells are appended in the given order, and none is marked with a line break.
Value block_of(std::initializer_list<Value> cells) {
    Value b;
    value_block(&b);
    for (const Value& c : cells) series_append_cell(b.p.series, &c, false);
    return b;
}

TEST(ValueRelations, Equality) {
    // Loose equality matches integer 1 with decimal 1.0, while strict does not. NaN never equals
    // itself. Chars and strings differ by case even without the strict flag. string! and file!
    // never match. Blocks compare cell by cell, so their lengths must agree.
    struct Case { Value a, b; bool loose, strict; } cases[] = {
        {integer(1), decimal(1.0), true, false},
        {integer(2), integer(2), true, true},
        {decimal(0.0 / 0.0), decimal(0.0 / 0.0), false, false},
        {chr('a'), chr('A'), false, false},
        {text(T_STRING, "ab"), text(T_STRING, "ab"), true, true},
        {text(T_STRING, "ab"), text(T_STRING, "AB"), false, false},
        {text(T_STRING, "ab"), text(T_FILE, "ab"), false, false},
        {block_of({integer(1)}), block_of({decimal(1.0)}), true, false},
        {block_of({integer(1)}), block_of({integer(1), integer(2)}), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(value_equal(&c.a, &c.b, false), c.loose);
        EXPECT_EQ(value_equal(&c.a, &c.b, true), c.strict);
    }
}

// Only the part from each value's index onward is compared, so "xab" at index 1 equals "ab". An
// index past the tail gives an empty remainder instead of an error.
TEST(ValueRelations, EqualityIgnoresThePartBeforeThePosition) {
    Value a = text(T_STRING, "xab");
    a.index = 1;
    Value b = text(T_STRING, "ab");
    EXPECT_TRUE(value_equal(&a, &b, false));
    a.index = 7;  // past the tail: an empty remainder
    Value empty = text(T_STRING, "");
    EXPECT_TRUE(value_equal(&a, &empty, false));
}

// The third argument is the case flag. When it is off, string! and char! fold case, but file! does
// not. A datatype used as the pattern matches any value of its type, but a value never matches a
// datatype.
TEST(ValueRelations, SearchEquality) {
    Value s_lower = text(T_STRING, "abc"), s_upper = text(T_STRING, "ABC");
    Value f_lower = text(T_FILE, "abc"), f_upper = text(T_FILE, "ABC");
    Value int_type = datatype(T_INTEGER), one = integer(1), a = chr('a'), A = chr('A');
    EXPECT_TRUE(value_search_equal(&s_lower, &s_upper, false));
    EXPECT_FALSE(value_search_equal(&s_lower, &s_upper, true));
    EXPECT_FALSE(value_search_equal(&f_lower, &f_upper, false));  // only string! folds
    EXPECT_TRUE(value_search_equal(&a, &A, false));
    EXPECT_FALSE(value_search_equal(&a, &A, true));
    EXPECT_TRUE(value_search_equal(&int_type, &one, true));        // a datatype finds its values
    EXPECT_FALSE(value_search_equal(&one, &int_type, true));       // but not the other way
    EXPECT_TRUE(value_search_equal(&int_type, &int_type, false));
}

// value_compare returns -1, 0 or 1, and each case is checked in both directions. 2^53+1 against
// 2^53.0 must give 1; turning the integer into a double would round it to 2^53 and give 0. Values
// of different datatypes, and blocks, give 0.
TEST(ValueRelations, Ordering) {
    struct Case { Value a, b; int order; } cases[] = {
        {integer(1), integer(2), -1},
        {integer(3), decimal(2.5), 1},
        {integer(9007199254740993), decimal(9007199254740992.0), 1},  // extended precision
        {chr('A'), chr('a'), -1},
        {text(T_STRING, "ab"), text(T_STRING, "abc"), -1},
        {text(T_STRING, "b"), text(T_STRING, "a"), 1},
        {integer(1), text(T_STRING, "a"), 0},  // different datatypes
        {block_of({integer(1)}), block_of({integer(2)}), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(value_compare(&c.a, &c.b), c.order);
        EXPECT_EQ(value_compare(&c.b, &c.a), -c.order);
    }
}

TEST(ValueRelations, BytesCompare) {
    // The last argument is the case flag. When it is off, letters fold and "abc" equals "ABC";
    // when it is on, A sorts before a. A shorter prefix sorts first, and bytes compare unsigned,
    // so 0xFF sorts above a.
    auto cmp = [](const char* x, const char* y, bool cs) {
        return bytes_compare(reinterpret_cast<const uint8_t*>(x), strlen(x),
                             reinterpret_cast<const uint8_t*>(y), strlen(y), cs);
    };
    EXPECT_EQ(cmp("abc", "ABC", false), 0);
    EXPECT_EQ(cmp("ABC", "abc", true), -1);
    EXPECT_EQ(cmp("ab", "ABC", false), -1);
    EXPECT_EQ(cmp("\xff", "a", true), 1);  // unsigned bytes
}

}  // namespace
}  // namespace vemla

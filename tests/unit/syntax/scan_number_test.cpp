// The scanner's numbers: integers, decimals, tuples, times, dates, pairs, money and the
// decimal conversion.
#include "scan_test_util.hpp"

#include "syntax/scanner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace vemla;
using scan_test::describe_load;
using scan_test::load;

namespace {

// A source text and the text `describe_load` is expected to give for it.
struct Case {
    const char* source;
    const char* expected;
};

void check_table(std::initializer_list<Case> cases) {
    // Each case is reported with its source, so one failing row does not hide the rest.
    for (const Case& c : cases) EXPECT_EQ(describe_load(c.source), c.expected) << c.source;
}

}  // namespace

// Integers past the int64 range saturate at its limits rather than failing; trailing letters or a
// comma end the number and start a word, and `2020-1` is 2020 and -1, not a date.
TEST(ScanNumber, Integers) {
    check_table({
        {"0 007 123 -0 +5", "0 7 123 0 5"},
        {"9223372036854775807 -9223372036854775808", "9223372036854775807 -9223372036854775808"},
        {"9223372036854775808 99999999999999999999999",
         "9223372036854775807 9223372036854775807"},
        {"-9223372036854775809", "-9223372036854775808"},
        {"12abc", "12 w:abc"},
        {"1,000", "1 w:,000"},
        {"1-", "1 w:-"},
        {"2020-1", "2020 -1"},
    });
}

// An exponent marker without digits ends the number, so `1e` is 1 and the word e; `1.5e3.2` is
// 1500 then 0.2; overflow gives infinity and underflow 0.
TEST(ScanNumber, Decimals) {
    check_table({
        {"1.5 1. -2.5 0.25", "d:1.5 d:1 d:-2.5 d:0.25"},
        {"1.5e3 1e3 1E-2 1e+2 -1.e1", "d:1500 d:1000 d:0.01 d:100 d:-10"},
        {"1e 1e+", "1 w:e 1 w:e+"},
        {"1.5x2", "d:1.5 w:x2"},
        {"1.5e3.2", "d:1500 d:0.2"},
        {"1e999 -1e999 1e-999", "d:inf d:-inf d:0"},
        {"1.5abc", "d:1.5 w:abc"},
    });
}

// Components clamp to 0..255, so 256 becomes 255 and -1 becomes 0; empty components and a trailing
// dot read as 0.
TEST(ScanNumber, Tuples) {
    check_table({
        {"1.2.3 1.2.3.4", "t:1.2.3 t:1.2.3.4"},
        {"256.1.2 1.300.99999999999999999999", "t:255.1.2 t:1.255.255"},
        {"1..2 1.2.3.", "t:1.0.2 t:1.2.3.0"},
        {"-1.2.3", "t:0.2.3"},
        {".5.6", "t:0.5.6"},
        {"1.2.3x", "t:1.2.3 w:x"},
    });
    Value b = load("1.2.3");
    EXPECT_EQ(series_cell(val_series(&b), 0)->p.tuple[3], 255);
    b = load("1.2.3.0");
    EXPECT_EQ(series_cell(val_series(&b), 0)->extra, 4u);
}

// Times are seconds and nanoseconds: 12:30PM is 12*3600+30*60 = 45000, 12:30AM is 1800. Minutes
// are not limited, so 1:75 is 3600+4500 = 8100. A negative time negates both parts, fractions keep
// nine digits, and huge hours saturate.
TEST(ScanNumber, Times) {
    check_table({
        {"12:30 10:00:00", "time:45000,0 time:36000,0"},
        {"12:30PM 12:30AM 1:30pm 11:00Pm 12:00am", "time:45000,0 time:1800,0 time:48600,0 "
                                                    "time:82800,0 time:0,0"},
        {"-1:30 -0:30 +1:30", "time:-5400,0 time:-1800,0 time:5400,0"},
        {"1:2:3.5", "time:3723,500000000"},
        {"-1:0:0.25", "time:-3600,-250000000"},
        {"-0:00:00.5", "time:0,-500000000"},
        {"0:0:1.123456789123", "time:1,123456789"},
        {"1:30.5", "time:5400,500000000"},
        {"1:75", "time:8100,0"},
        {"1:30abc 1: 1:30 PM", "time:5400,0 w:abc time:3600,0 time:5400,0 w:PM"},
        {"99999999999999999999:0", "time:9223372036854775807,0"},
    });
}

// Days and months out of range roll over: 31-Feb-2021 is 3 March, month 13 is January of the next
// year, day 0 the previous month's last day. Zones are minutes: +2:00 is 120 and -5 is -300. A
// zone without a time is dropped, and only three letters of a month name are read.
TEST(ScanNumber, Dates) {
    check_table({
        {"1-Jan-2000 1/jan/2000 1-JAN-2000", "date:2000-1-1 date:2000-1-1 date:2000-1-1"},
        {"15-dec-1969", "date:1969-12-15"},
        {"12-January-2020", "date:0-1-12 w:uary-2020"},
        {"1-jan", "date:0-1-1"},
        {"31-Feb-2021", "date:2021-3-3"},
        {"1-xyz-2000", "1 w:-xyz-2000"},
        {"2020-01-15 2020/1-15", "date:2020-1-15 date:2020-1-15"},
        {"1/2/2020", "1 w:/2/2020"},
        {"2020-13-1 2020-0-1 2020-1-0", "date:2021-1-1 date:2019-12-1 date:2019-12-31"},
        {"1-Jan-2000/10:00+2:00", "date:2000-1-1/36000,0,120"},
        {"2000-01-01T10:00Z x", "date:2000-1-1/36000,0,0 w:x"},
        {"1-jan-2000/10:30:15.5", "date:2000-1-1/37815,500000000,0"},
        {"1-jan-2000/10", "date:2000-1-1/36000,0,0"},
        {"1-jan-2000/1:00+0530", "date:2000-1-1/3600,0,31800"},
        {"1-jan-2000/1:00-5", "date:2000-1-1/3600,0,-300"},
        {"1-jan-2000+0530", "date:2000-1-1"},  // a date without a time keeps no zone
        {"1-jan-2000Z 1-jan-2000z", "date:2000-1-1 date:2000-1-1"},
        {"2000-1-1t10:00", "date:2000-1-1 w:t10:00"},
        {"1-jan/10:00", "date:10-1-1 gw:00"},
    });
}

// Decimal parts are rounded to whole numbers, halves away from zero (2.5 to 3, -.5 to -1);
// infinite parts saturate to the int64 limits.
TEST(ScanNumber, Pairs) {
    check_table({
        {"10x2.6 10x-5 3X4 -2x-2 3x+4", "p:10x3 p:10x-5 p:3x4 p:-2x-2 p:3x4"},
        {"0x1A", "p:0x1 w:A"},
        {"3x.5 3x-.5 3x2.5 3x1e2", "p:3x1 p:3x-1 p:3x3 p:3x100"},
        {"3x 3x+ 3xy", "3 w:x 3 w:x+ 3 w:xy"},
        {"3x. 5", "p:3x0 w:. 5"},
        {"1x1e999 1x-1e999", "p:1x9223372036854775807 p:1x-9223372036854775808"},
    });
}

// Money is held in ten-thousandths: $1.005 is 10050. Extra digits round, so $0.00005 is 1 and
// $0.000049 is 0, and $1.23456789e3 gives 12345678.9, rounded to 12345679. Out-of-range amounts
// saturate.
TEST(ScanNumber, Money) {
    check_table({
        {"$1.005 $-2 $1 $.5 $5.", "$:10050 $:-20000 $:10000 $:5000 $:50000"},
        {"$0.00005 $0.000049 $-0.00005", "$:1 $:0 $:-1"},
        {"$1e2 $5e-5 $1.23456789e3", "$:1000000 $:1 $:12345679"},
        {"$1.5abc $1,5", "$:15000 w:abc $:10000 w:,5"},
        {"$ 5", "$:50000"},  // the conversion skips white space
        {"$ $x -$x -$ $-", "w:$ w:$x w:-$x w:-$ w:$-"},
        // A sign before `$` reads the amount after it (mold writes negative money so).
        {"-$5 -$2.50 +$1.5 -$.25 -$0", "$:-50000 $:-25000 $:15000 $:-2500 $:0"},
        {"-$-5 +$+5 -$ 5", "w:-$-5 w:+$+5 w:-$ 5"},
        {"-$922337203685477.5807", "$:-9223372036854775807"},
        {"$92233720368547.75807 $99999999999999999999 $-99999999999999999999",
         "$:922337203685477581 $:9223372036854775807 $:-9223372036854775808"},
        {"$0.00000000000000000000000000001 $1e-999999999999", "$:0 $:0"},
        {"$1e999999999999", "$:9223372036854775807"},
    });
}

// `read_decimal` returns the bytes consumed, leading white space included, and 0 with the value
// set to 0 when no number starts the text; `inf`, `nan` and hex prefixes are not read, and `1e`
// stops before the e.
TEST(ScanNumber, DecimalConversion) {
    struct {
        std::string text;
        size_t consumed;
        double value;
    } cases[] = {
        {" 1.5x", 4, 1.5},    {"+2", 2, 2},          {"-.5e1", 5, -5},   {"1e", 1, 1},
        {"1.e2", 4, 100},     {"inf", 0, 0},         {"nan", 0, 0},      {"0x10", 1, 0},
        {".", 0, 0},          {"-", 0, 0},           {"", 0, 0},         {"\n\v\f7", 4, 7},
        {"1e400", 5, HUGE_VAL}, {"-1e400", 6, -HUGE_VAL}, {"1e-400", 6, 0},
        {"0.000000000000000000000000000000001e340", 39, 1e307},
        {"123456789012345678901234567890", 30, 123456789012345678901234567890.0},
    };
    for (auto& c : cases) {
        double v = -42;
        EXPECT_EQ(read_decimal(c.text.data(), c.text.size(), &v), c.consumed) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // Only `length` bytes are read: the digits after it do not count.
    double v;
    // With a length of 2, "12345" reads as 12.
    EXPECT_EQ(read_decimal("12345", 2, &v), 2u);
    EXPECT_EQ(v, 12);
}

// The molder and former: the text of every datatype in both modes, string quoting, binary
// bases, block layout, objects and ports, cycles, deep nesting and the mold/form natives.
#include "syntax/mold.hpp"

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "core/typeops.hpp"
#include "core/value.hpp"
#include "eval/function.hpp"
#include "eval/natives.hpp"
#include "natives/scalar/calendar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace vemla;

namespace {

// Copies the series text using its recorded length rather than a terminator, so zero bytes inside
// the text survive the comparison. The value's index is not applied here.
std::string text_of(const Value& s) {
    return std::string(s.p.series->text(), size_t(s.p.series->length));
}

// Each helper runs the library's molder or former on a single value and returns the whole produced
// series. Mold gives the loadable text and form the display text, as the case tables below show
// side by side.
std::string molded(const Value& v) { return text_of(mold_string(&v)); }
std::string formed(const Value& v) { return text_of(form_string(&v)); }

Value integer(int64_t n) {
    Value v;
    value_integer(&v, n);
    return v;
}
Value decimal(double d) {
    Value v;
    value_decimal(&v, d);
    return v;
}
Value word(uint32_t type, const char* name) {
    Value v;
    value_word(&v, type, name);
    return v;
}
// Passes an explicit byte count, so the strings with embedded zero bytes used by StringQuoting and
// MoldToText keep every byte.
Value text(uint32_t type, const std::string& bytes) {
    Value v;
    value_text(&v, type, bytes.data(), bytes.size());
    return v;
}
Value binary(const std::vector<uint8_t>& bytes) {
    Value v;
    value_binary(&v, bytes.data(), bytes.size());
    return v;
}

// A block-like value of the elements; `breaks` lists the elements preceded by a line break.
Value block_of(uint32_t type, std::initializer_list<Value> elements,
               std::initializer_list<int> breaks = {}, bool tail_break = false) {
    // Makes an empty series of the given block-like type and appends the elements in order. Each
    // index in `breaks` sets the newline flag on that element, so {1} puts a break before the
    // second element. `tail_break` marks a break before the closing bracket; for example,
    // block({a}, {}, true) molds as "[a\n]".
    Value b;
    value_block_n(&b, type, 8);
    for (const Value& e : elements) series_append_cell(b.p.series, &e, false);
    for (int i : breaks) series_set_newline(b.p.series, i, true);
    b.p.series->tail_newline = tail_break;
    return b;
}
Value block(std::initializer_list<Value> elements, std::initializer_list<int> breaks = {},
            bool tail_break = false) {
    return block_of(T_BLOCK, elements, breaks, tail_break);
}

// Passes false as the has-time flag and zeros for the time parts. The Dates cases show that even a
// zone set afterwards is then left out of the text.
Value date(int64_t y, int m, int d) {
    Value v;
    value_date(&v, days_from_civil(y, m, d), false, 0, 0, 0);
    return v;
}
// Takes seconds since midnight, nanoseconds and a zone in minutes. For example, 36000 seconds with
// zone 120 is written as "10:00+2:00", and zone -330 is written as "-5:30".
Value date_time(int64_t y, int m, int d, int64_t seconds, int32_t nanos, int32_t zone) {
    Value v;
    value_date(&v, days_from_civil(y, m, d), true, seconds, nanos, zone);
    return v;
}

// Appends a field named self that holds the object itself, then the given fields in order. The
// molder leaves out the field spelled exactly self, so molded objects show only the fields passed
// here.
Value object_of(std::initializer_list<std::pair<const char*, Value>> fields) {
    Context* c = context_new(Root);
    Value self;
    value_object(&self, c);
    context_append(c, intern("self"), &self);
    for (auto& [name, v] : fields) context_append(c, intern(name), &v);
    return self;
}

// Sets system/options/binary-base for the lifetime of the guard.
struct BinaryBase {
    // Nests an options object holding one binary-base field inside a system object and stores it
    // in Root under the name system. Molding of binaries then reads the base from there.
    explicit BinaryBase(int base) {
        Value options = object_of({{"binary-base", integer(base)}});
        Value system = object_of({{"options", options}});
        context_set(Root, intern("system"), &system);
    }
    // Puts none back into system so later tests mold binaries in hexadecimal again. The last line
    // of BinaryBases checks this default when no system object is present.
    ~BinaryBase() {
        Value none{};
        context_set(Root, intern("system"), &none);
    }
};

// One expected pair for a value: its text in mold mode and its text in form mode.
struct Case {
    Value value;
    const char* mold;
    const char* form;
};

// Each case is checked in both modes. The failure message names only the type number, because the
// values themselves cannot be streamed.
void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(molded(c.value), c.mold) << "mold of type " << c.value.type;
        EXPECT_EQ(formed(c.value), c.form) << "form of type " << c.value.type;
    }
}

}  // namespace

TEST(Mold, SimpleScalars) {
    // A value-initialised Value is none. library, routine, op and vector get only their type tag,
    // which is enough for the molder to choose a name or "?".
    Value none{}, unset, yes, no, native, library{}, routine{}, op{}, vector{};
    value_unset(&unset);
    value_logic(&yes, true);
    value_logic(&no, false);
    value_native(&native, nullptr);
    library.type = T_LIBRARY;
    routine.type = T_ROUTINE;
    op.type = T_OP;
    vector.type = T_VECTOR;
    Value pair, pair_wide;
    // Components of 2^40 = 1099511627776 show that both parts of a pair are written at full 64-bit
    // width, sign included.
    value_pair(&pair, 10, -5);
    value_pair(&pair_wide, int64_t(1) << 40, -(int64_t(1) << 40));
    expect_cases({
        {none, "none", "none"},
        {unset, "unset", "unset"},
        {yes, "true", "true"},
        {no, "false", "false"},
        {integer(0), "0", "0"},
        {integer(-42), "-42", "-42"},
        {integer(std::numeric_limits<int64_t>::max()), "9223372036854775807",
         "9223372036854775807"},
        {integer(std::numeric_limits<int64_t>::min()), "-9223372036854775808",
         "-9223372036854775808"},
        {pair, "10x-5", "10x-5"},
        {pair_wide, "1099511627776x-1099511627776", "1099511627776x-1099511627776"},
        {native, "?native", "?native"},
        {library, "library", "library"},
        {routine, "routine", "routine"},
        {op, "?", "?"},
        {vector, "?", "?"},
    });
}

TEST(Mold, Decimals) {
    // Whole numbers gain ".0", exponents keep the two-digit form of printf (1.5e-07), and 15
    // significant digits round 123456789012345678 to 1.23456789012346e+17.
    expect_cases({
        {decimal(1.0), "1.0", "1.0"},
        {decimal(100.0), "100.0", "100.0"},
        {decimal(0.1), "0.1", "0.1"},
        {decimal(-2.5), "-2.5", "-2.5"},
        {decimal(1e20), "1e+20", "1e+20"},
        {decimal(1.5e-7), "1.5e-07", "1.5e-07"},
        {decimal(123456789012345678.0), "1.23456789012346e+17", "1.23456789012346e+17"},
        {decimal(0.0), "0.0", "0.0"},
        {decimal(std::numeric_limits<double>::infinity()), "inf", "inf"},
    });
    // Only the absence of an appended ".0" is checked for NaN, because the exact spelling printf
    // gives it is not fixed here.
    EXPECT_EQ(molded(decimal(std::nan(""))).find(".0"), std::string::npos);
}

// Decimals are written as printf's "%.15g" would, plus ".0" when that shows no decimal point.
TEST(Mold, DecimalsAgreeWithPrintf) {
    // The fixed seed makes the thousand draws repeatable. Even iterations use raw 64-bit patterns,
    // which can land on infinities, NaNs or subnormals. Odd iterations replace them with an
    // integer in -1000000..1000000 divided by 1..1000; for example, 3/4 gives 0.75.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 1000; i++) {
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (i % 2) d = double(int64_t(rng() % 2000001) - 1000000) / double(1 + rng() % 1000);
        char want[64];
        std::snprintf(want, sizeof want, "%.15g", d);
        std::string expected = want;
        // The characters '.', 'e', 'n' and 'i' cover a decimal point, an exponent and the letters
        // of inf and nan. So "2" becomes "2.0", while "1e+20" and "inf" are left as printed.
        if (expected.find_first_of(".eni") == std::string::npos) expected += ".0";
        // ASSERT stops at the first mismatch. The streamed bits identify the draw, though on odd
        // iterations d was computed from later draws.
        ASSERT_EQ(molded(decimal(d)), expected) << bits;
    }
}

TEST(Mold, Money) {
    // Amounts carry four decimal places and are cut, not rounded, to two. For example, 123456789
    // is 12345.6789 and is written "$12345.67". The sign goes before the dollar sign, so the int64
    // minimum, -922337203685477.5808, is written "-$922337203685477.58".
    Value a, b, c, d, e;
    value_money(&a, 10050);  // $1.005: the last two decimals are not written
    value_money(&b, -25000);
    value_money(&c, 0);
    value_money(&d, 123456789);
    value_money(&e, std::numeric_limits<int64_t>::min());
    expect_cases({
        {a, "$1.00", "$1.00"},
        {b, "-$2.50", "-$2.50"},
        {c, "$0.00", "$0.00"},
        {d, "$12345.67", "$12345.67"},
        {e, "-$922337203685477.58", "-$922337203685477.58"},
    });
}

TEST(Mold, Chars) {
    struct {
        uint8_t c;
        const char* mold;
    } cases[] = {
        {'a', "#\"a\""},   {'"', "#\"^\"\""}, {'^', "#\"^^\""},  {0, "#\"^@\""},
        {10, "#\"^/\""},   {9, "#\"^-\""},    {13, "#\"^M\""},   {27, "#\"^[\""},
        {31, "#\"^_\""},   {127, "#\"^~\""},  {200, "#\"\xC8\""}, {' ', "#\" \""},
    };
    // Mold wraps the char as #"..." and escapes with a caret. Caret and quote are doubled as ^^
    // and ^". Tab is written ^- and newline ^/. Other bytes below 32 become ^ plus the byte+64, so
    // 0 gives ^@, 13 gives ^M and 27 gives ^[. Byte 127 is ^~, and bytes above 127 stay raw. Form
    // is always the single raw byte.
    for (auto& c : cases) {
        Value v;
        value_char(&v, c.c);
        EXPECT_EQ(molded(v), c.mold);
        EXPECT_EQ(formed(v), std::string(1, char(c.c)));
    }
}

TEST(Mold, Tuples) {
    Value three, four, ten, zero_count;
    // With value_tuple, a last argument of 255 yields three written components and 0 yields four,
    // as the first two cases expect. In a ten-component tuple, however, 255 is an ordinary
    // component and is written.
    value_tuple(&three, 1, 2, 3, 255);
    value_tuple(&four, 1, 2, 3, 0);
    uint8_t many[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 255};
    value_tuple_n(&ten, many, 10);
    value_tuple(&zero_count, 7, 8, 9, 255);
    zero_count.extra = 0;  // a tuple with no count writes three components
    expect_cases({
        {three, "1.2.3", "1.2.3"},
        {four, "1.2.3.0", "1.2.3.0"},
        {ten, "1.2.3.4.5.6.7.8.9.255", "1.2.3.4.5.6.7.8.9.255"},
        {zero_count, "7.8.9", "7.8.9"},
    });
}

TEST(Mold, Times) {
    struct {
        int64_t seconds;
        int32_t nanos;
        const char* text;
    } cases[] = {
        {0, 0, "0:00"},
        {90, 0, "0:01:30"},
        {5400, 0, "1:30"},
        {-5400, 0, "-1:30"},
        {1, 500000000, "0:00:01.5"},
        {0, 1, "0:00:00.000000001"},
        {360000, 0, "100:00"},
        {-5400, -500000000, "-1:30:00.5"},
        {0, -500000000, "-0:00:00.5"},
        {-5400, 500000000, "-1:29:59.5"},  // parts of mixed sign: the total is written
        {45296, 789000000, "12:34:56.789"},
    };
    // Minutes are always written, and seconds only when they or the fraction are nonzero: 90 gives
    // 0:01:30 and 5400 gives 1:30. The fraction is trimmed of trailing zeros. Hours are unbounded,
    // so 360000 gives 100:00. Mixed parts are summed first: -5400 + 0.5 = -5399.5 gives
    // -1:29:59.5.
    for (auto& c : cases) {
        Value v;
        value_time(&v, c.seconds, c.nanos);
        EXPECT_EQ(molded(v), c.text);
        EXPECT_EQ(formed(v), c.text);
    }
}

// Days are unpadded, months use three letters and years use at least four digits, so year 5 gives
// 0005. A time follows a slash, with its zone as sign, hours and minutes; zone 0 is not written.
TEST(Mold, Dates) {
    Value zone_without_time = date(2000, 1, 1);
    zone_without_time.p.date.zone = 120;  // a zone on a date without a time is not written
    expect_cases({
        {date(2000, 1, 1), "1-Jan-2000", "1-Jan-2000"},
        {date(2021, 12, 31), "31-Dec-2021", "31-Dec-2021"},
        {date(5, 3, 9), "9-Mar-0005", "9-Mar-0005"},
        {zone_without_time, "1-Jan-2000", "1-Jan-2000"},
        {date_time(2000, 1, 1, 36000, 0, 120), "1-Jan-2000/10:00+2:00",
         "1-Jan-2000/10:00+2:00"},
        {date_time(2000, 1, 1, 36030, 0, 0), "1-Jan-2000/10:00:30", "1-Jan-2000/10:00:30"},
        {date_time(2000, 1, 1, 36000, 250000000, -330), "1-Jan-2000/10:00:00.25-5:30",
         "1-Jan-2000/10:00:00.25-5:30"},
        {date_time(2000, 1, 1, 0, 0, 0), "1-Jan-2000/0:00", "1-Jan-2000/0:00"},
    });
}

TEST(Mold, Words) {
    // Mold writes the decoration that marks the word kind, and form drops it.
    expect_cases({
        {word(T_WORD, "foo"), "foo", "foo"},
        {word(T_SET_WORD, "foo"), "foo:", "foo"},
        {word(T_GET_WORD, "foo"), ":foo", "foo"},
        {word(T_LIT_WORD, "foo"), "'foo", "foo"},
        {word(T_REFINEMENT, "only"), "/only", "only"},
    });
}

TEST(Mold, Datatypes) {
    // Mold adds the "!" of a datatype name and form leaves it off.
    Value integer_type, port_type, op_type;
    value_datatype(&integer_type, T_INTEGER);
    value_datatype(&port_type, T_PORT);
    value_datatype(&op_type, T_OP);
    expect_cases({
        {integer_type, "integer!", "integer"},
        {port_type, "port!", "port"},
        {op_type, "op!", "op"},
    });
}

TEST(Mold, Functions) {
    // The record comes from the collector's allocator. A function value with a null record molds
    // as "?function" instead of reading spec or body.
    FunctionRecord* f = gc_new<FunctionRecord>();
    f->spec = block({word(T_WORD, "a")});
    f->body = block({word(T_WORD, "a"), word(T_WORD, "+"), integer(1)});
    Value fn, empty;
    value_function(&fn, T_FUNCTION, f);
    value_function(&empty, T_FUNCTION, nullptr);
    // Spec and body are molded even in form mode, and a function inside a block sits at the
    // block's inner level.
    Value nested = block({fn});
    FunctionRecord* g = gc_new<FunctionRecord>();
    g->spec = block({});
    // The break before the body's first element makes the body span lines. Inside the outer block,
    // the body's content is indented eight spaces and its closing bracket four, one level deeper
    // than at top level.
    g->body = block({word(T_WORD, "x")}, {0});
    Value broken;
    value_function(&broken, T_FUNCTION, g);
    expect_cases({
        {fn, "func [a][a + 1]", "func [a][a + 1]"},
        {empty, "?function", "?function"},
        {nested, "[func [a][a + 1]]", "func [a][a + 1]"},
        {block({broken}), "[func [][\n        x\n    ]]", "func [][\n        x\n    ]"},
    });
}

TEST(Mold, Errors) {
    // The message joins the id with the first argument's text. The code 300 does not appear in the
    // output. A record with all fields left unset falls back to the word error.
    ErrorRecord* r = gc_new<ErrorRecord>();
    r->type_name = "script";
    r->id = "no-value";
    r->arg1 = "foo";
    r->arg1_kind = 4;
    r->arg2 = "";  // an empty text counts as absent
    r->arg2_kind = 2;
    Value e{}, blank{};
    e.type = T_ERROR;
    e.p.error.code = 300;
    e.p.error.record = r;
    blank.type = T_ERROR;
    blank.p.error.record = gc_new<ErrorRecord>();
    expect_cases({
        {e, "make error! \"no-value foo\"", "make error! \"no-value foo\""},
        {blank, "make error! \"error\"", "make error! \"error\""},
    });
}

TEST(Mold, StringQuoting) {
    std::string fifty(50, 'x'), fiftyone(51, 'x');
    // Strings stay in quotes unless they are longer than 50 bytes, contain a double quote, or
    // contain more than two newlines; then they go in braces. For example, "a\nb\nc" stays quoted
    // with ^/, but one more newline switches to braces. Inside braces, tab and CR stay raw while
    // caret and zero are still escaped.
    struct {
        std::string text;
        const char* mold;
    } cases[] = {
        {"abc", "\"abc\""},
        {"", "\"\""},
        {fifty, nullptr},  // quoted
        {fiftyone, nullptr},  // braced
        {"say \"hi\"", "{say \"hi\"}"},
        {"a\nb\nc", "\"a^/b^/c\""},
        {"a\nb\nc\nd", "{a\nb\nc\nd}"},
        {"tab\there", "\"tab^-here\""},
        {"ctl\x01\x1b\x7f^", "\"ctl^A^[^~^^\""},
        {"high \xE9", "\"high \xE9\""},
        {"\"a{b\"", "{\"a^{b\"}"},  // braces counted unequal: every brace escaped
        {"\"}{\"", "{\"}{\"}"},      // equal counts: none escaped
        {"\"^\"", "{\"^^\"}"},
        {std::string("\"\0\"", 3), "{\"^@\"}"},  // a zero byte never stays raw
        {std::string("\"\t\r\"", 4), "{\"\t\r\"}"},
    };
    for (auto& c : cases) {
        Value v = text(T_STRING, c.text);
        // A null expected mold means the text is plain x's. Exactly 50 of them stay quoted and 51
        // switch to braces.
        std::string want = c.mold ? c.mold
                                  : (c.text.size() <= 50 ? "\"" + c.text + "\""
                                                         : "{" + c.text + "}");
        EXPECT_EQ(molded(v), want) << c.text;
        EXPECT_EQ(formed(v), c.text);
    }
}

// Strings are written from their index. An index at or past the tail gives empty text rather than
// failing. A string value whose payload was left zeroed, with no series, also molds as "".
TEST(Mold, StringsFromTheirPosition) {
    Value s = text(T_STRING, "abc");
    s.index = 1;
    EXPECT_EQ(molded(s), "\"bc\"");
    EXPECT_EQ(formed(s), "bc");
    s.index = 3;
    EXPECT_EQ(molded(s), "\"\"");
    s.index = 10;  // past the tail after the series shrank
    EXPECT_EQ(molded(s), "\"\"");
    EXPECT_EQ(formed(s), "");
    Value none_series{};
    none_series.type = T_STRING;
    EXPECT_EQ(molded(none_series), "\"\"");
}

TEST(Mold, OtherStrings) {
    // Each string kind has its own prefix or brackets: % for files, # for issues, and angle
    // brackets for tags, which form keeps too. Mold escapes file newlines as ^/ but leaves their
    // spaces raw. It doubles a URL's caret as ^^ and escapes a tab inside a tag as ^-.
    expect_cases({
        {text(T_FILE, "dir/a b.txt"), "%dir/a b.txt", "dir/a b.txt"},
        {text(T_FILE, "a\nb"), "%a^/b", "a\nb"},
        {text(T_FILE, ""), "%", ""},
        {text(T_URL, "http://x.org/a^b"), "http://x.org/a^^b", "http://x.org/a^b"},
        {text(T_EMAIL, "me@x.org"), "me@x.org", "me@x.org"},
        {text(T_ISSUE, "abc"), "#abc", "abc"},
        {text(T_TAG, "a href=\"x\""), "<a href=\"x\">", "<a href=\"x\">"},
        {text(T_TAG, "b\t"), "<b^->", "<b\t>"},
    });
}

TEST(Mold, Binaries) {
    // Up to 31 bytes fit on one line inside #{}. From 32 bytes on, the hex starts on a new line,
    // with 32 bytes (64 digits) per line and the brace on its own line. So 33 bytes give a full
    // line, then "20", then the brace.
    std::vector<uint8_t> b31(31), b32(32), b33(33), b64(64);
    for (size_t i = 0; i < 64; i++) {
        if (i < 31) b31[i] = uint8_t(i);
        if (i < 32) b32[i] = uint8_t(i);
        if (i < 33) b33[i] = uint8_t(i);
        b64[i] = uint8_t(i);
    }
    // Builds uppercase two-digit hex for the bytes in [from, to), matching the molder's case.
    auto hex = [](const std::vector<uint8_t>& b, size_t from, size_t to) {
        std::string s;
        char buf[3];
        for (size_t i = from; i < to; i++) {
            std::snprintf(buf, sizeof buf, "%02X", b[i]);
            s += buf;
        }
        return s;
    };
    Value at = binary({1, 2, 3});
    at.index = 2;
    std::string l31 = "#{" + hex(b31, 0, 31) + "}";
    std::string l32 = "#{\n" + hex(b32, 0, 32) + "\n}";
    std::string l33 = "#{\n" + hex(b33, 0, 32) + "\n" + hex(b33, 32, 33) + "\n}";
    std::string l64 = "#{\n" + hex(b64, 0, 32) + "\n" + hex(b64, 32, 64) + "\n}";
    expect_cases({
        {binary({0x00, 0xFF}), "#{00FF}", "#{00FF}"},
        {binary({}), "#{}", "#{}"},
        {at, "#{03}", "#{03}"},
        {binary(b31), l31.c_str(), l31.c_str()},
        {binary(b32), l32.c_str(), l32.c_str()},
        {binary(b33), l33.c_str(), l33.c_str()},
        {binary(b64), l64.c_str(), l64.c_str()},
    });
}

// Base 64 uses the standard alphabet with "=" padding and a "64#" prefix in both modes. 48 zero
// bytes encode to exactly 64 'A's and stay on one line. A 49th byte adds "AA==" on a second line,
// which forces the multi-line layout.
TEST(Mold, BinaryBases) {
    std::vector<uint8_t> b48(48, 0), b49(49, 0), b96(96, 0);
    std::string a64(64, 'A');
    {
        BinaryBase base(64);
        EXPECT_EQ(molded(binary({'a', 'b', 'c'})), "64#{YWJj}");
        EXPECT_EQ(molded(binary({0x00, 0xFF})), "64#{AP8=}");
        EXPECT_EQ(molded(binary({0xFB})), "64#{+w==}");
        EXPECT_EQ(molded(binary({})), "64#{}");
        EXPECT_EQ(molded(binary(b48)), "64#{" + a64 + "}");  // exactly 64 characters: one line
        EXPECT_EQ(molded(binary(b49)), "64#{\n" + a64 + "\nAA==\n}");
        EXPECT_EQ(molded(binary(b96)), "64#{\n" + a64 + "\n" + a64 + "\n}");
        EXPECT_EQ(formed(binary({'a', 'b', 'c'})), "64#{YWJj}");
    }
    {
        // Base 2 writes eight digits per byte under a "2#" prefix, so 0x61 is 01100001.
        BinaryBase base(2);
        EXPECT_EQ(molded(binary({0x61, 0x01})), "2#{0110000100000001}");
    }
    {
        BinaryBase base(16);
        EXPECT_EQ(molded(binary({0x61})), "#{61}");
    }
    {
        BinaryBase base(8);  // any other base writes hexadecimal
        EXPECT_EQ(molded(binary({0x61})), "#{61}");
    }
    EXPECT_EQ(molded(binary({0x61})), "#{61}");  // no system object
}

TEST(Mold, BlocksAndParens) {
    // Form drops the brackets of blocks and flattens nested ones, and writes strings unquoted. An
    // empty inner block forms to nothing between two spaces, giving "a  b". Parens keep their
    // parentheses in form. An index past the tail, or no series at all, molds as "[]".
    Value x = text(T_STRING, "x");
    Value nested = block({integer(1), block({integer(2), integer(3)}), x});
    Value at = block({integer(1), integer(2), integer(3)});
    at.index = 1;
    Value past = at;
    past.index = 7;
    Value no_series{};
    no_series.type = T_BLOCK;
    Value paren = block_of(T_PAREN, {integer(1), block({integer(2), integer(3)})});
    expect_cases({
        {nested, "[1 [2 3] \"x\"]", "1 2 3 x"},
        {block({word(T_WORD, "a"), block({}), word(T_WORD, "b")}), "[a [] b]", "a  b"},
        {at, "[2 3]", "2 3"},
        {past, "[]", ""},
        {no_series, "[]", ""},
        {paren, "(1 [2 3])", "(1 2 3)"},
        {block({integer(1), paren}), "[1 (1 [2 3])]", "1 (1 2 3)"},
        {block({word(T_SET_WORD, "a"), word(T_LIT_WORD, "b")}), "[a: 'b]", "a b"},
    });
}

TEST(Mold, LineBreaks) {
    Value a = word(T_WORD, "a"), b = word(T_WORD, "b"), c = word(T_WORD, "c");
    // Content is indented four spaces per nesting level. Once any element of a block has a break,
    // its closing bracket goes on its own line even without the tail flag, as the nested case
    // shows. Form ignores every break.
    expect_cases({
        // The line before a break ends in a space.
        {block({a, b}, {1}), "[a \n    b\n]", "a b"},
        {block({a, b}, {0}), "[\n    a b\n]", "a b"},
        {block({a}, {}, true), "[a\n]", "a"},
        {block({a, block({b, c}, {1})}), "[a [b \n        c\n    ]]", "a b c"},
        {block({a, block({b}), c}, {1, 2}, true), "[a \n    [b] \n    c\n]", "a b c"},
        {block_of(T_PAREN, {a, b}, {1}), "(a \n    b\n)", "(a b)"},
    });
}

TEST(Mold, StartsFromTheCurrentLevel) {
    Value v = block({word(T_WORD, "a")}, {0});
    // mold_level is global state. Molding starts from its current value and restores it
    // afterwards. Starting at 2, the element is indented 12 spaces and the bracket 8.
    mold_level = 2;
    std::string s = molded(v);
    EXPECT_EQ(mold_level, 2);
    mold_level = 0;
    EXPECT_EQ(s, "[\n            a\n        ]");
}

TEST(Mold, Paths) {
    // The refinement element writes its own slash, which yields the double slash in "a/b//c". A
    // string element is written as "?". Empty paths write only their decoration.
    Value refined = block_of(T_PATH, {word(T_WORD, "a"), word(T_REFINEMENT, "b"), word(T_WORD, "c")});
    Value at = block_of(T_PATH, {word(T_WORD, "a"), word(T_WORD, "b")});
    at.index = 1;  // paths are written from their head
    expect_cases({
        {block_of(T_PATH, {word(T_WORD, "a"), word(T_WORD, "b"), integer(-1)}), "a/b/-1", "a/b/-1"},
        {block_of(T_SET_PATH, {word(T_WORD, "a"), word(T_WORD, "b")}), "a/b:", "a/b:"},
        {block_of(T_GET_PATH, {word(T_WORD, "a"), word(T_WORD, "b")}), ":a/b", ":a/b"},
        {block_of(T_LIT_PATH, {word(T_WORD, "a"), word(T_WORD, "b")}), "'a/b", "'a/b"},
        {block_of(T_PATH, {word(T_WORD, "a"), word(T_GET_WORD, "b"), word(T_LIT_WORD, "c"),
                           word(T_SET_WORD, "d")}),
         "a/:b/'c/d:", "a/:b/'c/d:"},
        {refined, "a/b//c", "a/b//c"},
        {block_of(T_PATH, {word(T_WORD, "a"), text(T_STRING, "s")}), "a/?", "a/?"},
        {at, "a/b", "a/b"},
        {block_of(T_PATH, {}), "", ""},
        {block_of(T_SET_PATH, {}), ":", ":"},
        {block_of(T_GET_PATH, {}), ":", ":"},
        {block_of(T_LIT_PATH, {}), "'", "'"},
    });
}

TEST(Mold, Objects) {
    // Each field goes on its own indented line as name, colon and value. Mold quotes a word value
    // ('foo) and a string, while form writes both raw. A nested object is indented one level
    // deeper.
    Value inner = object_of({{"x", integer(1)}});
    Value o = object_of({{"a", integer(1)}, {"b", text(T_STRING, "s")}, {"c", word(T_WORD, "foo")},
                         {"d", inner}});
    expect_cases({
        {o,
         "make object! [\n    a: 1\n    b: \"s\"\n    c: 'foo\n    d: make object! [\n"
         "        x: 1\n    ]\n]",
         "make object! [\n    a: 1\n    b: s\n    c: foo\n    d: make object! [\n"
         "        x: 1\n    ]\n]"},
        {object_of({}), "make object! [\n]", "make object! [\n]"},
        {block({inner}), "[make object! [\n        x: 1\n    ]]",
         "make object! [\n        x: 1\n    ]"},
    });
    // Only the field spelled exactly `self` is left out.
    Value shout = object_of({{"SELF", integer(2)}});
    EXPECT_EQ(molded(shout), "make object! [\n    SELF: 2\n]");
    Value none_context{};
    none_context.type = T_OBJECT;
    // An object value with no context stays on one line, unlike the empty context above, which
    // breaks before its bracket.
    EXPECT_EQ(molded(none_context), "make object! []");
}

TEST(Mold, ObjectThatContainsItself) {
    Value o = object_of({{"a", integer(1)}});
    context_append(o.p.context, intern("me"), &o);
    // The field that leads back to an object already being written is shown as "make object!
    // [...]" instead of descending again.
    EXPECT_EQ(molded(o), "make object! [\n    a: 1\n    me: make object! [...]\n]");
    // A cycle below a hundred distinct nested objects is still found.
    Value top = object_of({});
    Value cur = top;
    // Builds a chain of 101 objects whose last one points back to the first. The cycle must still
    // be detected at that depth, and the level must end at 0.
    for (int i = 0; i < 100; i++) {
        Value next = object_of({});
        context_append(cur.p.context, intern("n"), &next);
        cur = next;
    }
    context_append(cur.p.context, intern("back"), &top);
    std::string s = molded(top);
    EXPECT_NE(s.find("back: make object! [...]"), std::string::npos);
    EXPECT_EQ(mold_level, 0);
}

TEST(Mold, BlockThatContainsItself) {
    Value b = block({integer(1)});
    series_append_cell(b.p.series, &b, false);
    // A cycle in a block molds as [...] and forms as "...". A paren uses parentheses, giving
    // (...).
    EXPECT_EQ(molded(b), "[1 [...]]");
    EXPECT_EQ(formed(b), "1 ...");
    Value p = block_of(T_PAREN, {integer(1)});
    series_append_cell(p.p.series, &p, false);
    EXPECT_EQ(molded(p), "(1 (...))");
    // The same block twice side by side is no cycle.
    Value shared = block({integer(7)});
    // Molding [7] twice gives "[7] [7]" because a block leaves the cycle records once it is
    // finished, so only true ancestors count as cycles.
    EXPECT_EQ(molded(block({shared, shared})), "[[7] [7]]");
}

TEST(Mold, DeepNestingMoldsWithoutRecursion) {
    // Nesting 200000 blocks would exhaust a recursive molder's stack. Each level adds "[" and "]",
    // and the cycle back to the top adds "[...]", so the length is 2·depth + 5. The innermost
    // block opens at offset depth-1 and contains only "[...]", hence "[[...]]" there. Form drops
    // every bracket, leaving "...".
    const int depth = 200000;
    Value top = block({});
    Value cur = top;
    for (int i = 1; i < depth; i++) {
        Value next = block({});
        series_append_cell(cur.p.series, &next, false);
        cur = next;
    }
    series_append_cell(cur.p.series, &top, false);  // and a cycle back to the top at the bottom
    std::string s = molded(top);
    ASSERT_EQ(s.size(), size_t(depth) * 2 + 5);
    EXPECT_EQ(s.substr(0, 3), "[[[");
    EXPECT_EQ(s.substr(size_t(depth) - 1, 7), "[[...]]");
    EXPECT_EQ(formed(top).size(), 3u);  // "..."

    Value deep_object = object_of({});
    Value o = deep_object;
    // Builds a thousand nested objects inside a block. The check is only that molding completes,
    // closes with the block's bracket and restores the level.
    for (int i = 0; i < 1000; i++) {
        Value next = object_of({});
        context_append(o.p.context, intern("n"), &next);
        o = next;
    }
    std::string t = molded(block({deep_object}));
    EXPECT_EQ(t.back(), ']');
    EXPECT_EQ(mold_level, 0);
}

TEST(Mold, Ports) {
    static const char* const fields[] = {
        "scheme", "host", "port-id", "user", "pass", "target", "path", "proxy", "access",
        "allow", "buffer-size", "limit", "handler", "status", "size", "date", "url", "sub-port",
        "locals", "state", "timeout", "local-ip", "local-service", "remote-service",
        "last-remote-service", "direction", "key", "strength", "algorithm", "block-chaining",
        "init-vector", "padding", "async-modes", "remote-ip", "local-port", "remote-port",
        "backlog", "device", "speed", "data-bits", "parity", "stop-bits", "rts-cts",
        "user-data", "awake"};
    // An object carrying the __port and __kind fields is molded as a port. Neither field, nor
    // self, appears in the expected text.
    Value port = object_of({});
    Context* c = port.p.context;
    Value yes;
    value_logic(&yes, true);
    Value none{};
    for (const char* f : fields) {
        if (std::strcmp(f, "scheme") == 0) {
            Value w = word(T_WORD, "file");
            context_append(c, intern(f), &w);
        } else if (std::strcmp(f, "rts-cts") == 0) {
            context_append(c, intern(f), &yes);
        } else {
            context_append(c, intern(f), &none);
        }
    }
    context_append(c, intern("__port"), &yes);
    Value kind = word(T_WORD, "file");
    context_append(c, intern("__kind"), &kind);
    // The expected text lists sub-port once, at its place in the table, holding the
    // self-reference.
    context_append(c, intern("sub-port"), &port);  // a port that refers to itself

    std::string mold = "make port! [";
    std::string form;
    // Builds the expected texts for the 45 table fields in order. Entry 0, scheme, gets a quoted
    // 'file in mold. Form has no "make port!" wrapper and no indentation, separates fields by
    // newlines and ends with one.
    for (int i = 0; i < 45; i++) {
        std::string value = i == 0 ? "file" : std::strcmp(fields[i], "rts-cts") == 0 ? "true"
                            : std::strcmp(fields[i], "sub-port") == 0 ? "make port! [...]"
                                                                       : "none";
        mold += std::string("\n    ") + fields[i] + ": " + (i == 0 ? "'" : "") + value;
        form += std::string(i ? "\n" : "") + fields[i] + ": " + value;
    }
    mold += "\n]";
    form += "\n";
    EXPECT_EQ(molded(port), mold);
    EXPECT_EQ(formed(port), form);
}

TEST(Mold, Bitsets) {
    Value b;
    value_bitset(&b);
    b.p.series->bytes()[0] = 0x01;
    b.p.series->bytes()[31] = 0xA0;
    // The 32 bytes of the bitset become 64 hex digits. These always go on their own line, and form
    // writes the same text as mold.
    std::string hex = "01" + std::string(60, '0') + "A0";
    std::string want = "make bitset! #{\n" + hex + "\n}";
    EXPECT_EQ(molded(b), want);
    EXPECT_EQ(formed(b), want);
    {
        BinaryBase base(64);  // the binary base does not apply to bitsets
        EXPECT_EQ(molded(b), want);
    }
}

TEST(Mold, Images) {
    Value img;
    // The hex shows four bytes per pixel, with the first three written as colour. px[0] and px[5]
    // make pixels FF0000 and 00FF00. Once px[7] is 0x80, form adds a second #{} with the fourth
    // byte of each pixel, here 00 and 80.
    value_image(&img, 2, 1);
    uint8_t* px = img.p.image->pixels;
    px[0] = 0xFF;
    px[5] = 0xFF;
    EXPECT_EQ(molded(img), "make image! [2x1 #{\nFF000000FF00\n}]");
    px[7] = 0x80;
    EXPECT_EQ(formed(img), "make image! [2x1 #{\nFF000000FF00\n} #{\n0080\n}]");

    Value wide;
    value_image(&wide, 11, 1);
    // 11 pixels give 66 colour digits, split as a 60-digit line and a 6-digit line.
    std::string rgb = "\n" + std::string(60, '0') + "\n" + std::string(6, '0');
    EXPECT_EQ(molded(wide), "make image! [11x1 #{" + rgb + "\n}]");

    Value empty{};
    empty.type = T_IMAGE;
    EXPECT_EQ(molded(empty), "make image! []");
}

namespace {

// Writes fixed text chosen by mode, so the test can tell which mode the molder asked for.
void struct_text(Series* out, const Value*, int mode) {
    series_append_text(out, mode == MOLD ? "make struct! [] []" : "formed struct");
}

void struct_that_fails(Series*, const Value*, int) { raise_error("invalid-arg", "struct!"); }

}  // namespace

TEST(Mold, StructsUseTheirTypeRow) {
    // Every change to the type row's mold hook is undone at the end so later tests see the hook as
    // it was. A null hook makes the molder write "?".
    auto saved = type_ops(T_STRUCT).mold;  // the foreign-call layer's
    Value s{};
    s.type = T_STRUCT;
    type_ops(T_STRUCT).mold = nullptr;
    EXPECT_EQ(molded(s), "?");
    type_ops(T_STRUCT).mold = struct_text;
    EXPECT_EQ(molded(block({s})), "[make struct! [] []]");
    EXPECT_EQ(formed(s), "formed struct");
    type_ops(T_STRUCT).mold = saved;
}

// An error raised in the middle of a mold leaves the level and the cycle records as they were.
TEST(Mold, ErrorMidwayRestoresState) {
    // The hook raises while the molder is inside the inner block, at level 2 with two blocks
    // recorded. The second mold would show [...] or the wrong indentation if those records or the
    // level had survived the throw.
    Value s{};
    s.type = T_STRUCT;
    Value inner = block({s}, {0});
    Value outer = block({integer(1), inner});
    auto saved = type_ops(T_STRUCT).mold;
    type_ops(T_STRUCT).mold = struct_that_fails;
    EXPECT_THROW(molded(outer), LanguageError);
    type_ops(T_STRUCT).mold = nullptr;
    EXPECT_EQ(mold_level, 0);
    EXPECT_EQ(molded(outer), "[1 [\n        ?\n    ]]");
    type_ops(T_STRUCT).mold = saved;
}

TEST(Mold, MoldToText) {
    // mold_to_text reports the length through its optional third argument, so texts holding zero
    // bytes can be read in full.
    Value v = text(T_STRING, std::string("a\0b", 3));
    size_t n = 0;
    const char* t = mold_to_text(&v, FORM, &n);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(std::memcmp(t, "a\0b", 4), 0);  // zero-terminated after its own bytes
    EXPECT_STREQ(mold_to_text(&v, MOLD), "\"a^@b\"");
}

TEST(Mold, AppendsToAnExistingSeries) {
    // mold_value and form_value append after the existing text. A byte series takes the text as
    // bytes, while a block series is refused with a LanguageError.
    Series* out = series_new(KIND_TEXT, 1);
    series_append_text(out, ">> ");
    Value v = block({integer(1)});
    mold_value(out, &v);
    form_value(out, &v);
    EXPECT_STREQ(out->text(), ">> [1]1");

    Series* bytes = series_new(KIND_BYTES, 1);
    Value s = text(T_STRING, "ab");
    mold_value(bytes, &s);
    ASSERT_EQ(bytes->length, 4);
    EXPECT_EQ(std::memcmp(bytes->bytes(), "\"ab\"", 4), 0);
    EXPECT_THROW(mold_value(block({}).p.series, &s), LanguageError);
}

TEST(Mold, Natives) {
    // The arguments are addressed by the arg_mold slot constants. all and flat are set to none, so
    // only the only refinement varies.
    Value result, args[arg_mold::SLOTS];
    struct {
        Value value;
        bool only;
        const char* text;
    } cases[] = {
        {block({integer(1), integer(2)}), true, "1 2"},
        {block({integer(1), integer(2)}), false, "[1 2]"},
        {block({word(T_WORD, "a"), word(T_WORD, "b")}, {1}), true, "a \n    b\n"},
        {block_of(T_PAREN, {integer(1)}), true, "1"},
        {block({}), true, ""},
        {text(T_STRING, "ab"), true, "\"ab\""},
    };
    // With only set, the brackets of a block or paren are dropped, but a string is still quoted.
    // The break case keeps level-one indentation and a closing newline: "a \n    b\n".
    for (auto& c : cases) {
        args[arg_mold::value] = c.value;
        value_logic(&args[arg_mold::only], c.only);
        value_none(&args[arg_mold::all]);
        value_none(&args[arg_mold::flat]);
        value_none(&result);
        native_mold(&result, args, arg_mold::SLOTS);
        ASSERT_EQ(result.type, T_STRING);
        EXPECT_EQ(text_of(result), c.text);
    }
    // The form native writes block content unbracketed and strings unquoted.
    args[arg_form::value] = block({integer(1), text(T_STRING, "x")});
    native_form(&result, args, arg_form::SLOTS);
    EXPECT_EQ(text_of(result), "1 x");
}

// enbase, debase, dehex and to-hex through their native handlers: the published Base64
// vectors, the lenient decoding rules, positions and the datatypes each native accepts.
#include "natives/scalar/encoding.hpp"

#include "core/series.hpp"
#include "eval/natives.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

using namespace vemla;

namespace {

Value text(const std::string& s, uint32_t type = T_STRING) {
    Value v;
    value_text(&v, type, s.data(), s.size());
    return v;
}
Value bin(const std::string& s) {
    Value v;
    value_binary(&v, reinterpret_cast<const uint8_t*>(s.data()), s.size());
    return v;
}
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

// The characters or bytes of a series value from its position.
std::string contents(const Value& v) {
    Series* s = val_series(&v);
    return std::string(s->text() + v.index, size_t(s->length - v.index));
}

// Calls a "value /base base-value" native, with /base when base is not 0.
static_assert(arg_debase::SPEC == arg_enbase::SPEC);
Value call_base(NativeHandler handler, const Value& value, int64_t base = 0) {
    Value args[arg_enbase::SLOTS] = {};
    args[arg_enbase::value] = value;
    if (base) {
        value_logic(&args[arg_enbase::base], true);
        value_integer(&args[arg_enbase::base_value], base);
    }
    Value result{};
    handler(&result, args, arg_enbase::SLOTS);
    return result;
}

std::string enbase(const std::string& s, int64_t base = 0) {
    Value r = call_base(native_enbase, text(s), base);
    EXPECT_EQ(r.type, T_STRING);
    return contents(r);
}

std::string debase(const std::string& s, int64_t base = 0) {
    Value r = call_base(native_debase, text(s), base);
    EXPECT_EQ(r.type, T_BINARY);
    return contents(r);
}

Value call1(NativeHandler handler, const Value& value) {
    Value args[1] = {value};
    Value result{};
    handler(&result, args, 1);
    return result;
}

}  // namespace

TEST(Encoding, EnbaseVectors) {
    struct { std::string in; int64_t base; std::string out; } cases[] = {
        // RFC 4648's Base64 vectors.
        {"", 64, ""},
        {"f", 64, "Zg=="},
        {"fo", 64, "Zm8="},
        {"foo", 64, "Zm9v"},
        {"foob", 64, "Zm9vYg=="},
        {"fooba", 64, "Zm9vYmE="},
        {"foobar", 64, "Zm9vYmFy"},
        {"abc", 0, "YWJj"},
        {"\xfb\xff\xfe", 64, "+//+"},
        {"abc", 16, "616263"},
        {std::string("\x00\xab\xff", 3), 16, "00ABFF"},
        {"abc", 2, "011000010110001001100011"},
        {"\x80", 2, "10000000"},
        // Every other base is Base64.
        {"abc", 10, "YWJj"},
        {"abc", -16, "YWJj"},
    };
    for (auto& c : cases) EXPECT_EQ(enbase(c.in, c.base), c.out) << c.in << " base " << c.base;
    EXPECT_EQ(enbase(std::string("\0\0", 2), 16), "0000");
}

// A binary! is encoded from the head of its series, a string! from its position, other
// datatypes give an empty string.
TEST(Encoding, EnbaseDatatypesAndPositions) {
    Value b = bin("\x01\x02\x03");
    b.index = 1;
    EXPECT_EQ(contents(call_base(native_enbase, b, 16)), "010203");
    Value s = text("xyabc");
    s.index = 2;
    EXPECT_EQ(contents(call_base(native_enbase, s)), "YWJj");
    for (Value other : {text("abc", T_FILE), integer(5), Value{}}) {
        Value r = call_base(native_enbase, other, 16);
        EXPECT_EQ(r.type, T_STRING);
        EXPECT_EQ(contents(r), "");
    }
    // /base with something other than an integer means 64.
    Value args[arg_enbase::SLOTS] = {};
    args[arg_enbase::value] = text("abc");
    value_logic(&args[arg_enbase::base], true);
    args[arg_enbase::base_value] = text("16");
    Value r{};
    native_enbase(&r, args, arg_enbase::SLOTS);
    EXPECT_EQ(contents(r), "YWJj");
}

TEST(Encoding, DebaseVectors) {
    struct { std::string in; int64_t base; std::string out; } cases[] = {
        {"Zm9vYmFy", 64, "foobar"},
        {"Zm9vYg==", 64, "foob"},
        {"Zm9vYmE", 64, "fooba"},   // padding is optional
        {"YW Jj", 0, "abc"},        // spaces and other characters are skipped
        {"Y\nW=J\tj", 64, "abc"},
        {"Zg", 64, "f"},
        {"Z", 64, ""},              // six bits make no byte
        {"+//+", 64, "\xfb\xff\xfe"},
        {"616263", 16, "abc"},
        {"6g", 16, "\x60"},         // a non-digit counts as 0
        {"4a4B", 16, "JK"},
        {"616", 16, "a"},           // an odd last character is dropped
        {"61 62", 16, std::string("a\x06", 2)},  // spaces are not skipped
        {"01100001 0110", 2, "a"},  // others skipped, leftover bits dropped
        {"x1y1111111", 2, "\xff"},
        {"", 64, ""},
        {"", 16, ""},
        {"abc", 2, ""},
    };
    for (auto& c : cases) EXPECT_EQ(debase(c.in, c.base), c.out) << c.in << " base " << c.base;
}

TEST(Encoding, DebaseDatatypesAndPositions) {
    Value s = text("!!YWJj");
    s.index = 2;
    EXPECT_EQ(contents(call_base(native_debase, s)), "abc");
    for (Value other : {bin("YWJj"), text("YWJj", T_FILE), integer(1)}) {
        Value r = call_base(native_debase, other);
        EXPECT_EQ(r.type, T_BINARY);
        EXPECT_EQ(contents(r), "");
    }
}

TEST(Encoding, RoundTripsInEveryBase) {
    std::mt19937 rng(7);
    for (int64_t base : {2, 16, 64}) {
        for (size_t n : {0, 1, 2, 3, 4, 5, 100, 1001}) {
            std::string data;
            for (size_t i = 0; i < n; i++) data += char(rng());
            std::string encoded = contents(call_base(native_enbase, bin(data), base));
            EXPECT_EQ(encoded.size(), enbase_length(n, base));
            EXPECT_EQ(debase(encoded, base), data) << "base " << base << " length " << n;
        }
    }
}

TEST(Encoding, Dehex) {
    struct { std::string in, out; } cases[] = {
        {"a%20b", "a b"},
        {"%2", "%2"},
        {"100%", "100%"},
        {"%4a%4B", "JK"},
        {"%%41", "%A"},
        {"%zz%41", "%zzA"},
        {"a+b", "a+b"},
        {"%00x", std::string("\0x", 2)},
        {"", ""},
    };
    for (auto& c : cases) {
        Value r = call1(native_dehex, text(c.in));
        EXPECT_EQ(r.type, T_STRING);
        EXPECT_EQ(contents(r), c.out) << c.in;
    }
    // A new string is made, from the position.
    Value s = text("xx%41");
    s.index = 2;
    Value r = call1(native_dehex, s);
    EXPECT_EQ(contents(r), "A");
    EXPECT_NE(val_series(&r), val_series(&s));
    // Other datatypes come back unchanged.
    for (Value other : {text("a%20b", T_FILE), text("http://x/%20", T_URL), bin("%41"), integer(3)}) {
        Value back = call1(native_dehex, other);
        EXPECT_EQ(back.type, other.type);
        EXPECT_EQ(std::memcmp(&back, &other, sizeof(Value)), 0);
    }
}

TEST(Encoding, ToHex) {
    Value a;
    value_char(&a, 'A');
    struct { Value in; std::string out; } cases[] = {
        {integer(255), "000000FF"},
        {integer(-1), "FFFFFFFF"},
        {integer((int64_t(1) << 40) + 5), "00000005"},
        {a, "00000041"},
        {decimal(2.5), "00000003"},
        {decimal(-2.5), "FFFFFFFD"},
        {decimal(2.4), "00000002"},
        {decimal(123456789012.5), "BE991A15"},
        {decimal(1e19), "89E80000"},  // beyond 64 bits, still its exact low 32 bits
        {decimal(-1e19), "76180000"},
        {decimal(NAN), "00000000"},
        {decimal(INFINITY), "00000000"},
        {text("12"), "00000000"},
        {Value{}, "00000000"},
    };
    for (auto& c : cases) {
        Value r = call1(native_to_hex, c.in);
        EXPECT_EQ(r.type, T_ISSUE);
        EXPECT_EQ(contents(r), c.out);
    }
}

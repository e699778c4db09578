// The set changes the series natives apply to bitsets (insert, remove, clear, find, length?),
// and the bit image a molded bitset carries, seen from C++.
#include "natives/data/bitset.hpp"

#include "core/series.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace vemla;

namespace {

// Passes the length explicitly, so zero bytes inside s are kept in the string.
Value text(const std::string& s) {
    Value v;
    value_text(&v, T_STRING, s.data(), s.size());
    return v;
}

// Reads s as a bitset spec, so each byte of s becomes a member of the result.
Value of_chars(const std::string& s) {
    Value spec = text(s), out;
    bitset_from_spec(&out, &spec);
    return out;
}

// The members as a string of bytes in order.
std::string members(const Value& b) {
    // Walks the byte values from 0 to 255, so the result comes out in unsigned byte order and can
    // be compared directly with an expected string.
    std::string out;
    for (int c = 0; c < 256; c++)
        if (bitset_has(&b, uint8_t(c))) out += char(c);
    return out;
}

Value a_char(uint8_t c) {
    Value v;
    value_char(&v, c);
    return v;
}

Value an_integer(int64_t n) {
    Value v;
    value_integer(&v, n);
    return v;
}

}  // namespace

// Each kind of spec is inserted into a set already holding a and b: a char, a string, a block of
// chars, another bitset, an integer taken as a byte code, and a binary whose bytes become members.
// 256 lies past the byte range and adds nothing.
TEST(BitsetSetChanges, InsertAddsWhatEverySpecGives) {
    Value block;
    value_block(&block);
    Value c = a_char('z');
    series_append_cell(block.p.series, &c, false);
    const Value other = of_chars("q");
    uint8_t raw[2] = {0x01, 0xFF};
    Value bin;
    value_binary(&bin, raw, 2);
    struct Case {
        Value chars;
        std::string added;
    } cases[] = {
        {a_char('x'), "x"},        {text("yx"), "xy"},     {block, "z"},
        {other, "q"},              {an_integer(65), "A"},  {an_integer(256), ""},
        {bin, std::string("\x01\xFF", 2)},
    };
    for (const Case& k : cases) {
        Value b = of_chars("ab");
        bitset_insert(&b, &k.chars);
        std::string want = "ab" + k.added;
        std::string got = members(b);
        // Sorting on unsigned bytes matches the order members gives, so 0xFF goes after b; a
        // signed char comparison would put it before a.
        std::sort(want.begin(), want.end(),
                  [](char x, char y) { return uint8_t(x) < uint8_t(y); });  // byte order
        EXPECT_EQ(got, want);
    }
}

// z is not a member, so naming it in the removal spec changes nothing.
TEST(BitsetSetChanges, RemoveClearAndCount) {
    Value b = of_chars("abcd");
    Value gone = text("bdz");
    bitset_remove(&b, &gone);
    EXPECT_EQ(members(b), "ac");
    EXPECT_EQ(bitset_count(&b), 2);
    bitset_clear(&b);
    EXPECT_EQ(bitset_count(&b), 0);
    // Values that are not bitsets are left alone.
    Value s = text("ab");
    bitset_insert(&s, &gone);
    bitset_remove(&s, &gone);
    EXPECT_EQ(s.type, uint32_t(T_STRING));
    EXPECT_EQ(bitset_count(&s), 0);
}

// The copy gets a series of its own, so inserting into it leaves the source holding only a.
TEST(BitsetSetChanges, CopyIsIndependent) {
    Value b = of_chars("a");
    Value c;
    bitset_copy(&c, &b);
    Value x = a_char('x');
    bitset_insert(&c, &x);
    EXPECT_EQ(members(b), "a");
    EXPECT_EQ(members(c), "ax");
    EXPECT_NE(b.p.series, c.p.series);
}

// Find is a subset test: every byte the probe names must be a member. The empty string is always
// found; integers are byte codes, so -1 and 1000 miss; none and a word are never found.
TEST(BitsetSetChanges, FindIsSubset) {
    Value b = of_chars("abc");
    Value none_value{};
    Value word;
    value_word(&word, T_WORD, "a");
    struct Case {
        Value value;
        bool found;
    } cases[] = {
        {a_char('a'), true},       {a_char('A'), false},   {text("cab"), true},
        {text("abz"), false},      {text(""), true},       {of_chars("ab"), true},
        {an_integer('b'), true},   {an_integer(-1), false}, {an_integer(1000), false},
        {none_value, false},       {word, false},
    };
    for (const Case& k : cases) EXPECT_EQ(bitset_find(&b, &k.value), k.found);
}

// A 32-byte binary is read as the raw bit image. Setting a single bit in a zeroed image and
// reading it back must give exactly that byte, which pins down the bit order.
TEST(BitsetImage, ThirtyTwoBytesAreTheBits) {
    // Every byte value in turn, so that each bit position of the image is checked.
    for (int c = 0; c < 256; c++) {
        uint8_t image[BITSET_BYTES] = {};
        bits_set(image, uint8_t(c));
        Value bin, out;
        value_binary(&bin, image, BITSET_BYTES);
        bitset_from_spec(&out, &bin);
        ASSERT_EQ(members(out), std::string(1, char(c)));
    }
    // Any other length is no image.
    uint8_t short_image[31] = {0xFF};
    Value bin, out;
    value_binary(&bin, short_image, sizeof short_image);
    bitset_from_spec(&out, &bin);
    EXPECT_EQ(bitset_count(&out), 0);
}

// What the scanner's parts share: the byte classes and the number reader.  Private to
// syntax/scanner.cpp and syntax/scan_number.cpp.
#pragma once

#include "core/value.hpp"

#include <array>
#include <cstdint>

namespace vemla::scan {

// Byte classes, one bit each.
enum : uint8_t {
    C_SPACE = 1,    // TAB, LF, CR, SPACE: white space between values
    C_DELIM = 2,    // white space and " [ ] ( ) { } ; : the end of an unquoted token
    C_WIDE = 4,     // SPACE, TAB, LF, VT, FF, CR: the wider class (tags, decimal conversion)
    C_LETTER = 8,   // A-Z a-z
    C_DIGIT = 16,   // 0-9
    C_HEX = 32,     // 0-9 a-f A-F
};

constexpr std::array<uint8_t, 256> make_classes() {
    std::array<uint8_t, 256> t{};
    for (int c : {'\t', '\n', '\r', ' '}) t[c] |= C_SPACE | C_DELIM;
    for (int c : {'"', '[', ']', '(', ')', '{', '}', ';'}) t[c] |= C_DELIM;
    for (int c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] |= C_WIDE;
    for (int c = 'A'; c <= 'Z'; c++) t[c] |= C_LETTER;
    for (int c = 'a'; c <= 'z'; c++) t[c] |= C_LETTER;
    for (int c = '0'; c <= '9'; c++) t[c] |= C_DIGIT | C_HEX;
    for (int c = 'a'; c <= 'f'; c++) t[c] |= C_HEX;
    for (int c = 'A'; c <= 'F'; c++) t[c] |= C_HEX;
    return t;
}

inline constexpr std::array<uint8_t, 256> CLASSES = make_classes();

inline bool is(uint8_t c, uint8_t cls) { return (CLASSES[c] & cls) != 0; }
inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Reads a number, time, date, tuple or pair starting at `s` (a digit; `+` or `-` and a digit;
// or `.`, `+.`, `-.` and a digit) into `out`; returns the position after it.
const uint8_t* scan_number(const uint8_t* s, const uint8_t* end, Value* out);

// Reads money after a `$` at `s` (the byte after the `$`).  Returns the position after the
// amount, or null when no number follows (the token is then a word).
const uint8_t* scan_money(const uint8_t* s, const uint8_t* end, Value* out);

}  // namespace vemla::scan

// The three value relations every native builds on: equality (with a strict flag), search
// equality (a looser match used by find, select and the set natives, with a case flag) and
// ordering (-1, 0 or 1).  Each is defined once, here; comparisons, find, sort, switch and
// parse all call these.
#pragma once

#include "core/value.hpp"

#include <cstddef>
#include <cstdint>

namespace vemla {

// Equality of two values.  Values of different datatypes are never equal, except an integer!
// and a decimal! when `strict` is false.  Text compares byte for byte (case matters); blocks,
// parens and paths element by element with the same strictness; words by name ignoring case;
// dates by instant; bitsets and images by content; objects, functions and other records by
// identity.  Nested and self-containing blocks are compared without recursion on the C++
// stack and always end.
bool value_equal(const Value* a, const Value* b, bool strict);

// Search equality: equality, except that a datatype! pattern matches any value of that
// datatype (and an equal datatype! value), and that without `case_sensitive` a char! matches a
// char! and a string! matches a string! ignoring the case of A-Z.
bool value_search_equal(const Value* pattern, const Value* v, bool case_sensitive);

// The ordering: -1, 0 or 1.  Numbers compare numerically (integer against decimal in extended
// precision), chars by byte, pairs by x then y, words by name ignoring case, tuples byte by
// byte, dates by instant, times by duration, money by amount, text and binaries of one
// datatype byte by byte from their positions (case matters, a prefix first).  Every other
// pair, values of different datatypes included, compares 0.
int value_compare(const Value* a, const Value* b);

// Identity as `same?` sees it: two series values on the same series at the same position
// (whatever their datatypes), two bitsets or images on the same record; otherwise strict
// equality.
bool value_same(const Value* a, const Value* b);

// ---- byte helpers shared by the text natives ------------------------------------------------

// Letter case is folded for A to Z only.
inline uint8_t fold_byte(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c; }
inline uint8_t upper_byte(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; }

// n bytes equal, ignoring the case of A-Z unless case_sensitive.
bool bytes_equal(const uint8_t* a, const uint8_t* b, size_t n, bool case_sensitive);
// Unsigned byte order over the shorter length, ignoring case unless case_sensitive; a prefix
// orders first.  -1, 0 or 1.
int bytes_compare(const uint8_t* a, size_t la, const uint8_t* b, size_t lb, bool case_sensitive);

}  // namespace vemla

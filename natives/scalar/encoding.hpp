// Bytes as text and back: base 2, 16 and 64 (`enbase`, `debase`), URL escapes (`dehex`) and
// eight-digit hexadecimal issues (`to-hex`).
#pragma once

#include "core/value.hpp"

#include <cstddef>
#include <cstdint>

namespace vemla {

struct ByteSpan {
    const uint8_t* data;
    size_t length;
};

// The bytes of a text or binary value from its position to its tail, or from the head of its
// series when from_head is set.  A position past the tail gives no bytes.
ByteSpan value_byte_span(const Value* v, bool from_head = false);

// Base 2 and 16 are themselves; every other number means base 64.
inline int64_t normal_base(int64_t base) { return base == 2 || base == 16 ? base : 64; }

// Characters enbase makes of n bytes (base 64 includes the "=" padding).
size_t enbase_length(size_t n, int64_t base);
// Writes exactly enbase_length(n, base) characters: upper-case hexadecimal digits, bits most
// significant first, or padded Base64.  No terminator, no line breaks.
void enbase_write(char* out, const uint8_t* data, size_t n, int64_t base);

// An upper bound on the bytes debase makes of n characters.
size_t debase_max_length(size_t n, int64_t base);
// Decodes n characters and returns the number of bytes written.  Never fails: base 16 takes
// characters in pairs with non-digits as 0 and drops an odd last one; base 2 and 64 skip
// characters outside their alphabet and drop bits that do not fill a byte.
size_t debase_write(uint8_t* out, const uint8_t* text, size_t n, int64_t base);

// Replaces each "%" followed by two hexadecimal digits with the byte they give; returns the
// number of bytes written (at most n).
size_t dehex_write(char* out, const char* text, size_t n);

// The number to-hex shows for a value: the low 32 bits of an integer!, the code of a char!,
// a decimal! rounded half away from zero (then its low 32 bits), 0 for anything else.
uint32_t to_hex_number(const Value* v);

}  // namespace vemla

// Bitsets: sets of the byte values 0 to 255, stored as 32 bytes (bit c & 7 of byte c >> 3).
// The charset builder that `charset`, `make bitset!` and `to bitset!` share, membership, and
// the set-like behaviour other natives give bitsets (insert, remove, find, copy, length?).
#pragma once

#include "core/value.hpp"

#include <cstdint>

namespace vemla {

constexpr int BITSET_BYTES = 32;

// Membership on a raw 32-byte image: one shift and one mask.
inline bool bits_has(const uint8_t* bits, uint8_t c) { return (bits[c >> 3] >> (c & 7)) & 1; }
inline void bits_set(uint8_t* bits, uint8_t c) { bits[c >> 3] |= uint8_t(1u << (c & 7)); }
inline void bits_clear(uint8_t* bits, uint8_t c) { bits[c >> 3] &= uint8_t(~(1u << (c & 7))); }

// The 32 bytes of a bitset! value.
const uint8_t* bitset_bytes(const Value* bitset);
uint8_t* bitset_bytes_mut(Value* bitset);

// Whether the byte is in the bitset (false for a value that is not a bitset!).
bool bitset_has(const Value* bitset, uint8_t byte);

// ORs into `bits` what a charset spec holds:
//   string!  the bytes from its index, those of 128 and above skipped
//   block!   read from its head: a char!, or a string!/binary!/bitset! (a binary from its head,
//            all 256 values); an integer 0..255 as that byte; ranges `a - b` whose end points
//            are chars, words (the first byte of the name) or integers 0..255, inclusive and
//            empty when the first is greater; anything else skipped
//   char!    its byte;  integer! 0..255: that byte;  binary!: its bytes from its index
//   bitset!  its members
// Other values add nothing.
void bits_add_spec(uint8_t* bits, const Value* spec);

// `make bitset! spec`: a new bitset.  A string! or block! as above; a binary! of exactly 32
// bytes from its index is read as the bit image (so a molded bitset loads back to the same
// bits); a bitset!: a new bitset with the same bits; anything else: an empty bitset.
void bitset_from_spec(Value* out, const Value* spec);

// A new bitset with the same bits: `copy` of a bitset.
void bitset_copy(Value* out, const Value* bitset);

// A new bitset holding every byte the given one does not.
void bitset_complement(Value* out, const Value* bitset);

// Set changes in place (the bitset is expected to be a copy the caller owns):
// `insert`/`append` add the members a value gives (any charset spec: char!, string!, block!,
// binary!, bitset!, integer 0..255); `remove/part` takes them away; `clear` empties the set.
void bitset_insert(Value* bitset, const Value* chars);
void bitset_remove(Value* bitset, const Value* chars);
void bitset_clear(Value* bitset);

// `find bitset value`: for a char!, integer! 0..255, string!, binary!, block! or bitset!, true
// when every byte it gives (as a charset spec) is a member (so an empty string is found);
// false for any other value and for integers out of range.
bool bitset_find(const Value* bitset, const Value* value);

// Number of members (`length?`); `empty?`/`tail?` is a count of 0.
int bitset_count(const Value* bitset);

}  // namespace vemla

// The prepared form of loaded code: a compact byte image of a block as the scanner made it,
// which turns back into the same values several times faster than scanning the text again.
// The build prepares the boot scripts this way (boot/prepare.cpp), so that start-up does not
// scan them.
//
// An image holds each distinct spelling once and every value with its head fields, new-line
// flags and series contents.  Only what the scanner makes is accepted: unbound words, scalars,
// and series that no other value shares.  Reading checks every length against the image, so
// a damaged image is refused, never read past its end.
#pragma once

#include "core/value.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vemla {

// Appends the image of `block` (a block! at index 0) to `out`.  False, with the reason in
// `why`, when it holds something the form does not carry.
bool prepared_write(const Value* block, std::string* out, std::string* why);

// Makes the values of an image; false (and `out` untouched) when the image is damaged.
bool prepared_read(Value* out, const uint8_t* image, size_t size);

// True when two loaded values are the same down to every head field, spelling, byte,
// new-line flag and element; the reason of the first difference in `why`.
bool prepared_same(const Value* a, const Value* b, std::string* why);

}  // namespace vemla

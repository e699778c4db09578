// Conversions between datatypes: `to` and the to-... natives, `construct`, `as-string`,
// `as-binary`, and the pieces `make` shares with them (numbers of values, the date block).
#pragma once

#include "core/value.hpp"

#include <cstdint>

namespace vemla {

// `to type spec` for a datatype code: writes the conversion of `spec` into `result` (which may
// be the same cell as `spec`).  Text is read through the scanner and written through the former;
// a string without digits given to integer! raises invalid-arg "to-integer" and the text, a
// block of more than ten numbers given to tuple! raises out-of-range "11", a block that is no
// date raises invalid-arg "date", and numbers whose result cannot be represented raise
// out-of-range with the target's name.  A datatype without a conversion hands `spec` back.
void convert_to(Value* result, uint32_t type, const Value* spec);

// A value taken as a number: an integer! as it is, a decimal! rounded half away from zero, a
// char! its byte, anything else 0.  A decimal beyond the 64-bit range (or not a number) raises
// out-of-range with the name of `type`, the datatype being built.
int64_t number_of(const Value* v, uint32_t type);

// The date block: three to five elements from the block's position, day-month-year or (with a
// first number above 99) year-month-day, then an optional time of day and an optional zone as
// times.  Days and months carry (30 February is 1 March).  Raises invalid-arg "date" when the
// block does not fit.
void date_from_block(Value* result, const Value* block);

// `make` on the `n` values its collection read from a block: the type or
// example, the spec, and for function! also the body and, when one was read, the initial value
// of the first parameter.  Defined in make.cpp.
void make_values(Value* result, const Value* values, int n);

}  // namespace vemla

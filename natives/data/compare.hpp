// The value relations every native builds on: equality (with a strict flag), search equality
// and ordering.
#pragma once

#include "core/value.hpp"

namespace vemla {

// Equality of two values; with `strict`, an integer never equals a decimal.
bool value_equal(const Value* a, const Value* b, bool strict);

}  // namespace vemla

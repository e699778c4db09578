// Control natives: conditionals, loops, reduce, compose, do, switch and case.
#pragma once

#include "core/value.hpp"

namespace vemla {

// A new block with the result of each expression of a block or paren evaluated from its
// position; any other value is returned unchanged.
void reduce_value(Value* result, const Value* value);

}  // namespace vemla

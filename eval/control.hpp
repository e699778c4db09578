// Control natives: conditionals, loops, reduce, compose, do, switch and case.
#pragma once

#include "core/value.hpp"

#include <cstdint>

namespace vemla {

// A new block with the result of each expression of a block or paren evaluated from its
// position; any other value is returned unchanged.
void reduce_value(Value* result, const Value* value);

// A new block built from the cells of a block's series (from its first cell): parens are
// evaluated and their results inserted (a block result spliced unless `only`), with `deep`
// nested blocks are composed into new blocks.  A non-block value gives an empty block.
void compose_value(Value* result, const Value* value, bool deep, bool only);

// The iteration cap of loops: the number in V2_LOOP_LIMIT (read once, at the first call), or
// INT64_MAX when the variable is absent, holds no positive number, or is 0.
int64_t loop_iteration_cap();

}  // namespace vemla

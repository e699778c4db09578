// Paths: path! reads through its elements (calling a function its head names), set-path!
// stores at its end, get-path! reads without calling and without most errors.
#pragma once

#include "core/series.hpp"
#include "core/value.hpp"

#include <cstdint>

namespace vemla {

// path! met at `pos` - 1 of the block; returns the position after what the call consumed.
int32_t eval_path(Value* result, const Value* path, Series* block, int32_t pos);
// set-path!: evaluates the value to assign from `pos`, then assigns; returns the position.
int32_t eval_set_path(Value* result, const Value* path, Series* block, int32_t pos);
// The assignment a set-path makes once its value is in `value` (which may receive the result
// of a function the path calls instead).
void assign_set_path(Value* value, const Value& path);
// get-path!
void eval_get_path(Value* result, const Value* path);

}  // namespace vemla

// Objects: making one from a spec block, cloning a prototype, and `with`.
#pragma once

#include "core/context.hpp"
#include "core/value.hpp"

namespace vemla {

// A new object (parent Current) whose fields come from evaluating the spec block.
void make_object(Value* out, const Value* spec);
// A clone of the prototype object, then the spec evaluated in it.
void clone_object(Value* out, const Value* proto, const Value* spec);
// Finds a field of an object, or null.
Value* object_field(const Value* object, const char* name);

}  // namespace vemla

// The natives table and the one calling form every native handler has.
//
// A handler receives the result cell (none on entry), the argument vector and its count.  The
// vector holds the parameters in order, then for each refinement a true-or-none slot followed
// by that refinement's argument slots; missing arguments at the end of a block are unset!.
//
// Handlers are defined next to the code of their topic with
//
//     VEMLA_NATIVE(add, "value1 value2") { ... }
//
// where the first argument is the row id of natives.def and the second the compact spec used
// when the boot scripts do not re-specify the native.  tools/gen-natives.py collects these
// definitions at build time into the table; a row whose handler is defined nowhere gets one that
// raises native-not-implemented.  VEMLA_NATIVE_AS(row, other) gives a row another row's handler.
#pragma once

#include "core/value.hpp"

namespace vemla {

using NativeHandler = void (*)(Value* result, Value* args, int count);

struct NativeEntry {
    const char* name;
    const char* spec;
    NativeHandler handler;
};

// The rows of natives.def, in order.
enum NativeRow : int {
#define NATIVE(id, name) ROW_##id,
#include "eval/natives.def"
#undef NATIVE
    NATIVE_COUNT
};

extern const NativeEntry NATIVES[NATIVE_COUNT];

// First row with exactly this name, or -1.
int native_row(const char* name);

#define VEMLA_NATIVE(id, spec)                                                     \
    void native_##id([[maybe_unused]] ::vemla::Value* result,                      \
                     [[maybe_unused]] ::vemla::Value* args, [[maybe_unused]] int count)
#define VEMLA_NATIVE_AS(row, other)

// Declarations of every row's handler.
#define NATIVE(id, name) void native_##id(Value* result, Value* args, int count);
#include "eval/natives.def"
#undef NATIVE

}  // namespace vemla

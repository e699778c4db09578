// The natives table and the one calling form every native handler has.
//
// A handler receives the result cell (none on entry), the argument vector and its count.  The
// vector always has the layout of the row's compact spec, whatever spec the native was last made
// from: the parameters in order, then for each refinement a true-or-none slot followed by that
// refinement's argument slots, and `count` is that number of slots (call_function arranges it).
// Missing arguments at the end of a block are unset!; slots the native's own spec lacks are none.
//
// Handlers are defined next to the code of their topic with
//
//     VEMLA_NATIVE(add, "value1 value2") { ... args[arg_add::value1] ... }
//
// where the first argument is the row id of natives.def and the second the compact spec used
// when the boot scripts do not re-specify the native.  tools/gen-natives.py collects these
// definitions at build time into the table; a row whose handler is defined nowhere gets one that
// raises native-not-implemented.  VEMLA_NATIVE_AS(row, other) gives a row another row's handler.
// From the same specs it generates native_args.hpp: for each handler a namespace arg_<id> naming
// every slot (arg_add::value1 is 0, arg_add::value2 is 1, arg_add::SLOTS is 2), so a handler
// reads its arguments by name and never by a bare index.
#pragma once

#include "core/value.hpp"

#include "native_args.hpp"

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

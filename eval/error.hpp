// The raised-error state, error! values and the error path of the evaluator.
#pragma once

#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/value.hpp"

#include <cstddef>

namespace vemla {

// Written by raise_error; read by the handlers that report or catch the error.  The texts are
// the error catalogue's own (for ids it knows) or copies in collector memory that this state
// (a root, being a global) and the error! values made from it keep alive; they are never
// interned, so errors with ever-changing texts (file names) leave nothing behind.
struct ErrorState {
    const char* id = nullptr;
    const char* arg1 = nullptr;
    const char* arg2 = nullptr;
    const char* types = nullptr; // expected datatypes, set just before expect-arg
    bool pending = false;
};

extern ErrorState error_state;

// Records an error in the raised-error state without unwinding (texts copied, each may be
// null); raise_error is this followed by the throw.
void record_error(const char* id, const char* arg1 = nullptr, const char* arg2 = nullptr);

// Thrown by `throw` to the innermost `catch`; the value waits in that catch's slot.
struct ThrowSignal {};

// The slots of the active catches, innermost last: `throw` stores its value in the last one.
// The protected call saves the depth and unwinds back to it.
extern gc_vector<Value> catch_slots;
inline size_t catch_depth() { return catch_slots.size(); }
inline void catch_unwind(size_t depth) {
    if (catch_slots.size() > depth) catch_slots.resize(depth);
}

// "** Script error: id arg1 arg2" on the standard error stream, for the last raised error.
void report_script_error();

// The kinds of an error argument, as stored in an ErrorRecord's kind fields.
enum ErrorArgKind : uint32_t {
    ERROR_ARG_ABSENT = 0,
    ERROR_ARG_LIT_WORD = 1,
    ERROR_ARG_STRING = 2,
    ERROR_ARG_TYPES = 3,  // a space-separated list of datatype names
    ERROR_ARG_WORD = 4,
};

// The error! value that `try` gives for the raised-error state; `near` is the block given to
// try (may be null).
void make_error_value(Value* out, Series* near);

// Saves Current and restores it when the handler's scope ends, normally or by unwinding.
struct CurrentGuard {
    Context* saved;
    CurrentGuard();
    ~CurrentGuard();
};

}  // namespace vemla

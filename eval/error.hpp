// The raised-error state, error! values and the error path of the evaluator.
#pragma once

#include "core/error.hpp"
#include "core/value.hpp"

namespace vemla {

// Written by raise_error; read by the handlers that report or catch the error.
struct ErrorState {
    const char* id = nullptr;    // interned texts, or null
    const char* arg1 = nullptr;
    const char* arg2 = nullptr;
    const char* types = nullptr; // expected datatypes, set just before expect-arg
    bool pending = false;
};

extern ErrorState error_state;

// Thrown by `throw` to the innermost `catch`; the value waits in that catch's slot.
struct ThrowSignal {};

// "** Script error: id arg1 arg2" on the standard error stream, for the last raised error.
void report_script_error();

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

// The raised-error state and the error path of the evaluator.
#pragma once

#include "core/error.hpp"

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

// "** Script error: id arg1 arg2" on the standard error stream, for the last raised error.
void report_script_error();

}  // namespace vemla

/* A C library in miniature for the protected-call tests: it takes a callback and its user data,
   calls it between two steps of its own and records whether it got back to the second step.
   Compiled as C: an exception escaping the callback would skip that step (or, where C is built
   without unwind tables, end the process), as it would in a real C library. */
#include "tests/unit/eval/c_caller.h"

int c_caller_steps_done = 0;

int c_caller_run(c_caller_callback callback, void* user_data) {
    int result;
    c_caller_steps_done = 1;
    result = callback(user_data);
    c_caller_steps_done = 2;
    return result;
}

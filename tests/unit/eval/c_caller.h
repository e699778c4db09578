/* The miniature C library of c_caller.c. */
#ifndef VEMLA_TESTS_C_CALLER_H
#define VEMLA_TESTS_C_CALLER_H

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*c_caller_callback)(void* user_data);

/* How far the last c_caller_run got: 1 while the callback runs, 2 once it returned. */
extern int c_caller_steps_done;

/* Calls callback(user_data) and returns its result. */
int c_caller_run(c_caller_callback callback, void* user_data);

#ifdef __cplusplus
}
#endif

#endif

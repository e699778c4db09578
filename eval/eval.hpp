// The evaluator: a block is evaluated from left to right, one expression at a time.  An
// expression is a primary value (do_next) followed by any number of infix operators with their
// right operands (do_next_infix).  Positions are absolute positions in the block's series.
#pragma once

#include "core/context.hpp"
#include "core/series.hpp"
#include "core/value.hpp"
#include "eval/function.hpp"

#include <csignal>
#include <cstdint>

namespace vemla {

// The stop state: break, return and exit do not jump; they set it, and every block evaluation
// stops before its next expression while it is non-zero.
enum StopState : int {
    STOP_NONE = 0,
    STOP_BREAK = 1,   // unwinding to the nearest loop
    STOP_RETURN = 2,  // unwinding to the nearest function call
};

extern int stop_state;
extern Value return_value;

// Where the most recent primary evaluation started, for the error trace.
extern Series* trace_series;
extern int32_t trace_position;

// Refinement names a path collected for the next function call.
constexpr int MAX_PATH_REFINEMENTS = 32;
extern Symbol* path_refinements[MAX_PATH_REFINEMENTS];
extern int path_refinement_count;

// The native whose handler is running, or null.
extern FunctionRecord* current_native;

// Datatypes whose cells evaluate to themselves: everything but the words, parens and paths
// that do_next treats specially.
constexpr uint64_t NOT_SELF_EVALUATING =
    (1ull << T_WORD) | (1ull << T_SET_WORD) | (1ull << T_GET_WORD) | (1ull << T_LIT_WORD) |
    (1ull << T_PAREN) | (1ull << T_PATH) | (1ull << T_SET_PATH) | (1ull << T_GET_PATH);
inline bool is_self_evaluating(uint32_t type) {
    return !((NOT_SELF_EVALUATING >> (type & 63)) & 1);
}

// Evaluates the block's series from `start` to its end with Current set to `ctx`.
void do_block(Value* result, Series* block, int32_t start, Context* ctx);
// Evaluates the whole series of a block or paren value (its index is not consulted), with
// Current unchanged.
inline void do_value(Value* result, const Value* block) {
    do_block(result, block->p.series, 0, Current);
}
// One full expression from `pos`; returns the position after it.
int32_t do_next_infix(Value* result, Series* block, int32_t pos);
// One primary value from `pos`; returns the position after it.  At the end: unset!, unchanged.
int32_t do_next(Value* result, Series* block, int32_t pos);
// A single value evaluated without consuming anything (a word's function is returned, not
// called).
void eval_simple(Value* result, const Value* v);

// Word resolution: through the word's binding chain, or Current's chain when unbound.
inline Value* resolve_word(const Value* w) {
    return w->binding ? chain_find(w->binding, w->p.name) : current_find(w->p.name);
}
// Assignment through a set-word (or any word): the bound context alone, else the first slot
// Current's chain holds, else a new pair in Root.
void assign_word(const Value* w, const Value* v);

// Whether set-words of a few names are traced (V2_SETTRACE set when the program started).
extern const bool set_word_trace;

// An interruption asked for from outside (Ctrl-C at the terminal console): every evaluation
// step raises the error interrupted while it is set, so a `try` inside the interrupted code
// cannot keep it from reaching the console, which clears it.
extern volatile std::sig_atomic_t interrupt_pending;
[[noreturn]] void raise_interrupt();
inline void interrupt_check() {
    if (interrupt_pending) raise_interrupt();
}

// Deep evaluation guard: raises stack-overflow when the C++ stack runs low.
void stack_check_slow();
extern char* stack_limit;
inline void stack_check() {
    char probe;
    if (&probe < stack_limit) stack_check_slow();
}

}  // namespace vemla

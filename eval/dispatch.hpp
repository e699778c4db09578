// The call step as the evaluator takes it: the common calls (short user functions, `either`
// and `if` in their rows' layout) go straight to their own paths, every other one to
// call_general.  Inlined into the evaluation step, so a call costs one C++ call, not two.
#pragma once

#include "eval/call.hpp"
#include "eval/eval.hpp"
#include "eval/natives.hpp"

namespace vemla {

// User functions without refinements whose frame holds at most this many pairs collect their
// arguments on the C++ stack.
constexpr int32_t SHORT_FRAME = 8;

// The paths dispatch_call chooses between; each collects the arguments from `pos` and returns
// the position after them.
int32_t call_user_short(Value* result, FunctionRecord* f, Series* block, int32_t pos);
int32_t either_inline(Value* result, const FunctionRecord* f, Series* block, int32_t pos);
int32_t if_inline(Value* result, FunctionRecord* f, Series* block, int32_t pos);
int32_t call_native_stream(Value* result, FunctionRecord* f, Series* block, int32_t pos);
int32_t call_general(Value* result, FunctionRecord* f, Series* block, int32_t pos);

[[gnu::always_inline]] inline int32_t dispatch_call(Value* result, FunctionRecord* f,
                                                    Series* block, int32_t pos) {
    if (!path_refinement_count) {
        if (!f->is_native) {
            if (!f->is_routine && !f->refinement_count &&
                f->param_count + f->local_count <= SHORT_FRAME)
                return call_user_short(result, f, block, pos);
        } else if (!f->is_infix && !f->row_map) {
            // The conditionals in their row's layout, with no refinement taken from a path.
            if (f->native_index == ROW_either && f->param_count == 3 && f->slot_count() == 3)
                return either_inline(result, f, block, pos);
            if (f->native_index == ROW_if && f->param_count == 2 && f->slot_count() == 4)
                return if_inline(result, f, block, pos);
            if (!f->is_routine) return call_native_stream(result, f, block, pos);
        }
    }
    return call_general(result, f, block, pos);
}

// A word's function met in a block: the stack and interrupt checks of a call step, then the
// call with no refinements from a path.
[[gnu::always_inline]] inline int32_t call_word_stream(Value* result, FunctionRecord* f,
                                                       Series* block, int32_t pos) {
    stack_check();
    interrupt_check();
    path_refinement_count = 0;
    return dispatch_call(result, f, block, pos);
}

}  // namespace vemla

// The evaluation step, inlined where the interpreter spends its time: the block loop, the
// arguments a call collects, the bodies of functions and conditionals.  A primary value and
// the infix operators after it make one expression; run_block evaluates a block's expressions
// in turn.  Only the common cells are handled here; every other one goes to a function of
// eval.cpp.
#pragma once

#include "eval/dispatch.hpp"
#include "eval/eval.hpp"
#include "eval/simple_infix.hpp"

namespace vemla {

// The steps kept out of line, so the inlined copies stay small.
[[gnu::noinline]] int32_t do_set_word(Value* result, const Value* cell, Series* block,
                                      int32_t pos);
// Every cell that is not a plain word, a set-word, a paren or a literal.
[[gnu::noinline]] int32_t do_other(Value* result, const Value* cell, Series* block, int32_t pos);
// Raises not-defined for the word before `pos`.
[[noreturn, gnu::noinline, gnu::cold]] void undefined_word(const Value* w, Series* block,
                                                          int32_t pos);

// One primary value from `pos` (inside the block).  A literal and a word holding a plain value
// are read here directly; they can neither recurse nor run for long, so they skip the stack and
// interrupt checks that every call, paren, set-word and path step makes.
//
// With `inline_parens` a paren's expressions are evaluated in this very frame (one level deep:
// the parens inside it take do_block); the branches of conditionals use it, as their parens
// hold the calls of recursive code.
template <bool inline_parens = false>
[[gnu::always_inline]] inline int32_t primary(Value* result, Series* block, int32_t pos);
template <bool inline_parens = false, bool check_interrupt = true>
[[gnu::always_inline]] inline void run_block(Value* result, Series* block, int32_t start,
                                             Context* ctx);

template <bool inline_parens>
[[gnu::always_inline]] inline int32_t primary(Value* result, Series* block, int32_t pos) {
    const Value* cell = block->cells() + pos;
    trace_series = block;
    trace_position = pos;
    const uint32_t type = cell->type;
    if (is_self_evaluating(type)) {
        *result = *cell;
        return pos + 1;
    }
    if (type == T_WORD) {
        const Value* found = lookup(cell);
        if (!found) undefined_word(cell, block, pos + 1);
        if (is_function_like(found->type))
            return call_word_stream(result, found->p.function, block, pos + 1);
        *result = *found;
        return pos + 1;
    }
    if (type == T_SET_WORD) return do_set_word(result, cell, block, pos + 1);
    if (type == T_PAREN) {
        // Evaluated straight from here (do_block makes the step's interrupt check); the paren's
        // series stays alive as do_block's argument should the block holding it change.
        stack_check();
        if constexpr (inline_parens) run_block<false>(result, cell->p.series, 0, Current);
        else do_block(result, cell->p.series, 0, Current);
        return pos + 1;
    }
    return do_other(result, cell, block, pos + 1);
}

// One full expression: a primary value and the infix operators after it.  do_next_infix is
// this; the set-word step has its own copy inlined, as the value of an assignment is the most
// common expression after a call's argument.
template <bool inline_parens = false>
[[gnu::always_inline]] inline int32_t expression(Value* result, Series* block, int32_t pos) {
    if (pos >= block->length) {
        value_unset(result);
        return pos;
    }
    pos = primary<inline_parens>(result, block, pos);
    while (pos < block->length) {
        const Value* op = block->cells() + pos;
        if (op->type != T_WORD) return pos;
        // Infix operators are recognised through Current, whatever the word's own binding.
        const Value* found = lookup(Current, op->p.name);
        if (!found || found->type != T_NATIVE || !found->p.function->is_infix) return pos;
        FunctionRecord* f = found->p.function;
        Value args[2];  // on the C++ stack, which the collector scans
        args[0] = *result;
        pos++;
        if (pos < block->length) pos = primary<inline_parens>(&args[1], block, pos);
        else value_unset(&args[1]);
        if (args[0].type == T_INTEGER && args[1].type == T_INTEGER &&
            integer_infix(result, f, args[0].p.integer, args[1].p.integer))
            continue;
        value_none(result);
        call_function(result, f, args, 2);
    }
    return pos;
}

// do_block: the block's expressions from `start` with Current set to `ctx`, stopping early when
// a break or return is under way.  The result is unset! when no expression is evaluated; else
// the first expression overwrites it (every step writes its result), so it is not cleared first.
//
// `check_interrupt` false: the caller has just made the interrupt check of the call step that
// brought it here (a function's or a conditional's body entered from a word).
template <bool inline_parens, bool check_interrupt>
[[gnu::always_inline]] inline void run_block(Value* result, Series* block, int32_t start,
                                             Context* ctx) {
    if constexpr (check_interrupt) interrupt_check();  // also for bodies that take no steps
    if (start >= block->length || stop_state != STOP_NONE) {
        value_unset(result);
        return;
    }
    Context* saved = Current;
    Current = ctx;
    int32_t pos = start;
    do pos = expression<inline_parens>(result, block, pos);
    while (pos < block->length && stop_state == STOP_NONE);
    Current = saved;
}

// The assignment of a set-word step: assign_word's rules, with the lookup of an unbound word
// inlined.
[[gnu::always_inline]] inline void assign_set_word(Symbol* name, Context* binding,
                                                   const Value* v) {
    if (binding) context_set(binding, name, v);
    else if (Value* slot = const_cast<Value*>(lookup(Current, name))) *slot = *v;
    else context_append(Root, name, v);
}

// A loop's body, evaluated as do_value evaluates it, inlined into the loop natives so that a
// pass costs no call of its own.  A body of the one expression `word: a op b` (a counter, a
// sum) is computed and assigned at once, as the set-word step would: the value, an integer or
// logic, needs no naming; the trace is left where the step leaves it.
[[gnu::always_inline]] inline void run_loop_block(Value* result, const Value* body) {
    Series* const block = body->p.series;
    if (block->length == 4 && block->cells()[0].type == T_SET_WORD && !set_word_trace &&
        stop_state == STOP_NONE) {
        interrupt_check();
        // Name and binding are read first, as the step reads them.
        Symbol* const name = block->cells()[0].p.name;
        Context* const binding = block->cells()[0].binding;
        if (simple_infix(result, block, 1) >= 0) {
            assign_set_word(name, binding, result);
            return;
        }
    }
    run_block(result, block, 0, Current);
}

// A loop's condition, the same way; a condition of the one expression `a op b` is computed at
// once, as its evaluation step would compute it.
[[gnu::always_inline]] inline void run_loop_condition(Value* result, const Value* condition) {
    Series* const block = condition->p.series;
    if (block->length == 3 && stop_state == STOP_NONE) {
        interrupt_check();
        if (simple_infix(result, block, 0) >= 0) return;
    }
    run_block(result, block, 0, Current);
}

}  // namespace vemla

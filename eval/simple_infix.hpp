// Pieces of the evaluation step shared by the block loop and argument collection: the
// inlined word lookup, the integer cases of the everyday operators, and the short form of
// the most common expression, `operand op operand`.
#pragma once

#include "core/context.hpp"
#include "eval/eval.hpp"
#include "eval/natives.hpp"

namespace vemla {

// chain_find inlined for its two common cases.  A word only Root holds: a word no other
// context ever held and Root does not hold is nowhere; one Root holds is Root's when the chain
// ends in Root (a chain ends in a context without a parent, so Root is then parentless and in
// it).  A word of a small context without an index (a function's frame): its pairs are
// searched newest first, as context_find_index does, and a miss goes on to the parent.  Any
// other case takes chain_find's own rules.
[[gnu::always_inline]] inline const Value* lookup(const Context* c, const Symbol* name) {
    const Symbol* canon = name->canon;
    if (!canon->in_contexts) {
        const int32_t i = canon->root_slot;
        if (i < 0 || !c) return nullptr;
        if (c->top == Root) return Root->values + i;
    } else if (c && c != Root && !c->index_cap) {
        for (int32_t i = c->count - 1; i >= 0; i--)
            if (c->names[i]->canon == canon) return c->values + i;
        return chain_find(c->parent, name);
    }
    return chain_find(c, name);
}

// resolve_word, inlined the same way.
[[gnu::always_inline]] inline const Value* lookup(const Value* w) {
    return lookup(w->binding ? w->binding : Current, w->p.name);
}

// The integer cases of the everyday operators, computed without a call: exactly what the
// operator's native gives for two integers (wrapping arithmetic, plain comparison, truncating
// remainder).  False when
// the operator is anything else, so the caller makes the call.
[[gnu::always_inline]] inline bool integer_infix(Value* result, const FunctionRecord* f,
                                                 int64_t a, int64_t b) {
    if (f->row_map) return false;  // a re-specified native: its own layout decides
    const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    switch (f->native_index) {
        case ROW_add: value_integer(result, static_cast<int64_t>(ua + ub)); return true;
        case ROW_subtract: value_integer(result, static_cast<int64_t>(ua - ub)); return true;
        case ROW_multiply: value_integer(result, static_cast<int64_t>(ua * ub)); return true;
        case ROW_divide:
            // An exact quotient is an integer, any other a decimal; dividing by zero or by -1
            // (which can overflow) is left to the native.
            if (b == 0 || b == -1) return false;
            if (a % b == 0) value_integer(result, a / b);
            else value_decimal(result, double(a) / double(b));
            return true;
        case ROW_remainder:
            if (b == 0 || b == -1) return false;
            value_integer(result, a % b);
            return true;
        case ROW_lesser_q: value_logic(result, a < b); return true;
        case ROW_greater_q: value_logic(result, a > b); return true;
        case ROW_lesser_or_equal_q: value_logic(result, a <= b); return true;
        case ROW_greater_or_equal_q: value_logic(result, a >= b); return true;
        case ROW_equal_q:
        case ROW_strict_equal_q: value_logic(result, a == b); return true;
        case ROW_not_equal_q:
        case ROW_strict_not_equal_q: value_logic(result, a != b); return true;
        default: return false;
    }
}

// The value of an operand cell that needs no evaluation step of its own: a literal, or a word
// holding a plain (not function-like) value.  Null for anything else.
[[gnu::always_inline]] inline const Value* plain_operand(const Value* c) {
    if (is_self_evaluating(c->type)) return c;
    if (c->type != T_WORD) return nullptr;
    const Value* found = lookup(c);
    if (!found || is_function_like(found->type)) return nullptr;
    return found;
}

// The whole expression at `pos` when it is `a op b` with both operands plain integers (see
// plain_operand), an integer case of an infix native between them, and no word after them that
// could continue the expression: the result is what the full step gives, and the trace is left
// where the full step leaves it (at the right operand).  Returns the position after it, or -1
// with nothing changed when the expression has any other form.  Lookups have no side effects,
// so a refusal after some of them is invisible.
[[gnu::always_inline]] inline int32_t simple_infix(Value* result, Series* block, int32_t pos) {
    const int32_t len = block->length;
    if (pos + 2 >= len) return -1;
    const Value* c = block->cells() + pos;
    if (c[1].type != T_WORD || (pos + 3 < len && c[3].type == T_WORD)) return -1;
    const Value* a = plain_operand(c);
    if (!a || a->type != T_INTEGER) return -1;
    // Infix operators are recognised through Current, whatever the word's own binding.
    const Value* op = lookup(Current, c[1].p.name);
    if (!op || op->type != T_NATIVE || !op->p.function->is_infix) return -1;
    const Value* b = plain_operand(c + 2);
    if (!b || b->type != T_INTEGER) return -1;
    if (!integer_infix(result, op->p.function, a->p.integer, b->p.integer)) return -1;
    trace_series = block;
    trace_position = pos + 2;
    return pos + 3;
}

}  // namespace vemla

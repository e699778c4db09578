// Block evaluation: do_block, do_next_infix, do_next, eval_simple and the set-word rules.
#include "eval/eval.hpp"

#include "core/error.hpp"
#include "core/names.hpp"
#include "eval/call.hpp"
#include "eval/natives.hpp"
#include "eval/path.hpp"
#include "eval/simple_infix.hpp"
#include "eval/step.hpp"
#include "eval/where.hpp"
#include "syntax/mold.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vemla {

int stop_state = STOP_NONE;
Value return_value;
Series* trace_series = nullptr;
int32_t trace_position = 0;
Symbol* path_refinements[MAX_PATH_REFINEMENTS];
int path_refinement_count = 0;
FunctionRecord* current_native = nullptr;
char* stack_limit = nullptr;

// The limit sits a reserve above the real end of the stack, so the error path itself
// (reporting, unwinding, the handler that catches it) still has room to run.
void stack_check_slow() { raise_error("stack-overflow"); }

// Read once, when the program starts: every set-word step asks.
extern const bool set_word_trace = std::getenv("V2_SETTRACE") != nullptr;

volatile std::sig_atomic_t interrupt_pending = 0;
void raise_interrupt() { raise_error("interrupted"); }

namespace {

// Molded text of one cell for the diagnostics; "?" when molding gives nothing.
std::string molded_cell(const Value* v) {
    std::string text = diagnostic_text(mold_to_text(v, MOLD));
    return text.empty() ? "?" : text;
}

inline bool set_trace_enabled() { return set_word_trace; }

void trace_set_word(const Value* w) {
    const char* name = w->p.name->text;
    if (std::strcmp(name, "facet-words") && std::strcmp(name, "zelk-words") &&
        std::strcmp(name, "track"))
        return;
    std::fprintf(stderr, "SET %s wc=%p Current=%p Root=%p\n", name, (void*)w->binding,
                 (void*)Current, (void*)Root);
}

// Naming rules applied when a set-word assigns a native or a function.
void name_assigned_value(const Value* w, const Value* v) {
    if (v->type == T_NATIVE) {
        FunctionRecord* f = v->p.function;
        if (f->native_index < 0) {
            attach_native(f, native_row(w->p.name->text));
            f->name = w->p.name;
        }
    } else if (v->type == T_FUNCTION) {
        FunctionRecord* f = v->p.function;
        if (!f->name) f->name = w->p.name;
    }
}

}  // namespace

void undefined_word(const Value* w, Series* block, int32_t pos) {
    std::fprintf(stderr, "** not-defined '%s' idx=%d len=%d root?=%d near:",
                 diagnostic_text(w->p.name->text).c_str(), pos,
                 block->length, context_find_index(Root, w->p.name) >= 0 ? 1 : 0);
    int32_t from = pos - 6 > 0 ? pos - 6 : 0;
    for (int32_t i = from; i <= pos + 5 && i < block->length; i++)
        std::fprintf(stderr, " %s", molded_cell(block->cells() + i).c_str());
    std::fputc('\n', stderr);
    std::fflush(stderr);
    raise_error("not-defined", w->p.name->text);
}

void assign_word(const Value* w, const Value* v) {
    if (w->binding) {
        context_set(w->binding, w->p.name, v);
        return;
    }
    if (Value* slot = current_find(w->p.name)) {
        *slot = *v;
        return;
    }
    context_append(Root, w->p.name, v);
}


namespace {

int32_t do_set_path(Value* result, const Value* cell, Series* block, int32_t pos);

[[gnu::noinline]] void do_paren(Value* result, const Value* cell) {
    // The series is held here (the C++ stack keeps it alive) in case the block holding the
    // paren changes while it runs.
    Series* paren = cell->p.series;
    do_block(result, paren, 0, Current);
}

// The cells do_other hands on after its checks.
[[gnu::noinline]] int32_t do_rare(Value* result, const Value* cell, Series* block, int32_t pos) {
    switch (cell->type) {
        case T_PAREN: do_paren(result, cell); return pos;
        case T_GET_WORD: {
            const Value* found = resolve_word(cell);
            if (!found) raise_error("not-defined", cell->p.name->text);
            *result = *found;
            return pos;
        }
        case T_LIT_WORD:
            *result = *cell;
            result->type = T_WORD;
            return pos;
        case T_PATH: return eval_path(result, cell, block, pos);
        case T_SET_PATH: return do_set_path(result, cell, block, pos);
        case T_GET_PATH: eval_get_path(result, cell); return pos;
        default: *result = *cell; return pos;
    }
}

}  // namespace

// Every cell that is not a plain word, a set-word, a paren or a literal: the position is
// already past it.  Paths, the most common of these, are passed on at once.
int32_t do_other(Value* result, const Value* cell, Series* block, int32_t pos) {
    stack_check();
    interrupt_check();
    if (cell->type == T_PATH) return eval_path(result, cell, block, pos);
    if (cell->type == T_SET_PATH) return do_set_path(result, cell, block, pos);
    return do_rare(result, cell, block, pos);
}

int32_t do_set_word(Value* result, const Value* cell, Series* block, int32_t pos) {
    stack_check();  // a chain of set-words nests one evaluation in the next
    interrupt_check();
    // Name and binding are read first: the block may change while the value is computed.
    Symbol* const name = cell->p.name;
    Context* const binding = cell->binding;
    const int32_t next = simple_infix(result, block, pos);
    pos = next >= 0 ? next : expression(result, block, pos);
    if (set_trace_enabled() || result->type == T_NATIVE || result->type == T_FUNCTION) {
        Value w;
        value_word_sym(&w, T_SET_WORD, name, binding);
        if (set_trace_enabled()) trace_set_word(&w);
        name_assigned_value(&w, result);
    }
    assign_set_word(name, binding, result);
    return pos;
}

namespace {

// eval_set_path with the value's expression inlined.
[[gnu::noinline]] int32_t do_set_path(Value* result, const Value* cell, Series* block,
                                      int32_t pos) {
    const Value path = *cell;  // the block may change while the value is computed
    pos = expression(result, block, pos);
    assign_set_path(result, path);
    return pos;
}

}  // namespace

int32_t do_next_infix(Value* result, Series* block, int32_t pos) {
    return expression(result, block, pos);
}

void do_block(Value* result, Series* block, int32_t start, Context* ctx) {
    run_block(result, block, start, ctx);
}

int32_t do_next(Value* result, Series* block, int32_t pos) {
    if (pos >= block->length) {
        value_unset(result);
        return pos;
    }
    return primary(result, block, pos);
}

void eval_simple(Value* result, const Value* v) {
    switch (v->type) {
        case T_WORD:
        case T_GET_WORD: {
            const Value* found = resolve_word(v);
            if (!found) raise_error("not-defined", v->p.name->text);
            *result = *found;
            return;
        }
        case T_LIT_WORD:
            *result = *v;
            result->type = T_WORD;
            return;
        case T_PAREN: {
            Value paren = *v;
            do_value(result, &paren);
            return;
        }
        default: *result = *v; return;
    }
}

}  // namespace vemla

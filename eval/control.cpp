// Control natives: conditionals, loops and the block builders.
//
// Loops react to the stop state after every evaluation of their body: a break is cleared and
// ends the loop with none as its result; a return or exit ends the loop and stays set, so it
// keeps unwinding to the enclosing function.  Loops with a loop word make a new frame context
// on every entry (parent Current), bind the body's words of that name to it in place, and run
// with Current set to the frame; the loop words are plain slots of the frame, written directly.
//
// Block arguments of an unexpected datatype are never evaluated as blocks: a conditional
// answers the value itself, a loop runs nothing and answers none.
#include "eval/control.hpp"

#include "core/bind.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/call.hpp"
#include "eval/error.hpp"
#include "eval/eval.hpp"
#include "eval/step.hpp"
#include "eval/natives.hpp"
#include "natives/data/compare.hpp"
#include "natives/scalar/arith.hpp"
#include "syntax/load.hpp"
#include "syntax/scanner.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

namespace vemla {

namespace {

inline bool is_block_like(const Value* v) { return v->type == T_BLOCK || v->type == T_PAREN; }

// A block or paren argument is evaluated; any other value stands for itself.
inline void do_branch(Value* result, const Value* branch) {
    if (is_block_like(branch)) do_value(result, branch);
    else *result = *branch;
}

// After a body evaluation: true when the loop must end.  A break is cleared and the loop's
// result becomes none; a return or exit stays set for the enclosing function.
inline bool loop_stopped(Value* result) {
    if (stop_state == STOP_NONE) return false;
    if (stop_state == STOP_BREAK) {
        stop_state = STOP_NONE;
        value_none(result);
    }
    return true;
}

// A loop count: an integer, or a decimal truncated toward zero; anything else counts 0.
int64_t loop_count(const Value* v) {
    if (v->type == T_INTEGER) return v->p.integer;
    if (v->type == T_DECIMAL) {
        double d = v->p.decimal;
        if (!(d >= 1.0)) return 0;  // NaN, zero and negatives run nothing
        return d >= 9.2e18 ? INT64_MAX : int64_t(d);
    }
    return 0;
}

// The frame of a loop: a new context below Current holding the loop words (unset), with the
// body's words of those names bound to it.  Current is switched to it for the frame's lifetime.
//
// Rebinding in place has one trap: a loop whose body runs again inside itself (a recursive
// function walking a tree with foreach) rebinds the shared body to the inner frame, and the
// outer loop would then read the inner loop's values.  So an entry that finds the same body
// already bound for the same word by an enclosing active loop binds it back to that loop's
// frame when it ends, however it ends.
class LoopFrame {
public:
    explicit LoopFrame(const Value* body)
        : body_(*body), context_(context_new(Current)), outer_(active_loops) {
        active_loops = this;
    }
    ~LoopFrame() {
        active_loops = outer_;
        for (int i = 0; i < restore_count_; i++)
            bind_name(&body_, restore_to_[i], names_[restore_index_[i]]);
    }
    LoopFrame(const LoopFrame&) = delete;
    LoopFrame& operator=(const LoopFrame&) = delete;

    int32_t add(Symbol* name) {
        Value unset;
        value_unset(&unset);
        int32_t slot = context_append(context_, name, &unset);
        if (name_count_ < MAX_LOOP_WORDS) {
            for (LoopFrame* l = outer_; l; l = l->outer_) {
                if (l->body_.p.series != body_.p.series || !l->binds(name)) continue;
                restore_to_[restore_count_] = l->context_;
                restore_index_[restore_count_++] = name_count_;
                break;
            }
            names_[name_count_++] = name;
        }
        bind_name(&body_, context_, name);
        return slot;
    }
    void enter() { Current = context_; }
    // The slot is re-read every time: the body may grow the frame, which moves its values.
    Value* slot(int32_t i) const { return context_->values + i; }

    static constexpr int MAX_LOOP_WORDS = 32;

private:
    bool binds(const Symbol* name) const {
        for (int i = 0; i < name_count_; i++)
            if (names_[i] == name) return true;
        return false;
    }

    static LoopFrame* active_loops;

    CurrentGuard guard_;  // first: it saves Current before anything changes it
    Value body_;
    Context* context_;
    LoopFrame* outer_;
    int name_count_ = 0;
    int restore_count_ = 0;
    Symbol* names_[MAX_LOOP_WORDS];
    Context* restore_to_[MAX_LOOP_WORDS];
    int restore_index_[MAX_LOOP_WORDS];
};

LoopFrame* LoopFrame::active_loops = nullptr;

// ---- ordering of loop values -------------------------------------------------------------
// `for` compares its current value with the end, and with the previous value, by the ordering
// relation.  That relation answers 0 for values it cannot order (different datatypes, NaN);
// the loop must tell those apart from equal values, or it would never reach its end.

constexpr int UNORDERED = 2;

template <typename T>
int three_way(T a, T b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

bool is_number(const Value* v) { return v->type == T_INTEGER || v->type == T_DECIMAL; }

bool orderable(const Value* a, const Value* b) {
    if (is_number(a) && is_number(b))
        return !(a->type == T_DECIMAL && std::isnan(a->p.decimal)) &&
               !(b->type == T_DECIMAL && std::isnan(b->p.decimal));
    if (a->type != b->type) return false;
    switch (a->type) {
        case T_CHAR:
        case T_MONEY:
        case T_PAIR:
        case T_TIME:
        case T_DATE:
        case T_TUPLE:
        case T_STRING: return true;
        default: return false;
    }
}

int order_values(const Value* a, const Value* b) {
    return orderable(a, b) ? value_compare(a, b) : UNORDERED;
}

// The direction of a `for` bump: 1, -1, 0 for a zero step, UNORDERED for a value that is no
// step at all.
int bump_sign(const Value* v) {
    switch (v->type) {
        case T_INTEGER: return three_way<int64_t>(v->p.integer, 0);
        case T_DECIMAL: return std::isnan(v->p.decimal) ? 0 : three_way(v->p.decimal, 0.0);
        case T_MONEY: return three_way<int64_t>(v->p.money, 0);
        case T_CHAR: return v->p.chr ? 1 : 0;
        case T_TIME: {
            int c = three_way<int64_t>(v->p.time.seconds, 0);
            return c ? c : three_way<int32_t>(v->p.time.nanoseconds, 0);
        }
        case T_PAIR: {
            int c = three_way<int64_t>(v->p.pair.x, 0);
            return c ? c : three_way<int64_t>(v->p.pair.y, 0);
        }
        default: return UNORDERED;
    }
}

// ---- the iteration cap -------------------------------------------------------------------

int64_t read_loop_limit() {
    const char* text = std::getenv("V2_LOOP_LIMIT");
    if (!text) return INT64_MAX;
    // Leading blanks and a sign, then digits up to the first other character.
    const char* p = text;
    while (*p == ' ' || *p == '\t') p++;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (n > (INT64_MAX - (*p - '0')) / 10) {
            n = INT64_MAX;
            break;
        }
        n = n * 10 + (*p - '0');
    }
    return negative || n == 0 ? INT64_MAX : n;
}

int64_t cached_limit = -1;

}  // namespace

int64_t loop_iteration_cap() {
    if (cached_limit < 0) cached_limit = read_loop_limit();
    return cached_limit;
}

// ---- block builders ----------------------------------------------------------------------

void reduce_value(Value* result, const Value* value) {
    if (value->type != T_BLOCK && value->type != T_PAREN) {
        *result = *value;
        return;
    }
    Series* s = value->p.series;
    Value out;
    // Each value takes at least one cell of the source, so the cells left bound the result:
    // `reduce [i "x"]` makes a block of two, not of the default eight.
    const int32_t left = value->index < s->length ? s->length - std::max(value->index, 0) : 0;
    value_block_n(&out, T_BLOCK, std::min(left, 64));
    int32_t pos = value->index;
    while (pos < s->length) {
        bool newline = series_get_newline(s, pos);
        Value v;
        pos = do_next_infix(&v, s, pos);
        series_append_cell(out.p.series, &v, newline);
        if (stop_state != STOP_NONE) break;
    }
    *result = out;
}

namespace {

// One block being composed: its source series, the next cell to read, the new series.
struct ComposeLevel {
    Series* source;
    int32_t position;
    Series* out;
};

}  // namespace

void compose_value(Value* result, const Value* value, bool deep, bool only) {
    Value out;
    value_block(&out);
    *result = out;
    if (value->type != T_BLOCK) return;
    // Nested blocks are composed on an explicit stack, so any depth works; a block met again
    // inside itself is inserted as it stands.
    gc_vector<ComposeLevel> stack;
    std::unordered_set<const Series*, std::hash<const Series*>, std::equal_to<const Series*>,
                       traceable_allocator<const Series*>>
        open;  // the sources on the stack
    stack.push_back({value->p.series, 0, out.p.series});
    open.insert(value->p.series);
    out.p.series->tail_newline = value->p.series->tail_newline;
    while (!stack.empty()) {
        ComposeLevel& top = stack.back();
        if (top.position >= top.source->length) {
            open.erase(top.source);
            stack.pop_back();
            continue;
        }
        Series* source = top.source;
        Series* target = top.out;
        int32_t at = top.position++;
        Value cell = source->cells()[at];
        bool newline = series_get_newline(source, at);
        if (cell.type == T_PAREN) {
            Value v;
            do_value(&v, &cell);  // may grow `stack`: `top` is not used after this
            if (v.type == T_BLOCK && !only) {
                const Series* spliced = v.p.series;
                int32_t from = std::min(v.index, spliced->length);
                int32_t n = spliced->length - from;
                for (int32_t i = 0; i < n; i++)
                    series_append_cell(target, spliced->cells() + from + i,
                                       i == 0 ? newline : series_get_newline(spliced, from + i));
            } else {
                series_append_cell(target, &v, newline);
            }
            if (stop_state != STOP_NONE) return;
            continue;
        }
        if (deep && cell.type == T_BLOCK) {
            Series* inner = cell.p.series;
            if (open.insert(inner).second) {
                Value nested;
                value_block(&nested);
                nested.index = std::min(cell.index, inner->length);
                nested.p.series->tail_newline = inner->tail_newline;
                series_append_cell(target, &nested, newline);
                stack.push_back({inner, 0, nested.p.series});
                continue;
            }
        }
        series_append_cell(target, &cell, newline);
    }
}

VEMLA_NATIVE(reduce, "value /only words") { reduce_value(result, &args[arg_reduce::value]); }

VEMLA_NATIVE(compose, "value /deep /only") {
    compose_value(result, &args[arg_compose::value], value_is_true(&args[arg_compose::deep]),
                  value_is_true(&args[arg_compose::only]));
}

VEMLA_NATIVE(comment, "value") { value_none(result); }

VEMLA_NATIVE(else, "") { value_none(result); }

VEMLA_NATIVE(do, "value /args arg /next") {
    const Value* v = &args[arg_do::value];
    switch (v->type) {
        case T_BLOCK:
        case T_PAREN: do_value(result, v); return;
        case T_STRING: {
            const Series* s = v->p.series;
            int32_t from = std::min(v->index, s->length);
            Value block;
            load_text(&block, s->text() + from, size_t(s->length - from));
            do_value(result, &block);
            return;
        }
        case T_FILE: {
            // Loaded as `load` does (names resolved against the script's directory) but as a
            // script, then evaluated when it gives a block, in its own directory.
            Value loaded;
            load_file_value(&loaded, v, true);
            if (loaded.type == T_BLOCK) {
                ScriptPathGuard here(v);
                do_value(result, &loaded);
            } else {
                *result = loaded;
            }
            return;
        }
        case T_FUNCTION:
        case T_NATIVE:
        case T_ROUTINE: {
            // Called with no arguments: every parameter unset!, every refinement off.
            FunctionRecord* f = v->p.function;
            int32_t slots = f->slot_count();
            ArgFrame frame(slots);
            for (int i = 0; i < f->param_count; i++) value_unset(&frame.cells()[i]);
            call_function(result, f, frame.cells(), std::min<int32_t>(slots, MAX_ARG_SLOTS));
            return;
        }
        default: *result = *v; return;
    }
}

// ---- conditionals ------------------------------------------------------------------------

VEMLA_NATIVE(if, "condition then-block /else else-block") {
    if (value_is_true(&args[arg_if::condition])) do_branch(result, &args[arg_if::then_block]);
}

VEMLA_NATIVE(either, "condition true-block false-block") {
    const bool condition = value_is_true(&args[arg_either::condition]);
    do_branch(result, condition ? &args[arg_either::true_block] : &args[arg_either::false_block]);
}

VEMLA_NATIVE(unless, "condition block") {
    if (!value_is_true(&args[arg_unless::condition])) do_branch(result, &args[arg_unless::block]);
}

namespace {

// The walk of `all` and `any`: expressions from the argument's position to the end of its
// series; the walk ends at the first result whose truth is `stop_on`.
void walk_expressions(Value* result, const Value* block, bool stop_on) {
    if (!is_block_like(block)) {
        *result = *block;
        return;
    }
    Value hold = *block;
    Series* s = hold.p.series;
    int32_t pos = hold.index;
    Value last;
    value_none(&last);
    while (pos < s->length) {
        pos = do_next_infix(&last, s, pos);
        if (stop_state != STOP_NONE) return;  // result stays none
        if (value_is_true(&last) == stop_on) {
            if (stop_on) *result = last;  // any: the first true result
            return;                       // all: none at the first false result
        }
    }
    if (!stop_on) *result = last;  // all: the last result (none for an empty block)
}

}  // namespace

VEMLA_NATIVE(all, "block") { walk_expressions(result, &args[arg_all::block], false); }

VEMLA_NATIVE(any, "block") { walk_expressions(result, &args[arg_any::block], true); }

VEMLA_NATIVE(case, "block /all") {
    if (!is_block_like(&args[arg_case::block])) return;
    const bool all = value_is_true(&args[arg_case::all]);
    Value hold = args[arg_case::block];
    Series* s = hold.p.series;
    int32_t pos = 0;
    while (pos < s->length) {
        Value condition;
        pos = do_next_infix(&condition, s, pos);
        if (stop_state != STOP_NONE) return;
        bool has_branch = pos < s->length;
        Value branch;
        if (has_branch) branch = s->cells()[pos++];
        if (!value_is_true(&condition)) continue;
        if (!has_branch) *result = condition;
        else if (is_block_like(&branch)) do_value(result, &branch);
        else eval_simple(result, &branch);
        if (!all || stop_state != STOP_NONE) return;
    }
}

namespace {

// A-Z folded to a-z.
inline char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Whether a word's spelling names a datatype: its name, or its name without the final "!",
// letter case ignored.
bool word_names_datatype(const Value* word, const Value* datatype) {
    const char* spelling = word->p.name->text;
    const char* name = datatype_name(datatype);
    size_t n = std::strlen(name);
    size_t w = word->p.name->length;
    if (w != n && !(n > 0 && name[n - 1] == '!' && w == n - 1)) return false;
    for (size_t i = 0; i < w; i++)
        if (fold(spelling[i]) != fold(name[i])) return false;
    return true;
}

bool switch_match(const Value* value, const Value* cell) {
    if (value_equal(cell, value, false)) return true;
    if (cell->type == T_DATATYPE && is_any_word(value->type))
        return word_names_datatype(value, cell);
    if (value->type == T_DATATYPE && is_any_word(cell->type))
        return word_names_datatype(cell, value);
    return false;
}

}  // namespace

VEMLA_NATIVE(switch, "value cases /default case /all") {
    if (args[arg_switch::cases].type != T_BLOCK) return;
    Value hold = args[arg_switch::cases];
    const Series* s = hold.p.series;
    bool matched = false;
    for (int32_t i = 0; i < s->length; i++) {
        const Value* cell = s->cells() + i;
        if (is_block_like(cell)) {
            if (matched) {
                Value branch = *cell;
                do_value(result, &branch);
                return;
            }
        } else if (!matched) {
            matched = switch_match(&args[arg_switch::value], cell);
        }
    }
    if (!value_is_true(&args[arg_switch::default_])) return;
    do_branch(result, &args[arg_switch::case_]);  // a default not a block is the answer itself
}

// ---- loops without a loop word -----------------------------------------------------------

VEMLA_NATIVE(loop, "count block") {
    if (!is_block_like(&args[arg_loop::block])) return;
    const Value body = args[arg_loop::block];
    int64_t n = std::min(loop_count(&args[arg_loop::count]), loop_iteration_cap());
    for (int64_t i = 0; i < n; i++) {
        run_loop_block(result, &body);
        if (loop_stopped(result)) return;
    }
}

VEMLA_NATIVE(forever, "block") {
    if (!is_block_like(&args[arg_forever::block])) return;
    const Value body = args[arg_forever::block];
    const int64_t cap = loop_iteration_cap();
    for (int64_t i = 0; i < cap; i++) {
        run_loop_block(result, &body);
        if (loop_stopped(result)) return;
    }
}

VEMLA_NATIVE(while, "cond-block body-block") {
    const Value condition = args[arg_while::cond_block];
    const Value body = args[arg_while::body_block];
    if (!is_block_like(&condition) || !is_block_like(&body)) return;
    const int64_t cap = loop_iteration_cap();
    for (int64_t i = 0; i < cap; i++) {
        Value test;
        run_loop_condition(&test, &condition);
        if (stop_state != STOP_NONE) {  // a break in the condition ends this loop too
            loop_stopped(result);
            return;
        }
        if (!value_is_true(&test)) return;
        run_loop_block(result, &body);
        if (loop_stopped(result)) return;
    }
}

VEMLA_NATIVE(until, "block") {
    if (!is_block_like(&args[arg_until::block])) return;
    const Value body = args[arg_until::block];
    const int64_t cap = loop_iteration_cap();
    for (int64_t i = 0; i < cap; i++) {
        run_loop_block(result, &body);
        if (loop_stopped(result) || value_is_true(result)) return;
    }
}

// ---- loops with a loop word --------------------------------------------------------------

VEMLA_NATIVE(repeat, "'word value body") {
    const Value* word = &args[arg_repeat::word];
    if (!is_any_word(word->type) || !is_block_like(&args[arg_repeat::body])) return;
    const Value body = args[arg_repeat::body];
    int64_t n = std::min(loop_count(&args[arg_repeat::value]), loop_iteration_cap());
    if (n <= 0) return;
    LoopFrame frame(&body);
    int32_t slot = frame.add(word->p.name);
    frame.enter();
    for (int64_t i = 1; i <= n; i++) {
        value_integer(frame.slot(slot), i);
        run_loop_block(result, &body);
        if (loop_stopped(result)) return;
    }
}

VEMLA_NATIVE(foreach, "'word data body") {
    constexpr int MAX_WORDS = LoopFrame::MAX_LOOP_WORDS;
    if (!is_block_like(&args[arg_foreach::body])) return;
    const Value body = args[arg_foreach::body];
    const Value data = args[arg_foreach::data];
    if (!is_block_like(&data) && data.type != T_STRING) return;
    // The loop words: one word, or the words of a block from its position (at most 32).
    Symbol* names[MAX_WORDS];
    int n = 0;
    if (is_any_word(args[arg_foreach::word].type)) {
        names[n++] = args[arg_foreach::word].p.name;
    } else if (args[arg_foreach::word].type == T_BLOCK) {
        const Series* w = args[arg_foreach::word].p.series;
        for (int32_t i = args[arg_foreach::word].index; i < w->length && n < MAX_WORDS; i++)
            if (is_any_word(w->cells()[i].type)) names[n++] = w->cells()[i].p.name;
    }
    if (n == 0) return;  // no loop word: nothing to step by, so nothing runs
    LoopFrame frame(&body);
    int32_t first = 0;
    for (int k = 0; k < n; k++) {
        int32_t slot = frame.add(names[k]);
        if (k == 0) first = slot;
    }
    frame.enter();
    const Series* s = data.p.series;
    const int64_t cap = loop_iteration_cap();
    const bool cells = is_block_like(&data);
    int64_t pos = data.index;
    for (int64_t i = 0; i < cap && pos < s->length; i++, pos += n) {
        // The body may change the series: its length is read anew for every step.
        for (int k = 0; k < n; k++) {
            Value* slot = frame.slot(first + k);
            if (pos + k >= s->length) value_none(slot);
            else if (cells) *slot = s->cells()[pos + k];
            else value_char(slot, s->bytes()[pos + k]);
        }
        run_loop_block(result, &body);
        if (loop_stopped(result)) return;
    }
}

namespace {

bool is_walkable(const Value* v) {
    return v->type == T_STRING || v->type == T_BINARY || v->type == T_BLOCK;
}

// forall and forskip: the loop word's own variable walks its series by `step`.  The caller's
// variable follows every step and gets back its first value when the loop ends (not when an
// error unwinds through it: it then keeps the position of that moment).
void walk_series(Value* result, const Value* word, int64_t step, const Value* body_arg) {
    if (!is_any_word(word->type)) return;
    Context* owner = nullptr;
    Value* found = chain_find(word->binding ? word->binding : Current, word->p.name, &owner);
    if (!found || !is_walkable(found) || !is_block_like(body_arg)) return;
    const Value original = *found;
    const int32_t owner_slot = context_find_index(owner, word->p.name);
    const Value body = *body_arg;
    LoopFrame frame(&body);
    int32_t slot = frame.add(word->p.name);
    *frame.slot(slot) = original;
    frame.enter();
    auto store_caller = [&](const Value* v) {
        if (owner_slot < owner->count) owner->values[owner_slot] = *v;
    };
    const int64_t cap = loop_iteration_cap();
    for (int64_t i = 0; i < cap; i++) {
        Value current = *frame.slot(slot);
        if (!is_walkable(&current) || current.index >= current.p.series->length) break;
        store_caller(&current);
        do_value(result, &body);
        if (loop_stopped(result)) break;
        Value* v = frame.slot(slot);
        if (is_walkable(v))
            v->index = int32_t(std::min<int64_t>(v->index + step, v->p.series->length));
    }
    store_caller(&original);
}

}  // namespace

VEMLA_NATIVE(forall, "'word body") {
    walk_series(result, &args[arg_forall::word], 1, &args[arg_forall::body]);
}

VEMLA_NATIVE(forskip, "'word skip-num body") {
    const Value* skip = &args[arg_forskip::skip_num];
    int64_t step = skip->type == T_INTEGER ? std::max<int64_t>(skip->p.integer, 1) : 1;
    walk_series(result, &args[arg_forskip::word], step, &args[arg_forskip::body]);
}

VEMLA_NATIVE(for, "'word start end bump body") {
    if (!is_any_word(args[arg_for::word].type) || !is_block_like(&args[arg_for::body])) return;
    const Value body = args[arg_for::body];
    const Value end = args[arg_for::end];
    Value bump = args[arg_for::bump];
    Value zero;
    value_decimal(&zero, 0.0);
    int sign = bump_sign(&bump);
    if (sign == UNORDERED) return;  // not a step: nothing runs
    if (sign == 0 || value_equal(&bump, &zero, false)) {
        value_integer(&bump, 1);
        sign = 1;
    }
    const int64_t cap = loop_iteration_cap();
    Value current = args[arg_for::start];
    LoopFrame frame(&body);
    int32_t slot = frame.add(args[arg_for::word].p.name);
    frame.enter();
    for (int64_t i = 0; i < cap; i++) {
        int order = order_values(&current, &end);
        if (order == UNORDERED || order == sign) return;
        *frame.slot(slot) = current;
        do_value(result, &body);
        if (loop_stopped(result)) return;
        Value next;
        arith_compute(&next, &current, &bump, ArithOp::Add);
        // A step that does not move the value on (integer wrap-around, a decimal too large to
        // change) would never reach the end: the loop stops instead.
        if (order_values(&next, &current) != sign) return;
        current = next;
    }
}

namespace {

// remove-each keeps the cells it does not remove by moving them down over the removed ones
// (kept cells before `write`, removed ones between `write` and `read`), so removing many cells
// costs one pass.  The gap is closed when the walk ends, however it ends.
struct RemoveWalk {
    Series* series;
    int32_t write;
    int32_t read;
    ~RemoveWalk() { close_gap(); }
    void close_gap() {
        int32_t end = std::min(read, series->length);
        if (end > write) series_remove(series, write, end - write);
        read = write;
    }
};

}  // namespace

VEMLA_NATIVE(remove_each, "'word data body") {
    const Value* data = &args[arg_remove_each::data];
    const Value* word = &args[arg_remove_each::word];
    *result = *data;
    const Value* body_block = &args[arg_remove_each::body];
    if (data->type != T_BLOCK || !is_any_word(word->type) || !is_block_like(body_block)) return;
    const Value body = args[arg_remove_each::body];
    Series* s = data->p.series;
    LoopFrame frame(&body);
    int32_t slot = frame.add(word->p.name);
    frame.enter();
    int32_t start = std::min(data->index, s->length);
    RemoveWalk walk{s, start, start};
    Value outcome;
    while (walk.read < s->length) {
        *frame.slot(slot) = s->cells()[walk.read];
        int32_t length = s->length;
        do_value(&outcome, &body);
        if (stop_state != STOP_NONE) {  // break or return: this cell stays, the walk ends
            if (stop_state == STOP_BREAK) stop_state = STOP_NONE;
            return;
        }
        bool remove = value_is_true(&outcome);
        if (s->length != length) {
            // The body changed the block's length: close the gap and go on from the current
            // cell's position without one.
            walk.close_gap();
            if (walk.read >= s->length) break;
            if (remove) series_remove(s, walk.read, 1);
            else walk.read++;
            walk.write = walk.read;
            continue;
        }
        if (!remove) {
            if (walk.write != walk.read) {
                series_touch(s, walk.write, 1);
                s->cells()[walk.write] = s->cells()[walk.read];
                if (uint8_t* flags = series_flags(s)) flags[walk.write] = flags[walk.read];
            }
            walk.write++;
        }
        walk.read++;
    }
}

}  // namespace vemla

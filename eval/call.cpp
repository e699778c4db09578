// Function records: spec parsing, natives from table rows, user functions, argument
// collection and calls.
//
// The call paths.  A function met in a block (a word's value, a path's, or `do` of one) goes
// through dispatch_call (dispatch.hpp), which picks:
//   - call_user_short: a user function without refinements and with a small frame; arguments
//     collected into cells on the C++ stack;
//   - either_inline, if_inline: the conditionals in their row's layout; the chosen block runs
//     at once, as the handler would run it;
//   - call_native_stream: any other native in its row's layout; arguments collected into a
//     vector on the argument stack, with trailing refinements, and the handler called;
//   - call_general: everything else (refinements from a path, user functions with
//     refinements or large frames, re-specified natives, `do` and `make` with their own
//     arity); the vector on the argument stack again.
// A vector made elsewhere (apply, `do` of a function value, sort's comparator, callbacks from
// the window layer) is run by call_function.  Natives end in their row's handler (invoke_native,
// after mapping a re-specified record's vector onto the row's layout); routines in the
// foreign-call layer.  User functions, from all three of call_user_short, call_general and
// call_function, enter through enter_user, whose FrameSwap puts the frame back on every exit.
#include "eval/call.hpp"
#include "eval/step.hpp"

#include "core/bind.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "core/typeops.hpp"
#include "eval/eval.hpp"
#include "eval/natives.hpp"

#include <algorithm>
#include "eval/simple_infix.hpp"
#include "natives/data/convert.hpp"
#include "syntax/scanner.hpp"

#include <gc/gc_mark.h>
#include <sys/mman.h>

#include <cstring>

namespace vemla {

// ---- the argument stack ----------------------------------------------------------------------

namespace {

// Reserved address space; pages are only committed as deep calls touch them.
constexpr size_t ARG_STACK_CELLS = size_t(8) << 20;  // 8M cells: 256 MB of address space

Value* arg_base = nullptr;
GC_push_other_roots_proc previous_roots = nullptr;

void push_arg_stack_roots() {
    if (arg_base && arg_top > arg_base) GC_push_all(arg_base, arg_top);
    if (previous_roots) previous_roots();
}

}  // namespace

Value* arg_top = nullptr;
Value* arg_end = nullptr;  // null until set up: the first frame asks arg_stack_make_room

void arg_stack_make_room(int32_t n) {
    if (!arg_base) arg_stack_init();  // code run without a start-up (unit tests, tools)
    if (arg_end - arg_top < n) raise_error("stack-overflow");
}

void arg_stack_init() {
    if (arg_base) return;
    void* p = mmap(nullptr, ARG_STACK_CELLS * sizeof(Value), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    arg_base = arg_top = static_cast<Value*>(p);
    arg_end = arg_base + ARG_STACK_CELLS;
    previous_roots = GC_get_push_other_roots();
    GC_set_push_other_roots(push_arg_stack_roots);
}

// ---- spec parsing ----------------------------------------------------------------------------

void parse_spec(FunctionRecord* f, const Value* spec) {
    Symbol* params[MAX_PARAMS];
    int32_t param_kinds[MAX_PARAMS];
    Symbol* refs[MAX_REFINEMENTS];
    int32_t ref_counts[MAX_REFINEMENTS];
    Symbol* ref_args[MAX_REFINEMENT_ARGS];
    int32_t ref_kinds[MAX_REFINEMENT_ARGS];
    Symbol* locals[MAX_LOCALS];
    int np = 0, nr = 0, na = 0, nl = 0;
    bool locals_mode = false;
    bool in_refinement = false;
    bool refinement_recorded = false;  // the current refinement fit in the table
    static Symbol* const local_sym = intern("local");

    if (is_any_block(spec->type)) {
        const Series* s = spec->p.series;
        for (int32_t i = 0; i < s->length; i++) {
            const Value* c = s->cells() + i;
            if (c->type == T_REFINEMENT) {
                if (same_word(c->p.name, local_sym)) {
                    locals_mode = true;
                    in_refinement = false;
                    continue;
                }
                locals_mode = false;
                in_refinement = true;
                refinement_recorded = nr < MAX_REFINEMENTS;
                if (refinement_recorded) {
                    refs[nr] = c->p.name;
                    ref_counts[nr] = 0;
                    nr++;
                }
                continue;
            }
            int32_t kind;
            if (c->type == T_WORD) kind = PARAM_EVALUATED;
            else if (c->type == T_LIT_WORD) kind = PARAM_QUOTED;
            else if (c->type == T_GET_WORD) kind = PARAM_LITERAL;
            else continue;  // doc strings, type blocks and anything else
            if (locals_mode) {
                if (nl < MAX_LOCALS) locals[nl++] = c->p.name;
            } else if (!in_refinement) {
                if (np < MAX_PARAMS) {
                    params[np] = c->p.name;
                    param_kinds[np++] = kind;
                }
            } else if (refinement_recorded && na < MAX_REFINEMENT_ARGS) {
                ref_args[na] = c->p.name;
                ref_kinds[na++] = kind;
                ref_counts[nr - 1]++;
            }
        }
    }
    f->param_count = np;
    f->refinement_count = nr;
    f->refinement_arg_total = na;
    f->local_count = nl;
    auto syms = [](Symbol** from, int n) {
        Symbol** to = gc_array_atomic<Symbol*>(size_t(n));
        std::memcpy(to, from, sizeof(Symbol*) * size_t(n));
        return to;
    };
    auto ints = [](const int32_t* from, int n) {
        int32_t* to = gc_array_atomic<int32_t>(size_t(n));
        std::memcpy(to, from, sizeof(int32_t) * size_t(n));
        return to;
    };
    f->param_names = syms(params, np);
    f->param_kinds = ints(param_kinds, np);
    f->refinement_names = syms(refs, nr);
    f->refinement_arg_counts = ints(ref_counts, nr);
    f->refinement_arg_names = syms(ref_args, na);
    f->refinement_arg_kinds = ints(ref_kinds, na);
    f->local_names = syms(locals, nl);
}

// ---- natives and the layout of their rows ----------------------------------------------------

namespace {

// The parsed compact spec of each row: the layout its handler reads.  Filled on a row's first
// attachment, from the record made of that very text when there is one.
const FunctionRecord* row_layouts[NATIVE_COUNT];

const FunctionRecord* row_layout(int row) {
    if (!row_layouts[row]) {
        FunctionRecord* r = gc_new<FunctionRecord>();
        load_text(&r->spec, NATIVES[row].spec, std::strlen(NATIVES[row].spec));
        parse_spec(r, &r->spec);
        row_layouts[row] = r;
    }
    return row_layouts[row];
}

int find_param(const FunctionRecord* f, const Symbol* name) {
    for (int i = 0; i < f->param_count; i++)
        if (same_word(f->param_names[i], name)) return i;
    return -1;
}

// Slot of a refinement's flag in the record's vector, or -1; `args` receives its argument count.
int32_t find_refinement_slot(const FunctionRecord* f, const Symbol* name, int32_t* args) {
    int32_t slot = f->param_count;
    for (int r = 0; r < f->refinement_count; r++) {
        if (same_word(f->refinement_names[r], name)) {
            *args = f->refinement_arg_counts[r];
            return slot;
        }
        slot += 1 + f->refinement_arg_counts[r];
    }
    return -1;
}

}  // namespace

void attach_native(FunctionRecord* f, int row) {
    f->native_index = row;
    f->row_slots = 0;
    f->row_map = nullptr;
    if (row < 0) return;
    const FunctionRecord* layout = row_layout(row);
    const int32_t slots = layout->slot_count();
    f->row_slots = slots;
    // Parameters and refinements are matched by name; a refinement's arguments follow their
    // refinement by position.  What the record lacks stays none, what it adds is collected and
    // dropped.
    int16_t* map = gc_array_atomic<int16_t>(size_t(slots));
    int32_t k = 0;
    for (int i = 0; i < layout->param_count; i++)
        map[k++] = int16_t(find_param(f, layout->param_names[i]));
    for (int r = 0; r < layout->refinement_count; r++) {
        int32_t have = 0;
        int32_t from = find_refinement_slot(f, layout->refinement_names[r], &have);
        map[k++] = int16_t(from);
        for (int a = 0; a < layout->refinement_arg_counts[r]; a++)
            map[k++] = int16_t(from >= 0 && a < have ? from + 1 + a : -1);
    }
    bool same = f->slot_count() >= slots;
    for (int32_t i = 0; same && i < slots; i++) same = map[i] == i;
    if (!same) f->row_map = map;
}

namespace {

FunctionRecord* native_record(Symbol* name, const char* spec_text) {
    FunctionRecord* f = gc_new<FunctionRecord>();
    f->refcount = 1;
    f->is_native = 1;
    f->name = name;
    load_text(&f->spec, spec_text, std::strlen(spec_text));
    parse_spec(f, &f->spec);
    return f;
}

}  // namespace

FunctionRecord* native_from_row(const char* name, const char* spec_text) {
    FunctionRecord* f = native_record(intern(name), spec_text);
    int row = native_row(name);
    if (row >= 0 && !row_layouts[row] && std::strcmp(spec_text, NATIVES[row].spec) == 0)
        row_layouts[row] = f;  // its tables are never changed once parsed
    attach_native(f, row);
    return f;
}

FunctionRecord* native_from_first_row(int row, Symbol* name) {
    FunctionRecord* f = native_record(name, NATIVES[row].spec);
    if (!row_layouts[row]) row_layouts[row] = f;  // its tables are never changed once parsed
    attach_native(f, row);
    return f;
}

FunctionRecord* function_copy(const FunctionRecord* f) {
    FunctionRecord* c = gc_new<FunctionRecord>();
    *c = *f;
    return c;
}

FunctionRecord* make_function(const Value* spec, const Value* body, const Value* initial) {
    FunctionRecord* f = gc_new<FunctionRecord>();
    f->refcount = 1;
    f->native_index = -1;
    const uint64_t code = COPY_BLOCKS | COPY_PATHS;
    if (is_any_block(spec->type)) copy_deep(&f->spec, spec, code);
    else f->spec = *spec;
    if (is_any_block(body->type)) copy_deep(&f->body, body, code);
    else f->body = *body;
    Context* home = first_binding(&f->body);
    if (!home) home = first_binding(&f->spec);
    if (!home) home = Current;
    f->home = home;
    parse_spec(f, &f->spec);
    Context* frame = context_new(home);
    Value none{};
    for (int i = 0; i < f->param_count; i++) context_append(frame, f->param_names[i], &none);
    for (int r = 0, a = 0; r < f->refinement_count; r++) {
        context_append(frame, f->refinement_names[r], &none);
        for (int k = 0; k < f->refinement_arg_counts[r]; k++, a++)
            context_append(frame, f->refinement_arg_names[a], &none);
    }
    for (int i = 0; i < f->local_count; i++) context_append(frame, f->local_names[i], &none);
    f->frame = frame;
    bind_known(&f->body, frame);
    if (initial && f->param_count > 0 && initial->type != T_UNSET)
        context_set(frame, f->param_names[0], initial);
    return f;
}

// ---- argument collection ---------------------------------------------------------------------

namespace {

void call_user(Value* result, FunctionRecord* f, Value* args, int count, bool owns);

// The running native for the span of a handler, with the result cell starting as none.
class NativeScope {
public:
    NativeScope(Value* result, FunctionRecord* f) : saved_(current_native) {
        current_native = f;
        value_none(result);
    }
    ~NativeScope() { current_native = saved_; }
    NativeScope(const NativeScope&) = delete;
    NativeScope& operator=(const NativeScope&) = delete;

private:
    FunctionRecord* saved_;
};

// One argument of the given kind from the block.
[[gnu::always_inline]] inline int32_t collect_argument(Value* slot, int32_t kind, Series* block,
                                                     int32_t pos) {
    if (pos >= block->length) {
        value_unset(slot);
        return pos;
    }
    const Value* c = block->cells() + pos;
    if (kind == PARAM_EVALUATED) {
        // A literal not followed by a word (infix operators are words) is the whole expression:
        // taken here, with the trace set as its evaluation step would set it.
        if (pos + 1 >= block->length || c[1].type != T_WORD) {
            if (is_self_evaluating(c->type)) {
                trace_series = block;
                trace_position = pos;
                *slot = *c;
                return pos + 1;
            }
            // So is a word holding a plain value, read as its evaluation step reads it.
            if (c->type == T_WORD) {
                const Value* found = lookup(c);
                if (found && !is_function_like(found->type)) {
                    trace_series = block;
                    trace_position = pos;
                    *slot = *found;
                    return pos + 1;
                }
            }
        }
        const int32_t next = simple_infix(slot, block, pos);
        return next >= 0 ? next : do_next_infix(slot, block, pos);
    }
    if (kind == PARAM_QUOTED) {
        switch (c->type) {
            case T_WORD:
            case T_SET_WORD:
            case T_LIT_WORD:
                *slot = *c;
                slot->type = T_WORD;
                break;
            case T_GET_WORD: {
                const Value* found = resolve_word(c);
                if (found) *slot = *found;
                else value_unset(slot);
                break;
            }
            default: *slot = *c; break;
        }
        return pos + 1;
    }
    *slot = *c;  // literal
    return pos + 1;
}

// Position of the refinement's flag slot in the argument vector.
int32_t refinement_slot(const FunctionRecord* f, int r, int32_t* first_arg) {
    int32_t slot = f->param_count;
    int32_t arg = 0;
    for (int i = 0; i < r; i++) {
        slot += 1 + f->refinement_arg_counts[i];
        arg += f->refinement_arg_counts[i];
    }
    if (first_arg) *first_arg = arg;
    return slot;
}

int find_refinement(const FunctionRecord* f, const Symbol* name) {
    for (int r = 0; r < f->refinement_count; r++)
        if (f->refinement_names[r] == name) return r;  // byte for byte
    return -1;
}

// The word `make` in any letter case: after `make function! spec body` it takes an initial
// value.
bool is_make_word(const Value* v) {
    static Symbol* const make_word = intern("make");
    return v->type == T_WORD && same_word(v->p.name, make_word);
}

int32_t collect_make(Value* result, FunctionRecord* f, Series* block, int32_t pos) {
    ArgFrame frame(4);
    Value* args = frame.cells();
    int n = 0;
    pos = do_next_infix(&args[n++], block, pos);
    int more = 1;
    if (args[0].type == T_DATATYPE) {
        switch (args[0].p.code) {
            case T_FUNCTION: more = 2; break;
            case T_ROUTINE: more = 3; break;
            case T_STRUCT: more = 1; break;
            default: more = 1; break;
        }
    }
    for (int i = 0; i < more; i++) pos = do_next_infix(&args[n++], block, pos);
    if (args[0].type == T_DATATYPE) {
        if (args[0].p.code == T_FUNCTION && pos < block->length) {
            const Value* next = block->cells() + pos;
            if (is_make_word(next) || next->type == T_PAREN)
                pos = do_next_infix(&args[n++], block, pos);
        } else if (args[0].p.code == T_STRUCT) {
            if (pos < block->length) pos = do_next_infix(&args[n], block, pos);
            n++;  // the slot stays none when the block ended
        }
    }
    // The values read are make's, whatever spec the record has; make_values takes them all
    // (the handler's vector has room for the type and spec only).
    NativeScope scope(result, f);
    make_values(result, args, n);
    return pos;
}

// The chosen body of a conditional: a block or paren is evaluated as do_value does, anything
// else is the result.  A body of one plain value (a literal, or a word holding no function) is
// read here, with the trace do_block would leave.  The call step that brought the conditional
// here made the interrupt check.
[[gnu::always_inline]] inline void run_branch(Value* result, const Value* branch) {
    if (branch->type != T_BLOCK && branch->type != T_PAREN) {
        *result = *branch;
        return;
    }
    Series* body = branch->p.series;
    if (body->length == 1 && stop_state == STOP_NONE) {
        if (const Value* v = plain_operand(body->cells())) {
            trace_series = body;
            trace_position = 0;
            *result = *v;
            return;
        }
    }
    run_block<true, false>(result, body, 0, Current);  // the call step made the check
}

}  // namespace

// `either` met in a block, with the record in its row's layout: the arguments are collected as
// for any call and the chosen branch evaluated at once, which is all the handler would do.
int32_t either_inline(Value* result, const FunctionRecord* f, Series* block, int32_t pos) {
    Value args[3];  // on the C++ stack, which the collector scans
    pos = collect_argument(&args[0], f->param_kinds[0], block, pos);
    // Two branches written as literals (the second not followed by a word, which could be an
    // infix operator) are read in place, nothing being evaluated between the two reads, with the
    // trace set as collecting them would set it; run_branch holds the chosen one's series.
    const Value* c = block->cells() + pos;
    if (pos + 1 < block->length && is_self_evaluating(c[0].type) &&
        is_self_evaluating(c[1].type) && (pos + 2 >= block->length || c[2].type != T_WORD) &&
        f->param_kinds[1] == PARAM_EVALUATED && f->param_kinds[2] == PARAM_EVALUATED) {
        trace_series = block;
        trace_position = pos + 1;
        run_branch(result, value_is_true(&args[0]) ? &c[0] : &c[1]);
        return pos + 2;
    }
    for (int i = 1; i < 3; i++) pos = collect_argument(&args[i], f->param_kinds[i], block, pos);
    run_branch(result, value_is_true(&args[0]) ? &args[1] : &args[2]);
    return pos;
}

namespace {

// Refinements written after the arguments (f a /ref x): each one the function has, once, with
// its own arguments.  `used` has a bit for each one already taken (refinement r: bit r).
[[gnu::always_inline]] inline int32_t collect_trailing_refinements(const FunctionRecord* f,
                                                                   Value* args, uint64_t& used,
                                                                   Series* block, int32_t pos) {
    while (pos < block->length) {
        const Value* c = block->cells() + pos;
        if (c->type != T_REFINEMENT) break;
        int r = find_refinement(f, c->p.name);
        if (r < 0 || (used >> r & 1)) break;
        pos++;
        used |= uint64_t(1) << r;
        int32_t first_arg;
        int32_t slot = refinement_slot(f, r, &first_arg);
        value_logic(&args[slot], true);
        for (int a = 0; a < f->refinement_arg_counts[r]; a++)
            pos = collect_argument(&args[slot + 1 + a], f->refinement_arg_kinds[first_arg + a],
                                   block, pos);
    }
    return pos;
}

// `if` whose body is followed by a refinement: the handler gets the full layout, as any call.
[[gnu::noinline]] int32_t if_with_refinements(Value* result, FunctionRecord* f,
                                              const Value* collected, Series* block, int32_t pos) {
    int32_t slots = f->slot_count();
    ArgFrame frame(slots, 2);
    Value* args = frame.cells();
    args[0] = collected[0];
    args[1] = collected[1];
    uint64_t used = 0;
    pos = collect_trailing_refinements(f, args, used, block, pos);
    call_function(result, f, args, slots > MAX_ARG_SLOTS ? MAX_ARG_SLOTS : slots);
    return pos;
}

}  // namespace

// `if` met in a block, with the record in its row's layout and no refinement taken from a
// path: the condition and body are collected as for any call and the body evaluated at once
// when the condition holds, which is all the handler would do.
int32_t if_inline(Value* result, FunctionRecord* f, Series* block, int32_t pos) {
    Value args[2];  // on the C++ stack, which the collector scans
    pos = collect_argument(&args[0], f->param_kinds[0], block, pos);
    // A body written as a literal not followed by a word is read in place (see either_inline).
    const Value* c = block->cells() + pos;
    // A refinement after it goes the general way below.
    if (pos < block->length && is_self_evaluating(c->type) &&
        f->param_kinds[1] == PARAM_EVALUATED &&
        (pos + 1 >= block->length || (c[1].type != T_WORD && c[1].type != T_REFINEMENT))) {
        trace_series = block;
        trace_position = pos;
        if (!value_is_true(&args[0])) value_none(result);
        else run_branch(result, c);
        return pos + 1;
    }
    pos = collect_argument(&args[1], f->param_kinds[1], block, pos);
    if (pos < block->length && block->cells()[pos].type == T_REFINEMENT)
        return if_with_refinements(result, f, args, block, pos);
    if (!value_is_true(&args[0])) value_none(result);
    else run_branch(result, &args[1]);
    return pos;
}

// Every call but the common ones dispatch_call takes at once.
int32_t call_general(Value* result, FunctionRecord* f, Series* block, int32_t pos) {
    // Take over the refinements a path collected.
    Symbol* refinements[MAX_PATH_REFINEMENTS];
    int nrefs = path_refinement_count;
    if (nrefs) std::memcpy(refinements, path_refinements, sizeof(Symbol*) * size_t(nrefs));
    path_refinement_count = 0;

    if (f->is_native && !f->is_infix) {
        if (f->native_index == ROW_do) {
            Value v;
            pos = do_next_infix(&v, block, pos);
            if (v.type == T_FUNCTION || v.type == T_NATIVE) {
                path_refinement_count = 0;
                return call_with_stream(result, v.p.function, block, pos);
            }
            // The one value goes to the handler's own slot, whatever the record's spec.
            ArgFrame frame(f->row_slots);
            frame.cells()[arg_do::value] = v;
            run_native(result, f, frame.cells());
            return pos;
        }
        if (f->native_index == ROW_make) return collect_make(result, f, block, pos);
    }

    int32_t slots = f->slot_count();
    int count = slots > MAX_ARG_SLOTS ? MAX_ARG_SLOTS : slots;
    ArgFrame frame(slots, f->param_count);  // every parameter slot is collected below
    Value* args = frame.cells();
    for (int i = 0; i < f->param_count; i++)
        pos = collect_argument(&args[i], f->param_kinds[i], block, pos);

    if (f->refinement_count) {
        static_assert(MAX_REFINEMENTS <= 64, "one bit per refinement");
        uint64_t used = 0;
        for (int k = 0; k < nrefs; k++) {
            int r = find_refinement(f, refinements[k]);
            if (r < 0 || (used >> r & 1)) continue;
            used |= uint64_t(1) << r;
            int32_t first_arg;
            int32_t slot = refinement_slot(f, r, &first_arg);
            value_logic(&args[slot], true);
            for (int a = 0; a < f->refinement_arg_counts[r]; a++) {
                if (pos >= block->length) value_unset(&args[slot + 1 + a]);
                else pos = do_next_infix(&args[slot + 1 + a], block, pos);
            }
        }
        pos = collect_trailing_refinements(f, args, used, block, pos);
    }
    if (!f->is_native && !f->is_routine) call_user(result, f, args, count, true);
    else call_function(result, f, args, count);
    return pos;
}

int32_t call_with_stream(Value* result, FunctionRecord* f, Series* block, int32_t pos) {
    return dispatch_call(result, f, block, pos);
}

// ---- entering a user function ----------------------------------------------------------------

namespace {

// Puts a function's frame back after a call, on every exit, also when an error unwinds through
// it: a caught error must not leave a recursive caller looking at the interrupted inner call's
// values, nor a callback that calls the function again from C.
//
// On entry the first `swapped` cells of the frame are exchanged with the argument vector, which
// then holds the values to put back, and the cells after them are copied to `saved`; pairs the
// call appends to the frame are dropped again.
class FrameSwap {
public:
    [[gnu::always_inline]] FrameSwap(Context* frame, Value* args, int32_t swapped, Value* saved)
        : frame_(frame), args_(args), saved_(saved), swapped_(swapped), count_(frame->count) {
        Value* v = frame->values;
        for (int32_t i = swapped; i < count_; i++) saved[i - swapped] = v[i];
        for (int32_t i = 0; i < swapped; i++) {
            Value t = v[i];
            v[i] = args[i];
            args[i] = t;
        }
    }
    [[gnu::always_inline]] ~FrameSwap() {
        if (frame_->count != count_) context_truncate(frame_, count_);
        Value* v = frame_->values;  // the call may have grown the frame, moving its cells
        for (int32_t i = 0; i < swapped_; i++) v[i] = args_[i];
        for (int32_t i = swapped_; i < count_; i++) v[i] = saved_[i - swapped_];
    }
    FrameSwap(const FrameSwap&) = delete;
    FrameSwap& operator=(const FrameSwap&) = delete;

private:
    Context* frame_;
    Value* args_;
    Value* saved_;
    int32_t swapped_, count_;
};

void store_param(Context* frame, Symbol* name, const Value* v) {
    if (Value* slot = context_find(frame, name)) *slot = *v;
}

// The arguments written into a frame whose cells were not exchanged with them: by position when
// the frame holds exactly its spec's pairs in spec order, else by name.  A name the spec repeats
// resolves to its newest pair, which receives the last argument of that name either way.
[[gnu::noinline]] void store_arguments(const FunctionRecord* f, Context* frame, const Value* args,
                                       int count, bool in_order) {
    if (in_order) {
        std::memcpy(static_cast<void*>(frame->values), args, sizeof(Value) * size_t(f->slot_count()));
        return;
    }
    int n = count < f->param_count ? count : f->param_count;
    for (int i = 0; i < n; i++) store_param(frame, f->param_names[i], &args[i]);
    int32_t slot = f->param_count;
    int32_t arg = 0;
    for (int r = 0; r < f->refinement_count; r++) {
        Value none{};
        store_param(frame, f->refinement_names[r], slot < count ? &args[slot] : &none);
        slot++;
        for (int a = 0; a < f->refinement_arg_counts[r]; a++, slot++, arg++)
            store_param(frame, f->refinement_arg_names[arg], slot < count ? &args[slot] : &none);
    }
}

// The call's result from the stop state: a return ends here, a break keeps unwinding.
[[gnu::always_inline]] inline void take_return(Value* result) {
    if (stop_state == STOP_RETURN) {
        *result = return_value;
        value_none(&return_value);
        stop_state = STOP_NONE;
    }
}

// The body of a user function run in its frame, which FrameSwap puts back: the first `swapped`
// arguments exchanged with the frame's cells, the other cells kept in `saved`, and the arguments
// stored by store_arguments when none were exchanged (short calls exchange them all).
template <bool inline_body>
[[gnu::always_inline]] inline void run_in_frame(Value* result, const FunctionRecord* f,
                                                Context* frame, Value* args, int count,
                                                int32_t swapped, bool in_order, Value* saved) {
    Context* const saved_current = Current;
    {
        FrameSwap swap(frame, args, swapped, saved);
        if (!inline_body && !swapped) store_arguments(f, frame, args, count, in_order);
        if (is_any_block(f->body.type)) {
            // Entered from a call step, which made the interrupt check.
            if constexpr (inline_body) run_block<false, false>(result, f->body.p.series, 0, frame);
            else do_block(result, f->body.p.series, 0, frame);
        } else {
            value_unset(result);
        }
        Current = saved_current;
    }
    take_return(result);
}

void call_user(Value* result, FunctionRecord* f, Value* args, int count, bool owns);

// The one way into a user function, however it was called: the arguments `args` (`count`
// cells, laid out by the function's spec) go into its frame, the body runs with Current set to
// the frame, and the frame is put back (FrameSwap).  When the caller owns the vector (it drops
// it after the call) and the frame holds exactly its spec's pairs in spec order, the arguments
// are exchanged with the frame's cells, so nothing is copied but the locals.  The frame's other
// cells are kept on the argument stack.
//
// `short_call`: a call from a block by call_user_short, whose body is evaluated right here and
// whose locals are kept in `room` (`room_size` cells on the caller's C++ stack).  A frame that
// does not fit there, or that holds other pairs than its spec's, takes the general form.
template <bool short_call>
[[gnu::always_inline]] inline void enter_user(Value* result, FunctionRecord* f, Value* args,
                                              int count, bool owns, Value* room = nullptr,
                                              int32_t room_size = 0) {
    Context* frame = f->frame;
    if (!short_call && !frame) frame = f->frame = context_new(Current);
    // Short calls are made only for functions without refinements.
    const int32_t slots = short_call ? f->param_count : f->slot_count();
    const bool in_order = frame && frame->count == slots + f->local_count && count >= slots;
    const int32_t swapped = in_order && owns ? slots : 0;
    if constexpr (short_call) {
        if (!in_order || frame->count - slots > room_size) {
            call_user(result, f, args, count, owns);
            return;
        }
        run_in_frame<true>(result, f, frame, args, count, swapped, in_order, room);
    } else {
        const int32_t rest = frame->count - swapped;
        ArgFrame saved(rest, rest);
        run_in_frame<false>(result, f, frame, args, count, swapped, in_order, saved.cells());
    }
}

// A user function on a vector from anywhere but call_user_short, or one whose frame that path
// does not take.
[[gnu::noinline]] void call_user(Value* result, FunctionRecord* f, Value* args, int count,
                                 bool owns) {
    enter_user<false>(result, f, args, count, owns);
}

}  // namespace

// A user function without refinements whose spec holds at most SHORT_FRAME parameters and
// locals, called from a block: the arguments are collected into cells on the C++ stack, which
// also keep the frame's locals while the body runs.
int32_t call_user_short(Value* result, FunctionRecord* f, Series* block, int32_t pos) {
    Value cells[SHORT_FRAME];  // on the C++ stack, which the collector scans
    const int32_t slots = f->param_count;
    for (int32_t i = 0; i < slots; i++)
        pos = collect_argument(&cells[i], f->param_kinds[i], block, pos);
    enter_user<true>(result, f, cells, slots, true, cells + slots, SHORT_FRAME - slots);
    return pos;
}

namespace {

inline void invoke_native(Value* result, FunctionRecord* f, Value* args) {
    NativeScope scope(result, f);
    NATIVES[f->native_index].handler(result, args, f->row_slots);
}

}  // namespace

void run_native(Value* result, FunctionRecord* f, Value* args) { invoke_native(result, f, args); }

// A native in its row's layout met in a block with no refinement taken from a path: what
// call_general does for it, without the cases that cannot arise.
int32_t call_native_stream(Value* result, FunctionRecord* f, Series* block, int32_t pos) {
    const int32_t slots = f->slot_count();
    if (f->native_index == ROW_do || f->native_index == ROW_make || f->native_index < 0 ||
        slots > MAX_ARG_SLOTS)
        return call_general(result, f, block, pos);
    ArgFrame frame(slots, f->param_count);  // every parameter slot is collected below
    Value* args = frame.cells();
    for (int i = 0; i < f->param_count; i++)
        pos = collect_argument(&args[i], f->param_kinds[i], block, pos);
    if (f->refinement_count) {
        uint64_t used = 0;
        pos = collect_trailing_refinements(f, args, used, block, pos);
    }
    invoke_native(result, f, args);  // the vector is the row's layout (no row map)
    return pos;
}

void call_function(Value* result, FunctionRecord* f, Value* args, int count) {
    if (f->is_routine) {
        // A foreign routine: called by the layer that defines routine!, through its row.
        auto call = type_ops(T_ROUTINE).call;
        if (!call) raise_error("native-not-implemented", f->name ? f->name->text : "?");
        value_none(result);
        call(result, f, args, count);
        return;
    }
    if (!f->is_native) {
        call_user(result, f, args, count, false);
        return;
    }
    if (f->native_index < 0) raise_error("native-not-implemented", f->name ? f->name->text : "?");
    const int32_t slots = f->row_slots;
    if (!f->row_map && count >= slots) {
        invoke_native(result, f, args);  // the vector already is the row's layout
        return;
    }
    // A record whose spec differs from its row's, or a short vector: build the row's layout,
    // every slot the record does not supply none.  Slots at or past `count` are never read.
    ArgFrame frame(slots);
    Value* out = frame.cells();
    for (int32_t i = 0; i < slots; i++) {
        int32_t from = f->row_map ? f->row_map[i] : i;
        if (from >= 0 && from < count) out[i] = args[from];
    }
    invoke_native(result, f, out);
}

void call_with_values(Value* result, FunctionRecord* f, const Value* values, int n) {
    int slots = std::max(n, std::min<int>(f->slot_count(), MAX_ARG_SLOTS));
    ArgFrame frame(slots);
    for (int i = 0; i < n; i++) frame.cells()[i] = values[i];
    call_function(result, f, frame.cells(), slots);
}

}  // namespace vemla

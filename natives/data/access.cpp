// Series access and navigation: head, tail, next, back, skip, at, index?, length?, head?,
// tail?, empty?, first to tenth, last, pick and poke.  Navigation returns a new value with
// another index and never copies; element access also takes apart tuples, pairs, times,
// dates, objects, functions and images.  Out-of-range reads give none; only `first` at the
// tail of a series raises past-end.
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "core/typeops.hpp"
#include "eval/function.hpp"
#include "eval/natives.hpp"
#include "natives/data/bitset.hpp"
#include "natives/data/series_hooks.hpp"
#include "natives/data/series_util.hpp"
#include "natives/scalar/calendar.hpp"

namespace vemla {

namespace {

// Interned once, on the first call, and reused; block_of_object compares each field name against
// it to leave out the object's own self field.
Symbol* sym_self() {
    static Symbol* s = intern("self");
    return s;
}

}  // namespace

namespace {

// ---- navigation -----------------------------------------------------------------------------

// The value moved to `index`, clamped to 0 .. length.
void move_to(Value* result, const Value* v, int64_t index) {
    // nav_length gives the upper bound, so for a length of 5 an index of 7 becomes 5 and an index
    // of -2 becomes 0. The clamp happens in 64 bits, before the narrowing to int32.
    int64_t n = nav_length(v);
    *result = *v;
    result->index = int32_t(index < 0 ? 0 : (index > n ? n : index));
}

// ---- element access -------------------------------------------------------------------------

// A pick position: an integer's low 32 bits, a decimal truncated, logic true 1 and false 2.
bool pick_position(const Value* v, int64_t* p) {
    // Logic true maps to position 1 and false to 2, so picking with a logic chooses between the
    // first two elements.
    if (v->type == T_LOGIC) {
        *p = v->p.flag ? 1 : 2;
        return true;
    }
    bool ok;
    // A pair is refused even when arg_int32 turns it into a number, so every caller treats it as a
    // bad position and returns without writing result.
    int32_t n = arg_int32(v, &ok);
    *p = n;
    return ok && v->type != T_PAIR;
}

// The element at absolute position i of a series value, none out of range.
void series_element(Value* result, const Value* v, int64_t i) {
    // The image type's pick counts from 1, hence i + 1. With no image pick registered, result is
    // left as the caller set it.
    if (v->type == T_IMAGE) {
        if (auto pick = type_ops(T_IMAGE).pick) pick(result, v, i + 1);
        return;
    }
    const Series* s = v->p.series;
    // An out-of-range position returns without writing result.
    if (i < 0 || i >= s->length) return;
    // A binary gives its byte as an integer, a string type gives the same byte as a char, and a
    // block gives the cell itself.
    if (v->type == T_BINARY) value_integer(result, s->bytes()[i]);
    else if (is_any_string(v->type)) value_char(result, s->bytes()[i]);
    else *result = s->cells()[i];
}

// n selects the shape: 1 for words bound to the object, 2 for values, 3 for set-word and value
// pairs. Each entry takes one slot, or two with pairs, and one extra slot is reserved for the
// leading self entry. With n 1 and 2 a self word, or the object itself, leads the list. With n 3
// no self entry is added.
void block_of_object(Value* result, const Value* obj, int n) {
    const Context* c = obj->p.context;
    value_block_n(result, T_BLOCK, (c->count + 1) * (n == 3 ? 2 : 1));
    Series* out = result->p.series;
    Value cell;
    if (n == 1) {
        value_word_sym(&cell, T_WORD, sym_self(), obj->p.context);
        series_append_cell(out, &cell, false);
    } else if (n == 2) {
        series_append_cell(out, obj, false);
    }
    for (int32_t i = 0; i < c->count; i++) {
        Symbol* name = c->names[i];
        // The context's own self field is skipped; for words and values the leading entry already
        // stands for it.
        if (same_word(name, sym_self())) continue;
        if (n == 1) {
            value_word_sym(&cell, T_WORD, name, obj->p.context);
            series_append_cell(out, &cell, false);
        } else if (n == 2) {
            series_append_cell(out, c->values + i, false);
        } else {
            value_word_sym(&cell, T_SET_WORD, name, obj->p.context);
            series_append_cell(out, &cell, false);
            series_append_cell(out, c->values + i, false);
        }
    }
}

// first (n = 0) to tenth (n = 9).
void nth(Value* result, const Value* v, int n) {
    switch (v->type) {
        case T_STRING:
        case T_FILE:
        case T_URL:
        case T_EMAIL:
        case T_ISSUE:
        case T_TAG:
        case T_BINARY:
        case T_BLOCK:
        case T_PAREN: {
            int64_t i = int64_t(v->index) + n;
            // Only `first` exactly at the tail raises. For "abc" at index 3, `first` raises
            // past-end, while `second` reads position 4 and gives nothing.
            if (n == 0 && v->index == v->p.series->length) raise_error("past-end");
            if (v->index < 0) return;
            series_element(result, v, i);
            return;
        }
        case T_IMAGE:
            if (v->index >= 0) series_element(result, v, int64_t(v->index) + n);
            return;
        case T_TUPLE:
            // extra is the tuple's element count, so `fourth` of 1.2.3 writes nothing.
            if (uint32_t(n) < v->extra) value_integer(result, v->p.tuple[n]);
            return;
        case T_PAIR:
            if (n == 0) value_integer(result, v->p.pair.x);
            else if (n == 1) value_integer(result, v->p.pair.y);
            return;
        case T_TIME: {
            // For 3725 seconds and 500000000 nanoseconds this gives hours 1, minutes 125 / 60 = 2
            // and seconds 5 + 0.5 = 5.5.
            int64_t s = v->p.time.seconds;
            if (n == 0) value_integer(result, s / 3600);
            else if (n == 1) value_integer(result, (s % 3600) / 60);
            else if (n == 2) value_decimal(result, double(s % 60) + v->p.time.nanoseconds / 1e9);
            return;
        }
        case T_DATE: {
            // Only year, month and day are offered, from the date's day number through
            // civil_from_days.
            if (n > 2) return;
            CivilDate d = civil_from_days(v->p.date.day);
            value_integer(result, n == 0 ? d.year : (n == 1 ? d.month : d.day));
            return;
        }
        case T_OBJECT:
            if (value_is_port(v)) {
                // `first` of a port: the port layer's (a listener accepts a connection).
                auto pick = type_ops(T_PORT).pick;
                if (n == 0 && pick) pick(result, v, 1);
                return;
            }
            // `first`, `second` and `third` give the words, the values and the set-word and value
            // pairs.
            if (n < 3) block_of_object(result, v, n + 1);
            return;
        case T_FUNCTION:
        case T_NATIVE:
        case T_ROUTINE: {
            const FunctionRecord* f = v->p.function;
            // `first` of a function with a record gives its spec; any other function value gives
            // itself. `second` gives the body, and `third` gives the spec again.
            if (n == 0) {
                if (v->type == T_FUNCTION && f) *result = f->spec;
                else *result = *v;
            } else if (f && n == 1) {
                *result = f->body;
            } else if (f && n == 2) {
                *result = f->spec;
            }
            return;
        }
        case T_STRUCT:
            // first: the field names, second: their values, third: the data; the struct itself
            // from `first` only when no foreign-call layer gives it a meaning.
            if (n <= 2 && type_ops(T_STRUCT).pick) type_ops(T_STRUCT).pick(result, v, n + 1);
            else if (n == 0) *result = *v;
            return;
        default:
            if (n == 0) *result = *v;
            return;
    }
}

void pick(Value* result, const Value* v, const Value* index) {
    int64_t p;
    bool ok = pick_position(index, &p);
    switch (v->type) {
        case T_STRING:
        case T_FILE:
        case T_URL:
        case T_EMAIL:
        case T_ISSUE:
        case T_TAG:
        case T_BINARY:
        case T_BLOCK:
        case T_PAREN:
            // The position counts from the series' index: "abcd" at index 1 with pick 2 reads
            // absolute position 2, #"c".
            if (!ok || p < 1 || v->index < 0) return;
            series_element(result, v, int64_t(v->index) + p - 1);
            return;
        case T_IMAGE:
            // Counted from the first pixel of the image, not from the index.
            if (ok && p >= 1) series_element(result, v, p - 1);
            return;
        case T_TUPLE:
            if (ok && p >= 1 && p <= int64_t(v->extra)) value_integer(result, v->p.tuple[p - 1]);
            return;
        case T_PAIR:
            if (ok && p == 1) value_integer(result, v->p.pair.x);
            else if (ok && p == 2) value_integer(result, v->p.pair.y);
            return;
        case T_TIME:
        case T_DATE:
            // Positions 1 to 3 map to nth's 0 to 2, so the rules for time and date are shared with
            // `first` to `third`.
            if (ok && p >= 1 && p <= 3) nth(result, v, int(p - 1));
            return;
        case T_LIBRARY:
        case T_STRUCT:
            if (ok && type_ops(v->type).pick) type_ops(v->type).pick(result, v, p);
            return;
        case T_OBJECT: {
            // An object is picked only with a word index, looked up in its context. Ports are
            // never picked here.
            if (index->type != T_WORD || value_is_port(v)) return;
            const Value* f = context_find(v->p.context, index->p.name);
            if (f) *result = *f;
            return;
        }
        default: return;
    }
}

void last(Value* result, const Value* v) {
    switch (v->type) {
        case T_STRING:
        case T_FILE:
        case T_URL:
        case T_EMAIL:
        case T_ISSUE:
        case T_TAG:
        case T_BINARY:
        case T_BLOCK:
        case T_PAREN: {
            const Series* s = v->p.series;
            // At or past the tail there is no last element. Otherwise the element read is the
            // final one of the whole series, whatever the index.
            if (v->index < 0 || v->index >= s->length) return;
            series_element(result, v, s->length - 1);
            return;
        }
        case T_TUPLE:
            if (v->extra > 0) value_integer(result, v->p.tuple[v->extra - 1]);
            return;
        default: return;
    }
}

void poke(Value* result, const Value* v, const Value* index, const Value* data) {
    int64_t p;
    bool ok = pick_position(index, &p);
    switch (v->type) {
        case T_BLOCK:
        case T_PAREN: {
            Series* s = v->p.series;
            // The same position rule as pick applies. A write past the tail is dropped rather than
            // growing the block.
            if (!ok || p < 1 || v->index < 0) return;
            int64_t i = int64_t(v->index) + p - 1;
            if (i >= s->length) return;
            series_touch(s, i, 1);
            s->cells()[i] = *data;
            // The stored cell's newline marker is cleared, so the poked value does not carry a
            // line break from the slot it replaced.
            series_set_newline(s, i, false);
            *result = *data;
            return;
        }
        case T_STRING:
        case T_FILE:
        case T_URL:
        case T_EMAIL:
        case T_ISSUE:
        case T_TAG:
        case T_BINARY: {
            // Text takes an integer position only; a binary also the logic positions.
            if (!ok || (index->type == T_LOGIC && v->type != T_BINARY)) return;
            if (data->type != T_CHAR && data->type != T_INTEGER) return;
            Series* s = v->p.series;
            if (p < 1 || v->index < 0) return;
            int64_t i = int64_t(v->index) + p - 1;
            if (i >= s->length) return;
            // An integer is stored as its low 8 bits, so 300 becomes 44.
            s->bytes()[i] = data->type == T_CHAR ? data->p.chr : uint8_t(data->p.integer);
            *result = *data;
            return;
        }
        case T_IMAGE:
        case T_LIBRARY:
        case T_STRUCT: {
            auto store = type_ops(v->type).poke;
            // result is set only when the type's store reports success.
            if (ok && store && store(v, p, data)) *result = *data;
            return;
        }
        case T_TUPLE:
        case T_PAIR:
        case T_TIME:
        case T_DATE:
            // Scalars are values, not storage: nothing is stored; the element is returned.
            pick(result, v, index);
            return;
        default: return;
    }
}

void length_of(Value* result, const Value* v) {
    int64_t n = 1;
    switch (v->type) {
        case T_STRING:
        case T_FILE:
        case T_URL:
        case T_EMAIL:
        case T_ISSUE:
        case T_TAG:
        case T_BINARY:
        case T_BLOCK:
        // The count starts from the index: "abcd" at index 1 has length 3.
        case T_PAREN: n = int64_t(v->p.series->length) - v->index; break;
        case T_IMAGE: n = nav_length(v); break;
        case T_TUPLE: n = v->extra; break;
        case T_BITSET: n = bitset_count(v); break;  // the number of members
        case T_OBJECT:
            if (value_is_port(v) && type_ops(T_PORT).length) {
                type_ops(T_PORT).length(result, v);
                return;
            }
            // The count covers every field in the context, self included if it is present, unlike
            // the blocks from block_of_object.
            n = v->p.context->count;
            break;
        case T_FUNCTION:
        case T_NATIVE:
        // Function values report 2; other non-series values keep the default of 1.
        case T_OP: n = 2; break;
        default: break;
    }
    value_integer(result, n);
}

}  // namespace

// ---- natives --------------------------------------------------------------------------------

VEMLA_NATIVE(head, "series") {
    const Value* s = &args[arg_head::series];
    if (is_nav_series(s->type)) move_to(result, s, 0);
    else *result = *s;
}

VEMLA_NATIVE(tail, "series") {
    const Value* s = &args[arg_tail::series];
    if (is_nav_series(s->type)) move_to(result, s, nav_length(s));
    else *result = *s;
}

VEMLA_NATIVE(next, "series") {
    const Value* s = &args[arg_next::series];
    *result = *s;
    // `next` stops at the tail and `back` at the head. Values that cannot be navigated come back
    // unchanged.
    if (is_nav_series(s->type) && s->index < nav_length(s)) result->index++;
}

VEMLA_NATIVE(back, "series") {
    const Value* s = &args[arg_back::series];
    *result = *s;
    if (is_nav_series(s->type) && s->index > 0) result->index--;
}

VEMLA_NATIVE(skip, "series offset") {
    const Value* s = &args[arg_skip::series];
    if (!is_nav_series(s->type)) {
        *result = *s;
        return;
    }
    // The offset is added in 64 bits before the clamp: index 2 skipped by -5 gives the head.
    move_to(result, s, int64_t(s->index) + arg_int32(&args[arg_skip::offset]));
}

VEMLA_NATIVE(at, "series index") {
    const Value* s = &args[arg_at::series];
    if (!is_nav_series(s->type)) {
        *result = *s;
        return;
    }
    // The index is 1-based: `at 1` is the head, and `at 0` becomes -1 and is clamped to the head
    // as well.
    move_to(result, s, int64_t(arg_int32(&args[arg_at::index])) - 1);
}

VEMLA_NATIVE(index_q, "series /xy") {
    const Value* s = &args[arg_index_q::series];
    // The result is 1-based. A value without an index reports 1.
    value_integer(result, is_nav_series(s->type) ? int64_t(s->index) + 1 : 1);
}

VEMLA_NATIVE(length_q, "series") { length_of(result, &args[arg_length_q::series]); }

VEMLA_NATIVE(head_q, "series") {
    const Value* s = &args[arg_head_q::series];
    value_logic(result, is_nav_series(s->type) && s->index == 0);
}

VEMLA_NATIVE(tail_q, "series") {
    const Value* v = &args[arg_tail_q::series];
    // A bitset has no index, so tail? asks whether it has no members.
    if (v->type == T_BITSET) {  // a set with no members
        value_logic(result, bitset_count(v) == 0);
        return;
    }
    // A value that cannot be navigated counts as being at its tail, so `empty?` of an integer
    // gives true.
    value_logic(result, !is_nav_series(v->type) || v->index >= nav_length(v));
}

// `empty?` is the same test as `tail?`: a series with nothing left from its position.
VEMLA_NATIVE_AS(empty_q, tail_q)

VEMLA_NATIVE(first, "series") { nth(result, &args[arg_first::series], 0); }
// Each of these passes its zero-based ordinal to nth, which handles every type.
VEMLA_NATIVE(second, "series") { nth(result, &args[arg_second::series], 1); }
VEMLA_NATIVE(third, "series") { nth(result, &args[arg_third::series], 2); }
VEMLA_NATIVE(fourth, "series") { nth(result, &args[arg_fourth::series], 3); }
VEMLA_NATIVE(fifth, "series") { nth(result, &args[arg_fifth::series], 4); }
VEMLA_NATIVE(sixth, "series") { nth(result, &args[arg_sixth::series], 5); }
VEMLA_NATIVE(seventh, "series") { nth(result, &args[arg_seventh::series], 6); }
VEMLA_NATIVE(eighth, "series") { nth(result, &args[arg_eighth::series], 7); }
VEMLA_NATIVE(ninth, "series") { nth(result, &args[arg_ninth::series], 8); }
VEMLA_NATIVE(tenth, "series") { nth(result, &args[arg_tenth::series], 9); }

VEMLA_NATIVE(last, "series") { last(result, &args[arg_last::series]); }

VEMLA_NATIVE(pick, "series index") {
    pick(result, &args[arg_pick::series], &args[arg_pick::index]);
}

VEMLA_NATIVE(poke, "value index data") {
    poke(result, &args[arg_poke::value], &args[arg_poke::index], &args[arg_poke::data]);
}

}  // namespace vemla

// Path evaluation over objects, series, files and urls, images, tuples, pairs, dates and times.
#include "eval/path.hpp"

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/names.hpp"
#include "core/typeops.hpp"
#include "eval/call.hpp"
#include "eval/eval.hpp"
#include "natives/data/compare.hpp"
#include "natives/scalar/datetime.hpp"
#include "syntax/mold.hpp"

#include <cmath>
#include <cstring>
#include <string>

namespace vemla {

namespace {

// Component names of pairs, letter case ignored as for every word.
bool is_named(const Value* w, const char* name) {
    if (w->type != T_WORD) return false;
    const char* t = w->p.name->text;
    for (;; t++, name++) {
        char c = *t >= 'A' && *t <= 'Z' ? char(*t + 32) : *t;
        if (c != *name) return false;
        if (!c) return true;
    }
}

// A get-word element becomes its value, a lit-word a word; everything else stands as it is.
void prepare(Value* out, const Value* element) {
    *out = *element;
    if (element->type == T_GET_WORD) {
        if (const Value* v = resolve_word(element)) *out = *v;
    } else if (element->type == T_LIT_WORD) {
        out->type = T_WORD;
    }
}

// The value of the first element.  `slot` receives the context slot it was read from, if any.
// Returns false when a word resolves nowhere.
bool resolve_head(Value* out, const Value* path, Value** slot) {
    const Value* head = path->p.series->cells();
    *slot = nullptr;
    if (head->type == T_WORD) {
        Value* found;
        if (head->binding) found = chain_find(head->binding, head->p.name);
        else if (path->binding) found = chain_find(path->binding, head->p.name);
        else found = current_find(head->p.name);
        if (!found) return false;
        *out = *found;
        *slot = found;
        return true;
    }
    eval_simple(out, head);
    return true;
}

// The object a two-element path `word/word` starts from, when its head word holds one: the
// common field access, resolved as resolve_head would.  Null in every other case, which the
// general walk then handles.
[[gnu::always_inline]] inline Context* short_object_path(const Value* path) {
    const Series* s = path->p.series;
    if (s->length != 2) return nullptr;
    const Value* head = s->cells();
    if (head->type != T_WORD || s->cells()[1].type != T_WORD) return nullptr;
    const Value* found;
    if (head->binding) found = chain_find(head->binding, head->p.name);
    else if (path->binding) found = chain_find(path->binding, head->p.name);
    else found = current_find(head->p.name);
    return found && found->type == T_OBJECT ? found->p.context : nullptr;
}

// Collects the word! elements from `from` on as the next call's refinements.
void collect_refinements(const Series* s, int32_t from) {
    path_refinement_count = 0;
    for (int32_t i = from; i < s->length && path_refinement_count < MAX_PATH_REFINEMENTS; i++) {
        const Value* e = s->cells() + i;
        if (e->type == T_WORD) path_refinements[path_refinement_count++] = e->p.name;
    }
}

bool in_range(int64_t n, int64_t length) { return n >= 1 && n <= length; }

// A path element the current value does not take.
[[noreturn]] void no_path(const Value* e) {
    if (e->type == T_WORD) raise_error("invalid-path", e->p.name->text);
    raise_error("invalid-path", "path");
}

int32_t remaining(const Value* v) {
    const Series* s = v->p.series;
    return v->index < s->length ? s->length - v->index : 0;
}

// Text of an element appended to a file, url or email.
std::string element_text(const Value* e) {
    switch (e->type) {
        case T_INTEGER: return std::to_string(e->p.integer);
        case T_WORD: return e->p.name->text;
        default: {
            const Series* s = e->p.series;
            int32_t from = e->index < s->length ? e->index : s->length;
            return std::string(s->text() + from, size_t(s->length - from));
        }
    }
}

void join_file(Value* out, const Value* current, const Value* e) {
    std::string text = element_text(current);
    if (!text.empty() && text.back() != '/') text += '/';
    text += element_text(e);
    value_text(out, current->type, text.data(), text.size());
}

// Searches a block from its position for a cell equal to the word; the position after it, or -1.
int32_t find_key(const Value* block, const Value* word) {
    const Series* s = block->p.series;
    for (int32_t i = block->index; i < s->length; i++)
        if (value_equal(s->cells() + i, word, false)) return i + 1 < s->length ? i + 1 : -1;
    return -1;
}

// Applies one prepared element to the current value of a path!.  Returns true when a function
// was called (the result is then final).
bool apply_element(Value* cur, Value** slot, const Value* e, const Series* path, int32_t at,
                   Series* block, int32_t* pos) {
    Value next;
    switch (cur->type) {
        case T_OBJECT: {
            if (e->type != T_WORD) raise_error("no-field", "?");
            Value* field = context_find(cur->p.context, e->p.name);
            if (!field) raise_error("no-field", e->p.name->text);
            if (is_function_like(field->type)) {
                FunctionRecord* f = field->p.function;
                collect_refinements(path, at + 1);
                *pos = call_with_stream(cur, f, block, *pos);
                return true;
            }
            *cur = *field;
            *slot = field;
            return false;
        }
        case T_FILE:
        case T_URL:
        case T_EMAIL:
            if (e->type != T_INTEGER && e->type != T_STRING && e->type != T_WORD &&
                e->type != T_FILE)
                raise_error("invalid-path", "path");
            join_file(&next, cur, e);
            break;
        case T_STRING:
        case T_BINARY:
            if (e->type == T_INTEGER) {
                if (!in_range(e->p.integer, remaining(cur))) raise_error("out-of-range");
                value_char(&next, cur->p.series->bytes()[cur->index + e->p.integer - 1]);
            } else if (e->type == T_WORD) {
                raise_error("invalid-path", e->p.name->text);
            } else {
                return false;
            }
            break;
        case T_BLOCK:
            if (e->type == T_INTEGER) {
                if (!in_range(e->p.integer, remaining(cur))) raise_error("out-of-range");
                next = cur->p.series->cells()[cur->index + e->p.integer - 1];
            } else if (e->type == T_WORD) {
                int32_t i = find_key(cur, e);
                if (i < 0) raise_error("no-field", e->p.name->text);
                next = cur->p.series->cells()[i];
            } else {
                return false;
            }
            break;
        case T_IMAGE:
        case T_LIBRARY:
        case T_ROUTINE:
        case T_STRUCT:
            // Values a host subsystem defines answer through their type's row.
            if (auto get = type_ops(cur->type).path_get) {
                get(&next, cur, e);
                break;
            }
            no_path(e);
        case T_TUPLE:
            if (e->type == T_INTEGER) {
                if (!in_range(e->p.integer, cur->extra)) raise_error("out-of-range");
                value_integer(&next, cur->p.tuple[e->p.integer - 1]);
            } else if (e->type == T_WORD) {
                raise_error("invalid-path", e->p.name->text);
            } else {
                raise_error("invalid-path", "path");
            }
            break;
        case T_DATE:
            if (e->type != T_WORD) raise_error("invalid-path", "path");
            date_get_field(&next, cur, e->p.name->text);
            break;
        case T_TIME:
            if (e->type != T_WORD) raise_error("invalid-path", "path");
            time_get_field(&next, cur, e->p.name->text);
            break;
        case T_PAIR:
            if (e->type == T_WORD) {
                if (is_named(e, "x")) value_integer(&next, cur->p.pair.x);
                else if (is_named(e, "y")) value_integer(&next, cur->p.pair.y);
                else raise_error("no-field", e->p.name->text);
            } else if (e->type == T_INTEGER) {
                value_integer(&next, e->p.integer == 1   ? cur->p.pair.x
                                     : e->p.integer == 2 ? cur->p.pair.y
                                                         : 0);
            } else {
                raise_error("invalid-path", "path");
            }
            break;
        default: no_path(e);
    }
    *cur = next;
    *slot = nullptr;
    return false;
}

// The first byte of a value's formed text, or its char or low integer byte.
uint8_t byte_of(const Value* v) {
    if (v->type == T_CHAR) return v->p.chr;
    if (v->type == T_INTEGER) return uint8_t(v->p.integer);
    size_t n = 0;
    const char* text = mold_to_text(v, FORM, &n);
    return n == 0 ? 0 : uint8_t(text[0]);
}

// A decimal rounded half away from zero; NaN gives 0 and values beyond 64 bits the nearest end.
int64_t rounded(double d) {
    if (std::isnan(d)) return 0;
    double r = std::round(d);
    if (r >= 9.2233720368547758e18) return INT64_MAX;
    if (r <= -9.2233720368547758e18) return INT64_MIN;
    return int64_t(r);
}

// Stores `v` into the container under the last element.
void assign_last(Value* cur, Value* slot, const Value* e, const Value* v) {
    switch (cur->type) {
        case T_OBJECT:
            if (e->type == T_WORD) context_set(cur->p.context, e->p.name, v);
            else raise_error("no-field", "?");
            return;
        case T_PAIR: {
            if (!slot || e->type != T_WORD) return;
            int64_t n = v->type == T_INTEGER   ? v->p.integer
                        : v->type == T_DECIMAL ? rounded(v->p.decimal)
                                               : 0;
            if (is_named(e, "x")) slot->p.pair.x = n;
            else if (is_named(e, "y")) slot->p.pair.y = n;
            else raise_error("no-field", e->p.name->text);
            return;
        }
        case T_TUPLE: {
            if (!slot || e->type != T_INTEGER) return;
            if (e->p.integer < 1 || e->p.integer > MAX_TUPLE) raise_error("out-of-range");
            slot->p.tuple[e->p.integer - 1] = v->type == T_INTEGER ? uint8_t(v->p.integer) : 0;
            return;
        }
        case T_BLOCK:
        case T_PAREN:
            if (e->type == T_INTEGER) {
                if (!in_range(e->p.integer, remaining(cur))) raise_error("out-of-range");
                series_touch(cur->p.series, cur->index + e->p.integer - 1, 1);
                cur->p.series->cells()[cur->index + e->p.integer - 1] = *v;
            } else if (e->type == T_WORD && cur->type == T_BLOCK) {
                int32_t i = find_key(cur, e);
                if (i >= 0) {
                    series_touch(cur->p.series, i, 1);
                    cur->p.series->cells()[i] = *v;
                } else {
                    series_append_cell(cur->p.series, e, false);
                    series_append_cell(cur->p.series, v, false);
                }
            }
            return;
        case T_STRING:
        case T_BINARY:
            if (e->type != T_INTEGER) return;
            if (!in_range(e->p.integer, remaining(cur))) raise_error("out-of-range");
            cur->p.series->bytes()[cur->index + e->p.integer - 1] = byte_of(v);
            return;
        case T_IMAGE:
        case T_LIBRARY:
        case T_ROUTINE:
        case T_STRUCT:
            if (auto set = type_ops(cur->type).path_set) set(cur, e, v);
            return;
        case T_DATE:
            if (slot && e->type == T_WORD) date_set_field(slot, e->p.name->text, v);
            return;
        default: return;
    }
}

// Calls a function that a set-path reached.  The value to assign is its argument and the word!
// elements of the path from `from` on are its refinements (at most 32, the first use of each
// counts).  The value was evaluated already, so it fills the first argument slot as it stands
// (as if taken from a block holding only it, without evaluating it again); slots after it are
// unset!, as for a block that ended.
void call_with_value(Value* result, FunctionRecord* f, const Series* path, int32_t from) {
    const Value value = *result;
    int32_t slots = f->slot_count();
    ArgFrame frame(slots);
    Value* args = frame.cells();
    bool pending = true;
    auto fill = [&](Value* slot) {
        if (pending) *slot = value;
        else value_unset(slot);
        pending = false;
    };
    for (int i = 0; i < f->param_count; i++) fill(&args[i]);
    bool used[MAX_REFINEMENTS] = {};
    int collected = 0;
    for (int32_t i = from; i < path->length && collected < MAX_PATH_REFINEMENTS; i++) {
        const Value* e = path->cells() + i;
        if (e->type != T_WORD) continue;
        collected++;
        int32_t slot = f->param_count;
        for (int r = 0; r < f->refinement_count; r++) {
            if (f->refinement_names[r] == e->p.name && !used[r]) {
                used[r] = true;
                value_logic(&args[slot], true);
                for (int a = 0; a < f->refinement_arg_counts[r]; a++) fill(&args[slot + 1 + a]);
                break;
            }
            slot += 1 + f->refinement_arg_counts[r];
        }
    }
    Value out;
    call_function(&out, f, args, slots < MAX_ARG_SLOTS ? slots : MAX_ARG_SLOTS);
    *result = out;
}

}  // namespace

namespace {

[[gnu::noinline]] int32_t eval_path_walk(Value* result, const Value* path, Series* block,
                                         int32_t pos) {
    const Series* s = path->p.series;
    if (s->length == 0) {
        value_none(result);
        return pos;
    }
    Value cur;
    Value* slot;
    if (!resolve_head(&cur, path, &slot))
        raise_error("not-defined", s->cells()[0].p.name->text);
    if (s->cells()[0].type == T_WORD && is_function_like(cur.type)) {
        collect_refinements(s, 1);
        return call_with_stream(result, cur.p.function, block, pos);
    }
    for (int32_t i = 1; i < s->length; i++) {
        Value e;
        prepare(&e, s->cells() + i);
        if (apply_element(&cur, &slot, &e, s, i, block, &pos)) break;
    }
    *result = cur;
    return pos;
}

}  // namespace

int32_t eval_path(Value* result, const Value* path, Series* block, int32_t pos) {
    if (Context* object = short_object_path(path)) {
        // o/field holding a value: read it.  A missing field or a function goes the general way.
        const Value* field = context_find(object, path->p.series->cells()[1].p.name);
        if (field && !is_function_like(field->type)) {
            *result = *field;
            return pos;
        }
    }
    return eval_path_walk(result, path, block, pos);
}

namespace {

// The assignment of a set-path whose value `result` holds, through the general walk.
[[gnu::noinline]] void assign_path(Value* result, const Value& keep_path) {
    const Series* s = keep_path.p.series;
    if (s->length < 2) return;
    Value cur;
    Value* slot;
    if (!resolve_head(&cur, &keep_path, &slot)) value_none(&cur), slot = nullptr;
    Value last;
    prepare(&last, s->cells() + s->length - 1);
    if (is_function_like(cur.type)) {
        call_with_value(result, cur.p.function, s, 1);
        return;
    }
    int32_t i = 1;
    for (; i < s->length - 1; i++) {
        Value e;
        prepare(&e, s->cells() + i);
        if (cur.type == T_OBJECT) {
            Value* field = e.type == T_WORD ? context_find(cur.p.context, e.p.name) : nullptr;
            if (!field) raise_error("no-field", e.type == T_WORD ? e.p.name->text : "?");
            if (is_function_like(field->type)) {
                call_with_value(result, field->p.function, s, i + 1);
                return;
            }
            cur = *field;
            slot = field;
        } else if ((cur.type == T_BLOCK || cur.type == T_PAREN || cur.type == T_STRING ||
                    cur.type == T_BINARY) &&
                   e.type == T_INTEGER) {
            if (!in_range(e.p.integer, remaining(&cur))) raise_error("out-of-range");
            if (cur.type == T_BLOCK || cur.type == T_PAREN) {
                Value* cell = cur.p.series->cells() + cur.index + e.p.integer - 1;
                if (cell->type != T_BLOCK && cell->type != T_PAREN && cell->type != T_OBJECT)
                    raise_error("no-field", last.type == T_WORD ? last.p.name->text : "?");
                cur = *cell;
                slot = nullptr;  // a block cell is not a context slot
            } else {
                value_char(&cur, cur.p.series->bytes()[cur.index + e.p.integer - 1]);
                slot = nullptr;
            }
        } else {
            break;  // the assignment is made here with the last element
        }
    }
    assign_last(&cur, slot, &last, result);
}

}  // namespace

void assign_set_path(Value* value, const Value& path) {
    if (Context* object = short_object_path(&path)) {
        // o/field: the field is set, or added when absent, as assign_last does.
        Symbol* name = path.p.series->cells()[1].p.name;
        if (Value* field = context_find(object, name)) *field = *value;
        else context_append(object, name, value);
        return;
    }
    assign_path(value, path);
}

int32_t eval_set_path(Value* result, const Value* path, Series* block, int32_t pos) {
    const Value keep_path = *path;  // the block may change while the value is computed
    pos = do_next_infix(result, block, pos);
    assign_set_path(result, keep_path);
    return pos;
}

void eval_get_path(Value* result, const Value* path) {
    const Series* s = path->p.series;
    if (s->length == 0) {
        value_none(result);
        return;
    }
    Value cur;
    Value* slot;
    if (!resolve_head(&cur, path, &slot)) value_none(&cur);
    for (int32_t i = 1; i < s->length; i++) {
        Value e;
        prepare(&e, s->cells() + i);
        if (cur.type == T_OBJECT) {
            Value* field = e.type == T_WORD ? context_find(cur.p.context, e.p.name) : nullptr;
            if (field) cur = *field;
            else value_none(&cur);
        } else if (cur.type == T_BLOCK && e.type == T_INTEGER) {
            if (in_range(e.p.integer, remaining(&cur)))
                cur = cur.p.series->cells()[cur.index + e.p.integer - 1];
        } else if (cur.type == T_BLOCK && e.type == T_WORD) {
            int32_t k = find_key(&cur, &e);
            if (k >= 0) cur = cur.p.series->cells()[k];
        } else if (cur.type == T_STRUCT && e.type == T_WORD) {
            if (auto get = type_ops(T_STRUCT).path_get) {
                Value next;
                get(&next, &cur, &e);
                cur = next;
            }
        }
    }
    *result = cur;
}

}  // namespace vemla

// Making and cloning objects, and the natives on words and contexts: set, get, unset, value?,
// in, bind, unbind, bound?, use, with, words-of, values-of, body-of, spec-of.
#include "eval/object.hpp"

#include "core/bind.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/call.hpp"
#include "eval/error.hpp"
#include "eval/eval.hpp"
#include "eval/natives.hpp"

#include <algorithm>
#include <unordered_set>

namespace vemla {

namespace {

// Interned once; the handlers below find the self pair by comparing this symbol pointer with
// context names.
Symbol* sym_self() {
    static Symbol* s = intern("self");
    return s;
}

// Appends none for each set-word standing directly in the spec that the context lacks.
void add_spec_fields(Context* c, const Value* spec) {
    // Only cells at the spec's top level count, so set-words inside nested blocks add no field. A
    // name the context already holds is skipped, so `[a: 1 a: 2]` gives one `a`.
    const Series* s = spec->p.series;
    Value none{};
    for (int32_t i = 0; i < s->length; i++) {
        const Value* cell = s->cells() + i;
        if (cell->type == T_SET_WORD && context_find_index(c, cell->p.name) < 0)
            context_append(c, cell->p.name, &none);
    }
}

// Evaluates an object spec with Current set to the object: set-words store into it.
void eval_spec(Context* c, const Value* spec) {
    // The guard puts Current back when the function leaves, whether it returns or raises.
    CurrentGuard guard;
    Current = c;
    Series* s = spec->p.series;
    int32_t pos = 0;
    Value v;
    // A break or return set during the spec ends the evaluation with the remaining cells unread.
    while (pos < s->length && stop_state == STOP_NONE) {
        const Value* cell = s->cells() + pos;
        if (cell->type == T_SET_WORD) {
            // The set-word is copied before its expression runs, because evaluation may change the
            // series that `cell` points into.
            Value w = *cell;
            pos = do_next_infix(&v, s, pos + 1);
            // A function that is still unnamed takes its first field name. One that is already
            // named keeps its name.
            if (v.type == T_FUNCTION && !v.p.function->name) v.p.function->name = w.p.name;
            context_set(c, w.p.name, &v);
        } else {
            pos = do_next_infix(&v, s, pos);
        }
    }
}

// Copies the prototype's pairs into the clone; `rebind_words` rebinds words bound to the
// prototype inside copied blocks (cloning), or keeps them (with).
void copy_fields(Context* clone, Context* proto, bool rebind_words) {
    // Pairs are appended in the prototype's order, including its self pair, so the callers must
    // replace self afterwards.
    for (int32_t i = 0; i < proto->count; i++) {
        Value v = proto->values[i];
        if (v.type == T_FUNCTION) {
            const FunctionRecord* old = v.p.function;
            FunctionRecord* f = function_copy(old);
            f->home = clone;
            // Each cloned function gets its own frame, whose parent is the clone, holding copies
            // of the old frame's pairs. A function without a frame gets an empty one.
            Context* frame = context_new(clone);
            if (old->frame)
                for (int32_t k = 0; k < old->frame->count; k++)
                    context_append(frame, old->frame->names[k], old->frame->values + k);
            f->frame = frame;
            // Two rebind rules apply to the copied body. Words bound to the old frame go to the
            // new frame, and words bound to the prototype go to the clone.
            Rebind r;
            r.from[0] = old->frame;
            r.to[0] = frame;
            r.from[1] = proto;
            r.to[1] = clone;
            if (is_any_block(old->body.type)) rebind_copy(&f->body, &old->body, r);
            v.p.function = f;
        } else if (has_series(v.type) && v.type != T_BITSET && !is_any_path(v.type)) {
            // Strings, binaries, blocks and parens are copied to any depth.  When cloning,
            // words bound to the prototype inside them (and inside their paths, which are then
            // copied too) refer to the clone.
            Rebind r;
            // Paths are copied only when rebinding. Bitsets, and with `with` also paths, keep
            // sharing their series with the prototype.
            r.from[0] = proto;
            r.to[0] = clone;
            Value copy;
            copy_deep(&copy, &v, COPY_BLOCKS | COPY_STRINGS | (rebind_words ? uint64_t(COPY_PATHS) : 0),
                      rebind_words ? &r : nullptr);
            v = copy;
        }
        context_append(clone, proto->names[i], &v);
    }
}

}  // namespace

void make_object(Value* out, const Value* spec) {
    // The object's parent is the Current of the caller, so words not found in it resolve outward
    // from there.
    Context* c = context_new(Current);
    Value self;
    value_object(&self, c);
    // Self is always the first pair and holds the object itself. A spec that is not a block yields
    // an object with only this pair.
    context_append(c, sym_self(), &self);
    if (spec->type == T_BLOCK) {
        bind_spec(spec, c);
        // Every set-word gets a none slot before any expression runs. An expression that reads a
        // field assigned later in the spec therefore gets none.
        add_spec_fields(c, spec);
        eval_spec(c, spec);
    }
    *out = self;
}

void clone_object(Value* out, const Value* proto, const Value* spec) {
    Context* c = context_new(Current);
    // The prototype must be an object; its context is read without a type check. The copied self
    // pair still points at the prototype until the next lines overwrite it.
    copy_fields(c, proto->p.context, true);
    Value self;
    value_object(&self, c);
    context_set(c, sym_self(), &self);
    if (spec->type == T_BLOCK) {
        bind_spec(spec, c);
        add_spec_fields(c, spec);
        eval_spec(c, spec);
    }
    *out = self;
}

Value* object_field(const Value* object, const char* name) {
    if (object->type != T_OBJECT) return nullptr;
    // The name is interned on each call, then looked up in that object alone, not its parents.
    return context_find(object->p.context, intern(name));
}

// ---- natives ---------------------------------------------------------------------------------

namespace {

Value* find_word(const Value* w) {
    // Anything that is not a word gives null, which the natives below treat as not found.
    return is_any_word(w->type) ? resolve_word(w) : nullptr;
}

void set_word(const Value* w, const Value* v) {
    // An unresolved word gets a new pair in the context it is bound to, or in Root when it is
    // unbound.
    if (Value* slot = find_word(w)) *slot = *v;
    else context_append(w->binding ? w->binding : Root, w->p.name, v);
}

}  // namespace

// In the block form, words and values are paired from their indexes until either block ends. A
// non-word cell still uses up a value, so `set [a 1 b] [10 20 30]` sets a to 10 and b to 30.
VEMLA_NATIVE(set, "word value /any /pad") {
    const Value* target = &args[arg_set::word];
    if (is_any_word(target->type)) {
        set_word(target, &args[arg_set::value]);
    } else if (target->type == T_BLOCK && args[arg_set::value].type == T_BLOCK) {
        const Series* words = target->p.series;
        const Series* values = args[arg_set::value].p.series;
        int32_t wi = std::min(target->index, words->length);
        int32_t vi = std::min(args[arg_set::value].index, values->length);
        for (; wi < words->length && vi < values->length; wi++, vi++) {
            const Value* w = words->cells() + wi;
            if (is_any_word(w->type)) set_word(w, values->cells() + vi);
        }
    }
    *result = args[arg_set::value];
}

VEMLA_NATIVE(get, "word /any") {
    // An unresolved word leaves the result none, as it was on entry.
    if (const Value* found = find_word(&args[arg_get::word])) *result = *found;
}

VEMLA_NATIVE(unset, "word") {
    if (Value* found = find_word(&args[arg_unset::word])) value_unset(found);
    value_unset(result);
}

VEMLA_NATIVE(value_q, "value") {
    const Value* found = find_word(&args[arg_value_q::value]);
    // This is false for a non-word, for a word that resolves nowhere, and for an unset value.
    value_logic(result, found && found->type != T_UNSET);
}

VEMLA_NATIVE(in, "object word") {
    if (args[arg_in::object].type != T_OBJECT || args[arg_in::word].type != T_WORD) return;
    // The word is bound to the object's context even when the object has no such field.
    value_word_sym(result, T_WORD, args[arg_in::word].p.name, args[arg_in::object].p.context);
}

namespace {

void bind_object(Context* obj, Context* target, std::unordered_set<const Context*>& visiting) {
    // The visited set stops recursion on cycles. Every object holds its own self, so without it
    // the loop would never end.
    if (!visiting.insert(obj).second) return;
    for (int32_t i = 0; i < obj->count; i++) {
        Value* v = obj->values + i;
        if (v->type == T_BLOCK || v->type == T_PAREN) bind_all(v, target);
        else if (v->type == T_FUNCTION) bind_all(&v->p.function->body, target);
        else if (v->type == T_OBJECT) bind_object(v->p.context, target, visiting);
    }
}

}  // namespace

VEMLA_NATIVE(bind, "words known-word /copy") {
    Context* target = nullptr;
    Value* words = &args[arg_bind::words];
    const Value* known = &args[arg_bind::known_word];
    // A known word supplies the context it is bound to. An unbound one leaves the target null, and
    // the words come back unchanged.
    if (known->type == T_WORD) target = known->binding;
    else if (known->type == T_OBJECT) target = known->p.context;
    *result = *words;
    if (!target) return;
    if (words->type == T_BLOCK || words->type == T_PAREN) {
        bind_all(words, target);
    } else if (words->type == T_OBJECT) {
        std::unordered_set<const Context*> visiting;
        bind_object(words->p.context, target, visiting);
    }
}

VEMLA_NATIVE(unbind, "words /deep") { *result = args[arg_unbind::words]; }

VEMLA_NATIVE(bound_q, "words") { value_logic(result, true); }

VEMLA_NATIVE(use, "words body") {
    // The new context is a child of Current. Each word of the block gets an unset slot, and only
    // that name is bound in the body. Entries that are not words are ignored.
    Context* c = context_new(Current);
    Value body = args[arg_use::body];
    if (args[arg_use::words].type == T_BLOCK) {
        const Series* words = args[arg_use::words].p.series;
        Value unset;
        value_unset(&unset);
        for (int32_t i = 0; i < words->length; i++) {
            const Value* w = words->cells() + i;
            if (w->type != T_WORD) continue;
            context_append(c, w->p.name, &unset);
            if (is_any_block(body.type)) bind_name(&body, c, w->p.name);
        }
    }
    // A body that is not a block is the result as it stands and is not evaluated.
    if (!is_any_block(body.type)) {
        *result = body;
        return;
    }
    CurrentGuard guard;
    Current = c;
    do_value(result, &body);
}

VEMLA_NATIVE(with, "prototype spec") {
    if (args[arg_with::prototype].type != T_OBJECT || args[arg_with::spec].type != T_BLOCK) {
        *result = args[arg_with::prototype];
        return;
    }
    Context* c = context_new(Current);
    // Fields are copied without rebinding, so blocks copied from the prototype keep their words
    // bound to it.
    copy_fields(c, args[arg_with::prototype].p.context, false);
    Value self;
    value_object(&self, c);
    context_set(c, sym_self(), &self);
    Value spec = args[arg_with::spec];
    bind_spec(&spec, c);
    CurrentGuard guard;
    Current = c;
    Series* s = spec.p.series;
    int32_t pos = 0;
    // The spec is read as a dialect. A set-word takes an evaluated expression. A word takes the
    // next value literally, except that a paren is evaluated: `[n "x" s (1 + 2)]` sets n to "x"
    // and s to 3. A word in last place is ignored.
    while (pos < s->length) {
        const Value* cell = s->cells() + pos;
        if (cell->type == T_SET_WORD) {
            Value w = *cell;
            Value v;
            pos = do_next_infix(&v, s, pos + 1);
            context_set(c, w.p.name, &v);
        } else if (cell->type == T_WORD) {
            Value w = *cell;
            pos++;
            if (pos >= s->length) break;
            Value v = s->cells()[pos++];
            if (v.type == T_PAREN) {
                Value paren = v;
                do_value(&v, &paren);
            }
            context_set(c, w.p.name, &v);
        } else {
            pos++;
        }
    }
    *result = self;
}

VEMLA_NATIVE(words_of, "value") {
    value_block(result);
    if (args[arg_words_of::value].type == T_OBJECT) {
        const Context* c = args[arg_words_of::value].p.context;
        for (int32_t i = 0; i < c->count; i++) {
            // Self is left out, so a bare object gives an empty block.
            if (c->names[i] == sym_self()) continue;
            Value w;
            value_word_sym(&w, T_WORD, c->names[i]);
            series_append_cell(result->p.series, &w, false);
        }
    } else if (args[arg_words_of::value].type == T_FUNCTION) {
        *result = args[arg_words_of::value].p.function->spec;
    }
}

VEMLA_NATIVE(values_of, "value") {
    value_block(result);
    if (args[arg_values_of::value].type != T_OBJECT) return;
    const Context* c = args[arg_values_of::value].p.context;
    for (int32_t i = 0; i < c->count; i++)
        if (c->names[i] != sym_self()) series_append_cell(result->p.series, c->values + i, false);
}

VEMLA_NATIVE(body_of, "value") {
    if (args[arg_body_of::value].type == T_FUNCTION) {
        // The body is copied deeply, so changing the result leaves the function's body unchanged.
        copy_deep(result, &args[arg_body_of::value].p.function->body, COPY_BLOCKS | COPY_PATHS);
        return;
    }
    value_block(result);
    if (args[arg_body_of::value].type != T_OBJECT) return;
    const Context* c = args[arg_body_of::value].p.context;
    // Each field except self becomes a set-word followed by its value: an object with `a: 1` gives
    // `[a: 1]`.
    for (int32_t i = 0; i < c->count; i++) {
        if (c->names[i] == sym_self()) continue;
        Value w;
        value_word_sym(&w, T_SET_WORD, c->names[i]);
        series_append_cell(result->p.series, &w, false);
        series_append_cell(result->p.series, c->values + i, false);
    }
}

VEMLA_NATIVE(spec_of, "value") {
    const Value* v = &args[arg_spec_of::value];
    if (v->type == T_FUNCTION) *result = v->p.function->spec;
    else value_block(result);
}

}  // namespace vemla

// Errors and non-local exits: raise_error, the error! value, and the natives try, attempt,
// disarm, catch, throw, error, error?, break, return, exit, quit and halt.
//
// A raise records the error in the raised-error state (texts interned, so they outlive the
// unwinding) and throws LanguageError; handlers are C++ catch blocks.  `throw` stores its
// value in the innermost catch's slot, in scanned memory, and throws ThrowSignal.
#include "eval/error.hpp"

#include "core/context.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/eval.hpp"
#include "eval/natives.hpp"
#include "syntax/mold.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vemla {

ErrorState error_state;

CurrentGuard::CurrentGuard() : saved(Current) {}
CurrentGuard::~CurrentGuard() { Current = saved; }

namespace {

const char* keep(const char* text) { return text ? intern(text)->text : nullptr; }
const char* text_or_empty(const char* t) { return t ? t : ""; }

void print_trace() {
    Series* s = trace_series;
    if (!s || s->length == 0) return;
    std::fprintf(stderr, "** error '%s %s %s' near:", text_or_empty(error_state.id),
                 text_or_empty(error_state.arg1), text_or_empty(error_state.arg2));
    int32_t from = trace_position - 6 > 0 ? trace_position - 6 : 0;
    for (int32_t i = from; i <= trace_position + 5 && i < s->length; i++) {
        std::string m = mold_to_text(s->cells() + i, MOLD);
        std::fprintf(stderr, " %s", m.empty() ? "?" : m.c_str());
    }
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The slots of the active catches, innermost last.
gc_vector<Value>& catch_slots() {
    static gc_vector<Value>* slots = new gc_vector<Value>();
    return *slots;
}

}  // namespace

void raise_error(const char* id, const char* arg1, const char* arg2) {
    error_state.id = keep(id);
    error_state.arg1 = keep(arg1);
    error_state.arg2 = keep(arg2);
    error_state.pending = true;
    static const bool tracing = std::getenv("V2_TRACE") != nullptr;
    if (tracing) print_trace();
    throw LanguageError{};
}

void report_script_error() {
    std::fflush(stdout);
    std::fprintf(stderr, "** Script error: %s %s %s\n", text_or_empty(error_state.id),
                 text_or_empty(error_state.arg1), text_or_empty(error_state.arg2));
    std::fflush(stderr);
}

void make_error_value(Value* out, Series* near) {
    ErrorRecord* r = gc_new<ErrorRecord>();
    const char* id = error_state.id;
    const char* a1 = error_state.arg1;
    const char* a2 = error_state.arg2;
    auto is = [&](const char* name) { return id && std::strcmp(id, name) == 0; };
    int32_t code = 800;
    r->type_name = "user";
    enum { ABSENT = 0, LIT = 1, STRING = 2, TYPES = 3, WORD = 4 };
    auto arg = [&](int k, const char* text, uint32_t kind) {
        if (!text || !*text) kind = ABSENT, text = nullptr;
        const char** slot = k == 1 ? &r->arg1 : k == 2 ? &r->arg2 : &r->arg3;
        uint32_t* kslot = k == 1 ? &r->arg1_kind : k == 2 ? &r->arg2_kind : &r->arg3_kind;
        *slot = text;
        *kslot = kind;
    };
    if (is("divide-by-zero")) {
        r->type_name = "math", code = 400, r->id = "zero-divide";
    } else if (is("not-defined")) {
        r->type_name = "script", code = 300, r->id = "no-value";
        arg(1, a1 && *a1 ? a1 : "not-defined", WORD);
    } else if (is("cannot-use")) {
        r->type_name = "script", code = 312, r->id = "cannot-use";
        arg(1, a1, WORD), arg(2, a2, WORD);
    } else if (is("past-end")) {
        r->type_name = "script", code = 315, r->id = "past-end";
    } else if (is("invalid-arg")) {
        r->type_name = "script", code = 305, r->id = "invalid-arg";
        arg(1, a1, WORD);
    } else if (is("expect-arg")) {
        r->type_name = "script", code = 303, r->id = "expect-arg";
        arg(1, a1, WORD), arg(2, a2, WORD), arg(3, error_state.types, TYPES);
    } else if (is("no-arg") || is("out-of-range") || is("no-field")) {
        r->type_name = "script";
        code = is("no-arg") ? 302 : is("out-of-range") ? 300 : 305;
        r->id = id;
        arg(1, id, STRING), arg(2, a1, STRING), arg(3, a2, STRING);
    } else if (is("cannot-open")) {
        r->type_name = "access", code = 500, r->id = "cannot-open";
        arg(1, a1, STRING);
    } else if (id && *id) {
        r->id = id;
        arg(1, id, STRING), arg(2, a1, STRING), arg(3, a2, STRING);
    } else {
        r->id = "error";
        arg(2, a1, STRING), arg(3, a2, STRING);
    }
    r->near = near;
    error_state.types = nullptr;
    value_clear(out);
    out->type = T_ERROR;
    out->p.error.code = code;
    out->p.error.record = r;
}

// ---- natives ---------------------------------------------------------------------------------

namespace {

// Evaluates a block under an error handler.  Returns false when an error arrived; Current is
// back to what it was either way and the pending flag is cleared.
bool evaluate_guarded(Value* result, const Value* block) {
    CurrentGuard guard;
    try {
        do_value(result, block);
        error_state.pending = false;
        return true;
    } catch (const LanguageError&) {
        error_state.pending = false;
        return false;
    }
}

}  // namespace

VEMLA_NATIVE(try, "block") {
    Value block = args[arg_try::block];
    if (!is_any_block(block.type)) *result = block;
    else if (!evaluate_guarded(result, &block)) make_error_value(result, block.p.series);
}

VEMLA_NATIVE(attempt, "block") {
    Value block = args[arg_attempt::block];
    if (!is_any_block(block.type)) *result = block;
    else if (!evaluate_guarded(result, &block)) value_none(result);
}

VEMLA_NATIVE(disarm, "error") {
    if (args[arg_disarm::error].type != T_ERROR) {
        *result = args[arg_disarm::error];
        return;
    }
    const ErrorRecord* r = args[arg_disarm::error].p.error.record;
    Context* c = context_new(Root);
    Value v;
    value_integer(&v, args[arg_disarm::error].p.error.code);
    context_append(c, intern("code"), &v);
    value_word(&v, T_WORD, r && r->type_name ? r->type_name : "user");
    context_append(c, intern("type"), &v);
    value_word(&v, T_WORD, r && r->id ? r->id : "error");
    context_append(c, intern("id"), &v);
    const char* names[3] = {"arg1", "arg2", "arg3"};
    for (int k = 0; k < 3; k++) {
        const char* text = !r ? nullptr : k == 0 ? r->arg1 : k == 1 ? r->arg2 : r->arg3;
        uint32_t kind = !r ? 0 : k == 0 ? r->arg1_kind : k == 1 ? r->arg2_kind : r->arg3_kind;
        value_none(&v);
        if (text && kind == 1) value_word(&v, T_LIT_WORD, text);
        else if (text && kind == 4) value_word(&v, T_WORD, text);
        else if (text && kind == 2) value_string(&v, text);
        else if (text && kind == 3) {
            // A space-separated list of datatype names becomes a block of datatypes.
            value_block(&v);
            const char* p = text;
            while (*p) {
                while (*p == ' ') p++;
                const char* start = p;
                while (*p && *p != ' ') p++;
                size_t n = size_t(p - start);
                if (n == 0 || n > 127) continue;
                char name[128];
                for (size_t i = 0; i < n; i++) {
                    char ch = start[i];
                    name[i] = (ch >= 'A' && ch <= 'Z') ? char(ch + 32) : ch;
                }
                name[n] = 0;
                int code = -1;
                if (std::strcmp(name, "any-string!") == 0) code = T_STRING;
                else if (std::strcmp(name, "series!") == 0) code = T_BLOCK;
                else {
                    code = datatype_code(name);
                    if (code > int(T_LIT_PATH)) code = -1;
                }
                if (code < 0) continue;
                Value d;
                value_datatype(&d, uint32_t(code));
                series_append_cell(v.p.series, &d, false);
            }
        }
        context_append(c, intern(names[k]), &v);
    }
    value_none(&v);
    if (r && r->near) value_series(&v, T_BLOCK, r->near);
    context_append(c, intern("near"), &v);
    value_none(&v);
    context_append(c, intern("where"), &v);
    value_object(result, c);
}

VEMLA_NATIVE(catch, "block /name word") {
    if (!is_any_block(args[arg_catch::block].type)) {
        *result = args[arg_catch::block];
        return;
    }
    Value block = args[arg_catch::block];
    gc_vector<Value>& slots = catch_slots();
    size_t depth = slots.size();
    slots.push_back(Value{});
    CurrentGuard guard;
    try {
        do_value(result, &block);
    } catch (const ThrowSignal&) {
        *result = slots[depth];
    } catch (...) {
        slots.resize(depth);
        throw;
    }
    slots.resize(depth);
}

VEMLA_NATIVE(throw, "value /name word") {
    gc_vector<Value>& slots = catch_slots();
    if (slots.empty()) raise_error("no-catch");
    slots.back() = args[arg_throw::value];
    throw ThrowSignal{};
}

VEMLA_NATIVE(error, "value") {
    ErrorRecord* r = gc_new<ErrorRecord>();
    value_clear(result);
    result->type = T_ERROR;
    result->p.error.record = r;
}

VEMLA_NATIVE(error_q, "value") { value_logic(result, args[arg_error_q::value].type == T_ERROR); }

VEMLA_NATIVE(break, "/return value") { stop_state = STOP_BREAK; }

VEMLA_NATIVE(return, "value") {
    return_value = args[arg_return::value];
    stop_state = STOP_RETURN;
}

VEMLA_NATIVE(exit, "") {
    value_none(&return_value);
    stop_state = STOP_RETURN;
}

[[noreturn]] static void end_program() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(0);
}

VEMLA_NATIVE(quit, "/return value") { end_program(); }
VEMLA_NATIVE(halt, "") { end_program(); }

}  // namespace vemla

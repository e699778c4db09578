// Errors and non-local exits: raise_error, the error catalogue, the error! value, and the
// natives try, attempt, disarm, catch, throw, error, error?, break, return, exit, quit and halt.
//
// A raise records the error in the raised-error state (its texts copied into collector memory,
// so they outlive the unwinding without filling the word table) and throws LanguageError;
// handlers are protected calls (eval/protect.hpp).  `throw` stores its value in the innermost
// catch's slot, in scanned memory, and throws ThrowSignal.
#include "eval/error.hpp"

#include "core/context.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/eval.hpp"
#include "eval/natives.hpp"
#include "eval/where.hpp"
#include "eval/protect.hpp"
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

// ---- the error catalogue --------------------------------------------------------------------
//
// One row per error the interpreter raises: the id given to raise_error, and the error! value
// that `try` makes of it (its id, type word, code and where its three arguments come from).

enum ArgSource : uint8_t {
    FROM_NONE,
    FROM_ID,          // the raised id itself
    FROM_ARG1,
    FROM_ARG2,
    FROM_TYPES,       // the expected datatypes recorded before expect-arg
    FROM_ARG1_OR_ID,  // arg1, or the raised id when arg1 is empty
};

struct ErrorArg {
    ArgSource from;
    ErrorArgKind kind;
};

struct ErrorEntry {
    const char* raised;
    const char* id;
    const char* type;
    int32_t code;
    ErrorArg args[3];
};

constexpr ErrorArg WORD1{FROM_ARG1, ERROR_ARG_WORD};
constexpr ErrorArg WORD2{FROM_ARG2, ERROR_ARG_WORD};
constexpr ErrorArg ID_TEXT{FROM_ID, ERROR_ARG_STRING};
constexpr ErrorArg TEXT1{FROM_ARG1, ERROR_ARG_STRING};
constexpr ErrorArg TEXT2{FROM_ARG2, ERROR_ARG_STRING};
constexpr ErrorArg NONE{FROM_NONE, ERROR_ARG_ABSENT};

// The layout of every id not in the table: a user error carrying the id and both texts.
#define USER_ERROR(name) {name, name, "user", 800, {ID_TEXT, TEXT1, TEXT2}}

const ErrorEntry CATALOGUE[] = {
    {"divide-by-zero", "zero-divide", "math", 400, {NONE, NONE, NONE}},
    {"not-defined", "no-value", "script", 300, {{FROM_ARG1_OR_ID, ERROR_ARG_WORD}, NONE, NONE}},
    {"cannot-use", "cannot-use", "script", 312, {WORD1, WORD2, NONE}},
    {"past-end", "past-end", "script", 315, {NONE, NONE, NONE}},
    {"invalid-arg", "invalid-arg", "script", 305, {WORD1, NONE, NONE}},
    {"expect-arg", "expect-arg", "script", 303,
     {WORD1, WORD2, {FROM_TYPES, ERROR_ARG_TYPES}}},
    {"no-arg", "no-arg", "script", 302, {ID_TEXT, TEXT1, TEXT2}},
    {"out-of-range", "out-of-range", "script", 300, {ID_TEXT, TEXT1, TEXT2}},
    {"no-field", "no-field", "script", 305, {ID_TEXT, TEXT1, TEXT2}},
    {"cannot-open", "cannot-open", "access", 500, {TEXT1, NONE, NONE}},
    {"message", "message", "user", 800, {TEXT1, NONE, NONE}},  // make error! "text"
    // Raised by the interpreter with the user layout; listed so their ids are not copied.
    USER_ERROR("out-of-memory"),
    USER_ERROR("invalid-path"),
    USER_ERROR("cannot-write"),
    USER_ERROR("cannot-read"),
    USER_ERROR("stack-overflow"),
    USER_ERROR("no-catch"),
    USER_ERROR("native-not-implemented"),
    USER_ERROR("invalid-action"),
    USER_ERROR("already-exists"),
    USER_ERROR("internal-error"),
};
#undef USER_ERROR

// An id raised with no text at all.
constexpr ErrorEntry UNNAMED_ERROR{"", "error", "user", 800, {NONE, TEXT1, TEXT2}};

const ErrorEntry* catalogue_entry(const char* id) {
    if (!id || !*id) return nullptr;
    for (const ErrorEntry& e : CATALOGUE)
        if (e.raised == id || (e.raised[0] == id[0] && std::strcmp(e.raised, id) == 0)) return &e;
    return nullptr;
}

// A copy of a text in collector memory (atomic: it holds no pointers).  Never raises: raising
// while recording an error would lose it, so a copy that cannot be made reads as empty.
const char* keep_text(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    char* copy = static_cast<char*>(GC_MALLOC_ATOMIC(n + 1));
    if (!copy) return "";
    std::memcpy(copy, text, n + 1);
    return copy;
}

const char* text_or_empty(const char* t) { return t ? t : ""; }

void print_trace() {
    Series* s = trace_series;
    if (!s || s->length == 0) return;
    std::fprintf(stderr, "** error '%s %s %s' near:", text_or_empty(error_state.id),
                 text_or_empty(error_state.arg1), text_or_empty(error_state.arg2));
    int32_t from = trace_position - 6 > 0 ? trace_position - 6 : 0;
    for (int32_t i = from; i <= trace_position + 5 && i < s->length; i++) {
        std::string m = diagnostic_text(mold_to_text(s->cells() + i, MOLD));
        std::fprintf(stderr, " %s", m.empty() ? "?" : m.c_str());
    }
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

gc_vector<Value> catch_slots;

void record_error(const char* id, const char* arg1, const char* arg2) {
    const ErrorEntry* entry = catalogue_entry(id);
    // Copies first: an argument may be a text of the state being replaced.
    const char* kept_id = entry ? entry->raised : keep_text(id);
    const char* kept1 = keep_text(arg1);
    const char* kept2 = keep_text(arg2);
    error_state.id = kept_id;
    error_state.arg1 = kept1;
    error_state.arg2 = kept2;
    error_state.pending = true;
}

void raise_error(const char* id, const char* arg1, const char* arg2) {
    record_error(id, arg1, arg2);
    static const bool tracing = std::getenv("V2_TRACE") != nullptr;
    if (tracing) print_trace();
    throw LanguageError{};
}

void report_script_error() {
    std::fflush(stdout);
    std::fprintf(stderr, "** Script error: %s %s %s\n",
                 diagnostic_text(text_or_empty(error_state.id)).c_str(),
                 diagnostic_text(text_or_empty(error_state.arg1)).c_str(),
                 diagnostic_text(text_or_empty(error_state.arg2)).c_str());
    std::fflush(stderr);
    report_error_location();
}

void make_error_value(Value* out, Series* near) {
    ErrorRecord* r = gc_new<ErrorRecord>();
    const char* id = error_state.id;
    const ErrorEntry* e = catalogue_entry(id);
    ErrorEntry user{id, id, "user", 800, {ID_TEXT, TEXT1, TEXT2}};
    if (!e) e = id && *id ? &user : &UNNAMED_ERROR;
    r->type_name = e->type;
    r->id = e->id;
    const char** slots[3] = {&r->arg1, &r->arg2, &r->arg3};
    uint32_t* kinds[3] = {&r->arg1_kind, &r->arg2_kind, &r->arg3_kind};
    for (int k = 0; k < 3; k++) {
        const char* text = nullptr;
        switch (e->args[k].from) {
            case FROM_NONE: break;
            case FROM_ID: text = id; break;
            case FROM_ARG1: text = error_state.arg1; break;
            case FROM_ARG2: text = error_state.arg2; break;
            case FROM_TYPES: text = error_state.types; break;
            case FROM_ARG1_OR_ID:
                text = error_state.arg1 && *error_state.arg1 ? error_state.arg1 : id;
                break;
        }
        bool present = text && *text;
        *slots[k] = present ? text : nullptr;
        *kinds[k] = present ? e->args[k].kind : ERROR_ARG_ABSENT;
    }
    r->near = near;
    error_state.types = nullptr;
    value_clear(out);
    out->type = T_ERROR;
    out->p.error.code = e->code;
    out->p.error.record = r;
}

// ---- natives ---------------------------------------------------------------------------------

// try and attempt catch errors (a bad_alloc too, as out-of-memory) but let a throw pass to its
// catch; a break, return or exit inside stays set for the code around them.
constexpr unsigned TRY_CATCHES = CATCH_ERROR | CATCH_NO_MEMORY;

VEMLA_NATIVE(try, "block") {
    Value block = args[arg_try::block];
    if (!is_any_block(block.type)) {
        *result = block;
        return;
    }
    protect(TRY_CATCHES, StopRule::KEEP, [&] { do_value(result, &block); },
            [&](Outcome) { make_error_value(result, block.p.series); });
}

VEMLA_NATIVE(attempt, "block") {
    Value block = args[arg_attempt::block];
    if (!is_any_block(block.type)) {
        *result = block;
        return;
    }
    protect(TRY_CATCHES, StopRule::KEEP, [&] { do_value(result, &block); },
            [&](Outcome) { value_none(result); });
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
        if (text && kind == ERROR_ARG_LIT_WORD) value_word(&v, T_LIT_WORD, text);
        else if (text && kind == ERROR_ARG_WORD) value_word(&v, T_WORD, text);
        else if (text && kind == ERROR_ARG_STRING) value_string(&v, text);
        else if (text && kind == ERROR_ARG_TYPES) {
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
    // The slot is the catch's own, pushed before the protected call so that call keeps it.
    size_t depth = catch_depth();
    catch_slots.push_back(Value{});
    struct PopSlot {
        size_t depth;
        ~PopSlot() { catch_unwind(depth); }
    } pop{depth};
    protect(CATCH_THROW, StopRule::KEEP, [&] { do_value(result, &block); },
            [&](Outcome) { *result = catch_slots[depth]; });
}

VEMLA_NATIVE(throw, "value /name word") {
    if (catch_slots.empty()) raise_error("no-catch");
    catch_slots.back() = args[arg_throw::value];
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

[[noreturn]] static void end_program(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

// quit/return gives the caller its value as the exit status.  The system keeps 8 bits of it,
// so a value outside 0..255 would read as another status (256 as success): those give 255.
VEMLA_NATIVE(quit, "/return value") {
    int status = 0;
    if (value_is_true(&args[arg_quit::return_])) {
        const Value* v = &args[arg_quit::value];
        if (v->type != T_INTEGER) raise_error("invalid-arg", "quit/return", "integer");
        status = (v->p.integer < 0 || v->p.integer > 255) ? 255 : int(v->p.integer);
    }
    end_program(status);
}
VEMLA_NATIVE(halt, "") { end_program(0); }

}  // namespace vemla

// routine!: making a routine from a signature, a library and a function name, and calling it
// through libffi with arguments converted to machine words and the result converted back.
#include "ffi/ffi.hpp"

#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "core/typeops.hpp"
#include "eval/function.hpp"
#include "syntax/mold.hpp"

#include <cstring>
#include <string>

namespace vemla {

namespace {

DlType argument_type(uint8_t cls) {
    switch (cls) {
        case FC_STRING:
        case FC_STRUCT:
        case FC_POINTER: return DL_POINTER;
        case FC_DECIMAL: return DL_DOUBLE;  // C doubles, so that a script can call libm
        case FC_INT64: return DL_INT64;
        default: return DL_INT32;  // integer, logic, char, pair and none
    }
}

DlType result_type(uint8_t cls) {
    switch (cls) {
        case FC_NONE: return DL_VOID;
        case FC_STRING:
        case FC_STRUCT:
        case FC_POINTER: return DL_POINTER;
        case FC_DECIMAL: return DL_DOUBLE;  // read from the floating-point register
        case FC_INT64: return DL_INT64;
        default: return DL_INT32;
    }
}

bool is_return_word(const Value* v) {
    static Symbol* const word = intern("return");
    return v->type == T_SET_WORD && same_word(v->p.name, word);
}

// The function name: the text of a string! or file!, else the formed value.
std::string function_name(const Value* v) {
    if (v->type == T_STRING || v->type == T_FILE) {
        const Series* s = v->p.series;
        int32_t from = v->index < 0 ? 0 : (v->index > s->length ? s->length : v->index);
        return std::string(s->text() + from, size_t(s->length - from));
    }
    size_t n = 0;
    const char* text = mold_to_text(v, FORM, &n);
    return std::string(text, n);
}

// args: the spec block, the library and the function's name.
void routine_make(Value* result, const Value* args, int count) {
    Value unset;
    value_unset(&unset);
    const Value* spec = count >= 1 ? &args[0] : &unset;
    const Value* library = count >= 2 ? &args[1] : &unset;
    const Value* name_value = count >= 3 ? &args[2] : &unset;
    if (library->type != T_LIBRARY) raise_error("invalid-arg", "library!");
    LibraryRecord* lib = library_of(library);
    if (spec->type != T_BLOCK) raise_error("invalid-arg", "routine!");

    std::string name = function_name(name_value);
    if (lib->freed) raise_error("cannot-open", name.c_str(), "library freed");
    void* entry = name.find('\0') == std::string::npos ? dl_symbol(lib->handle, name.c_str())
                                                       : nullptr;
    if (!entry) raise_error("cannot-open", name.c_str());

    RoutineRecord* r = gc_new<RoutineRecord>();
    r->tag = ROUTINE_TAG;
    r->library = lib;
    r->entry = entry;
    char* copy = static_cast<char*>(gc_alloc_atomic(name.size() + 1));
    std::memcpy(copy, name.c_str(), name.size() + 1);
    r->name = copy;
    r->result_class = FC_NONE;

    // Arguments beyond what a call can pass are refused: C would read garbage for them.
    Symbol* names[DL_MAX_ARGS];
    int32_t kinds[DL_MAX_ARGS];
    const Series* s = spec->p.series;
    for (int32_t i = spec->index < 0 ? 0 : spec->index; i + 1 < s->length; i++) {
        const Value* w = s->cells() + i;
        const Value* t = w + 1;
        if (t->type != T_BLOCK) continue;
        if (w->type == T_WORD || w->type == T_LIT_WORD) {
            if (r->argc == DL_MAX_ARGS)
                raise_error("invalid-arg", "routine!", "more than 16 arguments");
            names[r->argc] = w->p.name;
            kinds[r->argc] = w->type == T_LIT_WORD ? PARAM_QUOTED : PARAM_EVALUATED;
            r->arg_class[r->argc++] = type_block_class(t);
            i++;
        } else if (is_return_word(w)) {
            r->result_class = type_block_class(t);
            if (r->result_class == FC_STRUCT) {
                const Series* b = t->p.series;
                int32_t k = (t->index < 0 ? 0 : t->index) + 1;
                if (k < b->length && b->cells()[k].type == T_BLOCK)
                    r->prototype = struct_from_spec(b->cells() + k);
            }
            i++;
        }
    }

    DlType types[DL_MAX_ARGS];
    for (int i = 0; i < r->argc; i++) types[i] = argument_type(r->arg_class[i]);
    r->signature = static_cast<DlSignature*>(gc_alloc(dl_signature_size()));
    if (!dl_prepare(r->signature, result_type(r->result_class), types, r->argc))
        raise_error("invalid-arg", "routine!");

    FunctionRecord* f = gc_new<FunctionRecord>();
    f->refcount = 1;
    f->native_index = -1;
    f->is_routine = 1;
    f->routine_data = r;
    f->spec = *spec;
    f->param_count = r->argc;
    f->param_names = gc_array<Symbol*>(size_t(r->argc));
    f->param_kinds = gc_array<int32_t>(size_t(r->argc));
    for (int i = 0; i < r->argc; i++) {
        f->param_names[i] = names[i];
        f->param_kinds[i] = kinds[i];
    }
    value_function(result, T_ROUTINE, f);
}

// The address of a string argument's text.  An any-string passes its own series from its
// position (text series keep a zero byte at their length: C may read the text and write inside
// it, but must not keep the address or write past the end); a string over a byte series (from
// as-string) has no such byte and passes a zero-terminated copy; none an empty text; any other
// value its formed text.
const char* text_argument(const Value* v) {
    static const char empty[1] = {0};
    if (is_any_string(v->type)) {
        const Series* s = v->p.series;
        int32_t from = v->index < 0 ? 0 : (v->index > s->length ? s->length : v->index);
        if (s->kind == KIND_TEXT) return s->text() + from;
        size_t n = size_t(s->length - from);
        char* copy = static_cast<char*>(gc_alloc_atomic(n + 1));
        std::memcpy(copy, s->text() + from, n);
        copy[n] = 0;
        return copy;
    }
    if (v->type == T_NONE) return empty;
    return mold_to_text(v, FORM);
}

void routine_call(Value* result, FunctionRecord* f, Value* args, int count) {
    RoutineRecord* r = routine_of(f);
    if (r->library->freed || !r->library->handle)
        raise_error("cannot-open", r->name, "library freed");
    // The words live on the C stack for the whole call, and so do the argument values (in the
    // caller's argument frame): the collector sees every text and struct handed to C.
    DlWord words[DL_MAX_ARGS] = {};
    Value unset;
    value_unset(&unset);
    for (int i = 0; i < r->argc; i++) {
        const Value* v = i < count ? &args[i] : &unset;
        DlWord& w = words[i];
        switch (r->arg_class[i]) {
            case FC_STRING: w.ptr = const_cast<char*>(text_argument(v)); break;
            case FC_STRUCT:
                if (v->type == T_STRUCT) {
                    StructRecord* s = struct_of(v);
                    struct_refresh(s);  // C sees only addresses the struct owns
                    w.ptr = s->data;
                } else {
                    w.ptr = nullptr;
                }
                break;
            case FC_DECIMAL:
                w.f64 = v->type == T_DECIMAL   ? v->p.decimal
                        : v->type == T_INTEGER ? double(v->p.integer)
                                               : 0.0;
                break;
            case FC_POINTER:
            case FC_INT64: w.i64 = int64_t(ffi_word(v)); break;
            case FC_PAIR:
            case FC_NONE: w.i32 = 0; break;
            default: w.i32 = int32_t(uint32_t(ffi_word(v))); break;  // integer, logic, char
        }
    }
    DlWord out{};
    dl_call(r->signature, r->entry, words, &out);
    switch (r->result_class) {
        case FC_NONE: value_unset(result); return;
        case FC_CHAR: value_char(result, uint8_t(out.i64)); return;
        case FC_LOGIC: value_logic(result, int32_t(out.i64) != 0); return;
        case FC_STRING:
            if (out.ptr) value_string(result, static_cast<const char*>(out.ptr));
            else value_none(result);
            return;
        case FC_STRUCT: {
            // Each call gives a struct of its own, so an earlier result keeps its bytes.  The
            // prototype's size is copied from the returned address: C must return a struct of
            // at least that size.
            if (!r->prototype || !out.ptr) {
                value_none(result);
                return;
            }
            StructRecord* s = struct_blank_like(r->prototype);
            std::memcpy(s->data, out.ptr, size_t(s->size));
            struct_refresh(s);  // addresses from C have no owned slot here
            value_struct(result, s);
            return;
        }
        case FC_DECIMAL: value_decimal(result, out.f64); return;
        case FC_POINTER:
        case FC_INT64: value_integer(result, out.i64); return;
        default: value_integer(result, out.i64); return;  // integer, pair: sign-extended
    }
}

}  // namespace

RoutineRecord* routine_of(const FunctionRecord* f) {
    if (!f || !f->is_routine ||
        !genuine_record(f->routine_data, ROUTINE_TAG, sizeof(RoutineRecord)))
        raise_error("invalid-arg", "routine!");
    auto* r = static_cast<RoutineRecord*>(f->routine_data);
    if (!genuine_record(r->library, LIBRARY_TAG, sizeof(LibraryRecord)))
        raise_error("invalid-arg", "routine!");
    return r;
}

void ffi_routine_init() {
    TypeOps& row = type_ops(T_ROUTINE);
    row.make = routine_make;
    row.call = routine_call;
}

}  // namespace vemla

// struct!: type classes, packed layout from a field spec block, field reads and writes,
// the ordinals, molding and copying.
#include "ffi/ffi.hpp"

#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "core/typeops.hpp"
#include "syntax/mold.hpp"

#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace vemla {

namespace {

// Limits of a spec block: nesting of inline structs, total bytes, and fields walked (nested
// ones counted each time they are laid out), so a cyclic or explosive spec block is refused
// instead of recursing or looping without end.
constexpr int MAX_NESTING = 32;
// The cap is 16 MiB (16 << 20 = 16,777,216 bytes). It is checked against the running end offset
// after each field is added, so the check fires as soon as the limit is passed.
constexpr int64_t MAX_STRUCT_SIZE = int64_t(16) << 20;
// The cap is 1,048,576 calls of lay_out_field. A nested spec block laid out twice, or abandoned
// and then replaced by a pointer, is counted again each time.
constexpr int64_t MAX_FIELDS_WALKED = int64_t(1) << 20;

// One accepted spelling of a type name and the class it maps to. type_block_class scans the table
// in order, folding case, and the first match wins.
struct ClassName {
    const char* name;
    FfiClass cls;
};

// ORDER CLASS: every class of FfiClass but none has its names here.
constexpr ClassName CLASS_NAMES[] = {
    {"integer!", FC_INTEGER}, {"integer", FC_INTEGER}, {"int", FC_INTEGER},
    {"long", FC_INTEGER},     {"int32", FC_INTEGER},   {"word", FC_INTEGER},
    {"char!", FC_CHAR},       {"char", FC_CHAR},       {"byte", FC_CHAR},
    {"int8", FC_CHAR},        {"logic!", FC_LOGIC},    {"logic", FC_LOGIC},
    {"bool", FC_LOGIC},       {"boolean", FC_LOGIC},   {"string!", FC_STRING},
    {"string", FC_STRING},    {"file!", FC_STRING},    {"c-string", FC_STRING},
    {"struct!", FC_STRUCT},   {"struct", FC_STRUCT},   {"decimal!", FC_DECIMAL},
    {"decimal", FC_DECIMAL},  {"float", FC_DECIMAL},   {"double", FC_DECIMAL},
    {"pair!", FC_PAIR},       {"pair", FC_PAIR},       {"pointer", FC_POINTER},
    {"int64", FC_INT64},
};

// Compares the first n bytes of a, which need not end in a zero, with the zero-terminated b,
// folding ASCII case. It is true only when both end together: "INT" with n=3 matches "int", but
// not "int8", because b[3] is '8'.
bool same_text_folded(const char* a, size_t n, const char* b) {
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    size_t i = 0;
    for (; i < n && b[i]; i++)
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i])))
            return false;
    return i == n && !b[i];
}

// Always appends a terminating zero. This matters because callers pass text cut at n bytes that is
// not terminated there.
char* copy_text(const char* text, size_t n) {
    char* copy = static_cast<char*>(gc_alloc_atomic(n + 1));
    std::memcpy(copy, text, n);
    copy[n] = 0;
    return copy;
}

// ---- bytes ------------------------------------------------------------------------------------

template <typename T>
T load(const uint8_t* p) {
    // The bytes are copied through memcpy because packed fields sit at any offset: a char at 0
    // puts an integer at offset 1.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void store(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// The bits of a decimal truncated toward zero, taken modulo 2^64 (NaN and infinities give 0),
// so that its low 32 bits are the low 32 bits of the integer it truncates to.
uint64_t truncated_bits(double d) {
    if (!std::isfinite(d)) return 0;
    // For example, -1.5 truncates to -1, and fmod keeps it at -1. Then 0 - 1 gives
    // 0xFFFFFFFFFFFFFFFF, whose low 32 bits read back as the int32 -1.
    double m = std::fmod(std::trunc(d), 18446744073709551616.0);  // exact: both are integers
    return m < 0 ? uint64_t(0) - uint64_t(-m) : uint64_t(m);
}

}  // namespace

// The raw 64-bit word that integer-like fields store. A logic gives 0 or 1, an integer is
// reinterpreted, a decimal is truncated, and a char gives its code. Any other type gives 0.
uint64_t ffi_word(const Value* v) {
    switch (v->type) {
        case T_LOGIC: return v->p.flag ? 1 : 0;
        case T_INTEGER: return uint64_t(v->p.integer);
        case T_DECIMAL: return truncated_bits(v->p.decimal);
        case T_CHAR: return v->p.chr;
        default: return 0;
    }
}

namespace {

// ---- layout -----------------------------------------------------------------------------------

struct Layout {
    // fields holds only the top-level fields. hidden holds absolute byte offsets of string slots
    // inside inline nested areas, which have no owned slot. walked counts lay_out_field calls
    // against MAX_FIELDS_WALKED.
    std::vector<StructField> fields;
    std::vector<int32_t> hidden;
    int64_t walked = 0;
};

// Calls `field(word, type_block)` for each word! or lit-word! directly followed by a block!;
// every other value is skipped.
template <typename F>
void each_field(const Value* spec, F field) {
    // A negative index counts as 0. The loop stops one short of the end, so t is always in range.
    // Given [a [int] 5 b [char]], the fields are a and b, and 5 is skipped.
    const Series* s = spec->p.series;
    int32_t i = spec->index < 0 ? 0 : spec->index;
    for (; i + 1 < s->length; i++) {
        const Value* w = s->cells() + i;
        const Value* t = w + 1;
        if ((w->type == T_WORD || w->type == T_LIT_WORD) && t->type == T_BLOCK) {
            field(w, t);
            i++;
        }
    }
}

// The second value of a type block when it is a block (a nested spec block), or null.
const Value* nested_spec(const Value* type_block) {
    // For a type block [struct! [x [int]]], this returns the block [x [int]].
    const Series* s = type_block->p.series;
    int32_t i = type_block->index < 0 ? 0 : type_block->index;
    if (i + 1 >= s->length) return nullptr;
    const Value* v = s->cells() + i + 1;
    return v->type == T_BLOCK ? v : nullptr;
}

// Declared ahead because lay_out_field and lay_out_nested call each other.
int64_t lay_out_nested(const Value* spec, int depth, int64_t base, Layout& out);

// Kind and size of one field; pointer slots inside an inline area are recorded in
// `out.hidden`.  Returns the size, or -1 when the field is a struct pointer inside a nested
// spec block (which makes the nested size invalid).
int64_t lay_out_field(const Value* type_block, int depth, int64_t base, Layout& out,
                      uint8_t* kind, const char** type_name) {
    // The counter rises before any work, so even a field that later makes its nested area invalid
    // counts toward the limit.
    if (++out.walked > MAX_FIELDS_WALKED) raise_error("invalid-arg", "struct!", "too many fields");
    FfiClass cls = type_block_class(type_block, type_name);
    switch (cls) {
        // Sizes follow the class with no padding: char 1; logic 4; decimal, pair, pointer and
        // int64 8.
        case FC_CHAR: *kind = FK_CHAR; return 1;
        case FC_LOGIC: *kind = FK_LOGIC; return 4;
        case FC_DECIMAL: *kind = FK_DECIMAL; return 8;
        case FC_PAIR: *kind = FK_PAIR; return 8;
        case FC_POINTER: *kind = FK_POINTER; return 8;
        case FC_INT64: *kind = FK_INT64; return 8;
        case FC_STRING:
            *kind = FK_STRING;
            // Inside an inline area a string has no owned slot, so its absolute offset is kept.
            // zero_hidden then clears those 8 bytes whenever the record is refreshed.
            if (depth > 0) out.hidden.push_back(int32_t(base));
            return 8;
        case FC_STRUCT: {
            if (const Value* nested = nested_spec(type_block)) {
                // Marks where the hidden list stands, so the offsets recorded by a nested layout
                // that turns out invalid can be dropped.
                size_t mark = out.hidden.size();
                // base is the absolute offset of this field, so offsets recorded for nested
                // strings index the record's data directly.
                int64_t n = lay_out_nested(nested, depth + 1, base, out);
                if (n >= 0) {
                    *kind = FK_INLINE;
                    return n;
                }
                // Drops the slots of the abandoned nested layout. Otherwise zero_hidden would zero
                // bytes of the 8-byte pointer that replaces it.
                out.hidden.resize(mark);
            }
            // Returning -1 makes the enclosing nested spec block invalid, and the failure climbs
            // to the top-level field, which becomes an 8-byte pointer. For a [struct! [p
            // [struct!]]], p at depth 1 has no spec block, so a is laid out as a pointer.
            if (depth > 0) return -1;  // a pointer inside a nested area has no owned slot
            *kind = FK_STRUCT;
            return 8;
        }
        case FC_INTEGER:
        // An unknown or missing type name is laid out as a 4-byte integer.
        case FC_NONE: *kind = FK_INTEGER; return 4;
    }
    *kind = FK_INTEGER;
    // Reached only for a class value outside the listed cases.
    return 4;
}

// The size of a nested spec block laid out in place at `base`, or -1 when it holds a
// struct-pointer field.
int64_t lay_out_nested(const Value* spec, int depth, int64_t base, Layout& out) {
    // Depth grows by one per nested spec block, so a spec block that contains itself stops here
    // and does not recurse further.
    if (depth > MAX_NESTING) raise_error("invalid-arg", "struct!", "nested too deeply");
    int64_t size = 0;
    bool valid = true;
    each_field(spec, [&](const Value*, const Value* t) {
        // After the first invalid field the rest of the spec block is still walked but no longer
        // laid out.
        if (!valid) return;
        uint8_t kind;
        const char* name;
        // base + size is this field's absolute offset in the record's data.
        int64_t n = lay_out_field(t, depth, base + size, out, &kind, &name);
        if (n < 0) {
            valid = false;
            return;
        }
        size += n;
        // The absolute end is tested, so an oversized nested area is refused before its parent
        // adds the size.
        if (base + size > MAX_STRUCT_SIZE) raise_error("invalid-arg", "struct!", "too large");
    });
    // The nested size, or -1 once any field was invalid.
    return valid ? size : -1;
}

// The data is zeroed and is at least one byte, even for a struct with no fields. fields and hidden
// are left to the caller.
StructRecord* new_record(int32_t count, int32_t size) {
    StructRecord* s = gc_new<StructRecord>();
    s->tag = STRUCT_TAG;
    s->count = count;
    s->size = size;
    size_t bytes = size_t(size > 0 ? size : 1);
    s->data = static_cast<uint8_t*>(gc_alloc_atomic(bytes));
    std::memset(s->data, 0, bytes);
    s->owned = gc_array<void*>(size_t(count));
    return s;
}

// A linear search where the first field with the name wins. A later field with the same name is
// never reached. An unknown name raises no-field.
const StructField* find_field(const StructRecord* s, const Symbol* name) {
    for (int32_t i = 0; i < s->count; i++)
        if (same_word(s->fields[i].name, name)) return &s->fields[i];
    raise_error("no-field", name->text);
}

// Writes eight zero bytes at each recorded nested string offset.
void zero_hidden(StructRecord* s) {
    for (int32_t i = 0; i < s->hidden_count; i++) store<uint64_t>(s->data + s->hidden[i], 0);
}

// ---- initial values -------------------------------------------------------------------------

void initialise(StructRecord* s, const Value* init) {
    // The f-th value of the block is set through the f-th field's name. Setting stops at the end
    // of either the fields or the values, so extra values are ignored and missing ones leave
    // zeros.
    if (init->type == T_BLOCK) {
        const Series* b = init->p.series;
        int32_t i = init->index < 0 ? 0 : init->index;
        for (int32_t f = 0; f < s->count && i < b->length; f++, i++)
            struct_set_field(s, s->fields[f].name, b->cells() + i);
    } else if (init->type == T_BINARY) {
        const Series* b = init->p.series;
        int32_t from = init->index < 0 ? 0 : init->index;
        // A binary is used only when the bytes from its index on equal the struct's size exactly.
        // Any other length leaves the data zeroed. The first test keeps the subtraction from going
        // negative.
        if (from <= b->length && b->length - from == s->size) {
            std::memcpy(s->data, b->bytes() + from, size_t(s->size));
            // The bytes may hold any address in a pointer field: the owned slots (none yet)
            // are written back over them at once.
            struct_refresh(s);
        }
    }
}

// ---- the row ----------------------------------------------------------------------------------

void put(Series* out, const char* text) { series_append_text(out, text); }

// Structs being molded, innermost last: a struct met again inside itself is written short.
std::vector<const StructRecord*> molding;

// Writes make struct! [a [int] b [char]] [1 #"x"], with each type name as the spec block gave it.
// Field values go through mold_value, so a struct that reaches itself through a struct field
// prints as make struct! [...] instead of recursing.
void struct_mold(Series* out, const Value* v, int) {
    const StructRecord* s = struct_of(v);
    for (const StructRecord* m : molding) {
        if (m == s) {
            put(out, "make struct! [...]");
            return;
        }
    }
    molding.push_back(s);
    struct Pop {
        ~Pop() { molding.pop_back(); }
    } pop;
    put(out, "make struct! [");
    for (int32_t i = 0; i < s->count; i++) {
        if (i) put(out, " ");
        put(out, s->fields[i].name->text);
        put(out, " [");
        // The type name is the copy kept at layout, or "integer!" when the spec block gave none.
        put(out, s->fields[i].type_name);
        put(out, "]");
    }
    put(out, "] [");
    for (int32_t i = 0; i < s->count; i++) {
        if (i) put(out, " ");
        Value field;
        struct_get_field(&field, s, s->fields[i].name);
        mold_value(out, &field, MOLD);
    }
    put(out, "]");
}

// The data as a binary, with the bytes of address fields zeroed so that no heap address
// reaches the script.
void data_copy(Value* result, const StructRecord* s) {
    // Top-level string and struct fields and the hidden nested string slots are zeroed in the
    // returned bytes. Pointer fields keep the value that was set in them.
    value_binary(result, s->data, size_t(s->size));
    uint8_t* bytes = result->p.series->bytes();
    for (int32_t i = 0; i < s->count; i++) {
        const StructField& f = s->fields[i];
        if (f.kind == FK_STRING || f.kind == FK_STRUCT) store<uint64_t>(bytes + f.offset, 0);
    }
    for (int32_t i = 0; i < s->hidden_count; i++) store<uint64_t>(bytes + s->hidden[i], 0);
}

// first: the field names; second: their values; third: the data.
void struct_pick(Value* result, const Value* v, int64_t n) {
    const StructRecord* s = struct_of(v);
    // Only 1, 2 and 3 are answered. Any other n leaves result as it was.
    if (n == 3) {
        data_copy(result, s);
        return;
    }
    if (n != 1 && n != 2) return;
    Value block;
    value_block(&block);
    for (int32_t i = 0; i < s->count; i++) {
        Value e;
        if (n == 1) value_word_sym(&e, T_WORD, s->fields[i].name);
        else struct_get_field(&e, s, s->fields[i].name);
        series_append_cell(block.p.series, &e, false);
    }
    *result = block;
}

// Only a word selects a field. Any other selector raises invalid-path, and an unknown word raises
// no-field.
void struct_path_get(Value* result, const Value* v, const Value* selector) {
    StructRecord* s = struct_of(v);
    if (selector->type != T_WORD) raise_error("invalid-path", "path");
    struct_get_field(result, s, selector->p.name);
}

// A selector that is not a word is ignored without error.
void struct_path_set(const Value* v, const Value* selector, const Value* value) {
    StructRecord* s = struct_of(v);
    if (selector->type == T_WORD) struct_set_field(s, selector->p.name, value);
}

// A struct with its own data and its own copies of the owned texts; referenced structs are
// shared.
void struct_copy(Value* result, const Value* v, const Value*) {
    // The copy shares the field and hidden arrays. Its owned texts are fresh copies, so a later
    // string write on one struct leaves the other's text alone. struct_refresh then points the
    // copy's address slots at its own texts.
    const StructRecord* s = struct_of(v);
    StructRecord* c = struct_blank_like(s);
    std::memcpy(c->data, s->data, size_t(s->size));
    for (int32_t i = 0; i < s->count; i++) {
        if (!s->owned[i]) continue;
        if (s->fields[i].kind == FK_STRING) {
            const char* text = static_cast<const char*>(s->owned[i]);
            c->owned[i] = copy_text(text, std::strlen(text));
        } else {
            c->owned[i] = s->owned[i];
        }
    }
    struct_refresh(c);
    value_struct(result, c);
}

void struct_make(Value* result, const Value* args, int count) {
    Value none{};
    const Value* spec = count >= 1 ? &args[0] : &none;
    const Value* init = count >= 2 ? &args[1] : &none;
    StructRecord* s = struct_from_spec(spec);
    initialise(s, init);
    value_struct(result, s);
}

}  // namespace

// ---- shared -----------------------------------------------------------------------------------

FfiClass type_block_class(const Value* block, const char** type_name) {
    // The name comes from the first value of the type block: a string, cut at its first zero byte;
    // a word or lit-word; a datatype; or a struct value, read as "struct!". Anything else gives
    // FC_NONE and a null type name.
    const char* name = nullptr;
    size_t n = 0;
    if (block->type == T_BLOCK) {
        const Series* s = block->p.series;
        int32_t i = block->index < 0 ? 0 : block->index;
        if (i < s->length) {
            const Value* v = s->cells() + i;
            if (v->type == T_STRING) {
                const Series* t = v->p.series;
                // The string's index is clamped into 0..length before the text is read.
                int32_t from = v->index < 0 ? 0 : (v->index > t->length ? t->length : v->index);
                name = t->text() + from;
                // A type name ends at its first zero byte (and the series' end).
                const void* zero = std::memchr(name, 0, size_t(t->length - from));
                n = zero ? size_t(static_cast<const char*>(zero) - name) : size_t(t->length - from);
            } else if (v->type == T_WORD || v->type == T_LIT_WORD) {
                name = v->p.name->text;
                n = v->p.name->length;
            } else if (v->type == T_DATATYPE) {
                name = datatype_name(v);
                n = std::strlen(name);
            } else if (v->type == T_STRUCT) {
                name = "struct!";
                n = 7;
            }
        }
    }
    // The name is copied out, because a string's or word's text is not terminated at n.
    if (type_name) *type_name = name ? copy_text(name, n) : nullptr;
    if (!name) return FC_NONE;
    // For example, "Double" folds to "double" and maps to FC_DECIMAL.
    for (const ClassName& c : CLASS_NAMES)
        if (same_text_folded(name, n, c.name)) return c.cls;
    return FC_NONE;
}

// Offsets are a running sum with no alignment. Given [a [char] b [int] c [decimal]], a is at 0, b
// at 1 and c at 5, for 13 bytes in all.
StructRecord* struct_from_spec(const Value* spec) {
    if (spec->type != T_BLOCK) raise_error("invalid-arg", "struct!");
    Layout layout;
    int64_t size = 0;
    each_field(spec, [&](const Value* w, const Value* t) {
        StructField f{};
        f.name = w->p.name;
        f.offset = int32_t(size);
        int64_t n = lay_out_field(t, 0, size, layout, &f.kind, &f.type_name);
        // A field with no type name is shown as integer!, which matches its 4-byte integer layout.
        if (!f.type_name) f.type_name = "integer!";
        f.size = int32_t(n);
        size += n;
        if (size > MAX_STRUCT_SIZE) raise_error("invalid-arg", "struct!", "too large");
        layout.fields.push_back(f);
    });
    // The layout vectors are copied into collector arrays owned by the record.
    StructRecord* s = new_record(int32_t(layout.fields.size()), int32_t(size));
    s->fields = gc_array<StructField>(layout.fields.size());
    for (size_t i = 0; i < layout.fields.size(); i++) s->fields[i] = layout.fields[i];
    s->hidden_count = int32_t(layout.hidden.size());
    s->hidden = gc_array_atomic<int32_t>(layout.hidden.size());
    for (size_t i = 0; i < layout.hidden.size(); i++) s->hidden[i] = layout.hidden[i];
    return s;
}

// The new record shares s's fields and hidden arrays by pointer. Its data is zeroed and its owned
// slots are empty.
StructRecord* struct_blank_like(const StructRecord* s) {
    StructRecord* c = new_record(s->count, s->size);
    c->fields = s->fields;
    c->hidden = s->hidden;
    c->hidden_count = s->hidden_count;
    return c;
}

// Rewrites every address slot from the owned slots. A string field gets its text, and a struct
// field gets the target's data address. The walk then repeats for each referenced struct. The seen
// set visits a record once, so a struct that refers to another that refers back still finishes.
void struct_refresh(StructRecord* s) {
    std::vector<StructRecord*> todo{s};
    std::unordered_set<const StructRecord*> seen;
    while (!todo.empty()) {
        StructRecord* r = todo.back();
        todo.pop_back();
        if (!seen.insert(r).second) continue;
        for (int32_t i = 0; i < r->count; i++) {
            const StructField& f = r->fields[i];
            if (f.kind == FK_STRING) {
                store<void*>(r->data + f.offset, r->owned[i]);
            } else if (f.kind == FK_STRUCT) {
                auto* target = static_cast<StructRecord*>(r->owned[i]);
                store<void*>(r->data + f.offset, target ? target->data : nullptr);
                if (target) todo.push_back(target);
            }
        }
        zero_hidden(r);
    }
}

void value_struct(Value* v, StructRecord* s) {
    value_clear(v);
    v->type = T_STRUCT;
    v->p.record = s;
}

// Raises invalid-arg unless the value is a struct whose record passes genuine_record's tag and
// size check.
StructRecord* struct_of(const Value* v) {
    if (v->type != T_STRUCT || !genuine_record(v->p.record, STRUCT_TAG, sizeof(StructRecord)))
        raise_error("invalid-arg", "struct!");
    return static_cast<StructRecord*>(v->p.record);
}

// Reads the field by kind. A logic is true for any nonzero 4 bytes, a char is an unsigned byte,
// and pointer and int64 fields come back as 64-bit integers. An unset string or struct reads as
// none.
void struct_get_field(Value* result, const StructRecord* s, const Symbol* name) {
    const StructField* f = find_field(s, name);
    const uint8_t* p = s->data + f->offset;
    size_t i = size_t(f - s->fields);
    switch (f->kind) {
        case FK_LOGIC: value_logic(result, load<uint32_t>(p) != 0); return;
        case FK_INTEGER: value_integer(result, load<int32_t>(p)); return;
        case FK_INLINE: {
            // Its first 4 bytes, or fewer when the area is smaller.
            if (f->size >= 4) {
                value_integer(result, load<int32_t>(p));
            } else {
                uint32_t w = 0;
                std::memcpy(&w, p, size_t(f->size));
                value_integer(result, w);
            }
            return;
        }
        case FK_DECIMAL: value_decimal(result, load<double>(p)); return;
        case FK_CHAR: value_char(result, *p); return;
        case FK_PAIR: value_pair(result, load<int32_t>(p), load<int32_t>(p + 4)); return;
        case FK_STRING:
            if (s->owned[i]) value_string(result, static_cast<const char*>(s->owned[i]));
            else value_none(result);
            return;
        case FK_STRUCT:
            if (s->owned[i]) value_struct(result, static_cast<StructRecord*>(s->owned[i]));
            else value_none(result);
            return;
        case FK_POINTER:
        case FK_INT64: value_integer(result, load<int64_t>(p)); return;
    }
    value_none(result);
}

void struct_set_field(StructRecord* s, const Symbol* name, const Value* v) {
    const StructField* f = find_field(s, name);
    uint8_t* p = s->data + f->offset;
    size_t i = size_t(f - s->fields);
    switch (f->kind) {
        case FK_LOGIC: store<uint32_t>(p, value_is_true(v) ? 1 : 0); return;
        case FK_INTEGER: store<uint32_t>(p, uint32_t(ffi_word(v))); return;
        case FK_INLINE: {
            uint32_t w = uint32_t(ffi_word(v));
            // At most four bytes are written. Those bytes may overlap a nested string slot, so
            // every hidden slot is zeroed again afterwards.
            std::memcpy(p, &w, size_t(f->size < 4 ? f->size : 4));
            zero_hidden(s);  // the write may have covered an address slot of the nested area
            return;
        }
        case FK_DECIMAL: {
            double d = v->type == T_DECIMAL   ? v->p.decimal
                       : v->type == T_INTEGER ? double(v->p.integer)
                                              : 0.0;
            store<double>(p, d);
            return;
        }
        case FK_CHAR:
            *p = v->type == T_CHAR ? v->p.chr : v->type == T_INTEGER ? uint8_t(v->p.integer) : 0;
            return;
        case FK_PAIR:
            store<uint32_t>(p, v->type == T_PAIR ? uint32_t(v->p.pair.x) : 0);
            store<uint32_t>(p + 4, v->type == T_PAIR ? uint32_t(v->p.pair.y) : 0);
            return;
        case FK_STRING: {
            char* text = nullptr;
            if (is_any_string(v->type)) {
                const Series* t = v->p.series;
                int32_t from = v->index < 0 ? 0 : (v->index > t->length ? t->length : v->index);
                const char* start = t->text() + from;
                // The string is cut at its first zero byte and copied. A none clears the field to
                // null, and other types are formed to text first.
                const void* zero = std::memchr(start, 0, size_t(t->length - from));
                size_t n = zero ? size_t(static_cast<const char*>(zero) - start)
                                : size_t(t->length - from);
                text = copy_text(start, n);
            } else if (v->type != T_NONE) {
                size_t n = 0;
                const char* formed = mold_to_text(v, FORM, &n);
                text = copy_text(formed, n);
            }
            s->owned[i] = text;
            store<void*>(p, text);
            return;
        }
        case FK_STRUCT: {
            if (v->type != T_STRUCT) return;
            // struct_of raises for a forged struct value. Otherwise the target is shared, not
            // copied.
            StructRecord* target = struct_of(v);
            s->owned[i] = target;
            store<void*>(p, target->data);
            return;
        }
        case FK_POINTER:
        case FK_INT64: store<uint64_t>(p, ffi_word(v)); return;
    }
}

// Registers the struct handlers in the T_STRUCT row of the type operations table.
void ffi_struct_init() {
    TypeOps& row = type_ops(T_STRUCT);
    row.make = struct_make;
    row.mold = struct_mold;
    row.pick = struct_pick;
    row.path_get = struct_path_get;
    row.path_set = struct_path_set;
    row.copy = struct_copy;
}

}  // namespace vemla

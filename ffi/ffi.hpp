// Foreign calls: library! (a loaded shared library), routine! (one exported function with a
// declared signature) and struct! (raw memory laid out from a field spec block).  The
// loader and the calling convention are platform/dl; this layer turns values into machine
// words and memory and back.
//
// Every record starts with a tag word of its own kind and lives on the collector's scanned
// heap; a value's record is accepted only when it is the start of a collector object carrying
// the right tag, so a forged or mistyped handle is a language error, never a wild pointer.  A
// freed library keeps its record (every copy of the value shares it) with the handle cleared.
//
// Layout on this 64-bit platform: integer, logic and none fields take 4 bytes and char 1 as
// the language defines them; string and struct-pointer fields hold addresses and take 8;
// decimal and pair 8; the extension types "pointer" and "int64" 8.  Fields are packed, with no
// padding, in declaration order.
#pragma once

#include "core/value.hpp"
#include "platform/dl.hpp"

#include <cstdint>

namespace vemla {

struct Symbol;

// Type classes of a field's or argument's type name.  ORDER CLASS: CLASS_NAMES in struct.cpp.
enum FfiClass : uint8_t {
    FC_NONE = 0,  // any other name, or no type block
    FC_INTEGER,
    FC_CHAR,
    FC_LOGIC,
    FC_STRING,
    FC_STRUCT,
    FC_DECIMAL,
    FC_PAIR,
    FC_POINTER,  // an 8-byte opaque integer (handles)
    FC_INT64,
};

// How a struct field is stored.
enum FieldKind : uint8_t {
    FK_INTEGER,    // 4 bytes, integer and none classes
    FK_CHAR,       // 1 byte
    FK_LOGIC,      // 4 bytes, 0 or 1
    FK_STRING,     // 8-byte address of the field's owned text, or null
    FK_STRUCT,     // 8-byte address of the referenced struct's data, or null
    FK_INLINE,     // a nested struct laid out in place, read and written as an integer
    FK_DECIMAL,    // 8-byte IEEE double
    FK_PAIR,       // x then y, 4 bytes each
    FK_POINTER,    // 8 bytes, an integer the script owns
    FK_INT64,      // 8 bytes
};

constexpr uint32_t LIBRARY_TAG = 0x4c49424cu;  // "LBIL"
constexpr uint32_t STRUCT_TAG = 0x54435453u;   // "STCT"
constexpr uint32_t ROUTINE_TAG = 0x54554f52u;  // "ROUT"

struct LibraryRecord {
    uint32_t tag;
    uint32_t freed;     // set by `free` before the handle is closed; never cleared
    void* handle;       // null once freed
    const char* name;   // the name it was loaded by
};

struct StructField {
    Symbol* name;
    const char* type_name;  // as written ("integer!" when the type block gave none)
    uint8_t kind;           // FieldKind
    int32_t offset;
    int32_t size;
};

// The layout (fields, hidden pointer slots) never changes once made, so copies of a struct and
// the results of a routine share it; data and owned slots are each record's own.
struct StructRecord {
    uint32_t tag;
    int32_t count;          // fields
    int32_t size;           // bytes
    int32_t hidden_count;
    StructField* fields;
    // Offsets of the 8-byte string slots inside inline nested areas: they have no owned slot,
    // so they are kept zero.
    int32_t* hidden;
    // The data buffer (at least 1 byte).  It is unscanned memory: every address it holds is
    // also held by an owned slot, and the slots are written back over it before C sees it.
    uint8_t* data;
    // Per field: the owned text (char*) of a string field or the StructRecord* a struct-pointer
    // field references; null otherwise.
    void** owned;
};

struct DlSignature;

struct RoutineRecord {
    uint32_t tag;
    int32_t argc;
    LibraryRecord* library;
    const char* name;
    void* entry;
    uint8_t arg_class[DL_MAX_ARGS];
    uint8_t result_class;
    StructRecord* prototype;  // the layout of a struct result, or null
    DlSignature* signature;   // prepared once, when the routine is made
};

// ---- records of values ------------------------------------------------------------------------

// The record of a library!/struct! value, or raises invalid-arg "library!"/"struct!" when the
// value does not carry a genuine one.
LibraryRecord* library_of(const Value* v);
StructRecord* struct_of(const Value* v);
// A routine!'s record, or raises invalid-arg "routine!".
RoutineRecord* routine_of(const FunctionRecord* f);
// True when `p` is the start of a collector object of at least `size` bytes whose first word
// is `tag`.
bool genuine_record(const void* p, uint32_t tag, size_t size);

void value_struct(Value* v, StructRecord* s);

// The machine word an integer-like field or argument takes from a value: a logic 0 or 1, an
// integer itself, a decimal truncated toward zero (modulo 2^64; NaN and infinities 0), a char
// its code, anything else 0.  Narrower fields and arguments take its low bits.
uint64_t ffi_word(const Value* v);

// ---- struct! ----------------------------------------------------------------------------------

// The class of a type block (its first value's name), and that name ("integer!" when none).
FfiClass type_block_class(const Value* block, const char** type_name = nullptr);
// A struct laid out from a spec block (raises invalid-arg "struct!" for a spec that is not a
// block, too deep or too large); data zero.
StructRecord* struct_from_spec(const Value* spec);
// A new record with the layout of `s`, zero data and no owned slots.
StructRecord* struct_blank_like(const StructRecord* s);
// Writes the owned addresses back over the pointer fields and zeroes the hidden slots, in `s`
// and in every struct it references, so C sees only addresses this layer gave it.
void struct_refresh(StructRecord* s);

void struct_get_field(Value* result, const StructRecord* s, const Symbol* name);
void struct_set_field(StructRecord* s, const Symbol* name, const Value* v);

// ---- init ------------------------------------------------------------------------------------

// Fills the rows of struct!, library! and routine!.
void ffi_init();
void ffi_library_init();
void ffi_routine_init();
void ffi_struct_init();

}  // namespace vemla

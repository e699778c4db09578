// Datatype names, pseudo-type words and the constructors that allocate records.
#include "core/value.hpp"

#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"

#include <cstring>

namespace vemla {

// ORDER TYPE
static const char* const TYPE_NAMES[TYPE_NAME_COUNT] = {
    "none!",       "unset!",   "logic!",    "integer!",   "decimal!",   "char!",
    "tuple!",      "pair!",    "string!",   "binary!",    "block!",     "word!",
    "set-word!",   "get-word!", "lit-word!", "refinement!", "paren!",   "path!",
    "file!",       "url!",     "email!",    "issue!",     "tag!",       "object!",
    "function!",   "native!",  "op!",       "datatype!",  "error!",     "time!",
    "date!",       "money!",   "image!",    "vector!",    "bitset!",    "set-path!",
    "get-path!",   "lit-path!", "library!", "routine!",   "struct!",    "port!",
};

// Each pseudo-type word maps to the real code that stands for it; several unrelated words share
// T_NONE, so the code alone cannot tell them apart.
const PseudoType PSEUDO_TYPES[] = {
    {"series!", T_BLOCK},     {"hash!", T_BLOCK},       {"list!", T_BLOCK},
    {"map!", T_BLOCK},        {"typeset!", T_BLOCK},    {"any-block!", T_BLOCK},
    {"number!", T_INTEGER},   {"any-string!", T_STRING}, {"symbol!", T_WORD},
    {"any-function!", T_FUNCTION}, {"action!", T_NATIVE}, {"any-type!", T_NONE},
    {"event!", T_NONE},       {"port!", T_NONE},        {"end!", T_NONE},
};
const int PSEUDO_TYPE_COUNT = sizeof(PSEUDO_TYPES) / sizeof(PSEUDO_TYPES[0]);

// Codes 0 to 41 index TYPE_NAMES directly; anything above, such as 42, gives "?" instead of
// reading past the table.
const char* datatype_name(uint32_t code) {
    return code < TYPE_NAME_COUNT ? TYPE_NAMES[code] : "?";
}

// Reads p.code without checking that the value is a datatype!, so callers must pass one.
const char* datatype_name(const Value* datatype) { return datatype_name(datatype->p.code); }

// A linear, case-sensitive search of the 42 real names only: a pseudo-type word such as "series!"
// returns -1.
int datatype_code(const char* name) {
    for (int i = 0; i < TYPE_NAME_COUNT; i++)
        if (std::strcmp(TYPE_NAMES[i], name) == 0) return i;
    return -1;
}

// Clearing first leaves every unused component byte zero.
void value_tuple_n(Value* v, const uint8_t* components, int count) {
    value_clear(v);
    v->type = T_TUPLE;
    // Clamping means count 0 still copies one byte, so `components` must hold at least one; a
    // count of 12 copies only 10.
    if (count < 1) count = 1;
    if (count > MAX_TUPLE) count = MAX_TUPLE;
    std::memcpy(v->p.tuple, components, size_t(count));
    // For counts 1 to 3 the fourth byte becomes 255, the same marker value_tuple reads as "three
    // components"; extra, not that byte, gives the real count.
    if (count <= 3) v->p.tuple[3] = 255;
    v->extra = uint16_t(count);
}

void value_word(Value* v, uint32_t type, const char* text) {
    value_word_sym(v, type, intern(text));
}

void value_word_len(Value* v, uint32_t type, const char* text, size_t length) {
    value_word_sym(v, type, intern(text, length));
}

void value_text(Value* v, uint32_t type, const char* text, size_t length) {
    // Capacity is exactly `length` (at least 1 for empty text), so the append below needs no
    // growth.
    Series* s = series_new(KIND_TEXT, int32_t(length));
    series_append_bytes(s, text, length);
    value_series(v, type, s);
}

void value_string(Value* v, const char* text) { value_text(v, T_STRING, text, std::strlen(text)); }

void value_binary(Value* v, const uint8_t* bytes, size_t length) {
    Series* s = series_new(KIND_BYTES, int32_t(length));
    series_append_bytes(s, bytes, length);
    value_series(v, T_BINARY, s);
}

void value_block(Value* v) { value_series(v, T_BLOCK, series_new(KIND_CELLS, 8)); }

void value_block_n(Value* v, uint32_t type, int32_t capacity) {
    value_series(v, type, series_new(KIND_CELLS, capacity));
}

void image_changed(ImageRecord* img) {
    // Pre-increment makes the first generation 1, so a generation of zero never comes from here; a
    // null record is ignored.
    static uint64_t counter = 0;
    if (img) img->generation = ++counter;
}

void value_image(Value* v, int32_t width, int32_t height) {
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    ImageRecord* r = gc_new<ImageRecord>();
    r->width = width;
    r->height = height;
    // Multiplied in size_t so that large sides do not overflow int: 640 x 480 gives 1228800 bytes.
    size_t bytes = size_t(width) * size_t(height) * 4;
    r->pixels = static_cast<uint8_t*>(gc_alloc_atomic(bytes));
    // All-zero pixels are black with transparency 0, that is opaque.
    std::memset(r->pixels, 0, bytes);
    image_changed(r);
    value_clear(v);
    v->type = T_IMAGE;
    v->p.image = r;
}

void value_bitset(Value* v) {
    Series* s = series_new(KIND_BYTES, 32);
    std::memset(s->bytes(), 0, 32);
    // 32 bytes is 256 bits; the length fits the capacity of 32, as series_set_length requires.
    series_set_length(s, 32);
    value_series(v, T_BITSET, s);
}

}  // namespace vemla

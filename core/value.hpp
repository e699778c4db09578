// The value cell: every datum of the language (numbers, text, blocks, words, objects,
// functions, errors) is one fixed-size Value, passed, returned and stored by copying it whole.
//
// Layout (32 bytes on a 64-bit machine, two cells to a cache line):
//
//   offset  field     meaning
//   0       type      datatype code (Type below), 16 bits
//   2       extra     tuple!: component count (1 to 10), 16 bits
//   4       index     series values: 0-based position of this value in its series
//   8       binding   word-like values: the Context the word is bound to, or null (unbound).
//                     Paths: a context consulted when the head word is unbound. Null otherwise.
//   16      payload   sixteen bytes, a union of per-datatype fields (below)
//
// Thirty-two bytes keep a block of a million values at 32 MB and let a block be walked with
// half the memory traffic of a wider cell.  Sixteen bytes of payload hold every datatype
// directly except error!: integers, decimals, money and pointers take eight; a pair two 64-bit
// integers; a time 64-bit seconds and 32-bit nanoseconds; a tuple ten bytes (its count in
// extra); a date a 32-bit day number (about five million years either side of 1970), 32-bit
// seconds of the day, 32-bit zone minutes, and 31 bits of nanoseconds beside the time flag.
// The error! fields (five text references, three kinds, a series) do not fit, so an error!
// keeps its code in the cell and the rest in an ErrorRecord, like every other record.
//
// Values that stand for a sequence or a structure hold a pointer to a shared record (Series,
// Context, FunctionRecord, ImageRecord, ErrorRecord); copying the cell shares the record.
// Every constructor clears the whole cell first, so unused fields are zero and an all-zero cell
// is none!.  Records live on the collector's heap: a cell anywhere the collector scans (the C++
// stack, a record, a gc_vector) keeps what it points to alive.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

namespace vemla {

struct Series;
struct Context;
struct Symbol;
struct FunctionRecord;
struct ImageRecord;
struct ErrorRecord;

// Datatype codes.  ORDER TYPE: the names table in value.cpp follows this order.
enum Type : uint32_t {
    T_NONE = 0,
    T_UNSET = 1,
    T_LOGIC = 2,
    T_INTEGER = 3,
    T_DECIMAL = 4,
    T_CHAR = 5,
    T_TUPLE = 6,
    T_PAIR = 7,
    T_STRING = 8,
    T_BINARY = 9,
    T_BLOCK = 10,
    T_WORD = 11,
    T_SET_WORD = 12,
    T_GET_WORD = 13,
    T_LIT_WORD = 14,
    T_REFINEMENT = 15,
    T_PAREN = 16,
    T_PATH = 17,
    T_FILE = 18,
    T_URL = 19,
    T_EMAIL = 20,
    T_ISSUE = 21,
    T_TAG = 22,
    T_OBJECT = 23,
    T_FUNCTION = 24,
    T_NATIVE = 25,
    T_OP = 26,
    T_DATATYPE = 27,
    T_ERROR = 28,
    T_TIME = 29,
    T_DATE = 30,
    T_MONEY = 31,
    T_IMAGE = 32,
    T_VECTOR = 33,
    T_BITSET = 34,
    T_SET_PATH = 35,
    T_GET_PATH = 36,
    T_LIT_PATH = 37,
    T_LIBRARY = 38,
    T_ROUTINE = 39,
    T_STRUCT = 40,
    T_PORT = 41,  // only as the code carried by the datatype! value that type? gives for a port
};

constexpr int TYPE_NAME_COUNT = 42;
constexpr int MAX_TUPLE = 10;

// Day numbers a date may hold: about five and a half million years either side of 1970, well
// inside the 32-bit day field.  Arithmetic and conversions that would leave this range raise
// out-of-range; the scanner holds a written date to it.
constexpr int64_t DATE_DAY_LIMIT = 2000000000;

struct Value {
    uint16_t type;
    uint16_t extra;
    int32_t index;
    Context* binding;
    union Payload {
        uint32_t words[4];
        uint32_t flag;                 // logic!
        int64_t integer;               // integer!
        double decimal;                // decimal!
        uint8_t chr;                   // char!
        uint8_t tuple[MAX_TUPLE];      // tuple!: components; extra holds the count
        struct { int64_t x, y; } pair; // pair!
        Series* series;                // any-string!, binary!, bitset!, any-block!, any-path!
        Symbol* name;                  // any-word!
        Context* context;              // object!
        FunctionRecord* function;      // function!, native!, routine!
        uint32_t code;                 // datatype!
        struct { int32_t code; ErrorRecord* record; } error;  // error!
        struct { int64_t seconds; int32_t nanoseconds; } time;  // time!
        struct {
            int32_t day;              // days since 1970-01-01, proleptic Gregorian
            int32_t seconds;          // since midnight (a scanned time past a day stays as read)
            int32_t zone;             // minutes east of UTC
            int32_t nanoseconds : 31; // 0 to 999999999 once stored (the carry rules keep it so)
            uint32_t has_time : 1;
        } date;                       // date!
        int64_t money;            // money!: ten-thousandths
        ImageRecord* image;       // image!
        void* record;             // library!, struct!: foreign-call record
    } p;
};

static_assert(sizeof(Value) == 32, "a value cell is 32 bytes");
static_assert(sizeof(Value::Payload) == 16, "the payload is four 32-bit words");
static_assert(offsetof(Value, p) == 16, "the payload follows the head and the binding");

// ImageRecord: width x height pixels of four bytes each, in the order red, green, blue,
// transparency (0 opaque).
// `generation` changes whenever the pixels may have changed: every writer calls
// image_changed.  Values come from one process-wide counter, so a record made later at the
// address of a collected one never repeats its generation and caches keyed by (record,
// generation) never show a stale picture.
struct ImageRecord {
    int32_t width;
    int32_t height;
    uint8_t* pixels;
    uint64_t generation;
};

// Gives the record a new generation; called by every writer of its pixels.
void image_changed(ImageRecord* img);

// The error! fields that do not fit in the cell.  Texts are static texts or interned
// spellings, each possibly null.  Kinds: 0 absent, 1 lit-word, 2 string, 3 datatype list,
// 4 word.
struct ErrorRecord {
    const char* type_name;
    const char* id;
    const char* arg1;
    const char* arg2;
    const char* arg3;
    uint32_t arg1_kind, arg2_kind, arg3_kind;
    Series* near;
};

// ---- type classes -------------------------------------------------------------------------

inline bool is_any_word(uint32_t t) { return t >= T_WORD && t <= T_REFINEMENT; }
inline bool is_any_string(uint32_t t) {
    return t == T_STRING || (t >= T_FILE && t <= T_TAG);
}
inline bool is_any_path(uint32_t t) {
    return t == T_PATH || (t >= T_SET_PATH && t <= T_LIT_PATH);
}
// Types whose payload is a cell series.
inline bool is_any_block(uint32_t t) {
    return t == T_BLOCK || t == T_PAREN || is_any_path(t);
}
// Types whose payload is a Series of any kind (bitset! included).
inline bool has_series(uint32_t t) {
    return is_any_string(t) || is_any_block(t) || t == T_BINARY || t == T_BITSET;
}
inline bool is_function_like(uint32_t t) {
    return t == T_FUNCTION || t == T_NATIVE || t == T_ROUTINE;
}

// ---- constructors -------------------------------------------------------------------------

inline void value_clear(Value* v) { *v = Value{}; }

inline void value_none(Value* v) { value_clear(v); }

inline void value_unset(Value* v) {
    value_clear(v);
    v->type = T_UNSET;
}

inline void value_logic(Value* v, bool flag) {
    value_clear(v);
    v->type = T_LOGIC;
    v->p.flag = flag ? 1 : 0;
}

inline void value_integer(Value* v, int64_t n) {
    value_clear(v);
    v->type = T_INTEGER;
    v->p.integer = n;
}

inline void value_decimal(Value* v, double d) {
    value_clear(v);
    v->type = T_DECIMAL;
    v->p.decimal = d;
}

inline void value_char(Value* v, uint8_t c) {
    value_clear(v);
    v->type = T_CHAR;
    v->p.chr = c;
}

// A tuple from four bytes: three components when the fourth byte is 255, else four.
inline void value_tuple(Value* v, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    value_clear(v);
    v->type = T_TUPLE;
    v->p.tuple[0] = b0;
    v->p.tuple[1] = b1;
    v->p.tuple[2] = b2;
    v->p.tuple[3] = b3;
    v->extra = b3 == 255 ? 3 : 4;
}

// A tuple of 1 to 10 components.  Tuples of three or fewer keep 255 as their fourth byte.
void value_tuple_n(Value* v, const uint8_t* components, int count);

inline void value_pair(Value* v, int64_t x, int64_t y) {
    value_clear(v);
    v->type = T_PAIR;
    v->p.pair.x = x;
    v->p.pair.y = y;
}

inline void value_datatype(Value* v, uint32_t code) {
    value_clear(v);
    v->type = T_DATATYPE;
    v->p.code = code;
}

inline void value_native(Value* v, FunctionRecord* f) {
    value_clear(v);
    v->type = T_NATIVE;
    v->p.function = f;
}

inline void value_function(Value* v, uint32_t type, FunctionRecord* f) {
    value_clear(v);
    v->type = type;
    v->p.function = f;
}

inline void value_object(Value* v, Context* c) {
    value_clear(v);
    v->type = T_OBJECT;
    v->p.context = c;
}

inline void value_money(Value* v, int64_t amount) {
    value_clear(v);
    v->type = T_MONEY;
    v->p.money = amount;
}

inline void value_time(Value* v, int64_t seconds, int32_t nanoseconds) {
    value_clear(v);
    v->type = T_TIME;
    v->p.time.seconds = seconds;
    v->p.time.nanoseconds = nanoseconds;
}

// A date; a date without a time keeps seconds, nanoseconds and zone at zero.  The day must lie
// within DATE_DAY_LIMIT, the seconds within 32 bits and the nanoseconds within 0 to 999999999:
// callers check or carry first.
inline void value_date(Value* v, int64_t day, bool has_time, int64_t seconds, int32_t nanoseconds,
                       int32_t zone) {
    assert(day >= -DATE_DAY_LIMIT && day <= DATE_DAY_LIMIT);
    assert(seconds >= INT32_MIN && seconds <= INT32_MAX);
    value_clear(v);
    v->type = T_DATE;
    v->p.date.day = int32_t(day);
    if (has_time) {
        v->p.date.has_time = 1;
        v->p.date.seconds = int32_t(seconds);
        v->p.date.nanoseconds = nanoseconds;
        v->p.date.zone = zone;
    }
}

// A series value of the given datatype over an existing series, at a position.
inline void value_series(Value* v, uint32_t type, Series* s, int32_t index = 0) {
    value_clear(v);
    v->type = type;
    v->p.series = s;
    v->index = index;
}

// Word-like values (word!, set-word!, get-word!, lit-word!, refinement!), unbound.
void value_word(Value* v, uint32_t type, const char* text);
void value_word_len(Value* v, uint32_t type, const char* text, size_t length);
inline void value_word_sym(Value* v, uint32_t type, Symbol* name, Context* binding = nullptr) {
    value_clear(v);
    v->type = type;
    v->p.name = name;
    v->binding = binding;
}

// A string! holding a new text series with a copy of the zero-terminated text.
void value_string(Value* v, const char* text);
// As value_string for any text datatype and an explicit length (the text may hold zero bytes).
void value_text(Value* v, uint32_t type, const char* text, size_t length);
// A binary! with a copy of the bytes.
void value_binary(Value* v, const uint8_t* bytes, size_t length);
// A block! with a new empty cell series of capacity 8.
void value_block(Value* v);
// A block-like value (block!, paren!, any path) with a new empty series of the given capacity.
void value_block_n(Value* v, uint32_t type, int32_t capacity);
// An image! with a new record; a width or height below 1 becomes 1; pixels zero-filled.
void value_image(Value* v, int32_t width, int32_t height);
// A bitset! of 32 zero bytes.
void value_bitset(Value* v);

// The truth rule: none!, unset! and logic false are false; everything else is true.
inline bool value_is_true(const Value* v) {
    return !(v->type == T_NONE || v->type == T_UNSET || (v->type == T_LOGIC && v->p.flag == 0));
}

// The name of a datatype code (0 to 41); "?" out of range.
const char* datatype_name(uint32_t code);
// The name of the code a datatype! value carries.
const char* datatype_name(const Value* datatype);
// Code of a datatype name ("block!"), or -1.
int datatype_code(const char* name);

// Pseudo-type words and the representative code they carry.
struct PseudoType {
    const char* name;
    uint32_t code;
};
extern const PseudoType PSEUDO_TYPES[];
extern const int PSEUDO_TYPE_COUNT;

// ---- accessors ----------------------------------------------------------------------------
// Debug builds check the datatype; other files read payloads through these.

inline int64_t val_int(const Value* v) {
    assert(v->type == T_INTEGER);
    return v->p.integer;
}
inline double val_dec(const Value* v) {
    assert(v->type == T_DECIMAL);
    return v->p.decimal;
}
inline Series* val_series(const Value* v) {
    assert(has_series(v->type));
    return v->p.series;
}
inline Symbol* val_sym(const Value* v) {
    assert(is_any_word(v->type));
    return v->p.name;
}
inline Context* val_ctx(const Value* v) {
    assert(v->type == T_OBJECT);
    return v->p.context;
}
inline FunctionRecord* val_func(const Value* v) {
    assert(is_function_like(v->type));
    return v->p.function;
}

}  // namespace vemla

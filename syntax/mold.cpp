// The molder and former.  Scalars are written straight into the output series; blocks, parens,
// objects, ports and functions push a frame on an explicit stack that the main loop works off,
// so the depth of nesting is bounded by memory, never by the C++ stack.
#include "syntax/mold.hpp"

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/typeops.hpp"
#include "eval/function.hpp"
#include "eval/natives.hpp"
#include "io/port.hpp"
#include "natives/scalar/calendar.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <vector>

namespace vemla {

int mold_level = 0;
bool mold_all = false;

namespace {

// ---- output -------------------------------------------------------------------------------
// room() makes space for n more bytes and returns where they go; commit() fixes the length at
// the write pointer and keeps the text zero-terminated.

inline char* room(Series* out, size_t n) {
    int64_t need = int64_t(out->length) + int64_t(n);
    if (need > out->capacity) series_reserve(out, need);
    return out->text() + out->length;
}

inline void commit(Series* out, char* end) {
    out->length = int32_t(end - out->text());
    *end = 0;
}

inline void put(Series* out, const char* p, size_t n) {
    char* w = room(out, n);
    std::memcpy(w, p, n);
    commit(out, w + n);
}

template <size_t N>
inline void put(Series* out, const char (&lit)[N]) {
    put(out, lit, N - 1);
}

inline void put_cstr(Series* out, const char* text) { put(out, text, std::strlen(text)); }

inline void put_byte(Series* out, char c) {
    char* w = room(out, 1);
    *w = c;
    commit(out, w + 1);
}

inline void put_sym(Series* out, const Symbol* name) {
    if (name) put(out, name->text, name->length);
}

// An LF followed by the indentation of a level (4 spaces each).
void put_newline_indent(Series* out, int level) {
    size_t spaces = level > 0 ? size_t(level) * 4 : 0;
    char* w = room(out, spaces + 1);
    *w = '\n';
    std::memset(w + 1, ' ', spaces);
    commit(out, w + 1 + spaces);
}

// "%lld"
inline char* write_int(char* w, int64_t n) { return std::to_chars(w, w + 24, n).ptr; }

inline void put_int(Series* out, int64_t n) {
    char* w = room(out, 24);
    commit(out, write_int(w, n));
}

// printf's "%0<width>lld": the sign, then zeros up to the width (the sign counts), the digits.
char* write_padded(char* w, int64_t n, int width) {
    uint64_t magnitude = n < 0 ? 0 - uint64_t(n) : uint64_t(n);
    char digits[24];
    int len = int(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
    if (n < 0) {
        *w++ = '-';
        width--;
    }
    for (int i = len; i < width; i++) *w++ = '0';
    std::memcpy(w, digits, size_t(len));
    return w + len;
}

const char HEX[] = "0123456789ABCDEF";

inline char* write_hex_byte(char* w, uint8_t b) {
    w[0] = HEX[b >> 4];
    w[1] = HEX[b & 15];
    return w + 2;
}

// Second byte of the character escape for each byte, or 0 when the byte is written as it is.
constexpr std::array<char, 256> make_escapes() {
    std::array<char, 256> t{};
    for (int c = 0; c < 32; c++) t[c] = char(c + 64);
    t['\n'] = '/';
    t['\t'] = '-';
    t['^'] = '^';
    t[127] = '~';
    return t;
}
constexpr std::array<char, 256> ESCAPES = make_escapes();

// Byte 30 would escape as "^^", which reads back as a caret: it is written "^(1E)" instead,
// three bytes longer than the other escapes.
constexpr uint8_t RECORD_SEPARATOR = 30;
size_t escaped_room(const uint8_t* p, size_t n) {
    size_t room = 2 * n;
    for (size_t i = 0; i < n; i++)
        if (p[i] == RECORD_SEPARATOR) room += 3;
    return room;
}

// Writes the bytes through the character escape; needs escaped_room(p, n) bytes of room.
char* write_escaped(char* w, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        uint8_t c = p[i];
        char e = ESCAPES[c];
        if (c == RECORD_SEPARATOR) {
            std::memcpy(w, "^(1E)", 5);
            w += 5;
        } else if (e) {
            w[0] = '^';
            w[1] = e;
            w += 2;
        } else {
            *w++ = char(c);
        }
    }
    return w;
}

void put_escaped(Series* out, const uint8_t* p, size_t n) {
    char* w = room(out, escaped_room(p, n));
    commit(out, write_escaped(w, p, n));
}

// The bytes of a text or byte series value from its index to the tail.
struct Span {
    const uint8_t* p;
    size_t n;
};

Span span_of(const Value* v) {
    const Series* s = v->p.series;
    if (!s) return {nullptr, 0};
    int64_t from = v->index < 0 ? 0 : v->index;
    if (from >= s->length) return {nullptr, 0};
    return {s->bytes() + from, size_t(s->length - from)};
}

// ---- symbols the molder looks up ------------------------------------------------------------


struct Names {
    Symbol* self;
    Symbol* system;
    Symbol* options;
    Symbol* binary_base;
    Symbol* pass;
    Symbol* port_fields[PORT_FIELD_COUNT];
};

const Names& names() {
    static const Names n = [] {
        Names r{};
        r.self = intern("self");
        r.system = intern("system");
        r.options = intern("options");
        r.binary_base = intern("binary-base");
        r.pass = intern("pass");
        for (int i = 0; i < PORT_FIELD_COUNT; i++) r.port_fields[i] = intern(PORT_FIELDS[i]);
        return r;
    }();
    return n;
}

const Context* object_field(const Context* c, Symbol* name) {
    if (!c) return nullptr;
    const Value* v = context_find(c, name);
    return v && v->type == T_OBJECT ? v->p.context : nullptr;
}

// system/options/binary-base when it holds 2 or 64; 16 otherwise (also before `system` exists).
int binary_base() {
    if (!Root) return 16;
    const Names& n = names();
    const Context* options = object_field(object_field(Root, n.system), n.options);
    if (!options) return 16;
    const Value* base = context_find(options, n.binary_base);
    if (base && base->type == T_INTEGER && (base->p.integer == 2 || base->p.integer == 64))
        return int(base->p.integer);
    return 16;
}

// ---- scalars ------------------------------------------------------------------------------

void put_decimal(Series* out, double d) {
    char* w = room(out, 40);
    char* end = std::to_chars(w, w + 38, d, std::chars_format::general, 15).ptr;
    bool marked = false;
    for (char* p = w; p < end; p++)
        if (*p == '.' || *p == 'e' || *p == 'n' || *p == 'i') {
            marked = true;
            break;
        }
    if (!marked) {
        *end++ = '.';
        *end++ = '0';
    }
    commit(out, end);
}

void put_money(Series* out, int64_t amount) {
    uint64_t magnitude = amount < 0 ? 0 - uint64_t(amount) : uint64_t(amount);
    char* w = room(out, 32);
    if (amount < 0) *w++ = '-';
    *w++ = '$';
    w = std::to_chars(w, w + 24, magnitude / 10000).ptr;
    *w++ = '.';
    w = write_padded(w, int64_t(magnitude % 10000 / 100), 2);
    commit(out, w);
}

// The nanosecond digits: "%09d" with trailing zeros dropped, at least one digit kept.
char* write_fraction(char* w, int64_t nanoseconds) {
    char* start = w;
    w = write_padded(w, nanoseconds, 9);
    while (w - start > 1 && w[-1] == '0') w--;
    return w;
}

void put_time(Series* out, int64_t seconds, int32_t nanoseconds) {
    // The value is the total seconds x 10^9 + nanoseconds; its sign and magnitude are written,
    // so a cell whose two parts disagree in sign still shows the duration it stands for.
    const __int128 total = static_cast<__int128>(seconds) * 1000000000 + nanoseconds;
    const bool negative = total < 0;
    const unsigned __int128 magnitude =
        negative ? static_cast<unsigned __int128>(-total) : static_cast<unsigned __int128>(total);
    const uint64_t secs = uint64_t(magnitude / 1000000000);
    const int64_t nanos = int64_t(magnitude % 1000000000);
    char* w = room(out, 64);
    if (negative) *w++ = '-';
    w = std::to_chars(w, w + 24, secs / 3600).ptr;
    *w++ = ':';
    w = write_padded(w, int64_t(secs % 3600 / 60), 2);
    if (secs % 60 != 0 || nanos != 0) {
        *w++ = ':';
        w = write_padded(w, int64_t(secs % 60), 2);
    }
    if (nanos > 0) {
        *w++ = '.';
        w = write_fraction(w, nanos);
    }
    commit(out, w);
}

const char* const MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void put_date(Series* out, const Value* v) {
    const auto& d = v->p.date;
    CivilDate civil = civil_from_days(d.day);
    char* w = room(out, 128);
    w = write_int(w, civil.day);
    *w++ = '-';
    const char* month = civil.month >= 1 && civil.month <= 12 ? MONTHS[civil.month - 1] : "Jan";
    std::memcpy(w, month, 3);
    w += 3;
    *w++ = '-';
    w = write_padded(w, civil.year, 4);
    if (d.has_time) {
        // Plain truncating arithmetic: a time of day outside one day writes what it gives.
        int64_t h = d.seconds / 3600, m = d.seconds % 3600 / 60, s = d.seconds % 60;
        *w++ = '/';
        w = write_int(w, h);
        *w++ = ':';
        w = write_padded(w, m, 2);
        if (d.nanoseconds > 0) {
            *w++ = ':';
            w = write_padded(w, s, 2);
            *w++ = '.';
            w = write_fraction(w, d.nanoseconds);
        } else if (s >= 1) {
            *w++ = ':';
            w = write_padded(w, s, 2);
        }
        if (d.zone != 0) {
            int64_t zone = d.zone;
            *w++ = zone < 0 ? '-' : '+';
            if (zone < 0) zone = -zone;
            w = write_int(w, zone / 60);
            *w++ = ':';
            w = write_padded(w, zone % 60, 2);
        }
    }
    commit(out, w);
}

void put_tuple(Series* out, const Value* v) {
    int count = int(v->extra);
    if (count < 1) count = 3;
    if (count > MAX_TUPLE) count = MAX_TUPLE;
    char* w = room(out, 4 * MAX_TUPLE);
    for (int i = 0; i < count; i++) {
        if (i) *w++ = '.';
        w = write_int(w, v->p.tuple[i]);
    }
    commit(out, w);
}

void put_char(Series* out, uint8_t c, MoldMode mode) {
    if (mode == FORM) {
        put_byte(out, char(c));
        return;
    }
    char* w = room(out, 9);
    *w++ = '#';
    *w++ = '"';
    if (c == '"') {
        *w++ = '^';
        *w++ = '"';
    } else {
        w = write_escaped(w, &c, 1);
    }
    *w++ = '"';
    commit(out, w);
}

// A string in mold mode: quoted when short and plain, else braced.
void put_string(Series* out, Span text) {
    const uint8_t* p = text.p;
    size_t n = text.n;
    size_t quotes = 0, lines = 0, opens = 0, closes = 0;
    for (size_t i = 0; i < n; i++) {
        switch (p[i]) {
            case '"': quotes++; break;
            case '\n': lines++; break;
            case '{': opens++; break;
            case '}': closes++; break;
            default: break;
        }
    }
    char* w = room(out, escaped_room(p, n) + 2);
    if (n <= 50 && quotes == 0 && lines <= 2) {
        *w++ = '"';
        w = write_escaped(w, p, n);
        *w++ = '"';
        commit(out, w);
        return;
    }
    bool escape_braces = opens != closes;
    *w++ = '{';
    for (size_t i = 0; i < n; i++) {
        uint8_t c = p[i];
        if (c == '^') {
            *w++ = '^';
            *w++ = '^';
        } else if (c == 0) {
            // A raw zero byte would end the text for every reader of zero-terminated text.
            *w++ = '^';
            *w++ = '@';
        } else {
            if (escape_braces && (c == '{' || c == '}')) *w++ = '^';
            *w++ = char(c);
        }
    }
    *w++ = '}';
    commit(out, w);
}

// Prefix and suffix of the other byte-string datatypes in mold mode.
void put_any_string(Series* out, const Value* v, MoldMode mode) {
    Span text = span_of(v);
    if (mode == FORM) {
        if (v->type == T_TAG) put_byte(out, '<');
        if (text.n) put(out, reinterpret_cast<const char*>(text.p), text.n);
        if (v->type == T_TAG) put_byte(out, '>');
        return;
    }
    switch (v->type) {
        case T_STRING: put_string(out, text); return;
        case T_FILE: put_byte(out, '%'); break;
        case T_ISSUE: put_byte(out, '#'); break;
        case T_TAG: put_byte(out, '<'); break;
        default: break;  // url!, email!: the bytes alone
    }
    put_escaped(out, text.p, text.n);
    if (v->type == T_TAG) put_byte(out, '>');
}

const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void put_binary(Series* out, const Value* v) {
    Span bytes = span_of(v);
    const uint8_t* p = bytes.p;
    size_t n = bytes.n;
    int base = binary_base();
    if (base == 2) {
        char* w = room(out, 8 * n + 4);
        *w++ = '2';
        *w++ = '#';
        *w++ = '{';
        for (size_t i = 0; i < n; i++)
            for (int bit = 7; bit >= 0; bit--) *w++ = char('0' + ((p[i] >> bit) & 1));
        *w++ = '}';
        commit(out, w);
        return;
    }
    if (base == 64) {
        size_t encoded = (n + 2) / 3 * 4;
        bool lines = encoded > 64;
        char* w = room(out, encoded + encoded / 64 + 8);
        std::memcpy(w, "64#{", 4);
        w += 4;
        if (lines) *w++ = '\n';
        size_t written = 0;
        auto emit = [&](char c) {
            *w++ = c;
            if (lines && ++written % 64 == 0) *w++ = '\n';
        };
        size_t i = 0;
        for (; i + 3 <= n; i += 3) {
            uint32_t group = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
            emit(BASE64[group >> 18]);
            emit(BASE64[(group >> 12) & 63]);
            emit(BASE64[(group >> 6) & 63]);
            emit(BASE64[group & 63]);
        }
        if (i < n) {
            uint32_t group = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0);
            emit(BASE64[group >> 18]);
            emit(BASE64[(group >> 12) & 63]);
            emit(i + 1 < n ? BASE64[(group >> 6) & 63] : '=');
            emit('=');
        }
        if (lines && written % 64 != 0) *w++ = '\n';
        *w++ = '}';
        commit(out, w);
        return;
    }
    char* w = room(out, 2 * n + n / 32 + 6);
    *w++ = '#';
    *w++ = '{';
    if (n < 32) {
        for (size_t i = 0; i < n; i++) w = write_hex_byte(w, p[i]);
    } else {
        *w++ = '\n';
        for (size_t i = 0; i < n; i++) {
            w = write_hex_byte(w, p[i]);
            if ((i + 1) % 32 == 0 && i + 1 < n) *w++ = '\n';
        }
        *w++ = '\n';
    }
    *w++ = '}';
    commit(out, w);
}

void put_bitset(Series* out, const Value* v) {
    const Series* s = v->p.series;
    int32_t n = s ? (s->length < 32 ? s->length : 32) : 0;
    char* w = room(out, 2 * size_t(n) + 24);
    std::memcpy(w, "make bitset! #{\n", 16);
    w += 16;
    for (int32_t i = 0; i < n; i++) w = write_hex_byte(w, s->bytes()[i]);
    if (n == 32) *w++ = '\n';
    *w++ = '}';
    commit(out, w);
}

void put_datatype(Series* out, const Value* v, MoldMode mode) {
    const char* name = datatype_name(v->p.code);
    size_t n = std::strlen(name);
    if (mode == FORM) {
        if (n && name[n - 1] == '!') n--;
        if (n > 63) n = 63;
    }
    put(out, name, n);
}

// Paths are written flat in both modes: only words, integers and refinements have a text.
void put_path(Series* out, const Value* v) {
    if (v->type == T_GET_PATH) put_byte(out, ':');
    if (v->type == T_LIT_PATH) put_byte(out, '\'');
    const Series* s = v->p.series;
    int32_t n = s ? s->length : 0;
    for (int32_t i = 0; i < n; i++) {
        if (i) put_byte(out, '/');
        const Value* e = s->cells() + i;
        switch (e->type) {
            case T_INTEGER: put_int(out, e->p.integer); break;
            case T_WORD: put_sym(out, e->p.name); break;
            case T_SET_WORD:
                put_sym(out, e->p.name);
                put_byte(out, ':');
                break;
            case T_GET_WORD:
                put_byte(out, ':');
                put_sym(out, e->p.name);
                break;
            case T_LIT_WORD:
                put_byte(out, '\'');
                put_sym(out, e->p.name);
                break;
            case T_REFINEMENT:
                put_sym(out, e->p.name);
                put_byte(out, '/');
                break;
            default: put_byte(out, '?'); break;
        }
    }
    if (v->type == T_SET_PATH) put_byte(out, ':');
}

void put_word(Series* out, const Value* v, MoldMode mode) {
    if (mode == MOLD) {
        if (v->type == T_GET_WORD) put_byte(out, ':');
        else if (v->type == T_LIT_WORD) put_byte(out, '\'');
        else if (v->type == T_REFINEMENT) put_byte(out, '/');
    }
    put_sym(out, v->p.name);
    if (mode == MOLD && v->type == T_SET_WORD) put_byte(out, ':');
}

void put_error(Series* out, const Value* v) {
    put(out, "make error! \"");
    mold_error_message(out, v);
    put_byte(out, '"');
}

// ---- the nesting engine ---------------------------------------------------------------------

// The records being written right now (block series, object contexts), so that a record met
// again inside itself is written as a reference instead of looping.  Entries come and go in
// stack order; a linear-probing table keeps the membership test constant-time at any depth.
// Because removals always take the newest entry, clearing its slot leaves the table exactly as
// if that entry had never been added.
class ActiveSet {
public:
    bool contains(const void* key) const {
        if (table_.empty()) return false;
        for (size_t j = home(key);; j = (j + 1) & mask_) {
            if (table_[j] == key) return true;
            if (!table_[j]) return false;
        }
    }
    void push(const void* key) {
        if ((order_.size() + 1) * 2 > table_.size()) grow();
        order_.push_back(key);
        place(key);
    }
    void pop() {
        const void* key = order_.back();
        order_.pop_back();
        size_t j = home(key);
        while (table_[j] != key) j = (j + 1) & mask_;
        table_[j] = nullptr;
    }
    size_t size() const { return order_.size(); }
    // Gives back the memory of an unusually deep mold once it is over.
    void trim() {
        if (order_.empty() && table_.size() > 4096) {
            std::vector<const void*>().swap(table_);
            std::vector<const void*>().swap(order_);
            mask_ = 0;
        }
    }

private:
    size_t home(const void* key) const {
        uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
        return size_t(h >> 32) & mask_;
    }
    void place(const void* key) {
        size_t j = home(key);
        while (table_[j]) j = (j + 1) & mask_;
        table_[j] = key;
    }
    void grow() {
        size_t cap = table_.empty() ? 64 : table_.size() * 2;
        table_.assign(cap, nullptr);
        mask_ = cap - 1;
        for (const void* key : order_) place(key);  // in insertion order, as the rule needs
    }
    // The keys only identify records that the molded value keeps alive; they are never
    // followed, so the tables may live outside the collector's view.
    std::vector<const void*> table_;
    std::vector<const void*> order_;
    size_t mask_ = 0;
};

enum FrameKind : uint8_t { FR_BLOCK, FR_OBJECT, FR_PORT, FR_FUNCTION };

struct Frame {
    union {
        Series* series;        // FR_BLOCK
        Context* context;      // FR_OBJECT, FR_PORT
        FunctionRecord* function;  // FR_FUNCTION
    };
    int32_t pos;      // next element, field or stage
    int32_t level;    // the level to restore when the frame closes
    uint8_t kind;
    uint8_t mode;
    uint8_t closer;   // blocks: ']' or ')', 0 for a formed block
    uint8_t active;   // the record was added to the active set
    uint8_t wrote;    // an element or field has been written
    uint8_t breaks;   // blocks: an element started a new line
};

gc_vector<Frame> frames;
ActiveSet active;
int mold_depth = 0;  // nested entries through mold_value (a struct writer molding its fields)

void emit(Series* out, const Value* v, MoldMode mode);

Frame& push_frame(uint8_t kind, MoldMode mode) {
    Frame f{};
    f.kind = kind;
    f.mode = uint8_t(mode);
    f.level = mold_level;
    frames.push_back(f);
    return frames.back();
}

void open_block(Series* out, const Value* v, MoldMode mode) {
    bool paren = v->type == T_PAREN;
    Series* s = v->p.series;
    if (!s) {
        if (mode == MOLD || paren) put_cstr(out, paren ? "()" : "[]");
        return;
    }
    if (active.contains(s)) {
        if (mode == MOLD || paren) put_cstr(out, paren ? "(...)" : "[...]");
        else put(out, "...");
        return;
    }
    uint8_t closer = mode == MOLD || paren ? (paren ? ')' : ']') : 0;
    if (closer) put_byte(out, paren ? '(' : '[');
    active.push(s);
    Frame& f = push_frame(FR_BLOCK, mode);
    f.series = s;
    f.pos = v->index < 0 ? 0 : v->index;
    f.closer = closer;
    f.active = 1;
    mold_level++;
}

void open_object(Series* out, const Value* v, MoldMode mode) {
    Context* c = v->p.context;
    if (!c) {
        put(out, "make object! []");
        return;
    }
    bool port = context_is_port(c);
    if (active.contains(c)) {
        put_cstr(out, port ? "make port! [...]" : "make object! [...]");
        return;
    }
    active.push(c);
    if (port && mode == FORM) {
        // A formed port lists its fields at the current level, with no header.
        Frame& f = push_frame(FR_PORT, FORM);
        f.context = c;
        f.active = 1;
        return;
    }
    put_cstr(out, port ? "make port! [" : "make object! [");
    Frame& f = push_frame(port ? FR_PORT : FR_OBJECT, mode);
    f.context = c;
    f.active = 1;
    mold_level++;
}

void open_function(Series* out, const Value* v) {
    FunctionRecord* fn = v->p.function;
    if (!fn) {
        put(out, "?function");
        return;
    }
    put(out, "func ");
    Frame& f = push_frame(FR_FUNCTION, MOLD);
    f.function = fn;
}

// Writes a value: scalars at once, nested values by pushing a frame.
void emit(Series* out, const Value* v, MoldMode mode) {
    switch (v->type) {
        case T_NONE:
            if (mold_all && mode == MOLD) put(out, "#[none]");
            else put(out, "none");
            return;
        case T_UNSET: put(out, "unset"); return;
        case T_LOGIC:
            if (mold_all && mode == MOLD) put_cstr(out, v->p.flag ? "#[true]" : "#[false]");
            else put_cstr(out, v->p.flag ? "true" : "false");
            return;
        case T_INTEGER: put_int(out, v->p.integer); return;
        case T_DECIMAL: put_decimal(out, v->p.decimal); return;
        case T_CHAR: put_char(out, v->p.chr, mode); return;
        case T_TUPLE: put_tuple(out, v); return;
        case T_PAIR: {
            char* w = room(out, 48);
            w = write_int(w, v->p.pair.x);
            *w++ = 'x';
            commit(out, write_int(w, v->p.pair.y));
            return;
        }
        case T_STRING:
        case T_FILE:
        case T_URL:
        case T_EMAIL:
        case T_ISSUE:
        case T_TAG: put_any_string(out, v, mode); return;
        case T_BINARY: put_binary(out, v); return;
        case T_BLOCK:
        case T_PAREN: open_block(out, v, mode); return;
        case T_WORD:
        case T_SET_WORD:
        case T_GET_WORD:
        case T_LIT_WORD:
        case T_REFINEMENT: put_word(out, v, mode); return;
        case T_PATH:
        case T_SET_PATH:
        case T_GET_PATH:
        case T_LIT_PATH: put_path(out, v); return;
        case T_OBJECT: open_object(out, v, mode); return;
        case T_FUNCTION: open_function(out, v); return;
        case T_NATIVE: put(out, "?native"); return;
        case T_DATATYPE: put_datatype(out, v, mode); return;
        case T_ERROR: put_error(out, v); return;
        case T_TIME: put_time(out, v->p.time.seconds, v->p.time.nanoseconds); return;
        case T_DATE: put_date(out, v); return;
        case T_MONEY: put_money(out, v->p.money); return;
        case T_BITSET: put_bitset(out, v); return;
        case T_IMAGE:
        case T_LIBRARY:
        case T_ROUTINE:
        case T_STRUCT:
            // Written by the subsystem that defines the type; without it, the type's name
            // (library, routine) or "?".
            if (auto m = type_ops(v->type).mold) m(out, v, mode);
            else if (v->type == T_LIBRARY) put(out, "library");
            else if (v->type == T_ROUTINE) put(out, "routine");
            else put_byte(out, '?');
            return;
        default: put_byte(out, '?'); return;  // op!, vector! and anything unknown
    }
}

void close_frame() {
    Frame& f = frames.back();
    mold_level = f.level;
    if (f.active) active.pop();
    frames.pop_back();
}

// One step of the innermost frame: writes its next element or field, or closes it.
void step(Series* out) {
    Frame& f = frames.back();
    MoldMode mode = MoldMode(f.mode);
    switch (f.kind) {
        case FR_BLOCK: {
            const Series* s = f.series;
            if (f.pos < s->length) {
                int32_t i = f.pos++;
                if (f.wrote) put_byte(out, ' ');
                f.wrote = 1;
                if (mode == MOLD && series_get_newline(s, i)) {
                    f.breaks = 1;
                    put_newline_indent(out, f.level + 1);
                }
                emit(out, s->cells() + i, mode);
                return;
            }
            if (mode == MOLD && (f.breaks || s->tail_newline)) put_newline_indent(out, f.level);
            if (f.closer) put_byte(out, char(f.closer));
            close_frame();
            return;
        }
        case FR_OBJECT: {
            const Context* c = f.context;
            Symbol* self = names().self;
            while (f.pos < c->count && c->names[f.pos] == self) f.pos++;
            if (f.pos < c->count) {
                int32_t i = f.pos++;
                put_newline_indent(out, f.level + 1);
                put_sym(out, c->names[i]);
                put(out, ": ");
                Value field = c->values[i];
                if (field.type == T_WORD) field.type = T_LIT_WORD;
                emit(out, &field, mode);
                return;
            }
            put_newline_indent(out, f.level);
            put_byte(out, ']');
            close_frame();
            return;
        }
        case FR_PORT: {
            const Context* c = f.context;
            if (f.pos < PORT_FIELD_COUNT) {
                int32_t i = f.pos++;
                Value field{};
                if (const Value* found = context_find(c, names().port_fields[i])) field = *found;
                // A password never leaves a port through its text (mold, form, print, save):
                // the field is written as none; `port/pass` still reads it.
                if (names().port_fields[i] == names().pass) value_none(&field);
                if (mode == MOLD) {
                    put_newline_indent(out, f.level + 1);
                    if (field.type == T_WORD) field.type = T_LIT_WORD;
                } else if (i > 0) {
                    put_newline_indent(out, f.level);
                }
                put_cstr(out, PORT_FIELDS[i]);
                put(out, ": ");
                emit(out, &field, MOLD);  // a formed port still molds its values; words stay plain
                return;
            }
            if (mode == MOLD) {
                put_newline_indent(out, f.level);
                put_byte(out, ']');
            } else {
                put_byte(out, '\n');
            }
            close_frame();
            return;
        }
        case FR_FUNCTION: {
            FunctionRecord* fn = f.function;
            int32_t stage = f.pos++;
            if (stage == 0) emit(out, &fn->spec, MOLD);
            else if (stage == 1) emit(out, &fn->body, MOLD);
            else close_frame();
            return;
        }
    }
}

// Restores the frame stack, the active set and the level when a mold ends, normally or by an
// error raised while writing (the output series running out of room).
struct MoldScope {
    size_t base_frames;
    size_t base_active;
    int level;
    MoldScope() : base_frames(frames.size()), base_active(active.size()), level(mold_level) {
        if (++mold_depth > 64) {
            mold_depth--;
            raise_error("stack-overflow", "mold");
        }
    }
    ~MoldScope() {
        while (active.size() > base_active) active.pop();
        frames.resize(base_frames);
        mold_level = level;
        if (--mold_depth == 0 && frames.capacity() > 4096) {
            gc_vector<Frame>().swap(frames);
            active.trim();
        }
    }
};

}  // namespace

void mold_value(Series* out, const Value* v, MoldMode mode) {
    if (out->kind != KIND_TEXT) {
        // The writers keep a terminator after the text; other kinds get the bytes appended.
        if (out->kind != KIND_BYTES) raise_error("invalid-arg", "mold");
        Series* text = series_new(KIND_TEXT, 32);
        mold_value(text, v, mode);
        series_append_bytes(out, text->data, size_t(text->length));
        return;
    }
    MoldScope scope;
    emit(out, v, mode);
    while (frames.size() > scope.base_frames) step(out);
}

void mold_to_string(Value* result, const Value* v, MoldMode mode) {
    Series* s = series_new(KIND_TEXT, 32);
    mold_value(s, v, mode);
    value_series(result, T_STRING, s);
}

const char* mold_to_text(const Value* v, MoldMode mode, size_t* length) {
    Series* s = series_new(KIND_TEXT, 32);
    mold_value(s, v, mode);
    if (length) *length = size_t(s->length);
    return s->text();
}

void mold_error_message(Series* out, const Value* v) {
    const ErrorRecord* e = v->type == T_ERROR ? v->p.error.record : nullptr;
    if (!e || !e->id || !*e->id) put(out, "error");
    else put_cstr(out, e->id);
    if (!e) return;
    const char* args[3] = {e->arg1, e->arg2, e->arg3};
    uint32_t kinds[3] = {e->arg1_kind, e->arg2_kind, e->arg3_kind};
    for (int i = 0; i < 3; i++) {
        if (kinds[i] == 0 || !args[i] || !*args[i]) continue;
        put_byte(out, ' ');
        put_cstr(out, args[i]);
    }
}

void mold_escape_bytes(Series* out, const uint8_t* bytes, size_t length) {
    put_escaped(out, bytes, length);
}

// ---- natives ------------------------------------------------------------------------------

VEMLA_NATIVE(mold, "value /only /all /flat") {
    Value v = args[arg_mold::value];
    {
        MoldAllGuard all(value_is_true(&args[arg_mold::all]));
        mold_to_string(result, &v, MOLD);
    }
    bool only = value_is_true(&args[arg_mold::only]);
    Series* s = result->p.series;
    if (only && (v.type == T_BLOCK || v.type == T_PAREN) && s->length > 1) {
        // Drop the brackets; a line break before the closer stays.
        std::memmove(s->text(), s->text() + 1, size_t(s->length - 2));
        series_set_length(s, s->length - 2);
    }
}

VEMLA_NATIVE(form, "value") { mold_to_string(result, &args[arg_form::value], FORM); }

}  // namespace vemla

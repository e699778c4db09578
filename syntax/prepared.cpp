// The prepared form of loaded code.
//
// Image layout: the four bytes "VMP1"; the count of spellings, then each spelling as its
// length and bytes; then the root value.  A value is its type byte, its extra field and its
// index (zigzag), then by type: a spelling number (words); the series' length and elements
// (blocks, parens, paths: first the closing-line-break byte and a flag byte, then one new-line
// byte per element when the flag is 1); the series' length and bytes (texts, binaries,
// bitsets); or the sixteen payload bytes as they are (scalars).  Numbers are unsigned LEB128.
#include "syntax/prepared.hpp"

#include "core/names.hpp"
#include "core/series.hpp"

#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vemla {

namespace {

// prepared_read compares these four bytes before it parses anything else, and refuses an image
// that lacks them.
constexpr char MAGIC[4] = {'V', 'M', 'P', '1'};
// Nesting deeper than this is refused by the writer (the text is scanned instead), so that
// neither side recurses without bound.
constexpr int MAX_DEPTH = 1000;

// Sorts types by how the image stores their payload. The writer, the reader and prepared_same all
// branch on it, and each refuses CLASS_OTHER.
enum Class { CLASS_OTHER, CLASS_WORD, CLASS_CELLS, CLASS_BYTES, CLASS_SCALAR };

Class class_of(uint32_t type) {
    switch (type) {
        case T_WORD: case T_SET_WORD: case T_GET_WORD: case T_LIT_WORD: case T_REFINEMENT:
            return CLASS_WORD;
        case T_BLOCK: case T_PAREN: case T_PATH: case T_SET_PATH: case T_GET_PATH:
        case T_LIT_PATH:
            return CLASS_CELLS;
        case T_STRING: case T_BINARY: case T_FILE: case T_URL: case T_EMAIL: case T_ISSUE:
        case T_TAG: case T_BITSET:
            return CLASS_BYTES;
        case T_NONE: case T_UNSET: case T_LOGIC: case T_INTEGER: case T_DECIMAL: case T_CHAR:
        case T_TUPLE: case T_PAIR: case T_DATATYPE: case T_TIME: case T_DATE: case T_MONEY:
            return CLASS_SCALAR;
        default: return CLASS_OTHER;
    }
}

// Meant only for byte-class types. Binary and bitset are byte series; string, file, url, email,
// issue and tag are text. The writer refuses a series whose kind disagrees, and the reader makes a
// series of this kind.
uint32_t kind_of(uint32_t type) {
    return type == T_BINARY || type == T_BITSET ? KIND_BYTES : KIND_TEXT;
}

// ---- writing --------------------------------------------------------------------------------

struct Writer {
    // Holds only the encoded values. prepared_write puts the spelling table in front of them once
    // the walk is complete.
    std::string body;
    // Spellings in order of first appearance; a spelling's position here is the number written for
    // it.
    std::vector<const Symbol*> spellings;
    std::unordered_map<const Symbol*, uint32_t> numbers;
    // Every series already written, so a series reached twice, including one that contains itself,
    // is refused.
    std::unordered_set<const Series*> seen;
    std::string* why;

    // Unsigned LEB128, low seven bits first. For example, 300 gives 0xAC (0x2C with the high bit
    // set) and then 0x02.
    void number(uint64_t n) {
        while (n >= 0x80) {
            body += char(uint8_t(n) | 0x80);
            n >>= 7;
        }
        body += char(n);
    }
    void bytes(const void* data, size_t n) { body.append(static_cast<const char*>(data), n); }

    // Records the reason and returns false, so a caller can write `return refuse(...)`.
    bool refuse(const char* reason) {
        *why = reason;
        return false;
    }

    // Head bytes may already be in `body` when a later check refuses. prepared_write then drops
    // the whole body and leaves `out` untouched.
    bool value(const Value& v, int depth) {
        if (depth > MAX_DEPTH) return refuse("nested too deeply");
        Class c = class_of(v.type);
        if (c == CLASS_OTHER) return refuse("a value the scanner does not make");
        if (v.binding) return refuse("a bound word");
        body += char(v.type);
        number(v.extra);
        // Zigzag keeps small negative indexes in one byte: -1 becomes 1, 1 becomes 2 and -2
        // becomes 3.
        number(uint64_t(int64_t(v.index) << 1 ^ int64_t(v.index) >> 63));
        if (c == CLASS_WORD) {
            // The candidate number is the current table size, so a new spelling gets the next
            // number and a repeated one keeps its first. The words a b a are written as 0 1 0.
            auto [it, added] = numbers.try_emplace(v.p.name, uint32_t(spellings.size()));
            if (added) spellings.push_back(v.p.name);
            number(it->second);
            return true;
        }
        if (c == CLASS_SCALAR) {
            // The payload is copied raw, exactly the number of bytes the reader copies back.
            bytes(&v.p, sizeof v.p);
            return true;
        }
        const Series* s = v.p.series;
        if (!s) return refuse("a series value without its series");
        if (!seen.insert(s).second) return refuse("a series shared by two values");
        if (series_source(s)) return refuse("a block with source lines");
        number(uint64_t(s->length));
        if (c == CLASS_BYTES) {
            if (s->kind != kind_of(v.type)) return refuse("a series of the wrong kind");
            bytes(s->bytes(), size_t(s->length));
            return true;
        }
        if (s->kind != KIND_CELLS) return refuse("a block without cells");
        // The closing line-break byte, then a flag byte. The per-element flags follow only when at
        // least one element has a line break.
        body += char(s->tail_newline ? 1 : 0);
        const uint8_t* flags = series_flags(s);
        bool any = flags && std::memchr(flags, 1, size_t(s->length));
        body += char(any ? 1 : 0);
        if (any) bytes(flags, size_t(s->length));
        // Each element goes one level deeper. The first refusal ends the whole write.
        for (int32_t i = 0; i < s->length; i++)
            if (!value(s->cells()[i], depth + 1)) return false;
        return true;
    }
};

// ---- reading --------------------------------------------------------------------------------

struct Reader {
    // The read cursor. It only moves forward and is checked against `end` before every byte is
    // taken.
    const uint8_t* p;
    const uint8_t* end;
    // Indexed by the spelling numbers found in word values, in the order the table was read.
    std::vector<Symbol*> spellings;

    // False when the image ends mid-number or when ten bytes all carry the continuation bit. Bits
    // past the 64th are dropped.
    bool number(uint64_t* n) {
        if (p < end && *p < 0x80) {  // most numbers take one byte
            *n = *p++;
            return true;
        }
        uint64_t result = 0;
        for (int shift = 0; shift < 64 && p < end; shift += 7) {
            uint8_t b = *p++;
            result |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80)) {
                *n = result;
                return true;
            }
        }
        return false;
    }
    // A count of things of at least `unit` bytes each that the rest of the image can hold.
    bool count(uint64_t* n, size_t unit) {
        // Each count must fit in a series and must fit in the bytes that remain. A length of 10
        // with unit 3 needs 30 bytes left, so a damaged count cannot cause a large allocation.
        return number(n) && *n <= uint64_t(SERIES_MAX) && *n * unit <= uint64_t(end - p);
    }

    bool value(Value* v, int depth) {
        if (depth > MAX_DEPTH || p >= end) return false;
        uint32_t type = *p++;
        Class c = class_of(type);
        uint64_t extra, index;
        // The type is a single byte. `extra` must fit the 16-bit field it is stored in.
        if (c == CLASS_OTHER || !number(&extra) || !number(&index) || extra > 0xffff)
            return false;
        // Reverses the writer's zigzag: 3 becomes -2 and 2 becomes 1. The index must then fit in
        // 32 bits.
        int64_t signed_index = int64_t(index >> 1) ^ -int64_t(index & 1);
        if (signed_index < INT32_MIN || signed_index > INT32_MAX) return false;
        value_clear(v);
        v->type = uint16_t(type);
        v->extra = uint16_t(extra);
        v->index = int32_t(signed_index);
        if (c == CLASS_WORD) {
            uint64_t n;
            // The number must fall inside the table read in the header; there is no other way to
            // reach a spelling.
            if (!number(&n) || n >= spellings.size()) return false;
            v->p.name = spellings[size_t(n)];
            return true;
        }
        if (c == CLASS_SCALAR) {
            if (size_t(end - p) < sizeof v->p) return false;
            std::memcpy(&v->p, p, sizeof v->p);
            p += sizeof v->p;
            // A raw payload is still checked where a bad field could index past a table: the
            // datatype code and the tuple length.
            if (type == T_DATATYPE && v->p.code >= uint32_t(TYPE_NAME_COUNT)) return false;
            if (type == T_TUPLE && v->extra > MAX_TUPLE) return false;
            return true;
        }
        uint64_t length;
        if (c == CLASS_BYTES) {
            // The series is made with room for `length` bytes, filled, and only then given its
            // length.
            if (!count(&length, 1)) return false;
            Series* s = series_new(kind_of(type), int32_t(length));
            std::memcpy(s->bytes(), p, size_t(length));
            p += length;
            series_set_length(s, int32_t(length));
            v->p.series = s;
            return true;
        }
        // Each element takes at least three bytes (type, extra, index).
        if (!count(&length, 3) || end - p < 2) return false;
        Series* s = series_new(KIND_CELLS, int32_t(length));
        v->p.series = s;  // reachable from here on, for the collector
        s->tail_newline = *p++ ? 1 : 0;
        uint8_t has_flags = *p++;
        // The flag byte must be exactly 0 or 1, and when it is 1 there must be `length` flag bytes
        // left.
        if (has_flags > 1 || (has_flags && size_t(end - p) < length)) return false;
        if (has_flags) {
            std::memcpy(series_newline_flags(s), p, size_t(length));
            p += length;
        }
        // The cells are made in place; the series is whole (its length set) only at the end.
        for (uint64_t i = 0; i < length; i++)
            if (!value(s->cells() + i, depth + 1)) return false;
        series_set_length(s, int32_t(length));
        return true;
    }
};

}  // namespace

// The values are written first because the spelling table is complete only after the walk. The
// head is built separately and placed before them. `out` grows only when everything succeeds, and
// a null `why` sends the reason to a local string.
bool prepared_write(const Value* block, std::string* out, std::string* why) {
    std::string reason;
    Writer w;
    w.why = why ? why : &reason;
    if (block->type != T_BLOCK || block->index != 0) return w.refuse("not a block at its head");
    if (!w.value(*block, 0)) return false;
    std::string head(MAGIC, sizeof MAGIC);
    Writer h;  // only its number encoder
    // The count of spellings, then each spelling's length and bytes.
    h.number(w.spellings.size());
    for (const Symbol* s : w.spellings) {
        h.number(s->length);
        h.bytes(s->text, s->length);
    }
    out->append(head).append(h.body).append(w.body);
    return true;
}

// Reads the spelling table and interns it before the root value, since word values refer to it by
// number. An empty spelling is refused.
bool prepared_read(Value* out, const uint8_t* image, size_t size) {
    if (size < sizeof MAGIC || std::memcmp(image, MAGIC, sizeof MAGIC) != 0) return false;
    Reader r{image + sizeof MAGIC, image + size, {}};
    uint64_t count;
    if (!r.count(&count, 1)) return false;
    r.spellings.reserve(size_t(count));
    for (uint64_t i = 0; i < count; i++) {
        uint64_t length;
        if (!r.count(&length, 1) || length == 0) return false;
        r.spellings.push_back(intern(reinterpret_cast<const char*>(r.p), size_t(length)));
        r.p += length;
    }
    Value v;
    // The root must use up the image exactly and must be a block. Only then is `out` written.
    if (!r.value(&v, 0) || r.p != r.end || v.type != T_BLOCK) return false;
    *out = v;
    return true;
}

// Walks both values together and stops at the first difference, naming it in `why`. The depth
// limit is the same one the writer and reader keep.
bool prepared_same(const Value* a, const Value* b, std::string* why) {
    std::string reason;
    std::string& w = why ? *why : reason;
    struct Compare {
        std::string& why;
        bool differ(const char* what) {
            why = what;
            return false;
        }
        bool same(const Value& a, const Value& b, int depth) {
            if (depth > MAX_DEPTH) return differ("nested too deeply");
            if (a.type != b.type || a.extra != b.extra || a.index != b.index)
                return differ("head fields");
            if (a.binding != b.binding) return differ("binding");
            Class c = class_of(a.type);
            if (c == CLASS_OTHER) return differ("a value the scanner does not make");
            // Words match only when both resolve to the same interned symbol.
            if (c == CLASS_WORD) return a.p.name == b.p.name || differ("spelling");
            if (c == CLASS_SCALAR)
                return std::memcmp(&a.p, &b.p, sizeof a.p) == 0 || differ("payload");
            const Series* s = a.p.series;
            const Series* t = b.p.series;
            // A missing series on either side counts as a difference, even when both are missing.
            if (!s || !t || s->kind != t->kind || s->length != t->length)
                return differ("series kind or length");
            if (c == CLASS_BYTES)
                return std::memcmp(s->bytes(), t->bytes(), size_t(s->length)) == 0 ||
                       differ("series bytes");
            if (s->tail_newline != t->tail_newline) return differ("closing line break");
            for (int32_t i = 0; i < s->length; i++) {
                // Each element's line-break flag is compared before its value, so the reason names
                // the flag first when both differ.
                if (series_get_newline(s, i) != series_get_newline(t, i))
                    return differ("new-line flag");
                if (!same(s->cells()[i], t->cells()[i], depth + 1)) return false;
            }
            return true;
        }
    };
    return Compare{w}.same(*a, *b, 0);
}

}  // namespace vemla

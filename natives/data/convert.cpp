// Conversions: `to`, the to-... natives (one handler, the target datatype as its constant),
// `construct`, `as-string` and `as-binary`.  Text becomes values through the scanner and values
// become text through the former; every reader here is bounded by the series length, so text
// holding zero bytes or ending anywhere converts without reading past it.
#include "natives/data/convert.hpp"

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "core/typeops.hpp"
#include "eval/natives.hpp"
#include "eval/object.hpp"
#include "natives/data/bitset.hpp"
#include "natives/scalar/datetime.hpp"
#include "syntax/mold.hpp"
#include "syntax/scanner.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace vemla {

namespace {

// ---- text of values ----------------------------------------------------------------------

struct Span {
    // Not assumed to end in a terminator; every reader in this file stops at length, so zero bytes
    // inside the text are read like any other byte.
    const char* text;
    size_t length;
};

// The elements of a text or byte series from the value's position (a position past the tail
// gives nothing).
Span series_span(const Value* v) {
    const Series* s = v->p.series;
    // The index is clamped into 0..length, so a series of length 5 at index 7 gives an empty span
    // and a negative index gives the whole series.
    int32_t from = std::clamp(v->index, 0, s->length);
    return {reinterpret_cast<const char*>(s->bytes()) + from, size_t(s->length - from)};
}

// Every byte of a byte series, from its head.
Span series_whole(const Value* v) {
    // The value's index is ignored here, unlike series_span.
    const Series* s = v->p.series;
    return {reinterpret_cast<const char*>(s->bytes()), size_t(s->length)};
}

Span form_span(const Value* v) {
    size_t n = 0;
    // mold_to_text in FORM mode reports the text's length through n, and the span uses that length
    // rather than searching for a terminator.
    const char* text = mold_to_text(v, FORM, &n);
    return {text, n};
}

// The text a string-like spec gives: its bytes from the index for any-string! values, else
// its form text.
Span text_of(const Value* v) { return is_any_string(v->type) ? series_span(v) : form_span(v); }

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Space and the control bytes 9 to 13: tab, line feed, vertical tab, form feed and carriage
// return.
inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads an optional sign and decimal digits at *pos, saturating at the 64-bit limits.
// Returns whether any digit was read; *pos moves past what was read.
bool read_integer(Span t, size_t* pos, int64_t* out) {
    // Worked example: "-42x" from 0 reads 42 with negative set, leaves *pos at 3 and gives -42; a
    // lone "+" or "-" reads no digit and leaves *pos unchanged.
    size_t i = *pos;
    bool negative = false;
    if (i < t.length && (t.text[i] == '+' || t.text[i] == '-')) negative = t.text[i++] == '-';
    size_t start = i;
    uint64_t magnitude = 0;
    // A negative number may reach a magnitude one above INT64_MAX so that INT64_MIN itself is
    // reachable; a longer run of digits stays pinned at the limit, so "99999999999999999999" gives
    // INT64_MAX.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    for (; i < t.length && is_digit(t.text[i]); i++) {
        uint64_t d = uint64_t(t.text[i] - '0');
        // Comparing magnitude with (limit - d) / 10 before multiplying keeps magnitude * 10 + d
        // from passing limit in unsigned arithmetic; once saturated, magnitude stays at limit for
        // every later digit.
        magnitude = magnitude > (limit - d) / 10 ? limit : magnitude * 10 + d;
    }
    if (i == start) return false;
    *pos = i;
    *out = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return true;
}

// Never returns; the error carries the name of the datatype that could not hold the result.
[[noreturn]] void out_of_range(uint32_t type) { raise_error("out-of-range", datatype_name(type)); }

// ---- numbers -------------------------------------------------------------------------------

void to_integer(Value* result, const Value* v) {
    // Datatypes without a case below, such as none! or block!, give 0 rather than raising.
    switch (v->type) {
        case T_INTEGER: *result = *v; return;
        case T_LOGIC: value_integer(result, v->p.flag ? 1 : 0); return;
        case T_DECIMAL: {
            // Truncation toward zero: 2.9 gives 2 and -2.9 gives -2. The negated range test also
            // fails for NaN and infinities, which raise out-of-range; 2^63 itself is excluded
            // because it does not fit.
            double d = std::trunc(v->p.decimal);
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) out_of_range(T_INTEGER);
            value_integer(result, int64_t(d));
            return;
        }
        case T_CHAR: value_integer(result, v->p.chr); return;
        case T_PAIR: value_integer(result, v->p.pair.x); return;
        // Whole seconds only; the nanoseconds are dropped.
        case T_TIME: value_integer(result, v->p.time.seconds); return;
        // Money is held in ten-thousandths and integer division truncates toward zero, so a stored
        // 129999 gives 12 and -15000 gives -1.
        case T_MONEY: value_integer(result, v->p.money / 10000); return;
        case T_STRING: {
            // White space, a sign and digits; whatever follows the digits is ignored.
            Span t = series_span(v);
            // Worked example: "  -17 apples" skips two spaces, reads -17 and ignores the rest;
            // "apples" reads no digit and raises with that text. Reading starts at the string's
            // position, not its head.
            size_t i = 0;
            while (i < t.length && is_space(t.text[i])) i++;
            int64_t n = 0;
            if (!read_integer(t, &i, &n)) {
                std::string text(t.text, t.length);
                raise_error("invalid-arg", "to-integer", text.c_str());
            }
            value_integer(result, n);
            return;
        }
        default: value_integer(result, 0); return;
    }
}

void to_decimal(Value* result, const Value* v) {
    switch (v->type) {
        case T_DECIMAL: *result = *v; return;
        case T_INTEGER: value_decimal(result, double(v->p.integer)); return;
        case T_TIME:
            value_decimal(result, double(v->p.time.seconds) + v->p.time.nanoseconds / 1e9);
            return;
        // Ten-thousandths back to units: a stored 125000 gives 12.5.
        case T_MONEY: value_decimal(result, double(v->p.money) / 10000.0); return;
        case T_STRING: {
            Span t = series_span(v);
            double d = 0.0;
            // read_decimal gets the span's length, so it reads no further than the string's tail;
            // d starts at 0.0.
            read_decimal(t.text, t.length, &d);
            value_decimal(result, d);
            return;
        }
        default: value_decimal(result, 0.0); return;
    }
}

void to_char(Value* result, const Value* v) {
    switch (v->type) {
        case T_CHAR: *result = *v; return;
        // The conversion keeps the low byte: 65 gives A and 321 also gives A, while -1 gives byte
        // 255.
        case T_INTEGER: value_char(result, uint8_t(v->p.integer)); return;
        case T_STRING: {
            Span t = series_span(v);
            // An empty string, or one positioned at its tail, gives the char with byte 0.
            value_char(result, t.length ? uint8_t(t.text[0]) : 0);
            return;
        }
        default: value_char(result, 0); return;
    }
}

void to_money(Value* result, const Value* v) {
    switch (v->type) {
        case T_MONEY: *result = *v; return;
        case T_INTEGER: {
            // The product is formed in 128 bits so an integer whose ten-thousandfold leaves the
            // 64-bit range is caught by the comparison below instead of wrapping.
            __int128 amount = static_cast<__int128>(v->p.integer) * 10000;
            if (amount > INT64_MAX || amount < INT64_MIN) out_of_range(T_MONEY);
            value_money(result, int64_t(amount));
            return;
        }
        case T_DECIMAL: {
            // Rounded half away from zero to hundredths.
            long double amount = std::round(static_cast<long double>(v->p.decimal) * 100) * 100;
            if (!(amount >= -9223372036854775808.0L && amount < 9223372036854775808.0L))
                out_of_range(T_MONEY);
            value_money(result, int64_t(amount));
            return;
        }
        default: value_money(result, 0); return;
    }
}

// ---- tuples and pairs ----------------------------------------------------------------------

inline uint8_t clamp_byte(int64_t n) { return uint8_t(std::clamp<int64_t>(n, 0, 255)); }

// A tuple of no components: what text holding no number gives.
void empty_tuple(Value* result) {
    value_clear(result);
    result->type = T_TUPLE;
}

// Components counted to at least three, the missing ones zero.
void padded_tuple(Value* result, uint8_t* components, int count) {
    // The caller's array must hold at least three bytes; every caller here passes a MAX_TUPLE
    // array. One component, 7, becomes 7.0.0; zero components become 0.0.0.
    for (int i = count; i < 3; i++) components[i] = 0;
    value_tuple_n(result, components, std::max(count, 3));
}

void to_tuple(Value* result, const Value* v) {
    switch (v->type) {
        case T_TUPLE: *result = *v; return;
        case T_INTEGER:
        case T_DECIMAL:
        case T_CHAR: {
            // The four bytes of the number, most significant first; a last byte of 255 makes a
            // tuple of three.
            uint32_t n = uint32_t(number_of(v, T_TUPLE));
            value_tuple(result, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n));
            return;
        }
        case T_PAIR:
            // x and y keep their low bytes as the first two components, with a third of 0 and the
            // same last byte of 255 described above.
            value_tuple(result, uint8_t(v->p.pair.x), uint8_t(v->p.pair.y), 0, 255);
            return;
        case T_STRING: {
            Span t = series_span(v);
            uint8_t c[MAX_TUPLE];
            int count = 0;
            size_t i = 0;
            // Worked example: "192.168.1" gives 192.168.1, "1.2" pads to 1.2.0, "300.5" clamps to
            // 255.5.0, and "1.2.x" stops after the dot with 1.2.0. Text not beginning with a
            // digit, leading space included, gives the empty tuple.
            while (count < MAX_TUPLE && i < t.length && is_digit(t.text[i])) {
                int64_t n = 0;
                for (; i < t.length && is_digit(t.text[i]); i++)
                    if (n < 1000) n = n * 10 + (t.text[i] - '0');
                c[count++] = clamp_byte(n);
                if (i < t.length && t.text[i] == '.') i++;
                else break;
            }
            if (count == 0) empty_tuple(result);
            else padded_tuple(result, c, count);
            return;
        }
        case T_BINARY: {
            // The first bytes of the series, from its head.
            Span t = series_whole(v);
            const uint8_t* b = reinterpret_cast<const uint8_t*>(t.text);
            uint8_t c[4] = {0, 0, 0, 0};
            std::memcpy(c, b, std::min<size_t>(t.length, 4));
            if (t.length >= 4) value_tuple(result, c[0], c[1], c[2], c[3]);
            else value_tuple_n(result, c, 3);
            return;
        }
        case T_BLOCK:
        case T_PAREN: {
            const Series* s = v->p.series;
            int32_t from = std::clamp(v->index, 0, s->length);
            int32_t count = s->length - from;
            // A block of up to MAX_TUPLE elements fits; one more raises before any element is
            // read.
            if (count > MAX_TUPLE) raise_error("out-of-range", "11");
            uint8_t c[MAX_TUPLE];
            for (int32_t i = 0; i < count; i++) c[i] = clamp_byte(number_of(s->cells() + from + i, T_TUPLE));
            padded_tuple(result, c, count);
            return;
        }
        default: value_tuple(result, 0, 0, 0, 0); return;
    }
}

void to_pair(Value* result, const Value* v) {
    switch (v->type) {
        case T_PAIR: *result = *v; return;
        case T_INTEGER:
        case T_DECIMAL:
        case T_CHAR: {
            // Both halves take the same number, rounded for decimals: 3.6 gives 4x4.
            int64_t n = number_of(v, T_PAIR);
            value_pair(result, n, n);
            return;
        }
        // The first two tuple components; any others are dropped.
        case T_TUPLE: value_pair(result, v->p.tuple[0], v->p.tuple[1]); return;
        case T_STRING: {
            // x, then after an x or X the y; without the x, y equals x.
            Span t = series_span(v);
            size_t i = 0;
            while (i < t.length && is_space(t.text[i])) i++;
            int64_t x = 0, y = 0;
            // Worked example: "10x20" gives 10x20, "7" gives 7x7, "x5" reads no x and gives 0x5,
            // and "3x" gives 3x0. A failed read leaves i where it was, so the x test still sees
            // the separator.
            read_integer(t, &i, &x);
            if (i < t.length && (t.text[i] == 'x' || t.text[i] == 'X')) {
                i++;
                read_integer(t, &i, &y);
            } else {
                y = x;
            }
            value_pair(result, x, y);
            return;
        }
        case T_BLOCK:
        case T_PAREN: {
            const Series* s = v->p.series;
            int32_t from = std::clamp(v->index, 0, s->length);
            int32_t count = s->length - from;
            // [3] gives 3x3, [1 2 3] gives 1x2 with the rest ignored, and an empty block 0x0.
            if (count == 0) {
                value_pair(result, 0, 0);
            } else {
                int64_t x = number_of(s->cells() + from, T_PAIR);
                value_pair(result, x, count > 1 ? number_of(s->cells() + from + 1, T_PAIR) : x);
            }
            return;
        }
        default: value_pair(result, 0, 0); return;
    }
}

// ---- times and dates -----------------------------------------------------------------------

void to_time(Value* result, const Value* v) {
    switch (v->type) {
        case T_TIME: *result = *v; return;
        case T_STRING: {
            Span t = series_span(v);
            Value first;
            // Only the first value the scanner finds counts: "10:30 extra" gives 10:30, while text
            // whose first value is no time, such as "hello", gives 0:00.
            scan_value(t.text, t.length, 0, &first);
            if (first.type == T_TIME) *result = first;
            else value_time(result, 0, 0);
            return;
        }
        // The integer is taken as a number of seconds with no nanoseconds.
        case T_INTEGER: value_time(result, v->p.integer, 0); return;
        case T_DECIMAL: {
            // The floor as seconds and the rest, rounded, as nanoseconds.
            double d = v->p.decimal;
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) out_of_range(T_TIME);
            double whole = std::floor(d);
            // The product is formed in 128 bits so it cannot overflow. Worked example: -1.25
            // floors to -2 with a rest of 0.75, giving -2000000000 + 750000000 = -1250000000
            // nanoseconds; a rest that rounds up to a full 1e9 simply adds into the total.
            __int128 total = static_cast<__int128>(whole) * NANOS_PER_SECOND +
                             static_cast<int64_t>(std::llround((d - whole) * 1e9));
            time_from_total(result, total);
            return;
        }
        default: value_time(result, 0, 0); return;
    }
}

void to_date(Value* result, const Value* v) {
    switch (v->type) {
        case T_DATE: *result = *v; return;
        case T_STRING: {
            Span t = series_span(v);
            Value first;
            scan_value(t.text, t.length, 0, &first);
            // As for time: the first scanned value is kept only if it is a date, otherwise the
            // date with day number 0.
            if (first.type == T_DATE) *result = first;
            else value_date(result, 0, false, 0, 0, 0);
            return;
        }
        case T_INTEGER:
            // Day numbers are accepted only within DAY_LIMIT either side of zero; the false flag
            // matches the other time-less dates in this file, true being used only in
            // date_from_block once a time element is present.
            if (v->p.integer > DAY_LIMIT || v->p.integer < -DAY_LIMIT) out_of_range(T_DATE);
            value_date(result, v->p.integer, false, 0, 0, 0);
            return;
        case T_BLOCK:
        case T_PAREN: date_from_block(result, v); return;
        default: value_date(result, 0, false, 0, 0, 0); return;
    }
}

// ---- series --------------------------------------------------------------------------------

void to_binary(Value* result, const Value* v) {
    switch (v->type) {
        case T_BINARY: *result = *v; return;
        case T_CHAR: value_binary(result, &v->p.chr, 1); return;
        // At most MAX_TUPLE bytes of the tuple are copied.
        case T_TUPLE: value_binary(result, v->p.tuple, std::min<uint32_t>(v->extra, MAX_TUPLE)); return;
        case T_STRING: {
            Span t = series_span(v);
            value_binary(result, reinterpret_cast<const uint8_t*>(t.text), t.length);
            return;
        }
        case T_IMAGE: {
            // Each pixel as blue, green, red, transparency.
            const ImageRecord* img = v->p.image;
            // No record, no pixel buffer, or a width or height that is not positive, all give an
            // empty binary.
            size_t n = img && img->pixels && img->width > 0 && img->height > 0
                           ? size_t(img->width) * size_t(img->height)
                           : 0;
            // Keeps n * 4 from exceeding SERIES_MAX, so the int32_t byte count passed to
            // series_new stays in range.
            if (n > size_t(SERIES_MAX) / 4) raise_error("out-of-memory");
            Series* s = series_new(KIND_BYTES, int32_t(n * 4));
            uint8_t* out = s->bytes();
            for (size_t i = 0; i < n; i++) {
                const uint8_t* px = img->pixels + i * 4;
                // The stored pixel's first and third bytes are swapped on the way out; the second
                // and fourth keep their places.
                out[i * 4] = px[2];
                out[i * 4 + 1] = px[1];
                out[i * 4 + 2] = px[0];
                out[i * 4 + 3] = px[3];
            }
            // The series is filled directly through bytes() and only then given its length.
            series_set_length(s, int32_t(n * 4));
            value_series(result, T_BINARY, s);
            return;
        }
        default: {
            // Any other value becomes the bytes of its form text: 42 gives the two bytes of "42".
            Span t = form_span(v);
            value_binary(result, reinterpret_cast<const uint8_t*>(t.text), t.length);
            return;
        }
    }
}

void to_block(Value* result, const Value* v) {
    switch (v->type) {
        case T_BLOCK: *result = *v; return;
        case T_STRING: {
            Span t = series_span(v);
            // A string is loaded from its position, while the binary case below loads from the
            // head whatever its index.
            load_text(result, t.text, t.length);
            result->p.series->tail_newline = 0;
            return;
        }
        case T_BINARY: {
            Span t = series_whole(v);
            load_text(result, t.text, t.length);
            result->p.series->tail_newline = 0;
            return;
        }
        default: {
            Value item = *v;
            value_block(result);
            // Any other value becomes a block holding just that one value.
            series_append_cell(result->p.series, &item, false);
            return;
        }
    }
}

void to_paren(Value* result, const Value* v) {
    if (v->type == T_BLOCK || v->type == T_PAREN) {
        // The paren refers to the same series at the same index rather than a copy, so changes
        // through either are seen by both; paths below copy instead.
        value_series(result, T_PAREN, v->p.series, v->index);
        return;
    }
    Value item = *v;
    value_block_n(result, T_PAREN, 1);
    series_append_cell(result->p.series, &item, false);
}

void to_path(Value* result, uint32_t type, const Value* v) {
    if (v->type == T_BLOCK || v->type == T_PAREN) {
        const Series* s = v->p.series;
        int32_t from = std::clamp(v->index, 0, s->length);
        // A copy of the elements from the position onward, so the path starts at its head.
        value_series(result, type, series_copy(s, from, s->length - from));
        return;
    }
    if (v->type == T_STRING) {
        // Segments between slashes, empty ones skipped: digits make integers, the rest words.
        Span t = series_span(v);
        value_block_n(result, type, 4);
        Series* path = result->p.series;
        size_t i = 0;
        while (i < t.length) {
            size_t start = i;
            while (i < t.length && t.text[i] != '/') i++;
            // i steps past the slash; at the end of the text it lands one past the length and the
            // loop ends.
            size_t end = i++;
            // Empty segments from leading, doubled or trailing slashes are skipped: "/a//12/"
            // gives the path a/12.
            if (end == start) continue;
            bool digits = true;
            // Only segments made of digits alone become integers, so "-3" stays a word; a digit
            // run too long for 64 bits saturates to INT64_MAX.
            for (size_t k = start; k < end && digits; k++) digits = is_digit(t.text[k]);
            Value segment;
            int64_t n = 0;
            size_t pos = start;
            if (digits && read_integer(t, &pos, &n)) value_integer(&segment, n);
            else value_word_len(&segment, T_WORD, t.text + start, end - start);
            series_append_cell(path, &segment, false);
        }
        return;
    }
    if (is_any_word(v->type)) {
        Value word;
        // Any word datatype becomes a plain word with the same name and binding, as the only path
        // element.
        value_word_sym(&word, T_WORD, v->p.name, v->binding);
        value_block_n(result, type, 1);
        series_append_cell(result->p.series, &word, false);
        return;
    }
    // Any other value gives a path with no elements.
    value_block_n(result, type, 1);
}

// Text datatypes: a new value of the given datatype holding the text.
void new_text(Value* result, uint32_t type, Span t) { value_text(result, type, t.text, t.length); }

void to_word(Value* result, uint32_t type, const Value* v) {
    if (is_any_word(v->type)) {
        // Another word keeps its name and binding and changes only its datatype.
        value_word_sym(result, type, v->p.name, v->binding);
        return;
    }
    // Strings give their bytes from the position, anything else its form text.
    Span t = text_of(v);
    value_word_len(result, type, t.text, t.length);
}

// ---- datatypes -----------------------------------------------------------------------------

inline char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

void to_datatype(Value* result, const Value* v) {
    if (v->type == T_DATATYPE) {
        *result = *v;
        return;
    }
    // First the text as a word holding a datatype (so pseudo-types such as series! work), then
    // the names of the datatypes themselves.
    Span t = form_span(v);
    // Letters A to Z are folded to lower case first, so "INTEGER!" and "integer!" match alike.
    std::string folded(t.text, t.length);
    for (char& c : folded) c = fold(c);
    // The folded text is only looked up among symbols that already exist; if there is none, or the
    // word holds no datatype in the current context, the datatype names below are tried.
    if (Symbol* name = intern_lookup(folded.data(), folded.size())) {
        const Value* held = current_find(name);
        if (held && held->type == T_DATATYPE) {
            *result = *held;
            return;
        }
    }
    // Each code from T_NONE to T_BITSET is tried, its name compared by exact length and bytes.
    for (uint32_t code = T_NONE; code <= T_BITSET; code++) {
        const char* n = datatype_name(code);
        if (std::strlen(n) == folded.size() && std::memcmp(n, folded.data(), folded.size()) == 0) {
            value_datatype(result, code);
            return;
        }
    }
    // No match at all gives the datatype with code T_NONE, not an error.
    value_datatype(result, T_NONE);
}

}  // namespace

// ---- shared pieces -----------------------------------------------------------------------------

int64_t number_of(const Value* v, uint32_t type) {
    // The type argument serves only to name the datatype in an out-of-range error.
    switch (v->type) {
        case T_INTEGER: return v->p.integer;
        case T_CHAR: return v->p.chr;
        case T_DECIMAL: {
            // 2.5 gives 3 and -2.5 gives -3. NaN and values from 2^63 up fail the range test and
            // raise.
            double d = std::round(v->p.decimal);  // halves away from zero
            if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) out_of_range(type);
            return int64_t(d);
        }
        default: return 0;
    }
}

void date_from_block(Value* result, const Value* block) {
    const Series* s = block->p.series;
    int32_t from = std::clamp(block->index, 0, s->length);
    int32_t count = s->length - from;
    // The element count from the position must be 3, 4 or 5; anything else raises before the
    // elements are read.
    if (count < 3 || count > 5) raise_error("invalid-arg", "date");
    const Value* e = s->cells() + from;
    for (int i = 0; i < 3; i++)
        if (e[i].type != T_INTEGER && e[i].type != T_DECIMAL) raise_error("invalid-arg", "date");
    int64_t first = number_of(&e[0], T_DATE);
    int64_t month = number_of(&e[1], T_DATE);
    int64_t third = number_of(&e[2], T_DATE);
    // Only the month is checked here; a day out of range goes to date_day_number as it is and
    // carries.
    if (month < 1 || month > 12) raise_error("invalid-arg", "date");
    // Worked example: [3 2 2024] and [2024 2 3] both give 3 February 2024, since only a first
    // number above 99 is read as the year; [99 1 5] reads 99 as the day and 5 as the year.
    int64_t year = first > 99 ? first : third;
    int64_t day = first > 99 ? third : first;
    // Years outside 0 to 9999 raise, whichever position they came from.
    if (year < 0 || year > 9999) raise_error("invalid-arg", "date");
    int64_t number = date_day_number(year, month, day);
    if (count == 3) {
        value_date(result, number, false, 0, 0, 0);
        return;
    }
    // The time of day (its nanoseconds dropped), then the zone in minutes.
    if (e[3].type != T_TIME) raise_error("invalid-arg", "date");
    // The zone stays 0 for a four-element block.
    int32_t zone = 0;
    if (count == 5) {
        if (e[4].type != T_TIME) raise_error("invalid-arg", "date");
        // The zone time is cut to whole minutes toward zero: 5:30 gives 330, and 0:00:59 gives 0.
        int64_t minutes = e[4].p.time.seconds / 60;
        if (minutes > INT32_MAX || minutes < INT32_MIN) raise_error("invalid-arg", "date");
        zone = int32_t(minutes);
    }
    Value date;
    // The date is built in a local cell and written to result only after the checks above, so a
    // raise leaves result untouched.
    value_date(&date, number, true, 0, 0, zone);
    date_carry_time(&date, e[3].p.time.seconds, 0);  // a time beyond one day carries into the date
    *result = date;
}

void convert_to(Value* result, uint32_t type, const Value* spec) {
    const Value in = *spec;  // result may be the spec's own cell
    const Value* v = &in;
    switch (type) {
        case T_LOGIC:
            // Any non-logic value becomes true or false by value_is_true.
            if (v->type == T_LOGIC) *result = *v;
            else value_logic(result, value_is_true(v));
            return;
        case T_INTEGER: to_integer(result, v); return;
        case T_DECIMAL: to_decimal(result, v); return;
        case T_CHAR: to_char(result, v); return;
        case T_TUPLE: to_tuple(result, v); return;
        case T_PAIR: to_pair(result, v); return;
        case T_STRING:
            // A string is handed back as it is; anything else becomes a new string of its form
            // text.
            if (v->type == T_STRING) *result = *v;
            else new_text(result, T_STRING, form_span(v));
            return;
        case T_BINARY: to_binary(result, v); return;
        case T_BLOCK: to_block(result, v); return;
        case T_PAREN: to_paren(result, v); return;
        case T_WORD:
        case T_SET_WORD:
        case T_GET_WORD:
        case T_LIT_WORD:
        case T_REFINEMENT: to_word(result, type, v); return;
        case T_PATH:
        case T_SET_PATH:
        case T_GET_PATH:
        case T_LIT_PATH: to_path(result, type, v); return;
        case T_FILE:
        case T_URL:
        case T_EMAIL:
            if (v->type == type) *result = *v;
            else if (type == T_FILE && v->type == T_STRING) new_text(result, type, series_span(v));
            else new_text(result, type, form_span(v));
            return;
        // Always the form text, even from an issue!.
        case T_ISSUE: new_text(result, T_ISSUE, form_span(v)); return;
        case T_TAG:
            // A tag's own text, not its form (which adds a second pair of angle brackets).
            new_text(result, T_TAG, v->type == T_TAG ? series_span(v) : form_span(v));
            return;
        // object! is built by make_object from the spec, as construct does.
        case T_OBJECT: make_object(result, v); return;
        case T_DATATYPE: to_datatype(result, v); return;
        case T_TIME: to_time(result, v); return;
        case T_DATE: to_date(result, v); return;
        case T_MONEY: to_money(result, v); return;
        case T_IMAGE:
            // A face object is rendered by the view layer, through image!'s row; anything
            // else, or a build without that layer, hands the value back.
            if (v->type == T_OBJECT) {
                // The image row's convert is optional; a null entry or a false return falls
                // through to handing the value back.
                auto convert = type_ops(T_IMAGE).convert;
                if (convert && convert(result, v)) return;
            }
            *result = *v;
            return;
        case T_BITSET:
            if (v->type == T_BITSET) *result = *v;
            else if (v->type == T_BLOCK) bitset_from_spec(result, v);
            else value_bitset(result);
            return;
        // Any other target hands the spec back unchanged.
        default: *result = *v; return;
    }
}

// ---- natives -------------------------------------------------------------------------------
// The to-... natives: one conversion each, the target datatype as the constant.

VEMLA_NATIVE(to, "type spec") {
    const Value* type = &args[arg_to::type];
    const Value* spec = &args[arg_to::spec];
    // A type argument that is not a datatype! value returns the spec unchanged rather than
    // raising.
    if (type->type == T_DATATYPE) convert_to(result, type->p.code, spec);
    else *result = *spec;
}

// Each to-... native passes its one argument to convert_to with a fixed target code, so all of
// them share the rules above.
VEMLA_NATIVE(to_logic, "value") { convert_to(result, T_LOGIC, &args[arg_to_logic::value]); }
VEMLA_NATIVE(to_integer, "value") { convert_to(result, T_INTEGER, &args[arg_to_integer::value]); }
VEMLA_NATIVE(to_decimal, "value") { convert_to(result, T_DECIMAL, &args[arg_to_decimal::value]); }
VEMLA_NATIVE(to_char, "value") { convert_to(result, T_CHAR, &args[arg_to_char::value]); }
VEMLA_NATIVE(to_tuple, "value") { convert_to(result, T_TUPLE, &args[arg_to_tuple::value]); }
VEMLA_NATIVE(to_pair, "value") { convert_to(result, T_PAIR, &args[arg_to_pair::value]); }
VEMLA_NATIVE(to_string, "value") { convert_to(result, T_STRING, &args[arg_to_string::value]); }
VEMLA_NATIVE(to_binary, "value") { convert_to(result, T_BINARY, &args[arg_to_binary::value]); }
VEMLA_NATIVE(to_block, "value") { convert_to(result, T_BLOCK, &args[arg_to_block::value]); }
VEMLA_NATIVE(to_word, "value") { convert_to(result, T_WORD, &args[arg_to_word::value]); }
VEMLA_NATIVE(to_lit_word, "value") {
    convert_to(result, T_LIT_WORD, &args[arg_to_lit_word::value]);
}
VEMLA_NATIVE(to_set_word, "value") {
    convert_to(result, T_SET_WORD, &args[arg_to_set_word::value]);
}
VEMLA_NATIVE(to_get_word, "value") {
    convert_to(result, T_GET_WORD, &args[arg_to_get_word::value]);
}
VEMLA_NATIVE(to_refinement, "value") {
    convert_to(result, T_REFINEMENT, &args[arg_to_refinement::value]);
}
VEMLA_NATIVE(to_file, "value") { convert_to(result, T_FILE, &args[arg_to_file::value]); }
VEMLA_NATIVE(to_path, "value") { convert_to(result, T_PATH, &args[arg_to_path::value]); }
VEMLA_NATIVE(to_set_path, "value") {
    convert_to(result, T_SET_PATH, &args[arg_to_set_path::value]);
}
VEMLA_NATIVE(to_get_path, "value") {
    convert_to(result, T_GET_PATH, &args[arg_to_get_path::value]);
}
VEMLA_NATIVE(to_lit_path, "value") {
    convert_to(result, T_LIT_PATH, &args[arg_to_lit_path::value]);
}
VEMLA_NATIVE(to_datatype, "value") {
    convert_to(result, T_DATATYPE, &args[arg_to_datatype::value]);
}
VEMLA_NATIVE(to_date, "value") { convert_to(result, T_DATE, &args[arg_to_date::value]); }
VEMLA_NATIVE(to_time, "value") { convert_to(result, T_TIME, &args[arg_to_time::value]); }
VEMLA_NATIVE(to_money, "value") { convert_to(result, T_MONEY, &args[arg_to_money::value]); }
VEMLA_NATIVE(to_email, "value") { convert_to(result, T_EMAIL, &args[arg_to_email::value]); }
VEMLA_NATIVE(to_url, "value") { convert_to(result, T_URL, &args[arg_to_url::value]); }
VEMLA_NATIVE(to_tag, "value") { convert_to(result, T_TAG, &args[arg_to_tag::value]); }
VEMLA_NATIVE(to_issue, "value") { convert_to(result, T_ISSUE, &args[arg_to_issue::value]); }
VEMLA_NATIVE(to_object, "value") { convert_to(result, T_OBJECT, &args[arg_to_object::value]); }
VEMLA_NATIVE(to_paren, "value") { convert_to(result, T_PAREN, &args[arg_to_paren::value]); }
VEMLA_NATIVE(to_bitset, "value") { convert_to(result, T_BITSET, &args[arg_to_bitset::value]); }
// hash!, list!, map! and typeset! are blocks.
VEMLA_NATIVE_AS(to_hash, to_block)
VEMLA_NATIVE_AS(to_list, to_block)
VEMLA_NATIVE_AS(to_map, to_block)
VEMLA_NATIVE_AS(to_typeset, to_block)

// construct block /with object: an object made from the block; /with changes nothing.
VEMLA_NATIVE(construct, "block /with object") { make_object(result, &args[arg_construct::block]); }

// as-string and as-binary give the series a second value of the other datatype, at its head.
VEMLA_NATIVE(as_string, "string") {
    const Value* v = &args[arg_as_string::string];
    // Any non-binary value, a string included, is returned as it is.
    if (v->type != T_BINARY) {
        *result = *v;
        return;
    }
    Series* s = v->p.series;
    // The series is retained because the new string value refers to it too; both values see the
    // same bytes, and the new one starts at the head whatever the binary's index.
    series_retain(s);
    value_series(result, T_STRING, s, 0);
}

VEMLA_NATIVE(as_binary, "string") {
    const Value* v = &args[arg_as_binary::string];
    // The mirror of as-string: only a string! is given a second value, a binary! at the head of
    // the same series.
    if (v->type != T_STRING) {
        *result = *v;
        return;
    }
    Series* s = v->p.series;
    series_retain(s);
    value_series(result, T_BINARY, s, 0);
}

}  // namespace vemla

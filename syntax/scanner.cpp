// The scanner and the text loader: dispatch on the first byte of each value, strings and their
// escapes, binaries, words and paths, and blocks built with an explicit stack of open blocks.
// Numbers, dates, times, tuples, pairs and money are read in scan_number.cpp.
#include "syntax/scanner.hpp"

#include "core/error.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "syntax/scan_common.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vemla {

namespace {

using namespace scan;

// Fixed limits of the notation.
constexpr size_t WORD_LIMIT = 510;      // bytes of a word-like token that are used
constexpr size_t URL_LIMIT = 500;       // tokens of this length or more are never urls or emails
constexpr size_t FILE_LIMIT = 510;      // bytes of a file after `%`
constexpr size_t ISSUE_LIMIT = 60;      // bytes of an issue after `#`
constexpr size_t CONSTANT_LIMIT = 30;   // bytes of a name in `#[...]`
constexpr size_t ESCAPE_NAME_LIMIT = 14;  // bytes of a name in `^(...)`

// ---- the escape decoder -------------------------------------------------------------------

struct EscapeName {
    const char* name;
    uint8_t byte;
};
const EscapeName ESCAPE_NAMES[] = {
    {"null", 0}, {"back", 8},  {"tab", 9},    {"line", 10}, {"page", 12},
    {"esc", 27}, {"del", 127}, {"space", 32}, {"cr", 13},
};

bool equal_folded(const uint8_t* text, size_t length, const char* lower) {
    for (size_t i = 0; i < length; i++) {
        uint8_t c = text[i];
        if (c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
        if (lower[i] == 0 || c != uint8_t(lower[i])) return false;
    }
    return lower[length] == 0;
}

// `^(` at p: a hexadecimal or named character up to the next `)`, or the byte `(` alone.
const uint8_t* decode_named(const uint8_t* p, const uint8_t* end, uint8_t* out) {
    const uint8_t* name = p + 2;
    // A `)` further than the longest name away makes no escape, so only that far is searched.
    size_t room = std::min<size_t>(size_t(end - name), ESCAPE_NAME_LIMIT + 1);
    const uint8_t* close = static_cast<const uint8_t*>(std::memchr(name, ')', room));
    if (close && close > name) {
        size_t length = size_t(close - name);
        bool hex = true;
        unsigned value = 0;
        for (size_t i = 0; i < length && hex; i++) {
            uint8_t c = name[i];
            hex = is(c, C_HEX);
            value = value * 16 + unsigned(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        if (hex) {
            *out = uint8_t(value);  // only the low byte counts
            return close + 1;
        }
        for (const EscapeName& e : ESCAPE_NAMES)
            if (equal_folded(name, length, e.name)) {
                *out = e.byte;
                return close + 1;
            }
    }
    *out = '(';
    return p + 2;
}

// One possibly escaped character at p (p < end); returns the position after it.
inline const uint8_t* decode(const uint8_t* p, const uint8_t* end, uint8_t* out) {
    uint8_t c = *p;
    if (c != '^') {
        *out = c;
        return p + 1;
    }
    if (p + 1 >= end) {  // a caret closing the text stands for itself
        *out = '^';
        return p + 1;
    }
    uint8_t e = p[1];
    switch (e) {
        case '-': *out = 9; break;
        case '/': *out = 10; break;
        case '^': *out = '^'; break;
        case '~': *out = 127; break;
        case '(': return decode_named(p, end, out);
        default:
            if (e >= 64 && e <= 95) *out = uint8_t(e - 64);        // ^@ ^A .. ^Z ^[ ^\ ^] ^_
            else if (e >= 'a' && e <= 'z') *out = uint8_t(e - 96);
            else *out = e;                                          // ^" ^{ ^} and the rest
    }
    return p + 2;
}

// Decodes text[p .. stop) into `out`, which has room for stop - p bytes (an escape never yields
// more bytes than it reads).  Returns the number of bytes written.
size_t decode_run(const uint8_t* p, const uint8_t* stop, uint8_t* out) {
    size_t n = 0;
    while (p < stop) {
        const uint8_t* caret = static_cast<const uint8_t*>(std::memchr(p, '^', size_t(stop - p)));
        const uint8_t* plain_end = caret ? caret : stop;
        std::memcpy(out + n, p, size_t(plain_end - p));
        n += size_t(plain_end - p);
        p = plain_end;
        if (p < stop) p = decode(p, stop, out + n++);
    }
    return n;
}

// ---- the scanner --------------------------------------------------------------------------

enum Token { TOKEN_VALUE, TOKEN_END, TOKEN_BLOCK, TOKEN_PAREN };

constexpr uint32_t TOP_LEVEL = 0;  // the frame type of the text loader's own block

// An open block: where its elements start in the scratch stack and where the cell that will
// hold it waits in its parent's elements (-1 for the outermost block).
struct Frame {
    int64_t slot;
    uint32_t type;  // T_BLOCK, T_PAREN or TOP_LEVEL
    size_t base;
    int32_t line;   // where the opening bracket is, when lines are counted
};

inline uint8_t closer_of(uint32_t type) {
    return type == T_BLOCK ? ']' : type == T_PAREN ? ')' : 0;
}

// Integer 0 and 1 never carry a new-line flag.
inline bool takes_newline(const Value& v) {
    return !(v.type == T_INTEGER && (v.p.integer == 0 || v.p.integer == 1));
}

// The scratch stack of cells: a cell series, made on the first push, so that a large one grows
// in place in a page mapping (core/mapping.hpp) instead of being copied at each doubling, and
// gives its pages back as soon as loading is done.  The collector sees its cells through the
// series, which the scanner on the C++ stack refers to.
struct CellStack {
    Series* s = nullptr;

    size_t size() const { return s ? size_t(s->length) : 0; }
    void push_back(const Value& v) {
        if (!s) s = series_new_apart(KIND_CELLS, 64);
        series_append_cell(s, &v, false);
    }
    void resize(size_t n) {  // shrinks only
        if (s) s->length = int32_t(n);
    }
    Value* data() const { return s ? s->cells() : nullptr; }
    Value& operator[](size_t i) { return s->cells()[i]; }
    void release() {
        if (s) series_discard(s);
        s = nullptr;
    }
};

struct Scanner {
    const uint8_t* p;
    const uint8_t* end;
    // The first `>` at or after gt_from (null: none), so that many `<` need one search.
    const uint8_t* gt_from = nullptr;
    const uint8_t* gt = nullptr;
    // Elements of the open blocks, innermost last, with their new-line flags.  The cells may
    // hold the only reference to new series, so the collector scans them.
    CellStack cells;
    std::vector<uint8_t> flags;
    // The loader's top level, when no lines are counted, goes straight into its series (large
    // ones grow in place) instead of through `cells`, so a big text is not held twice.  A block
    // opened there waits in it: its frame's slot is -2 - index.
    Series* top_series = nullptr;
    std::vector<Frame> frames;
    // Line counting, only when the loader was asked for lines or a report: `lines` runs beside
    // `cells`; line breaks are counted lazily up to the position asked about.
    const LoadOptions* options = nullptr;
    std::vector<int32_t> lines;
    const uint8_t* counted_to = nullptr;
    int32_t line = 1;
    const uint8_t* open_string = nullptr;  // the opening of a string that ran to the end

    bool counting() const { return options != nullptr; }
    int32_t line_at(const uint8_t* q) {
        while (counted_to < q) {
            const void* lf = std::memchr(counted_to, '\n', size_t(q - counted_to));
            if (!lf) {
                counted_to = q;
                break;
            }
            line++;
            counted_to = static_cast<const uint8_t*>(lf) + 1;
        }
        return line;
    }

    Scanner(const char* text, size_t length, size_t pos) {
        if (length > size_t(SERIES_MAX)) length = size_t(SERIES_MAX);  // no series holds more
        const uint8_t* begin = reinterpret_cast<const uint8_t*>(text);
        end = begin + length;
        p = begin + std::min(pos, length);
        counted_to = begin;
    }

    const uint8_t* token_end(const uint8_t* q) const {
        while (q < end && !is(*q, C_DELIM)) q++;
        return q;
    }

    // Skips white space and comments; true when a line break or a comment was passed.
    bool skip_space() {
        bool newline = false;
        while (p < end) {
            uint8_t c = *p;
            if (c == ' ' || c == '\t' || c == '\r') {
                p++;
            } else if (c == '\n') {
                newline = true;
                p++;
            } else if (c == ';') {
                newline = true;
                const void* lf = std::memchr(p, '\n', size_t(end - p));
                p = lf ? static_cast<const uint8_t*>(lf) : end;
            } else {
                break;
            }
        }
        return newline;
    }

    const uint8_t* find_gt(const uint8_t* from) {
        if (gt_from && from >= gt_from && (!gt || from <= gt)) return gt;
        gt_from = from;
        gt = static_cast<const uint8_t*>(std::memchr(from, '>', size_t(end - from)));
        return gt;
    }

    Token read_token(Value* v);
    Series* build(uint32_t type);
    void close(bool tail_newline, Series** result);

    void quoted_string(Value* v);
    void braced_string(Value* v);
    void char_literal(Value* v);
    void binary16(Value* v);
    void binary64(Value* v);
    void constant(Value* v, Token* token);
    void issue(Value* v);
    void file(Value* v);
    void word_like(Value* v);
};

// ---- strings and binaries -----------------------------------------------------------------

void Scanner::quoted_string(Value* v) {
    const uint8_t* q = p;  // after the opening quote
    while (q < end && *q != '"') q += (*q == '^' && q + 1 < end) ? 2 : 1;
    Series* s = series_new(KIND_TEXT, int32_t(q - p));
    series_set_length(s, int32_t(decode_run(p, q, s->bytes())));
    if (q >= end && !open_string) open_string = p - 1;
    p = q < end ? q + 1 : q;
    value_series(v, T_STRING, s);
}

void Scanner::braced_string(Value* v) {
    const uint8_t* q = p;  // after the opening brace
    int64_t depth = 1;
    while (q < end) {
        uint8_t c = *q;
        if (c == '^') {
            q += q + 1 < end ? 2 : 1;
            continue;
        }
        if (c == '{') depth++;
        else if (c == '}' && --depth == 0) break;
        q++;
    }
    // Inner braces are stored as they are; escaped ones were skipped above without counting.
    Series* s = series_new(KIND_TEXT, int32_t(q - p));
    series_set_length(s, int32_t(decode_run(p, q, s->bytes())));
    if (q >= end && !open_string) open_string = p - 1;
    p = q < end ? q + 1 : q;
    value_series(v, T_STRING, s);
}

void Scanner::char_literal(Value* v) {
    uint8_t c = 0;  // `#""` and a text ending after `#"` give byte 0
    if (p < end && *p == '"') {
        p++;
    } else if (p < end) {
        p = decode(p, end, &c);
        if (p < end && *p == '"') p++;
    }
    value_char(v, c);
}

inline unsigned hex_value(uint8_t c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

void Scanner::binary16(Value* v) {
    const uint8_t* close = static_cast<const uint8_t*>(std::memchr(p, '}', size_t(end - p)));
    const uint8_t* stop = close ? close : end;
    // Every byte but the last takes two digits, or a digit and a skipped byte.
    Series* s = series_new(KIND_BYTES, int32_t((stop - p) / 2 + 1));
    uint8_t* out = s->bytes();
    int32_t n = 0;
    while (p < stop) {
        uint8_t c = *p;
        if (!is(c, C_HEX)) {
            p++;
            continue;
        }
        if (p + 1 < stop && is(p[1], C_HEX)) {
            out[n++] = uint8_t(hex_value(c) * 16 + hex_value(p[1]));
            p += 2;
        } else {
            out[n++] = uint8_t(hex_value(c));
            p++;
        }
    }
    series_set_length(s, n);
    p = close ? close + 1 : end;
    value_series(v, T_BINARY, s);
}

int base64_value(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

void Scanner::binary64(Value* v) {
    if (p < end && (*p == '{' || *p == '"')) p++;
    const uint8_t* stop = p;
    while (stop < end && *stop != '}' && *stop != '"') stop++;
    Series* s = series_new(KIND_BYTES, int32_t((stop - p) * 3 / 4 + 1));
    uint8_t* out = s->bytes();
    int32_t n = 0;
    uint32_t bits = 0;
    int held = 0;
    for (; p < stop; p++) {
        int d = base64_value(*p);
        if (d < 0) continue;  // white space, `=` and anything else
        bits = (bits << 6) | uint32_t(d);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out[n++] = uint8_t(bits >> held);
        }
    }
    series_set_length(s, n);
    p = stop < end ? stop + 1 : stop;
    value_series(v, T_BINARY, s);
}

// ---- `#` forms and files ------------------------------------------------------------------

void Scanner::constant(Value* v, Token* token) {
    const uint8_t* q = p;  // after `#[`
    while (q < end && size_t(q - p) < CONSTANT_LIMIT && *q != ']') q++;
    const uint8_t* name = p;
    size_t length = size_t(q - p);
    p = q < end && *q == ']' ? q + 1 : q;
    auto is_name = [&](const char* word) {
        return std::strlen(word) == length && std::memcmp(name, word, length) == 0;
    };
    if (is_name("none")) value_none(v);
    else if (is_name("true")) value_logic(v, true);
    else if (is_name("false")) value_logic(v, false);
    else if (is_name("unset")) {
        value_unset(v);
        *token = TOKEN_END;
    } else value_text(v, T_ISSUE, reinterpret_cast<const char*>(name), length);
}

void Scanner::issue(Value* v) {
    const uint8_t* q = p;  // after `#`
    while (q < end && size_t(q - p) < ISSUE_LIMIT && !is(*q, C_DELIM)) q++;
    const uint8_t* text = p;
    size_t length = size_t(q - p);
    p = q;
    if (length == 6 && std::all_of(text, q, [](uint8_t c) { return is(c, C_HEX); })) {
        uint8_t rgb[3];
        for (int i = 0; i < 3; i++)
            rgb[i] = uint8_t(hex_value(text[2 * i]) * 16 + hex_value(text[2 * i + 1]));
        value_tuple_n(v, rgb, 3);
        return;
    }
    value_text(v, T_ISSUE, reinterpret_cast<const char*>(text), length);
}

void Scanner::file(Value* v) {
    const uint8_t* q = p;  // after `%`
    while (q < end && size_t(q - p) < FILE_LIMIT && !is(*q, C_DELIM)) q++;
    value_text(v, T_FILE, reinterpret_cast<const char*>(p), size_t(q - p));
    p = q;
}

// ---- words and paths ----------------------------------------------------------------------

// An optional sign followed only by digits.
bool is_integer_text(const uint8_t* t, size_t n) {
    size_t i = n > 0 && (t[0] == '+' || t[0] == '-') ? 1 : 0;
    if (i == n) return false;
    for (; i < n; i++)
        if (!is_digit(t[i])) return false;
    return true;
}

int64_t integer_of_text(const uint8_t* t, size_t n) {
    bool negative = t[0] == '-';
    size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    uint64_t m = 0;
    const uint64_t limit = negative ? uint64_t(1) << 63 : uint64_t(INT64_MAX);
    for (; i < n; i++) {
        unsigned d = unsigned(t[i] - '0');
        m = m > (limit - d) / 10 ? limit : m * 10 + d;
    }
    return negative ? (m == uint64_t(1) << 63 ? INT64_MIN : -int64_t(m)) : int64_t(m);
}

void path_segment(Value* v, const uint8_t* t, size_t n) {
    auto sym = [](const uint8_t* s, size_t len) {
        return intern(reinterpret_cast<const char*>(s), len);
    };
    if (n > 1 && t[0] == ':') value_word_sym(v, T_GET_WORD, sym(t + 1, n - 1));
    else if (n > 1 && t[0] == '\'') value_word_sym(v, T_LIT_WORD, sym(t + 1, n - 1));
    else if (is_integer_text(t, n)) value_integer(v, integer_of_text(t, n));
    else value_word_sym(v, T_WORD, sym(t, n));  // a lone `'` or `:` stays a word
}

// A path of the segments of name split at `/`, empty segments skipped.
void make_path(Value* v, uint32_t type, const uint8_t* name, size_t n) {
    int32_t count = 0;
    for (size_t i = 0; i < n; i++)
        if (name[i] != '/' && (i == 0 || name[i - 1] == '/')) count++;
    value_block_n(v, type, count);
    Series* s = v->p.series;
    size_t i = 0;
    while (i < n) {
        if (name[i] == '/') {
            i++;
            continue;
        }
        size_t j = i;
        while (j < n && name[j] != '/') j++;
        Value segment;
        path_segment(&segment, name + i, j - i);
        series_append_cell(s, &segment, false);
        i = j;
    }
}

// The word-like rules over a token of n bytes (1 to 510).
void make_word_like(Value* v, const uint8_t* t, size_t n) {
    const uint8_t* name = t;
    size_t length = n;
    uint32_t type = T_WORD;
    uint8_t lead = 0;    // `'` or `:` when the token starts with one
    bool suffix = false;  // a closing `:` was removed
    if (n == 1) {
        // any single byte is a word
    } else if (t[0] == '\'') {
        lead = '\'';
        name++;
        length--;
        if (length > 1 && name[length - 1] == ':') {
            type = T_SET_WORD;
            length--;
            suffix = true;
        } else {
            type = T_LIT_WORD;
        }
    } else if (t[0] == ':' && t[1] == ':') {
        lead = ':';
        if (t[n - 1] == ':') {
            type = T_SET_WORD;
            length--;
            suffix = true;
        }
    } else if (t[0] == ':') {
        lead = ':';
        name++;
        length--;
        if (length > 1 && name[length - 1] == ':') {
            type = T_SET_WORD;
            length--;
            suffix = true;
        } else {
            type = T_GET_WORD;
        }
    } else if (t[n - 1] == ':') {
        type = T_SET_WORD;
        length--;
        suffix = true;
    } else if (t[0] == '/') {
        // `/name` is a refinement (further slashes included); `//`, `/5` are plain words
        if (is(t[1], C_LETTER) || t[1] == '_') {
            name++;
            length--;
            type = T_REFINEMENT;
        }
        value_word_sym(v, type, intern(reinterpret_cast<const char*>(name), length));
        return;
    }
    if (name[0] != '/' && std::memchr(name, '/', length)) {
        uint32_t path_type = lead == '\'' ? T_LIT_PATH
                             : lead == ':' ? T_GET_PATH
                             : suffix      ? T_SET_PATH
                                           : T_PATH;
        make_path(v, path_type, name, length);
        return;
    }
    value_word_sym(v, type, intern(reinterpret_cast<const char*>(name), length));
}

void Scanner::word_like(Value* v) {
    const uint8_t* start = p;
    p = token_end(p);  // bytes past the limit are consumed and dropped
    make_word_like(v, start, std::min(size_t(p - start), WORD_LIMIT));
}

// ---- dispatch -----------------------------------------------------------------------------

// Reads one value at p (p < end, white space already skipped).  TOKEN_BLOCK and TOKEN_PAREN
// mean the opening bracket was consumed and the caller builds the block.
Token Scanner::read_token(Value* v) {
    uint8_t c = *p;
    int next = p + 1 < end ? p[1] : -1;
    Token token = TOKEN_VALUE;
    switch (c) {
        case ')':
        case ']':
            p++;
            value_unset(v);
            return TOKEN_END;
        case '[': p++; return TOKEN_BLOCK;
        case '(': p++; return TOKEN_PAREN;
        case '"':
            p++;
            quoted_string(v);
            return token;
        case '{':
            p++;
            braced_string(v);
            return token;
        case '}':
            p++;
            value_none(v);
            return token;
        case '#':
            p += next == '"' || next == '{' || next == '[' ? 2 : 1;
            if (next == '"') char_literal(v);
            else if (next == '{') binary16(v);
            else if (next == '[') constant(v, &token);
            else issue(v);
            return token;
        case '%':
            p++;
            file(v);
            return token;
        case '<': {
            const uint8_t* gt = next >= 0 && !is(uint8_t(next), C_WIDE) && next != '=' &&
                                        next != '>'
                                    ? find_gt(p + 2)
                                    : nullptr;
            if (gt) {
                value_text(v, T_TAG, reinterpret_cast<const char*>(p + 1), size_t(gt - p - 1));
                p = gt + 1;
            } else {
                word_like(v);
            }
            return token;
        }
        case '$':
            if (const uint8_t* after = scan_money(p + 1, end, v)) p = after;
            else word_like(v);
            return token;
        case '+':
        case '-':
            // A sign before `$` and an unsigned amount is money, so that mold's `-$2.50` loads
            // back as the amount it came from.
            if (next == '$' && p + 2 < end &&
                (is_digit(p[2]) || (p[2] == '.' && p + 3 < end && is_digit(p[3])))) {
                if (const uint8_t* after = scan_money(p + 2, end, v)) {
                    if (c == '-') value_money(v, v->p.money == INT64_MIN ? INT64_MAX : -v->p.money);
                    p = after;
                    return token;
                }
            }
            if (next >= 0 && (is_digit(uint8_t(next)) ||
                              (next == '.' && p + 2 < end && is_digit(p[2]))))
                p = scan_number(p, end, v);
            else
                word_like(v);
            return token;
        case '.':
            if (next >= 0 && is_digit(uint8_t(next))) p = scan_number(p, end, v);
            else word_like(v);
            return token;
        default: break;
    }
    if (is_digit(c)) {
        if (c == '6' && end - p >= 3 && p[1] == '4' && p[2] == '#') {
            p += 3;
            binary64(v);
        } else {
            p = scan_number(p, end, v);
        }
        return token;
    }
    if (is(c, C_LETTER)) {
        // A url holds `://`, an email `@`; long tokens are always words.
        const uint8_t* q = p;
        bool url = false, email = false;
        for (; q < end && !is(*q, C_DELIM); q++) {
            if (*q == '@') email = true;
            else if (*q == ':' && end - q >= 3 && q[1] == '/' && q[2] == '/') url = true;
        }
        const uint8_t* start = p;
        p = q;
        if ((url || email) && size_t(q - start) < URL_LIMIT)
            value_text(v, url ? T_URL : T_EMAIL, reinterpret_cast<const char*>(start),
                       size_t(q - start));
        else
            make_word_like(v, start, std::min(size_t(q - start), WORD_LIMIT));
        return token;
    }
    word_like(v);
    return token;
}

// ---- blocks -------------------------------------------------------------------------------

// Ends the innermost open block: its elements move from the scratch stack into a series of
// exactly their number, which goes into the cell waiting in the parent (or to `result`).
void Scanner::close(bool tail_newline, Series** result) {
    Frame f = frames.back();
    frames.pop_back();
    if (f.type == TOP_LEVEL && top_series) {
        top_series->tail_newline = tail_newline ? 1 : 0;
        *result = top_series;
        return;
    }
    size_t n = cells.size() - f.base;
    // Most blocks have no line breaks; those that have, or that carry source lines, get an annex
    // at once, so their cells are made apart from the record.
    const bool breaks = n && std::memchr(flags.data() + f.base, 1, n);
    const bool annexed = breaks || (counting() && options->file);
    Series* s = annexed ? series_new_apart(KIND_CELLS, int32_t(n))
                        : series_new(KIND_CELLS, int32_t(n));
    if (n) {
        std::memcpy(s->cells(), cells.data() + f.base, n * sizeof(Value));
        if (breaks) std::memcpy(series_newline_flags(s), flags.data() + f.base, n);
    }
    series_set_length(s, int32_t(n));
    s->tail_newline = tail_newline ? 1 : 0;
    if (counting()) {
        if (options->file) {
            SourceLines* source = gc_new<SourceLines>();
            int32_t* at = gc_array_atomic<int32_t>(n);
            if (n) std::memcpy(at, lines.data() + f.base, n * sizeof(int32_t));
            source->file = options->file;
            source->count = int32_t(n);
            source->lines = at;
            series_annex(s)->source = source;
        }
        lines.resize(f.base);
    }
    cells.resize(f.base);
    flags.resize(f.base);
    if (f.slot >= 0) cells[size_t(f.slot)].p.series = s;
    else if (f.slot <= -2) top_series->cells()[-2 - f.slot].p.series = s;
    else *result = s;
}

// Builds a block (T_BLOCK or T_PAREN, whose opening bracket was consumed) or the text loader's
// top level (TOP_LEVEL), with every block nested in it, and returns its series.
Series* Scanner::build(uint32_t type) {
    Series* result = nullptr;
    size_t floor = frames.size();
    frames.push_back({-1, type, cells.size(), 0});
    if (type == TOP_LEVEL && !counting()) top_series = series_new(KIND_CELLS, 16);
    Value item;
    while (frames.size() > floor) {
        const Frame f = frames.back();
        const bool top = f.type == TOP_LEVEL;
        bool newline = skip_space();
        if (p >= end) {
            if (!top && counting() && options->report) {
                // Closed by the end of the text: the outermost such block is reported last.
                options->report->unclosed_line = f.line;
                options->report->unclosed = f.type == T_BLOCK ? '[' : '(';
            }
            close(top || newline, &result);  // the loaded block always ends with a line break
            continue;
        }
        if (!top && *p == closer_of(f.type)) {
            p++;
            close(newline, &result);
            continue;
        }
        const uint8_t* start = p;
        Token token = read_token(&item);
        if (token == TOKEN_END) {
            // A closer of the other kind or `#[unset]` ends this block; a closer of its own
            // kind right after the stop goes with it.  At the top level it ends loading.
            if (top && counting() && options->report && (*start == ']' || *start == ')')) {
                options->report->stray_line = line_at(start);
                options->report->stray = char(*start);
            }
            close(top, &result);
            if (!top && p < end && *p == closer_of(f.type)) p++;
            continue;
        }
        if (top) newline = false;  // the loader's own elements carry no flags
        int32_t at_line = counting() ? line_at(start) : 0;
        if (counting()) lines.push_back(at_line);
        if (top && top_series) {
            if (token == TOKEN_BLOCK || token == TOKEN_PAREN) {
                value_series(&item, token == TOKEN_BLOCK ? T_BLOCK : T_PAREN, nullptr);
                series_append_cell(top_series, &item, false);
                const int64_t slot = -2 - int64_t(top_series->length - 1);
                frames.push_back({slot, item.type, cells.size(), 0});
            } else {
                series_append_cell(top_series, &item, false);
            }
            continue;
        }
        if (token == TOKEN_BLOCK || token == TOKEN_PAREN) {
            value_series(&item, token == TOKEN_BLOCK ? T_BLOCK : T_PAREN, nullptr);
            cells.push_back(item);  // its series is filled in when the block closes
            flags.push_back(newline ? 1 : 0);
            frames.push_back({int64_t(cells.size() - 1), item.type, cells.size(), at_line});
            continue;
        }
        cells.push_back(item);
        flags.push_back(newline && takes_newline(item) ? 1 : 0);
    }
    if (counting() && options->report && open_string) {
        // A string that ran to the end took in everything after it: that is the cause to show.
        options->report->unclosed_line = line_at(open_string);
        options->report->unclosed = char(*open_string);
    }
    return result;
}

}  // namespace

// ---- public operations --------------------------------------------------------------------

size_t scan_value(const char* text, size_t length, size_t pos, Value* out) {
    Scanner s(text, length, pos);
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(text);
    s.skip_space();
    if (s.p >= s.end) {
        value_unset(out);
        return size_t(s.p - begin);
    }
    Value v;
    Token token = s.read_token(&v);
    if (token == TOKEN_BLOCK || token == TOKEN_PAREN) {
        uint32_t type = token == TOKEN_BLOCK ? T_BLOCK : T_PAREN;
        Series* series = s.build(type);
        s.cells.release();
        value_series(&v, type, series);
    }
    *out = v;
    return size_t(s.p - begin);
}

bool remove_script_header(Series* block, Value* header) {
    static Symbol* const VEMLA = intern("vemla");
    if (block->length >= 2) {
        Value* cells = block->cells();
        if (cells[0].type == T_WORD && same_word(cells[0].p.name, VEMLA) &&
            cells[1].type == T_BLOCK) {
            if (header) *header = cells[1];
            series_remove(block, 0, 2);
            return true;
        }
    }
    if (header) value_none(header);
    return false;
}

bool load_text(Value* out, const char* text, size_t length, Value* header) {
    return load_text(out, text, length, header, LoadOptions{});
}

bool load_text(Value* out, const char* text, size_t length, Value* header,
               const LoadOptions& options) {
    Scanner s(text, length, 0);
    if (options.file || options.report) {
        s.options = &options;
        s.line = options.first_line;
    }
    Value block;
    value_series(&block, T_BLOCK, s.build(TOP_LEVEL));
    s.cells.release();
    Series* top = block.p.series;
    bool found = remove_script_header(top, header);
    if (found && series_source(top) && series_source(top)->count >= 2) {
        // The header's two values left the block: its lines move along with them.
        SourceLines* source = gc_new<SourceLines>();
        *source = *series_source(top);
        source->count -= 2;
        source->lines += 2;
        series_annex(top)->source = source;
    }
    *out = block;
    return found;
}

bool load_text(Value* out, const char* text) {
    return load_text(out, text, std::strlen(text), nullptr);
}

bool load_file_text(Value* out, const char* path, Value* header) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) raise_error("cannot-open", path);
    std::vector<char> data;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    std::fclose(f);
    return load_text(out, data.data(), data.size(), header);
}

size_t decode_escape(const char* text, size_t length, size_t pos, uint8_t* byte) {
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(text);
    if (pos >= length) {
        *byte = 0;
        return length;
    }
    return size_t(decode(begin + pos, begin + length, byte) - begin);
}

}  // namespace vemla

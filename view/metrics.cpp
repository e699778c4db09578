// Text metrics (see metrics.hpp) and the natives that measure a face's text and map between
// character positions and points: `size-text`, `textinfo`, `caret-to-offset`,
// `offset-to-caret`.
#include "view/metrics.hpp"

#include "core/series.hpp"
#include "eval/error.hpp"
#include "eval/natives.hpp"
#include "view/face.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vemla {

namespace {

// Character widths, one row per pixel size 8..48, one column per character code 32..126.
const uint8_t WIDTHS[41][95] = {
#include "view/metrics_table.inc"
};

// Line heights for pixel sizes 8..48.
const uint8_t LINE_HEIGHTS[41] = {9,  10, 11, 12, 14, 15, 16, 17, 17, 19, 20, 21, 22, 23,
                                  25, 26, 27, 28, 30, 30, 31, 32, 33, 35, 36, 37, 38, 39,
                                  41, 41, 42, 43, 44, 46, 47, 48, 49, 51, 52, 53, 53};

constexpr int64_t DEFAULT_SIZE = 12;
constexpr int64_t DEFAULT_TAB = 40;
// Tab stops above this count as this, so tab positions over a whole text stay in range.
constexpr int64_t MAX_TAB = int64_t(1) << 31;

int64_t clamp_size(int64_t size) { return std::clamp<int64_t>(size, 1, METRICS_MAX_SIZE); }

int64_t sat_add(int64_t a, int64_t b) {
    int64_t r;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

int64_t sat_sub(int64_t a, int64_t b) {
    int64_t r;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b < 0 ? INT64_MAX : INT64_MIN;
}

// A pair field of an object, or false when the value is no object or the field no pair.
bool pair_field(const Value* object, const char* name, int64_t* x, int64_t* y) {
    const Value* v = face_field(object, name);
    if (!v || v->type != T_PAIR) return false;
    *x = v->p.pair.x;
    *y = v->p.pair.y;
    return true;
}

// The font and layout a face's text is measured with.
struct Measure {
    int64_t size;
    bool mono;
    int64_t width(uint8_t c) const { return metrics_char_width(c, size, mono); }
    int64_t line_height() const { return metrics_line_height(size); }
};

Measure measure_of(const Value* face) { return {metrics_font_size(face), metrics_is_mono(face)}; }

// The face's text when it is a string, else null.
const Value* string_text(const Value* face) {
    const Value* text = face_field(face, "text");
    return text && text->type == T_STRING ? text : nullptr;
}

// The bytes of a string from its position.
struct Span {
    const char* bytes;
    int64_t length;
};

Span span_of(const Value* text) {
    const Series* s = text->p.series;
    const int64_t at = std::min<int64_t>(text->index, s->length);
    return {s->text() + at, s->length - at};
}

// Where a string argument stands inside the face's text, counted from the text's position;
// false when it is not a string of the same series.
bool index_in_text(const Value* text, const Value* arg, int64_t* index) {
    if (!is_any_string(arg->type) || arg->p.series != text->p.series) return false;
    *index = int64_t(arg->index) - int64_t(text->index);
    return true;
}

}  // namespace

int64_t metrics_char_width(uint8_t c, int64_t size, bool mono) {
    size = clamp_size(size);
    if (mono) return (size * 7 + 6) / 12;
    if (c < 32 || c > 126) c = '?';
    if (size < 8) return size * WIDTHS[0][c - 32] / 8;
    if (size > 48) return size * WIDTHS[40][c - 32] / 48;
    return WIDTHS[size - 8][c - 32];
}

int64_t metrics_line_height(int64_t size) {
    if (size < 1) return 1;
    size = clamp_size(size);
    if (size < 8) return size * 9 / 8;
    if (size > 48) return size * 53 / 48;
    return LINE_HEIGHTS[size - 8];
}

int64_t metrics_run_width(const char* bytes, size_t length, int64_t size, bool mono) {
    if (length == 0) return 0;
    int64_t w = metrics_char_width(uint8_t(bytes[0]), size, mono);
    for (size_t i = 1; i < length; i++)
        w += std::max<int64_t>(metrics_char_width(uint8_t(bytes[i]), size, mono) - 2, 0);
    return w;
}

int64_t metrics_full_width(const char* bytes, size_t length, int64_t size, bool mono) {
    int64_t w = 0;
    for (size_t i = 0; i < length; i++) w += metrics_char_width(uint8_t(bytes[i]), size, mono);
    return w;
}

int64_t metrics_font_size(const Value* face) {
    const Value* size = face_field(face_field(face, "font"), "size");
    if (size && size->type == T_INTEGER && size->p.integer > 0) return size->p.integer;
    return DEFAULT_SIZE;
}

bool metrics_is_mono(const Value* face) {
    const Value* name = face_field(face_field(face, "font"), "name");
    if (!name || name->type != T_STRING) return false;
    Span s = span_of(name);
    std::string lower(s.bytes, size_t(s.length));
    for (char& c : lower) c = char(std::tolower(uint8_t(c)));
    for (const char* word : {"courier", "fixed", "mono"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

void metrics_text_origin(const Value* face, int64_t* x, int64_t* y) {
    *x = *y = 0;
    pair_field(face_field(face, "para"), "origin", x, y);
    int64_t fx, fy;
    if (pair_field(face_field(face, "font"), "offset", &fx, &fy)) {
        *x = sat_add(*x, fx);
        *y = sat_add(*y, fy);
    }
}

// Width and height of a face's text as painted.  With para/wrap? on and a face wider than 8,
// a character that takes the line past the wrap width starts a new line; the finished line
// then ends at the last space before that character (on the same line), as a word wrap would.
VEMLA_NATIVE(size_text, "face") {
    const Value* face = &args[arg_size_text::face];
    const Measure m = measure_of(face);
    Span text{"", 0};
    if (const Value* t = string_text(face)) text = span_of(t);

    const Value* para = face_field(face, "para");
    if (para && para->type != T_OBJECT) para = nullptr;
    int64_t tab = DEFAULT_TAB;
    if (const Value* tabs = face_field(para, "tabs"); tabs && tabs->type == T_INTEGER && tabs->p.integer > 0)
        tab = std::min(tabs->p.integer, MAX_TAB);
    bool wrap = false;
    int64_t wrap_width = 0;
    const Value* wrap_q = face_field(para, "wrap?");
    int64_t sx, sy;
    if (wrap_q && wrap_q->type == T_LOGIC && wrap_q->p.flag && pair_field(face, "size", &sx, &sy) && sx > 8) {
        int64_t ox = 0, oy = 0, mx = 0, my = 0;
        pair_field(para, "origin", &ox, &oy);
        pair_field(para, "margin", &mx, &my);
        wrap = true;
        wrap_width = std::max<int64_t>(sat_sub(sat_sub(sx, ox), mx), 16);
    }

    int64_t x = 0, widest = 0, lines = 1;
    int64_t line_start = 0;  // index of the current line's first character
    int64_t last_space = -1; // index of the last space on the current line
    for (int64_t i = 0; i < text.length; i++) {
        const uint8_t c = uint8_t(text.bytes[i]);
        if (c == '\n') {
            widest = std::max(widest, x);
            x = 0;
            lines++;
            line_start = i + 1;
            last_space = -1;
            continue;
        }
        if (c == '\t') {
            x = (x / tab + 1) * tab;
            continue;
        }
        const int64_t w = m.width(c);
        const int64_t before = x;
        x = x <= 0 ? x + std::max<int64_t>(w, 0) : x + std::max<int64_t>(w - 2, 0);
        if (wrap && x > wrap_width && i > line_start) {
            int64_t finished = before;
            if (last_space >= 0 && last_space + 1 < i)
                finished -= metrics_full_width(text.bytes + last_space + 1, size_t(i - last_space - 1), m.size, m.mono);
            widest = std::max(widest, std::max<int64_t>(finished, 0));
            x = std::max<int64_t>(w - 2, 0);
            lines++;
            line_start = i;
            last_space = -1;
        }
        if (c == ' ') last_space = i;
    }
    value_pair(result, std::max(widest, x), lines * m.line_height());
}

// The point of a character of the face's text, relative to the face: full widths from its
// line's start, line number times the line height, plus the text origin.
VEMLA_NATIVE(caret_to_offset, "face offset") {
    const Value* face = &args[arg_caret_to_offset::face];
    const Value* offset = &args[arg_caret_to_offset::offset];
    const Value* text = string_text(face);
    if (!text) {
        value_pair(result, 0, 0);
        return;
    }
    int64_t ox, oy;
    metrics_text_origin(face, &ox, &oy);
    int64_t index;
    if (offset->type == T_INTEGER) index = offset->p.integer == INT64_MIN ? 0 : offset->p.integer - 1;
    else if (!index_in_text(text, offset, &index)) {
        value_pair(result, ox, oy);
        return;
    }
    const Span s = span_of(text);
    index = std::clamp<int64_t>(index, 0, s.length);
    int64_t line = 0, line_start = 0;
    for (int64_t i = 0; i < index; i++)
        if (s.bytes[i] == '\n') line++, line_start = i + 1;
    const Measure m = measure_of(face);
    const int64_t x = metrics_full_width(s.bytes + line_start, size_t(index - line_start), m.size, m.mono);
    value_pair(result, sat_add(x, ox), sat_add(line * m.line_height(), oy));
}

// The face's text positioned at the character under a point: the line under it, then the
// characters whose middle lies at or left of it.
VEMLA_NATIVE(offset_to_caret, "face offset") {
    const Value* face = &args[arg_offset_to_caret::face];
    const Value* offset = &args[arg_offset_to_caret::offset];
    if (offset->type != T_PAIR) {
        error_state.types = "pair!";
        raise_error("expect-arg", "offset-to-caret", "offset");
    }
    const Value* text = string_text(face);
    if (!text) {
        if (const Value* t = face_field(face, "text")) *result = *t;
        else value_none(result);
        return;
    }
    int64_t ox, oy;
    metrics_text_origin(face, &ox, &oy);
    const Measure m = measure_of(face);
    const Span s = span_of(text);
    int64_t line = std::max<int64_t>(sat_sub(offset->p.pair.y, oy), 0) / m.line_height();
    int64_t i = 0;
    while (line > 0 && i < s.length) {
        if (s.bytes[i++] == '\n') line--;
    }
    const int64_t limit = sat_sub(offset->p.pair.x, ox);
    int64_t x = 0;
    while (i < s.length && s.bytes[i] != '\n') {
        const int64_t w = m.width(uint8_t(s.bytes[i]));
        if (x + w / 2 > limit) break;
        x += w;
        i++;
    }
    *result = *text;
    result->index = int32_t(text->index + i);
}

// Describes one line of a face's text in a line-info object: its start, its number of
// characters, the text origin and its size (full widths by the line height).
VEMLA_NATIVE(textinfo, "face line-info line") {
    value_none(result);
    const Value* face = &args[arg_textinfo::face];
    const Value* info = &args[arg_textinfo::line_info];
    const Value* which = &args[arg_textinfo::line];
    const Value* text = string_text(face);
    if (!text || info->type != T_OBJECT) return;
    int64_t n = 0;
    if (which->type == T_INTEGER) n = which->p.integer;
    else if (!index_in_text(text, which, &n)) n = 0;

    const Span s = span_of(text);
    int64_t start = 0;
    for (int64_t i = 0; n > 0 && i < s.length; i++)
        if (s.bytes[i] == '\n') start = i + 1, n--;
    int64_t end = start;
    while (end < s.length && s.bytes[end] != '\n') end++;

    const Measure m = measure_of(face);
    int64_t ox, oy;
    metrics_text_origin(face, &ox, &oy);
    Value v = *text;
    v.index = int32_t(text->index + start);
    face_set_field(info, "start", &v);
    value_integer(&v, end - start);
    face_set_field(info, "num-chars", &v);
    value_pair(&v, ox, oy);
    face_set_field(info, "offset", &v);
    value_pair(&v, metrics_full_width(s.bytes + start, size_t(end - start), m.size, m.mono), m.line_height());
    face_set_field(info, "size", &v);
}

}  // namespace vemla

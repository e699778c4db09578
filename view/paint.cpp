// The face painter (see paint.hpp): the paint steps of a face, nested and iterator panes, the
// window background, owner-drawn buttons, image blits with a cache of converted surfaces, and
// text laid out with the built-in widths and drawn with Pango.
//
// Everything a face paint makes for itself (embossed copies, pipeline results, draw-block
// images, diagonal gradients) is freed as soon as it has been blitted: big temporaries left to
// the collector would start a collection each.
#include "view/paint.hpp"

#include "core/context.hpp"
#include "core/memory.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/error.hpp"
#include "eval/natives.hpp"
#include "eval/protect.hpp"
#include "gfx/draw.hpp"
#include "gfx/effects.hpp"
#include "gfx/image.hpp"
#include "platform/canvas.hpp"
#include "platform/gui.hpp"
#include "syntax/mold.hpp"
#include "view/face.hpp"
#include "view/metrics.hpp"
#include "view/view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

namespace vemla {

namespace {

constexpr uint32_t BACKGROUND = 0xE0E0E0;     // 224.224.224
constexpr uint32_t EDGE = 0x6E7882;           // 110.120.130
constexpr uint32_t BUTTON_FACE = 0xD4D0C8;    // 212.208.200
constexpr uint32_t BUTTON_LIGHT = 0xDADDDF;   // 218.221.223
constexpr uint32_t BUTTON_DARK = 0x373C41;    // 55.60.65
constexpr uint32_t DISABLED_TEXT = 0x787878;  // 120.120.120
constexpr uint32_t SELECTION = 0xB8CEF0;      // 184.206.240, behind selected text

constexpr int DEPTH_MAX = 11;           // nested faces are painted while paint_depth is below
constexpr int ITERATOR_ROWS = 600;      // calls of an iterator pane per paint
constexpr int FACES_PER_PAINT = 20000;  // nested faces one paint visits at most
constexpr int64_t SIZE_LIMIT = 1 << 24;
constexpr int64_t LINE_LIMIT = 65536;  // tabs stop expanding past this line width
constexpr int64_t CACHE_BYTES = 64 << 20;

const CanvasOps* ops = nullptr;
int paint_depth = 0;
int faces_left = 0;

// ---- small readers --------------------------------------------------------------------------

uint32_t rgb_of(const Value* v) {
    return uint32_t(v->p.tuple[0]) << 16 | uint32_t(v->p.tuple[1]) << 8 | v->p.tuple[2];
}
bool is_tuple(const Value* v) { return v && v->type == T_TUPLE; }
bool is_pair(const Value* v) { return v && v->type == T_PAIR; }
bool word_is(const Value* v, const char* name) {
    return v && is_any_word(v->type) && strcasecmp(v->p.name->text, name) == 0;
}
int channel(uint32_t rgb, int k) { return int(rgb >> (16 - 8 * k) & 255); }
uint32_t make_rgb(int r, int g, int b) {
    auto c = [](int v) { return uint32_t(std::clamp(v, 0, 255)); };
    return c(r) << 16 | c(g) << 8 | c(b);
}
int64_t clamp_size(int64_t v) { return std::clamp<int64_t>(v, -SIZE_LIMIT, SIZE_LIMIT); }

// A word, get-word or lit-word stands for its value: in the word's own context chain, then the
// current context chain, then the global context.  Other values stand for themselves.
const Value* looked_up(const Value* v) {
    if (!v || (v->type != T_WORD && v->type != T_GET_WORD && v->type != T_LIT_WORD)) return v;
    Value* found = v->binding ? chain_find(v->binding, v->p.name) : nullptr;
    if (!found) found = current_find(v->p.name);
    if (!found) found = context_find(Root, v->p.name);
    return found ? found : v;
}

std::string formed(const Value* v) {
    size_t length = 0;
    const char* text = mold_to_text(v, FORM, &length);
    return std::string(text, length);
}

// ---- shapes shared by the drawn controls ---------------------------------------------------------

// Drawn controls share one shape: a rectangle whose corners are cut in two one-pixel steps
// (about the radius the native check boxes round theirs by), framed by one pixel.
constexpr uint32_t ACCENT = 0x3584E4;  // 53.132.228: focus marks, ticked boxes

// The inside of a framed rounded rectangle (its frame left out).
void round_inside(cairo_t* cr, double x, double y, double w, double h, uint32_t rgb) {
    if (w < 5 || h < 5) {
        ops->fill_rect(cr, x + 1, y + 1, std::max(w - 2, 0.0), std::max(h - 2, 0.0), rgb);
        return;
    }
    ops->fill_rect(cr, x + 2, y + 1, w - 4, 1, rgb);
    ops->fill_rect(cr, x + 1, y + 2, w - 2, h - 4, rgb);
    ops->fill_rect(cr, x + 2, y + h - 2, w - 4, 1, rgb);
}

// The one-pixel frame of a rounded rectangle; its top row leaves out gap0 .. gap1 (a caption's
// place) when that is not empty.
void round_outline(cairo_t* cr, double x, double y, double w, double h, uint32_t rgb,
                   double gap0 = 0, double gap1 = 0) {
    if (w < 5 || h < 5) {
        if (w >= 1 && h >= 1) ops->outline(cr, int(x), int(y), int(x + w), int(y + h), rgb);
        return;
    }
    if (gap1 > gap0) {
        if (gap0 > x + 2) ops->fill_rect(cr, x + 2, y, gap0 - x - 2, 1, rgb);
        if (gap1 < x + w - 2) ops->fill_rect(cr, gap1, y, x + w - 2 - gap1, 1, rgb);
    } else {
        ops->fill_rect(cr, x + 2, y, w - 4, 1, rgb);
    }
    ops->fill_rect(cr, x + 2, y + h - 1, w - 4, 1, rgb);
    ops->fill_rect(cr, x, y + 2, 1, h - 4, rgb);
    ops->fill_rect(cr, x + w - 1, y + 2, 1, h - 4, rgb);
    for (const double cx : {x + 1, x + w - 2})
        for (const double cy : {y + 1, y + h - 2}) ops->fill_rect(cr, cx, cy, 1, 1, rgb);
}

// A framed rounded rectangle.
void round_box(cairo_t* cr, double x, double y, double w, double h, uint32_t fill,
               uint32_t frame) {
    round_inside(cr, x, y, w, h, fill);
    round_outline(cr, x, y, w, h, frame);
}

int luminance(uint32_t c) {
    return (channel(c, 0) * 299 + channel(c, 1) * 587 + channel(c, 2) * 114) / 1000;
}

// Halfway between two colours.
uint32_t mixed(uint32_t a, uint32_t b) {
    return make_rgb((channel(a, 0) + channel(b, 0)) / 2, (channel(a, 1) + channel(b, 1)) / 2,
                    (channel(a, 2) + channel(b, 2)) / 2);
}

// The face that has the keyboard focus is marked: a drawn face compares itself with it.
bool is_focal(const Value* face) {
    if (!face || face->type != T_OBJECT) return false;
    Value focal;
    view_focused_face(&focal);
    return focal.type == T_OBJECT && focal.p.context == face->p.context;
}

// A small triangle pointing down, centred on (cx, cy), `a` pixels from its centre to a side
// corner: the mark of a control that opens a list.
void down_arrow(cairo_t* cr, double cx, double cy, double a, uint32_t rgb) {
    const double xy[6] = {cx - a, cy - a / 2, cx + a, cy - a / 2, cx, cy + a / 2};
    ops->fill_polygon(cr, xy, 3, rgb);
}

// ---- temporaries of one face paint ------------------------------------------------------------

// A temporary image of one paint step, freed when the step is done.  The value lives on the
// stack, where the collector sees it, until then.
struct TempImage {
    Value value;
    TempImage() { value_none(&value); }
    TempImage(const TempImage&) = delete;
    TempImage& operator=(const TempImage&) = delete;
    ~TempImage() {
        if (value.type != T_IMAGE || !value.p.image) return;
        ImageRecord* r = value.p.image;
        if (r->pixels) GC_FREE(r->pixels);
        GC_FREE(r);
    }
};

// ---- converted images -------------------------------------------------------------------------

struct CacheEntry {
    const ImageRecord* record;
    uint64_t generation;
    CanvasImage* image;
    int64_t bytes;
};

std::list<CacheEntry> cache;  // most recently used first
std::unordered_map<const ImageRecord*, std::list<CacheEntry>::iterator> cache_index;
int64_t cache_bytes = 0;
int64_t conversions = 0;

bool image_fits_cairo(const ImageRecord* img) {
    return image_has_pixels(img) && img->width <= 32767 && img->height <= 32767;
}

void cache_drop(std::list<CacheEntry>::iterator it) {
    ops->image_free(it->image);
    cache_bytes -= it->bytes;
    cache_index.erase(it->record);
    cache.erase(it);
}

// The face image converted, from the cache when its record has not changed since.
CanvasImage* cached_image(const ImageRecord* img) {
    auto found = cache_index.find(img);
    if (found != cache_index.end()) {
        auto it = found->second;
        if (it->generation == img->generation) {
            cache.splice(cache.begin(), cache, it);
            return it->image;
        }
        cache_drop(it);
    }
    CanvasImage* image = ops->image_new(img->pixels, img->width, img->height);
    if (!image) return nullptr;
    conversions++;
    const int64_t bytes = int64_t(img->width) * img->height * 4;
    cache.push_front(CacheEntry{img, img->generation, image, bytes});
    cache_index[img] = cache.begin();
    cache_bytes += bytes;
    while (cache_bytes > CACHE_BYTES && cache.size() > 1) cache_drop(std::prev(cache.end()));
    return image;
}

// Draws an image: converted once per change and kept when it is the face's own image, converted
// and freed at once when it is a temporary.  Images cairo cannot take (a side past 32767) are
// skipped.
struct Blitter {
    const ImageRecord* img;
    bool temporary;
    CanvasImage* converted = nullptr;
    Blitter(const ImageRecord* i, bool temp) : img(i), temporary(temp) {
        if (!image_fits_cairo(img)) return;
        if (temporary) {
            converted = ops->image_new(img->pixels, img->width, img->height);
            if (converted) conversions++;
        } else {
            converted = cached_image(img);
        }
    }
    ~Blitter() {
        if (temporary && converted) ops->image_free(converted);
    }
};

void blit_image(cairo_t* cr, const ImageRecord* img, bool temporary, double x, double y, double w,
                double h) {
    Blitter b(img, temporary);
    if (b.converted) ops->blit(cr, b.converted, x, y, w, h);
}

// ---- fonts ------------------------------------------------------------------------------------

struct FontKey {
    std::string name;
    int px;
    int style;  // bit 0 bold, 1 italic, 2 underline
    bool operator==(const FontKey& o) const {
        return px == o.px && style == o.style && name == o.name;
    }
};
struct FontKeyHash {
    size_t operator()(const FontKey& k) const {
        return std::hash<std::string>()(k.name) ^ size_t(k.px) * 31 ^ size_t(k.style) * 7919;
    }
};
std::unordered_map<FontKey, CanvasFont*, FontKeyHash> fonts;

// The face's font: name (at most 127 characters, "Arial" when not a string), pixel size
// (font/size when an integer, at least 6; else 12) and style words.
CanvasFont* face_canvas_font(const Value* face) {
    FontKey key{"Arial", 12, 0};
    Value* font = face_field(face, "font");
    if (font && font->type == T_OBJECT) {
        Value* size = face_field(font, "size");
        if (size && size->type == T_INTEGER)
            key.px = int(std::clamp<int64_t>(size->p.integer, 6, 4096));
        Value* name = face_field(font, "name");
        if (name && name->type == T_STRING) {
            key.name = formed(name).substr(0, 127);
            if (key.name.empty()) key.name = "Arial";
        }
        Value* style = face_field(font, "style");
        auto style_bit = [](const Value* w) {
            return word_is(w, "bold")        ? 1
                   : word_is(w, "italic")    ? 2
                   : word_is(w, "underline") ? 4
                                             : 0;
        };
        if (style && is_any_word(style->type)) {
            key.style = style_bit(style);
        } else if (style && style->type == T_BLOCK) {
            const Series* s = style->p.series;
            for (int32_t i = style->index; i < s->length; i++)
                key.style |= style_bit(&s->cells()[i]);
        }
    }
    auto found = fonts.find(key);
    if (found != fonts.end()) return found->second;
    if (fonts.size() >= 64) {
        for (auto& f : fonts) ops->font_free(f.second);
        fonts.clear();
    }
    CanvasFont* made =
        ops->font_new(key.name.c_str(), key.px, key.style & 1, key.style & 2, key.style & 4);
    if (made) fonts[key] = made;
    return made;
}

// ---- text -------------------------------------------------------------------------------------

// One character of a text: its bytes in the UTF-8 form handed to Pango and its table width.
struct Glyph {
    std::string utf8;
    int width;
    bool space;
};

// The text as characters.  Valid UTF-8 is taken as it is (a character beyond ASCII measures as
// "?"); anything else is read as Latin-1.  Line feeds stay as they are (width 0).
std::vector<Glyph> glyphs_of(const std::string& text, int64_t size, bool mono) {
    std::vector<Glyph> out;
    out.reserve(text.size());
    bool utf8 = true;
    for (size_t i = 0; i < text.size() && utf8;) {
        const auto c = uint8_t(text[i]);
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || (n == 2 && c < 0xC2) || i + size_t(n) > text.size()) utf8 = false;
        for (int k = 1; utf8 && k < n; k++)
            if ((uint8_t(text[i + size_t(k)]) & 0xC0) != 0x80) utf8 = false;
        i += size_t(n ? n : 1);
    }
    for (size_t i = 0; i < text.size();) {
        const auto c = uint8_t(text[i]);
        Glyph g;
        if (utf8 && c >= 0x80) {
            const size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
            g.utf8 = text.substr(i, n);
            i += n;
            g.width = int(metrics_char_width(uint8_t('?'), size, mono));
        } else {
            i++;
            if (c >= 0x80) {
                g.utf8 = {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
            } else {
                // Control characters other than tab and line feed show as blank cells.
                g.utf8 = std::string(1, c < 32 && c != '\t' && c != '\n' ? ' ' : char(c));
            }
            g.width = int(metrics_char_width(uint8_t(c), size, mono));
        }
        g.space = c == ' ';
        out.push_back(std::move(g));
    }
    return out;
}

// The width a run of characters takes: the first at its full width, each further one less the
// 2 pixels it shares with its left neighbour (characters narrower than 2 add nothing).
int64_t run_width(const Glyph* g, size_t n) {
    int64_t w = 0;
    for (size_t i = 0; i < n; i++) w += i == 0 ? g[i].width : std::max(g[i].width - 2, 0);
    return w;
}

// Draws one line with each character in its cell of the run.
void draw_line(cairo_t* cr, CanvasFont* font, const Glyph* g, size_t n, double x, double y,
               uint32_t rgb) {
    if (!font || n == 0) return;
    std::string utf8;
    std::vector<double> cell_x(n), cell_w(n);
    int64_t run = 0;
    for (size_t i = 0; i < n; i++) {
        run += i == 0 ? g[i].width : std::max(g[i].width - 2, 0);
        cell_x[i] = x + double(run - g[i].width);
        cell_w[i] = g[i].width;
        utf8 += g[i].utf8;
    }
    ops->text(cr, font, utf8.data(), int(utf8.size()), cell_x.data(), cell_w.data(), int(n), y,
              rgb);
}

struct Line {
    size_t from, count;
};

// Splits one piece (no line feeds) into lines no wider than `width`: a line grows one character
// at a time; the character that makes it too wide breaks it at the last space after its start
// (the space is not drawn), else before that character, but a line always keeps one character.
// The next line starts at the next character that is not a space.  Widths grow incrementally.
void wrap_piece(const std::vector<Glyph>& g, size_t from, size_t to, int64_t width,
                std::vector<Line>* lines) {
    size_t start = from;
    while (start < to) {
        int64_t w = 0;
        size_t last_space = SIZE_MAX;
        size_t i = start;
        size_t end = to;
        for (; i < to; i++) {
            const int64_t grown = w + (i == start ? g[i].width : std::max(g[i].width - 2, 0));
            if (grown > width && i > start) {
                end = last_space != SIZE_MAX ? last_space : i;
                break;
            }
            if (g[i].space && i > start) last_space = i;
            w = grown;
        }
        if (i == to) end = to;
        lines->push_back(Line{start, end - start});
        start = end;
        if (start < to && start == last_space) start++;  // the breaking space is not drawn
        while (start < to && g[start].space) start++;
    }
}

struct TextStyle {
    uint32_t colour = 0, shadow_colour = 0;
    int align = 0, valign = 0;  // 0 left/top, 1 centre/middle, 2 right/bottom
    int64_t shadow_x = 0, shadow_y = 0;
    int64_t ox = 0, oy = 0, mx = 0, my = 0, tabs = 40;
    bool wrap = false;
};

TextStyle text_style(const Value* face) {
    TextStyle s;
    Value* font = face_field(face, "font");
    if (font && font->type == T_OBJECT) {
        Value* c = face_field(font, "color");
        if (is_tuple(c)) s.colour = rgb_of(c);
        // A light text casts a dark shadow; a dark one a faint light one, so that it stays
        // crisp instead of looking drawn twice.
        s.shadow_colour =
            luminance(s.colour) >= 128
                ? make_rgb(channel(s.colour, 0) / 4, channel(s.colour, 1) / 4,
                           channel(s.colour, 2) / 4)
                : make_rgb(255 - (255 - channel(s.colour, 0)) / 5,
                           255 - (255 - channel(s.colour, 1)) / 5,
                           255 - (255 - channel(s.colour, 2)) / 5);
        Value* align = face_field(font, "align");
        s.align = word_is(align, "center") ? 1 : word_is(align, "right") ? 2 : 0;
        // `center` is not a vertical alignment: only `middle` centres.
        Value* valign = face_field(font, "valign");
        s.valign = word_is(valign, "middle") ? 1 : word_is(valign, "bottom") ? 2 : 0;
        Value* shadow = face_field(font, "shadow");
        if (is_pair(shadow)) {
            s.shadow_x = clamp_size(shadow->p.pair.x);
            s.shadow_y = clamp_size(shadow->p.pair.y);
        }
    }
    Value* para = face_field(face, "para");
    if (para && para->type == T_OBJECT) {
        s.ox = s.oy = s.mx = s.my = 2;
        s.wrap = true;
        Value* origin = face_field(para, "origin");
        if (is_pair(origin))
            s.ox = clamp_size(origin->p.pair.x), s.oy = clamp_size(origin->p.pair.y);
        Value* margin = face_field(para, "margin");
        if (is_pair(margin))
            s.mx = clamp_size(margin->p.pair.x), s.my = clamp_size(margin->p.pair.y);
        Value* tabs = face_field(para, "tabs");
        if (tabs && tabs->type == T_INTEGER && tabs->p.integer > 0) s.tabs = tabs->p.integer;
        Value* wrap = face_field(para, "wrap?");
        if (wrap && wrap->type == T_LOGIC) s.wrap = wrap->p.flag;
    }
    return s;
}

// A face whose `password?` is true never shows its text: one asterisk stands for each character.
std::string shown_text(const Value* face) {
    std::string text = face_text(face);
    const Value* secret = face_field(face, "password?");
    if (!secret || !value_is_true(secret)) return text;
    std::string stars;
    for (char c : text)
        if ((uint8_t(c) & 0xC0) != 0x80) stars += '*';
    return stars;
}

// A character index field of a face (`caret`, `mark`): a non-negative integer, else -1.
int64_t char_index_field(const Value* face, const char* name) {
    const Value* v = face_field(face, name);
    return v && v->type == T_INTEGER && v->p.integer >= 0 ? v->p.integer : -1;
}

// Where a character index of a text stands among its laid-out lines: the line, and the glyph
// before which it stands.
struct TextPlace {
    size_t line = 0, glyph = 0;
};

void paint_text(cairo_t* cr, const Value* face, int64_t w, int64_t h, bool disabled = false) {
    const std::string text = shown_text(face);
    // The text-editing feel keeps a caret (a 0-based character index) in a focused face, and
    // the selection's other end in `mark`; they are drawn over and under the text.
    const int64_t caret = char_index_field(face, "caret");
    const int64_t mark = caret >= 0 ? char_index_field(face, "mark") : -1;
    if (text.empty() && caret < 0) return;
    TextStyle s = text_style(face);
    if (disabled) s.colour = DISABLED_TEXT, s.shadow_colour = BACKGROUND;
    const int64_t size = metrics_font_size(face);
    const bool mono = metrics_is_mono(face);
    CanvasFont* font = face_canvas_font(face);
    const int64_t width = std::max<int64_t>(w - s.ox - s.mx, 8);
    const int64_t line_h = std::max<int64_t>(metrics_line_height(size), 6);
    const int64_t measured_space = metrics_char_width(uint8_t(' '), size, mono);
    const int space_w = measured_space < 1 ? 4 : int(measured_space);

    // Tabs become spaces up to the next multiple of `tabs` pixels of the piece's running width
    // (the sum of single widths); lines are found per piece between line feeds.
    std::vector<Glyph> source = glyphs_of(text, size, mono);
    std::vector<Glyph> g;
    g.reserve(source.size());
    std::vector<Line> lines;
    size_t piece = 0;
    int64_t running = 0;
    Glyph space{" ", space_w, true};
    auto end_piece = [&] {
        if (s.wrap && g.size() > piece)
            wrap_piece(g, piece, g.size(), width, &lines);
        else
            lines.push_back(Line{piece, g.size() - piece});
        piece = g.size();
        running = 0;
    };
    // per source character: its first glyph, and its piece's number
    std::vector<std::pair<size_t, size_t>> starts;
    starts.reserve(source.size() + 1);
    std::vector<size_t> piece_lines{0};
    for (const Glyph& c : source) {
        starts.emplace_back(g.size(), piece_lines.size() - 1);
        if (c.utf8 == "\n") {
            end_piece();
            piece_lines.push_back(lines.size());
            continue;
        }
        if (c.utf8 == "\t") {
            const int64_t stop = (running / s.tabs + 1) * s.tabs;
            do {
                g.push_back(space);
                running += space_w;
            } while (running < stop && running < LINE_LIMIT);
            continue;
        }
        g.push_back(c);
        running += c.width;
    }
    starts.emplace_back(g.size(), piece_lines.size() - 1);
    end_piece();

    // A character index's place: in its piece, the last line starting at or before its glyph.
    auto place_of = [&](int64_t index) {
        const size_t at = size_t(std::min<int64_t>(index, int64_t(source.size())));
        const auto& [glyph, piece_no] = starts[at];
        const size_t last =
            piece_no + 1 < piece_lines.size() ? piece_lines[piece_no + 1] : lines.size();
        TextPlace p{std::min(piece_lines[piece_no], lines.size() - 1), glyph};
        for (size_t l = piece_lines[piece_no]; l < last; l++)
            if (lines[l].from <= glyph) p.line = l;
        return p;
    };
    // The x of a place on its line, from the line's start: the run of the glyphs before it
    // (spaces a wrap passed over count as the line's end).
    auto x_in_line = [&](const TextPlace& p) {
        const Line& line = lines[p.line];
        const size_t k = p.glyph > line.from ? std::min(p.glyph - line.from, line.count) : 0;
        return run_width(g.data() + line.from, k);
    };
    const bool selected = mark >= 0 && mark != caret;
    const TextPlace sel_from = selected ? place_of(std::min(caret, mark)) : TextPlace{};
    const TextPlace sel_to = selected ? place_of(std::max(caret, mark)) : TextPlace{};
    const TextPlace caret_at = caret >= 0 ? place_of(caret) : TextPlace{};

    const int64_t n = int64_t(lines.size());
    int64_t y = s.oy;
    if (s.valign == 1)
        y = s.oy + (h - s.oy - s.my - n * line_h) / 2;
    else if (s.valign == 2)
        y = h - s.my - n * line_h;
    y = std::max(y, s.oy);
    const bool shadow = s.shadow_x != 0 || s.shadow_y != 0;
    for (size_t li = 0; li < lines.size(); li++) {
        const Line& line = lines[li];
        if (y > h + line_h) break;  // below the face: nothing more shows
        const int64_t lw = run_width(g.data() + line.from, line.count);
        int64_t x = s.ox;
        if (s.align == 1)
            x = s.ox + (width - lw) / 2;
        else if (s.align == 2)
            x = s.ox + width - lw;
        if (selected && li >= sel_from.line && li <= sel_to.line) {
            // a line the selection runs past the end of shows a space's width more
            const int64_t x0 = li == sel_from.line ? x_in_line(sel_from) : 0;
            const int64_t x1 = li == sel_to.line ? x_in_line(sel_to) : lw + space_w;
            if (x1 > x0)
                ops->fill_rect(cr, double(x + x0), double(y), double(x1 - x0), double(line_h),
                               SELECTION);
        }
        if (y + line_h >= 0) {
            if (shadow)
                draw_line(cr, font, g.data() + line.from, line.count, double(x + s.shadow_x),
                          double(y + s.shadow_y), s.shadow_colour);
            draw_line(cr, font, g.data() + line.from, line.count, double(x), double(y), s.colour);
        }
        // the caret: a line of one pixel in the text's colour, the line's height
        if (caret >= 0 && li == caret_at.line) {
            const int64_t cx =
                std::clamp<int64_t>(x + x_in_line(caret_at), 0, std::max<int64_t>(w - 1, 0));
            ops->fill_rect(cr, double(cx), double(y), 1, double(line_h), s.colour);
        }
        y += line_h;
    }
}

// ---- backgrounds --------------------------------------------------------------------------------

// The background of a window face for rows first .. first+rows-1 of a client area `total`
// high: the first `gradient` of its effect followed (after an optional pair) by two literal
// colours, blended per row; else its colour; else grey.
void paint_window_background(cairo_t* cr, const Value* window_face, int64_t first, int64_t width,
                             int64_t rows, int64_t total) {
    Value* effect = face_field(window_face, "effect");
    if (effect && effect->type == T_BLOCK) {
        const Series* s = effect->p.series;
        const Value* cells = s->cells();
        for (int32_t i = effect->index; i < s->length; i++) {
            if (!word_is(&cells[i], "gradient")) continue;
            int32_t k = i + 1;
            if (k < s->length && cells[k].type == T_PAIR) k++;
            if (k + 1 < s->length && is_tuple(&cells[k]) && is_tuple(&cells[k + 1])) {
                const uint32_t c1 = rgb_of(&cells[k]), c2 = rgb_of(&cells[k + 1]);
                const int64_t span = std::max<int64_t>(total - 1, 1);
                for (int64_t y = 0; y < rows; y++) {
                    const int64_t u = std::clamp<int64_t>((first + y) * 255 / span, 0, 255);
                    int c[3];
                    for (int j = 0; j < 3; j++)
                        c[j] = int((channel(c1, j) * (255 - u) + channel(c2, j) * u) / 255);
                    ops->fill_rect(cr, 0, double(y), double(width), 1, make_rgb(c[0], c[1], c[2]));
                }
                return;
            }
            i = k - 1;  // the values after the word did not fit: scan on after them
        }
    }
    Value* colour = face_field(window_face, "color");
    ops->fill_rect(cr, 0, 0, double(width), double(rows),
                   is_tuple(colour) ? rgb_of(colour) : BACKGROUND);
}

// ---- paint targets ------------------------------------------------------------------------------

struct Target {
    Value face;
    int kind = 0;               // the child kind; text is painted on kind 0 only
    unsigned flags = 0;         // GUI_PAINT_PRESSED, GUI_PAINT_DISABLED (check and radio marks)
    Value window_face;          // the window holding the canvas (none when there is none)
    int64_t top = 0;            // the canvas's top edge in the window's client area
    int64_t window_height = 0;  // the window's client height
};

void paint_face(const Target& t, cairo_t* cr, int64_t w, int64_t h);

std::string pair_text(const Value* v) { return is_pair(v) ? formed(v) : std::string("?"); }

void paint_child_face(const Target& parent, cairo_t* cr, const Value* child_value) {
    const Value face = *child_value;
    if (view_debug()) {
        Value* pane = face_field(&face, "pane");
        std::printf("[child-draw] depth=%d text=%s pane=%d size=%s off=%s\n", paint_depth + 1,
                    face_text(&face).c_str(), pane ? int(pane->type) : 0,
                    pair_text(face_field(&face, "size")).c_str(),
                    pair_text(face_field(&face, "offset")).c_str());
        std::fflush(stdout);
    }
    if (face.type != T_OBJECT || faces_left <= 0) return;
    Value* visible = face_field(&face, "visible?");
    if (visible && visible->type == T_LOGIC && !visible->p.flag) return;
    Value* size = face_field(&face, "size");
    if (!is_pair(size) || size->p.pair.x <= 0 || size->p.pair.y <= 0) return;
    Value* off = face_field(&face, "offset");
    int64_t ox = is_pair(off) ? clamp_size(off->p.pair.x) : 0;
    int64_t oy = is_pair(off) ? clamp_size(off->p.pair.y) : 0;
    Value* parent_size = face_field(&parent.face, "size");
    if (is_pair(parent_size) && (ox >= parent_size->p.pair.x || oy >= parent_size->p.pair.y))
        return;
    faces_left--;

    Value* feel = face_field(&face, "feel");
    Value* redraw = feel && feel->type == T_OBJECT ? face_field(feel, "redraw") : nullptr;
    if (redraw && (redraw->type == T_FUNCTION || redraw->type == T_NATIVE)) {
        Value fn = *redraw;
        Value args[3];
        args[0] = face;
        value_word_sym(&args[1], T_WORD, intern("draw"));
        value_integer(&args[2], 0);
        Value ignored;
        view_call_trapped(&fn, args, 3, &ignored);
        // The feel may have moved or resized the face.
        size = face_field(&face, "size");
        if (!is_pair(size) || size->p.pair.x <= 0 || size->p.pair.y <= 0) return;
        off = face_field(&face, "offset");
        ox = is_pair(off) ? clamp_size(off->p.pair.x) : 0;
        oy = is_pair(off) ? clamp_size(off->p.pair.y) : 0;
    }
    const int64_t w = clamp_size(size->p.pair.x), h = clamp_size(size->p.pair.y);

    Target nested;
    nested.face = face;
    nested.window_face = parent.window_face;
    nested.top = parent.top;
    nested.window_height = parent.window_height;
    ops->save(cr);
    ops->translate(cr, double(ox), double(oy));
    ops->clip(cr, 0, 0, double(w), double(h));
    paint_depth++;
    struct Lower {
        ~Lower() { paint_depth--; }
    } lower;
    paint_face(nested, cr, w, h);
    ops->restore(cr);
}

// The words of the effect block the painter itself reads.
struct EffectScan {
    bool fit = false, tile = false, emboss = false;
    bool gradient = false;
    int64_t gx = 0, gy = 1;
    uint32_t g1 = 0, g2 = 0;
    bool arrow = false;
    uint32_t arrow_colour = 0;
    double arrow_factor = 0.7;
    int64_t arrow_angle = 0;
};

EffectScan scan_effect(const Value* effect) {
    EffectScan e;
    if (!effect || effect->type != T_BLOCK) return e;
    const Series* s = effect->p.series;
    const Value* cells = s->cells();
    const int32_t n = s->length;
    for (int32_t i = effect->index; i < n; i++) {
        const Value* v = &cells[i];
        if (!is_any_word(v->type)) continue;
        if (word_is(v, "fit")) {
            e.fit = true;
        } else if (word_is(v, "tile") || word_is(v, "tile-view")) {
            e.tile = true;
        } else if (word_is(v, "colorize")) {
            i++;
        } else if (word_is(v, "emboss")) {
            e.emboss = true;
        } else if (word_is(v, "gradient")) {
            int32_t k = i + 1;
            int64_t gx = 0, gy = 1;
            if (k < n && cells[k].type == T_PAIR) {
                gx = clamp_size(cells[k].p.pair.x), gy = clamp_size(cells[k].p.pair.y);
                k++;
            }
            const Value* a = k < n ? looked_up(&cells[k]) : nullptr;
            const Value* b = k + 1 < n ? looked_up(&cells[k + 1]) : nullptr;
            if (is_tuple(a) && is_tuple(b)) {
                if (!e.gradient) {
                    e.gradient = true;
                    e.gx = gx, e.gy = gy, e.g1 = rgb_of(a), e.g2 = rgb_of(b);
                }
                k += 2;
            }
            i = k - 1;
        } else if (word_is(v, "arrow")) {
            e.arrow = true;
            int32_t k = i + 1;
            const Value* c = k < n ? looked_up(&cells[k]) : nullptr;
            if (is_tuple(c)) e.arrow_colour = rgb_of(c), k++;
            if (k < n && gfx_is_number(&cells[k])) {
                double f = cells[k].type == T_INTEGER ? double(cells[k].p.integer)
                                                      : gfx_finite(cells[k].p.decimal);
                if (f > 1) f /= 100;
                e.arrow_factor = std::clamp(f, -1e6, 1e6);
                k++;
            }
            if (k + 1 < n && word_is(&cells[k], "rotate") && gfx_is_number(&cells[k + 1])) {
                e.arrow_angle = gfx_int(&cells[k + 1], 0);
                k += 2;
            }
            i = k - 1;
        }
    }
    return e;
}

// The draw block of an effect: after the first `draw` followed by a block (or a word standing
// for one) in an effect block, or the `draw` field of an effect object.
const Value* draw_commands(const Value* effect) {
    if (!effect) return nullptr;
    if (effect->type == T_OBJECT) {
        Value* d = face_field(effect, "draw");
        return d && d->type == T_BLOCK ? d : nullptr;
    }
    if (effect->type != T_BLOCK) return nullptr;
    const Series* s = effect->p.series;
    for (int32_t i = effect->index; i + 1 < s->length; i++) {
        if (!word_is(&s->cells()[i], "draw")) continue;
        const Value* next = looked_up(&s->cells()[i + 1]);
        if (next && next->type == T_BLOCK) return next;
    }
    return nullptr;
}

void paint_gradient(cairo_t* cr, const EffectScan& e, int64_t w, int64_t h) {
    auto blend = [&](int64_t num, int64_t den) {
        int c[3];
        for (int k = 0; k < 3; k++) {
            const int64_t a = channel(e.g1, k), b = channel(e.g2, k);
            c[k] = int(std::clamp<int64_t>(a + (b - a) * num / den, 0, 255));
        }
        return make_rgb(c[0], c[1], c[2]);
    };
    if (e.gx == 0 && e.gy != 0) {
        for (int64_t r = 0; r < std::min<int64_t>(h, 32768); r++)
            ops->fill_rect(cr, 0, double(r), double(w), 1, blend(e.gy > 0 ? r : h - 1 - r, h));
        return;
    }
    if (e.gy == 0 && e.gx != 0) {
        for (int64_t c = 0; c < std::min<int64_t>(w, 32768); c++)
            ops->fill_rect(cr, double(c), 0, 1, double(h), blend(e.gx > 0 ? c : w - 1 - c, w));
        return;
    }
    // Diagonal, pixel by pixel (both components 0 count as -1x-1).
    const int64_t x = e.gx == 0 ? -1 : e.gx, y = e.gy == 0 ? -1 : e.gy;
    const int64_t iw = std::min<int64_t>(w, 32767), ih = std::min<int64_t>(h, 32767);
    TempImage made;
    new_image(&made.value, iw, ih);
    ImageRecord* img = made.value.p.image;
    if (!image_has_pixels(img)) return;
    const int64_t d = (w - 1) * std::abs(x) + (h - 1) * std::abs(y);
    for (int64_t row = 0; row < ih; row++)
        for (int64_t col = 0; col < iw; col++) {
            const uint32_t c = d <= 0 ? e.g1 : blend(col * x + row * y, d);
            uint8_t* p = img->pixels + (row * iw + col) * 4;
            p[0] = uint8_t(channel(c, 0)), p[1] = uint8_t(channel(c, 1)),
            p[2] = uint8_t(channel(c, 2));
            p[3] = 0;
        }
    blit_image(cr, img, true, 0, 0, double(iw), double(ih));
}

void paint_arrow(cairo_t* cr, const EffectScan& e, int64_t w, int64_t h) {
    static const double UNIT[7][2] = {{-0.2, 0.9}, {0.2, 0.9},    {0.2, -0.15}, {0.5, -0.15},
                                      {0, -0.9},   {-0.5, -0.15}, {-0.2, -0.15}};
    const double s = double(std::min(w, h)) * e.arrow_factor * 0.5;
    const double a = double(e.arrow_angle) * M_PI / 180.0;
    double xy[14];
    for (int i = 0; i < 7; i++) {
        const double px = UNIT[i][0], py = UNIT[i][1];
        xy[2 * i] = std::round(double(w) / 2 + s * px * std::cos(a) - s * py * std::sin(a));
        xy[2 * i + 1] = std::round(s * px * std::sin(a) + double(h) / 2 + s * py * std::cos(a));
    }
    ops->fill_polygon(cr, xy, 7, e.arrow_colour);
}

void paint_image(cairo_t* cr, const Value* image, const Value* effect, const EffectScan& e,
                 int64_t w, int64_t h) {
    const ImageRecord* img = image->p.image;
    bool temporary = false;
    TempImage embossed, processed;
    if (e.emboss) {
        copy_image(&embossed.value, img);
        emboss_image(embossed.value.p.image);
        img = embossed.value.p.image;
        temporary = true;
    }
    if (effect && run_pipeline(&processed.value, image, effect)) {
        img = processed.value.p.image;
        temporary = true;
    }
    if (!image_has_pixels(img)) return;
    if (!image_fits_cairo(img)) return;  // cairo would take it into a sticky error state
    const double iw = img->width, ih = img->height;
    if (auto crop = find_crop(effect)) {
        blit_image(cr, img, temporary, -double(crop->first), -double(crop->second), iw, ih);
    } else if (e.tile) {
        Blitter b(img, temporary);
        if (b.converted) ops->tile(cr, b.converted, double(w), double(h));
    } else if (e.fit || (img->width <= w && img->height <= h)) {
        blit_image(cr, img, temporary, 0, 0, double(w), double(h));
    } else {
        blit_image(cr, img, temporary, double((w - img->width) / 2), double((h - img->height) / 2),
                   iw, ih);
    }
}

void paint_panes(const Target& t, cairo_t* cr) {
    if (t.face.type != T_OBJECT || paint_depth >= DEPTH_MAX) return;
    Value* pane_field = face_field(&t.face, "pane");
    if (!pane_field) return;
    const Value pane = *pane_field;
    if (pane.type == T_BLOCK) {
        for (int32_t i = pane.index; i < pane.p.series->length; i++) {
            const Value child = pane.p.series->cells()[i];
            if (child.type == T_OBJECT) paint_child_face(t, cr, &child);
        }
    } else if (pane.type == T_OBJECT) {
        paint_child_face(t, cr, &pane);
    } else if (pane.type == T_FUNCTION || pane.type == T_NATIVE) {
        for (int n = 1; n <= ITERATOR_ROWS && faces_left > 0; n++) {
            Value args[2];
            args[0] = t.face;
            value_integer(&args[1], n);
            Value got;
            value_none(&got);
            const bool ok = view_call_trapped(&pane, args, 2, &got);
            if (view_debug()) {
                std::printf("[pane-draw] id=%d ok=%d type=%d text=%s size=%s off=%s\n", n,
                            ok ? 1 : 0, ok ? int(got.type) : 0, ok ? face_text(&got).c_str() : "",
                            pair_text(ok ? face_field(&got, "size") : nullptr).c_str(),
                            pair_text(ok ? face_field(&got, "offset") : nullptr).c_str());
                std::fflush(stdout);
            }
            if (!ok || got.type != T_OBJECT) break;
            paint_child_face(t, cr, &got);
        }
    }
}

// ---- check boxes and radio buttons drawn in a canvas ----------------------------------------------

// A check box or radio button nested in a panel has no control of its own: the painter draws
// its mark.  `check` and `radio` are the mark alone, filling the face; `check-line` and
// `radio-line` put the mark at the left and their text after it.
enum class Mark { NONE, CHECK, RADIO };
struct MarkStyle {
    Mark mark = Mark::NONE;
    bool line = false;  // the mark at the left, the text beside it
};

MarkStyle mark_style(const Value* face) {
    const Value* style = face_field(face, "style");
    if (!style || !is_any_word(style->type)) return {};
    if (word_is(style, "check")) return {Mark::CHECK, false};
    if (word_is(style, "radio")) return {Mark::RADIO, false};
    if (word_is(style, "check-line")) return {Mark::CHECK, true};
    if (word_is(style, "radio-line")) return {Mark::RADIO, true};
    return {};
}

constexpr int64_t MARK_SIZE = 14;  // the box of a -line style, as the native controls draw it
constexpr int64_t MARK_GAP = 6;    // between that box and the text
constexpr uint32_t MARK_FILL = 0xFFFFFF;
constexpr uint32_t MARK_TICKED = 0x3584E4;  // 53.132.228: a ticked box, as the native ones

bool logic_true(const Value* v) { return v && v->type == T_LOGIC && v->p.flag; }

// Ticked as a native check box is: `data` true, else the truth of `state`.
bool mark_ticked(const Value* face) {
    if (logic_true(face_field(face, "data"))) return true;
    const Value* state = face_field(face, "state");
    return state && value_is_true(state);
}

// The flags of a nested face: its `pressed?` and `disabled?` fields.
unsigned mark_flags(const Value* face) {
    unsigned flags = 0;
    if (logic_true(face_field(face, "pressed?"))) flags |= GUI_PAINT_PRESSED;
    if (logic_true(face_field(face, "disabled?"))) flags |= GUI_PAINT_DISABLED;
    return flags;
}

uint32_t scaled(uint32_t c, int num, int den) {
    return make_rgb(channel(c, 0) * num / den, channel(c, 1) * num / den, channel(c, 2) * num / den);
}

void fill_circle(cairo_t* cr, double cx, double cy, double r, uint32_t rgb) {
    constexpr int N = 32;
    double xy[2 * N];
    for (int i = 0; i < N; i++) {
        const double a = 2 * M_PI * i / N;
        xy[2 * i] = cx + r * std::cos(a);
        xy[2 * i + 1] = cy + r * std::sin(a);
    }
    ops->fill_polygon(cr, xy, N, rgb);
}

// Draws the mark in the box (x, y, b, b), looking like the native controls: unticked, a frame in
// the edge colour (110.120.130 without one) around the inside, white, or the face colour when
// the mark is the whole face (`own_fill`) and it has one; ticked, frame and inside blue with
// the tick or dot in the unticked inside's colour.  Pressed darkens it as a pressed button's
// face; disabled greys it.
void paint_mark(cairo_t* cr, const Value* face, Mark mark, double x, double y, double b,
                unsigned flags, bool own_fill) {
    if (b < 4) return;
    const Value* colour = own_fill ? face_field(face, "color") : nullptr;
    uint32_t fill = is_tuple(colour) ? rgb_of(colour) : MARK_FILL;
    const Value* edge = face_field(face, "edge");
    const Value* ec = edge && edge->type == T_OBJECT ? face_field(edge, "color") : nullptr;
    uint32_t frame = is_tuple(ec) ? rgb_of(ec) : EDGE;
    const bool ticked = mark_ticked(face);
    uint32_t ink = fill;
    if (ticked) frame = fill = MARK_TICKED;
    if (flags & GUI_PAINT_DISABLED) {
        fill = mixed(fill, BACKGROUND);
        frame = mixed(frame, BACKGROUND);
        ink = mixed(ink, BACKGROUND);
    } else if (flags & GUI_PAINT_PRESSED) {
        fill = scaled(fill, 3, 4);
        frame = scaled(frame, 3, 4);
    }
    if (mark == Mark::CHECK) {
        round_box(cr, x, y, b, b, fill, frame);
        if (!ticked) return;
        // a tick: a short stroke down to the right, a long one up to the right
        static const double TICK[6][2] = {{0.18, 0.48}, {0.40, 0.68}, {0.78, 0.22},
                                          {0.84, 0.38}, {0.40, 0.86}, {0.12, 0.62}};
        double xy[12];
        for (int i = 0; i < 6; i++) {
            xy[2 * i] = x + TICK[i][0] * b;
            xy[2 * i + 1] = y + TICK[i][1] * b;
        }
        ops->fill_polygon(cr, xy, 6, ink);
    } else {
        const double r = b / 2, cx = x + r, cy = y + r;
        fill_circle(cr, cx, cy, r, frame);
        fill_circle(cr, cx, cy, r - 1, fill);
        if (ticked) fill_circle(cr, cx, cy, std::max(r * 0.4, 1.5), ink);
    }
}

// A check or radio face: the window's background behind it, its mark, and for the -line
// styles its text to the right of the mark.
void paint_marked_face(const Target& t, cairo_t* cr, int64_t w, int64_t h, MarkStyle m) {
    const Value* face = &t.face;
    const unsigned flags = t.flags | mark_flags(face);
    if (m.line) {
        // the line's own colour behind it, when it has one
        const Value* colour = face_field(face, "color");
        if (is_tuple(colour)) ops->fill_rect(cr, 0, 0, double(w), double(h), rgb_of(colour));
        const int64_t b = std::min<int64_t>(MARK_SIZE, std::min(w, h) - 2);
        paint_mark(cr, face, m.mark, 2, double((h - b) / 2), double(b), flags, false);
        const int64_t shift = 2 + b + MARK_GAP - 2;  // the para origin adds its own 2 pixels
        ops->save(cr);
        ops->translate(cr, double(shift), 0);
        paint_text(cr, face, std::max<int64_t>(w - shift, 1), h, flags & GUI_PAINT_DISABLED);
        ops->restore(cr);
    } else {
        const int64_t b = std::min(w, h);
        paint_mark(cr, face, m.mark, double((w - b) / 2), double((h - b) / 2), double(b), flags,
                   true);
    }
}

void paint_button(cairo_t* cr, const Value* face, int64_t w, int64_t h, unsigned flags,
                  int64_t reserve);

// ---- the drawn controls of the layout styles --------------------------------------------------

// Faces of the control styles drawn in a canvas (nested in a panel, or laid out where no native
// control stands for them) look as the native controls do: buttons and choices as buttons,
// fields, areas and lists framed, with room around their text; the focused one marked; a choice
// or drop-down with an arrow; a frame with its caption on its top edge.  A face with an effect
// of its own is painted as any face is.
enum class Control { NONE, BUTTON, CHOICE, FIELD, DROP_DOWN, LIST, FRAME, BAR };

Control control_of(const Value* face) {
    const Value* style = face_field(face, "style");
    if (!style || !is_any_word(style->type)) return Control::NONE;
    static const struct {
        const char* name;
        Control control;
    } STYLES[] = {
        {"button", Control::BUTTON},   {"btn", Control::BUTTON},
        {"btn-enter", Control::BUTTON}, {"btn-cancel", Control::BUTTON},
        {"btn-help", Control::BUTTON}, {"toggle", Control::BUTTON},
        {"tog", Control::BUTTON},      {"rotary", Control::BUTTON},
        {"choice", Control::CHOICE},   {"field", Control::FIELD},
        {"info", Control::FIELD},      {"area", Control::FIELD},
        {"drop-down", Control::DROP_DOWN}, {"text-list", Control::LIST},
        {"list", Control::LIST},       {"frame", Control::FRAME},
        {"slider", Control::BAR},      {"scroller", Control::BAR},
        {"progress", Control::BAR},
    };
    for (const auto& s : STYLES)
        if (word_is(style, s.name)) return s.control;
    return Control::NONE;
}

bool has_edge(const Value* face, uint32_t* colour) {
    const Value* edge = face_field(face, "edge");
    if (!edge || edge->type != T_OBJECT) return false;
    const Value* es = face_field(edge, "size");
    if (!is_pair(es) || (es->p.pair.x <= 0 && es->p.pair.y <= 0)) return false;
    const Value* ec = face_field(edge, "color");
    *colour = is_tuple(ec) ? rgb_of(ec) : EDGE;
    return true;
}

bool paint_control(const Target& t, cairo_t* cr, int64_t w, int64_t h) {
    const Value* face = &t.face;
    const Control c = control_of(face);
    if (c == Control::NONE) return false;
    // text is painted on canvases only; a slider or progress bar of its own kind has none
    if (t.kind != 0 && c != Control::BAR) return false;
    const Value* effect = face_field(face, "effect");
    if (effect && (effect->type == T_BLOCK || effect->type == T_OBJECT)) return false;
    const bool focal = c != Control::FRAME && c != Control::BAR && is_focal(face);
    const int64_t line_h = std::max<int64_t>(metrics_line_height(metrics_font_size(face)), 6);
    const TextStyle style = text_style(face);
    // the arrow of a choice or drop-down: a quarter of a line high on each side of its centre
    const double a = double(std::max<int64_t>(3, line_h / 4));
    const int64_t reserve = int64_t(2 * a) + 10;
    const double W = double(w), H = double(h);
    if (c == Control::BUTTON || c == Control::CHOICE) {
        const unsigned flags = t.flags | mark_flags(face) | (focal ? unsigned(GUI_PAINT_FOCUSED) : 0u);
        paint_button(cr, face, w, h, flags, c == Control::CHOICE ? reserve : 0);
        if (c == Control::CHOICE)
            down_arrow(cr, W - 7 - a, std::round(H / 2), a,
                       flags & GUI_PAINT_DISABLED ? DISABLED_TEXT : style.colour);
        paint_panes(t, cr);
        return true;
    }
    const Value* colour = face_field(face, "color");
    uint32_t border = EDGE;
    const bool framed = has_edge(face, &border);
    const uint32_t fill = is_tuple(colour) ? rgb_of(colour) : MARK_FILL;
    if (c == Control::FRAME) {
        if (is_tuple(colour)) ops->fill_rect(cr, 0, 0, W, H, fill);
        const std::string text = face_text(face);
        std::vector<Glyph> g =
            glyphs_of(text.substr(0, text.find('\n')), metrics_font_size(face), metrics_is_mono(face));
        const int64_t lw = run_width(g.data(), g.size());
        const double top = g.empty() ? 0 : double(line_h / 2);
        if (framed) {
            if (g.empty())
                round_outline(cr, 0, 0, W, H, border);
            else
                round_outline(cr, 0, top, W, H - top, border, 6, double(std::min(14 + lw, w - 6)));
        }
        if (!g.empty()) {
            ops->save(cr);
            ops->clip(cr, 8, 0, std::max(W - 16, 0.0), double(line_h));
            draw_line(cr, face_canvas_font(face), g.data(), g.size(), 10, 0, style.colour);
            ops->restore(cr);
        }
        paint_panes(t, cr);
        return true;
    }
    if (is_tuple(colour)) {
        if (framed)
            round_inside(cr, 0, 0, W, H, fill);
        else
            ops->fill_rect(cr, 0, 0, W, H, fill);
    }
    // a list's rows may reach its frame: the frame and focus mark go over them
    auto frame_it = [&] {
        if (!framed) return;
        round_outline(cr, 0, 0, W, H, focal ? ACCENT : border);
        if (focal && W > 8 && H > 8) round_outline(cr, 1, 1, W - 2, H - 2, mixed(ACCENT, fill));
    };
    if (c == Control::LIST || c == Control::BAR) {
        paint_panes(t, cr);
        frame_it();
        return true;
    }
    frame_it();
    ops->save(cr);
    ops->clip(cr, 1, 1, std::max(W - 2, 0.0), std::max(H - 2, 0.0));
    paint_text(cr, face, c == Control::DROP_DOWN ? std::max<int64_t>(w - reserve, 1) : w, h);
    ops->restore(cr);
    if (c == Control::DROP_DOWN) down_arrow(cr, W - 7 - a, std::round(H / 2), a, style.colour);
    paint_panes(t, cr);
    return true;
}

void paint_face(const Target& t, cairo_t* cr, int64_t w, int64_t h) {
    const Value* face = &t.face;
    Value* colour = face_field(face, "color");
    Value* image_field = face_field(face, "image");
    Value* effect_field = face_field(face, "effect");
    const Value image = image_field ? *image_field : Value{};
    const Value effect = effect_field ? *effect_field : Value{};
    // 1. the painter's own effect words
    const EffectScan e = scan_effect(&effect);
    // 2. background: the window's behind a canvas, so window gradients run on unbroken
    if (paint_depth == 0) {
        if (t.window_face.type == T_OBJECT) {
            paint_window_background(cr, &t.window_face, t.top, w, h, t.window_height);
        } else {
            ops->fill_rect(cr, 0, 0, double(w), double(h), BACKGROUND);
        }
    }
    if (const MarkStyle m = mark_style(face); m.mark != Mark::NONE && t.kind == 0) {
        paint_marked_face(t, cr, w, h, m);
        return;
    }
    if (paint_control(t, cr, w, h)) return;
    // 3. colour
    if (is_tuple(colour)) ops->fill_rect(cr, 0, 0, double(w), double(h), rgb_of(colour));
    // 4. gradient
    if (e.gradient) paint_gradient(cr, e, w, h);
    // 5. arrow
    if (e.arrow) paint_arrow(cr, e, w, h);
    // 6. draw block, into a transparent image of the face's size
    if (const Value* commands = draw_commands(&effect); commands && w >= 1 && h >= 1) {
        TempImage canvas;
        new_image(&canvas.value, std::min<int64_t>(w, 32767), std::min<int64_t>(h, 32767));
        ImageRecord* img = canvas.value.p.image;
        if (image_has_pixels(img)) {
            const size_t n = size_t(img->width) * size_t(img->height);
            for (size_t i = 0; i < n; i++) img->pixels[i * 4 + 3] = 255;
            const Value block = *commands;
            Value drawn;
            draw_block(&drawn, &canvas.value, &block);
            blit_image(cr, img, true, 0, 0, img->width, img->height);
        }
    }
    // 7. edge: one pixel, whatever its size says, under the image
    Value* edge = face_field(face, "edge");
    if (edge && edge->type == T_OBJECT) {
        Value* es = face_field(edge, "size");
        if (is_pair(es) && (es->p.pair.x > 0 || es->p.pair.y > 0)) {
            Value* ec = face_field(edge, "color");
            ops->outline(cr, 1, 1, int(std::min<int64_t>(w - 1, 1 << 20)),
                         int(std::min<int64_t>(h - 1, 1 << 20)), is_tuple(ec) ? rgb_of(ec) : EDGE);
        }
    }
    // 8. image, after the pipeline
    if (image.type == T_IMAGE && image_has_pixels(image.p.image))
        paint_image(cr, &image, &effect, e, w, h);
    if (!ops->ok(cr)) return;
    // 9. text; a window's text is its title, which its frame shows, not its content
    if (t.kind == 0 && !word_is(face_field(face, "style"), "window")) paint_text(cr, face, w, h);
    // 10. nested faces
    paint_panes(t, cr);
}

// ---- buttons ------------------------------------------------------------------------------------

// Whether the face's edge is one pixel thin: such a button is drawn flat with rounded corners
// and a frame in the edge colour, as the drawn fields and lists are; any other keeps the raised
// frame of two rings.
bool thin_edge(const Value* face) {
    const Value* edge = face_field(face, "edge");
    const Value* es = edge && edge->type == T_OBJECT ? face_field(edge, "size") : nullptr;
    return is_pair(es) && es->p.pair.x <= 1 && es->p.pair.y <= 1 &&
           (es->p.pair.x > 0 || es->p.pair.y > 0);
}

// A button; `reserve` pixels at its right are kept free of text (a choice's arrow).
void paint_button(cairo_t* cr, const Value* face, int64_t w, int64_t h, unsigned flags,
                  int64_t reserve) {
    Value* colour = face_field(face, "color");
    uint32_t fill = is_tuple(colour) ? rgb_of(colour) : BUTTON_FACE;
    Value* edge = face_field(face, "edge");
    Value* ec = edge && edge->type == T_OBJECT ? face_field(edge, "color") : nullptr;
    uint32_t frame = EDGE, light = BUTTON_LIGHT, dark = BUTTON_DARK;
    if (is_tuple(ec)) {
        frame = rgb_of(ec);
        light = make_rgb((channel(frame, 0) + 765) / 4, (channel(frame, 1) + 765) / 4,
                         (channel(frame, 2) + 765) / 4);
        dark = make_rgb(channel(frame, 0) / 2, channel(frame, 1) / 2, channel(frame, 2) / 2);
    }
    Value* font = face_field(face, "font");
    Value* fc = font && font->type == T_OBJECT ? face_field(font, "color") : nullptr;
    uint32_t text_colour = is_tuple(fc) ? rgb_of(fc) : 0;
    const bool flat = thin_edge(face);
    if (flags & GUI_PAINT_DISABLED) {
        text_colour = DISABLED_TEXT;
        fill =
            make_rgb(2 * channel(fill, 0) / 3, 2 * channel(fill, 1) / 3, 2 * channel(fill, 2) / 3);
        if (flat) fill = mixed(fill, BACKGROUND), frame = mixed(frame, BACKGROUND);
    } else if (flags & GUI_PAINT_PRESSED) {
        fill =
            make_rgb(3 * channel(fill, 0) / 4, 3 * channel(fill, 1) / 4, 3 * channel(fill, 2) / 4);
    }
    const double W = double(w), H = double(h);
    if (flat) {
        round_box(cr, 0, 0, W, H, fill, frame);
    } else {
        ops->fill_rect(cr, 0, 0, W, H, fill);
        for (int r = 0; r < 2; r++) {
            const uint32_t tl = r == 0 ? frame : light, br = r == 0 ? frame : dark;
            ops->fill_rect(cr, r, r, W - 2 * r, 1, tl);          // top
            ops->fill_rect(cr, r, r, 1, H - 2 * r, tl);          // left
            ops->fill_rect(cr, r, H - r - 1, W - 2 * r, 1, br);  // bottom
            ops->fill_rect(cr, W - r - 1, r, 1, H - 2 * r, br);  // right
        }
    }
    // The focus mark: a ring inside the frame, light on a dark button, the accent on a light one.
    if (flags & GUI_PAINT_FOCUSED) {
        const double in = flat ? 2 : 3;
        const uint32_t ring =
            luminance(fill) < 150 ? mixed(mixed(fill, 0xFFFFFF), 0xFFFFFF) : ACCENT;
        if (W > 2 * in + 4 && H > 2 * in + 4)
            round_outline(cr, in, in, W - 2 * in, H - 2 * in, ring);
    }
    std::string text = face_text(face);
    if (text.empty()) return;
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';  // one line only
    const int64_t size = metrics_font_size(face);
    const bool mono = metrics_is_mono(face);
    std::vector<Glyph> g = glyphs_of(text, size, mono);
    for (Glyph& c : g)
        if (c.utf8 == "\t") c.utf8 = " ";
    const int64_t lw = run_width(g.data(), g.size());
    const int64_t line_h = metrics_line_height(size);
    // Centred in (3,1)-(w-3-reserve,h-1).
    const int64_t tw = std::max<int64_t>(w - reserve, 0);
    const double x = 3 + double((tw - 6 - lw) / 2), y = 1 + double((h - 2 - line_h) / 2);
    ops->save(cr);
    ops->clip(cr, 3, 1, std::max(double(tw) - 6, 0.0), std::max(H - 2, 0.0));
    draw_line(cr, face_canvas_font(face), g.data(), g.size(), x, y, text_colour);
    ops->restore(cr);
}

// ---- entry points -------------------------------------------------------------------------------

bool ready() {
    if (!ops) ops = canvas_ops();
    return ops != nullptr;
}

// Runs a paint under the protected call: script code it runs (feel redraws, iterator panes,
// draw blocks) may raise, and the error is reported, never carried into the window system.
// A paint started from script code inside another paint (paint-face in a feel) is a paint of
// its own: its own depth and face budget, the outer ones back afterwards.
template <class Body>
void protected_paint(Body&& body) {
    const int depth = paint_depth, budget = faces_left;
    paint_depth = 0;
    faces_left = FACES_PER_PAINT;
    Reporter reporter{report_as_dare_event_error, nullptr};
    protect(CATCH_ALL, StopRule::CLEAR, body, reporter);
    paint_depth = depth;
    faces_left = budget;
}

int64_t window_client_height(int window, const Value* window_face) {
    int cw = 0, ch = 0;
    if (window) gui().client_size(window, &cw, &ch);
    if (ch > 0) return ch;
    Value* size = face_field(window_face, "size");
    return is_pair(size) ? size->p.pair.y : 300;
}

bool is_canvas_kind(int kind) {
    return kind == int(ControlKind::CANVAS) || kind == int(ControlKind::SLIDER) ||
           kind == int(ControlKind::PROGRESS);
}

void paint_canvas(cairo_t* cr, const Value* face, int kind, const Value* window_face, int window,
                  int64_t top, int64_t w, int64_t h, unsigned flags = 0) {
    Target t;
    t.face = *face;
    t.kind = kind;
    t.flags = flags;
    if (window_face && window_face->type == T_OBJECT) {
        t.window_face = *window_face;
        t.top = top;
        t.window_height = window_client_height(window, window_face);
    }
    paint_face(t, cr, w, h);
}

}  // namespace

void paint_window_control(int window, int control, cairo_t* cr, int w, int h, unsigned flags) {
    if (!cr || !ready()) return;
    protected_paint([&] {
        Value window_face, face;
        int kind = 0, top = 0;
        if (!view_paint_site(window, control, &window_face, &face, &kind, &top)) {
            ops->fill_rect(cr, 0, 0, w, h, BACKGROUND);
            return;
        }
        if (control == 0) {
            paint_window_background(cr, &window_face, 0, w, h, h);
        } else if (face.type != T_OBJECT) {
            ops->fill_rect(cr, 0, 0, w, h, BACKGROUND);
        } else if (kind == int(ControlKind::BUTTON)) {
            paint_button(cr, &face, w, h, flags, 0);
        } else if (is_canvas_kind(kind)) {
            paint_canvas(cr, &face, kind, &window_face, window, top, w, h);
        }
    });
}

PaintCacheStats paint_cache_stats() { return {conversions, int64_t(cache.size())}; }

// paint-face: the face painted as its window, canvas or button would be, into a new image.
VEMLA_NATIVE(
    paint_face,
    "\"Paints a face as its window (background and child canvases and buttons), canvas or button would be painted on screen, into a new image; /pressed and /disabled paint a button, check box or radio button in that state.\" face /pressed /disabled") {
    const Value face = args[arg_paint_face::face];
    if (face.type != T_OBJECT) raise_error("invalid-arg", "face");
    if (!ready()) raise_error("cannot-open", "libvemla-canvas.so");
    const int window = view_window_id(&face);
    Value window_face;
    int top = 0;
    const bool in_window = !window && view_window_of_child(&face, &window_face, &top);
    int64_t w = 0, h = 0;
    if (window) {
        int cw = 0, ch = 0;
        gui().client_size(window, &cw, &ch);
        w = cw, h = ch;
    }
    if (w <= 0 || h <= 0) {
        Value* size = face_field(&face, "size");
        if (!is_pair(size)) raise_error("invalid-arg", "size");
        w = size->p.pair.x, h = size->p.pair.y;
    }
    if (w < 1 || h < 1 || w > 32767 || h > 32767 || w * h > IMAGE_PIXELS_MAX)
        raise_error("invalid-arg", "size");
    cairo_t* cr = ops->create(int(w), int(h));
    if (!cr) raise_error("invalid-arg", "size");
    struct Free {
        cairo_t* cr;
        ~Free() { ops->destroy(cr); }
    } free_cr{cr};
    unsigned flags = 0;
    if (value_is_true(&args[arg_paint_face::pressed])) flags |= GUI_PAINT_PRESSED;
    if (value_is_true(&args[arg_paint_face::disabled])) flags |= GUI_PAINT_DISABLED;
    const int kind = view_face_kind(&face);
    protected_paint([&] {
        if (window) {
            // The window as a whole: its background, then its canvases and buttons where they
            // sit (native text, check and radio controls are the window system's own).
            paint_window_background(cr, &face, 0, w, h, h);
            Value* pane = face_field(&face, "pane");
            if (!pane || pane->type != T_BLOCK) return;
            const Value p = *pane;
            for (int32_t i = p.index; i < p.p.series->length; i++) {
                const Value child = p.p.series->cells()[i];
                const int control = view_control_id(&child);
                if (!control) continue;
                Value wf, cf;
                int ckind = 0, ctop = 0;
                view_paint_site(window, control, &wf, &cf, &ckind, &ctop);
                Value* off = face_field(&child, "offset");
                Value* size = face_field(&child, "size");
                const int64_t cx = is_pair(off) ? off->p.pair.x : 0;
                const int64_t cw = is_pair(size) ? std::clamp<int64_t>(size->p.pair.x, 2, w) : 100;
                const int64_t ch = is_pair(size) ? std::clamp<int64_t>(size->p.pair.y, 2, h) : 24;
                ops->save(cr);
                ops->translate(cr, double(cx), double(ctop));
                ops->clip(cr, 0, 0, double(cw), double(ch));
                if (ckind == int(ControlKind::BUTTON))
                    paint_button(cr, &child, cw, ch, 0, 0);
                else if (is_canvas_kind(ckind))
                    paint_canvas(cr, &child, ckind, &face, window, ctop, cw, ch);
                ops->restore(cr);
            }
        } else if (kind == int(ControlKind::BUTTON)) {
            paint_button(cr, &face, w, h, flags | (is_focal(&face) ? GUI_PAINT_FOCUSED : 0u), 0);
        } else {
            paint_canvas(cr, &face, is_canvas_kind(kind) ? kind : 0,
                         in_window ? &window_face : nullptr,
                         in_window ? view_window_id(&window_face) : 0, top, w, h, flags);
        }
    });
    if (!ops->ok(cr)) raise_error("invalid-arg", "face");
    Value out;
    new_image(&out, w, h);
    if (!image_has_pixels(out.p.image)) raise_error("invalid-arg", "size");
    ops->read_rgba(cr, out.p.image->pixels);
    image_changed(out.p.image);
    *result = out;
}

}  // namespace vemla

// The cairo and Pango painting module, libvemla-canvas.so (see canvas.hpp).  Built as a module
// of its own and loaded at the first paint, so that only scripts that paint pay for loading
// cairo, Pango, HarfBuzz and fontconfig.
#include "platform/canvas.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vemla {

// cairo puts a context into a sticky error state for a surface past this size on a side (the
// rest of the painting then silently vanishes): such sizes are refused before cairo sees them.
constexpr int SIDE_MAX = 32767;

// The cairo surface is owned here and released by image_free; it holds premultiplied ARGB32
// pixels. The size is kept so that blit can tell whether a target rectangle asks for scaling.
struct CanvasImage {
    cairo_surface_t* surface;
    int w, h;
};

// All three Pango objects belong to the font and are released by font_free. `ascent` is a whole
// number of pixels. `underline_at` is measured downward from the baseline. `underline_thickness`
// is at least one pixel. When no metrics can be had, the underline keeps 0 and 1.
struct CanvasFont {
    PangoContext* context;
    PangoFontDescription* description;
    PangoAttrList* attrs;
    double ascent;
    double underline_at, underline_thickness;
    bool underline;
};

namespace {

// x / 255 truncated, exact for 0 <= x <= 255 * 255.
inline uint32_t div255(uint32_t x) { return (x + 1 + (x >> 8)) >> 8; }

// Splits 0xRRGGBB into cairo's channel fractions; for example 0xFF8000 gives 1.0, 128/255 (about
// 0.502) and 0.
void set_rgb(cairo_t* cr, uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0,
                         (rgb & 255) / 255.0);
}

// Sides outside 1..SIDE_MAX are refused before cairo can fall into a sticky error.
cairo_t* create(int w, int h) {
    if (w < 1 || h < 1 || w > SIDE_MAX || h > SIDE_MAX) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_t* cr = cairo_create(s);
    // Destroying the context later frees the surface with it, so read_rgba reaches the pixels only
    // through cairo_get_target.
    cairo_surface_destroy(s);  // the context holds it
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        return nullptr;
    }
    return cr;
}

// Each pixel is one native 32-bit word, read row by row through the surface's stride. Colours are
// unpremultiplied with rounding, (c*255 + a/2)/a, and opacity is turned into transparency. For
// example, 0x80400000 has a=128 and red 64, giving (16320+64)/128 = 128, and transparency 255-128
// = 127.
void read_rgba(cairo_t* cr, uint8_t* out) {
    cairo_surface_t* s = cairo_get_target(cr);
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const uint8_t* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < h; y++) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < w; x++, out += 4) {
            const uint32_t p = row[x];
            const uint32_t a = p >> 24;
            // A fully transparent pixel carries no colour: it is written as black with
            // transparency 255, which also keeps the division below from seeing zero.
            if (a == 0) {
                out[0] = out[1] = out[2] = 0;
                out[3] = 255;
                continue;
            }
            out[0] = uint8_t((((p >> 16) & 255) * 255 + a / 2) / a);
            out[1] = uint8_t((((p >> 8) & 255) * 255 + a / 2) / a);
            out[2] = uint8_t(((p & 255) * 255 + a / 2) / a);
            out[3] = uint8_t(255 - a);
        }
    }
}

void destroy(cairo_t* cr) { cairo_destroy(cr); }
// A failed cairo call leaves the context in an error state, and every later call on it does
// nothing, so this is the only way to notice a lost paint.
bool ok(cairo_t* cr) { return cairo_status(cr) == CAIRO_STATUS_SUCCESS; }
void save(cairo_t* cr) { cairo_save(cr); }
void restore(cairo_t* cr) { cairo_restore(cr); }
void translate(cairo_t* cr, double x, double y) { cairo_translate(cr, x, y); }

// Intersects with the current clip. Only restore widens the clip again, so callers bracket it with
// save and restore.
void clip(cairo_t* cr, double x, double y, double w, double h) {
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
}

// Empty or negative sizes draw nothing, and the source colour is left unchanged.
void fill_rect(cairo_t* cr, double x, double y, double w, double h, uint32_t rgb) {
    if (w <= 0 || h <= 0) return;
    set_rgb(cr, rgb);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// `xy` holds `points` pairs of x and y, and fewer than three points draw nothing. The save and
// restore keep the antialias mode and line width from leaking into later calls.
void fill_polygon(cairo_t* cr, const double* xy, int points, uint32_t rgb) {
    if (points < 3) return;
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    set_rgb(cr, rgb);
    // Through pixel centres, as a pen of one pixel traces them.
    cairo_move_to(cr, xy[0] + 0.5, xy[1] + 0.5);
    for (int i = 1; i < points; i++) cairo_line_to(cr, xy[2 * i] + 0.5, xy[2 * i + 1] + 0.5);
    cairo_close_path(cr);
    // The path is kept so that the one-pixel stroke traces the same edges: the edge pixels, whose
    // centres the path runs through, are then drawn as a pen would draw them.
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// For example, x0=0 and x1=4 strokes a 3-wide rectangle from 0.5 to 3.5. A one-pixel line centred
// there covers exactly columns 0 and 3, and column 4 stays untouched.
void outline(cairo_t* cr, int x0, int y0, int x1, int y1, uint32_t rgb) {
    if (x1 - x0 < 1 || y1 - y0 < 1) return;
    cairo_save(cr);
    set_rgb(cr, rgb);
    if (x1 - x0 <= 2 || y1 - y0 <= 2) {  // no hollow inside: the border is the whole area
        cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
        cairo_fill(cr);
    } else {
        cairo_set_line_width(cr, 1.0);
        cairo_rectangle(cr, x0 + 0.5, y0 + 0.5, x1 - x0 - 1, y1 - y0 - 1);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

// Input rows are packed at w*4 bytes, while cairo rows follow its own stride. The flush comes
// before the direct writes, and mark_dirty after them tells cairo the pixels changed behind its
// back. The caller owns the result.
CanvasImage* image_new(const uint8_t* rgba, int w, int h) {
    if (w < 1 || h < 1 || w > SIDE_MAX || h > SIDE_MAX) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_surface_flush(s);
    const int stride = cairo_image_surface_get_stride(s);
    uint8_t* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < h; y++) {
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
        const uint8_t* in = rgba + size_t(y) * size_t(w) * 4;
        for (int x = 0; x < w; x++, in += 4) {
            // Premultiplied: opacity a = 255 - transparency, each colour c*a/255 truncated.
            const uint32_t a = 255u - in[3];
            if (a == 255) {
                row[x] = 0xFF000000u | uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
                continue;
            }
            // For example, colour 200 at transparency 127 gives a=128. Then 200*128 = 25600, and
            // div255 gives (25600+1+100)>>8 = 100, the same as 25600/255 truncated.
            row[x] = a << 24 | div255(in[0] * a) << 16 | div255(in[1] * a) << 8 | div255(in[2] * a);
        }
    }
    cairo_surface_mark_dirty(s);
    return new CanvasImage{s, w, h};
}

// Null is accepted and does nothing.
void image_free(CanvasImage* image) {
    if (!image) return;
    cairo_surface_destroy(image->surface);
    delete image;
}

// The clip keeps paint, which covers the whole clip region, inside the target rectangle. For
// example, a 10x10 image into a 20x5 rectangle scales by 2 and 0.5. At its own size the nearest
// filter copies pixels exactly.
void blit(cairo_t* cr, CanvasImage* image, double x, double y, double w, double h) {
    if (!image || w <= 0 || h <= 0) return;
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    cairo_translate(cr, x, y);
    const bool scaled = w != image->w || h != image->h;
    if (scaled) cairo_scale(cr, w / image->w, h / image->h);
    cairo_set_source_surface(cr, image->surface, 0, 0);
    cairo_pattern_t* p = cairo_get_source(cr);
    cairo_pattern_set_filter(p, scaled ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);  // scaled edges keep their colour
    cairo_paint(cr);
    cairo_restore(cr);
}

// The pattern is anchored at the current user-space origin, so callers translate first to shift
// the tiling.
void tile(cairo_t* cr, CanvasImage* image, double w, double h) {
    if (!image || w <= 0 || h <= 0) return;
    cairo_save(cr);
    cairo_set_source_surface(cr, image->surface, 0, 0);
    cairo_pattern_t* p = cairo_get_source(cr);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    cairo_restore(cr);
}

// `px` is clamped to 1..4096, and a null or empty family falls back to "Arial". Each font gets a
// context of its own from the default cairo font map, so its font options touch no other font.
CanvasFont* font_new(const char* family, int px, bool bold, bool italic, bool underline) {
    if (px < 1) px = 1;
    if (px > 4096) px = 4096;
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(map);
    if (!context) return nullptr;
    cairo_font_options_t* options = cairo_font_options_create();
    // Unhinted advances: glyphs are placed at the caller's cells, not on a hinted grid.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, family && *family ? family : "Arial");
    pango_font_description_set_absolute_size(d, double(px) * PANGO_SCALE);
    pango_font_description_set_weight(d, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_context_set_font_description(context, d);
    // The values 0, 0 and 1 stand for ascent, underline position and thickness until the metrics
    // below replace them.
    auto* font = new CanvasFont{context, d, pango_attr_list_new(), 0, 0, 1, underline};
    // Kerning and ligatures off: one glyph per character, each in its own cell.
    pango_attr_list_insert(font->attrs,
                           pango_attr_font_features_new("kern=0,liga=0,clig=0,dlig=0"));
    PangoFontMetrics* m = pango_context_get_metrics(context, d, nullptr);
    if (m) {
        font->ascent = double(pango_font_metrics_get_ascent(m)) / PANGO_SCALE;
        // Pango measures the underline position upward from the baseline. It is negated so that
        // text adds it to the baseline going down.
        font->underline_at = -double(pango_font_metrics_get_underline_position(m)) / PANGO_SCALE;
        font->underline_thickness =
            std::max(1.0, double(pango_font_metrics_get_underline_thickness(m)) / PANGO_SCALE);
        pango_font_metrics_unref(m);
    } else {
        font->ascent = px * 0.9;
    }
    // Rounded to whole pixels, for example 14.6 to 15, so the baseline lands on a pixel row
    // whenever `top` is whole.
    font->ascent = double(int(font->ascent + 0.5));
    return font;
}

void font_free(CanvasFont* font) {
    if (!font) return;
    pango_attr_list_unref(font->attrs);
    pango_font_description_free(font->description);
    g_object_unref(font->context);
    delete font;
}

// cell_x and cell_w need `chars` entries. char_at counts every byte that is not a UTF-8
// continuation byte (10xxxxxx). For "aé", the bytes 61 C3 A9 map to characters 0, 1 and 1.
// Characters past `chars`, and the end offset, fall into the last cell.
void text(cairo_t* cr, CanvasFont* font, const char* utf8, int bytes, const double* cell_x,
          const double* cell_w, int chars, double top, uint32_t rgb) {
    // A null font, empty text or no cells draw nothing, which also keeps `chars - 1` from indexing
    // below zero.
    if (!font || bytes <= 0 || chars <= 0) return;
    // The character index of every byte offset.
    std::vector<int> char_at(size_t(bytes) + 1, chars - 1);
    for (int b = 0, k = -1; b < bytes; b++) {
        if ((uint8_t(utf8[b]) & 0xC0) != 0x80) k++;
        char_at[size_t(b)] = k < chars ? k : chars - 1;
    }
    PangoLayout* layout = pango_layout_new(font->context);
    pango_layout_set_attributes(layout, font->attrs);
    // Single paragraph mode keeps newlines from splitting the text, so the one line fetched below
    // holds every run.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_text(layout, utf8, bytes);
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    const double baseline = top + font->ascent;
    cairo_save(cr);
    set_rgb(cr, rgb);
    for (GSList* r = line ? line->runs : nullptr; r; r = r->next) {
        auto* run = static_cast<PangoGlyphItem*>(r->data);
        // The copy gets rewritten widths, and the layout's own glyphs stay untouched.
        PangoGlyphString* glyphs = pango_glyph_string_copy(run->glyphs);
        const int n = glyphs->num_glyphs;
        if (n == 0) {
            pango_glyph_string_free(glyphs);
            continue;
        }
        // Where each glyph's origin goes: the first glyph of a character centred in its cell,
        // further glyphs of the same character after it at their own advances.
        std::vector<double> at(static_cast<size_t>(n));
        int last_char = -1;
        double pen = 0;
        for (int i = 0; i < n; i++) {
            // log_clusters are byte offsets within the item, so the item's offset makes them
            // offsets into the whole text.
            const int b = run->item->offset + glyphs->log_clusters[i];
            const int k = char_at[size_t(std::clamp(b, 0, bytes))];
            const double natural = double(glyphs->glyphs[i].geometry.width) / PANGO_SCALE;
            // For example, cell_x 10, cell_w 12 and a glyph 8 wide put its origin at 10 + (12-8)/2
            // = 12.
            if (k != last_char) pen = cell_x[k] + (cell_w[k] - natural) / 2;
            at[size_t(i)] = pen;
            pen += natural;
            last_char = k;
        }
        // pango_cairo_show_glyph_string advances by each glyph's width, so each width becomes the
        // distance to the next placed origin. The last glyph keeps its natural width.
        for (int i = 0; i < n; i++) {
            const double next =
                i + 1 < n ? at[size_t(i) + 1]
                          : at[size_t(i)] + glyphs->glyphs[i].geometry.width / double(PANGO_SCALE);
            glyphs->glyphs[i].geometry.width = int((next - at[size_t(i)]) * PANGO_SCALE);
        }
        cairo_move_to(cr, at[0], baseline);
        pango_cairo_show_glyph_string(cr, run->item->analysis.font, glyphs);
        pango_glyph_string_free(glyphs);
    }
    // The underline runs from the first cell's left edge to the last cell's right edge, whatever
    // glyphs were drawn.
    if (font->underline) {
        const double x0 = cell_x[0], x1 = cell_x[chars - 1] + cell_w[chars - 1];
        cairo_rectangle(cr, x0, baseline + font->underline_at, x1 - x0, font->underline_thickness);
        cairo_fill(cr);
    }
    cairo_restore(cr);
    g_object_unref(layout);
}

// The initialisation is positional. Swapping two entries of the same type, such as save and
// restore, would still compile.
const CanvasOps OPS = {
    CANVAS_OPS_VERSION,
    create,
    read_rgba,
    destroy,
    ok,
    save,
    restore,
    translate,
    clip,
    fill_rect,
    fill_polygon,
    outline,
    image_new,
    image_free,
    blit,
    tile,
    font_new,
    font_free,
    text,
};

}  // namespace

}  // namespace vemla

// C linkage and default visibility let the loader find this name with dlsym. The table is static
// and lasts as long as the module stays loaded.
extern "C" __attribute__((visibility("default"))) const vemla::CanvasOps* vemla_canvas_ops() {
    return &vemla::OPS;
}

// Painting primitives on cairo and Pango for the face painter.  cairo and Pango cost every
// start of the interpreter some 25 ms when linked, so they live in a module of their own
// (libvemla-canvas.so, beside the executable or in ../lib/vemla/ from it) that is loaded when
// the first face is painted.
// The module knows no values: it fills, outlines, blits pixel buffers and lays out glyphs at
// positions the caller chose.  Colours are 0xRRGGBB.
#pragma once

#include <cstdint>

typedef struct _cairo cairo_t;

namespace vemla {

struct CanvasImage;  // an image converted for blitting, owned by the caller
struct CanvasFont;   // a font at one pixel size, owned by the caller

// ORDER CANVAS-OPS: the module fills this table in the same order.
struct CanvasOps {
    int version;  // CANVAS_OPS_VERSION
    // A context on a new w x h surface, every pixel fully transparent; null on failure.
    cairo_t* (*create)(int w, int h);
    // The surface's pixels as red, green, blue, transparency (0 opaque), w*h*4 bytes.
    void (*read_rgba)(cairo_t* cr, uint8_t* out);
    void (*destroy)(cairo_t* cr);
    // Whether the context is still usable (no sticky error).
    bool (*ok)(cairo_t* cr);
    void (*save)(cairo_t* cr);
    void (*restore)(cairo_t* cr);
    void (*translate)(cairo_t* cr, double x, double y);
    void (*clip)(cairo_t* cr, double x, double y, double w, double h);
    void (*fill_rect)(cairo_t* cr, double x, double y, double w, double h, uint32_t rgb);
    // A filled polygon with a one-pixel pen of the same colour, without anti-aliasing.
    void (*fill_polygon)(cairo_t* cr, const double* xy, int points, uint32_t rgb);
    // A one-pixel outline whose pixels are the border of (x0,y0)-(x1,y1), right and bottom
    // excluded.
    void (*outline)(cairo_t* cr, int x0, int y0, int x1, int y1, uint32_t rgb);
    // Converts w x h pixels (red, green, blue, transparency) for blitting; null when the module
    // refuses the size.
    CanvasImage* (*image_new)(const uint8_t* rgba, int w, int h);
    void (*image_free)(CanvasImage* image);
    // The image drawn into (x,y)-(x+w,y+h), scaled when that is not its own size.
    void (*blit)(cairo_t* cr, CanvasImage* image, double x, double y, double w, double h);
    // The image repeated from (0,0) over (0,0)-(w,h).
    void (*tile)(cairo_t* cr, CanvasImage* image, double w, double h);
    // A font of the family at `px` pixels; null when none can be made.
    CanvasFont* (*font_new)(const char* family, int px, bool bold, bool italic, bool underline);
    void (*font_free)(CanvasFont* font);
    // One line of UTF-8 text: character k (counted in code points) is drawn centred in the cell
    // (cell_x[k], cell_x[k] + cell_w[k]); the line's top is at `top`, its baseline the font's
    // ascent below.
    void (*text)(cairo_t* cr, CanvasFont* font, const char* utf8, int bytes, const double* cell_x,
                 const double* cell_w, int chars, double top, uint32_t rgb);
};

constexpr int CANVAS_OPS_VERSION = 1;

// The module's table, loading the module on first use; null (with the reason on stderr once)
// when it cannot be loaded.
const CanvasOps* canvas_ops();

}  // namespace vemla

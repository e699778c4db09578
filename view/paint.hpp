// The face painter: window backgrounds, owner-drawn buttons and canvases with their nested
// faces, painted through cairo and Pango (platform/canvas.hpp).  Installed as the window
// system's painter by view_init; `paint-face` paints a face the same way into an image.
#pragma once

#include <cstdint>

typedef struct _cairo cairo_t;

namespace vemla {

// The window system's painter (see GuiPainter in platform/gui.hpp).
void paint_window_control(int window, int control, cairo_t* cr, int w, int h, unsigned flags);

// Surfaces converted from images and kept between paints (for tests and benchmarks).
struct PaintCacheStats {
    int64_t conversions;  // images converted since start
    int64_t entries;      // conversions held now
};
PaintCacheStats paint_cache_stats();

}  // namespace vemla

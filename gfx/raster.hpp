// The pixel routines under all graphics: plotting with a clip rectangle, square-brush lines,
// anti-aliased polygons on coverage buffers, thick segments with caps, dashed strokes, gradient
// fills, scaled alpha-blended copies and 5x7 bitmap text.  They work on image records (red,
// green, blue, transparency with 0 opaque) and make no platform calls.
#pragma once

#include "gfx/image.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vemla {

// The clip rectangle of the drawing state, inclusive; when `on` is false every pixel of the
// image may be written.
struct Clip {
    bool on = false;
    int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Writes red, green, blue and transparency 0 when (x, y) is inside the image and the clip.
void plot(ImageRecord* img, int64_t x, int64_t y, Rgb colour, const Clip& clip);

// A line of square brushes: h = width >> 1 (width 1 when width <= 0); every point of the integer
// line from (x1, y1) to (x2, y2), both ends included, is the centre of a (2h+1)-pixel square.
void thick_line(ImageRecord* img, int64_t x1, int64_t y1, int64_t x2, int64_t y2, Rgb colour,
                int64_t width, const Clip& clip);

struct Point {
    double x, y;
};

// A coverage buffer: a window of cells (x0, y0, width, height, each size at least 1) over the
// image, into which shapes add coverage; values above 1 count as 1.  Shapes are recorded as
// edge lists and turned into cells one band of rows at a time when the buffer is composited,
// so a large buffer never holds all its cells at once and each sub-row only meets the edges
// that cross it.
class Coverage {
public:
    int32_t x0 = 0, y0 = 0, width = 1, height = 1;

    // Adds a closed polygon (non-zero winding); fewer than 3 points, or any coordinate that is
    // not finite, add nothing.
    void add_polygon(const Point* points, size_t n);
    // The cells of buffer rows [first, first + rows), added to `out` (width * rows floats).
    void render(int32_t first, int32_t rows, float* out) const;
    bool empty() const { return shapes_.empty(); }

private:
    struct Edge {
        double xa, ya, xb, yb;  // from the previous point to the current one
        double top, bottom;     // min and max of ya and yb
        int dir;                // +1 downwards (ya < yb), -1 upwards
    };
    struct Shape {
        size_t first, count;  // edges, sorted by top
        double top, bottom;
        int32_t left, right;  // the cells it can touch in a row, inclusive
    };
    // Working storage of one render, reused from shape to shape.
    struct Scratch {
        std::vector<const Edge*> active;
        std::vector<std::pair<double, int>> crossings;
        std::vector<int32_t> counts;  // whole cells per span, as a difference array; kept at 0
    };
    std::vector<Edge> edges_;
    std::vector<Shape> shapes_;

    void render_shape(const Shape& s, int32_t first, int32_t rows, float* out,
                      Scratch& scratch) const;
};

// The buffer for a shape whose bounding box is (x_min, y_min)..(x_max, y_max), widened by
// `padding`, clamped to the image and, when the clip is on, to the clip rectangle.
Coverage new_coverage(const ImageRecord* img, double x_min, double y_min, double x_max,
                      double y_max, double padding, const Clip& clip);

void cover_polygon(Coverage& cov, const Point* points, size_t n);
// A 48-sided polygon around the centre.
void cover_circle(Coverage& cov, Point centre, double radius);

enum LineCap : int { CAP_BUTT = 0, CAP_SQUARE = 1, CAP_ROUND = 2 };
// A segment of width w with the cap; nothing when w < 0.01.
void cover_segment(Coverage& cov, int cap, Point p1, Point p2, double w);

// Blends the colour into the image by coverage: red, green and blue move towards the colour and
// transparency towards 0, in proportion g (at most 1), rounded half away from zero.
void composite(const Coverage& cov, ImageRecord* img, Rgb colour, const Clip& clip);

void fill_polygon(ImageRecord* img, const Point* points, size_t n, Rgb colour, const Clip& clip);

// The parts of the drawing state a stroke reads.
struct StrokeStyle {
    int cap = CAP_BUTT;
    std::vector<double> dashes;  // dash lengths; empty for a solid line
    bool gap_on = false;         // whether gaps are painted (and dashes apply at all)
    Rgb gap{0, 0, 0};
    bool pen_on = true;
};

// Strokes the polyline (closed: back to the first point) with the pen colour.
void stroke(ImageRecord* img, const Point* points, size_t n, double width, Rgb pen, bool closed,
            const StrokeStyle& style, const Clip& clip);

// Fills red, green and blue of the whole image with a gradient from c1 to c2 in the direction
// (a, b); transparency and the clip are not touched.
void gradient_fill(ImageRecord* img, int64_t a, int64_t b, Rgb c1, Rgb c2);

// Copies the source into the target at (x, y), scaled to w x h (nearest neighbour; w or h below
// 1 mean the source's own), blended by the source's transparency.  The clip is not consulted.
void blend_copy(ImageRecord* target, const ImageRecord* source, int64_t x, int64_t y, int64_t w,
                int64_t h);

// Draws text with the 5x7 font at scale 1..8 (clamped), pen starting at (x, y); a line feed
// goes down 9 * scale and back to x; the text ends at its first zero byte.
void bitmap_text(ImageRecord* img, int64_t x, int64_t y, const char* text, size_t length,
                 int64_t scale, Rgb colour, const Clip& clip);

}  // namespace vemla

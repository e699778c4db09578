// The draw dialect.  Commands are read left to right; an argument of an unexpected type ends
// the command and is read again as the next command, unless the command consumes it.  Shapes
// with coverage work on transformed points moved by half a pixel, so that integer
// coordinates fall on pixel centres; pixel-by-pixel shapes round the transformed points.
#include "gfx/draw.hpp"

#include "core/context.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/eval.hpp"
#include "eval/natives.hpp"
#include "gfx/effects.hpp"
#include "gfx/raster.hpp"

#include <algorithm>
#include <cmath>
#include <strings.h>
#include <vector>

namespace vemla {

namespace {

// Limits how many transforms a bare `push` can save: once 32 are on the stack, a further bare
// `push` is ignored, and the `pop` that follows then restores an older transform.
constexpr size_t STACK_MAX = 32;
// How deep `push [...]` blocks may nest.
constexpr int NEST_MAX = 16;
// `line-pattern` reads at most this many numbers; any further numbers are left in the block and
// read as the next commands.
constexpr size_t DASHES_MAX = 8;
constexpr double PI = 3.14159265358979323846;

// The whole transform, clip included, is what a bare `push` saves and `pop` restores, so a clip
// set between them is undone by the `pop`.
struct Transform {
    double tx = 0, ty = 0;
    // Scale factors are whole numbers, clamped to +-65536 by `scale`.
    int64_t sx = 1, sy = 1;
    int64_t rotation = 0;  // degrees
    Clip clip;
};

// The state every block shares; the start of a block with pixels resets it.
struct DrawState {
    // The transform points go through before drawing: scaled first, then rotated about the origin,
    // then translated.
    Transform t;
    // Picks the coverage path (stroke, fill_polygon) or the pixel-by-pixel path (thick_line, plot)
    // in line and circle.
    bool anti_alias = true;
    int cap = CAP_BUTT;
    // The transforms saved by bare `push`, restored last-in first-out by `pop`.
    std::vector<Transform> stack;
    StrokeStyle style;  // dashes, gap colour and switch, pen switch (its cap mirrors `cap`)
};

// One function-local static shared by every draw call and every nested block; draw_block resets it
// at the start of each block it runs.
DrawState& state() {
    static DrawState s;
    return s;
}

// `reset`: transform, clip, anti-aliasing, line cap and the stack; pen, dashes stay.
void reset_transform() {
    DrawState& s = state();
    s.t = Transform{};
    s.anti_alias = true;
    s.cap = CAP_BUTT;
    s.stack.clear();
}

// The state of one block.
struct Block {
    ImageRecord* img;
    // A view into the command series from its index; `n` is clamped to at least zero, so an index
    // past the end gives an empty block.
    const Value* cells;
    int64_t n;
    int64_t i = 0;  // the next value to read
    Rgb pen{255, 255, 255};
    // White, but no fill is drawn until `fill-pen` turns `fill_on` on.
    Rgb fill{255, 255, 255};
    bool fill_on = false;
    // Kept as a double for stroke; the pixel-by-pixel paths truncate it, so 1.9 draws one pixel
    // wide.
    double width = 1;
    int64_t text_size = 12;

    // Null at the end of the block; the commands test for it before reading an argument.
    const Value* peek() const { return i < n ? &cells[i] : nullptr; }
    bool peek_is(uint32_t type) const { return i < n && cells[i].type == type; }
};

// none, or the word `none` as it stands in a block that was not reduced.
bool is_none(const Value* v) { return v->type == T_NONE || gfx_word_is(v, "none"); }

// Missing components read as 0, so the tuple 1.2 gives (1, 2, 0); null or a non-tuple gives black.
Rgb tuple_rgb(const Value* v) {
    if (!v || v->type != T_TUPLE) return Rgb{0, 0, 0};
    auto c = [&](int k) { return k < v->extra ? v->p.tuple[k] : uint8_t(0); };
    return Rgb{c(0), c(1), c(2)};
}

// A point through the transform, as doubles held to the coordinate limit.
Point transform(double x, double y) {
    const Transform& t = state().t;
    const double r = double(t.rotation) * PI / 180;
    const double xs = x * double(t.sx), ys = y * double(t.sy);
    return Point{gfx_finite(std::cos(r) * xs - std::sin(r) * ys + t.tx),
                 gfx_finite(std::sin(r) * xs + std::cos(r) * ys + t.ty)};
}

// Moves a point by half a pixel, so that integer coordinates sit on pixel centres for the coverage
// rasteriser.
Point covered(Point p) { return Point{p.x + 0.5, p.y + 0.5}; }

// std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
int64_t round_half_away(double d) { return int64_t(std::round(gfx_finite(d))); }

constexpr int64_t COORD_MAX = int64_t(GFX_COORD_LIMIT);

// Integer coordinates read from pairs are clamped to the coordinate limit, so later scaling and
// adding stay in range.
int64_t held(int64_t v) { return std::clamp<int64_t>(v, -COORD_MAX, COORD_MAX); }

Point pair_point(const Value* v) {
    return Point{double(held(v->p.pair.x)), double(held(v->p.pair.y))};
}

// Pairs read from the block, in order, while they last.
std::vector<Point> read_pairs(Block& b) {
    std::vector<Point> pts;
    while (b.peek_is(T_PAIR)) pts.push_back(pair_point(&b.cells[b.i++]));
    return pts;
}

// At most `limit` pairs.
std::vector<Point> read_pairs(Block& b, size_t limit) {
    std::vector<Point> pts;
    while (pts.size() < limit && b.peek_is(T_PAIR)) pts.push_back(pair_point(&b.cells[b.i++]));
    return pts;
}

// A copy of the shared style whose cap comes from `line-cap`; passing false drops the dashes,
// which circles do.
StrokeStyle stroke_style(bool dashed = true) {
    StrokeStyle st = state().style;
    st.cap = state().cap;
    if (!dashed) st.dashes.clear();
    return st;
}

// Fills (when filling is on) and strokes the transformed, half-pixel-moved points.
void fill_and_stroke(Block& b, const std::vector<Point>& pts, bool fill, bool closed) {
    if (fill && b.fill_on) fill_polygon(b.img, pts.data(), pts.size(), b.fill, state().t.clip);
    stroke(b.img, pts.data(), pts.size(), b.width, b.pen, closed, stroke_style(), state().t.clip);
}

std::vector<Point> to_screen(const std::vector<Point>& pts) {
    std::vector<Point> out;
    out.reserve(pts.size());
    for (const Point& p : pts) out.push_back(covered(transform(p.x, p.y)));
    return out;
}

// With anti-aliasing, an open polyline is stroked through the half-pixel-moved points; without it,
// each transformed point is rounded and each segment is drawn with thick_line.
void cmd_line(Block& b) {
    std::vector<Point> pts = read_pairs(b);
    if (pts.empty()) return;
    if (state().anti_alias) {
        // The vector from to_screen lives until the end of this statement and has as many points
        // as `pts`.
        stroke(b.img, to_screen(pts).data(), pts.size(), b.width, b.pen, false, stroke_style(),
               state().t.clip);
        return;
    }
    std::vector<Point> screen;
    for (const Point& p : pts) screen.push_back(transform(p.x, p.y));
    const int64_t w = int64_t(b.width);
    // A single pair draws a zero-length line, which puts a dot at that point.
    if (screen.size() == 1)
        thick_line(b.img, round_half_away(screen[0].x), round_half_away(screen[0].y),
                   round_half_away(screen[0].x), round_half_away(screen[0].y), b.pen, w,
                   state().t.clip);
    for (size_t k = 1; k < screen.size(); k++)
        thick_line(b.img, round_half_away(screen[k - 1].x), round_half_away(screen[k - 1].y),
                   round_half_away(screen[k].x), round_half_away(screen[k].y), b.pen, w,
                   state().t.clip);
}

// Fills the polygon by scanlines through pixel centres, without anti-aliasing; rows and spans
// are limited to the image first.
void scan_fill(Block& b, const std::vector<Point>& q) {
    // Only rows from the ceiling of the lowest y to the floor of the highest y are scanned, and
    // only those within the image.
    double y_min = q[0].y, y_max = q[0].y;
    for (const Point& p : q) y_min = std::min(y_min, p.y), y_max = std::max(y_max, p.y);
    const int64_t top = std::max<int64_t>(0, int64_t(std::ceil(y_min)));
    const int64_t bottom = std::min<int64_t>(b.img->height - 1, int64_t(std::floor(y_max)));
    std::vector<double> xs;
    for (int64_t y = top; y <= bottom; y++) {
        xs.clear();
        for (size_t k = 0; k < q.size(); k++) {
            const Point a = q[k], c = q[(k + 1) % q.size()];
            // Half-open test: an edge counts when the row lies in [lower y, upper y), so a vertex
            // shared by two edges is counted once and horizontal edges are never counted.
            if ((a.y <= y && c.y > y) || (c.y <= y && a.y > y))
                xs.push_back(a.x + (double(y) - a.y) * (c.x - a.x) / (c.y - a.y));
        }
        // Horizontal edges hold no crossing; a degenerate row still fills its extent.
        std::sort(xs.begin(), xs.end());
        // Crossings pair up, first with second and third with fourth, which gives an even-odd
        // fill.
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            // The small tolerance keeps a crossing that lands on an integer but carries rounding
            // error; it is clamped to the image on both sides.
            const int64_t x1 = std::max<int64_t>(0, int64_t(std::ceil(xs[k] - 1e-9)));
            const int64_t x2 =
                std::min<int64_t>(b.img->width - 1, int64_t(std::floor(xs[k + 1] + 1e-9)));
            for (int64_t x = x1; x <= x2; x++) plot(b.img, x, y, b.fill, state().t.clip);
        }
    }
}

// Missing corners become 0x0; all four corners go through the transform, so a rotation gives a
// turned quadrilateral rather than an upright box.
void cmd_box(Block& b) {
    std::vector<Point> corners = read_pairs(b, 2);
    while (corners.size() < 2) corners.push_back(Point{0, 0});
    const Point a = corners[0], c = corners[1];
    std::vector<Point> q = {transform(a.x, a.y), transform(c.x, a.y), transform(c.x, c.y),
                            transform(a.x, c.y)};
    // The corners are rounded before filling, so the fill and the outline fall on the same pixels.
    for (Point& p : q) p = Point{double(round_half_away(p.x)), double(round_half_away(p.y))};
    if (b.fill_on) scan_fill(b, q);
    for (size_t k = 0; k < 4; k++)
        thick_line(b.img, int64_t(q[k].x), int64_t(q[k].y), int64_t(q[(k + 1) % 4].x),
                   int64_t(q[(k + 1) % 4].y), b.pen, int64_t(b.width), state().t.clip);
}

// [centre] radius: the centre (0x0 when the first value is no pair) and the radii.  False when
// no radius follows.
bool read_ellipse(Block& b, Point* centre, double* rx, double* ry) {
    *centre = Point{0, 0};
    // The centre is consumed here even when no valid radius follows.
    if (b.peek_is(T_PAIR)) *centre = pair_point(&b.cells[b.i++]);
    const Value* r = b.peek();
    if (!r) return false;
    // A pair gives separate x and y radii; a number gives one radius for both through gfx_int.
    if (r->type == T_PAIR) {
        const Point radii = pair_point(r);
        *rx = radii.x, *ry = radii.y;
    } else if (gfx_is_number(r)) {
        *rx = *ry = double(gfx_int(r, 0));
    } else {
        return false;
    }
    // The radius is consumed only when it was valid; otherwise it stays to be read as the next
    // command.
    b.i++;
    return true;
}

// The radii are scaled by the absolute scale factors but never rotated, so ellipse axes stay
// upright; only the centre goes through the full transform.
void cmd_circle(Block& b) {
    Point c;
    double rx, ry;
    if (!read_ellipse(b, &c, &rx, &ry)) return;
    const Transform& t = state().t;
    rx = std::fabs(rx) * double(std::llabs(t.sx));
    ry = std::fabs(ry) * double(std::llabs(t.sy));
    const Point centre = transform(c.x, c.y);
    if (state().anti_alias) {
        // About one point per pixel of diameter, clamped to 32..720: a radius of 100 gives 200
        // points and a radius of 5 gives 32.
        const int64_t n = std::clamp<int64_t>(int64_t(2 * std::max(rx, ry)), 32, 720);
        std::vector<Point> pts;
        for (int64_t k = 0; k < n; k++) {
            const double a = 2 * PI * double(k) / double(n);
            pts.push_back(covered(Point{centre.x + std::cos(a) * rx, centre.y + std::sin(a) * ry}));
        }
        if (b.fill_on) fill_polygon(b.img, pts.data(), pts.size(), b.fill, t.clip);
        // The outline takes the fill colour when filling is on and the pen otherwise, and it is
        // never dashed.
        stroke(b.img, pts.data(), pts.size(), b.width, b.fill_on ? b.fill : b.pen, true,
               stroke_style(false), t.clip);
        return;
    }
    const int64_t cx = round_half_away(centre.x), cy = round_half_away(centre.y);
    // The radii are truncated to whole pixels after being capped at the coordinate limit.
    const int64_t irx = int64_t(std::min(rx, GFX_COORD_LIMIT));
    const int64_t iry = int64_t(std::min(ry, GFX_COORD_LIMIT));
    // Rows and columns outside the image are never visited.
    const int64_t dy1 = std::max(-iry, -cy), dy2 = std::min(iry, b.img->height - 1 - cy);
    const int64_t dx1 = std::max(-irx, -cx), dx2 = std::min(irx, b.img->width - 1 - cx);
    // The half-extent along the other axis at offset d is other * sqrt(1 - d^2 / r^2), truncated:
    // for r = 10, other = 10 and d = 6 it is 8; a zero radius gives the full `other`.
    auto half = [](int64_t d, int64_t r, int64_t other) {
        if (r == 0) return other;
        const double f = 1 - double(d) * double(d) / (double(r) * double(r));
        return int64_t(std::sqrt(std::max(0.0, f)) * double(other));
    };
    if (b.fill_on)
        for (int64_t dy = dy1; dy <= dy2; dy++) {
            const int64_t hx = half(dy, iry, irx);
            // Each span is clamped to the image columns.
            const int64_t x1 = std::max<int64_t>(0, cx - hx);
            const int64_t x2 = std::min<int64_t>(b.img->width - 1, cx + hx);
            for (int64_t x = x1; x <= x2; x++) plot(b.img, x, cy + dy, b.fill, t.clip);
        }
    // A one-pixel outline: the side points of every row and the top and bottom points of every
    // column, so that the flat parts at the top and bottom stay connected.
    for (int64_t dy = dy1; dy <= dy2; dy++) {
        const int64_t hx = half(dy, iry, irx);
        plot(b.img, cx - hx, cy + dy, b.pen, t.clip);
        plot(b.img, cx + hx, cy + dy, b.pen, t.clip);
    }
    for (int64_t dx = dx1; dx <= dx2; dx++) {
        const int64_t hy = half(dx, irx, iry);
        plot(b.img, cx + dx, cy - hy, b.pen, t.clip);
        plot(b.img, cx + dx, cy + hy, b.pen, t.clip);
    }
}

// Consumes the next value whatever its type; a decimal keeps its fraction, and anything else goes
// through gfx_int with 0 as the default.
double angle_arg(Block& b) {
    const Value* v = b.peek();
    if (!v) return 0;
    b.i++;
    if (v->type == T_DECIMAL) return gfx_finite(v->p.decimal);
    return double(gfx_int(v, 0));
}

// Needs a radius, a start and a sweep, in degrees; when any of them is missing the command draws
// nothing. Unlike circle, the points are built first and then transformed, so rotation and scale
// both act on the arc.
void cmd_arc(Block& b) {
    Point c;
    double rx, ry;
    if (!read_ellipse(b, &c, &rx, &ry)) return;
    if (!b.peek()) return;
    const double start = angle_arg(b);
    if (!b.peek()) return;
    const double sweep = angle_arg(b);
    bool closed = false;
    if (b.peek() && gfx_word_is(b.peek(), "closed")) closed = true, b.i++;
    // About one segment per two degrees of sweep, clamped to 8..720: a sweep of 90 gives 45
    // segments and a sweep of 10 gives 8; n + 1 points are made.
    const int64_t n = std::clamp<int64_t>(int64_t(std::fabs(sweep) / 2), 8, 720);
    std::vector<Point> pts;
    for (int64_t k = 0; k <= n; k++) {
        const double a = (start + sweep * double(k) / double(n)) * PI / 180;
        pts.push_back(covered(transform(std::cos(a) * rx + c.x, std::sin(a) * ry + c.y)));
    }
    // `closed` adds the centre, which makes a pie slice whose outline is stroked shut.
    if (closed) pts.push_back(covered(transform(c.x, c.y)));
    // The fill does not depend on `closed`; an open arc fills the shape closed by its chord.
    if (b.fill_on) fill_polygon(b.img, pts.data(), pts.size(), b.fill, state().t.clip);
    stroke(b.img, pts.data(), pts.size(), b.width, b.pen, closed, stroke_style(),
           state().t.clip);
}

// A weighted sum of points; the weights need not add up to 1, as in 2 * p0 - p1, which reflects p1
// through p0.
Point lerp_sum(std::initializer_list<std::pair<double, Point>> terms) {
    Point r{0, 0};
    for (auto& [w, p] : terms) r.x += w * p.x, r.y += w * p.y;
    return r;
}

// The samples taken per curve segment.
constexpr int STEPS = 24;

// An optional `closed`, then an optional integer that is skipped, then the pairs; fewer than two
// pairs draw nothing. The control points are transformed first and the curve is built in screen
// space.
void cmd_curve(Block& b, bool spline) {
    bool closed = false;
    if (b.peek() && gfx_word_is(b.peek(), "closed")) closed = true, b.i++;
    if (b.peek_is(T_INTEGER)) b.i++;
    std::vector<Point> raw = read_pairs(b);
    if (raw.size() < 2) return;
    std::vector<Point> p;
    for (const Point& q : raw) p.push_back(transform(q.x, q.y));
    const size_t n = p.size();
    std::vector<Point> out;
    // Three or four open points make one quadratic or cubic Bézier with STEPS + 1 samples, running
    // from the first point to the last.
    if (!spline && !closed && (n == 3 || n == 4)) {
        for (int k = 0; k <= STEPS; k++) {
            const double t = double(k) / STEPS, u = 1 - t;
            if (n == 3)
                out.push_back(lerp_sum({{u * u, p[0]}, {2 * t * u, p[1]}, {t * t, p[2]}}));
            else
                out.push_back(lerp_sum({{u * u * u, p[0]}, {3 * t * u * u, p[1]},
                                        {3 * t * t * u, p[2]}, {t * t * t, p[3]}}));
        }
    } else if (!spline) {
        // Catmull-Rom through every point: a closed curve wraps its indices, and an open one adds
        // a reflected phantom point before the first point and after the last.
        auto at = [&](int64_t k) -> Point {
            if (closed) return p[size_t(((k % int64_t(n)) + int64_t(n)) % int64_t(n))];
            if (k < 0) return lerp_sum({{2, p[0]}, {-1, p[1]}});
            if (k >= int64_t(n)) return lerp_sum({{2, p[n - 1]}, {-1, p[n - 2]}});
            return p[size_t(k)];
        };
        // Two open points give one segment; n closed points give n segments, the last running back
        // to the first.
        const int64_t segments = closed ? int64_t(n) : int64_t(n) - 1;
        for (int64_t s = 0; s < segments; s++) {
            const Point P0 = at(s - 1), P1 = at(s), P2 = at(s + 1), P3 = at(s + 2);
            for (int k = 0; k < STEPS; k++) {
                const double t = double(k) / STEPS, t2 = t * t, t3 = t2 * t;
                // The Catmull-Rom weights with tension 0.5: at t = 0 only P1 has weight and at t =
                // 1 only P2 (1 - 2.5 + 1.5 = 0, and 0.5 * (1 + 4 - 3) = 1).
                out.push_back(lerp_sum({{1 - 2.5 * t2 + 1.5 * t3, P1},
                                        {0.5 * (-t + 2 * t2 - t3), P0},
                                        {0.5 * (t + 4 * t2 - 3 * t3), P2},
                                        {0.5 * (-t2 + t3), P3}}));
            }
        }
        // Each segment samples only t < 1, so the final point is added here.
        out.push_back(closed ? p[0] : p[n - 1]);
    } else {
        // Each point is the control point of a quadratic piece whose ends are the midpoints to its
        // neighbours; an open curve pins its ends to the first and last points.
        auto at = [&](int64_t k) {
            return p[size_t(((k % int64_t(n)) + int64_t(n)) % int64_t(n))];
        };
        auto mid = [](Point a, Point c) { return Point{(a.x + c.x) / 2, (a.y + c.y) / 2}; };
        Point last{0, 0};
        for (int64_t s = 0; s < int64_t(n); s++) {
            Point start = mid(at(s - 1), at(s)), control = at(s), end = mid(at(s), at(s + 1));
            if (!closed && s == 0) start = p[0];
            if (!closed && s == int64_t(n) - 1) end = p[n - 1];
            for (int k = 0; k < STEPS; k++) {
                const double t = double(k) / STEPS, u = 1 - t;
                out.push_back(lerp_sum({{u * u, start}, {2 * t * u, control}, {t * t, end}}));
            }
            last = end;
        }
        // The end of the last piece; on a closed curve this equals the start of the first piece,
        // so the path closes.
        out.push_back(last);
    }
    for (Point& q : out) q = covered(q);
    // The stroke is always open, because closed curves already end where they began; only closed
    // curves are filled.
    if (closed && b.fill_on) fill_polygon(b.img, out.data(), out.size(), b.fill, state().t.clip);
    stroke(b.img, out.data(), out.size(), b.width, b.pen, false, stroke_style(), state().t.clip);
}

void cmd_image(Block& b) {
    // Only reached when the current value is an image; the image and up to two pairs after it
    // (position, then size) are consumed even when the source has no pixels.
    const ImageRecord* src = b.cells[b.i++].p.image;
    std::vector<Point> args = read_pairs(b, 2);
    if (!image_has_pixels(src)) return;
    const Transform& t = state().t;
    // Only the position is transformed; the image is drawn upright at the rounded point and is
    // never rotated.
    const Point pos = args.empty() ? transform(0, 0) : transform(args[0].x, args[0].y);
    const int64_t x0 = round_half_away(pos.x), y0 = round_half_away(pos.y);
    int64_t w = args.size() > 1 ? int64_t(args[1].x) : 0;
    int64_t h = args.size() > 1 ? int64_t(args[1].y) : 0;
    // A size of zero takes the source size times the absolute scale, held to the limit; a size
    // still below 1, from a negative size or a zero scale, falls back to the source size.
    if (w == 0) w = std::min<int64_t>(COORD_MAX, src->width * std::llabs(t.sx));
    if (h == 0) h = std::min<int64_t>(COORD_MAX, src->height * std::llabs(t.sy));
    if (w < 1) w = src->width;
    if (h < 1) h = src->height;
    // Only the target rows and columns inside the image are visited; products are 64-bit.
    const int64_t ya = std::max<int64_t>(0, -y0), yb = std::min<int64_t>(h, b.img->height - y0);
    const int64_t xa = std::max<int64_t>(0, -x0), xb = std::min<int64_t>(w, b.img->width - x0);
    for (int64_t y = ya; y < yb; y++) {
        // Nearest-neighbour sampling: a 10-wide source drawn 20 wide takes column 2 for target
        // column 5.
        const int64_t sy = y * src->height / h;
        for (int64_t x = xa; x < xb; x++) {
            const int64_t sx = x * src->width / w;
            // Four bytes per source pixel; only the first three are used.
            const uint8_t* s = src->pixels + (sy * src->width + sx) * 4;
            plot(b.img, x0 + x, y0 + y, Rgb{s[0], s[1], s[2]}, t.clip);
        }
    }
}

// A word, get-word or lit-word stands for its value.
const Value* looked_up(const Value* v) {
    // A word that does not resolve stands for itself.
    if (v && (v->type == T_WORD || v->type == T_GET_WORD || v->type == T_LIT_WORD)) {
        const Value* found = resolve_word(v);
        if (found) return found;
    }
    return v;
}

// An optional pair, given directly or through a word, supplies the two integers passed to
// gradient_fill; then up to two tuples, which default to the pen and the fill colours. A word that
// does not give a tuple ends the colours and is not consumed.
void cmd_gradient(Block& b) {
    int64_t a = 0, d = 1;
    const Value* v = looked_up(b.peek());
    if (v && v->type == T_PAIR) a = v->p.pair.x, d = v->p.pair.y, b.i++;
    Rgb c1 = b.pen, c2 = b.fill;
    int colours = 0;
    while (colours < 2 && b.peek()) {
        const Value* c = looked_up(b.peek());
        if (c->type != T_TUPLE) break;
        (colours == 0 ? c1 : c2) = tuple_rgb(c);
        colours++;
        b.i++;
    }
    if (colours == 1) c2 = b.fill;
    gradient_fill(b.img, a, d, c1, c2);
}

void cmd_text(Block& b) {
    // The alignment words are skipped in any order and number; none of them changes where the text
    // goes.
    static const char* const ALIGN[] = {"center", "right", "middle", "top", "bottom", "left"};
    for (bool more = true; more && b.peek();) {
        more = false;
        for (const char* w : ALIGN)
            if (gfx_word_is(b.peek(), w)) more = true;
        if (more) b.i++;
    }
    Point pos = transform(0, 0);
    if (b.peek_is(T_PAIR)) {
        const Point p = pair_point(&b.cells[b.i++]);
        pos = transform(p.x, p.y);
    }
    // Only a string draws text; without one the command just consumes its position.
    if (b.peek_is(T_STRING)) {
        const Series* s = val_series(&b.cells[b.i]);
        const int64_t from = b.cells[b.i].index;
        b.i++;
        const int64_t size = std::clamp<int64_t>(b.text_size, 1, 1000);
        // Integer division gives size 12 a factor of 1, size 14 a factor of 2 and size 23 a factor
        // of 3; sizes below 5 use 1.
        const double s_factor = size < 5 ? 1 : double((size + 4) / 9);
        const int64_t scale = std::max<int64_t>(
            1, int64_t(std::llround(double(std::llabs(state().t.sx)) * s_factor)));
        // Text runs from the string's index to the end of its series.
        const int64_t len = std::max<int64_t>(0, s->length - from);
        bitmap_text(b.img, round_half_away(pos.x), round_half_away(pos.y), s->text() + from,
                    size_t(len), scale, b.fill_on ? b.fill : b.pen, state().t.clip);
    }
    // A block after the text is consumed and not used.
    if (b.peek_is(T_BLOCK)) b.i++;
}

void cmd_font(Block& b) {
    // Exactly one value is consumed; it is always present, since `font` is in NEEDS_ARG.
    const Value* v = &b.cells[b.i++];
    if (v->type == T_INTEGER) {
        b.text_size = std::clamp<int64_t>(v->p.integer, 1, 10000);
    } else if (v->type == T_BLOCK) {
        const Series* s = val_series(v);
        // `k + 1 < length` keeps c[1] inside the series; the name is compared without regard to
        // case, and the last matching `size:` wins.
        for (int64_t k = v->index; k + 1 < s->length; k++) {
            const Value* c = s->cells() + k;
            if (c->type == T_SET_WORD && strcasecmp(c->p.name->text, "size") == 0 &&
                c[1].type == T_INTEGER)
                b.text_size = std::clamp<int64_t>(c[1].p.integer, 1, 10000);
        }
    } else if (v->type == T_WORD) {
        const Value* o = resolve_word(v);
        if (o && o->type == T_OBJECT)
            if (const Value* sz = context_find(o->p.context, intern("size")))
                if (sz->type == T_INTEGER)
                    b.text_size = std::clamp<int64_t>(sz->p.integer, 1, 10000);
    }
}

// Runs one command whose word is at b.i - 1; false ends drawing (the block ran out while the
// command waited for an argument).
bool command(Block& b, const Value* w);

// `push [commands]`: the commands draw with the transform, clip, pens and widths of the moment,
// and whatever they change of those is undone after them.  Blocks within blocks go at most
// NEST_MAX deep (a block that holds itself ends there).
void draw_nested(const Block& outer, const Value* commands) {
    // One counter shared by every nesting level, so depth counts the recursion through command.
    static int depth = 0;
    if (depth >= NEST_MAX) return;
    // The whole shared state is copied and restored afterwards, so inner pushes, pops, resets,
    // anti-aliasing, caps and dashes are all undone.
    const DrawState saved = state();
    const Series* s = val_series(commands);
    // The block is copied, so inner pen, fill, width and font changes stay inside the nested
    // block.
    Block b = outer;
    b.cells = s->cells() + commands->index;
    b.n = std::max<int64_t>(0, s->length - commands->index);
    b.i = 0;
    depth++;
    while (b.i < b.n) {
        const Value* w = &b.cells[b.i++];
        // A false result ends only this nested block; the outer block goes on drawing.
        if (w->type == T_WORD && !command(b, w)) break;
    }
    depth--;
    state() = saved;
}

// `v` is the value after the word. It is null only for commands that can do without an argument,
// and those check for it. A word that names no command consumes nothing.
bool command(Block& b, const Value* w) {
    DrawState& s = state();
    Transform& t = s.t;
    auto is = [&](const char* name) { return gfx_word_is(w, name); };
    // Commands that need a value after them end drawing at the end of the block.
    static const char* const NEEDS_ARG[] = {
        "pen", "fill-pen", "line-width", "color", "circle", "ellipse", "arc", "image",
        "font", "translate", "scale", "rotate", "skew", "anti-alias", "line-cap", "line-join",
        "line-pattern"};
    for (const char* name : NEEDS_ARG)
        if (is(name) && !b.peek()) return false;
    const Value* v = b.peek();

    if (is("pen")) {
        // The gap is turned off on every `pen`. A tuple sets the pen colour, none turns the pen
        // off, and any other value gives black; the value is consumed in every case.
        s.style.gap_on = false;
        if (v->type == T_TUPLE) b.pen = tuple_rgb(v), s.style.pen_on = true;
        else if (is_none(v)) b.pen = Rgb{255, 255, 255}, s.style.pen_on = false;
        else b.pen = Rgb{0, 0, 0}, s.style.pen_on = true;
        b.i++;
        // An optional second tuple sets the gap colour and turns the gap on; a following none is
        // consumed and leaves the gap off.
        if (b.peek_is(T_TUPLE)) s.style.gap = tuple_rgb(b.peek()), s.style.gap_on = true, b.i++;
        else if (b.peek() && is_none(b.peek())) b.i++;
    } else if (is("fill-pen")) {
        // The value is consumed whatever it is; a non-tuple gives black, and filling is switched
        // on in every case.
        b.fill = v->type == T_TUPLE ? tuple_rgb(v) : Rgb{0, 0, 0};
        b.fill_on = true;
        b.i++;
    } else if (is("line-width")) {
        // The value is consumed; a non-number gives width 1.
        b.width = double(gfx_is_number(v) ? gfx_int(v, 1) : 1);
        b.i++;
    } else if (is("color")) {
        const Rgb c = tuple_rgb(v);
        b.i++;
        // Every pixel goes through plot, so the clip limits the colour; flood below does the same
        // with the current fill or pen colour and consumes nothing.
        for (int64_t y = 0; y < b.img->height; y++)
            for (int64_t x = 0; x < b.img->width; x++) plot(b.img, x, y, c, t.clip);
    } else if (is("flood")) {
        const Rgb c = b.fill_on ? b.fill : b.pen;
        for (int64_t y = 0; y < b.img->height; y++)
            for (int64_t x = 0; x < b.img->width; x++) plot(b.img, x, y, c, t.clip);
    } else if (is("emboss")) {
        emboss_image(b.img);
    } else if (is("line")) {
        cmd_line(b);
    } else if (is("box")) {
        cmd_box(b);
    } else if (is("polygon") || is("triangle")) {
        std::vector<Point> pts = read_pairs(b);
        // The pairs are consumed even when their count is rejected; a triangle needs exactly
        // three.
        if (pts.size() < 3 || (is("triangle") && pts.size() != 3)) return true;
        fill_and_stroke(b, to_screen(pts), true, true);
    } else if (is("circle") || is("ellipse")) {
        cmd_circle(b);
    } else if (is("arc")) {
        cmd_arc(b);
    } else if (is("curve") || is("spline")) {
        cmd_curve(b, is("spline"));
    } else if (is("image")) {
        // A non-image is not consumed and is read again as the next command.
        if (v->type == T_IMAGE) cmd_image(b);
    } else if (is("gradient")) {
        cmd_gradient(b);
    } else if (is("text")) {
        cmd_text(b);
    } else if (is("font")) {
        cmd_font(b);
    } else if (is("translate")) {
        // Translation, scale and rotation each replace the current value rather than add to it.
        if (v->type == T_PAIR) {
            t.tx = double(held(v->p.pair.x));
            t.ty = double(held(v->p.pair.y));
            b.i++;
        }
    } else if (is("scale")) {
        // Scale factors are whole numbers: a decimal is truncated.  They are held to +-65536,
        // so that scaled coordinates stay far from overflow.
        constexpr int64_t S = 65536;
        if (v->type == T_PAIR) {
            t.sx = std::clamp<int64_t>(v->p.pair.x, -S, S);
            t.sy = std::clamp<int64_t>(v->p.pair.y, -S, S);
        } else if (gfx_is_number(v))
            t.sx = t.sy = std::clamp<int64_t>(gfx_int(v, 1), -S, S);
        else
            t.sx = t.sy = 1;
        b.i++;
    } else if (is("rotate")) {
        // Rotation is whole degrees; a non-number resets it to 0 and is still consumed.
        t.rotation = gfx_is_number(v) ? gfx_int(v, 0) : 0;
        b.i++;
    } else if (is("skew")) {
        // The argument is consumed and ignored; line-join below does the same with a word.
        b.i++;
    } else if (is("clip")) {
        // Clipping turns on even without a pair, keeping the earlier corners; the second pair is a
        // size added to the corner, so 10x10 20x5 gives x2 = 30 and y2 = 15.
        t.clip.on = true;
        if (v && v->type == T_PAIR) {
            t.clip.x1 = held(v->p.pair.x);
            t.clip.y1 = held(v->p.pair.y);
            b.i++;
            if (b.peek_is(T_PAIR)) {
                const Value* sz = b.peek();
                t.clip.x2 = t.clip.x1 + held(sz->p.pair.x);
                t.clip.y2 = t.clip.y1 + held(sz->p.pair.y);
                b.i++;
            }
        }
    } else if (is("push")) {
        // With a block it runs the nested block; otherwise it saves the transform while there is
        // room on the stack.
        if (v && v->type == T_BLOCK) {
            b.i++;
            draw_nested(b, v);
        } else if (s.stack.size() < STACK_MAX) {
            s.stack.push_back(t);
        }
    } else if (is("pop")) {
        // An empty stack makes pop do nothing.
        if (!s.stack.empty()) t = s.stack.back(), s.stack.pop_back();
    } else if (is("reset")) {
        reset_transform();
    } else if (is("anti-alias")) {
        if (v->type == T_WORD) {
            // off, false and none turn anti-aliasing off and any other word turns it on; values of
            // other types are not consumed.
            s.anti_alias = !(gfx_word_is(v, "off") || gfx_word_is(v, "false") || is_none(v));
            b.i++;
        } else if (v->type == T_LOGIC) {
            s.anti_alias = v->p.flag != 0;
            b.i++;
        }
    } else if (is("line-cap")) {
        if (v->type == T_WORD) {
            // round and square (or projecting) choose those caps; any other word gives the butt
            // cap.
            s.cap = gfx_word_is(v, "round")                                   ? CAP_ROUND
                    : gfx_word_is(v, "square") || gfx_word_is(v, "projecting") ? CAP_SQUARE
                                                                              : CAP_BUTT;
            b.i++;
        }
    } else if (is("line-join")) {
        if (v->type == T_WORD) b.i++;
    } else if (is("line-pattern")) {
        // The dashes are cleared first, so a pattern with no numbers leaves lines solid; negative
        // lengths become 0.
        s.style.dashes.clear();
        if (is_none(v)) {
            b.i++;
        } else {
            while (s.style.dashes.size() < DASHES_MAX && b.peek() && gfx_is_number(b.peek())) {
                const Value* d = &b.cells[b.i++];
                const double len = d->type == T_DECIMAL ? gfx_finite(d->p.decimal)
                                                        : double(gfx_int(d, 0));
                s.style.dashes.push_back(std::max(0.0, len));
            }
        }
    }
    return true;
}

}  // namespace

// Also resets the stroke style (pen switch, gap and dashes), which the `reset` command keeps.
void draw_state_reset() {
    reset_transform();
    DrawState& s = state();
    s.style = StrokeStyle{};
}

// The result is the image value even when nothing is drawn.
void draw_block(Value* result, const Value* image, const Value* commands) {
    *result = *image;
    if (image->type != T_IMAGE || !image_has_pixels(image->p.image) || commands->type != T_BLOCK)
        return;
    draw_state_reset();
    // Before drawing: an error part-way leaves changed pixels behind, and nothing paints
    // between here and the end of the block.
    image_changed(image->p.image);
    const Series* s = val_series(commands);
    // The remaining Block fields take their defaults: white pen and fill, filling off, width 1,
    // text size 12.
    Block b{image->p.image, s->cells() + commands->index,
            std::max<int64_t>(0, s->length - commands->index)};
    while (b.i < b.n) {
        const Value* w = &b.cells[b.i++];
        // At the top level, values that are not words are skipped; a false from command ends the
        // whole block.
        if (w->type != T_WORD) continue;
        if (!command(b, w)) break;
    }
}

VEMLA_NATIVE(draw, "image commands") {
    const Value* image = &args[arg_draw::image];
    const Value* commands = &args[arg_draw::commands];
    // A pair makes a new image of that size, draws on it and returns it; any other type that is
    // not an image is returned unchanged.
    if (image->type == T_PAIR) {
        Value made;
        new_image(&made, image->p.pair.x, image->p.pair.y);
        draw_block(result, &made, commands);
        return;
    }
    if (image->type == T_IMAGE) {
        draw_block(result, image, commands);
        return;
    }
    *result = *image;
}

}  // namespace vemla

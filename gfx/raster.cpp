// The pixel routines under all graphics: plotting, square-brush lines, coverage buffers and
// the polygon rasterizer, segments and strokes, gradients, blended copies and bitmap text.
#include "gfx/raster.hpp"

#include "gfx/font.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vemla {

namespace {

constexpr int SUB_ROWS = 32;           // samples per pixel row
constexpr double SUB_WEIGHT = 1.0 / SUB_ROWS;
constexpr int64_t BAND_CELLS = 1 << 16;  // cells rendered at once when compositing

inline bool inside(const ImageRecord* img, int64_t x, int64_t y, const Clip& clip) {
    if (x < 0 || y < 0 || x >= img->width || y >= img->height) return false;
    return !clip.on || (x >= clip.x1 && x <= clip.x2 && y >= clip.y1 && y <= clip.y2);
}

// Rounds a non-negative blend to the nearest byte, halves away from zero.
inline uint8_t round_byte(double v) {
    return uint8_t(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
}

// The writable rectangle of an image under a clip, inclusive; empty when x1 > x2 or y1 > y2.
struct Rect {
    int64_t x1, y1, x2, y2;
};
Rect writable(const ImageRecord* img, const Clip& clip) {
    Rect r{0, 0, int64_t(img->width) - 1, int64_t(img->height) - 1};
    if (clip.on) {
        r.x1 = std::max(r.x1, clip.x1);
        r.y1 = std::max(r.y1, clip.y1);
        r.x2 = std::min(r.x2, clip.x2);
        r.y2 = std::min(r.y2, clip.y2);
    }
    return r;
}

void fill_rect(ImageRecord* img, const Rect& area, int64_t x1, int64_t y1, int64_t x2,
               int64_t y2, Rgb c) {
    x1 = std::max(x1, area.x1), y1 = std::max(y1, area.y1);
    x2 = std::min(x2, area.x2), y2 = std::min(y2, area.y2);
    for (int64_t y = y1; y <= y2; y++) {
        uint8_t* p = img->pixels + (size_t(y) * size_t(img->width) + size_t(x1)) * 4;
        for (int64_t x = x1; x <= x2; x++, p += 4) p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 0;
    }
}

using i128 = __int128;
inline i128 floor_div(i128 a, i128 b) {  // b > 0
    i128 q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}
inline i128 ceil_div(i128 a, i128 b) { return -floor_div(-a, b); }

// Coordinates far outside any image are held here, so the line arithmetic cannot overflow.
constexpr int64_t COORD_LIMIT = int64_t(1) << 40;

}  // namespace

void plot(ImageRecord* img, int64_t x, int64_t y, Rgb c, const Clip& clip) {
    if (!image_has_pixels(img) || !inside(img, x, y, clip)) return;
    uint8_t* p = img->pixels + (size_t(y) * size_t(img->width) + size_t(x)) * 4;
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 0;
}

// The points of the line are those of Bresenham's walk, given in closed form: along the major
// axis step i = 0..n, the minor coordinate is the major one's share rounded half up,
// floor((2·i·minor + major) / (2·major)).  Plotting squares at every point paints, in each
// row, one run from the leftmost to the rightmost centre within h rows, widened by h; so each
// row is filled once, whatever the width and however far the line runs outside the image.
void thick_line(ImageRecord* img, int64_t x1, int64_t y1, int64_t x2, int64_t y2, Rgb c,
                int64_t width, const Clip& clip) {
    if (!image_has_pixels(img)) return;
    Rect area = writable(img, clip);
    if (area.x1 > area.x2 || area.y1 > area.y2) return;
    int64_t h = (width <= 0 ? 1 : std::min<int64_t>(width, COORD_LIMIT)) >> 1;
    x1 = std::clamp(x1, -COORD_LIMIT, COORD_LIMIT), y1 = std::clamp(y1, -COORD_LIMIT, COORD_LIMIT);
    x2 = std::clamp(x2, -COORD_LIMIT, COORD_LIMIT), y2 = std::clamp(y2, -COORD_LIMIT, COORD_LIMIT);
    int64_t adx = x2 > x1 ? x2 - x1 : x1 - x2, ady = y2 > y1 ? y2 - y1 : y1 - y2;
    int64_t sx = x2 >= x1 ? 1 : -1, sy = y2 >= y1 ? 1 : -1;
    bool x_major = adx >= ady;
    int64_t n = x_major ? adx : ady;
    int64_t major = x_major ? adx : ady, minor = x_major ? ady : adx;
    // Minor offset of step i (0 when the line is a point).
    auto share = [&](int64_t i) -> int64_t {
        if (major == 0) return 0;
        return int64_t(floor_div(i128(2) * i * minor + major, i128(2) * major));
    };
    int64_t row_from = std::max(std::min(y1, y2) - h, area.y1);
    int64_t row_to = std::min(std::max(y1, y2) + h, area.y2);
    for (int64_t y = row_from; y <= row_to; y++) {
        // Centres within h rows of y: offsets lo..hi from y1 along the y direction.
        int64_t lo = sy > 0 ? y - h - y1 : y1 - y - h;
        int64_t hi = lo + 2 * h;
        int64_t i_lo, i_hi;  // the steps whose centres lie in those rows
        if (x_major) {
            if (minor == 0) {
                if (lo > 0 || hi < 0) continue;
                i_lo = 0, i_hi = n;
            } else {
                // share(i) >= lo  <=>  i >= (2·major·lo - major) / (2·minor), rounded up;
                // share(i) <= hi  <=>  i <  (2·major·(hi+1) - major) / (2·minor).
                i_lo = int64_t(std::max<i128>(
                    0, ceil_div(i128(2) * major * lo - major, i128(2) * minor)));
                i_hi = int64_t(std::min<i128>(
                    n, ceil_div(i128(2) * major * (hi + 1) - major, i128(2) * minor) - 1));
            }
        } else {
            i_lo = std::max<int64_t>(lo, 0);
            i_hi = std::min<int64_t>(hi, n);
        }
        if (i_lo > i_hi) continue;
        int64_t xa = x_major ? x1 + sx * i_lo : x1 + sx * share(i_lo);
        int64_t xb = x_major ? x1 + sx * i_hi : x1 + sx * share(i_hi);
        if (xa > xb) std::swap(xa, xb);
        fill_rect(img, area, xa - h, y, xb + h, y, c);
    }
}

// ---- coverage ------------------------------------------------------------------------------

Coverage new_coverage(const ImageRecord* img, double x_min, double y_min, double x_max,
                      double y_max, double padding, const Clip& clip) {
    double w = img ? img->width : 0, h = img ? img->height : 0;
    double lx = 0, ly = 0, hx = w, hy = h;
    if (clip.on) {
        lx = std::clamp(double(clip.x1), 0.0, w), ly = std::clamp(double(clip.y1), 0.0, h);
        hx = std::clamp(double(clip.x2) + 1, 0.0, w), hy = std::clamp(double(clip.y2) + 1, 0.0, h);
    }
    // fmax/fmin drop a NaN bound in favour of the limit.
    auto span = [](double from, double to, double lo, double hi, int32_t* origin, int32_t* size) {
        double a = std::fmin(std::fmax(from, lo), hi);
        double b = std::fmin(std::fmax(to, lo), hi);
        *origin = int32_t(a);
        *size = int32_t(std::max(1.0, b - a));
    };
    Coverage cov;
    span(std::floor(x_min - padding), std::ceil(x_max + padding), lx, std::max(lx, hx), &cov.x0,
         &cov.width);
    span(std::floor(y_min - padding), std::ceil(y_max + padding), ly, std::max(ly, hy), &cov.y0,
         &cov.height);
    return cov;
}

void Coverage::add_polygon(const Point* points, size_t n) {
    if (n < 3) return;
    double top = points[0].y, bottom = points[0].y, left = points[0].x, right = points[0].x;
    for (size_t k = 0; k < n; k++) {
        if (!std::isfinite(points[k].x) || !std::isfinite(points[k].y)) return;
        top = std::min(top, points[k].y), bottom = std::max(bottom, points[k].y);
        left = std::min(left, points[k].x), right = std::max(right, points[k].x);
    }
    // Nothing of a shape wholly above or below the buffer can show.
    if (bottom < y0 || top >= double(y0) + height) return;
    size_t first = edges_.size();
    for (size_t k = 0; k < n; k++) {
        const Point& a = points[k == 0 ? n - 1 : k - 1];
        const Point& b = points[k];
        if (a.y == b.y) continue;  // horizontal edges never cross a sample row
        edges_.push_back({a.x, a.y, b.x, b.y, std::min(a.y, b.y), std::max(a.y, b.y),
                          a.y < b.y ? 1 : -1});
    }
    if (edges_.size() == first) return;
    std::sort(edges_.begin() + ptrdiff_t(first), edges_.end(),
              [](const Edge& p, const Edge& q) { return p.top < q.top; });
    // The columns the shape can touch, as cells of the buffer.
    auto column = [this](double x) {
        return int32_t(std::clamp(x - x0, 0.0, double(width - 1)));
    };
    shapes_.push_back({first, edges_.size() - first, top, bottom, column(std::floor(left) - 1),
                       column(std::ceil(right) + 1)});
}

void Coverage::render(int32_t first, int32_t rows, float* out) const {
    Scratch scratch;
    scratch.counts.assign(size_t(width) + 1, 0);
    for (const Shape& s : shapes_) render_shape(s, first, rows, out, scratch);
}

// Non-zero winding with SUB_ROWS samples per row: at each sample height the crossings of the
// active edges, sorted by x, give spans where the winding sum is not 0; each span adds its exact
// horizontal overlap with every cell it touches.  Whole cells inside a span are counted in a
// difference array and added once per row.
void Coverage::render_shape(const Shape& s, int32_t first, int32_t rows, float* out,
                            Scratch& scratch) const {
    double shape_from = std::floor(s.top), shape_to = std::ceil(s.bottom);  // rows [from, to)
    int64_t row_from = std::max<int64_t>(int64_t(y0) + first,
                                         int64_t(std::fmax(shape_from, double(INT32_MIN))));
    int64_t row_to = std::min<int64_t>(int64_t(y0) + first + rows,
                                       int64_t(std::fmin(shape_to, double(INT32_MAX))));
    if (row_from >= row_to) return;
    const Edge* edges = edges_.data() + s.first;
    size_t next = 0;  // edges before it have started above the current sample
    std::vector<const Edge*>& active = scratch.active;
    std::vector<std::pair<double, int>>& crossings = scratch.crossings;
    int32_t* counts = scratch.counts.data();
    active.clear();
    const double left = x0, right = double(x0) + width;
    for (int64_t row = row_from; row < row_to; row++) {
        float* cells = out + size_t(row - y0 - first) * size_t(width);
        for (int j = 0; j < SUB_ROWS; j++) {
            double u = double(row) + (j + 0.5) * SUB_WEIGHT;
            while (next < s.count && edges[next].top <= u) active.push_back(&edges[next++]);
            crossings.clear();
            size_t keep = 0;
            for (const Edge* e : active) {
                if (e->bottom <= u) continue;  // finished: dropped from the active list
                active[keep++] = e;
                if (e->top <= u) {
                    double x = e->xa + (u - e->ya) / (e->yb - e->ya) * (e->xb - e->xa);
                    crossings.emplace_back(x, e->dir);
                }
            }
            active.resize(keep);
            if (crossings.size() < 2) continue;
            if (crossings.size() <= 16) {  // insertion sort: few crossings per sample row
                for (size_t a = 1; a < crossings.size(); a++)
                    for (size_t b = a; b > 0 && crossings[b].first < crossings[b - 1].first; b--)
                        std::swap(crossings[b], crossings[b - 1]);
            } else {
                std::sort(crossings.begin(), crossings.end(),
                          [](const auto& p, const auto& q) { return p.first < q.first; });
            }
            int winding = 0;
            double start = 0;
            for (const auto& [x, dir] : crossings) {
                int before = winding;
                winding += dir;
                if (before == 0 && winding != 0) {
                    start = x;
                    continue;
                }
                if (before == 0 || winding != 0) continue;
                // The span [start, x) clamped to the buffer: cells outside it get nothing, and
                // the clamping leaves the overlap with the cells inside unchanged.
                double b = std::fmax(start, left), d = std::fmin(x, right);
                if (!(d > b)) continue;
                int64_t mb = int64_t(std::floor(b)), md = int64_t(std::ceil(d)) - 1;
                if (mb == md) {
                    cells[mb - x0] += float((d - b) * SUB_WEIGHT);
                    continue;
                }
                cells[mb - x0] += float((double(mb) + 1 - b) * SUB_WEIGHT);
                cells[md - x0] += float((d - double(md)) * SUB_WEIGHT);
                counts[mb + 1 - x0]++;
                counts[md - x0]--;
            }
        }
        int32_t run = 0;
        for (int32_t m = s.left; m <= s.right; m++) {
            run += counts[m];
            counts[m] = 0;
            if (run) cells[m] += float(run * SUB_WEIGHT);
        }
        counts[s.right + 1] = 0;
    }
}

void cover_polygon(Coverage& cov, const Point* points, size_t n) { cov.add_polygon(points, n); }

void cover_circle(Coverage& cov, Point centre, double radius) {
    constexpr int SIDES = 48;
    Point pts[SIDES];
    for (int k = 0; k < SIDES; k++) {
        double a = 2 * std::numbers::pi * k / SIDES;
        pts[k] = {centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)};
    }
    cov.add_polygon(pts, SIDES);
}

void cover_segment(Coverage& cov, int cap, Point p1, Point p2, double w) {
    if (!(w >= 0.01)) return;
    double dx = p2.x - p1.x, dy = p2.y - p1.y;
    double length = std::hypot(dx, dy);
    double r = w / 2;
    if (!(length >= 1e-9)) {
        if (cap == CAP_ROUND) {
            cover_circle(cov, p1, r);
        } else {
            Point sq[4] = {{p1.x - r, p1.y - r}, {p1.x + r, p1.y - r}, {p1.x + r, p1.y + r},
                           {p1.x - r, p1.y + r}};
            cov.add_polygon(sq, 4);
        }
        return;
    }
    double ux = dx / length, uy = dy / length;
    double nx = -uy * r, ny = ux * r;
    Point a = p1, b = p2;
    if (cap == CAP_SQUARE) {
        a = {a.x - ux * r, a.y - uy * r};
        b = {b.x + ux * r, b.y + uy * r};
    }
    Point quad[4] = {{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny},
                     {a.x - nx, a.y - ny}};
    cov.add_polygon(quad, 4);
    if (cap == CAP_ROUND) {
        cover_circle(cov, p1, r);
        cover_circle(cov, p2, r);
    }
}

void composite(const Coverage& cov, ImageRecord* img, Rgb c, const Clip& clip) {
    if (!image_has_pixels(img) || cov.empty()) return;
    int32_t band = int32_t(std::clamp<int64_t>(BAND_CELLS / cov.width, 1, cov.height));
    std::vector<float> cells(size_t(cov.width) * size_t(band));
    const double colour[3] = {double(c.r), double(c.g), double(c.b)};
    for (int32_t first = 0; first < cov.height; first += band) {
        int32_t rows = std::min(band, cov.height - first);
        std::fill(cells.begin(), cells.end(), 0.0f);
        cov.render(first, rows, cells.data());
        for (int32_t i = 0; i < rows; i++) {
            int64_t y = int64_t(cov.y0) + first + i;
            const float* row = cells.data() + size_t(i) * size_t(cov.width);
            for (int32_t m = 0; m < cov.width; m++) {
                if (!(row[m] > 0)) continue;
                int64_t x = int64_t(cov.x0) + m;
                if (!inside(img, x, y, clip)) continue;
                double g = std::min(double(row[m]), 1.0);
                uint8_t* p = img->pixels + (size_t(y) * size_t(img->width) + size_t(x)) * 4;
                for (int k = 0; k < 3; k++) p[k] = round_byte((1 - g) * p[k] + g * colour[k]);
                p[3] = round_byte((1 - g) * p[3]);
            }
        }
    }
}

namespace {

void bounds(const Point* points, size_t n, double* x_min, double* y_min, double* x_max,
            double* y_max) {
    *x_min = *y_min = INFINITY;
    *x_max = *y_max = -INFINITY;
    for (size_t k = 0; k < n; k++) {
        *x_min = std::fmin(*x_min, points[k].x), *x_max = std::fmax(*x_max, points[k].x);
        *y_min = std::fmin(*y_min, points[k].y), *y_max = std::fmax(*y_max, points[k].y);
    }
}

}  // namespace

void fill_polygon(ImageRecord* img, const Point* points, size_t n, Rgb c, const Clip& clip) {
    if (!image_has_pixels(img) || n < 3) return;
    double x_min, y_min, x_max, y_max;
    bounds(points, n, &x_min, &y_min, &x_max, &y_max);
    Coverage cov = new_coverage(img, x_min, y_min, x_max, y_max, 0, clip);
    cover_polygon(cov, points, n);
    composite(cov, img, c, clip);
}

// ---- strokes -------------------------------------------------------------------------------

namespace {

// Dash lengths below this count as this: shorter dashes cannot be seen, and the floor bounds
// the number of pieces a visible stretch of stroke is cut into.
constexpr double DASH_MIN = 0.01;

// The dash walk: the remaining length of the current dash or gap, which entry of the pattern
// it is, and whether it is a dash.  It carries over from one segment to the next.
struct DashWalk {
    const std::vector<double>& lengths;
    size_t index = 0;
    bool dash = true;
    double remaining;
    double period;  // walking this far from any boundary returns to the same state

    explicit DashWalk(const std::vector<double>& l) : lengths(l) {
        remaining = length_at(0);
        double sum = 0;
        for (size_t k = 0; k < l.size(); k++) sum += length_at(k);
        period = l.size() % 2 ? 2 * sum : sum;  // an odd count flips the phase once per cycle
    }
    double length_at(size_t k) const {
        double v = lengths[k];
        return v > DASH_MIN ? v : DASH_MIN;  // also takes a NaN to the floor
    }
    void step() {
        index = (index + 1) % lengths.size();
        dash = !dash;
        remaining = length_at(index);
    }
    // Moves `distance` along without drawing.
    void skip(double distance) {
        if (distance < remaining) {
            remaining -= distance;
            return;
        }
        distance -= remaining;
        step();
        if (std::isfinite(period) && period > 0) distance = std::fmod(distance, period);
        while (distance >= remaining) {
            distance -= remaining;
            step();
        }
        remaining -= distance;
    }
};

Point along(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// The parameter range [t0, t1] of the segment a..b inside the box (Liang-Barsky); false when
// the segment misses it.
bool clip_segment(Point a, Point b, double x1, double y1, double x2, double y2, double* t0,
                  double* t1) {
    *t0 = 0, *t1 = 1;
    double d[2] = {b.x - a.x, b.y - a.y};
    double lo[2] = {x1 - a.x, y1 - a.y}, hi[2] = {x2 - a.x, y2 - a.y};
    for (int k = 0; k < 2; k++) {
        if (d[k] == 0) {
            if (lo[k] > 0 || hi[k] < 0) return false;
            continue;
        }
        double ta = lo[k] / d[k], tb = hi[k] / d[k];
        if (ta > tb) std::swap(ta, tb);
        *t0 = std::max(*t0, ta), *t1 = std::min(*t1, tb);
        if (*t0 > *t1) return false;
    }
    return true;
}

}  // namespace

void stroke(ImageRecord* img, const Point* points, size_t n, double width, Rgb pen, bool closed,
            const StrokeStyle& style, const Clip& clip) {
    if (!image_has_pixels(img) || n == 0) return;
    double x_min, y_min, x_max, y_max;
    bounds(points, n, &x_min, &y_min, &x_max, &y_max);
    double padding = 0.75 * width + 1;
    bool dashed = !style.dashes.empty() && style.gap_on;
    if (!dashed) {
        if (!style.pen_on) return;
        Coverage cov = new_coverage(img, x_min, y_min, x_max, y_max, padding, clip);
        if (n == 1) cover_segment(cov, style.cap, points[0], points[0], width);
        for (size_t k = 1; k < n; k++) cover_segment(cov, style.cap, points[k - 1], points[k], width);
        if (closed && n > 1) cover_segment(cov, style.cap, points[n - 1], points[0], width);
        composite(cov, img, pen, clip);
        return;
    }
    if (!(width >= 0.01) || !std::isfinite(width)) return;  // no piece would add anything
    Coverage dashes = new_coverage(img, x_min, y_min, x_max, y_max, padding, clip);
    Coverage gaps = dashes;
    // Pieces farther than this from the buffer cannot touch it and are walked over, not added.
    double reach = std::fabs(width) + 2;
    double bx1 = dashes.x0 - reach, by1 = dashes.y0 - reach;
    double bx2 = double(dashes.x0) + dashes.width + reach, by2 = double(dashes.y0) + dashes.height + reach;
    DashWalk walk(style.dashes);
    size_t segments = closed ? n : n - 1;
    for (size_t k = 0; k < segments && n > 1; k++) {
        Point a = points[k], b = points[(k + 1) % n];
        double length = std::hypot(b.x - a.x, b.y - a.y);
        if (!(length >= 1e-9) || !std::isfinite(length)) continue;
        double t0 = 1, t1 = 1;
        if (!clip_segment(a, b, bx1, by1, bx2, by2, &t0, &t1)) t0 = t1 = 1;
        double visible_from = t0 * length, visible_to = t1 * length;
        double f = 0;
        if (visible_from > 0) {
            walk.skip(visible_from);
            f = visible_from;
        }
        while (f < length - 1e-9) {
            if (f > visible_to) {  // the rest is outside the buffer
                walk.skip(length - f);
                break;
            }
            double piece = std::min(walk.remaining, length - f);
            cover_segment(walk.dash ? dashes : gaps, CAP_BUTT, along(a, b, f / length),
                          along(a, b, (f + piece) / length), width);
            walk.remaining -= piece;
            f += piece;
            if (walk.remaining <= 1e-9) walk.step();
        }
    }
    composite(gaps, img, style.gap, clip);
    if (style.pen_on) composite(dashes, img, pen, clip);
}

// ---- gradients, copies, text ---------------------------------------------------------------

void gradient_fill(ImageRecord* img, int64_t a, int64_t b, Rgb c1, Rgb c2) {
    if (!image_has_pixels(img)) return;
    // Direction components are held to +-65536 so that no product below can overflow.
    constexpr int64_t LIMIT = 65536;
    a = std::clamp(a, -LIMIT, LIMIT), b = std::clamp(b, -LIMIT, LIMIT);
    int64_t w = img->width, h = img->height;
    int64_t divisor;
    if (a == 0 && b == 0) divisor = w + h - 2;
    else if (a != 0 && b != 0) divisor = (a < 0 ? -a : a) * (w - 1) + (b < 0 ? -b : b) * (h - 1);
    else if (a == 0) divisor = h;
    else divisor = w;
    if (divisor <= 0) divisor = 1;
    const int64_t from[3] = {c1.r, c1.g, c1.b}, to[3] = {c2.r, c2.g, c2.b};
    for (int64_t y = 0; y < h; y++) {
        uint8_t* p = img->pixels + size_t(y) * size_t(w) * 4;
        for (int64_t x = 0; x < w; x++, p += 4) {
            int64_t t;
            if (a == 0 && b == 0) t = -(x + y);
            else if (a != 0 && b != 0) t = x * a + y * b;
            else if (a == 0) t = b > 0 ? y : h - 1 - y;
            else t = a > 0 ? x : w - 1 - x;
            for (int k = 0; k < 3; k++)
                p[k] = uint8_t(std::clamp<int64_t>(from[k] + (to[k] - from[k]) * t / divisor, 0, 255));
        }
    }
}

void blend_copy(ImageRecord* target, const ImageRecord* source, int64_t x, int64_t y, int64_t w,
                int64_t h) {
    if (!image_has_pixels(target) || !image_has_pixels(source)) return;
    int64_t sw = source->width, sh = source->height;
    if (w < 1) w = sw;
    if (h < 1) h = sh;
    int64_t tw = target->width, th = target->height;
    if (x >= tw || y >= th || x <= -w || y <= -h) return;
    // Only the rows and columns that land inside the target are visited; the source position
    // is computed in 128 bits, as i and j can be as large as w and h.
    int64_t i_from = std::max<int64_t>(0, -y), i_to = std::min<int64_t>(h, th - y);
    int64_t j_from = std::max<int64_t>(0, -x), j_to = std::min<int64_t>(w, tw - x);
    for (int64_t i = i_from; i < i_to; i++) {
        auto si = int64_t(i128(i) * sh / h);
        const uint8_t* srow = source->pixels + size_t(si) * size_t(sw) * 4;
        uint8_t* trow = target->pixels + size_t(y + i) * size_t(tw) * 4;
        for (int64_t j = j_from; j < j_to; j++) {
            const uint8_t* s = srow + size_t(i128(j) * sw / w) * 4;
            if (s[3] == 255) continue;
            double alpha = 1 - s[3] / 255.0;
            uint8_t* t = trow + size_t(x + j) * 4;
            for (int k = 0; k < 4; k++) t[k] = round_byte(alpha * s[k] + (1 - alpha) * t[k]);
        }
    }
}

void bitmap_text(ImageRecord* img, int64_t x, int64_t y, const char* text, size_t length,
                 int64_t scale, Rgb c, const Clip& clip) {
    if (!image_has_pixels(img)) return;
    int64_t s = std::clamp<int64_t>(scale, 1, 8);
    Rect area = writable(img, clip);
    int64_t pen_x = std::clamp(x, -COORD_LIMIT, COORD_LIMIT);
    int64_t pen_y = std::clamp(y, -COORD_LIMIT, COORD_LIMIT);
    x = pen_x;
    for (size_t k = 0; k < length && text[k]; k++) {
        auto ch = uint8_t(text[k]);
        if (ch == '\n') {
            pen_y += 9 * s;
            pen_x = x;
            continue;
        }
        if (ch >= FONT_FIRST && ch <= FONT_LAST) {
            const auto& glyph = FONT_5X7[ch - FONT_FIRST];
            for (int r = 0; r < 8; r++)
                for (int col = 0; col < 8; col++)
                    if (glyph[size_t(r)] & (0x80 >> col)) {
                        int64_t bx = pen_x + col * s, by = pen_y + r * s;
                        fill_rect(img, area, bx, by, bx + s - 1, by + s - 1, c);
                    }
        }
        pen_x += 6 * s;
    }
}

}  // namespace vemla

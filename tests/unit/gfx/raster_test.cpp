// The pixel routines on small hand-checked images: plotting and clipping, square-brush lines,
// polygon coverage (edges, non-zero winding, bands) against a direct reading of the rule, caps,
// strokes and dashes, gradients, blended copies and the bitmap font.
#include "gfx/font.hpp"
#include "gfx/raster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace vemla;

namespace {

constexpr Rgb RED{255, 0, 0}, WHITE{255, 255, 255};

ImageRecord* make(int64_t w, int64_t h, uint8_t r = 0, uint8_t g = 0, uint8_t b = 0,
                  uint8_t t = 0) {
    Value v;
    new_image(&v, w, h);
    ImageRecord* img = v.p.image;
    for (size_t i = 0; i < size_t(w * h); i++) {
        uint8_t* p = img->pixels + i * 4;
        p[0] = r, p[1] = g, p[2] = b, p[3] = t;
    }
    return img;
}

const uint8_t* px(const ImageRecord* img, int x, int y) {
    return img->pixels + (size_t(y) * size_t(img->width) + size_t(x)) * 4;
}

bool is(const ImageRecord* img, int x, int y, int r, int g, int b, int t) {
    const uint8_t* p = px(img, x, y);
    return p[0] == r && p[1] == g && p[2] == b && p[3] == t;
}

// The set pixels of an image as a picture: '#' for pixels that differ from the background.
std::string picture(const ImageRecord* img, const uint8_t background[4]) {
    std::string s;
    for (int y = 0; y < img->height; y++) {
        for (int x = 0; x < img->width; x++)
            s += std::memcmp(px(img, x, y), background, 4) == 0 ? '.' : '#';
        s += '\n';
    }
    return s;
}

std::vector<float> cells(const Coverage& cov) {
    std::vector<float> out(size_t(cov.width) * size_t(cov.height), 0.0f);
    cov.render(0, cov.height, out.data());
    return out;
}

// The polygon rule read directly: every edge at every sample row, every cell of every span.
std::vector<float> reference_cover(const Coverage& cov, const std::vector<Point>& pts) {
    std::vector<float> out(size_t(cov.width) * size_t(cov.height), 0.0f);
    double ymin = INFINITY, ymax = -INFINITY;
    for (auto p : pts) ymin = std::min(ymin, p.y), ymax = std::max(ymax, p.y);
    size_t n = pts.size();
    for (int i = cov.y0; i < cov.y0 + cov.height; i++) {
        if (i < std::floor(ymin) || i > std::ceil(ymax) - 1) continue;
        for (int j = 0; j < 32; j++) {
            double u = i + (j + 0.5) / 32;
            std::vector<std::pair<double, int>> xs;
            for (size_t k = 0; k < n; k++) {
                Point a = pts[k == 0 ? n - 1 : k - 1], b = pts[k];
                double v = a.y, w = b.y;
                if ((v <= u && u < w) || (w <= u && u < v))
                    xs.push_back({a.x + (u - v) / (w - v) * (b.x - a.x), v < w ? 1 : -1});
            }
            std::sort(xs.begin(), xs.end());
            int sum = 0;
            double start = 0;
            for (auto [x, d] : xs) {
                int before = sum;
                sum += d;
                if (before == 0 && sum != 0) start = x;
                else if (before != 0 && sum == 0)
                    for (long m = long(std::floor(start)); m <= long(std::ceil(x)) - 1; m++) {
                        if (m < cov.x0 || m >= cov.x0 + cov.width) continue;
                        double add = (std::min(x, m + 1.0) - std::max(start, double(m))) / 32;
                        if (add > 0)
                            out[size_t(i - cov.y0) * size_t(cov.width) + size_t(m - cov.x0)] +=
                                float(add);
                    }
            }
        }
    }
    return out;
}

double total(const std::vector<float>& c, bool capped = false) {
    double s = 0;
    for (float v : c) s += capped ? std::min(v, 1.0f) : v;
    return s;
}

}  // namespace

TEST(Raster, PlotHonoursImageAndClip) {
    ImageRecord* img = make(4, 3, 9, 9, 9, 200);
    Clip clip{true, 1, 0, 2, 1};
    plot(img, 1, 1, RED, clip);
    plot(img, 3, 1, RED, clip);   // outside the clip
    plot(img, -1, 0, RED, {});    // outside the image
    plot(img, 4, 2, RED, {});
    plot(img, 0, 2, RED, {});     // no clip
    EXPECT_TRUE(is(img, 1, 1, 255, 0, 0, 0));
    EXPECT_TRUE(is(img, 3, 1, 9, 9, 9, 200));
    EXPECT_TRUE(is(img, 0, 2, 255, 0, 0, 0));
    int changed = 0;
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) changed += !is(img, x, y, 9, 9, 9, 200);
    EXPECT_EQ(changed, 2);
}

TEST(Raster, ThickLineWidthOneAndBrushes) {
    const uint8_t black[4] = {0, 0, 0, 0};
    ImageRecord* img = make(5, 3);
    thick_line(img, 0, 0, 3, 1, WHITE, 1, {});
    EXPECT_EQ(picture(img, black), "##...\n..##.\n.....\n");
    // A width of 2 or 3 (and 0, which counts as 1) gives odd squares.
    struct Case { int64_t width; const char* expected; } cases[] = {
        {0, ".....\n.....\n..#..\n.....\n.....\n"},
        {2, ".....\n.###.\n.###.\n.###.\n.....\n"},
        {3, ".....\n.###.\n.###.\n.###.\n.....\n"},
        {4, "#####\n#####\n#####\n#####\n#####\n"},
    };
    for (const Case& c : cases) {
        ImageRecord* dot = make(5, 5);
        thick_line(dot, 2, 2, 2, 2, WHITE, c.width, {});
        EXPECT_EQ(picture(dot, black), c.expected) << "width " << c.width;
    }
}

// Every row of the square-brush line equals plotting each square along the points one by one,
// for lines in every direction, brushes of several widths, partly off the image and clipped.
TEST(Raster, ThickLineEqualsSquaresAlongTheWalk) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(-8, 30), wid(0, 7);
    const uint8_t black[4] = {0, 0, 0, 0};
    for (int trial = 0; trial < 400; trial++) {
        int x1 = coord(rng), y1 = coord(rng), x2 = coord(rng), y2 = coord(rng), w = wid(rng);
        Clip clip = trial % 3 ? Clip{} : Clip{true, 3, 2, 17, 15};
        ImageRecord* fast = make(24, 20);
        thick_line(fast, x1, y1, x2, y2, WHITE, w, clip);
        // The walk: along the major axis, the minor coordinate rounded half up; both ends in.
        ImageRecord* slow = make(24, 20);
        int h = (w <= 0 ? 1 : w) >> 1;
        int adx = std::abs(x2 - x1), ady = std::abs(y2 - y1);
        int sx = x2 >= x1 ? 1 : -1, sy = y2 >= y1 ? 1 : -1;
        int n = std::max(adx, ady);
        for (int i = 0; i <= n; i++) {
            int major = std::max(adx, ady), minor = std::min(adx, ady);
            int share = major ? int(std::floor((2.0 * i * minor + major) / (2.0 * major))) : 0;
            int x = adx >= ady ? x1 + sx * i : x1 + sx * share;
            int y = adx >= ady ? y1 + sy * share : y1 + sy * i;
            for (int yy = y - h; yy <= y + h; yy++)
                for (int xx = x - h; xx <= x + h; xx++) plot(slow, xx, yy, WHITE, clip);
            if (i == n) {
                EXPECT_EQ(x, x2);
                EXPECT_EQ(y, y2);
            }
        }
        ASSERT_EQ(picture(fast, black), picture(slow, black))
            << x1 << "," << y1 << " " << x2 << "," << y2 << " w" << w;
    }
}

TEST(Raster, ThickLineFarOutsideIsQuickAndSafe) {
    ImageRecord* img = make(8, 8);
    thick_line(img, INT64_MIN, 3, INT64_MAX, 3, WHITE, INT64_MAX, {});
    EXPECT_TRUE(is(img, 0, 0, 255, 255, 255, 0));
    EXPECT_TRUE(is(img, 7, 7, 255, 255, 255, 0));
    ImageRecord* other = make(8, 8);
    thick_line(other, -4000000000LL, -4000000000LL, 4000000000LL, 4000000000LL, WHITE, 1, {});
    for (int k = 0; k < 8; k++) EXPECT_TRUE(is(other, k, k, 255, 255, 255, 0)) << k;
    EXPECT_TRUE(is(other, 1, 0, 0, 0, 0, 0));
}

TEST(Raster, NewCoverageClampsToImageAndClip) {
    ImageRecord* img = make(20, 10);
    Coverage a = new_coverage(img, 2.5, 3.2, 7.1, 4.0, 1, {});
    EXPECT_EQ(a.x0, 1);
    EXPECT_EQ(a.width, 8);   // 1 .. 9
    EXPECT_EQ(a.y0, 2);
    EXPECT_EQ(a.height, 3);  // 2 .. 5
    Coverage b = new_coverage(img, -50, -50, 500, 500, 0, Clip{true, 4, 5, 6, 7});
    EXPECT_EQ(b.x0, 4);
    EXPECT_EQ(b.width, 3);
    EXPECT_EQ(b.y0, 5);
    EXPECT_EQ(b.height, 3);
    Coverage c = new_coverage(img, 100, 100, 200, 200, 0, {});  // off the image: one cell
    EXPECT_EQ(c.width, 1);
    EXPECT_EQ(c.height, 1);
    Coverage d = new_coverage(img, NAN, 1, 3, NAN, 0, Clip{true, INT64_MIN, 0, INT64_MAX, 1LL << 40});
    EXPECT_GE(d.width, 1);
    EXPECT_LE(d.x0 + d.width, 20);
}

TEST(Raster, FillPolygonSquareCoversExactlyItsPixels) {
    const uint8_t white[4] = {255, 255, 255, 0};
    ImageRecord* img = make(4, 4, 255, 255, 255);
    Point sq[4] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    fill_polygon(img, sq, 4, Rgb{0, 0, 0}, {});
    EXPECT_EQ(picture(img, white), "##..\n##..\n....\n....\n");
    EXPECT_TRUE(is(img, 1, 1, 0, 0, 0, 0));
}

TEST(Raster, CoverageAtEdgesIsExactHorizontally) {
    ImageRecord* img = make(6, 2);
    Coverage cov = new_coverage(img, 0, 0, 6, 2, 0, {});
    Point rect[4] = {{0.5, 0}, {3.25, 0}, {3.25, 1}, {0.5, 1}};
    cover_polygon(cov, rect, 4);
    auto c = cells(cov);
    EXPECT_FLOAT_EQ(c[0], 0.5f);
    EXPECT_FLOAT_EQ(c[1], 1.0f);
    EXPECT_FLOAT_EQ(c[2], 1.0f);
    EXPECT_FLOAT_EQ(c[3], 0.25f);
    EXPECT_FLOAT_EQ(c[4], 0.0f);
    EXPECT_FLOAT_EQ(c[6], 0.0f);  // second row untouched
    // Vertically the 32 samples count: a rectangle covering a quarter of the row height.
    Coverage v = new_coverage(img, 0, 0, 6, 2, 0, {});
    Point low[4] = {{0, 1.75}, {6, 1.75}, {6, 2}, {0, 2}};
    cover_polygon(v, low, 4);
    EXPECT_FLOAT_EQ(cells(v)[6], 0.25f);
    // Fewer than 3 points add nothing; nor does a polygon with a point not finite.
    Coverage e = new_coverage(img, 0, 0, 6, 2, 0, {});
    cover_polygon(e, rect, 2);
    Point bad[3] = {{0, 0}, {NAN, 1}, {3, 2}};
    cover_polygon(e, bad, 3);
    EXPECT_EQ(total(cells(e)), 0);
}

TEST(Raster, NonZeroWinding) {
    ImageRecord* img = make(8, 8);
    // Around the square twice: winding 2 inside still covers once.
    Coverage twice = new_coverage(img, 0, 0, 8, 8, 0, {});
    Point loop2[8] = {{1, 1}, {5, 1}, {5, 5}, {1, 5}, {1, 1}, {5, 1}, {5, 5}, {1, 5}};
    cover_polygon(twice, loop2, 8);
    auto c = cells(twice);
    EXPECT_FLOAT_EQ(c[3 * 8 + 3], 1.0f);
    EXPECT_NEAR(total(c), 16, 1e-4);
    // An outer square one way and an inner one the other way: the inner one is a hole.
    Coverage ring = new_coverage(img, 0, 0, 8, 8, 0, {});
    Point holed[10] = {{0, 0}, {6, 0}, {6, 6}, {0, 6}, {0, 0},
                       {2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}};
    cover_polygon(ring, holed, 10);
    auto r = cells(ring);
    EXPECT_FLOAT_EQ(r[2 * 8 + 2], 0.0f);
    EXPECT_FLOAT_EQ(r[3 * 8 + 3], 0.0f);
    EXPECT_FLOAT_EQ(r[1 * 8 + 1], 1.0f);
    EXPECT_NEAR(total(r), 32, 1e-4);
    // A five-pointed star drawn in one stroke: its centre (winding 2) is covered.
    Coverage star = new_coverage(img, 0, 0, 8, 8, 0, {});
    std::vector<Point> pts;
    for (int k = 0; k < 5; k++) {
        double a = -M_PI / 2 + k * 4 * M_PI / 5;
        pts.push_back({4 + 3.9 * std::cos(a), 4 + 3.9 * std::sin(a)});
    }
    cover_polygon(star, pts.data(), pts.size());
    EXPECT_FLOAT_EQ(cells(star)[4 * 8 + 3], 1.0f);
}

TEST(Raster, PolygonCoverageMatchesTheRuleOnRandomShapes) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> coord(-6, 46);
    ImageRecord* img = make(40, 33);
    for (int trial = 0; trial < 120; trial++) {
        std::vector<Point> pts(3 + trial % 9);
        for (auto& p : pts) p = {coord(rng), coord(rng)};
        if (trial % 4 == 0) pts[1].y = pts[0].y;  // horizontal edges
        Coverage cov = new_coverage(img, 0, 0, 40, 33, 0, trial % 5 ? Clip{} : Clip{true, 3, 4, 30, 20});
        cover_polygon(cov, pts.data(), pts.size());
        auto got = cells(cov), want = reference_cover(cov, pts);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); k++) ASSERT_NEAR(got[k], want[k], 2e-5) << trial << " " << k;
        // Bands of any height give the same cells.
        std::vector<float> banded(got.size(), 0.0f);
        for (int first = 0; first < cov.height; first += 5)
            cov.render(first, std::min(5, cov.height - first), banded.data() + size_t(first) * size_t(cov.width));
        ASSERT_EQ(banded, got);
    }
}

TEST(Raster, DoubleCoverageIsNoDarkerThanOneFill) {
    // Cells covered twice count once: on white, a grey fill never goes below the grey.
    ImageRecord* img = make(6, 6, 255, 255, 255, 90);
    Coverage cov = new_coverage(img, 0, 0, 6, 6, 0, {});
    Point tri[3] = {{0.3, 0.2}, {5.6, 1.1}, {2.2, 5.7}};
    cover_polygon(cov, tri, 3);
    cover_polygon(cov, tri, 3);
    composite(cov, img, Rgb{100, 100, 100}, {});
    int full = 0, partial = 0;
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 6; x++) {
            int r = px(img, x, y)[0];
            EXPECT_GE(r, 100) << x << "," << y;
            full += r == 100;
            partial += r > 100 && r < 255;
        }
    EXPECT_GT(full, 3);
    EXPECT_GT(partial, 3);
    EXPECT_TRUE(is(img, 2, 2, 100, 100, 100, 0));
}

TEST(Raster, CompositeRoundsHalvesAwayFromZeroAndHonoursClip) {
    ImageRecord* img = make(4, 1, 0, 0, 0, 255);
    Coverage cov = new_coverage(img, 0, 0, 4, 1, 0, {});
    Point half[4] = {{0, 0}, {4, 0}, {4, 0.5}, {0, 0.5}};  // coverage 0.5 in every cell
    cover_polygon(cov, half, 4);
    composite(cov, img, Rgb{255, 1, 3}, Clip{true, 1, 0, 2, 0});
    EXPECT_TRUE(is(img, 0, 0, 0, 0, 0, 255));
    EXPECT_TRUE(is(img, 1, 0, 128, 1, 2, 128));  // 127.5 -> 128, 0.5 -> 1, 1.5 -> 2, 127.5 -> 128
    EXPECT_TRUE(is(img, 2, 0, 128, 1, 2, 128));
    EXPECT_TRUE(is(img, 3, 0, 0, 0, 0, 255));
}

TEST(Raster, SegmentsAndCaps) {
    ImageRecord* img = make(20, 12);
    auto area = [&](int cap, Point a, Point b, double w) {
        Coverage cov = new_coverage(img, 0, 0, 20, 12, 0, {});
        cover_segment(cov, cap, a, b, w);
        return total(cells(cov), true);
    };
    EXPECT_NEAR(area(CAP_BUTT, {4, 5}, {10, 5}, 2), 12, 1e-4);
    EXPECT_NEAR(area(CAP_SQUARE, {4, 5}, {10, 5}, 2), 16, 1e-4);
    double round = area(CAP_ROUND, {4, 5}, {10, 5}, 2);
    EXPECT_GT(round, 12 + 3.0);
    EXPECT_LT(round, 12 + 3.3);
    EXPECT_NEAR(area(CAP_BUTT, {4, 4}, {8, 8}, 2), std::hypot(4, 4) * 2, 1e-3);
    EXPECT_EQ(area(CAP_BUTT, {4, 5}, {10, 5}, 0.005), 0);   // too thin to draw
    EXPECT_NEAR(area(CAP_BUTT, {6, 6}, {6, 6}, 2), 4, 1e-4);   // a dot: square of side w
    EXPECT_NEAR(area(CAP_SQUARE, {6, 6}, {6, 6}, 2), 4, 1e-4);
    // A round dot of width 4 at 10x10 is the 48-sided disc of radius 2.
    ImageRecord* disc = make(20, 20);
    Coverage cov = new_coverage(disc, 0, 0, 20, 20, 0, {});
    cover_segment(cov, CAP_ROUND, {10, 10}, {10, 10}, 4);
    auto c = cells(cov);
    EXPECT_NEAR(total(c), 24 * 4 * std::sin(2 * M_PI / 48), 0.02);  // the 48-gon's area
    EXPECT_FLOAT_EQ(c[9 * 20 + 9], 1.0f);
    EXPECT_FLOAT_EQ(c[10 * 20 + 10], 1.0f);
    EXPECT_EQ(c[7 * 20 + 10], 0.0f);
    EXPECT_GT(c[8 * 20 + 10], 0.9f);
    EXPECT_LT(c[8 * 20 + 8], 0.5f);
}

TEST(Raster, SolidStroke) {
    const uint8_t black[4] = {0, 0, 0, 0};
    ImageRecord* img = make(10, 5);
    Point line[2] = {{1, 2}, {8, 2}};
    StrokeStyle style;
    stroke(img, line, 2, 2, WHITE, false, style, {});
    EXPECT_EQ(picture(img, black), "..........\n.#######..\n.#######..\n..........\n..........\n");
    EXPECT_TRUE(is(img, 4, 1, 255, 255, 255, 0));
    // A closed stroke adds the way back; the pen switched off draws nothing.
    ImageRecord* box = make(10, 10);
    Point sq[4] = {{2, 2}, {7, 2}, {7, 7}, {2, 7}};
    stroke(box, sq, 4, 2, WHITE, true, style, {});
    EXPECT_TRUE(is(box, 1, 4, 255, 255, 255, 0));
    EXPECT_TRUE(is(box, 4, 4, 0, 0, 0, 0));
    ImageRecord* open = make(10, 10);
    stroke(open, sq, 4, 2, WHITE, false, style, {});
    EXPECT_TRUE(is(open, 1, 4, 0, 0, 0, 0));
    style.pen_on = false;
    ImageRecord* none = make(10, 10);
    stroke(none, sq, 4, 2, WHITE, true, style, {});
    EXPECT_EQ(picture(none, black), picture(make(10, 10), black));
    // A single point is a dot shaped by the cap.
    ImageRecord* dot = make(6, 6);
    StrokeStyle square;
    square.cap = CAP_SQUARE;
    Point one[1] = {{3, 3}};
    stroke(dot, one, 1, 2, WHITE, false, square, {});
    EXPECT_EQ(picture(dot, black), "......\n......\n..##..\n..##..\n......\n......\n");
}

TEST(Raster, DashesCarryTheirPhaseAcrossSegments) {
    ImageRecord* img = make(12, 4);
    Point line[3] = {{0, 2}, {5, 2}, {10, 2}};
    StrokeStyle style;
    style.dashes = {4, 3};
    style.gap_on = true;
    style.gap = Rgb{0, 0, 200};
    stroke(img, line, 3, 2, RED, false, style, {});
    // Dash 0..4, gap 4..7 (across the corner at 5), dash 7..10.
    std::string row;
    for (int x = 0; x < 12; x++) {
        const uint8_t* p = px(img, x, 1);
        row += p[0] == 255 ? 'D' : p[2] == 200 ? 'g' : '.';
    }
    EXPECT_EQ(row, "DDDDgggDDD..");
    // With the gap switch off the stroke is solid.
    ImageRecord* solid = make(12, 4);
    style.gap_on = false;
    stroke(solid, line, 3, 2, RED, false, style, {});
    for (int x = 0; x < 10; x++) EXPECT_TRUE(is(solid, x, 1, 255, 0, 0, 0)) << x;
    // Gaps are painted with the pen off; the closing segment is dashed too.
    ImageRecord* gaps = make(12, 4);
    style.gap_on = true;
    style.pen_on = false;
    stroke(gaps, line, 3, 2, RED, false, style, {});
    EXPECT_TRUE(is(gaps, 0, 1, 0, 0, 0, 0));
    EXPECT_TRUE(is(gaps, 5, 1, 0, 0, 200, 0));
}

TEST(Raster, HostileDashesEndQuickly) {
    ImageRecord* img = make(50, 50);
    StrokeStyle style;
    style.dashes = {0, -5, 1e-300, NAN};
    style.gap_on = true;
    Point far[3] = {{-1e12, 25}, {1e12, 25}, {25, 1e15}};
    stroke(img, far, 3, 2, RED, true, style, {});
    // Dashes shorter than a hundredth of a pixel alternate too finely to show as either colour.
    const uint8_t* p = px(img, 25, 25);
    EXPECT_GT(p[0], 0);
    Point huge[2] = {{0, 0}, {INFINITY, 3}};
    stroke(img, huge, 2, 2, RED, false, style, {});
}

TEST(Raster, GradientFillInEveryDirection) {
    auto reds = [](ImageRecord* img) {
        std::vector<int> v;
        for (int y = 0; y < img->height; y++)
            for (int x = 0; x < img->width; x++) v.push_back(px(img, x, y)[0]);
        return v;
    };
    struct Case {
        int64_t a, b, w, h;
        uint8_t c1, c2;
        std::vector<int> expected;
    } cases[] = {
        {1, 0, 4, 1, 0, 200, {0, 50, 100, 150}},
        {-1, 0, 4, 1, 0, 200, {150, 100, 50, 0}},
        {0, 1, 1, 4, 0, 200, {0, 50, 100, 150}},
        {0, -3, 1, 4, 0, 200, {150, 100, 50, 0}},
        {1, 1, 3, 3, 0, 255, {0, 63, 127, 63, 127, 191, 127, 191, 255}},
        {2, 1, 3, 2, 0, 255, {0, 102, 204, 51, 153, 255}},
        {-1, 1, 3, 3, 0, 255, {0, 0, 0, 63, 0, 0, 127, 63, 0}},
        {0, 0, 3, 3, 100, 200, {100, 75, 50, 75, 50, 25, 50, 25, 0}},
        {0, 0, 3, 3, 200, 100, {200, 225, 250, 225, 250, 255, 250, 255, 255}},
        {int64_t(1) << 62, 1, 3, 2, 0, 255, {0, 127, 254, 0, 127, 255}},  // as 65536x1
    };
    for (const Case& c : cases) {
        ImageRecord* img = make(c.w, c.h, 1, 2, 3, 77);
        gradient_fill(img, c.a, c.b, Rgb{c.c1, 0, 9}, Rgb{c.c2, 0, 9});
        EXPECT_EQ(reds(img), c.expected) << c.a << "x" << c.b;
        EXPECT_EQ(px(img, 0, 0)[3], 77);  // transparency untouched
        EXPECT_EQ(px(img, 0, 0)[2], 9);
    }
}

TEST(Raster, BlendCopy) {
    ImageRecord* src = make(2, 2);
    const uint8_t sp[4][4] = {{10, 20, 30, 0}, {1, 1, 1, 255}, {100, 0, 0, 128}, {50, 60, 70, 0}};
    std::memcpy(src->pixels, sp, 16);
    ImageRecord* dst = make(6, 6, 0, 0, 200, 0);
    blend_copy(dst, src, 1, 1, 4, 4);
    EXPECT_TRUE(is(dst, 0, 0, 0, 0, 200, 0));  // outside the copy
    EXPECT_TRUE(is(dst, 1, 1, 10, 20, 30, 0));
    EXPECT_TRUE(is(dst, 2, 2, 10, 20, 30, 0));  // nearest neighbour: 2x scale
    EXPECT_TRUE(is(dst, 3, 1, 0, 0, 200, 0));   // fully transparent source: skipped
    // alpha = 127/255: 49.8 -> 50, 100.4 -> 100, transparency 63.75 -> 64.
    EXPECT_TRUE(is(dst, 1, 3, 50, 0, 100, 64));
    EXPECT_TRUE(is(dst, 4, 4, 50, 60, 70, 0));
    EXPECT_TRUE(is(dst, 5, 5, 0, 0, 200, 0));
    // Sizes below 1 mean the source's; negative offsets and far positions are clipped.
    ImageRecord* small = make(3, 3);
    blend_copy(small, src, -1, -1, 0, 0);
    EXPECT_TRUE(is(small, 0, 0, 50, 60, 70, 0));
    EXPECT_TRUE(is(small, 1, 0, 0, 0, 0, 0));
    blend_copy(small, src, INT64_MIN, INT64_MAX, INT64_MAX, INT64_MAX);
    blend_copy(small, src, INT64_MIN / 2, 0, INT64_MAX, 1);
    // A fully transparent source leaves the target unchanged.
    ImageRecord* clear = make(2, 2, 0, 0, 0, 255);
    ImageRecord* keep = make(3, 3, 7, 8, 9, 10);
    blend_copy(keep, clear, 0, 0, 3, 3);
    for (int k = 0; k < 9; k++) EXPECT_TRUE(is(keep, k % 3, k / 3, 7, 8, 9, 10));
    // Wide images: the source column is computed without overflow.
    ImageRecord* wide = make(100000, 1);
    ImageRecord* three = make(3, 1);
    std::memcpy(three->pixels, sp, 12);
    three->pixels[7] = 0;
    blend_copy(wide, three, 0, 0, 100000, 1);
    EXPECT_TRUE(is(wide, 99999, 0, 50, 0, 0, 64));
    EXPECT_TRUE(is(wide, 0, 0, 10, 20, 30, 0));
}

TEST(Raster, BitmapText) {
    const uint8_t black[4] = {0, 0, 0, 0};
    ImageRecord* img = make(14, 9);
    bitmap_text(img, 1, 1, "A0", 2, 1, WHITE, {});
    EXPECT_EQ(picture(img, black),
              "..............\n"
              "...##...###...\n"
              "..###...#.##..\n"
              "..###..##..#..\n"
              "..#.#..###.#..\n"
              "..#.##.##..#..\n"
              ".#####..#.##..\n"
              ".##..#..###...\n"
              "..............\n");
    // Scale is clamped to 8; a line feed goes down 9 * scale; a zero byte ends the text; codes
    // outside the font advance without drawing.
    ImageRecord* big = make(60, 60), *eight = make(60, 60);
    bitmap_text(big, 0, 0, "A", 1, 20, WHITE, {});
    bitmap_text(eight, 0, 0, "A", 1, 8, WHITE, {});
    EXPECT_EQ(picture(big, black), picture(eight, black));
    ImageRecord* lines = make(20, 20), *placed = make(20, 20);
    bitmap_text(lines, 2, 1, "\xC8" "A\nA\0A", 6, 1, WHITE, {});
    bitmap_text(placed, 8, 1, "A", 1, 1, WHITE, {});
    bitmap_text(placed, 2, 10, "A", 1, 1, WHITE, {});
    EXPECT_EQ(picture(lines, black), picture(placed, black));
    // Every printable character has a glyph in the top seven rows and five columns.
    for (int c = FONT_FIRST; c <= FONT_LAST; c++) {
        const auto& g = FONT_5X7[size_t(c - FONT_FIRST)];
        EXPECT_EQ(g[7], 0) << c;
        for (int r = 0; r < 8; r++) EXPECT_EQ(g[size_t(r)] & 7, 0) << c;
        if (c != ' ') {
            EXPECT_NE(g[0] | g[1] | g[2] | g[3] | g[4] | g[5] | g[6], 0) << c;
        }
    }
}

TEST(Raster, ImagesAreCappedAndCopied) {
    Value big;
    new_image(&big, 1 << 14, 1 << 14);  // 2^28 pixels: over the cap
    EXPECT_EQ(big.type, uint32_t(T_IMAGE));
    EXPECT_EQ(big.p.image->pixels, nullptr);
    Value small;
    new_image(&small, 0, -3);
    EXPECT_EQ(small.p.image->width, 1);
    EXPECT_EQ(small.p.image->height, 1);
    ImageRecord* img = make(2, 1, 1, 2, 3, 4);
    Value copy;
    copy_image(&copy, img);
    EXPECT_NE(copy.p.image->pixels, img->pixels);
    EXPECT_EQ(std::memcmp(copy.p.image->pixels, img->pixels, 8), 0);
    // Nothing is drawn on an image without pixels.
    plot(big.p.image, 0, 0, RED, {});
    fill_polygon(big.p.image, nullptr, 0, RED, {});
    gradient_fill(big.p.image, 1, 1, RED, RED);
    blend_copy(big.p.image, img, 0, 0, 1, 1);
    bitmap_text(big.p.image, 0, 0, "A", 1, 1, RED, {});
}

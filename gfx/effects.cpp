// The effect pipeline, the 3x3 filters and the crop lookup.
#include "gfx/effects.hpp"

#include "core/error.hpp"
#include "core/names.hpp"
#include "core/series.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

namespace vemla {

// Non-finite input raises instead of clamping. Finite values beyond 2^24 in either direction are
// pinned to the limit, so later integer arithmetic on coordinates stays small.
double gfx_finite(double d) {
    if (!std::isfinite(d)) raise_error("invalid-arg", "non-finite number in graphics");
    return std::clamp(d, -GFX_COORD_LIMIT, GFX_COORD_LIMIT);
}

int64_t gfx_int(const Value* v, int64_t fallback) {
    constexpr int64_t LIMIT = int64_t(GFX_COORD_LIMIT);
    // Integers are clamped without raising. Decimals are truncated toward zero after the
    // finiteness check, so 3.9 reads as 3 and -3.9 as -3.
    if (v->type == T_INTEGER) return std::clamp<int64_t>(v->p.integer, -LIMIT, LIMIT);
    if (v->type == T_DECIMAL) return int64_t(std::trunc(gfx_finite(v->p.decimal)));
    return fallback;
}

bool gfx_word_is(const Value* v, const char* name) {
    // Only a plain word matches; other word kinds, and strings spelled the same way, do not.
    return v->type == T_WORD && strcasecmp(v->p.name->text, name) == 0;
}

namespace {

inline uint8_t clamp255(int64_t c) { return uint8_t(std::clamp<int64_t>(c, 0, 255)); }

// Multiplied in size_t, so the product of two int32 dimensions is not computed in int.
size_t pixel_count(const ImageRecord* img) { return size_t(img->width) * size_t(img->height); }

// One quarter turn clockwise: the w x h source becomes an h x w image with
// dst(h-1-y, x) = src(x, y).
void quarter_turn(Value* image) {
    const ImageRecord* src = image->p.image;
    const int64_t w = src->width, h = src->height;
    Value turned;
    new_image(&turned, h, w);
    ImageRecord* dst = turned.p.image;
    // If the h x w image cannot be allocated, the source stays as it was and the turn does
    // nothing.
    if (!image_has_pixels(dst)) return;
    for (int64_t y = 0; y < h; y++)
        for (int64_t x = 0; x < w; x++)
            std::memcpy(dst->pixels + (x * h + (h - 1 - y)) * 4, src->pixels + (y * w + x) * 4, 4);
    *image = turned;
}

void mirror(ImageRecord* img, bool horizontal, bool vertical) {
    const int64_t w = img->width, h = img->height;
    uint8_t tmp[4];
    auto swap = [&](int64_t a, int64_t b) {
        std::memcpy(tmp, img->pixels + a * 4, 4);
        std::memcpy(img->pixels + a * 4, img->pixels + b * 4, 4);
        std::memcpy(img->pixels + b * 4, tmp, 4);
    };
    // Swapping only up to the midpoint pairs each pixel once. With an odd width or height, the
    // middle column or row stays in place.
    if (horizontal)
        for (int64_t y = 0; y < h; y++)
            for (int64_t x = 0; x < w / 2; x++) swap(y * w + x, y * w + (w - 1 - x));
    if (vertical)
        for (int64_t y = 0; y < h / 2; y++)
            for (int64_t x = 0; x < w; x++) swap(y * w + x, (h - 1 - y) * w + x);
}

// The contrast factor num/den an argument selects.
void contrast_factor(const Value* v, int64_t* num, int64_t* den) {
    *num = 18, *den = 18;
    // A non-number leaves the factor at 18/18, which changes nothing. From 0 to 128 the factor
    // grows as (n+18)/18, so 36 gives 54/18, three times the spread. Negatives shrink it as
    // 18/(25-n), so -7 gives 18/32. Beyond those ranges it is held at 146/18 or 18/153.
    if (!gfx_is_number(v)) return;
    const int64_t n = gfx_int(v, 0);
    if (n >= 129) *num = 146, *den = 18;
    else if (n >= 0) *num = n + 18, *den = 18;
    else if (n >= -128) *num = 18, *den = 25 - n;
    else *num = 18, *den = 153;
}

void contrast(ImageRecord* img, const Value* arg) {
    int64_t num, den;
    contrast_factor(arg, &num, &den);
    const size_t n = pixel_count(img);
    if (n == 0) return;
    for (int k = 0; k < 3; k++) {
        int64_t sum = 0;
        for (size_t i = 0; i < n; i++) sum += img->pixels[i * 4 + k];
        // Each of red, green and blue is scaled about its own integer mean, and alpha is left
        // alone. With a mean of 100, a channel of 150 and factor 54/18, the result is
        // 100+50*3=250.
        const int64_t mean = sum / int64_t(n);
        for (size_t i = 0; i < n; i++) {
            uint8_t& c = img->pixels[i * 4 + k];
            c = clamp255(mean + (int64_t(c) - mean) * num / den);
        }
    }
}

const char* const PIPELINE_WORDS[] = {"flip",  "rotate",  "invert", "grayscale",
                                      "key",   "colorize", "blur",  "sharpen",
                                      "luma",  "contrast", "multiply"};

// Crop and gradient are not in the list, so a block holding only them leaves the image
// unprocessed.
bool has_pipeline_word(const Value* cells, int64_t n) {
    for (int64_t i = 0; i < n; i++)
        for (const char* w : PIPELINE_WORDS)
            if (gfx_word_is(&cells[i], w)) return true;
    return false;
}

// Runs 3x3 weights over a copy of red, green and blue; `emboss` adds 127 and does not divide.
// Rows and columns outside the image take the nearest edge pixel's values.
void filter3(ImageRecord* img, const int weights[9], double divisor, bool emboss) {
    if (!image_has_pixels(img)) return;
    const int64_t w = img->width, h = img->height;
    // Sums read this untouched copy, so pixels already written in this pass never feed their
    // neighbours.
    std::vector<uint8_t> copy(img->pixels, img->pixels + pixel_count(img) * 4);
    for (int64_t y = 0; y < h; y++) {
        const uint8_t* rows[3] = {copy.data() + std::max<int64_t>(y - 1, 0) * w * 4,
                                  copy.data() + y * w * 4,
                                  copy.data() + std::min<int64_t>(y + 1, h - 1) * w * 4};
        uint8_t* out = img->pixels + y * w * 4;
        for (int64_t x = 0; x < w; x++) {
            const int64_t cols[3] = {std::max<int64_t>(x - 1, 0) * 4, x * 4,
                                     std::min<int64_t>(x + 1, w - 1) * 4};
            for (int k = 0; k < 3; k++) {
                int sum = 0;
                for (int r = 0; r < 3; r++)
                    for (int c = 0; c < 3; c++) sum += weights[r * 3 + c] * rows[r][cols[c] + k];
                // The emboss weights sum to zero, so a flat area becomes 127. The blur and sharpen
                // weights sum to their divisors (5 and 4), so a flat area keeps its colour.
                out[x * 4 + k] = emboss ? clamp255(127 + sum)
                                        : clamp255(int64_t(std::trunc(sum / divisor)));
            }
        }
    }
    image_changed(img);
}

}  // namespace

void convolve3(ImageRecord* img, const int weights[9], double divisor) {
    filter3(img, weights, divisor, false);
}

void emboss_image(ImageRecord* img) {
    static const int EMBOSS[9] = {-1, -1, 0, -1, 0, 1, 0, 1, 1};
    filter3(img, EMBOSS, 1, true);
}

bool run_pipeline(Value* out, const Value* image, const Value* effect) {
    if (effect->type != T_BLOCK || image->type != T_IMAGE || !image_has_pixels(image->p.image))
        return false;
    const Series* s = val_series(effect);
    const Value* cells = s->cells() + effect->index;
    const int64_t n = std::max<int64_t>(0, s->length - effect->index);
    // With no pipeline word, nothing is copied and the caller keeps its own value.
    if (!has_pipeline_word(cells, n)) return false;

    Value result;
    // The pipeline works on a copy, so the caller's image record is not modified.
    copy_image(&result, image->p.image);
    if (!image_has_pixels(result.p.image)) return false;
    static const int BLUR[9] = {0, 1, 0, 1, 1, 1, 0, 1, 0};
    static const int SHARPEN[9] = {0, -1, 0, -1, 8, -1, 0, -1, 0};
    for (int64_t i = 0; i < n; i++) {
        const Value* v = &cells[i];
        if (v->type != T_WORD) continue;
        const Value* next = i + 1 < n ? &cells[i + 1] : nullptr;
        // img, count and p are read again for every word because a quarter turn replaces the
        // record in result and swaps its width and height.
        ImageRecord* img = result.p.image;
        const size_t count = pixel_count(img);
        uint8_t* p = img->pixels;
        if (gfx_word_is(v, "flip")) {
            // A pair picks the axes: a nonzero x mirrors left to right, a nonzero y top to bottom.
            // Without a pair only left to right is done, and the following value is not consumed.
            if (next && next->type == T_PAIR) {
                mirror(img, next->p.pair.x != 0, next->p.pair.y != 0);
                i++;
            } else {
                mirror(img, true, false);
            }
        } else if (gfx_word_is(v, "rotate")) {
            if (!next) continue;
            // The value after rotate is consumed even when it is not a number.
            i++;
            if (!gfx_is_number(next)) continue;
            const int64_t a = gfx_int(next, 0);
            // The angle is reduced to 0..359 and rounded to the nearest quarter. 100 gives
            // (100+45)/90 = 1 turn; -90 becomes 270 and gives 3; 350 gives 395/90 = 4, which wraps
            // to 0.
            const int64_t q = ((((a % 360) + 360) % 360) + 45) / 90 % 4;
            for (int64_t t = 0; t < q; t++) quarter_turn(&result);
        } else if (gfx_word_is(v, "invert")) {
            for (size_t j = 0; j < count; j++)
                for (int k = 0; k < 3; k++) p[j * 4 + k] = uint8_t(255 - p[j * 4 + k]);
        } else if (gfx_word_is(v, "blur")) {
            convolve3(img, BLUR, 5);
        } else if (gfx_word_is(v, "sharpen")) {
            convolve3(img, SHARPEN, 4);
        } else if (gfx_word_is(v, "luma")) {
            i++;  // consumed whether it exists or not
            // Held to +-255: beyond that every channel saturates anyway.
            const int64_t d = next ? std::clamp<int64_t>(gfx_int(next, 0), -255, 255) : 0;
            for (size_t j = 0; j < count; j++)
                for (int k = 0; k < 3; k++) p[j * 4 + k] = clamp255(p[j * 4 + k] + d);
        } else if (gfx_word_is(v, "multiply")) {
            i++;
            if (!next || next->type != T_TUPLE || next->extra < 3) continue;
            for (size_t j = 0; j < count; j++)
                for (int k = 0; k < 3; k++) {
                    const int64_t c = int64_t(p[j * 4 + k]) * next->p.tuple[k];
                    // A tuple component of 128 keeps a channel and 255 roughly doubles it.
                    // Products above 32767, which would reach 256, saturate to 255, so 200 times
                    // 255 = 51000 gives 255.
                    p[j * 4 + k] = c > 32767 ? 255 : uint8_t(c / 128);
                }
        } else if (gfx_word_is(v, "contrast")) {
            i++;
            static const Value nothing{};
            contrast(img, next ? next : &nothing);
        } else if (gfx_word_is(v, "grayscale")) {
            for (size_t j = 0; j < count; j++) {
                const uint8_t g =
                    uint8_t((30 * p[j * 4] + 59 * p[j * 4 + 1] + 11 * p[j * 4 + 2]) / 100);
                p[j * 4] = p[j * 4 + 1] = p[j * 4 + 2] = g;
            }
        } else if (gfx_word_is(v, "key")) {
            if (!next) break;  // a trailing key ends the pipeline
            // A key followed by a non-tuple is skipped without consuming that value, so the value
            // is read as the next word.
            if (next->type != T_TUPLE || next->extra < 3) continue;
            i++;
            for (size_t j = 0; j < count; j++)
                if (p[j * 4] == next->p.tuple[0] && p[j * 4 + 1] == next->p.tuple[1] &&
                    p[j * 4 + 2] == next->p.tuple[2])
                    p[j * 4 + 3] = 255;
        } else if (gfx_word_is(v, "colorize")) {
            // This needs a tuple and one more value, and i+2 < n also ensures next is not null.
            // The level (default 128, held to 0..255) weighs the tuple against the pixel: 255
            // paints the tuple colour, 0 keeps the pixel, and 128 mixes them about evenly.
            if (i + 2 >= n || next->type != T_TUPLE || next->extra < 3) continue;
            const Value* lv = &cells[i + 2];
            i += 2;
            const int64_t level =
                std::clamp<int64_t>(gfx_is_number(lv) ? gfx_int(lv, 128) : 128, 0, 255);
            for (size_t j = 0; j < count; j++)
                for (int k = 0; k < 3; k++)
                    p[j * 4 + k] = uint8_t(
                        (int64_t(p[j * 4 + k]) * (255 - level) + next->p.tuple[k] * level) / 255);
        }
    }
    // Marks the final record changed; quarter turns create new records along the way.
    image_changed(result.p.image);
    *out = result;
    return true;
}

std::optional<std::pair<int64_t, int64_t>> find_crop(const Value* effect) {
    if (effect->type != T_BLOCK) return std::nullopt;
    const Series* s = val_series(effect);
    // Stopping one short of the end keeps v[1] inside the series. A crop whose next value is not a
    // pair is passed over, and the search goes on.
    for (int64_t i = effect->index; i + 1 < s->length; i++) {
        const Value* v = s->cells() + i;
        if (gfx_word_is(v, "crop") && v[1].type == T_PAIR)
            return std::make_pair(v[1].p.pair.x, v[1].p.pair.y);
    }
    return std::nullopt;
}

}  // namespace vemla

// The effect pipeline of a face's image: the words of an effect block that change a private
// copy of the image (mirror, quarter turns, colour filters, 3x3 convolutions, keying), the
// emboss filter, and the lookup of the `crop` offset.  Also the number readers every graphics
// dialect shares, which turn literal numbers into safe integers.
#pragma once

#include "gfx/image.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace vemla {

// Coordinates and counts never exceed this magnitude once read from a value.
constexpr double GFX_COORD_LIMIT = 16777216.0;  // 2^24

// A decimal as a finite double held to +-2^24; a value that is not finite raises invalid-arg.
double gfx_finite(double d);
// An integer, or a decimal truncated toward zero, held to +-2^24; decimals that are not finite
// raise invalid-arg.  `fallback` for any other value.
int64_t gfx_int(const Value* v, int64_t fallback);
// Whether the value is an integer! or decimal!.
inline bool gfx_is_number(const Value* v) { return v->type == T_INTEGER || v->type == T_DECIMAL; }
// Whether the value is a word spelled `name` (case folded).
bool gfx_word_is(const Value* v, const char* name);

// Sets `out` to a new image: a copy of `image` transformed by the pipeline words of the effect
// block in order.  False, with `out` untouched, when there is nothing to do: the effect is not a
// block, the image has no pixels, or the block holds no pipeline word.
bool run_pipeline(Value* out, const Value* image, const Value* effect);

// 3x3 convolution of red, green and blue in place; neighbours outside take the nearest edge
// pixel; each sum is divided by `divisor`, truncated and clamped to 0..255.
void convolve3(ImageRecord* img, const int weights[9], double divisor);

// 127 plus the emboss kernel's sum on each of red, green and blue, clamped.
void emboss_image(ImageRecord* img);

// The pair after the first `crop` that is followed by a pair.
std::optional<std::pair<int64_t, int64_t>> find_crop(const Value* effect);

}  // namespace vemla

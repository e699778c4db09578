// Image records for every graphics path: allocation under one size cap, copies, and the
// colour type the pixel routines take.
#pragma once

#include "core/value.hpp"

#include <cstdint>

namespace vemla {

// No image of more pixels than this is allocated (512 MiB of pixel bytes): asking for more
// gives an image without pixels, as when memory runs out, and every graphics path treats that
// as nothing to draw.
constexpr int64_t IMAGE_PIXELS_MAX = int64_t(1) << 27;

// An image! of the size, opaque black; sizes below 1 become 1.  An image over the cap, or one
// that cannot be allocated, is an image! whose record has no pixels (width and height 0).
void new_image(Value* result, int64_t width, int64_t height);

// An image! holding a copy of the record's pixels (an image without pixels copies as one).
void copy_image(Value* result, const ImageRecord* source);

// Whether a record has pixels to read or draw on.
inline bool image_has_pixels(const ImageRecord* img) {
    return img && img->pixels && img->width > 0 && img->height > 0;
}

// A colour as the pixel routines write it: red, green, blue (transparency is the routine's).
struct Rgb {
    uint8_t r, g, b;
};

}  // namespace vemla

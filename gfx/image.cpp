// Image records for every graphics path: allocation under one size cap, and copies.
#include "gfx/image.hpp"

#include "core/memory.hpp"

#include <algorithm>
#include <cstring>

namespace vemla {

namespace {

void empty_image(Value* result) {
    ImageRecord* r = gc_new<ImageRecord>();  // width, height 0 and no pixels
    image_changed(r);
    value_clear(result);
    result->type = T_IMAGE;
    result->p.image = r;
}

}  // namespace

void new_image(Value* result, int64_t width, int64_t height) {
    width = std::clamp<int64_t>(width, 1, INT32_MAX);
    height = std::clamp<int64_t>(height, 1, INT32_MAX);
    empty_image(result);
    if (width * height > IMAGE_PIXELS_MAX) return;
    size_t bytes = size_t(width) * size_t(height) * 4;
    // The collector's own call: a failed allocation leaves the image without pixels rather
    // than raising an error.
    auto* pixels = static_cast<uint8_t*>(GC_MALLOC_ATOMIC(bytes));
    if (!pixels) return;
    std::memset(pixels, 0, bytes);
    ImageRecord* r = result->p.image;
    r->width = int32_t(width);
    r->height = int32_t(height);
    r->pixels = pixels;
    image_changed(r);
}

void copy_image(Value* result, const ImageRecord* source) {
    if (!image_has_pixels(source)) {
        empty_image(result);
        return;
    }
    new_image(result, source->width, source->height);
    ImageRecord* r = result->p.image;
    if (r->pixels)
        std::memcpy(r->pixels, source->pixels, size_t(r->width) * size_t(r->height) * 4);
    image_changed(r);
}

}  // namespace vemla

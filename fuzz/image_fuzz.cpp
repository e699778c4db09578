// Fuzz entry over image decoding (PNG, JPEG, GIF, BMP, PSD: one seed corpus per format steers
// the fuzzer into each decoder).  A decoded image never holds more pixels than its data could.
#include "fuzz/fuzz_support.hpp"

#include "gfx/decode.hpp"

using namespace vemla;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_init_core();
    Value v;
    if (!decode_image(&v, data, size)) return 0;
    const ImageRecord* img = v.p.image;
    if (!img) fuzz_fail();
    if (img->pixels && int64_t(img->width) * img->height / 65536 > int64_t(size)) fuzz_fail();
    // Every pixel is readable.
    unsigned sum = 0;
    if (img->pixels)
        for (size_t k = 0; k < size_t(img->width) * size_t(img->height) * 4; k++)
            sum += img->pixels[k];
    return sum == 0xFFFFFFFFu;
}

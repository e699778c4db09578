// Encoding images as PNG files.
#pragma once

#include "core/value.hpp"

#include <cstdint>
#include <vector>

namespace vemla {

// The largest IDAT chunk the encoder writes.
constexpr size_t PNG_IDAT_MAX = size_t(1) << 20;

// A PNG file as a list of byte runs to write one after the other: the signature with IHDR, the
// IDAT chunks, IEND.  8-bit RGBA (alpha = 255 - transparency), filter 0 on every row, one
// zlib stream at level 6 fed a row at a time and cut into IDAT chunks of at most PNG_IDAT_MAX
// bytes, so no buffer of the whole raw or compressed picture is held at once besides the
// chunks themselves.  False (and nothing in `out`) for an image without pixels or when zlib
// fails.
bool encode_png(const ImageRecord* img, std::vector<std::vector<uint8_t>>* out);

}  // namespace vemla

// Decoding image files held in memory: PNG, JPEG, BMP, GIF and PSD.
#pragma once

#include "core/value.hpp"

#include <cstddef>
#include <cstdint>

namespace vemla {

// Sets `out` to the image! the bytes hold and returns true, or returns false when they are not
// an image.  Only data that starts like one of the five formats is handed to the decoder, and
// only when the size it states is within the image cap.  Data the decoder cannot read but whose
// header is plausible (a truncated file) gives a blank, opaque black image of the stated size.
// Never raises.
bool decode_image(Value* out, const uint8_t* bytes, size_t length);

}  // namespace vemla

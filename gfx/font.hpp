// The built-in 5x7 bitmap font used by bitmap text.
#pragma once

#include <array>
#include <cstdint>

namespace vemla {

// Glyphs for character codes 32 to 126, 8 bytes each, one byte per row from the top; bit 7 is
// the leftmost pixel and only bits 7 to 3 are used (5 columns, 7 rows and a blank row).
constexpr int FONT_FIRST = 32;
constexpr int FONT_LAST = 126;
constexpr int FONT_GLYPHS = FONT_LAST - FONT_FIRST + 1;
using FontTable = std::array<std::array<uint8_t, 8>, FONT_GLYPHS>;
extern const FontTable FONT_5X7;

}  // namespace vemla

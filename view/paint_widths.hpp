// Character widths and line heights of the face painter: the built-in metrics (sizes 8 to 48,
// characters 32 to 126) and the run width rule, with which painted glyphs are placed.
#pragma once

#include "core/value.hpp"

#include <cstdint>

namespace vemla {

// The font size of a face: font/size when a positive integer, else 12.
int paint_font_size(const Value* face);
// Whether the face's font name holds "courier", "fixed" or "mono" (case ignored).
bool paint_font_mono(const Value* face);
// The advance width of one character (byte) at the size.
int paint_char_width(int size, bool mono, uint8_t c);
// The line height at the size.
int paint_line_height(int size);

}  // namespace vemla

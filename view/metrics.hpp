// Text metrics without the operating system: built-in character widths and line heights for
// pixel sizes 8 to 48 (scaled outside that range) and a fixed rule for monospaced fonts.  The
// face painter and the text natives (`size-text`, `textinfo`, `caret-to-offset`,
// `offset-to-caret`) measure with these, so painted text and carets line up.
#pragma once

#include "core/value.hpp"

#include <cstddef>
#include <cstdint>

namespace vemla {

// Sizes above this measure as this size, so that sums over long texts cannot overflow.
inline constexpr int64_t METRICS_MAX_SIZE = int64_t(1) << 24;

// The advance of one byte at a pixel size.  Monospaced: (7 * size + 6) / 12 for every byte.
// Otherwise bytes outside 32..126 measure as "?"; sizes below 8 and above 48 scale the row of
// 8 or 48 (truncated).  Sizes below 1 measure as 1.
int64_t metrics_char_width(uint8_t c, int64_t size, bool mono);
// The line height at a pixel size: the table for 8..48, size * 9 / 8 below, size * 53 / 48
// above, 1 below 1.
int64_t metrics_line_height(int64_t size);
// The width of a run of bytes as painted: the first byte's full width, then each further
// byte's width minus 2 (never negative), since neighbouring characters overlap by 2 pixels.
int64_t metrics_run_width(const char* bytes, size_t length, int64_t size, bool mono);
// The sum of full widths of a run of bytes (what caret positions use).
int64_t metrics_full_width(const char* bytes, size_t length, int64_t size, bool mono);

// The font size of a face: font/size when font is an object and size a positive integer,
// else 12.
int64_t metrics_font_size(const Value* face);
// Whether a face's font is monospaced: font/name is a string containing "courier", "fixed"
// or "mono" in any case.
bool metrics_is_mono(const Value* face);
// Where a face's text starts inside it: para/origin (a pair, else 0x0) plus font/offset (when
// a pair).
void metrics_text_origin(const Value* face, int64_t* x, int64_t* y);

}  // namespace vemla

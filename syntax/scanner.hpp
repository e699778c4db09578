// The scanner: turns source text into values.  It is the only reader of the notation: `load`,
// `to block!` of a string, the boot scripts and the script runner all come through here.
//
// Texts are scanned by length, never up to a NUL: a zero byte inside a text is an ordinary
// character and nothing past `length` is ever read.  The scanner never raises an error: every
// byte sequence yields values, and unbalanced brackets simply end blocks.  Nested blocks are
// built with an explicit stack of open blocks, so nesting of any depth loads.
#pragma once

#include "core/series.hpp"
#include "core/value.hpp"

#include <cstddef>
#include <cstdint>

namespace vemla {

// Scan one value: skips white space and comments from `pos`, reads one value into `out` and
// returns the position after it.  At the end of the text `out` is unset! (the end marker) and
// the position stays; at a `)` or `]` `out` is the end marker and the closer is consumed.
size_t scan_value(const char* text, size_t length, size_t pos, Value* out);

// What the text loader noticed about a text's brackets.  The notation loads every text, so an
// unclosed `[` quietly takes in the rest of the text and a stray `]` quietly ends it; the
// console and the script runner read this report to warn about it.  Lines count from the
// options' first line.
struct LoadReport {
    int32_t unclosed_line = 0;  // the outermost block or paren, or a string, left open at the end
    char unclosed = 0;          // its opening character: `[`, `(`, `{` or `"`; 0 when none
    int32_t stray_line = 0;     // a stray `]` or `)` that ended loading before the end
    char stray = 0;             // that character; 0 when none
};

// Extra work the text loader does when asked.
struct LoadOptions {
    const char* file = nullptr;    // gives each loaded block the line of each element's start,
                                   // under this (interned) file name
    int32_t first_line = 1;        // the line number of the text's first byte
    LoadReport* report = nullptr;  // filled in when given
};

// The text loader: loads text[0 .. length) into a new block! in `out`, stopping at the end of
// the text or at a top-level end marker (a stray `)` or `]`, or `#[unset]`).  A script header
// (the word `vemla`, in any letter case, followed by a block) opening the text is always
// removed; `header`, when given, receives its block, or none! when there is none.  Returns
// whether a header was found.
bool load_text(Value* out, const char* text, size_t length, Value* header = nullptr);
bool load_text(Value* out, const char* text, size_t length, Value* header,
               const LoadOptions& options);
// The text loader over a zero-terminated text (boot scripts, console lines).
bool load_text(Value* out, const char* text);

// The file loader: reads the whole file at `path` (an operating-system path) in binary mode and
// loads it as load_text does.  A file that cannot be opened raises cannot-open with the path.
bool load_file_text(Value* out, const char* path, Value* header = nullptr);

// Header removal: when `block` holds at least two values, the first a word! spelled `vemla`
// in any letter case and the second a block!, removes both and hands the block to `header`
// (when given).  Returns whether a header was removed.
bool remove_script_header(Series* block, Value* header = nullptr);

// The escape decoder: reads one possibly escaped character at `pos` (which must be below
// `length`) into `byte` and returns the position after it.  A `^` as the last byte stands for
// itself.
size_t decode_escape(const char* text, size_t length, size_t pos, uint8_t* byte);

// The decimal conversion: reads the longest prefix of text[0 .. length) that forms a number in
// the usual notation (white space skipped, optional sign, digits, optional fraction, optional
// exponent; no `inf`, `nan` or hexadecimal forms) into `out`.  Returns the bytes consumed, 0
// (and `out` 0.0) when no number starts there.  Independent of the C locale.
size_t read_decimal(const char* text, size_t length, double* out);

}  // namespace vemla

// Searching series: the matching machinery behind find, select and replace, usable by any
// native that looks for a value in a string, binary or block.
//
// A search is a pattern (what to look for) plus options (where and how), run over a series
// value from its index.  Text patterns are found without quadratic rescans: a case-sensitive
// (or letter-free) pattern goes through memmem, a short case-folded one through a scan for its
// first byte, a long case-folded one through a folded Knuth-Morris-Pratt scan.
#pragma once

#include "core/value.hpp"

#include <cstdint>

namespace vemla {

enum PatternKind : int {
    PATTERN_NONE = 0,  // never found
    PATTERN_BYTES,     // a run of bytes (a char is a run of one)
    PATTERN_BITSET,    // one byte whose bit is set
    PATTERN_CELLS,     // consecutive block elements, by search equality
};

struct SearchPattern {
    PatternKind kind = PATTERN_NONE;
    bool valid = false;
    const uint8_t* bytes = nullptr;  // PATTERN_BYTES
    const uint8_t* bits = nullptr;   // PATTERN_BITSET: 32 bytes
    const Value* cells = nullptr;    // PATTERN_CELLS
    int64_t length = 0;              // bytes or cells; a bitset matches 1
};

struct FindOptions {
    bool case_sensitive = false;  // /case
    bool wild = false;            // /any or /with: wildcards in a text pattern
    uint8_t star = '*';           // any run of bytes
    uint8_t any = '?';            // any one byte
    bool match = false;           // the pattern must match at the index itself
    bool last = false;            // the last match in the range
    bool reverse = false;         // backwards from the index towards the head
    int32_t skip = 1;             // only every skip-th position from the index is tried
    int64_t part = -1;            // /part: at most this many elements (from the index, or
                                  // before it with reverse); -1 for no limit
};

// The pattern a value makes inside a text or binary series: the bytes of a text or binary
// value from its index (a tag inside text with its brackets), a char's byte, a bitset's
// members; inside a binary also an integer's byte.  Any other value is never found.
SearchPattern text_pattern(const Value* value, bool binary_target);
// The pattern a value makes inside a block: a block's elements from its index (unless
// `only`), else the value as one element.
SearchPattern block_pattern(const Value* value, bool only);

// Searches the series value from its index.  Returns the absolute position of the match and
// stores the position after it in *end, or returns -1.
int64_t find_in_bytes(const Value* series, const SearchPattern& pattern, const FindOptions& opt,
                      int64_t* end);
int64_t find_in_block(const Value* series, const SearchPattern& pattern, const FindOptions& opt,
                      int64_t* end);

// First occurrence of `pattern` in `hay` (absolute offset), or -1.  Case is folded for A-Z
// unless `case_sensitive`.
int64_t find_bytes(const uint8_t* hay, int64_t hay_length, const uint8_t* pattern,
                   int64_t pattern_length, bool case_sensitive);

}  // namespace vemla

// Compression: `compress` deflates with zlib into a zlib stream followed by the input length as
// four little-endian bytes; `decompress` reads such streams with the interpreter's own inflate
// decoder, which is table-driven and safe on hostile input.
#pragma once

#include "core/series.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vemla {

// The most bytes decompress produces; larger output gives none.
constexpr size_t DECOMPRESS_LIMIT = size_t(1) << 30;

enum class InflateStatus {
    ok,
    truncated,         // the data ends before the stream does
    bad_header,        // not a zlib header the decoder accepts
    bad_block_type,    // block type 3
    bad_stored_length, // a stored block's length and its complement disagree
    bad_code_lengths,  // too many codes, an over-full or incomplete code, a bad repeat
    bad_symbol,        // a code that stands for no symbol, or a reserved symbol
    bad_distance,      // a match reaching back before the start of the output
    too_large,         // the output would pass the limit
    bad_checksum,      // the Adler-32 value does not match the output
    no_memory,         // the output buffer could not grow
};

const char* inflate_status_name(InflateStatus status);

// Where the decoder writes.  data[0..length) is the output so far; the decoder may write a few
// bytes past `length` (never past `capacity`) while copying.  `grow` must make capacity at
// least `need`, keeping data[0..length), and may move data; it returns false when it cannot.
struct InflateOutput {
    uint8_t* data;
    size_t length;
    size_t capacity;
    bool (*grow)(InflateOutput* out, size_t need);
    void* owner;
};

// Decodes raw DEFLATE blocks (stored, fixed and dynamic codes) from in[0..n) up to and including
// the final block, appending to out; never more than `limit` bytes of output in all.  On success
// *consumed (when given) is the number of input bytes used, the last partial byte included.
InflateStatus inflate_raw(const uint8_t* in, size_t n, InflateOutput* out, size_t limit,
                          size_t* consumed = nullptr);

// A zlib stream: a header whose first byte is 78 hexadecimal (no preset dictionary, header
// check valid), DEFLATE blocks, then the Adler-32 of the output, which must match.
InflateStatus inflate_zlib(const uint8_t* in, size_t n, InflateOutput* out, size_t limit,
                           size_t* consumed = nullptr);

// inflate_zlib into a std::vector (resized to the output).
InflateStatus inflate_zlib_vector(const uint8_t* in, size_t n, std::vector<uint8_t>* out,
                                  size_t limit = DECOMPRESS_LIMIT);

// compress's format: n bytes deflated at level 6 into a zlib stream, then n as four
// little-endian bytes, in a new byte series; null when compression fails.
Series* compress_bytes(const uint8_t* data, size_t n);

// decompress's decoding: a new text series with the output, or null for anything that is not
// a valid zlib stream whose output fits within limit.
Series* decompress_bytes(const uint8_t* data, size_t n, size_t limit = DECOMPRESS_LIMIT);

}  // namespace vemla

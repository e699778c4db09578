// Encoding images as PNG files: signature, IHDR, IDAT chunks from one streamed zlib stream,
// IEND, each chunk with its CRC-32.
#include "gfx/png.hpp"

#include "gfx/image.hpp"
#include "natives/scalar/checksum.hpp"

#include <zlib.h>

#include <algorithm>

namespace vemla {

namespace {

void put_be32(std::vector<uint8_t>* b, uint32_t v) {
    uint8_t bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    b->insert(b->end(), bytes, bytes + 4);
}

// Appends a chunk: data length, type, data, CRC-32 of type and data.
void put_chunk(std::vector<uint8_t>* b, const char* type, const uint8_t* data, size_t n) {
    put_be32(b, uint32_t(n));
    size_t crc_from = b->size();
    b->insert(b->end(), type, type + 4);
    b->insert(b->end(), data, data + n);
    put_be32(b, crc32_update(0, b->data() + crc_from, n + 4));
}

// Ends the zlib stream on every path.
struct Deflater {
    z_stream z{};
    bool open = false;
    ~Deflater() {
        if (open) deflateEnd(&z);
    }
};

}  // namespace

bool encode_png(const ImageRecord* img, std::vector<std::vector<uint8_t>>* out) {
    out->clear();
    if (!image_has_pixels(img)) return false;
    uint32_t w = uint32_t(img->width), h = uint32_t(img->height);
    std::vector<uint8_t> head;
    static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    head.insert(head.end(), SIGNATURE, SIGNATURE + 8);
    uint8_t ihdr[13] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                        uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h),
                        8, 6, 0, 0, 0};  // 8 bits, RGBA, deflate, no filter choice, no interlace
    put_chunk(&head, "IHDR", ihdr, sizeof ihdr);
    out->push_back(std::move(head));

    Deflater d;
    if (deflateInit(&d.z, 6) != Z_OK) return false;
    d.open = true;
    std::vector<uint8_t> idat(PNG_IDAT_MAX);
    d.z.next_out = idat.data();
    d.z.avail_out = uInt(idat.size());
    auto flush_chunk = [&]() {
        size_t used = idat.size() - d.z.avail_out;
        if (used == 0) return;
        std::vector<uint8_t> chunk;
        chunk.reserve(used + 12);
        put_chunk(&chunk, "IDAT", idat.data(), used);
        out->push_back(std::move(chunk));
        d.z.next_out = idat.data();
        d.z.avail_out = uInt(idat.size());
    };
    // Compresses n bytes (or finishes the stream), emitting a chunk whenever the output fills.
    auto feed = [&](const uint8_t* data, size_t n, bool finish) {
        d.z.next_in = const_cast<uint8_t*>(data);
        d.z.avail_in = uInt(n);
        for (;;) {
            int rc = deflate(&d.z, finish ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_ERROR) return false;
            if (d.z.avail_out == 0) {
                flush_chunk();
                continue;
            }
            if (finish ? rc == Z_STREAM_END : d.z.avail_in == 0) return true;
        }
    };
    // Rows go in as the filter byte 0 and then pieces of converted pixels.
    constexpr size_t PIECE = 1 << 14;
    std::vector<uint8_t> piece(PIECE * 4);
    static const uint8_t FILTER_NONE = 0;
    for (uint32_t y = 0; y < h; y++) {
        if (!feed(&FILTER_NONE, 1, false)) return out->clear(), false;
        const uint8_t* p = img->pixels + size_t(y) * size_t(w) * 4;
        for (size_t x = 0; x < w; x += PIECE) {
            size_t count = std::min<size_t>(PIECE, w - x);
            uint8_t* q = piece.data();
            for (size_t k = 0; k < count; k++, p += 4, q += 4)
                q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = uint8_t(255 - p[3]);
            if (!feed(piece.data(), count * 4, false)) return out->clear(), false;
        }
    }
    if (!feed(nullptr, 0, true)) return out->clear(), false;
    flush_chunk();
    std::vector<uint8_t> tail;
    put_chunk(&tail, "IEND", nullptr, 0);
    out->push_back(std::move(tail));
    return true;
}

}  // namespace vemla

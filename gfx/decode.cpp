// Decoding image files held in memory.  stb_image does the decoding, but only after our own
// check of the format's magic bytes and of the size it states: the library also reads formats
// that are not images here (PNM, TGA, ...), which plain text and random bytes can look like,
// and it allocates the whole stated size before reading any pixel.  RLE-compressed BMP files,
// which the library refuses, are decoded here.
#include "gfx/decode.hpp"

#include "gfx/image.hpp"

#include <stb_image.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace vemla {

namespace {

enum class Format { NONE, PNG, JPEG, BMP, GIF, PSD };

// No real image holds more pixels per byte of file than this (deflate, LZW and JPEG all stay
// far below it); data stating more is a header without its picture.
constexpr int64_t PIXELS_PER_BYTE_MAX = 1 << 16;

inline uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
inline uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

// A BMP whose info header has a known size, one plane and a known depth.
bool plausible_bmp(const uint8_t* d, size_t n) {
    if (n < 26 || d[0] != 'B' || d[1] != 'M') return false;
    uint32_t dib = le32(d + 14);
    if (dib == 12) return le16(d + 22) == 1 && (le16(d + 24) == 1 || le16(d + 24) == 4 ||
                                                le16(d + 24) == 8 || le16(d + 24) == 24);
    if (dib != 40 && dib != 52 && dib != 56 && dib != 108 && dib != 124) return false;
    if (n < 30 || le16(d + 26) != 1) return false;
    uint32_t bpp = le16(d + 28);
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

Format sniff(const uint8_t* d, size_t n) {
    static const uint8_t PNG_MAGIC[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (n >= 8 && std::memcmp(d, PNG_MAGIC, 8) == 0) return Format::PNG;
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return Format::JPEG;
    if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0))
        return Format::GIF;
    if (n >= 4 && std::memcmp(d, "8BPS", 4) == 0) return Format::PSD;
    if (plausible_bmp(d, n)) return Format::BMP;
    return Format::NONE;
}

// Whether a stated size can be made into an image: at least 1x1 and within the cap.
bool size_ok(int64_t w, int64_t h) { return w >= 1 && h >= 1 && w * h <= IMAGE_PIXELS_MAX; }

// The size a header states, for data the decoder could not read; false when there is none.
bool header_size(Format f, const uint8_t* d, size_t n, int64_t* w, int64_t* h) {
    switch (f) {
        case Format::GIF:
            if (n < 11) return false;
            *w = le16(d + 6), *h = le16(d + 8);
            return true;
        case Format::PNG:
            if (n < 25 || std::memcmp(d + 12, "IHDR", 4) != 0) return false;
            *w = be32(d + 16), *h = be32(d + 20);
            return true;
        case Format::BMP:
            if (le32(d + 14) == 12) {
                *w = le16(d + 18), *h = le16(d + 20);
                return true;
            }
            *w = int32_t(le32(d + 18));
            *h = int32_t(le32(d + 22));  // negative: rows top to bottom; 64-bit, so |h| is safe
            if (*h < 0) *h = -*h;
            return true;
        case Format::JPEG:
            // The first start-of-frame marker; other segments are skipped by their length.
            for (size_t pos = 2; pos + 9 < n;) {
                if (d[pos] != 0xFF) {
                    pos++;
                    continue;
                }
                uint8_t marker = d[pos + 1];
                if (marker >= 0xC0 && marker <= 0xC3) {
                    *h = be16(d + pos + 5), *w = be16(d + pos + 7);
                    return true;
                }
                uint32_t segment = be16(d + pos + 2);
                if (segment <= 1) return false;
                pos += 2 + segment;
            }
            return false;
        default: return false;
    }
}

// ---- RLE-compressed BMP --------------------------------------------------------------------

// Decodes a BMP with RLE8 or RLE4 pixel data (compression 1 or 2, 8 or 4 bits per pixel,
// bottom-up rows).  Pixels the data never reaches stay opaque black.  False when the file is not
// such a BMP.
bool decode_bmp_rle(Value* out, const uint8_t* d, size_t n) {
    if (n < 54) return false;
    uint32_t dib = le32(d + 14);
    if (dib < 40) return false;
    uint32_t compression = le32(d + 30), bpp = le16(d + 28);
    bool rle8 = compression == 1 && bpp == 8, rle4 = compression == 2 && bpp == 4;
    if (!rle8 && !rle4) return false;
    int64_t w = int32_t(le32(d + 18)), h = int32_t(le32(d + 22));
    if (!size_ok(w, h) || w * h / PIXELS_PER_BYTE_MAX > int64_t(n)) return false;
    // The palette follows the info header: blue, green, red, reserved per entry.
    uint32_t colours = le32(d + 46);
    uint32_t max_colours = 1u << bpp;
    if (colours == 0 || colours > max_colours) colours = max_colours;
    size_t palette_at = 14 + size_t(dib);
    if (palette_at > n) return false;
    size_t available = (n - palette_at) / 4;
    if (available < colours) colours = uint32_t(available);
    size_t pos = le32(d + 10);
    if (pos >= n) return false;
    new_image(out, w, h);
    ImageRecord* img = out->p.image;
    if (!img->pixels) return true;
    auto put = [&](int64_t x, int64_t y, uint32_t index) {
        if (x >= w || y >= h || index >= colours) return;
        const uint8_t* c = d + palette_at + size_t(index) * 4;
        uint8_t* p = img->pixels + (size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4;
        p[0] = c[2], p[1] = c[1], p[2] = c[0];
    };
    int64_t x = 0, y = 0;
    while (pos + 1 < n && y < h) {
        uint32_t count = d[pos], code = d[pos + 1];
        pos += 2;
        if (count > 0) {  // a run of one index (RLE8) or of two alternating indexes (RLE4)
            for (uint32_t k = 0; k < count; k++, x++)
                put(x, y, rle8 ? code : (k % 2 == 0 ? code >> 4 : code & 15));
            continue;
        }
        if (code == 0) {  // end of line
            x = 0, y++;
        } else if (code == 1) {  // end of bitmap
            break;
        } else if (code == 2) {  // move right and up
            if (pos + 1 >= n) break;
            x += d[pos], y += d[pos + 1];
            pos += 2;
        } else {  // `code` indexes given literally, padded to an even byte count
            size_t bytes = rle8 ? code : (code + 1) / 2;
            if (bytes > n - pos) break;
            for (uint32_t k = 0; k < code; k++, x++) {
                uint32_t index = rle8 ? d[pos + k] : (k % 2 == 0 ? d[pos + k / 2] >> 4
                                                                 : d[pos + k / 2] & 15);
                put(x, y, index);
            }
            pos += bytes + (bytes & 1);
        }
    }
    return true;
}

// ---- through stb_image ---------------------------------------------------------------------

bool decode_with_stb(Value* out, const uint8_t* d, size_t n) {
    int w = 0, h = 0, components = 0;
    if (!stbi_info_from_memory(d, int(n), &w, &h, &components)) return false;
    // The library reports a top-down BMP's height as it is stored: negative.
    int64_t rows = h < 0 ? -int64_t(h) : h;
    if (!size_ok(w, rows) || w * rows / PIXELS_PER_BYTE_MAX > int64_t(n)) return false;
    uint8_t* rgba = stbi_load_from_memory(d, int(n), &w, &h, &components, 4);
    if (!rgba) return false;
    if (!size_ok(w, h)) {
        stbi_image_free(rgba);
        return false;
    }
    new_image(out, w, h);
    ImageRecord* img = out->p.image;
    if (img->pixels) {
        // Transparency is 255 - alpha, and a fully transparent pixel is black.
        size_t count = size_t(w) * size_t(h);
        const uint8_t* s = rgba;
        uint8_t* p = img->pixels;
        for (size_t k = 0; k < count; k++, s += 4, p += 4) {
            if (s[3] == 0) {
                p[0] = p[1] = p[2] = 0, p[3] = 255;
            } else {
                p[0] = s[0], p[1] = s[1], p[2] = s[2], p[3] = uint8_t(255 - s[3]);
            }
        }
    }
    stbi_image_free(rgba);
    return true;
}

}  // namespace

bool decode_image(Value* out, const uint8_t* bytes, size_t length) {
    if (!bytes || length <= 4 || length > size_t(INT_MAX)) return false;
    Format f = sniff(bytes, length);
    if (f == Format::NONE) return false;
    if (decode_with_stb(out, bytes, length)) return true;
    if (f == Format::BMP && decode_bmp_rle(out, bytes, length)) return true;
    int64_t w, h;
    if (!header_size(f, bytes, length, &w, &h) || !size_ok(w, h)) return false;
    new_image(out, w, h);
    return true;
}

}  // namespace vemla

// Decoding image files held in memory.  Each format goes to a decoder made for hostile input:
// libpng for PNG, libjpeg-turbo for JPEG, giflib for GIF, our own readers for BMP (plain, bit
// fields and RLE) and for PSD (the merged RGB picture).  Before any decoder runs, our own check of the
// format's magic bytes and of the size it states: random bytes and text must never reach a
// decoder as an image, and no decoder is asked for a picture beyond the image cap or with more
// pixels than its data could plausibly hold.  Decoders write straight into the image record.
#include "gfx/decode.hpp"

#include "gfx/image.hpp"

#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// After <cstdio>: the JPEG header needs FILE and size_t declared.
#include <jpeglib.h>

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
bool size_ok(int64_t w, int64_t h) {
    return w >= 1 && h >= 1 && w <= IMAGE_PIXELS_MAX && h <= IMAGE_PIXELS_MAX / w;
}

// Whether `n` bytes of data can plausibly hold a picture of the stated size: within the cap and
// not more pixels per byte than any real file.
bool plausible(int64_t w, int64_t h, size_t n) {
    return size_ok(w, h) && w * h / PIXELS_PER_BYTE_MAX <= int64_t(n);
}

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
    if (!plausible(w, h, n)) return false;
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

// ---- common ----------------------------------------------------------------------------------

// A new image of the size, or null when it has no pixels (over the cap or out of memory; `out`
// then already holds the pixel-less image every graphics path treats as nothing to draw).
uint8_t* start_image(Value* out, int64_t w, int64_t h) {
    new_image(out, w, h);
    return out->p.image ? out->p.image->pixels : nullptr;
}

// Red, green, blue, alpha as decoders give them, to red, green, blue, transparency: transparency
// is 255 - alpha, and a fully transparent pixel is black.
void alpha_to_transparency(uint8_t* p, size_t count) {
    for (size_t k = 0; k < count; k++, p += 4) {
        if (p[3] == 0) {
            p[0] = p[1] = p[2] = 0, p[3] = 255;
        } else {
            p[3] = uint8_t(255 - p[3]);
        }
    }
}

// ---- PNG through libpng ----------------------------------------------------------------------

struct ByteSource {
    const uint8_t* data;
    size_t length, pos;
};

void png_read_bytes(png_structp png, png_bytep to, size_t count) {
    auto* src = static_cast<ByteSource*>(png_get_io_ptr(png));
    if (count > src->length - src->pos) png_error(png, "truncated");
    std::memcpy(to, src->data + src->pos, count);
    src->pos += count;
}

void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

// The rows the decoder writes into, kept outside the frame that calls setjmp.
struct PngState {
    ByteSource src;
    std::vector<png_bytep> rows;
};

bool decode_png(Value* out, const uint8_t* d, size_t n, PngState* st) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        return false;
    }
    st->src = ByteSource{d, n, 0};
    png_set_read_fn(png, &st->src, png_read_bytes);
    // Checksums are not what makes a picture readable; the zlib stream's own check still holds.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_user_limits(png, png_uint_32(IMAGE_PIXELS_MAX), png_uint_32(IMAGE_PIXELS_MAX));
    png_set_chunk_malloc_max(png, 8 << 20);  // text and profile chunks; pixels are ours
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (!plausible(w, h, n)) png_longjmp(png, 1);
    // Every layout becomes 8-bit red, green, blue, alpha: palettes and small depths expanded,
    // a tRNS chunk made alpha, 16-bit samples cut to their high byte, grey copied to colour.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(w) * 4) png_longjmp(png, 1);
    uint8_t* pixels = start_image(out, w, h);
    if (pixels) {
        st->rows.resize(h);
        for (png_uint_32 y = 0; y < h; y++) st->rows[y] = pixels + size_t(y) * w * 4;
        png_read_image(png, st->rows.data());
        alpha_to_transparency(pixels, size_t(w) * h);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// ---- JPEG through libjpeg-turbo --------------------------------------------------------------

// Scans beyond this many mean a file built to keep a progressive decoder busy.
constexpr int JPEG_SCANS_MAX = 1000;
// The decoder's own working memory (whole-image coefficient buffers of progressive files).
constexpr long JPEG_MEMORY_MAX = 192L << 20;

struct JpegFailure {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void jpeg_fail(j_common_ptr c) { longjmp(reinterpret_cast<JpegFailure*>(c->err)->jump, 1); }
void jpeg_quiet(j_common_ptr) {}

void jpeg_count_scans(j_common_ptr c) {
    auto* dc = reinterpret_cast<j_decompress_ptr>(c);
    if (c->is_decompressor && dc->input_scan_number > JPEG_SCANS_MAX) jpeg_fail(c);
}

struct JpegState {
    jpeg_decompress_struct cinfo;
    JpegFailure failure;
    jpeg_progress_mgr progress;
    std::vector<uint8_t> cmyk;  // one row of four-channel data, converted by us
};

bool decode_jpeg(Value* out, const uint8_t* d, size_t n, JpegState* st) {
    jpeg_decompress_struct* c = &st->cinfo;
    c->err = jpeg_std_error(&st->failure.mgr);
    st->failure.mgr.error_exit = jpeg_fail;
    st->failure.mgr.output_message = jpeg_quiet;
    if (setjmp(st->failure.jump)) {
        jpeg_destroy_decompress(c);
        return false;
    }
    jpeg_create_decompress(c);
    c->mem->max_memory_to_use = JPEG_MEMORY_MAX;
    st->progress.progress_monitor = jpeg_count_scans;
    c->progress = &st->progress;
    jpeg_mem_src(c, d, static_cast<unsigned long>(n));
    jpeg_read_header(c, TRUE);
    int64_t w = c->image_width, h = c->image_height;
    if (!plausible(w, h, n)) jpeg_fail(reinterpret_cast<j_common_ptr>(c));
    bool four = c->num_components == 4;
    c->out_color_space = four ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(c);
    if (int64_t(c->output_width) != w || int64_t(c->output_height) != h ||
        c->output_components != 4)
        jpeg_fail(reinterpret_cast<j_common_ptr>(c));
    uint8_t* pixels = start_image(out, w, h);
    if (pixels) {
        // Adobe's files store the four channels inverted.
        bool inverted = c->saw_Adobe_marker;
        while (c->output_scanline < c->output_height) {
            uint8_t* row = pixels + size_t(c->output_scanline) * size_t(w) * 4;
            JSAMPROW rows[1] = {row};
            if (jpeg_read_scanlines(c, rows, 1) != 1) jpeg_fail(reinterpret_cast<j_common_ptr>(c));
            if (!four) continue;
            for (int64_t x = 0; x < w; x++) {
                uint8_t* p = row + x * 4;
                int k = inverted ? p[3] : 255 - p[3];
                for (int ch = 0; ch < 3; ch++) {
                    int v = inverted ? p[ch] : 255 - p[ch];
                    p[ch] = uint8_t((v * k + 127) / 255);
                }
                p[3] = 255;
            }
        }
        alpha_to_transparency(pixels, size_t(w) * size_t(h));
    }
    jpeg_destroy_decompress(c);
    return true;
}

// ---- GIF through giflib ----------------------------------------------------------------------

int gif_read_bytes(GifFileType* g, GifByteType* to, int count) {
    auto* src = static_cast<ByteSource*>(g->UserData);
    size_t k = count < 0 ? 0 : std::min(size_t(count), src->length - src->pos);
    std::memcpy(to, src->data + src->pos, k);
    src->pos += k;
    return int(k);
}

// The first frame on the logical screen, drawn straight into the image; pixels the frame does
// not cover, and those of its transparent index, are transparent black.
bool gif_first_frame(Value* out, GifFileType* g, size_t n) {
    int64_t w = g->SWidth, h = g->SHeight;
    if (!plausible(w, h, n)) return false;
    int transparent = -1;
    for (;;) {
        GifRecordType kind;
        if (DGifGetRecordType(g, &kind) == GIF_ERROR) return false;
        if (kind == TERMINATE_RECORD_TYPE) return false;
        if (kind == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return false;
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4)
                transparent = (ext[1] & 1) ? ext[4] : -1;
            while (ext)
                if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return false;
            continue;
        }
        if (kind != IMAGE_DESC_RECORD_TYPE) return false;
        if (DGifGetImageDesc(g) == GIF_ERROR) return false;
        const GifImageDesc& frame = g->Image;
        const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : g->SColorMap;
        if (!map || !map->Colors || frame.Width <= 0 || frame.Height <= 0) return false;
        std::vector<GifPixelType> line(size_t(frame.Width));
        uint8_t* pixels = start_image(out, w, h);
        if (!pixels) return true;
        for (size_t k = 0; k < size_t(w) * size_t(h); k++) pixels[k * 4 + 3] = 255;
        // Interlaced frames store rows 0, 8, 16...; then 4, 12...; then 2, 6...; then 1, 3...
        static const int first[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        int passes = frame.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; pass++) {
            int y0 = frame.Interlace ? first[pass] : 0, dy = frame.Interlace ? step[pass] : 1;
            for (int fy = y0; fy < frame.Height; fy += dy) {
                if (DGifGetLine(g, line.data(), frame.Width) == GIF_ERROR) return false;
                int64_t y = int64_t(frame.Top) + fy;
                if (y >= h) continue;
                for (int fx = 0; fx < frame.Width; fx++) {
                    int64_t x = int64_t(frame.Left) + fx;
                    int index = line[size_t(fx)];
                    if (x >= w || index == transparent || index >= map->ColorCount) continue;
                    uint8_t* p = pixels + (size_t(y) * size_t(w) + size_t(x)) * 4;
                    const GifColorType& c = map->Colors[index];
                    p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 0;
                }
            }
        }
        return true;
    }
}

bool decode_gif(Value* out, const uint8_t* d, size_t n) {
    ByteSource src{d, n, 0};
    int error = 0;
    GifFileType* g = DGifOpen(&src, gif_read_bytes, &error);
    if (!g) return false;
    bool ok = gif_first_frame(out, g, n);
    DGifCloseFile(g, &error);
    return ok;
}

// ---- BMP -------------------------------------------------------------------------------------

// A channel of `bits` bits widened to 8 by repeating its bit pattern (31 of 5 bits is 255).
uint8_t widen(uint32_t v, int bits) {
    if (bits <= 0) return 0;
    if (bits >= 8) return uint8_t(v >> (bits - 8));
    uint32_t r = 0;
    int have = 0;
    for (; have < 8; have += bits) r = r << bits | v;
    return uint8_t(r >> (have - 8));
}

struct Mask {
    uint32_t mask = 0;
    int shift = 0, bits = 0;
    explicit Mask(uint32_t m = 0) : mask(m) {
        if (!m) return;
        shift = __builtin_ctz(m);
        bits = __builtin_popcount(m);
        if ((m >> shift) != (uint32_t(-1) >> (32 - bits))) mask = 0, bits = 0;  // not contiguous
    }
    uint8_t get(uint32_t v) const { return widen((v & mask) >> shift, bits); }
};

// Uncompressed BMP: 1, 4 and 8 bits through a palette, 16 and 32 bits through bit fields (their
// defaults 5-5-5 and 8-8-8-8), 24 bits blue-green-red; rows bottom-up unless the height is
// negative, each padded to 4 bytes.  32-bit files whose alpha is zero everywhere are opaque
// (the channel was unused).  False when the file is not such a BMP or its pixels are cut short.
bool decode_bmp(Value* out, const uint8_t* d, size_t n) {
    uint32_t dib = le32(d + 14);
    bool core = dib == 12;
    int64_t w, h;
    uint32_t bpp, compression = 0, colours = 0;
    if (core) {
        w = le16(d + 18), h = le16(d + 20), bpp = le16(d + 24);
    } else {
        if (n < 54) return false;
        w = int32_t(le32(d + 18)), h = int32_t(le32(d + 22));
        bpp = le16(d + 28), compression = le32(d + 30), colours = le32(d + 46);
    }
    bool top_down = h < 0;
    if (top_down) h = -h;
    if (!plausible(w, h, n)) return false;
    Mask r, g, b, a;
    if (compression == 0) {
        if (bpp == 16) r = Mask(0x7C00), g = Mask(0x3E0), b = Mask(0x1F);
        if (bpp == 32) r = Mask(0xFF0000), g = Mask(0xFF00), b = Mask(0xFF), a = Mask(0xFF000000);
    } else if ((compression == 3 || compression == 6) && (bpp == 16 || bpp == 32)) {
        // The masks close the 40-byte header, or are part of a longer one.
        size_t at = 54;
        bool alpha = compression == 6 || dib >= 56;
        if (n < at + (alpha ? 16 : 12)) return false;
        r = Mask(le32(d + at)), g = Mask(le32(d + at + 4)), b = Mask(le32(d + at + 8));
        if (alpha) a = Mask(le32(d + at + 12));
    } else {
        return false;
    }
    // The palette follows the header (and the masks of a 40-byte one).
    size_t entry = core ? 3 : 4;
    size_t palette_at = 14 + size_t(dib) + (dib == 40 && compression == 3 ? 12 : 0) +
                        (dib == 40 && compression == 6 ? 16 : 0);
    size_t offset = le32(d + 10);
    if (offset < palette_at || offset > n) return false;
    if (bpp <= 8) {
        uint32_t most = 1u << bpp;
        if (colours == 0 || colours > most) colours = most;
        size_t available = (offset - palette_at) / entry;
        if (available < colours) colours = uint32_t(available);
    }
    size_t stride = (size_t(w) * bpp + 31) / 32 * 4;
    if (stride > (n - offset) / size_t(h)) return false;
    uint8_t* pixels = start_image(out, w, h);
    if (!pixels) return true;
    bool any_alpha = false;
    for (int64_t row = 0; row < h; row++) {
        const uint8_t* s = d + offset + size_t(row) * stride;
        int64_t y = top_down ? row : h - 1 - row;
        uint8_t* p = pixels + size_t(y) * size_t(w) * 4;
        for (int64_t x = 0; x < w; x++, p += 4) {
            p[3] = 255;
            if (bpp <= 8) {
                uint32_t bit = uint32_t(x) * bpp;
                uint32_t index = (s[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                if (index >= colours) {
                    p[0] = p[1] = p[2] = 0;
                    continue;
                }
                const uint8_t* c = d + palette_at + index * entry;
                p[0] = c[2], p[1] = c[1], p[2] = c[0];
            } else if (bpp == 24) {
                const uint8_t* c = s + x * 3;
                p[0] = c[2], p[1] = c[1], p[2] = c[0];
            } else {
                uint32_t v = bpp == 16 ? le16(s + x * 2) : le32(s + x * 4);
                p[0] = r.get(v), p[1] = g.get(v), p[2] = b.get(v);
                if (a.bits) {
                    p[3] = a.get(v);
                    any_alpha |= p[3] != 0;
                }
            }
        }
    }
    if (a.bits && !any_alpha)
        for (size_t k = 0; k < size_t(w) * size_t(h); k++) pixels[k * 4 + 3] = 255;
    alpha_to_transparency(pixels, size_t(w) * size_t(h));
    return true;
}

// ---- PSD -------------------------------------------------------------------------------------

// The merged picture of an RGB Photoshop file: 8 or 16 bits per channel, raw or PackBits rows
// (8 bits only), channels stored one after the other; the first four are red, green, blue and
// alpha, missing ones zero (alpha 255).  Colours with partial alpha are stored composited on
// white, and are taken back off it.  False when the file is not such a PSD or is cut short.
bool decode_psd(Value* out, const uint8_t* d, size_t n) {
    if (n < 26 || be16(d + 4) != 1) return false;
    uint32_t channels = be16(d + 12);
    int64_t h = be32(d + 14), w = be32(d + 18);
    uint32_t depth = be16(d + 22), mode = be16(d + 24);
    if (channels < 1 || channels > 56 || (depth != 8 && depth != 16) || mode != 3) return false;
    if (!plausible(w, h, n)) return false;
    // Colour mode data, image resources, layers and masks: each a 32-bit length and its bytes.
    size_t pos = 26;
    for (int section = 0; section < 3; section++) {
        if (n - pos < 4) return false;
        uint32_t length = be32(d + pos);
        pos += 4;
        if (length > n - pos) return false;
        pos += length;
    }
    if (n - pos < 2) return false;
    uint32_t compression = be16(d + pos);
    pos += 2;
    if (compression > 1 || (compression == 1 && depth != 8)) return false;
    size_t count = size_t(w) * size_t(h);
    size_t bytes_per = depth / 8;
    uint32_t used = channels < 4 ? channels : 4;
    // A PackBits file lists every row's packed length first.
    size_t lengths_at = pos;
    if (compression == 1) {
        size_t table = size_t(h) * channels * 2;
        if (table > n - pos) return false;
        pos += table;
    } else if (count * bytes_per > (n - pos) / channels) {
        return false;
    }
    uint8_t* pixels = start_image(out, w, h);
    if (!pixels) return true;
    for (size_t k = 0; k < count; k++) pixels[k * 4 + 3] = 255;
    for (uint32_t c = 0; c < used; c++) {
        if (compression == 0) {
            const uint8_t* s = d + pos + size_t(c) * count * bytes_per;
            for (size_t k = 0; k < count; k++) pixels[k * 4 + c] = s[k * bytes_per];
            continue;
        }
        for (int64_t y = 0; y < h; y++) {
            size_t packed = be16(d + lengths_at + (size_t(c) * size_t(h) + size_t(y)) * 2);
            if (packed > n - pos) return false;
            const uint8_t* s = d + pos;
            const uint8_t* end = s + packed;
            pos += packed;
            uint8_t* row = pixels + size_t(y) * size_t(w) * 4 + c;
            int64_t x = 0;
            while (s < end && x < w) {
                int code = int8_t(*s++);
                if (code >= 0) {  // code + 1 literal bytes
                    for (int k = 0; k <= code && s < end && x < w; k++) row[x++ * 4] = *s++;
                } else if (code != -128) {  // one byte repeated 1 - code times
                    if (s >= end) break;
                    uint8_t v = *s++;
                    for (int k = 0; k < 1 - code && x < w; k++) row[x++ * 4] = v;
                }
            }
        }
    }
    if (channels >= 4) {
        for (size_t k = 0; k < count; k++) {
            uint8_t* p = pixels + k * 4;
            if (p[3] == 0 || p[3] == 255) continue;
            float a = p[3] / 255.0f, back = 255.0f * (1 - 1 / a);
            for (int c = 0; c < 3; c++) {
                float v = p[c] / a + back;
                p[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    alpha_to_transparency(pixels, count);
    return true;
}

bool decode_format(Format f, Value* out, const uint8_t* d, size_t n) {
    switch (f) {
        case Format::PNG: {
            PngState st;
            return decode_png(out, d, n, &st);
        }
        case Format::JPEG: {
            JpegState st;
            return decode_jpeg(out, d, n, &st);
        }
        case Format::GIF: return decode_gif(out, d, n);
        case Format::BMP: return decode_bmp(out, d, n) || decode_bmp_rle(out, d, n);
        case Format::PSD: return decode_psd(out, d, n);
        default: return false;
    }
}

}  // namespace

bool decode_image(Value* out, const uint8_t* bytes, size_t length) {
    if (!bytes || length <= 4 || length > size_t(INT_MAX)) return false;
    Format f = sniff(bytes, length);
    if (f == Format::NONE) return false;
    // The size the header states must be one a file of this length can hold, before any
    // decoder sees the data; the blank image for an unreadable file obeys the same rule.
    int64_t w, h;
    bool stated = header_size(f, bytes, length, &w, &h);
    if (stated && !plausible(w, h, length)) return false;
    if (decode_format(f, out, bytes, length)) return true;
    if (!stated) return false;
    new_image(out, w, h);
    return true;
}

}  // namespace vemla

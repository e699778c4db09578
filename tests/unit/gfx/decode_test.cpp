// Image decoding over the committed fixtures (PNG, BMP, GIF, JPEG, PSD made from known pixels
// by tools/make-image-fixtures.py) against their pixel dumps; hostile and truncated data; PNG
// encoding read back through the decoder.
#include "gfx/decode.hpp"
#include "gfx/image.hpp"
#include "gfx/png.hpp"
#include "natives/scalar/checksum.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace vemla;

namespace {

using Bytes = std::vector<uint8_t>;

std::string fixtures() {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../../fixtures/images/";
}

Bytes read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

bool decode(const Bytes& b, Value* out) { return decode_image(out, b.data(), b.size()); }

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

}  // namespace

TEST(Decode, FixturesMatchTheirDumps) {
    std::vector<std::string> names;
    DIR* dir = opendir(fixtures().c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        if (n.size() > 5 && n.substr(n.size() - 5) == ".rgbt") names.push_back(n.substr(0, n.size() - 5));
    }
    closedir(dir);
    ASSERT_GE(names.size(), 25u);
    for (const std::string& name : names) {
        Bytes file = read_all(fixtures() + name), dump = read_all(fixtures() + name + ".rgbt");
        ASSERT_GE(dump.size(), 8u);
        uint32_t w, h;
        std::memcpy(&w, dump.data(), 4);
        std::memcpy(&h, dump.data() + 4, 4);
        Value v;
        ASSERT_TRUE(decode(file, &v)) << name;
        const ImageRecord* img = v.p.image;
        ASSERT_EQ(img->width, int32_t(w)) << name;
        ASSERT_EQ(img->height, int32_t(h)) << name;
        ASSERT_EQ(dump.size(), 8 + size_t(w) * h * 4) << name;
        // JPEG is lossy: within 4 per channel; everything else exact.
        int tolerance = name.ends_with(".jpg") ? 4 : 0;
        for (size_t k = 0; k < size_t(w) * h * 4; k++)
            ASSERT_LE(std::abs(int(img->pixels[k]) - int(dump[8 + k])), tolerance)
                << name << " pixel " << k / 4 << " byte " << k % 4;
    }
}

TEST(Decode, TextAndOtherFormatsAreNotImages) {
    Value v;
    const char* texts[] = {
        "P6 notes for the meeting",
        "BM is how the notes begin, and they go on for a while",
        "GIF8 is not quite a GIF header, whatever follows it",
        "GIF89",
        "8BP",
        "\x89PNG",
        "hello",
    };
    for (const char* t : texts) EXPECT_FALSE(decode(text(t), &v)) << t;
    // An 18-byte TGA header with a 1x1 picture.
    Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0x18, 0, 1, 2, 3};
    EXPECT_FALSE(decode(tga, &v));
    EXPECT_FALSE(decode_image(&v, nullptr, 0));
    // Random buffers are never images (nor do they crash anything).
    std::mt19937 rng(3);
    for (int trial = 0; trial < 20000; trial++) {
        Bytes b(64);
        for (auto& c : b) c = uint8_t(rng());
        EXPECT_FALSE(decode(b, &v));
    }
}

TEST(Decode, StatedSizesBeyondTheCapAreRefusedQuickly) {
    // A 35-byte GIF stating 20000x20000.
    Bytes gif = text("GIF89a");
    uint8_t rest[] = {0x20, 0x4E, 0x20, 0x4E, 0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C, 0, 0, 0,
                      0, 0x20, 0x4E, 0x20, 0x4E, 0, 2, 2, 0x44, 0x01, 0, 0x3B};
    gif.insert(gif.end(), rest, rest + sizeof rest);
    ASSERT_EQ(gif.size(), 35u);
    Value v;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(decode(gif, &v));
    // The same header stating 100x80: a picture too small for the data is decoded by the
    // library, or else comes back as a blank image of the stated size.
    gif[6] = 100, gif[7] = 0, gif[8] = 80, gif[9] = 0;
    gif[19] = 100, gif[20] = 0, gif[21] = 80, gif[22] = 0;
    ASSERT_TRUE(decode(gif, &v));
    EXPECT_EQ(v.p.image->width, 100);
    EXPECT_EQ(v.p.image->height, 80);
    // PNG and BMP headers over the cap.
    Bytes png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                 0, 1, 0, 0, 0, 1, 0, 0, 8, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(decode(png, &v));
    Bytes bmp(60, 0);
    bmp[0] = 'B', bmp[1] = 'M', bmp[14] = 40, bmp[26] = 1, bmp[28] = 24;
    bmp[18] = 0, bmp[19] = 0, bmp[20] = 1, bmp[21] = 0;  // width 65536
    bmp[22] = 0, bmp[23] = 0, bmp[24] = 0, bmp[25] = 0x80;  // height INT32_MIN
    EXPECT_FALSE(decode(bmp, &v));
    // Sizes whose product passes 2^63 (a signed multiply would wrap to a small number), and
    // headers alone stating pictures within the cap but far beyond what their bytes can hold.
    for (uint32_t side : {0xFFFFFFFFu, 0xC0000000u, 0x80000001u, 11585u, 4096u}) {
        Bytes p = png;
        for (int k = 0; k < 4; k++) p[16 + k] = p[20 + k] = uint8_t(side >> (24 - 8 * k));
        EXPECT_FALSE(decode(p, &v)) << side;
        p.resize(33);
        EXPECT_FALSE(decode(p, &v)) << side;
    }
    Bytes gif13 = text("GIF89a");
    for (uint8_t c : {0xFF, 0xFF, 0x00, 0x08, 0, 0, 0}) gif13.push_back(c);
    EXPECT_FALSE(decode(gif13, &v));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0);  // a guard against a decoder that allocates the stated size
}

TEST(Decode, TruncatedFilesGiveNoneOrABlankImageOfTheStatedSize) {
    const char* files[] = {"rgba.png", "interlaced.png", "rgb24.bmp", "rle8.bmp", "palette.gif",
                           "colour444.jpg", "rgb.psd", "v4-alpha.bmp"};
    for (const char* name : files) {
        Bytes full = read_all(fixtures() + name);
        Value whole;
        ASSERT_TRUE(decode(full, &whole)) << name;
        for (size_t cut = 0; cut < full.size(); cut++) {
            Bytes part(full.begin(), full.begin() + ptrdiff_t(cut));
            Value v;
            if (!decode(part, &v)) continue;
            EXPECT_EQ(v.p.image->width, whole.p.image->width) << name << " cut " << cut;
            EXPECT_EQ(v.p.image->height, whole.p.image->height) << name << " cut " << cut;
        }
    }
    // A PNG cut to 40 bytes: a blank, opaque black image of the stated size.
    Bytes png = read_all(fixtures() + "rgb.png");
    png.resize(40);
    Value v;
    ASSERT_TRUE(decode(png, &v));
    EXPECT_EQ(v.p.image->width, 7);
    EXPECT_EQ(v.p.image->height, 5);
    for (int k = 0; k < 7 * 5 * 4; k++) ASSERT_EQ(v.p.image->pixels[k], 0);
    // A JPEG with only its frame header.
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 3, 0, 5, 1, 1, 0x11, 0, 0};
    ASSERT_TRUE(decode(jpeg, &v));
    EXPECT_EQ(v.p.image->width, 5);
    EXPECT_EQ(v.p.image->height, 3);
}

TEST(Decode, HostileHuffmanTablesAreRefused) {
    // A table of 300 codes (more than 256 symbols: a decoder trusting the counts writes past
    // its tables) and an over-subscribed one of 256: refused by the decoder, so the frame
    // header's 16x16 gives a blank image.
    for (const char* name : {"hostile/huffman-300-codes.jpg", "hostile/huffman-overflow.jpg"}) {
        Bytes jpeg = read_all(fixtures() + name);
        ASSERT_GT(jpeg.size(), 400u) << name;
        Value v;
        ASSERT_TRUE(decode(jpeg, &v)) << name;
        EXPECT_EQ(v.p.image->width, 16) << name;
        EXPECT_EQ(v.p.image->height, 16) << name;
        for (int k = 0; k < 16 * 16 * 4; k++) ASSERT_EQ(v.p.image->pixels[k], 0) << name;
    }
}

TEST(Decode, MutatedFilesOfEveryFormatStayInBounds) {
    // Random byte changes in every fixture: whatever comes back is an image no larger than
    // the data allows (the address checks of the sanitizer build catch any stray access).
    std::mt19937 rng(11);
    for (const char* name : {"rgba.png", "interlaced.png", "palette-trns.png", "rgb-16bit.png",
                             "colour444.jpg", "grey.jpg", "interlaced.gif", "animated.gif",
                             "rgb565.bmp", "v4-alpha.bmp", "palette4.bmp", "rgb.psd"}) {
        Bytes file = read_all(fixtures() + name);
        ASSERT_FALSE(file.empty()) << name;
        for (int trial = 0; trial < 400; trial++) {
            Bytes b = file;
            int changes = 1 + int(rng() % 6);
            for (int k = 0; k < changes; k++) b[rng() % b.size()] = uint8_t(rng());
            if (rng() % 4 == 0) b.resize(b.size() / 2 + rng() % (b.size() / 2));
            Value out;
            if (!decode(b, &out) || !out.p.image->pixels) continue;
            EXPECT_LE(int64_t(out.p.image->width) * out.p.image->height, int64_t(b.size()) << 16)
                << name << " trial " << trial;
        }
    }
}

namespace {

// A 4x2 RGBA Photoshop file: raw planes, or each row packed (one repeat run, then literals).
Bytes psd(bool packed, uint16_t depth = 8) {
    Bytes b = text("8BPS");
    auto be = [&](uint32_t v, int n) {
        for (int k = n - 1; k >= 0; k--) b.push_back(uint8_t(k < 4 ? v >> (8 * k) : 0));
    };
    be(1, 2), be(0, 6), be(4, 2), be(2, 4), be(4, 4), be(depth, 2), be(3, 2);
    be(0, 4), be(0, 4), be(0, 4), be(packed ? 1 : 0, 2);
    // Channel planes: red, green, blue, alpha; row 0 then row 1.
    const uint8_t planes[4][2][4] = {{{10, 10, 20, 30}, {200, 200, 200, 250}},
                                     {{40, 40, 50, 60}, {100, 100, 100, 0}},
                                     {{70, 70, 80, 90}, {255, 255, 255, 200}},
                                     {{255, 255, 255, 255}, {255, 255, 0, 128}}};
    if (!packed) {
        for (auto& plane : planes)
            for (auto& row : plane)
                for (uint8_t v : row) {
                    b.push_back(v);
                    if (depth == 16) b.push_back(0x5A);  // the low byte, dropped
                }
        return b;
    }
    for (int k = 0; k < 8; k++) be(5, 2);  // every row packs into 5 bytes
    for (auto& plane : planes)
        for (auto& row : plane) {
            b.push_back(uint8_t(-1)), b.push_back(row[0]);  // row[0] twice
            b.push_back(1), b.push_back(row[2]), b.push_back(row[3]);
        }
    return b;
}

}  // namespace

TEST(Decode, PhotoshopFilesRawPackedAndComposited) {
    Value raw, packed, deep;
    ASSERT_TRUE(decode(psd(false), &raw));
    ASSERT_TRUE(decode(psd(true), &packed));
    ASSERT_TRUE(decode(psd(false, 16), &deep));
    for (Value* v : {&raw, &packed, &deep}) {
        ASSERT_EQ(v->p.image->width, 4);
        ASSERT_EQ(v->p.image->height, 2);
    }
    EXPECT_EQ(std::memcmp(raw.p.image->pixels, packed.p.image->pixels, 32), 0);
    EXPECT_EQ(std::memcmp(raw.p.image->pixels, deep.p.image->pixels, 32), 0);
    const uint8_t* p = raw.p.image->pixels;
    EXPECT_EQ(Bytes(p, p + 4), (Bytes{10, 40, 70, 0}));
    // Row 1: opaque; fully transparent (black); half transparent colours taken off the white
    // they were composited on (255 - (255 - c) * 255 / 128, clamped at 0).
    EXPECT_EQ(Bytes(p + 16, p + 20), (Bytes{200, 100, 255, 0}));
    EXPECT_EQ(Bytes(p + 24, p + 28), (Bytes{0, 0, 0, 255}));
    EXPECT_EQ(Bytes(p + 28, p + 32), (Bytes{245, 0, 145, 127}));
    // Cut short anywhere, or packed with 16 bits, it is no image (there is no size to fall
    // back on).
    Bytes whole = psd(true);
    for (size_t cut = 5; cut < whole.size(); cut++) {
        Value v;
        EXPECT_FALSE(decode(Bytes(whole.begin(), whole.begin() + ptrdiff_t(cut)), &v)) << cut;
    }
    Value v;
    EXPECT_FALSE(decode(psd(true, 16), &v));
}

TEST(Decode, MutatedRleBitmapsStayInBounds) {
    Bytes rle = read_all(fixtures() + "rle8.bmp");
    std::mt19937 rng(5);
    for (int trial = 0; trial < 3000; trial++) {
        Bytes b = rle;
        for (int k = 0; k < 4; k++) b[54 + rng() % (b.size() - 54)] = uint8_t(rng());
        Value v;
        if (decode(b, &v)) {
            EXPECT_TRUE(v.p.image->width == 8 || !v.p.image->pixels);
        }
    }
}

TEST(Encode, PngRoundTripsThroughTheDecoder) {
    Value v;
    new_image(&v, 37, 13);
    ImageRecord* img = v.p.image;
    for (int k = 0; k < 37 * 13; k++) {
        uint8_t* p = img->pixels + k * 4;
        p[0] = uint8_t(k), p[1] = uint8_t(k * 7), p[2] = uint8_t(k * 13), p[3] = uint8_t(k % 3 ? 0 : k % 200);
    }
    img->pixels[3] = 255;  // fully transparent: comes back black
    std::vector<std::vector<uint8_t>> chunks;
    ASSERT_TRUE(encode_png(img, &chunks));
    Bytes file;
    for (auto& c : chunks) file.insert(file.end(), c.begin(), c.end());
    // Every chunk's CRC holds.
    for (size_t pos = 8; pos + 12 <= file.size();) {
        uint32_t n = uint32_t(file[pos]) << 24 | file[pos + 1] << 16 | file[pos + 2] << 8 | file[pos + 3];
        uint32_t crc = crc32_update(0, file.data() + pos + 4, n + 4);
        const uint8_t* c = file.data() + pos + 8 + n;
        EXPECT_EQ(crc, uint32_t(c[0]) << 24 | c[1] << 16 | c[2] << 8 | c[3]);
        pos += 12 + n;
    }
    Value back;
    ASSERT_TRUE(decode(file, &back));
    ASSERT_EQ(back.p.image->width, 37);
    ASSERT_EQ(back.p.image->height, 13);
    EXPECT_EQ(std::memcmp(back.p.image->pixels, "\0\0\0\xFF", 4), 0);
    EXPECT_EQ(std::memcmp(back.p.image->pixels + 4, img->pixels + 4, 37 * 13 * 4 - 4), 0);
}

TEST(Encode, LargePicturesAreCutIntoIdatChunks) {
    Value v;
    new_image(&v, 1200, 1000);
    std::mt19937 rng(1);
    for (size_t k = 0; k < 1200 * 1000 * 4; k++) v.p.image->pixels[k] = k % 4 == 3 ? 0 : uint8_t(rng());
    std::vector<std::vector<uint8_t>> chunks;
    ASSERT_TRUE(encode_png(v.p.image, &chunks));
    ASSERT_GE(chunks.size(), 6u);  // head, at least four IDAT chunks of noise, IEND
    for (size_t k = 1; k + 1 < chunks.size(); k++) {
        EXPECT_LE(chunks[k].size(), PNG_IDAT_MAX + 12);
        EXPECT_EQ(std::memcmp(chunks[k].data() + 4, "IDAT", 4), 0);
    }
    Bytes file;
    for (auto& c : chunks) file.insert(file.end(), c.begin(), c.end());
    Value back;
    ASSERT_TRUE(decode(file, &back));
    EXPECT_EQ(std::memcmp(back.p.image->pixels, v.p.image->pixels, 1200 * 1000 * 4), 0);
    Value empty;
    new_image(&empty, 1 << 20, 1 << 20);
    EXPECT_FALSE(encode_png(empty.p.image, &chunks));
}

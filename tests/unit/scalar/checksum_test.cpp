// Checksums: published MD5, SHA-1, HMAC, CRC and Adler vectors, the 24-bit checksum and name
// hash against straightforward bit-level references, and the checksum native's refinements
// and errors.
#include "natives/scalar/checksum.hpp"

#include "core/error.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/error.hpp"
#include "eval/natives.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vemla;

namespace {

// Views the string's storage as bytes; the pointer is valid only while the string lives unchanged.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Lowercase hex, high nibble first, two digits per byte, in the form of the digest strings below.
std::string hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::string repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; i++) out += s;
    return out;
}

// One-shot digest of the whole string in hex; the reference the incremental test compares against.
std::string md5_hex(const std::string& s) {
    uint8_t d[MD5_SIZE];
    md5(bytes(s), s.size(), d);
    return hex(d, MD5_SIZE);
}

std::string sha1_hex(const std::string& s) {
    uint8_t d[SHA1_SIZE];
    sha1(bytes(s), s.size(), d);
    return hex(d, SHA1_SIZE);
}

// The CRC-24 register step one bit at a time, straight from the polynomial.
uint32_t crc24_bitwise(uint32_t crc, const std::string& s) {
    for (unsigned char c : s) {
        crc ^= uint32_t(c) << 16;
        for (int k = 0; k < 8; k++) {
            crc <<= 1;
            if (crc & 0x1000000) crc ^= 0x1864cfb;
        }
    }
    return crc & 0xffffff;
}

}  // namespace

TEST(Checksum, Md5Vectors) {
    struct { std::string in, digest; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {repeat("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto& c : cases) EXPECT_EQ(md5_hex(c.in), c.digest) << c.in;
}

TEST(Checksum, Sha1Vectors) {
    struct { std::string in, digest; } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    // Failure messages show only the first 20 characters, as one input is a million bytes long.
    for (auto& c : cases) EXPECT_EQ(sha1_hex(c.in), c.digest) << c.in.substr(0, 20);
}

// Feeding the data in uneven pieces (across the 64-byte block and the padding boundary at 56)
// gives the same digest as one call.
TEST(Checksum, IncrementalHashingMatchesOneShot) {
    std::string data;
    // Bytes i * 7 + 3, truncated to char, give 300 varied values.
    for (int i = 0; i < 300; i++) data += char(i * 7 + 3);
    // The lengths straddle 56, where the 8-byte length field no longer fits after the pad byte and
    // a second block is needed, and 64, the block size.
    for (size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 127, 128, 300}) {
        std::string s = data.substr(0, length);
        for (size_t piece : {1, 3, 17, 64}) {
            // Fresh contexts are made for each length and piece size, and each is finished once.
            Md5 m;
            Sha1 h;
            for (size_t at = 0; at < s.size(); at += piece) {
                // The final piece is shorter when the length is not a multiple of the piece size.
                size_t n = std::min(piece, s.size() - at);
                m.update(bytes(s) + at, n);
                h.update(bytes(s) + at, n);
            }
            uint8_t dm[MD5_SIZE], dh[SHA1_SIZE];
            m.finish(dm);
            h.finish(dh);
            EXPECT_EQ(hex(dm, MD5_SIZE), md5_hex(s)) << length << "/" << piece;
            EXPECT_EQ(hex(dh, SHA1_SIZE), sha1_hex(s)) << length << "/" << piece;
        }
    }
}

// The test cases of RFC 2202 for HMAC-MD5 and HMAC-SHA1.
TEST(Checksum, HmacRfc2202) {
    // The 80-byte keys exceed the 64-byte block, so HMAC hashes them before use.
    std::string key_0b16(16, '\x0b'), key_0b20(20, '\x0b'), key_aa16(16, '\xaa'),
        key_aa20(20, '\xaa'), key_0c16(16, '\x0c'), key_0c20(20, '\x0c'), key_aa80(80, '\xaa');
    std::string key_seq;
    for (int i = 1; i <= 25; i++) key_seq += char(i);
    const std::string dd(50, '\xdd'), cd(50, '\xcd');
    const std::string first = "Test Using Larger Than Block-Size Key - Hash Key First";
    const std::string larger =
        "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
    struct { HashKind kind; std::string key, data, digest; } cases[] = {
        {HashKind::md5, key_0b16, "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {HashKind::md5, "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {HashKind::md5, key_aa16, dd, "56be34521d144c88dbb8c733f0e8b3f6"},
        {HashKind::md5, key_seq, cd, "697eaf0aca3a3aea3a75164746ffaa79"},
        {HashKind::md5, key_0c16, "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {HashKind::md5, key_aa80, first, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {HashKind::md5, key_aa80, larger, "6f630fad67cda0ee1fb1f562db3aa53e"},
        {HashKind::sha1, key_0b20, "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {HashKind::sha1, "Jefe", "what do ya want for nothing?",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {HashKind::sha1, key_aa20, dd, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {HashKind::sha1, key_seq, cd, "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {HashKind::sha1, key_0c20, "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {HashKind::sha1, key_aa80, first, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {HashKind::sha1, key_aa80, larger, "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (auto& c : cases) {
        // Sized for the larger SHA-1 digest; only the first 16 bytes are compared for MD5.
        uint8_t d[SHA1_SIZE];
        hmac(c.kind, bytes(c.key), c.key.size(), bytes(c.data), c.data.size(), d);
        size_t n = c.kind == HashKind::md5 ? MD5_SIZE : SHA1_SIZE;
        EXPECT_EQ(hex(d, n), c.digest) << c.data;
    }
}

TEST(Checksum, CrcAndAdlerVectors) {
    const std::string check = "123456789";
    // Starting from 0 gives the standard check value, so any register inversion happens inside
    // crc32_update, and a previous result can be passed back to continue.
    EXPECT_EQ(crc32_update(0, bytes(check), check.size()), 0xcbf43926u);
    EXPECT_EQ(crc32_update(0, nullptr, 0), 0u);
    // Feeding in two pieces continues the same CRC.
    EXPECT_EQ(crc32_update(crc32_update(0, bytes(check), 4), bytes(check) + 4, 5), 0xcbf43926u);
    // The OpenPGP CRC-24 (initial register B704CE) of the standard check string.
    EXPECT_EQ(crc24_update(0xb704ce, bytes(check), check.size()), 0x21cf02u);
    const std::string wiki = "Wikipedia";
    // Adler-32 starts from 1, which is also what an empty input returns.
    EXPECT_EQ(adler32_update(1, bytes(wiki), wiki.size()), 0x11e60398u);
    EXPECT_EQ(adler32_update(1, nullptr, 0), 1u);
    // Long runs of 0xff exercise the deferred modulo.
    std::string ff(100000, '\xff');
    // The reference reduces both sums modulo 65521 after every byte. With 0xff bytes the second
    // sum grows fastest, so matching it shows the implementation's postponed reductions stay
    // within 32 bits.
    uint32_t a = 1, b = 0;
    for (unsigned char c : ff) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(adler32_update(1, bytes(ff), ff.size()), b << 16 | a);
}

// The default checksum seeds the CRC-24 register with the length plus the first byte.
TEST(Checksum, Crc24Sum) {
    // Empty input has no first byte and gives 0.
    EXPECT_EQ(crc24_sum(nullptr, 0), 0u);
    for (const std::string& s : {std::string("a"), std::string("abc"), std::string("Vemla"),
                                 std::string(1000, 'x'), std::string("\0\xff\x80", 3)}) {
        // The seed is the length plus the first byte read unsigned, masked to 24 bits: for a it is
        // 1 + 97 = 98, and for the three-byte string starting with zero it is 3.
        uint32_t seed = uint32_t(s.size() + uint8_t(s[0])) & 0xffffff;
        EXPECT_EQ(crc24_sum(bytes(s), s.size()), crc24_bitwise(seed, s)) << s;
    }
    EXPECT_EQ(crc24_sum(bytes(std::string("a")), 1), crc24_bitwise(1 + 97, "a"));
}

TEST(Checksum, TcpChecksum) {
    // The sum adds big-endian 16-bit words with end-around carry and returns its complement. Empty
    // gives 0xffff and 00 01 gives 0xfffe; the odd single byte 01 is padded to 0x0100, giving
    // 0xfeff, or 65279.
    struct { std::string in; uint32_t sum; } cases[] = {
        {"", 65535},
        {std::string("\x00\x01", 2), 65534},
        {"\x01", 65279},
        // The worked example of RFC 1071: the folded sum is DDF2.
        {std::string("\x00\x01\xf2\x03\xf4\xf5\xf6\xf7", 8), 0x220d},
        // Carries fold back in: FFFF + FFFF + 0002.
        {std::string("\xff\xff\xff\xff\x00\x02", 6), 0xfffd},
    };
    for (auto& c : cases) EXPECT_EQ(tcp_checksum(bytes(c.in), c.in.size()), c.sum);
}

namespace {

// The name hash written out as the three-word lookup it is, with the tail packed into a
// 12-byte block taken from the end backwards.
uint32_t name_hash_reference(const std::string& s) {
    // Subtracts 32 from a to z and from Latin-1 e0 to fe except f7, moves 9a, 9d and 9e down by
    // 16, and maps ff to 9f; other bytes pass through.
    auto upper = [](unsigned char c) -> uint32_t {
        if (c >= 'a' && c <= 'z') return c - 32;
        if (c >= 0xe0 && c <= 0xfe && c != 0xf7) return c - 32;
        if (c == 0x9a || c == 0x9d || c == 0x9e) return c - 16;
        if (c == 0xff) return 0x9f;
        return c;
    };
    // Nine rounds of subtract, subtract and shift-XOR scramble the three words together.
    auto mix = [](uint32_t& a, uint32_t& b, uint32_t& c) {
        a -= b; a -= c; a ^= c >> 13; b -= c; b -= a; b ^= a << 8;
        c -= a; c -= b; c ^= b >> 13; a -= b; a -= c; a ^= c >> 12;
        b -= c; b -= a; b ^= a << 16; c -= a; c -= b; c ^= b >> 5;
        a -= b; a -= c; a ^= c >> 3; b -= c; b -= a; b ^= a << 10;
        c -= a; c -= b; c ^= b >> 15;
    };
    // Packs four bytes little-endian, the first byte lowest.
    auto word = [&](const uint32_t* t) { return t[0] | t[1] << 8 | t[2] << 16 | t[3] << 24; };
    uint32_t a = 0x9e3779b9, b = a, c = a;
    size_t i = 0;
    // i advances only while 12 bytes remain, so the unsigned size minus i never wraps.
    for (; s.size() - i >= 12; i += 12) {
        uint32_t t[12];
        for (int k = 0; k < 12; k++) t[k] = upper(uint8_t(s[i + k]));
        a += word(t);
        b += word(t + 4);
        c += word(t + 8);
        mix(a, b, c);
    }
    // The total length is added into c before the tail is mixed.
    c += uint32_t(s.size());
    uint32_t t[12] = {};
    size_t left = s.size() - i;
    // Tail bytes are taken from the end backwards, so for abcd the first tail byte is d. With at
    // most 11 left, t[11] stays 0, and shifting c's word by 8 keeps its lowest byte empty.
    for (size_t k = 0; k < left; k++) t[k] = upper(uint8_t(s[s.size() - 1 - k]));
    a += word(t);
    b += word(t + 4);
    c += word(t + 8) << 8;
    mix(a, b, c);
    return c;
}

}  // namespace

TEST(Checksum, NameHash) {
    std::string text;
    for (int i = 0; i < 40; i++) text += char('a' + (i * 5) % 26);
    // Lengths 0 to 40 cover empty input, exact multiples of 12 and every tail size.
    for (size_t n = 0; n <= text.size(); n++) {
        std::string s = text.substr(0, n);
        EXPECT_EQ(name_hash(bytes(s), n), name_hash_reference(s)) << n;
    }
    auto h = [](const std::string& s) { return name_hash(bytes(s), s.size()); };
    // Letter case is ignored, for ASCII and the Latin-1 letters, but not for other bytes.
    EXPECT_EQ(h("abc"), h("ABC"));
    EXPECT_EQ(h("print-value!"), h("PRINT-VALUE!"));
    EXPECT_EQ(h("\xe9t\xe9"), h("\xc9T\xc9"));
    EXPECT_EQ(h("\xff\x9a"), h("\x9f\x8a"));
    // f7 and d7 are not treated as letters, so they hash apart.
    EXPECT_NE(h("\xf7"), h("\xd7"));
    EXPECT_NE(h("abc"), h("abd"));
    // Order matters: the bytes are packed by position.
    EXPECT_NE(h("ab"), h("ba"));
}

// ---- the native ---------------------------------------------------------------------------

namespace {

// Argument vector of checksum: data /tcp /secure /hash size /method word /key key-value.
struct ChecksumCall {
    // One slot per argument and refinement, zero-initialized. Each refinement method sets its flag
    // slot to true and fills the slot of its argument, returning *this so calls chain.
    Value args[arg_checksum::SLOTS] = {};
    ChecksumCall(const Value& data) { args[arg_checksum::data] = data; }
    ChecksumCall& tcp() { value_logic(&args[arg_checksum::tcp], true); return *this; }
    ChecksumCall& secure() { value_logic(&args[arg_checksum::secure], true); return *this; }
    ChecksumCall& hash(const Value& size) {
        value_logic(&args[arg_checksum::hash], true);
        args[arg_checksum::size] = size;
        return *this;
    }
    ChecksumCall& method(const Value& word) {
        value_logic(&args[arg_checksum::method], true);
        args[arg_checksum::word] = word;
        return *this;
    }
    ChecksumCall& key(const Value& k) {
        value_logic(&args[arg_checksum::key], true);
        args[arg_checksum::key_value] = k;
        return *this;
    }
    Value run() {
        Value result{};
        native_checksum(&result, args, arg_checksum::SLOTS);
        return result;
    }
};

Value str(const std::string& s) {
    Value v;
    value_text(&v, T_STRING, s.data(), s.size());
    return v;
}
Value bin(const std::string& s) {
    Value v;
    value_binary(&v, bytes(s), s.size());
    return v;
}
Value word(const char* w) {
    Value v;
    value_word(&v, T_WORD, w);
    return v;
}
Value integer(int64_t n) {
    Value v;
    value_integer(&v, n);
    return v;
}

// Hex of the bytes from the value's index to the series end. A non-binary result records a failure
// and returns empty instead of reading its series.
std::string binary_hex(const Value& v) {
    EXPECT_EQ(v.type, T_BINARY);
    if (v.type != T_BINARY) return "";
    Series* s = val_series(&v);
    return hex(s->bytes() + v.index, size_t(s->length - v.index));
}

}  // namespace

TEST(ChecksumNative, RefinementsPickTheMethod) {
    // With no refinements the result is the CRC-24 sum, so empty gives 0 and a gives the register
    // seeded with 98.
    EXPECT_EQ(ChecksumCall(str("")).run().p.integer, 0);
    EXPECT_EQ(ChecksumCall(str("a")).run().p.integer, int64_t(crc24_bitwise(98, "a")));
    EXPECT_EQ(ChecksumCall(bin(std::string("\x00\x01", 2))).tcp().run().p.integer, 65534);
    EXPECT_EQ(ChecksumCall(str("")).tcp().run().p.integer, 65535);

    // /hash reduces the case-insensitive name hash modulo size, so abc and ABC agree; a size of 1
    // or below gives 0.
    Value lower = ChecksumCall(str("abc")).hash(integer(100)).run();
    Value upper = ChecksumCall(str("ABC")).hash(integer(100)).run();
    EXPECT_EQ(lower.type, T_INTEGER);
    EXPECT_EQ(lower.p.integer, upper.p.integer);
    EXPECT_EQ(lower.p.integer, int64_t(name_hash(bytes(std::string("abc")), 3) % 100));
    EXPECT_EQ(ChecksumCall(str("abc")).hash(integer(1)).run().p.integer, 0);
    EXPECT_EQ(ChecksumCall(str("abc")).hash(integer(-5)).run().p.integer, 0);

    // Method words match without regard to case, as SHA1 and Md5 show.
    EXPECT_EQ(binary_hex(ChecksumCall(str("")).method(word("md5")).run()),
              "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(binary_hex(ChecksumCall(str("")).method(word("SHA1")).run()),
              "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(binary_hex(ChecksumCall(str("abc")).secure().run()),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
    // /method outranks /tcp and /hash; a plain md5 method stays MD5 next to /secure.
    EXPECT_EQ(binary_hex(ChecksumCall(str("abc")).tcp().hash(integer(7)).method(word("Md5")).run()),
              "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(binary_hex(ChecksumCall(str("abc")).secure().method(word("md5")).run()),
              "900150983cd24fb0d6963f7d28e17f72");
    // /tcp outranks /hash.
    EXPECT_EQ(ChecksumCall(str("")).tcp().hash(integer(10)).run().p.integer, 65535);
}

TEST(ChecksumNative, KeyedHashes) {
    const std::string data = "what do ya want for nothing?";
    // Without a method the keyed hash is SHA-1; an md5 method makes it MD5 unless /secure.
    EXPECT_EQ(binary_hex(ChecksumCall(str(data)).key(str("Jefe")).run()),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    // A binary key gives the same HMAC as the string key would.
    EXPECT_EQ(binary_hex(ChecksumCall(str(data)).key(bin("Jefe")).method(word("md5")).run()),
              "750c783e6ab0b503eaa86e310a5db738");
    EXPECT_EQ(binary_hex(ChecksumCall(str(data)).key(str("Jefe")).method(word("md5")).secure().run()),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

// Data and key are taken from their positions, binary! included.
TEST(ChecksumNative, BytesFromThePosition) {
    // Data are read from the value's index onward, so xxabc at index 2 hashes as abc.
    Value s = str("xxabc");
    s.index = 2;
    EXPECT_EQ(binary_hex(ChecksumCall(s).method(word("md5")).run()),
              "900150983cd24fb0d6963f7d28e17f72");
    Value b = bin("xabc");
    b.index = 1;
    EXPECT_EQ(binary_hex(ChecksumCall(b).method(word("md5")).run()),
              "900150983cd24fb0d6963f7d28e17f72");
    Value k = str("--Jefe");
    k.index = 2;
    EXPECT_EQ(binary_hex(ChecksumCall(str("what do ya want for nothing?")).key(k).run()),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
    Value past = str("abc");
    past.index = 10;  // a position past the tail reads as empty
    EXPECT_EQ(ChecksumCall(past).run().p.integer, 0);
    // A file! value is accepted as text data, like a string.
    Value file;
    value_text(&file, T_FILE, "abc", 3);
    EXPECT_EQ(binary_hex(ChecksumCall(file).method(word("md5")).run()),
              "900150983cd24fb0d6963f7d28e17f72");
}

TEST(ChecksumNative, ArgumentErrors) {
    // Each row names the argument, the prepared call and the error fields expected; a null arg2 or
    // types means that field stays null.
    struct {
        const char* what;
        ChecksumCall call;
        const char* id;
        const char* arg1;
        const char* arg2;
        const char* types;
    } cases[] = {
        {"data", ChecksumCall(integer(5)), "expect-arg", "checksum", "data", "any-string!"},
        {"size", ChecksumCall(str("a")).hash(str("10")), "expect-arg", "checksum", "size",
         "integer!"},
        {"word", ChecksumCall(str("a")).method(str("md5")), "expect-arg", "checksum", "word",
         "word!"},
        {"key", ChecksumCall(str("a")).key(integer(1)), "expect-arg", "checksum", "key-value",
         "any-string!"},
        {"method", ChecksumCall(str("a")).method(word("sha256")), "invalid-arg", "sha256", nullptr,
         nullptr},
    };
    for (auto& c : cases) {
        // error_state is reset before each row, so a field this row leaves null cannot be read
        // from an earlier error; types names the datatype expected.
        error_state = ErrorState{};
        EXPECT_THROW(c.call.run(), LanguageError) << c.what;
        EXPECT_STREQ(error_state.id, c.id) << c.what;
        EXPECT_STREQ(error_state.arg1, c.arg1) << c.what;
        EXPECT_STREQ(error_state.arg2, c.arg2) << c.what;
        EXPECT_STREQ(error_state.types, c.types) << c.what;
    }
    // Reset once more so later tests do not see this test's last error.
    error_state = ErrorState{};
}

// Check values over byte sequences and the `checksum` native that chooses among them.
#include "natives/scalar/checksum.hpp"

#include "core/names.hpp"
#include "core/series.hpp"
#include "core/value.hpp"
#include "eval/error.hpp"
#include "eval/natives.hpp"
#include "natives/scalar/encoding.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace vemla {

namespace {

// n must lie in 1..31, because a shift of a uint32_t by 32 is undefined; every caller here passes
// such an amount.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// MD5 reads and writes its words little-endian and SHA-1 big-endian, and these four helpers hold
// all of the digests' byte-order handling.
inline uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void store_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
inline void store_be32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (24 - 8 * i));
}

// ---- MD5 ----------------------------------------------------------------------------------

// Per-step additive constants: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t MD5_K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391,
};
// Rotation amounts, one row for each group of 16 steps: md5_block picks the row with i >> 4 and
// the column with i & 3.
constexpr int MD5_SHIFT[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Compresses one 64-byte block. The working copies a..d are added back into state at the end, so
// state carries from one block to the next.
void md5_block(uint32_t state[4], const uint8_t* p) {
    uint32_t m[16];
    for (int i = 0; i < 16; i++) m[i] = load_le32(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        // Each 16-step group has its own mixing function f and its own order g of message words;
        // for example, step 17 reads word (5*17+1)&15 = 6.
        switch (i >> 4) {
            case 0: f = (b & c) | (~b & d); g = i; break;
            case 1: f = (d & b) | (~d & c); g = (5 * i + 1) & 15; break;
            case 2: f = b ^ c ^ d; g = (3 * i + 5) & 15; break;
            default: f = c ^ (b | ~d); g = (7 * i) & 15; break;
        }
        uint32_t t = d;
        d = c;
        c = b;
        // The four registers move one place each step, and only b takes the newly mixed value; a
        // takes the old d that was saved in t.
        b = b + rotl(a + f + MD5_K[i] + m[g], MD5_SHIFT[i >> 4][i & 3]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// ---- SHA-1 --------------------------------------------------------------------------------

void sha1_block(uint32_t state[5], const uint8_t* p) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++) w[i] = load_be32(p + 4 * i);
    // Expands the 16 block words to 80 with an XOR-and-rotate recurrence, so each of the 80 steps
    // has its own word.
    for (int i = 16; i < 80; i++) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        // The steps fall into four runs of 20, each with its own function f and constant k.
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        // This becomes the new a; the other registers shift down one place, and b is rotated by 30
        // as it becomes c.
        uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

// Shared buffering of the two Merkle-Damgard hashes: whole 64-byte blocks go straight to the
// compression function, the rest waits in `block`.
template <typename H, typename F>
void hash_update(H& h, const uint8_t* data, size_t n, F compress) {
    // An empty call returns before the length update and memcpy, so data is never touched.
    if (n == 0) return;  // data may be null
    h.length += n;
    // First tops up a partly filled block; input too short to fill it stays buffered and nothing
    // is compressed.
    if (h.used) {
        size_t take = std::min(n, 64 - h.used);
        std::memcpy(h.block + h.used, data, take);
        h.used += take;
        data += take;
        n -= take;
        if (h.used < 64) return;
        compress(h.state, h.block);
        h.used = 0;
    }
    // Whole blocks are compressed straight from the caller's buffer without copying; the tail of
    // under 64 bytes waits for the next update or for hash_pad.
    for (; n >= 64; data += 64, n -= 64) compress(h.state, data);
    std::memcpy(h.block, data, n);
    h.used = n;
}

// Appends the 0x80 marker, zero padding and the bit length (little- or big-endian) and runs
// the last block or two.
template <typename H, typename F>
void hash_pad(H& h, bool big_endian, F compress) {
    uint64_t bits = h.length * 8;
    // used is below 64 here, because hash_update compresses and clears any full block, so the
    // marker always fits.
    h.block[h.used++] = 0x80;
    // Only 56 bytes are left before the 8-byte length: used 56 becomes 57 after the marker, so
    // this block is zero-filled and compressed and the length goes into a second block, while used
    // 55 becomes 56 and one block is enough.
    if (h.used > 56) {
        std::memset(h.block + h.used, 0, 64 - h.used);
        compress(h.state, h.block);
        h.used = 0;
    }
    std::memset(h.block + h.used, 0, 56 - h.used);
    for (int i = 0; i < 8; i++)
        h.block[56 + i] = uint8_t(bits >> (big_endian ? 56 - 8 * i : 8 * i));
    // The state is not reset afterwards, so each hash object serves one message.
    compress(h.state, h.block);
    h.used = 0;
}

// ---- the 24-bit checksum, CRC-32 ----------------------------------------------------------

std::array<uint32_t, 256> make_crc24_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r = 0, x = i << 16;
        for (int k = 0; k < 8; k++) {
            // Divides the byte, placed in bits 16..23, by the polynomial one bit at a time, most
            // significant bit first, and masks to 24 bits after each shift.
            r = ((r ^ x) & 0x800000) ? ((r << 1) & 0xffffff) ^ 0x864cfb : (r << 1) & 0xffffff;
            x <<= 1;
        }
        table[i] = r;
    }
    return table;
}
const std::array<uint32_t, 256> CRC24_TABLE = make_crc24_table();

std::array<uint32_t, 256> make_crc32_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t r = i;
        // Reflected form that shifts right, which matches crc32_update indexing the table by the
        // low byte.
        for (int k = 0; k < 8; k++) r = (r & 1) ? (r >> 1) ^ 0xedb88320 : r >> 1;
        table[i] = r;
    }
    return table;
}
const std::array<uint32_t, 256> CRC32_TABLE = make_crc32_table();

// ---- the name hash ------------------------------------------------------------------------

// Upper-case folding of single bytes: ASCII letters and the Latin-1 lower-case letters.
std::array<uint8_t, 256> make_upper_table() {
    std::array<uint8_t, 256> t{};
    // Starts as the identity, so bytes with no case pair map to themselves; 0xf7 inside the
    // 0xe0..0xfe range is left unchanged.
    for (int i = 0; i < 256; i++) t[i] = uint8_t(i);
    for (int i = 'a'; i <= 'z'; i++) t[i] = uint8_t(i - 32);
    for (int i = 0xe0; i <= 0xfe; i++)
        if (i != 0xf7) t[i] = uint8_t(i - 32);
    t[0x9a] = 0x8a;
    t[0x9d] = 0x8d;
    t[0x9e] = 0x8e;
    t[0xff] = 0x9f;
    return t;
}
const std::array<uint8_t, 256> UPPER = make_upper_table();

// Three rounds of subtract, subtract and xor-shift over the three words; name_hash calls it once
// per 12-byte chunk and once for the tail.
inline void jenkins_mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= b; a -= c; a ^= c >> 13;
    b -= c; b -= a; b ^= a << 8;
    c -= a; c -= b; c ^= b >> 13;
    a -= b; a -= c; a ^= c >> 12;
    b -= c; b -= a; b ^= a << 16;
    c -= a; c -= b; c ^= b >> 5;
    a -= b; a -= c; a ^= c >> 3;
    b -= c; b -= a; b ^= a << 10;
    c -= a; c -= b; c ^= b >> 15;
}

// Case-folds each byte before packing, so texts that differ only in cases that UPPER folds hash
// alike.
inline uint32_t upper_le32(const uint8_t* p) {
    return uint32_t(UPPER[p[0]]) | uint32_t(UPPER[p[1]]) << 8 | uint32_t(UPPER[p[2]]) << 16 |
           uint32_t(UPPER[p[3]]) << 24;
}

}  // namespace

// ---- public hashes ------------------------------------------------------------------------

Md5::Md5() : state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, length(0), block{}, used(0) {}

void Md5::update(const uint8_t* data, size_t n) { hash_update(*this, data, n, md5_block); }

// Pads, then writes the four state words little-endian as 16 bytes.
void Md5::finish(uint8_t digest[MD5_SIZE]) {
    hash_pad(*this, false, md5_block);
    for (int i = 0; i < 4; i++) store_le32(digest + 4 * i, state[i]);
}

Sha1::Sha1()
    : state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0},
      length(0),
      block{},
      used(0) {}

void Sha1::update(const uint8_t* data, size_t n) { hash_update(*this, data, n, sha1_block); }

void Sha1::finish(uint8_t digest[SHA1_SIZE]) {
    // SHA-1 puts the bit length big-endian in the trailer and writes five big-endian words, 20
    // bytes.
    hash_pad(*this, true, sha1_block);
    for (int i = 0; i < 5; i++) store_be32(digest + 4 * i, state[i]);
}

// Uses a fresh context for each call, so calls share no state.
void md5(const uint8_t* data, size_t n, uint8_t digest[MD5_SIZE]) {
    Md5 h;
    h.update(data, n);
    h.finish(digest);
}

void sha1(const uint8_t* data, size_t n, uint8_t digest[SHA1_SIZE]) {
    Sha1 h;
    h.update(data, n);
    h.finish(digest);
}

// Computes hash(key xor outer pad, hash(key xor inner pad, data)); digest must hold MD5_SIZE or
// SHA1_SIZE bytes, according to kind.
void hmac(HashKind kind, const uint8_t* key, size_t key_length, const uint8_t* data, size_t n,
          uint8_t* digest) {
    // Hashes two pieces back to back as one message, so a padded key and the data never need to be
    // joined in one buffer.
    auto run = [kind](const uint8_t* a, size_t an, const uint8_t* b, size_t bn, uint8_t* out) {
        if (kind == HashKind::md5) {
            Md5 h;
            h.update(a, an);
            h.update(b, bn);
            h.finish(out);
        } else {
            Sha1 h;
            h.update(a, an);
            h.update(b, bn);
            h.finish(out);
        }
    };
    size_t size = kind == HashKind::md5 ? MD5_SIZE : SHA1_SIZE;
    uint8_t k[64] = {};
    // A key longer than the 64-byte block is replaced by its digest, and a shorter one is copied.
    // Either way k stays zero-filled to 64 bytes, and an empty key leaves it all zero.
    if (key_length > 64) run(key, key_length, nullptr, 0, k);
    else if (key_length) std::memcpy(k, key, key_length);
    uint8_t pad[64];
    // Sized for the larger digest so that it serves both kinds; only size bytes of it feed the
    // outer hash.
    uint8_t inner[SHA1_SIZE];
    for (int i = 0; i < 64; i++) pad[i] = k[i] ^ 0x36;
    run(pad, 64, data, n, inner);
    for (int i = 0; i < 64; i++) pad[i] = k[i] ^ 0x5c;
    run(pad, 64, inner, size, digest);
}

uint32_t crc24_update(uint32_t crc, const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; i++)
        crc = ((crc << 8) & 0xffffff) ^ CRC24_TABLE[((crc >> 16) ^ data[i]) & 0xff];
    return crc & 0xffffff;
}

uint32_t crc24_sum(const uint8_t* data, size_t n) {
    if (n == 0) return 0;
    // The register starts from the length plus the first byte rather than zero, so the one-byte
    // data {5} starts at 6; empty data returns 0 without reading anything.
    return crc24_update(uint32_t((n + data[0]) & 0xffffff), data, n);
}

uint32_t tcp_checksum(const uint8_t* data, size_t n) {
    uint64_t sum = 0;
    size_t i = 0;
    // Sums big-endian 16-bit words: the bytes 01 02 03 add 0x0102 and then 0x0300 for the odd
    // byte.
    for (; i + 1 < n; i += 2) sum += uint32_t(data[i]) << 8 | data[i + 1];
    if (i < n) sum += uint32_t(data[i]) << 8;  // an odd last byte is a high byte
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return uint32_t(~sum & 0xffff);
}

uint32_t name_hash(const uint8_t* data, size_t n) {
    // All three words start from the same constant, and c later also gets the length, so the
    // length enters the hash along with the bytes.
    uint32_t a = 0x9e3779b9, b = a, c = a;
    const uint8_t* p = data;
    size_t left = n;
    // Each whole 12-byte chunk goes into a, b and c as three case-folded little-endian words
    // before a mix.
    for (; left >= 12; p += 12, left -= 12) {
        a += upper_le32(p);
        b += upper_le32(p + 4);
        c += upper_le32(p + 8);
        jenkins_mix(a, b, c);
    }
    c += uint32_t(n);
    // The last k bytes are taken from the end backwards: t[0] is the final byte of the data.
    uint32_t t[11] = {};
    for (size_t i = 0; i < left; i++) t[i] = UPPER[p[left - 1 - i]];
    // The low byte of c is never filled from the tail and is left to the length added above; a
    // 3-byte tail X Y Z changes only a, by Z | Y << 8 | X << 16 after folding.
    c += t[10] << 24 | t[9] << 16 | t[8] << 8;
    b += t[7] << 24 | t[6] << 16 | t[5] << 8 | t[4];
    a += t[3] << 24 | t[2] << 16 | t[1] << 8 | t[0];
    jenkins_mix(a, b, c);
    return c;
}

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t n) {
    // The register is complemented on entry and exit, so a call with crc 0 starts from all ones,
    // and a result can be passed back in to continue over more data.
    crc = ~crc;
    for (size_t i = 0; i < n; i++) crc = (crc >> 8) ^ CRC32_TABLE[(crc ^ data[i]) & 0xff];
    return ~crc;
}

uint32_t adler32_update(uint32_t adler, const uint8_t* data, size_t n) {
    constexpr uint32_t BASE = 65521;
    constexpr size_t RUN = 5552;  // largest run whose sums cannot overflow 32 bits
    // a is the byte sum and b the running sum of a, held in the low and high halves of adler.
    uint32_t a = adler & 0xffff, b = adler >> 16;
    while (n) {
        size_t run = n < RUN ? n : RUN;
        n -= run;
        // Unrolled by eight; the leftover bytes of the run are added one at a time below.
        for (; run >= 8; run -= 8, data += 8) {
            a += data[0]; b += a;
            a += data[1]; b += a;
            a += data[2]; b += a;
            a += data[3]; b += a;
            a += data[4]; b += a;
            a += data[5]; b += a;
            a += data[6]; b += a;
            a += data[7]; b += a;
        }
        for (; run; run--) {
            a += *data++;
            b += a;
        }
        // One reduction per run is enough, because a run of at most RUN bytes keeps both sums
        // below 2^32.
        a %= BASE;
        b %= BASE;
    }
    return b << 16 | a;
}

// ---- the native ---------------------------------------------------------------------------

namespace {

// Any string type or binary! is accepted as data or as key.
bool is_checksum_data(const Value* v) { return is_any_string(v->type) || v->type == T_BINARY; }

// Stores the expected type list in error_state, then raises; it never returns.
[[noreturn]] void expect_arg(const char* name, const char* types) {
    error_state.types = types;
    raise_error("expect-arg", "checksum", name);
}

// Matches a word against a lower-case name, folding only ASCII capitals in the word, so MD5 and
// Md5 both match md5; the lengths must be equal.
bool names_method(const Symbol* word, const char* name) {
    size_t n = std::strlen(name);
    if (word->length != n) return false;
    for (size_t i = 0; i < n; i++) {
        char c = word->text[i];
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
        if (c != name[i]) return false;
    }
    return true;
}

}  // namespace

// Refinement precedence: /key, then /method or /secure, then /tcp, then /hash, else the
// 24-bit checksum.
VEMLA_NATIVE(checksum, "data /tcp /secure /hash size /method word /key key-value") {
    const Value* data = &args[arg_checksum::data];
    bool tcp = value_is_true(&args[arg_checksum::tcp]);
    bool secure = value_is_true(&args[arg_checksum::secure]);
    bool hash = value_is_true(&args[arg_checksum::hash]);
    const Value* size = &args[arg_checksum::size];
    bool method = value_is_true(&args[arg_checksum::method]);
    const Value* word = &args[arg_checksum::word];
    bool keyed = value_is_true(&args[arg_checksum::key]);
    const Value* key = &args[arg_checksum::key_value];

    // Every argument is checked before any hashing, so a non-integer /hash size raises even when
    // /key would take precedence.
    if (!is_checksum_data(data)) expect_arg("data", "any-string!");
    if (hash && size->type != T_INTEGER) expect_arg("size", "integer!");
    bool md5_named = false;
    if (method) {
        if (!is_any_word(word->type)) expect_arg("word", "word!");
        // Only md5 and sha1 are accepted; any other word raises invalid-arg with its text.
        md5_named = names_method(val_sym(word), "md5");
        if (!md5_named && !names_method(val_sym(word), "sha1"))
            raise_error("invalid-arg", val_sym(word)->text);
    }
    if (keyed && !is_checksum_data(key)) expect_arg("key-value", "any-string!");

    ByteSpan bytes = value_byte_span(data);
    // /secure alone gives SHA-1, /method 'md5 with /secure but no key gives MD5, and /key with
    // /method 'md5 and /secure gives a keyed SHA-1.
    if (keyed || method || secure) {
        // A keyed hash lets /secure override the method; a plain digest follows the method.
        bool use_md5 = keyed ? md5_named && !secure : md5_named;
        uint8_t digest[SHA1_SIZE];
        if (keyed) {
            ByteSpan k = value_byte_span(key);
            hmac(use_md5 ? HashKind::md5 : HashKind::sha1, k.data, k.length, bytes.data,
                 bytes.length, digest);
        } else if (use_md5) {
            md5(bytes.data, bytes.length, digest);
        } else {
            sha1(bytes.data, bytes.length, digest);
        }
        // Only MD5_SIZE bytes of the buffer are copied out for MD5.
        value_binary(result, digest, use_md5 ? MD5_SIZE : SHA1_SIZE);
    } else if (tcp) {
        value_integer(result, tcp_checksum(bytes.data, bytes.length));
    } else if (hash) {
        int64_t modulus = val_int(size);
        uint32_t h = name_hash(bytes.data, bytes.length);
        // Reduces the 32-bit name hash modulo size, so size 100 maps hash 1234 to 34; a size of 0,
        // 1 or below gives 0 without dividing.
        value_integer(result, modulus > 1 ? int64_t(h % uint64_t(modulus)) : 0);
    } else {
        // With no refinements, the result is the 24-bit checksum, which is 0 for empty data.
        value_integer(result, crc24_sum(bytes.data, bytes.length));
    }
}

}  // namespace vemla

// The inflate decoder against zlib's deflate (every level and strategy, stored, fixed and
// dynamic blocks, flush points), against hand-made streams (long codes, small distances,
// literal-only blocks) and against hostile streams and random mutations, which must fail
// cleanly; then compress's format and the two natives.
#include "natives/scalar/compress.hpp"

#include "core/series.hpp"
#include "eval/natives.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace vemla;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- data and zlib streams ----------------------------------------------------------------

Bytes random_bytes(size_t n, uint32_t seed) {
    // Each byte is the low eight bits of one draw from a seeded generator, so the same seed always
    // gives the same bytes and a failing case can be replayed. Such data hardly compresses.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

// Words from a small vocabulary with spaces and line breaks: compresses like prose or code.
Bytes text_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> words;
    for (int i = 0; i < 300; i++) {
        std::string w;
        // Words are 2 to 10 letters long, since rng() % 9 gives 0 to 8.
        int len = 2 + int(rng() % 9);
        for (int k = 0; k < len; k++) w += char('a' + rng() % 26);
        words.push_back(w);
    }
    Bytes b;
    b.reserve(n + 16);
    while (b.size() < n) {
        // Skewed choice so that some words are frequent and codes get long and short.
        size_t r = rng() % 300;
        // The square skews choices toward low indices. For example, r = 150 gives index 75, so
        // half of all draws land in the first quarter of the vocabulary. The largest index is 299
        // * 299 / 300 = 298, which stays within the 300 words.
        const std::string& w = words[(r * r) / 300];
        b.insert(b.end(), w.begin(), w.end());
        // About one separator in twelve is a line break. The rest are spaces.
        b.push_back(rng() % 12 == 0 ? '\n' : ' ');
    }
    // The loop can overshoot n by at most one word plus its separator, which is no more than 11
    // bytes and fits the n + 16 reservation. The resize trims the result to exactly n bytes.
    b.resize(n);
    return b;
}

// Repeats with every short period and long runs: exercises overlapping copies.
Bytes pattern_bytes(size_t n) {
    Bytes b;
    // The period cycles 1, 2, ..., 40 and then returns to 1, because 40 % 40 + 1 = 1. Each round
    // writes up to 300 patterned bytes followed by up to 1000 zeros, and both loops stop as soon
    // as n bytes exist.
    for (int period = 1; b.size() < n; period = period % 40 + 1) {
        for (int k = 0; k < 300 && b.size() < n; k++) b.push_back(uint8_t('A' + k % period));
        for (int k = 0; k < 1000 && b.size() < n; k++) b.push_back(0);
    }
    return b;
}

// Window bits 15 ask for a zlib wrapper with a 32 KB window. With flush_every set, the input goes
// in pieces of that size with a flush after each piece, and the last piece always gets Z_FINISH.
Bytes zlib_deflate(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY,
                   size_t flush_every = 0) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
    // The whole stream must fit in this one buffer, because avail_out is set only once.
    // deflateBound covers a single call, so each flush piece gets 16 more bytes for its block
    // markers, plus 64 bytes of slack.
    Bytes out(deflateBound(&z, uLong(data.size())) + 64 + (flush_every ? data.size() / flush_every * 16 : 0));
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    size_t at = 0;
    int round = 0;
    do {
        // For empty data the piece is 0 and `at` already equals the size. The do-while still makes
        // one Z_FINISH call, so an empty input also yields a complete stream.
        size_t piece = flush_every ? std::min(flush_every, data.size() - at) : data.size() - at;
        z.next_in = const_cast<Bytes::value_type*>(data.data()) + at;
        z.avail_in = uInt(piece);
        at += piece;
        int flush = at == data.size() ? Z_FINISH
                    : round++ % 3 == 0  ? Z_SYNC_FLUSH
                    : round % 3 == 1    ? Z_FULL_FLUSH
                                        : Z_PARTIAL_FLUSH;
        int rc = deflate(&z, flush);
        // A Z_BUF_ERROR here would mean the output buffer ran out of room.
        EXPECT_TRUE(rc == Z_OK || rc == Z_STREAM_END);
    } while (at < data.size());
    // total_out counts every byte deflate wrote across all the calls.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Callers that only want the status leave out `out`, and the output then goes into a local scratch
// vector.
InflateStatus decode(const Bytes& stream, Bytes* out = nullptr, size_t limit = DECOMPRESS_LIMIT) {
    Bytes scratch;
    return inflate_zlib_vector(stream.data(), stream.size(), out ? out : &scratch, limit);
}

// ---- hand-made streams --------------------------------------------------------------------

constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
// These are the deflate format's length codes 257 to 285: the base length and extra-bit count for
// each. Code 285 alone gives 258 with no extra bits.
constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The base distances of distance codes 0 to 29. DIST_EXTRA gives the extra bits each code carries.
constexpr uint16_t DIST_BASE[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic header sends the 19 code-length code lengths, three bits each.
constexpr uint8_t CODELEN_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Writes bits least significant first, Huffman codes most significant first.
struct BitWriter {
    // Complete bytes written so far.
    Bytes out;
    // The byte being filled. Its low `used` bits are valid.
    uint32_t acc = 0;
    int used = 0;

    // Sends the low n bits of value, least significant first. A full byte moves to `out` as soon
    // as eight bits are in `acc`.
    void put(uint32_t value, int n) {
        for (int i = 0; i < n; i++) {
            acc |= ((value >> i) & 1) << used;
            if (++used == 8) flush();
        }
    }
    // Huffman codes go most significant bit first, so the bits are handed to put one at a time
    // from the top.
    void code(uint32_t code, int len) {
        for (int i = len - 1; i >= 0; i--) put((code >> i) & 1, 1);
    }
    void flush() {
        out.push_back(uint8_t(acc));
        acc = 0;
        used = 0;
    }
    // Pads a partial last byte with zero bits.
    Bytes finish() {
        if (used) flush();
        return out;
    }
};

// A canonical Huffman code given by its lengths.
struct Code {
    // The code length of each symbol, where 0 means the symbol has no code. Every length must be
    // at most 15, because count has 16 slots.
    std::vector<uint8_t> lens;
    // The canonical code value of each symbol, meaningful only where its length is nonzero.
    std::vector<uint32_t> codes;
    explicit Code(std::vector<uint8_t> l) : lens(std::move(l)), codes(lens.size()) {
        int count[16] = {};
        for (auto x : lens) count[x]++;
        // Symbols of length 0 must not push the first code of any length forward.
        count[0] = 0;
        uint32_t next[16] = {}, code = 0;
        for (int len = 1; len < 16; len++) {
            // The first code of each length is (first code of the previous length + number of
            // codes of that length) shifted left. For example, lengths {2, 1, 3, 3} give first
            // codes 0, 2 and 6 for lengths 1 to 3, so symbol 1 is 0, symbol 0 is 10, and symbols 2
            // and 3 are 110 and 111. Over-full length sets still get values, with collisions,
            // which the hostile streams rely on.
            code = (code + count[len - 1]) << 1;
            next[len] = code;
        }
        for (size_t s = 0; s < lens.size(); s++)
            if (lens[s]) codes[s] = next[lens[s]]++;
    }
    // The ASSERTs end the test if the symbol is out of range or has no code, so no stray bits are
    // written.
    void write(BitWriter& w, int sym) const {
        ASSERT_LT(size_t(sym), lens.size());
        ASSERT_NE(lens[sym], 0) << "symbol " << sym << " has no code";
        w.code(codes[sym], lens[sym]);
    }
};

Code fixed_lit() {
    std::vector<uint8_t> l(288);
    // The deflate format's fixed literal/length code: 8, 9, 7 and 8 bits for the four ranges. It
    // includes 286 and 287, which have codes but may never appear in a stream.
    for (int i = 0; i < 288; i++) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return Code(l);
}
// Thirty-two 5-bit codes. Like 286 and 287, distance codes 30 and 31 have bit patterns but are not
// valid in a stream.
Code fixed_dist() { return Code(std::vector<uint8_t>(32, 5)); }

// Writes the symbols of one block and keeps the output a correct decoder must give.
struct BlockWriter {
    // The writer, the codes and the expected output are held by reference and must outlive this
    // struct. Several blocks can share one `expect`.
    BitWriter& w;
    const Code& lit;
    const Code& dist;
    Bytes& expect;

    void literal(uint8_t b) {
        lit.write(w, b);
        expect.push_back(b);
    }
    // The search picks the largest base that is not above the length. For example, length 100
    // lands on base 99, symbol 279, with value 1 sent in 4 extra bits. Distance 40 lands on code
    // 10, base 33, with value 7 sent in 4 extra bits.
    void match(int length, int distance) {
        int i = 28;
        while (LENGTH_BASE[i] > length) i--;
        lit.write(w, 257 + i);
        w.put(uint32_t(length - LENGTH_BASE[i]), LENGTH_EXTRA[i]);
        int j = 29;
        while (DIST_BASE[j] > distance) j--;
        dist.write(w, j);
        w.put(uint32_t(distance - DIST_BASE[j]), DIST_EXTRA[j]);
        // Bytes are copied one at a time from the growing expectation. When distance < length, the
        // copy reads bytes it just wrote, which repeats the last `distance` bytes, as a decoder
        // must. The distance must not exceed the bytes already in `expect`.
        for (int k = 0; k < length; k++) expect.push_back(expect[expect.size() - size_t(distance)]);
    }
    void end() { lit.write(w, 256); }
};

// A dynamic block header whose code-length code gives each length 0 to 15 a four-bit code.
void dynamic_header(BitWriter& w, const std::vector<uint8_t>& lit, const std::vector<uint8_t>& dist) {
    // HLIT and HDIST are sent as counts minus 257 and minus 1. The vectors must therefore hold 257
    // to 288 and 1 to 32 lengths.
    w.put(uint32_t(lit.size() - 257), 5);
    w.put(uint32_t(dist.size() - 1), 5);
    // HCLEN 15 means all 19 code-length code lengths follow.
    w.put(19 - 4, 4);
    std::vector<uint8_t> cl(19, 4);
    // Sixteen four-bit codes for lengths 0 to 15 use exactly the whole code space (16 * 1/16 = 1).
    // The repeat symbols 16 to 18 get no code, so every length is sent as a plain symbol.
    cl[16] = cl[17] = cl[18] = 0;
    for (int i = 0; i < 19; i++) w.put(cl[CODELEN_ORDER[i]], 3);
    Code code(cl);
    for (auto l : lit) code.write(w, l);
    for (auto l : dist) code.write(w, l);
}

// 0x78 0x9c is the usual zlib header (deflate, 32 KB window), and 0x789c is divisible by 31 as the
// header check requires. The Adler-32 of the expected output follows the deflate data, most
// significant byte first.
Bytes zlib_wrap(const Bytes& deflate, const Bytes& output) {
    Bytes s = {0x78, 0x9c};
    s.insert(s.end(), deflate.begin(), deflate.end());
    uint32_t a = uint32_t(adler32(1, output.data(), uInt(output.size())));
    for (int i = 3; i >= 0; i--) s.push_back(uint8_t(a >> (8 * i)));
    return s;
}

}  // namespace

// ---- valid streams ------------------------------------------------------------------------

TEST(Inflate, DecodesZlibOutputAtEveryLevelAndStrategy) {
    // The inputs cover empty data, single bytes, compressible text, incompressible noise, long
    // runs, and a mix of all three in one stream.
    struct { const char* name; Bytes data; } sets[] = {
        {"empty", {}},
        {"one byte", {'x'}},
        {"short text", text_bytes(200, 1)},
        {"text", text_bytes(150000, 2)},
        {"random", random_bytes(100000, 3)},
        {"patterns", pattern_bytes(120000)},
        {"mixed", [] {
             Bytes b = text_bytes(40000, 4);
             Bytes r = random_bytes(40000, 5);
             b.insert(b.end(), r.begin(), r.end());
             Bytes p = pattern_bytes(40000);
             b.insert(b.end(), p.begin(), p.end());
             return b;
         }()},
    };
    std::set<int> first_block_types;
    for (auto& set : sets) {
        for (int level : {0, 1, 6, 9}) {
            for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
                Bytes stream = zlib_deflate(set.data, level, strategy);
                // In the first deflate byte, bit 0 is BFINAL and bits 1 and 2 are the block type.
                // Recording the type shows which block kinds the loop actually produced.
                if (stream.size() > 2) first_block_types.insert((stream[2] >> 1) & 3);
                Bytes out;
                ASSERT_EQ(decode(stream, &out), InflateStatus::ok)
                    << set.name << " level " << level << " strategy " << strategy;
                ASSERT_TRUE(out == set.data)
                    << set.name << " level " << level << " strategy " << strategy;
                // Into a buffer that cannot grow (the decoder wants room for one more match
                // past the end), and the whole stream is used, Adler-32 included.
                Bytes fixed(set.data.size() + 300);
                // The output starts empty in a vector of fixed size, and the growth callback
                // refuses every request, so the decoder must finish within the given room.
                InflateOutput o{fixed.data(), 0, fixed.size(),
                                [](InflateOutput*, size_t) { return false; }, nullptr};
                size_t consumed = 0;
                ASSERT_EQ(inflate_zlib(stream.data(), stream.size(), &o, DECOMPRESS_LIMIT, &consumed),
                          InflateStatus::ok);
                EXPECT_EQ(o.length, set.data.size());
                // The consumed count must equal the stream size, trailer included, so the decoder
                // neither stops early nor reads beyond the end.
                EXPECT_EQ(consumed, stream.size());
            }
        }
    }
    // Only a combination of levels and inputs yields all three block types. Level 0 gives stored
    // blocks, Z_FIXED gives fixed blocks, and the others give dynamic blocks.
    EXPECT_EQ(first_block_types, (std::set<int>{0, 1, 2}));  // stored, fixed and dynamic
}

TEST(Inflate, DecodesLargeInputs) {
    // These sizes are far beyond the 32 KB window and the 65535-byte stored-block limit, so the
    // streams contain many blocks and long-distance matches.
    Bytes text = text_bytes(5 << 20, 11);
    Bytes random = random_bytes(3 << 20, 12);
    Bytes zeros(8 << 20, 0);
    for (const Bytes* data : {&text, &random, &zeros}) {
        for (int level : {0, 1, 6, 9}) {
            if (level == 9 && data == &text) continue;  // slow to make, adds nothing over 6
            Bytes out;
            ASSERT_EQ(decode(zlib_deflate(*data, level), &out), InflateStatus::ok) << level;
            ASSERT_TRUE(out == *data) << "level " << level << " size " << data->size();
        }
    }
}

// Flushes put empty stored blocks (byte-aligned) and empty fixed blocks between the data
// blocks; changing the level midway mixes stored and compressed blocks.
TEST(Inflate, DecodesFlushPointsAndMixedBlocks) {
    Bytes data = text_bytes(60000, 21);
    // Flushing after every single byte gives tens of thousands of tiny blocks. With 16384, full
    // pieces are flushed.
    for (size_t every : {1u, 7u, 1000u, 16384u}) {
        Bytes out;
        ASSERT_EQ(decode(zlib_deflate(data, 6, Z_DEFAULT_STRATEGY, every), &out), InflateStatus::ok)
            << every;
        ASSERT_EQ(out, data);
    }
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 6), Z_OK);
    // The buffer is big enough that no Z_NO_FLUSH call runs out of room. That is why every call
    // can be required to return Z_OK.
    Bytes stream(200000);
    z.next_out = stream.data();
    z.avail_out = uInt(stream.size());
    Bytes random = random_bytes(30000, 22);
    Bytes expect;
    for (int round = 0; round < 6; round++) {
        const Bytes& piece = round % 2 ? random : data;
        // Level 0 at rounds 0 and 3 and level 9 otherwise, so stored and compressed blocks
        // alternate within one stream.
        ASSERT_EQ(deflateParams(&z, round % 3 == 0 ? 0 : 9, Z_DEFAULT_STRATEGY), Z_OK);
        z.next_in = const_cast<uint8_t*>(piece.data());
        z.avail_in = uInt(piece.size());
        ASSERT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
        expect.insert(expect.end(), piece.begin(), piece.end());
    }
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    stream.resize(z.total_out);
    deflateEnd(&z);
    Bytes out;
    ASSERT_EQ(decode(stream, &out), InflateStatus::ok);
    EXPECT_EQ(out, expect);
}

// Every match distance from 1 to 40 and lengths across the whole range, in fixed blocks:
// copies that overlap their own output by any amount.
TEST(Inflate, OverlappingCopiesOfEveryShortDistance) {
    Code lit = fixed_lit(), dist = fixed_dist();
    BitWriter w;
    Bytes expect;
    BlockWriter b{w, lit, dist, expect};
    // BFINAL 1, then block type 1 (fixed Huffman), in two bits.
    w.put(1, 1);
    w.put(1, 2);
    // Forty literals from 'a' upward give every distance up to 40 some history to copy from.
    for (int i = 0; i < 40; i++) b.literal(uint8_t('a' + i % 26 + (i / 26)));
    for (int distance = 1; distance <= 40; distance++)
        for (int length : {3, 4, 7, 8, 9, 15, 16, 17, 31, 100, 257, 258}) b.match(length, distance);
    // A run at distance 1 of the longest length, which repeats one byte 258 times.
    b.match(258, 1);
    b.end();
    Bytes out;
    ASSERT_EQ(decode(zlib_wrap(w.finish(), expect), &out), InflateStatus::ok);
    EXPECT_EQ(out, expect);
}

// Codes of up to 15 bits in both alphabets go through the second-level tables.  The code
// lengths form a ladder 1, 2, ..., 15, 15 (a complete code).
TEST(Inflate, LongCodesInDynamicBlocks) {
    std::vector<uint8_t> litlens(286, 0), distlens(30, 0);
    // Literals 0, 19, ..., 228 get lengths 1 to 13. Together with 14, 15 and 15 below, the sum 1/2
    // + ... + 1/2^13 + 1/2^14 + 2/2^15 equals exactly 1.
    for (int i = 0; i < 13; i++) litlens[i * 19] = uint8_t(i + 1);  // literals 0, 19, 38, ...
    litlens[257] = 14;   // length 3
    litlens[256] = 15;   // end of block
    litlens[285] = 15;   // length 258
    // Distance codes 0, 2, ..., 28 get lengths 1 to 15, and code 29 gets a second 15. The sum is
    // again 1.
    for (int i = 0; i < 15; i++) distlens[i * 2] = uint8_t(i + 1);  // distance codes 0, 2, 4, ...
    distlens[29] = 15;
    Code lit(litlens), dist(distlens);
    BitWriter w;
    Bytes expect;
    BlockWriter b{w, lit, dist, expect};
    w.put(1, 1);
    // Block type 2, dynamic.
    w.put(2, 2);
    dynamic_header(w, litlens, distlens);
    std::mt19937 rng(5);
    // Only literals that have codes are used. The 30000 bytes give enough history for the largest
    // base distance, 24577.
    for (int i = 0; i < 30000; i++) b.literal(uint8_t((rng() % 13) * 19));
    // Matches with each distance code: base distances of the even codes and of code 29.
    for (int code = 0; code < 30; code++) {
        if (!distlens[code]) continue;
        b.match(3, DIST_BASE[code]);
        b.match(258, DIST_BASE[code]);
    }
    for (int i = 0; i < 13; i++) b.literal(uint8_t(i * 19));
    b.end();
    Bytes out;
    ASSERT_EQ(decode(zlib_wrap(w.finish(), expect), &out), InflateStatus::ok);
    EXPECT_EQ(out, expect);
}

// A dynamic block may have no distance codes at all (literals only), or a single one-bit
// distance code; several stored blocks of up to 65535 bytes may follow one another.
TEST(Inflate, SparseCodesAndStoredBlocks) {
    // Here 'x' and end of block have one bit each, a complete code of two symbols.
    std::vector<uint8_t> litlens(257, 0);
    litlens['x'] = 1;
    litlens[256] = 1;
    {
        // The distance code has a single length of 0, so no distance symbol exists. none_code is
        // never written because the block holds only literals.
        Code lit(litlens), none_code(std::vector<uint8_t>(1, 0));
        BitWriter w;
        Bytes expect;
        BlockWriter b{w, lit, none_code, expect};
        w.put(1, 1);
        w.put(2, 2);
        dynamic_header(w, litlens, {0});
        for (int i = 0; i < 10; i++) b.literal('x');
        b.end();
        Bytes out;
        ASSERT_EQ(decode(zlib_wrap(w.finish(), expect), &out), InflateStatus::ok);
        EXPECT_EQ(out, Bytes(10, 'x'));
    }
    {
        std::vector<uint8_t> l = litlens;
        // Lengths 2, 1 and 2 for 'x', end of block and symbol 257 sum to 1/4 + 1/2 + 1/4 = 1.
        l['x'] = 2;
        l.resize(258);
        l[257] = 2;  // length 3
        // A single distance code one bit long, which the format allows.
        std::vector<uint8_t> d = {1};
        Code lit(l), dist(d);
        BitWriter w;
        Bytes expect;
        BlockWriter b{w, lit, dist, expect};
        w.put(1, 1);
        w.put(2, 2);
        dynamic_header(w, l, d);
        b.literal('x');
        b.match(3, 1);
        b.end();
        Bytes out;
        ASSERT_EQ(decode(zlib_wrap(w.finish(), expect), &out), InflateStatus::ok);
        EXPECT_EQ(out, Bytes(4, 'x'));
    }
    {
        // Each stored block starts on a byte: its header bits, padding, then the lengths.
        Bytes big = random_bytes(65535, 9), expect, s;
        auto stored = [&](bool final, uint16_t n) {
            // The header byte holds BFINAL in bit 0 and type 00 in bits 1 and 2. Its remaining
            // bits are the padding to the byte boundary.
            s.push_back(final ? 1 : 0);
            // LEN and then NLEN, its ones' complement, each little-endian. A LEN of 0 is a valid
            // empty block.
            s.insert(s.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
            s.insert(s.end(), big.begin(), big.begin() + n);
            expect.insert(expect.end(), big.begin(), big.begin() + n);
        };
        stored(false, 65535);
        stored(false, 0);
        stored(false, 1000);
        stored(true, 65535);
        Bytes out;
        ASSERT_EQ(decode(zlib_wrap(s, expect), &out), InflateStatus::ok);
        EXPECT_TRUE(out == expect);
    }
}

// ---- hostile streams ----------------------------------------------------------------------

namespace {

// A dynamic block header written field by field: nlit and ndist as counts, the code-length
// code's lengths in transmission order, then (symbol, extra value) pairs of that code.
Bytes raw_dynamic(unsigned nlit, unsigned ndist, const std::vector<uint8_t>& cl_in_order,
                  const std::vector<std::pair<int, uint32_t>>& lengths) {
    // No field is checked, so counts, code-length code lengths and symbols can break the format on
    // purpose.
    BitWriter w;
    w.put(1, 1);
    w.put(2, 2);
    w.put(nlit - 257, 5);
    w.put(ndist - 1, 5);
    // HCLEN is the number of code-length lengths sent minus 4, so cl_in_order must hold 4 to 19
    // entries.
    w.put(uint32_t(cl_in_order.size() - 4), 4);
    std::vector<uint8_t> cl(19, 0);
    for (size_t i = 0; i < cl_in_order.size(); i++) {
        w.put(cl_in_order[i], 3);
        // Entries are given in transmission order. Position i sets the length of symbol
        // CODELEN_ORDER[i], so entry 0 is symbol 16 and entry 3 is symbol 0.
        cl[CODELEN_ORDER[i]] = cl_in_order[i];
    }
    Code code(cl);
    for (auto [sym, extra] : lengths) {
        if (code.lens[sym] == 0) break;  // the header is already invalid here
        code.write(w, sym);
        // The repeat symbols carry 2, 3 or 7 extra bits. For symbol 18 this means 11 to 138 zeros.
        if (sym == 16) w.put(extra, 2);
        if (sym == 17) w.put(extra, 3);
        if (sym == 18) w.put(extra, 7);
    }
    // Eight zero bytes leave the decoder enough bits to reach the flawed field, so the expected
    // error shows instead of truncated.
    for (int i = 0; i < 8; i++) w.put(0, 8);  // filler, so the failure is not truncation
    return zlib_wrap(w.finish(), {});
}

// Lengths given as plain symbols 0..15 under the four-bit code-length code.
std::vector<std::pair<int, uint32_t>> plain(const std::vector<uint8_t>& lens) {
    std::vector<std::pair<int, uint32_t>> out;
    // Each length is its own symbol with no extra bits. This only works under a code-length code
    // that has codes for 0 to 15.
    for (auto l : lens) out.push_back({l, 0});
    return out;
}

const std::vector<uint8_t> FOUR_BIT_CL = [] {
    std::vector<uint8_t> v(19);
    // This matches dynamic_header's code-length code, written in transmission order: positions 0
    // to 2 (symbols 16, 17 and 18) get 0, and every other position gets 4.
    for (int i = 0; i < 19; i++) v[i] = CODELEN_ORDER[i] < 16 ? 4 : 0;
    return v;
}();

// Literal/length lengths: 'a' and end of block 1 bit each... plus a distance code list.
std::vector<uint8_t> lens_with(std::vector<std::pair<int, uint8_t>> set, size_t n) {
    // Returns n zero lengths, except for the listed symbols.
    std::vector<uint8_t> v(n, 0);
    for (auto [sym, len] : set) v[size_t(sym)] = len;
    return v;
}

// body writes the symbols of one fixed block. The end-of-block code and filler follow. The
// Adler-32 is that of claimed_output, which is empty by default. The stream is expected to fail
// before the check is reached.
Bytes fixed_stream(const std::function<void(BitWriter&, const Code&, const Code&)>& body,
                   const Bytes& claimed_output = {}) {
    Code lit = fixed_lit(), dist = fixed_dist();
    BitWriter w;
    w.put(1, 1);
    w.put(1, 2);
    body(w, lit, dist);
    lit.write(w, 256);
    for (int i = 0; i < 8; i++) w.put(0, 8);
    Bytes s = {0x78, 0x9c};
    Bytes d = w.finish();
    s.insert(s.end(), d.begin(), d.end());
    uint32_t a = uint32_t(adler32(1, claimed_output.data(), uInt(claimed_output.size())));
    for (int i = 3; i >= 0; i--) s.push_back(uint8_t(a >> (8 * i)));
    return s;
}

}  // namespace

TEST(Inflate, RejectsHostileStreams) {
    Bytes good = zlib_deflate(text_bytes(3000, 31), 6);
    Bytes bad_adler = good;
    bad_adler.back() ^= 1;
    Bytes no_adler(good.begin(), good.end() - 4);
    Bytes bad_magic = good;
    // The first byte's window field is changed. The byte is still deflate, but the header no
    // longer passes the check.
    bad_magic[0] = 0x68;  // also deflate, but a 16 KB window: not accepted
    Bytes bad_check = good;
    // Flipping a bit of the second byte makes the header no longer a multiple of 31.
    bad_check[1] ^= 1;

    auto stored = [](std::initializer_list<uint8_t> tail) {
        // 0x01 is a final stored block. The tail supplies LEN, NLEN and the data.
        Bytes s = {0x78, 0x9c, 0x01};
        s.insert(s.end(), tail);
        return s;
    };

    const std::vector<uint8_t> lit_a_end = lens_with({{'a', 1}, {256, 1}}, 257);
    struct { const char* name; Bytes stream; InflateStatus expect; } cases[] = {
        {"empty", {}, InflateStatus::truncated},
        {"one byte", {0x78}, InflateStatus::truncated},
        {"header only", {0x78, 0x9c}, InflateStatus::truncated},
        {"wrong first byte", bad_magic, InflateStatus::bad_header},
        {"header check", bad_check, InflateStatus::bad_header},
        {"preset dictionary", {0x78, 0xbb, 0, 0, 0, 1, 3, 0}, InflateStatus::bad_header},
        {"block type 3", {0x78, 0x9c, 0x07, 0, 0, 0, 0, 0, 0, 0, 0}, InflateStatus::bad_block_type},
        {"stored length check", stored({5, 0, 0xfa, 0xfe, 1, 2, 3, 4, 5}),
         InflateStatus::bad_stored_length},
        {"stored data cut", stored({5, 0, 0xfa, 0xff, 1, 2}), InflateStatus::truncated},
        {"stored header cut", stored({5, 0, 0xfa}), InflateStatus::truncated},
        {"no adler", no_adler, InflateStatus::truncated},
        {"adler mismatch", bad_adler, InflateStatus::bad_checksum},
        {"match before the start",
         fixed_stream([](BitWriter& w, const Code& lit, const Code& dist) {
             // A length-3 match at distance 1 comes first, so no output exists to copy from.
             lit.write(w, 257);
             dist.write(w, 0);
         }),
         InflateStatus::bad_distance},
        {"distance one past the output",
         fixed_stream([](BitWriter& w, const Code& lit, const Code& dist) {
             for (int i = 0; i < 3; i++) lit.write(w, 'a');
             lit.write(w, 257);
             dist.write(w, 3);  // distance 4
         }),
         InflateStatus::bad_distance},
        {"length symbol 286",
         fixed_stream([](BitWriter& w, const Code& lit, const Code&) {
             lit.write(w, 'a');
             // 286 has a code in the fixed table but is outside the length alphabet.
             lit.write(w, 286);
         }),
         InflateStatus::bad_symbol},
        {"distance symbol 30",
         fixed_stream([](BitWriter& w, const Code& lit, const Code& dist) {
             lit.write(w, 'a');
             lit.write(w, 257);
             dist.write(w, 30);
         }),
         InflateStatus::bad_symbol},
        {"distance symbol 31",
         fixed_stream([](BitWriter& w, const Code& lit, const Code& dist) {
             lit.write(w, 'a');
             lit.write(w, 257);
             dist.write(w, 31);
         }),
         InflateStatus::bad_symbol},
        {"too many length codes", raw_dynamic(287, 1, FOUR_BIT_CL, {}),
         InflateStatus::bad_code_lengths},
        {"too many distance codes", raw_dynamic(257, 31, FOUR_BIT_CL, {}),
         InflateStatus::bad_code_lengths},
        {"over-full code-length code", raw_dynamic(257, 1, {0, 0, 0, 1, 1, 1}, {}),
         InflateStatus::bad_code_lengths},
        {"incomplete code-length code", raw_dynamic(257, 1, {0, 0, 0, 2, 2, 2}, {}),
         InflateStatus::bad_code_lengths},
        {"single code-length code", raw_dynamic(257, 1, {0, 0, 0, 1}, {}),
         InflateStatus::bad_code_lengths},
        {"repeat with nothing before", raw_dynamic(257, 1, [] {
             std::vector<uint8_t> v(19, 0);
             // Symbol 16 repeats the previous length, but it comes first, so there is nothing to
             // repeat.
             v[0] = 1;  // 16
             v[3] = 1;  // 0
             return v;
         }(), {{16, 0}}),
         InflateStatus::bad_code_lengths},
        {"zero run past the end", raw_dynamic(257, 1, [] {
             std::vector<uint8_t> v(19, 0);
             v[2] = 1;  // 18
             v[3] = 1;  // 0
             // Each 18 with extra 127 means 138 zeros, so three of them ask for 414 lengths where
             // only 258 are declared.
             return v;
         }(), {{18, 127}, {18, 127}, {18, 127}}),
         InflateStatus::bad_code_lengths},
        {"no end-of-block code",
         raw_dynamic(257, 1, FOUR_BIT_CL, plain([] {
             // 'a' and 'b' fill the literal code completely, but symbol 256 gets length 0. The
             // appended 1 is the single distance length.
             auto v = lens_with({{'a', 1}, {'b', 1}}, 257);
             v.push_back(1);
             return v;
         }())),
         InflateStatus::bad_code_lengths},
        {"over-full literal code",
         raw_dynamic(257, 1, FOUR_BIT_CL, plain([] {
             auto v = lens_with({{'a', 1}, {'b', 1}, {256, 1}}, 257);
             v.push_back(1);
             return v;
         }())),
         InflateStatus::bad_code_lengths},
        {"incomplete literal code",
         raw_dynamic(257, 1, FOUR_BIT_CL, plain([] {
             // Two two-bit codes use only half of the code space.
             auto v = lens_with({{'a', 2}, {256, 2}}, 257);
             v.push_back(1);
             return v;
         }())),
         InflateStatus::bad_code_lengths},
        {"incomplete distance code",
         raw_dynamic(257, 2, FOUR_BIT_CL, plain([&] {
             auto v = lit_a_end;
             v.push_back(1);
             // Distance lengths 1 and 2 sum to 3/4. A single one-bit code is allowed, but two
             // codes must fill the space.
             v.push_back(2);
             return v;
         }())),
         InflateStatus::bad_code_lengths},
    };
    for (auto& c : cases) {
        Bytes out;
        // gtest builds the message only when the check fails, so the second decode runs only to
        // name the wrong status.
        EXPECT_EQ(decode(c.stream, &out), c.expect)
            << c.name << ": got " << inflate_status_name(decode(c.stream, &out));
    }
}

// The unused half of a one-code distance table is an invalid code, not a crash.
TEST(Inflate, UnusedCodeOfASingleCodeTable) {
    // 'x' has 2 bits, end of block 2 and length 3 has 1, which is complete. The single distance
    // code has length 1 and is the bit 0.
    std::vector<uint8_t> l = lens_with({{'x', 2}, {256, 2}, {257, 1}}, 258);
    Code lit(l);
    BitWriter w;
    w.put(1, 1);
    w.put(2, 2);
    dynamic_header(w, l, {1});
    lit.write(w, 'x');
    lit.write(w, 257);
    // A 1 bit selects the half of the one-bit distance table that no symbol owns.
    w.put(1, 1);  // the distance code 1, which does not exist
    for (int i = 0; i < 8; i++) w.put(0, 8);
    EXPECT_EQ(decode(zlib_wrap(w.finish(), {'x', 'x', 'x', 'x'})), InflateStatus::bad_symbol);
}

// Every cut of a valid stream fails; none reads past its end (the sanitizer build checks).
TEST(Inflate, EveryTruncationFails) {
    for (int level : {0, 1, 9}) {
        Bytes stream = zlib_deflate(text_bytes(5000, 41), level);
        for (size_t cut = 0; cut < stream.size(); cut++) {
            Bytes part(stream.begin(), stream.begin() + cut);
            // Shrinking the allocation makes it end exactly at the cut, so any read beyond the cut
            // leaves the allocation.
            part.shrink_to_fit();
            ASSERT_NE(decode(part), InflateStatus::ok) << "level " << level << " cut " << cut;
        }
    }
}

TEST(Inflate, OutputLimit) {
    Bytes zeros(1 << 20, 0);
    Bytes stream = zlib_deflate(zeros, 6);
    Bytes out;
    // A limit equal to the exact output size is accepted.
    EXPECT_EQ(decode(stream, &out, zeros.size()), InflateStatus::ok);
    EXPECT_EQ(out.size(), zeros.size());
    // One byte less fails, and the output already written stays within the limit.
    EXPECT_EQ(decode(stream, &out, zeros.size() - 1), InflateStatus::too_large);
    EXPECT_LE(out.size(), zeros.size() - 1);
    EXPECT_EQ(decode(stream, &out, 0), InflateStatus::too_large);
    Bytes stored = zlib_deflate(random_bytes(100, 1), 0);
    EXPECT_EQ(decode(stored, &out, 99), InflateStatus::too_large);
    EXPECT_EQ(decode(stored, &out, 100), InflateStatus::ok);
    // Z_HUFFMAN_ONLY gives a block with literals only, so the limit is checked on the literal path
    // and not only on copies.
    Bytes literals = zlib_deflate(text_bytes(100, 1), 6, Z_HUFFMAN_ONLY);
    EXPECT_EQ(decode(literals, &out, 99), InflateStatus::too_large);
    // Output appended to a buffer that already holds bytes counts them against the limit.
    Bytes text = text_bytes(1000, 2);
    Bytes text_stream = zlib_deflate(text, 6);
    for (size_t limit : {1100u, 1099u}) {
        Bytes held(100, 'x');
        held.resize(2000);
        // The buffer begins with 100 bytes held and 2000 bytes of room. The limit applies to the
        // total, so 100 + 1000 = 1100 just fits and 1099 does not.
        InflateOutput o{held.data(), 100, held.size(), [](InflateOutput*, size_t) { return false; },
                        nullptr};
        InflateStatus st = inflate_zlib(text_stream.data(), text_stream.size(), &o, limit);
        EXPECT_EQ(st, limit == 1100 ? InflateStatus::ok : InflateStatus::too_large) << limit;
        // The held bytes stay as they were, whether or not decoding succeeds.
        EXPECT_EQ(Bytes(held.begin(), held.begin() + 100), Bytes(100, 'x'));
        if (st == InflateStatus::ok) {
            EXPECT_EQ(o.length, size_t(1100));
            EXPECT_TRUE(Bytes(held.begin() + 100, held.begin() + 1100) == text);
        }
    }
    // A bomb: 64 MB of zeros in about 64 KB stops at the limit.
    Bytes bomb = zlib_deflate(Bytes(64 << 20, 0), 9);
    EXPECT_LT(bomb.size(), size_t(100000));
    EXPECT_EQ(decode(bomb, &out, 1 << 20), InflateStatus::too_large);
    EXPECT_LE(out.size(), size_t(1 << 20));
    // decompress_bytes with the same limit reports the failure as a null result.
    EXPECT_EQ(decompress_bytes(bomb.data(), bomb.size(), 1 << 20), nullptr);
}

namespace {

// zlib's own verdict on a stream, as a second opinion: the output, or nothing.
bool zlib_inflate(const Bytes& s, size_t limit, Bytes* out) {
    // The buffer is one byte larger than the limit. Output longer than the limit then either fails
    // with an error or fills all limit + 1 bytes, and both cases count as invalid.
    out->assign(limit + 1, 0);
    uLongf n = uLongf(out->size());
    int rc = uncompress(out->data(), &n, s.data(), uLong(s.size()));
    out->resize(rc == Z_OK ? n : 0);
    return rc == Z_OK && n <= limit;
}

}  // namespace

// Random damage to valid streams never crashes, and the decoder agrees with zlib's inflate on
// what is a valid stream and on its output.
TEST(Inflate, MutatedStreamsFailCleanly) {
    std::vector<Bytes> seeds = {
        zlib_deflate(text_bytes(4000, 51), 6),
        zlib_deflate(text_bytes(4000, 52), 6, Z_FIXED),
        zlib_deflate(pattern_bytes(6000), 9),
        zlib_deflate(random_bytes(300, 53), 0),
        zlib_deflate(text_bytes(3000, 54), 1, Z_DEFAULT_STRATEGY, 500),
    };
    std::mt19937 rng(1234);
    int decoded = 0;  // mutations that left a valid stream (in padding bits, say)
    // Each round copies a seed and applies one to four random edits before comparing both
    // decoders.
    for (int round = 0; round < 20000; round++) {
        Bytes s = seeds[rng() % seeds.size()];
        int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits && !s.empty(); e++) {
            // When the stream has more than two bytes, `at` falls in [2, size - 1], so the two
            // header bytes are kept. Otherwise it is 2 and is clamped to the last byte below.
            size_t at = 2 + rng() % (s.size() > 2 ? s.size() - 2 : 1);
            if (at >= s.size()) at = s.size() - 1;
            // The edits are a bit flip, a byte replacement, a truncation at `at`, an inserted
            // byte, or the deletion of 1 to 16 bytes.
            switch (rng() % 5) {
                case 0: s[at] ^= uint8_t(1 << (rng() % 8)); break;
                case 1: s[at] = uint8_t(rng()); break;
                case 2: s.resize(at); break;
                case 3: s.insert(s.begin() + long(at), uint8_t(rng())); break;
                default: s.erase(s.begin() + long(at), s.begin() + long(std::min(s.size(), at + 1 + rng() % 16)));
            }
        }
        // As with the truncation test, the allocation ends at the stream's last byte.
        s.shrink_to_fit();
        Bytes out, theirs;
        bool ours_ok = decode(s, &out, 1 << 16) == InflateStatus::ok;
        decoded += ours_ok;
        // Both decoders must agree on validity under the same 64 KB limit. Where both accept the
        // stream, the outputs must also be equal.
        ASSERT_EQ(ours_ok, zlib_inflate(s, 1 << 16, &theirs)) << "round " << round;
        if (ours_ok) {
            ASSERT_TRUE(out == theirs) << "round " << round;
        }
    }
    // At least one mutated stream must still decode, or the output comparison above would never
    // run.
    EXPECT_GT(decoded, 0);
    // Pure noise behind a valid header.
    for (int round = 0; round < 5000; round++) {
        Bytes s = random_bytes(rng() % 200, rng());
        // A correct header comes first, so the noise reaches the block decoding instead of failing
        // at the header.
        s.insert(s.begin(), {0x78, 0x9c});
        Bytes out, theirs;
        bool ours_ok = decode(s, &out, 1 << 16) == InflateStatus::ok;
        ASSERT_EQ(ours_ok, zlib_inflate(s, 1 << 16, &theirs)) << "noise round " << round;
    }
}

// ---- compress's format and the natives ----------------------------------------------------

TEST(Compress, FormatIsZlibLevelSixWithLengthTrailer) {
    for (const Bytes& data : {Bytes{}, text_bytes(70000, 61), random_bytes(5000, 62)}) {
        // The result must be byte for byte a single-call zlib level 6 stream followed by the input
        // length as four little-endian bytes.
        Series* s = compress_bytes(data.data(), data.size());
        ASSERT_NE(s, nullptr);
        Bytes got(s->bytes(), s->bytes() + s->length);
        // The minimum covers the two-byte header and the four-byte trailer.
        ASSERT_GE(got.size(), size_t(6));
        // The stream is exactly what zlib makes at level 6 in one step.
        uLongf n = compressBound(uLong(data.size()));
        Bytes expect(n);
        ASSERT_EQ(compress2(expect.data(), &n, data.data(), uLong(data.size()), 6), Z_OK);
        expect.resize(n);
        uint32_t size = uint32_t(data.size());
        for (int i = 0; i < 4; i++) expect.push_back(uint8_t(size >> (8 * i)));
        EXPECT_EQ(got, expect);
        EXPECT_EQ(got[0], 0x78);
        // And our decoder reads it back.
        Series* back = decompress_bytes(got.data(), got.size());
        ASSERT_NE(back, nullptr);
        // The bytes come back as text, with a zero byte after the last one.
        EXPECT_EQ(back->kind, uint32_t(KIND_TEXT));
        EXPECT_EQ(Bytes(back->bytes(), back->bytes() + back->length), data);
        EXPECT_EQ(back->text()[back->length], 0);
    }
    Series* empty = compress_bytes(nullptr, 0);
    const uint8_t* tail = empty->bytes() + empty->length - 4;
    // An empty input gives a trailer that encodes length 0.
    EXPECT_EQ(Bytes(tail, tail + 4), Bytes(4, 0));
}

// The trailer only sizes the buffer: a wrong one changes nothing.
TEST(Compress, LengthTrailerIsOnlyAHint) {
    Bytes data = text_bytes(100000, 71);
    Series* s = compress_bytes(data.data(), data.size());
    Bytes stream(s->bytes(), s->bytes() + s->length);
    // Claims range from far too small to the largest 32-bit values. Each must still decode to the
    // same data.
    for (uint32_t claim : {0u, 1u, 99999u, 100001u, 0x7fffffffu, 0xffffffffu}) {
        Bytes lying = stream;
        // The last four bytes, which hold the trailer, are overwritten little-endian with the
        // claimed length.
        for (int i = 0; i < 4; i++) lying[lying.size() - 4 + size_t(i)] = uint8_t(claim >> (8 * i));
        Series* back = decompress_bytes(lying.data(), lying.size());
        ASSERT_NE(back, nullptr) << claim;
        EXPECT_EQ(Bytes(back->bytes(), back->bytes() + back->length), data) << claim;
    }
    // Without any trailer the stream still decodes.
    stream.resize(stream.size() - 4);
    // The bare zlib stream, with no trailer, is also accepted.
    EXPECT_NE(decompress_bytes(stream.data(), stream.size()), nullptr);
}

namespace {

Value call(NativeHandler handler, const Value& arg) {
    Value args[1] = {arg};
    // The result starts zeroed, and the handler receives one argument.
    Value result{};
    handler(&result, args, 1);
    return result;
}

std::string contents(const Value& v) {
    Series* s = val_series(&v);
    // The text from the value's index to the end of its series.
    return std::string(s->text() + v.index, size_t(s->length - v.index));
}

}  // namespace

TEST(Compress, Natives) {
    Value text;
    value_text(&text, T_STRING, "xxhello hello hello", 19);
    text.index = 2;  // a string! from its position
    // Only the bytes from the index onward are compressed, so the leading "xx" is dropped.
    Value packed = call(native_compress, text);
    ASSERT_EQ(packed.type, T_BINARY);
    Value back = call(native_decompress, packed);
    ASSERT_EQ(back.type, T_STRING);
    EXPECT_EQ(contents(back), "hello hello hello");

    Value bin;
    // The compressed result must decode to all six bytes, even though the index points past the
    // head.
    value_binary(&bin, reinterpret_cast<const uint8_t*>("abcdef"), 6);
    bin.index = 3;  // a binary! whole, from its head
    Value packed_bin = call(native_compress, bin);
    EXPECT_EQ(contents(call(native_decompress, packed_bin)), "abcdef");
    packed_bin.index = 4;  // decompress also reads from the head
    EXPECT_EQ(contents(call(native_decompress, packed_bin)), "abcdef");

    // Other datatypes come back unchanged.
    Value file;
    value_text(&file, T_FILE, "a.txt", 5);
    Value n;
    value_integer(&n, 7);
    for (const Value& v : {file, n}) {
        Value r = call(native_compress, v);
        // The whole Value struct is compared bitwise, so compress returns non-text, non-binary
        // arguments untouched.
        EXPECT_EQ(std::memcmp(&r, &v, sizeof(Value)), 0);
    }
    // Decompress also returns anything that is not a binary untouched, including the string.
    for (const Value& v : {text, file, n}) {
        Value r = call(native_decompress, v);
        EXPECT_EQ(std::memcmp(&r, &v, sizeof(Value)), 0);
    }

    // Undecodable binaries give none.
    for (const char* junk : {"", "x", "\x78", "\x78\x9c\x03", "not a stream"}) {
        Value j;
        value_binary(&j, reinterpret_cast<const uint8_t*>(junk), std::strlen(junk));
        EXPECT_EQ(call(native_decompress, j).type, T_NONE) << junk;
    }
}

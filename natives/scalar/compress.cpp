// compress (zlib's deflate) and decompress (our own inflate).
//
// The decoder reads the input through a 64-bit bit buffer that is refilled eight bytes at a
// time, and decodes Huffman codes with lookup tables: one look at the next 10 bits (8 for
// distances) gives the symbol of every short code; the rare longer codes go through a second
// table reached from the first.  Nothing is read past the end of the input (zero bits stand in
// for missing bytes, and a stream that consumes them is truncated), nothing is written past the
// output buffer, and every failure is a status, never a crash.
#include "natives/scalar/compress.hpp"

#include "core/error.hpp"
#include "core/value.hpp"
#include "eval/natives.hpp"
#include "natives/scalar/checksum.hpp"
#include "natives/scalar/encoding.hpp"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vemla {

namespace {

// ---- decode tables ------------------------------------------------------------------------
//
// An entry is one 32-bit word:
//   bits 0-3    bits to consume (the code length; for a link, the root bits; inside a second
//               table, the code length less the root bits)
//   bits 4-7    extra bits that follow the code (length and distance symbols), or for a link
//               the index bits of its second table
//   bits 8-10   kind
//   bits 16-31  value: a literal byte, a base length or distance, a code-length symbol, or for
//               a link the offset of its second table

enum : uint32_t { K_LITERAL = 0, K_BASE = 1, K_END = 2, K_LINK = 3, K_INVALID = 4 };

constexpr uint32_t entry(uint32_t kind, uint32_t value, uint32_t extra, uint32_t bits) {
    return value << 16 | kind << 8 | extra << 4 | bits;
}
inline uint32_t entry_kind(uint32_t e) { return (e >> 8) & 7; }
inline uint32_t entry_bits(uint32_t e) { return e & 15; }
inline uint32_t entry_extra(uint32_t e) { return (e >> 4) & 15; }
inline uint32_t entry_value(uint32_t e) { return e >> 16; }

constexpr int LIT_ROOT = 10;
constexpr int DIST_ROOT = 8;
constexpr int CODELEN_ROOT = 7;
// A second table hangs under a root slot only when at least two codes share that slot (the
// code is complete), so there are at most half as many second tables as symbols, each of at
// most 2^(15 - root) entries.
constexpr int LIT_TABLE_SIZE = (1 << LIT_ROOT) + 144 * (1 << (15 - LIT_ROOT));
constexpr int DIST_TABLE_SIZE = (1 << DIST_ROOT) + 16 * (1 << (15 - DIST_ROOT));
constexpr int CODELEN_TABLE_SIZE = 1 << CODELEN_ROOT;

constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t DIST_BASE[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which a dynamic block lists the lengths of the code-length code.
constexpr uint8_t CODELEN_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum class Alphabet { litlen, dist, codelen };

// The entry of a symbol, without its bit count.
uint32_t symbol_entry(Alphabet alphabet, unsigned sym) {
    switch (alphabet) {
        case Alphabet::litlen:
            if (sym < 256) return entry(K_LITERAL, sym, 0, 0);
            if (sym == 256) return entry(K_END, 0, 0, 0);
            if (sym < 286) return entry(K_BASE, LENGTH_BASE[sym - 257], LENGTH_EXTRA[sym - 257], 0);
            return entry(K_INVALID, 0, 0, 0);  // 286 and 287 have codes but no meaning
        case Alphabet::dist:
            if (sym < 30) return entry(K_BASE, DIST_BASE[sym], DIST_EXTRA[sym], 0);
            return entry(K_INVALID, 0, 0, 0);
        case Alphabet::codelen: break;
    }
    return entry(K_LITERAL, sym, 0, 0);
}

constexpr uint8_t reverse8(unsigned b) {
    unsigned r = 0;
    for (int i = 0; i < 8; i++) r |= ((b >> i) & 1) << (7 - i);
    return uint8_t(r);
}
struct Reverse8Table {
    uint8_t t[256];
    constexpr Reverse8Table() : t{} {
        for (unsigned i = 0; i < 256; i++) t[i] = reverse8(i);
    }
};
constexpr Reverse8Table REVERSE8;

// The low `len` bits of code in reverse order (DEFLATE sends codes most significant bit first
// into a stream read least significant bit first).
inline uint32_t reverse_code(uint32_t code, int len) {
    uint32_t r = uint32_t(REVERSE8.t[code & 255]) << 8 | REVERSE8.t[(code >> 8) & 255];
    return r >> (16 - len);
}

// Builds the decode table of a canonical Huffman code from its code lengths (0 to 15, 0 for
// unused symbols).  Fails on an over-full code and on an incomplete one, except that a
// literal/length or distance code may consist of a single one-bit code and a distance code may
// be empty (a block of literals only).
bool build_table(uint32_t* table, int table_size, int root, const uint8_t* lens, int nsym,
                 Alphabet alphabet) {
    int count[16] = {};
    for (int s = 0; s < nsym; s++) count[lens[s]]++;
    count[0] = 0;
    int used = 0, maxlen = 0, left = 1;
    for (int len = 1; len <= 15; len++) {
        left = (left << 1) - count[len];
        if (left < 0) return false;  // more codes than bit patterns
        used += count[len];
        if (count[len]) maxlen = len;
    }
    const uint32_t root_size = 1u << root;
    if (left > 0) {
        bool single = used == 1 && count[1] == 1 && alphabet != Alphabet::codelen;
        bool empty = used == 0 && alphabet == Alphabet::dist;
        if (!single && !empty) return false;
        for (uint32_t i = 0; i < root_size; i++) table[i] = entry(K_INVALID, 0, 0, 0);
        if (empty) return true;
    }

    uint16_t offset[17];
    offset[1] = 0;
    for (int len = 1; len <= 15; len++) offset[len + 1] = uint16_t(offset[len] + count[len]);
    uint16_t sorted[288];
    for (int s = 0; s < nsym; s++)
        if (lens[s]) sorted[offset[lens[s]]++] = uint16_t(s);

    const int sub_bits = maxlen > root ? maxlen - root : 0;
    const uint32_t sub_size = 1u << sub_bits;
    uint32_t next_free = root_size;
    uint32_t sub_base = 0;
    int64_t current_prefix = -1;
    uint32_t code = 0;  // canonical code of the next symbol, most significant bit first
    int k = 0;
    for (int len = 1; len <= maxlen; len++, code <<= 1) {
        for (int c = 0; c < count[len]; c++, k++, code++) {
            uint32_t e = symbol_entry(alphabet, sorted[k]);
            uint32_t rev = reverse_code(code, len);
            if (len <= root) {
                for (uint32_t i = rev; i < root_size; i += 1u << len) table[i] = e | uint32_t(len);
                continue;
            }
            // Codes sharing their first `root` bits are consecutive in canonical order, so
            // each second table is filled in one run.
            uint32_t prefix = rev & (root_size - 1);
            if (int64_t(prefix) != current_prefix) {
                if (next_free + sub_size > uint32_t(table_size)) return false;
                current_prefix = prefix;
                sub_base = next_free;
                next_free += sub_size;
                table[prefix] = entry(K_LINK, sub_base, uint32_t(sub_bits), uint32_t(root));
                for (uint32_t i = 0; i < sub_size; i++)
                    table[sub_base + i] = entry(K_INVALID, 0, 0, 0);
            }
            uint32_t sub_len = uint32_t(len - root);
            for (uint32_t i = rev >> root; i < sub_size; i += 1u << sub_len)
                table[sub_base + i] = e | sub_len;
        }
    }
    return true;
}

struct FixedTables {
    uint32_t lit[LIT_TABLE_SIZE];
    uint32_t dist[DIST_TABLE_SIZE];
    FixedTables() {
        uint8_t lens[288];
        std::memset(lens, 8, 144);
        std::memset(lens + 144, 9, 112);
        std::memset(lens + 256, 7, 24);
        std::memset(lens + 280, 8, 8);
        build_table(lit, LIT_TABLE_SIZE, LIT_ROOT, lens, 288, Alphabet::litlen);
        std::memset(lens, 5, 32);
        build_table(dist, DIST_TABLE_SIZE, DIST_ROOT, lens, 32, Alphabet::dist);
    }
};

const FixedTables& fixed_tables() {
    static const FixedTables tables;
    return tables;
}

inline uint64_t load_le64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

inline uint64_t low_bits(uint64_t v, unsigned n) { return v & ((uint64_t(1) << n) - 1); }

// ---- the decoder --------------------------------------------------------------------------

class Inflater {
public:
    Inflater(const uint8_t* in, size_t n, InflateOutput* out, size_t limit)
        : start_(in), in_(in), end_(in + n), out_(out), limit_(limit) {}

    InflateStatus run(size_t* consumed);

private:
    const uint8_t* start_;
    const uint8_t* in_;
    const uint8_t* end_;
    uint64_t bits_ = 0;    // next input bits, least significant first
    unsigned count_ = 0;   // valid bits in bits_ (bits above may hold the next bytes' bits)
    size_t phantom_ = 0;   // zero bytes fed in past the end of the input
    InflateOutput* out_;
    size_t limit_;
    uint32_t lit_[LIT_TABLE_SIZE];
    uint32_t dist_[DIST_TABLE_SIZE];
    uint32_t codelen_[CODELEN_TABLE_SIZE];

    // Fills the bit buffer to at least 56 bits, with zero bytes past the end of the input.
    // More than eight of those means bits past the end were used: the data is truncated.
    bool refill_slow(uint64_t& bits, unsigned& count, const uint8_t*& in) {
        while (count < 56) {
            uint64_t byte = 0;
            if (in < end_) byte = *in++;
            else phantom_++;
            bits |= byte << count;
            count += 8;
        }
        return phantom_ <= 8;
    }

    bool need(unsigned n) {
        if (count_ >= n) return true;
        return refill_slow(bits_, count_, in_);
    }

    uint32_t take(unsigned n) {
        uint32_t v = uint32_t(low_bits(bits_, n));
        bits_ >>= n;
        count_ -= n;
        return v;
    }

    // Input bits used so far.
    uint64_t consumed_bits() const {
        return (uint64_t(in_ - start_) + phantom_) * 8 - count_;
    }
    bool overran() const { return consumed_bits() > uint64_t(end_ - start_) * 8; }

    // Makes room for `need` bytes of output; doubles so that growth is amortised.
    bool reserve(size_t need) {
        if (need <= out_->capacity) return true;
        // Never much past the limit: the last match needs at most 16 bytes of room beyond it.
        size_t ceiling = limit_ > SIZE_MAX - 16 ? SIZE_MAX : limit_ + 16;
        size_t target = std::max(need, out_->capacity * 2);
        target = std::min(target, std::max(need, ceiling));
        if (!out_->grow(out_, target) || out_->capacity < need) return false;
        return true;
    }

    InflateStatus stored_block();
    InflateStatus dynamic_tables();
    InflateStatus codes_block(const uint32_t* lit, const uint32_t* dist);
};

InflateStatus Inflater::run(size_t* consumed) {
    if (out_->length > limit_) return InflateStatus::too_large;
    for (;;) {
        if (!need(3)) return InflateStatus::truncated;
        uint32_t final = take(1);
        uint32_t type = take(2);
        InflateStatus status;
        switch (type) {
            case 0: status = stored_block(); break;
            case 1:
                status = codes_block(fixed_tables().lit, fixed_tables().dist);
                break;
            case 2:
                status = dynamic_tables();
                if (status == InflateStatus::ok) status = codes_block(lit_, dist_);
                break;
            default: return InflateStatus::bad_block_type;
        }
        if (status != InflateStatus::ok) return status;
        if (overran()) return InflateStatus::truncated;
        if (final) break;
    }
    if (consumed) *consumed = size_t((consumed_bits() + 7) / 8);
    return InflateStatus::ok;
}

InflateStatus Inflater::stored_block() {
    // Skip to the byte boundary, then read from the input directly.
    unsigned drop = count_ & 7;
    bits_ >>= drop;
    count_ -= drop;
    uint64_t fed = uint64_t(in_ - start_) + phantom_;
    uint64_t at = fed - count_ / 8;
    size_t n = size_t(end_ - start_);
    if (at > n || n - at < 4) return InflateStatus::truncated;
    const uint8_t* p = start_ + at;
    uint32_t length = uint32_t(p[0]) | uint32_t(p[1]) << 8;
    uint32_t check = uint32_t(p[2]) | uint32_t(p[3]) << 8;
    if ((length ^ 0xffff) != check) return InflateStatus::bad_stored_length;
    p += 4;
    if (size_t(end_ - p) < length) return InflateStatus::truncated;
    if (length > limit_ - out_->length) return InflateStatus::too_large;
    if (!reserve(out_->length + length)) return InflateStatus::no_memory;
    std::memcpy(out_->data + out_->length, p, length);
    out_->length += length;
    in_ = p + length;
    bits_ = 0;
    count_ = 0;
    phantom_ = 0;
    return InflateStatus::ok;
}

InflateStatus Inflater::dynamic_tables() {
    if (!need(14)) return InflateStatus::truncated;
    unsigned nlit = take(5) + 257;
    unsigned ndist = take(5) + 1;
    unsigned ncodelen = take(4) + 4;
    if (nlit > 286 || ndist > 30) return InflateStatus::bad_code_lengths;

    uint8_t lens[286 + 30] = {};
    for (unsigned i = 0; i < ncodelen; i++) {
        if (!need(3)) return InflateStatus::truncated;
        lens[CODELEN_ORDER[i]] = uint8_t(take(3));
    }
    if (!build_table(codelen_, CODELEN_TABLE_SIZE, CODELEN_ROOT, lens, 19, Alphabet::codelen))
        return InflateStatus::bad_code_lengths;

    std::memset(lens, 0, 19);
    unsigned total = nlit + ndist;
    for (unsigned i = 0; i < total;) {
        if (!need(14)) return InflateStatus::truncated;  // a code of 7 bits and 7 extra bits
        uint32_t e = codelen_[low_bits(bits_, CODELEN_ROOT)];
        take(entry_bits(e));
        unsigned sym = entry_value(e);
        if (sym < 16) {
            lens[i++] = uint8_t(sym);
            continue;
        }
        unsigned repeat;
        uint8_t fill = 0;
        if (sym == 16) {
            if (i == 0) return InflateStatus::bad_code_lengths;  // nothing to repeat
            fill = lens[i - 1];
            repeat = 3 + take(2);
        } else if (sym == 17) {
            repeat = 3 + take(3);
        } else {
            repeat = 11 + take(7);
        }
        if (repeat > total - i) return InflateStatus::bad_code_lengths;
        std::memset(lens + i, fill, repeat);
        i += repeat;
    }
    if (lens[256] == 0) return InflateStatus::bad_code_lengths;  // no end-of-block code
    if (!build_table(lit_, LIT_TABLE_SIZE, LIT_ROOT, lens, int(nlit), Alphabet::litlen) ||
        !build_table(dist_, DIST_TABLE_SIZE, DIST_ROOT, lens + nlit, int(ndist), Alphabet::dist))
        return InflateStatus::bad_code_lengths;
    return InflateStatus::ok;
}

// The hot loop.  Each round starts with at least 48 bits in the buffer, enough for one
// literal/length code with its extra bits and one distance code with its extra bits (at most
// 15 + 5 + 15 + 13 = 48 bits); a refill brings it to 56 or more.
InflateStatus Inflater::codes_block(const uint32_t* lit, const uint32_t* dist) {
    constexpr uint64_t LIT_MASK = (1u << LIT_ROOT) - 1;
    constexpr uint64_t DIST_MASK = (1u << DIST_ROOT) - 1;
    uint64_t bits = bits_;
    unsigned count = count_;
    const uint8_t* in = in_;
    uint8_t* out = out_->data;
    size_t op = out_->length;
    size_t cap = out_->capacity;
    const size_t limit = limit_;
    size_t room = std::min(cap, limit);  // a literal needs no check below this
    InflateStatus status = InflateStatus::ok;

    auto grow = [&](size_t need) {
        out_->length = op;
        if (!reserve(need)) return false;
        out = out_->data;
        cap = out_->capacity;
        room = std::min(cap, limit);
        return true;
    };

    for (;;) {
        if (count < 48) {
            if (end_ - in >= 8) {
                // Eight bytes are loaded and as many whole ones as fit are counted; the bits
                // of the rest sit above `count` and are loaded again, identical, next time.
                bits |= load_le64(in) << count;
                in += (63 - count) >> 3;
                count |= 56;
            } else if (!refill_slow(bits, count, in)) {
                status = InflateStatus::truncated;
                break;
            }
        }
        uint32_t e = lit[bits & LIT_MASK];
        if (entry_kind(e) == K_LINK) {
            bits >>= LIT_ROOT;
            count -= LIT_ROOT;
            e = lit[entry_value(e) + low_bits(bits, entry_extra(e))];
        }
        unsigned n = entry_bits(e);
        bits >>= n;
        count -= n;
        uint32_t kind = entry_kind(e);
        if (kind == K_LITERAL) {
            if (op >= room) {
                if (op >= limit) {
                    status = InflateStatus::too_large;
                    break;
                }
                if (!grow(op + 1)) {
                    status = InflateStatus::no_memory;
                    break;
                }
            }
            out[op++] = uint8_t(entry_value(e));
            continue;
        }
        if (kind == K_END) break;
        if (kind != K_BASE) {
            status = InflateStatus::bad_symbol;
            break;
        }
        unsigned extra = entry_extra(e);
        size_t length = entry_value(e) + low_bits(bits, extra);
        bits >>= extra;
        count -= extra;

        uint32_t d = dist[bits & DIST_MASK];
        if (entry_kind(d) == K_LINK) {
            bits >>= DIST_ROOT;
            count -= DIST_ROOT;
            d = dist[entry_value(d) + low_bits(bits, entry_extra(d))];
        }
        n = entry_bits(d);
        bits >>= n;
        count -= n;
        if (entry_kind(d) != K_BASE) {
            status = InflateStatus::bad_symbol;
            break;
        }
        extra = entry_extra(d);
        size_t distance = entry_value(d) + low_bits(bits, extra);
        bits >>= extra;
        count -= extra;

        if (distance > op) {
            status = InflateStatus::bad_distance;
            break;
        }
        if (length > limit - op) {
            status = InflateStatus::too_large;
            break;
        }
        // Copies run in 8- or 16-byte steps and may write up to 15 bytes past the match.
        if (op + length + 16 > cap && !grow(op + length + 16)) {
            status = InflateStatus::no_memory;
            break;
        }
        uint8_t* dst = out + op;
        const uint8_t* src = dst - distance;
        op += length;
        if (distance >= 16) {
            uint8_t* stop = dst + length;
            do {
                std::memcpy(dst, src, 16);
                dst += 16;
                src += 16;
            } while (dst < stop);
        } else if (distance >= 8) {
            uint8_t* stop = dst + length;
            do {
                std::memcpy(dst, src, 8);
                dst += 8;
                src += 8;
            } while (dst < stop);
        } else if (distance == 1) {
            std::memset(dst, *src, length);
        } else {
            for (size_t i = 0; i < length; i++) dst[i] = src[i];
        }
    }
    bits_ = bits;
    count_ = count;
    in_ = in;
    out_->length = op;
    return status;
}

// ---- output buffers -----------------------------------------------------------------------

bool grow_vector(InflateOutput* out, size_t need) {
    auto* v = static_cast<std::vector<uint8_t>*>(out->owner);
    v->resize(need);
    out->data = v->data();
    out->capacity = v->size();
    return true;
}

bool grow_series(InflateOutput* out, size_t need) {
    auto* s = static_cast<Series*>(out->owner);
    if (need > size_t(SERIES_MAX)) return false;
    series_set_length(s, int32_t(out->length));  // growth keeps the bytes in use
    series_reserve(s, int64_t(need));
    out->data = s->bytes();
    out->capacity = size_t(s->capacity);
    return true;
}

}  // namespace

const char* inflate_status_name(InflateStatus status) {
    switch (status) {
        case InflateStatus::ok: return "ok";
        case InflateStatus::truncated: return "truncated";
        case InflateStatus::bad_header: return "bad-header";
        case InflateStatus::bad_block_type: return "bad-block-type";
        case InflateStatus::bad_stored_length: return "bad-stored-length";
        case InflateStatus::bad_code_lengths: return "bad-code-lengths";
        case InflateStatus::bad_symbol: return "bad-symbol";
        case InflateStatus::bad_distance: return "bad-distance";
        case InflateStatus::too_large: return "too-large";
        case InflateStatus::bad_checksum: return "bad-checksum";
        case InflateStatus::no_memory: return "no-memory";
    }
    return "?";
}

InflateStatus inflate_raw(const uint8_t* in, size_t n, InflateOutput* out, size_t limit,
                          size_t* consumed) {
    // The decoder's tables are 32 KB: too much for the stack of a deep caller.
    auto inflater = std::make_unique<Inflater>(in, n, out, limit);
    return inflater->run(consumed);
}

InflateStatus inflate_zlib(const uint8_t* in, size_t n, InflateOutput* out, size_t limit,
                           size_t* consumed) {
    if (n < 2) return InflateStatus::truncated;
    // 78: deflate with a 32 KB window.  The two header bytes read as a big-endian number are a
    // multiple of 31, and bit 5 of the second would announce a preset dictionary.
    if (in[0] != 0x78 || (in[0] << 8 | in[1]) % 31 != 0 || (in[1] & 0x20))
        return InflateStatus::bad_header;
    size_t start = out->length, used = 0;
    InflateStatus status = inflate_raw(in + 2, n - 2, out, limit, &used);
    if (status != InflateStatus::ok) return status;
    size_t at = 2 + used;
    if (n - at < 4) return InflateStatus::truncated;
    uint32_t expected = uint32_t(in[at]) << 24 | uint32_t(in[at + 1]) << 16 |
                        uint32_t(in[at + 2]) << 8 | in[at + 3];
    if (adler32_update(1, out->data + start, out->length - start) != expected)
        return InflateStatus::bad_checksum;
    if (consumed) *consumed = at + 4;
    return InflateStatus::ok;
}

InflateStatus inflate_zlib_vector(const uint8_t* in, size_t n, std::vector<uint8_t>* out,
                                  size_t limit) {
    out->resize(1024);
    InflateOutput o{out->data(), 0, out->size(), grow_vector, out};
    InflateStatus status = inflate_zlib(in, n, &o, limit);
    out->resize(o.length);
    return status;
}

Series* compress_bytes(const uint8_t* data, size_t n) {
    if (n > 0xffffffffu) return nullptr;
    // The most a one-step deflate can take (what zlib's compressBound gives).
    size_t bound = n + n / 4096 + n / 16384 + n / 33554432 + 13;
    uLongf length = bound;
    Series* s = nullptr;
    uint8_t* dest;
    std::unique_ptr<uint8_t, decltype(&std::free)> spill(nullptr, &std::free);
    if (bound + 4 <= size_t(SERIES_MAX)) {
        s = series_new(KIND_BYTES, int32_t(bound + 4));
        dest = s->bytes();
    } else {
        // Near the series limit: compress aside and keep the result if it fits.
        spill.reset(static_cast<uint8_t*>(std::malloc(bound + 4)));
        if (!spill) return nullptr;
        dest = spill.get();
    }
    if (compress2(dest, &length, data, uLong(n), 6) != Z_OK) return nullptr;
    for (int i = 0; i < 4; i++) dest[length + i] = uint8_t(n >> (8 * i));
    size_t total = length + 4;
    if (!s) {
        if (total > size_t(SERIES_MAX)) return nullptr;
        s = series_new(KIND_BYTES, int32_t(total));
        std::memcpy(s->bytes(), dest, total);
    }
    series_set_length(s, int32_t(total));
    return s;
}

Series* decompress_bytes(const uint8_t* data, size_t n, size_t limit) {
    limit = std::min(limit, size_t(SERIES_MAX) - 64);
    // The length trailer, when present, sizes the buffer at once; it is only a hint (the output
    // can never be more than 1032 times the input, which bounds a lying trailer).
    size_t initial = 1024;
    if (n >= 6) {
        const uint8_t* t = data + n - 4;
        size_t hint = uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 |
                      uint32_t(t[3]) << 24;
        if (hint <= limit && hint / 1032 <= n) initial = std::max(initial, hint + 16);
    }
    Series* s = series_new(KIND_TEXT, int32_t(initial));
    InflateOutput out{s->bytes(), 0, size_t(s->capacity), grow_series, s};
    if (inflate_zlib(data, n, &out, limit) != InflateStatus::ok) return nullptr;
    series_set_length(s, int32_t(out.length));
    return s;
}

// ---- natives ------------------------------------------------------------------------------

// A binary! is compressed whole from the head of its series, a string! from its position; any
// other value comes back unchanged.  A failed compression gives none.
VEMLA_NATIVE(compress, "data") {
    const Value* data = &args[arg_compress::data];
    if (data->type != T_BINARY && data->type != T_STRING) {
        *result = *data;
        return;
    }
    ByteSpan bytes = value_byte_span(data, data->type == T_BINARY);
    if (Series* s = compress_bytes(bytes.data, bytes.length)) value_series(result, T_BINARY, s);
}

// Only a binary! is decompressed, whole from the head of its series; the output is a string!.
// Anything that does not decode, fails its Adler-32 check or would pass DECOMPRESS_LIMIT
// gives none.
VEMLA_NATIVE(decompress, "data") {
    const Value* data = &args[arg_decompress::data];
    if (data->type != T_BINARY) {
        *result = *data;
        return;
    }
    ByteSpan bytes = value_byte_span(data, true);
    if (Series* s = decompress_bytes(bytes.data, bytes.length)) value_series(result, T_STRING, s);
}

}  // namespace vemla

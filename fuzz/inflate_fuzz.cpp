// Fuzz entry over the interpreter's own inflate, compared with zlib.  The first byte chooses
// how the rest is used: as a zlib stream, as raw DEFLATE blocks (both decoders must agree on
// success and output), or as plain data that zlib compresses at some level and ours must give
// back exactly.
#include "fuzz/fuzz_support.hpp"

#include "natives/scalar/compress.hpp"

#include <cstring>
#include <vector>
#include <zlib.h>

using namespace vemla;

namespace {

constexpr size_t LIMIT = 1 << 20;

bool grow(InflateOutput* out, size_t need) {
    auto* v = static_cast<std::vector<uint8_t>*>(out->owner);
    v->resize(std::max(need, v->size() * 2));
    out->data = v->data();
    out->capacity = v->size();
    return true;
}

// zlib's decoding of the stream (window bits 15 for zlib, -15 for raw); false on any error or
// when the output passes the limit.
bool zlib_inflate(const uint8_t* in, size_t n, int window_bits, std::vector<uint8_t>* out) {
    z_stream z{};
    if (inflateInit2(&z, window_bits) != Z_OK) return false;
    out->assign(LIMIT + 1, 0);
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = uInt(n);
    z.next_out = out->data();
    z.avail_out = uInt(out->size());
    int rc = inflate(&z, Z_FINISH);
    out->resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END && out->size() <= LIMIT;
}

bool ours(const uint8_t* in, size_t n, bool raw, std::vector<uint8_t>* out) {
    out->assign(64, 0);
    InflateOutput o{out->data(), 0, out->size(), grow, out};
    InflateStatus s = raw ? inflate_raw(in, n, &o, LIMIT) : inflate_zlib(in, n, &o, LIMIT);
    out->resize(o.length);
    return s == InflateStatus::ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int mode = data[0] % 3;
    const uint8_t* in = data + 1;
    size_t n = size - 1;
    std::vector<uint8_t> a, b;
    if (mode == 2) {
        // Round trip: zlib compresses, ours inflates.
        uLongf room = compressBound(uLong(n));
        std::vector<uint8_t> packed(room);
        int level = data[0] / 3 % 10;
        if (compress2(packed.data(), &room, in, uLong(n), level) != Z_OK) return 0;
        if (!ours(packed.data(), room, false, &a)) fuzz_fail();
        if (a.size() != n || (n && std::memcmp(a.data(), in, n) != 0)) fuzz_fail();
        return 0;
    }
    bool raw = mode == 1;
    bool ok_ours = ours(in, n, raw, &a);
    bool ok_zlib = zlib_inflate(in, n, raw ? -15 : 15, &b);
    // zlib also takes smaller windows and preset dictionaries in the header; ours takes only
    // 78 hexadecimal as the first byte.
    bool comparable = raw || (n >= 2 && in[0] == 0x78 && !(in[1] & 0x20));
    if (ok_ours && (!ok_zlib || a != b)) fuzz_fail();
    if (comparable && ok_zlib && !ok_ours) fuzz_fail();
    return 0;
}

// Text encodings of bytes and the natives enbase, debase, dehex and to-hex.
#include "natives/scalar/encoding.hpp"

#include "core/error.hpp"
#include "core/series.hpp"
#include "eval/natives.hpp"

#include <array>
#include <cmath>

namespace vemla {

namespace {

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
constexpr char BASE64_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each byte as a hexadecimal digit, or -1.
std::array<int8_t, 256> make_hex_values() {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 10; i++) t['0' + i] = int8_t(i);
    for (int i = 0; i < 6; i++) t['a' + i] = t['A' + i] = int8_t(10 + i);
    return t;
}
const std::array<int8_t, 256> HEX_VALUE = make_hex_values();

// Value of each byte in the Base64 alphabet, or -1.
std::array<int8_t, 256> make_base64_values() {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; i++) t[uint8_t(BASE64_ALPHABET[i])] = int8_t(i);
    return t;
}
const std::array<int8_t, 256> BASE64_VALUE = make_base64_values();

// A new text series able to hold n characters; growing past the series limit is the same
// out-of-memory error the series layer gives.
Series* text_series(size_t n) {
    if (n > size_t(SERIES_MAX)) raise_error("out-of-memory");
    return series_new(KIND_TEXT, int32_t(n));
}

// The base a native was given: its /base argument when that is an integer!, else 64.
int64_t base_argument(const Value* refinement, const Value* base) {
    if (value_is_true(refinement) && base->type == T_INTEGER) return normal_base(val_int(base));
    return 64;
}

}  // namespace

ByteSpan value_byte_span(const Value* v, bool from_head) {
    const Series* s = val_series(v);
    int64_t at = from_head ? 0 : v->index;
    if (at < 0) at = 0;
    if (at > s->length) at = s->length;
    return {s->bytes() + at, size_t(s->length - at)};
}

size_t enbase_length(size_t n, int64_t base) {
    switch (normal_base(base)) {
        case 2: return n * 8;
        case 16: return n * 2;
        default: return (n + 2) / 3 * 4;
    }
}

void enbase_write(char* out, const uint8_t* data, size_t n, int64_t base) {
    switch (normal_base(base)) {
        case 2:
            for (size_t i = 0; i < n; i++)
                for (int bit = 7; bit >= 0; bit--) *out++ = char('0' + ((data[i] >> bit) & 1));
            return;
        case 16:
            for (size_t i = 0; i < n; i++) {
                *out++ = HEX_DIGITS[data[i] >> 4];
                *out++ = HEX_DIGITS[data[i] & 15];
            }
            return;
        default: break;
    }
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t group = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        *out++ = BASE64_ALPHABET[group >> 18];
        *out++ = BASE64_ALPHABET[(group >> 12) & 63];
        *out++ = BASE64_ALPHABET[(group >> 6) & 63];
        *out++ = BASE64_ALPHABET[group & 63];
    }
    if (i < n) {
        uint32_t group = uint32_t(data[i]) << 16 | (i + 1 < n ? uint32_t(data[i + 1]) << 8 : 0);
        *out++ = BASE64_ALPHABET[group >> 18];
        *out++ = BASE64_ALPHABET[(group >> 12) & 63];
        *out++ = i + 1 < n ? BASE64_ALPHABET[(group >> 6) & 63] : '=';
        *out++ = '=';
    }
}

size_t debase_max_length(size_t n, int64_t base) {
    switch (normal_base(base)) {
        case 2: return n / 8;
        case 16: return n / 2;
        default: return n / 4 * 3 + 2;
    }
}

size_t debase_write(uint8_t* out, const uint8_t* text, size_t n, int64_t base) {
    uint8_t* start = out;
    switch (normal_base(base)) {
        case 16:
            for (size_t i = 0; i + 1 < n; i += 2) {
                int hi = HEX_VALUE[text[i]], lo = HEX_VALUE[text[i + 1]];
                *out++ = uint8_t((hi < 0 ? 0 : hi) << 4 | (lo < 0 ? 0 : lo));
            }
            return size_t(out - start);
        case 2: {
            uint32_t acc = 0;
            int bits = 0;
            for (size_t i = 0; i < n; i++) {
                if (text[i] != '0' && text[i] != '1') continue;
                acc = acc << 1 | uint32_t(text[i] - '0');
                if (++bits == 8) {
                    *out++ = uint8_t(acc);
                    acc = 0;
                    bits = 0;
                }
            }
            return size_t(out - start);
        }
        default: {
            uint32_t acc = 0;
            int bits = 0;
            for (size_t i = 0; i < n; i++) {
                int v = BASE64_VALUE[text[i]];
                if (v < 0) continue;
                acc = (acc << 6 | uint32_t(v)) & 0xfff;  // at most 12 bits are ever pending
                bits += 6;
                if (bits >= 8) {
                    bits -= 8;
                    *out++ = uint8_t(acc >> bits);
                }
            }
            return size_t(out - start);
        }
    }
}

size_t dehex_write(char* out, const char* text, size_t n) {
    char* start = out;
    for (size_t i = 0; i < n; i++) {
        if (text[i] == '%' && i + 2 < n) {
            int hi = HEX_VALUE[uint8_t(text[i + 1])], lo = HEX_VALUE[uint8_t(text[i + 2])];
            if (hi >= 0 && lo >= 0) {
                *out++ = char(hi << 4 | lo);
                i += 2;
                continue;
            }
        }
        *out++ = text[i];
    }
    return size_t(out - start);
}

uint32_t to_hex_number(const Value* v) {
    switch (v->type) {
        case T_INTEGER: return uint32_t(uint64_t(val_int(v)));
        case T_CHAR: return v->p.chr;
        case T_DECIMAL: {
            // The low 32 bits of the rounded number, exact for every finite double: fmod
            // of an integral double by 2^32 is exact.
            double r = std::round(val_dec(v));
            if (!std::isfinite(r)) return 0;
            double m = std::fmod(r, 4294967296.0);
            if (m < 0) m += 4294967296.0;
            return uint32_t(m);
        }
        default: return 0;
    }
}

// ---- natives ------------------------------------------------------------------------------

// A binary! is encoded whole from the head of its series, a string! from its position; any
// other value gives an empty string.
VEMLA_NATIVE(enbase, "value /base base-value") {
    int64_t base = base_argument(&args[arg_enbase::base], &args[arg_enbase::base_value]);
    const Value* value = &args[arg_enbase::value];
    ByteSpan bytes{nullptr, 0};
    if (value->type == T_BINARY) bytes = value_byte_span(value, true);
    else if (value->type == T_STRING) bytes = value_byte_span(value);
    size_t n = enbase_length(bytes.length, base);
    Series* s = text_series(n);
    enbase_write(s->text(), bytes.data, bytes.length, base);
    series_set_length(s, int32_t(n));
    value_series(result, T_STRING, s);
}

// Only a string! is decoded, from its position; anything else gives an empty binary.
VEMLA_NATIVE(debase, "value /base base-value") {
    int64_t base = base_argument(&args[arg_debase::base], &args[arg_debase::base_value]);
    const Value* value = &args[arg_debase::value];
    ByteSpan text{nullptr, 0};
    if (value->type == T_STRING) text = value_byte_span(value);
    Series* s = series_new(KIND_BYTES, int32_t(debase_max_length(text.length, base)));
    size_t n = debase_write(s->bytes(), text.data, text.length, base);
    series_set_length(s, int32_t(n));
    value_series(result, T_BINARY, s);
}

// A string! becomes a new string with its escapes decoded; other values come back unchanged.
VEMLA_NATIVE(dehex, "value") {
    const Value* value = &args[arg_dehex::value];
    if (value->type != T_STRING) {
        *result = *value;
        return;
    }
    ByteSpan text = value_byte_span(value);
    Series* s = series_new(KIND_TEXT, int32_t(text.length));
    size_t n = dehex_write(s->text(), reinterpret_cast<const char*>(text.data), text.length);
    series_set_length(s, int32_t(n));
    value_series(result, T_STRING, s);
}

VEMLA_NATIVE(to_hex, "value") {
    uint32_t number = to_hex_number(&args[arg_to_hex::value]);
    char digits[8];
    for (int i = 0; i < 8; i++) digits[i] = HEX_DIGITS[(number >> (28 - 4 * i)) & 15];
    value_text(result, T_ISSUE, digits, 8);
}

}  // namespace vemla

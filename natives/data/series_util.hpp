// Small helpers shared by the series natives: integer arguments, datatype classes, positions
// clamped to a series' length, the part-range rule and the text a value contributes.
//
// A series value's index may lie past its series' length (the series was shortened through
// another value); every reader goes through `clamped_index` / `remaining` before touching
// elements.
#pragma once

#include "core/series.hpp"
#include "core/value.hpp"
#include "eval/call.hpp"
#include "eval/natives.hpp"

#include <cstddef>
#include <cstdint>

namespace vemla {

// ---- arguments ----------------------------------------------------------------------------

// An integer argument as the series natives read it: the low 32 bits of an integer!, a
// decimal! truncated toward zero (limited to the 32-bit range), the x of a pair!.  `ok` tells
// whether the value was a number at all.
inline int32_t arg_int32(const Value* v, bool* ok = nullptr) {
    if (ok) *ok = true;
    switch (v->type) {
        case T_INTEGER: return int32_t(uint32_t(uint64_t(v->p.integer)));
        case T_DECIMAL: {
            double d = v->p.decimal;
            if (!(d == d)) return 0;
            if (d >= 2147483647.0) return INT32_MAX;
            if (d <= -2147483648.0) return INT32_MIN;
            return int32_t(d);
        }
        case T_PAIR: return int32_t(uint32_t(uint64_t(v->p.pair.x)));
        default:
            if (ok) *ok = false;
            return 0;
    }
}

// ---- datatype classes -----------------------------------------------------------------------

// The datatypes navigation acts on (series? is true for them).  Paths are not among them.
inline bool is_nav_series(uint32_t t) {
    return is_any_string(t) || t == T_BINARY || t == T_BLOCK || t == T_PAREN || t == T_IMAGE;
}
// Series whose elements are bytes: the text datatypes and binary!.
inline bool is_byte_series(uint32_t t) { return is_any_string(t) || t == T_BINARY; }
// Block!, paren!: cell series the modification natives change.
inline bool is_cell_series(uint32_t t) { return t == T_BLOCK || t == T_PAREN; }

// ---- positions ------------------------------------------------------------------------------

// Element count of a navigable series: the series length, or an image's pixel count.
inline int64_t nav_length(const Value* v) {
    if (v->type == T_IMAGE) {
        const ImageRecord* r = v->p.image;
        return r ? int64_t(r->width) * r->height : 0;
    }
    return v->p.series->length;
}

// The value's index limited to 0 .. length of its series.
inline int32_t clamped_index(const Value* v) {
    int32_t n = v->p.series->length;
    int32_t i = v->index;
    return i < 0 ? 0 : (i > n ? n : i);
}
// Elements from the (clamped) index to the tail.
inline int32_t remaining(const Value* v) { return v->p.series->length - clamped_index(v); }

// The part-range rule: an integer! gives its value; a series value on the target's series
// gives the distance from the target's index (0 when behind it); a series value on another
// series gives that series' length minus the range's index (0 when negative).  Other values
// give `fallback`.  The result is not clamped.
inline int64_t part_count(const Value* target, const Value* range, int64_t fallback) {
    bool ok;
    int32_t n = arg_int32(range, &ok);
    if (ok) return n;
    if (has_series(range->type) && range->type != T_BITSET && has_series(target->type)) {
        int64_t d;
        if (range->p.series == target->p.series) d = int64_t(range->index) - target->index;
        else d = int64_t(range->p.series->length) - range->index;
        return d < 0 ? 0 : d;
    }
    return fallback;
}

// The part-range count limited to 0 .. the elements left from the target's index.
inline int32_t part_clamped(const Value* target, const Value* range) {
    int64_t n = part_count(target, range, remaining(target));
    int64_t left = remaining(target);
    return int32_t(n < 0 ? 0 : (n > left ? left : n));
}

// ---- text of values -------------------------------------------------------------------------

// A run of bytes: the text a value contributes to a string or binary.
struct ByteRun {
    const uint8_t* bytes;
    size_t length;
};

// Every byte value once, so that a single byte (a char!) can be handed out as a run.
struct ByteTable {
    uint8_t v[256];
    constexpr ByteTable() : v() {
        for (int i = 0; i < 256; i++) v[i] = uint8_t(i);
    }
};
inline constexpr ByteTable BYTE_TABLE{};
inline ByteRun one_byte(uint8_t c) { return {BYTE_TABLE.v + c, 1}; }

// The bytes of a text or binary value from its index.
inline ByteRun series_bytes(const Value* v) {
    int32_t i = clamped_index(v);
    return {v->p.series->bytes() + i, size_t(v->p.series->length - i)};
}

// The form-mode text of any value (strings raw from their index, chars as their byte, tags
// with their brackets, everything else through the molder).  An integer's digits are in a
// buffer the next call reuses: copy the run before forming again.  Defined in modify.cpp.
ByteRun form_bytes(const Value* v);

}  // namespace vemla

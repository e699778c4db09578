// Bitsets: the charset builder, membership, the set changes other natives apply to bitsets,
// and the natives `charset` and `complement`.
#include "natives/data/bitset.hpp"

#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/natives.hpp"

#include <cstring>

namespace vemla {

namespace {

// Every bitset holds 32 bytes; a series shortened by some other path reads as zero bits.
const uint8_t ZERO_BITS[BITSET_BYTES] = {};

// A range end point in a charset block: a char's byte, the first byte of a word's name, or an
// integer 0..255.  False for anything else.
bool end_point(const Value* v, uint8_t* out) {
    switch (v->type) {
        case T_CHAR: *out = v->p.chr; return true;
        case T_WORD: *out = uint8_t(v->p.name->text[0]); return true;
        case T_INTEGER:
            if (v->p.integer < 0 || v->p.integer > 255) return false;
            *out = uint8_t(v->p.integer);
            return true;
        default: return false;
    }
}

bool is_dash(const Value* v) {
    static Symbol* const dash = intern("-");
    return v->type == T_WORD && v->p.name == dash;
}

void add_text(uint8_t* bits, const uint8_t* p, int64_t n, bool ascii_only) {
    for (int64_t i = 0; i < n; i++)
        if (!ascii_only || p[i] < 128) bits_set(bits, p[i]);
}

void add_or(uint8_t* bits, const Value* bitset) {
    const uint8_t* b = bitset_bytes(bitset);
    for (int k = 0; k < BITSET_BYTES; k++) bits[k] |= b[k];
}

// Bytes of a string or binary from its index (clamped).
void series_run(const Value* v, const uint8_t** p, int64_t* n) {
    const Series* s = v->p.series;
    int64_t i = v->index < 0 ? 0 : v->index;
    if (i > s->length) i = s->length;
    *p = s->bytes() + i;
    *n = s->length - i;
}

// The charset block, read from its head.  Nested blocks are skipped, so this never recurses.
void add_block(uint8_t* bits, const Value* block) {
    const Series* s = block->p.series;
    for (int32_t i = 0; i < s->length; i++) {
        const Value* e = s->cells() + i;
        uint8_t lo, hi;
        if ((e->type == T_CHAR || e->type == T_WORD || e->type == T_INTEGER) &&
            i + 2 < s->length && is_dash(e + 1) && end_point(e, &lo) && end_point(e + 2, &hi)) {
            for (int c = lo; c <= hi; c++) bits_set(bits, uint8_t(c));
            i += 2;
            continue;
        }
        switch (e->type) {
            case T_CHAR: bits_set(bits, e->p.chr); break;
            case T_INTEGER:
                if (end_point(e, &lo)) bits_set(bits, lo);
                break;
            case T_STRING: {
                const uint8_t* p;
                int64_t n;
                series_run(e, &p, &n);
                add_text(bits, p, n, true);
                break;
            }
            case T_BINARY: {
                const Series* b = e->p.series;  // a binary inside the block counts from its head
                add_text(bits, b->bytes(), b->length, false);
                break;
            }
            case T_BITSET: add_or(bits, e); break;
            default: break;  // words that start no range, a dangling `-`, other datatypes
        }
    }
}

}  // namespace

const uint8_t* bitset_bytes(const Value* bitset) {
    const Series* s = bitset->p.series;
    return s && s->length >= BITSET_BYTES ? s->bytes() : ZERO_BITS;
}

uint8_t* bitset_bytes_mut(Value* bitset) {
    Series* s = bitset->p.series;
    if (!s || s->length < BITSET_BYTES) {
        // Never expected: a bitset's series always holds 32 bytes.  Give it a fresh image.
        Value fresh;
        value_bitset(&fresh);
        if (s) std::memcpy(fresh.p.series->bytes(), s->bytes(), size_t(s->length));
        bitset->p.series = fresh.p.series;
        s = fresh.p.series;
    }
    return s->bytes();
}

bool bitset_has(const Value* bitset, uint8_t byte) {
    return bitset->type == T_BITSET && bits_has(bitset_bytes(bitset), byte);
}

void bits_add_spec(uint8_t* bits, const Value* spec) {
    switch (spec->type) {
        case T_STRING: {
            const uint8_t* p;
            int64_t n;
            series_run(spec, &p, &n);
            add_text(bits, p, n, true);
            return;
        }
        case T_BINARY: {
            const uint8_t* p;
            int64_t n;
            series_run(spec, &p, &n);
            add_text(bits, p, n, false);
            return;
        }
        case T_BLOCK: add_block(bits, spec); return;
        case T_CHAR: bits_set(bits, spec->p.chr); return;
        case T_INTEGER: {
            uint8_t c;
            if (end_point(spec, &c)) bits_set(bits, c);
            return;
        }
        case T_BITSET: add_or(bits, spec); return;
        default: return;
    }
}

void bitset_from_spec(Value* out, const Value* spec) {
    Value result;
    value_bitset(&result);
    uint8_t* bits = result.p.series->bytes();
    switch (spec->type) {
        case T_STRING:
        case T_BLOCK:
        case T_BITSET: bits_add_spec(bits, spec); break;
        case T_BINARY: {
            // Exactly 32 bytes: the bit image a molded bitset writes.
            const uint8_t* p;
            int64_t n;
            series_run(spec, &p, &n);
            if (n == BITSET_BYTES) std::memcpy(bits, p, BITSET_BYTES);
            break;
        }
        default: break;
    }
    *out = result;
}

void bitset_copy(Value* out, const Value* bitset) {
    Value result;
    value_bitset(&result);
    std::memcpy(result.p.series->bytes(), bitset_bytes(bitset), BITSET_BYTES);
    *out = result;
}

void bitset_complement(Value* out, const Value* bitset) {
    const uint8_t* src = bitset_bytes(bitset);
    Value result;
    value_bitset(&result);
    uint8_t* dst = result.p.series->bytes();
    for (int k = 0; k < BITSET_BYTES; k++) dst[k] = uint8_t(~src[k]);
    *out = result;
}

void bitset_insert(Value* bitset, const Value* chars) {
    if (bitset->type != T_BITSET) return;
    bits_add_spec(bitset_bytes_mut(bitset), chars);
}

void bitset_remove(Value* bitset, const Value* chars) {
    if (bitset->type != T_BITSET) return;
    uint8_t gone[BITSET_BYTES] = {};
    bits_add_spec(gone, chars);
    uint8_t* bits = bitset_bytes_mut(bitset);
    for (int k = 0; k < BITSET_BYTES; k++) bits[k] &= uint8_t(~gone[k]);
}

void bitset_clear(Value* bitset) {
    if (bitset->type != T_BITSET) return;
    std::memset(bitset_bytes_mut(bitset), 0, BITSET_BYTES);
}

bool bitset_find(const Value* bitset, const Value* value) {
    if (bitset->type != T_BITSET) return false;
    switch (value->type) {
        case T_CHAR:
        case T_STRING:
        case T_BINARY:
        case T_BLOCK:
        case T_BITSET: break;
        case T_INTEGER:
            if (value->p.integer < 0 || value->p.integer > 255) return false;
            break;
        default: return false;
    }
    uint8_t wanted[BITSET_BYTES] = {};
    bits_add_spec(wanted, value);
    const uint8_t* bits = bitset_bytes(bitset);
    for (int k = 0; k < BITSET_BYTES; k++)
        if (wanted[k] & ~bits[k]) return false;
    return true;
}

int bitset_count(const Value* bitset) {
    if (bitset->type != T_BITSET) return 0;
    const uint8_t* bits = bitset_bytes(bitset);
    int n = 0;
    for (int k = 0; k < BITSET_BYTES; k++) n += __builtin_popcount(bits[k]);
    return n;
}

// ---- natives --------------------------------------------------------------------------------

// charset chars: a new bitset from a string! or block! (the same reading as make bitset!).
VEMLA_NATIVE(charset, "chars") { bitset_from_spec(result, &args[arg_charset::chars]); }

// complement value: an integer's bitwise complement, a logic's negation, a bitset holding the
// bytes the argument does not; anything else is returned unchanged.
VEMLA_NATIVE(complement, "value") {
    const Value* v = &args[arg_complement::value];
    switch (v->type) {
        case T_INTEGER: value_integer(result, ~v->p.integer); return;
        case T_LOGIC: value_logic(result, v->p.flag == 0); return;
        case T_BITSET: bitset_complement(result, v); return;
        default: *result = *v; return;
    }
}

}  // namespace vemla

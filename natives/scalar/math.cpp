// The one-argument numeric natives: round, random (and its generator), trigonometry,
// logarithms, exp, square-root, negate, absolute, shift and the number predicates.
#include "natives/scalar/math.hpp"

#include "core/error.hpp"
#include "core/names.hpp"
#include "core/series.hpp"
#include "eval/natives.hpp"
#include "natives/scalar/datetime.hpp"

#include <cmath>
#include <cstring>

namespace vemla {

namespace {

constexpr double PI = 3.141592653589793;

// ---- generator ----------------------------------------------------------------------------

uint64_t state[4];
// The four state words and this flag are shared by every draw in the process; while the flag is
// false nothing has seeded the state, and random_next seeds it with 0 on first use.
bool state_ready = false;

// Called only with k of 7 and 45, so both shifts stay within 1 to 63 bits.
inline uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Advances the counter *x by a fixed step and mixes the new counter; random_seed calls it four
// times on one counter, so each state word gets a different output.
uint64_t splitmix64(uint64_t* x) {
    uint64_t z = (*x += UINT64_C(0x9e3779b97f4a7c15));
    z = (z ^ (z >> 30)) * UINT64_C(0xbf58476d1ce4e5b9);
    z = (z ^ (z >> 27)) * UINT64_C(0x94d049bb133111eb);
    return z ^ (z >> 31);
}

// FNV-1a, for seeds taken from values.
struct Hash {
    // Each hash starts from this fixed value, so equal inputs always give equal seeds.
    uint64_t h = UINT64_C(0xcbf29ce484222325);
    void bytes(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        // Each byte is xored in and then multiplied, so the order of the bytes changes the result.
        for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * UINT64_C(0x100000001b3);
    }
    // Hashes the eight bytes as they lie in memory, so a seed taken from a value depends on the
    // host's byte order.
    void u64(uint64_t x) { bytes(&x, sizeof x); }
};

// Hashes what a value shows, never an address, so a seed repeats from run to run.  Nested
// blocks add their datatype and length only, which bounds the work.
void hash_value(Hash& h, const Value* v, bool nested) {
    // The datatype goes in first, so two values of different datatypes with the same payload bits
    // give different seeds.
    h.u64(v->type);
    switch (v->type) {
    case T_LOGIC: h.u64(v->p.flag); break;
    case T_INTEGER: h.u64(uint64_t(v->p.integer)); break;
    case T_DECIMAL: {
        uint64_t bits;
        // The bit pattern is hashed rather than the number, so 0.0 and -0.0 give different seeds.
        std::memcpy(&bits, &v->p.decimal, sizeof bits);
        h.u64(bits);
        break;
    }
    case T_CHAR: h.u64(v->p.chr); break;
    // The element count, then all MAX_TUPLE bytes, including those past the count.
    case T_TUPLE: h.u64(v->extra); h.bytes(v->p.tuple, MAX_TUPLE); break;
    case T_PAIR: h.u64(uint64_t(v->p.pair.x)); h.u64(uint64_t(v->p.pair.y)); break;
    case T_MONEY: h.u64(uint64_t(v->p.money)); break;
    case T_TIME: h.u64(uint64_t(v->p.time.seconds)); h.u64(uint64_t(v->p.time.nanoseconds)); break;
    case T_DATE:
        h.u64(uint64_t(v->p.date.day));
        h.u64(uint64_t(v->p.date.seconds));
        h.u64(uint64_t(v->p.date.nanoseconds));
        h.u64(uint64_t(v->p.date.zone));
        h.u64(v->p.date.has_time);
        break;
    case T_DATATYPE: h.u64(v->p.code); break;
    default:
        // A word without a name adds nothing beyond its datatype.
        if (is_any_word(v->type) && v->p.name) {
            h.bytes(v->p.name->text, v->p.name->length);
        } else if (has_series(v->type) && v->p.series) {
            const Series* s = v->p.series;
            // A negative position counts from the head.
            const int32_t from = v->index < 0 ? 0 : v->index;
            // A position at or past the tail adds nothing beyond the datatype.
            if (from >= s->length) break;
            if (s->kind == KIND_CELLS) {
                // The count of elements from the position, so blocks of different lengths differ
                // even when nested.
                h.u64(uint64_t(s->length - from));
                if (!nested)
                    for (int32_t i = from; i < s->length; i++) hash_value(h, s->cells() + i, true);
            } else {
                // Byte series hash their raw bytes from the position to the tail.
                h.bytes(s->bytes() + from, size_t(s->length - from));
            }
        }
        break;
    }
}

// ---- round --------------------------------------------------------------------------------

enum class RoundMode { Down, Floor, Ceiling, HalfEven, HalfDown, HalfCeiling, HalfAway };

// C++ division truncates toward zero, so one is taken off when a remainder exists and the signs
// differ; for example, -7 / 2 gives q = -3, remainder -1, then -4.
__int128 floor_div(__int128 a, __int128 b) {
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return q;
}

// The multiple k of s chosen for n / s, exactly (s is not zero).
__int128 round_exact(__int128 n, __int128 s, RoundMode mode) {
    // f is the floor of the true quotient n / s, and rem / s is its fraction in [0, 1).
    const __int128 f = floor_div(n, s);
    const __int128 rem = n - f * s;  // 0, or the sign of s
    switch (mode) {
    // Truncating division, so the result moves toward zero.
    case RoundMode::Down: return n / s;
    case RoundMode::Floor: return f;
    case RoundMode::Ceiling: return rem != 0 ? f + 1 : f;
    default: break;
    }
    // Compares the fraction with one half without dividing. Example: n = 7, s = 2 gives f = 3, rem
    // = 1, twice = 2, mag = 2, a tie.
    const __int128 twice = 2 * (rem < 0 ? -rem : rem), mag = s < 0 ? -s : s;
    if (twice > mag) return f + 1;
    if (twice < mag) return f;
    // The sign of the exact quotient. For n = -7, s = 2 it is negative, so HalfDown gives f + 1 =
    // -3 and HalfAway gives f = -4.
    const bool non_negative = n == 0 || ((n > 0) == (s > 0));
    switch (mode) {
    // For the tie 7 / 2, f = 3 is odd, so the result is 4.
    case RoundMode::HalfEven: return (f % 2 == 0) ? f : f + 1;
    case RoundMode::HalfDown: return non_negative ? f : f + 1;
    case RoundMode::HalfCeiling: return f + 1;
    // HalfAway, the default mode: ties go away from zero.
    default: return non_negative ? f + 1 : f;
    }
}

// The same choice for a quotient known only approximately.
long double round_inexact(long double q, RoundMode mode) {
    // Down, Floor and Ceiling need no fraction.
    switch (mode) {
    case RoundMode::Down: return std::trunc(q);
    case RoundMode::Floor: return std::floor(q);
    case RoundMode::Ceiling: return std::ceil(q);
    default: break;
    }
    // part lies in [0, 1); ties are compared exactly against 0.5, so a quotient that is only near
    // one half is not treated as a tie.
    const long double f = std::floor(q), part = q - f;
    if (part > 0.5L) return f + 1;
    if (part < 0.5L) return f;
    switch (mode) {
    case RoundMode::HalfEven: return std::fmod(f, 2.0L) == 0 ? f : f + 1;
    case RoundMode::HalfDown: return q >= 0 ? f : f + 1;
    case RoundMode::HalfCeiling: return f + 1;
    default: return q >= 0 ? f + 1 : f;
    }
}

// The upper bound is exclusive because 2^63 itself does not fit in int64_t.
inline bool fits_int64(long double x) {
    return x >= -9223372036854775808.0L && x < 9223372036854775808.0L;
}

inline int64_t fit_int64(__int128 x, uint32_t type) {
    // Raises with the name of the datatype that was asked for.
    if (x > INT64_MAX || x < INT64_MIN) raise_error("out-of-range", datatype_name(type));
    return int64_t(x);
}

// An exact amount: numerator over a unit of 1 (integer), 10^4 (money) or 10^9 (time).
struct Exact {
    // The amount scaled by its unit, kept in 128 bits so that moving to a finer unit cannot
    // overflow.
    __int128 n;
    int64_t unit;
};

// Decimals have no exact form; they send round_value down the approximate path.
bool exact_of(const Value* v, Exact* out) {
    switch (v->type) {
    case T_INTEGER: *out = {v->p.integer, 1}; return true;
    case T_MONEY: *out = {v->p.money, 10000}; return true;
    case T_TIME: *out = {time_total(v), NANOS_PER_SECOND}; return true;
    default: return false;
    }
}

// Only the four numeric datatypes reach this; anything else reads as 0.
long double approx_of(const Value* v) {
    switch (v->type) {
    case T_INTEGER: return v->p.integer;
    case T_DECIMAL: return v->p.decimal;
    case T_MONEY: return static_cast<long double>(v->p.money) / 10000;
    case T_TIME: return v->p.time.seconds + static_cast<long double>(v->p.time.nanoseconds) / 1e9L;
    default: return 0;
    }
}

// Anything other than the four numeric datatypes counts as zero, which round_value then treats as
// no scale.
bool is_zero(const Value* v) {
    switch (v->type) {
    case T_INTEGER: return v->p.integer == 0;
    case T_DECIMAL: return v->p.decimal == 0.0;
    case T_MONEY: return v->p.money == 0;
    case T_TIME: return v->p.time.seconds == 0 && v->p.time.nanoseconds == 0;
    default: return true;
    }
}

void round_value(Value* result, const Value* value, const Value* scale_arg, RoundMode mode) {
    const uint32_t vt = value->type;
    if (vt != T_INTEGER && vt != T_DECIMAL && vt != T_MONEY && vt != T_TIME) {
        *result = *value;  // nothing to round
        return;
    }
    // A scale of another datatype, or one equal to zero, is the plain scale 1.
    const Value* scale = nullptr;
    if (scale_arg) {
        const uint32_t st = scale_arg->type;
        if ((st == T_INTEGER || st == T_DECIMAL || st == T_MONEY || st == T_TIME) &&
            !is_zero(scale_arg))
            scale = scale_arg;
    }
    const uint32_t st = scale ? uint32_t(scale->type) : uint32_t(T_INTEGER);
    // The result's datatype: the value's for money and time, else decimal! for a fractional
    // scale datatype, else integer!.
    const uint32_t rt = (vt == T_MONEY || vt == T_TIME) ? vt
                        : (st == T_INTEGER)             ? T_INTEGER
                                                        : T_DECIMAL;
    // With no scale, se stays 1 over a unit of 1.
    Exact ve, se{1, 1};
    // Taken only when both the value and the scale are integer, money or time.
    if (exact_of(value, &ve) && (!scale || exact_of(scale, &se))) {
        // Integers, money and times round exactly over a common unit.
        const int64_t unit = ve.unit > se.unit ? ve.unit : se.unit;
        const __int128 n = ve.n * (unit / ve.unit), s = se.n * (unit / se.unit);
        const __int128 r = round_exact(n, s, mode) * s;  // |r| <= |n| + |s|: no overflow
        switch (rt) {
        case T_INTEGER: value_integer(result, int64_t(uint64_t(r))); return;  // wraps
        case T_MONEY: {
            // Converts r from the common unit to ten-thousandths, rounding half away from zero; in
            // the $1.25 example, scaled = 10^8, q = 10000, rem = 0, giving $1.00.
            const __int128 scaled = r * 10000, q = scaled / unit, rem = scaled % unit;
            const __int128 twice = 2 * (rem < 0 ? -rem : rem);
            value_money(result, fit_int64(twice >= unit ? q + (r < 0 ? -1 : 1) : q, T_MONEY));
            return;
        }
        case T_TIME:  // split from the total: both parts carry its sign, as every time does
            // Every unit divides NANOS_PER_SECOND, so this scales r to nanoseconds without loss.
            time_from_total(result, r * (NANOS_PER_SECOND / unit));
            return;
        // Reached for an integer value with a money or time scale: 7 to $2 gives n = 70000, s =
        // 20000, quotient 3.5 rounded to 4, r = 80000, result 8.0.
        default: value_decimal(result, double(static_cast<long double>(r) / unit)); return;
        }
    }
    // The approximate path, for a decimal value or scale. Example: round 2.5 gives s = 1, floor 2
    // with part 0.5, a HalfAway tie, so r = 3, and the integer 3.
    const long double s = scale ? approx_of(scale) : 1.0L;
    const long double r = s * round_inexact(approx_of(value) / s, mode);
    switch (rt) {
    case T_INTEGER:
        // A rounded decimal too large for an integer (or not a number) stays a decimal.
        if (fits_int64(std::round(r)))
            value_integer(result, int64_t(std::round(r)));
        else
            value_decimal(result, double(r));
        return;
    case T_MONEY: {
        // Rounds to whole ten-thousandths before the range check.
        const long double m = std::round(r * 10000);
        if (!fits_int64(m)) raise_error("out-of-range", "money!");
        value_money(result, int64_t(m));
        return;
    }
    case T_TIME: {
        // Splits r into whole seconds, taken with floor, and a nanosecond fraction in [0, 1e9].
        const long double whole = std::floor(r);
        if (!fits_int64(whole)) raise_error("out-of-range", "time!");
        time_from_total(result, static_cast<__int128>(int64_t(whole)) * NANOS_PER_SECOND +
                                     static_cast<__int128>(std::round((r - whole) * 1e9L)));
        return;
    }
    default: value_decimal(result, double(r)); return;
    }
}

// ---- random -------------------------------------------------------------------------------

// Picks (only) or shuffles the series of v from its position; false when v is no series that
// these apply to.
bool random_series(Value* result, const Value* v, bool only) {
    const uint32_t t = v->type;
    // Applies only to blocks, parens, binaries and strings that have a series; any other value
    // falls through to the number cases in random.
    if (!(t == T_BLOCK || t == T_PAREN || t == T_BINARY || is_any_string(t)) || !v->p.series)
        return false;
    Series* s = v->p.series;
    const int32_t from = v->index < 0 ? 0 : v->index;
    // Elements from the position to the tail; 0 when the position is at or past the tail.
    const int32_t n = s->length > from ? s->length - from : 0;
    if (only) {
        // Picking from an empty range gives none and draws nothing.
        if (n == 0) {
            value_none(result);
            return true;
        }
        // Uniform over the range from the position to the tail.
        const int32_t i = from + int32_t(random_below(uint64_t(n)));
        if (s->kind == KIND_CELLS)
            *result = s->cells()[i];
        else if (t == T_BINARY)
            value_integer(result, s->bytes()[i]);
        else
            value_char(result, s->bytes()[i]);
        return true;
    }
    // Fisher-Yates from the end; the line-break flags stay with their positions.
    if (s->kind == KIND_CELLS) series_touch(s, from, n);
    // Shuffles in place, so every value that shares this series sees the new order.
    for (int32_t k = n - 1; k > 0; k--) {
        // j is uniform in 0 to k, and k itself may be chosen, as the shuffle needs.
        const int32_t j = int32_t(random_below(uint64_t(k) + 1));
        if (s->kind == KIND_CELLS) {
            Value tmp = s->cells()[from + k];
            s->cells()[from + k] = s->cells()[from + j];
            s->cells()[from + j] = tmp;
        } else {
            uint8_t tmp = s->bytes()[from + k];
            s->bytes()[from + k] = s->bytes()[from + j];
            s->bytes()[from + j] = tmp;
        }
    }
    *result = *v;
    // The result is the argument itself, at its own position.
    return true;
}

// Draws 1 to c for a count c above 0, else 0.
inline int64_t draw_count(int64_t c) { return c <= 0 ? 0 : int64_t(random_below(uint64_t(c)) + 1); }

// ---- small helpers for the one-argument natives -------------------------------------------

// The argument as a double, or false when it is not a number.
inline bool number_arg(const Value* v, double* out) {
    // An integer beyond 2^53 loses its low digits on the way to double.
    if (v->type == T_INTEGER)
        *out = double(v->p.integer);
    else if (v->type == T_DECIMAL)
        *out = v->p.decimal;
    else
        return false;
    return true;
}

// Applies fn to a number argument and gives a decimal!; any other argument comes back as it is.
template <typename Fn>
void unary_decimal(Value* result, const Value* arg, Fn fn) {
    double x;
    if (number_arg(arg, &x))
        value_decimal(result, fn(x));
    else
        *result = *arg;
}

// Sine, Cosine and Tangent convert their input angle; the three Arc kinds convert their output
// angle.
enum class Trig { Sine, Cosine, Tangent, Arcsine, Arccosine, Arctangent };

// Degrees by default; with /radians the angle is taken and given in radians.
void trig(Value* result, const Value* value, bool radians, Trig which) {
    unary_decimal(result, value, [&](double x) {
        // Example: sine 30 takes 30 * PI / 180.
        const double in = radians ? x : x * PI / 180;
        switch (which) {
        case Trig::Sine: return std::sin(in);
        case Trig::Cosine: return std::cos(in);
        case Trig::Tangent: return std::tan(in);
        default: break;
        }
        // The inverse functions take x as it is; arcsine 1 gives pi / 2, and then 90 in degrees.
        const double out = which == Trig::Arcsine   ? std::asin(x)
                           : which == Trig::Arccosine ? std::acos(x)
                                                      : std::atan(x);
        return radians ? out : out * 180 / PI;
    });
}

}  // namespace

// ---- generator interface ------------------------------------------------------------------

void random_seed(uint64_t seed) {
    uint64_t x = seed;
    // Each state word comes from the next splitmix64 step, so no seed, 0 included, leaves the
    // state all zero.
    for (uint64_t& w : state) w = splitmix64(&x);
    state_ready = true;
}

void random_reset() { random_seed(0); }

void random_seed_value(const Value* v) {
    // An integer is used as its own seed; any other value is hashed.
    if (v->type == T_INTEGER) return random_seed(uint64_t(v->p.integer));
    Hash h;
    hash_value(h, v, false);
    random_seed(h.h);
}

uint64_t random_next() {
    // The lazy reset gives unseeded runs the same sequence as seeding with 0.
    if (!state_ready) random_reset();
    // The output comes from state[1] alone, taken before the state advances.
    const uint64_t result = rotl(state[1] * 5, 7) * 9;
    // t must be taken before state[1] changes below.
    const uint64_t t = state[1] << 17;
    state[2] ^= state[0];
    state[3] ^= state[1];
    state[1] ^= state[2];
    state[0] ^= state[3];
    state[2] ^= t;
    state[3] = rotl(state[3], 45);
    return result;
}

uint64_t random_below(uint64_t n) {
    // Draws nothing when n is 0 or 1, so the generator does not advance.
    if (n <= 1) return 0;
    // Draws below the largest multiple of n that 2^64 holds are uniform modulo n.
    const uint64_t reject_below = (0 - n) % n;  // 2^64 mod n
    for (;;) {
        const uint64_t r = random_next();
        if (r >= reject_below) return r % n;
    }
}

// ---- natives ------------------------------------------------------------------------------

VEMLA_NATIVE(round, "n /even /down /half-down /floor /ceiling /half-ceiling /to scale") {
    auto used = [&](int slot) { return value_is_true(&args[slot]); };
    RoundMode mode = RoundMode::HalfAway;
    // When several refinements are given, the first in this order wins: down, floor, ceiling,
    // even, half-down, half-ceiling.
    if (used(arg_round::down))
        mode = RoundMode::Down;
    else if (used(arg_round::floor))
        mode = RoundMode::Floor;
    else if (used(arg_round::ceiling))
        mode = RoundMode::Ceiling;
    else if (used(arg_round::even))
        mode = RoundMode::HalfEven;
    else if (used(arg_round::half_down))
        mode = RoundMode::HalfDown;
    else if (used(arg_round::half_ceiling))
        mode = RoundMode::HalfCeiling;
    // The scale counts only with /to.
    const Value* scale = used(arg_round::to) ? &args[arg_round::scale] : nullptr;
    round_value(result, &args[arg_round::n], scale, mode);
}

// /secure draws from the same generator.
VEMLA_NATIVE(random, "value /seed /secure /only") {
    const Value* v = &args[arg_random::value];
    // /seed reseeds from the value and returns none; it neither draws nor shuffles.
    if (value_is_true(&args[arg_random::seed])) {
        random_seed_value(v);
        value_none(result);
        return;
    }
    // /only matters only for series; the other datatypes ignore it.
    if (random_series(result, v, value_is_true(&args[arg_random::only]))) return;
    switch (v->type) {
    // Example: random 6 gives random_below(6) + 1, in 1 to 6; a count of 0 or less gives 0 without
    // drawing.
    case T_INTEGER: value_integer(result, draw_count(v->p.integer)); return;
    case T_PAIR: {
        // The order in which function arguments are evaluated is unspecified in C++, so drawing y
        // into a variable first keeps the sequence repeatable for a given seed.
        const int64_t y = draw_count(v->p.pair.y);  // y draws first
        value_pair(result, draw_count(v->p.pair.x), y);
        return;
    }
    case T_TUPLE: {
        *result = *v;
        // The count is capped at MAX_TUPLE.
        const uint32_t n = v->extra > MAX_TUPLE ? MAX_TUPLE : v->extra;
        for (uint32_t i = 0; i < n; i++)
            if (result->p.tuple[i] != 0)
                result->p.tuple[i] = uint8_t(random_below(result->p.tuple[i]));
        return;
    }
    // Other datatypes come back unchanged.
    default: *result = *v; return;
    }
}

// The row reached through the word random/seed: reseeds from its argument.
VEMLA_NATIVE(random_seed, "seed") {
    random_seed_value(&args[arg_random_seed::seed]);
    value_none(result);
}

// Each trigonometric native passes its /radians flag and its kind to trig.
VEMLA_NATIVE(sine, "value /radians") {
    const bool radians = value_is_true(&args[arg_sine::radians]);
    trig(result, &args[arg_sine::value], radians, Trig::Sine);
}

VEMLA_NATIVE(cosine, "value /radians") {
    const bool radians = value_is_true(&args[arg_cosine::radians]);
    trig(result, &args[arg_cosine::value], radians, Trig::Cosine);
}

VEMLA_NATIVE(tangent, "value /radians") {
    const bool radians = value_is_true(&args[arg_tangent::radians]);
    trig(result, &args[arg_tangent::value], radians, Trig::Tangent);
}

VEMLA_NATIVE(arcsine, "value /radians") {
    const bool radians = value_is_true(&args[arg_arcsine::radians]);
    trig(result, &args[arg_arcsine::value], radians, Trig::Arcsine);
}

VEMLA_NATIVE(arccosine, "value /radians") {
    const bool radians = value_is_true(&args[arg_arccosine::radians]);
    trig(result, &args[arg_arccosine::value], radians, Trig::Arccosine);
}

VEMLA_NATIVE(arctangent, "value /radians") {
    const bool radians = value_is_true(&args[arg_arctangent::radians]);
    trig(result, &args[arg_arctangent::value], radians, Trig::Arctangent);
}

VEMLA_NATIVE(exp, "power") {
    unary_decimal(result, &args[arg_exp::power], [](double x) { return std::exp(x); });
}
// By the C library rules, 0 gives negative infinity and a negative number gives NaN; the same
// holds for log_10 and log_2.
VEMLA_NATIVE(log_e, "value") {
    unary_decimal(result, &args[arg_log_e::value], [](double x) { return std::log(x); });
}
VEMLA_NATIVE(log_10, "value") {
    unary_decimal(result, &args[arg_log_10::value], [](double x) { return std::log10(x); });
}
// log2 directly: exact for powers of two, where dividing by ln 2 is off in the last digit.
VEMLA_NATIVE(log_2, "value") {
    unary_decimal(result, &args[arg_log_2::value], [](double x) { return std::log2(x); });
}
VEMLA_NATIVE(square_root, "value") {
    unary_decimal(result, &args[arg_square_root::value], [](double x) { return std::sqrt(x); });
}

VEMLA_NATIVE(negate, "number") {
    const Value* v = &args[arg_negate::number];
    // Negates through unsigned arithmetic, so it wraps instead of overflowing.
    auto neg = [](int64_t x) { return int64_t(0 - uint64_t(x)); };  // the most negative stays
    switch (v->type) {
    case T_INTEGER: value_integer(result, neg(v->p.integer)); return;
    case T_DECIMAL: value_decimal(result, -v->p.decimal); return;
    case T_PAIR: value_pair(result, neg(v->p.pair.x), neg(v->p.pair.y)); return;
    // Both parts are negated, so they keep the same sign.
    case T_TIME: value_time(result, neg(v->p.time.seconds), -v->p.time.nanoseconds); return;
    case T_MONEY: value_money(result, neg(v->p.money)); return;
    default: *result = *v; return;
    }
}

VEMLA_NATIVE(absolute, "value") {
    const Value* v = &args[arg_absolute::value];
    // Only integers and decimals change; money, time and the rest come back unchanged, and the
    // most negative integer stays itself.
    if (v->type == T_INTEGER)
        value_integer(result, v->p.integer < 0 ? int64_t(0 - uint64_t(v->p.integer)) : v->p.integer);
    else if (v->type == T_DECIMAL)
        value_decimal(result, std::fabs(v->p.decimal));
    else
        *result = *v;
}

// A count of 0 or more shifts left, a negative count right (copying the sign bit, or with
// /logical bringing in zeros); counts are taken modulo 64.
VEMLA_NATIVE(shift, "data bits /left /logical /part length") {
    const Value* data = &args[arg_shift::data];
    // A non-integer data or count leaves the data unchanged.
    if (data->type != T_INTEGER || args[arg_shift::bits].type != T_INTEGER) {
        *result = *data;
        return;
    }
    const uint64_t x = uint64_t(data->p.integer);
    const int64_t k = args[arg_shift::bits].p.integer;
    // Example: a count of 65 shifts left by 1.
    if (k >= 0) {
        value_integer(result, int64_t(x << (uint64_t(k) % 64)));
        return;
    }
    // Negates in unsigned, so the most negative count gives 2^63, then 0 modulo 64, which means no
    // shift.
    const unsigned n = unsigned((0 - uint64_t(k)) % 64);
    if (value_is_true(&args[arg_shift::logical]))
        value_integer(result, int64_t(x >> n));
    else
        value_integer(result, data->p.integer >> n);  // arithmetic on this compiler (C++20)
}

VEMLA_NATIVE(zero_q, "number") {
    const Value* v = &args[arg_zero_q::number];
    // Only integers and decimals can be zero, positive or negative here; every other datatype
    // gives false.
    value_logic(result, (v->type == T_INTEGER && v->p.integer == 0) ||
                            (v->type == T_DECIMAL && v->p.decimal == 0.0));
}

VEMLA_NATIVE(positive_q, "number") {
    const Value* v = &args[arg_positive_q::number];
    value_logic(result, (v->type == T_INTEGER && v->p.integer > 0) ||
                            (v->type == T_DECIMAL && v->p.decimal > 0.0));
}

VEMLA_NATIVE(negative_q, "number") {
    const Value* v = &args[arg_negative_q::number];
    value_logic(result, (v->type == T_INTEGER && v->p.integer < 0) ||
                            (v->type == T_DECIMAL && v->p.decimal < 0.0));
}

VEMLA_NATIVE(odd_q, "number") {
    const Value* v = &args[arg_odd_q::number];
    // Two's complement makes -3 & 1 equal 1, so negative odd numbers count as odd.
    value_logic(result, v->type == T_INTEGER && (v->p.integer & 1) != 0);
}

VEMLA_NATIVE(even_q, "number") {
    const Value* v = &args[arg_even_q::number];
    // Decimals are never even or odd here; both give false.
    value_logic(result, v->type == T_INTEGER && (v->p.integer & 1) == 0);
}

}  // namespace vemla

// The general arithmetic engine (every datatype pair and operator) and the operator natives.
// Integers wrap through unsigned arithmetic; money, pair, time and date results that cannot be
// represented raise out-of-range instead of wrapping or converting out of range.
#include "natives/scalar/arith.hpp"

#include "core/error.hpp"
#include "eval/natives.hpp"
#include "natives/scalar/datetime.hpp"

#include <cmath>
#include <cstring>

namespace vemla {

namespace {

// ORDER ARITHOP
const char* const OP_NAMES[] = {"add", "subtract", "multiply", "divide", "remainder", "power"};

// The datatype an error names: value1's, unless value1 is one of the datatypes whose rules
// take many partners, in which case the partner is the one that did not fit.
[[noreturn]] void cannot_use(ArithOp op, const Value* a, const Value* b) {
    // Types whose rules take many partners report the partner's type instead, so integer! plus
    // block! names block!, while pair! plus block! names pair!.
    uint32_t t = a->type;
    if (t == T_INTEGER || t == T_DECIMAL || t == T_TIME || t == T_DATE || t == T_MONEY) t = b->type;
    raise_error("cannot-use", arith_op_name(op), datatype_name(t));
}

// Raised wherever a zero divisor is found, before any quotient is computed.
[[noreturn]] void divide_by_zero() { raise_error("divide-by-zero"); }

// Raised when a result does not fit its type; the type named is the result's type, not an
// operand's.
[[noreturn]] void out_of_range(uint32_t type) { raise_error("out-of-range", datatype_name(type)); }

inline bool is_number(uint32_t t) { return t == T_INTEGER || t == T_DECIMAL; }

// Reads a number as a double whatever its kind; callers must only pass an integer! or a decimal!.
inline double as_double(const Value* v) {
    return v->type == T_INTEGER ? double(v->p.integer) : v->p.decimal;
}

// Arithmetic on the unsigned forms wraps modulo 2^64 without undefined behaviour, so the largest
// integer plus 1 becomes the smallest.
inline int64_t wrap_add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t wrap_sub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t wrap_mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
// Truncated quotient; the most negative integer divided by -1 wraps to itself.
inline int64_t wrap_div(int64_t a, int64_t b) { return b == -1 ? wrap_sub(0, a) : a / b; }

// The upper bound is exclusive because 2^63 itself is outside int64_t; a not-a-number fails both
// comparisons.
inline bool fits_int64(long double x) {  // false for not-a-number
    return x >= -9223372036854775808.0L && x < 9223372036854775808.0L;
}

// The 128-bit argument lets sums and products of two int64 values be formed exactly and checked
// before narrowing.
inline int64_t fit_int64(__int128 x, uint32_t type) {
    if (x > INT64_MAX || x < INT64_MIN) out_of_range(type);
    return int64_t(x);
}

// nearest: halves away from zero.
inline int64_t nearest(long double x, uint32_t type) {
    // std::round sends 2.5 to 3 and -2.5 to -3; the range check comes after rounding, so values
    // just under the bound that round up are caught.
    x = std::round(x);
    if (!fits_int64(x)) out_of_range(type);
    return int64_t(x);
}

inline int64_t truncated(long double x, uint32_t type) {
    // Truncation toward zero: 2.9 gives 2 and -2.9 gives -2.
    x = std::trunc(x);
    if (!fits_int64(x)) out_of_range(type);
    return int64_t(x);
}

// Division rounded toward minus infinity: for -7 / 2 the C++ quotient -3 has remainder -1 and the
// signs differ, so the result is -4.
inline __int128 floor_div(__int128 a, __int128 b) {
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return q;
}

// a / b rounded to the nearest integer, halves away from zero; b is not zero.
inline __int128 div_nearest(__int128 a, __int128 b) {
    // For 7 / 2, q is 3 and r is 1; twice r reaches |b|, so q becomes 4. For -7 / 2, q is -3, |r|
    // is 1, the signs differ, so q becomes -4.
    __int128 q = a / b, r = a % b;
    if (r < 0) r = -r;
    if (2 * r >= (b < 0 ? -b : b)) q += ((a < 0) != (b < 0)) ? -1 : 1;
    return q;
}

// A nanosecond total from a long double, for a time result.
inline __int128 total_from(long double x) {
    // The bound 1e37 is below the __int128 limit of about 1.7e38, so the cast cannot overflow; a
    // not-a-number fails both tests and raises.
    if (!(x > -1e37L && x < 1e37L)) out_of_range(T_TIME);
    return static_cast<__int128>(x);
}

// A tuple of count elements (count at most 10); a tuple of three or fewer keeps 255 as its
// fourth byte, bytes past the elements stay zero.
void make_tuple(Value* result, const uint8_t* bytes, uint32_t count) {
    // The value is cleared first so that tuple bytes past count read as zero.
    value_clear(result);
    result->type = T_TUPLE;
    result->extra = count;
    std::memcpy(result->p.tuple, bytes, count);
    if (count <= 3) result->p.tuple[3] = 255;
}

// A count stored above MAX_TUPLE is treated as MAX_TUPLE, which keeps the loops below inside the
// stored bytes.
inline uint32_t tuple_count(const Value* t) { return t->extra > MAX_TUPLE ? MAX_TUPLE : t->extra; }

// Saturates to the byte range: -5 gives 0 and 300 gives 255.
inline uint8_t clamp_byte(int64_t x) { return uint8_t(x < 0 ? 0 : x > 255 ? 255 : x); }

// Positive values are truncated: 200.7 gives 200.
inline uint8_t clamp_byte(double x) {  // not-a-number gives 0
    return uint8_t(x >= 255.0 ? 255 : x > 0.0 ? int(x) : 0);
}

// ---- integer! and decimal! ----------------------------------------------------------------

void integer_integer(Value* result, int64_t a, int64_t b, ArithOp op) {
    // Add, subtract and multiply wrap; divide and remainder raise on a zero divisor.
    switch (op) {
    case ArithOp::Add: value_integer(result, wrap_add(a, b)); return;
    case ArithOp::Subtract: value_integer(result, wrap_sub(a, b)); return;
    case ArithOp::Multiply: value_integer(result, wrap_mul(a, b)); return;
    case ArithOp::Divide:
        if (b == 0) divide_by_zero();
        // An exact or -1 division stays integer (6 / 3 gives 2); otherwise the result is decimal
        // (7 / 2 gives 3.5). b == -1 is tested first so a % -1 is never evaluated.
        if (b == -1 || a % b == 0)
            value_integer(result, wrap_div(a, b));
        else
            value_decimal(result, double(a) / double(b));
        return;
    case ArithOp::Remainder:
        if (b == 0) divide_by_zero();
        // Any integer has remainder 0 by -1; returning it directly avoids evaluating the smallest
        // integer % -1.
        value_integer(result, b == -1 ? 0 : a % b);
        return;
    // Power of two integers is always a decimal: 2 and 3 give 8.0.
    case ArithOp::Power: value_decimal(result, std::pow(double(a), double(b))); return;
    }
}

void decimal_decimal(Value* result, double a, double b, ArithOp op) {
    switch (op) {
    case ArithOp::Add: value_decimal(result, a + b); return;
    case ArithOp::Subtract: value_decimal(result, a - b); return;
    case ArithOp::Multiply: value_decimal(result, a * b); return;
    case ArithOp::Divide:
        if (b == 0.0) divide_by_zero();  // a not-a-number divisor passes
        value_decimal(result, a / b);
        return;
    // std::fmod keeps the sign of a, so -7.0 and 2.0 give -1.0; a zero divisor is not checked
    // here.
    case ArithOp::Remainder: value_decimal(result, std::fmod(a, b)); return;
    case ArithOp::Power: value_decimal(result, std::pow(a, b)); return;
    }
}

// ---- money! -------------------------------------------------------------------------------

// The number as a count of ten-thousandths: exact for an integer!, nearest for a decimal!.
__int128 money_count_of(const Value* n) {
    // An integer is scaled exactly in 128 bits (3 gives 30000); a decimal is scaled in long double
    // and rounded (2.5 gives 25000).
    if (n->type == T_INTEGER) return static_cast<__int128>(n->p.integer) * 10000;
    return nearest(static_cast<long double>(n->p.decimal) * 10000, T_MONEY);
}

void money_money(Value* result, const Value* a, const Value* b, ArithOp op) {
    // Widening to __int128 keeps the sum or difference of two counts exact until fit_int64 checks
    // it.
    const __int128 x = a->p.money, y = b->p.money;
    switch (op) {
    case ArithOp::Add: value_money(result, fit_int64(x + y, T_MONEY)); return;
    case ArithOp::Subtract: value_money(result, fit_int64(x - y, T_MONEY)); return;
    case ArithOp::Divide:
        if (y == 0) divide_by_zero();
        // Money divided by money is a plain ratio, not money: a count of 100000 over 40000 gives
        // 2.5.
        value_decimal(result, double(a->p.money) / double(b->p.money));
        return;
    default: cannot_use(op, a, b);
    }
}

// count x n where n is the number operand.
int64_t money_times(int64_t count, const Value* n) {
    // An integer factor is multiplied exactly and then checked; a decimal factor is rounded to the
    // nearest ten-thousandth.
    if (n->type == T_INTEGER)
        return fit_int64(static_cast<__int128>(count) * n->p.integer, T_MONEY);
    return nearest(static_cast<long double>(count) * n->p.decimal, T_MONEY);
}

void money_number(Value* result, const Value* a, const Value* b, ArithOp op) {
    const int64_t count = a->p.money;
    switch (op) {
    case ArithOp::Add: value_money(result, fit_int64(count + money_count_of(b), T_MONEY)); return;
    case ArithOp::Subtract:
        value_money(result, fit_int64(count - money_count_of(b), T_MONEY));
        return;
    case ArithOp::Multiply: value_money(result, money_times(count, b)); return;
    case ArithOp::Divide:
        if (b->type == T_INTEGER) {
            if (b->p.integer == 0) divide_by_zero();
            // A count of 10000 divided by 3 is 3333.33, so 3333 ten-thousandths are kept.
            value_money(result, fit_int64(div_nearest(count, b->p.integer), T_MONEY));
        } else {
            if (b->p.decimal == 0.0) divide_by_zero();
            value_money(result, nearest(static_cast<long double>(count) / b->p.decimal, T_MONEY));
        }
        return;
    default: cannot_use(op, a, b);
    }
}

// A number on the left only adds, subtracts or multiplies; number divided by money reaches
// cannot_use.
void number_money(Value* result, const Value* a, const Value* b, ArithOp op) {
    const int64_t count = b->p.money;
    switch (op) {
    case ArithOp::Add: value_money(result, fit_int64(money_count_of(a) + count, T_MONEY)); return;
    case ArithOp::Subtract:
        value_money(result, fit_int64(money_count_of(a) - count, T_MONEY));
        return;
    case ArithOp::Multiply: value_money(result, money_times(count, a)); return;
    default: cannot_use(op, a, b);
    }
}

// ---- pair! --------------------------------------------------------------------------------

void pair_pair(Value* result, const Value* a, const Value* b, ArithOp op) {
    const int64_t x1 = a->p.pair.x, y1 = a->p.pair.y, x2 = b->p.pair.x, y2 = b->p.pair.y;
    switch (op) {
    case ArithOp::Add: value_pair(result, wrap_add(x1, x2), wrap_add(y1, y2)); return;
    case ArithOp::Subtract: value_pair(result, wrap_sub(x1, x2), wrap_sub(y1, y2)); return;
    case ArithOp::Multiply: value_pair(result, wrap_mul(x1, x2), wrap_mul(y1, y2)); return;
    case ArithOp::Divide:
        if (x2 == 0 || y2 == 0) divide_by_zero();
        value_pair(result, wrap_div(x1, x2), wrap_div(y1, y2));
        return;
    default: cannot_use(op, a, b);
    }
}

// The pair is p, the number n; number_first says n was the left operand.
void pair_number(Value* result, const Value* p, const Value* n, ArithOp op, bool number_first) {
    const int64_t x = p->p.pair.x, y = p->p.pair.y;
    const bool integer = n->type == T_INTEGER;
    // With the number on the left only add and multiply are accepted; cannot_use then names pair!
    // because the number comes first.
    if (number_first && op != ArithOp::Add && op != ArithOp::Multiply) cannot_use(op, n, p);
    switch (op) {
    case ArithOp::Add:
    case ArithOp::Subtract: {
        // An integer is used exactly; a decimal is rounded to the nearest whole number.
        const int64_t k = integer ? n->p.integer : nearest(n->p.decimal, T_PAIR);
        if (op == ArithOp::Add)
            value_pair(result, wrap_add(x, k), wrap_add(y, k));
        else
            value_pair(result, wrap_sub(x, k), wrap_sub(y, k));
        return;
    }
    case ArithOp::Multiply:
        if (integer) {
            value_pair(result, wrap_mul(x, n->p.integer), wrap_mul(y, n->p.integer));
        } else {
            const long double d = n->p.decimal;
            // Each product is truncated: 3x5 times 0.5 gives 1x2.
            value_pair(result, truncated(x * d, T_PAIR), truncated(y * d, T_PAIR));
        }
        return;
    case ArithOp::Divide:
        if (integer) {
            if (n->p.integer == 0) divide_by_zero();
            // Integer division truncates toward zero: -7x7 divided by 2 gives -3x3.
            value_pair(result, wrap_div(x, n->p.integer), wrap_div(y, n->p.integer));
        } else {
            const long double d = n->p.decimal;
            if (d == 0.0L) divide_by_zero();
            value_pair(result, truncated(x / d, T_PAIR), truncated(y / d, T_PAIR));
        }
        return;
    default: cannot_use(op, p, n);
    }
}

// ---- tuple! -------------------------------------------------------------------------------

void tuple_tuple(Value* result, const Value* a, const Value* b, ArithOp op) {
    const uint32_t c1 = tuple_count(a), c2 = tuple_count(b);
    const uint32_t count = c1 > c2 ? c1 : c2;
    uint8_t out[MAX_TUPLE] = {};
    for (uint32_t i = 0; i < count; i++) {
        // Past a tuple's count its stored byte stands in: 255 in a short tuple's fourth place.
        const int x = a->p.tuple[i], y = b->p.tuple[i];
        int r = 0;
        switch (op) {
        // Each element saturates to 0..255, and a zero divisor element gives 0 rather than an
        // error.
        case ArithOp::Add: r = x + y > 255 ? 255 : x + y; break;
        case ArithOp::Subtract: r = x - y < 0 ? 0 : x - y; break;
        case ArithOp::Multiply: r = x * y > 255 ? 255 : x * y; break;
        case ArithOp::Divide: r = y == 0 ? 0 : x / y; break;
        case ArithOp::Remainder: r = y == 0 ? 0 : x % y; break;
        case ArithOp::Power: r = 0; break;
        }
        out[i] = uint8_t(r);
    }
    make_tuple(result, out, count);
}

void tuple_number(Value* result, const Value* t, const Value* n, ArithOp op) {
    const uint32_t count = tuple_count(t);
    const double d = as_double(n);
    // The number's integer value (a decimal truncated).  Beyond +-1000 every element saturates
    // the same way, so the value is clamped there to keep the arithmetic in range.
    int64_t k;
    // Decimals are clamped before conversion, so values too large for int64_t never reach the
    // cast.
    if (n->type == T_INTEGER)
        k = n->p.integer;
    else
        k = std::isnan(d) ? 0 : d >= 1000.0 ? 1000 : d <= -1000.0 ? -1000 : int64_t(d);
    if (k > 1000) k = 1000;
    if (k < -1000) k = -1000;
    uint8_t out[MAX_TUPLE] = {};
    for (uint32_t i = 0; i < count; i++) {
        const int64_t a = t->p.tuple[i];
        switch (op) {
        case ArithOp::Add: out[i] = clamp_byte(a + k); break;
        case ArithOp::Subtract: out[i] = clamp_byte(a - k); break;
        case ArithOp::Multiply: out[i] = clamp_byte(a * k); break;
        // Division uses the full decimal and floors: 10.20.30 divided by 4 gives 2.5.7, and
        // dividing by 0.5 doubles each element; a zero divisor gives all zeros.
        case ArithOp::Divide: out[i] = d == 0.0 ? 0 : clamp_byte(std::floor(double(a) / d)); break;
        // The element is never negative, so the remainder lies between 0 and |k| - 1 and fits a
        // byte.
        case ArithOp::Remainder: out[i] = uint8_t(k == 0 ? 0 : a % k); break;
        case ArithOp::Power: out[i] = uint8_t(a); break;
        }
    }
    make_tuple(result, out, count);
}

void number_tuple(Value* result, const Value* n, const Value* t, ArithOp op) {
    if (op != ArithOp::Multiply) cannot_use(op, n, t);
    const uint32_t count = tuple_count(t);
    const double d = as_double(n);
    uint8_t out[MAX_TUPLE] = {};
    for (uint32_t i = 0; i < count; i++) {
        const double x = double(t->p.tuple[i]) * d;
        // Unlike tuple times number, this rounds to the nearest: 0.5 times 3.5.7 gives 2.3.4;
        // negative and not-a-number products clamp to 0.
        out[i] = clamp_byte(x >= 255.0 ? 255.0 : std::round(x));
    }
    make_tuple(result, out, count);
}

// ---- time! and date! ----------------------------------------------------------------------

void time_number(Value* result, const Value* t, const Value* n, ArithOp op) {
    const bool integer = n->type == T_INTEGER;
    switch (op) {
    case ArithOp::Add:
    case ArithOp::Subtract: {
        // Whole seconds only: a fraction of the number is rounded away, nanoseconds are kept.
        // The sum is split again from its total, so that both parts keep one sign
        // (-0:00:00.5 + 1 is 0:00:00.5, not one second and minus half a second).
        const __int128 k = integer ? n->p.integer : nearest(n->p.decimal, T_TIME);
        // The shift is formed in 128 bits: 1:00 plus 2.6 rounds to 3 seconds and gives 1:00:03.
        const __int128 shift = k * NANOS_PER_SECOND;
        time_from_total(result, op == ArithOp::Add ? time_total(t) + shift
                                                   : time_total(t) - shift);
        return;
    }
    case ArithOp::Multiply: {
        const __int128 total = time_total(t);
        if (integer) {
            __int128 product;
            // The compiler builtin reports a product outside __int128 instead of wrapping it.
            if (__builtin_mul_overflow(total, static_cast<__int128>(n->p.integer), &product))
                out_of_range(T_TIME);
            time_from_total(result, product);
        } else {
            // The product is rounded to a whole nanosecond and checked by total_from before
            // conversion.
            time_from_total(result, total_from(std::round(static_cast<long double>(total) *
                                                          n->p.decimal)));
        }
        return;
    }
    case ArithOp::Divide: {
        const __int128 total = time_total(t);
        if (integer) {
            if (n->p.integer == 0) divide_by_zero();
            // Floor division rounds toward minus infinity: -7 nanoseconds divided by 2 gives -4
            // nanoseconds.
            time_from_total(result, floor_div(total, n->p.integer));
        } else {
            if (n->p.decimal == 0.0) divide_by_zero();
            time_from_total(result, total_from(std::floor(static_cast<long double>(total) /
                                                          n->p.decimal)));
        }
        return;
    }
    default: cannot_use(op, t, n);
    }
}

void time_time(Value* result, const Value* a, const Value* b, ArithOp op) {
    const __int128 x = time_total(a), y = time_total(b);
    switch (op) {
    case ArithOp::Add: time_from_total(result, x + y); return;
    case ArithOp::Subtract: time_from_total(result, x - y); return;
    case ArithOp::Divide:
        if (y == 0) divide_by_zero();
        // Time over time is the quotient of the two totals, truncated toward zero: 1:00 divided by
        // 0:25 gives 2.
        value_integer(result, int64_t(uint64_t(x / y)));  // an integer result wraps
        return;
    default: cannot_use(op, a, b);
    }
}

void date_time(Value* result, const Value* d, const Value* t, ArithOp op) {
    if (op != ArithOp::Add && op != ArithOp::Subtract) cannot_use(op, d, t);
    // A date without a time of day cannot take a time.
    if (!d->p.date.has_time) raise_error("cannot-use", arith_op_name(op), "date!");
    // The time's whole seconds move the time of day; whole days carry into the day number.
    const __int128 k = t->p.time.seconds;
    const __int128 s = op == ArithOp::Add ? d->p.date.seconds + k : d->p.date.seconds - k;
    // Floor division normalises the seconds: 23:00 plus 2:00 gives 90000 seconds, one day and 3600
    // seconds; 0:30 minus 1:00 gives -1800, minus one day and 84600 seconds.
    __int128 days = floor_div(s, SECONDS_PER_DAY);
    const __int128 day = d->p.date.day + days;
    // The new day number is checked before it is narrowed to 32 bits.
    if (day > DAY_LIMIT || day < -DAY_LIMIT) out_of_range(T_DATE);
    *result = *d;
    result->p.date.day = int32_t(day);
    result->p.date.seconds = int32_t(s - days * SECONDS_PER_DAY);  // 0 to 86399
}

}  // namespace

const char* arith_op_name(ArithOp op) {
    // The names are indexed in ArithOp order; an operator beyond the table gives "?".
    return uint32_t(op) < 6 ? OP_NAMES[uint32_t(op)] : "?";
}

void arith_general(Value* result, const Value* value1, const Value* value2, ArithOp op) {
    // Copies, so result may be either operand.
    const Value a = *value1, b = *value2;
    const uint32_t ta = a.type, tb = b.type;
    switch (ta) {
    case T_INTEGER:
        if (tb == T_INTEGER) return integer_integer(result, a.p.integer, b.p.integer, op);
        if (tb == T_DECIMAL) return decimal_decimal(result, double(a.p.integer), b.p.decimal, op);
        // Integer plus date is handled as date plus integer; other operators with a date fall
        // through and are refused.
        if (tb == T_DATE && op == ArithOp::Add) return arith_general(result, &b, &a, op);
        // An integer with a money, pair, tuple or time partner shares the decimal rules below.
        [[fallthrough]];
    case T_DECIMAL:
        // The type test keeps an integer from being read through its decimal field.
        if (ta == T_DECIMAL && is_number(tb))
            return decimal_decimal(result, a.p.decimal, as_double(&b), op);
        if (tb == T_MONEY) return number_money(result, &a, &b, op);
        if (tb == T_PAIR) return pair_number(result, &b, &a, op, true);
        if (tb == T_TUPLE) return number_tuple(result, &a, &b, op);
        // A number may only be added to or multiply a time when it comes first.
        if (tb == T_TIME && (op == ArithOp::Add || op == ArithOp::Multiply))
            return time_number(result, &b, &a, op);
        break;
    case T_MONEY:
        if (tb == T_MONEY) return money_money(result, &a, &b, op);
        if (is_number(tb)) return money_number(result, &a, &b, op);
        break;
    case T_PAIR:
        if (tb == T_PAIR) return pair_pair(result, &a, &b, op);
        if (is_number(tb)) return pair_number(result, &a, &b, op, false);
        break;
    case T_TUPLE:
        if (tb == T_TUPLE) return tuple_tuple(result, &a, &b, op);
        if (is_number(tb)) return tuple_number(result, &a, &b, op);
        break;
    case T_CHAR:
        if (tb == T_INTEGER && (op == ArithOp::Add || op == ArithOp::Subtract)) {
            // Only the integer's low byte is used, and the byte wraps: char 255 plus 1 gives char
            // 0.
            const uint8_t k = uint8_t(b.p.integer);  // the low byte; the sum wraps modulo 256
            value_char(result, uint8_t(op == ArithOp::Add ? a.p.chr + k : a.p.chr - k));
            return;
        }
        break;
    case T_TIME:
        if (is_number(tb)) return time_number(result, &a, &b, op);
        if (tb == T_TIME) return time_time(result, &a, &b, op);
        // Time plus date is handled as date plus time.
        if (tb == T_DATE && op == ArithOp::Add) return date_time(result, &b, &a, op);
        break;
    case T_DATE:
        if (tb == T_INTEGER && (op == ArithOp::Add || op == ArithOp::Subtract)) {
            // The day sum is formed in 128 bits so that any integer can be checked against
            // DAY_LIMIT.
            const __int128 day = op == ArithOp::Add
                                     ? static_cast<__int128>(a.p.date.day) + b.p.integer
                                     : static_cast<__int128>(a.p.date.day) - b.p.integer;
            if (day > DAY_LIMIT || day < -DAY_LIMIT) out_of_range(T_DATE);
            *result = a;
            result->p.date.day = int32_t(day);
            return;
        }
        if (tb == T_DATE && op == ArithOp::Subtract)
            return value_integer(result, wrap_sub(a.p.date.day, b.p.date.day));
        if (tb == T_TIME) return date_time(result, &a, &b, op);
        break;
    default: break;
    }
    // Every type pair or operator not handled above is reported here.
    cannot_use(op, &a, &b);
}

// ---- natives ------------------------------------------------------------------------------

VEMLA_NATIVE(add, "value1 value2") {
    // Each operator native hands its two arguments, in declared order, with its ArithOp to
    // arith_compute.
    arith_compute(result, &args[arg_add::value1], &args[arg_add::value2], ArithOp::Add);
}

VEMLA_NATIVE(subtract, "value1 value2") {
    arith_compute(result, &args[arg_subtract::value1], &args[arg_subtract::value2],
                  ArithOp::Subtract);
}

VEMLA_NATIVE(multiply, "value1 value2") {
    arith_compute(result, &args[arg_multiply::value1], &args[arg_multiply::value2],
                  ArithOp::Multiply);
}

VEMLA_NATIVE(divide, "value1 value2") {
    arith_compute(result, &args[arg_divide::value1], &args[arg_divide::value2], ArithOp::Divide);
}

VEMLA_NATIVE(remainder, "value1 value2") {
    arith_compute(result, &args[arg_remainder::value1], &args[arg_remainder::value2],
                  ArithOp::Remainder);
}

VEMLA_NATIVE(power, "number exponent") {
    arith_compute(result, &args[arg_power::number], &args[arg_power::exponent], ArithOp::Power);
}

}  // namespace vemla

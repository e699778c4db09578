// The scanner's numbers: integers, decimals, times, dates, tuples, pairs and money, and the
// decimal conversion they share.  Every reader stops at the end of the text it is given.
#include "natives/scalar/calendar.hpp"
#include "syntax/scan_common.hpp"
#include "syntax/scanner.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vemla {

namespace {

using scan::C_LETTER;
using scan::C_WIDE;
using scan::is;
using scan::is_digit;

constexpr uint64_t LIMIT_U64 = UINT64_MAX;
constexpr uint64_t LIMIT_I64 = uint64_t(1) << 63;  // magnitude of the most negative integer

// The byte at p, or -1 at the end of the text.
inline int byte_at(const uint8_t* p, const uint8_t* end) { return p < end ? *p : -1; }
inline bool digit_at(const uint8_t* p, const uint8_t* end) { return p < end && is_digit(*p); }

// Reads a run of digits (possibly empty) as an unsigned value that saturates instead of
// wrapping; returns the position after the run.
const uint8_t* read_digits(const uint8_t* p, const uint8_t* end, uint64_t* value) {
    uint64_t n = 0;
    for (; p < end && is_digit(*p); p++) {
        unsigned d = unsigned(*p - '0');
        n = n > (LIMIT_U64 - d) / 10 ? LIMIT_U64 : n * 10 + d;
    }
    *value = n;
    return p;
}

// A magnitude and a sign as a 64-bit integer, saturating at the two limits.
int64_t signed_saturated(uint64_t magnitude, bool negative) {
    if (negative) return magnitude >= LIMIT_I64 ? INT64_MIN : -int64_t(magnitude);
    return magnitude > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(magnitude);
}

int64_t to_i64(uint64_t n) { return n > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(n); }

int64_t sat_mul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    return r;
}

int64_t sat_add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b < 0 ? INT64_MIN : INT64_MAX;
    return r;
}

int64_t clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Fraction digits after a `.` as nanoseconds, truncated: the first nine digits count.
const uint8_t* read_nanoseconds(const uint8_t* p, const uint8_t* end, int32_t* ns) {
    int32_t n = 0;
    int k = 0;
    for (; p < end && is_digit(*p); p++)
        if (k < 9) {
            n = n * 10 + (*p - '0');
            k++;
        }
    for (; k < 9; k++) n *= 10;
    *ns = n;
    return p;
}

// ---- the decimal conversion ---------------------------------------------------------------

// The parts of a number in the usual notation.
struct DecimalText {
    const uint8_t* sign;        // the number's first byte (its sign, if any)
    const uint8_t* int_begin;   // integer digits
    const uint8_t* int_end;
    const uint8_t* frac_begin;  // fraction digits (empty when there is no `.`)
    const uint8_t* frac_end;
    int64_t exponent;           // saturates far beyond any double
    bool negative;
    const uint8_t* end;         // the first byte after the number
};

// Recognises white space, sign, digits, fraction and exponent; false when no digit stands in
// the integer part or the fraction.
bool parse_decimal_text(const uint8_t* p, const uint8_t* end, DecimalText* d) {
    while (p < end && is(*p, C_WIDE)) p++;
    d->sign = p;
    d->negative = false;
    if (p < end && (*p == '+' || *p == '-')) d->negative = *p++ == '-';
    d->int_begin = p;
    while (p < end && is_digit(*p)) p++;
    d->int_end = d->frac_begin = d->frac_end = p;
    if (p < end && *p == '.') {
        d->frac_begin = ++p;
        while (p < end && is_digit(*p)) p++;
        d->frac_end = p;
    }
    if (d->int_begin == d->int_end && d->frac_begin == d->frac_end) return false;
    d->exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        const uint8_t* q = p + 1;
        bool negative = false;
        if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
        if (digit_at(q, end)) {
            int64_t e = 0;
            for (; q < end && is_digit(*q); q++)
                if (e < 1000000000) e = e * 10 + (*q - '0');
            d->exponent = negative ? -e : e;
            p = q;
        }
    }
    d->end = p;
    return true;
}

// Digit i of the mantissa, the integer digits followed by the fraction digits.
inline int mantissa_digit(const DecimalText& d, int64_t i) {
    int64_t n_int = d.int_end - d.int_begin;
    return i < n_int ? d.int_begin[i] - '0' : d.frac_begin[i - n_int] - '0';
}

// The value of a recognised number whose magnitude lies outside the double range: infinity when
// its leading digit stands far left of the point, zero when far right.
double out_of_range_value(const DecimalText& d) {
    int64_t n_int = d.int_end - d.int_begin;
    int64_t n = n_int + (d.frac_end - d.frac_begin);
    int64_t first = 0;
    while (first < n && mantissa_digit(d, first) == 0) first++;
    double magnitude = n_int - first + d.exponent > 0 ? HUGE_VAL : 0.0;
    return d.negative ? -magnitude : magnitude;
}

double decimal_value(const DecimalText& d) {
    const char* from = reinterpret_cast<const char*>(d.sign);
    if (*from == '+') from++;  // from_chars takes a minus sign only
    double value = 0;
    auto r = std::from_chars(from, reinterpret_cast<const char*>(d.end), value,
                             std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) return out_of_range_value(d);
    return value;
}

// ---- times and dates ------------------------------------------------------------------------

// Hours, minutes and seconds as seconds, saturating.
int64_t clock_seconds(uint64_t h, uint64_t m, uint64_t s) {
    return sat_add(sat_add(sat_mul(to_i64(h), 3600), sat_mul(to_i64(m), 60)), to_i64(s));
}

// A time after its hours: p is at the `:` that follows them.
const uint8_t* scan_time(uint64_t hours, bool negative, const uint8_t* p, const uint8_t* end,
                         Value* out) {
    uint64_t minutes = 0, seconds = 0;
    int32_t ns = 0;
    p = read_digits(p + 1, end, &minutes);
    if (byte_at(p, end) == ':') p = read_digits(p + 1, end, &seconds);
    if (byte_at(p, end) == '.') p = read_nanoseconds(p + 1, end, &ns);
    if (end - p >= 2 && (p[1] | 0x20) == 'm') {
        int c = p[0] | 0x20;
        if (c == 'a') {
            if (hours == 12) hours = 0;
            p += 2;
        } else if (c == 'p') {
            if (hours < 12) hours += 12;
            p += 2;
        }
    }
    int64_t total = clock_seconds(hours, minutes, seconds);
    // A leading `-` negates the whole duration, its fraction included: both parts of a time
    // carry the sign of its total, as everywhere else, so -0:00:00.5 is half a second back.
    value_time(out, negative ? -total : total, negative ? -ns : ns);
    return p;
}

// Day number of a date whose fields may lie out of range: months carry into years and days
// into months.  Fields are first held to magnitudes the calendar arithmetic cannot overflow.
int64_t day_number(int64_t year, uint64_t month, int64_t day) {
    constexpr int64_t YEAR_LIMIT = 1000000000000;  // 10^12
    constexpr int64_t DAY_LIMIT = 1000000000000000;  // 10^15
    year = clamp64(year, -YEAR_LIMIT, YEAR_LIMIT);
    int64_t m0 = clamp64(to_i64(month), 0, YEAR_LIMIT) - 1;  // 0-based; month 0 is -1
    int64_t carry = m0 >= 0 ? m0 / 12 : -1;
    year += carry;
    int32_t m = int32_t(m0 - carry * 12) + 1;
    day = clamp64(day, -DAY_LIMIT, DAY_LIMIT);
    return days_from_civil(year, m, 1) + (day - 1);
}

// What follows either form of date: an optional time of day and an optional zone.
const uint8_t* finish_date(const uint8_t* p, const uint8_t* end, int64_t year, uint64_t month,
                           int64_t day, Value* out) {
    bool has_time = false;
    int64_t seconds = 0;
    int32_t ns = 0, zone = 0;
    int c = byte_at(p, end);
    if ((c == '/' || c == 'T') && digit_at(p + 1, end)) {
        uint64_t h = 0, m = 0, s = 0;
        p = read_digits(p + 1, end, &h);
        if (byte_at(p, end) == ':') p = read_digits(p + 1, end, &m);
        if (byte_at(p, end) == ':') p = read_digits(p + 1, end, &s);
        if (byte_at(p, end) == '.') p = read_nanoseconds(p + 1, end, &ns);
        seconds = clock_seconds(h, m, s);
        has_time = true;
    }
    c = byte_at(p, end);
    if ((c == '+' || c == '-') && digit_at(p + 1, end)) {
        uint64_t zh = 0, zm = 0;
        p = read_digits(p + 1, end, &zh);
        if (byte_at(p, end) == ':') p = read_digits(p + 1, end, &zm);
        int64_t minutes = clamp64(sat_add(sat_mul(to_i64(zh), 60), to_i64(zm)), 0, INT32_MAX);
        zone = int32_t(c == '-' ? -minutes : minutes);
    } else if (c == 'Z' || c == 'z') {
        p++;
    }
    // The cell holds 32 bits of day number and of seconds: a date or time of day beyond them is
    // held to the nearest it can keep, as out-of-range components are elsewhere.
    const int64_t number = clamp64(day_number(year, month, day), -DATE_DAY_LIMIT, DATE_DAY_LIMIT);
    value_date(out, number, has_time, clamp64(seconds, 0, INT32_MAX), ns, zone);
    return p;
}

// Day, month name and optional year; p is at the separator after the day.  Null when the
// three letters name no month.
const uint8_t* scan_month_date(int64_t day, const uint8_t* p, const uint8_t* end, Value* out) {
    static const char MONTHS[12][4] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
    if (end - p < 4) return nullptr;
    char name[3];
    for (int i = 0; i < 3; i++) {
        uint8_t c = p[1 + i];
        name[i] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    int month = 0;
    for (int i = 0; i < 12 && !month; i++)
        if (std::memcmp(name, MONTHS[i], 3) == 0) month = i + 1;
    if (!month) return nullptr;
    p += 4;
    uint64_t year = 0;
    int c = byte_at(p, end);
    if (c == '-' || c == '/') p = read_digits(p + 1, end, &year);
    return finish_date(p, end, to_i64(year), uint64_t(month), day, out);
}

// Year, month and day in digits; p is at the separator after the year.  The separator after
// the month must be `-`; null when it is missing.
const uint8_t* scan_numeric_date(int64_t year, const uint8_t* p, const uint8_t* end, Value* out) {
    uint64_t month = 0, day = 0;
    p = read_digits(p + 1, end, &month);
    if (byte_at(p, end) != '-') return nullptr;
    p = read_digits(p + 1, end, &day);
    return finish_date(p, end, year, month, to_i64(day), out);
}

// A tuple from `s`: decimal components separated by `.` (an empty one counts 0), each held to
// 0..255; components after the tenth are read and dropped.
const uint8_t* scan_tuple(const uint8_t* digits, uint64_t first, bool negative,
                          const uint8_t* end, Value* out) {
    uint8_t components[MAX_TUPLE];
    int count = 0;
    components[count++] = negative ? 0 : uint8_t(first > 255 ? 255 : first);
    const uint8_t* p = digits;
    while (p < end && *p == '.') {
        uint64_t v;
        p = read_digits(p + 1, end, &v);
        if (count < MAX_TUPLE) components[count++] = uint8_t(v > 255 ? 255 : v);
    }
    value_tuple_n(out, components, count);
    return p;
}

int64_t round_to_i64(double y) {
    y = std::round(y);  // halves away from zero
    if (std::isnan(y)) return 0;
    if (y >= 9223372036854775808.0) return INT64_MAX;
    if (y <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(y);
}

}  // namespace

size_t read_decimal(const char* text, size_t length, double* out) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    DecimalText d;
    if (!parse_decimal_text(p, p + length, &d)) {
        *out = 0.0;
        return 0;
    }
    *out = decimal_value(d);
    return size_t(d.end - p);
}

namespace scan {

const uint8_t* scan_number(const uint8_t* s, const uint8_t* end, Value* out) {
    const uint8_t* q = s;
    bool negative = false;
    if (*q == '+' || *q == '-') negative = *q++ == '-';
    uint64_t lead;
    const uint8_t* after = read_digits(q, end, &lead);
    int b = byte_at(after, end);
    int b1 = byte_at(after + 1, end);

    if (b == ':') return scan_time(lead, negative, after, end, out);

    if ((b == '-' || b == '/') && b1 >= 0) {
        const uint8_t* r = nullptr;
        if (is(uint8_t(b1), C_LETTER))
            r = scan_month_date(signed_saturated(lead, negative), after, end, out);
        else if (is_digit(uint8_t(b1)))
            r = scan_numeric_date(signed_saturated(lead, negative), after, end, out);
        if (r) return r;
    } else if (b == '.') {
        const uint8_t* p = after + 1;
        while (p < end && is_digit(*p)) p++;
        if (byte_at(p, end) == '.') return scan_tuple(after, lead, negative, end, out);
        double d;
        size_t n = read_decimal(reinterpret_cast<const char*>(s), size_t(end - s), &d);
        if (n) {
            value_decimal(out, d);
            return s + n;
        }
    } else if (b == 'e' || b == 'E') {
        int b2 = byte_at(after + 2, end);
        if ((b1 >= 0 && is_digit(uint8_t(b1))) ||
            ((b1 == '+' || b1 == '-') && b2 >= 0 && is_digit(uint8_t(b2)))) {
            double d;
            size_t n = read_decimal(reinterpret_cast<const char*>(s), size_t(end - s), &d);
            if (n) {
                value_decimal(out, d);
                return s + n;
            }
        }
    } else if (b == 'x' || b == 'X') {
        int b2 = byte_at(after + 2, end);
        auto starts_y = [](int c) { return c == '.' || (c >= 0 && is_digit(uint8_t(c))); };
        if (starts_y(b1) || ((b1 == '+' || b1 == '-') && starts_y(b2))) {
            const uint8_t* y_text = after + 1;
            double y = 0;
            size_t n = read_decimal(reinterpret_cast<const char*>(y_text),
                                    size_t(end - y_text), &y);
            value_pair(out, signed_saturated(lead, negative), round_to_i64(y));
            return y_text + n;
        }
    }
    value_integer(out, signed_saturated(lead, negative));
    return after;
}

const uint8_t* scan_money(const uint8_t* s, const uint8_t* end, Value* out) {
    DecimalText d;
    if (!parse_decimal_text(s, end, &d)) return nullptr;
    // The amount times 10000, exactly from the digits: the first `shift` mantissa digits form
    // the whole ten-thousandths and the next one rounds half away from zero.
    int64_t n_digits = (d.int_end - d.int_begin) + (d.frac_end - d.frac_begin);
    int64_t shift = (d.int_end - d.int_begin) + d.exponent + 4;
    uint64_t amount = 0;
    bool saturated = false;
    for (int64_t i = 0; i < shift; i++) {
        if (i >= n_digits && amount == 0) break;  // only zeros remain
        unsigned digit = i < n_digits ? unsigned(mantissa_digit(d, i)) : 0;
        if (amount > (LIMIT_I64 - digit) / 10) {
            amount = LIMIT_I64;
            saturated = true;
            break;
        }
        amount = amount * 10 + digit;
    }
    if (!saturated && shift >= 0 && shift < n_digits && mantissa_digit(d, shift) >= 5)
        amount++;
    value_money(out, signed_saturated(amount, d.negative));
    return d.end;
}

}  // namespace scan

}  // namespace vemla

// Date and time components, the carrying rules of dates, and the `now` native over the C
// library's clock and local time zone.
#include "natives/scalar/datetime.hpp"

#include "core/error.hpp"
#include "eval/natives.hpp"
#include "natives/scalar/calendar.hpp"

#include <cmath>
#include <ctime>

namespace vemla {

namespace {

// Letters A to Z compared without case; every other byte exactly.
bool same_name(const char* a, const char* b) {
    // Walks both strings in step until a byte differs or both end; only ASCII capitals are folded,
    // by adding 32, so every other byte must match exactly.
    for (;; a++, b++) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
        // Here x equals y, so a zero means both strings ended together; "year" against "yearday"
        // fails earlier, on the first differing byte.
        if (x == 0) return true;
    }
}

// C++ division truncates toward zero, so the quotient is stepped down when a remainder exists and
// the signs differ. Example: -1 / 12 truncates to 0, the remainder is nonzero and the signs
// differ, so the result is -1.
__int128 floor_div(__int128 a, __int128 b) {
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return q;
}

// The remainder takes the divisor's sign: floor_mod(-1, 12) is -1 - (-1 * 12) = 11.
__int128 floor_mod(__int128 a, __int128 b) { return a - floor_div(a, b) * b; }

[[noreturn]] void date_out_of_range() { raise_error("out-of-range", "date!"); }

// Takes a 128-bit day so that sums formed past 32 or 64 bits are checked before any narrowing.
void check_day(__int128 day) {
    if (day > DAY_LIMIT || day < -DAY_LIMIT) date_out_of_range();
}

// ORDER DATEFIELD
const char* const DATE_FIELD_NAMES[] = {"year", "month", "day", "date",
                                        "time", "zone",  "weekday", "yearday"};

}  // namespace

// ---- times --------------------------------------------------------------------------------

void time_from_total(Value* result, __int128 total) {
    // Example: a total of -1500000000 gives -1 second and -500000000 nanoseconds.
    __int128 seconds = total / NANOS_PER_SECOND;  // truncated: both parts keep the total's sign
    // The 128-bit quotient is checked so the conversion to int64 below cannot wrap.
    if (seconds > INT64_MAX || seconds < INT64_MIN) raise_error("out-of-range", "time!");
    value_time(result, static_cast<int64_t>(seconds),
               static_cast<int32_t>(total % NANOS_PER_SECOND));
}

TimeField time_field_code(const char* name) {
    if (same_name(name, "hour")) return TimeField::Hour;
    if (same_name(name, "minute")) return TimeField::Minute;
    if (same_name(name, "second")) return TimeField::Second;
    return TimeField::Unknown;
}

void time_get_field(Value* result, const Value* time, const char* name) {
    // Hours are not reduced modulo 24, so 30 hours reads as hour 30; negative times give negative
    // fields because / and % truncate.
    const int64_t s = time->p.time.seconds;
    switch (time_field_code(name)) {
    case TimeField::Hour: value_integer(result, s / 3600); return;
    case TimeField::Minute: value_integer(result, (s % 3600) / 60); return;
    case TimeField::Second:
        // Example: 75 seconds and 500000000 nanoseconds give 15.5.
        value_decimal(result, double(s % 60) + double(time->p.time.nanoseconds) / 1e9);
        return;
    case TimeField::Unknown: break;
    }
    raise_error("no-field", name);
}

// ---- dates --------------------------------------------------------------------------------

DateField date_field_code(const char* name) {
    // Index i becomes DateField(i), which holds only while the names table follows the enum's
    // order.
    for (int i = 0; i < int(DateField::Unknown); i++)
        if (same_name(name, DATE_FIELD_NAMES[i])) return DateField(i);
    return DateField::Unknown;
}

DateParts date_parts(int64_t day) {
    CivilDate c = civil_from_days(day);
    DateParts parts;
    parts.year = c.year;
    parts.month = c.month;
    parts.day = c.day;
    parts.weekday = weekday_from_days(day);
    // Counts from January 1 of the same year, so January 1 itself is day 1 and December 31 of a
    // leap year is 366.
    parts.yearday = int32_t(day - days_from_civil(c.year, 1, 1) + 1);
    return parts;
}

int64_t date_day_number(int64_t year, int64_t month, int64_t day) {
    // Months carry into years here, so the calendar only ever sees months 1 to 12; days carry
    // by plain addition from the first of the month.
    const __int128 m0 = static_cast<__int128>(month) - 1;
    // Example: month 14 gives m0 13 and one extra year; month 0 gives m0 -1 and the year before.
    const __int128 y = year + floor_div(m0, 12);
    // The year is checked before days_from_civil sees it, so the calendar only gets years within
    // YEAR_LIMIT.
    if (y > YEAR_LIMIT || y < -YEAR_LIMIT) date_out_of_range();
    // floor_mod(13, 12) + 1 is 2, February; floor_mod(-1, 12) + 1 is 12, December.
    const int32_t m = int32_t(floor_mod(m0, 12)) + 1;
    // Example: day 31 with month 2 is the first of February plus 30 days, which lands on March 3
    // in a common year and March 2 in a leap year.
    const __int128 result = static_cast<__int128>(days_from_civil(int64_t(y), m, 1)) + day - 1;
    check_day(result);
    return int64_t(result);
}

void date_carry_time(Value* date, int64_t seconds, int64_t nanoseconds) {
    auto& d = date->p.date;
    __int128 nanos = nanoseconds;
    // Nanoseconds carry into seconds first, then seconds into days; floor division makes negative
    // values borrow, so -1 second becomes 86399 of the day before.
    __int128 secs = static_cast<__int128>(seconds) + floor_div(nanos, NANOS_PER_SECOND);
    nanos = floor_mod(nanos, NANOS_PER_SECOND);
    // Example: 90000 seconds move the day on by one and leave 3600 seconds, one o'clock.
    __int128 day = static_cast<__int128>(d.day) + floor_div(secs, SECONDS_PER_DAY);
    secs = floor_mod(secs, SECONDS_PER_DAY);
    // Checked before anything is stored, so an out-of-range result leaves the date as it was.
    check_day(day);
    d.day = int32_t(day);
    d.seconds = int32_t(secs);
    d.nanoseconds = int32_t(nanos);
}

void date_normalize(Value* date) {
    date_carry_time(date, date->p.date.seconds, date->p.date.nanoseconds);
}

void date_add_days(Value* date, int64_t days) {
    __int128 day = static_cast<__int128>(date->p.date.day) + days;
    check_day(day);
    date->p.date.day = int32_t(day);
}

void date_get_field(Value* result, const Value* date, DateField field) {
    const auto& d = date->p.date;
    // A stored day outside the limit is refused before any calendar call is made on it.
    if (d.day > DAY_LIMIT || d.day < -DAY_LIMIT) date_out_of_range();
    switch (field) {
    case DateField::Year: value_integer(result, date_parts(d.day).year); return;
    case DateField::Month: value_integer(result, date_parts(d.day).month); return;
    case DateField::Day: value_integer(result, date_parts(d.day).day); return;
    case DateField::Weekday: value_integer(result, weekday_from_days(d.day)); return;
    case DateField::Yearday: value_integer(result, date_parts(d.day).yearday); return;
    // The copy has no time flag and zero time and zone.
    case DateField::Date: value_date(result, d.day, false, 0, 0, 0); return;
    case DateField::Time:
        if (d.has_time)
            value_time(result, d.seconds, d.nanoseconds);
        else
            value_none(result);
        return;
    // The zone is kept in minutes while a time! holds seconds, hence the factor of 60.
    case DateField::Zone: value_time(result, int64_t(d.zone) * 60, 0); return;
    case DateField::Unknown: break;
    }
    // Reached only when Unknown is passed as a code; the name overload raises with the name before
    // this.
    raise_error("no-field", "?");
}

void date_get_field(Value* result, const Value* date, const char* name) {
    DateField field = date_field_code(name);
    if (field == DateField::Unknown) raise_error("no-field", name);
    date_get_field(result, date, field);
}

void date_set_field(Value* date, DateField field, const Value* value, const char* name) {
    Value d = *date;  // changed as a copy, stored only when every check has passed
    auto& dd = d.p.date;
    int64_t seconds = 0, nanoseconds = 0;  // a new time of day, carried before it is stored
    switch (field) {
    case DateField::Year:
    case DateField::Month:
    case DateField::Day: {
        if (value->type != T_INTEGER) raise_error("invalid-arg", name);
        if (dd.day > DAY_LIMIT || dd.day < -DAY_LIMIT) date_out_of_range();
        CivilDate c = civil_from_days(dd.day);
        int64_t year = c.year, month = c.month, day = c.day;
        // Only the named component is replaced and the rest come from the current date, so the
        // carrying in date_day_number decides where an overflowing day lands.
        if (field == DateField::Year) year = value->p.integer;
        if (field == DateField::Month) month = value->p.integer;
        if (field == DateField::Day) day = value->p.integer;
        dd.day = int32_t(date_day_number(year, month, day));  // checked against DAY_LIMIT
        break;
    }
    case DateField::Date:
        if (value->type != T_DATE) raise_error("invalid-arg", "date");
        check_day(value->p.date.day);
        dd.day = value->p.date.day;  // already within the limit: it is a date's own day
        break;
    case DateField::Time:
        switch (value->type) {
        case T_NONE:
            // Clearing the time also clears the zone.
            dd.has_time = 0;
            dd.seconds = 0;
            dd.nanoseconds = 0;
            dd.zone = 0;
            *date = d;
            return;
        case T_TIME:
            seconds = value->p.time.seconds;
            nanoseconds = value->p.time.nanoseconds;
            break;
        case T_DATE:
            // Only the time of day is taken from a date; its zone and day stay behind.
            seconds = value->p.date.seconds;
            nanoseconds = value->p.date.nanoseconds;
            break;
        case T_INTEGER:
            // Any count of seconds is accepted; whole days are carried by date_carry_time.
            seconds = value->p.integer;
            break;
        case T_DECIMAL: {
            const double x = value->p.decimal;
            const double whole = std::floor(x);
            // The negated test also rejects NaN; the bounds are -2^63 and 2^63, so the conversion
            // fits int64.
            if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0))
                raise_error("invalid-arg", "time");
            seconds = int64_t(whole);
            // Example: 90.25 gives 90 seconds and 250000000 nanoseconds.
            nanoseconds = int64_t(std::round((x - whole) * 1e9));  // at most 10^9: carried
            break;
        }
        default: raise_error("invalid-arg", "time");
        }
        dd.has_time = 1;
        date_carry_time(&d, seconds, nanoseconds);  // 25:00 is one o'clock of the next day
        break;
    case DateField::Zone: {
        int64_t minutes;
        // Seconds of a time! are divided by 60 with truncation; an integer! counts hours and is
        // bounded so hours times 60 fits 32 bits.
        if (value->type == T_TIME)
            minutes = value->p.time.seconds / 60;
        else if (value->type == T_DATE)
            minutes = value->p.date.zone;
        else if (value->type == T_INTEGER && value->p.integer >= -INT32_MAX / 60 &&
                 value->p.integer <= INT32_MAX / 60)
            minutes = value->p.integer * 60;
        else
            raise_error("invalid-arg", "zone");
        // This guard matters for the time! and date! cases, which are not bounded above.
        if (minutes < INT32_MIN || minutes > INT32_MAX) raise_error("invalid-arg", "zone");
        dd.zone = int32_t(minutes);
        dd.has_time = 1;  // a zone belongs to a time of day: a date without one gets midnight
        break;
    }
    case DateField::Weekday:
    case DateField::Yearday:
    // Weekday and yearday are derived from the day number, so they cannot be set.
    case DateField::Unknown: raise_error("no-field", name);
    }
    *date = d;
}

void date_set_field(Value* date, const char* name, const Value* value) {
    date_set_field(date, date_field_code(name), value, name);
}

// ---- now ----------------------------------------------------------------------------------

namespace {

// Broken-down time after conversion from the C library's tm: month and day start at 1, while
// weekday and yearday keep the C library's numbering.
struct Broken {
    int64_t year;
    int32_t month, day, hour, minute, second;
    int32_t weekday;  // 0 Sunday
    int32_t yearday;  // from 0
};

// tm_year counts from 1900 and tm_mon from 0.
Broken broken_from_tm(const std::tm& t) {
    return {int64_t(t.tm_year) + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
            t.tm_min, t.tm_sec, t.tm_wday, t.tm_yday};
}

// Seconds since day 0 of days_from_civil, so local minus UTC gives the zone offset even when the
// two fall on different dates.
int64_t broken_seconds(const Broken& b) {
    return days_from_civil(b.year, b.month, b.day) * SECONDS_PER_DAY + b.hour * 3600 +
           b.minute * 60 + b.second;
}

}  // namespace

void now_at(Value* result, int64_t unix_seconds, int32_t nanoseconds, uint32_t flags) {
    tzset();  // the zone is read anew each time, so a changed TZ or daylight saving shows
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm local_tm{}, utc_tm{};
    Broken local{1900, 1, 1, 0, 0, 0, 1, 0};  // what a failed breakdown gives
    int64_t zone = 0;
    if (localtime_r(&t, &local_tm) && gmtime_r(&t, &utc_tm)) {
        local = broken_from_tm(local_tm);
        // Example: local 10:00 and UTC 08:00 on the same day differ by 7200 seconds, a zone of 120
        // minutes.
        zone = (broken_seconds(local) - broken_seconds(broken_from_tm(utc_tm))) / 60;
    }
    const int64_t day = days_from_civil(local.year, local.month, local.day);
    const int64_t seconds = local.hour * 3600 + local.minute * 60 + local.second;
    const int32_t nanos = (flags & NOW_PRECISE) ? nanoseconds : 0;

    // The flags are tested in a fixed order and the first one set decides, so /year with /month
    // gives the year.
    if (flags & NOW_YEAR) return value_integer(result, local.year);
    if (flags & NOW_MONTH) return value_integer(result, local.month);
    if (flags & NOW_DAY) return value_integer(result, local.day);
    // The C library's Sunday 0 becomes 7, matching the 1 Monday to 7 Sunday of date fields.
    if (flags & NOW_WEEKDAY) return value_integer(result, local.weekday == 0 ? 7 : local.weekday);
    if (flags & NOW_YEARDAY) return value_integer(result, local.yearday + 1);
    if (flags & NOW_TIME) return value_time(result, seconds, nanos);
    if (flags & NOW_ZONE) return value_time(result, zone * 60, 0);
    if (flags & NOW_DATE) return value_date(result, day, false, 0, 0, 0);
    // With no part refinement the result is the full local date with its time and zone in minutes.
    value_date(result, day, true, seconds, nanos, int32_t(zone));
    date_normalize(result);  // a leap second's 23:59:60 is midnight of the next day
}

VEMLA_NATIVE(now, "/year /month /day /time /zone /date /weekday /yearday /precise") {
    static constexpr struct {
        int slot;
        uint32_t flag;
    } REFINEMENTS[] = {
        {arg_now::year, NOW_YEAR},       {arg_now::month, NOW_MONTH},
        {arg_now::day, NOW_DAY},         {arg_now::time, NOW_TIME},
        {arg_now::zone, NOW_ZONE},       {arg_now::date, NOW_DATE},
        {arg_now::weekday, NOW_WEEKDAY}, {arg_now::yearday, NOW_YEARDAY},
        {arg_now::precise, NOW_PRECISE},
    };
    uint32_t flags = 0;
    for (const auto& r : REFINEMENTS)
        if (value_is_true(&args[r.slot])) flags |= r.flag;
    std::timespec ts{};
    // If the real-time clock fails, time() supplies whole seconds and the nanoseconds are zero.
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
        ts.tv_sec = std::time(nullptr);
        ts.tv_nsec = 0;
    }
    now_at(result, int64_t(ts.tv_sec), int32_t(ts.tv_nsec), flags);
}

}  // namespace vemla

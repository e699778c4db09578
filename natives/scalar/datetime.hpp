// Dates and times: reading and setting their components (the path fields), the carrying rules
// that keep a date's time of day within one day, nanosecond totals of times, and `now`.
#pragma once

#include "core/value.hpp"

#include <cstdint>

namespace vemla {

constexpr int64_t SECONDS_PER_DAY = 86400;
constexpr int64_t NANOS_PER_SECOND = 1000000000;

// Day numbers a date may hold (the cell keeps 32 bits of day number).  Arithmetic that would
// leave this range raises out-of-range instead of storing a day the cell cannot hold.
constexpr int64_t DAY_LIMIT = DATE_DAY_LIMIT;
// Years beyond this are out of range before the calendar arithmetic is even tried.
constexpr int64_t YEAR_LIMIT = INT64_C(1000000000000000);

// ---- times --------------------------------------------------------------------------------

// A time's whole value in nanoseconds: seconds x 10^9 + nanoseconds, exact.
inline __int128 time_total(const Value* t) {
    return static_cast<__int128>(t->p.time.seconds) * NANOS_PER_SECOND + t->p.time.nanoseconds;
}

// A time! from a nanosecond total: seconds truncated toward zero and the remainder as
// nanoseconds, so both carry the sign of the total.  A total whose seconds do not fit 64 bits
// raises out-of-range with "time!".
void time_from_total(Value* result, __int128 total);

// Path fields of a time!: hour, minute, second.
enum class TimeField { Hour, Minute, Second, Unknown };
TimeField time_field_code(const char* name);
// Reads a field; an unknown name raises no-field with the name.
void time_get_field(Value* result, const Value* time, const char* name);

// ---- dates --------------------------------------------------------------------------------

// Path fields of a date!.  ORDER DATEFIELD: the names table in datetime.cpp follows this order.
enum class DateField { Year, Month, Day, Date, Time, Zone, Weekday, Yearday, Unknown };
// Field code of a name, letters A to Z compared without case; Unknown for any other name.
DateField date_field_code(const char* name);

struct DateParts {
    int64_t year;
    int32_t month;    // 1 to 12
    int32_t day;      // 1 to 31
    int32_t weekday;  // 1 Monday to 7 Sunday
    int32_t yearday;  // 1 to 366
};
// The calendar parts of a day number (which must lie within DAY_LIMIT).
DateParts date_parts(int64_t day);

// The day number of year, month, day where months and days outside their ranges carry into
// the neighbouring months and years (month 13 is January of the next year, month 0 December of
// the year before, day 0 the last day of the month before).  Out of range years raise
// out-of-range with "date!".
int64_t date_day_number(int64_t year, int64_t month, int64_t day);

// Carries a time of day outside 0 to 86399 seconds into the day number (both directions), and
// nanoseconds outside 0 to 999999999 into the seconds.  Raises out-of-range with "date!" when the
// day number leaves DAY_LIMIT.
void date_normalize(Value* date);
// As date_normalize for a time of day given apart from the date (it may be far wider than the
// cell's fields): stores the carried seconds and nanoseconds and moves the day number.
void date_carry_time(Value* date, int64_t seconds, int64_t nanoseconds);

// Moves a date by whole days, keeping its time of day, zone and time flag.  Raises out-of-range
// with "date!" when the day number would leave DAY_LIMIT.
void date_add_days(Value* date, int64_t days);

// Reads a field (the path date/field): year, month, day, weekday and yearday as integer!,
// date as the date without its time, time as a time! (none when the date has no time), zone as
// a time! of the zone.  An unknown name raises no-field with the name.
void date_get_field(Value* result, const Value* date, const char* name);
void date_get_field(Value* result, const Value* date, DateField field);

// Sets a field in place (the set-path date/field: value).  year/month/day take an integer! and
// recompute the day number with carrying; date takes a date!'s day number; time takes none
// (clears the time), a time!, a date!'s time, an integer! of seconds or a decimal! of seconds,
// and carries whole days so the time of day stays within one day; zone takes a time!, a date!'s
// zone or an integer! of hours.  A value of another datatype raises invalid-arg with the field
// name; an unknown name raises no-field with the name.
void date_set_field(Value* date, const char* name, const Value* value);
void date_set_field(Value* date, DateField field, const Value* value, const char* name);

// ---- now ----------------------------------------------------------------------------------

// The refinements of `now`, as bits.  ORDER NOW: the bit order follows the argument slots.
enum NowFlags : uint32_t {
    NOW_YEAR = 1u << 0,
    NOW_MONTH = 1u << 1,
    NOW_DAY = 1u << 2,
    NOW_TIME = 1u << 3,
    NOW_ZONE = 1u << 4,
    NOW_DATE = 1u << 5,
    NOW_WEEKDAY = 1u << 6,
    NOW_YEARDAY = 1u << 7,
    NOW_PRECISE = 1u << 8,
};

// The result of `now` for the instant unix_seconds + nanoseconds (since 1970-01-01 UTC), in the
// C library's local time zone (read anew on every call).  Without NOW_PRECISE the nanoseconds
// are dropped.
void now_at(Value* result, int64_t unix_seconds, int32_t nanoseconds, uint32_t flags);

}  // namespace vemla

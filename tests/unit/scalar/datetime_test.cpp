// Date and time components (the path fields read and set), the carrying rules, and `now` in
// fixed time zones.
#include "natives/scalar/datetime.hpp"

#include "core/error.hpp"
#include "eval/error.hpp"
#include "eval/natives.hpp"
#include "natives/scalar/calendar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

using namespace vemla;

namespace {

// Builds a date with no time of day; the time, nanosecond and zone arguments are all zero, and the
// day number comes from days_from_civil.
Value date(int64_t y, int m, int d) {
    Value v;
    value_date(&v, days_from_civil(y, m, d), false, 0, 0, 0);
    return v;
}

// Takes the zone before the nanoseconds, while value_date takes nanoseconds before zone, so the
// arguments are swapped on the way through. The zone is in minutes east of UTC (SetZone turns an
// integer 2 into 120).
Value date_time(int64_t y, int m, int d, int64_t secs, int32_t zone = 0, int32_t ns = 0) {
    Value v;
    value_date(&v, days_from_civil(y, m, d), true, secs, ns, zone);
    return v;
}

Value integer(int64_t n) { Value v; value_integer(&v, n); return v; }
Value decimal(double x) { Value v; value_decimal(&v, x); return v; }
Value time_of(int64_t s, int32_t ns = 0) { Value v; value_time(&v, s, ns); return v; }

// Writes the civil date without zero padding, as "2001-3-3", which is the form every expected
// string in this file uses.
std::string civil(const Value& v) {
    CivilDate c = civil_from_days(v.p.date.day);
    return std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day);
}

// "!id arg1" when f raises, else "".
template <typename F>
std::string raised(F f) {
    // error_state is read only after the catch, so it holds the raising call's id and first
    // argument. A call that does not raise gives "", so an expectation of an error string fails
    // visibly instead of passing silently.
    try {
        f();
    } catch (const LanguageError&) {
        std::string s = std::string("!") + error_state.id;
        if (error_state.arg1) s += std::string(" ") + error_state.arg1;
        return s;
    }
    return "";
}

// Sets TZ for one test and restores it afterwards.
struct ZoneGuard {
    std::string saved;
    bool had;
    // had records whether TZ existed at all, so the destructor can unset it rather than leave it
    // set to an empty string. tzset makes the C library read the new TZ before any local-time
    // conversion in the test.
    explicit ZoneGuard(const char* tz) {
        const char* old = std::getenv("TZ");
        had = old != nullptr;
        if (had) saved = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // Restores TZ before tzset, so later tests convert times in the zone the process started with.
    ~ZoneGuard() {
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
};

}  // namespace

TEST(DateTime, Parts) {
    // Day 0 is 1-Jan-1970, a Thursday, and reads as weekday 4, while the Saturday 1-Jan-2000 reads
    // as 6. So weekdays run from Monday 1 to Sunday 7, and yearday starts at 1.
    DateParts p = date_parts(10957);  // 1-Jan-2000
    EXPECT_EQ(p.year, 2000);
    EXPECT_EQ(p.month, 1);
    EXPECT_EQ(p.day, 1);
    EXPECT_EQ(p.weekday, 6);
    EXPECT_EQ(p.yearday, 1);
    // 2000 is a leap year, so its last day is yearday 366.
    EXPECT_EQ(date_parts(days_from_civil(2000, 12, 31)).yearday, 366);
    EXPECT_EQ(date_parts(0).weekday, 4);
    // Day -1 is 31-Dec-1969; 1969 is not a leap year, so it is yearday 365.
    EXPECT_EQ(date_parts(-1).yearday, 365);
}

TEST(DateTime, DayNumbersCarry) {
    // Out-of-range months and days carry into the next unit. For example, 2001-2-31 runs three
    // days past February's 28, giving March 3. Month -10 counts back from month 0, which is
    // December 2000, and lands on February 2000. Its 29 days make day 31 into March 2. Day 0 is
    // the last day of the previous month.
    struct { int64_t y, m, d; const char* expected; } cases[] = {
        {2001, 2, 31, "2001-3-3"},  {2001, 13, 1, "2002-1-1"},  {2001, 15, 31, "2002-3-31"},
        {2001, 0, 1, "2000-12-1"},  {2001, -10, 31, "2000-3-2"}, {2001, 1, 0, "2000-12-31"},
        {2001, 1, -365, "2000-1-1"}, {2001, 25, 1, "2003-1-1"},  {2001, -12, 1, "1999-12-1"},
    };
    for (auto& c : cases) {
        Value v;
        value_date(&v, date_day_number(c.y, c.m, c.d), false, 0, 0, 0);
        EXPECT_EQ(civil(v), c.expected) << c.y << " " << c.m << " " << c.d;
    }
    // An overflow in any one component raises an error instead of wrapping to some other date.
    EXPECT_EQ(raised([] { date_day_number(INT64_MAX, 1, 1); }), "!out-of-range date!");
    EXPECT_EQ(raised([] { date_day_number(2000, INT64_MIN, 1); }), "!out-of-range date!");
    EXPECT_EQ(raised([] { date_day_number(2000, 1, INT64_MAX); }), "!out-of-range date!");
}

TEST(DateTime, ReadFields) {
    // The time is 10:00:30 with 5 nanoseconds, and the zone is 120 minutes, which reads back as a
    // time of 7200 seconds. The "Year" case shows that field names match without regard to case.
    Value d = date_time(2000, 1, 1, 36000 + 30, 120, 5), r;
    struct { const char* field; uint32_t type; int64_t n; } cases[] = {
        {"year", T_INTEGER, 2000}, {"month", T_INTEGER, 1}, {"day", T_INTEGER, 1},
        {"weekday", T_INTEGER, 6}, {"yearday", T_INTEGER, 1}, {"time", T_TIME, 36030},
        {"zone", T_TIME, 7200},    {"Year", T_INTEGER, 2000},
    };
    for (auto& c : cases) {
        date_get_field(&r, &d, c.field);
        ASSERT_EQ(r.type, c.type) << c.field;
        EXPECT_EQ(c.type == T_INTEGER ? r.p.integer : r.p.time.seconds, c.n) << c.field;
    }
    date_get_field(&r, &d, "time");
    EXPECT_EQ(r.p.time.nanoseconds, 5);
    // The date field keeps the day but drops the time of day and the zone.
    date_get_field(&r, &d, "date");
    EXPECT_EQ(r.type, T_DATE);
    EXPECT_EQ(r.p.date.day, d.p.date.day);
    EXPECT_EQ(r.p.date.has_time, 0u);
    EXPECT_EQ(r.p.date.zone, 0);
    // A date without a time gives none for "time", but its calendar fields can still be read.
    Value plain = date(1970, 1, 1);
    date_get_field(&r, &plain, "time");
    EXPECT_EQ(r.type, T_NONE);
    date_get_field(&r, &plain, "weekday");
    EXPECT_EQ(r.p.integer, 4);
    EXPECT_EQ(raised([&] { date_get_field(&r, &d, "hour"); }), "!no-field hour");
}

TEST(DateTime, SetCalendarFields) {
    // Each case starts from 2001-1-31 01:00 in zone 60 and carries as date_day_number does. Month
    // 2 asks for February 31 and gives March 3. Month 14 is February 2002, so day 31 again becomes
    // March 3.
    struct { const char* field; int64_t n; const char* expected; } cases[] = {
        {"month", 2, "2001-3-3"},   {"day", 0, "2000-12-31"}, {"year", 2004, "2004-1-31"},
        {"month", 14, "2002-3-3"},  {"day", 32, "2001-2-1"},  {"MONTH", 12, "2001-12-31"},
    };
    for (auto& c : cases) {
        Value d = date_time(2001, 1, 31, 3600, 60), v = integer(c.n);
        date_set_field(&d, c.field, &v);
        EXPECT_EQ(civil(d), c.expected) << c.field << " " << c.n;
        EXPECT_EQ(d.p.date.seconds, 3600);  // the time of day and zone stay
        EXPECT_EQ(d.p.date.zone, 60);
    }
    // Assigning "date" takes the other value's day and its lack of a time. A decimal is not a
    // valid month, weekday can only be read, and a year of INT64_MAX is out of range.
    Value d = date(2001, 1, 31), other = date(1999, 5, 6), half = decimal(1.5);
    date_set_field(&d, "date", &other);
    EXPECT_EQ(civil(d), "1999-5-6");
    EXPECT_EQ(d.p.date.has_time, 0u);
    EXPECT_EQ(raised([&] { date_set_field(&d, "month", &half); }), "!invalid-arg month");
    EXPECT_EQ(raised([&] { date_set_field(&d, "date", &half); }), "!invalid-arg date");
    EXPECT_EQ(raised([&] { date_set_field(&d, "weekday", &half); }), "!no-field weekday");
    EXPECT_EQ(raised([&] { date_set_field(&d, "color", &half); }), "!no-field color");
    Value huge = integer(INT64_MAX);
    EXPECT_EQ(raised([&] { date_set_field(&d, "year", &huge); }), "!out-of-range date!");
    EXPECT_EQ(civil(d), "1999-5-6");  // a failed assignment changes nothing
}

TEST(DateTime, SetTime) {
    // Each value is folded into a day and a time of day from 0 to 86399 seconds. For example, -1.5
    // seconds borrows one day and gives 86398.5. The decimal 59.9999999999 rounds to the nearest
    // nanosecond, carries into a whole second and becomes 60. A date value gives only its time;
    // its day is ignored.
    struct { Value value; const char* day; int64_t seconds; int32_t ns; } cases[] = {
        {time_of(36000), "2000-1-1", 36000, 0},
        {time_of(90000), "2000-1-2", 3600, 0},     // 25:00 is one o'clock of the next day
        {time_of(-3600), "1999-12-31", 82800, 0},
        {time_of(-1, -500000000), "1999-12-31", 86398, 500000000},
        {integer(3600), "2000-1-1", 3600, 0},
        {decimal(3600.5), "2000-1-1", 3600, 500000000},
        {decimal(59.9999999999), "2000-1-1", 60, 0},
        {date_time(1990, 5, 5, 7200, 0, 9), "2000-1-1", 7200, 9},
    };
    for (auto& c : cases) {
        Value d = date(2000, 1, 1);
        date_set_field(&d, "time", &c.value);
        EXPECT_EQ(d.p.date.has_time, 1u);
        EXPECT_EQ(civil(d), c.day);
        EXPECT_EQ(d.p.date.seconds, c.seconds);
        EXPECT_EQ(d.p.date.nanoseconds, c.ns);
    }
    // Assigning none clears the time of day, the nanoseconds and the zone together.
    Value d = date_time(2000, 1, 1, 3600, 120, 7), none;
    value_none(&none);
    date_set_field(&d, "time", &none);
    EXPECT_EQ(d.p.date.has_time, 0u);
    EXPECT_EQ(d.p.date.seconds, 0);
    EXPECT_EQ(d.p.date.nanoseconds, 0);
    EXPECT_EQ(d.p.date.zone, 0);
    Value text;
    value_string(&text, "10:00");
    EXPECT_EQ(raised([&] { date_set_field(&d, "time", &text); }), "!invalid-arg time");
    Value nan = decimal(NAN);
    EXPECT_EQ(raised([&] { date_set_field(&d, "time", &nan); }), "!invalid-arg time");
}

TEST(DateTime, SetZone) {
    // An integer zone counts hours and is stored in minutes: 2 becomes 120 and -5 becomes -300. A
    // time of 5:30 gives 330 minutes, and a date gives its own zone.
    struct { Value value; int32_t zone; } cases[] = {
        {integer(2), 120}, {integer(-5), -300}, {time_of(5 * 3600 + 30 * 60), 330},
        {date_time(1990, 1, 1, 0, -90), -90},
    };
    for (auto& c : cases) {
        Value d = date_time(2000, 1, 1, 36000);
        date_set_field(&d, "zone", &c.value);
        EXPECT_EQ(d.p.date.zone, c.zone);
        EXPECT_EQ(d.p.date.seconds, 36000);  // the time of day is not adjusted
    }
    // A zone needs a time of day: a date without one gets midnight.
    Value d = date(2000, 1, 1), two = integer(2);
    date_set_field(&d, "zone", &two);
    EXPECT_EQ(d.p.date.has_time, 1u);
    EXPECT_EQ(d.p.date.seconds, 0);
    EXPECT_EQ(d.p.date.zone, 120);
    // Only integers, times and dates are accepted as zones. A decimal is rejected even when it is
    // whole, and an integer too large for the zone field is rejected the same way.
    Value bad = decimal(2.0), huge = integer(INT64_MAX);
    EXPECT_EQ(raised([&] { date_set_field(&d, "zone", &bad); }), "!invalid-arg zone");
    EXPECT_EQ(raised([&] { date_set_field(&d, "zone", &huge); }), "!invalid-arg zone");
}

TEST(DateTime, TimeFields) {
    // 3723.5 seconds is 1 hour, 2 minutes and 3.5 seconds; "second" is a decimal that keeps the
    // fraction.
    Value t = time_of(3723, 500000000), r;
    time_get_field(&r, &t, "hour");
    EXPECT_EQ(r.p.integer, 1);
    time_get_field(&r, &t, "minute");
    EXPECT_EQ(r.p.integer, 2);
    time_get_field(&r, &t, "second");
    EXPECT_EQ(r.type, T_DECIMAL);
    EXPECT_DOUBLE_EQ(r.p.decimal, 3.5);
    EXPECT_EQ(raised([&] { time_get_field(&r, &t, "day"); }), "!no-field day");
    // The total is seconds times 10^9 plus nanoseconds, with both parts carrying the same sign: -2
    // × 10^9 - 250000000 gives -2250000000. time_from_total splits it back the same way.
    Value total = time_of(-2, -250000000);
    EXPECT_EQ(time_total(&total), -2250000000);
    time_from_total(&r, -2250000000);
    EXPECT_EQ(r.p.time.seconds, -2);
    EXPECT_EQ(r.p.time.nanoseconds, -250000000);
}

TEST(DateTime, NowInFixedZones) {
    const int64_t y2k = 946684800;  // 1-Jan-2000 00:00:00 UTC, a Saturday
    Value r;
    {
        ZoneGuard tz("UTC0");
        // now_at takes Unix seconds, nanoseconds and flags. Without NOW_PRECISE the 123
        // nanoseconds are dropped.
        now_at(&r, y2k + 5, 123, 0);
        EXPECT_EQ(r.type, T_DATE);
        EXPECT_EQ(r.p.date.day, 10957);
        EXPECT_EQ(r.p.date.seconds, 5);
        EXPECT_EQ(r.p.date.nanoseconds, 0);  // only /precise keeps them
        EXPECT_EQ(r.p.date.zone, 0);
        EXPECT_EQ(r.p.date.has_time, 1u);
        now_at(&r, y2k + 5, 123, NOW_PRECISE);
        EXPECT_EQ(r.p.date.nanoseconds, 123);
        now_at(&r, y2k + 5, 123, NOW_TIME | NOW_PRECISE);
        EXPECT_EQ(r.type, T_TIME);
        EXPECT_EQ(r.p.time.seconds, 5);
        EXPECT_EQ(r.p.time.nanoseconds, 123);
        // y2k plus 86400 plus 43200 seconds is noon on 2-Jan-2000, a Sunday, which gives weekday
        // 7.
        now_at(&r, y2k + 86400 + 43200, 0, NOW_WEEKDAY);  // Sunday
        EXPECT_EQ(r.p.integer, 7);
    }
    {
        // In a POSIX TZ string the sign is inverted, so "-2" means UTC+2. At y2k the local time is
        // 02:00, so "time" and "zone" both read 7200 seconds. With two part flags set, the year is
        // what comes back.
        ZoneGuard tz("XYZ-2");  // two hours east of UTC
        struct { uint32_t flags; uint32_t type; int64_t n; } cases[] = {
            {NOW_YEAR, T_INTEGER, 2000},   {NOW_MONTH, T_INTEGER, 1},
            {NOW_DAY, T_INTEGER, 1},       {NOW_WEEKDAY, T_INTEGER, 6},
            {NOW_YEARDAY, T_INTEGER, 1},   {NOW_TIME, T_TIME, 7200},
            {NOW_ZONE, T_TIME, 7200},      {NOW_YEAR | NOW_DAY, T_INTEGER, 2000},
        };
        for (auto& c : cases) {
            now_at(&r, y2k, 0, c.flags);
            ASSERT_EQ(r.type, c.type) << c.flags;
            EXPECT_EQ(c.type == T_INTEGER ? r.p.integer : r.p.time.seconds, c.n) << c.flags;
        }
        // NOW_DATE gives the local day without a time of day.
        now_at(&r, y2k, 0, NOW_DATE);
        EXPECT_EQ(r.type, T_DATE);
        EXPECT_EQ(r.p.date.day, 10957);
        EXPECT_EQ(r.p.date.has_time, 0u);
        // With no flags the result is a full local date-time. The zone is stored in minutes (120),
        // while the seconds count from local midnight.
        now_at(&r, y2k, 0, 0);
        EXPECT_EQ(r.p.date.zone, 120);
        EXPECT_EQ(r.p.date.seconds, 7200);
    }
    {
        // At y2k the local time five hours west is 19:00 on 31-Dec-1999, the year's day 365. The
        // zone reads -300 minutes, or -18000 seconds as a time.
        ZoneGuard tz("XYZ+5");  // five hours west: still the last day of 1999
        now_at(&r, y2k, 0, 0);
        EXPECT_EQ(civil(r), "1999-12-31");
        EXPECT_EQ(r.p.date.seconds, 19 * 3600);
        EXPECT_EQ(r.p.date.zone, -300);
        now_at(&r, y2k, 0, NOW_ZONE);
        EXPECT_EQ(r.p.time.seconds, -5 * 3600);
        now_at(&r, y2k, 0, NOW_YEARDAY);
        EXPECT_EQ(r.p.integer, 365);
    }
}

TEST(DateTime, NowNative) {
    // With every argument slot none, native_now reads the real clock and behaves like now_at with
    // no flags, in UTC. The day is checked against the day count before and after the call, so a
    // run that crosses midnight still passes.
    ZoneGuard tz("UTC0");
    Value args[arg_now::SLOTS], r;
    for (Value& a : args) value_none(&a);
    const int64_t before = std::time(nullptr) / 86400;
    native_now(&r, args, arg_now::SLOTS);
    const int64_t after = std::time(nullptr) / 86400;
    ASSERT_EQ(r.type, T_DATE);
    EXPECT_EQ(r.p.date.has_time, 1u);
    EXPECT_TRUE(r.p.date.day == before || r.p.date.day == after);
    EXPECT_EQ(r.p.date.nanoseconds, 0);
    // Setting the weekday refinement slot turns the result into an integer from 1 to 7.
    value_logic(&args[arg_now::weekday], true);
    native_now(&r, args, arg_now::SLOTS);
    ASSERT_EQ(r.type, T_INTEGER);
    EXPECT_GE(r.p.integer, 1);
    EXPECT_LE(r.p.integer, 7);
}

// Day numbers against known dates, and the round trip over a wide range.
#include "natives/scalar/calendar.hpp"

#include <gtest/gtest.h>

using namespace vemla;

// Day 0 is 1970-01-01 and negative numbers count back. Weekdays run 1 to 7, with day 0 on 4 and
// 1-01-01 on 1. Year 0 exists, so 0-12-31 is the day just before 1-01-01.
TEST(Calendar, KnownDays) {
    struct { int64_t y; int m, d; int64_t days; int weekday; } cases[] = {
        {1970, 1, 1, 0, 4},      {1969, 12, 31, -1, 3},  {2000, 2, 29, 11016, 2},
        {2000, 3, 1, 11017, 3},  {1900, 3, 1, -25508, 4}, {2026, 12, 13, 20800, 7},
        {1, 1, 1, -719162, 1},   {0, 12, 31, -719163, 7},
    };
    for (auto& c : cases) {
        EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
        CivilDate back = civil_from_days(c.days);
        EXPECT_EQ(back.year, c.y);
        EXPECT_EQ(back.month, c.m);
        EXPECT_EQ(back.day, c.d);
        EXPECT_EQ(weekday_from_days(c.days), c.weekday) << c.days;
    }
}

TEST(Calendar, RoundTripAndMonthLengths) {
    // Every 37th day across about 2190 years each way must convert back to the same number and
    // land on a valid day of its month.
    for (int64_t d = -800000; d < 800000; d += 37) {
        CivilDate c = civil_from_days(d);
        ASSERT_EQ(days_from_civil(c.year, c.month, c.day), d);
        ASSERT_GE(c.day, 1);
        ASSERT_LE(c.day, days_in_month(c.year, c.month));
    }
    // 1900 is a century year without a leap day, and 2000, divisible by 400, keeps one; a month of
    // 13 yields 0.
    EXPECT_EQ(days_in_month(1900, 2), 28);
    EXPECT_EQ(days_in_month(2000, 2), 29);
    EXPECT_EQ(days_in_month(2024, 2), 29);
    EXPECT_EQ(days_in_month(2023, 13), 0);
}

TEST(Calendar, MonthsAndDaysCarry) {
    // Months outside 1 to 12 carry into years, and days outside the month carry into months. Month
    // -13 of 2020 is 14 months before January, November 2018.
    EXPECT_EQ(days_from_civil(2020, 15, 1), days_from_civil(2021, 3, 1));
    EXPECT_EQ(days_from_civil(2020, 0, 1), days_from_civil(2019, 12, 1));
    EXPECT_EQ(days_from_civil(2020, -13, 1), days_from_civil(2018, 11, 1));
    EXPECT_EQ(days_from_civil(2021, 2, 29), days_from_civil(2021, 3, 1));
    EXPECT_EQ(days_from_civil(2021, 1, 0), days_from_civil(2020, 12, 31));
}

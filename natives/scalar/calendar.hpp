// The calendar: day numbers (day 0 is 1 January 1970) to and from year, month and day in the
// proleptic Gregorian calendar.  Used by dates, the scanner and the molder.
#pragma once

#include <cstdint>

namespace vemla {

struct CivilDate {
    int64_t year;
    int32_t month;  // 1 to 12
    int32_t day;    // 1 to 31
};

// Any month number carries into the year; days outside the month carry into the next months.
int64_t days_from_civil(int64_t year, int32_t month, int32_t day);
CivilDate civil_from_days(int64_t days);

inline bool is_leap_year(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}
int32_t days_in_month(int64_t year, int32_t month);
// 1 = Monday ... 7 = Sunday.
int32_t weekday_from_days(int64_t days);

}  // namespace vemla

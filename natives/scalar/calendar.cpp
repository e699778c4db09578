// Day-number arithmetic over 400-year eras (146097 days each), valid for any year that fits.
#include "natives/scalar/calendar.hpp"

namespace vemla {

// Months outside 1..12 fold into the year by floor division: month 0 gives m0 = -1 and carry -1,
// so it becomes December of the previous year, while month 25 gives carry 2 and January.
int64_t days_from_civil(int64_t year, int32_t month, int32_t day) {
    // Months outside 1..12 carry into the year (month 13 is January of the next year).
    int64_t m0 = int64_t(month) - 1;
    int64_t carry = m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
    year += carry;
    month = int32_t(m0 - carry * 12 + 1);
    // Years are counted from March so that the leap day falls at the end of a year, which puts
    // January and February in the previous such year.
    year -= month <= 2;
    // Floor division for negative years, so each era covers years era*400 to era*400+399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;                                    // [0, 399]
    const int64_t mp = (month + 9) % 12;                                     // March = 0
    const int64_t doy = (153 * mp + 2) / 5 + day - 1;                        // [0, 365]
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;               // [0, 146096]
    // The 719468 shift re-bases the era count so that day 0 is 1 January 1970, as the header
    // defines.
    return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t days) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int32_t day = int32_t(doy - (153 * mp + 2) / 5 + 1);
    const int32_t month = int32_t(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2), month, day};
}

int32_t days_in_month(int64_t year, int32_t month) {
    static const int32_t DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

int32_t weekday_from_days(int64_t days) {
    // 1970-01-01 was a Thursday (4).
    int64_t w = (days + 3) % 7;
    // C++ % keeps the sign of days, so negatives are lifted: day -1 gives 2, Wednesday (3), and
    // day -4 gives -1, then 6, Sunday (7).
    if (w < 0) w += 7;
    return int32_t(w + 1);
}

}  // namespace vemla

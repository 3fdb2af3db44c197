// The logger's clock: dates of the Gregorian calendar and seconds counted from
// 2000-01-01 00:00:00, with no time zone (the logger keeps none).
#pragma once

#include <cstdint>

namespace plot {

struct Date {
    int year, month, day;
};

inline constexpr int64_t kSecondsPerDay = 86400;

int daysInMonth(int year, int month);
// Days from 2000-01-01 to `date`, and back.
int64_t dayNumber(const Date& date);
Date dateOfDay(int64_t day);
// The day a time falls on, counting back for times before 2000.
inline int64_t dayOfTime(int64_t seconds) {
    return (seconds >= 0 ? seconds : seconds - (kSecondsPerDay - 1)) / kSecondsPerDay;
}

}  // namespace plot

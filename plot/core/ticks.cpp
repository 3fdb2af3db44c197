#include "plot/core/ticks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plot/core/calendar.h"

namespace plot {

namespace {

// A round step of time: a number of seconds (up to two days), days of the month (1, 1+n, 1+2n,
// ... within each month), or a number of months from January.
struct TimeStep {
    enum Kind { Seconds, MonthDays, Months } kind;
    int64_t n;
};

// Has to stay in order from fine to coarse, as the first step that fits is taken. The last entry
// is the fallback when no other fits.
constexpr TimeStep kTimeSteps[] = {
    {TimeStep::Seconds, 1},      {TimeStep::Seconds, 2},     {TimeStep::Seconds, 5},
    {TimeStep::Seconds, 10},     {TimeStep::Seconds, 15},    {TimeStep::Seconds, 30},
    {TimeStep::Seconds, 60},     {TimeStep::Seconds, 120},   {TimeStep::Seconds, 300},
    {TimeStep::Seconds, 600},    {TimeStep::Seconds, 900},   {TimeStep::Seconds, 1800},
    {TimeStep::Seconds, 3600},   {TimeStep::Seconds, 7200},  {TimeStep::Seconds, 10800},
    {TimeStep::Seconds, 21600},  {TimeStep::Seconds, 43200}, {TimeStep::Seconds, 86400},
    {TimeStep::Seconds, 172800}, {TimeStep::MonthDays, 5},   {TimeStep::MonthDays, 10},
    {TimeStep::MonthDays, 15},   {TimeStep::Months, 1},      {TimeStep::Months, 2},
    {TimeStep::Months, 3},       {TimeStep::Months, 6},      {TimeStep::Months, 12},
    {TimeStep::Months, 24},      {TimeStep::Months, 60},     {TimeStep::Months, 120},
    {TimeStep::Months, 240},     {TimeStep::Months, 600},    {TimeStep::Months, 1200},
};

// Rounds down for negative values too: -1 by 12 gives -1, where plain division gives 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Months counted through from year 0, so each January is a multiple of 12: March 2024 is 2024 * 12
// + 2 = 24290.
int64_t monthIndex(const Date& d) { return static_cast<int64_t>(d.year) * 12 + d.month - 1; }

int64_t startOfDay(int64_t year, int64_t month0, int day) {
    return dayNumber({static_cast<int>(year), static_cast<int>(month0 + 1), day}) * kSecondsPerDay;
}

// Calls `each(at)` for every tick of `step` in [from, to], in order, until it returns false.
template <class Each>
void forEachTick(const TimeStep& step, double from, double to, Each each) {
    if (step.kind == TimeStep::Seconds) {
        // The first multiple at or after `from`: with a step of 900 and a start of 1000, k is 2
        // and the tick stands at 1800. Multiples count from midnight, so steps of a day stand at
        // midnight.
        for (auto k = static_cast<int64_t>(std::ceil(from / static_cast<double>(step.n)));
             static_cast<double>(k * step.n) <= to; ++k)
            if (!each(k * step.n)) return;
        return;
    }
    const int64_t first = monthIndex(dateOfDay(dayOfTime(static_cast<int64_t>(std::floor(from)))));
    const int64_t last = monthIndex(dateOfDay(dayOfTime(static_cast<int64_t>(std::floor(to)))));
    if (step.kind == TimeStep::Months) {
        // Months a whole number of steps into the calendar: January, every other year, years
        // ending in 0 or 5 ...
        const int64_t rest = ((first % step.n) + step.n) % step.n;
        // With a step of 3 and a range that starts in May, rest is 1 and the first candidate is
        // July.
        for (int64_t m = first + (rest == 0 ? 0 : step.n - rest); m <= last; m += step.n) {
            const auto at = startOfDay(floorDiv(m, 12), m - floorDiv(m, 12) * 12, 1);
            // The first of the starting month may lie before `from`, so the range is tested for
            // each candidate.
            if (at >= from && at <= to && !each(at)) return;
        }
        return;
    }
    for (int64_t m = first; m <= last; ++m) {
        const int64_t year = floorDiv(m, 12), month0 = m - year * 12;
        // Days 1, 1+n, ... that leave at least half a step before the next month's first.
        const int days = daysInMonth(static_cast<int>(year), static_cast<int>(month0 + 1));
        // With n = 5, a month of 31 days gets 1, 6, 11, 16, 21 and 26; a tick on the 31st would
        // crowd the next month's first.
        for (int day = 1; day + step.n <= days + 1 + step.n / 2; day += static_cast<int>(step.n)) {
            const auto at = startOfDay(year, month0, day);
            if (at >= from && at <= to && !each(at)) return;
        }
    }
}

// Counting breaks off at most + 1 ticks, so trying one-second steps over a range of years stays
// cheap.
bool fits(const TimeStep& step, double from, double to, int most) {
    int count = 0;
    forEachTick(step, from, to, [&](int64_t) { return ++count <= most; });
    return count <= most;
}

// Ticks of day and month steps stand at midnight and get the date alone, so the test for steps
// below 60 is reached by steps in seconds alone.
std::string labelOf(int64_t at, const TimeStep& step) {
    const int64_t day = dayOfTime(at);
    const auto second = static_cast<int>(at - day * kSecondsPerDay);
    const Date d = dateOfDay(day);
    char text[32];
    if (second == 0)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    else if (step.n < 60)
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", second / 3600, second / 60 % 60,
                      second % 60);
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", d.year, d.month, d.day,
                      second / 3600, second / 60 % 60);
    return text;
}

}  // namespace

double roundStep(double span, int intervals) {
    // Written as a negation so that NaN is caught along with zero and negative spans.
    if (!(span > 0) || !std::isfinite(span)) return 1;
    const double least = span / std::max(1, intervals);
    const double power = std::pow(10.0, std::floor(std::log10(least)));
    // A span of 37 in 5 intervals needs at least 7.4, so 1, 2 and 5 are too small and the step is
    // 10. The small tolerance keeps a rounding error from pushing an exact fit up to the next
    // step.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= least * (1 - 1e-9)) return m * power;
    return 10 * power;
}

int decimalsOf(double step) {
    if (!(step > 0) || step >= 1) return 0;
    // 0.05 gives 1.3, rounded up to 2 decimals. The small subtraction keeps 0.1 at 1 decimal if
    // the logarithm comes out slightly above 1.
    return static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
}

TimeTicks timeTicks(double from, double to, int most) {
    TimeTicks result;
    // Beyond some thousands of years (a chart zoomed out over and over) there is nothing to tick.
    constexpr double kFar = 1e14;
    if (!(to >= from) || !(std::abs(from) < kFar) || !(std::abs(to) < kFar)) return result;
    most = std::max(most, 1);
    const TimeStep* step = std::find_if(std::begin(kTimeSteps), std::end(kTimeSteps) - 1,
                                        [&](const TimeStep& s) { return fits(s, from, to, most); });
    forEachTick(*step, from, to, [&](int64_t at) {
        result.ticks.push_back({at, labelOf(at, *step)});
        return result.ticks.size() < static_cast<size_t>(most);
    });
    if (step->kind == TimeStep::Seconds && step->n < 60) {
        const auto dateText = [](double t) {
            const Date d = dateOfDay(dayOfTime(static_cast<int64_t>(std::floor(t))));
            char text[16];
            std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
            return std::string(text);
        };
        // A range across midnight lies on two days (its midnight tick shows the second).
        const std::string first = dateText(from), last = dateText(to);
        result.day = first == last ? first : first + " and " + last;
    }
    return result;
}

}  // namespace plot

// Where the ticks of a chart's axes stand: values on round numbers, times on round times of the
// logger's clock, so a reader can take a peak's value and time straight from the axes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plot {

// The smallest step of 1, 2 or 5 times a power of ten that cuts `span` into at most
// `intervals` parts.
double roundStep(double span, int intervals);
// Decimals that show every multiple of `step` as it is: 0 for steps of 1 and more.
int decimalsOf(double step);

struct TimeTick {
    int64_t at;  // seconds since 2000 of the logger's clock
    std::string label;
};

struct TimeTicks {
    std::vector<TimeTick> ticks;
    // The date of the range where the labels show the time of day alone (steps below a
    // minute), "2024-06-01 and 2024-06-02" for a range across midnight; empty where every
    // label names its date.
    std::string day;
};

// At most `most` ticks between `from` and `to` (seconds since 2000), at the smallest round step
// that keeps to `most`: seconds, minutes, hours (1, 2, 3, 6, 12), days, parts of months, months
// and years. A tick at midnight is labelled with its date, any other also with its time.
TimeTicks timeTicks(double from, double to, int most);

}  // namespace plot

// Axis ticks on round numbers and round times, labelled so that the time of a peak can be read.
#include "plot/core/ticks.h"

#include <gtest/gtest.h>

#include <set>

#include "plot/core/calendar.h"

namespace {

// Time ticks are checked first against exact labels for four typical spans, then against general
// rules over spans from a minute to thousands of years. Dates and clock times become whole seconds
// through the calendar's day number, so an expected tick can be compared as an integer. A last
// table checks the rounding of value steps and the decimals their labels need.
int64_t at(plot::Date d, int hour = 0, int minute = 0, int second = 0) {
    return plot::dayNumber(d) * 86400 + (hour * 60 + minute) * 60 + second;
}

std::vector<std::string> labels(const plot::TimeTicks& t) {
    std::vector<std::string> out;
    for (const auto& tick : t.ticks) out.push_back(tick.label);
    return out;
}

TEST(plotTicks, TimesFallOnRoundStepsAndSayTheTimeWhenItIsNotMidnight) {
    // 43 hours of records from 08:00: six-hourly, midnight by its date alone.
    const auto days = plot::timeTicks(at({2026, 6, 1}, 8), at({2026, 6, 3}, 3, 10), 7);
    // Six-hour steps give exactly the seven ticks allowed; the first is the next multiple after
    // 08:00, not the start of the range.
    EXPECT_EQ(labels(days),
              (std::vector<std::string>{"2026-06-01 12:00", "2026-06-01 18:00", "2026-06-02",
                                        "2026-06-02 06:00", "2026-06-02 12:00", "2026-06-02 18:00",
                                        "2026-06-03"}));
    EXPECT_EQ(days.ticks[2].at, at({2026, 6, 2}));
    // The labels carry their dates here, so no separate day is given.
    EXPECT_EQ(days.day, "");

    // A minute around one record: ten-second steps, the date told once.
    const auto one =
        plot::timeTicks(at({2017, 12, 14}, 8, 10, 43), at({2017, 12, 14}, 8, 11, 43), 6);
    EXPECT_EQ(labels(one), (std::vector<std::string>{"08:10:50", "08:11:00", "08:11:10", "08:11:20",
                                                     "08:11:30", "08:11:40"}));
    EXPECT_EQ(one.day, "2017-12-14");

    // A minute across midnight lies on two days: the midnight tick says the second.
    const auto midnight =
        plot::timeTicks(at({2024, 5, 31}, 23, 59, 30), at({2024, 6, 1}, 0, 0, 30), 6);
    // Ten-second steps would need seven ticks, from 23:59:30 to 00:00:30 with both ends counted,
    // so with six allowed the step grows to 15 seconds and gives five.
    EXPECT_EQ(labels(midnight), (std::vector<std::string>{"23:59:30", "23:59:45", "2024-06-01",
                                                          "00:00:15", "00:00:30"}));
    EXPECT_EQ(midnight.day, "2024-05-31 and 2024-06-01");

    // Three months of a card: the 1st and 16th of each month.
    const auto months = plot::timeTicks(at({2017, 12, 14}, 8), at({2018, 3, 7}, 8), 7);
    // These ticks follow the calendar, not a fixed number of seconds: 16 days separate December 16
    // from January 1, but only 13 separate February 16 from March 1.
    EXPECT_EQ(labels(months), (std::vector<std::string>{"2017-12-16", "2018-01-01", "2018-01-16",
                                                        "2018-02-01", "2018-02-16", "2018-03-01"}));
}

TEST(plotTicks, EverySpanGetsFewEnoughRoundTicksWithinIt) {
    // A start off every round step, so a tick placed at the range's beginning instead of on a
    // multiple would fail the checks below.
    const int64_t from = at({2017, 12, 14}, 8, 11, 13);
    for (int64_t span : {60LL, 100LL, 700LL, 3600LL, 5000LL, 30000LL, 86400LL, 200000LL, 1200000LL,
                         5000000LL, 40000000LL, 500000000LL, 3000000000000LL}) {
        for (int most : {3, 7, 10}) {
            SCOPED_TRACE(std::to_string(span) + " s, at most " + std::to_string(most));
            const auto t = plot::timeTicks(from, from + span, most);
            // Stops this test if there are no ticks, since the loop over them would then pass
            // without checking anything.
            ASSERT_GE(t.ticks.size(), 1u);
            EXPECT_LE(t.ticks.size(), static_cast<size_t>(most));
            std::set<std::string> distinct;
            for (const auto& tick : t.ticks) {
                EXPECT_GE(tick.at, from);
                EXPECT_LE(tick.at, from + span);
                if (span >= 700) {
                    EXPECT_EQ(tick.at % 60, 0) << tick.label;
                }
                // The shortest listed span this applies to is 1200000 s, nearly 14 days; even ten
                // ticks leave more than a day for each, so all must stand on midnight.
                if (span >= 86400 * 3) {
                    EXPECT_EQ(tick.at % 86400, 0) << tick.label;
                }
                const bool midnight = tick.at % 86400 == 0;
                // Holds in both directions: a midnight tick shows its date alone, and any other
                // tick must show a clock time.
                EXPECT_EQ(tick.label.find(':') == std::string::npos, midnight) << tick.label;
                distinct.insert(tick.label);
            }
            // Two ticks with the same text could not be told apart, for instance if seconds were
            // dropped from labels ten seconds apart.
            EXPECT_EQ(distinct.size(), t.ticks.size());
        }
    }
}

TEST(plotTicks, ValueStepsAreOneTwoOrFiveTimesAPowerOfTen) {
    struct Case {
        double span;
        int intervals;
        double step;
        int decimals;
    };
    // The step is the span divided by the intervals, rounded up: 1000 / 5 is already 200 and
    // stays, while 1001 / 5 = 200.2 goes on to 500. Likewise 0.035 / 4 = 0.00875 becomes 0.01,
    // which needs two decimals.
    const Case cases[] = {
        {91.9, 5, 20, 0},  {1000, 5, 200, 0},   {1001, 5, 500, 0},    {0.9, 9, 0.1, 1},
        {0.35, 6, 0.1, 1}, {0.035, 4, 0.01, 2}, {2.4e-4, 3, 1e-4, 4}, {5e6, 10, 5e5, 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(plot::roundStep(c.span, c.intervals), c.step) << c.span;
        // Takes the step from the table rather than the computed one, so a rounding failure does
        // not also show up here.
        EXPECT_EQ(plot::decimalsOf(c.step), c.decimals) << c.step;
    }
}

}  // namespace

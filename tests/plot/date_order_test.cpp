// Which way round a data file's dates are read: the records decide by how close together they
// lie, the dates that read only one way come next, and what the caller knows of the file last.
#include "plot/core/date_order.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using plot::DateOrder;

// Stamps from "aa/bb/cc hh:mm" texts.
std::vector<plot::Stamp> stamps(std::initializer_list<const char*> texts) {
    std::vector<plot::Stamp> out;
    for (const char* text : texts) {
        unsigned a, b, c, h, m;
        EXPECT_EQ(std::sscanf(text, "%u/%u/%u %u:%u", &a, &b, &c, &h, &m), 5) << text;
        out.push_back({static_cast<uint16_t>(a), static_cast<uint16_t>(b), static_cast<uint16_t>(c),
                       static_cast<int32_t>((h * 60 + m) * 60)});
    }
    return out;
}

// Records every ten minutes for `hours` hours from 2026-06-01 08:00, their dates written in
// `order`.
std::vector<plot::Stamp> everyTenMinutes(int hours, DateOrder order) {
    std::vector<plot::Stamp> out;
    for (int minute = 0; minute <= hours * 60; minute += 10) {
        const int t = 8 * 60 + minute;
        const auto day = static_cast<uint16_t>(1 + t / 1440);
        const plot::Stamp s = order == DateOrder::DayFirst
                                  ? plot::Stamp{day, 6, 26, (t % 1440) * 60}
                                  : plot::Stamp{26, 6, day, (t % 1440) * 60};
        out.push_back(s);
    }
    return out;
}

TEST(plotDateOrder, TheRecordsDecideWhereTheyCanAndThePreferenceWhereTheyCannot) {
    struct Case {
        const char* name;
        std::vector<plot::Stamp> stamps;
        DateOrder preferred, expected;
    };
    const Case cases[] = {
        // 43 hours of a comma-separated export: read year first they spread over two years.
        {"day first over 43 hours", everyTenMinutes(43, DateOrder::DayFirst), DateOrder::YearFirst,
         DateOrder::DayFirst},
        {"year first over 43 hours", everyTenMinutes(43, DateOrder::YearFirst), DateOrder::DayFirst,
         DateOrder::YearFirst},
        {"a new year, year first", stamps({"17/12/31 23:50", "18/01/01 00:00"}),
         DateOrder::DayFirst, DateOrder::YearFirst},
        {"a new month, day first", stamps({"30/04/17 23:50", "01/05/17 00:00"}),
         DateOrder::YearFirst, DateOrder::DayFirst},
        // One date cannot tell: both readings are one day.
        {"one day, asked year first", stamps({"14/12/17 08:00", "14/12/17 09:00"}),
         DateOrder::YearFirst, DateOrder::YearFirst},
        {"one day, asked day first", stamps({"14/12/17 08:00", "14/12/17 09:00"}),
         DateOrder::DayFirst, DateOrder::DayFirst},
        {"one day, nothing asked", stamps({"14/12/17 08:00"}), DateOrder::Auto,
         DateOrder::YearFirst},
        {"no records", {}, DateOrder::DayFirst, DateOrder::DayFirst},
        // 30 February is no date year first.
        {"one day that reads day first only", stamps({"14/02/30 08:00", "14/02/30 09:00"}),
         DateOrder::YearFirst, DateOrder::DayFirst},
        // Broken dates on one day: the preferred order stands unless only the other reads them.
        {"broken dates on one day", stamps({"17/12/14 08:00", "17/13/14 08:10", "17/02/30 08:20"}),
         DateOrder::YearFirst, DateOrder::YearFirst},
        // A broken date among a card's days does not turn the whole file round.
        {"a broken date among three days",
         stamps({"17/12/14 23:00", "17/12/15 08:00", "17/02/30 08:10", "17/12/15 08:20",
                 "17/12/16 08:00"}),
         DateOrder::DayFirst, DateOrder::YearFirst},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plot::chooseDateOrder(c.stamps, c.preferred), c.expected) << c.name;
}

TEST(plotDateOrder, DatesReadEitherWayWithinTheCalendar) {
    const plot::Stamp s{1, 6, 26, 0};
    EXPECT_EQ(plot::dateOf(s, DateOrder::YearFirst)->year, 2001);
    EXPECT_EQ(plot::dateOf(s, DateOrder::DayFirst)->year, 2026);
    EXPECT_TRUE(plot::dateOf({29, 2, 24, 0}, DateOrder::DayFirst));  // a leap day
    EXPECT_FALSE(plot::dateOf({29, 2, 23, 0}, DateOrder::DayFirst));
    EXPECT_FALSE(plot::dateOf({17, 0, 14, 0}, DateOrder::YearFirst));
    EXPECT_FALSE(plot::dateOf({100, 1, 1, 0}, DateOrder::YearFirst));
    EXPECT_EQ(plot::exchanged(DateOrder::DayFirst), DateOrder::YearFirst);
    EXPECT_EQ(plot::exchanged(DateOrder::Auto), DateOrder::Auto);
}

}  // namespace

// Which order a data file's dates are written in. A card's data file has year/month/day, a
// comma-separated export's day/month/year, and thinout exchanges the first and third field of
// either. Most dates read both ways ("01/06/26" is 2001-06-26 or 2026-06-01), so the records
// decide: read the right way, consecutive records lie close together in time; read the wrong
// way, every change of day is a change of year.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "plot/core/calendar.h"

namespace plot {

enum class DateOrder { Auto, YearFirst, DayFirst };

// Year first for day first and the other way round; Auto stays Auto.
DateOrder exchanged(DateOrder order);

// A record's time as written: the three date fields in the file's order and the time of day.
struct Stamp {
    uint16_t a = 0, b = 0, c = 0;
    int32_t secondOfDay = 0;
};

inline bool sameDate(const Stamp& x, const Stamp& y) {
    return x.a == y.a && x.b == y.b && x.c == y.c;
}

// The date of a stamp read year first or day first, two-digit years being 2000 to 2099;
// nothing when the fields make no date that way.
std::optional<Date> dateOf(const Stamp& stamp, DateOrder order);

// Gathers, record by record in the file's order, what tells the two orders apart.
class DateOrderEvidence {
  public:
    struct Reads {
        bool yearFirst = false, dayFirst = false;
    };
    // Takes the next record's stamp; says which ways its date reads.
    Reads add(const Stamp& stamp);

    // The order under which consecutive records lie closer together in time (the sum of the
    // gaps between them is smaller). Where that does not tell — every record on one date, or
    // dates that read alike both ways — `preferred` (Auto counts as year first), unless only
    // the other order reads every date.
    DateOrder decide(DateOrder preferred) const;

  private:
    // The day numbers of the current date both ways; -1 where it is no date.
    void takeDate(const Stamp& stamp);

    bool started_ = false;
    Stamp date_;
    Reads reads_;
    int64_t dayYearFirst_ = 0, dayDayFirst_ = 0;
    // The last record whose date reads both ways, in seconds both ways.
    bool havePrevious_ = false;
    int64_t previousYearFirst_ = 0, previousDayFirst_ = 0;
    int64_t gapsYearFirst_ = 0, gapsDayFirst_ = 0;
    int64_t noDateYearFirst_ = 0, noDateDayFirst_ = 0;
};

// The decision over stamps already read.
DateOrder chooseDateOrder(std::span<const Stamp> stamps, DateOrder preferred);

}  // namespace plot

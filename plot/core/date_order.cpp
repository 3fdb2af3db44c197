/*
 * Finds out whether a file's dates are written year first or day first by reading every stamp both
 * ways. For each record, add() refreshes the cached readings through takeDate() when the date
 * changes, then adds to the gap sums and the counts of unreadable dates. decide() only compares
 * those totals, so it can be called at any point, and chooseDateOrder() runs the whole sequence
 * over a span.
 */
#include "plot/core/date_order.h"

#include <cstdlib>

namespace plot {

DateOrder exchanged(DateOrder order) {
    switch (order) {
        case DateOrder::YearFirst:
            return DateOrder::DayFirst;
        case DateOrder::DayFirst:
            return DateOrder::YearFirst;
        default:
            return order;
    }
}

std::optional<Date> dateOf(const Stamp& s, DateOrder order) {
    // Auto reads as year first here. The month is checked before daysInMonth is asked about it.
    const int yy = order == DateOrder::DayFirst ? s.c : s.a;
    const int day = order == DateOrder::DayFirst ? s.a : s.c;
    const int month = s.b;
    if (yy > 99 || month < 1 || month > 12 || day < 1) return std::nullopt;
    if (day > daysInMonth(2000 + yy, month)) return std::nullopt;
    return Date{2000 + yy, month, day};
}

void DateOrderEvidence::takeDate(const Stamp& s) {
    const auto yearFirst = dateOf(s, DateOrder::YearFirst);
    const auto dayFirst = dateOf(s, DateOrder::DayFirst);
    reads_ = {yearFirst.has_value(), dayFirst.has_value()};
    dayYearFirst_ = yearFirst ? dayNumber(*yearFirst) : -1;
    dayDayFirst_ = dayFirst ? dayNumber(*dayFirst) : -1;
    date_ = s;
    started_ = true;
}

DateOrderEvidence::Reads DateOrderEvidence::add(const Stamp& s) {
    // Records come in runs of one date: the calendar is consulted when the date changes.
    if (!started_ || !sameDate(s, date_)) takeDate(s);
    noDateYearFirst_ += !reads_.yearFirst;
    noDateDayFirst_ += !reads_.dayFirst;
    // Only records that read both ways enter the sums, so both orders are measured over the same
    // pairs. From 01/06/26 to 02/06/26 is one day read day first, but 365 days read year first.
    if (reads_.yearFirst && reads_.dayFirst) {
        const int64_t yearFirst = dayYearFirst_ * kSecondsPerDay + s.secondOfDay;
        const int64_t dayFirst = dayDayFirst_ * kSecondsPerDay + s.secondOfDay;
        if (havePrevious_) {
            gapsYearFirst_ += std::llabs(yearFirst - previousYearFirst_);
            gapsDayFirst_ += std::llabs(dayFirst - previousDayFirst_);
        }
        previousYearFirst_ = yearFirst;
        previousDayFirst_ = dayFirst;
        havePrevious_ = true;
    }
    return reads_;
}

DateOrder DateOrderEvidence::decide(DateOrder preferred) const {
    if (gapsYearFirst_ != gapsDayFirst_)
        return gapsYearFirst_ < gapsDayFirst_ ? DateOrder::YearFirst : DateOrder::DayFirst;
    const DateOrder first =
        preferred == DateOrder::DayFirst ? DateOrder::DayFirst : DateOrder::YearFirst;
    const auto noDates = [&](DateOrder o) {
        return o == DateOrder::YearFirst ? noDateYearFirst_ : noDateDayFirst_;
    };
    // `first` is never Auto, so `other` is really the opposite order.
    const DateOrder other = exchanged(first);
    return noDates(first) > 0 && noDates(other) == 0 ? other : first;
}

DateOrder chooseDateOrder(std::span<const Stamp> stamps, DateOrder preferred) {
    DateOrderEvidence evidence;
    for (const Stamp& s : stamps) evidence.add(s);
    return evidence.decide(preferred);
}

}  // namespace plot

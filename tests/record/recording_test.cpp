// The rules of a recording's course that hold without a port: when the next request goes, how
// far the instrument's clock is from the laptop's, and the words for a stretch of time.
#include "record/core/recording.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using record::Time;

// A local time of the laptop, as the system's clock gives it.
Time at(int hour, int minute, double second) {
    // tm counts years from 1900 and months from 0, so 126 and 5 are June 2026.
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 5;
    t.tm_mday = 1;
    t.tm_hour = hour;
    t.tm_min = minute;
    // A negative value lets mktime find out whether summer time holds on that date; a fixed 0
    // could shift the result by an hour.
    t.tm_isdst = -1;
    const Time whole = record::Clock::from_time_t(std::mktime(&t));
    // tm has whole seconds only, so the seconds are added afterwards. They may have a fraction or
    // pass 60: at(10, 0, 180) is 10:03:00.
    return whole + std::chrono::duration_cast<record::Clock::duration>(
                       std::chrono::duration<double>(second));
}

TEST(RecordingSchedule, RequestsStandOnRoundTimesAndALateAnswerSkipsNone) {
    struct Case {
        const char* what;
        double asked, now, every, next;  // seconds after 10:00
    };
    // The slot is the first multiple of `every` after the time of the last request. Asked at 3.4
    // with 10 s between requests, it is 10, still ahead of 3.6. Asked at 9.9 with 1 s, it is 10,
    // already past at 10.05, so the request goes at once. After 7.5 s without an answer there is
    // one request, not one for each slot missed.
    const Case cases[] = {
        {"the next multiple of 10 s", 3.4, 3.6, 10, 10},
        {"on a multiple: the one after", 10, 10.2, 10, 20},
        {"fractions of a second", 0.27, 0.4, 0.5, 0.5},
        {"an answer after the slot: at once", 9.9, 10.05, 1, 10.05},
        {"an answer long after: at once, one request", 0.0, 7.5, 1, 7.5},
        {"every 0: at once", 3.4, 3.6, 0, 3.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Time next = record::nextRequest(at(10, 0, c.asked), at(10, 0, c.now), c.every);
        // Seconds given as double are cut to the clock's ticks, hence the tolerance.
        EXPECT_NEAR(std::chrono::duration<double>(next - at(10, 0, 0)).count(), c.next, 1e-6);
    }
}

TEST(RecordingClock, TellsTheOffsetOnceAndThenEachDriftOfMoreThanAMinute) {
    record::ClockWatch watch;
    using Kind = record::Event::Kind;
    struct Step {
        std::array<int, 6> stamp;  // the instrument's time stamp
        double laptop;             // seconds after 10:00
        std::optional<Kind> told;
        const char* text;
    };
    // The steps share one watch, so their order matters. The first offset, 42 s, is told and
    // becomes the reference. At 10:02:41 against 59 s the offset is 102 s, just 60 more, and
    // nothing is told. At 10:04:44 against 120 s it is 164 s, which is 122 more than 42, and 164
    // is the new reference. 30 February changes nothing. Last, 60 against 180 s gives -120 s, a
    // drift of 284 s from 164.
    const Step steps[] = {
        {{26, 6, 1, 10, 0, 42},
         0,
         Kind::clock,
         "the instrument's clock is 42 s ahead of this computer's"},
        {{26, 6, 1, 10, 1, 42}, 60, std::nullopt, ""},
        {{26, 6, 1, 10, 2, 41}, 59, std::nullopt, "a minute is no drift yet"},
        {{26, 6, 1, 10, 4, 44},
         120,
         Kind::clockDrift,
         "the instrument's clock has drifted by 2 min 2 s: it is 2 min 44 s ahead of this "
         "computer's now (42 s ahead at 2026-06-01 10:00:00)"},
        {{26, 2, 30, 10, 0, 0}, 180, std::nullopt, "no date: nothing told"},
        {{26, 6, 1, 10, 1, 0},
         180,
         Kind::clockDrift,
         "the instrument's clock has drifted by 4 min 44 s: it is 2 min 0 s behind this "
         "computer's now (2 min 44 s ahead at 2026-06-01 10:02:00)"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.text);
        const std::optional<record::Event> e = watch.observe(s.stamp, at(10, 0, s.laptop));
        // An assertion rather than an expectation, because *s.told is read below and must exist
        // whenever an event does.
        ASSERT_EQ(e.has_value(), s.told.has_value()) << (e ? e->text : "");
        if (e) {
            EXPECT_EQ(e->kind, *s.told);
            EXPECT_EQ(e->text, s.text);
        }
    }
    // A fresh watch, as the first one has told its offset already. A difference of 0.4 s counts as
    // agreement.
    record::ClockWatch right;
    EXPECT_EQ(right.observe({26, 6, 1, 10, 0, 0}, at(10, 0, 0.4))->text,
              "the instrument's clock agrees with this computer's");
}

TEST(RecordingWords, StretchesOfTime) {
    // At most two units are given and the smaller rest is dropped: 5000 s is 1 h 23 min 20 s and
    // reads "1 h 23 min". A second unit of zero is still written, as in "1 h 0 min". The decimal
    // of 0.2 s is kept, that of 42.4 s is not.
    const std::pair<double, const char*> cases[] = {{0.2, "0.2 s"},
                                                    {3, "3 s"},
                                                    {42.4, "42 s"},
                                                    {61, "1 min 1 s"},
                                                    {3600, "1 h 0 min"},
                                                    {5000, "1 h 23 min"},
                                                    {2 * 86400 + 7200, "2 d 2 h"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(record::spanText(seconds), text);
}

}  // namespace

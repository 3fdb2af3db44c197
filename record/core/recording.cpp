/*
 * Asks an instrument for one line at a time and writes each accepted line as a record, until a
 * stop request, the end of the set duration or a write error. Session::run opens the link and
 * hands over to loop, which waits, asks or reopens the port, one step per pass. ask sends each
 * answer to the handler for its kind, and the handlers steer the loop through nextAt_, reopenAt_
 * and connected_. Counts and gaps gather in the outcome's tally, while notices go out through
 * optional sinks. ClockWatch separately follows how far the instrument's clock is from the
 * computer's.
 */
#include "record/core/recording.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "common/lamp_block.h"
#include "common/logger_type.h"
#include "common/system.h"
#include "flash/core/flash_jobs.h"

namespace record {

namespace {

using Seconds = std::chrono::duration<double>;

constexpr int kWideNumber = 100000;  // the first record number of six digits
// The longest a wait lasts before the stop request is asked again.
constexpr double kStopCheck = 0.2;

double secondsSinceEpoch(Time t) { return Seconds(t.time_since_epoch()).count(); }

Time atSeconds(double seconds) {
    return Time(std::chrono::duration_cast<Clock::duration>(Seconds(seconds)));
}

std::tm local(Time t) { return qv::sys::localTime(Clock::to_time_t(t)); }

// Seconds from 2000-01-01 of a date and time of day, the way a wall clock counts them.
std::optional<long long> civilSeconds(int year, int month, int day, int hour, int minute,
                                      int second) {
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year),
                              std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    // Second 60 is let through because a std::tm may hold a leap second.
    if (!date.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
        second > 60)
        return std::nullopt;
    // No time zone enters, so two results differ exactly as the two clock faces do. 2000-01-02
    // 00:01:00 gives 86400 + 60 = 86460.
    const long long days = (sys_days(date) - sys_days(2000y / January / 1)).count();
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::string plural(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "42 s ahead", "1 min 5 s behind", "right".
std::string clockSide(long offset) {
    if (offset == 0) return "right";
    return spanText(static_cast<double>(std::labs(offset))) + (offset > 0 ? " ahead" : " behind");
}

// "is 42 s ahead of this computer's", "agrees with this computer's".
std::string clockText(long offset) {
    if (offset == 0) return "agrees with this computer's";
    return "is " + clockSide(offset) + (offset > 0 ? " of" : "") + " this computer's";
}

// The laptop's time of `at`, to the second, as a record's time fields.
std::array<int, 6> recordTime(Time at) {
    // tm_year counts from 1900, so 2026 is 126 and leaves 26, the two-digit year of a record.
    const std::tm t = local(at);
    return {t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

// One recording's course: what it asked, what came, and what it told.
class Session {
  public:
    Session(Link& link, RecordingFile& file, const flash::Settings& settings,
            const Options& options, const Sinks& sinks)
        : link_(link),
          file_(file),
          settings_(settings),
          options_(options),
          sinks_(sinks),
          framing_(calibrator::framingFor(settings.loggerType)),
          state_(flash::startState(settings.loggerType)) {}

    Outcome run();

  private:
    // Sinks may be left empty, so each is tested before it is called; without this one no stop is
    // ever requested here.
    bool stopRequested() const { return sinks_.stopRequested && sinks_.stopRequested(); }
    void tell(Event::Kind kind, Time at, std::string text) {
        if (sinks_.tell) sinks_.tell({kind, at, std::move(text)});
    }
    void progress() {
        if (sinks_.progress) sinks_.progress(outcome_.tally);
    }
    Clock::duration seconds(double s) const {
        return std::chrono::duration_cast<Clock::duration>(Seconds(s));
    }
    // Waits until `until` or a stop request; false on a stop request.
    bool pauseUntil(Time until);
    Time endOfRun() const;

    void loop();
    // Asks for one line and takes what came; false when the recording is to end.
    bool ask(Time now);
    bool acceptLine(std::string_view line, Time now);
    void rejected(std::string_view line, size_t length, Time now);
    void unanswered(Time now);
    void unasked(long lines, Time now);
    void lose(Time now);
    void reopen();
    void endGap(Time now, Event::Kind kind, const std::string& text);

    Link& link_;
    RecordingFile& file_;
    const flash::Settings& settings_;
    const Options& options_;
    const Sinks& sinks_;
    calibrator::LineFraming framing_;
    flash::DecoderState state_;
    ClockWatch clock_;
    Outcome outcome_;

    bool connected_ = false;
    // gapFrom_ has meaning only while the tally's inGap is set, and reopenAt_ only while
    // connected_ is false.
    Time askedAt_{}, nextAt_{}, gapFrom_{}, reopenAt_{};
    // Requests unanswered since the last record or the last reopening by reopen(). Lines of a
    // wrong length do not reset it.
    long silentRequests_ = 0;
    // Each of these is told the first time only.
    bool toldWrongLength_ = false, toldFault_ = false, toldUnasked_ = false, toldWide_ = false;
};

// Counts from outcome_.started, so run() must set that first. Without a duration the result is
// Time::max(), which is only ever compared, since adding to it would overflow.
Time Session::endOfRun() const {
    if (!options_.duration) return Time::max();
    return outcome_.started + seconds(*options_.duration);
}

// Returns true also when the run's end cuts the wait short; loop() then sees the end on its next
// pass.
bool Session::pauseUntil(Time until) {
    until = std::min(until, endOfRun());
    for (Time now = Clock::now(); now < until; now = Clock::now()) {
        if (stopRequested()) return false;
        // A wait of 0.5 s is cut into 0.2, 0.2 and 0.1 s. The clock is read afresh after each
        // slice, so a pause that returns early merely leads to another one.
        const Seconds slice = std::min(Seconds(until - now), Seconds(kStopCheck));
        if (sinks_.pause)
            sinks_.pause(slice.count());
        else
            std::this_thread::sleep_for(slice);
    }
    return !stopRequested();
}

Outcome Session::run() {
    outcome_.started = Clock::now();
    std::string why;
    // A port that does not open at the start ends the run with an error, whereas one lost later is
    // tried again and again.
    if (!link_.open(why)) {
        outcome_.error = why;
        outcome_.ended = Clock::now();
        return outcome_;
    }
    connected_ = true;
    outcome_.opened = true;
    if (sinks_.opened) sinks_.opened();
    nextAt_ = outcome_.started;
    loop();
    // When the port is lost the link has been closed already, so it is closed here only if still
    // connected.
    if (connected_) link_.close();
    outcome_.ended = Clock::now();
    // A gap still open at the end never reached endGap, so its time is added here.
    if (outcome_.tally.inGap)
        outcome_.tally.gapSeconds += Seconds(outcome_.ended - gapFrom_).count();
    return outcome_;
}

void Session::loop() {
    const Time end = endOfRun();
    // A failed write sets the error. Stop, error and end are looked at again on every pass, so
    // after any wait they come before the next request.
    while (!stopRequested() && outcome_.error.empty()) {
        const Time now = Clock::now();
        if (now >= end) return;
        if (!connected_) {
            // While the port is away no request is made; nextAt_ plays no part until reopen() sets
            // it anew.
            if (now >= reopenAt_)
                reopen();
            else if (!pauseUntil(reopenAt_))
                return;
        } else if (now < nextAt_) {
            if (!pauseUntil(nextAt_)) return;
        } else if (!ask(now)) {
            return;
        }
    }
}

bool Session::ask(Time now) {
    // The moment of asking, not of the answer, dates the record and fixes the next slot, so a slow
    // answer does not shift either.
    askedAt_ = now;
    const Link::Answer answer = link_.measure(framing_);
    const Time came = Clock::now();
    // Unasked lines are counted before the answer itself is handled, whatever kind that answer is.
    if (answer.unaskedLines > 0) unasked(answer.unaskedLines, now);
    switch (answer.kind) {
        case Link::Answer::Kind::line:
            return acceptLine(answer.text, came);
        case Link::Answer::Kind::otherLength:
            rejected(answer.text, answer.length, came);
            return true;
        case Link::Answer::Kind::silent:
            unanswered(came);
            return true;
        case Link::Answer::Kind::lost:
            lose(came);
            return true;
        case Link::Answer::Kind::stopped:
            break;
    }
    return false;
}

bool Session::acceptLine(std::string_view line, Time now) {
    Tally& t = outcome_.tally;
    // The length alone tells whether the lamp block is present; every other length is decoded as a
    // short line.
    const bool longLine =
        static_cast<int>(line.size()) == framing_.shortLength() + qv::kLampBlockLength;
    const bool stamped = flash::decodeMeasurementLine(state_, line, settings_.loggerType,
                                                      framing_.prefixLength, longLine);
    // This has to come before setRecordTime, which hands the state the computer's time: afterwards
    // the instrument's own time could no longer be compared.
    if (stamped)
        if (std::optional<Event> e = clock_.observe(state_.time, askedAt_))
            tell(e->kind, e->at, e->text);
    flash::applyConductivityRule(state_, settings_);
    flash::setRecordTime(state_, recordTime(askedAt_));
    // Taken before the write so that the notice, the tally and the sink all speak of the number
    // this record gets.
    const int number = file_.nextNumber();
    if (number >= kWideNumber && !toldWide_) {
        toldWide_ = true;
        tell(Event::Kind::wideNumbers, now,
             "record " + std::to_string(number) +
                 ": from here the numbers take six characters and every later column moves one "
                 "place right, as flash writes them; a new file keeps the columns in place");
    }
    // A failed write returns before the tally is touched, so only written records are counted, and
    // a gap in progress stays open for run() to close.
    if (!file_.write(state_)) {
        outcome_.error = file_.error();
        return false;
    }
    // A gap that began with silence ends only once a record is written. If the port had been lost
    // meanwhile, reopen() has already ended the gap and zeroed the count.
    if (silentRequests_ > 0)
        endGap(now, Event::Kind::answersAgain,
               "the instrument answers again after " + spanText(Seconds(now - gapFrom_).count()) +
                   " (" + plural(silentRequests_, "request", "requests") +
                   " unanswered; no records for that time)");
    silentRequests_ = 0;
    if (t.records == 0) {
        t.firstNumber = number;
        t.firstTime = std::string(state_.timeString());
    }
    ++t.records;
    t.lastNumber = number;
    t.lastTime = std::string(state_.timeString());
    // Worked out from the time of asking, with the present as the lower bound, so the next request
    // is never set in the past.
    nextAt_ = nextRequest(askedAt_, now, options_.every);
    if (sinks_.record) sinks_.record(number, state_, askedAt_);
    progress();
    return true;
}

void Session::rejected(std::string_view line, size_t length, Time now) {
    Tally& t = outcome_.tally;
    // The length decides between a fault report and a line of the wrong type. Either way the
    // recording goes on, and an open gap stays open because no record came of it.
    if (length == calibrator::kFaultLength) {
        ++t.faults;
        if (!toldFault_)
            tell(Event::Kind::fault, now,
                 "the instrument reports a hardware fault (\"" + std::string(line) +
                     "\"): check the hardware (Compact Flash card?) and restart it; such lines "
                     "are counted, not recorded");
        toldFault_ = true;
    } else {
        ++t.wrongLength;
        if (!toldWrongLength_) {
            const int shortest = framing_.shortLength();
            tell(Event::Kind::wrongLength, now,
                 "a line of " + std::to_string(length) + " characters, but logger type " +
                     qv::loggerTypeText(settings_.loggerType) + " of the calibration file takes " +
                     std::to_string(shortest) + " or " +
                     std::to_string(shortest + qv::kLampBlockLength) +
                     ": such lines are counted, not recorded; the instrument's logger type must "
                     "match the file's");
        }
        toldWrongLength_ = true;
    }
    nextAt_ = nextRequest(askedAt_, now, options_.every);
    progress();
}

void Session::unasked(long lines, Time now) {
    // The schedule is left alone: these lines answer no request, so nextAt_ is set by whichever
    // handler takes the actual answer.
    outcome_.tally.unasked += lines;
    if (!toldUnasked_)
        tell(Event::Kind::unasked, now,
             "the instrument sends lines without being asked (another program on the port, or "
             "its own logging?): they are taken off the line before each request, counted, "
             "never recorded");
    toldUnasked_ = true;
    progress();
}

void Session::unanswered(Time now) {
    Tally& t = outcome_.tally;
    ++t.unanswered;
    // The count rises on every silent request, but a gap opens only on the first one and only if
    // none is open. It starts at the time of asking, so the wait for the answer belongs to it.
    if (silentRequests_++ == 0 && !t.inGap) {
        gapFrom_ = askedAt_;
        t.inGap = true;
        ++t.gaps;
        tell(Event::Kind::silent, now,
             "no answer from the instrument for " + spanText(options_.answerWait) +
                 " (is it switched on, is the cable in?): asking again, no records meanwhile");
    }
    nextAt_ = nextRequest(askedAt_, now, options_.every);
    // A port that stays silent may be a USB adapter that hangs: it is opened afresh.
    if (options_.reopenAfterUnanswered > 0 &&
        silentRequests_ % options_.reopenAfterUnanswered == 0) {
        // With a setting of 5 this happens at the 5th, 10th and 15th silent request; 0 turns it
        // off and also keeps the remainder from dividing by zero. If the port opens again, count
        // and gap simply run on. If not, connected_ turns false and loop() goes over to reopen().
        link_.close();
        std::string why;
        if (!link_.open(why)) {
            connected_ = false;
            reopenAt_ = now + seconds(options_.reopenEvery);
            tell(Event::Kind::portLost, now,
                 "the port does not open again (" + why + "): trying every " +
                     spanText(options_.reopenEvery));
        }
    }
    progress();
}

void Session::lose(Time now) {
    Tally& t = outcome_.tally;
    link_.close();
    connected_ = false;
    reopenAt_ = now + seconds(options_.reopenEvery);
    // A port lost during a silence continues the same gap, keeping its earlier start and counting
    // once.
    if (!t.inGap) {
        gapFrom_ = now;
        t.inGap = true;
        ++t.gaps;
    }
    const std::string reason = link_.lostReason();
    tell(Event::Kind::portLost, now,
         "the port is gone" + (reason.empty() ? std::string() : " (" + reason + ")") + ": the " +
             plural(t.records, "record", "records") + " so far are kept; opening it again every " +
             spanText(options_.reopenEvery));
    progress();
}

void Session::reopen() {
    std::string why;
    const Time now = Clock::now();
    // Further failures are not told, since the notice of the loss already said how often the port
    // is tried.
    if (!link_.open(why)) {
        reopenAt_ = now + seconds(options_.reopenEvery);
        return;
    }
    connected_ = true;
    // The silence belonged to the old connection. Starting from zero lets a still silent
    // instrument open a new gap with its own notice, and lets the reopening count begin afresh.
    silentRequests_ = 0;
    // Asks at once instead of waiting for the next slot.
    nextAt_ = now;
    endGap(now, Event::Kind::portBack,
           "the port is open again after " + spanText(Seconds(now - gapFrom_).count()) +
               " (no records for that time)");
}

void Session::endGap(Time now, Event::Kind kind, const std::string& text) {
    Tally& t = outcome_.tally;
    // Several paths may call this, so a gap already ended adds no time and tells nothing twice.
    if (!t.inGap) return;
    t.inGap = false;
    t.gapSeconds += Seconds(now - gapFrom_).count();
    tell(kind, now, text);
    progress();
}

}  // namespace

// Slots are multiples of `every` since the clock's epoch, not since the start of the recording.
// With every = 10, a request at 1003.2 s leads to 1010; if its answer came only at 1012, the next
// goes out at once and the one after at 1020, so missed slots are not made up. An interval that is
// zero, negative or not a number means asking without pause.
Time nextRequest(Time asked, Time now, double every) {
    if (!(every > 0)) return now;
    const Time slot = atSeconds((std::floor(secondsSinceEpoch(asked) / every) + 1) * every);
    return std::max(slot, now);
}

std::optional<Event> ClockWatch::observe(const std::array<int, 6>& s, Time laptop) {
    const std::tm t = local(laptop);
    const std::optional<long long> instrument =
        civilSeconds(2000 + s[0], s[1], s[2], s[3], s[4], s[5]);
    const std::optional<long long> here =
        civilSeconds(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    // Fields that make no valid date or time are passed over and leave the last told offset as it
    // was.
    if (!instrument || !here) return std::nullopt;
    // Positive when the instrument is ahead: 12:00:42 against 12:00:00 gives 42.
    const long offset = static_cast<long>(*instrument - *here);
    if (!told_) {
        told_ = offset;
        toldAt_ = laptop;
        return Event{Event::Kind::clock, laptop, "the instrument's clock " + clockText(offset)};
    }
    // Compared with the offset last told, not with the previous reading, so a slow drift adds up
    // until it passes the limit.
    if (std::labs(offset - *told_) <= kDrift) return std::nullopt;
    Event e{Event::Kind::clockDrift, laptop,
            "the instrument's clock has drifted by " +
                spanText(static_cast<double>(std::labs(offset - *told_))) + ": it " +
                clockText(offset) + " now (" + clockSide(*told_) + " at " + timeText(*toldAt_) +
                ")"};
    // Replaced only after the text is built, because the text quotes the old offset and its time.
    // From here on drift is measured from the new offset.
    told_ = offset;
    toldAt_ = laptop;
    return e;
}

std::string timeText(Time at) {
    const std::tm t = local(at);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::string spanText(double seconds) {
    // The unit is chosen from the rounded seconds, so 59.6 becomes "1 min 0 s" and never "60 s".
    // Tenths appear only below 10 s and where they matter: 2.5 gives "2.5 s", 9.97 gives "10 s".
    // Longer spans keep two units and drop the rest: 3725 gives "1 h 2 min".
    const long s = std::lround(seconds);
    char text[48];
    if (s < 60 && seconds < 10 && std::fabs(seconds - static_cast<double>(s)) > 0.05)
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    else if (s < 60)
        std::snprintf(text, sizeof text, "%ld s", s);
    else if (s < 3600)
        std::snprintf(text, sizeof text, "%ld min %ld s", s / 60, s % 60);
    else if (s < 86400)
        std::snprintf(text, sizeof text, "%ld h %ld min", s / 3600, s % 3600 / 60);
    else
        std::snprintf(text, sizeof text, "%ld d %ld h", s / 86400, s % 86400 / 3600);
    return text;
}

Outcome run(Link& link, RecordingFile& file, const flash::Settings& settings,
            const Options& options, const Sinks& sinks) {
    // The session keeps references to all five arguments but lives only for this call, so they
    // need to last no longer than that.
    return Session(link, file, settings, options, sinks).run();
}

}  // namespace record

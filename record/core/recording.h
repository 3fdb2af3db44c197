// A live recording: every so often the instrument is asked for a measurement line ("O"), and
// each line of an accepted length becomes one record of the data file, decoded by flash's
// decoder of logger records and stamped with this computer's clock. A port that goes away is
// opened again every few seconds, and the gap is told; a silent instrument, lines of another
// length and the hardware-fault line are counted and told, never written. Nothing here needs a
// window or Qt: the port comes in through Link.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "calibrator/core/calibrator_lines.h"
#include "flash/core/flash_decoder.h"
#include "flash/core/flash_settings.h"
#include "record/core/recording_file.h"

namespace record {

using Clock = std::chrono::system_clock;
using Time = Clock::time_point;

// What the recording needs of the instrument's port: the serial exchange's measurement request.
class Link {
  public:
    struct Answer {
        enum class Kind {
            line,         // `text` is a line of a length the logger type takes
            otherLength,  // a line of `length` characters that it does not take
            silent,       // no whole line within the answer wait
            stopped,      // the wait was ended for the recording to stop
            lost,         // the port failed: the cable or the adapter was pulled, or the system
                          // gave up
        };
        Kind kind = Kind::silent;
        std::string text;  // the line without its end
        size_t length = 0;
        // Lines the instrument had sent of its own accord before the request (taken off the
        // line first, never recorded).
        long unaskedLines = 0;
    };
    virtual ~Link() = default;
    // Opens the port, and drops what an earlier dialogue left on the line. False with the
    // reason.
    virtual bool open(std::string& why) = 0;
    virtual void close() = 0;
    // Sends the measurement request and waits for one line, at most the answer wait.
    virtual Answer measure(const calibrator::LineFraming& framing) = 0;
    // Why the port was lost, in the user's words; empty when it cannot say.
    virtual std::string lostReason() const { return {}; }
};

struct Options {
    double every = 10.0;             // seconds from one request to the next; 0: at once
    std::optional<double> duration;  // seconds the recording lasts; none: until stopped
    // A request unanswered this long is given up; the link waits this long for an answer.
    double answerWait = 3.0;
    double reopenEvery = 3.0;       // seconds between tries to open a lost port again
    int reopenAfterUnanswered = 3;  // a silent line is opened again after this many requests
};

// Something the user is told as it happens, with the laptop's time it happened at.
struct Event {
    enum class Kind {
        clock,         // how far the instrument's clock is from this computer's, at the start
        clockDrift,    // it has moved by more than a minute since it was last told
        portLost,      // the port failed; it is opened again every few seconds
        portBack,      // it opened again: the gap is over
        silent,        // requests go unanswered
        answersAgain,  // an answer after a silence: the gap is over
        wrongLength,   // the first line of a length the logger type does not take
        fault,         // the first hardware-fault line
        unasked,       // the first input the instrument sent without a request
        wideNumbers,   // record 100000: the lines get one character wider, as flash writes them
    };
    Kind kind;
    Time at;
    std::string text;
};

// What the recording did; kept up to date while it runs, for the progress shown.
struct Tally {
    int records = 0;  // written by this recording
    int firstNumber = 0, lastNumber = 0;
    std::string firstTime, lastTime;  // the time texts of the first and last record written
    int gaps = 0;                     // stretches without records: port lost, or silence
    double gapSeconds = 0.0;
    long unanswered = 0;   // requests given up
    long wrongLength = 0;  // lines of a length the logger type does not take
    long faults = 0;       // hardware-fault lines
    long unasked = 0;      // lines the instrument sent without a request
    bool inGap = false;    // the port is gone or the instrument silent just now
};

struct Sinks {
    // Once the port is open at the start, before the first request.
    std::function<void()> opened;
    std::function<void(const Event&)> tell;
    // After each record written: its number, the decoded values and its time.
    std::function<void(int number, const flash::DecoderState&, Time)> record;
    // After every change of the tally (a record, a count, a gap).
    std::function<void(const Tally&)> progress;
    // Asked between waits: true ends the recording (Ctrl-C, the window's Stop).
    std::function<bool()> stopRequested;
    // Waits this many seconds (a fraction of a second at most) between requests, keeping a
    // window alive meanwhile; a plain sleep when empty.
    std::function<void(double seconds)> pause;
};

struct Outcome {
    bool opened = false;  // the port opened at the start: the recording ran
    Tally tally;
    Time started, ended;
    std::string error;  // why the recording could not start or had to stop; empty: it ran out
};

// The next request after one asked at `asked`: on the next whole multiple of `every` seconds of
// the clock, so that records stand at round times; at once (`now`) when that time has passed
// already, so a late answer delays a record but never skips one. With every 0: `now`.
Time nextRequest(Time asked, Time now, double every);

// The instrument's time stamp of a line against this computer's clock. The stamp holds the
// instrument's local time as two-digit year, month, day, hour, minute and second.
class ClockWatch {
  public:
    // What to tell about this stamp, read at `laptop`: the offset the first time, then only when
    // it moved by more than `kDrift` from what was last told. Nothing for a stamp that is no date.
    std::optional<Event> observe(const std::array<int, 6>& stamp, Time laptop);
    std::optional<long> offset() const { return told_; }

    static constexpr long kDrift = 60;

  private:
    std::optional<long> told_;
    std::optional<Time> toldAt_;
};

// "2026-06-01 10:20:30" of a laptop time, in local time.
std::string timeText(Time at);
// "1 h 12 min", "42 s": a stretch of time for the user.
std::string spanText(double seconds);

// Records from the instrument on `link` into `file` (open) until the duration is over, the
// sinks ask it to stop, or the file cannot be written. The settings are those of the
// calibration file: its logger type frames the lines, and its conductimeter gain decides the
// conductivity column, as flash decides it for a card.
Outcome run(Link& link, RecordingFile& file, const flash::Settings& settings,
            const Options& options, const Sinks& sinks);

}  // namespace record

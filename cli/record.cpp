// `qorvent record`: live recording from the instrument on the laptop, for an instrument that
// logs nowhere itself. Every --every seconds it asks for a measurement line and appends one
// record to a data file in flash's layout, each flushed to the medium before the next request;
// a lost port is opened again every few seconds and the gap is told.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "cli/cli11.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/flash_support.h"
#include "cli/platform.h"
#include "cli/record_window.h"
#include "cli/serial_support.h"
#include "common/com/com.h"
#include "common/logger_type.h"
#include "common/path_text.h"
#include "common/system.h"
#include "plot/core/datafile_reader.h"
#include "record/core/recording.h"
#include "serial/core/serial_exchange.h"

namespace {

namespace fs = std::filesystem;

// The command line as parsed, before any check of meaning. Unset optionals stand for defaults
// worked out in runRecord: an output name from the instrument and the clock, no set end, the
// calibration file looked up. registerRecord sets the time-out and XON/XOFF in port before
// parsing.
struct RecordOptions {
    cli::PortOptions port;
    std::optional<fs::path> output;
    double every = 10.0;
    std::optional<std::string> duration;
    bool append = false;
    std::optional<fs::path> calibration;
    bool show = false;
    std::optional<std::string> injection;
};

// Seconds of "90", "90s", "30m", "1.5h", "2d" (a full stop whatever the locale); nothing for
// anything else.
std::optional<double> durationSeconds(const std::string& text) {
    double value = 0;
    // from_chars reads the longest number at the front and leaves end at the first character after
    // it, so "1.5h" gives 1.5 and the unit "h". It skips no leading space and takes no plus sign.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    const std::string_view unit(end, static_cast<size_t>(text.data() + text.size() - end));
    // Zero marks a unit that is none of those below, such as "min" or "S".
    double factor = 0;
    if (unit.empty() || unit == "s")
        factor = 1;
    else if (unit == "m")
        factor = 60;
    else if (unit == "h")
        factor = 3600;
    else if (unit == "d")
        factor = 86400;
    // Written as !(value > 0) so that a NaN, which from_chars reads, is refused along with zero
    // and negatives. The upper limit also stops infinity: "1.5h" gives 5400, "366d" just passes
    // and "367d" does not.
    if (factor == 0 || !(value > 0) || value * factor > 366 * 86400.0) return std::nullopt;
    return value * factor;
}

// "QV142_20260601_1020.mv" in the current folder: the instrument and the minute it starts (a
// second start within that minute finds the name taken, and is refused as for any file).
fs::path defaultOutput(const std::string& identifier) {
    // Stays "record" when the identifier is empty, longer than 16 characters or holds anything but
    // letters, digits, '-' and '_', so no path separator or space gets into the file name.
    std::string name = "record";
    if (!identifier.empty() && identifier.size() <= 16 &&
        std::all_of(identifier.begin(), identifier.end(),
                    [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }))
        name = identifier;
    const std::tm t = qv::sys::localTime(std::time(nullptr));
    char stamp[32];
    // tm_year counts from 1900 and tm_mon from 0, so June 2026 is held as 126 and 5 and printed as
    // 202606.
    std::snprintf(stamp, sizeof stamp, "_%04d%02d%02d_%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min);
    return fs::path(name + stamp + ".mv");
}

// The instrument's port through the serial layer, at the calibrator's 9600 baud with XON/XOFF,
// and the suite's one exchange with the instrument on it.
class ComLink : public record::Link {
  public:
    explicit ComLink(const cli::PortOptions& options) : options_(options) {}
    ~ComLink() override { close(); }

    // May be called again after a loss: whatever is still open is closed first. On false, why is
    // filled and no port is left open.
    bool open(std::string& why) override {
        close();
        const std::optional<int> port = cli::openPortQuietly(options_, why);
        if (!port) return false;
        serial::ExchangeSink sink;
        sink.stopRequested = cli::interrupted;
        // Bytes are counted only while measure() has counting_ set, so the answers to requests are
        // not taken for unasked lines.
        sink.arrived = [this](std::string_view bytes) {
            if (counting_) unasked_.take(bytes);
        };
        // exchange_ holds a value exactly while the port is open; close() relies on this to know
        // whether there is a port to close.
        exchange_.emplace(*port, cli::portName(options_), options_.timeout, sink);
        // What an earlier dialogue left is dropped; an instrument that keeps sending is taken as
        // it is.
        if (const int quiet = exchange_->waitForQuiet(); quiet != 0 && quiet != com::kErrTimeout) {
            // Any code but the time-out ends up here, a stop by the user included, and the port
            // just opened is given back.
            why = exchange_->plainReason(quiet);
            close();
            return false;
        }
        return true;
    }
    // Can be called any number of times, as open() and the destructor do. The port number is read
    // from the exchange, so the port is closed before the exchange is dropped.
    void close() override {
        if (exchange_) com::CloseCom(exchange_->port());
        exchange_.reset();
    }
    // Clears the input, sends one request and turns the exchange's result into an Answer. Needs a
    // successful open() before it, since exchange_ is used without a test.
    Answer measure(const calibrator::LineFraming& framing) override {
        using Kind = Answer::Kind;
        Answer answer;
        // Input that came unasked would be taken for the answer: it goes first, its lines
        // counted. A line end alone is the rest of the last answer's CR LF, which the exchange
        // passes over.
        if (const int waiting = com::GetInQLen(exchange_->port()); waiting > 1 || waiting < 0) {
            // A negative queue length is an error code of the serial layer, not a length.
            if (waiting < 0) return lost(waiting);
            // The count starts afresh for each request, so every Answer carries only the lines
            // that came since the one before.
            unasked_ = {};
            counting_ = true;
            const int quiet = exchange_->waitForQuiet();
            counting_ = false;
            // Characters without a line end count as one more line: "abc\r\nde" has one ended line
            // and a partial one, so 2.
            answer.unaskedLines = unasked_.lines + (unasked_.partial ? 1 : 0);
            if (quiet == com::kErrStopped) {
                answer.kind = Kind::stopped;
                return answer;
            }
            // A time-out means that the instrument never fell quiet; the request is sent all the
            // same.
            if (quiet != 0 && quiet != com::kErrTimeout) return lost(quiet);
        }
        // The framing is handed over as a test of the length, so the exchange needs to know
        // nothing of logger types.
        const serial::MeasurementLine got = exchange_->measure(
            {calibrator::kRequest, [&](size_t length) { return framing.accepts(length); }});
        // Copied for every kind, so a line of another length still reaches the caller with its
        // text.
        answer.text = got.text;
        answer.length = got.length;
        switch (got.kind) {
            case serial::MeasurementLine::Kind::line:
                answer.kind = Kind::line;
                break;
            case serial::MeasurementLine::Kind::otherLength:
                answer.kind = Kind::otherLength;
                break;
            case serial::MeasurementLine::Kind::silent:
                answer.kind = Kind::silent;
                break;
            case serial::MeasurementLine::Kind::stopped:
                answer.kind = Kind::stopped;
                break;
            case serial::MeasurementLine::Kind::failed:
                // A failure goes through lost(), which keeps the reason for lostReason() and
                // returns a new Answer without the text copied above.
                return lost(got.error);
        }
        return answer;
    }
    std::string lostReason() const override { return reason_; }

  private:
    // The one way to a lost Answer: the code is put into words at once, and the words stay in
    // reason_ until the next loss.
    Answer lost(int code) {
        reason_ = cli::portErrorText(code, options_);
        Answer answer;
        answer.kind = Answer::Kind::lost;
        return answer;
    }

    // The lines in what came unasked: characters up to a CR or an LF (a CR LF ends one).
    struct Lines {
        long lines = 0;
        bool partial = false;  // characters after the last line end
        // The state lasts from one call to the next, so a line may come in pieces. In "ab\r\n" the
        // CR ends the line and clears partial, and the LF then finds nothing to end; a CR LF split
        // between two calls counts once too, and empty lines count nothing.
        void take(std::string_view bytes) {
            for (const char c : bytes) {
                const bool end = c == '\r' || c == '\n';
                if (end && partial) ++lines;
                partial = !end;
            }
        }
    };

    cli::PortOptions options_;
    std::optional<serial::Exchange> exchange_;
    std::string reason_;
    bool counting_ = false;
    Lines unasked_;
};

// The terminal's view of the recording: a status line redrawn after each record (on a terminal
// only), and every event on a line of its own with its time, on a terminal or in a log alike.
class Terminal {
  public:
    Terminal() : shown_(cli::platform::standardErrorIsTerminal()) {}

    // The status line is wiped, the event takes its place with a line end, and the status is drawn
    // again below it.
    void event(const record::Event& e) {
        std::lock_guard lock(mutex_);
        clear();
        std::fprintf(stderr, "%s %s\n", record::timeText(e.at).c_str(), e.text.c_str());
        draw();
    }
    // Only keeps the text; the next progress() or event() draws it. Showing it here would pair the
    // new record with the old counts.
    void record(int number, const flash::DecoderState& s) {
        std::lock_guard lock(mutex_);
        char text[160];
        std::snprintf(
            text, sizeof text, "record %d at %s: tracers %.2f %.2f %.2f, turbidity %.2f mV", number,
            s.timeText.data(), static_cast<double>(s.net[0]), static_cast<double>(s.net[1]),
            static_cast<double>(s.net[2]), static_cast<double>(s.net[3]));
        last_ = text;
    }
    // Builds the counts anew from the whole tally, so nothing has to be added up here.
    void progress(const record::Tally& t) {
        std::lock_guard lock(mutex_);
        counts_ = countsText(t);
        clear();
        draw();
    }
    void end() {
        std::lock_guard lock(mutex_);
        clear();
        // From here on draw() does nothing, so the messages after the recording start on an empty
        // line.
        shown_ = false;
    }

    // "1 gap (2 min 10 s), 3 lines of another length, ...", or empty.
    static std::string countsText(const record::Tally& t) {
        std::string text;
        auto add = [&](long n, const char* one, const char* many, std::string more = {}) {
            // Zero counts are left out, and the comma comes only before a second item: one
            // unanswered request and three wrong lengths give "1 request unanswered, 3 lines of
            // another length".
            if (n == 0) return;
            text +=
                (text.empty() ? "" : ", ") + std::to_string(n) + " " + (n == 1 ? one : many) + more;
        };
        // The length is added only once some gap time has been summed up.
        add(t.gaps, "gap", "gaps",
            t.gapSeconds > 0 ? " (" + record::spanText(t.gapSeconds) + " in all)" : "");
        add(t.unanswered, "request unanswered", "requests unanswered");
        add(t.wrongLength, "line of another length", "lines of another length");
        add(t.faults, "hardware-fault line", "hardware-fault lines");
        add(t.unasked, "line the instrument sent unasked", "lines the instrument sent unasked");
        return text;
    }

  private:
    // Expects mutex_ to be held, as does draw(). The carriage return and the erase sequence go out
    // only when a status line is on the screen, so a log file receives neither.
    void clear() {
        if (drawn_) std::fprintf(stderr, "\r\033[K");
        drawn_ = false;
    }
    void draw() {
        // Before the first record there is nothing to show, whatever the counts are.
        if (!shown_ || last_.empty()) return;
        std::fprintf(stderr, "%s%s%s", last_.c_str(), counts_.empty() ? "" : "; ", counts_.c_str());
        // The line has no line end, so it is flushed by hand.
        std::fflush(stderr);
        drawn_ = true;
    }

    // Guards the fields below; each public method but the constructor and countsText takes it. It
    // is not recursive, so one of these must not call another.
    std::mutex mutex_;
    bool shown_;
    bool drawn_ = false;
    std::string last_, counts_;
};

// Whatever can be refused is tested before the data file is opened, and the file is opened before
// the port, so a refusal leaves the instrument untouched.
int runRecord(const RecordOptions& o) {
    if (!cli::portNamed(o.port)) return cli::kExitUsage;
    record::Options options;
    options.every = o.every;
    if (o.duration) {
        options.duration = durationSeconds(*o.duration);
        if (!options.duration) {
            cli::complain(
                "--for takes a time such as 3600, 90s, 30m, 12h or 2d, up to 366 days, not \"" +
                *o.duration + "\"");
            return cli::kExitUsage;
        }
    }
    const auto settings = cli::loadFlashSettings(o.calibration);
    if (!settings) return cli::kExitFailure;
    // A logger type without a label has no line length to frame answers by, so it is refused here
    // rather than after every request.
    if (!qv::loggerLabel(settings->loggerType)) {
        cli::complain("logger type " + qv::loggerTypeText(settings->loggerType) + " of " +
                      qv::pathText(settings->calibrationFile) +
                      " frames no measurement line; the instrument's is one of " +
                      qv::loggerTypeChoices() + " (qorvent setup --logger N sets it)");
        return cli::kExitFailure;
    }
    // Settled once, because the default depends on the clock: the window, the file and the
    // messages must name the same path even when the minute changes.
    const fs::path output = o.output.value_or(defaultOutput(settings->identifier));
    std::optional<int64_t> injection;
    // The assignment is part of the test: text that is no time leaves injection empty and is
    // refused, while without --injection it stays empty and no complaint is made.
    if (o.injection && !(injection = plot::timeOfText(*o.injection))) {
        cli::complain(
            "--injection takes a time in the records' clock such as \"2026-06-01 "
            "08:00\", not \"" +
            *o.injection + "\"");
        return cli::kExitUsage;
    }
    // Declared before the file, the sinks and the link so that it is destroyed after them: the
    // sinks hold a pointer to the window, and the serial layer its wait hook.
    std::unique_ptr<cli::RecordWindow> window;
    if (o.show) {
        std::string why;
        // Comes before the data file is opened, so a missing display leaves no empty file behind.
        window = cli::RecordWindow::open(*settings, output, o.calibration, injection, why);
        if (!window) {
            cli::complain(why + "; record without --show, and plot the data file afterwards");
            return cli::kExitUsage;
        }
    }
    record::RecordingFile file;
    if (!file.open(output, *settings, o.append)) {
        const std::string& why = file.error();
        // The reason may already end in a full stop; only one is printed.
        cli::complain(why + (why.ends_with('.') ? " " : ". ") + "Nothing was sent.");
        return cli::kExitFailure;
    }
    // Remembers whether this run created the file, which decides further down if it may be
    // removed.
    const bool made = !file.appended();
    if (!file.note().empty()) cli::complain(file.note());

    // Ctrl-C, a termination, a hang-up where there is one.
    qv::sys::onInterrupt(cli::noteInterrupt);
    // Lets a wait in the serial layer end on an interrupt instead of running to its time-out.
    com::SetStopCheck(cli::interrupted);
    Terminal terminal;
    // The functions below hold references to locals of this method, so the sinks must not be used
    // after it returns.
    record::Sinks sinks;
    sinks.opened = [&] {
        std::fprintf(stderr,
                     "recording into %s from record %d, logger type %s, a request %s; Ctrl-C "
                     "ends it\n",
                     qv::pathText(output).c_str(), file.nextNumber(),
                     qv::loggerTypeText(settings->loggerType).c_str(),
                     o.every > 0 ? ("every " + record::spanText(o.every)).c_str()
                                 : "as soon as each line has come");
    };
    sinks.tell = [&](const record::Event& e) { terminal.event(e); };
    sinks.record = [&](int number, const flash::DecoderState& s, record::Time) {
        terminal.record(number, s);
    };
    sinks.progress = [&](const record::Tally& t) { terminal.progress(t); };
    sinks.stopRequested = cli::interrupted;
    // Must follow the assignments above: feed() wraps the functions it finds, and a sink set later
    // would replace the window's share.
    if (window) window->feed(sinks);
    ComLink link(o.port);
    const record::Outcome outcome = record::run(link, file, *settings, options, sinks);
    // The file is closed before it may be removed below, since an open file cannot be deleted
    // everywhere, and the status line is cleared before the summary is printed.
    file.close();
    terminal.end();

    const record::Tally& t = outcome.tally;
    if (!outcome.opened) {
        std::error_code ec;
        // Only a file made by this run goes; one that was to be continued keeps its earlier
        // records. A failed removal is ignored, as the port's error is what matters here.
        if (made) fs::remove(output, ec);
        const std::string& why = outcome.error;
        // A reason ending in '?' or '.' is followed by a new sentence, any other by a semicolon
        // and a small letter.
        const bool sentence = why.ends_with('?') || why.ends_with('.');
        cli::complain(why + (sentence ? " " : "; ") +
                      (made ? (sentence ? "No data file was made." : "no data file was made")
                            : (sentence ? "Nothing was added." : "nothing was added")));
        return cli::kExitFailure;
    }
    // The record numbers are told only for a continued file, as in "numbers 41 to 60, "; with no
    // records the whole bracket is left out, since there is no first or last time.
    std::string summary = std::to_string(t.records) + (t.records == 1 ? " record" : " records") +
                          (file.appended() ? " added to " : " written to ") + qv::pathText(output);
    if (t.records > 0)
        summary += " (" +
                   (file.appended() ? "numbers " + std::to_string(t.firstNumber) + " to " +
                                          std::to_string(t.lastNumber) + ", "
                                    : std::string()) +
                   "first " + t.firstTime + ", last " + t.lastTime + ")";
    // The summary goes to standard output, while the status, the events and the counts go to
    // standard error, so a script can take the summary alone.
    std::printf("%s\n", summary.c_str());
    std::fflush(stdout);
    if (const std::string counts = Terminal::countsText(t); !counts.empty())
        std::fprintf(stderr, "not recorded: %s\n", counts.c_str());
    // An error after the port was opened still leaves the summary and the file, but the exit
    // status tells of it. A recording ended without an error counts as done, even with no records.
    if (!outcome.error.empty()) {
        cli::complain("the recording stopped at " + record::timeText(outcome.ended) + ": " +
                      outcome.error + "; the records before are whole in " + qv::pathText(output));
        return cli::kExitFailure;
    }
    return cli::kExitDone;
}

}  // namespace

void registerRecord(CLI::App& app, int& exitCode) {
    // Shared with the callback, which runs after this function has returned: the parser writes
    // into these options through references, so they must live as long as the subcommand. exitCode
    // is held by reference too.
    auto options = std::make_shared<RecordOptions>();
    // The port's time-out is the answer wait: the exchange waits that long for a line.
    options->port.timeout = record::Options().answerWait;
    options->port.xonXoff = true;
    CLI::App* sub = app.add_subcommand(
        "record",
        "Records the instrument live: asks for a measurement line every --every seconds and "
        "appends one record to a data file (.mv) in flash's layout.");
    sub->footer(
        "Each record is flushed to the medium before the next request. A lost port is opened "
        "again every 3 s; the gap is told and has no records. A silent instrument, lines of "
        "another length and the hardware-fault line are counted, never recorded. Ctrl-C ends "
        "the recording and says how many records, from when to when.");
    // Only the port's name is offered, not --baud or --timeout, so the speed stays at the default
    // of PortOptions and the time-out at the answer wait set above.
    cli::addPortNameOptions(*sub, options->port);
    sub->add_option("-o,--output", options->output,
                    "data file to write (default: INSTRUMENT_YYYYMMDD_HHMM.mv in the current "
                    "folder)");
    sub->add_option("--every", options->every,
                    "seconds from one request to the next, fractions allowed; 0: as fast as lines "
                    "come (default 10)")
        ->check(cli::secondsUpTo(86400));
    // Taken as text because of its unit; runRecord has durationSeconds check it.
    sub->add_option("--for", options->duration,
                    "how long to record: seconds, or with s, m, h or d (90m, 12h, 2d)");
    sub->add_flag("--append", options->append,
                  "continue an existing data file of this instrument, numbering on");
    sub->add_option("--calibration", options->calibration,
                    "the calibration file (its logger type frames the lines, its identifier "
                    "heads the file); by default \"Calibrat.dat\" (any case) in the current "
                    "folder, else beside this program");
    CLI::Option* show = sub->add_flag(
        "--show", options->show,
        "a live window of the records as they come, the last hours in view; closing it leaves "
        "the recording running, its Stop button ends it; with --calibration in concentrations");
    sub->add_option("--injection", options->injection,
                    "the time of the injection, \"2026-06-01 08:00\" in the records' clock: the "
                    "window marks each tracer's first arrival as soon as it is found")
        ->needs(show);
    sub->callback([options, &exitCode] { exitCode = runRecord(*options); });
}

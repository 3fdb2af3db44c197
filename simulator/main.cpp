// qorvent-sim: the field fluorometer on a pseudo-terminal, for trying the tools without one.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/com/com.h"
#include "common/logger_type.h"
#include "common/version.h"
#include "simulator/instrument.h"
#include "simulator/pty_simulator.h"

namespace {

namespace fs = std::filesystem;

// Set by onSignal and read by the wait loop in main; volatile sig_atomic_t is the type the
// language lets a handler write while other code reads it.
volatile std::sig_atomic_t g_stop = 0;

// What the instrument can do: a pacing the serial layer can open, lines a tool's 2000-byte
// buffer can still hold, signals a 32-bit count can carry, and a clock within the two-digit
// years of its time stamp.
constexpr int kMaxBaud = 4000000;
constexpr int kMaxExtra = 2000;
constexpr int kMaxCount = 1000000000;
constexpr double kMaxMillivolts = 100000.0;
constexpr double kMaxPauseSeconds = 3600.0;
constexpr double kMaxClockOffset = 10 * 366 * 86400.0;  // ten years

std::string shortNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// A finite number from `lo` to `hi` (CLI11's own range lets "nan" through).
CLI::Validator finiteIn(double lo, double hi) {
    const std::string range = shortNumber(lo) + " to " + shortNumber(hi);
    return CLI::Validator(
        [lo, hi, range](std::string& text) -> std::string {
            double value = 0;
            if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value) || value < lo ||
                value > hi)
                return text + " is not a number from " + range;
            return {};
        },
        "NUMBER " + range);
}

// "0 with datalogger (148 characters), 1 no datalogger (112), 2 Tavolex logger (131)"
std::string framingChoices() {
    std::string text;
    for (int type = 0; type < qv::kInstrumentLoggerTypes; ++type)
        text += (type ? ", " : "") + std::to_string(type) + " " + qv::loggerLabel(type) + " (" +
                std::to_string(sim::framingOf(type).lineLength) + (type ? ")" : " characters)");
    return text;
}

// Everything the command line sets.
struct Options {
    sim::Settings settings;
    std::vector<double> signals;
    std::string mapFile;
    int port = 1;
    std::string link;
};

void addOptions(CLI::App& app, Options& o) {
    sim::Settings& s = o.settings;
    app.add_option("--logger-type", s.loggerType, "measurement-line framing: " + framingChoices())
        ->check(CLI::Range(0, qv::kInstrumentLoggerTypes - 1))
        ->default_str("0");
    app.add_option("--signals", o.signals, "net signal of lamps 1 to 4 in mV")
        ->delimiter(',')
        ->expected(4)
        ->check(finiteIn(-kMaxMillivolts, kMaxMillivolts))
        ->default_str("150,90,45,300");
    app.add_option("--noise", s.noiseMv, "standard deviation of the noise on each net signal, mV")
        ->check(finiteIn(0, kMaxMillivolts))
        ->default_str("0");
    app.add_option("--drift", s.driftMvPerLine,
                   "change of every net signal from one line to the next, mV")
        ->check(finiteIn(-kMaxMillivolts, kMaxMillivolts))
        ->default_str("0");
    app.add_flag("--long", s.longLine,
                 "send the longer accepted line (with the conductivity block)");
    app.add_option("--extra", s.extraChars,
                   "append N characters to each line (a length no tool accepts)")
        ->check(CLI::Range(0, kMaxExtra));
    app.add_flag("--fault", s.fault, "answer every request with the hardware-fault line");
    app.add_option("--clock-offset", s.clockOffsetSeconds,
                   "the instrument's clock, in the time stamp of its lines, this many seconds "
                   "ahead of this computer's (behind when negative)")
        ->check(finiteIn(-kMaxClockOffset, kMaxClockOffset))
        ->default_str("0");
    app.add_option("--serve", s.serveDir, "folder of the files served by \"up -c NAME\"")
        ->default_str("the current folder");
    app.add_option("--baud", s.baud, "pace output at N baud, 0 for no pacing")
        ->check(CLI::Range(0, kMaxBaud))
        ->default_str("9600");
    app.add_option("--seed", s.seed, "seed of the noise")->default_str("1");
    app.add_option("--stop-after", s.stopAfterLines,
                   "end a fetch's reply after N lines of the file, without EOF")
        ->check(CLI::Range(0, kMaxCount));
    app.add_option("--xoff-xon-every", s.xoffXonEveryLines,
                   "put an XOFF and an XON inside every N-th line of a fetched file")
        ->check(CLI::Range(0, kMaxCount));
    app.add_option("--echo", s.echoName,
                   "echo a fetch as \"up -c NAME\" whatever name was asked for");
    app.add_option("--pause-after", s.pauseAfterLines,
                   "pause each answer once after N line ends (the echo's included)")
        ->check(CLI::Range(0, kMaxCount));
    app.add_option("--pause", s.pauseSeconds, "how long that pause lasts, in seconds")
        ->check(finiteIn(0, kMaxPauseSeconds))
        ->default_str("1");
    CLI::Option* map =
        app.add_option("--map", o.mapFile,
                       "add \"PORT device\" to this port map file (comports.txt) while running");
    app.add_option("--port", o.port, "the port number for --map")
        ->check(CLI::Range(1, com::kMaxPort))
        ->needs(map)
        ->default_str("1");
    app.add_option("--link", o.link,
                   "also name the device by this symbolic link while running; a simulator "
                   "started again with the same link takes the name over, as a serial adapter "
                   "plugged in again keeps its name");
}

// Hands back the exit status 2, so main can print and leave in one return; failures after the
// options are read end with 1 instead.
int usageError(const std::string& what) {
    std::fprintf(stderr, "qorvent-sim: %s\nTry 'qorvent-sim --help'.\n", what.c_str());
    return 2;
}

// Why the port map cannot take an entry: it exists and is not a regular file this user may
// write. A device would be read without end, and a read-only file is someone's decision.
std::string portMapProblem(const std::string& path) {
    struct stat st {};
    // A path that cannot be looked up counts as no problem here: the map may not exist yet, and if
    // it cannot be written, the result of WritePortMapEntry in main tells.
    if (::stat(path.c_str(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
    if (::access(path.c_str(), W_OK) != 0) return path + ": " + std::strerror(errno);
    return {};
}

// Why `link` cannot name the device: something other than a symbolic link stands there.
std::string linkProblem(const fs::path& link) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(link, ec);
    if (!fs::exists(status) || fs::is_symlink(status)) return {};
    return link.string() + " exists and is not a symbolic link; name another --link";
}

// Points `link` at `device`, replacing an earlier link in one step.
bool makeLink(const fs::path& link, const std::string& device, std::string& error) {
    const fs::path temp = link.string() + ".new" + std::to_string(::getpid());
    std::error_code ec;
    fs::remove(temp, ec);
    fs::create_symlink(device, temp, ec);
    if (!ec) fs::rename(temp, link, ec);
    if (ec) {
        fs::remove(temp, ec);
        error = "cannot make the link " + link.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Takes the link away again, unless a simulator started since has taken it over.
void removeLink(const fs::path& link, const std::string& device) {
    std::error_code ec;
    if (fs::read_symlink(link, ec) == device && !ec) fs::remove(link, ec);
}

void onSignal(int) { g_stop = 1; }

// The stop signals, caught from before the map entry is written; they stay blocked until the
// simulator waits, so none is lost between the test and the wait.
sigset_t catchStopSignals() {
    sigset_t stop, before;
    sigemptyset(&stop);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&stop, sig);
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigaction(sig, &action, nullptr);
    }
    sigprocmask(SIG_BLOCK, &stop, &before);
    // A reader of the device path that goes away must not end the simulator before it has
    // taken its entry out.
    std::signal(SIGPIPE, SIG_IGN);
    // The mask from before the block, for sigsuspend to put in place while it waits: the stop
    // signals are let in there and blocked again when it returns.
    return before;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    o.settings.serveDir = ".";
    o.settings.pauseSeconds = 1.0;
    CLI::App app{"Simulates the field fluorometer on a pseudo-terminal and prints its device path.",
                 "qorvent-sim"};
    addOptions(app, o);
    app.set_version_flag("--version", qv::versionLine("qorvent-sim"), "show the suite's version");
    app.footer("Every request and command received is logged on standard error. Stop with Ctrl-C.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usageError(e.what());
    }
    sim::Settings& s = o.settings;
    for (size_t q = 0; q < o.signals.size() && q < s.signalsMv.size(); ++q)
        s.signalsMv[q] = o.signals[q];
    const std::string& mapFile = o.mapFile;
    const int port = o.port;
    if (!mapFile.empty()) {
        if (const std::string problem = portMapProblem(mapFile); !problem.empty()) {
            std::fprintf(stderr, "qorvent-sim: cannot use the port map %s\n", problem.c_str());
            return 1;
        }
    }
    if (const std::string problem = o.link.empty() ? "" : linkProblem(o.link); !problem.empty()) {
        std::fprintf(stderr, "qorvent-sim: %s\n", problem.c_str());
        return 1;
    }
    const sigset_t waitMask = catchStopSignals();

    sim::PtySimulator simulator(s);
    simulator.setObserver([](const std::string& c) {
        std::fprintf(stderr, "qorvent-sim: received \"%s\"\n", c.c_str());
    });
    std::string error;
    if (!simulator.start(&error)) {
        std::fprintf(stderr, "qorvent-sim: %s\n", error.c_str());
        return 1;
    }
    if (!o.link.empty() && !makeLink(o.link, simulator.devicePath(), error)) {
        std::fprintf(stderr, "qorvent-sim: %s\n", error.c_str());
        return 1;
    }
    if (!mapFile.empty() && !com::WritePortMapEntry(mapFile, port, simulator.devicePath())) {
        std::fprintf(stderr, "qorvent-sim: cannot write the port map %s\n", mapFile.c_str());
        if (!o.link.empty()) removeLink(o.link, simulator.devicePath());
        return 1;
    }
    std::printf("%s\n", simulator.devicePath().c_str());
    std::fflush(stdout);
    if (!mapFile.empty())
        std::fprintf(stderr, "qorvent-sim: port %d is %s in %s\n", port,
                     simulator.devicePath().c_str(), mapFile.c_str());

    while (!g_stop) sigsuspend(&waitMask);

    simulator.stop();
    // Take the entry out again, unless someone has pointed the port elsewhere meanwhile.
    if (!mapFile.empty() && !com::RemovePortMapEntry(mapFile, port, simulator.devicePath()))
        std::fprintf(stderr, "qorvent-sim: could not take port %d out of the port map %s\n", port,
                     mapFile.c_str());
    if (!o.link.empty()) removeLink(o.link, simulator.devicePath());
    return 0;
}

// qorvent-sim: the field fluorometer on a pseudo-terminal, for trying the tools without one.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "com/com.h"
#include "instrument.h"
#include "logger_type.h"
#include "pty_simulator.h"
#include "version.h"

namespace {

// The framings' labels and line lengths are filled in by usage().
const char* kUsage =
    "Usage: qorvent-sim [options]\n"
    "Simulates the field fluorometer on a pseudo-terminal and prints its device path.\n"
    "\n"
    "  --logger-type N    measurement-line framing: 0 %s (%d characters),\n"
    "                     1 %s (%d), 2 %s (%d); default 0\n"
    "  --signals A,B,C,D  net signal of lamps 1 to 4 in mV (default 150,90,45,300)\n"
    "  --noise MV         standard deviation of the noise on each net signal (default 0)\n"
    "  --drift MV         change of every net signal from one line to the next (default 0)\n"
    "  --long             send the longer accepted line (a fifth lamp block)\n"
    "  --extra N          append N characters to each line (a length no tool accepts)\n"
    "  --fault            answer every request with the hardware-fault line\n"
    "  --serve DIR        folder of the files served by \"up -c NAME\" (default: current)\n"
    "  --baud N           pace output at N baud, 0 for no pacing (default 9600)\n"
    "  --seed N           seed of the noise (default 1)\n"
    "  --stop-after N     end a fetch's reply after N lines of the file, without EOF\n"
    "  --xoff-xon-every N put an XOFF and an XON inside every N-th line of a fetched file\n"
    "  --echo NAME        echo a fetch as \"up -c NAME\" whatever name was asked for\n"
    "  --pause-after N    pause each answer once after N line ends (the echo's included)\n"
    "  --pause SECONDS    how long that pause lasts (default 1)\n"
    "  --map FILE         add \"PORT device\" to this port map file (comports.txt) while running\n"
    "  --port N           the port number for --map (default 1)\n"
    "  --help             show this text\n"
    "  --version          show the suite's version\n"
    "\n"
    "Every request and command received is logged on standard error. Stop with Ctrl-C.\n";

std::string usage() {
    static_assert(qv::kInstrumentLoggerTypes == 3, "the usage text names three framings");
    auto length = [](int type) { return sim::framingOf(type).lineLength; };
    const int size = std::snprintf(nullptr, 0, kUsage, qv::loggerLabel(0), length(0),
                                   qv::loggerLabel(1), length(1), qv::loggerLabel(2), length(2));
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), kUsage, qv::loggerLabel(0), length(0),
                  qv::loggerLabel(1), length(1), qv::loggerLabel(2), length(2));
    text.resize(static_cast<size_t>(size));
    return text;
}

volatile std::sig_atomic_t g_stop = 0;

// What the instrument can do: a pacing the serial layer can open, and lines a tool's 2000-byte
// buffer can still hold.
constexpr int kMaxBaud = 4000000;
constexpr int kMaxExtra = 2000;
constexpr double kMaxMillivolts = 100000.0;

// A finite number of at most kMaxMillivolts in size.
bool number(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(out) && std::fabs(out) <= kMaxMillivolts;
}

bool integer(const char* text, int& out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < -1000000000L || v > 1000000000L) return false;
    out = static_cast<int>(v);
    return true;
}

int usageError(const std::string& what) {
    std::fprintf(stderr, "qorvent-sim: %s\nTry 'qorvent-sim --help'.\n", what.c_str());
    return 2;
}

// Why the port map cannot take an entry: it exists and is not a regular file this user may
// write. A device would be read without end, and a read-only file is someone's decision.
std::string portMapProblem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
    if (::access(path.c_str(), W_OK) != 0) return path + ": " + std::strerror(errno);
    return {};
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
    return before;
}

}  // namespace

int main(int argc, char** argv) {
    if (qv::answerVersion(argc, argv, "qorvent-sim")) return 0;
    sim::Settings s;
    s.serveDir = ".";
    s.pauseSeconds = 1.0;
    std::string mapFile;
    int port = 1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--help" || a == "-h") {
            std::fputs(usage().c_str(), stdout);
            return 0;
        }
        if (a == "--long") {
            s.longLine = true;
        } else if (a == "--fault") {
            s.fault = true;
        } else if (a == "--echo") {
            const char* v = value();
            if (v == nullptr) return usageError("--echo needs a name");
            s.echoName = v;
        } else if (a == "--pause") {
            const char* v = value();
            double d = 0;
            if (v == nullptr || !number(v, d) || d < 0 || d > 3600)
                return usageError("--pause needs a number of seconds from 0 to 3600");
            s.pauseSeconds = d;
        } else if (a == "--logger-type" || a == "--baud" || a == "--port" || a == "--extra" ||
                   a == "--seed" || a == "--stop-after" || a == "--xoff-xon-every" ||
                   a == "--pause-after") {
            const char* v = value();
            int n = 0;
            if (v == nullptr || !integer(v, n) || n < 0)
                return usageError(a + " needs a whole number of 0 or more");
            if (a == "--logger-type" && n >= qv::kInstrumentLoggerTypes)
                return usageError("--logger-type must be 0, 1 or 2");
            if (a == "--baud" && n > kMaxBaud)
                return usageError("--baud must be at most " + std::to_string(kMaxBaud));
            if (a == "--extra" && n > kMaxExtra)
                return usageError("--extra must be at most " + std::to_string(kMaxExtra));
            if (a == "--logger-type") s.loggerType = n;
            if (a == "--baud") s.baud = n;
            if (a == "--port") port = n;
            if (a == "--extra") s.extraChars = n;
            if (a == "--seed") s.seed = static_cast<unsigned>(n);
            if (a == "--stop-after") s.stopAfterLines = n;
            if (a == "--xoff-xon-every") s.xoffXonEveryLines = n;
            if (a == "--pause-after") s.pauseAfterLines = n;
        } else if (a == "--noise" || a == "--drift") {
            const char* v = value();
            double d = 0;
            if (v == nullptr || !number(v, d) || (a == "--noise" && d < 0))
                return usageError(a + (a == "--noise" ? " needs a number from 0 to 100000"
                                                      : " needs a number from -100000 to 100000"));
            (a == "--noise" ? s.noiseMv : s.driftMvPerLine) = d;
        } else if (a == "--signals") {
            const char* v = value();
            if (v == nullptr) return usageError("--signals needs four numbers");
            double x[4];
            char tail = 0;
            if (std::sscanf(v, "%lf,%lf,%lf,%lf%c", &x[0], &x[1], &x[2], &x[3], &tail) != 4)
                return usageError("--signals needs four numbers separated by commas");
            for (int q = 0; q < 4; ++q) {
                if (!std::isfinite(x[q]) || std::fabs(x[q]) > kMaxMillivolts)
                    return usageError("--signals must lie between -100000 and 100000 mV");
                s.signalsMv[q] = x[q];
            }
        } else if (a == "--serve" || a == "--map") {
            const char* v = value();
            if (v == nullptr) return usageError(a + " needs a path");
            if (a == "--serve")
                s.serveDir = v;
            else
                mapFile = v;
        } else {
            return usageError("unknown option " + a);
        }
    }
    if (!mapFile.empty() && (port < 1 || port > com::kMaxPort))
        return usageError("--port must be 1 to " + std::to_string(com::kMaxPort));
    if (!mapFile.empty()) {
        if (const std::string problem = portMapProblem(mapFile); !problem.empty()) {
            std::fprintf(stderr, "qorvent-sim: cannot use the port map %s\n", problem.c_str());
            return 1;
        }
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
    if (!mapFile.empty() && !com::WritePortMapEntry(mapFile, port, simulator.devicePath())) {
        std::fprintf(stderr, "qorvent-sim: cannot write the port map %s\n", mapFile.c_str());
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
    if (!mapFile.empty()) {
        auto map = com::ReadPortMap(mapFile);
        if (auto it = map.find(port); it != map.end() && it->second == simulator.devicePath())
            com::WritePortMapEntry(mapFile, port, "");
    }
    return 0;
}

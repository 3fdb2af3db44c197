// `qorvent acquire`: the calibrator's acquisition without a window, for logging live signals
// from a script. It asks for one measurement line at a time, as the calibrator does, and prints
// each frame's net signals, the running means (never reset) and the stability verdict.
#include <chrono>
#include <csignal>
#include <cstdio>

#include "calibrator/core/calibrator_frames.h"
#include "calibrator/core/calibrator_lines.h"
#include "cli/cli11.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/serial_support.h"
#include "common/calfile_reader.h"
#include "common/com/com.h"
#include "common/path_text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// With no measurement line for this long, the instrument is taken to be silent.
constexpr auto kSilence = std::chrono::seconds(3);
// How long one read waits, so Ctrl-C is noticed promptly.
constexpr double kReadWait = 0.1;
// Before the first request, what the instrument still sends for an earlier program's request
// is dropped until the line has been quiet this long (or for at most kStartLimit, for an
// instrument that streams on its own).
constexpr double kStartQuiet = 0.1;
constexpr double kStartLimit = 1.0;

struct AcquireOptions {
    cli::PortOptions port;
    std::optional<fs::path> calibration;
    std::optional<long> frames;
};

// How the measurement lines are framed, and by which file.
struct Framing {
    calibrator::LineFraming lines;
    int loggerType = 0;
    std::string source;  // the calibration file, or how the framing was chosen
};

// The framing of the calibration file given, else of "Calibrat.dat" in the current folder,
// else beside the program; logger type 0 when there is none.
std::optional<Framing> framingOf(const AcquireOptions& o) {
    std::optional<fs::path> path;
    if (o.calibration) {
        path = cli::locateCalibration(o.calibration);
        if (!path) return std::nullopt;
    } else {
        path = cli::findCalibration();
    }
    if (!path) {
        cli::complain(cli::noCalibrationFound() +
                      ": lines are framed as for logger type 0; name the instrument's file "
                      "with --calibration FILE");
        return Framing{calibrator::framingFor(0), 0, "no calibration file"};
    }
    const qv::CalibrationRead read = qv::readCalibrationFile(*path);
    if (!read.error.empty()) {
        cli::complain(read.error);
        return std::nullopt;
    }
    return Framing{calibrator::framingFor(read.cal.loggerType), read.cal.loggerType,
                   qv::pathText(*path)};
}

void printFrame(long number, const calibrator::Frame& frame, const calibrator::RunningMean& mean,
                bool stable) {
    std::printf("%5ld", number);
    for (float net : frame.net) std::printf(" %9.2f", static_cast<double>(net));
    for (int q = 0; q < calibrator::kChannels; ++q)
        std::printf(" %9.2f", static_cast<double>(mean.mean(q)));
    std::printf(" %s\n", stable ? "stable" : "unstable");
    // Piped output is block-buffered, so without this flush a script would get frames late and in
    // bursts.
    std::fflush(stdout);
}

int acquire(const AcquireOptions& o) {
    if (!cli::portNamed(o.port)) return cli::kExitUsage;
    const auto framing = framingOf(o);
    if (!framing) return cli::kExitFailure;
    const std::optional<int> opened = cli::openInstrumentPort(o.port);
    if (!opened) return cli::kExitFailure;
    const int port = *opened;
    std::signal(SIGINT, cli::noteInterrupt);
    std::signal(SIGTERM, cli::noteInterrupt);

    std::printf(
        "frame    net L1    net L2    net L3    net L4   mean L1   mean L2   mean L3"
        "   mean L4 stability\n");
    std::fflush(stdout);
    // An answer to an earlier request was measured in whatever the probe was in then.
    if (const int drained = com::DrainInQ(port, kStartQuiet, kStartLimit);
        drained != 0 && drained != com::kErrTimeout) {
        cli::complain("the serial link failed: " + cli::portErrorText(drained, o.port));
        com::CloseCom(port);
        return cli::kExitFailure;
    }
    calibrator::LineAssembler line;
    calibrator::RunningMean mean;
    long frames = 0;
    long dropped = 0;           // lines of an accepted length whose lamp blocks did not read
    size_t rejectedLength = 0;  // length of the last line of a length not accepted, or 0
    int status = cli::kExitDone;
    com::ComWrtByte(port, calibrator::kRequest);
    auto lastLine = Clock::now();
    while (!cli::interrupted() && (!o.frames || frames < *o.frames)) {
        const int byte = com::ComRdByte(port);
        if (byte >= 0) {
            const calibrator::LineEvent event = line.take(byte, framing->lines);
            if (event == calibrator::LineEvent::frame) {
                const calibrator::Frame frame =
                    calibrator::decodeFrame(line.line(), framing->lines.prefixLength);
                if (!frame.whole()) {
                    // No measurement: it neither enters the means nor counts as a frame.
                    ++dropped;
                    cli::complain(
                        "line dropped: its lamp " + std::to_string(frame.unreadBlock + 1) +
                        " block " +
                        qv::quotedText(calibrator::blockText(
                            line.line(), framing->lines.prefixLength, frame.unreadBlock)) +
                        " is not a tag and four numbers (" + std::to_string(dropped) +
                        " dropped, " + std::to_string(frames) + " frames)");
                    com::ComWrtByte(port, calibrator::kRequest);
                    continue;
                }
                mean.add(frame);
                printFrame(++frames, frame, mean, !calibrator::testStability(frame, mean).ask);
                lastLine = Clock::now();
                com::ComWrtByte(port, calibrator::kRequest);
                continue;
            }
            if (event == calibrator::LineEvent::rejected && !line.line().empty())
                rejectedLength = line.line().size();
            if (event == calibrator::LineEvent::fault) {
                cli::complain("the instrument reports a hardware fault: \"" +
                              std::string(line.line()) +
                              "\"; check the hardware (Compact Flash card?) and restart");
                status = cli::kExitFailure;
                break;
            }
        } else if (byte != com::kErrTimeout) {
            cli::complain("the serial link failed: " + cli::portErrorText(byte, o.port));
            status = cli::kExitFailure;
            break;
        }
        if (Clock::now() - lastLine > kSilence) {
            const int shortest = framing->lines.shortLength();
            const std::string lengths = "lines of " + std::to_string(shortest) + " or " +
                                        std::to_string(shortest + qv::kLampBlockLength) +
                                        " characters";
            const std::string after = "no measurement line for " +
                                      std::to_string(kSilence.count()) + " s after " +
                                      std::to_string(frames) + " frames: ";
            if (rejectedLength > 0)
                cli::complain(after + "the instrument sends lines of " +
                              std::to_string(rejectedLength) + " characters, but logger type " +
                              std::to_string(framing->loggerType) + " (" + framing->source +
                              ") takes " + lengths +
                              "; the instrument's logger type must match the file's");
            else
                cli::complain(after + "is the instrument on, and is its logger type " +
                              std::to_string(framing->loggerType) + " (" + framing->source + "; " +
                              lengths + ")?");
            status = cli::kExitFailure;
            break;
        }
    }
    com::FlushOutQ(port);
    com::CloseCom(port);
    return status;
}

}  // namespace

void registerAcquire(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<AcquireOptions>();
    // The calibrator's link: 9600 baud and XON/XOFF; each read waits kReadWait.
    options->port.timeout = kReadWait;
    options->port.xonXoff = true;
    CLI::App* sub = app.add_subcommand(
        "acquire", "Logs the instrument's live net signals, as the calibrator takes them in.");
    sub->footer(
        "One line per frame: the frame number, the four net signals and the four running "
        "means in mV, and whether the calibrator would ask to reset the mean "
        "(\"unstable\"). A line whose lamp blocks do not read as a tag and four numbers "
        "each is no frame: it is dropped and said on standard error. Ends after --frames "
        "frames or at Ctrl-C; after 3 s without a line, or at the instrument's fault line, it "
        "ends with status 1.");
    cli::addPortNameOptions(*sub, options->port);
    sub->add_option("--calibration", options->calibration,
                    "the calibration file whose logger type frames the lines (default: "
                    "Calibrat.dat in the current folder, else beside the program, else logger "
                    "type 0)");
    sub->add_option("--frames", options->frames, "stop after this many frames")
        ->check(CLI::PositiveNumber);
    sub->callback([options, &exitCode] { exitCode = acquire(*options); });
}

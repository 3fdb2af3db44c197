// qorvent: the jobs of the suite that need no person, run from a terminal or a script. It calls
// the same core as the windowed tools and writes the same bytes.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flash_decoder.h"
#include "flash_jobs.h"
#include "flash_settings.h"
#include "textfile.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoRecord = 3;

constexpr const char* kUsage =
    "usage: qorvent extract [--calibration FILE] INPUT OUTPUT\n"
    "       qorvent retrieve [--calibration FILE] CARD [OUTPUT]\n"
    "       qorvent format FOLDER\n"
    "       qorvent --help\n";

constexpr const char* kHelp =
    "\n"
    "extract   Turns a card image or a logger export into a data file (.mv). The logger type\n"
    "          in the calibration file chooses the source: 0 or 1 a card image, 2 a Tavolex\n"
    "          export, 3 a comma-separated export.\n"
    "retrieve  Dumps every record of a card image, in slot order, into OUTPUT, by default\n"
    "          \"retreive.dat\" in the current folder.\n"
    "format    Writes a blank card image \"flashcar.dat\" (61,440,000 blanks) in FOLDER.\n"
    "\n"
    "--calibration FILE  the calibration file to read; by default \"Calibrat.dat\" (any case)\n"
    "                    in the current folder, else beside this program.\n"
    "\n"
    "Exit status: 0 done, 1 failure, 2 wrong usage, 3 no record found (nothing written).\n";

// A progress line on a terminal; nothing when standard error is redirected.
class ProgressLine {
  public:
    explicit ProgressLine(const char* label) : label_(label), shown_(isatty(STDERR_FILENO)) {}
    void operator()(int value) {
        if (!shown_ || value - last_ < 997) return;
        last_ = value;
        std::fprintf(stderr, "\r%s %d", label_, value);
        std::fflush(stderr);
        drawn_ = true;
    }
    void end() {
        if (drawn_) std::fprintf(stderr, "\r\033[K");
        drawn_ = false;
    }

  private:
    const char* label_;
    bool shown_;
    bool drawn_ = false;
    int last_ = -1000;
};

fs::path executableFolder(const char* argv0) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) self = fs::absolute(argv0, ec);
    return self.parent_path();
}

// The calibration file's settings, or nothing after telling the user why.
std::optional<flash::Settings> loadSettings(const std::optional<fs::path>& given,
                                            const char* argv0) {
    fs::path path;
    if (given) {
        path = *given;
    } else {
        const fs::path here = fs::current_path();
        const fs::path beside = executableFolder(argv0);
        if (auto found = qv::findCalibrationFile(here)) {
            path = *found;
        } else if (auto found2 = qv::findCalibrationFile(beside)) {
            path = *found2;
        } else {
            std::fprintf(stderr,
                         "qorvent: no Calibrat.dat in the current folder (%s) nor beside the "
                         "program (%s); name one with --calibration FILE\n",
                         here.c_str(), beside.c_str());
            return std::nullopt;
        }
    }
    const flash::SettingsReport report = flash::readSettings(path);
    if (!report.opened) {
        std::fprintf(stderr, "qorvent: %s\n", report.error.c_str());
        return std::nullopt;
    }
    if (!report.complete())
        std::fprintf(stderr, "qorvent: warning: %s: %s\n", path.c_str(), report.problem().c_str());
    return report.settings;
}

int finish(const flash::Result& r, ProgressLine& progress) {
    progress.end();
    switch (r.status) {
        case flash::Status::done:
        case flash::Status::readFailed:
            if (r.status == flash::Status::readFailed)
                std::fprintf(stderr, "qorvent: %s\n", r.message.c_str());
            if (r.records > 0)
                std::printf("%d record%s written to %s (first %s, last %s)\n", r.records,
                            r.records == 1 ? "" : "s", r.output.c_str(), r.firstTime.c_str(),
                            r.lastTime.c_str());
            else
                std::printf("0 records written to %s\n", r.output.c_str());
            return r.status == flash::Status::done ? 0 : kExitFailure;
        case flash::Status::noFirstRecord:
            std::fprintf(stderr, "qorvent: %s\n", r.message.c_str());
            return kExitNoRecord;
        default:
            std::fprintf(stderr, "qorvent: %s\n", r.message.c_str());
            return kExitFailure;
    }
}

int usage(const char* problem) {
    if (problem) std::fprintf(stderr, "qorvent: %s\n", problem);
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

struct Arguments {
    std::optional<fs::path> calibration;
    std::vector<std::string> positional;
};

// Parses what follows the command; false after telling the user.
bool parse(int argc, char** argv, int from, bool calibrationAllowed, Arguments& out) {
    for (int i = from; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (calibrationAllowed && arg == "--calibration") {
            if (i + 1 >= argc) {
                usage("--calibration needs a file");
                return false;
            }
            out.calibration = argv[++i];
        } else if (calibrationAllowed && arg.starts_with("--calibration=")) {
            out.calibration = std::string(arg.substr(14));
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
            usage(("unknown option " + std::string(arg)).c_str());
            return false;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) out.positional.emplace_back(argv[i]);
        } else {
            out.positional.emplace_back(arg);
        }
    }
    return true;
}

int runExtract(int argc, char** argv) {
    Arguments args;
    if (!parse(argc, argv, 2, true, args)) return kExitUsage;
    if (args.positional.size() != 2) return usage("extract needs INPUT and OUTPUT");
    const auto settings = loadSettings(args.calibration, argv[0]);
    if (!settings) return kExitFailure;
    flash::DecoderState state = flash::startState(settings->loggerType);
    const fs::path output = args.positional[1];
    ProgressLine progress("records");
    const flash::Result r = flash::extract(
        state, *settings, args.positional[0], [&] { return std::optional<fs::path>(output); },
        [&](int m) { progress(m); });
    return finish(r, progress);
}

int runRetrieve(int argc, char** argv) {
    Arguments args;
    if (!parse(argc, argv, 2, true, args)) return kExitUsage;
    if (args.positional.empty() || args.positional.size() > 2)
        return usage("retrieve needs CARD and at most one OUTPUT");
    const auto settings = loadSettings(args.calibration, argv[0]);
    if (!settings) return kExitFailure;
    flash::DecoderState state = flash::startState(settings->loggerType);
    const fs::path output = args.positional.size() == 2 ? fs::path(args.positional[1])
                                                        : fs::path(flash::kRetrievalName);
    ProgressLine progress("records");
    const flash::Result r =
        flash::retrieve(state, *settings, args.positional[0], output, [&](int m) { progress(m); });
    return finish(r, progress);
}

int runFormat(int argc, char** argv) {
    Arguments args;
    if (!parse(argc, argv, 2, false, args)) return kExitUsage;
    if (args.positional.size() != 1) return usage("format needs FOLDER");
    const fs::path folder = args.positional[0];
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        std::fprintf(stderr, "qorvent: %s is not a folder\n", folder.c_str());
        return kExitFailure;
    }
    ProgressLine progress("block pairs");
    const flash::Result r =
        flash::writeBlankCard(folder / flash::kCardImageName, [&](int i) { progress(i); });
    progress.end();
    if (r.status != flash::Status::done) {
        std::fprintf(stderr, "qorvent: %s\n", r.message.c_str());
        return kExitFailure;
    }
    std::printf("blank card image written to %s (%d bytes)\n", r.output.c_str(),
                flash::kBlockPairs * 2 * flash::kSlotSize);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage(nullptr);
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
    }
    try {
        if (command == "extract") return runExtract(argc, argv);
        if (command == "retrieve") return runRetrieve(argc, argv);
        if (command == "format") return runFormat(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qorvent: %s\n", e.what());
        return kExitFailure;
    }
    return usage(("unknown command " + std::string(command)).c_str());
}

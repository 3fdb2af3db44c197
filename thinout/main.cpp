// thinout: thins a data file out. Asks for the file name and the step n, keeps the three
// header lines and every n-th record, and writes the result next to the input with "1"
// before the extension.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "common/path_text.h"
#include "common/system.h"
#include "common/textfile.h"
#include "common/version.h"
#include "thinout/decimator.h"

namespace {

[[noreturn]] void stop(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "thinout: %s\n", message.c_str());
    std::exit(EXIT_FAILURE);
}

void prompt(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// One console line (UTF-8 text) without its line end; stops the program at end of input.
std::string readConsoleLine() {
    std::string text;
    if (!qv::sys::readInputLine(text)) stop("end of input at the console");
    return text;
}

// The step in free form: blank lines are passed over, a line that holds no integer stops
// the program.
int readStep() {
    std::string line = readConsoleLine();
    while (thinout::isBlankLine(line)) line = readConsoleLine();
    const auto step = thinout::parseStep(line);
    if (!step) stop("the step must be a whole number");
    return *step;
}

// A step below 1 would keep no line; only the step question is asked again.
int askStep() {
    for (;;) {
        prompt(" Line(s) to decimate:");
        const int step = readStep();
        if (step >= 1) return step;
        std::puts(" The step must be 1 or more.");
    }
}

// The input, or nothing when the questions are to be asked again. A name that is not a regular
// file (a folder, a device, a pipe, which would be read without end) is also said on the way.
std::FILE* openInput(const std::filesystem::path& name) {
    std::error_code ec;
    if (const auto status = std::filesystem::status(name, ec); !ec && !is_regular_file(status)) {
        std::fprintf(stderr, "thinout: %s\n", qv::inputFileProblem(name).value_or("").c_str());
        return nullptr;
    }
    return qv::sys::openFile(name, "rb");
}

// The converted file is written under a temporary name beside it and renamed into place once
// whole, so that a full disk, a failed read or Ctrl-C leaves an earlier converted file as it
// was; the shared file rules also keep its permissions, replace the file a link leads to, and
// refuse a device or a pipe.
thinout::Outcome convertFile(std::FILE* in, const std::filesystem::path& inName,
                             const std::filesystem::path& outName, int step) {
    // Creating the output must not empty the input, as it would through a link of that name.
    if (qv::sameFile(outName, inName)) stop(qv::pathText(outName) + " is the input file itself");
    qv::StagedFile out;
    if (!out.open(outName)) stop(out.out().error());
    const thinout::Outcome outcome = thinout::convert(in, out.out().stream(), step);
    if (outcome.fault != thinout::Fault::none) {
        out.discard();
        stop(outcome.fault == thinout::Fault::read
                 ? qv::describeError("cannot read", inName, outcome.error)
                 : qv::describeError("cannot write", outName, outcome.error));
    }
    if (const qv::FileResult done = out.commit(); !done) stop(done.error);
    return outcome;
}

const char* const kUsage =
    "Usage: thinout\n"
    "Thins a data file out. Asks for the file name (xyz.mv or xyz.ppb) and the step n, keeps\n"
    "the three header lines and every n-th record, renumbered from 1 with the date as\n"
    "day/month/year, and writes them beside the input with \"1\" before the extension\n"
    "(run.mv gives run1.mv).\n"
    "For scripts: qorvent thin FILE N\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the suite's version\n";

// --help and --version answer instead of the dialogue, which takes no arguments.
std::optional<int> answerArguments(int argc, char** argv) {
    if (qv::answerVersion(argc, argv, "thinout")) return EXIT_SUCCESS;
    if (argc < 2) return std::nullopt;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kUsage, stdout);
        return EXIT_SUCCESS;
    }
    std::fprintf(stderr,
                 "thinout: takes no arguments; it asks for the file and the step.\n"
                 "For scripts: qorvent thin FILE N\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    qv::sys::useStandardStreams();
    if (const auto answered = answerArguments(argc, argv)) return *answered;
    qv::guardStagedFilesAgainstSignals();
    for (;;) {
        prompt(" File name (xyz.mv or xyz.ppb:");
        const std::string name = thinout::fileNameField(readConsoleLine());
        const int step = askStep();
        if (!thinout::hasDataExtension(name)) continue;
        const std::string inName(thinout::withoutTrailingBlanks(name));
        std::FILE* in = openInput(qv::pathFromText(inName));
        if (in == nullptr) continue;
        const std::string outField = thinout::outputNameField(name);
        const std::string outName(thinout::withoutTrailingBlanks(outField));
        const thinout::Outcome outcome =
            convertFile(in, qv::pathFromText(inName), qv::pathFromText(outName), step);
        std::printf("\n Converted file:   %s\n\n", outField.c_str());
        // The dialogue ends as it always has; what the file lacks is said beside it.
        if (const auto warning =
                thinout::conversionWarning(outcome, step, inName, outName, [](int fits) {
                    return "run thinout again and answer " + std::to_string(fits) +
                           " to \"Line(s) to decimate\".";
                })) {
            std::fflush(stdout);
            std::fprintf(stderr, "thinout: %s\n", warning->c_str());
        }
        std::fclose(in);
        return EXIT_SUCCESS;
    }
}

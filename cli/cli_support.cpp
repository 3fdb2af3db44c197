/*
 * Supplies the plumbing a command-line job runs on: argument text, an interrupt flag, messages on
 * standard error, a progress counter and the finding and checking of input files. Failures are
 * told through complain() at the point where they are found, and the caller gets an empty result,
 * so it need only stop. inputProblem() and noCalibrationFound() differ: they return the words and
 * leave the telling to their caller.
 */
#include "cli/cli_support.h"

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "cli/platform.h"
#include "common/path_text.h"
#include "common/program_folder.h"
#include "common/system.h"
#include "common/textfile.h"

namespace cli {

Arguments::Arguments(int argc, char** argv) : text_(qv::sys::commandLineArguments(argc, argv)) {
    // The pointers lead into text_'s own strings, so they are taken once text_ is complete; adding
    // or lengthening a string later could leave them dangling.
    for (std::string& arg : text_) pointers_.push_back(arg.data());
    // argv ends with a null pointer that count() leaves out.
    pointers_.push_back(nullptr);
}

namespace {
// A signal handler may portably write little beyond this type, so the handler sets the flag and
// the job polls it.
volatile std::sig_atomic_t g_interrupted = 0;
}

void noteInterrupt(int) { g_interrupted = 1; }
bool interrupted() { return g_interrupted != 0; }

void complain(const std::string& message) {
    std::fprintf(stderr, "qorvent: %s\n", message.c_str());
}

std::string commandWord(const std::string& word) {
    // An empty word counts as not plain and comes out as "", since unquoted it would vanish from
    // the command.
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789._-/+,:=@%") == std::string::npos;
    if (plain) return word;
    // Double quotes serve both the POSIX shells and Windows' command line, unless the word
    // holds what a POSIX shell expands inside them.
    if (word.find_first_of("\"$`\\!") == std::string::npos) return "\"" + word + "\"";
    // Nothing can be escaped inside single quotes, so each one in the word closes the quoting,
    // adds \' and reopens it: a$b'c becomes 'a$b'\''c'.
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

ProgressLine::ProgressLine(const char* label, int step)
    : ProgressLine(label, step, platform::standardErrorIsTerminal() ? stderr : nullptr) {}

// Starting last_ at -step lets a first value of 0 through: with step 997, 0 - (-997) is not below
// 997. The next one drawn is then 997 or later.
ProgressLine::ProgressLine(const char* label, int step, std::FILE* out)
    : label_(label), step_(step), out_(out), last_(-step) {}

ProgressLine::~ProgressLine() { end(); }

void ProgressLine::operator()(int value) {
    if (out_ == nullptr || value - last_ < step_) return;
    last_ = value;
    // The carriage return is counted by fprintf but takes no column: "Read 12" returns 8 and
    // occupies 7.
    const int drawn = std::fprintf(out_, "\r%s %d", label_, value) - 1;
    std::fflush(out_);
    // The widest drawing is kept, so that end() blanks leftovers of a longer number too.
    if (drawn > drawn_) drawn_ = drawn;
}

void ProgressLine::end() {
    // drawn_ is above 0 only after something was drawn, so a null out_ never gets here, and a
    // second end(), such as the destructor's, prints nothing.
    if (drawn_ > 0) std::fprintf(out_, "\r%*s\r", drawn_, "");
    drawn_ = 0;
}

OpenedFile openToRead(const fs::path& path) {
    OpenedFile in(qv::sys::openFile(path, "rb"));
    if (!in) complain(qv::describeError("cannot open", path, errno));
    return in;
}

std::optional<std::string> inputProblem(const fs::path& path, const char* role) {
    if (auto problem = qv::inputFileProblem(path)) return std::string(role) + ": " + *problem;
    return std::nullopt;
}

std::optional<fs::path> findCalibration() {
    if (auto found = qv::findCalibrationFile(fs::current_path())) return found;
    return qv::findCalibrationFile(qv::programFolder());
}

std::string noCalibrationFound() {
    return "no Calibrat.dat in the current folder (" + qv::pathText(fs::current_path()) +
           ") nor beside the program (" + qv::pathText(qv::programFolder()) + ")";
}

std::optional<fs::path> locateCalibration(const std::optional<fs::path>& given) {
    if (given) {
        // A named file that fails the check ends the search; falling back to another calibration
        // would give results the user did not ask for.
        if (auto problem = inputProblem(*given, "calibration file")) {
            complain(*problem);
            return std::nullopt;
        }
        return *given;
    }
    if (auto found = findCalibration()) return found;
    complain(noCalibrationFound() + "; name one with --calibration FILE");
    return std::nullopt;
}

}  // namespace cli

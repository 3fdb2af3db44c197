#include "cli_support.h"

#include <cstdio>

#include "platform.h"
#include "program_folder.h"
#include "textfile.h"

namespace cli {

void complain(const std::string& message) {
    std::fprintf(stderr, "qorvent: %s\n", message.c_str());
}

std::string commandWord(const std::string& word) {
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789._-/+,:=@%") == std::string::npos;
    if (plain) return word;
    // Double quotes serve both the POSIX shells and Windows' command line, unless the word
    // holds what a POSIX shell expands inside them.
    if (word.find_first_of("\"$`\\!") == std::string::npos) return "\"" + word + "\"";
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

ProgressLine::ProgressLine(const char* label, int step)
    : label_(label), step_(step), shown_(platform::standardErrorIsTerminal()), last_(-step) {}

ProgressLine::~ProgressLine() { end(); }

void ProgressLine::operator()(int value) {
    if (!shown_ || value - last_ < step_) return;
    last_ = value;
    std::fprintf(stderr, "\r%s %d", label_, value);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressLine::end() {
    if (drawn_) std::fprintf(stderr, "\r\033[K");
    drawn_ = false;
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
    return "no Calibrat.dat in the current folder (" + fs::current_path().string() +
           ") nor beside the program (" + qv::programFolder().string() + ")";
}

std::optional<fs::path> locateCalibration(const std::optional<fs::path>& given) {
    if (given) {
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

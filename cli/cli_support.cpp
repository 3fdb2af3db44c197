/*
 * Vets input paths, finds the calibration file and draws a progress counter, with messages going
 * to standard error. `locateCalibration` reports its failure through `complain` before returning
 * nothing, so its callers need not repeat it. `inputProblem` instead hands the reason back for the
 * caller to report.
 */
#include "cli_support.h"

#include <unistd.h>

#include <cstdio>

#include "textfile.h"

namespace cli {

void complain(const std::string& message) {
    std::fprintf(stderr, "qorvent: %s\n", message.c_str());
}

// Starting `last_` at -step lets the first value through: 0 - (-997) reaches the step of 997.
ProgressLine::ProgressLine(const char* label, int step)
    : label_(label), step_(step), shown_(isatty(STDERR_FILENO)), last_(-step) {}

ProgressLine::~ProgressLine() { end(); }

void ProgressLine::operator()(int value) {
    if (!shown_ || value - last_ < step_) return;
    last_ = value;
    std::fprintf(stderr, "\r%s %d", label_, value);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressLine::end() {
    // The carriage return goes to the start of the line and ESC [ K erases it. Clearing `drawn_`
    // makes a second call, as from the destructor, do nothing.
    if (drawn_) std::fprintf(stderr, "\r\033[K");
    drawn_ = false;
}

std::optional<std::string> inputProblem(const fs::path& path, const char* role) {
    if (auto problem = qv::inputFileProblem(path)) return std::string(role) + ": " + *problem;
    return std::nullopt;
}

std::optional<fs::path> locateCalibration(const std::optional<fs::path>& given) {
    if (given) {
        if (auto problem = inputProblem(*given, "calibration file")) {
            complain(*problem);
            return std::nullopt;
        }
        return *given;
    }
    const fs::path here = fs::current_path();
    if (auto found = qv::findCalibrationFile(here)) return *found;
    const fs::path beside = programFolder();
    if (auto found = qv::findCalibrationFile(beside)) return *found;
    complain("no Calibrat.dat in the current folder (" + here.string() +
             ") nor beside the program (" + beside.string() +
             "); name one with --calibration FILE");
    return std::nullopt;
}

fs::path programFolder() {
    // When the link cannot be read, the current folder stands in and nothing is thrown for the
    // link.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

}  // namespace cli

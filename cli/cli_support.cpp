#include "cli_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "textfile.h"

namespace cli {

void complain(const std::string& message) {
    std::fprintf(stderr, "qorvent: %s\n", message.c_str());
}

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
    if (drawn_) std::fprintf(stderr, "\r\033[K");
    drawn_ = false;
}

namespace {

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

fs::path programFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

}  // namespace

std::optional<std::string> inputProblem(const fs::path& path, const char* role) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::string("cannot open ") + role + " " + path.string() + ": " +
               std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return std::string(role) + " " + path.string() + " is " + kindOf(st.st_mode) +
               ", not a file";
    if (::access(path.c_str(), R_OK) != 0)
        return std::string("cannot read ") + role + " " + path.string() + ": " +
               std::strerror(errno);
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

}  // namespace cli

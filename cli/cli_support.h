// What the subcommands of `qorvent` share: exit statuses, the progress line, the calibration
// file lookup and the checks every input goes through before a job opens it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cli {

namespace fs = std::filesystem;

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNothingFound = 3;

// The program's arguments as UTF-8 text on every system (qv::sys::commandLineArguments), in the
// form of main()'s for CLI11 and the dispatch.
class Arguments {
  public:
    Arguments(int argc, char** argv);
    int count() const { return static_cast<int>(text_.size()); }
    char** values() { return pointers_.data(); }

  private:
    std::vector<std::string> text_;
    std::vector<char*> pointers_;
};

// Writes "qorvent: <message>" on standard error.
void complain(const std::string& message);

// A counter on one line of standard error, redrawn at most every `step` units; nothing at all
// when standard error is not a terminal, so scripts and logs stay clean. It is cleared with a
// carriage return and blanks, which every console shows as such (an old Windows console shows
// an erase sequence as "←[K").
class ProgressLine {
  public:
    explicit ProgressLine(const char* label, int step = 997);
    // The line drawn on `out` as on a terminal.
    ProgressLine(const char* label, int step, std::FILE* out);
    ~ProgressLine();
    void operator()(int value);
    // Clears the line; called before the job's own report is printed.
    void end();

  private:
    const char* label_;
    int step_;
    std::FILE* out_;  // null when nothing is shown
    int drawn_ = 0;   // characters on the line
    int last_;
};

// A handler of the interrupts that end a job (Ctrl-C, a termination), and whether one came: the
// job then stops between its steps and says what it left.
void noteInterrupt(int signal);
bool interrupted();

// `word` as it is typed in a command shown to the user: quoted when it holds blanks or
// characters a shell would take otherwise.
std::string commandWord(const std::string& word);

// A C stream closed when its owner goes.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using OpenedFile = std::unique_ptr<std::FILE, FileCloser>;

// `path` opened for reading, byte for byte; null after telling the user why it cannot be.
OpenedFile openToRead(const fs::path& path);

// Why `path` cannot serve as an input file (missing, unreadable, a folder, a device, a pipe),
// or nothing when it is a readable regular file. `role` names it in the message ("input",
// "calibration file").
std::optional<std::string> inputProblem(const fs::path& path, const char* role);

// "Calibrat.dat" in any case in the current folder, else beside the program.
std::optional<fs::path> findCalibration();
// "no Calibrat.dat in the current folder (...) nor beside the program (...)", when
// findCalibration() found none.
std::string noCalibrationFound();

// The calibration file: `given` when named (checked as an input), else findCalibration().
// Nothing after telling the user why.
std::optional<fs::path> locateCalibration(const std::optional<fs::path>& given);

}  // namespace cli

// Text-file rules shared by every tool: CR LF line ends on every platform, readers that take
// LF and CR LF, case-insensitive lookup of the calibration file, replacement of a file through
// a temporary file so a failure never leaves an empty or partial file behind, the checks every
// input and output goes through, and numbers written with a full stop whatever the locale.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

namespace fs = std::filesystem;

// Whether two names are the same but for the case of their ASCII letters, whatever the locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// An existing regular file called `name` in `dir`, found without regard to case; an exact
// match wins over one that differs only in case.
std::optional<fs::path> findIgnoringCase(const fs::path& dir, std::string_view name);

// "Calibrat.dat" in `dir`, in whatever case it was stored.
std::optional<fs::path> findCalibrationFile(const fs::path& dir);

// Name under which a new calibration file is created, and the one the calibrator writes.
inline constexpr std::string_view kCalibrationName = "Calibrat.dat";
inline constexpr std::string_view kNewCalibrationName = "calibrat.new";

// No real calibration file comes near this size (82 lines of at most 79 characters); a larger
// file is not a calibration file, and is refused before it is read.
inline constexpr std::uintmax_t kCalibrationFileLimit = 32 * 1024;

// "what: path: reason" from errno, for messages shown to the user.
std::string describeError(std::string_view what, const fs::path& path, int err);

// Puts the C library's numeric conventions back to "C", so every file is written and read with
// a full stop as decimal point. Qt's application object takes them from the user's locale (a
// comma in German or French); every program calls this right after creating one.
void keepNumbersInCLocale();

// Buffered writer of a text file whose every line ends in CR LF. The first failure is kept;
// later writes are dropped, so a caller checks once at close().
class TextWriter {
  public:
    TextWriter() = default;
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;
    ~TextWriter();

    // Creates the file, or empties an existing one.
    bool open(const fs::path& path);
    // Creates the file only if no file of that name exists (errno EEXIST otherwise), so no
    // other file can stand in for it. Messages name `shownAs` when given.
    bool openNew(const fs::path& path, const fs::path& shownAs = {});
    bool isOpen() const { return file_ != nullptr; }
    // Records that `path` cannot be created, for `err` or with `message`, without trying;
    // always false.
    bool refuse(const fs::path& path, int err);
    bool refuse(std::string message);
    // Writes `text` and CR LF.
    void line(std::string_view text);
    // Writes bytes as they are.
    void write(std::string_view bytes);
    // The open stream, for a writer that formats into it itself; it checks its own writes.
    std::FILE* stream() const { return file_; }
    // Sends what was written on to the medium (a USB stick or CF card loses what the system
    // still holds on a power cut); a failure is kept like a failed write.
    void flushToMedium();
    // Flushes and closes; false when any write or the close failed.
    bool close();
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The open file, for code that writes through stdio itself and reports its own failures;
    // close() still flushes and checks it.
    std::FILE* stream() { return file_; }

  private:
    bool openMode(const fs::path& path, const char* mode, const fs::path& shownAs);
    void fail(std::string_view what, int err);

    std::FILE* file_ = nullptr;
    fs::path path_;
    std::string error_;
};

// Reads a text file line by line; a line ends at LF, and a CR right before it is dropped.
class LineReader {
  public:
    LineReader() = default;
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();

    // False when `path` is not a readable regular file (a pipe, a device, a folder).
    bool open(const fs::path& path);
    // The next line without its line end; false at the end of the file.
    bool next(std::string& line);

  private:
    std::FILE* file_ = nullptr;
};

// Result of a file operation: empty error when it succeeded.
struct FileResult {
    std::string error;
    explicit operator bool() const { return error.empty(); }
};

// A file written under a fresh temporary name beside `target` and renamed over it by commit().
// Until then `target` is untouched; dropped without commit(), the temporary file is removed, so
// a failed job never leaves an empty or partial file where a good one stood. The new file keeps
// the permission bits of the one it replaces, and when `target` is a symbolic link the file it
// points to is replaced (the temporary file lies beside that file) and the link stays. A file
// the user may not write is refused, though the folder would allow its replacement, and so is
// anything that is not a regular file (a folder, a device, a pipe, or a link to one). The new
// file reaches the medium before the rename, and the rename before commit() returns.
// The temporary file is ".NAME.<16 hex digits>.tmp"; open() also removes those of the same
// target that jobs killed before they could clean up left behind (older than this program, and
// written by no process). With guardStagedFilesAgainstSignals(), an interrupt while the file is
// written removes the temporary file and says "interrupted: NAME was not written; the earlier
// NAME is as it was."
class StagedFile {
  public:
    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Creates the temporary file; false, with out().error() set, when it cannot be created.
    bool open(const fs::path& target);
    TextWriter& out() { return out_; }
    const TextWriter& out() const { return out_; }
    // Closes the temporary file and renames it over the target.
    FileResult commit();
    // Removes the temporary file; the target stays as it was.
    void discard();

  private:
    TextWriter out_;
    fs::path target_, final_, temp_;
};

// For a program's start: Ctrl-C, a hang-up or a termination removes the temporary file of the
// staged file being written, and says so, before the program ends; and a write beyond the file-size
// limit (ulimit -f) fails with EFBIG like a write to a full disk, so the job reports it and cleans
// up instead of being ended silently by the kernel's SIGXFSZ; standard output closed by its reader
// (SIGPIPE) ends nothing either.
void guardStagedFilesAgainstSignals();

// While one lives, an interrupt that ends the program (as guarded above) first writes `words`
// and a line end on standard error: for a file written in place, which no temporary file
// protects (a card image), so that the user learns what the interrupt left behind.
class InterruptNote {
  public:
    explicit InterruptNote(std::string_view words);
    ~InterruptNote();
    InterruptNote(const InterruptNote&) = delete;
    InterruptNote& operator=(const InterruptNote&) = delete;
};

// What an interrupt says while a new `target` is made, before it is put in place: "interrupted:
// NAME was not written; the earlier NAME is as it was." (the second half when there is one).
// A StagedFile says it of itself; a job that works before it stages its file holds these
// words in an InterruptNote meanwhile.
std::string notWrittenWords(const fs::path& target);

// Writes `bytes` to a temporary file beside `target`, then renames it over `target`. On any
// failure the temporary file is removed and `target` is left as it was.
FileResult replaceFile(const fs::path& target, std::string_view bytes);

// Why `path` cannot be read as an input file: missing, unreadable, or not a regular file (a
// folder, a device, a pipe). Nothing when it is a readable regular file.
std::optional<std::string> inputFileProblem(const fs::path& path);

// The first `most` bytes of the readable regular file at `path` (all of a shorter one) into
// `bytes`, read once. A read that fails fails the whole: what came before a read error is never
// taken for the file; `bytes` is then empty.
FileResult readFileStart(const fs::path& path, size_t most, std::string& bytes);

// The whole calibration file at `path` into `bytes`: a readable regular file of at most
// kCalibrationFileLimit bytes; anything larger is "not a calibration file" and is not read.
FileResult readCalibrationBytes(const fs::path& path, std::string& bytes);

// True when both paths name one existing file (the same file reached by other names or links).
bool sameFile(const fs::path& a, const fs::path& b);

// Why `output` cannot be replaced by a new file: it exists and is not a regular file (links are
// followed, so a link to a device is a device). Every writer checks this before it writes.
std::optional<std::string> outputFileProblem(const fs::path& output);

}  // namespace qv

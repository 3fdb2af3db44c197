// What fieldsetup reads from the calibration file and writes into it: the header check, the scan
// of the serial-port and logger values, and the rewrite of those two lines that keeps every
// other byte where it was.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/textfile.h"

namespace fieldsetup {

namespace fs = std::filesystem;

// Characters of a line in which the two keys are looked for.
inline constexpr size_t kLineLimit = 79;
inline constexpr size_t kHeaderWords = 6;
inline constexpr std::string_view kSerialPortKey = "Serial port";
inline constexpr std::string_view kLoggerKey = "datalogger";
inline constexpr std::string_view kHeaderMark = "Calibration";

// The popup of a header that fails the check.
inline constexpr const char* kHeaderTitle = "Calibrat.dat";
inline constexpr const char* kHeaderWarning = "Corrupted or not present. Select a valid one.";

struct Header {
    bool opened = false;
    std::string problem;             // why an existing file was not read (not a calibration file)
    std::vector<std::string> words;  // the first six blank-separated words, fewer at a short file

    // The sixth word, the instrument identifier, when the file has six words.
    std::optional<std::string> identifier() const;
    // Whether the first word begins with "Calibration" (case-sensitive).
    bool valid() const;
};

// Reads the first six words. A path that is not a readable regular file, or is far larger
// than a calibration file, is not opened.
Header readHeader(const fs::path& path);

struct Values {
    bool opened = false;
    // From the last line whose first 79 characters hold the key and whose start is a number.
    std::optional<int> port;
    std::optional<int> loggerType;
};

Values scanValues(const fs::path& path);

// What `select` writes; a value not given leaves its line as it is.
struct Selection {
    std::optional<int> port;
    std::optional<int> loggerType;
};

// The rewrite of the two settings lines.
struct Rewrite {
    std::string text;     // the file with the values written; the text read when refused
    std::string refusal;  // why nothing may be written, naming the line; empty else
    int portLine = 0;     // the line (1-based) that took the port; 0 when no line holds its key
    int loggerLine = 0;   // the same for the logger type
    bool portChanged = false;    // the port line holds other bytes now
    bool loggerChanged = false;  // the same for the logger line
};

// The text with the value of the serial-port line and of the logger line written from column 1,
// a blank after the digits, the rest of each line and its length unchanged; a value not given
// leaves its line alone. Only the first 79 characters of a line are searched for the keys; a
// longer line is still copied whole. Each value goes to the one line that holds its key: a key
// that stands on another line too (a name or identifier holding "datalogger"), or a line that
// holds both keys, is refused, naming the line, for the value read would not be the one
// written. Every other byte stays as it was, each line's own line end too (LF, CR LF, or none
// after the last line). A text that is not one byte a character (UTF-16, NUL bytes) is refused.
Rewrite rewriteSettings(std::string_view text, const Selection& selection);

// Reads `source` whole and replaces `target` with its rewritten text through a temporary file
// beside it; a target that already holds that text is left as it is. On any failure or refusal
// `target` is left as it was and the error says why. `rewrite` receives the rewrite, `written`
// whether the target was replaced.
qv::FileResult writeSettings(const fs::path& source, const fs::path& target,
                             const Selection& selection, Rewrite* rewrite = nullptr,
                             bool* written = nullptr);

// Puts a copy of `source` in place of `target` the same way; nothing to do when both name the
// same file.
qv::FileResult copyCalibration(const fs::path& source, const fs::path& target);

// The working calibration file of `dir`: "Calibrat.dat" in whatever case it is stored there,
// else the name it is created under.
fs::path workingCalibration(const fs::path& dir);

}  // namespace fieldsetup

// The calibration file "Calibrat.dat": its content as a model, and the writer that lays it out
// line by line, as every reader of the file expects it.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/textfile.h"

namespace qv {

inline constexpr int kStandards = 7;  // water, tracers 1-3, turbidity 1, 10, 100 NTU
inline constexpr int kLamps = 4;      // L1 to L4
inline constexpr int kTracers = 3;
inline constexpr int kDecades = 5;  // rows 0 (1 ppb) to 4 (10 ppm); exponent = row - 9

// The row of a point line's exponent, as the calibrator reads it: exponent + 9 in single
// precision, truncated toward zero; -1 when that lies outside the rows (a value far outside, or
// NaN, is never converted, as converting it to int would be undefined).
inline int decadeRow(float exponent) {
    const float shifted = exponent + 9.0f;
    return shifted > -1.0f && shifted < static_cast<float>(kDecades) ? static_cast<int>(shifted)
                                                                     : -1;
}

// The decades by row, as the windows and messages name them.
inline constexpr const char* kDecadeNames[kDecades] = {"1 ppb", "10 ppb", "100 ppb", "1 ppm",
                                                       "10 ppm"};
// The names water and the turbidity standards are listed by, whatever the file calls them;
// nullptr for the tracers (1 to 3), which are listed by the names the file gives them.
inline constexpr const char* kListedStandardNames[kStandards] = {
    "Water", nullptr, nullptr, nullptr, "Turbidity 1 NTU", "Turbidity 10 NTU", "Turbidity 100 NTU"};

// The header always names the model "QORVENT-9"; the file holds no other.
struct Calibration {
    std::string identifier;
    std::array<std::string, kStandards> standardNames{};
    // lamp[n][k]: signal of lamp n+1 on standard k, mV.
    std::array<std::array<float, kStandards>, kLamps> lamp{};
    // curve[row][t]: point of tracer t+1 in decade `row`, mV; exactly 0.0 means no point.
    std::array<std::array<float, kTracers>, kDecades> curve{};
    int serialPort = 1;
    int lampCount = 4;
    int relay = 0;
    float tracerConcentration = 0;
    std::array<float, 4> conductimeter{};  // gain, then three temperature-compensation values
    std::array<float, 3> nonLinearity{};
    int loggerType = 0;
};

struct CalendarDate {
    int year;  // full year, e.g. 2026
    int month;
    int day;
};

// The whole file, every line ended by CR LF.
std::string formatCalibration(const Calibration& cal, CalendarDate date);

// What every reader of the file must read back exactly as it was meant.
inline constexpr size_t kIdentifierLength = 15;    // characters, printable ASCII
inline constexpr size_t kStandardNameLength = 14;  // characters (UTF-8), not bytes
inline constexpr int kMaxSerialPort = 256;
inline constexpr size_t kMaxLineLength = 79;  // the configurator keeps no more of a line

// Characters of UTF-8 text: the bytes that do not continue a character.
size_t characterCount(std::string_view text);

// `text` in double quotes for a message: control characters and bytes that are not UTF-8 as
// \xNN, so that a broken file never sends a terminal or a window bytes it would act on; after
// `most` characters, "..." ends it.
std::string quotedText(std::string_view text, size_t most = 60);

// Why `name` cannot stand as a standard name in the file, as the end of a sentence that begins
// with the name ("is empty", "holds a blank: ..."); empty when it can. A name is one word of 1
// to 14 characters without control characters, that no reader takes for a line it looks for:
// made of hyphens only, a name line of its own would read as a separator, which a name
// followed by " NTU" (`beforeNtu`, the turbidity standards) never does.
std::string standardNameProblem(std::string_view name, bool beforeNtu = false);
// The same for the instrument identifier: 1 to 15 printable ASCII characters.
std::string identifierProblem(std::string_view identifier);

// A value the writer refuses: the line of the file it would stand on (1-based) and why.
struct CalibrationFault {
    int line;
    std::string reason;

    std::string text() const { return "line " + std::to_string(line) + ": " + reason; }
};

// Every value of `cal` that would not read back as it is meant through each reader of the file
// (the calibrator's positional reader, flash's token reader, the configurator's line reader):
// identifier and names as above; a serial port outside 0 to 256 (-1 is what the reader leaves
// of a port line without a number); a number of lamps outside 1 to 9 (one digit); relay programming
// other than 0 or 1; a logger type outside 0 to 3; a real value that is not a number or does not
// fit a line of 79 characters; a calibration point that rounds to 0.00, which the file takes for no
// point. Empty when the file can be written.
std::vector<CalibrationFault> calibrationFaults(const Calibration& cal);
// The first fault as "line N: reason", or nothing.
std::optional<std::string> calibrationProblem(const Calibration& cal);

// Writes the file through a temporary file, so an earlier file survives any failure. A
// calibration with a fault is refused, naming the line and the reason, and nothing is written.
FileResult writeCalibration(const fs::path& path, const Calibration& cal, CalendarDate date);

// Tracers (0-based) whose points are not one unbroken run of decades, or that have none.
std::vector<int> tracersWithGaps(const Calibration& cal);

}  // namespace qv

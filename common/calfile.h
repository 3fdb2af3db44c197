// The calibration file "Calibrat.dat": its content as a model, and the writer that lays it out
// line by line, as every reader of the file expects it.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "textfile.h"

namespace qv {

inline constexpr int kStandards = 7;  // water, tracers 1-3, turbidity 1, 10, 100 NTU
inline constexpr int kLamps = 4;      // L1 to L4
inline constexpr int kTracers = 3;
inline constexpr int kDecades = 5;  // rows 0 (1 ppb) to 4 (10 ppm); exponent = row - 9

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

// Why `cal` cannot be written so that every reader reads it back the same: an identifier that
// is empty or holds white space, a standard name that holds white space or is longer than
// kStandardNameLength. Nothing when it can.
std::optional<std::string> calibrationProblem(const Calibration& cal);
inline constexpr size_t kStandardNameLength = 14;

// Writes the file through a temporary file, so an earlier file survives any failure. A
// calibration with a problem is refused and nothing is written.
FileResult writeCalibration(const fs::path& path, const Calibration& cal, CalendarDate date);

// Tracers (0-based) whose points are not one unbroken run of decades, or that have none.
std::vector<int> tracersWithGaps(const Calibration& cal);

}  // namespace qv

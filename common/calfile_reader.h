// The positional reader of the calibration file: it counts line ends and reads tokens as
// fscanf would, exactly as the calibrator has always read the file. It locates nothing by its
// text, so a missing or extra line shifts every later value; what a short or broken file left
// at its start values is reported, never guessed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/calfile.h"

namespace qv {

struct CalibrationRead {
    // What was read, over the start values: text empty, numbers 0, serial port -1.
    Calibration cal;
    // Values whose number or token was missing or did not parse, so they kept their start
    // value ("serial port", "L2 of standard 3", ...), in reading order.
    std::vector<std::string> kept;
    // Everything else a careful reader should know: shortened tokens, points whose exponent
    // lies outside -9 to -5 (not stored), the file ending before the logger type.
    std::vector<std::string> problems;
    // The file could not be read at all; cal holds the start values.
    std::string error;

    bool clean() const { return kept.empty() && problems.empty() && error.empty(); }
    bool lampCountInRange() const { return cal.lampCount >= 2 && cal.lampCount <= 4; }
};

// The start values of the calibrator's state before the file is read.
Calibration calibrationStartValues();

// Reads the text of a calibration file (LF or CR LF line ends).
CalibrationRead readCalibrationText(std::string_view text);
// Reads the file at `path`; a file that cannot be read gives `error` and the start values.
// With `text`, the file's text is kept there too, for a caller that checks its layout.
CalibrationRead readCalibrationFile(const fs::path& path, std::string* text = nullptr);

}  // namespace qv

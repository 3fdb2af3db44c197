// Calibration files and file helpers for the fieldsetup tests (tests/fieldsetup, of the core and
// `qorvent setup`, and tests/fieldsetup_app, of the window).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "common/calfile.h"
#include "tests/support/files.h"

namespace fieldsetup_test {

// A calibration file as the calibrator writes it, with the given identifier, port and logger.
inline std::string calibrationText(const std::string& identifier = "A123", int port = 1,
                                   int loggerType = 0) {
    qv::Calibration cal;
    cal.identifier = identifier;
    cal.standardNames = {"Water", "Uranine", "Rhodamine", "Tinopal", "1", "10", "100"};
    cal.serialPort = port;
    cal.loggerType = loggerType;
    cal.tracerConcentration = 100.0f;
    cal.curve[1][0] = 60.0f;
    return qv::formatCalibration(cal, {2026, 6, 1});
}

inline void writeText(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Index of the first line that holds `key`, in CR LF lines.
inline size_t lineHolding(const std::vector<std::string>& lines, const std::string& key) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(key) != std::string::npos) return i;
    return lines.size();
}

}  // namespace fieldsetup_test

// Every break of a calibration file's layout that would make the calibrator (or another reader
// that counts lines) misread it: a missing or extra line, names that are not one short word, a
// lamp count outside 2 to 4, point exponents outside -9 to -5, gaps between points.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace calibrator {

struct LayoutBreak {
    int line;  // 1-based; 0 for the file as a whole
    std::string text;
    // Read as the file says, only worth a warning (the calibrator warns of it and writes it
    // back as it is): a tracer without points or with a gap between decades, a number of lamps
    // outside 2 to 4. Every other break makes the calibrator read something else than the file
    // says, or nothing at all.
    bool warning = false;
};

std::vector<LayoutBreak> checkLayout(std::string_view text);

}  // namespace calibrator

// Every break of a calibration file's layout that would make the calibrator (or another reader
// that counts lines) misread it: a missing or extra line, names that are not one short word, a
// lamp count outside 2 to 4, point exponents outside -9 to -5, gaps between points.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/calfile_reader.h"

namespace calibrator {

// How a break of the layout bears on what the calibrator holds and what its store writes.
enum class BreakKind {
    // The calibrator reads something else than the file says, or nothing at all.
    misread,
    // Read as the file says, but a store writes it in the file's own layout instead: of two
    // points in one decade the later, the points in increasing order, no 0.00 point, nothing
    // after the last line.
    change,
    // Read and written back as it is, only worth a warning: a tracer without points or with
    // a gap between decades, a number of lamps outside 2 to 4.
    warning,
};

struct LayoutBreak {
    int line;  // 1-based; 0 for the file as a whole
    std::string text;
    BreakKind kind = BreakKind::misread;
};

std::vector<LayoutBreak> checkLayout(std::string_view text);

// "line N: ..." for a break of one line, its text alone for the file as a whole.
std::string locatedText(const LayoutBreak& b);

// What the calibrator makes of a file it read, as its store will bear it out.
struct ReadOutlook {
    // The first reason it holds something else than the file says (the file cannot be read, a
    // line is missing or extra, a value is missing or cut short), or empty. A store writes
    // nothing from such a file.
    std::string misread;
    // Where a store's file differs from the file read, beyond the date and each value rounded
    // to its format: the breaks of kind `change`, as "line N: ...".
    std::vector<std::string> changes;
};
ReadOutlook outlookOf(const qv::CalibrationRead& read, std::string_view text);

}  // namespace calibrator

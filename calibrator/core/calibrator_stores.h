// Where a frame's running mean is stored: the standard's lamp signals, or one decade point of
// the selected tracer, by the standard code of the control that started the measurement. Also
// the clears of the decade controls' right clicks, and the rule for tracer names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "calibrator/core/calibrator_frames.h"
#include "common/calfile.h"

namespace calibrator {

// Standard codes: 0 a lamp measurement, else 9 minus the decade row measured.
enum StandardCode {
    kLampCode = 0,
    k10ppmCode = 5,
    k1ppmCode = 6,
    k10ppbCode = 8,
    k1ppbCode = 9,
};

inline constexpr int k100ppbRow = 2;  // filled by the lamp measurement of a tracer

// Tracer (1-3) of a standard index, 0 for the water blank and the turbidity standards.
inline int tracerOf(int standard) { return standard >= 1 && standard <= 3 ? standard : 0; }

// Decade row of a decade code (5, 6, 8, 9).
inline int rowOf(int code) { return 9 - code; }

// What a frame's store changed.
struct Stored {
    bool lamps = false;  // the four lamp signals of the selected standard
    int row = -1;        // the decade row of the selected tracer that was set, or -1
};

// Stores the running mean for the selected standard under `code`. A decade frame while no
// tracer is selected stores nothing.
Stored storeFrame(qv::Calibration& cal, int selected, int code, const RunningMean& mean);

// Rows a right click on the decade control of `code` clears: that decade and those beyond it,
// away from 100 ppb. Empty for the lamp code (the 100 ppb control clears nothing).
std::vector<int> rowsClearedBy(int code);
// Clears them for `tracer` (1-3); gives the rows cleared (none when no tracer is selected).
std::vector<int> clearPoints(qv::Calibration& cal, int tracer, int code);

// Why `name` cannot be a tracer name in the calibration file, as a sentence for the user, or
// empty when it can (the rule of the calibration writer, qv::standardNameProblem).
std::string tracerNameProblem(std::string_view name);

}  // namespace calibrator

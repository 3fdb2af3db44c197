/*
 * Puts the running means of a measurement into the calibration's lamp and curve tables, or zeroes
 * curve points again; a call that does not fit the selection changes nothing and says so in its
 * result.
 */
#include "calibrator/core/calibrator_stores.h"

namespace calibrator {

Stored storeFrame(qv::Calibration& cal, int selected, int code, const RunningMean& mean) {
    Stored stored;
    const int tracer = tracerOf(selected);
    if (code == kLampCode) {
        if (selected < 0 || selected >= qv::kStandards) return stored;
        for (int n = 0; n < qv::kLamps; ++n) cal.lamp[n][selected] = mean.mean(n);
        stored.lamps = true;
        // A tracer's lamp measurement is also its 100 ppb point: with standard 2 selected,
        // lamp[1][2] is copied to curve[2][1].
        if (tracer > 0) {
            cal.curve[k100ppbRow][tracer - 1] = cal.lamp[tracer - 1][selected];
            stored.row = k100ppbRow;
        }
        return stored;
    }
    const int row = rowOf(code);
    // Code 9 gives row 0 and code 5 row 4; a code above 9 would give a negative row.
    if (tracer == 0 || row < 0 || row >= qv::kDecades) return stored;
    cal.curve[row][tracer - 1] = mean.mean(tracer - 1);
    stored.row = row;
    return stored;
}

std::vector<int> rowsClearedBy(int code) {
    switch (code) {
        case k1ppbCode:
            return {0};
        case k10ppbCode:
            return {1, 0};
        case k1ppmCode:
            return {3, 4};
        case k10ppmCode:
            return {4};
        default:
            return {};
    }
}

std::vector<int> clearPoints(qv::Calibration& cal, int tracer, int code) {
    if (tracer < 1 || tracer > qv::kTracers) return {};
    const std::vector<int> rows = rowsClearedBy(code);
    // The rows need no range check, as they come from the fixed lists above.
    for (int row : rows) cal.curve[row][tracer - 1] = 0.0f;
    return rows;
}

std::string tracerNameProblem(std::string_view name) {
    const std::string problem = qv::standardNameProblem(name);
    if (problem.empty()) return {};
    return "The tracer name \"" + std::string(name) + "\" " + problem + ".";
}

}  // namespace calibrator

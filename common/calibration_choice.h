// Finding the calibration file from a window: "Calibrat.dat" in the program's folder, else a
// file the person picks, asked again until a file is chosen or the person ends the tool (it
// cannot work without one).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/ui/ui.h"

namespace ui {

// The title of the file popup that asks for a calibration file in place of a missing one.
inline constexpr const char* kLocateCalibrationTitle =
    "No CALIBRAT.DAT in default directory. Locate a valid one.";

// The file popup for a calibration file: "*.dat" files, "Calibrat.dat" offered.
FileSelect calibrationFileRequest(const std::filesystem::path& directory, const std::string& title);

// `why` in a "WARNING" popup, then `request`; both again after a pick that is no regular file.
// A cancel of the file popup asks whether to end `program` ("the calibrator") instead: nothing
// when the person chose to end it.
std::optional<std::filesystem::path> pickCalibrationFileOrEnd(Runtime& ui,
                                                              const FileSelect& request,
                                                              const std::string& why,
                                                              const std::string& program);

// "Calibrat.dat" in any case in `dir`; else the person is told there is none in the default
// directory and picks one as above, the popup starting in `startIn`.
std::optional<std::filesystem::path> locateCalibrationFileOrEnd(
    Runtime& ui, const std::filesystem::path& dir, const std::filesystem::path& startIn,
    const std::string& program);

}  // namespace ui

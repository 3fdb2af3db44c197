// What `extract` and `retrieve` share: flash's settings from the calibration file and the
// report of a finished job.
#pragma once

#include <filesystem>
#include <optional>

#include "flash_jobs.h"
#include "flash_settings.h"

namespace cli {

// The settings of the calibration file found by locateCalibration(); a warning names what the
// file lacks. Nothing after telling the user why.
std::optional<flash::Settings> loadFlashSettings(const std::optional<std::filesystem::path>& given);

// Prints what the job did (standard output) or why it failed (standard error); the exit status.
int reportResult(const flash::Result& r);

}  // namespace cli

// What `extract` and `retrieve` share: flash's settings from the calibration file and the
// report of a finished job.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "flash/core/flash_jobs.h"
#include "flash/core/flash_settings.h"

namespace cli {

// The settings of the calibration file found by locateCalibration(); a warning names what the
// file lacks. Nothing after telling the user why.
std::optional<flash::Settings> loadFlashSettings(const std::optional<std::filesystem::path>& given);

// Prints what the job did (on `report`: standard output, or standard error when the data went
// there) or why it failed (standard error); the exit status.
int reportResult(const flash::Result& r, std::FILE* report = stdout);

// As reportResult, for a job on a card: records that stay on the card after its stop are named
// on standard error with `howToGetThem(slot)`, the sentence that reads them from that slot, and
// the exit status is then 1, so that no script takes the file for the whole card.
int reportCardResult(const flash::Result& r, const char* job, const std::filesystem::path& card,
                     const std::function<std::string(uint64_t slot)>& howToGetThem,
                     std::FILE* report = stdout);

// " --calibration FILE" when one was given, for a command shown to the user.
std::string calibrationArgument(const std::optional<std::filesystem::path>& calibration);

// The name offered for the records from `slot` on: "run-slot1201.mv" beside "run.mv".
std::filesystem::path secondFileName(const std::filesystem::path& first, uint64_t slot);

}  // namespace cli

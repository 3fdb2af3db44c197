/*
 * Turns the outcome of flash's core into what a command line needs: a message on the right stream
 * and an exit status. Settings are read before a job and its result is reported after it. The two
 * name helpers build text and paths for the follow-up command that is suggested when a card was
 * not read to its end.
 */
#include "cli/flash_support.h"

#include <cstdio>

#include "cli/cli_support.h"
#include "common/path_text.h"

namespace cli {

std::optional<flash::Settings> loadFlashSettings(const std::optional<fs::path>& given) {
    const auto path = locateCalibration(given);
    if (!path) return std::nullopt;
    const flash::SettingsReport report = flash::readSettings(*path);
    if (!report.opened) {
        complain(report.error);
        return std::nullopt;
    }
    // An incomplete file or an unknown logger type only warns, and the settings are still
    // returned. Only a file that cannot be found or opened stops the job.
    if (!report.complete()) complain("warning: " + qv::pathText(*path) + ": " + report.problem());
    if (auto unknown = flash::unknownLoggerType(report.settings.loggerType))
        complain("warning: " + qv::pathText(*path) + ": " + *unknown);
    return report.settings;
}

int reportResult(const flash::Result& r, std::FILE* report) {
    switch (r.status) {
        case flash::Status::done:
            std::fprintf(report, "%s\n", flash::summary(r).c_str());
            return kExitDone;
        case flash::Status::noFirstRecord:
            complain(r.message);
            return kExitNothingFound;
        default:
            complain(r.message);
            return kExitFailure;
    }
}

int reportCardResult(const flash::Result& r, const char* job, const fs::path& card,
                     const std::function<std::string(uint64_t slot)>& howToGetThem,
                     std::FILE* report) {
    const int status = reportResult(r, report);
    const auto left = flash::recordsLeftOnCard(r, job, card);
    // The job's own result is reported first and its status stands when nothing is left. Otherwise
    // kExitFailure replaces it, even after a job that ended as done.
    if (!left) return status;
    complain(*left + " " + howToGetThem(r.stop.nextSlot));
    return kExitFailure;
}

std::string calibrationArgument(const std::optional<fs::path>& calibration) {
    // The leading space lets the caller append the result to a command as it is, with or without a
    // calibration.
    return calibration ? " --calibration " + commandWord(qv::pathText(*calibration))
                       : std::string();
}

fs::path secondFileName(const fs::path& first, uint64_t slot) {
    fs::path name = first;
    // Only the last part of the path changes, so the folder stays: "a/run.mv" with slot 7 gives
    // "a/run-slot7.mv".
    name.replace_filename(qv::pathFromText(qv::pathText(first.stem()) + "-slot" +
                                           std::to_string(slot) + qv::pathText(first.extension())));
    return name;
}

}  // namespace cli

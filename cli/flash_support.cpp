/*
 * Turns the outcomes of flash's settings reader and jobs into messages and exit statuses for the
 * command line.
 */
#include "flash_support.h"

#include <cstdio>

#include "cli_support.h"

namespace cli {

std::optional<flash::Settings> loadFlashSettings(const std::optional<fs::path>& given) {
    const auto path = locateCalibration(given);
    if (!path) return std::nullopt;
    const flash::SettingsReport report = flash::readSettings(*path);
    if (!report.opened) {
        complain(report.error);
        return std::nullopt;
    }
    if (!report.complete()) complain("warning: " + path->string() + ": " + report.problem());
    return report.settings;
}

int reportResult(const flash::Result& r) {
    switch (r.status) {
        case flash::Status::done:
            std::printf("%s\n", flash::summary(r).c_str());
            return kExitDone;
        // A card without a first record has an exit status of its own, so a script can tell it
        // from a failure; a status not named here counts as a failure.
        case flash::Status::noFirstRecord:
            complain(r.message);
            return kExitNothingFound;
        default:
            complain(r.message);
            return kExitFailure;
    }
}

}  // namespace cli

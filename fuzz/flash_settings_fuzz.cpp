// The flash tool's token reader of the calibration file, and the title built from what it read.
#include "flash/core/flash_settings.h"
#include "fuzz/flash_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::fs::path file = fuzz::writeInput("Calibrat.dat", fuzz::bytesOf(data, size));
    const flash::SettingsReport report = flash::readSettings(file);
    fuzz::expect(report.complete() == report.problem().empty(),
                 "problem() disagrees with complete()");
    fuzz::expect(flash::dataFileTitle(report.settings.identifier).size() == flash::kTitleLength,
                 "the title is not 70 characters");
    return 0;
}

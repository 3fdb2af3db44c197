// The positional reader of the calibration file: tokens as fscanf reads them, counted lines.
// Whatever it reads, the writer either refuses with a reason or writes a file that reads back
// exactly as it was written.
#include "common/calfile_reader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qv::CalibrationRead read = qv::readCalibrationText(fuzz::bytesOf(data, size));
    fuzz::expect(read.cal.identifier.size() <= qv::kIdentifierLength, "identifier not shortened");
    for (const std::string& name : read.cal.standardNames)
        fuzz::expect(qv::characterCount(name) <= qv::kStandardNameLength,
                     "standard name not shortened");
    const qv::CalendarDate date{2026, 6, 1};
    const std::string written = qv::formatCalibration(read.cal, date);
    if (qv::calibrationFaults(read.cal).empty()) {
        const qv::CalibrationRead again = qv::readCalibrationText(written);
        fuzz::expect(again.clean(), "what the writer accepted does not read back cleanly");
        fuzz::expect(qv::formatCalibration(again.cal, date) == written,
                     "what the writer accepted reads back otherwise");
    }
    return 0;
}

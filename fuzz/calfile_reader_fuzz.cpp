// The positional reader of the calibration file: tokens as fscanf reads them, counted lines.
#include "calfile_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qv::CalibrationRead read = qv::readCalibrationText(fuzz::bytesOf(data, size));
    fuzz::expect(read.cal.identifier.size() <= qv::kMaxIdentifier, "identifier not shortened");
    for (const std::string& name : read.cal.standardNames)
        fuzz::expect(name.size() <= qv::kMaxStandardName, "standard name not shortened");
    // Whatever was read can be written again.
    (void)qv::formatCalibration(read.cal, {2026, 6, 1});
    return 0;
}

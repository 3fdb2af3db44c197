// `parsecsv` on one line, and a comma-separated export through the extraction.
#include "fuzz/flash_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = fuzz::bytesOf(data, size);
    flash::DecoderState line = flash::startState(qv::kCommaSeparated);
    flash::parsecsv(line, bytes);
    fuzz::checkRecord(line);
    // The search is bounded by the array's size, so a field without a terminator is reported and
    // not read past its end.
    fuzz::expect(std::memchr(line.csvTimeField.data(), '\0', line.csvTimeField.size()) != nullptr,
                 "time field overruns its buffer");

    const fuzz::fs::path input = fuzz::writeInput("export.csv", bytes);
    flash::Settings settings;
    settings.loggerType = qv::kCommaSeparated;
    // A new state, so the extraction does not begin with what the single-line call above left
    // behind.
    flash::DecoderState state = flash::startState(qv::kCommaSeparated);
    fuzz::checkDataFile(flash::extractCommaSeparated(state, settings, input,
                                                     fuzz::outputAt(fuzz::scratch() / "csv.mv")));
    return 0;
}

// A Tavolex export through the line filter, the line-length rule and the decoder.
#include "fuzz/flash_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::fs::path input = fuzz::writeInput("export.txt", fuzz::bytesOf(data, size));
    flash::Settings settings;
    settings.loggerType = qv::kTavolexLogger;
    settings.gain = 10.0f;
    flash::DecoderState state = flash::startState(qv::kTavolexLogger);
    fuzz::checkDataFile(flash::extractTavolex(state, settings, input,
                                              fuzz::outputAt(fuzz::scratch() / "tavolex.mv")));
    fuzz::checkRecord(state);
    return 0;
}

// One record buffer through `decode`, with the card's and the Tavolex export's time stamp, and as
// the live measurement line of each logger type.
#include "fuzz/flash_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view record = fuzz::bytesOf(data, size);
    for (const int loggerType : {qv::kWithDatalogger, qv::kTavolexLogger}) {
        flash::DecoderState state = flash::startState(loggerType);
        if (size > 0) state.lamps = flash::lampSetFrom(data[0]);
        flash::decode(
            state, record,
            loggerType == qv::kTavolexLogger ? flash::Stamp::tavolex : flash::Stamp::card);
        fuzz::checkRecord(state);
        // A second record on the same state, as the next slot of a card would be.
        state.blockOffset = loggerType == qv::kTavolexLogger ? 18 : 0;
        flash::decode(state, record, flash::Stamp::card);
        fuzz::checkRecord(state);
    }
    constexpr int kPrefix[] = {0, 1, 20};
    for (const int loggerType : {qv::kWithDatalogger, qv::kNoDatalogger, qv::kTavolexLogger}) {
        flash::DecoderState state = flash::startState(loggerType);
        for (const bool conductivity : {false, true}) {
            flash::decodeMeasurementLine(state, record, loggerType, kPrefix[loggerType],
                                         conductivity);
            fuzz::checkRecord(state);
        }
    }
    return 0;
}

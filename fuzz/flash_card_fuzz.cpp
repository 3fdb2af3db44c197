// A card image through the first-record search, extraction and retrieval.
#include "fuzz/flash_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::fs::path card = fuzz::writeInput("flashcar.dat", fuzz::bytesOf(data, size));
    flash::Settings settings;
    // A gain of zero would leave every conductivity at 0, so a nonzero one is set.
    settings.gain = 10.0f;

    flash::DecoderState extracting = flash::startState(qv::kWithDatalogger);
    const flash::Result extracted =
        flash::extractCard(extracting, settings, card, fuzz::outputAt(fuzz::scratch() / "card.mv"));
    fuzz::checkDataFile(extracted);

    // Retrieval starts from a state of its own, so what the extraction left in its state cannot
    // influence it, though both read the same card file.
    flash::DecoderState retrieving = flash::startState(qv::kNoDatalogger);
    fuzz::checkDataFile(
        flash::retrieve(retrieving, settings, card, fuzz::scratch() / "retreive.dat"));
    return 0;
}

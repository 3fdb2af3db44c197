// The logger type of the calibration file: how the instrument frames its measurement lines,
// and what the flash tool reads its records from. The file holds it as a number; a number
// outside these is kept as it stands and shown by its number alone.
#pragma once

#include <string>

namespace qv {

enum LoggerType : int {
    kWithDatalogger = 0,  // a card image; measurement lines without a prefix
    kNoDatalogger = 1,    // a card image; lines after a one-character prefix
    kTavolexLogger = 2,   // a Tavolex export; lines after its 20-character time stamp
    kCommaSeparated = 3,  // a comma-separated export, for the flash tool alone
};

// The types an instrument frames its lines for, 0 to 2; each has a label.
inline constexpr int kInstrumentLoggerTypes = 3;

// "with datalogger", "no datalogger", "Tavolex logger"; nullptr for any other type.
inline const char* loggerLabel(int type) {
    static constexpr const char* kLabels[kInstrumentLoggerTypes] = {
        "with datalogger", "no datalogger", "Tavolex logger"};
    return type >= 0 && type < kInstrumentLoggerTypes ? kLabels[type] : nullptr;
}

// "2 (Tavolex logger)": the number, and its label where it has one.
inline std::string loggerTypeText(int type) {
    const char* label = loggerLabel(type);
    return std::to_string(type) + (label ? std::string(" (") + label + ")" : std::string());
}

// "0 with datalogger, 1 no datalogger, 2 Tavolex logger", for a help text.
inline std::string loggerTypeChoices() {
    std::string choices;
    for (int type = 0; type < kInstrumentLoggerTypes; ++type)
        choices += (type ? ", " : "") + std::to_string(type) + " " + loggerLabel(type);
    return choices;
}

}  // namespace qv

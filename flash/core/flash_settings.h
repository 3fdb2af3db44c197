// What `flash` takes from the calibration file at start-up (identifier, conductimeter gain,
// logger type), and the data-file title built from the identifier.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/logger_type.h"

namespace flash {

namespace fs = std::filesystem;

inline constexpr int kTitleLength = 70;
inline constexpr int kIdentifierColumn = 48;  // counted from 1

// "                           QORVENT Fluorometer       -   Signals in mV"
std::string defaultTitle();

// The title with `identifier` right-aligned in a field of at least five characters from
// column 48; a longer identifier runs on to the right, and the title stays 70 characters.
std::string dataFileTitle(std::string_view identifier);

// Settings used for the whole run.
struct Settings {
    std::string identifier;
    float gain = 0.0f;   // only whether it is zero matters: zero prints every conductivity 0
    int loggerType = 0;  // 0, 1: card image; 2: Tavolex export; 3: comma-separated export
    std::string title = defaultTitle();
    fs::path calibrationFile;  // where these came from; no job may write over it
};

// What a logger type reads: 0, 1 and anything not named below a card image. The panel, the
// decoder's start values and the jobs all follow this one rule.
enum class Source { card, tavolex, commaSeparated };
Source sourceOf(int loggerType);

// For a logger type flash does not know (not 0 to 3): that it is unknown, and that its input is
// read as a card image. Nothing for a known type.
std::optional<std::string> unknownLoggerType(int loggerType);

// The outcome of reading the calibration file. Values that were not found keep the defaults
// above (no identifier, gain 0, logger type 0).
struct SettingsReport {
    Settings settings;
    bool opened = false;
    std::string error;  // why the file could not be opened
    bool identifierFound = false;
    bool markerFound = false;  // "L4" in a token followed by "lines" in the next
    bool gainFound = false;
    bool loggerTypeFound = false;

    bool complete() const {
        return opened && identifierFound && markerFound && gainFound && loggerTypeFound;
    }
    // One sentence for the user naming what was not found; empty when complete.
    std::string problem() const;
};

// Reads the calibration file as a stream of tokens; it stops at the end of the file, whatever
// is missing, and never reads more than one pass of the file.
SettingsReport readSettings(const fs::path& calibrationFile);

}  // namespace flash

#include "flash/core/flash_settings.h"

#include "common/scan.h"
#include "common/textfile.h"

namespace flash {

namespace {

// The identifier keeps its first characters only: the title has room for far fewer.
constexpr size_t kKeptIdentifier = 64;

// The calibration file as one fscanf call per "%s", "%f" or "%d" conversion sees it.
class TokenStream : public qv::StreamScanner {
  public:
    using StreamScanner::StreamScanner;

    // "%s": false at the end of the file. Only the characters before a NUL count, as a string
    // search sees them.
    bool token(std::string_view& out) {
        if (!word(out)) return false;
        out = out.substr(0, out.find('\0'));
        return true;
    }
};

bool hasL4(std::string_view token) { return token.find("L4") != std::string_view::npos; }
bool hasLines(std::string_view token) { return token.find("lines") != std::string_view::npos; }

// The marker pair, searched exactly as the start-up steps do it: after a token with "L4" the
// next one must hold "lines"; if not, one more token is read, and only that one may restart
// the pair.
bool findMarker(TokenStream& in) {
    std::string_view t;
    for (;;) {
        do {
            if (!in.token(t)) return false;
        } while (!hasL4(t));
        for (;;) {
            if (!in.token(t)) return false;
            if (hasLines(t)) return true;
            if (!in.token(t)) return false;
            if (!hasL4(t)) break;
        }
    }
}

}  // namespace

std::string defaultTitle() {
    return std::string(27, ' ') + "QORVENT Fluorometer       -   Signals in mV";
}

std::string dataFileTitle(std::string_view identifier) {
    std::string title = defaultTitle();
    std::string field = identifier.size() < 5
                            ? std::string(5 - identifier.size(), ' ') + std::string(identifier)
                            : std::string(identifier);
    const size_t at = kIdentifierColumn - 1;
    for (size_t i = 0; i < field.size() && at + i < title.size(); ++i) title[at + i] = field[i];
    return title;
}

Source sourceOf(int loggerType) {
    switch (loggerType) {
        case qv::kTavolexLogger:
            return Source::tavolex;
        case qv::kCommaSeparated:
            return Source::commaSeparated;
        default:
            return Source::card;
    }
}

std::optional<std::string> unknownLoggerType(int loggerType) {
    if (loggerType >= qv::kWithDatalogger && loggerType <= qv::kCommaSeparated) return std::nullopt;
    return "The calibration file's logger type " + std::to_string(loggerType) +
           " is none flash knows (" + qv::loggerTypeChoices() +
           ", 3 comma-separated export): its input is read as a card image, as for 0 and 1.";
}

std::string SettingsReport::problem() const {
    if (!opened) return error;
    std::string missing;
    auto add = [&](const char* what) {
        if (!missing.empty()) missing += ", ";
        missing += what;
    };
    if (!identifierFound) add("the instrument identifier");
    if (!markerFound) add("the line ending \"L1 to L4 lines\"");
    if (!gainFound) add("the conductimeter gain");
    if (!loggerTypeFound) add("the logger type");
    if (missing.empty()) return {};
    return "The calibration file lacks " + missing + "; the gain is taken as " +
           (gainFound ? "read" : "0") + " and the logger type as " +
           std::to_string(settings.loggerType) + ".";
}

SettingsReport readSettings(const fs::path& calibrationFile) {
    SettingsReport report;
    // A folder or a device would read as an empty file, or never end; a file far larger than
    // a calibration file is none.
    std::string text;
    if (const qv::FileResult read = qv::readCalibrationBytes(calibrationFile, text); !read) {
        report.error = read.error;
        return report;
    }
    report.opened = true;
    report.settings.calibrationFile = calibrationFile;
    TokenStream in(text);
    std::string_view t;
    int tokens = 0;
    while (tokens < 6 && in.token(t)) ++tokens;
    if (tokens == 6) {
        report.identifierFound = true;
        report.settings.identifier = t.substr(0, kKeptIdentifier);
    }
    if (report.identifierFound && findMarker(in)) {
        report.markerFound = true;
        // The dashed line after the marker line, then the gain as the next number.
        if (in.token(t)) {
            report.gainFound = in.real(report.settings.gain);
            if (in.skipLine() && in.skipLine() && in.skipLine())
                report.loggerTypeFound = in.integer(report.settings.loggerType);
        }
    }
    report.settings.title = dataFileTitle(report.settings.identifier);
    return report;
}

}  // namespace flash

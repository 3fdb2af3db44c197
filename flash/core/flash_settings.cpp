#include "flash_settings.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "textfile.h"

namespace flash {

namespace {

bool isBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The calibration file as "%s", "%f" and "%d" conversions see it.
class TokenStream {
  public:
    explicit TokenStream(std::FILE* file) : file_(file) {}

    struct Token {
        std::string text;  // first characters only, enough for the identifier
        bool hasL4 = false;
        bool hasLines = false;
    };

    // "%s": false at the end of the file. Only the characters before a NUL take part in the
    // marker test, as a string search would see them.
    bool token(Token& out) {
        out = Token{};
        if (!skipBlanks()) return false;
        char tail[5] = {};  // the last five characters, for "lines"
        int seen = 0;
        bool cut = false;
        int c;
        while ((c = std::getc(file_)) != EOF && !isBlank(c)) {
            if (c == '\0') cut = true;
            if (cut) continue;
            if (out.text.size() < kKept) out.text.push_back(static_cast<char>(c));
            std::memmove(tail, tail + 1, 4);
            tail[4] = static_cast<char>(c);
            ++seen;
            if (seen >= 2 && tail[3] == 'L' && tail[4] == '4') out.hasL4 = true;
            if (seen >= 5 && std::memcmp(tail, "lines", 5) == 0) out.hasLines = true;
        }
        if (c != EOF) std::ungetc(c, file_);
        return true;
    }

    // "%f": the longest prefix that reads as a decimal number.
    bool number(float& out) {
        if (!skipBlanks()) return false;
        std::string text;
        int c = std::getc(file_);
        auto take = [&] {
            text.push_back(static_cast<char>(c));
            c = std::getc(file_);
        };
        if (c == '+' || c == '-') take();
        bool digits = false;
        while (c != EOF && std::isdigit(c) && text.size() < kNumber) take(), digits = true;
        if (c == '.') {
            take();
            while (c != EOF && std::isdigit(c) && text.size() < kNumber) take(), digits = true;
        }
        if (digits && (c == 'e' || c == 'E')) {
            take();
            if (c == '+' || c == '-') take();
            while (c != EOF && std::isdigit(c) && text.size() < kNumber) take();
        }
        if (c != EOF) std::ungetc(c, file_);
        if (!digits) return false;
        out = std::strtof(text.c_str(), nullptr);
        return true;
    }

    // "%d".
    bool integer(int& out) {
        if (!skipBlanks()) return false;
        int c = std::getc(file_);
        bool negative = false;
        if (c == '+' || c == '-') {
            negative = c == '-';
            c = std::getc(file_);
        }
        long long value = 0;
        bool digits = false;
        while (c != EOF && std::isdigit(c)) {
            digits = true;
            if (value < 1000000000LL) value = value * 10 + (c - '0');
            c = std::getc(file_);
        }
        if (c != EOF) std::ungetc(c, file_);
        if (!digits) return false;
        out = static_cast<int>(negative ? -value : value);
        return true;
    }

    // Reads up to and including the next line feed; false when the file ends first.
    bool skipLine() {
        int c;
        while ((c = std::getc(file_)) != EOF)
            if (c == '\n') return true;
        return false;
    }

  private:
    static constexpr size_t kKept = 64;
    static constexpr size_t kNumber = 64;

    bool skipBlanks() {
        int c;
        while ((c = std::getc(file_)) != EOF && isBlank(c)) {
        }
        if (c == EOF) return false;
        std::ungetc(c, file_);
        return true;
    }

    std::FILE* file_;
};

// The marker pair, searched exactly as the start-up steps do it: after a token with "L4" the
// next one must hold "lines"; if not, one more token is read, and only that one may restart
// the pair.
bool findMarker(TokenStream& in) {
    TokenStream::Token t;
    for (;;) {
        do {
            if (!in.token(t)) return false;
        } while (!t.hasL4);
        for (;;) {
            if (!in.token(t)) return false;
            if (t.hasLines) return true;
            if (!in.token(t)) return false;
            if (!t.hasL4) break;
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
        case kTavolex:
            return Source::tavolex;
        case kCommaSeparated:
            return Source::commaSeparated;
        default:
            return Source::card;
    }
}

std::string SettingsReport::problem() const {
    if (!opened) return error;
    std::string missing;
    auto add = [&](const char* what) {
        if (!missing.empty()) missing += ", ";
        missing += what;
    };
    if (!identifierFound) add("the instrument identifier");
    if (!markerFound) add("the line ending \"L4 lines\"");
    if (!gainFound) add("the conductimeter gain");
    if (!loggerTypeFound) add("the logger type");
    if (missing.empty()) return {};
    return "The calibration file lacks " + missing + "; the gain is taken as " +
           (gainFound ? "read" : "0") + " and the logger type as " +
           std::to_string(settings.loggerType) + ".";
}

SettingsReport readSettings(const fs::path& calibrationFile) {
    SettingsReport report;
    // A folder or a device would read as an empty file, or never end.
    if (auto problem = qv::inputFileProblem(calibrationFile)) {
        report.error = *problem;
        return report;
    }
    std::FILE* file = std::fopen(calibrationFile.c_str(), "rb");
    if (!file) {
        report.error = qv::describeError("cannot open", calibrationFile, errno);
        return report;
    }
    report.opened = true;
    report.settings.calibrationFile = calibrationFile;
    TokenStream in(file);
    TokenStream::Token t;
    int tokens = 0;
    while (tokens < 6 && in.token(t)) ++tokens;
    if (tokens == 6) {
        report.identifierFound = true;
        report.settings.identifier = t.text;
    }
    if (report.identifierFound && findMarker(in)) {
        report.markerFound = true;
        // The dashed line after the marker line, then the gain as the next number.
        if (in.token(t)) {
            report.gainFound = in.number(report.settings.gain);
            if (in.skipLine() && in.skipLine() && in.skipLine())
                report.loggerTypeFound = in.integer(report.settings.loggerType);
        }
    }
    std::fclose(file);
    report.settings.title = dataFileTitle(report.settings.identifier);
    return report;
}

}  // namespace flash

#include "fieldsetup_calibration.h"

#include <algorithm>

#include "scan.h"

namespace fieldsetup {

namespace {

// The integer at the start of `text` as "%d" reads it (blanks skipped, optional sign); none when
// the text does not start with a number. A value beyond int's range is held at its limit.
std::optional<int> leadingInteger(std::string_view text) {
    int value;
    if (!qv::Scanner(text).heldInteger(value)) return std::nullopt;
    return value;
}

std::string_view window(std::string_view line) { return line.substr(0, kLineLimit); }

bool holds(std::string_view line, std::string_view key) {
    return window(line).find(key) != std::string_view::npos;
}

// Writes `value` over the start of `line`, then a blank after its digits, within the line's
// length.
void writeValue(std::string& line, int value) {
    const std::string digits = std::to_string(value);
    for (size_t i = 0; i < digits.size() && i < line.size(); ++i) line[i] = digits[i];
    if (digits.size() < line.size()) line[digits.size()] = ' ';
}

void rewriteLine(std::string& line, const Selection& selection, Matches& matches) {
    if (selection.port && holds(line, kSerialPortKey)) {
        // The line now ends after the port's digits, so no logger key can follow on it.
        writeValue(line, *selection.port);
        ++matches.portLines;
        return;
    }
    if (selection.loggerType && holds(line, kLoggerKey)) {
        writeValue(line, *selection.loggerType);
        ++matches.loggerLines;
    }
}

}  // namespace

std::optional<std::string> Header::identifier() const {
    if (words.size() < kHeaderWords) return std::nullopt;
    return words[kHeaderWords - 1];
}

bool Header::valid() const { return opened && !words.empty() && words[0].starts_with(kHeaderMark); }

Header readHeader(const fs::path& path) {
    Header header;
    std::string text;
    if (const qv::FileResult read = qv::readCalibrationBytes(path, text); !read) {
        std::error_code ec;
        if (fs::exists(path, ec)) header.problem = read.error;
        return header;
    }
    header.opened = true;
    qv::Scanner in(text);  // "%s" after "%s", as fscanf reads a stream
    for (std::string_view word; header.words.size() < kHeaderWords && in.word(word);)
        header.words.emplace_back(word);
    return header;
}

Values scanValues(const fs::path& path) {
    Values values;
    std::string bytes;
    if (!qv::readCalibrationBytes(path, bytes)) return values;
    values.opened = true;
    for (std::string_view text = bytes; !text.empty();) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (holds(line, kSerialPortKey))
            if (auto port = leadingInteger(window(line))) values.port = port;
        if (holds(line, kLoggerKey))
            if (auto type = leadingInteger(window(line))) values.loggerType = type;
    }
    return values;
}

std::string rewriteSettings(std::string_view text, const Selection& selection, Matches* matches) {
    Matches counted;
    std::string out;
    out.reserve(text.size() + 64);
    std::string line;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        line.assign(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        rewriteLine(line, selection, counted);
        out += line;
        out += "\r\n";
    }
    if (matches) *matches = counted;
    return out;
}

qv::FileResult writeSettings(const fs::path& source, const fs::path& target,
                             const Selection& selection, Matches* matches) {
    std::string text;
    if (auto read = qv::readCalibrationBytes(source, text); !read) return read;
    return qv::replaceFile(target, rewriteSettings(text, selection, matches));
}

qv::FileResult copyCalibration(const fs::path& source, const fs::path& target) {
    std::string bytes;
    if (auto read = qv::readCalibrationBytes(source, bytes); !read) return read;
    std::error_code ec;
    if (fs::equivalent(source, target, ec)) return {};
    return qv::replaceFile(target, bytes);
}

fs::path workingCalibration(const fs::path& dir) {
    if (auto found = qv::findCalibrationFile(dir)) return *found;
    return dir / std::string(qv::kCalibrationName);
}

}  // namespace fieldsetup

#include "fieldsetup_calibration.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>

namespace fieldsetup {

namespace {

// White space as scanf's "%s" and "%d" see it.
bool isBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File openForReading(const fs::path& path) {
    if (!isRegularFile(path)) return File(nullptr, std::fclose);
    return File(std::fopen(path.c_str(), "rb"), std::fclose);
}

// The integer at the start of `text` as "%d" reads it (blanks skipped, optional sign); none when
// the text does not start with a number. A value beyond int's range is held at its limit.
std::optional<int> leadingInteger(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && isBlank(static_cast<unsigned char>(text[at]))) ++at;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    const size_t first = at;
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = std::min<long long>(value * 10 + (text[at] - '0'), 1LL + INT_MAX);
    if (at == first) return std::nullopt;
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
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
    File file = openForReading(path);
    if (!file) return header;
    header.opened = true;
    std::string word;
    for (int c; header.words.size() < kHeaderWords;) {
        c = std::getc(file.get());
        if (c == EOF || isBlank(c)) {
            if (!word.empty()) header.words.push_back(std::move(word));
            word.clear();
            if (c == EOF) break;
        } else {
            word.push_back(static_cast<char>(c));
        }
    }
    return header;
}

Values scanValues(const fs::path& path) {
    Values values;
    if (!isRegularFile(path)) return values;
    qv::LineReader reader;
    if (!reader.open(path)) return values;
    values.opened = true;
    for (std::string line; reader.next(line);) {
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

qv::FileResult readRegularFile(const fs::path& path, std::string& bytes) {
    bytes.clear();
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return {qv::describeError("cannot read", path, ENOENT)};
    if (!fs::is_regular_file(status))
        return {qv::describeError("cannot read", path, 0) + ": not a regular file"};
    File file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return {qv::describeError("cannot read", path, errno)};
    char buffer[1 << 14];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, n);
    if (std::ferror(file.get())) return {qv::describeError("cannot read", path, errno)};
    return {};
}

qv::FileResult writeSettings(const fs::path& source, const fs::path& target,
                             const Selection& selection) {
    std::string text;
    if (auto read = readRegularFile(source, text); !read) return read;
    return qv::replaceFile(target, rewriteSettings(text, selection));
}

qv::FileResult copyCalibration(const fs::path& source, const fs::path& target) {
    std::string bytes;
    if (auto read = readRegularFile(source, bytes); !read) return read;
    std::error_code ec;
    if (fs::equivalent(source, target, ec)) return {};
    return qv::replaceFile(target, bytes);
}

fs::path workingCalibration(const fs::path& dir) {
    if (auto found = qv::findCalibrationFile(dir)) return *found;
    return dir / std::string(qv::kCalibrationName);
}

}  // namespace fieldsetup

#include "fieldsetup/core/fieldsetup_calibration.h"

#include <algorithm>

#include "common/scan.h"

namespace fieldsetup {

namespace {

// The integer at the start of `text` as "%d" reads it (blanks skipped, optional sign); none when
// the text does not start with a number. A value beyond int's range is held at its limit.
std::optional<int> leadingInteger(std::string_view text) {
    int value;
    if (!qv::Scanner(text).heldInteger(value)) return std::nullopt;
    return value;
}

// A key must lie wholly inside the window: "Serial port" has 11 characters, so it must start at
// index 68 or earlier.
std::string_view window(std::string_view line) { return line.substr(0, kLineLimit); }

bool holds(std::string_view line, std::string_view key) {
    return window(line).find(key) != std::string_view::npos;
}

// Writes `value` over the start of `line`, then a blank after its digits, within the line's
// length.
void writeValue(std::string& line, int value) {
    const std::string digits = std::to_string(value);
    for (size_t i = 0; i < digits.size() && i < line.size(); ++i) line[i] = digits[i];
    // The blank cuts the new number off from older digits: 7 over "123 Serial port" gives "7 3
    // Serial port", which scans as 7, not 723.
    if (digits.size() < line.size()) line[digits.size()] = ' ';
}

// The line of `key` among `lines` (1-based numbers of those that hold it): the last whose start
// is a number, as the value scan takes it, else the last. 0 when none holds it.
int readersLine(const std::vector<std::string>& text, const std::vector<int>& lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (leadingInteger(window(text[static_cast<size_t>(*it - 1)]))) return *it;
    return lines.empty() ? 0 : lines.back();
}

// The one line a value may go to, or the refusal that names why there is none to trust.
int lineFor(const std::vector<std::string>& text, std::string_view key, std::string_view other,
            const char* what, std::string& refusal) {
    std::vector<int> lines;
    for (size_t i = 0; i < text.size(); ++i)
        if (holds(text[i], key)) lines.push_back(static_cast<int>(i) + 1);
    const int line = readersLine(text, lines);
    const std::string quoted = "\"" + std::string(key) + "\"";
    for (int elsewhere : lines) {
        if (elsewhere == line) continue;
        refusal = "line " + std::to_string(elsewhere) + " holds " + quoted + " besides line " +
                  std::to_string(line) + ", the " + what +
                  " line; only that line may hold it (a name or the identifier must not)";
        return 0;
    }
    if (line > 0 && holds(text[static_cast<size_t>(line - 1)], other))
        refusal = "line " + std::to_string(line) + " holds both " + quoted + " and \"" +
                  std::string(other) + "\": the number at its start would be read as both";
    return line;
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
        // A later line wins only if it starts with a number: "3 Serial port" followed by a bare
        // "Serial port" leaves 3.
        if (holds(line, kSerialPortKey))
            if (auto port = leadingInteger(window(line))) values.port = port;
        if (holds(line, kLoggerKey))
            if (auto type = leadingInteger(window(line))) values.loggerType = type;
    }
    return values;
}

Rewrite rewriteSettings(std::string_view text, const Selection& selection) {
    Rewrite rewrite;
    rewrite.text = std::string(text);
    // What is not text of one byte a character would be read as something else by every tool.
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF") ||
        text.find('\0') != std::string_view::npos) {
        rewrite.refusal =
            "the file is not plain text: it holds NUL bytes (UTF-16 text?), which no tool reads "
            "as a calibration file; save it as plain text (ASCII or UTF-8)";
        return rewrite;
    }
    // Each line without its line end, and where it starts in the text: the line ends, whatever
    // they are (LF, CR LF, none after the last line), stay as they were.
    std::vector<std::string> lines;
    std::vector<size_t> starts;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        if (end > at && text[end - 1] == '\r') --end;
        starts.push_back(at);
        lines.emplace_back(text.substr(at, end - at));
        at = next;
    }
    if (selection.port)
        rewrite.portLine =
            lineFor(lines, kSerialPortKey, kLoggerKey, "serial-port", rewrite.refusal);
    if (selection.loggerType && rewrite.refusal.empty())
        rewrite.loggerLine = lineFor(lines, kLoggerKey, kSerialPortKey, "logger", rewrite.refusal);
    if (!rewrite.refusal.empty()) {
        rewrite.portLine = rewrite.loggerLine = 0;
        return rewrite;
    }
    // The value goes over the start of its line, within the line's length.
    const auto put = [&](int line, int value) {
        std::string& content = lines[static_cast<size_t>(line - 1)];
        const std::string before = content;
        writeValue(content, value);
        rewrite.text.replace(starts[static_cast<size_t>(line - 1)], content.size(), content);
        return content != before;
    };
    if (rewrite.portLine > 0) rewrite.portChanged = put(rewrite.portLine, *selection.port);
    if (rewrite.loggerLine > 0)
        rewrite.loggerChanged = put(rewrite.loggerLine, *selection.loggerType);
    return rewrite;
}

qv::FileResult writeSettings(const fs::path& source, const fs::path& target,
                             const Selection& selection, Rewrite* out, bool* written) {
    if (written) *written = false;
    std::string text;
    if (auto read = qv::readCalibrationBytes(source, text); !read) return read;
    Rewrite local;
    Rewrite& rewrite = out ? *out : local;
    rewrite = rewriteSettings(text, selection);
    if (!rewrite.refusal.empty()) return {source.string() + ": " + rewrite.refusal};
    const std::string& rewritten = rewrite.text;
    // A file that already holds this is left as it is, its time stamp too.
    std::string current;
    if (qv::sameFile(source, target)
            ? rewritten == text
            : qv::readCalibrationBytes(target, current) && current == rewritten)
        return {};
    if (auto replaced = qv::replaceFile(target, rewritten); !replaced) return replaced;
    if (written) *written = true;
    return {};
}

qv::FileResult copyCalibration(const fs::path& source, const fs::path& target) {
    std::string bytes;
    if (auto read = qv::readCalibrationBytes(source, bytes); !read) return read;
    std::error_code ec;
    // A target that does not exist yet gives false here, and the copy goes ahead.
    if (fs::equivalent(source, target, ec)) return {};
    return qv::replaceFile(target, bytes);
}

fs::path workingCalibration(const fs::path& dir) {
    if (auto found = qv::findCalibrationFile(dir)) return *found;
    return dir / std::string(qv::kCalibrationName);
}

}  // namespace fieldsetup

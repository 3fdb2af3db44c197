// fieldsetup's header check, value scan and `select` rewrite. The rewrite keeps the number of
// lines, every line that holds neither key, the length of every line and its line end, and
// changes at most the two lines it writes; a refused rewrite changes nothing.
#include <vector>

#include "fieldsetup/core/fieldsetup_calibration.h"
#include "fuzz/fuzz_support.h"

namespace {

// Lines split at LF with a CR before it dropped, as the rewrite reads them.
std::vector<std::string_view> linesOf(std::string_view text) {
    // Text after the last LF counts as a line of its own, but a final LF adds no empty one:
    // "a\r\nb" and "a\nb\r\n" both give "a" and "b".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

// The window is cut before the search, so a key that begins within kLineLimit characters but runs
// past them does not count.
bool holdsKey(std::string_view line) {
    const std::string_view window = line.substr(0, fieldsetup::kLineLimit);
    return window.find(fieldsetup::kSerialPortKey) != std::string_view::npos ||
           window.find(fieldsetup::kLoggerKey) != std::string_view::npos;
}

void checkRewrite(std::string_view text, const fieldsetup::Selection& selection) {
    const fieldsetup::Rewrite rewrite = fieldsetup::rewriteSettings(text, selection);
    if (!rewrite.refusal.empty()) {
        fuzz::expect(rewrite.text == text, "a refused rewrite changed the text");
        return;
    }
    const std::string& out = rewrite.text;
    const std::vector<std::string_view> before = linesOf(text);
    fuzz::expect(out.size() == text.size(), "the text changed its length");
    const std::vector<std::string_view> after = linesOf(out);
    fuzz::expect(after.size() == before.size(), "line count changed");
    int changed = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        fuzz::expect(after[i].size() == before[i].size(), "a line changed its length");
        if (!holdsKey(before[i])) fuzz::expect(after[i] == before[i], "an unmatched line changed");
        changed += after[i] != before[i];
    }
    fuzz::expect(changed <= (rewrite.portLine > 0) + (rewrite.loggerLine > 0),
                 "more lines changed than were written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::bytesOf(data, size);
    const fuzz::fs::path file = fuzz::writeInput("Calibrat.dat", text);

    const fieldsetup::Header header = fieldsetup::readHeader(file);
    fuzz::expect(header.words.size() <= fieldsetup::kHeaderWords, "more than six header words");
    (void)header.valid();
    (void)header.identifier();
    (void)fieldsetup::scanValues(file);

    // The four selections cover a two-digit port, no port, the lowest int, whose text takes 11
    // characters, and no logger type. That int is written as a subtraction because 2147483648 by
    // itself does not fit a 32-bit int.
    checkRewrite(text, {.port = 12, .loggerType = 2});
    checkRewrite(text, {.port = std::nullopt, .loggerType = 0});
    checkRewrite(text, {.port = -2147483647 - 1, .loggerType = 1});
    checkRewrite(text, {.port = 3, .loggerType = std::nullopt});
    return 0;
}

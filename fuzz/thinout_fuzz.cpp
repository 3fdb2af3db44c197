// thinout's conversion: header lines, groups of `step` lines, every kept line cut or padded to
// 104 characters, renumbered and ended by CR LF.
#include <cstdio>

#include "fuzz/fuzz_support.h"
#include "thinout/decimator.h"

namespace {

// Converts the input in memory at two step widths and compares the result with line and record
// counts worked out here independently, then runs the helpers for step, blank line and file name
// on the input's first line. The counts come from the raw text, so a miscount in the converter
// cannot hide itself.
size_t inputLines(std::string_view text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    // A last line without its newline counts too: "a\nb" gives 1 + 1 = 2, "a\n" gives 1.
    return n + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

void checkConvert(std::string_view text, int step) {
    // fmemopen refuses an empty buffer; one byte of it, unread, stands in for an empty file.
    char empty = 0;
    std::FILE* in = text.empty() ? ::fmemopen(&empty, 1, "r")
                                 : ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    if (text.empty() && in != nullptr) std::fgetc(in);
    char* outBytes = nullptr;
    size_t outSize = 0;
    std::FILE* out = ::open_memstream(&outBytes, &outSize);
    if (in == nullptr || out == nullptr) fuzz::broken("cannot open memory streams");

    const thinout::Outcome outcome = thinout::convert(in, out, step);
    std::fclose(in);
    // open_memstream settles outBytes and outSize only on a flush or close, so this comes before
    // they are read; the buffer is then ours to free.
    std::fclose(out);
    const std::string_view written(outBytes, outSize);
    fuzz::expect(outcome.fault == thinout::Fault::none, "conversion failed in memory");

    const size_t lines = inputLines(text);
    const size_t header = lines < 3 ? lines : 3;
    // An incomplete last group yields no record: 11 lines at step 3 leave 8 after the header,
    // hence 2 records.
    size_t records = (lines - header) / static_cast<size_t>(step);
    if (records > static_cast<size_t>(thinout::kRecordLimit)) records = thinout::kRecordLimit;
    const std::vector<std::string_view> converted = fuzz::crlfLines(written);
    fuzz::expect(converted.size() == header + records, "converted line count");
    fuzz::expect(static_cast<size_t>(outcome.headerLines) == header &&
                     static_cast<size_t>(outcome.records) == records,
                 "the outcome counts other lines than were written");
    // What the user is told must never claim records the file does not hold.
    const auto warning = thinout::conversionWarning(outcome, step, "in.mv", "in1.mv",
                                                    [](int n) { return std::to_string(n); });
    fuzz::expect(records > 0 || warning.has_value(), "no record kept, and nothing said");
    for (std::string_view line : converted)
        fuzz::expect(line.size() <= thinout::kLineLength, "a converted line longer than 104");
    std::free(outBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::bytesOf(data, size);
    checkConvert(text, 1);
    checkConvert(text, 3);

    // Without a newline find gives npos, and substr then takes the whole text.
    const std::string_view firstLine = text.substr(0, text.find('\n'));
    (void)thinout::parseStep(firstLine);
    (void)thinout::isBlankLine(firstLine);
    const std::string name = thinout::fileNameField(firstLine);
    fuzz::expect(name.size() == thinout::kNameLength, "name field is not 30 characters");
    if (thinout::hasDataExtension(name))
        fuzz::expect(thinout::outputNameField(name).size() == thinout::kNameLength + 1,
                     "output name is not 31 characters");
    return 0;
}

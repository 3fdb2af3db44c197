// The decimator's rules: which typed names are accepted, how the converted file is named, how
// the step is read, and the conversion itself (header lines, every n-th record renumbered and
// its date rearranged, CR LF line ends).
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace thinout {

inline constexpr std::size_t kNameLength = 30;
inline constexpr std::size_t kLineLength = 104;
inline constexpr int kRecordLimit = 100000;

// The first 30 characters of the typed answer, padded with blanks to 30.
std::string fileNameField(std::string_view typed);

// Whether a 30-character name has ".mv" or ".ppb" from its first dot on (trailing blanks
// ignored, case respected).
bool hasDataExtension(std::string_view name);

// The 31-character output name: "1" put before the first dot of the 30-character name.
// Only for names that pass hasDataExtension().
std::string outputNameField(std::string_view name);

// `text` without its trailing blanks (spaces only).
std::string_view withoutTrailingBlanks(std::string_view text);

// The step typed on one console line: an optionally signed integer after leading blanks,
// followed by the end of the line, a blank or a comma (the rest is ignored). Empty when the
// line holds no such integer or it does not fit in 32 bits. A blank line is not handled here.
std::optional<int> parseStep(std::string_view line);

// Whether a console line holds only blanks and tabs, so the step question reads on.
bool isBlankLine(std::string_view line);

enum class Fault { none, read, write };

struct Outcome {
    Fault fault = Fault::none;
    int error = 0;            // errno of the failure
    int headerLines = 0;      // header lines written, at most 3
    int records = 0;          // records written
    long long dataLines = 0;  // lines after the header read before the record limit
    // A carriage return inside a kept line (not before its line feed): lines that end in CR
    // alone, as an old spreadsheet writes them, read as one long line.
    bool carriageReturnInside = false;
    // The data lines past the record limit, which the converted file cannot take: how many,
    // and the time text (columns 7 to 23) of the first of them. Counted only when the limit
    // left out at least one record the step would have kept.
    long long leftOut = 0;
    std::string firstLeftOutTime;
};

// Converts `in` into `out` keeping every `step`-th record (step >= 1). What was converted
// before a failure is written to `out`. Past the record limit the rest of `in` is read only to
// count what the converted file could not take.
Outcome convert(std::FILE* in, std::FILE* out, int step);

// What a converted file holds, for the user: "1200 records, every record kept", "400 records,
// one in 3 kept", "100000 records, the most it takes: 20000 left out", "the header only, no
// record", "nothing".
std::string keptSummary(const Outcome& outcome, int step);

// What the user must know of a conversion beyond the summary, or nothing when the converted
// file holds what was asked: the records the limit left out, from which time on, and how to
// keep them (`howToThin` gives the words that ask for a step); or why no record was written.
std::optional<std::string> conversionWarning(const Outcome& outcome, int step,
                                             std::string_view input, std::string_view output,
                                             const std::function<std::string(int step)>& howToThin);

}  // namespace thinout

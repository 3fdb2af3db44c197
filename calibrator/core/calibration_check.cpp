/*
 * Walks the text of a calibration file line by line and records each departure from the expected
 * layout as a LayoutBreak. checkLayout() hands the text to a Checker, whose run() first rules out
 * text not worth walking through, then takes the header, the standards, the parameters and
 * whatever trails them. These steps share the cursor at_, moved on by next(), so they work only in
 * file order. A step returns false once the lines no longer match up, which ends the walk; a break
 * that leaves the line count intact is recorded and the walk goes on. outlookOf() combines the
 * breaks with the reader's own result.
 */
#include "calibrator/core/calibration_check.h"

#include <optional>

#include "common/calfile.h"
#include "common/calfile_reader.h"
#include "common/scan.h"

namespace calibrator {

namespace {

// The blank-separated words of a line, as "%s" reads them one after another.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    qv::Scanner in(line);
    for (std::string_view w; in.word(w);) out.emplace_back(w);
    return out;
}

// The whole of `word` as the reader's "%f" takes it (a C string: up to a NUL).
std::optional<float> number(const std::string& word) {
    qv::Scanner in = qv::Scanner::ofString(word);
    float value;
    // The whole word must be used up: "12.5" passes, while "12.5x" gives nothing although "%f"
    // alone would take the 12.5.
    if (!in.real(value) || !in.atEnd()) return std::nullopt;
    return value;
}

// The integer at the start of a parameter line, as "%d" reads it.
std::optional<int> leadingInteger(const std::string& line) {
    int value;
    // What follows the integer is ignored, so "4 lamps" gives 4.
    if (!qv::Scanner::ofString(line).integer(value)) return std::nullopt;
    return value;
}

// An empty line is no separator, and neither is one with a blank before or after its hyphens.
bool separator(const std::string& line) {
    return !line.empty() && line.find_first_not_of('-') == std::string::npos;
}

// Good for one run: run() moves breaks_ out and nothing rewinds at_. lines_ does not change after
// the constructor, so the pointers next() hands out stay valid.
class Checker {
  public:
    // Splits at line feeds and drops one carriage return before each. A line feed at the very end
    // starts no further line: "a\r\nb\n" gives "a" and "b", while "a\n\n" gives "a" and an empty
    // line.
    explicit Checker(std::string_view text) {
        size_t start = 0;
        while (start < text.size()) {
            size_t lf = text.find('\n', start);
            if (lf == std::string_view::npos) lf = text.size();
            std::string line(text.substr(start, lf - start));
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines_.push_back(std::move(line));
            start = lf + 1;
        }
    }

    // The order of the tests matters. The empty file comes first because the others read
    // lines_[0]; the UTF-16 marks come before the title, which would not be found in two-byte
    // text. A UTF-8 mark leaves the title findable, so it can wait until the file is known for a
    // calibration file. The walk starts only when none of these applies, and trailing() needs at_
    // just past the logger type line, so it runs only after the other three succeed.
    std::vector<LayoutBreak> run() {
        const bool utf16 = !lines_.empty() &&
                           (lines_[0].starts_with("\xFF\xFE") || lines_[0].starts_with("\xFE\xFF"));
        if (lines_.empty())
            note(0, "the file is empty");
        else if (utf16)
            notPlainText(1);
        else if (!calibrationFile())
            note(1,
                 "this is not a calibration file: its first line is not the title \"Calibration "
                 "constants  -  QORVENT-9 fluorometer ...\", nor its third the \"Last "
                 "calibration:\" line");
        else if (const int nul = lineWithNul(); nul > 0)
            notPlainText(nul);
        else if (lines_[0].starts_with("\xEF\xBB\xBF"))
            note(1,
                 "the file begins with a byte-order mark (the bytes EF BB BF some editors put "
                 "before UTF-8 text): every reader takes it for a word of the title line, so the "
                 "instrument identifier is misread; save the file without it");
        else if (header() && standards() && parameters())
            trailing();
        return std::move(breaks_);
    }

  private:
    void note(int line, std::string text) { breaks_.push_back({line, std::move(text)}); }
    void change(int line, std::string text) {
        breaks_.push_back({line, std::move(text), BreakKind::change});
    }
    void warn(int line, std::string text) {
        breaks_.push_back({line, std::move(text), BreakKind::warning});
    }

    // Text of two bytes a character (UTF-16), or with NUL bytes: every reader stops at them.
    void notPlainText(int line) {
        note(line,
             "the file is not plain text: it holds NUL bytes (UTF-16 text?), which no reader "
             "takes for a calibration file; save it as plain text (ASCII or UTF-8)");
    }
    // The first line (1-based) that holds a NUL byte, or 0.
    int lineWithNul() const {
        for (size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].find('\0') != std::string::npos) return static_cast<int>(i) + 1;
        return 0;
    }

    // Whether the file begins as a calibration file does, so that its breaks are worth naming.
    bool calibrationFile() const {
        // Either sign is enough, so a file with one of the two lines damaged still has its breaks
        // named one by one.
        return lines_[0].find("Calibration constants") != std::string::npos ||
               (lines_.size() > 2 && lines_[2].find("Last calibration:") != std::string::npos);
    }

    // The next line, or nothing (with the break) when the file ends before it.
    const std::string* next(const std::string& what) {
        // at_ is the index of the next unread line; once moved on, it is also the 1-based number
        // of the line just returned, which is what lineNo() relies on.
        if (at_ < lines_.size()) return &lines_[at_++];
        // There is no such line to point at, so the break belongs to the file as a whole and the
        // text itself gives the number.
        note(0, "the file ends before " + what + " (line " + std::to_string(at_ + 1) +
                    "): a line is missing");
        return nullptr;
    }
    int lineNo() const { return static_cast<int>(at_); }

    // A line of the wrong kind: every line after it is misread, so checking stops here.
    bool shifted(const std::string& what, const std::string& found) {
        // The result is false in every case, so a caller can report the break and give up in one
        // return statement.
        note(lineNo(), "expected " + what + ", found " + qv::quotedText(found) +
                           ": a line is missing or extra before it");
        return false;
    }

    bool header() {
        const std::string* first = next("the title line");
        if (!first) return false;
        // A sound title has six words: "Calibration", "constants", "-", "QORVENT-9", "fluorometer"
        // and the identifier, w[5]. A bad identifier is recorded without returning, because the
        // lines below still stand where they are expected.
        const auto w = words(*first);
        if (w.size() < 6)
            note(1, "no instrument identifier after \"fluorometer\": every later value shifts");
        else if (w.size() > 6)
            note(1, "the instrument identifier holds a blank; only " + qv::quotedText(w[5]) +
                        " is read");
        else if (w[5].size() > qv::kIdentifierLength)
            note(1, "the instrument identifier " + qv::quotedText(w[5]) + " is longer than " +
                        std::to_string(qv::kIdentifierLength) + " characters");
        // The whole header is taken before its lines are looked at, so the indices 2 to 5 used
        // below are sure to exist.
        for (const char* what : {"the underline", "the date line", "the \"Values in mV\" line",
                                 "the first empty line", "the second empty line"})
            if (!next(what)) return false;
        const char* expected[] = {"Last calibration:", "Values in mV"};
        for (int i = 0; i < 2; ++i)
            if (lines_[2 + i].find(expected[i]) == std::string::npos)
                return at_ = 3 + i, shifted(std::string("\"") + expected[i] + "\"", lines_[2 + i]);
        for (int i = 4; i < 6; ++i)
            if (!words(lines_[i]).empty()) return at_ = i + 1, shifted("an empty line", lines_[i]);
        return true;
    }

    bool standards() {
        for (int k = 0; k < qv::kStandards; ++k) {
            const std::string standard = "standard " + std::to_string(k);
            const std::string* sep = next("the separator of " + standard);
            if (!sep) return false;
            if (!separator(*sep)) return shifted("the separator of " + standard, *sep);
            const std::string* name = next("the name of " + standard);
            if (!name) return false;
            if (!nameLine(k, *name)) return false;
            for (int n = 1; n <= qv::kLamps; ++n) {
                const std::string label = "L" + std::to_string(n);
                const std::string* lamp = next("the " + label + " line of " + standard);
                if (!lamp) return false;
                // The label is compared as well as the number, so a lost L2 line shows at once,
                // with "L3" standing where "L2" is due. Words after the number are ignored.
                const auto w = words(*lamp);
                if (w.size() < 2 || w[0] != label || !number(w[1]))
                    return shifted("\"" + label + "\", a blank and a number", *lamp);
            }
        }
        return true;
    }

    bool nameLine(int k, const std::string& line) {
        auto w = words(line);
        // From standard 4 on the closing "NTU" is required and then taken off, so the rest is
        // judged as any other name. "Formazin NTU" leaves "Formazin"; "NTU" alone leaves nothing
        // and counts as shifted.
        if (k >= 4) {
            if (w.empty() || w.back() != "NTU")
                return shifted("a turbidity name followed by \" NTU\"", line);
            w.pop_back();
        }
        if (w.empty()) return shifted("the name of standard " + std::to_string(k), line);
        // A separator or a lamp line where the name belongs: a line is missing or extra. A
        // short word of hyphens is a name, and a turbidity name stands before " NTU".
        const bool separatorLine =
            k < 4 && w.size() == 1 && separator(w[0]) && w[0].size() > qv::kStandardNameLength;
        // When the name line is lost, a line such as "L1 12.50" stands here: two words, the first
        // of two characters starting with L, the second a number.
        if (separatorLine || (w.size() == 2 && number(w[1]) && w[0].size() == 2 && w[0][0] == 'L'))
            return shifted("the name of standard " + std::to_string(k), line);
        std::string name = w[0];
        for (size_t i = 1; i < w.size(); ++i) name += " " + w[i];
        // A bad name still fills exactly one line, so it is recorded and the walk goes on.
        if (w.size() > 1)
            note(lineNo(), "the name " + qv::quotedText(name) + " holds a blank: only " +
                               qv::quotedText(w[0]) + " is read and the rest of the block shifts");
        else if (qv::characterCount(name) > qv::kStandardNameLength)
            note(lineNo(), "the name " + qv::quotedText(name) + " is longer than " +
                               std::to_string(qv::kStandardNameLength) + " characters");
        return true;
    }

    // A parameter line: its leading integer, or nothing after a break.
    std::optional<int> integerLine(const std::string& what) {
        const std::string* line = next("the " + what + " line");
        if (!line) return std::nullopt;
        const auto value = leadingInteger(*line);
        if (!value) shifted("the " + what + " line", *line);
        return value;
    }

    bool separatorLine(const std::string& before) {
        const std::string* line = next("the separator before the " + before + " line");
        if (!line) return false;
        return separator(*line) || shifted("a separator before the " + before + " line", *line);
    }

    bool tracer(int t) {
        const std::string name = "tracer " + std::to_string(t);
        const std::string* section = next("the section line of " + name);
        if (!section) return false;
        if (section->find("Full calibration of tracer") == std::string::npos)
            return shifted("the section line of " + name, *section);
        const auto count = integerLine("point count of " + name);
        if (!count) return false;
        // The count still decides how many point lines are taken: -1 takes none, 7 takes seven. A
        // large count cannot overrun the arrays below, which are indexed by decade row and not by
        // i.
        if (*count < 0 || *count > qv::kDecades)
            change(lineNo(), "the point count " + std::to_string(*count) + " of " + name +
                                 " lies outside 0 to 5: a store counts the points afresh");
        // For each decade row, the signal that stands so far (0 for no point) and the number of
        // the line it came from (0 while none was seen).
        float signals[qv::kDecades] = {};
        int lines[qv::kDecades] = {};
        int previousRow = -1;
        bool unsorted = false;
        for (int i = 0; i < *count; ++i) {
            const std::string* point = next("point line " + std::to_string(i + 1) + " of " + name);
            if (!point) return false;
            const auto w = words(*point);
            const auto exponent = w.size() >= 2 ? number(w[0]) : std::nullopt;
            const auto signal = w.size() >= 2 ? number(w[1]) : std::nullopt;
            if (!exponent || !signal)
                return shifted("a point line (exponent and signal) of " + name, *point);
            const int row = qv::decadeRow(*exponent);
            // A lost point touches neither the arrays nor previousRow, so it has no part in the
            // order and gap tests.
            if (row < 0) {
                note(lineNo(), "the exponent " + w[0] + " of " + name +
                                   " lies outside -9 to -5: the point is lost");
                continue;
            }
            // An earlier 0.00 has already been reported as left out, so a point that follows it in
            // the same decade replaces nothing.
            if (lines[row] > 0 && signals[row] != 0.0f)
                change(lineNo(), "a second " + std::string(qv::kDecadeNames[row]) + " point of " +
                                     name + ": the later (" + w[1] +
                                     " mV) is kept, the one of line " + std::to_string(lines[row]) +
                                     " left out");
            if (*signal == 0.0f)
                change(lineNo(), "the " + std::string(qv::kDecadeNames[row]) + " point of " + name +
                                     " is 0.00, which is no point: left out");
            // Two points of one decade in a row are not out of order; rows 0, 2, 1 are, since 1 <
            // 2.
            unsorted = unsorted || row < previousRow;
            previousRow = row;
            // The later point overwrites the earlier even when it is 0.00, which leaves the decade
            // without a point.
            signals[row] = *signal;
            lines[row] = lineNo();
        }
        // Reported once for the tracer, at its last point line, however many points are out of
        // place.
        if (unsorted)
            change(lineNo(), "the points of " + name +
                                 " are not in increasing order: a store "
                                 "writes them in order");
        bool present[qv::kDecades] = {};
        for (int row = 0; row < qv::kDecades; ++row) present[row] = signals[row] != 0.0f;
        int first = qv::kDecades, last = -1, n = 0;
        for (int row = 0; row < qv::kDecades; ++row)
            if (present[row]) first = std::min(first, row), last = row, ++n;
        // Points without a gap satisfy last - first + 1 == n. Rows 1, 2, 3 give 3 - 3 + 1 = 1;
        // rows 0, 1, 3 give 3 - 3 + 0 = 0, a gap. With no point at all, first and last name no
        // row, so that case is tested before.
        if (n == 0)
            warn(lineNo(), name + " has no calibration point");
        else if (n - last + first != 1)
            warn(lineNo(), "the points of " + name + " leave a gap between decades");
        return true;
    }

    bool parameters() {
        const std::string* programme = next("the \"Programme parameters\" line");
        if (!programme) return false;
        if (programme->find("Programme parameters") == std::string::npos)
            return shifted("the \"Programme parameters\" line", *programme);
        // The test is for the presence of an integer, not for its value: a port of 0 passes.
        if (!integerLine("serial port")) return false;
        for (int t = 1; t <= qv::kTracers; ++t)
            if (!tracer(t)) return false;
        if (!separatorLine("number of lamps")) return false;
        const auto lamps = integerLine("number of lamps");
        if (!lamps) return false;
        // The line reads well and those after it keep their places, so the walk goes on.
        if (*lamps < 2 || *lamps > 4)
            warn(lineNo(), "the number of lamps must be 2 to 4; found " + std::to_string(*lamps));
        if (!separatorLine("relay") || !integerLine("relay programming")) return false;
        if (!separatorLine("tracer concentration")) return false;
        if (!numbersLine("tracer concentration", 1)) return false;
        if (!separatorLine("conductimeter")) return false;
        // These two lines follow each other directly; a separator between them would be reported
        // as a shifted line.
        if (!numbersLine("conductimeter", 4) || !numbersLine("non-linearity", 3)) return false;
        if (!separatorLine("logger type")) return false;
        return integerLine("logger type").has_value();
    }

    bool numbersLine(const std::string& what, size_t count) {
        const std::string* line = next("the " + what + " line");
        if (!line) return false;
        const auto w = words(*line);
        // A line with too few words fails before w[i] is read; words beyond `count` are ignored.
        for (size_t i = 0; i < count; ++i)
            if (i >= w.size() || !number(w[i]))
                return shifted("the " + what + " line (" + std::to_string(count) + " numbers)",
                               *line);
        return true;
    }

    void trailing() {
        // next() is not used here, so at_ is still the index of the line in hand and its number is
        // one more. Blank lines at the end pass without a break.
        for (; at_ < lines_.size(); ++at_)
            if (!words(lines_[at_]).empty())
                change(lineNo() + 1,
                       "an extra line after the logger type, left out by a "
                       "store: " +
                           qv::quotedText(lines_[at_]));
    }

    std::vector<std::string> lines_;
    size_t at_ = 0;
    std::vector<LayoutBreak> breaks_;
};

}  // namespace

std::vector<LayoutBreak> checkLayout(std::string_view text) { return Checker(text).run(); }

std::string locatedText(const LayoutBreak& b) {
    return b.line > 0 ? "line " + std::to_string(b.line) + ": " + b.text : b.text;
}

// The reasons are ranked: a read error stands alone, without any changes; then comes the first
// misread break, then the first value the reader lacks, then its first problem. Breaks of kind
// `warning` do not appear in the outlook.
ReadOutlook outlookOf(const qv::CalibrationRead& read, std::string_view text) {
    ReadOutlook outlook;
    if (!read.error.empty()) {
        outlook.misread = read.error;
        return outlook;
    }
    // There is no early exit at the first misread break, so `changes` is collected in full beside
    // it.
    for (const LayoutBreak& b : checkLayout(text)) {
        if (b.kind == BreakKind::misread && outlook.misread.empty())
            outlook.misread = locatedText(b);
        if (b.kind == BreakKind::change) outlook.changes.push_back(locatedText(b));
    }
    if (outlook.misread.empty() && !read.kept.empty())
        outlook.misread = "it has no value for the " + read.kept.front();
    if (outlook.misread.empty() && !read.problems.empty()) outlook.misread = read.problems.front();
    return outlook;
}

}  // namespace calibrator

/*
 * Turns a Calibration into the text of the calibration file, checks it, and writes it to disk. One
 * class, Layout, does both the formatting and the checking in a single pass, so the line number in
 * a fault comes from the same count as the lines produced. formatCalibration runs that pass for
 * the text alone, and calibrationFaults runs it for the faults and drops the text.
 * writeCalibration asks for the faults first and formats again with the real date only when there
 * are none. The name and identifier checks stand outside the class, which calls them as it reaches
 * those lines.
 */
#include "common/calfile.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace qv {

namespace {

const std::string kSeparator(79, '-');
// One past the last row, so it can mark "no point seen yet" in tracersWithGaps without matching a
// real row.
constexpr int kBlankRows = kDecades;

// The standards as messages name them.
const char* const kStandardWords[kStandards] = {
    "the water blank", "tracer 1",         "tracer 2",         "tracer 3",
    "turbidity 1 NTU", "turbidity 10 NTU", "turbidity 100 NTU"};

// printf into `out`; the text is measured first, so nothing is written past a buffer.
[[gnu::format(printf, 2, 3)]] void appendf(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring call uses up `args`, so the call that writes needs a copy taken beforehand.
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A negative size means the formatting failed; `out` then stays as it was.
    if (size > 0) {
        const size_t at = out.size();
        // vsnprintf also writes a terminating null, so one byte more is made room for and cut off
        // again afterwards.
        out.resize(at + static_cast<size_t>(size) + 1);
        std::vsnprintf(out.data() + at, static_cast<size_t>(size) + 1, format, again);
        out.resize(at + static_cast<size_t>(size));
    }
    va_end(again);
}

std::string printed(const char* format, double value) {
    std::string text;
    appendf(text, format, value);
    return text;
}

// A signal as "%8.2f". Values of 10000.00 mV and up, or -1000.00 mV and below, fill all eight
// places; they get one leading blank more so the number stays a token of its own for readers
// that split the line at blanks.
std::string signal8(float value) {
    std::string text = printed("%8.2f", static_cast<double>(value));
    // Callers put a label directly in front: without this blank, lamp 1 at 10000.00 mV would stand
    // as "L110000.00", while 9999.99 already brings its own blank.
    if (text.front() != ' ') text.insert(text.begin(), ' ');
    return text;
}

// Length of the valid UTF-8 character at the start of `text`, or 0.
size_t utf8Length(std::string_view text) {
    // Reads the first byte unchecked, so `text` must not be empty. The top bits of that byte give
    // the length: 0xC3 shifted right by 5 is 6, hence two bytes. A continuation byte in first
    // place matches no case and gives 0.
    const auto b = static_cast<unsigned char>(text[0]);
    const size_t n = b < 0x80           ? 1
                     : (b >> 5) == 0x6  ? 2
                     : (b >> 4) == 0xE  ? 3
                     : (b >> 3) == 0x1E ? 4
                                        : 0;
    if (n == 0 || n > text.size()) return 0;
    for (size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
    return n;
}

bool isBlank(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

// The file as the writer lays it out, line by line; with `faults`, every value that would not
// read back as meant is noted at the line it stands on.
class Layout {
  public:
    Layout(const Calibration& cal, CalendarDate date, std::vector<CalibrationFault>* faults)
        : cal_(cal), date_(date), faults_(faults) {
        // Room for the longest regular file: 6 header lines, 7 standards of 6 lines, and 34
        // parameter lines when all 15 curve points are present make 82 lines, each of at most 79
        // characters plus CR LF. It only saves reallocations; longer text still fits.
        out_.reserve(82 * 81);
    }

    // Good for one call per object: the text is moved out and the line count is not reset.
    std::string run() {
        header();
        for (int k = 0; k < kStandards; ++k) standardBlock(k);
        parameters();
        return std::move(out_);
    }

  private:
    // One line; `what` names the value it carries, for a fault about its length.
    void line(std::string_view text, const std::string& what = {}) {
        // Checked before the count goes up, because fault() reports the line after those already
        // counted. The length leaves out CR LF, and a line that is too long is still laid out, so
        // later faults keep their right line numbers.
        if (!what.empty() && text.size() > kMaxLineLength)
            fault(what + " is too large for its place: the line would have " +
                  std::to_string(text.size()) + " characters, more than the " +
                  std::to_string(kMaxLineLength) + " every reader takes");
        ++lines_;
        out_ += text;
        out_ += "\r\n";
    }
    // A fault of the line about to be written.
    void fault(std::string reason) {
        if (faults_) faults_->push_back({lines_ + 1, std::move(reason)});
    }
    void real(float value, const std::string& what) {
        if (!std::isfinite(value)) fault(what + " is not a number");
    }
    // Both bounds are inclusive. `range` is only the wording for the message, so it has to be
    // changed together with `low` and `high`.
    void integer(int value, int low, int high, const std::string& what, const char* range) {
        if (value < low || value > high)
            fault(what + " " + std::to_string(value) + " lies outside " + range);
    }

    void header() {
        if (std::string problem = identifierProblem(cal_.identifier); !problem.empty())
            fault("the instrument identifier " + quotedText(cal_.identifier) + " " + problem);
        line(std::string(15, ' ') + "Calibration constants  -  QORVENT-9 fluorometer " +
             cal_.identifier);
        line(std::string(15, ' ') + std::string(50, '-'));
        std::string dateLine(27, ' ');
        dateLine += "Last calibration: ";
        // Year, month and day in two digits each for the years 2000 to 2099: 7 March 2026 becomes
        // 260307.
        appendf(dateLine, "%02d%02d%02d", date_.year - 2000, date_.month, date_.day);
        line(dateLine);
        line(std::string(33, ' ') + "Values in mV");
        line("");
        line("");
    }

    void standardBlock(int k) {
        const std::string standard = kStandardWords[k];
        const std::string& name = cal_.standardNames[k];
        line(kSeparator);
        if (std::string problem = standardNameProblem(name, k >= 4); !problem.empty())
            fault("the name of " + standard + " " + quotedText(name) + " " + problem);
        line(k < 4 ? name : name + " NTU");
        for (int n = 0; n < kLamps; ++n) {
            const std::string what = "L" + std::to_string(n + 1) + " of " + standard;
            real(cal_.lamp[n][k], what);
            std::string lamp;
            appendf(lamp, "L%1d", n + 1);
            line(lamp + signal8(cal_.lamp[n][k]), what);
        }
    }

    void tracerSection(int t) {
        std::string text;
        appendf(text,
                "----------------Full calibration of tracer %1d-----------------------------------",
                t + 1);
        line(text);
        int count = 0;
        // The same test as the skip in the loop below, so the number announced equals the number
        // of point lines that follow. NaN differs from 0 and counts as a point in both places.
        for (int row = 0; row < kDecades; ++row) count += cal_.curve[row][t] != 0.0f;
        text.clear();
        appendf(text, "%1d               Number of calibration lines, increasing concentration",
                count);
        line(text);
        for (int row = 0; row < kDecades; ++row) {
            const float value = cal_.curve[row][t];
            if (value == 0.0f) continue;
            const std::string what = std::string("the ") + kDecadeNames[row] + " point of tracer " +
                                     std::to_string(t + 1);
            // Covers NaN and infinity. The rounding test below asks for a finite value because
            // "nan" and "inf" hold no digits either and would be reported a second time.
            real(value, what);
            // "0.00" or "-0.00": no digit but zeros, whatever the decimal mark.
            if (std::isfinite(value) &&
                signal8(value).find_first_of("123456789") == std::string::npos)
                fault(what + " (" + printed("%g", static_cast<double>(value)) +
                      " mV) rounds to 0.00, which the file takes for no point");
            text.clear();
            // Row 0 (1 ppb) is written as -9 and row 4 (10 ppm) as -5; decadeRow adds the 9 back
            // when reading.
            appendf(text, "%2d", row - 9);
            line(text + signal8(value) + "      log(ppb) & signal (mV)", what);
        }
    }

    void parameters() {
        std::string text;
        line("----------------Programme parameters (must start on 1st column)----------------");
        integer(cal_.serialPort, 0, kMaxSerialPort, "the serial port", "0 to 256");
        appendf(text, "%1d               Serial port in use (usually 1)", cal_.serialPort);
        line(text);
        for (int t = 0; t < kTracers; ++t) tracerSection(t);
        line(kSeparator);
        integer(cal_.lampCount, 1, 9, "the number of lamps", "1 to 9, its one digit");
        text.clear();
        appendf(text, "%1d               Number of lamps (2 to 4)", cal_.lampCount);
        line(text);
        line(kSeparator);
        integer(cal_.relay, 0, 1, "the relay programming", "0 (no) and 1 (yes)");
        text.clear();
        appendf(text, "%1d               Relay programming (no=0 yes=1)", cal_.relay);
        line(text);
        line(kSeparator);
        real(cal_.tracerConcentration, "the tracer concentration");
        text.clear();
        appendf(text, "%5.1f           Tracer concentration (ppb) used in L1 to L4 lines",
                static_cast<double>(cal_.tracerConcentration));
        // The width in the format is only a minimum. A value of 1e30 prints 31 digits before the
        // point and pushes the line past 79 characters, which line() reports under this name.
        line(text, "the tracer concentration");
        line(kSeparator);
        const auto& c = cal_.conductimeter;
        for (size_t i = 0; i < c.size(); ++i)
            real(c[i], "conductimeter value " + std::to_string(i + 1));
        text.clear();
        // The blanks between the fields are part of the format, so the four numbers stay separate
        // words even when one outgrows its width.
        appendf(text, "%6.1f %5.1f %5.3f %8.5f   FL Conductimeter gain, T compensation",
                static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2]),
                static_cast<double>(c[3]));
        line(text, "a conductimeter value");
        const auto& nl = cal_.nonLinearity;
        for (size_t i = 0; i < nl.size(); ++i)
            real(nl[i], "non-linearity value " + std::to_string(i + 1));
        text.clear();
        appendf(text, "%7.4f %7.4f %7.4f       Non-linearity correction",
                static_cast<double>(nl[0]), static_cast<double>(nl[1]), static_cast<double>(nl[2]));
        line(text, "a non-linearity value");
        line(kSeparator);
        integer(cal_.loggerType, 0, 3, "the logger type", "0 to 3");
        text.clear();
        appendf(text, "%1d               1= no datalogger 0= with datalogger", cal_.loggerType);
        line(text);
    }

    const Calibration& cal_;
    CalendarDate date_;
    std::vector<CalibrationFault>* faults_;
    std::string out_;
    // Lines already finished; the one being prepared is number lines_ + 1.
    int lines_ = 0;
};

// The word the configurator finds its logger line by; no other line may hold it.
constexpr std::string_view kLoggerKey = "datalogger";

}  // namespace

// Checks nothing: a value that would be a fault is printed as it comes, so callers that need a
// readable file ask calibrationFaults first.
std::string formatCalibration(const Calibration& cal, CalendarDate date) {
    return Layout(cal, date, nullptr).run();
}

size_t characterCount(std::string_view text) {
    size_t count = 0;
    // Continuation bytes have the form 10xxxxxx and are passed over, so a two-byte letter such as
    // 0xC3 0xA9 counts once.
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::string quotedText(std::string_view text, size_t most) {
    std::string out = "\"";
    // An escaped byte counts as one character shown, though it takes four places. Text of exactly
    // `most` characters is used up by the loop and so ends without dots.
    for (size_t shown = 0; !text.empty() && shown < most; ++shown) {
        const size_t n = utf8Length(text);
        const auto b = static_cast<unsigned char>(text[0]);
        if (n == 0 || b < 0x20 || b == 0x7f) {
            appendf(out, "\\x%02X", b);
            // Only one byte is dropped after a broken sequence, so a valid character right behind
            // it is still shown as itself.
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
        }
    }
    return out + (text.empty() ? "\"" : "...\"");
}

std::string standardNameProblem(std::string_view name, bool beforeNtu) {
    if (name.empty()) return "is empty";
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        // Comes before the control character test because tab and line feed lie below 0x20 too and
        // would otherwise get the less helpful message.
        if (isBlank(b)) return "holds a blank: a name must be one word";
        if (b < 0x20 || b == 0x7f) return "holds a control character";
    }
    if (const size_t n = characterCount(name); n > kStandardNameLength)
        return "has " + std::to_string(n) + " characters, more than " +
               std::to_string(kStandardNameLength);
    if (name.find(kLoggerKey) != std::string_view::npos)
        return "holds \"datalogger\", the word the configurator finds its logger line by";
    if (!beforeNtu && name.find_first_not_of('-') == std::string_view::npos)
        return "is made of hyphens only, which reads as a separator line";
    return {};
}

std::string identifierProblem(std::string_view identifier) {
    if (identifier.empty()) return "is empty";
    for (const char c : identifier) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= ' ' || b >= 0x7f)
            return "holds a blank or a character that is not printable (printable ASCII only)";
    }
    // The loop has let only ASCII through, so bytes and characters are the same number here.
    if (identifier.size() > kIdentifierLength)
        return "has " + std::to_string(identifier.size()) + " characters, more than " +
               std::to_string(kIdentifierLength);
    if (identifier.find(kLoggerKey) != std::string_view::npos)
        return "holds \"datalogger\", the word the configurator finds its logger line by";
    return {};
}

std::vector<CalibrationFault> calibrationFaults(const Calibration& cal) {
    std::vector<CalibrationFault> faults;
    // Any date will do, as the text is thrown away and no check looks at the date.
    Layout(cal, {2000, 1, 1}, &faults).run();
    return faults;
}

std::optional<std::string> calibrationProblem(const Calibration& cal) {
    const std::vector<CalibrationFault> faults = calibrationFaults(cal);
    if (faults.empty()) return std::nullopt;
    // Faults are added in the order the lines are laid out, so the first one is the topmost in the
    // file.
    return faults.front().text();
}

FileResult writeCalibration(const fs::path& path, const Calibration& cal, CalendarDate date) {
    if (auto problem = calibrationProblem(cal))
        return {"the calibration cannot be written as it stands: " + *problem};
    return replaceFile(path, formatCalibration(cal, date));
}

std::vector<int> tracersWithGaps(const Calibration& cal) {
    std::vector<int> gaps;
    for (int t = 0; t < kTracers; ++t) {
        int first = kBlankRows, last = -1, count = 0;
        for (int row = 0; row < kDecades; ++row) {
            if (cal.curve[row][t] == 0.0f) continue;
            if (first == kBlankRows) first = row;
            last = row;
            ++count;
        }
        // An unbroken run has last - first + 1 points. Rows 1, 2, 3 give 3 - 3 + 1 = 1 and pass;
        // rows 1 and 3 give 2 - 3 + 1 = 0 and are listed. With no point at all the starting values
        // give 0 + 1 + 5 = 6, so an empty tracer is listed without a test of its own.
        if (count - last + first != 1) gaps.push_back(t);
    }
    return gaps;
}

}  // namespace qv

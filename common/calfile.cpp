#include "calfile.h"

#include <cstdarg>
#include <cstdio>

namespace qv {

namespace {

const std::string kSeparator(79, '-');
constexpr int kBlankRows = kDecades;

// printf into `out`; the text is measured first, so nothing is written past a buffer.
[[gnu::format(printf, 2, 3)]] void appendf(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (size > 0) {
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(size) + 1);
        std::vsnprintf(out.data() + at, static_cast<size_t>(size) + 1, format, again);
        out.resize(at + static_cast<size_t>(size));
    }
    va_end(again);
}

void line(std::string& out, std::string_view text) {
    out += text;
    out += "\r\n";
}

// A signal as "%8.2f". Values of 10000.00 mV and up, or -1000.00 mV and below, fill all eight
// places; they get one leading blank more so the number stays a token of its own for readers
// that split the line at blanks.
std::string signal8(float value) {
    std::string text;
    appendf(text, "%8.2f", value);
    if (text.front() != ' ') text.insert(text.begin(), ' ');
    return text;
}

void header(std::string& out, const Calibration& cal, CalendarDate date) {
    line(out, std::string(15, ' ') + "Calibration constants  -  QORVENT-9 fluorometer " +
                  cal.identifier);
    line(out, std::string(15, ' ') + std::string(50, '-'));
    std::string dateLine(27, ' ');
    dateLine += "Last calibration: ";
    appendf(dateLine, "%02d%02d%02d", date.year - 2000, date.month, date.day);
    line(out, dateLine);
    line(out, std::string(33, ' ') + "Values in mV");
    line(out, "");
    line(out, "");
}

void standardBlocks(std::string& out, const Calibration& cal) {
    for (int k = 0; k < kStandards; ++k) {
        line(out, kSeparator);
        line(out, k < 4 ? cal.standardNames[k] : cal.standardNames[k] + " NTU");
        for (int n = 0; n < kLamps; ++n) {
            std::string lamp;
            appendf(lamp, "L%1d", n + 1);
            line(out, lamp + signal8(cal.lamp[n][k]));
        }
    }
}

void tracerSection(std::string& out, const Calibration& cal, int t) {
    std::string text;
    appendf(text,
            "----------------Full calibration of tracer %1d-----------------------------------",
            t + 1);
    line(out, text);
    int count = 0;
    for (int row = 0; row < kDecades; ++row) count += cal.curve[row][t] != 0.0f;
    text.clear();
    appendf(text, "%1d               Number of calibration lines, increasing concentration", count);
    line(out, text);
    for (int row = 0; row < kDecades; ++row) {
        if (cal.curve[row][t] == 0.0f) continue;
        text.clear();
        appendf(text, "%2d", row - 9);
        line(out, text + signal8(cal.curve[row][t]) + "      log(ppb) & signal (mV)");
    }
}

void parameters(std::string& out, const Calibration& cal) {
    std::string text;
    line(out, "----------------Programme parameters (must start on 1st column)----------------");
    appendf(text, "%1d               Serial port in use (usually 1)", cal.serialPort);
    line(out, text);
    for (int t = 0; t < kTracers; ++t) tracerSection(out, cal, t);
    line(out, kSeparator);
    text.clear();
    appendf(text, "%1d               Number of lamps (2 to 4)", cal.lampCount);
    line(out, text);
    line(out, kSeparator);
    text.clear();
    appendf(text, "%1d               Relay programming (no=0 yes=1)", cal.relay);
    line(out, text);
    line(out, kSeparator);
    text.clear();
    appendf(text, "%5.1f           Tracer concentration (ppb) used in L1 to L4 lines",
            cal.tracerConcentration);
    line(out, text);
    line(out, kSeparator);
    text.clear();
    const auto& c = cal.conductimeter;
    appendf(text, "%6.1f %5.1f %5.3f %8.5f   FL Conductimeter gain, T compensation", c[0], c[1],
            c[2], c[3]);
    line(out, text);
    text.clear();
    const auto& nl = cal.nonLinearity;
    appendf(text, "%7.4f %7.4f %7.4f       Non-linearity correction", nl[0], nl[1], nl[2]);
    line(out, text);
    line(out, kSeparator);
    text.clear();
    appendf(text, "%1d               1= no datalogger 0= with datalogger", cal.loggerType);
    line(out, text);
}

}  // namespace

std::string formatCalibration(const Calibration& cal, CalendarDate date) {
    std::string out;
    out.reserve(82 * 81);
    header(out, cal, date);
    standardBlocks(out, cal);
    parameters(out, cal);
    return out;
}

namespace {

bool holdsWhiteSpace(std::string_view text) {
    return text.find_first_of(" \t\n\v\f\r") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> calibrationProblem(const Calibration& cal) {
    if (cal.identifier.empty() || holdsWhiteSpace(cal.identifier))
        return "The instrument identifier \"" + cal.identifier +
               "\" cannot be written: it must be one word without blanks.";
    for (const std::string& name : cal.standardNames) {
        if (holdsWhiteSpace(name) || name.size() > kStandardNameLength)
            return "The standard name \"" + name +
                   "\" cannot be written: it must be one word of at most " +
                   std::to_string(kStandardNameLength) + " characters.";
    }
    return std::nullopt;
}

FileResult writeCalibration(const fs::path& path, const Calibration& cal, CalendarDate date) {
    if (auto problem = calibrationProblem(cal)) return {*problem};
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
        if (count - last + first != 1) gaps.push_back(t);
    }
    return gaps;
}

}  // namespace qv

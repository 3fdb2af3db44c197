/*
 * Turns the text of a calibration file into a CalibrationRead in one pass from front to back. Both
 * public readers end in a single-use Reader, whose steps draw tokens and line ends from one shared
 * scanner. The order of the calls in run() therefore is the file's layout, and a step added,
 * dropped or moved there misplaces what follows. A failed read does not stop the pass: it adds the
 * value's name to the kept list and goes on.
 */
#include "common/calfile_reader.h"

#include <cstdio>
#include <iterator>

#include "common/scan.h"

namespace qv {

namespace {

std::string shortNumber(float value) {
    char text[32];
    // "%g" drops trailing zeros, so -4 prints as "-4" where std::to_string would give "-4.000000".
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// The reading steps, each noting the values that kept their start values.
class Reader {
  public:
    explicit Reader(std::string_view text) : in_(text) { out_.cal = calibrationStartValues(); }

    CalibrationRead run() {
        header();
        for (int k = 0; k < kStandards; ++k) standardBlock(k);
        skip(1);  // "Programme parameters"
        integer(cal().serialPort, "serial port");
        skip(2);
        for (int t = 0; t < kTracers; ++t) tracerSection(t);
        integer(cal().lampCount, "number of lamps");
        skip(2);
        integer(cal().relay, "relay programming");
        skip(2);
        real(cal().tracerConcentration, "tracer concentration");
        skip(2);
        for (size_t i = 0; i < cal().conductimeter.size(); ++i)
            real(cal().conductimeter[i], "conductimeter value " + std::to_string(i + 1));
        skip(1);
        for (size_t i = 0; i < cal().nonLinearity.size(); ++i)
            real(cal().nonLinearity[i], "non-linearity value " + std::to_string(i + 1));
        skip(2);
        integer(cal().loggerType, "logger type");
        // Reported once, however many skips ran past the end.
        if (endedEarly_) out_.problems.push_back("the file ends before its last line");
        // out_ is a member, so it would be copied without the move; the Reader is spent
        // afterwards.
        return std::move(out_);
    }

  private:
    Calibration& cal() { return out_.cal; }

    void header() {
        std::string_view tokens[6];
        int read = 0;
        while (read < 6 && in_.word(tokens[read])) ++read;
        if (read >= 6)
            cal().identifier = limited(tokens[5], kIdentifierLength, "instrument identifier", true);
        else
            out_.kept.push_back("instrument identifier");
        // Counts from where the sixth word ended, not from the top of the file.
        skip(6);
    }

    void standardBlock(int k) {
        const std::string standard = "standard " + std::to_string(k);
        skip(1);
        std::string_view name;
        if (in_.word(name))
            cal().standardNames[k] = limited(name, kStandardNameLength, "name of " + standard);
        else
            out_.kept.push_back("name of " + standard);
        std::string_view dropped;
        // From the fifth standard on, one more word stands between the name and the lamp values;
        // left unread, it would be taken for the first "Ln".
        if (k >= 4) in_.word(dropped);  // "NTU"
        for (int n = 0; n < kLamps; ++n) {
            in_.word(dropped);  // "Ln"
            real(cal().lamp[n][k], "L" + std::to_string(n + 1) + " of " + standard);
        }
        skip(1);
    }

    void tracerSection(int t) {
        const std::string tracer = "tracer " + std::to_string(t + 1);
        int count = 0;
        integer(count, "point count of " + tracer);
        // Cleared even when no points follow, so a decade the file does not give reads 0.
        for (int row = 0; row < kDecades; ++row) cal().curve[row][t] = 0.0f;
        // A missing count stays 0 and reads no points. The end-of-file test keeps a count far too
        // large for a short file from filling the kept list with points that do not exist.
        for (int i = 0; i < count && !endedEarly_; ++i) {
            skip(1);
            const std::string point = "point " + std::to_string(i + 1) + " of " + tracer;
            float exponent = 0.0f, signal = 0.0f;
            const bool hasExponent = real(exponent, "exponent of " + point);
            // Read before the exponent is judged, so a point that is not stored still uses up both
            // its numbers.
            real(signal, "signal of " + point);
            const int row = decadeRow(exponent);
            if (row < 0) {
                // A missing exponent is already in the kept list and is not reported a second
                // time.
                if (hasExponent)
                    out_.problems.push_back(point + ": exponent " + shortNumber(exponent) +
                                            " lies outside -9 to -5; not stored");
                continue;
            }
            // Two points with the same exponent share a row; the later one stays.
            cal().curve[row][t] = signal;
        }
        skip(2);
    }

    // At most `most` characters of UTF-8 text (a character is never cut in two), or bytes for
    // the identifier, whose characters are ASCII.
    std::string limited(std::string_view token, size_t most, const std::string& what,
                        bool bytes = false) {
        if ((bytes ? token.size() : characterCount(token)) <= most) return std::string(token);
        out_.problems.push_back(what + " " + quotedText(token) + " is longer than " +
                                std::to_string(most) + " characters; shortened");
        size_t end = most;
        // Stops at the first byte that begins a character beyond the limit. With a limit of 2,
        // "aéb" (4 bytes) passes "a", both bytes of "é" and stops at "b": end is 3, giving "aé".
        if (!bytes)
            for (size_t kept = end = 0; end < token.size(); ++end)
                if ((static_cast<unsigned char>(token[end]) & 0xC0) != 0x80 && kept++ == most)
                    break;
        return std::string(token.substr(0, end));
    }

    bool integer(int& value, const std::string& what) {
        if (in_.integer(value)) return true;
        out_.kept.push_back(what);
        return false;
    }
    bool real(float& value, const std::string& what) {
        if (in_.real(value)) return true;
        out_.kept.push_back(what);
        return false;
    }
    // Line-end skips stop at the end of the file instead of waiting for a line feed.
    void skip(int lineEnds) {
        for (int i = 0; i < lineEnds; ++i)
            if (!in_.skipLine()) endedEarly_ = true;
    }

    StreamScanner in_;
    CalibrationRead out_;
    bool endedEarly_ = false;
};

}  // namespace

Calibration calibrationStartValues() {
    Calibration cal;
    cal.serialPort = -1;
    cal.lampCount = 0;
    cal.relay = 0;
    cal.loggerType = 0;
    return cal;
}

CalibrationRead readCalibrationText(std::string_view text) { return Reader(text).run(); }

CalibrationRead readCalibrationFile(const fs::path& path, std::string* textOut) {
    std::string text;
    // On failure textOut is left as the caller passed it.
    if (const FileResult got = readCalibrationBytes(path, text); !got) {
        CalibrationRead read{calibrationStartValues(), {}, {}, {}};
        read.error = got.error;
        return read;
    }
    if (!textOut) return readCalibrationText(text);
    *textOut = std::move(text);
    // Parses the caller's string, as the local one has been moved from.
    return readCalibrationText(*textOut);
}

}  // namespace qv

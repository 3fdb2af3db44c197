// For random calibration contents, with names, identifiers and values at the edges of their
// formats: what the writer accepts reads back identically through every reader of the file (the
// calibrator's positional reader, flash's token reader, fieldsetup's header and line readers, and
// the layout check `qorvent calibration rewrite` relies on); what it refuses is refused with the
// line and a reason, and nothing is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "calibrator/core/calibration_check.h"
#include "common/calfile.h"
#include "common/calfile_reader.h"
#include "fieldsetup/core/fieldsetup_calibration.h"
#include "flash/core/flash_settings.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

// Draws one calibration from a seed. Each draw advances random_, so the order of the calls decides
// the contents: adding or moving a draw changes what the later ones give for the same seed.
class Generator {
  public:
    explicit Generator(unsigned seed) : random_(seed) {}

    qv::Calibration calibration() {
        qv::Calibration cal;
        cal.identifier = identifier();
        for (auto& name : cal.standardNames) name = standardName();
        for (auto& lamp : cal.lamp)
            for (float& value : lamp) value = signal();
        // A curve value of 0 means no point, so about two cells in five are left out and tracers
        // with gaps or without points turn up often.
        for (auto& row : cal.curve)
            for (float& value : row) value = chance(0.4) ? 0.0f : signal();
        // The two lists decide how often a value turns up, not whether it is valid; the test
        // leaves that verdict to calibrationFaults.
        cal.serialPort = pick({1, 2, 9, 10, 99, 100, 255, 256}, {0, -1, 257});
        cal.lampCount = pick({2, 3, 4, 1, 5, 9}, {0, 10, -2});
        cal.relay = pick({0, 1}, {2, -1});
        cal.loggerType = pick({0, 1, 2, 3}, {4, -1, 12});
        cal.tracerConcentration = real({0.0f, 100.0f, 999.95f, 12345.6f, -5.0f, 0.04f});
        for (float& v : cal.conductimeter) v = real({0.0f, 1.0f, 25.0f, 0.021f, -999.9f, 1e6f});
        for (float& v : cal.nonLinearity) v = real({0.0f, 1.0f, -0.00005f, 99.99995f, 1e7f});
        return cal;
    }

  private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    // Gives 0 to n - 1, as the distribution includes both bounds. n must not be 0, since n - 1
    // would wrap to the largest size_t.
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    template <typename T>
    T from(std::initializer_list<T> values) {
        // An initializer_list has no index operator, so its begin pointer is indexed instead.
        return values.begin()[below(values.size())];
    }
    // The odds are kept high because a calibration is refused for a single fault, and four of
    // these picks go into each one.
    int pick(std::initializer_list<int> good, std::initializer_list<int> bad) {
        return chance(0.97) ? from(good) : from(bad);
    }

    // Draws from the 94 visible ASCII characters, 0x21 to 0x7e. The blank, 0x20, is left out
    // because it would split the text into two tokens.
    std::string printable(size_t length) {
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += static_cast<char>(0x21 + below(0x7e - 0x21 + 1));
        return text;
    }

    std::string identifier() {
        // Lengths 1 to 15 fit. The rest are empty, one character too long, broken by a byte that
        // is not visible ASCII, or a word that also occurs in the file's own logger line.
        if (chance(0.95)) return printable(1 + below(15));
        switch (below(4)) {
            case 0:
                return "";
            case 1:
                return printable(16);
            case 2:
                return "AB" + std::string(1, from({' ', '\t', '\x01', '\x7f', '\xc3'})) + "C";
            default:
                return "datalogger";
        }
    }

    std::string standardName() {
        // One character each: ASCII, two-, three- and four-byte UTF-8.
        static const char* const kLetters[] = {"a", "Z", "0", "-", "_",  "(",    "%",  "é",
                                               "ß", "Ü", "µ", "→", "日", "🙂", "L4", "lines"};
        // At most 14 characters are accepted, so 15 is the first length to be refused.
        const size_t length = chance(0.98) ? 1 + below(14) : 15;
        std::string name;
        // Lengths are counted in characters, since one letter may take up to four bytes.
        for (size_t n = 0; qv::characterCount(name) < length; ++n) {
            std::string letter = kLetters[below(std::size(kLetters))];
            // Some entries are longer than one character. With 12 of 14 places filled, "lines"
            // would make 17, so an x goes in instead; the name grows on each pass and ends at
            // exactly the length drawn.
            if (qv::characterCount(name + letter) > length) letter = "x";
            name += letter;
        }
        // The position is a byte offset, with the end allowed, so the insertion may also fall
        // inside a multi-byte character.
        if (chance(0.01)) name.insert(below(name.size() + 1), 1, from({' ', '\t', '\x02', '\r'}));
        if (chance(0.005)) name.clear();
        return name;
    }

    float signal() {
        if (chance(0.85)) return std::uniform_real_distribution<float>(-2000.0f, 20000.0f)(random_);
        // These values sit where two decimals round to nothing or the text gets wider: 0.004
        // becomes 0.00, while 9999.995f becomes 10000.00, one character more than 9999.99.
        return from({0.0f, 0.004f, 0.005f, 0.006f, -0.004f, -0.006f, 9999.99f, 9999.995f, 10000.0f,
                     12345.678f, -999.99f, -999.995f, -1000.0f, -1234.5f, 1e6f, FLT_MAX, -FLT_MAX,
                     FLT_MIN});
    }

    float real(std::initializer_list<float> edges) {
        // Eight values per calibration come through here, so about 8 calibrations in 100 hold one
        // of these.
        if (chance(0.01)) return from({NAN, INFINITY, FLT_MAX});
        return from(edges);
    }

    std::mt19937 random_;
};

// Every reader, on the file the writer wrote: each must get exactly what was meant.
void expectEveryReaderAgrees(const qv::Calibration& cal, const fs::path& file,
                             qv::CalendarDate date) {
    const std::string text = readFile(file);
    // A failed ASSERT leaves this helper but not the calling test, which is why the loop there
    // asks HasFailure.
    ASSERT_EQ(text, qv::formatCalibration(cal, date));

    const qv::CalibrationRead read = qv::readCalibrationText(text);
    EXPECT_TRUE(read.clean()) << (read.kept.empty() ? read.problems.front() : read.kept.front());
    EXPECT_EQ(read.cal.identifier, cal.identifier);
    EXPECT_EQ(read.cal.standardNames, cal.standardNames);
    EXPECT_EQ(read.cal.serialPort, cal.serialPort);
    EXPECT_EQ(read.cal.lampCount, cal.lampCount);
    EXPECT_EQ(read.cal.relay, cal.relay);
    EXPECT_EQ(read.cal.loggerType, cal.loggerType);
    // The values themselves cannot be compared with cal, because the file holds them rounded:
    // 1.234 comes back as 1.23. What has to match is which points exist.
    for (int row = 0; row < qv::kDecades; ++row)
        for (int t = 0; t < qv::kTracers; ++t)
            EXPECT_EQ(read.cal.curve[row][t] != 0.0f, cal.curve[row][t] != 0.0f)
                << "point presence, row " << row << " tracer " << t + 1;
    // Every value as written: what was read writes the very same file.
    EXPECT_EQ(qv::formatCalibration(read.cal, date), text);

    const flash::SettingsReport settings = flash::readSettings(file);
    EXPECT_TRUE(settings.complete()) << settings.problem();
    EXPECT_EQ(settings.settings.identifier, cal.identifier);
    EXPECT_EQ(settings.settings.loggerType, cal.loggerType);
    // Compared with the value read back, not with cal: the gain is written with one decimal, so
    // 0.021 stands in the file as 0.0.
    EXPECT_EQ(settings.settings.gain, read.cal.conductimeter[0]);

    const fieldsetup::Header header = fieldsetup::readHeader(file);
    EXPECT_TRUE(header.valid());
    EXPECT_EQ(header.identifier(), cal.identifier);
    const fieldsetup::Values values = fieldsetup::scanValues(file);
    EXPECT_EQ(values.port, cal.serialPort);
    EXPECT_EQ(values.loggerType, cal.loggerType);

    // Warnings are allowed for a file the writer accepted; any other kind of break fails.
    for (const calibrator::LayoutBreak& b : calibrator::checkLayout(text))
        EXPECT_EQ(b.kind, calibrator::BreakKind::warning) << "line " << b.line << ": " << b.text;
}

TEST(CalibrationRoundTrip, WhatTheWriterAcceptsEveryReaderReadsBackAndTheRestIsRefused) {
    const TempDir temp;
    const fs::path dir = temp.path();
    const fs::path file = dir / "Calibrat.dat";
    const qv::CalendarDate date{2026, 7, 9};
    int accepted = 0, refused = 0;
    for (unsigned seed = 1; seed <= 1500; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // A fresh generator per seed makes a failing seed repeatable without running those before
        // it.
        const qv::Calibration cal = Generator(seed).calibration();
        // The file of the previous seed has to go first, or the check that a refusal writes
        // nothing would find it.
        fs::remove(file);
        // The fault list gives the expected verdict, and the writer is then held to it in both
        // directions.
        const std::vector<qv::CalibrationFault> faults = qv::calibrationFaults(cal);
        const qv::FileResult written = qv::writeCalibration(file, cal, date);
        if (faults.empty()) {
            ++accepted;
            ASSERT_TRUE(written) << written.error;
            expectEveryReaderAgrees(cal, file, date);
        } else {
            ++refused;
            EXPECT_FALSE(written);
            EXPECT_FALSE(fs::exists(file)) << "nothing is written";
            // The error has to contain the first fault; the others need not appear in it.
            EXPECT_NE(written.error.find(faults.front().text()), std::string::npos)
                << written.error;
            for (const qv::CalibrationFault& f : faults) {
                EXPECT_GE(f.line, 1);
                // The longest file has 82 lines: 67 without points, plus five points for each of
                // three tracers.
                EXPECT_LE(f.line, 82);
                EXPECT_FALSE(f.reason.empty());
            }
        }
        // Stops at the first failing seed, so that one mistake does not fill the output up to 1500
        // times.
        if (HasFailure()) break;
    }
    // Both paths were walked often enough to mean something.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}

}  // namespace

/*
 * Checks the text of data files at two levels: single record lines, and whole files put together
 * by the writer. Lines from the fast formatter are compared with those of a reference formatter,
 * first on chosen values and then on random ones. The random generators have fixed seeds, so a
 * failure comes back on the next run. The file tests open a writer, add records, commit and only
 * then read the result, and they pin the header, the line ends and the columns that readers of
 * these files count on.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "flash/core/flash_datafile.h"
#include "flash/core/flash_settings.h"
#include "tests/fixtures/record_line_reference.h"
#include "tests/support/files.h"

namespace {

// A record with the same number in each of its eight float fields, so one value is tried in every
// column at once. Tests that need more change single fields afterwards.
flash::RecordValues values(int m, float all) {
    flash::RecordValues v;
    v.number = m;
    v.time = "17/12/14-08:11:13";
    v.rFlag = 1;
    for (float& n : v.net) n = all;
    v.baseline = v.battery = v.temperature = v.conductivity = all;
    return v;
}

TEST(flashRecordLine, FastFormatterPrintsWhatPrintfPrints) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float cases[] = {0.0f,      -0.0f,     0.005f,  0.015f,       0.125f,  0.375f,
                           -0.125f,   2.675f,    1.005f,  -1.005f,      0.0045f, 0.0005f,
                           0.001f,    -0.001f,   -0.004f, 9.765625f,    99.995f, 999.995f,
                           12345.67f, -1234.56f, 1e7f,    123456789.0f, 3.4e38f, -3.4e38f,
                           1e-40f,    inf,       -inf,    nan,          -nan,    0.95f};
    for (float f : cases) {
        // The number column is five wide: 99999 just fills it, and 100000 pushes the rest of the
        // line to the right.
        for (int m : {1, 99999, 100000, -5}) {
            const flash::RecordValues v = values(m, f);
            EXPECT_EQ(flash::recordLine(v), flash::recordLineReference(v)) << f << " m=" << m;
        }
    }
    // Random values over the range of the signals.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> signal(-20000.0f, 20000.0f);
    for (int i = 0; i < 20000; ++i) {
        flash::RecordValues v = values(i, 0.0f);
        for (float& n : v.net) n = signal(random);
        v.baseline = signal(random);
        // The divisors bring each column to a likely size: battery within 20, temperature within
        // 200 and conductivity within 2.
        v.battery = signal(random) / 1000;
        v.temperature = signal(random) / 100;
        v.conductivity = signal(random) / 10000;
        ASSERT_EQ(flash::recordLine(v), flash::recordLineReference(v)) << i;
    }
    // Random bit patterns: every exponent, subnormals, huge values, NaN payloads.
    std::uniform_int_distribution<uint32_t> bits;
    // The default range of the distribution covers all 32-bit values.
    for (int i = 0; i < 100000; ++i) {
        flash::RecordValues v = values(1, 0.0f);
        float* slots[] = {&v.net[0],   &v.net[1],  &v.net[2],      &v.net[3],
                          &v.baseline, &v.battery, &v.temperature, &v.conductivity};
        for (float* f : slots) {
            const uint32_t b = bits(random);
            // Copying the bytes gives the float exactly this pattern; a conversion from the
            // integer would give its numeric value instead.
            std::memcpy(f, &b, sizeof b);
        }
        // ASSERT ends the test at the first mismatch, where EXPECT could print thousands.
        ASSERT_EQ(flash::recordLine(v), flash::recordLineReference(v)) << i;
    }
    // Record numbers and R flags of every width, and negative ones.
    for (int m : {0, 9, 10, 99999, 100000, 123456789, INT_MAX, -1, INT_MIN}) {
        for (int r : {0, 1, 9, 10, 12345, -1, INT_MIN}) {
            flash::RecordValues v = values(m, 1.25f);
            v.rFlag = r;
            EXPECT_EQ(flash::recordLine(v), flash::recordLineReference(v)) << m << " r=" << r;
        }
    }
    // Halves of the last place, exactly representable: ties go to even, as printf does.
    for (int k = -4000; k <= 4000; ++k) {
        // Eighths have at most three decimals and are exact in a float. In a column with two
        // decimals 0.125 lies halfway and becomes 0.12, and 0.375 becomes 0.38.
        const flash::RecordValues v = values(1, static_cast<float>(k) / 8.0f);
        ASSERT_EQ(flash::recordLine(v), flash::recordLineReference(v)) << k;
    }
}

// The line is 103 characters long whatever it holds: a field that outgrows its width moves the
// later ones right, and what passes the end is cut off.
TEST(flashRecordLine, ColumnsAndCuts) {
    flash::RecordValues v = values(1, 0.0f);
    v.rFlag = 0;
    v.net[0] = 1.5f;
    v.conductivity = 0.45f;
    const std::string line = flash::recordLine(v);
    ASSERT_EQ(line.size(), 103u);
    EXPECT_EQ(line.substr(0, 5), "    1");
    EXPECT_EQ(line.substr(6, 17), "17/12/14-08:11:13");
    EXPECT_EQ(line[8], '/');
    EXPECT_EQ(line[11], '/');
    EXPECT_EQ(line[14], '-');
    EXPECT_EQ(line[17], ':');
    EXPECT_EQ(line[20], ':');
    EXPECT_EQ(line[24], '0');
    EXPECT_EQ(line.substr(26, 7), "   1.50");
    EXPECT_EQ(line.substr(93, 10), "     0.450");

    // Record 100000 moves everything one place right and cuts the last character.
    v.number = 100000;
    const std::string wide = flash::recordLine(v);
    ASSERT_EQ(wide.size(), 103u);
    EXPECT_EQ(wide.substr(0, 7), "100000 ");
    // The conductivity began at column 93 and now begins at 94, so its last digit is lost: 0.450
    // reads 0.45.
    EXPECT_EQ(wide.substr(94, 9), "     0.45");

    // A signal of 12345.67 in "Tracer 1" takes eight places.
    v.number = 1;
    v.net[0] = 12345.67f;
    const std::string pushed = flash::recordLine(v);
    ASSERT_EQ(pushed.size(), 103u);
    EXPECT_EQ(pushed.substr(26, 8), "12345.67");
    EXPECT_EQ(pushed.substr(94, 9), "     0.45");
}

// Lines are built in place in the writer's buffer: the longest ones, and many of them across
// its flushes, come out as printf writes them.
TEST(flashDataFile, WideLinesAcrossTheWriteBuffer) {
    TempDir dir;
    flash::DataFileWriter out;
    ASSERT_TRUE(out.open(dir / "wide.mv", "TITLE"));
    flash::DecoderState s = flash::startState(0);
    std::mt19937 random(11);
    std::uniform_int_distribution<uint32_t> bits;
    std::string expected =
        "TITLE\r\n" + flash::underline() + "\r\n" + std::string(flash::kColumnsLine) + "\r\n";
    for (int m = 1; m <= 3000; ++m) {
        // The state holds raw readings where a record line has battery and temperature, so those
        // two are filled in through `readings`.
        float* slots[] = {&s.net[0],   &s.net[1],      &s.net[2],      &s.net[3],
                          &s.baseline, &s.readings[0], &s.readings[1], &s.conductivity};
        for (float* f : slots) {
            const uint32_t b = bits(random);
            std::memcpy(f, &b, sizeof b);
            // Every third record gets the largest magnitudes in all eight fields, negative for odd
            // numbers such as 3 and positive for even ones such as 6.
            if (m % 3 == 0) *f = (m % 2 ? -3.4e38f : 3.4e38f);  // the widest fields
        }
        // INT_MIN + 5 is -2147483643, eleven characters in a column meant for five.
        const int number = m % 5 == 0 ? INT_MIN + m : m;
        out.record(number, s);
        // Both sides go through recordValues, so a difference can only come from the formatting or
        // the buffering.
        expected += flash::recordLineReference(flash::recordValues(number, s)) + "\r\n";
    }
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(readFile(dir / "wide.mv"), expected);
}

TEST(flashDataFile, HeaderLinesAndCrLf) {
    TempDir dir;
    flash::DataFileWriter out;
    ASSERT_TRUE(out.open(dir / "a.mv", flash::dataFileTitle("ABC")));
    flash::DecoderState s = flash::startState(0);
    out.record(1, s);
    ASSERT_TRUE(out.commit());
    const std::string text = readFile(dir / "a.mv");
    const auto lines = crlfLines(text);
    // Title, underline, column names and one record: tests that read records skip the first three.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "                           QORVENT Fluorometer   ABC -   Signals in mV");
    EXPECT_EQ(lines[1], "                           -------------------------------------------");
    EXPECT_EQ(lines[2],
              "    #  Time             R  Tracer 1  Tracer 2  Tracer 3 Turbidity  Baseline Battery "
              "V     T    Conductiv");
    // The column names are one character longer than a record line.
    EXPECT_EQ(lines[2].size(), 104u);
    EXPECT_EQ(lines[3].size(), 103u);
    // The last line ends in CR LF like the others.
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

}  // namespace

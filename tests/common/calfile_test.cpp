/*
 * Pins down the calibration file as the writer lays it out, byte for byte, and which contents it
 * refuses to write. The layout tests format a sample, split the text with lines() and compare
 * single lines by index, so got[n] is line n + 1 of the file. The file length depends on the
 * points: 67 lines without any and one more for each point. The last test goes through
 * writeCalibration on a real file, where a refusal must leave the earlier contents untouched.
 */
#include "common/calfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "tests/support/files.h"

namespace {

// Every lamp and curve cell is filled, which gives the longest layout, and the values are exact at
// two decimals, so the expected text involves no rounding. The edits in the tests below start from
// this valid state.
qv::Calibration sample() {
    qv::Calibration cal;
    cal.identifier = "A123";
    cal.standardNames = {"Water", "Uranine", "Rhodamine", "Tinopal", "1", "10", "100"};
    for (int n = 0; n < qv::kLamps; ++n)
        for (int k = 0; k < qv::kStandards; ++k) cal.lamp[n][k] = 10.0f * k + n + 0.25f;
    // For example row 4 of tracer 3 holds 1.5 * 5 + 2 = 9.5, written as "-5    9.50".
    for (int row = 0; row < qv::kDecades; ++row)
        for (int t = 0; t < qv::kTracers; ++t) cal.curve[row][t] = 1.5f * (row + 1) + t;
    cal.serialPort = 1;
    cal.lampCount = 4;
    cal.relay = 0;
    cal.tracerConcentration = 100.0f;
    cal.conductimeter = {1.0f, 25.0f, 0.021f, 0.5f};
    cal.nonLinearity = {0.0f, 1.0f, 0.0f};
    cal.loggerType = 0;
    return cal;
}

// Splits at CR LF and drops the line ends. Text that ends in CR LF gives no empty last entry, so
// the size is the number of lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
        // Without this exit npos + 2 would wrap to 1 and the loop would start over near the
        // beginning of the text.
        if (end == std::string::npos) break;
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

const qv::CalendarDate kDate{2006, 3, 14};

TEST(CalibrationWriter, LaysOutACompleteFileToTheByte) {
    // The parentheses matter: with braces the string would hold the two characters with codes 79
    // and 45.
    const std::string dashes(79, '-');
    std::vector<std::string> expected = {
        "               Calibration constants  -  QORVENT-9 fluorometer A123",
        "               --------------------------------------------------",
        "                           Last calibration: 060314",
        "                                 Values in mV",
        "",
        ""};
    // The turbidity standards are stored as bare numbers, and the writer adds the unit.
    const char* names[] = {"Water", "Uranine", "Rhodamine", "Tinopal",
                           "1 NTU", "10 NTU",  "100 NTU"};
    // One row per standard and one column per lamp: L2 of the second standard is 10 * 1 + 1 + 0.25
    // = 11.25.
    const char* lamps[7][4] = {{"L1    0.25", "L2    1.25", "L3    2.25", "L4    3.25"},
                               {"L1   10.25", "L2   11.25", "L3   12.25", "L4   13.25"},
                               {"L1   20.25", "L2   21.25", "L3   22.25", "L4   23.25"},
                               {"L1   30.25", "L2   31.25", "L3   32.25", "L4   33.25"},
                               {"L1   40.25", "L2   41.25", "L3   42.25", "L4   43.25"},
                               {"L1   50.25", "L2   51.25", "L3   52.25", "L4   53.25"},
                               {"L1   60.25", "L2   61.25", "L3   62.25", "L4   63.25"}};
    for (int k = 0; k < 7; ++k) {
        expected.push_back(dashes);
        expected.push_back(names[k]);
        for (auto* l : lamps[k]) expected.push_back(l);
    }
    expected.push_back(
        "----------------Programme parameters (must start on 1st column)----------------");
    expected.push_back("1               Serial port in use (usually 1)");
    // The label is the row minus 9, so rows 0 to 4 become -9 to -5. Tracer 2 in row 0 holds 1.5 *
    // 1 + 1 = 2.50.
    const char* points[3][5] = {
        {"-9    1.50", "-8    3.00", "-7    4.50", "-6    6.00", "-5    7.50"},
        {"-9    2.50", "-8    4.00", "-7    5.50", "-6    7.00", "-5    8.50"},
        {"-9    3.50", "-8    5.00", "-7    6.50", "-6    8.00", "-5    9.50"}};
    for (int t = 0; t < 3; ++t) {
        // Tracers count from 0 in the arrays and from 1 in the file.
        expected.push_back("----------------Full calibration of tracer " + std::to_string(t + 1) +
                           "-----------------------------------");
        expected.push_back("5               Number of calibration lines, increasing concentration");
        for (auto* p : points[t])
            expected.push_back(std::string(p) + "      log(ppb) & signal (mV)");
    }
    for (const char* text : {"4               Number of lamps (2 to 4)",
                             "0               Relay programming (no=0 yes=1)",
                             "100.0           Tracer concentration (ppb) used in L1 to L4 lines"}) {
        expected.push_back(dashes);
        expected.push_back(text);
    }
    expected.push_back(dashes);
    // The four conductimeter values have different numbers of decimals: one, one, three and five.
    expected.push_back("   1.0  25.0 0.021  0.50000   FL Conductimeter gain, T compensation");
    expected.push_back(" 0.0000  1.0000  0.0000       Non-linearity correction");
    expected.push_back(dashes);
    expected.push_back("0               1= no datalogger 0= with datalogger");

    const auto got = lines(qv::formatCalibration(sample(), kDate));
    // The size is asserted first, so that a missing or extra line is reported as such before the
    // contents are compared.
    ASSERT_EQ(got.size(), 82u);
    EXPECT_EQ(got, expected);
    // Lengths are in bytes, which equals columns here because the sample is plain ASCII.
    for (const auto& l : got) EXPECT_LE(l.size(), 79u) << l;
}

TEST(CalibrationWriter, FileWithoutPointsHas67Lines) {
    auto cal = sample();
    cal.curve = {};
    const auto got = lines(qv::formatCalibration(cal, kDate));
    ASSERT_EQ(got.size(), 67u);
    // A tracer without points keeps its heading and its count line, with a count of 0.
    EXPECT_EQ(got[51], "0               Number of calibration lines, increasing concentration");
}

TEST(CalibrationWriter, LeavesOutZeroPointsAndWritesTheRestByExponent) {
    auto cal = sample();
    cal.curve = {};
    // Row 3 is set before row 0, yet the file has to list -9 before -6.
    cal.curve[3][1] = 77.0f;  // 1 ppm of tracer 2
    cal.curve[0][1] = 11.0f;  // 1 ppb of tracer 2
    const auto got = lines(qv::formatCalibration(cal, kDate));
    // The 67 lines of a file without points, plus the two set above.
    ASSERT_EQ(got.size(), 69u);
    // Tracer 1 has no points and takes just its heading and count, at indexes 50 and 51, so tracer
    // 2 starts at 52.
    EXPECT_EQ(got[52],
              "----------------Full calibration of tracer 2-----------------------------------");
    EXPECT_EQ(got[53], "2               Number of calibration lines, increasing concentration");
    EXPECT_EQ(got[54], "-9   11.00      log(ppb) & signal (mV)");
    EXPECT_EQ(got[55], "-6   77.00      log(ppb) & signal (mV)");
}

TEST(CalibrationWriter, TwoDigitSerialPortShiftsItsText) {
    auto cal = sample();
    cal.serialPort = 12;
    const auto got = lines(qv::formatCalibration(cal, kDate));
    // The run of blanks after the number keeps its length, so the text moves one column to the
    // right.
    EXPECT_EQ(got[49], "12               Serial port in use (usually 1)");
}

TEST(CalibrationWriter, DateLineComesFromTheGivenDate) {
    const auto got = lines(qv::formatCalibration(sample(), {2026, 12, 1}));
    // The date is written as two digits each for year, month and day; 2026-12-01 becomes 261201,
    // with the day padded.
    EXPECT_EQ(got[2], "                           Last calibration: 261201");
}

// Every wide value keeps a blank after its label, so the positional reader finds two tokens.
TEST(CalibrationWriter, WideSignalsStaySeparateTokens) {
    struct Case {
        float value;
        const char* lamp;
        const char* point;
    } cases[] = {
        {9999.99f, "L1 9999.99", "-9 9999.99"},
        {12345.67f, "L1 12345.67", "-9 12345.67"},
        {-999.99f, "L1 -999.99", "-9 -999.99"},
        {-1234.50f, "L1 -1234.50", "-9 -1234.50"},
    };
    // A short value is padded to eight places, as in "L1    0.25". 12345.67 fills all eight by
    // itself, so without a blank of its own it would run into the label as "L112345.67".
    for (const auto& c : cases) {
        auto cal = sample();
        // The same value goes into a lamp line and a point line, as both have a label in front of
        // the number.
        cal.lamp[0][0] = c.value;
        cal.curve = {};
        cal.curve[0][0] = c.value;
        const auto got = lines(qv::formatCalibration(cal, kDate));
        EXPECT_EQ(got[8], c.lamp);
        EXPECT_EQ(got[52], std::string(c.point) + "      log(ppb) & signal (mV)");
        // Splits at blanks as a token reader does. If the label and number touched, the label
        // would swallow both and number would stay 0.
        std::istringstream tokens(got[8]);
        std::string label;
        double number = 0;
        tokens >> label >> number;
        EXPECT_EQ(label, "L1");
        // Two decimals may move a value by up to 0.005; the rest of the tolerance is for float
        // precision.
        EXPECT_NEAR(number, c.value, 0.006);
    }
}

// A gap is an empty row between two filled ones: rows 0, 1 and 3 miss row 2. Starting late or
// ending early is fine, and so is a single point, but a tracer without points is listed too.
TEST(CalibrationWriter, FindsTracersWithGapsOrNoPoints) {
    struct Case {
        std::vector<int> rows;
        bool gap;
    } cases[] = {
        {{0, 1, 3}, true}, {{1, 2, 3}, false}, {{}, true},
        {{2}, false},      {{0, 4}, true},     {{0, 1, 2, 3, 4}, false},
    };
    for (const auto& c : cases) {
        qv::Calibration cal;
        for (int row : c.rows) cal.curve[row][1] = 5.0f;
        // One point each is enough to keep tracers 1 and 3 off the list, which would otherwise
        // name them for having none.
        cal.curve[2][0] = cal.curve[2][2] = 1.0f;  // the other tracers are fine
        // The result holds array indexes, so the 1 expected below stands for tracer 2 of the file.
        const auto gaps = qv::tracersWithGaps(cal);
        EXPECT_EQ(gaps, c.gap ? std::vector<int>{1} : std::vector<int>{}) << c.rows.size();
    }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The writer refuses what some reader would read back otherwise, naming the line it would stand
// on, and leaves an earlier file as it was. (With every point present, as in sample(), tracer 1's
// points are lines 53-57, the lamp count line 73 and the logger type line 82.)
TEST(CalibrationWriter, RefusesWhatCannotBeReadBackTheSame) {
    const TempDir temp;
    const fs::path dir = temp.path();
    const fs::path file = dir / "Calibrat.dat";
    // A valid file has to exist first; its bytes are compared again after each refusal.
    ASSERT_TRUE(qv::writeCalibration(file, sample(), {2026, 12, 14}));
    const std::string earlier = readFile(file);
    struct Case {
        const char* name;
        // A plain function pointer, which accepts the lambdas below as long as they capture
        // nothing.
        void (*change)(qv::Calibration&);
        const char* message;
    };
    // Static, so that the lambda can use it without a capture; a capture would stop it from
    // converting to the function pointer.
    static const float kNan = std::nanf("");
    const Case cases[] = {
        {"empty identifier", [](qv::Calibration& c) { c.identifier = ""; },
         "line 1: the instrument identifier \"\" is empty"},
        {"identifier with a blank", [](qv::Calibration& c) { c.identifier = "A 1"; },
         "line 1: the instrument identifier \"A 1\" holds a blank"},
        {"identifier with a binary byte", [](qv::Calibration& c) { c.identifier = "A\x01\xff"; },
         "line 1: the instrument identifier \"A\\x01\\xFF\" holds"},
        {"identifier of 16 characters",
         [](qv::Calibration& c) { c.identifier = "ABCDEFGHIJKLMNOP"; }, "more than 15"},
        {"empty water name", [](qv::Calibration& c) { c.standardNames[0] = ""; },
         "line 8: the name of the water blank \"\" is empty"},
        {"name with a blank", [](qv::Calibration& c) { c.standardNames[1] = "Rhodamine WT"; },
         "line 14: the name of tracer 1 \"Rhodamine WT\" holds a blank"},
        {"name with a control character",
         [](qv::Calibration& c) { c.standardNames[6] = "1\x1b[2J"; },
         "line 44: the name of turbidity 100 NTU \"1\\x1B[2J\" holds a control"},
        {"name of 15 characters",
         [](qv::Calibration& c) { c.standardNames[2] = "ABCDEFGHIJKLMNO"; },
         "line 20: the name of tracer 2 \"ABCDEFGHIJKLMNO\" has 15 characters, more than 14"},
        {"name the configurator would take for its logger line",
         [](qv::Calibration& c) { c.standardNames[3] = "datalogger"; }, "line 26:"},
        {"serial port left at its start value", [](qv::Calibration& c) { c.serialPort = -1; },
         "line 50: the serial port -1 lies outside 0 to 256"},
        {"lamp count of two digits", [](qv::Calibration& c) { c.lampCount = 10; }, "line 73:"},
        {"relay of 2", [](qv::Calibration& c) { c.relay = 2; }, "line 75:"},
        {"logger type of 4", [](qv::Calibration& c) { c.loggerType = 4; },
         "line 82: the logger type 4 lies outside 0 to 3"},
        {"a signal that is not a number", [](qv::Calibration& c) { c.lamp[1][0] = kNan; },
         "line 10: L2 of the water blank is not a number"},
        {"a value too wide for its line", [](qv::Calibration& c) { c.tracerConcentration = 1e30f; },
         "line 77: the tracer concentration is too large for its place"},
        {"a point that rounds to nothing", [](qv::Calibration& c) { c.curve[1][0] = 0.004f; },
         "line 54: the 10 ppb point of tracer 1 (0.004 mV) rounds to 0.00"},
        {"a negative point that rounds to nothing",
         [](qv::Calibration& c) { c.curve[0][0] = -0.001f; }, "line 53:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per case, so that the faults do not add up.
        qv::Calibration cal = sample();
        c.change(cal);
        const qv::FileResult r = qv::writeCalibration(file, cal, {2026, 12, 14});
        EXPECT_FALSE(r);
        EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
        // Each change breaks one rule and must be reported once, so a second message for the same
        // value fails here.
        EXPECT_EQ(qv::calibrationFaults(cal).size(), 1u);
        EXPECT_EQ(readFile(file), earlier);
    }
    // At the edges of what fits: accepted.
    qv::Calibration edge = sample();
    // Exactly 15 characters, the longest identifier accepted; the name on the next line has the 14
    // allowed there.
    edge.identifier = "ABCDEFGHIJKLMNO";
    edge.standardNames[3] = "ABCDEFGHIJKLMN";
    edge.standardNames[2] = "Fluorescéine12";  // 14 characters, 15 bytes
    edge.serialPort = 256;
    edge.lampCount = 9;
    edge.loggerType = 3;
    edge.lamp[0][0] = -99999.99f;
    edge.lamp[1][0] = 3e38f;    // 39 digits: the lamp line still fits
    // Rounds up and so stays a point, unlike the 0.004 refused above.
    edge.curve[0][0] = 0.006f;  // "0.01"
    // The message is built only if the check fails, and so calibrationProblem is dereferenced only
    // when there is a fault to show.
    EXPECT_TRUE(qv::calibrationFaults(edge).empty()) << *qv::calibrationProblem(edge);
    EXPECT_TRUE(qv::writeCalibration(file, edge, {2026, 12, 14}));
}
}  // namespace

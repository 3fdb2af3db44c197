/*
 * Checks that calibration text parses back into the values it was made from, and that doubtful
 * input is reported instead of passing silently. Most tests format sample() into text, change or
 * shorten it, and parse the result, so they depend on the formatter as much as on the reader. The
 * outcome is judged on the values in cal together with the kept, problems and error reports. Line
 * numbers used here count from 1 and hold for the layout that sample() produces, so adding a point
 * to it moves them.
 */
#include "common/calfile_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

qv::Calibration sample() {
    qv::Calibration cal;
    cal.identifier = "QV142";
    // The writer puts " NTU" after the last three names, and the round trip expects them back
    // without it.
    cal.standardNames = {"Water", "Uranine", "Rhodamine", "Tinopal", "1", "10", "100"};
    for (int n = 0; n < qv::kLamps; ++n)
        for (int k = 0; k < qv::kStandards; ++k) cal.lamp[n][k] = 10.0f * k + n + 0.25f;
    // Tracer 1 gets two points, tracer 2 one and tracer 3 one; the other curve cells stay 0, which
    // means no point.
    cal.curve[1][0] = 12.5f;
    cal.curve[2][0] = 125.75f;
    cal.curve[2][1] = 33.0f;
    cal.curve[4][2] = 9999.99f;
    cal.serialPort = 12;
    cal.lampCount = 3;
    cal.relay = 1;
    cal.tracerConcentration = 100.0f;
    cal.conductimeter = {1.5f, 25.0f, 0.021f, 0.5f};
    cal.nonLinearity = {0.125f, 1.0f, -0.5f};
    cal.loggerType = 2;
    return cal;
}

const qv::CalendarDate kDate{2006, 3, 14};

std::string sampleText() { return qv::formatCalibration(sample(), kDate); }

// The text with line `number` (1-based) replaced by `lines` (several lines, or none).
std::string withLine(std::string text, int number, const std::string& lines) {
    // The text must have at least `number` lines ending in a newline: find() gives npos past the
    // last one, and npos + 1 wraps to 0, the start of the text.
    size_t start = 0;
    for (int i = 1; i < number; ++i) start = text.find('\n', start) + 1;
    // The range includes the newline, so `lines` has to bring its own line end, and an empty
    // string removes the line altogether.
    const size_t end = text.find('\n', start) + 1;
    return text.replace(start, end - start, lines);
}

bool mentions(const std::vector<std::string>& list, const std::string& what) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& s) { return s.find(what) != std::string::npos; });
}

// Floats are compared exactly. This works because the sample's values survive the decimals they
// are written with: 9999.99f is written as 9999.99 and parses to the same float.
void expectSame(const qv::Calibration& a, const qv::Calibration& b) {
    EXPECT_EQ(a.identifier, b.identifier);
    EXPECT_EQ(a.standardNames, b.standardNames);
    EXPECT_EQ(a.lamp, b.lamp);
    EXPECT_EQ(a.curve, b.curve);
    EXPECT_EQ(a.serialPort, b.serialPort);
    EXPECT_EQ(a.lampCount, b.lampCount);
    EXPECT_EQ(a.relay, b.relay);
    EXPECT_EQ(a.tracerConcentration, b.tracerConcentration);
    EXPECT_EQ(a.conductimeter, b.conductimeter);
    EXPECT_EQ(a.nonLinearity, b.nonLinearity);
    EXPECT_EQ(a.loggerType, b.loggerType);
}

TEST(CalibrationReader, ReadsBackWhatTheWriterWrote) {
    for (const bool crlf : {true, false}) {
        std::string text = sampleText();
        // Without the carriage returns the same lines end in a bare newline, and the reader has to
        // give the same result.
        if (!crlf) text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        const qv::CalibrationRead read = qv::readCalibrationText(text);
        EXPECT_TRUE(read.clean()) << (read.kept.empty() ? "" : read.kept.front());
        expectSame(read.cal, sample());
    }
}

TEST(CalibrationReader, ReadsTheExampleFileCleanly) {
    const auto read = qv::readCalibrationFile(QORVENT_SOURCE_DIR "/examples/Calibrat.dat");
    EXPECT_TRUE(read.clean());
    EXPECT_EQ(read.cal.identifier, "QV142");
}

// Point lines are placed by their first number alone: row = exponent + 9, truncated.
TEST(CalibrationReader, PlacesPointsByExponent) {
    struct Case {
        const char* name;
        std::string points;  // count line and point lines of tracer 1
        std::array<float, 5> rows;
        bool problem;
    };
    // The end shared by the point lines, with its line break, so that a case spells out just the
    // two numbers.
    const std::string text = "      log(ppb) & signal (mV)\r\n";
    // The rows run from 0 to 4: -8 + 9 = 1 puts 12.50 in row 1, while -10 gives -1 and -4 gives 5,
    // both outside. The count in a case's first line matches the point lines after it, refused
    // ones included.
    const std::vector<Case> cases = {
        {"minus 8 fills 10 ppb", "1   n\r\n-8   12.50" + text, {0, 12.5f, 0, 0, 0}, false},
        {"a later line with the same row wins",
         "2   n\r\n-8   12.50" + text + "-8   14.00" + text,
         {0, 14.0f, 0, 0, 0},
         false},
        {"minus 7.0 and minus 7 share a row",
         "2   n\r\n-7.0  1.00" + text + "-7    2.00" + text,
         {0, 0, 2.0f, 0, 0},
         false},
        {"an exponent outside -9..-5 is not stored",
         "2   n\r\n-10   1.00" + text + "-4    2.00" + text,
         {0, 0, 0, 0, 0},
         true},
        {"an exponent beyond int's range is not stored",
         "2   n\r\n1e13  1.00" + text + "nan   2.00" + text,
         {0, 0, 0, 0, 0},
         true},
    };
    // Lines 52 to 54 hold tracer 1's count and its two points in the sample.
    for (const Case& c : cases) {
        std::string file = withLine(sampleText(), 53, "");
        file = withLine(file, 53, "");
        file = withLine(file, 52, c.points);
        const auto read = qv::readCalibrationText(file);
        for (int row = 0; row < qv::kDecades; ++row)
            EXPECT_EQ(read.cal.curve[row][0], c.rows[row]) << c.name << ", row " << row;
        // A refused point must still use up its line; otherwise tracer 2 would start reading in
        // the wrong place.
        EXPECT_EQ(read.cal.curve[2][1], 33.0f) << c.name << ": tracer 2 still in step";
        EXPECT_EQ(read.cal.loggerType, 2) << c.name;
        EXPECT_EQ(!read.problems.empty(), c.problem) << c.name;
    }
}

TEST(CalibrationReader, KeepsALampCountOutsideTwoToFour) {
    qv::Calibration cal = sample();
    cal.lampCount = 5;
    const auto read = qv::readCalibrationText(qv::formatCalibration(cal, kDate));
    EXPECT_EQ(read.cal.lampCount, 5);
    // An odd count is stored as read, and the range is a separate question for the caller.
    EXPECT_FALSE(read.lampCountInRange());
    EXPECT_EQ(read.cal.loggerType, 2);
}

TEST(CalibrationReader, ReportsWhatAShortFileLeftAtItsStartValues) {
    const std::string text = sampleText();
    // Up to the end of the seventh standard block, line 48.
    size_t cut = 0;
    // Six heading lines and seven blocks of six lines make 48.
    for (int i = 0; i < 48; ++i) cut = text.find('\n', cut) + 1;
    const auto read = qv::readCalibrationText(text.substr(0, cut));
    // The last value before the cut: 10 * 6 + 3 + 0.25 = 63.25.
    EXPECT_EQ(read.cal.lamp[3][6], sample().lamp[3][6]);
    EXPECT_EQ(read.cal.serialPort, -1);
    EXPECT_EQ(read.cal.lampCount, 0);
    EXPECT_EQ(read.cal.loggerType, 0);
    // The list follows the order of the file, so its front is the first value that was missing.
    EXPECT_EQ(read.kept.front(), "serial port");
    EXPECT_TRUE(mentions(read.kept, "logger type"));
    EXPECT_TRUE(mentions(read.problems, "ends before"));

    const auto empty = qv::readCalibrationText("");
    EXPECT_TRUE(mentions(empty.kept, "instrument identifier"));
    EXPECT_EQ(empty.cal.serialPort, -1);
}

TEST(CalibrationReader, ReportsValuesThatDoNotParse) {
    // Line 10 is "L2" of the water blank.
    const auto read = qv::readCalibrationText(withLine(sampleText(), 10, "L2   abc\r\n"));
    // The bad value stays at 0, and its neighbour L1 is read as usual.
    EXPECT_EQ(read.cal.lamp[1][0], 0.0f);
    EXPECT_EQ(read.kept.front(), "L2 of standard 0");
    EXPECT_EQ(read.cal.lamp[0][0], sample().lamp[0][0]);
}

TEST(CalibrationReader, ShortensLongNamesAndSaysSo) {
    qv::Calibration cal = sample();
    cal.standardNames[1] = "Sulforhodamine-B";  // 16 characters
    // The text comes from formatCalibration, since writeCalibration would refuse a name this long.
    const auto read = qv::readCalibrationText(qv::formatCalibration(cal, kDate));
    EXPECT_EQ(read.cal.standardNames[1], "Sulforhodamine");
    EXPECT_TRUE(mentions(read.problems, "name of standard 1"));
    EXPECT_EQ(read.cal.loggerType, 2);

    // The limit counts characters, not bytes, and a character is never cut in two.
    cal.standardNames[1] = "Fluorescéine12";
    // The first two names have 14 characters in 15 and 16 bytes and stay whole; the third has 15
    // characters and loses its last é. That makes the single problem counted below.
    cal.standardNames[2] = "Fluorescéine1é";
    cal.standardNames[3] = "Fluorescéine12é";
    const auto utf8 = qv::readCalibrationText(qv::formatCalibration(cal, kDate));
    EXPECT_EQ(utf8.cal.standardNames[1], "Fluorescéine12");
    EXPECT_EQ(utf8.cal.standardNames[2], "Fluorescéine1é");
    EXPECT_EQ(utf8.cal.standardNames[3], "Fluorescéine12");
    EXPECT_EQ(utf8.problems.size(), 1u);
}

TEST(CalibrationReader, AMissingIdentifierShiftsTheWholeFile) {
    const auto read = qv::readCalibrationText(withLine(
        sampleText(), 1, "               Calibration constants  -  QORVENT-9 fluorometer\r\n"));
    EXPECT_FALSE(read.clean());
}

TEST(CalibrationReader, AFolderIsNotAFile) {
    const auto read = qv::readCalibrationFile(QORVENT_SOURCE_DIR "/examples");
    // The error is matched by one word, and the values stay at their start values as for an empty
    // text.
    EXPECT_NE(read.error.find("folder"), std::string::npos);
    EXPECT_EQ(read.cal.serialPort, -1);
}

}  // namespace

/*
 * Exercises the calibrator's core in process, without an instrument, on lines, frames and
 * calibration texts built in memory. The tests follow the path of the data: a logger type gives
 * the accepted line lengths, bytes are assembled into lines, a line is decoded into four net
 * signals, frames are averaged and tested for stability, and the means are stored in or cleared
 * from the calibration tables. Each step gets input made for it and not the output of the step
 * before, so a failure points at one step. The last test hands edited calibration texts to the
 * layout check and compares the breaks it returns, in order, by kind and wording.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "calibrator/core/calibration_check.h"
#include "calibrator/core/calibrator_frames.h"
#include "calibrator/core/calibrator_lines.h"
#include "calibrator/core/calibrator_stores.h"

namespace {

using namespace calibrator;

// A lamp block with its four fields, each in its column width.
std::string block(long hi1, long lo1, long hi2, long lo2, const char* tag = "A1") {
    // The widths 2 + 3 + 6 + 5 + 6 make a block of 22 characters. They are minimum widths: a
    // number with more digits is not cut but pushes the later fields out of place, so values must
    // fit, as 100000 does for `lo1` and 99999 for `hi2`.
    char text[64];
    std::snprintf(text, sizeof text, "%2s%3ld%6ld%5ld%6ld", tag, hi1, lo1, hi2, lo2);
    return text;
}

// A line of `length` characters: the prefix, the blocks, then what follows them in a real line.
std::string line(int prefix, const std::string& blocks, size_t length) {
    std::string text = std::string(static_cast<size_t>(prefix), 'P') + blocks + " B 251.37";
    // Four blocks are 88 characters and the tail 9, so even behind a 20-character prefix the text
    // is 117 long; up to 131 or 148 this pads with blanks and cuts nothing.
    text.resize(length, ' ');
    return text;
}

LineEvent feed(LineAssembler& a, const LineFraming& f, std::string_view bytes) {
    // Keeps the last event that is not none: with two line ends in `bytes` the first event is
    // lost, so the CR LF test has to call take() itself.
    LineEvent last = LineEvent::none;
    for (char c : bytes) {
        // The cast keeps bytes from 128 up positive; as negative values they could not be told
        // from read errors such as -99.
        const LineEvent e = a.take(static_cast<unsigned char>(c), f);
        if (e != LineEvent::none) last = e;
    }
    return last;
}

TEST(LineFraming, AcceptsTheTwoLengthsOfEachLoggerType) {
    struct Case {
        int loggerType, prefix, shortLength;
    };
    for (const Case c : {Case{0, 0, 148}, Case{1, 1, 112}, Case{2, 20, 131}, Case{7, 0, 112}}) {
        const LineFraming f = framingFor(c.loggerType);
        EXPECT_EQ(f.prefixLength, c.prefix) << c.loggerType;
        EXPECT_EQ(f.shortLength(), c.shortLength) << c.loggerType;
        // The longer length is one lamp block of 22 characters more: 148 and 170 for type 0, 131
        // and 153 for type 2.
        EXPECT_TRUE(f.accepts(c.shortLength + 22u)) << c.loggerType;
        EXPECT_FALSE(f.accepts(c.shortLength + 1u)) << c.loggerType;
    }
}

TEST(LineAssembler, EndsLinesAndSortsThemByLength) {
    const LineFraming f = framingFor(0);
    struct Case {
        const char* name;
        std::string bytes;
        LineEvent event;
        size_t length;
    };
    // In the control-byte case the bytes 0x01, 0x80, 0xff and the tab do not count: 152 bytes come
    // before the line feed, but the line is 74 + 74 = 148 characters and so a frame.
    const std::vector<Case> cases = {
        {"148 characters and LF", std::string(148, 'x') + "\n", LineEvent::frame, 148},
        {"170 characters and CR", std::string(170, 'x') + "\r", LineEvent::frame, 170},
        {"149 characters", std::string(149, 'x') + "\n", LineEvent::rejected, 149},
        {"the fault line", "CF card error\r", LineEvent::fault, 13},
        {"control bytes and bytes from 128 up are dropped",
         "\x01" + std::string(74, 'x') + "\x80\xff\t" + std::string(74, 'x') + "\n",
         LineEvent::frame, 148},
        {"past the buffer nothing is stored", std::string(400, 'x') + "\n", LineEvent::rejected,
         LineAssembler::kCapacity},
    };
    for (const Case& c : cases) {
        LineAssembler a;
        EXPECT_EQ(feed(a, f, c.bytes), c.event) << c.name;
        // The finished line can still be read after its end, although the receive index is already
        // back at 0 for the next one.
        EXPECT_EQ(a.line().size(), c.length) << c.name;
        EXPECT_EQ(a.receiveIndex(), 0u) << c.name;
    }
}

TEST(LineAssembler, TakesCrLfAsOneLineAndAnIgnoredEmptyOne) {
    const LineFraming f = framingFor(0);
    LineAssembler a;
    int frames = 0, rejected = 0;
    for (char c : std::string(148, 'x') + "\r\n") {
        const LineEvent e = a.take(static_cast<unsigned char>(c), f);
        frames += e == LineEvent::frame;
        rejected += e == LineEvent::rejected;
    }
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(rejected, 1);  // the empty line: nothing is requested for it
    EXPECT_EQ(a.take(-99, f), LineEvent::none) << "a read error is dropped";
}

TEST(FrameProcessor, DecodesNetSignals) {
    struct Case {
        const char* name;
        std::string blocks;
        std::array<float, 4> net;
        int reference;
        int unread = -1;  // the first block that is not a tag and four numbers
    };
    const float k = qv::kMillivoltsPerCount;
    // The product is taken in double and rounded to single precision once. The expected values are
    // compared exactly, so rounding at another point could miss by the last bit.
    auto mv = [k](double count) { return static_cast<float>(k * count); };
    // 99999 * 65536 wraps in 32 bits to -2036400128. (Full-width fields keep one field from
    // running into the next, as blanks before a field do not count towards its width.)
    const float wrapped = static_cast<float>(double{mv(-2036400128.0)} - mv(6653600));
    // The net signal is the second reading minus the first, each high * 65536 + low counts, so
    // block(1, 0, 2, 0) leaves 65536 counts. In the wrapping case the first reading is 100 * 65536
    // + 100000 = 6653600. A difference of 0 becomes 0.01. In the "abc" case reading stops at the
    // bad field, so the 2 after it counts as 0 as well: 0 - 65536 counts give -9.765625 and not a
    // positive signal.
    const std::vector<Case> cases = {
        {"one count of 65536 is 9.765625 mV",
         block(1, 0, 2, 0) + block(0, 0, 0, 1000) + block(0, 0, 0, 2000) + block(0, 0, 0, 10),
         {9.765625f, mv(1000), mv(2000), mv(10)},
         0},
        {"equal readings give 0.01",
         block(3, 5, 3, 5) + block(3, 5, 3, 5) + block(0, 0, 0, 0) + block(1, 1, 1, 1),
         {0.01f, 0.01f, 0.01f, 0.01f},
         0},
        {"a tie keeps the lower channel",
         block(0, 0, 0, 50) + block(0, 0, 0, 70) + block(0, 0, 0, 70) + block(0, 0, 0, 10),
         {mv(50), mv(70), mv(70), mv(10)},
         1},
        {"products wrap in 32 bits",
         block(100, 100000, 99999, 0) + block(0, 0, 0, 0) + block(0, 0, 0, 0) + block(0, 0, 0, 0),
         {wrapped, 0.01f, 0.01f, 0.01f},
         1},
        {"fields that do not parse count as 0",
         "A1  1   abc  2     0" + std::string(2, ' ') + block(0, 0, 0, 0) + block(0, 0, 0, 0) +
             block(0, 0, 0, 0),
         {-9.765625f, 0.01f, 0.01f, 0.01f},
         1,
         0},
        {"a block cut short after its first reading",
         block(0, 0, 0, 50) + block(0, 0, 0, 70) + "A3  0     0" + std::string(11, ' ') +
             block(0, 0, 0, 10),
         {mv(50), mv(70), 0.01f, mv(10)},
         1,
         2},
        {"no positive net signal: no reference",
         block(1, 0, 0, 0) + block(1, 0, 0, 0) + block(1, 0, 0, 0) + block(1, 0, 0, 0),
         {-9.765625f, -9.765625f, -9.765625f, -9.765625f},
         -1},
    };
    for (const Case& c : cases) {
        // The same blocks must decode alike with no prefix and behind the 20 characters of type 2;
        // a decoder that ignored the prefix would fail the second round.
        for (const int loggerType : {0, 2}) {
            const LineFraming f = framingFor(loggerType);
            const Frame frame =
                decodeFrame(line(f.prefixLength, c.blocks, f.shortLength()), f.prefixLength);
            EXPECT_EQ(frame.net, c.net) << c.name;
            EXPECT_EQ(frame.reference, c.reference) << c.name;
            EXPECT_EQ(frame.unreadBlock, c.unread) << c.name;
        }
    }
}

TEST(FrameProcessor, ShowsTheFourSignalsTenWide) {
    Frame f;
    f.net = {150.0f, 0.01f, -3.456f, 12345.678f};
    EXPECT_EQ(signalsText(f), "    150.00\n      0.01\n     -3.46\n  12345.68\n");
}

TEST(StabilityTest, AsksOnlyAboveFivePercent) {
    struct Case {
        float largest, mean;
        int deviation;
        bool ask;
    };
    // The difference is cut to whole mV before it is divided by the largest signal. For 200.4
    // against 189.9 that is 10.5 cut to 10, and 10 / 200.4 = 0.0499 does not ask; against 189.4 it
    // is 11 / 200.4 = 0.0549, which does.
    const std::vector<Case> cases = {
        {200.4f, 190.9f, 9, false},  {200.4f, 190.0f, 10, false},
        {200.4f, 189.9f, 10, false},                              // 10.5 truncated
        {200.4f, 189.4f, 11, true},  {200.4f, 211.5f, 11, true},  // 11.1 below: absolute
        {200.0f, 190.0f, 10, true},  // 10 / 200 is 0.05 in double, above it in single precision
        {200.4f, 200.4f, 0, false},  // the first frame after a reset
    };
    for (const Case& c : cases) {
        Frame frame;
        frame.net = {c.largest, 1.0f, 1.0f, 1.0f};
        frame.largest = c.largest;
        frame.reference = 0;
        RunningMean mean;
        mean.frames = 1;
        mean.sums = {c.mean, 1.0f, 1.0f, 1.0f};
        const Stability s = testStability(frame, mean);
        EXPECT_EQ(s.deviation, c.deviation) << c.largest << " against " << c.mean;
        EXPECT_EQ(s.ask, c.ask) << c.largest << " against " << c.mean;
    }
    Frame negative;
    // -1 says that no signal was positive. It must not be used as an index, and without a
    // reference there is nothing to ask about.
    negative.reference = -1;
    RunningMean mean;
    mean.add(negative);
    EXPECT_FALSE(testStability(negative, mean).ask);
}

TEST(RunningMean, SumsInSinglePrecisionAndDividesByTheFrames) {
    RunningMean mean;
    Frame f;
    f.net = {0.1f, 1.0f, 2.0f, 3.0f};
    for (int i = 0; i < 3; ++i) mean.add(f);
    EXPECT_EQ(mean.frames, 3);
    EXPECT_EQ(mean.sums[0], 0.1f + 0.1f + 0.1f);
    EXPECT_EQ(mean.mean(0), static_cast<float>(static_cast<double>(0.1f + 0.1f + 0.1f) / 3));
    mean.reset();
    EXPECT_EQ(mean.frames, 0);
    // With no frames the mean is 0 and not 0 / 0.
    EXPECT_EQ(mean.mean(0), 0.0f);
}

// Fills both tables with values that all differ within their table and are never 0, so a store to
// the wrong cell shows and a cleared point can be told from one left alone. For example,
// lamp[1][2] is 1021 and curve[2][1] is 301.
qv::Calibration tables() {
    qv::Calibration cal;
    for (int n = 0; n < qv::kLamps; ++n)
        for (int k = 0; k < qv::kStandards; ++k) cal.lamp[n][k] = 1000.0f + 10 * k + n;
    for (int row = 0; row < qv::kDecades; ++row)
        for (int t = 0; t < qv::kTracers; ++t) cal.curve[row][t] = 100.0f * (row + 1) + t;
    return cal;
}

TEST(StoreRules, StoreTheMeanWhereTheCodeSays) {
    RunningMean mean;
    mean.frames = 2;
    mean.sums = {20.0f, 40.0f, 60.0f, 80.0f};  // means 10, 20, 30, 40
    struct Case {
        const char* name;
        int selected, code;
        std::vector<std::pair<int, int>> lampsChanged;  // (lamp index, standard)
        int row, tracer;
        float point;
    };
    // Rows 0 to 4 are the decades from 1 ppb to 10 ppm, and tracer t takes its point from lamp t:
    // ppm10 with tracer 3 puts the mean 30 in row 4. For a tracer, kLampCode also writes row 2,
    // its 100 ppb point. Row -1 means that no point is stored.
    const std::vector<Case> cases = {
        {"water: lamps only", 0, kLampCode, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, -1, 0, 0},
        {"tracer 2: lamps and its 100 ppb point",
         2,
         kLampCode,
         {{0, 2}, {1, 2}, {2, 2}, {3, 2}},
         2,
         2,
         20.0f},
        {"turbidity 10 NTU: lamps of standard 5",
         5,
         kLampCode,
         {{0, 5}, {1, 5}, {2, 5}, {3, 5}},
         -1,
         0,
         0},
        {"ppm10 with tracer 3: row 4 from lamp 3", 3, k10ppmCode, {}, 4, 3, 30.0f},
        {"ppb1 with tracer 1: row 0 from lamp 1", 1, k1ppbCode, {}, 0, 1, 10.0f},
        {"a decade without a tracer stores nothing", 4, k10ppbCode, {}, -1, 0, 0},
    };
    for (const Case& c : cases) {
        qv::Calibration cal = tables();
        const qv::Calibration before = cal;
        const Stored s = storeFrame(cal, c.selected, c.code, mean);
        EXPECT_EQ(s.row, c.row) << c.name;
        qv::Calibration expected = before;
        for (auto [n, k] : c.lampsChanged) expected.lamp[n][k] = mean.mean(n);
        if (c.row >= 0) expected.curve[c.row][c.tracer - 1] = c.point;
        // Whole tables are compared, so a value stored in some other cell fails the test too.
        EXPECT_EQ(cal.lamp, expected.lamp) << c.name;
        EXPECT_EQ(cal.curve, expected.curve) << c.name;
    }
}

TEST(StoreRules, RightClicksClearTheDecadeAndThoseBeyondIt) {
    struct Case {
        int code;
        std::vector<int> rows;
    };
    // The rows are reported from the clicked decade outwards, away from 100 ppb in row 2, which
    // stays in each case: 10 ppb clears row 1 and then 0, 1 ppm clears row 3 and then 4. Clearing
    // outwards opens no gap between the points that remain.
    for (const Case& c : {Case{k1ppbCode, {0}}, Case{k10ppbCode, {1, 0}}, Case{k1ppmCode, {3, 4}},
                          Case{k10ppmCode, {4}}, Case{kLampCode, {}}}) {
        qv::Calibration cal = tables();
        EXPECT_EQ(clearPoints(cal, 2, c.code), c.rows) << c.code;
        for (int row = 0; row < qv::kDecades; ++row) {
            const bool cleared = std::find(c.rows.begin(), c.rows.end(), row) != c.rows.end();
            EXPECT_EQ(cal.curve[row][1] == 0.0f, cleared) << c.code << " row " << row;
            EXPECT_NE(cal.curve[row][0], 0.0f) << "other tracers stay";
        }
    }
    qv::Calibration cal = tables();
    EXPECT_TRUE(clearPoints(cal, 0, k1ppbCode).empty()) << "no tracer selected";
}

TEST(StoreRules, TracerNamesMustBeOneShortToken) {
    // The limit counts characters: "é" is two bytes of UTF-8 but one character.
    for (const char* good : {"Sulforhodamine", "Fluorescéine12", "Éosine-Y"})
        EXPECT_EQ(tracerNameProblem(good), "") << good;
    // "Fluorescéine123" is 15 characters, one over the limit. "mydatalogger" and "---" are short
    // single words and are refused all the same.
    for (const char* bad : {"", "Acid red", "Sulforhodamine-B", "Fluorescéine123", "mydatalogger",
                            "a\tb", "a\x01b", "---"})
        EXPECT_NE(tracerNameProblem(bad), "") << bad;
}

}  // namespace

namespace {

// How each break bears on the store: a file that reads as it says but is not in the file's own
// layout is a change, written as the store lays it out; one read otherwise than it says is
// misread.
TEST(LayoutCheck, TellsChangesOfTheStoreFromMisreadings) {
    qv::Calibration cal;
    cal.identifier = "QV142";
    cal.standardNames = {"Water", "Uranine", "Rhodamine", "Tinopal", "1", "10", "100"};
    cal.curve[1][0] = 11.0f;  // tracer 1: rows 1 and 2, lines 53 and 54
    cal.curve[2][0] = 105.0f;
    cal.curve[2][1] = 215.0f;
    cal.curve[2][2] = 325.0f;
    cal.lampCount = 4;
    const std::string good = qv::formatCalibration(cal, {2026, 5, 1});
    const auto withLine = [&](int number, const std::string& lines, std::string text = {}) {
        if (text.empty()) text = good;
        size_t start = 0;
        for (int i = 1; i < number; ++i) start = text.find('\n', start) + 1;
        return text.replace(start, text.find('\n', start) + 1 - start, lines);
    };
    const std::string point = "      log(ppb) & signal (mV)\r\n";
    const std::string count =
        "               Number of calibration lines, increasing concentration\r\n";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<calibrator::BreakKind, std::string>> breaks;
    };
    using K = calibrator::BreakKind;
    const std::vector<Case> cases = {
        {"the file as written", good, {}},
        {"two points in one decade",
         withLine(53, "-8   11.00" + point + "-8   12.00" + point, withLine(52, "3" + count)),
         {{K::change,
           "line 54: a second 10 ppb point of tracer 1: the later (12.00 mV) is kept, "
           "the one of line 53 left out"}}},
        {"a point of 0.00",
         withLine(53, "-8    0.00" + point),
         {{K::change,
           "line 53: the 10 ppb point of tracer 1 is 0.00, which is no point: left "
           "out"}}},
        {"points out of order",
         withLine(53, "-7  105.00" + point).replace(good.find("-7  105.00"), 10, "-8   11.00"),
         {{K::change, "line 54: the points of tracer 1 are not in increasing order"}}},
        {"six point lines",
         withLine(53,
                  "-8   11.00" + point + "-8   11.00" + point + "-8   11.00" + point +
                      "-8   11.00" + point + "-8   11.00" + point,
                  withLine(52, "6" + count)),
         {{K::change, "line 52: the point count 6 of tracer 1 lies outside 0 to 5"},
          {K::change, "line 54: a second 10 ppb point"},
          {K::change, "line 55: a second"},
          {K::change, "line 56: a second"},
          {K::change, "line 57: a second"}}},
        {"a line after the last",
         good + "spare\r\n",
         {{K::change,
           "line 72: an extra line after the logger type, left out by a store: "
           "\"spare\""}}},
        {"empty lines after the last", good + "\r\n  \r\n", {}},
        {"a turbidity name of hyphens", withLine(38, "- NTU\r\n"), {}},
        {"a short water name of hyphens", withLine(8, "--\r\n"), {}},
        {"a separator where the water's name belongs",
         withLine(8, std::string(79, '-') + "\r\n"),
         {{K::misread, "line 8: expected the name of standard 0"}}},
        {"a byte-order mark before the title",
         "\xEF\xBB\xBF" + good,
         {{K::misread, "line 1: the file begins with a byte-order mark (the bytes EF BB BF"}}},
        {"UTF-16 text",
         "\xFF\xFE" + std::string("\x20\0\x20\0", 4),
         {{K::misread, "line 1: the file is not plain text: it holds NUL bytes (UTF-16 text?)"}}},
        {"an exponent outside the decades",
         withLine(53, "-10   11.00" + point),
         {{K::misread, "line 53: the exponent -10 of tracer 1 lies outside -9 to -5"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<calibrator::LayoutBreak> found;
        // Warnings are passed over, so a case lists just its changes and misreadings, in the order
        // checkLayout() returns them.
        for (const calibrator::LayoutBreak& b : calibrator::checkLayout(c.text))
            if (b.kind != K::warning) found.push_back(b);
        ASSERT_EQ(found.size(), c.breaks.size())
            << (found.empty() ? "" : calibrator::locatedText(found[0]));
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].kind, c.breaks[i].first) << calibrator::locatedText(found[i]);
            // Position 0 asks for a match at the start: an expected text may leave off the end of
            // a message but not its line number.
            EXPECT_EQ(calibrator::locatedText(found[i]).find(c.breaks[i].second), 0u)
                << calibrator::locatedText(found[i]);
        }
    }
}

}  // namespace

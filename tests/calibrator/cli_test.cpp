// `qorvent calibration check|rewrite` and `qorvent acquire` run as processes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <tuple>

#include "common/calfile.h"
#include "simulator/instrument.h"
#include "simulator/pty_simulator.h"
#include "tests/support/files.h"
#include "tests/support/qorvent_run.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A calibration whose numbers can be worked out by hand: lamp n of standard k holds 10k + n, so
// lamp index 1 of standard 2 is 21.00. Tracer 1 has points at 1 and 100 ppb but none at 10 ppb, so
// `calibration check` ends with status 1 on this file even before a test breaks anything in it.
qv::Calibration sample() {
    qv::Calibration cal;
    cal.identifier = "QV142";
    cal.standardNames = {"Water", "Uranine", "Rhodamine", "Tinopal", "1", "10", "100"};
    for (int n = 0; n < qv::kLamps; ++n)
        for (int k = 0; k < qv::kStandards; ++k) cal.lamp[n][k] = 10.0f * k + n;
    for (int t = 0; t < qv::kTracers; ++t) cal.curve[2][t] = 100.0f + t;
    cal.curve[0][0] = 1.0f;  // tracer 1: 1 ppb and 100 ppb, a gap
    cal.serialPort = 1;
    cal.tracerConcentration = 100.0f;
    return cal;
}

// The text with line `number` (1-based) replaced by `line`.
std::string withLine(std::string text, int number, const std::string& line) {
    // `number` must name a line the text has: a search that finds nothing returns npos, npos + 1
    // is 0, and the walk would start again at the top.
    size_t start = 0;
    for (int i = 1; i < number; ++i) start = text.find('\n', start) + 1;
    // The line feed is replaced with the line, so `line` brings its own "\r\n". An empty `line`
    // deletes the line, and one holding two line ends inserts one; either shifts the numbers of
    // the lines after it.
    return text.replace(start, text.find('\n', start) + 1 - start, line);
}

TEST(CalibrationCheck, TheExampleFileReadsCleanly) {
    TempDir dir;
    const auto r =
        runQorvent(dir.path(), "calibration check '" QORVENT_SOURCE_DIR "/examples/Calibrat.dat'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Instrument:       QV142"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("lines of 148 or 170 characters"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("reads cleanly"), std::string::npos);
}

TEST(CalibrationCheck, NamesTheLineOfEachBreak) {
    struct Case {
        const char* name;
        int line;
        std::string replacement;
        std::string expected;
        // Optional and not a plain string, because the empty text is a case of its own: "" is set
        // and replaces the file, while an absent value leaves it.
        std::optional<std::string> whole = {};  // the file's whole text in place of a line
    };
    const std::string good = qv::formatCalibration(sample(), {2026, 5, 1});
    const std::vector<Case> cases = {
        {"a name with a blank", 14, "Acid red\r\n", "Line 14: the name \"Acid red\" holds a blank"},
        {"a name over 14 characters", 20, "Sulforhodamine-B\r\n", "Line 20: the name"},
        {"a missing line", 16, "", "Line 16: expected \"L2\""},
        {"an extra line", 9, "L1    0.00\r\nL1    0.00\r\n", "Line 10: expected \"L2\""},
        {"a lamp count of 5", 0, "", "the number of lamps must be 2 to 4; found 5"},
        {"an exponent of -10", 53, "-10   1.00      log(ppb) & signal (mV)\r\n",
         "the exponent -10 of tracer 1 lies outside -9 to -5"},
        // Read in single precision, as the calibrator reads it, this is -10.
        {"an exponent just above -10", 53, "-9.99999999 1.00\r\n",
         "the exponent -9.99999999 of tracer 1 lies outside -9 to -5: the point is lost"},
        {"an exponent beyond any number", 53, "1e300 1.00\r\n",
         "the exponent 1e300 of tracer 1 lies outside -9 to -5: the point is lost"},
        {"a gap between points", 0, "", "the points of tracer 1 leave a gap"},
        {"an empty file", 0, "", "the file is empty", ""},
        {"a file of another kind", 0, "", "Line 1: this is not a calibration file",
         "[settings]\r\nport=1\r\nbaud=9600\r\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string text = good;
        if (c.line > 0) text = withLine(text, c.line, c.replacement);
        if (c.whole) text = *c.whole;
        // Recognized by its name: the count is changed in the structure and the file formatted
        // again, since no single line is given for it.
        if (std::string(c.name) == "a lamp count of 5") {
            qv::Calibration cal = sample();
            cal.lampCount = 5;
            text = qv::formatCalibration(cal, {2026, 5, 1});
        }
        writeFile(dir / "Calibrat.dat", text);
        const auto r = runQorvent(dir.path(), "calibration check Calibrat.dat");
        // The status alone proves little, because the gap in sample() is enough to give 1; the
        // expected text shows that this very break was found.
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.name << "\n" << r.out;
    }
    // "%f" takes "1e+" whole and reads 1: the line is read where it stands, nothing shifts.
    TempDir dir;
    writeFile(dir / "Calibrat.dat", withLine(good, 9, "L1   1e+\r\n"));
    const auto r = runQorvent(dir.path(), "calibration check Calibrat.dat");
    EXPECT_NE(r.out.find("  Water                                 1.00"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Line 9"), std::string::npos) << r.out;
}

// The output must equal, byte for byte, what formatCalibration() gives for the same values, with
// 060314 read as year, month and day. The gap of tracer 1 is just a warning here and the status
// stays 0, unlike in `calibration check`. Tracer 2 has a single point, so there is no gap to warn
// of.
TEST(CalibrationRewrite, WritesWhatAStoreWouldWithTheGapWarnings) {
    TempDir dir;
    writeFile(dir / "Calibrat.dat", qv::formatCalibration(sample(), {2026, 5, 1}));
    const auto r =
        runQorvent(dir.path(), "calibration rewrite Calibrat.dat calibrat.new --date 060314");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "calibrat.new"), qv::formatCalibration(sample(), {2006, 3, 14}));
    EXPECT_NE(r.err.find("tracer 1: Missing concentration in between!"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("tracer 2"), std::string::npos);

    // Wrong usage, and an output that is the input itself: nothing is written.
    EXPECT_EQ(runQorvent(dir.path(), "calibration rewrite Calibrat.dat x.new --date 061399").status,
              2);
    EXPECT_EQ(runQorvent(dir.path(), "calibration rewrite Calibrat.dat").status, 2);
    // The input spelled another way: comparing the two arguments as text would not notice that
    // they are one file. The command is well formed, so the status is 1 and not 2.
    EXPECT_EQ(runQorvent(dir.path(), "calibration rewrite Calibrat.dat ./Calibrat.dat").status, 1);
    EXPECT_FALSE(fs::exists(dir / "x.new"));
    EXPECT_EQ(readFile(dir / "Calibrat.dat"), qv::formatCalibration(sample(), {2026, 5, 1}));
    EXPECT_EQ(runQorvent(dir.path(), "calibration rewrite Calibrat.dat .").status, 1);
}

// A file read as it says but not in the file's own layout is written as a store lays it out,
// each difference named; a serial port of 0 and a turbidity name "-" read back as they are.
TEST(CalibrationRewrite, WritesAFileReadAsItSaysInTheFilesOwnLayoutAndSaysWhereItDiffers) {
    TempDir dir;
    qv::Calibration cal = sample();
    cal.serialPort = 0;
    cal.standardNames[4] = "-";
    const std::string good = qv::formatCalibration(cal, {2026, 5, 1});
    // Tracer 2's 100 ppb point twice, the later 150.00, and a line after the last.
    const std::string point = "      log(ppb) & signal (mV)\r\n";
    std::string text = withLine(good, 56,
                                "2               Number of calibration lines, increasing "
                                "concentration\r\n");
    text = withLine(text, 57, "-7  101.00" + point + "-7  150.00" + point) + "spare\r\n";
    writeFile(dir / "Calibrat.dat", text);
    const auto r =
        runQorvent(dir.path(), "calibration rewrite Calibrat.dat calibrat.new --date 260501");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("calibrat.new differs from Calibrat.dat where a store writes the file in "
                         "its own layout:\n  Line 58: a second 100 ppb point of tracer 2: the "
                         "later (150.00 mV) is kept, the one of line 57 left out\n  Line 73: an "
                         "extra line after the logger type"),
              std::string::npos)
        << r.err;
    // Row 2 is 100 ppb and column 1 is tracer 2. The expected file is formatted with the later
    // point alone, so a duplicate or a spare line left in the output would show.
    cal.curve[2][1] = 150.0f;
    EXPECT_EQ(readFile(dir / "calibrat.new"), qv::formatCalibration(cal, {2026, 5, 1}));
}

// Whether every byte of `text` is one a terminal shows as it is (UTF-8 text, no control
// character but the line feed).
bool plainText(const std::string& text) {
    for (const char c : text) {
        // Plain char may be signed: without the cast, the bytes of a multi-byte character would be
        // negative, count as below 0x20 and be refused. As written, bytes from 0x80 up pass, while
        // a carriage return, tab or escape does not.
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\n') || b == 0x7f) return false;
    }
    return true;
}

TEST(CalibrationRewrite, WritesNothingTheCalibratorWouldReadOtherwiseUnlessAsked) {
    TempDir dir;
    const std::string good = qv::formatCalibration(sample(), {2026, 5, 1});
    std::string cut;  // the six header lines only
    // Each round moves `at` just past the next line feed and takes the text up to there, the comma
    // joining both steps into the loop's one statement.
    for (size_t at = 0, n = 0; n < 6; ++n) at = good.find('\n', at) + 1, cut = good.substr(0, at);
    // The fixed seed gives the same 3000 bytes in every run, so a failure can be repeated.
    std::mt19937 random(20);
    std::string noise(3000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    writeFile(dir / "cut.dat", cut);
    writeFile(dir / "noise.dat", noise);
    writeFile(dir / "long.dat", withLine(good, 14, "Sulforhodamine-B\r\n"));
    qv::Calibration binary = sample();
    binary.identifier = "QV\x01\x02";
    writeFile(dir / "binary.dat", qv::formatCalibration(binary, {2026, 5, 1}));

    struct Case {
        const char* file;
        bool accepted;  // whether --accept-changes writes it
        std::vector<std::string> told;
    };
    const std::vector<Case> cases = {
        {"cut.dat",
         false,
         {"writing it would change:", "line 7", "line 8: the name of the water blank \"\" is empty",
          "line 50: the serial port -1 lies outside 0 to 256"}},
        {"noise.dat",
         false,
         {"writing it would change:", "Line 1: this is not a calibration file"}},
        {"binary.dat", false, {"line 1: the instrument identifier \"QV\\x01\\x02\" holds"}},
        {"long.dat",
         true,
         {"Line 14: the name \"Sulforhodamine-B\" is longer than 14 characters",
          "run again with --accept-changes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove(dir / "out.new");
        auto r = runQorvent(dir.path(), std::string("calibration rewrite ") + c.file + " out.new");
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(fs::exists(dir / "out.new"));
        for (const std::string& text : c.told)
            EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
        EXPECT_TRUE(plainText(r.err)) << "the file's bytes are quoted, not sent to the terminal";

        // 260501 is the date `good` was formatted with, so the accepted output can be compared
        // with it whole.
        r = runQorvent(dir.path(),
                       std::string("calibration rewrite --accept-changes --date 260501 ") + c.file +
                           " out.new");
        EXPECT_EQ(r.status, c.accepted ? 0 : 1) << r.err;
        EXPECT_EQ(fs::exists(dir / "out.new"), c.accepted);
        const auto checked = runQorvent(dir.path(), std::string("calibration check ") + c.file);
        EXPECT_EQ(checked.status, 1);
        EXPECT_TRUE(plainText(checked.out));
    }
    // What --accept-changes wrote is what the calibrator read: the name cut to 14 characters.
    EXPECT_EQ(readFile(dir / "out.new"), withLine(good, 14, "Sulforhodamine\r\n"));
}

TEST(Acquire, PrintsFramesWithRunningMeansAndStability) {
    TempDir dir;
    sim::Settings settings;
    settings.baud = 0;
    // The first signal starts at 150 mV and grows by 40 mV a line: 190.00 in the second frame,
    // where the mean is (150 + 190) / 2 = 170.00.
    settings.driftMvPerLine = 40.0;
    sim::PtySimulator instrument(settings);
    std::string error;
    ASSERT_TRUE(instrument.start(&error)) << error;
    const auto r =
        runQorvent(dir.path(), "acquire --device " + instrument.devicePath() + " --frames 3");
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream out(r.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    // A row is the frame number, four signals, their four means and the verdict. After one frame
    // the means equal the signals, so nothing deviates. The whole row is compared because a search
    // for "stable" would also match "unstable".
    EXPECT_EQ(lines[1],
              "    1    150.00     90.00     45.00    300.00    150.00     90.00     45.00    "
              "300.00 stable");
    EXPECT_NE(lines[2].find("190.00"), std::string::npos);
    EXPECT_NE(lines[2].find(" 170.00"), std::string::npos) << "means are never reset";
    EXPECT_NE(lines[3].find("unstable"), std::string::npos);
    instrument.stop();
}

// Every other line holds letters in L1's second reading: those are dropped and said, and the
// frames printed and their means hold the whole lines only.
TEST(Acquire, DropsAndTellsLinesWhoseLampBlocksDoNotRead) {
    TempDir dir;
    sim::Settings settings;
    settings.baud = 0;
    std::string whole = sim::Instrument().measurementLine();
    std::string garbled = whole;
    // Offset 11 lies past the tag (2 characters) and the first reading (3 + 6), at the 5
    // characters of the second reading's high part. Five for five keeps the line at an accepted
    // length, so it is dropped for its block and not for its length.
    garbled.replace(11, 5, "  abc");
    // Both lines come in answer to "O", the garbled one first, which is why the message below
    // counts 1 dropped and 0 frames.
    settings.scriptedReplies["O"] = garbled + whole;
    sim::PtySimulator instrument(settings);
    std::string error;
    ASSERT_TRUE(instrument.start(&error)) << error;
    const auto r =
        runQorvent(dir.path(), "acquire --device " + instrument.devicePath() + " --frames 2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("line dropped: its lamp 1 block \"" + garbled.substr(0, 22) +
                         "\" is not a tag and four numbers (1 dropped, 0 frames)"),
              std::string::npos)
        << r.err;
    std::istringstream out(r.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // Row 0 is the heading. The fifth number is the mean of lamp 1, still 150.00 in both rows, so
    // the dropped lines added nothing to the sums.
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find("    150.00     90.00     45.00    300.00    150.00"),
                  std::string::npos)
            << lines[i];
    instrument.stop();
}

// A line another program asked for is still waiting on the link: it is no frame of this run.
TEST(Acquire, StartsWithoutALineWaitingFromBefore) {
    TempDir dir;
    sim::Settings settings;
    settings.baud = 0;
    sim::PtySimulator instrument(settings);
    std::string error;
    ASSERT_TRUE(instrument.start(&error)) << error;
    sim::Settings before;
    // 500 in place of the usual 150 for lamp 1 marks the old line: taken as a frame, it would put
    // 500.00 in the first row.
    before.signalsMv = {500.0, 90.0, 45.0, 300.0};
    instrument.send(sim::Instrument(before).measurementLine());
    // The old line must be out before the program starts; otherwise it could arrive during the run
    // and pass for a fresh one.
    ASSERT_TRUE(instrument.waitUntilSent(5s));
    const auto r =
        runQorvent(dir.path(), "acquire --device " + instrument.devicePath() + " --frames 1");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n    1    150.00"), std::string::npos) << r.out;
    instrument.stop();
}

TEST(Acquire, EndsWithStatus1OnTheFaultLineAndOnSilence) {
    TempDir dir;
    sim::Settings settings;
    settings.baud = 0;
    settings.fault = true;
    sim::PtySimulator instrument(settings);
    std::string error;
    ASSERT_TRUE(instrument.start(&error)) << error;
    auto r = runQorvent(dir.path(), "acquire --device " + instrument.devicePath());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("hardware fault"), std::string::npos) << r.err;

    // The running instrument is changed in place, so its device path stays valid for the second
    // run.
    instrument.update([](sim::Settings& s) {
        s.fault = false;
        s.extraChars = 1;  // no line of an accepted length ever comes
    });
    // Lines are now 148 + 1 = 149 characters long. With no --frames the run has no count to stop
    // at and must end by itself, on the silence.
    r = runQorvent(dir.path(), "acquire --device " + instrument.devicePath());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no measurement line for 3 s after 0 frames: the instrument sends lines "
                         "of 149 characters, but logger type 0 (no calibration file) takes lines "
                         "of 148 or 170 characters; the instrument's logger type must match the "
                         "file's"),
              std::string::npos)
        << r.err;
    instrument.stop();

    EXPECT_EQ(runQorvent(dir.path(), "acquire").status, 2);
    EXPECT_EQ(runQorvent(dir.path(), "acquire --port 1 --device tty").status, 2);
}

// Run from a field folder: the calibration file beside the program frames the lines, and the
// port is opened and its errors told as `fetch` does it, with no warning of Qt's.
TEST(Acquire, TakesTheCalibrationFileBesideTheProgramAndTellsPortErrorsPlainly) {
    TempDir dir;
    const fs::path field = dir / "field";
    fs::create_directories(field);
    fs::copy_file(QORVENT_BIN_DIR "/cli/qorvent-qt", field / "qorvent-qt");
    qv::Calibration tavolex = sample();
    // Type 2 puts a 20-character prefix before the blocks and makes lines of 131 or 153
    // characters. Type 0, which applies when there is no file, takes 148 or 170, so the arrival of
    // frames shows that this file was found and used.
    tavolex.loggerType = 2;
    writeFile(field / "Calibrat.dat", qv::formatCalibration(tavolex, {2026, 5, 1}));
    sim::Settings settings;
    settings.baud = 0;
    settings.loggerType = 2;
    sim::PtySimulator instrument(settings);
    std::string error;
    ASSERT_TRUE(instrument.start(&error)) << error;
    const auto run = [&](const std::string& args) {
        return testproc::run(field / "qorvent-qt", testproc::shellWords("acquire " + args),
                             dir.path());
    };
    testproc::Outcome o = run("--device " + instrument.devicePath() + " --frames 2");
    EXPECT_EQ(o.status, 0) << o.err;
    // Exactly empty, so a single library warning would fail the test.
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find("    2    150.00"), std::string::npos);
    instrument.stop();

    // Nothing by this name was created. The quotes keep the path one word when shellWords() splits
    // the arguments.
    o = run("--device '" + (dir / "gone").string() + "'");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "qorvent: cannot open " + (dir / "gone").string() + ": there is no port " +
                         (dir / "gone").string() +
                         " on this computer: is the adapter plugged in?\n");
}

}  // namespace

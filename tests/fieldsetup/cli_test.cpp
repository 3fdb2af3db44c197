// `qorvent setup` run as a process on calibration files.
#include <gtest/gtest.h>

#include "fieldsetup/core/fieldsetup_calibration.h"
#include "tests/support/fieldsetup_support.h"
#include "tests/support/qorvent_run.h"

namespace {

using fieldsetup_test::calibrationText;
using fieldsetup_test::writeText;

using Outcome = QorventOutcome;

// Runs in the test's folder, which is why the cases can name their files without a path.
Outcome setup(const TempDir& dir, const std::string& args) {
    return runQorvent(dir.path(), "setup " + args);
}

// The file is named calibrat.DAT so that runs without --calibration also depend on its being found
// in any case.
class SetupCommand : public ::testing::Test {
  protected:
    void SetUp() override { writeText(dir / "calibrat.DAT", original); }

    TempDir dir;
    const std::string original = calibrationText("A123", 1, 2);
};

TEST_F(SetupCommand, ShowsWhatTheWindowShowsAndFailsOnABadHeader) {
    const Outcome shown = setup(dir, "");
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "Calibration file: " + (dir / "calibrat.DAT").string() +
                             "\nInstrument:       A123\nPort in use:      1\n"
                             "Logger type:      2 (Tavolex logger)\n");
    EXPECT_EQ(shown.err, "");

    writeText(dir / "other.dat", "XCalibration constants\r\n");
    // A bad header still prints the report, with port 0. The failure is told by status 1 and the
    // error text, which speaks of Calibrat.dat though other.dat was given.
    const Outcome bad = setup(dir, "--calibration other.dat");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("Port in use:      0\n"), std::string::npos) << bad.out;
    EXPECT_NE(bad.err.find("Calibrat.dat: Corrupted or not present. Select a valid one."),
              std::string::npos)
        << bad.err;
}

TEST_F(SetupCommand, WritesOnlyTheValuesGiven) {
    struct Case {
        const char* args;
        fieldsetup::Selection selection;
    };
    // An empty value in the selection stands for an option not given: --port 12 has to leave the
    // logger at 2, and --logger 1 the port at 1.
    for (const Case& c : {Case{"--port 3 --logger 0", {3, 0}}, Case{"--port 12", {12, {}}},
                          Case{"--logger 1", {{}, 1}}}) {
        // Put back for each case, or values written by the case before would show up in the
        // comparison.
        writeText(dir / "calibrat.DAT", original);
        const Outcome o = setup(dir, c.args);
        EXPECT_EQ(o.status, 0) << c.args << o.err;
        EXPECT_EQ(readFile(dir / "calibrat.DAT"),
                  fieldsetup::rewriteSettings(original, c.selection).text)
            << c.args;
        EXPECT_NE(o.out.find("written to"), std::string::npos) << o.out;
    }
    EXPECT_FALSE(fs::exists(dir / "Calibrat.dat")) << "the file found is the file written";
}

// A file of LF lines keeps them; a file that holds the values already is not written again; a
// UTF-16 file is refused in plain words.
TEST_F(SetupCommand, ChangesOnlyTheValuesAndWritesNothingWhenNothingChanges) {
    std::string lf = original;
    // Erasing one character at the match drops the CR and leaves the LF; the loop ends when no
    // pair is left.
    for (size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
    writeText(dir / "calibrat.DAT", lf);
    Outcome o = setup(dir, "--port 3 --logger 1");
    EXPECT_EQ(o.status, 0) << o.err;
    std::string expected = lf;
    expected[expected.find("1               Serial port")] = '3';
    expected[expected.rfind("2               1=")] = '1';
    EXPECT_EQ(readFile(dir / "calibrat.DAT"), expected);

    // The bytes would be equal after a second write too, so the time stamp is what shows that
    // nothing was written.
    const auto writtenAt = fs::last_write_time(dir / "calibrat.DAT");
    o = setup(dir, "--port 3 --logger 1");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("calibrat.DAT already holds these values; nothing written"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(fs::last_write_time(dir / "calibrat.DAT"), writtenAt);

    std::string utf16 = "\xFF\xFE";
    // The braces make a string of two characters, the letter and a NUL, so "C" becomes 43 00,
    // little-endian like the FF FE mark before it.
    for (const char c : original) utf16 += std::string{c, '\0'};
    writeText(dir / "calibrat.DAT", utf16);
    o = setup(dir, "--port 3");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("the file is not plain text: it holds NUL bytes (UTF-16 text?)"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(readFile(dir / "calibrat.DAT"), utf16);
}

TEST_F(SetupCommand, RefusesWhatItCannotDoAndLeavesTheFileAlone) {
    // The header is good, with E1 as its sixth word, but there is no serial-port line.
    // rewriteSettings alone would still write the logger here; the command refuses the whole
    // request, so the logger stays 0 as well.
    writeText(dir / "noport.dat", "Calibration a b c d E1\r\n0 datalogger\r\n");
    std::string named = original;
    named.replace(named.find("Water"), 5, "mydatalogger");
    writeText(dir / "named.dat", named);
    fs::create_directory(dir / "folder.dat");
    struct Case {
        const char* args;
        int status;
        const char* says;
    };
    // Status 2 is for an option value that is out of range or no number, 1 for trouble with the
    // file. The cases run one after another on the same files, and the comparisons after the loop
    // cover them all.
    for (const Case& c : {
             Case{"--port 0", 2, "--port"},
             Case{"--port 257", 2, "--port"},
             Case{"--logger 3", 2, "--logger"},
             Case{"--port COM3", 2, "--port"},
             Case{"--calibration noport.dat --port 4 --logger 1", 1, "Serial port"},
             Case{"--calibration folder.dat --port 4", 1, "folder.dat"},
             Case{"--calibration named.dat --logger 1 --port 2", 1,
                  "named.dat: line 8 holds \"datalogger\" besides line 68, the logger line"},
             Case{"--calibration missing.dat", 1, "missing.dat"},
         }) {
        const Outcome o = setup(dir, c.args);
        EXPECT_EQ(o.status, c.status) << c.args;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << c.args << ": " << o.err;
    }
    EXPECT_EQ(readFile(dir / "calibrat.DAT"), original);
    EXPECT_EQ(readFile(dir / "noport.dat"), "Calibration a b c d E1\r\n0 datalogger\r\n");
    EXPECT_EQ(readFile(dir / "named.dat"), named);
}

}  // namespace

// Names as users give them, on every system: blanks and letters outside ASCII ("é", "€") in
// files and folders, through the command line, the jobs' reports and messages, thinout's
// dialogue and qorvent's hand-off to qorvent-qt; and the progress line as a console shows it.
#include <gtest/gtest.h>

#include <cstdio>

#include "cli/cli_support.h"
#include "common/path_text.h"
#include "tests/fixtures/flash_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"

namespace {

const fs::path kQorvent = QORVENT_BIN_DIR "/cli/qorvent";

fs::path named(std::string_view utf8) { return qv::pathFromText(utf8); }

class qorventNames : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(folder);
        fixtures::writeFile(folder / named("Kalibrierung é.dat"),
                            fixtures::calibrationText("QV7", 10.0, 0));
        fixtures::writeMinuteCard(folder / named("Karte €.dat"), 12, 1, 12);
    }
    TempDir dir;
    const fs::path folder = dir.path() / named("Feld é €");
};

TEST_F(qorventNames, FilesAndFoldersOutsideAsciiAreWrittenAndToldByTheirNames) {
    const testproc::Outcome extract = testproc::run(
        kQorvent,
        {"extract", "--calibration", "Kalibrierung é.dat", "Karte €.dat", "Messung é €.mv"},
        folder);
    ASSERT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(extract.out.rfind("12 records written to Messung é €.mv (first ", 0), 0u)
        << extract.out;
    EXPECT_TRUE(fs::exists(folder / named("Messung é €.mv")));

    // The converted file's name is the input's with "1" before the extension.
    const testproc::Outcome thin = testproc::run(kQorvent, {"thin", "Messung é €.mv", "3"}, folder);
    ASSERT_EQ(thin.status, 0) << thin.err;
    EXPECT_EQ(thin.out.rfind("Converted file: Messung é €1.mv (", 0), 0u) << thin.out;
    const std::string thinned = readFile(folder / named("Messung é €1.mv"));
    EXPECT_EQ(crlfLines(thinned).size(), 7u);  // the header and records 3, 6, 9 and 12
    // thinout takes the name as typed, and writes the same bytes.
    fs::rename(folder / named("Messung é €1.mv"), folder / named("by qorvent.mv"));
    const testproc::Outcome dialogue =
        testproc::run(QORVENT_BIN_DIR "/thinout/thinout", {}, folder, "Messung é €.mv\n3\n");
    ASSERT_EQ(dialogue.status, 0) << dialogue.err;
    EXPECT_NE(dialogue.out.find(" Converted file:   Messung é €1.mv"), std::string::npos)
        << dialogue.out;
    EXPECT_EQ(readFile(folder / named("Messung é €1.mv")), thinned);

    // A full path through the folder, and a message about a file that is not there.
    const std::string full = qv::pathText(folder / named("Zweite é.mv"));
    const testproc::Outcome whole = testproc::run(
        kQorvent, {"extract", "--calibration", "Kalibrierung é.dat", "Karte €.dat", full}, folder);
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.out.find("written to " + full + " (first "), std::string::npos) << whole.out;
    const testproc::Outcome missing = testproc::run(
        kQorvent, {"extract", "--calibration", "Kalibrierung é.dat", "Fehlt €.dat", "x.mv"},
        folder);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Fehlt €.dat"), std::string::npos) << missing.err;
}

// qorvent hands the jobs that need Qt to qorvent-qt beside it: here a stand-in that prints the
// arguments it got, in a folder whose name has a blank and letters outside ASCII.
TEST_F(qorventNames, TheJobsThatNeedQtGetTheirArgumentsAsGiven) {
    const fs::path field = folder / named("Programme é");
    fs::create_directory(field);
    fs::copy_file(testproc::executable(kQorvent), field / testproc::executable("qorvent"));
    fs::copy_file(testproc::executable(QORVENT_BIN_DIR "/tests/support/print_arguments"),
                  field / testproc::executable("qorvent-qt"));
    const std::vector<std::string> args = {
        "plot", "--injection", "2026-06-01 08:00", "-o",        "my pic.png", "Messung é €.mv",
        "",     "say \"hi\"",  "C:\\First Last\\", "a\\\\\"b\\"};
    const testproc::Outcome o = testproc::run(field / "qorvent", args, folder);
    EXPECT_EQ(o.status, 7) << o.err;
    std::string expected;
    for (const std::string& arg : args) expected += arg + "\n";
    EXPECT_EQ(o.out, expected);
}

// The line is cleared with a carriage return and blanks, which every console shows as such (an
// old Windows console shows an erase sequence as "←[K").
TEST(qorventProgress, TheLineIsClearedWithBlanks) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        cli::ProgressLine line("records", 10, out);
        for (int m = 1; m <= 25; ++m) line(m);
        line.end();
        line.end();
    }
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    EXPECT_EQ(text, "\rrecords 1\rrecords 11\rrecords 21\r          \r");
}

}  // namespace

/*
 * Checks how a calibration file's header is read, its serial port and logger type scanned, those
 * two numbers rewritten in place and the result put on disk. Tables of texts settle which line a
 * number is read from and which bytes a rewrite may touch. The SettingsFile tests then work in a
 * fresh folder holding one calibration file. Failed writes are provoked in a forked child, so the
 * limits set there end with it, while the parent looks at what is left in the folder.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <functional>

#include "fieldsetup/core/fieldsetup_calibration.h"
#include "tests/support/fieldsetup_support.h"

namespace {

using namespace std::string_literals;

using fieldsetup::Selection;
using fieldsetup_test::calibrationText;
using fieldsetup_test::lineHolding;
using fieldsetup_test::writeText;

const std::string kStandardFirstLine =
    "               Calibration constants  -  QORVENT-9 fluorometer A123\r\n";

// Validity and identifier are judged apart. The first word is checked by prefix and case, and the
// identifier is the sixth word, counted over blanks, tabs and line ends: Calibration, constants,
// -, QORVENT-9, fluorometer, A123. Five words therefore give a valid header without an identifier,
// and a bad first word still gives A123.
TEST(HeaderCheck, AcceptsOnlyAFirstWordBeginningWithCalibration) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
        std::optional<std::string> identifier;
    };
    const std::vector<Case> cases = {
        {"standard", calibrationText("A123"), true, "A123"},
        {"lower case", "calibration constants - QORVENT-9 fluorometer A123\r\n", false, "A123"},
        {"prefixed", "XCalibration constants - QORVENT-9 fluorometer A123\r\n", false, "A123"},
        {"longer word", "Calibrations constants - QORVENT-9 fluorometer B7\n", true, "B7"},
        {"words over lines", "Calibration\nconstants\t-\r\n\r\nQORVENT-9 fluorometer\nC9 rest",
         true, "C9"},
        {"five words", "Calibration constants - QORVENT-9 fluorometer\r\n", true, std::nullopt},
        {"empty", "", false, std::nullopt},
    };
    TempDir dir;
    for (const Case& c : cases) {
        writeText(dir / "Calibrat.dat", c.text);
        const auto header = fieldsetup::readHeader(dir / "Calibrat.dat");
        EXPECT_TRUE(header.opened) << c.name;
        EXPECT_EQ(header.valid(), c.valid) << c.name;
        EXPECT_EQ(header.identifier(), c.identifier) << c.name;
    }
    // A folder exists but cannot be read as a file, so it has to report the same as a missing
    // path.
    for (const fs::path& unreadable : {dir / "missing.dat", dir.path()}) {
        const auto header = fieldsetup::readHeader(unreadable);
        EXPECT_FALSE(header.opened) << unreadable;
        EXPECT_FALSE(header.valid()) << unreadable;
    }
}

// A line gives a value when it starts with a number, after optional blanks, and the key lies whole
// within its first 79 characters. A later line that matches replaces the value; a line with the
// key but no number leaves the earlier one standing.
TEST(ValueScan, TakesTheLastNumberedLineWithinItsFirst79Characters) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<int> port, logger;
    };
    // Eighty dashes push a key out of reach: after "3 " it begins at column 83. The case that
    // still counts has 1 digit, 67 blanks and the 11 characters of "Serial port", exactly 79.
    const std::string pad(80, '-');
    const std::vector<Case> cases = {
        {"calibrator's file", calibrationText("A123", 12, 2), 12, 2},
        {"last match wins", "1 Serial port\n7 Serial port\n1 datalogger\n0 datalogger\n", 7, 0},
        {"blanks before the number", "   4  Serial port\r\n\t2 no datalogger\r\n", 4, 2},
        {"no number keeps the earlier", "5 Serial port\nport Serial port\nx datalogger\n", 5,
         std::nullopt},
        {"key past column 79", "3 " + pad + "Serial port\n2 " + pad + "datalogger\n", std::nullopt,
         std::nullopt},
        {"key ending at column 79", "3" + std::string(67, ' ') + "Serial port" + pad + "\n", 3,
         std::nullopt},
        {"one line holds both", "6 Serial port datalogger\n", 6, 6},
        {"beyond int's range, held at its limits",
         "99999999999 Serial port\n-99999999999999999999 datalogger\n", INT_MAX, INT_MIN},
    };
    TempDir dir;
    for (const Case& c : cases) {
        writeText(dir / "Calibrat.dat", c.text);
        const auto values = fieldsetup::scanValues(dir / "Calibrat.dat");
        EXPECT_TRUE(values.opened) << c.name;
        EXPECT_EQ(values.port, c.port) << c.name;
        EXPECT_EQ(values.loggerType, c.logger) << c.name;
    }
    EXPECT_FALSE(fieldsetup::scanValues(dir / "missing.dat").opened);
}

// Positions at which two texts differ.
std::vector<size_t> differences(const std::string& a, const std::string& b) {
    // Compares just the common length, so a caller has to check that the sizes are equal, or an
    // added tail goes unnoticed.
    std::vector<size_t> at;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) at.push_back(i);
    return at;
}

TEST(SettingsRewrite, ChangesExactlyTheFirstCharacterOfTheTwoLines) {
    const std::string before = calibrationText("A123", 1, 0);
    const fieldsetup::Rewrite rewrite = fieldsetup::rewriteSettings(before, Selection{3, 2});
    const std::string& after = rewrite.text;
    EXPECT_EQ(rewrite.portLine, 50);
    EXPECT_EQ(rewrite.loggerLine, 68);
    ASSERT_EQ(after.size(), before.size());
    const auto changed = differences(before, after);
    ASSERT_EQ(changed.size(), 2u);
    const auto lines = crlfLines(after);
    EXPECT_EQ(lines[lineHolding(lines, "Serial port")],
              "3               Serial port in use (usually 1)");
    EXPECT_EQ(lines.back(), "2               1= no datalogger 0= with datalogger");
    EXPECT_EQ(after.substr(after.size() - 2), "\r\n");
}

// The number goes over the start of the line with a blank after it, and the line keeps its length.
// Port 12 over "1" takes one of the 15 blanks, port 3 over "12" leaves a blank where the 2 stood,
// and 39 with its blank covers "1 S", which gives "39 erial port".
TEST(SettingsRewrite, KeepsEveryLineItsLengthAndItsOtherBytes) {
    // 94 characters with the key near the front: the 79-character window limits where a key is
    // looked for, not how much of the line is kept.
    const std::string longLine = "9 Serial port" + std::string(70, '=') + " kept whole";
    const std::string longKeyLate = "9" + std::string(80, ' ') + "datalogger";
    struct Case {
        const char* name;
        std::string in;
        Selection selection;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"two digits over one",
         "1               Serial port\r\n",
         {12, 0},
         "12              Serial port\r\n"},
        {"one digit over two",
         "12               Serial port\r\n",
         {3, 0},
         "3                Serial port\r\n"},
        {"digits longer than the old value run on",
         "1 Serial port\r\n",
         {39, 0},
         "39 erial port\r\n"},
        {"line longer than 79 kept whole",
         longLine + "\r\n",
         {5, 0},
         "5" + longLine.substr(1) + "\r\n"},
        {"key beyond column 79 not seen", longKeyLate + "\r\n", {5, 2}, longKeyLate + "\r\n"},
        {"empty lines and each line's own line end stay",
         "\r\n\n1 Serial port\n\r\n",
         {2, 0},
         "\r\n\n2 Serial port\n\r\n"},
        {"a last line without its line end stays so",
         "head\r\n0 datalogger",
         {2, 1},
         "head\r\n1 datalogger"},
        {"LF lines stay LF", "a\n1 Serial port\nb\n", {2, 1}, "a\n2 Serial port\nb\n"},
        {"CR alone ends no line: one line of both keys, refused",
         "1 Serial port\r0 datalogger\r",
         {2, 1},
         "1 Serial port\r0 datalogger\r"},
        {"no serial-port line: only the logger",
         "x\r\n0 datalogger\r\n",
         {7, 2},
         "x\r\n2 datalogger\r\n"},
        {"no port found: port line left",
         "4 Serial port\r\n0 datalogger\r\n",
         {std::nullopt, 1},
         "4 Serial port\r\n1 datalogger\r\n"},
        {"no logger type given: logger line left",
         "1 Serial port\r\n0 datalogger\r\n",
         {3, std::nullopt},
         "3 Serial port\r\n0 datalogger\r\n"},
        {"lone CR inside a line kept",
         "1 Serial\rport Serial port\r\n",
         {2, 0},
         "2 Serial\rport Serial port\r\n"},
        {"empty file", "", {1, 0}, ""},
    };
    // Comparing the text covers the refused case as well, since a refusal hands the input back
    // unchanged.
    for (const Case& c : cases)
        EXPECT_EQ(fieldsetup::rewriteSettings(c.in, c.selection).text, c.out) << c.name;
}

// A key on any other line than the one the value scan reads it from: nothing is written, and the
// refusal names the line, as a rewrite of every line holding the key would change a name.
TEST(SettingsRewrite, RefusesAKeyThatStandsOnAnotherLineToo) {
    const std::string good = calibrationText("A123", 1, 0);
    // Gives a copy of the good text with one line, counted from one, replaced together with its
    // line end. The line has to exist: a failed find would give npos, and adding 1 wraps that to
    // 0, the start of the text.
    const auto withLine = [&](int number, const std::string& line) {
        std::string text = good;
        size_t start = 0;
        for (int i = 1; i < number; ++i) start = text.find('\n', start) + 1;
        return text.replace(start, text.find('\n', start) + 1 - start, line + "\r\n");
    };
    struct Case {
        const char* name;
        std::string text;
        Selection selection;
        std::string refusal;  // empty: written
    };
    const std::vector<Case> cases = {
        {"a water name holding the logger key",
         withLine(8, "mydatalogger"),
         {2, 1},
         "line 8 holds \"datalogger\" besides line 68, the logger line"},
        {"an identifier holding it",
         withLine(1, "               Calibration constants  -  QORVENT-9 fluorometer datalogger"),
         {std::nullopt, 2},
         "line 1 holds \"datalogger\" besides line 68"},
        {"a tracer name holding the port key",
         withLine(14, "Serial port"),
         {2, std::nullopt},
         "line 14 holds \"Serial port\" besides line 50, the serial-port line"},
        {"the value of the later numbered line is the one read",
         withLine(8, "4 Serial port"),
         {2, std::nullopt},
         "line 8 holds \"Serial port\" besides line 50"},
        {"one line holding both",
         withLine(50, "1 Serial port datalogger"),
         {std::nullopt, 2},
         "line 50 holds \"datalogger\" besides line 68"},
        {"the logger line holding the port key too",
         withLine(68, "0 Serial port datalogger"),
         {3, std::nullopt},
         "line 50 holds \"Serial port\" besides line 68"},
        {"the only line of both keys",
         withLine(68, "0               1= no logger")
             .replace(good.find("Serial port"), 11, "Serial port datalogger"),
         {3, std::nullopt},
         "line 50 holds both \"Serial port\" and \"datalogger\": the number at its start would "
         "be read as both"},
        {"a second key line is no matter when its value is not written",
         withLine(8, "mydatalogger"),
         {2, std::nullopt},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fieldsetup::Rewrite r = fieldsetup::rewriteSettings(c.text, c.selection);
        if (c.refusal.empty()) {
            EXPECT_EQ(r.refusal, "");
            EXPECT_EQ(r.text, withLine(50, "2               Serial port in use (usually 1)")
                                  .replace(good.find("Water"), 5, "mydatalogger"));
            continue;
        }
        // Position 0 means the refusal begins with the given words, so a case may leave off the
        // end of the message.
        EXPECT_EQ(r.refusal.find(c.refusal), 0u) << r.refusal;
        EXPECT_EQ(r.text, c.text) << "nothing written";
        EXPECT_EQ(r.portLine + r.loggerLine, 0);
    }
}

// Runs `job` in a child process (with `limit` applied there) and gives its exit status.
int inChild(const std::function<bool()>& job, const std::function<void()>& limit) {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and the buffered output that the child inherited from the test
    // program, so neither runs or prints twice.
    if (child == 0) {
        limit();
        ::_exit(job() ? 0 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 0 is success, 3 a job that returned false and 4 a failed change of user; -1 means a signal
    // ended the child.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        target = dir / "Calibrat.dat";
        writeText(target, original);
    }
    // Counts what lies directly in the folder, so a temporary file left behind shows up as one
    // entry too many.
    size_t entries() const {
        return std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
    }

    TempDir dir;
    fs::path target;
    const std::string original = calibrationText("A123", 1, 0);
};

TEST_F(SettingsFile, RewritesTheWorkingFileFromTheChosenOne) {
    const fs::path chosen = dir / "other.dat";
    writeText(chosen, calibrationText("B7", 2, 1));
    ASSERT_TRUE(fieldsetup::writeSettings(chosen, target, {4, 2}));
    EXPECT_EQ(readFile(target),
              fieldsetup::rewriteSettings(calibrationText("B7", 2, 1), {4, 2}).text);
    EXPECT_EQ(readFile(chosen), calibrationText("B7", 2, 1));
    EXPECT_EQ(entries(), 2u) << "no temporary file left";
}

TEST_F(SettingsFile, AnUnreadableSourceReplacesNothing) {
    for (const fs::path& source : {dir / "missing.dat", dir.path()}) {
        const auto result = fieldsetup::writeSettings(source, target, {3, 2});
        EXPECT_FALSE(result);
        EXPECT_NE(result.error.find(source.string()), std::string::npos) << result.error;
        EXPECT_EQ(readFile(target), original);
    }
    EXPECT_EQ(entries(), 1u);
}

TEST_F(SettingsFile, AFailedWriteLeavesTheOldFileWhole) {
    const auto rewrite = [this] { return bool(fieldsetup::writeSettings(target, target, {3, 2})); };
    // A disk that fills up half-way: the file-size limit stops the temporary file short.
    EXPECT_EQ(inChild(rewrite,
                      [] {
                          // Going over the file-size limit raises SIGXFSZ, which by default kills
                          // the process. With the signal ignored the write fails with an error
                          // instead, so the code under test can clean up and return false, giving
                          // 3 and not -1.
                          std::signal(SIGXFSZ, SIG_IGN);
                          rlimit limit{512, 512};
                          ::setrlimit(RLIMIT_FSIZE, &limit);
                      }),
              3);
    EXPECT_EQ(readFile(target), original);
    EXPECT_EQ(entries(), 1u);

    // A folder the user may not write in (as root, the check runs as nobody).
    fs::permissions(dir.path(),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(inChild(rewrite,
                      [] {
                          // The group has to change first, because after setuid the process no
                          // longer has the right to change it. Root would not be held back by the
                          // folder's permissions.
                          if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                              ::_exit(4);
                      }),
              3);
    EXPECT_EQ(readFile(target), original);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(SettingsFile, CopyIntoPlaceIsByteExactAndSkipsTheSameFile) {
    const fs::path chosen = dir / "sub" / "Calibrat.dat";
    fs::create_directories(chosen.parent_path());
    // The s suffix keeps the NUL and what follows it; a string made from the plain literal would
    // end there.
    const std::string other = "odd bytes\n\r\0end"s;
    writeText(chosen, other);
    ASSERT_TRUE(fieldsetup::copyCalibration(chosen, target));
    EXPECT_EQ(readFile(target), other);
    // The same file under another spelling: opening it for writing as the target could empty the
    // source, so the bytes are compared again afterwards.
    ASSERT_TRUE(fieldsetup::copyCalibration(target, dir / "." / "Calibrat.dat"));
    EXPECT_EQ(readFile(target), other);
    EXPECT_FALSE(fieldsetup::copyCalibration(dir / "missing.dat", target));
    EXPECT_EQ(readFile(target), other);
}

TEST_F(SettingsFile, TheWorkingFileIsFoundInAnyCase) {
    fs::rename(target, dir / "CALIBRAT.DAT");
    EXPECT_EQ(fieldsetup::workingCalibration(dir.path()), dir / "CALIBRAT.DAT");
    fs::remove(dir / "CALIBRAT.DAT");
    // With no match the default spelling comes back, although no such file exists.
    EXPECT_EQ(fieldsetup::workingCalibration(dir.path()), dir / "Calibrat.dat");
}

}  // namespace

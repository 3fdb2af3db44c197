// thinout run as a process: answers on standard input, working directory in a fresh temporary
// folder, data files made by the generators below.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/device_node.h"
#include "tests/support/files.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;

// Runs the thinout program as a child process and checks its exit status, its two output streams
// and the file it leaves. Generators build an input file and, from the same data line numbers, the
// converted file expected of it, so both sides of a comparison come from one formula. A test
// writes its input into the fixture's working folder, passes the typed answers as one string and
// reads the output file back. expectSuccess and expectStopped hold the checks common to the two
// outcomes. Comparison is byte for byte, so prompts, padding and line ends count.
const std::string kProgram = QORVENT_BIN_DIR "/thinout/thinout";
// Neither prompt ends in a line feed, and typed answers are not echoed, so the expected dialogues
// join the prompts with nothing in between.
const std::string kNamePrompt = " File name (xyz.mv or xyz.ppb:";
const std::string kStepPrompt = " Line(s) to decimate:";

// --- Fixture generators ---------------------------------------------------------------------

std::vector<std::string> headerLines() {
    // No header line ends in a blank or runs past 104 characters, so the program copies them
    // unchanged and the same three lines serve for the input and for the expected output.
    return {std::string(27, ' ') + "QORVENT Fluorometer   A12 -   Signals in mV",
            std::string(27, ' ') + std::string(43, '-'),
            "    #  Time             R  Tracer 1  Tracer 2  Tracer 3 Turbidity  Baseline Battery V"
            "     T    Conductiv"};
}

// A record line as the retrieval tool writes it, 103 characters.
std::string recordLine(int number, const std::string& time, int m) {
    // The time has 17 characters and overruns its 16-wide field by one, which gives
    // 5+1+17+1+1+1+7+7*10 = 103 characters. A shorter time would leave fewer than the 103 taken
    // from the buffer below.
    char buf[200];
    std::snprintf(buf, sizeof buf, "%5d %16s %1d %7.2f%10.2f%10.2f%10.2f%10.2f%10.2f%10.2f%10.3f",
                  number, time.c_str(), m % 2, m * 1.25, m * -2.5, 100.0 + m, 0.01 * m, 3.5, 12.25,
                  18.5 + m % 7, 0.125 * m);
    // The cut matters once a field outgrows its width: from m = 8000 on, m * 1.25 needs eight
    // places (10000.00) instead of seven, and a number of 100000 needs six instead of five. The
    // columns then move right and the end of the last one is lost.
    return std::string(buf, 103);
}

// Time text of data line m as stored, year/month/day-hour:minute:second.
std::string storedTime(int m) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "17/%02d/%02d-08:%02d:%02d", 1 + m % 12, 1 + m % 28, m / 60 % 60,
                  m % 60);
    return buf;
}

// The same time once converted: day and year exchanged, a blank between date and time.
std::string convertedTime(int m) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d/%02d/17 08:%02d:%02d", 1 + m % 28, 1 + m % 12, m / 60 % 60,
                  m % 60);
    return buf;
}

// The line end follows the last line too, so a test that needs an unfinished last line has to
// write its text by hand.
std::string joinLines(const std::vector<std::string>& lines, const std::string& eol) {
    std::string text;
    for (const auto& line : lines) text += line + eol;
    return text;
}

// A data file of `count` records numbered 1 to count.
std::string dataFile(int count, const std::string& eol = "\r\n") {
    std::vector<std::string> lines = headerLines();
    for (int m = 1; m <= count; ++m) lines.push_back(recordLine(m, storedTime(m), m));
    return joinLines(lines, eol);
}

// The converted file expected when data lines `kept` are kept.
std::string convertedFile(const std::vector<int>& kept) {
    std::vector<std::string> lines = headerLines();
    int number = 0;
    for (int m : kept) lines.push_back(recordLine(++number, convertedTime(m), m));
    return joinLines(lines, "\r\n");
}

std::string closingLines(const std::string& outName) {
    // The name is filled with blanks to 31 characters. The longest output name tested, 27 letters
    // plus "1.mv", fills the field exactly; a longer one would be cut here.
    std::string field = outName;
    field.resize(31, ' ');
    return "\n Converted file:   " + field + "\n\n";
}

// Splits at CR LF pairs only. A lone CR or LF stays inside its line, and a remainder without a
// line end is reported as a failure and not returned.
std::vector<std::string> splitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "text after the last line end";
    return lines;
}

// The search resumes one character after each hit, so overlapping occurrences count separately. An
// empty part is no use here, since it matches at every position.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// --- Running the program --------------------------------------------------------------------

struct RunResult {
    // Starts as a failure value, so a result that was never filled in cannot pass for a successful
    // run.
    int status = -1;
    std::string out;
    std::string err;
};

// GoogleTest builds a new fixture object for each test, so each test gets its own temporary
// folder. Inside one test the files stay between runs, which the overwrite tests rely on and the
// case loops have to clean up after where it matters.
class thinoutRun : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(dir()); }

    fs::path dir() const { return root_ / "work"; }

    void write(const fs::path& name, const std::string& bytes) const {
        // Lets a test name a file in a subfolder, such as kept/thinned.mv, without making the
        // folder first.
        fs::create_directories((dir() / name).parent_path());
        // Binary mode keeps CR and LF as given on Windows too. The stream is a temporary that
        // closes at the end of the statement, so the bytes are on file before the program starts.
        std::ofstream(dir() / name, std::ios::binary) << bytes;
    }
    std::string read(const fs::path& name) const { return readFile(dir() / name); }
    bool exists(const fs::path& name) const { return fs::exists(dir() / name); }

    // Gives the program no arguments. Its input ends after the answers, so a question beyond the
    // last answer meets end of input and not a wait.
    RunResult run(const std::string& answers) const {
        const testproc::Outcome o = testproc::run(kProgram, {}, dir(), answers);
        return {o.status, o.out, o.err};
    }

  private:
    const TempDir root_;
};

// `told`: what the converted file lacks, said on standard error after the dialogue.
void expectSuccess(const RunResult& run, const std::string& outName, const std::string& told = "") {
    // Takes the whole of standard error: empty without a note, otherwise exactly one line with the
    // program's prefix. Of standard output it checks the end only, so tests of the dialogue
    // compare the full text themselves.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, told.empty() ? "" : "thinout: " + told + "\n");
    const std::string closing = closingLines(outName);
    // Without this check the subtraction below would wrap around on short output and substr would
    // throw. ASSERT leaves only this helper, so the calling test goes on to its own checks.
    ASSERT_GE(run.out.size(), closing.size());
    EXPECT_EQ(run.out.substr(run.out.size() - closing.size()), closing);
}

// --- Conversion -----------------------------------------------------------------------------

TEST_F(thinoutRun, StepOneKeepsEveryRecordWithTheExactDialogue) {
    // The converted file has CR LF line ends whichever of the two the input uses.
    for (const std::string eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(eol.size() == 1 ? "LF input" : "CR LF input");
        write("run.mv", dataFile(4, eol));
        const RunResult result = run("run.mv\n1\n");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, kNamePrompt + kStepPrompt + closingLines("run1.mv"));
        EXPECT_EQ(read("run1.mv"), convertedFile({1, 2, 3, 4}));
    }
}

TEST_F(thinoutRun, StepThreeKeepsDataLinesThreeSixAndNine) {
    write("run.mv", dataFile(10));
    expectSuccess(run("run.mv\n3\n"), "run1.mv");
    EXPECT_EQ(read("run1.mv"), convertedFile({3, 6, 9}));
}

TEST_F(thinoutRun, RecordNumberedFortyTwoBecomesRecordOne) {
    // Year 12 and day 11 differ, so the exchange is visible: 12/05/11 becomes 11/05/12 while the
    // month stays in the middle. The number 42 is replaced by the count of kept records.
    write("run.mv", "h1\nh2\nh3\n   42 12/05/11-14:30:05 1   12.50     -3.25\n");
    expectSuccess(run("run.mv\n1\n"), "run1.mv");
    EXPECT_EQ(read("run1.mv"), "h1\r\nh2\r\nh3\r\n    1 11/05/12 14:30:05 1   12.50     -3.25\r\n");
}

TEST_F(thinoutRun, HeaderLinesAreCutAndLoseTrailingBlanks) {
    // 108 characters, so the cut at 104 falls inside the letters and leaves "abcd". In the title
    // line the blanks after the tab go, but the tab stops the trimming and the blank before it
    // stays.
    const std::string longHeader = std::string(100, 'x') + "abcdefgh";
    write("run.mv", "      \r\ntitle \t  \r\n" + longHeader + "\r\n");
    expectSuccess(run("run.mv\n1\n"), "run1.mv",
                  "run.mv has no record after its three header lines: run1.mv holds the header "
                  "only.");
    EXPECT_EQ(read("run1.mv"), "\r\ntitle \t\r\n" + longHeader.substr(0, 104) + "\r\n");
}

TEST_F(thinoutRun, ShortFilesKeepWhatTheyHave) {
    struct Case {
        const char* name;
        std::string input;
        std::string converted;
        std::string told;
    };
    const Case cases[] = {
        {"empty file", "", "", "run.mv is empty: run1.mv holds nothing."},
        {"one line without line end", "title", "title\r\n",
         "run.mv has 1 line, fewer than the three header lines: run1.mv holds them and no "
         "record."},
        {"two lines", "title\r\n   \r\n", "title\r\n\r\n",
         "run.mv has 2 lines, fewer than the three header lines: run1.mv holds them and no "
         "record."},
        {"header only", "a\nb\nc\n", "a\r\nb\r\nc\r\n",
         "run.mv has no record after its three header lines: run1.mv holds the header only."},
    };
    // Having too few lines is no error: the status is 0, the output file is made, and standard
    // error says what it lacks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("run.mv", c.input);
        expectSuccess(run("run.mv\n1\n"), "run1.mv", c.told);
        EXPECT_EQ(read("run1.mv"), c.converted);
    }
}

TEST_F(thinoutRun, DataLinesAreCutPaddedAndEndedAsRecords) {
    // The text before the tail takes 23 characters, so 81 of the 90 letters fit into the 104 kept.
    // In "   10 1234" the "12" stands in the year's place and the day's place is blank; exchanging
    // them gives two blanks, "34", two blanks, "12".
    const std::string tail(90, 'z');  // makes the line 112 characters long
    write("run.mv", std::string("h\nh\nh\n") +
                        "    7 17/01/02-03:04:05 ab\r\r\n"  // only the CR before LF goes
                        "  123\n"                           // shorter than column 6
                        "    8 17/01/02-03:04:05 tab\t\n"   // a tab is no blank
                        "    9 17/01/02-03:04:05" +
                        tail +
                        "\n"
                        "   10 1234\r\n"                  // the exchange moves blanks in
                        "   11 17/01/02-03:04:05 last");  // no line end at the end of the file
    expectSuccess(run("run.mv\n1\n"), "run1.mv");
    EXPECT_EQ(read("run1.mv"),
              "h\r\nh\r\nh\r\n"
              "    1 02/01/17 03:04:05 ab\r\r\n"
              "    2\r\n"
              "    3 02/01/17 03:04:05 tab\t\r\n"
              "    4 02/01/17 03:04:05" +
                  tail.substr(0, 81) +
                  "\r\n"
                  "    5   34  12\r\n"
                  "    6 02/01/17 03:04:05 last\r\n");
}

TEST_F(thinoutRun, RecordOneHundredThousandIsStarredAndLast) {
    // The text after the time carries the line's position, because the number 0 in the input is
    // overwritten. That shows which line each output record came from.
    std::string input = "h\nh\nh\n";
    for (int m = 1; m <= 100002; ++m)
        input += "    0 17/01/02-03:04:05 " + std::to_string(m) + "\n";
    write("run.mv", input);
    // 100002 records exceed the limit by 2. Keeping one in 2 leaves 50001, which fits, hence the
    // step suggested in the message.
    expectSuccess(run("run.mv\n1\n"), "run1.mv",
                  "run1.mv holds 100000 records, the most a converted file takes (its record "
                  "numbers have five characters): the last 2 records of run.mv, from "
                  "17/01/02-03:04:05 on, were left out. To keep one record in 2 to the end of the "
                  "file: run thinout again and answer 2 to \"Line(s) to decimate\".");
    const std::vector<std::string> lines = splitCrLf(read("run1.mv"));
    ASSERT_EQ(lines.size(), 3u + 100000u);
    EXPECT_EQ(lines[3], "    1 02/01/17 03:04:05 1");
    // Index 3 is record 1 after the three header lines, so record 99999 is at 3 + 99998. It is the
    // last whose number fits five characters; the next one gets stars.
    EXPECT_EQ(lines[3 + 99998], "99999 02/01/17 03:04:05 99999");
    EXPECT_EQ(lines.back(), "***** 02/01/17 03:04:05 100000");
}

// From record 100000 on a data file's number is six characters wide and every later column
// one place right (the line's last character cut off): the date is found where it stands and
// the kept line comes out laid out as every other.
TEST_F(thinoutRun, RecordsFromOneHundredThousandOnKeepTheirDate) {
    write("run.mv", dataFile(120000));
    expectSuccess(run("run.mv\n2\n"), "run1.mv");
    const std::vector<std::string> lines = splitCrLf(read("run1.mv"));
    ASSERT_EQ(lines.size(), 3u + 60000u);
    for (int k = 1; k <= 60000; ++k) {
        const int m = 2 * k;
        std::string expected = recordLine(k, convertedTime(m), m);
        // The input line had a six-character number and so lost one character more at its end than
        // the expected line, which is built with the five-character number k.
        if (m >= 100000) expected.pop_back();
        if (lines[static_cast<size_t>(2 + k)] != expected) {
            ADD_FAILURE() << "kept record " << k << " (data line " << m << "):\n  "
                          << lines[static_cast<size_t>(2 + k)] << "\nnot\n  " << expected;
            // One mismatch is enough; a shifted column would otherwise report thousands of lines.
            break;
        }
    }
}

TEST_F(thinoutRun, SecondRunOverwritesTheFirst) {
    write("run.mv", dataFile(10));
    expectSuccess(run("run.mv\n1\n"), "run1.mv");
    // The second result is shorter, 2 records after 10, so bytes left over from the first run
    // would show.
    expectSuccess(run("run.mv\n4\n"), "run1.mv");
    EXPECT_EQ(read("run1.mv"), convertedFile({4, 8}));
}

TEST_F(thinoutRun, ReplacedFileKeepsItsPermissionsAndALinkStaysALink) {
    write("run.mv", dataFile(10));
    write("run1.mv", "earlier\r\n");
    // Read and write for the owner only, narrower than what a newly created file commonly gets, so
    // a replacement that dropped the old mode would be noticed.
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(dir() / "run1.mv", mode);
    // Windows keeps no such bits, only whether a file is read-only.
    const bool bits = fs::status(dir() / "run1.mv").permissions() == mode;
    expectSuccess(run("run.mv\n2\n"), "run1.mv");
    EXPECT_EQ(read("run1.mv"), convertedFile({2, 4, 6, 8, 10}));
    if (bits) {
        EXPECT_EQ(fs::status(dir() / "run1.mv").permissions(), mode);
    }

    // The file a link leads to is replaced, beside itself.
    fs::remove(dir() / "run1.mv");
    write("kept/thinned.mv", "earlier\r\n");
    // The link's target is relative and resolves from the link's own folder, so it means
    // work/kept/thinned.mv. A skip here comes after the permission checks have run.
    if (!makeSymlink("kept/thinned.mv", dir() / "run1.mv")) GTEST_SKIP() << kNoSymlink;
    expectSuccess(run("run.mv\n5\n"), "run1.mv");
    EXPECT_TRUE(fs::is_symlink(dir() / "run1.mv"));
    EXPECT_EQ(read("kept/thinned.mv"), convertedFile({5, 10}));
    // One entry means that the replacement left no temporary file beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir() / "kept"), fs::directory_iterator()), 1);
}

// --- Names ----------------------------------------------------------------------------------

TEST_F(thinoutRun, AcceptedNamesGiveTheOutputName) {
    struct Case {
        std::string typed;
        std::string input;
        std::string output;
    };
    // 27 letters and ".mv" make 30 characters, the longest answer that is not cut. The case with
    // 24 blanks also fills 30, so "cut off" is dropped and the blanks are then trimmed.
    const std::string longStem(27, 'n');
    const Case cases[] = {
        {"run.mv", "run.mv", "run1.mv"},
        {"day2.ppb", "day2.ppb", "day21.ppb"},
        {"sub/run.mv", "sub/run.mv", "sub/run1.mv"},
        {longStem + ".mv", longStem + ".mv", longStem + "1.mv"},
        {"run.mv" + std::string(24, ' ') + "cut off", "run.mv", "run1.mv"},
        {"run.mv   ", "run.mv", "run1.mv"},
        {"run.mv\r", "run.mv", "run1.mv"},  // answer ended by CR LF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        write(c.input, dataFile(2));
        const RunResult result = run(c.typed + "\n1\n");
        EXPECT_EQ(result.out, kNamePrompt + kStepPrompt + closingLines(c.output));
        EXPECT_EQ(read(c.output), convertedFile({1, 2}));
        // Several cases share run1.mv, so the file is removed to make the next case create its
        // own.
        fs::remove(dir() / c.output);
    }
}

TEST_F(thinoutRun, RefusedNamesAskBothQuestionsAgain) {
    struct Case {
        std::string typed;
        bool onDisk;  // a file of that name exists, so only the name rule refuses it
    };
    const Case cases[] = {
        {"run", true},
        {"run.txt", true},
        {"run.MV", true},
        {"data.d/run.mv", true},
        {"a.b.mv", true},
        {std::string(29, 'n') + ".mv", true},  // the cut at 30 characters takes the "v"
        {"missing.mv", false},
        {"folder.mv", false},  // a folder, not a file
    };
    write("run.mv", dataFile(2));
    fs::create_directories(dir() / "folder.mv");
    // These files are written before the first count, so the entry count stays the same from case
    // to case.
    for (const Case& c : cases) {
        if (c.onDisk) write(c.typed, dataFile(2));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto before = std::distance(fs::recursive_directory_iterator(dir()), {});
        // A refused name still uses up the step answer after it. The two steps differ so that a
        // first step carried over would show: step 2 would keep record 2 alone.
        const RunResult result = run(c.typed + "\n2\nrun.mv\n1\n");
        EXPECT_EQ(result.out,
                  kNamePrompt + kStepPrompt + kNamePrompt + kStepPrompt + closingLines("run1.mv"));
        EXPECT_EQ(read("run1.mv"), convertedFile({1, 2}));
        fs::remove(dir() / "run1.mv");
        // With run1.mv removed, an equal count shows that nothing was written for the refused
        // name, under whatever name.
        EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir()), {}), before);
    }
}

// --- Step -----------------------------------------------------------------------------------

TEST_F(thinoutRun, StepIsReadInFreeForm) {
    write("run.mv", dataFile(10));
    // Leading blanks, tabs and empty lines are passed over without a second prompt, and the number
    // ends at a blank, a comma or the line end.
    for (const char* answer : {"3", "  3", "\n  \n\t3", "3, 7", "3 junk", "+3", "3\r", "3,"}) {
        SCOPED_TRACE(answer);
        const RunResult result = run(std::string("run.mv\n") + answer + "\n");
        EXPECT_EQ(result.out, kNamePrompt + kStepPrompt + closingLines("run1.mv"));
        EXPECT_EQ(read("run1.mv"), convertedFile({3, 6, 9}));
    }
}

TEST_F(thinoutRun, StepBelowOneAsksForTheStepAgain) {
    write("run.mv", dataFile(10));
    for (const char* answer : {"0", "-2"}) {
        SCOPED_TRACE(answer);
        // Only the step is asked again and the accepted name is kept, unlike a refused name, which
        // brings back both questions.
        const RunResult result = run(std::string("run.mv\n") + answer + "\n5\n");
        EXPECT_EQ(result.out, kNamePrompt + kStepPrompt + " The step must be 1 or more.\n" +
                                  kStepPrompt + closingLines("run1.mv"));
        EXPECT_EQ(read("run1.mv"), convertedFile({5, 10}));
    }
}

// --- Failures -------------------------------------------------------------------------------

void expectStopped(const RunResult& result) {
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(count(result.err, "\n"), 1u) << result.err;
    // Searching backwards from position 0 can match at position 0 only, so this tests for a
    // prefix.
    EXPECT_EQ(result.err.rfind("thinout: ", 0), 0u) << result.err;
    EXPECT_EQ(count(result.out, "Converted file"), 0u);
}

TEST_F(thinoutRun, BadAnswersStopTheProgram) {
    write("run.mv", dataFile(3));
    const char* const answers[] = {
        "",                 // end of input at the first question
        "run.mv\n",         // ... at the step question
        "run.mv\n\n   \n",  // ... after blank lines
        "run.mv\n0\n",      // ... after a refused step
        "run\n1\n",         // ... after a refused name
        "run.mv\nabc\n",
        "run.mv\n3x\n",
        "run.mv\n1.5\n",
        "run.mv\n99999999999\n",
        "run.mv\n,3\n",
        "run.mv\n+\n",
    };
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        expectStopped(run(answer));
        // No output file may exist yet when the answers fail, so it must not be created before
        // both are accepted.
        EXPECT_FALSE(exists("run1.mv"));
    }
}

TEST_F(thinoutRun, OutputThatCannotBeCreatedStopsTheProgram) {
    write("run.mv", dataFile(3));
    // A folder in the output's place makes creation fail whatever rights the test runs with.
    fs::create_directories(dir() / "run1.mv");
    expectStopped(run("run.mv\n1\n"));
}

TEST_F(thinoutRun, OutputLinkedToTheInputLeavesTheInputAlone) {
    write("run.mv", dataFile(3));
    if (!makeSymlink("run.mv", dir() / "run1.mv")) GTEST_SKIP() << kNoSymlink;
    // Here run1.mv and run.mv are the same file, so writing the output would destroy the records
    // being read.
    expectStopped(run("run.mv\n1\n"));
    EXPECT_EQ(read("run.mv"), dataFile(3));
}

// Only regular files are read and written: a pipe as the input would never end (the name is
// said and the questions asked again), and a device, a pipe or a link to one as the output
// would be written to in place of a file.
TEST_F(thinoutRun, PipesAndDevicesAreNeitherReadNorWritten) {
    write("run.mv", dataFile(3));
    if (!makeFifo(dir() / "pipe.mv")) GTEST_SKIP() << kNoFifo;
    // The pipe is refused like a bad name, so its step answer is used up too and the second pair
    // of answers does the conversion.
    const RunResult piped = run("pipe.mv\n1\nrun.mv\n1\n");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "thinout: pipe.mv is a pipe, not a file\n");
    EXPECT_EQ(read("run1.mv"), convertedFile({1, 2, 3}));

    fs::remove(dir() / "run1.mv");
    // Pipes are known to work from the first call, so a failure here is an error and no reason to
    // skip. Opening a pipe for writing normally waits for a reader, and this one has none.
    ASSERT_TRUE(makeFifo(dir() / "run1.mv"));
    RunResult refused = run("run.mv\n1\n");
    expectStopped(refused);
    EXPECT_EQ(refused.err, "thinout: run1.mv is a pipe, not a file; name a file to write\n");
    EXPECT_TRUE(fs::is_fifo(dir() / "run1.mv"));

    // The null device's numbers, in the test's own folder.
    if (!makeCharacterDevice(dir() / "device", 1, 3)) {
        std::printf("[  NOTE    ] %s; the pipe stands for it\n", kNoDeviceNode);
        return;
    }
    fs::remove(dir() / "run1.mv");
    fs::create_symlink("device", dir() / "run1.mv");
    refused = run("run.mv\n1\n");
    expectStopped(refused);
    EXPECT_EQ(refused.err, "thinout: run1.mv is a device, not a file; name a file to write\n");
    // The node must still be a device afterwards, not a regular file put in its place through the
    // link.
    EXPECT_TRUE(fs::is_character_file(dir() / "device"));
}

}  // namespace

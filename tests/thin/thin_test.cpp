// `qorvent thin` beside thinout: the same converted file, byte for byte, from the same
// decimator; and what a script is told when the arguments or the files are wrong.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/fixtures/flash_fixtures.h"
#include "tests/support/fault_support.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;

const std::string kQorvent = QORVENT_BIN_DIR "/cli/qorvent";
const std::string kThinout = QORVENT_BIN_DIR "/thinout/thinout";

// The names directly in the folder, as a set, so that two listings compare equal whatever order
// the system gives them in.
std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// Standard output is discarded here, and the outcome's text is standard error; runSaying is the
// one to use when both matter.
faults::Outcome run(const std::string& program, const std::vector<std::string>& args,
                    const fs::path& dir, const std::string& input = "",
                    const faults::Limits& limits = {}) {
    return faults::runProgram(program, args, dir.string(), input, limits);
}

// A kept record starts "    k dd/mm/yy hh:mm:ss ", however wide its number stood in the input.
bool hasRecordHead(const std::string& line) {
    // In the shape, # stands for a digit, a blank or a star, 9 for a digit, and another character
    // for itself. "  100 17/12/14 08:00:00 " passes, while a number six characters wide puts a
    // digit where the blank at index 5 belongs and fails.
    const std::string_view shape = "##### 99/99/99 99:99:99 ";
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = line[i];
        const bool digit = c >= '0' && c <= '9';
        if (shape[i] == '#'   ? !(digit || c == ' ' || c == '*')
            : shape[i] == '9' ? !digit
                              : c != shape[i])
            return false;
    }
    return true;
}

// A full card's data file as flash writes it: 120000 records, numbered six characters wide
// from record 100000 on.
class ThinFullCard : public ::testing::Test {
  protected:
    // Runs once for the suite, since a card of 120000 records is costly to make. The tests share
    // full.mv in this folder, so each of them has to remove the full1.mv it makes.
    static void SetUpTestSuite() {
        folder_.emplace("thin-full-card");
        dir_ = folder_->path();
        fixtures::writeMinuteCard(dir_ / "card.dat", 120000, 0, 10);
        fixtures::writeFile(dir_ / "cal.dat", fixtures::calibrationText("QV7", 1.0, 0));
        const auto made =
            run(kQorvent, {"extract", "--calibration", "cal.dat", "card.dat", "full.mv"}, dir_);
        ASSERT_EQ(made.status, 0) << made.text;
        fs::remove(dir_ / "card.dat");
    }
    // Destroys the TempDir, and the folder with it, as the suite ends instead of at the end of the
    // process.
    static void TearDownTestSuite() { folder_.reset(); }
    static inline std::optional<TempDir> folder_;
    static inline fs::path dir_;
};

TEST_F(ThinFullCard, QorventThinWritesWhatThinoutWrites) {
    // Step 1 runs into the limit of 100000 records, 7 does not divide 120000 evenly (17142 are
    // kept), and 1000 leaves a short file of 120.
    for (int step : {1, 7, 1000}) {
        SCOPED_TRACE("n = " + std::to_string(step));
        const std::string n = std::to_string(step);
        // thinout takes no arguments here: it reads the file name and the step from standard
        // input, a line for each.
        const auto byThinout = run(kThinout, {}, dir_, "full.mv\n" + n + "\n");
        ASSERT_EQ(byThinout.status, 0) << byThinout.text;
        const std::string expected = readFile(dir_ / "full1.mv");
        // Both programs write full1.mv. Were this one left in place, a qorvent run that wrote
        // nothing would still compare equal.
        fs::remove(dir_ / "full1.mv");

        const auto byQorvent = run(kQorvent, {"thin", "full.mv", n}, dir_);
        // One in 1 of 120000 records is past the converted file's limit: said, and status 1.
        ASSERT_EQ(byQorvent.status, step == 1 ? 1 : 0) << byQorvent.text;
        const std::string written = readFile(dir_ / "full1.mv");
        // Comparing inside EXPECT_TRUE keeps two files of up to 100000 records out of the failure
        // message.
        EXPECT_TRUE(written == expected) << "the converted files differ";

        int records = 0;
        std::string firstWrong;
        std::istringstream lines(written);
        for (std::string line; std::getline(lines, line);) {
            // The first three lines are the header. Once a wrong record is found the loop goes on
            // just to count, so the count below stays right.
            if (++records <= 3 || !firstWrong.empty() || hasRecordHead(line)) continue;
            firstWrong = "record " + std::to_string(records - 3) + ": " + line;
        }
        EXPECT_EQ(firstWrong, "");
        EXPECT_EQ(records - 3, std::min(120000 / step, 100000));
        fs::remove(dir_ / "full1.mv");
    }
}

// What a run printed on standard output and standard error.
struct Said {
    int status = -1;
    std::string out, err;
};

Said runSaying(const std::string& program, const std::vector<std::string>& args,
               const fs::path& dir, const std::string& input = "") {
    // The file lies in the run's own folder but is removed before returning, so it does not show
    // in a later listing.
    const fs::path out = dir / ".stdout";
    // finish reads standard error to its end and then waits for the child, so the output file is
    // complete when it is read below.
    const faults::Outcome o =
        faults::finish(faults::startProgram(program, args, dir.string(), input, {}, out.string()));
    Said said{o.status, readFile(out), o.text};
    fs::remove(out);
    return said;
}

// The 100000 records a converted file takes keep the first 100000 of a full card; the rest are
// named, with the time they start from and the step that keeps the whole card.
TEST_F(ThinFullCard, RecordsPastTheLimitAreNamedWithTheStepThatKeepsThem) {
    std::string firstLeftOut;  // the time text of data line 100001, where its number is wider
    {
        std::istringstream lines(readFile(dir_ / "full.mv"));
        std::string line;
        for (int i = 0; i < 3 + 100001; ++i) std::getline(lines, line);
        // Six characters of number and a blank put the time at index 7, and "dd/mm/yy hh:mm:ss" is
        // 17 characters long.
        firstLeftOut = line.substr(7, 17);
    }
    // The part of the message both programs share; they differ in the name before it and the
    // advice after it. Of 120000 records 20000 are over the limit, and step 2 is the smallest that
    // fits, with 60000.
    const std::string told =
        "full1.mv holds 100000 records, the most a converted file takes (its record numbers "
        "have five characters): the last 20000 records of full.mv, from " +
        firstLeftOut + " on, were left out. To keep one record in 2 to the end of the file: ";

    const Said byQorvent = runSaying(kQorvent, {"thin", "full.mv", "1"}, dir_);
    EXPECT_EQ(byQorvent.status, 1);
    EXPECT_EQ(byQorvent.out,
              "Converted file: full1.mv (100000 records, the most it takes: 20000 left out)\n");
    EXPECT_EQ(byQorvent.err, "qorvent: " + told +
                                 "qorvent thin full.mv 2; every record, as CSV for a "
                                 "spreadsheet: qorvent export full.mv\n");
    const std::string converted = readFile(dir_ / "full1.mv");
    EXPECT_EQ(std::count(converted.begin(), converted.end(), '\n'), 3 + 100000);

    const Said byThinout = runSaying(kThinout, {}, dir_, "full.mv\n1\n");
    // For the same cut thinout ends with 0 where qorvent thin ends with 1, so a script learns of
    // it from the status of qorvent alone.
    EXPECT_EQ(byThinout.status, 0);
    EXPECT_EQ(byThinout.err,
              "thinout: " + told + "run thinout again and answer 2 to \"Line(s) to decimate\".\n");

    // One in 2 keeps the whole card, and says so.
    const Said halved = runSaying(kQorvent, {"thin", "full.mv", "2"}, dir_);
    EXPECT_EQ(halved.status, 0);
    EXPECT_EQ(halved.out, "Converted file: full1.mv (60000 records, one in 2 kept)\n");
    EXPECT_EQ(halved.err, "");
    fs::remove(dir_ / "full1.mv");
}

// No record kept is said as it is, with what the file does hold.
TEST(QorventThin, NoRecordKeptSaysWhatWasWritten) {
    const TempDir temp;
    const fs::path dir = temp.path();
    // The summary is what standard output says in parentheses, and told is what standard error
    // says after the program's name.
    struct Case {
        const char* name;
        std::string input, step, summary, told;
    };
    // With no records asked for, dataFile gives its three header lines and nothing more.
    const std::string header = faults::dataFile(0);
    const Case cases[] = {
        {"empty", "", "3", "nothing", "run.mv is empty: run1.mv holds nothing."},
        {"CR alone",
         [] {
             // The CR LF pairs become CR CR, so no LF is left and 2000 records read as a single
             // line.
             std::string text = faults::dataFile(2000);
             std::replace(text.begin(), text.end(), '\n', '\r');
             return text;
         }(),
         "3", "no record",
         "run.mv has its lines ended by a carriage return alone (as old spreadsheets save them), "
         "so it reads as 1 line and run1.mv holds no record. Save it with CR LF or LF line ends "
         "and thin it again."},
        {"two lines", "title\r\n---\r\n", "1", "no record",
         "run.mv has 2 lines, fewer than the three header lines: run1.mv holds them and no "
         "record."},
        {"header only", header, "1", "the header only, no record",
         "run.mv has no record after its three header lines: run1.mv holds the header only."},
        {"fewer than the step", faults::dataFile(2), "3", "the header only, no record",
         "run.mv has 2 records, fewer than the step 3: run1.mv holds the header only."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::writeFile(dir / "run.mv", c.input);
        const Said said = runSaying(kQorvent, {"thin", "run.mv", c.step}, dir);
        // Status 3 sets this outcome apart: the converted file was written, yet it holds no
        // record.
        EXPECT_EQ(said.status, 3);
        EXPECT_EQ(said.out, "Converted file: run1.mv (" + c.summary + ")\n");
        EXPECT_EQ(said.err, "qorvent: " + c.told + "\n");
        EXPECT_TRUE(fs::exists(dir / "run1.mv"));
    }
}

TEST(QorventThin, WrongArgumentsAndFilesWriteNothing) {
    const TempDir temp;
    const fs::path dir = temp.path();
    fixtures::writeFile(dir / "run.mv", faults::dataFile(40));
    fixtures::writeFile(dir / "run.txt", faults::dataFile(40));
    // The folder's name ends in .mv, so the complaint expected is about its being a folder, not
    // about its suffix.
    fs::create_directory(dir / "folder.mv");
    // Status 2 goes with arguments that are wrong in themselves, such as a step of 0, and 1 with
    // what is found on the disk, such as a missing file.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"thin", "run.mv", "0"}, 2, "N must be 1 or more"},
        {{"thin", "run.mv", "-3"}, 2, "N must be 1 or more"},
        {{"thin", "run.mv", "seven"},
         2,
         "N must be a whole number from 1 to 2147483647, not \"seven\""},
        {{"thin", "run.mv", "1.5"}, 2, "N must be a whole number"},
        {{"thin", "10", "run.mv"}, 2, "the data file comes first: qorvent thin run.mv 10"},
        {{"thin", "run.mv"}, 2, "N is required"},
        {{"thin", "run.txt", "2"}, 2, "xyz.mv or xyz.ppb"},
        {{"thin", "missing.mv", "2"}, 1, "No such file"},
        {{"thin", "folder.mv", "2"}, 1, "is a folder"},
        {{"thin", "run.mv", "2", "-o", "run.mv"}, 2, "is the input file itself"},
        {{"thin", "run.mv", "2", "-o", "folder.mv"}, 1, "is a folder"},
    };
    const auto before = entries(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
        const auto o = run(kQorvent, c.args, dir);
        EXPECT_EQ(o.status, c.status);
        EXPECT_NE(o.text.find(c.message), std::string::npos) << o.text;
        // This compares names alone; that the contents of run.mv survived, even when it was named
        // as the output, is checked after the loop.
        EXPECT_EQ(entries(dir), before);
    }
    EXPECT_EQ(readFile(dir / "run.mv"), faults::dataFile(40));
}

TEST(QorventThin, NamesTheOutputAfterTheFileNameAloneOrAsTold) {
    const TempDir temp;
    const fs::path dir = temp.path();
    // The dot in the parent folder's name must not be taken for the start of the suffix, and the
    // long name with blanks must come through whole.
    const fs::path folder = dir / "campaign.2024" / "a station name longer than thirty characters";
    fs::create_directories(folder);
    fixtures::writeFile(folder / "day2.ppb", faults::dataFile(30));

    const auto beside = run(kQorvent, {"thin", (folder / "day2.ppb").string(), "3"}, dir);
    EXPECT_EQ(beside.status, 0) << beside.text;
    // The 1 goes before the suffix, and the file lands beside its input, not in the folder the
    // program runs in.
    EXPECT_TRUE(fs::exists(folder / "day21.ppb"));

    const auto told =
        run(kQorvent, {"thin", (folder / "day2.ppb").string(), "3", "-o", "x.txt"}, dir);
    EXPECT_EQ(told.status, 0) << told.text;
    // A name given with -o is taken relative to the working folder and keeps its own suffix; the
    // bytes are the same as under the default name.
    EXPECT_EQ(readFile(dir / "x.txt"), readFile(folder / "day21.ppb"));
}

TEST(QorventThin, AFullDiskKeepsTheEarlierConvertedFile) {
    const TempDir temp;
    const fs::path dir = temp.path();
    fixtures::writeFile(dir / "run.mv", faults::dataFile(400));
    const std::string earlier = "an earlier file, whole\r\n";
    fixtures::writeFile(dir / "run1.mv", earlier);
    // Half of 400 records at the input's 45 bytes a line is about 9000 bytes, well past 2048, so
    // the write fails partway.
    const auto o = run(kQorvent, {"thin", "run.mv", "2"}, dir, "", {.fileSize = 2048});
    EXPECT_EQ(o.status, 1);
    // The child starts with the default action for SIGXFSZ, which would end it with status -1
    // here. This message therefore shows that the program turned the limit into a write error.
    EXPECT_EQ(o.text, "qorvent: cannot write run1.mv: File too large\n");
    EXPECT_EQ(readFile(dir / "run1.mv"), earlier);
    // No partial or temporary file may stay behind after the failed write.
    EXPECT_EQ(entries(dir), (std::set<std::string>{"run.mv", "run1.mv"}));
}

}  // namespace

// The data file of a live recording: flash's header and record lines, written whole and one at a
// time, continued with --append after a torn last line, and refused where the file rules say.
#include "record/core/recording_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "flash/core/flash_datafile.h"
#include "tests/fixtures/flash_fixtures.h"
#include "tests/support/files.h"

namespace {

// The title comes from the same identifier, so the header a recording writes can be compared with
// header() below. The calibration path stays empty unless a test passes one, as the refusal test
// does.
flash::Settings settingsOf(const std::string& identifier, const fs::path& calibration = {}) {
    flash::Settings s;
    s.identifier = identifier;
    s.title = flash::dataFileTitle(identifier);
    s.gain = 1.0f;
    s.loggerType = 1;
    s.calibrationFile = calibration;
    return s;
}

// A decoded record of net signals `net` + i mV at 26/06/01-10:00:i.
flash::DecoderState stateOf(int i) {
    // Only the first net signal and the seconds vary with i: stateOf(5) holds 105 mV at 10:00:05.
    // The seconds wrap at 60 while the signal keeps growing.
    flash::DecoderState s = flash::startState(1);
    s.lamps = flash::lampSetFrom('O');
    s.net = {100.0f + i, 90.0f, 45.5f, 300.25f};
    s.readings[4] = 12.42f;
    s.readings[5] = 18.6f;
    flash::setRecordTime(s, {26, 6, 1, 10, 0, i % 60});
    return s;
}

// The expected text is built from flash's own title, underline and column functions, so these
// tests hold a recording to flash's layout rather than to a copy of it. Each of the three lines
// ends in CR LF.
std::string header(const std::string& identifier) {
    return flash::dataFileTitle(identifier) + "\r\n" + flash::underline() + "\r\n" +
           std::string(flash::kColumnsLine) + "\r\n";
}

// The record's number and its data are given apart, since an appended record takes its number from
// the file: lineOf(3, 5) is record 3 with the data of stateOf(5). With its CR LF such a line is
// 105 bytes long.
std::string lineOf(int number, int i) {
    return flash::recordLine(flash::recordValues(number, stateOf(i))) + "\r\n";
}

TEST(RecordingFile, WritesFlashsHeaderAndRecordLinesOneAtATime) {
    TempDir dir;
    record::RecordingFile file;
    ASSERT_TRUE(file.open(dir / "run.mv", settingsOf("QV142"), false)) << file.error();
    // open() itself writes the header, so a recording stopped before its first record still leaves
    // a readable data file.
    EXPECT_EQ(readFile(dir / "run.mv"), header("QV142")) << "the header is there at once";
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(file.write(stateOf(i)));
        // Each record is in the file as soon as it is written, not when the file closes.
        EXPECT_EQ(readFile(dir / "run.mv").size(), header("QV142").size() + 105u * (i + 1));
    }
    file.close();
    // Records are numbered from 1 although i starts at 0, hence the pairs (1, 0), (2, 1) and (3,
    // 2).
    EXPECT_EQ(readFile(dir / "run.mv"),
              header("QV142") + lineOf(1, 0) + lineOf(2, 1) + lineOf(3, 2));
    EXPECT_EQ(file.written(), 3);
    EXPECT_FALSE(file.appended());
}

TEST(RecordingFile, AnExistingFileIsContinuedOnlyWhenAsked) {
    TempDir dir;
    const std::string before = header("QV142") + lineOf(1, 0) + lineOf(2, 1);
    fixtures::writeFile(dir / "run.mv", before);
    record::RecordingFile file;
    // The last argument is the wish to append. Without it an existing file is refused and left
    // byte for byte as it was, and the same object can be used for another open() afterwards.
    EXPECT_FALSE(file.open(dir / "run.mv", settingsOf("QV142"), false));
    EXPECT_EQ(file.error(),
              (dir / "run.mv").string() +
                  " exists already: continue it with --append, or choose another name");
    EXPECT_EQ(readFile(dir / "run.mv"), before);

    ASSERT_TRUE(file.open(dir / "run.mv", settingsOf("QV142"), true)) << file.error();
    EXPECT_TRUE(file.appended());
    // The next number is one more than that of the last record in the file: 2 is found, so 3
    // follows.
    EXPECT_EQ(file.nextNumber(), 3);
    // State 5 under number 3 shows that the number is taken from the file and not from the data.
    ASSERT_TRUE(file.write(stateOf(5)));
    file.close();
    EXPECT_EQ(readFile(dir / "run.mv"), before + lineOf(3, 5));
}

// What --append finds at the end of a file, and what it makes of it.
TEST(RecordingFile, AppendRepairsATornLastLineAndNumbersOn) {
    struct Case {
        const char* what;
        std::string file;
        int next;
        std::string kept;  // the file before the first new record
        const char* note;  // a part of the note, "" for none
    };
    // Two whole records. A case that drops its torn end goes on with number 3, one that keeps the
    // third record goes on with 4.
    const std::string two = header("QV142") + lineOf(1, 0) + lineOf(2, 1);
    const std::string third = lineOf(3, 2);
    // The third line has 103 characters and then CR LF. Cut to 40 bytes it is no record, so it is
    // dropped and its number is used again. Cut to 103 or 104 bytes it has lost nothing but its
    // line end, so the record is kept, the end is completed and the next number is 4. An empty
    // file is given the header first.
    const Case cases[] = {
        {"only the header", header("QV142"), 1, header("QV142"), ""},
        {"whole lines", two, 3, two, ""},
        {"a record cut short", two + third.substr(0, 40), 3, two, "the last 40 bytes of"},
        {"a record without its line end", two + third.substr(0, 103), 4, two + third,
         "lacked its line end"},
        {"a record with its CR only", two + third.substr(0, 104), 4, two + third,
         "lacked its line end"},
        {"NUL bytes of a power cut", two + std::string(300, '\0'), 3, two, "the last 300 bytes"},
        {"number 100000",
         header("QV142") + flash::recordLine(flash::recordValues(100000, stateOf(0))) + "\r\n",
         100001,
         header("QV142") + flash::recordLine(flash::recordValues(100000, stateOf(0))) + "\r\n", ""},
        {"an empty file", "", 1, header("QV142"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case, so that no case finds the file another one left.
        TempDir dir;
        fixtures::writeFile(dir / "run.mv", c.file);
        record::RecordingFile file;
        // The repair is part of open(): number and note are ready before the first write.
        ASSERT_TRUE(file.open(dir / "run.mv", settingsOf("QV142"), true)) << file.error();
        EXPECT_EQ(file.nextNumber(), c.next);
        if (*c.note) {
            EXPECT_NE(file.note().find(c.note), std::string::npos) << file.note();
        } else {
            EXPECT_EQ(file.note(), "");
        }
        ASSERT_TRUE(file.write(stateOf(7)));
        file.close();
        // The whole file is compared, so torn bytes left in the middle, a doubled line end or a
        // missing header would all show.
        EXPECT_EQ(readFile(dir / "run.mv"),
                  c.kept + flash::recordLine(flash::recordValues(c.next, stateOf(7))) + "\r\n");
    }
}

TEST(RecordingFile, RefusesWhatItMustNotWriteInto) {
    TempDir dir;
    fixtures::writeFile(dir / "Calibrat.dat", fixtures::calibrationText("QV142", 1.0, 1));
    fs::create_directory(dir / "folder.mv");
    // Opening a pipe just to read or just to write waits for the other end. A refusal that came
    // after such an open would hang here.
    ASSERT_EQ(::mkfifo((dir / "pipe.mv").c_str(), 0644), 0);
    // The record line itself is good; the title alone gives away the other instrument.
    fixtures::writeFile(dir / "other.mv", header("QV7") + lineOf(1, 0));
    fixtures::writeFile(dir / "notes.mv", "a spreadsheet's notes\r\n\r\n\r\n");
    fixtures::writeFile(dir / "thin.mv", header("QV142") + "    1 01/06/26 10:00:00 0  150.00\r\n");
    // A torn end after a line that is no record: refused, and the torn end stays too.
    fixtures::writeFile(dir / "noted.mv", header("QV142") + "a note\r\n    4 26/06");
    struct Case {
        const char* name;
        bool append;
        const char* error;
    };
    // The folder and the card image are tried without append, so their refusal does not hang on
    // that option. FLASHCAR.DAT does not exist beforehand: its name is enough.
    const Case cases[] = {
        {"Calibrat.dat", true, "is the calibration file"},
        {"folder.mv", false, "is a folder"},
        {"pipe.mv", true, "is a pipe"},
        {"FLASHCAR.DAT", false, "is named as a card image"},
        {"other.mv", true, "holds the records of instrument QV7, not of QV142"},
        {"notes.mv", true, "is not a data file of this suite"},
        {"thin.mv", true, "is no record in flash's layout"},
        {"noted.mv", true, "is no record in flash's layout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read regular files only: reading the pipe would wait for a writer, and the folder and
        // the missing card image have no contents to compare.
        const std::string before = fs::is_regular_file(dir / c.name) ? readFile(dir / c.name) : "";
        record::RecordingFile file;
        EXPECT_FALSE(file.open(dir / c.name, settingsOf("QV142", dir / "Calibrat.dat"), c.append));
        EXPECT_NE(file.error().find(c.error), std::string::npos) << file.error();
        if (fs::is_regular_file(dir / c.name)) {
            EXPECT_EQ(readFile(dir / c.name), before);
        }
    }
    // A refused name must not be created either.
    EXPECT_FALSE(fs::exists(dir / "FLASHCAR.DAT"));
}

// A full disk (the file-size limit, as a small medium gives it): the record that does not fit
// leaves nothing of itself behind, and the file ends in whole lines.
TEST(RecordingFile, ARecordThatDoesNotFitLeavesWholeLinesOnly) {
    TempDir dir;
    const fs::path path = dir / "run.mv";
    // Room for the header, two records of 105 bytes and 50 bytes of a third, so the limit falls
    // inside record 3.
    const long limit = static_cast<long>(header("QV142").size()) + 2 * 105 + 50;
    // Text still buffered in the streams would be copied into the child by the fork.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // The limit is set in a child because it would hold for the rest of the test program, and a
    // lowered hard limit cannot be raised again without privilege. SIGXFSZ is ignored so that the
    // write fails with an error instead of ending the process.
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        ::setrlimit(RLIMIT_FSIZE, &r);
        record::RecordingFile file;
        // The exit status carries the result: 90 for a failed open, 91 when the failure was not
        // told or the file stayed open, otherwise the count of records written. The loop stops at
        // 10, so a count cannot be mistaken for either code.
        if (!file.open(path, settingsOf("QV142"), false)) ::_exit(90);
        int written = 0;
        while (written < 10 && file.write(stateOf(written))) ++written;
        const bool told = file.error().find("cannot write") != std::string::npos;
        ::_exit(told && !file.isOpen() ? written : 91);
    }
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 2);
    // Whatever part of record 3 still fitted has to be taken back, so the file ends with the line
    // end of record 2.
    EXPECT_EQ(readFile(path), header("QV142") + lineOf(1, 0) + lineOf(2, 1));
}

}  // namespace

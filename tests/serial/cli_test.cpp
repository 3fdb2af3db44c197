// `qorvent fetch` and `qorvent delete-log` run as processes against the simulated instrument.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "simulator/pty_simulator.h"
#include "tests/support/fault_support.h"
#include "tests/support/files.h"
#include "tests/support/poll.h"
#include "tests/support/qorvent_run.h"
#include "tests/support/run_program.h"

using namespace std::chrono_literals;

namespace {

// Gives each test a folder of its own and a simulated instrument on a pseudo-terminal that serves
// the files in "served". Tests change the simulator through update() while it runs, run qorvent in
// the folder, and then compare its exit status, its two outputs, the files left behind and the
// bytes the instrument received.
class SerialCli : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "served");
        writeFile(dir / "served" / "data.txt", "12:00 1.5\r\n12:10 1.7\r\n");
        sim::Settings s;
        // Tests that need a slow line, to catch qorvent in the middle of a reply, set 9600
        // themselves.
        s.baud = 0;
        s.serveDir = dir / "served";
        sim_ = std::make_unique<sim::PtySimulator>(s);
        std::string error;
        // Without a device no test can run, so a failed start ends the test here with the
        // simulator's reason.
        ASSERT_TRUE(sim_->start(&error)) << error;
    }
    void TearDown() override { sim_->stop(); }

    // The program runs with the test's folder as its current one, so relative names in `args` such
    // as "down" or "served" are found there.
    QorventOutcome qorvent(const std::string& args) { return runQorvent(dir.path(), args); }

    std::string device() const { return "--device " + sim_->devicePath(); }

    // Replaces the instrument's answer to exactly this request, for replies that a served file
    // cannot produce.
    void script(const std::string& request, const std::string& reply) {
        sim_->update([&](sim::Settings& s) { s.scriptedReplies[request] = reply; });
    }

    TempDir dir;
    // Declared after the folder and so destroyed before it: the simulator is gone before the
    // folder it serves from.
    std::unique_ptr<sim::PtySimulator> sim_;
};

TEST_F(SerialCli, FetchAppendsTheFilesLinesAndSaysHowMany) {
    fs::create_directories(dir / "down");
    QorventOutcome o = qorvent("fetch " + device() + " data.txt --into down");
    EXPECT_EQ(o.status, 0) << o.err;
    // The path is told as it was typed, relative to the current folder.
    EXPECT_EQ(o.out, "2 lines written to down/data.txt\n");
    EXPECT_EQ(o.err, "");
    // The request is one command that ends in a bare CR.
    EXPECT_EQ(sim_->receivedBytes(), "up -c data.txt\r");
    EXPECT_EQ(readFile(dir / "down" / "data.txt"), "12:00 1.5\r\n12:10 1.7\r\n");
    // Again: appended, as the terminal does; the name's last part only, inside the folder.
    o = qorvent("fetch " + device() + " ../served/data.txt");
    EXPECT_EQ(o.status, 1);  // the instrument serves plain names only
    // The refused name above left this file alone, so it now holds the log exactly twice.
    o = qorvent("fetch " + device() + " data.txt --into down --timeout 2");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(readFile(dir / "down" / "data.txt"),
              "12:00 1.5\r\n12:10 1.7\r\n12:00 1.5\r\n12:10 1.7\r\n");
}

TEST_F(SerialCli, FetchFailuresExitOneWithTheReasonAndKeepWhatCame) {
    // The reply begins with the echo of the request. Here two lines follow and then the mark for a
    // missing file, so the fetch fails after it has already received something.
    script("up -c half.txt", sim::replyBlock("up -c half.txt") + sim::replyBlock("one") +
                                 sim::replyBlock("two") + sim::replyBlock("?"));
    // One line and then silence, with no end mark: only the time-out can end this fetch.
    script("up -c slow.txt", sim::replyBlock("up -c slow.txt") + sim::replyBlock("one"));
    struct Case {
        const char* name;
        const char* complaint;
        std::string file;  // "-": no file left behind
    } cases[] = {
        {"missing.txt", "no file missing.txt", "-"},
        {"half.txt", "no file half.txt", "one\r\ntwo\r\n"},
        {"slow.txt", "within the time-out (0.3 s)", "one\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QorventOutcome o = qorvent("fetch " + device() + " --timeout 0.3 " + c.name);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(c.complaint), std::string::npos) << o.err;
        // A fetch that received no line must not leave an empty file; one that received some keeps
        // them, though it exits with 1.
        if (std::string(c.file) == "-")
            EXPECT_FALSE(fs::exists(dir / c.name));
        else
            EXPECT_EQ(readFile(dir / c.name), c.file);
    }
}

TEST_F(SerialCli, LinesHoldingTheMarksAreFetchedAndOnlyTheMarksAloneEndTheReply) {
    // "GEOFF" contains EOF, and the other lines contain question marks or both. A search for the
    // marks anywhere in a line would cut this file short.
    const std::string lines = "12:00 GEOFF 1.5\r\n12:10 ??? 1.7\r\n12:20 EOF? 1.9\r\n";
    writeFile(dir / "served" / "marks.txt", lines);
    QorventOutcome o = qorvent("fetch " + device() + " marks.txt");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "3 lines written to marks.txt\n");
    EXPECT_EQ(readFile(dir / "marks.txt"), lines);

    // A line of the file that reads "EOF" alone looks like the end: the rest that follows it
    // makes the fetch incomplete, and says so.
    writeFile(dir / "served" / "eof.txt", "before\r\nEOF\r\nafter\r\n");
    o = qorvent("fetch " + device() + " eof.txt");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "1 line written to eof.txt\n");
    EXPECT_NE(o.err.find("eof.txt is incomplete: the instrument went on sending after a line that "
                         "reads \"EOF\" alone"),
              std::string::npos)
        << o.err;
    // The line that reads "EOF" is taken as the mark and not stored, and nothing after it is
    // added.
    EXPECT_EQ(readFile(dir / "eof.txt"), "before\r\n");
}

TEST_F(SerialCli, LinesLongerThanAReadArriveWhole) {
    // A one-character line follows the long ones, so that bytes left over or lost at the end of a
    // long line would show in it or in the count of 3.
    const std::string lines =
        std::string(2500, 'x') + "\r\n" + std::string(1999, 'y') + "\r\nz\r\n";
    writeFile(dir / "served" / "long.txt", lines);
    const QorventOutcome o = qorvent("fetch " + device() + " long.txt");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "3 lines written to long.txt\n");
    EXPECT_EQ(readFile(dir / "long.txt"), lines);
}

TEST_F(SerialCli, ATimeOutThatIsNoNumberOfSecondsIsRefused) {
    // Any comparison with nan is false, so a check for "below 0 or above 3600" alone would let it
    // pass. 3601 is the first whole number past the limit.
    for (const char* timeout : {"nan", "-nan", "inf", "-1", "3601"}) {
        SCOPED_TRACE(timeout);
        const QorventOutcome o =
            qorvent("fetch " + device() + " --timeout " + timeout + " data.txt");
        // Status 2 stands for a wrong command line; a fetch that was tried and failed exits with
        // 1.
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find("a number of seconds from 0 to 3600"), std::string::npos) << o.err;
        EXPECT_EQ(sim_->receivedBytes(), "");
    }
}

TEST_F(SerialCli, WhatAnEarlierReplyLeftOnTheLineIsNotCaptured) {
    // The leftover ends in the end mark. Taken for the reply, it would give a file of one stale
    // line and a fetch that looks complete.
    sim_->send(sim::replyBlock("stale line") + sim::replyBlock("EOF"));
    // The leftover must have been sent before qorvent starts, otherwise it could arrive after the
    // request and be part of the answer.
    ASSERT_TRUE(sim_->waitUntilSent(5s));
    QorventOutcome o = qorvent("fetch " + device() + " data.txt");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(readFile(dir / "data.txt"), "12:00 1.5\r\n12:10 1.7\r\n");

    // "stale line" and "EOF" are 13 characters; the framing of the two blocks makes up the other 6
    // bytes. The fetch succeeds, so this is a remark on standard error and not a failure.
    EXPECT_EQ(o.err,
              "qorvent: 19 bytes that the instrument sent before the fetch (the rest of an "
              "earlier reply?) are no part of it\n");

    // An instrument still busy with a long reply: refused rather than mixed in.
    sim_->update([](sim::Settings& s) { s.baud = 9600; });
    // At 9600 baud about 960 bytes pass in a second, so 3000 bytes take some 3 s and the line does
    // not fall quiet within the 0.5 s allowed.
    sim_->send(std::string(3000, 'x'));
    o = qorvent("fetch " + device() + " --timeout 0.5 data.txt");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("keeps sending"), std::string::npos) << o.err;
}

// Lines of `count` numbered readings, as a log on the instrument holds them.
std::string logText(int count) {
    // The minute runs from 10 to 59, so it has two digits throughout. The text for a smaller count
    // is the beginning of the text for a larger one; tests of cut replies rely on this when they
    // compare a partial file with logText(kept).
    std::string text;
    for (int i = 1; i <= count; ++i)
        text +=
            "17/06/24 12:" + std::to_string(10 + i % 50) + " reading " + std::to_string(i) + "\r\n";
    return text;
}

// Counts line ends, so a last line without one is not counted.
int lineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// qorvent run from a field folder of its own, where it keeps its record of fetches.
QorventOutcome runFieldQorvent(const fs::path& field, const std::string& args) {
    // The programs must have been copied into `field` first. Running the copy keeps the port map
    // and the record of fetches apart from those of the build folder.
    return runQorvent(field, args, field / "qorvent");
}

TEST_F(SerialCli, AnUnreadablePortMapBesideQorventIsAnErrorThatNamesIt) {
    const fs::path field = dir / "field";
    fs::create_directories(field);
    for (const char* program : {"qorvent", "qorvent-qt"})
        fs::copy_file(fs::path(QORVENT_BIN_DIR) / "cli" / program, field / program);
    // A pipe with no writer: simply opening it to read would leave qorvent waiting for good, so it
    // has to look at the kind of file first.
    ASSERT_EQ(::mkfifo((field / "comports.txt").c_str(), 0600), 0);
    const QorventOutcome o = runFieldQorvent(field, "fetch --port 1 data.txt");
    EXPECT_EQ(o.status, 1);
    // The message gives the port it was looking up, the full path of the map and the reason, so
    // that the user knows which file to mend.
    EXPECT_NE(o.err.find("COM1 is looked up in the port map, which cannot be read: " +
                         (field / "comports.txt").string() + " is a pipe"),
              std::string::npos)
        << o.err;
    EXPECT_FALSE(fs::exists(field / "data.txt"));
}

TEST_F(SerialCli, DeleteLogSaysWhenTheLastFetchOfTheNameWasIncomplete) {
    const fs::path field = dir / "field";
    fs::create_directories(field);
    for (const char* program : {"qorvent", "qorvent-qt"})
        fs::copy_file(fs::path(QORVENT_BIN_DIR) / "cli" / program, field / program);
    writeFile(dir / "served" / "log.txt", logText(20));
    // The instrument falls silent after 5 of the 20 lines, so the fetch ends by time-out and is
    // remembered as incomplete.
    sim_->update([](sim::Settings& s) { s.stopAfterLines = 5; });
    QorventOutcome o = runFieldQorvent(field, "fetch " + device() + " log.txt --timeout 0.3");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "5 lines written to log.txt\n");

    // Deleting now would lose the 15 lines that were not fetched. Without --yes the command stops,
    // and its message must begin with that reason.
    o = runFieldQorvent(field, "delete-log " + device() + " log.txt");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(
        o.err.rfind("qorvent: the last fetch of log.txt is incomplete: the instrument did not "
                    "answer",
                    0),
        0u)
        << o.err;
    EXPECT_NE(o.err.find("add --yes to go ahead"), std::string::npos) << o.err;
    // The one command is the request of the fetch before.
    EXPECT_TRUE(sim_->commands().size() == 1u) << "nothing was sent";

    // --yes lets the deletion go ahead, but the warning is still given.
    o = runFieldQorvent(field, "delete-log " + device() + " log.txt --yes");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("the last fetch of log.txt is incomplete"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("deleting all the same"), std::string::npos) << o.err;

    // A whole fetch of the name clears the warning.
    writeFile(dir / "served" / "log.txt", logText(20));
    sim_->update([](sim::Settings& s) { s.stopAfterLines = -1; });
    // Fetched into the parent folder, apart from the partial log.txt in `field`. The warning must
    // clear all the same: what counts is the name of the log, not the folder it went to.
    o = runFieldQorvent(field, "fetch " + device() + " log.txt --into ..");
    EXPECT_EQ(o.status, 0) << o.err;
    o = runFieldQorvent(field, "delete-log " + device() + " log.txt --yes");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
}

TEST_F(SerialCli, NamesHoldingEofOrAQuestionMarkAreFetchedWhole) {
    for (const char* name : {"XEOF.txt", "what?.txt"}) {
        SCOPED_TRACE(name);
        writeFile(dir / "served" / name, logText(3));
        // The quotes keep a shell from reading the question mark as a wildcard. The name also
        // comes back in the echo of the request, where EOF or ? inside it must not end the reply.
        const QorventOutcome o = qorvent("fetch " + device() + " '" + name + "'");
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, "3 lines written to " + std::string(name) + "\n");
        EXPECT_EQ(readFile(dir / name), logText(3));
    }
}

TEST_F(SerialCli, TheToolsOwnFilesAndWhatIsNoRegularFileAreRefusedBeforeSending) {
    writeFile(dir / "Calibrat.dat", "the working calibration\r\n");
    writeFile(dir / "serial.txt", "1 log.txt\r\n");
    writeFile(dir / "comports.txt", "1 /dev/ttyUSB0\r\n");
    ASSERT_EQ(mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
    struct Case {
        const char* args;
        const char* complaint;
    } cases[] = {
        {"Calibrat.dat", "calibration file"},
        {"calibrat.DAT", "calibration file"},
        {"pipe.txt", "a pipe"},
        {"serial.txt", "the terminal's settings file"},
        {"COMPORTS.TXT", "the port map"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const QorventOutcome o = qorvent("fetch " + device() + " " + c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(c.complaint), std::string::npos) << o.err;
    }
    // Checked once after the loop: the bytes received add up over all five runs, so a single
    // request from any of them would show.
    EXPECT_EQ(sim_->receivedBytes(), "");
    EXPECT_EQ(readFile(dir / "Calibrat.dat"), "the working calibration\r\n");
    EXPECT_EQ(readFile(dir / "serial.txt"), "1 log.txt\r\n");
    EXPECT_EQ(readFile(dir / "comports.txt"), "1 /dev/ttyUSB0\r\n");
    // Into another folder it is just a file.
    fs::create_directories(dir / "copy");
    writeFile(dir / "served" / "Calibrat.dat", "the instrument's copy\r\n");
    // The refusal concerns the file in the folder qorvent works in. "copy" has no calibration file
    // yet, so the name is free there.
    QorventOutcome o = qorvent("fetch " + device() + " --into copy Calibrat.dat");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(readFile(dir / "copy" / "Calibrat.dat"), "the instrument's copy\r\n");
    // Once there, it is a calibration file like any other: never a second copy after it.
    o = qorvent("fetch " + device() + " --into copy CALIBRAT.DAT");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("CALIBRAT.DAT is the calibration file of copy"), std::string::npos)
        << o.err;
    EXPECT_EQ(readFile(dir / "copy" / "Calibrat.dat"), "the instrument's copy\r\n");
}

TEST_F(SerialCli, AFileSizeLimitKeepsWholeLinesAndTheCountSaysWhatIsInTheFile) {
    // Lines of 26 to 29 bytes, 3000 of them, come to well over 8192 bytes, so the limit is reached
    // long before the reply ends.
    writeFile(dir / "served" / "big.txt", logText(3000));
    const std::optional<testproc::Outcome> o = testproc::runWithFileLimit(
        faults::kQorvent, testproc::shellWords("fetch " + device() + " big.txt"), dir.path(), 8192);
    ASSERT_TRUE(o) << testproc::kNoFileLimit;
    // Going past the limit raises SIGXFSZ, which ends a process by default. qorvent must live on
    // to tidy the file and report.
    ASSERT_NE(o->status, -1) << "ended by a signal";
    EXPECT_EQ(o->status, 1);
    const std::string &out = o->out, &err = o->err;
    const std::string file = readFile(dir / "big.txt");
    ASSERT_FALSE(file.empty());
    // At most the limit, not exactly: it will usually fall inside a line, and the begun part of
    // that line is taken back.
    EXPECT_LE(file.size(), 8192u);
    EXPECT_EQ(file, logText(3000).substr(0, file.size())) << "whole lines, in order";
    EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
    // The number told must be what is in the file, not what came over the line.
    EXPECT_EQ(out, std::to_string(lineCount(file)) + " lines written to big.txt\n");
    EXPECT_NE(err.find("big.txt is incomplete"), std::string::npos) << err;
    // The system's own words for a write beyond the limit, passed on to the user.
    EXPECT_NE(err.find("File too large"), std::string::npos) << err;
}

TEST_F(SerialCli, AFileThatTakesNoLineSaysTheReplyCameAndWasNotKept) {
    // A first line longer than the file-size limit of 512 bytes, which the messages on standard
    // error stay within.
    writeFile(dir / "served" / "big.txt", std::string(700, 'x') + "\r\n" + logText(30));
    const std::optional<testproc::Outcome> o = testproc::runWithFileLimit(
        faults::kQorvent, testproc::shellWords("fetch " + device() + " big.txt"), dir.path(), 512);
    ASSERT_TRUE(o) << testproc::kNoFileLimit;
    ASSERT_NE(o->status, -1) << "ended by a signal";
    EXPECT_EQ(o->status, 1);
    const std::string& err = o->err;
    EXPECT_NE(err.find("qorvent: nothing of big.txt was kept: the file could not be written"),
              std::string::npos)
        << err;
    // With no line kept, the file made for the fetch is removed again.
    EXPECT_FALSE(fs::exists(dir / "big.txt"));
}

TEST_F(SerialCli, AReaderOfTheOutputThatWentAwayEndsNoFetch) {
    writeFile(dir / "served" / "log.txt", logText(200));
    // A write to a pipe whose reader has gone raises SIGPIPE, which ends a process by default. The
    // fetched log matters more than the message about it, so the fetch must finish with status 0
    // and a whole file.
    const faults::Outcome o = faults::runIntoAGoneReader(
        faults::kQorvent, testproc::shellWords("fetch " + device() + " log.txt"),
        dir.path().string());
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_EQ(readFile(dir / "log.txt"), logText(200));
}

TEST_F(SerialCli, XonXoffInsideAReplyIsTakenOutOfTheFile) {
    writeFile(dir / "served" / "flow.txt", logText(6));
    // The instrument puts an XOFF and an XON into the reply after every second line.
    sim_->update([](sim::Settings& s) { s.xoffXonEveryLines = 2; });
    QorventOutcome o = qorvent("fetch " + device() + " --xon-xoff flow.txt");
    EXPECT_EQ(o.status, 0) << o.err;
    // Compared inside EXPECT_TRUE, so a failure prints the short message and not both texts.
    EXPECT_TRUE(readFile(dir / "flow.txt") == logText(6)) << "the file differs from the log";
    // Without flow control the two bytes are data, as the option's help says.
    fs::remove(dir / "flow.txt");
    o = qorvent("fetch " + device() + " flow.txt");
    EXPECT_EQ(o.status, 0) << o.err;
    // 0x13 is XOFF and 0x11 is XON; side by side in the file they show that neither was taken out.
    EXPECT_NE(readFile(dir / "flow.txt").find("\x13\x11"), std::string::npos);
}

TEST_F(SerialCli, AnInstrumentThatStopsMidFileLeavesAnIncompleteFileAndSaysSo) {
    writeFile(dir / "served" / "cut.txt", logText(20));
    sim_->update([](sim::Settings& s) { s.stopAfterLines = 5; });
    const QorventOutcome o = qorvent("fetch " + device() + " --timeout 0.3 cut.txt");
    EXPECT_EQ(o.status, 1);
    // Ending by time-out still gives the usual count on standard output; that the file is
    // incomplete is told on standard error and by the status.
    EXPECT_EQ(o.out, "5 lines written to cut.txt\n");
    EXPECT_NE(o.err.find("cut.txt is incomplete: the instrument did not answer"), std::string::npos)
        << o.err;
    EXPECT_EQ(readFile(dir / "cut.txt"), logText(5));
}

// `qorvent fetch --device DEVICE [--timeout SECONDS] NAME` started in the test's folder, its
// output to .out and .err there; its process id.
pid_t startFetch(const fs::path& dir, const std::string& device, const std::string& name,
                 const char* timeout = "10") {
    // All strings are built before the fork. The simulator may have threads running, and a child
    // that allocates memory could wait for ever on a lock one of them held at that moment.
    const std::string program = QORVENT_BIN_DIR "/cli/qorvent";
    const std::string outPath = (dir / ".out").string(), errPath = (dir / ".err").string();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only calls that are safe after a fork in a threaded process.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 127 is the status a shell gives for a program it could not start, so it cannot be taken
        // for one of qorvent's own 0, 1 or 2.
        if (out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // The argument list needs a null pointer at its end; the cast is there because a plain
        // null constant may be passed as an integer to a variadic function.
        execl(program.c_str(), program.c_str(), "fetch", "--device", device.c_str(), "--timeout",
              timeout, name.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // In the parent this is the child's id, or -1 when the fork failed, which is why callers check
    // that it is above 0. They must also wait for the child.
    return pid;
}

// Ctrl-C on `pid`; its exit status, or -1 when it did not exit by itself.
int interrupt(pid_t pid) {
    // Waits for the end as well, so the files and outputs can be read as final after the call.
    kill(pid, SIGINT);
    int raw = 0;
    if (waitpid(pid, &raw, 0) != pid || !WIFEXITED(raw)) return -1;
    return WEXITSTATUS(raw);
}

TEST_F(SerialCli, CtrlCKeepsTheWholeLinesAndSaysHowMany) {
    writeFile(dir / "served" / "long.txt", logText(400));
    sim_->update([](sim::Settings& s) { s.baud = 9600; });  // about 15 s for the whole reply
    const pid_t pid = startFetch(dir.path(), sim_->devicePath(), "long.txt");
    ASSERT_GT(pid, 0);
    // Lines reach the file while the reply is still coming, so the test can wait for five of them
    // instead of guessing a delay.
    pollUntil([&] { return lineCount(readFile(dir / "long.txt")) >= 5; }, 20s, 10ms);
    EXPECT_EQ(interrupt(pid), 1);
    const std::string file = readFile(dir / "long.txt");
    const int kept = lineCount(file);
    EXPECT_GE(kept, 5);
    // Fewer than all: the signal came in the middle of the reply and not after it.
    EXPECT_LT(kept, 400);
    // Whatever was kept is the beginning of the log in whole lines; a torn last line would differ
    // from logText(kept).
    EXPECT_EQ(file, logText(kept));
    EXPECT_EQ(readFile(dir / ".out"), std::to_string(kept) + " lines written to long.txt\n");
    EXPECT_NE(readFile(dir / ".err").find("interrupted: long.txt is incomplete"), std::string::npos)
        << readFile(dir / ".err");
}

TEST_F(SerialCli, CtrlCWhileTheInstrumentIsStillSendingSendsNothingAndSaysSo) {
    sim_->update([](sim::Settings& s) { s.baud = 9600; });
    sim_->send(std::string(8000, 'x'));  // the rest of an earlier reply: some 8 s
    const pid_t pid = startFetch(dir.path(), sim_->devicePath(), "data.txt", "5");
    ASSERT_GT(pid, 0);
    // One second is well inside both the 8 s of old bytes and the time-out of 5 s, so the signal
    // arrives during the wait.
    std::this_thread::sleep_for(1s);  // the fetch waits for the line to fall quiet
    EXPECT_EQ(interrupt(pid), 1);
    EXPECT_NE(readFile(dir / ".err").find("interrupted: nothing was sent"), std::string::npos)
        << readFile(dir / ".err");
    // An interrupted wait must not send the request after all: its reply would be left on the line
    // for the next user of the port.
    EXPECT_EQ(sim_->receivedBytes(), "");
    EXPECT_FALSE(fs::exists(dir / "data.txt"));
}

TEST_F(SerialCli, AFetchKilledWhileTheLineIsStillBusyLeavesNoEmptyFile) {
    sim_->update([](sim::Settings& s) { s.baud = 9600; });
    sim_->send(std::string(8000, 'x'));  // the rest of an earlier reply: some 8 s
    const pid_t pid = startFetch(dir.path(), sim_->devicePath(), "data.txt");
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(1s);  // the fetch waits for the line to fall quiet
    // SIGKILL cannot be caught, so nothing can be tidied up afterwards. The check below holds only
    // if the file is not created while the line is still busy.
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Ended by the signal, which shows that the fetch was still waiting when it came.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(sim_->receivedBytes(), "");
    EXPECT_FALSE(fs::exists(dir / "data.txt"));
}

TEST_F(SerialCli, WrongUseIsRefusedBeforeAnythingIsSent) {
    fs::create_directories(dir / "data.txt");  // a folder where the file belongs
    // Status 2 is for a command line that is wrong in itself, 1 for one that fails on what it
    // finds, such as a folder or a device that does not open. A CR ends a request, so a name
    // containing one could carry a second command to the instrument. The name of 1993 characters
    // is one over the limit.
    struct Case {
        std::string args;
        int status;
        const char* complaint;
    } cases[] = {
        {"fetch data.txt", 2, "--port N or --device PATH"},
        {"fetch --port 3 " + device() + " data.txt", 2, "excludes"},
        {"fetch " + device() + " ..", 2, "names no file"},
        {"fetch " + device() + " 'a\rb'", 2, "control character"},
        {"fetch " + device() + " " + std::string(1993, 'n'), 2, "at most 1992"},
        {"fetch " + device() + " x --into nowhere", 1, "nowhere is not a folder"},
        {"fetch " + device() + " data.txt", 1, "is a folder"},
        {"fetch --device no-such-device x.txt", 1, "cannot open no-such-device"},
        {"fetch --device served x.txt", 1, "served is a folder, not a serial port"},  // swapped
        {"fetch " + device() + " ''", 2, "name the file to fetch"},
        {"delete-log " + device() + " data.txt", 2, "add --yes"},
        {"delete-log " + device() + " 'a\nb' --yes", 2, "control character"},
    };
    for (const Case& c : cases) {
        // Cut to 80 characters, so the name of 1993 letters does not fill the failure message.
        SCOPED_TRACE(c.args.substr(0, 80));
        const QorventOutcome o = qorvent(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_NE(o.err.find(c.complaint), std::string::npos) << o.err;
    }
    // One check for all the cases, since the simulator keeps what it received from each run.
    EXPECT_EQ(sim_->receivedBytes(), "");
    EXPECT_FALSE(fs::exists(dir / "x.txt"));
}

// The deletion held by XOFF is the exchange's, which the window's test takes through; the
// instrument cannot send its XOFF between qorvent's open and its first command.
TEST_F(SerialCli, DeleteLogTakesXonXoffAndRefusesAnEmptyNameAsFetchDoes) {
    QorventOutcome o = qorvent("delete-log " + device() + " data.txt --yes --xon-xoff");
    EXPECT_EQ(o.status, 0) << o.err;
    // The commands have left qorvent; the instrument may still be reading them.
    ASSERT_TRUE(sim_->waitForCommands(5, 5s));
    // The five commands for data.txt, as the next test spells them out: 12 + 14 + 3 + 3 + 28
    // bytes.
    EXPECT_EQ(sim_->receivedBytes().size(), 60u);
    // Both commands refuse the empty name with the same opening words, and deletion does so even
    // with --yes. The byte count after the loop must still be 60.
    for (const char* command : {"delete-log --yes", "fetch"}) {
        o = qorvent(std::string(command) + " " + device() + " ''");
        EXPECT_EQ(o.status, 2) << command;
        EXPECT_EQ(o.err.rfind("qorvent: name the file", 0), 0u) << command << ": " << o.err;
    }
    EXPECT_EQ(sim_->receivedBytes().size(), 60u) << "nothing more was sent";
}

TEST_F(SerialCli, DeleteLogSendsTheFiveCommands) {
    const QorventOutcome o = qorvent("delete-log " + device() + " data.txt --yes");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "60 bytes of deletion commands sent. Restart the fluorometer.\n");
    // qorvent may exit before the instrument has read its last bytes, so the test waits for the
    // fifth command before it compares.
    ASSERT_TRUE(sim_->waitForCommands(5, 5s));
    // These commands end in LF, unlike the request of a fetch, which ends in CR.
    EXPECT_EQ(sim_->receivedBytes(),
              "rm data.txt\nrm logrs0.txt\nuc\nzc\nrs0=d,9600,logrs0.txt,300,0\n");
    // The simulator carries out the rm, so the served file itself is gone.
    EXPECT_FALSE(fs::exists(dir / "served" / "data.txt"));
}

TEST_F(SerialCli, PortNumberGoesThroughThePortMapBesideTheProgram) {
    // No entry for port 250 in the map beside qorvent, and no such system port.
    const QorventOutcome o = qorvent("fetch --port 250 data.txt");
    EXPECT_EQ(o.status, 1);
    // The message speaks of the port by the number the user typed, as there is no device path to
    // name.
    EXPECT_NE(o.err.find("cannot open port 250"), std::string::npos) << o.err;
}

}  // namespace

// `qorvent fetch` and `qorvent delete-log` run as processes against the simulated instrument.
#include <gtest/gtest.h>

#include <chrono>

#include "pty_simulator.h"
#include "qorvent_run.h"
#include "serial_test_support.h"

using namespace std::chrono_literals;

namespace {

class SerialCli : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "served");
        writeFile(dir / "served" / "data.txt", "12:00 1.5\r\n12:10 1.7\r\n");
        sim::Settings s;
        s.baud = 0;
        s.serveDir = dir / "served";
        sim_ = std::make_unique<sim::PtySimulator>(s);
        std::string error;
        ASSERT_TRUE(sim_->start(&error)) << error;
    }
    void TearDown() override { sim_->stop(); }

    QorventOutcome qorvent(const std::string& args) { return runQorvent(dir.path(), args); }

    std::string device() const { return "--device " + sim_->devicePath(); }

    void script(const std::string& request, const std::string& reply) {
        sim_->update([&](sim::Settings& s) { s.scriptedReplies[request] = reply; });
    }

    TempDir dir;
    std::unique_ptr<sim::PtySimulator> sim_;
};

TEST_F(SerialCli, FetchAppendsTheFilesLinesAndSaysHowMany) {
    fs::create_directories(dir / "down");
    QorventOutcome o = qorvent("fetch " + device() + " data.txt --into down");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "2 lines written to down/data.txt\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(sim_->receivedBytes(), "up -c data.txt\r");
    EXPECT_EQ(readFile(dir / "down" / "data.txt"), "12:00 1.5\r\n12:10 1.7\r\n");
    // Again: appended, as the terminal does; the name's last part only, inside the folder.
    o = qorvent("fetch " + device() + " ../served/data.txt");
    EXPECT_EQ(o.status, 1);  // the instrument serves plain names only
    o = qorvent("fetch " + device() + " data.txt --into down --timeout 2");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(readFile(dir / "down" / "data.txt"),
              "12:00 1.5\r\n12:10 1.7\r\n12:00 1.5\r\n12:10 1.7\r\n");
}

TEST_F(SerialCli, FetchFailuresExitOneWithTheReasonAndKeepWhatCame) {
    script("up -c half.txt", sim::replyBlock("up -c half.txt") + sim::replyBlock("one") +
                                 sim::replyBlock("two") + sim::replyBlock("?"));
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
        if (std::string(c.file) == "-")
            EXPECT_FALSE(fs::exists(dir / c.name));
        else
            EXPECT_EQ(readFile(dir / c.name), c.file);
    }
}

TEST_F(SerialCli, WhatAnEarlierReplyLeftOnTheLineIsNotCaptured) {
    sim_->send(sim::replyBlock("stale line") + sim::replyBlock("EOF"));
    ASSERT_TRUE(sim_->waitUntilSent(5s));
    QorventOutcome o = qorvent("fetch " + device() + " data.txt");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(readFile(dir / "data.txt"), "12:00 1.5\r\n12:10 1.7\r\n");

    // An instrument still busy with a long reply: refused rather than mixed in.
    sim_->update([](sim::Settings& s) { s.baud = 9600; });
    sim_->send(std::string(3000, 'x'));
    o = qorvent("fetch " + device() + " --timeout 0.5 data.txt");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("keeps sending"), std::string::npos) << o.err;
}

TEST_F(SerialCli, AFullDiskIsAFailure) {
    fs::create_symlink("/dev/full", dir / "data.txt");
    const QorventOutcome o = qorvent("fetch " + device() + " data.txt");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("No space left"), std::string::npos) << o.err;
}

TEST_F(SerialCli, WrongUseIsRefusedBeforeAnythingIsSent) {
    fs::create_directories(dir / "data.txt");  // a folder where the file belongs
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
        {"fetch " + device() + " data.txt", 1, "it is a folder"},
        {"fetch --device /dev/null/none x.txt", 1, "cannot open /dev/null/none"},
        {"delete-log " + device() + " data.txt", 2, "add --yes"},
        {"delete-log " + device() + " 'a\nb' --yes", 2, "control character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.substr(0, 80));
        const QorventOutcome o = qorvent(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_NE(o.err.find(c.complaint), std::string::npos) << o.err;
    }
    EXPECT_EQ(sim_->receivedBytes(), "");
    EXPECT_FALSE(fs::exists(dir / "x.txt"));
}

TEST_F(SerialCli, DeleteLogSendsTheFiveCommands) {
    const QorventOutcome o = qorvent("delete-log " + device() + " data.txt --yes");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "60 bytes of deletion commands sent. Restart the fluorometer.\n");
    ASSERT_TRUE(sim_->waitForCommands(5, 5s));
    EXPECT_EQ(sim_->receivedBytes(),
              "rm data.txt\nrm logrs0.txt\nuc\nzc\nrs0=d,9600,logrs0.txt,300,0\n");
    EXPECT_FALSE(fs::exists(dir / "served" / "data.txt"));
}

TEST_F(SerialCli, PortNumberGoesThroughThePortMapBesideTheProgram) {
    // No entry for port 250 in the map beside qorvent, and no such system port.
    const QorventOutcome o = qorvent("fetch --port 250 data.txt");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("cannot open port 250"), std::string::npos) << o.err;
}

}  // namespace

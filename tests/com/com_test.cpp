// The serial layer against the simulated instrument, each test on a pseudo-terminal of its own.
#include "common/com/com.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "simulator/pty_simulator.h"
#include "tests/support/device_node.h"
#include "tests/support/files.h"
#include "tests/support/poll.h"
#include "tests/support/qt_environment.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The simulated instrument's measurement line (logger type 0, its default) as a read up to its
// LF takes it: the line's 148 characters and the CR.
constexpr int kMeasurementLineRead = 149;

class com_layer : public ::testing::Test {
  protected:
    static constexpr int kPort = 7;

    void SetUp() override {
        dir_ = folder_.path();
        serve_ = dir_ / "served";
        fs::create_directories(serve_);
        sim::Settings s;
        s.baud = 0;  // tests that need a real line's pace set it
        s.serveDir = serve_;
        sim_ = std::make_unique<sim::PtySimulator>(s);
        std::string error;
        ASSERT_TRUE(sim_->start(&error)) << error;
        com::SetPortMapDir(dir_);
        ASSERT_TRUE(com::WritePortMapEntry(dir_ / "comports.txt", kPort, sim_->devicePath()));
    }

    void TearDown() override {
        // The tool's end goes before the instrument's.
        for (int port = 1; port <= com::kMaxPort; ++port) com::CloseCom(port);
        sim_->stop();
        com::SetPortMapDir({});
    }

    // The instrument holds the link by XOFF; the byte after it tells when the line took it in.
    void holdLinkByXoff() {
        sim_->holdLink(true);
        sim_->send("x");
        ASSERT_TRUE(pollUntil([] { return com::GetInQLen(kPort) == 1; }));
    }

    std::string readTerm(int term, int n = 300) {
        std::string buf(static_cast<size_t>(n), '\0');
        int got = com::ComRdTerm(kPort, buf.data(), n, term);
        if (got < 0) return "<error " + std::to_string(got) + ">";
        buf.resize(static_cast<size_t>(got));
        return buf;
    }

    TempDir folder_;
    fs::path dir_, serve_;
    std::unique_ptr<sim::PtySimulator> sim_;
};

TEST_F(com_layer, OpensClosesAndOpensAgain) {
    ASSERT_EQ(com::OpenCom(kPort, ""), 0);
    EXPECT_EQ(com::ReturnRS232Err(), 0);
    EXPECT_EQ(com::CloseCom(kPort), 0);
    EXPECT_EQ(com::CloseCom(kPort), com::kErrPortNotOpen);
    EXPECT_EQ(com::ReturnRS232Err(), com::kErrPortNotOpen);
    // The device's lock was released with the close.
    ASSERT_EQ(com::OpenComConfig(kPort, "", 9600, 0, 8, 1, 512, 512), 0);
    ASSERT_EQ(com::ComWrtByte(kPort, 'O'), 1);
    EXPECT_EQ(readTerm('\n').size(), size_t{kMeasurementLineRead});
}

TEST_F(com_layer, BadPortNumbersGiveMinus2AndClosedPortsMinus3) {
    char buf[8];
    const std::vector<std::function<int(int)>> calls = {
        [](int p) { return com::OpenCom(p, ""); },
        [](int p) { return com::CloseCom(p); },
        [](int p) { return com::SetComTime(p, 1.0); },
        [](int p) { return com::SetXMode(p, 1); },
        [](int p) { return com::SetCTSMode(p, 1); },
        [](int p) { return com::ComWrtByte(p, 'O'); },
        [](int p) { return com::ComWrt(p, "ab", 2); },
        [](int p) { return com::ComRdByte(p); },
        [&](int p) { return com::ComRd(p, buf, 4); },
        [&](int p) { return com::ComRdTerm(p, buf, 4, 10); },
        [](int p) { return com::FlushInQ(p); },
        [](int p) { return com::FlushOutQ(p); },
        [](int p) { return com::GetInQLen(p); },
        [](int p) { return com::GetOutQLen(p); },
        [](int p) { return com::GetComStat(p); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        for (int bad : {0, -1, com::kMaxPort + 1, 100000}) {
            EXPECT_EQ(calls[i](bad), com::kErrInvalidPort) << "call " << i << " port " << bad;
            EXPECT_EQ(com::ReturnRS232Err(), com::kErrInvalidPort);
        }
        if (i == 0) continue;  // opening an unopened port is no error
        EXPECT_EQ(calls[i](kPort), com::kErrPortNotOpen) << "call " << i;
        EXPECT_EQ(com::ReturnRS232Err(), com::kErrPortNotOpen);
    }
}

TEST_F(com_layer, RefusesBadSettingsAndUnmappedDevices) {
    EXPECT_EQ(com::OpenComConfig(kPort, "", 0, 0, 8, 1, 512, 512), com::kErrBadParameter);
    EXPECT_EQ(com::OpenComConfig(kPort, "", 9600, 5, 8, 1, 512, 512), com::kErrBadParameter);
    EXPECT_EQ(com::OpenComConfig(kPort, "", 9600, 0, 9, 1, 512, 512), com::kErrBadParameter);
    EXPECT_EQ(com::OpenComConfig(kPort, "", 9600, 0, 8, 3, 512, 512), com::kErrBadParameter);
    EXPECT_EQ(com::OpenComConfig(kPort, "", 9600, 0, 8, 1, 0, 512), com::kErrBadParameter);
    EXPECT_EQ(com::OpenCom(kPort, (dir_ / "no-such-device").string()), com::kErrNoDevice);
    EXPECT_EQ(com::ReturnRS232Err(), com::kErrNoDevice);
    // A file or a folder where the device belongs is no port either, and says what it is.
    std::ofstream(dir_ / "data.txt") << "a file\n";
    EXPECT_EQ(com::OpenCom(kPort, (dir_ / "data.txt").string()), com::kErrNotSerial);
    EXPECT_EQ(com::OpenCom(kPort, serve_.string()), com::kErrNotSerial);
    ASSERT_EQ(com::OpenCom(kPort, ""), 0);
    EXPECT_EQ(com::SetComTime(kPort, -1.0), com::kErrBadParameter);
    char buf[4];
    EXPECT_EQ(com::ComRd(kPort, buf, -1), com::kErrBadParameter);
    EXPECT_EQ(com::ComRdTerm(kPort, buf, 4, 256), com::kErrBadParameter);
}

TEST_F(com_layer, DeviceNameOverridesTheMap) {
    // A port number with no entry, named by its device path, and a "COMn" name resolved by the map.
    ASSERT_EQ(com::OpenCom(3, sim_->devicePath()), 0);
    EXPECT_EQ(com::CloseCom(3), 0);
    ASSERT_EQ(com::OpenCom(4, "COM7"), 0);
    ASSERT_EQ(com::ComWrtByte(4, 'O'), 1);
    ASSERT_TRUE(sim_->waitForCommands(1, 5s));
}

TEST_F(com_layer, MeasurementRequestAndLineWithLfAndCrTerminators) {
    ASSERT_EQ(com::OpenCom(kPort, ""), 0);
    ASSERT_EQ(com::ComWrtByte(kPort, 'O'), 1);
    std::string line = readTerm('\n');
    ASSERT_EQ(line.size(), size_t{kMeasurementLineRead});
    EXPECT_EQ(line.back(), '\r');
    EXPECT_EQ(line.substr(0, 2), "L1");

    ASSERT_EQ(com::ComWrt(kPort, "OO", 2), 2);
    EXPECT_EQ(readTerm('\r').size(), 148u);
    EXPECT_EQ(com::ComRdByte(kPort), '\n');
    EXPECT_EQ(readTerm('\r').size(), 148u);
    EXPECT_EQ(com::ComRdByte(kPort), '\n');
    EXPECT_EQ(com::ReturnRS232Err(), 0);
    ASSERT_TRUE(sim_->waitForCommands(3, 5s));
    EXPECT_EQ(sim_->commands(), (std::vector<std::string>{"O", "O", "O"}));
}

TEST_F(com_layer, ReadsExactCountsAcrossChunksAndStopsAtCountOrTerminator) {
    ASSERT_EQ(com::OpenCom(kPort, ""), 0);
    std::string data;
    for (int i = 0; i < 300; ++i) data += static_cast<char>('!' + i % 90);
    sim_->send(data + "abcdef\nrest");
    std::string buf(300, '\0');
    ASSERT_EQ(com::ComRd(kPort, buf.data(), 300), 300);
    EXPECT_EQ(buf, data);
    EXPECT_EQ(readTerm('\n', 3), "abc");  // the count ends the read before the terminator
    EXPECT_EQ(readTerm('\n', 10), "def");
    EXPECT_EQ(com::ComRdByte(kPort), 'r');
    // Fewer bytes than asked: what came, with the time-out reported.
    ASSERT_EQ(com::SetComTime(kPort, 0.2), 0);
    EXPECT_EQ(com::ComRd(kPort, buf.data(), 10), 3);
    EXPECT_EQ(com::ReturnRS232Err(), com::kErrTimeout);
    EXPECT_EQ(buf.substr(0, 3), "est");
}

TEST_F(com_layer, SilentLineTimesOut) {
    ASSERT_EQ(com::OpenCom(kPort, ""), 0);
    ASSERT_EQ(com::SetComTime(kPort, 0.3), 0);
    EXPECT_EQ(com::ComRdByte(kPort), com::kErrTimeout);
    EXPECT_EQ(com::ReturnRS232Err(), com::kErrTimeout);
    char buf[16];
    EXPECT_EQ(com::ComRdTerm(kPort, buf, 16, '\n'), 0);
    EXPECT_EQ(com::ReturnRS232Err(), com::kErrTimeout);
    // No wait at all with a zero time-out, the way the calibrator polls.
    ASSERT_EQ(com::SetComTime(kPort, 0.0), 0);
    EXPECT_EQ(com::ComRdByte(kPort), com::kErrTimeout);
    // A good call clears the error.
    EXPECT_EQ(com::GetInQLen(kPort), 0);
    EXPECT_EQ(com::ReturnRS232Err(), 0);
}

TEST_F(com_layer, QueueLengthsAndFlushes) {
    ASSERT_EQ(com::OpenCom(kPort, ""), 0);
    sim_->send("abcdef");
    ASSERT_TRUE(pollUntil([] { return com::GetInQLen(kPort) == 6; }));
    ASSERT_EQ(com::FlushInQ(kPort), 0);
    EXPECT_EQ(com::GetInQLen(kPort), 0);
    ASSERT_EQ(com::SetComTime(kPort, 0.1), 0);
    EXPECT_EQ(com::ComRdByte(kPort), com::kErrTimeout);

    ASSERT_EQ(com::ComWrt(kPort, "zc\n", 3), 3);
    ASSERT_TRUE(sim_->waitForCommands(1, 5s));
    EXPECT_TRUE(pollUntil([] { return com::GetOutQLen(kPort) == 0; }));
    EXPECT_EQ(com::FlushOutQ(kPort), 0);
    EXPECT_EQ(com::GetOutQLen(kPort), 0);
}

TEST_F(com_layer, OutputBacksUpToTheQueueSizeThenTimesOut) {
    ASSERT_EQ(com::OpenComConfig(kPort, "", 9600, 0, 8, 1, 512, 1000), 0);
    ASSERT_EQ(com::SetComTime(kPort, 0.2), 0);
    sim_->holdInput(true);  // a busy instrument: the line fills, then the output queue
    const std::string flood(1 << 20, 'x');
    int queued = com::ComWrt(kPort, flood);
    EXPECT_GT(queued, 0);
    EXPECT_LT(queued, static_cast<int>(flood.size()));
    EXPECT_EQ(com::ReturnRS232Err(), com::kErrTimeout);
    int waiting = com::GetOutQLen(kPort);
    EXPECT_GT(waiting, 0);
    EXPECT_LE(waiting, 1000);
    EXPECT_EQ(com::FlushOutQ(kPort), 0);
    EXPECT_EQ(com::GetOutQLen(kPort), 0);

    sim_->holdInput(false);
    ASSERT_EQ(com::ComWrt(kPort, "\nO", 2), 2);  // ends whatever part of the flood got through
    ASSERT_EQ(com::SetComTime(kPort, 5.0), 0);
    EXPECT_EQ(readTerm('\n').size(), size_t{kMeasurementLineRead});
}

// A tool that reads late (a paused process, a busy machine) finds everything that came while
// it was away, however small its queue: the system handed it over intact.
TEST_F(com_layer, InputBeyondTheQueueSizeIsKept) {
    ASSERT_EQ(com::OpenComConfig(kPort, "", 115200, 0, 8, 1, 512, 512), 0);
    std::string data;
    for (int i = 0; i < 200000; ++i) data += static_cast<char>('0' + i % 10);
    sim_->send(data);
    std::this_thread::sleep_for(600ms);  // away while the line fills
    ASSERT_EQ(com::SetComTime(kPort, 5.0), 0);
    std::string got(data.size(), '\0');
    ASSERT_EQ(com::ComRd(kPort, got.data(), static_cast<int>(got.size())),
              static_cast<int>(data.size()));
    EXPECT_TRUE(got == data) << "the input differs from what was sent";
    EXPECT_EQ(com::GetComStat(kPort), 0) << "nothing reported lost";
    EXPECT_EQ(com::InputLossCount(kPort), 0);
}

TEST_F(com_layer, DrainWaitsForAQuietLine) {
    ASSERT_EQ(com::OpenCom(kPort, ""), 0);
    sim_->send("left from before\r\n");
    ASSERT_TRUE(sim_->waitUntilSent(5s));
    EXPECT_EQ(com::DrainInQ(kPort, 0.1, 1.0), 0);
    EXPECT_EQ(com::GetInQLen(kPort), 0);
    // An instrument still busy with a long reply: the line does not fall quiet in time.
    sim_->update([](sim::Settings& s) { s.baud = 9600; });
    sim_->send(std::string(1500, 'x'));
    EXPECT_TRUE(pollUntil([] { return com::GetInQLen(kPort) > 0; }));
    EXPECT_EQ(com::DrainInQ(kPort, 0.2, 0.5), com::kErrTimeout);
    EXPECT_EQ(com::ReturnRS232Err(), com::kErrTimeout);
    // A stop check ends it, also while the device goes on sending past the limit.
    sim_->send(std::string(6000, 'x'));  // some 6 s at 9600 baud
    com::SetStopCheck([] { return true; });
    EXPECT_EQ(com::DrainInQ(kPort, 0.2, 1.0), com::kErrStopped);
    com::SetStopCheck({});
}

TEST_F(com_layer, DiscoveredPortsOpenAgainUnderAnyNumberThatNamesThem) {
    ASSERT_TRUE(com::WritePortMapEntry(dir_ / "comports.txt", 5, sim_->devicePath()));
    ASSERT_TRUE(com::WritePortMapEntry(dir_ / "comports.txt", kPort, ""));
    std::vector<int> found = com::DiscoverPorts();
    EXPECT_NE(std::find(found.begin(), found.end(), 5), found.end());
    EXPECT_EQ(com::GetInQLen(5), 0);  // still open
    EXPECT_EQ(com::DisableBreakOnLibraryErrors(), 1);
    EXPECT_EQ(com::EnableBreakOnLibraryErrors(), 0);

    // The terminal opens the selector's number with the item's label as device name; the
    // calibrator its own number with its settings. Both reach the device discovery left open.
    ASSERT_EQ(com::OpenComConfig(3, "COM5", 9600, 0, 8, 1, 512, 512), 0);
    ASSERT_EQ(com::OpenComConfig(8, sim_->devicePath(), 9600, 0, 8, 1, 512, 512), 0);
    ASSERT_EQ(com::SetXMode(8, 1), 0);
    ASSERT_EQ(com::SetCTSMode(8, 1), 0);  // no handshake lines on a pseudo-terminal: not fatal
    ASSERT_EQ(com::ComWrtByte(3, 'O'), 1);
    char buf[200];
    EXPECT_EQ(com::ComRdTerm(8, buf, 200, '\n'), kMeasurementLineRead);

    // The device stays open until the last number that holds it is closed.
    EXPECT_EQ(com::CloseCom(3), 0);
    EXPECT_EQ(com::CloseCom(5), 0);
    EXPECT_EQ(com::GetInQLen(3), com::kErrPortNotOpen);
    ASSERT_EQ(com::ComWrtByte(8, 'O'), 1);
    EXPECT_EQ(com::ComRdTerm(8, buf, 200, '\n'), kMeasurementLineRead);
    EXPECT_EQ(com::CloseCom(8), 0);
    EXPECT_EQ(com::OpenCom(5, ""), 0);  // its lock went with it
}

TEST_F(com_layer, XoffHoldsOutputUntilXonAndNothingElseResumesIt) {
    ASSERT_EQ(com::OpenCom(kPort, ""), 0);
    ASSERT_EQ(com::SetXMode(kPort, 1), 0);
    ASSERT_EQ(com::SetComTime(kPort, 5.0), 0);
    holdLinkByXoff();

    EXPECT_EQ(com::ComWrt(kPort, "OOO", 3), 3);
    EXPECT_EQ(com::ReturnRS232Err(), 0);
    EXPECT_EQ(com::GetOutQLen(kPort), 3);
    EXPECT_EQ(com::GetInQLen(kPort), 1);  // the port is alive, not lost

    // Any byte but XON leaves the output held.
    sim_->send("y");
    ASSERT_TRUE(pollUntil([] { return com::GetInQLen(kPort) == 2; }));
    EXPECT_EQ(com::GetOutQLen(kPort), 3);
    EXPECT_TRUE(sim_->commands().empty());
    char xy[2];
    ASSERT_EQ(com::ComRd(kPort, xy, 2), 2);

    // XON: the three requests go out and their answers arrive.
    sim_->holdLink(false);
    for (int line = 0; line < 3; ++line)
        EXPECT_EQ(readTerm('\n').size(), size_t{kMeasurementLineRead}) << line;
    EXPECT_EQ(com::GetOutQLen(kPort), 0);
    EXPECT_EQ(com::ReturnRS232Err(), 0);
    EXPECT_EQ(sim_->commands().size(), 3u);
}

TEST_F(com_layer, TheLineStatusTellsTheDevicesXoffAndXonAndAFailedRead) {
    ASSERT_EQ(com::OpenCom(kPort, ""), 0);
    ASSERT_EQ(com::SetXMode(kPort, 1), 0);
    EXPECT_EQ(com::GetComStat(kPort), 0);
    holdLinkByXoff();
    EXPECT_EQ(com::GetComStat(kPort), com::kStatRemoteXoff);
    EXPECT_EQ(com::ComRdByte(kPort), 'x') << "the XOFF is no part of the input";
    sim_->holdLink(false);
    sim_->send("y");
    ASSERT_TRUE(pollUntil([] { return com::GetInQLen(kPort) == 1; }));
    EXPECT_EQ(com::GetComStat(kPort), com::kStatRemoteXon);
    EXPECT_EQ(com::GetComStat(kPort), 0) << "read and cleared";
    // Without XON/XOFF they are bytes like any other, and no status.
    ASSERT_EQ(com::SetXMode(kPort, 0), 0);
    sim_->holdLink(true);
    ASSERT_TRUE(pollUntil([] { return com::GetInQLen(kPort) == 2; }));
    EXPECT_EQ(com::GetComStat(kPort), 0);
    // A read of the system's input that fails.
    ASSERT_EQ(com::FlushInQ(kPort), 0);
    sim_->hangUp();
    EXPECT_LT(com::ComRdByte(kPort), 0);
    EXPECT_NE(com::GetComStat(kPort) & com::kStatAsynch, 0);
}

TEST_F(com_layer, ACloseThatCannotSendWhatIsQueuedSaysSo) {
    ASSERT_EQ(com::OpenCom(kPort, ""), 0);
    ASSERT_EQ(com::SetXMode(kPort, 1), 0);
    ASSERT_EQ(com::SetComTime(kPort, 0.2), 0);
    holdLinkByXoff();
    ASSERT_EQ(com::ComWrt(kPort, "rm data.txt\n", 12), 12);
    EXPECT_EQ(com::CloseCom(kPort), com::kErrTimeout);
    EXPECT_EQ(com::GetInQLen(kPort), com::kErrPortNotOpen) << "closed all the same";
}

TEST_F(com_layer, AHeldWriteWaitsItsTimeOutThenTheQuitCanSeeWhatWaits) {
    ASSERT_EQ(com::OpenComConfig(kPort, "", 9600, 0, 8, 1, 512, 4), 0);
    ASSERT_EQ(com::SetXMode(kPort, 1), 0);
    ASSERT_EQ(com::SetComTime(kPort, 0.1), 0);
    holdLinkByXoff();
    // The queue holds four bytes: the rest of the write times out, the port stays usable.
    EXPECT_EQ(com::ComWrt(kPort, "rm data.txt\n", 12), 4);
    EXPECT_EQ(com::ReturnRS232Err(), com::kErrTimeout);
    EXPECT_EQ(com::GetOutQLen(kPort), 4);
    EXPECT_EQ(com::FlushOutQ(kPort), 0);
    EXPECT_EQ(com::GetOutQLen(kPort), 0);
    sim_->holdLink(false);
    ASSERT_EQ(com::SetComTime(kPort, 5.0), 0);
    ASSERT_EQ(com::ComWrt(kPort, "\nO", 2), 2);
    EXPECT_EQ(com::ComRdByte(kPort), 'x');
    EXPECT_EQ(readTerm('\n').size(), size_t{kMeasurementLineRead});
}

TEST_F(com_layer, WaitsCallTheHookBetweenShortSlices) {
    int calls = 0;
    com::SetWaitHook([&calls] { ++calls; });
    ASSERT_EQ(com::OpenCom(kPort, ""), 0);
    ASSERT_EQ(com::SetComTime(kPort, 0.3), 0);
    EXPECT_EQ(com::ComRdByte(kPort), com::kErrTimeout);  // a silent line
    EXPECT_GE(calls, 2);

    ASSERT_EQ(com::OpenComConfig(kPort, "", 9600, 0, 8, 1, 512, 1), 0);
    ASSERT_EQ(com::SetXMode(kPort, 1), 0);
    ASSERT_EQ(com::SetComTime(kPort, 0.3), 0);
    holdLinkByXoff();
    calls = 0;
    EXPECT_EQ(com::ComWrt(kPort, "uc", 2), 1);  // a held line: the second byte waits in vain
    EXPECT_GE(calls, 2);

    // A line that never falls quiet during a long read: the hook is called all the same.
    ASSERT_EQ(com::OpenCom(kPort, ""), 0);
    sim_->update([](sim::Settings& s) { s.baud = 9600; });
    sim_->send(std::string(600, 'y'));  // some 0.6 s, a byte every millisecond
    calls = 0;
    std::string block(600, '\0');
    EXPECT_EQ(com::ComRd(kPort, block.data(), 600), 600);
    EXPECT_GE(calls, 2);
    com::SetWaitHook({});
}

TEST_F(com_layer, AReopenIsAFreshOpen) {
    ASSERT_EQ(com::OpenCom(kPort, ""), 0);
    ASSERT_EQ(com::SetXMode(kPort, 1), 0);
    sim_->send("old input");
    ASSERT_TRUE(pollUntil([] { return com::GetInQLen(kPort) == 9; }));
    ASSERT_EQ(com::OpenComConfig(kPort, "", 9600, 0, 8, 1, 512, 512), 0);
    EXPECT_EQ(com::GetInQLen(kPort), 0);
    // XON/XOFF is off again: an XOFF is a byte like any other and holds nothing.
    sim_->holdLink(true);
    ASSERT_TRUE(pollUntil([] { return com::GetInQLen(kPort) == 1; }));
    EXPECT_EQ(com::ComRdByte(kPort), 0x13);
    ASSERT_EQ(com::ComWrtByte(kPort, 'O'), 1);
    EXPECT_EQ(readTerm('\n').size(), size_t{kMeasurementLineRead});
}

TEST_F(com_layer, VanishedDeviceGivesErrorsNotHangs) {
    ASSERT_EQ(com::OpenCom(kPort, ""), 0);
    ASSERT_EQ(com::SetComTime(kPort, 30.0), 0);  // an error must not wait for this
    sim_->hangUp();
    int r = com::ComRdByte(kPort);
    EXPECT_LT(r, 0);
    EXPECT_NE(r, com::kErrTimeout);
    EXPECT_EQ(com::ReturnRS232Err(), r);
    char buf[8];
    EXPECT_LT(com::ComRdTerm(kPort, buf, 8, '\n'), 0);
    EXPECT_LT(com::ComWrt(kPort, "uc\n", 3), 0);
    EXPECT_LT(com::GetInQLen(kPort), 0);
    EXPECT_EQ(com::CloseCom(kPort), 0);
    EXPECT_EQ(com::CloseCom(kPort), com::kErrPortNotOpen);
}

TEST_F(com_layer, PacedFileFetchReadsBlockByBlock) {
    sim_->update([](sim::Settings& s) { s.baud = 9600; });
    {
        std::ofstream f(serve_ / "data.txt", std::ios::binary);
        f << "first line\r\nsecond\n";
    }
    ASSERT_EQ(com::OpenCom(kPort, ""), 0);
    ASSERT_EQ(com::SetComTime(kPort, 5.0), 0);
    ASSERT_EQ(com::ComWrt(kPort, std::string("up -c data.txt\r")), 15);
    EXPECT_EQ(readTerm('\n'), "\rup -c data.txt\r");
    EXPECT_EQ(readTerm('\n'), "\rfirst line\r");
    EXPECT_EQ(readTerm('\n'), "\rsecond\r");
    EXPECT_EQ(readTerm('\n'), "\rEOF\r");
    EXPECT_EQ(com::ReturnRS232Err(), 0);
}

// A file converted to CR LF twice ends its lines in CR CR LF: a number with nothing after it
// but blanks and carriage returns names no device.
TEST(com_port_map, ANumberFollowedOnlyByBlanksAndCarriageReturnsNamesNoDevice) {
    const TempDir temp;
    fs::path map = temp / "comports.txt";
    {
        std::ofstream f(map, std::ios::binary);
        f << "1 /dev/ttyUSB0\r\r\n3  \r\r\n";
    }
    EXPECT_EQ(com::ReadPortMap(map), (std::map<int, std::string>{{1, "/dev/ttyUSB0"}}));
}

TEST(com_port_map, KeepsOtherLinesAndReplacesOrRemovesEntries) {
    const TempDir temp;
    const fs::path dir = temp.path();
    fs::path map = dir / "comports.txt";
    {
        std::ofstream f(map, std::ios::binary);
        f << "# lab bench\n1 /dev/ttyUSB0\n\n  2\t/dev/ttyACM0  \r\nnonsense\n";
    }
    auto entries = com::ReadPortMap(map);
    EXPECT_EQ(entries, (std::map<int, std::string>{{1, "/dev/ttyUSB0"}, {2, "/dev/ttyACM0"}}));
    ASSERT_TRUE(com::WritePortMapEntry(map, 2, "/dev/pts/9"));
    ASSERT_TRUE(com::WritePortMapEntry(map, 1, ""));
    ASSERT_TRUE(com::WritePortMapEntry(map, 12, "/dev/pts/4"));
    EXPECT_EQ(com::ReadPortMap(map),
              (std::map<int, std::string>{{2, "/dev/pts/9"}, {12, "/dev/pts/4"}}));
    EXPECT_EQ(readFile(map), "# lab bench\r\n\r\nnonsense\r\n2 /dev/pts/9\r\n12 /dev/pts/4\r\n");

    com::SetPortMapDir(dir);
    EXPECT_EQ(com::PortMapPath(), map);
    EXPECT_EQ(com::PortDevice(12), "/dev/pts/4");
    EXPECT_EQ(com::PortDevice(30, "com12"), "/dev/pts/4");
    EXPECT_EQ(com::PortDevice(30, "/dev/ttyX"), "/dev/ttyX");
    com::SetPortMapDir({});
}

// A map that is there but cannot be read is an error that names it: the system's n-th port
// would be another device than the one meant. Lines that name no serial port say what they name.
TEST(com_port_map, AnUnreadableMapAndEntriesThatNameNoSerialPortAreToldAsSuch) {
    const TempDir temp;
    const fs::path dir = temp.path();
    const fs::path map = dir / "comports.txt";
    com::SetPortMapDir(dir);
    ASSERT_EQ(::mkfifo(map.c_str(), 0600), 0);
    EXPECT_NE(com::PortMapProblem(map), "");
    EXPECT_EQ(com::OpenCom(1, ""), com::kErrPortMap);
    EXPECT_EQ(com::PlainReason(com::kErrPortMap, "COM1"),
              "COM1 is looked up in the port map, which cannot be read: " + map.string() +
                  " is a pipe, not a file; make it a file this user may read");
    EXPECT_EQ(com::PortDevice(1), "");
    EXPECT_FALSE(com::WritePortMapEntry(map, 2, "/dev/ttyUSB0")) << "its entries would be lost";
    EXPECT_TRUE(fs::is_fifo(map));
    fs::remove(map);

    writeFile(dir / "notes.txt", "not a port\n");
    fs::create_directories(dir / "folder");
    std::string lines = "1 " + (dir / "notes.txt").string() + "\n2 " + (dir / "folder").string() +
                        "\n3 " + (dir / "gone").string() + "\n";
    const bool node = makeFullDevice(dir / "full");
    if (node) lines += "4 " + (dir / "full").string() + "\n";
    writeFile(map, lines);
    const struct {
        int port;
        int code;
        std::string reason;
    } cases[] = {
        {1, com::kErrNotSerial,
         "COM1 (" + (dir / "notes.txt").string() +
             ") is a regular file, not a serial port: check its line in the port map " +
             map.string()},
        {2, com::kErrNotSerial,
         "COM2 (" + (dir / "folder").string() +
             ") is a folder, not a serial port: check its line in the port map " + map.string()},
        {3, com::kErrNoDevice,
         "there is no port COM3 on this computer: is the adapter plugged in?"},
        {4, com::kErrNotSerial,
         "COM4 (" + (dir / "full").string() +
             ") is a device of another kind, not a serial port: check its line in the port map " +
             map.string()},
    };
    for (const auto& c : cases) {
        if (c.port == 4 && !node) continue;
        EXPECT_EQ(com::OpenCom(c.port, ""), c.code) << c.port;
        EXPECT_EQ(com::PlainReason(c.code, "COM" + std::to_string(c.port)), c.reason) << c.port;
    }
    if (!node) std::printf("[  NOTE    ] %s: the device case skips\n", kNoDeviceNode);
    com::SetPortMapDir({});
}

}  // namespace

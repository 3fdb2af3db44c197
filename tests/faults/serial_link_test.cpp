// The capture of a fetch against the simulated instrument when the line misbehaves: the device
// goes away mid-reply, or the instrument sends junk at full speed and lines longer than every
// buffer. The capture ends, says why, and the capture file holds whole lines only.
#include <gtest/gtest.h>

#include <random>

#include "common/com/com.h"
#include "serial/core/serial_capture.h"
#include "serial/core/serial_commands.h"
#include "serial/core/serial_exchange.h"
#include "serial/core/serial_texts.h"
#include "simulator/pty_simulator.h"
#include "tests/fixtures/flash_fixtures.h"
#include "tests/support/files.h"
#include "tests/support/qt_environment.h"

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr int kPort = 5;
constexpr int kReadCount = serial::kMaxReadCount;

class SerialLink : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::Settings s;
        s.baud = 0;
        s.serveDir = dir_.path();
        sim_ = std::make_unique<sim::PtySimulator>(s);
        std::string error;
        ASSERT_TRUE(sim_->start(&error)) << error;
        // A queue that holds a whole reply: what is lost must be the capture's doing, not the
        // queue's.
        ASSERT_EQ(com::OpenComConfig(kPort, sim_->devicePath(), 9600, 0, 8, 1, com::kMaxQueue, 512),
                  0);
        ASSERT_EQ(com::SetComTime(kPort, 2.0), 0);
    }
    void TearDown() override {
        com::CloseCom(kPort);
        sim_->stop();
    }

    // Sends the fetch of `name` and captures the reply into `name` in the test's folder.
    serial::CaptureResult fetch(const std::string& name,
                                const std::function<void(int)>& betweenReads = {}) {
        const std::string command = "up -c " + name + "\r";
        EXPECT_EQ(com::ComWrt(kPort, command), static_cast<int>(command.size()));
        serial::CaptureFile file;
        EXPECT_TRUE(file.open(capture_ = dir_ / ("capture-" + name)));
        serial::ExchangeSink sink;
        sink.line = [this](std::string_view line) { console_.emplace_back(line); };
        int reads = 0;
        sink.betweenReads = [&] {
            if (betweenReads) betweenReads(++reads);
        };
        serial::Exchange exchange(kPort, sim_->devicePath(), 2.0, sink);
        const serial::CaptureOutcome got =
            exchange.capture({serial::CaptureKind::afterSend, kReadCount, '\n'}, &file);
        EXPECT_TRUE(file.close()) << file.error();
        return got.result;
    }

    TempDir dir_;
    std::unique_ptr<sim::PtySimulator> sim_;
    fs::path capture_;
    std::vector<std::string> console_;
};

TEST_F(SerialLink, ADeviceThatGoesAwayMidReplyEndsTheCaptureWithAnError) {
    std::string served;
    for (int i = 0; i < 300; ++i) served += "line " + std::to_string(i) + " of the log\r\n";
    fixtures::writeFile(dir_ / "log.txt", served);
    sim_->update([](sim::Settings& s) { s.baud = 9600; });  // the reply takes seconds to arrive

    const serial::CaptureResult r = fetch("log.txt", [this](int reads) {
        if (reads == 3) sim_->hangUp();
    });
    EXPECT_NE(r.error, 0);
    EXPECT_NE(r.error, com::kErrTimeout) << "a lost device is told at once, not after the time-out";
    EXPECT_EQ(serial::errorText(r.error), "RS232 error number " + std::to_string(r.error));
    EXPECT_FALSE(r.endOfFile);
    ASSERT_LT(r.lines, 300);
    // The file holds the lines that arrived, each whole, in order.
    std::string expected;
    for (int i = 0; i < r.lines; ++i) expected += "line " + std::to_string(i) + " of the log\r\n";
    EXPECT_EQ(readFile(capture_), expected);
}

TEST_F(SerialLink, LinesLongerThanTheReadBufferComeWholeAndNothingIsLost) {
    // Ten full reads of 1999 bytes and one of the last ten make one line, which loses its first
    // and last byte to the block rule, as every line does.
    const std::string longLine(20000, 'x');
    sim_->update([&](sim::Settings& s) {
        s.scriptedReplies["up -c long.txt"] =
            "up -c long.txt\n" + longLine + "\n" + std::string(kReadCount, 'y') + "\nEOF\n";
    });
    const serial::CaptureResult r = fetch("long.txt");
    EXPECT_TRUE(r.endOfFile);
    EXPECT_EQ(r.error, 0);
    ASSERT_EQ(r.lines, 2);
    EXPECT_EQ(readFile(capture_),
              std::string(19998, 'x') + "\r\n" + std::string(kReadCount - 2, 'y') + "\r\n");
}

TEST_F(SerialLink, BinaryJunkAtFullSpeedIsCapturedBlockByBlock) {
    // A megabyte of every byte value but "?" and "E", so only the "EOF" sent after it ends the
    // reply; line feeds in it end blocks as they come.
    std::mt19937 random(13);
    std::string junk(1 << 20, '\0');
    for (char& c : junk) {
        do c = static_cast<char>(random());
        while (c == '?' || c == 'E');
    }
    sim_->update([&](sim::Settings& s) {
        s.scriptedReplies["up -c junk.bin"] = "up -c junk.bin\n" + junk + "\nEOF\n";
    });
    const serial::CaptureResult r = fetch("junk.bin");
    EXPECT_TRUE(r.endOfFile);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(com::GetComStat(kPort) & com::kStatInputLost, 0) << "no input lost";

    // The lines of the junk, cut at its line feeds alone, however long.
    std::string expected;
    int lines = 0;
    const std::string_view rest = junk;
    for (size_t at = 0; at <= rest.size();) {
        const size_t lf = rest.find('\n', at);
        const size_t end = lf == std::string_view::npos ? rest.size() : lf;
        const std::string_view block = rest.substr(at, end - at);
        at = end + 1;
        if (block.size() >= 2) expected.append(block.substr(1, block.size() - 2));
        expected += "\r\n";
        ++lines;
        if (end == rest.size()) break;
    }
    EXPECT_EQ(r.lines, lines);
    EXPECT_TRUE(readFile(capture_) == expected) << "the capture file differs from the junk sent";
}

}  // namespace

// `qorvent acquire`, the calibrator's acquisition without a window, against the simulated
// instrument when the line misbehaves: the device goes away mid-acquisition, or each answer
// comes after a burst of junk longer than every buffer. The acquisition ends or goes on as it
// should, says why, and every frame it prints is whole.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "simulator/instrument.h"
#include "simulator/pty_simulator.h"
#include "tests/support/fault_support.h"
#include "tests/support/files.h"

namespace {

using namespace std::chrono_literals;

using faults::kQorvent;

std::vector<std::string> outputLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool saysOneOf(const std::string& text, std::initializer_list<std::string> messages) {
    for (const std::string& m : messages)
        if (text.find(m) != std::string::npos) return true;
    return false;
}

class Acquisition : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::Settings s;
        s.baud = 0;
        sim_ = std::make_unique<sim::PtySimulator>(s);
        std::string error;
        ASSERT_TRUE(sim_->start(&error)) << error;
    }
    faults::Started start(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"acquire", "--device", sim_->devicePath()};
        args.insert(args.end(), extra.begin(), extra.end());
        return faults::startProgram(kQorvent, args, dir_.path(), "", {},
                                    (dir_ / "out.txt").string());
    }
    TempDir dir_;
    std::unique_ptr<sim::PtySimulator> sim_;
};

TEST_F(Acquisition, ADeviceThatGoesAwayEndsItWithAMessage) {
    const faults::Started run = start();
    ASSERT_TRUE(sim_->waitForCommands(5, 20s));
    sim_->hangUp();
    const faults::Outcome o = faults::finish(run);
    EXPECT_EQ(o.status, 1);
    // Told in plain words as a failed link, or as the silence that follows it.
    EXPECT_TRUE(
        saysOneOf(o.text, {"qorvent: the serial link failed: the line on ",
                           "qorvent: the serial link failed: " + sim_->devicePath() + " went away",
                           "qorvent: no measurement line for 3 s after"}))
        << o.text;
    EXPECT_EQ(o.text.find("serial error"), std::string::npos) << o.text;
    const std::vector<std::string> lines = outputLines(dir_ / "out.txt");
    ASSERT_GE(lines.size(), 5u) << "the header and the frames before the loss";
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), lines[1].size()) << lines[i];
    sim_->stop();
}

// Bytes of every value but those in `without`.
std::string junk(size_t size, std::string_view without = {}) {
    std::mt19937 random(13);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        do c = static_cast<char>(random());
        while (without.find(c) != std::string_view::npos);
    }
    return bytes;
}

TEST_F(Acquisition, AnOverlongLineIsDroppedAndTheNextCountsAsUsual) {
    // 300 bytes without a line end before each answer: longer than the 200-character line
    // buffer, so one over-long line that is dropped, then the real line. With the answer the
    // whole reply still fits the 512-byte input queue, so a slow reader loses nothing. XON and
    // XOFF are left out: the link obeys them, so junk holding them may rightly stall it.
    const std::string noise = junk(300, "\r\n\x11\x13");
    sim::Instrument instrument;  // the simulator's default signals, without noise
    sim_->update([&](sim::Settings& s) {
        s.baud = 9600;
        s.scriptedReplies["O"] = noise + "\r\n" + instrument.measurementLine();
    });
    const faults::Outcome o = faults::finish(start({"--frames", "2"}));
    EXPECT_EQ(o.status, 0) << o.text;
    const std::vector<std::string> lines = outputLines(dir_ / "out.txt");
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream frame(lines[i]);
        long number = 0;
        double net[4] = {};
        frame >> number >> net[0] >> net[1] >> net[2] >> net[3];
        EXPECT_EQ(number, static_cast<long>(i));
        EXPECT_NEAR(net[0], 150.0, 0.01);
        EXPECT_NEAR(net[1], 90.0, 0.01);
        EXPECT_NEAR(net[2], 45.0, 0.01);
        EXPECT_NEAR(net[3], 300.0, 0.01);
    }
    sim_->stop();
}

TEST_F(Acquisition, BinaryJunkAtFullSpeedEndsItWithAMessage) {
    // Far more than the 512-byte input queue holds, as fast as the line takes it: what is lost
    // is lost, and the acquisition ends with a message.
    const std::string noise = junk(1 << 16);
    sim_->update([&](sim::Settings& s) { s.scriptedReplies["O"] = noise; });
    const faults::Outcome o = faults::finish(start());
    EXPECT_EQ(o.status, 1);
    // Junk that happens to make a 13-character line reads as the instrument's fault line.
    EXPECT_TRUE(saysOneOf(o.text, {"qorvent: no measurement line for 3 s after",
                                   "qorvent: the instrument reports a hardware fault"}))
        << o.text;
    const std::vector<std::string> lines = outputLines(dir_ / "out.txt");
    ASSERT_GE(lines.size(), 1u);
    for (size_t i = 2; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), lines[1].size()) << lines[i];
    sim_->stop();
}

}  // namespace

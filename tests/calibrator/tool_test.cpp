// The calibrator headless, talking to the simulated instrument through a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "calibrator/app/calibrator_tool.h"
#include "common/calfile.h"
#include "common/com/com.h"
#include "common/ui/headless_runtime.h"
#include "simulator/instrument.h"
#include "simulator/pty_simulator.h"
#include "tests/support/files.h"
#include "tests/support/qt_environment.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace calibrator;

namespace {

// The initializer runs before main(), so the environment is registered before the tests start.
// googletest takes ownership of it and deletes it.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr int kPort = 7;
const char* const kStabilityTitle = "Stability not achieved yet. Click the reset button";

qv::Calibration sampleCalibration(int loggerType) {
    qv::Calibration cal;
    cal.identifier = "QV142";
    cal.standardNames = {"Water", "Uranine", "Rhodamine", "Tinopal", "1", "10", "100"};
    for (int n = 0; n < qv::kLamps; ++n)
        for (int k = 0; k < qv::kStandards; ++k) cal.lamp[n][k] = 100.0f * k + 10.0f * n + 5.0f;
    // Tracers 1, 2 and 3 fill rows 1 to 3, rows 0 to 2 and row 2 alone, so no tracer is empty or
    // has a gap, and a store warns of nothing. The 100 ppb points equal the lamp table:
    // curve[2][1] is 215, and so is lamp[1][2] = 100 * 2 + 10 * 1 + 5.
    cal.curve[1][0] = 11.0f;
    cal.curve[2][0] = 105.0f;
    cal.curve[3][0] = 1050.0f;
    cal.curve[0][1] = 1.5f;
    cal.curve[1][1] = 15.0f;
    cal.curve[2][1] = 215.0f;
    cal.curve[2][2] = 325.0f;
    cal.serialPort = kPort;
    cal.lampCount = 4;
    cal.tracerConcentration = 100.0f;
    cal.conductimeter = {1.0f, 25.0f, 0.021f, 0.5f};
    cal.nonLinearity = {0.0f, 1.0f, 0.0f};
    cal.loggerType = loggerType;
    return cal;
}

class CalibratorTool : public ::testing::Test {
  protected:
    // Starts the tool on a fresh project folder and a simulator of its own.
    void begin(sim::Settings settings = {}, int loggerType = 0,
               const std::function<void(qv::Calibration&)>& change = {}) {
        prepare(settings, loggerType, change);
        launch();
    }
    // The project folder, its calibration file, the simulator and the port map.
    void prepare(sim::Settings settings = {}, int loggerType = 0,
                 const std::function<void(qv::Calibration&)>& change = {}) {
        folder_.emplace();
        dir_ = folder_->path();
        cal_ = sampleCalibration(loggerType);
        if (change) change(cal_);
        ASSERT_TRUE(qv::writeCalibration(dir_ / "Calibrat.dat", cal_, {2026, 1, 2}));
        settings.baud = 0;
        settings.loggerType = loggerType;
        sim_ = std::make_unique<sim::PtySimulator>(settings);
        std::string error;
        ASSERT_TRUE(sim_->start(&error)) << error;
        com::SetPortMapDir(dir_);
        ASSERT_TRUE(com::WritePortMapEntry(dir_ / "comports.txt", kPort, sim_->devicePath()));
    }
    void launch() {
        rt_.SetProjectDir(dir_);
        rt_.SetDelayScale(0);
        rt_.SetSystemDate(3, 14, 2006);
        tool_ = std::make_unique<Tool>(rt_);
        ASSERT_EQ(start(*tool_), 0);
        panel_ = tool_->panel;
    }

    void TearDown() override {
        if (tool_) com::CloseCom(tool_->port);
        com::CloseCom(kPort);
        if (sim_) sim_->stop();
        folder_.reset();
    }

    // Runs the tool as the event loop would until `condition` holds: arrival notifications
    // delivered, then a tick to each of its timers that is on. False after the time limit.
    bool tickUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // The condition is tested before any tick, so the loop stops at the first pass that
        // satisfies it, and a condition that already holds moves nothing.
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            QCoreApplication::processEvents();
            // When this tick reports that it took nothing, the loop sleeps briefly, which gives
            // the simulator time to send more. The watch timer is ticked in both cases.
            const bool took = rt_.Tick(panel_, CAL_TIMER);
            rt_.Tick(panel_, CAL_WATCH);
            if (!took) std::this_thread::sleep_for(200us);
        }
        return true;
    }

    // Ticks until the instrument has sent everything and the tool has taken it all in.
    bool drain() {
        // The order matters: an empty input queue means everything was read only after the
        // simulator has sent it all. Asked the other way round, the queue could be empty because
        // bytes were still to come.
        if (!sim_->waitUntilSent(5s)) return false;
        return tickUntil([] { return com::GetInQLen(kPort) == 0; });
    }

    bool timerOn(int timer) {
        ui::Value on;
        rt_.GetCtrlAttribute(panel_, timer, ui::ATTR_ENABLED, on);
        return ui::asInt(on) != 0;
    }
    // Every store that writes ends with a popup naming the file written.
    void expectStoredConfirmation() {
        ASSERT_FALSE(rt_.Popups().empty());
        EXPECT_EQ(rt_.Popups().back().title, "Calibration stored");
        EXPECT_EQ(rt_.Popups().back().text, "The calibration is written to\n" +
                                                (dir_ / "calibrat.new").string() +
                                                "\nRename it to Calibrat.dat to use it.");
    }
    // Something to store without a measurement: a new name for tracer 1.
    void renameTracer1() { ASSERT_EQ(rt_.Enter(panel_, CAL_NAME1, std::string("Eosin")), 0); }
    std::string message() const { return rt_.Text(panel_, CAL_MESSAGE); }
    std::string notes() const { return rt_.Text(panel_, CAL_NOTES); }
    bool says(const std::string& text) const { return message().find(text) != std::string::npos; }

    // Counts each command the simulator has received, so 1 after CAL_START is the first request
    // alone.
    size_t requests() const { return sim_->commands().size(); }

    bool popupShown(const std::string& title) const {
        for (const auto& p : rt_.Popups())
            if (p.title == title) return true;
        return false;
    }

    std::optional<TempDir> folder_;
    fs::path dir_;
    // What prepare() wrote to the file. Tests copy it and change the copy to get the expected
    // file.
    qv::Calibration cal_;
    std::unique_ptr<sim::PtySimulator> sim_;
    // Declared before tool_, which is built on it: members are destroyed in reverse order, so the
    // tool goes first.
    ui::HeadlessRuntime rt_;
    std::unique_ptr<Tool> tool_;
    int panel_ = -1;
};

TEST_F(CalibratorTool, StartsUpAsTheFileAndTheOrderSay) {
    begin({}, 2);
    EXPECT_EQ(rt_.PanelState(panel_)->title, kTitle);
    for (int c : {CAL_START, CAL_STORE, CAL_RESET, CAL_ACTIVITY, CAL_MEAN_L1, CAL_MEAN_L4,
                  CAL_MEAN_FRAME, CAL_DECADE_1PPB, CAL_DECADE_100PPB, CAL_DECADE_10PPM})
        EXPECT_FALSE(rt_.Visible(panel_, c)) << c;
    std::vector<std::string> labels;
    for (const auto& item : rt_.Items(panel_, CAL_STANDARDS)) labels.push_back(item.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Water", "Uranine", "Rhodamine", "Tinopal",
                                                "Turbidity 1 NTU", "Turbidity 10 NTU",
                                                "Turbidity 100 NTU"}));
    EXPECT_EQ(rt_.Text(panel_, CAL_LAMP2_LABEL), "Rhodamine");
    EXPECT_EQ(rt_.Text(panel_, CAL_LAMP4_LABEL), "Turbidity");
    EXPECT_EQ(rt_.Text(panel_, CAL_SIGNALS), "\n\n\n\n\n\n");
    EXPECT_EQ(tool_->framing.prefixLength, 20);
    EXPECT_TRUE(rt_.Popups().empty());
    EXPECT_EQ(rt_.Text(panel_, CAL_MESSAGE), "");
    EXPECT_EQ(rt_.Int(panel_, CAL_PORT), kPort);
    EXPECT_EQ(rt_.Double(panel_, CAL_STORED_L1), cal_.lamp[0][0]) << "of Water, the first item";
    EXPECT_FALSE(timerOn(CAL_TIMER));
    EXPECT_FALSE(timerOn(CAL_WATCH));
    EXPECT_EQ(requests(), 0u) << "nothing is sent before a measurement starts";
}

TEST_F(CalibratorTool, ASteadyInstrumentGivesFramesAndNoQuestion) {
    begin();
    ASSERT_EQ(rt_.Choose(panel_, CAL_STANDARDS, 0), 0);
    ASSERT_EQ(rt_.Click(panel_, CAL_START), 0);
    // Every line ends in CR LF: each is processed once, and each asks for exactly one more.
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 5; }));
    // The request for the next line may still be on its way when the fifth frame is counted, so
    // the test waits for the sixth command. The total is one request from CAL_START and one per
    // frame: 5 + 1 = 6. The empty line between CR and LF must not add another.
    ASSERT_TRUE(sim_->waitForCommands(6, 5s));
    EXPECT_EQ(requests(), static_cast<size_t>(tool_->mean.frames) + 1);
    EXPECT_TRUE(rt_.Popups().empty());
    EXPECT_NEAR(rt_.Double(panel_, CAL_MEAN_L1), 150.0, 0.01);
    EXPECT_NEAR(rt_.Double(panel_, CAL_MEAN_L4), 300.0, 0.01);
    EXPECT_TRUE(rt_.Visible(panel_, CAL_MEAN_FRAME));
    EXPECT_NE(rt_.Text(panel_, CAL_SIGNALS).find("    150.00\n"), std::string::npos);
    // "Stored" shows the table as it now is: the running mean stored with every frame.
    EXPECT_NEAR(rt_.Double(panel_, CAL_STORED_L1), 150.0, 0.01);
    EXPECT_NEAR(rt_.Double(panel_, CAL_STORED_L4), 300.0, 0.01);
}

TEST_F(CalibratorTool, ADriftingInstrumentAsksAndYesClearsTheSums) {
    sim::Settings drifting;
    drifting.driftMvPerLine = 40.0;
    prepare(drifting);
    // Paced, so that no further line can be whole when the answer to the question is looked at.
    sim_->update([](sim::Settings& s) { s.baud = 9600; });
    launch();
    // Answers are queued before the question comes, and 1 means yes. Once no answer is pending,
    // the question has been asked and answered.
    rt_.QueueConfirm(1);
    rt_.Choose(panel_, CAL_STANDARDS, 0);
    rt_.Click(panel_, CAL_START);
    ASSERT_TRUE(tickUntil([&] { return rt_.PendingConfirms() == 0; }));
    EXPECT_TRUE(popupShown(kStabilityTitle));
    EXPECT_EQ(rt_.Popups().back().text, "Reset mean value now?");
    EXPECT_EQ(tool_->mean.frames, 0);
    EXPECT_FALSE(rt_.Visible(panel_, CAL_MEAN_L1));
    // The question did not stop the measurement: the next frame follows.
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 1; }));
}

// However noisy the signal, a No holds the question back for a while (ten frames and some
// seconds), so that Store and Quit can be reached; the message line shows the instability.
TEST_F(CalibratorTool, ANoHoldsTheStabilityQuestionBackAndTheLineShowsTheInstability) {
    sim::Settings drifting;
    drifting.driftMvPerLine = 40.0;
    begin(drifting);
    // First the time holds the question back (frames come far faster than an hour), then,
    // with no time to wait, the frames alone.
    tool_->askAgainSeconds = 3600;
    rt_.QueueConfirm(0);
    rt_.QueueConfirm(0);
    rt_.Choose(panel_, CAL_STANDARDS, 0);
    rt_.Click(panel_, CAL_START);
    ASSERT_TRUE(tickUntil([&] { return rt_.Popups().size() == 1; }));
    EXPECT_TRUE(popupShown(kStabilityTitle));
    const int firstAskedAt = tool_->mean.frames;
    bool toldBetween = false;
    ASSERT_TRUE(tickUntil([&] {
        toldBetween = toldBetween || says("Not stable yet: lamp 4 gives ");
        return tool_->mean.frames >= firstAskedAt + 2 * kAskAgainFrames;
    }));
    EXPECT_EQ(rt_.Popups().size(), 1u) << "asked again before its time";
    EXPECT_TRUE(toldBetween) << message();

    tool_->askAgainSeconds = 0;
    const int framesBefore = tool_->framesSinceNo;
    ASSERT_TRUE(tickUntil([&] { return rt_.Popups().size() == 2; }));
    EXPECT_GE(framesBefore, kAskAgainFrames) << "the frames were already past their count";
    // Reset mean starts afresh: the line is cleared, and the next question may come at once.
    ASSERT_EQ(rt_.Click(panel_, CAL_RESET), 0);
    EXPECT_EQ(message(), "");
    EXPECT_EQ(tool_->framesSinceNo, -1);
}

// A No holds the question back for its frames too, whatever the time.
TEST_F(CalibratorTool, ANoHoldsTheStabilityQuestionBackForItsFrames) {
    sim::Settings drifting;
    drifting.driftMvPerLine = 40.0;
    begin(drifting);
    tool_->askAgainSeconds = 0;
    rt_.QueueConfirm(0);
    rt_.QueueConfirm(0);
    rt_.Choose(panel_, CAL_STANDARDS, 0);
    rt_.Click(panel_, CAL_START);
    std::vector<int> askedAt;
    ASSERT_TRUE(tickUntil([&] {
        if (rt_.Popups().size() > askedAt.size()) askedAt.push_back(tool_->mean.frames);
        return askedAt.size() >= 2;
    }));
    EXPECT_GE(askedAt[1] - askedAt[0], kAskAgainFrames);
}

TEST_F(CalibratorTool, ALineOfAnotherLengthStallsAcquisition) {
    sim::Settings longer;
    longer.extraChars = 1;  // 149 characters under logger type 0
    begin(longer);
    rt_.Choose(panel_, CAL_STANDARDS, 0);
    rt_.Click(panel_, CAL_START);
    ASSERT_TRUE(sim_->waitForCommands(1, 5s));
    ASSERT_TRUE(drain());
    EXPECT_EQ(tool_->mean.frames, 0);
    // The rejected line asked for nothing, and a new line only comes on request. That leaves the
    // measurement waiting, with the single request made by CAL_START.
    EXPECT_EQ(requests(), 1u);
    EXPECT_TRUE(rt_.Popups().empty());
    // Once no frame has come for a while, the lamp goes off and the message line says why:
    // the instrument's logger type does not match the file's.
    tool_->silenceSeconds = 0.3;
    ASSERT_TRUE(tickUntil([&] { return !message().empty(); }));
    EXPECT_EQ(message(),
              "The instrument sends lines of 149 characters, but logger type 0 of the calibration "
              "file takes lines of 148 or 170: no frame is accepted. The instrument's logger type "
              "must match the file's.");
    EXPECT_EQ(rt_.Int(panel_, CAL_ACTIVITY), 0);
    EXPECT_TRUE(rt_.Visible(panel_, CAL_START)) << "to start again once it is put right";
}

// A line of the accepted length whose L1 block holds letters in its second reading: such
// frames are dropped and counted, and only the whole ones reach the mean and the table.
TEST_F(CalibratorTool, AFrameWhoseLampBlockDoesNotReadIsDroppedCountedAndSaid) {
    std::string garbled = sim::Instrument().measurementLine();
    garbled.replace(11, 5, "  abc");  // L1's second reading, high part
    sim::Settings settings;
    settings.scriptedReplies["O"] = garbled;
    begin(settings);
    rt_.Choose(panel_, CAL_STANDARDS, 1);
    ASSERT_EQ(rt_.Click(panel_, CAL_START), 0);
    ASSERT_TRUE(tickUntil([&] { return tool_->droppedSinceStart >= 3; }));
    EXPECT_EQ(tool_->mean.frames, 0);
    EXPECT_EQ(tool_->cal.lamp, cal_.lamp) << "nothing stored from a dropped frame";
    EXPECT_TRUE(says("A measurement line was dropped: its lamp 1 block \"" + garbled.substr(0, 22) +
                     "\" is not a tag and four numbers."))
        << message();
    EXPECT_TRUE(says("Dropped since Start: ")) << message();
    EXPECT_TRUE(rt_.Popups().empty()) << "no stability question on a dropped frame";
    // Whole lines again: they alone make the mean, and the line keeps the count.
    sim_->update([](sim::Settings& s) { s.scriptedReplies.clear(); });
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 3; }));
    EXPECT_NEAR(tool_->cal.lamp[0][1], 150.0, 0.01);
    EXPECT_NEAR(tool_->cal.curve[2][0], 150.0, 0.01);
    EXPECT_TRUE(rt_.Popups().empty());
}

// After a store the answer to the last request waits in the input: it was measured in the
// standard before, and the next standard's measurement starts without it.
TEST_F(CalibratorTool, AStartDropsTheAnswerWaitingFromTheStandardBefore) {
    begin();
    rt_.Choose(panel_, CAL_STANDARDS, 0);
    ASSERT_EQ(rt_.Click(panel_, CAL_START), 0);
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 2; }));
    ASSERT_EQ(rt_.Click(panel_, CAL_STORE), 0);
    ASSERT_TRUE(sim_->waitUntilSent(5s));
    ASSERT_TRUE(tickUntil([] { return com::GetInQLen(kPort) > 0; })) << "the water's last line";
    // The probe goes into the tracer.
    sim_->update([](sim::Settings& s) { s.signalsMv = {500.0, 90.0, 45.0, 300.0}; });
    rt_.Choose(panel_, CAL_STANDARDS, 1);
    ASSERT_EQ(rt_.Click(panel_, CAL_START), 0);
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 1; }));
    EXPECT_NEAR(tool_->cal.lamp[0][1], 500.0, 0.01) << "the water's line did not count";
}

// Started again while the answer to the last request is still on its way: that line is
// skipped when it comes, and only one request is in flight after it.
TEST_F(CalibratorTool, AStartWhileALineIsOnItsWaySkipsItAndAsksOnce) {
    begin();
    rt_.Choose(panel_, CAL_STANDARDS, 0);
    ASSERT_EQ(rt_.Click(panel_, CAL_START), 0);
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 2; }));
    sim_->holdInput(true);  // the last request stays unanswered
    // A request the instrument took in before the hold is answered meanwhile.
    tickUntil([] { return false; }, 300ms);
    ASSERT_TRUE(tool_->requestPending);
    ASSERT_EQ(com::GetInQLen(kPort), 0);
    const size_t asked = requests();
    ASSERT_EQ(rt_.Click(panel_, CAL_STORE), 0);
    rt_.Choose(panel_, CAL_STANDARDS, 1);
    ASSERT_EQ(rt_.Click(panel_, CAL_START), 0);
    // Now the instrument answers that request, as it was in the water.
    sim_->update(
        [](sim::Settings& s) { s.scriptedReplies["O"] = sim::Instrument().measurementLine(); });
    sim_->holdInput(false);
    ASSERT_TRUE(sim_->waitForCommands(asked + 1, 5s));
    ASSERT_TRUE(sim_->waitUntilSent(5s));
    sim_->update([](sim::Settings& s) {
        s.scriptedReplies.clear();
        s.signalsMv = {500.0, 90.0, 45.0, 300.0};
    });
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 3; }));
    EXPECT_NEAR(tool_->cal.lamp[0][1], 500.0, 0.01) << "the water's line did not count";
    // The one on its way, one after the skipped line and one after each frame.
    ASSERT_TRUE(sim_->waitForCommands(asked + 5, 5s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(requests(), asked + 5) << "one request in flight, not two";
}

TEST_F(CalibratorTool, TheFaultLineRaisesItsPopupAndNothingIsRequested) {
    sim::Settings faulty;
    faulty.fault = true;
    begin(faulty);
    rt_.Choose(panel_, CAL_STANDARDS, 0);
    rt_.Click(panel_, CAL_START);
    ASSERT_TRUE(sim_->waitForCommands(1, 5s));
    ASSERT_TRUE(drain());
    ASSERT_EQ(rt_.Popups().size(), 1u);
    EXPECT_EQ(rt_.Popups()[0].title, "Problem...");
    EXPECT_EQ(rt_.Popups()[0].text, "Check the hardware (Compact Flash card?) and restart");
    EXPECT_EQ(requests(), 1u);
}

TEST_F(CalibratorTool, LongLinesAreAcceptedToo) {
    sim::Settings longLines;
    // Adds 22 characters to the short length of 131. The blocks still start after the 20
    // characters of the prefix, which the mean of lamp 3 confirms.
    longLines.longLine = true;
    begin(longLines, 2);  // 153 characters under the Tavolex logger
    rt_.Choose(panel_, CAL_STANDARDS, 0);
    rt_.Click(panel_, CAL_START);
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 2; }));
    EXPECT_NEAR(tool_->mean.mean(2), 45.0, 0.01);
}

// One measurement of the selected standard with `control`, stored with CAL_STORE.
class CalibratorStores : public CalibratorTool {
  protected:
    // Selects, measures for at least three frames, then stores. CAL_START measures the lamps; a
    // decade control starts its own measurement on a left click. Store must end the measurement,
    // and its confirmation must come last, after any warnings that the test goes on to count.
    void measure(int standard, int control) {
        rt_.Choose(panel_, CAL_STANDARDS, standard);
        if (control == CAL_START)
            ASSERT_EQ(rt_.Click(panel_, CAL_START), 0);
        else
            ASSERT_EQ(rt_.Fire(panel_, control, ui::EVENT_LEFT_CLICK), 0);
        ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 3; }));
        ASSERT_EQ(rt_.Click(panel_, CAL_STORE), 0);
        EXPECT_FALSE(tool_->acquiring);
        expectStoredConfirmation();
    }
    // The calibration as it must stand after the measurements of the test.
    std::string expectedFile(const qv::Calibration& cal) {
        return qv::formatCalibration(cal, {2006, 3, 14});
    }
    std::string written() { return readFile(dir_ / "calibrat.new"); }
};

TEST_F(CalibratorStores, WaterStoresItsLampsAndNoPoint) {
    begin();
    measure(0, CAL_START);
    qv::Calibration expected = cal_;
    // Plain numbers do for the means, which may be off by a tiny fraction, because the file holds
    // two decimals. Standard 0 changes its four lamps and no curve point.
    expected.lamp[0][0] = 150.0f;
    expected.lamp[1][0] = 90.0f;
    expected.lamp[2][0] = 45.0f;
    expected.lamp[3][0] = 300.0f;
    EXPECT_EQ(written(), expectedFile(expected));
    EXPECT_NE(written().find("Last calibration: 060314\r\n"), std::string::npos);
    // Tracer 3 has only its 100 ppb point: no gap. Tracers 1 and 2 are whole runs too.
    EXPECT_EQ(rt_.Popups().size(), 1u) << "the confirmation only";
    EXPECT_FALSE(rt_.Visible(panel_, CAL_START)) << "hidden until the next selection";
    EXPECT_NEAR(rt_.Double(panel_, CAL_STORED_L1), 150.0, 0.01) << "what the file now holds";
}

TEST_F(CalibratorStores, Tracer2StoresItsLampsAndIts100ppbPoint) {
    begin();
    measure(2, CAL_START);
    EXPECT_NEAR(tool_->cal.lamp[1][2], 90.0, 0.01);
    // Both places take the same mean, so they are equal to the last bit. Tracer 2 is lamp index 1
    // and curve column 1, and 100 ppb is row 2.
    EXPECT_EQ(tool_->cal.curve[2][1], tool_->cal.lamp[1][2]);
    // Shown with the two decimals of its box.
    EXPECT_NEAR(rt_.Double(panel_, CAL_DECADE_100PPB), tool_->cal.curve[2][1], 0.005);
    qv::Calibration expected = cal_;
    expected.lamp = tool_->cal.lamp;
    expected.curve[2][1] = 90.0f;
    EXPECT_EQ(written(), expectedFile(expected));
    for (int n = 0; n < qv::kLamps; ++n)
        for (int k = 0; k < qv::kStandards; ++k)
            if (k != 2) {
                EXPECT_EQ(tool_->cal.lamp[n][k], cal_.lamp[n][k]);
            }
}

TEST_F(CalibratorStores, Ppm10WithTracer3StoresLamp3InRow4AndWarnsOfTheGap) {
    begin();
    // The left click on 10 ppm stores the mean of lamp 3 in row 4, column 2. The lamp table must
    // stay as it was, unlike after CAL_START.
    measure(3, CAL_DECADE_10PPM);
    EXPECT_EQ(tool_->cal.lamp, cal_.lamp);
    EXPECT_NEAR(tool_->cal.curve[4][2], 45.0, 0.01);
    // Tracer 3 now has 100 ppb and 10 ppm: a gap, warned once; the file is written anyway.
    ASSERT_EQ(rt_.Popups().size(), 2u);
    EXPECT_EQ(rt_.Popups()[0].title, "");
    EXPECT_EQ(rt_.Popups()[0].text, "Missing concentration in between!");
    qv::Calibration expected = cal_;
    expected.curve[4][2] = 45.0f;
    EXPECT_EQ(written(), expectedFile(expected));
    // The exponent is the row minus 9: row 2 is 100 ppb, or 10^-7, and row 4 is 10 ppm, or 10^-5.
    // The missing row 3 is skipped, not written as zero.
    EXPECT_NE(written().find("-7  325.00      log(ppb) & signal (mV)\r\n-5   45.00"),
              std::string::npos);
    // After a store, CAL_START runs a lamp measurement again.
    EXPECT_EQ(tool_->code, 0);
}

TEST_F(CalibratorStores, RightClicksClearAndThe100ppbOneDoesNothing) {
    begin();
    rt_.Choose(panel_, CAL_STANDARDS, 1);
    EXPECT_EQ(rt_.Double(panel_, CAL_DECADE_1PPM), 1050.0);
    // The 100 ppb point comes from the lamp measurement, and its control has no clearing of its
    // own: all points stay.
    EXPECT_EQ(rt_.RightClick(panel_, CAL_DECADE_100PPB), 0);
    EXPECT_EQ(tool_->cal.curve, cal_.curve);
    rt_.Choose(panel_, CAL_STANDARDS, 2);
    // Below 100 ppb the clear runs downwards, so 10 ppb takes row 0 with it. Row 0 held 1.5, and
    // the box of 1 ppb must now show 0.
    EXPECT_EQ(rt_.RightClick(panel_, CAL_DECADE_10PPB), 0);
    EXPECT_EQ(tool_->cal.curve[1][1], 0.0f);
    EXPECT_EQ(tool_->cal.curve[0][1], 0.0f);
    EXPECT_EQ(rt_.Double(panel_, CAL_DECADE_1PPB), 0.0);
    rt_.Choose(panel_, CAL_STANDARDS, 1);
    // Above 100 ppb it runs upwards, from row 3 to row 4, and leaves row 1 of the same tracer
    // alone.
    EXPECT_EQ(rt_.RightClick(panel_, CAL_DECADE_1PPM), 0);
    EXPECT_EQ(tool_->cal.curve[3][0], 0.0f);
    EXPECT_EQ(tool_->cal.curve[1][0], 11.0f);
    EXPECT_EQ(requests(), 0u) << "a clear does not touch the acquisition";
    // Selecting a turbidity standard hides the decade controls.
    rt_.Choose(panel_, CAL_STANDARDS, 5);
    EXPECT_FALSE(rt_.Visible(panel_, CAL_DECADE_1PPB));
    EXPECT_TRUE(rt_.Visible(panel_, CAL_START));
}

TEST_F(CalibratorStores, WarnsOfGapsAndEmptyTracersAndWritesPresentPointsOnly) {
    begin({}, 0, [](qv::Calibration& cal) {
        for (auto& row : cal.curve) row = {0.0f, 0.0f, 0.0f};
        cal.curve[0][0] = 1.0f;  // tracer 1: rows 0, 1, 3
        cal.curve[1][0] = 10.0f;
        cal.curve[3][0] = 1000.0f;
        cal.curve[1][1] = 20.0f;  // tracer 2: rows 1, 2, 3
        cal.curve[2][1] = 200.0f;
        cal.curve[3][1] = 2000.0f;
    });  // tracer 3: none
    // A store without any change writes nothing, so the rename gives it something to write.
    // CAL_STORE is hidden at start-up, which is why the next line fires the bare event instead of
    // clicking.
    renameTracer1();
    ASSERT_EQ(rt_.Fire(panel_, CAL_STORE, ui::EVENT_LEFT_CLICK), 0);
    // Tracer 1 jumps from row 1 to row 3 and tracer 3 has no point at all; each gives one warning.
    // Tracer 2 starts at row 1 but has no hole, so it gives none.
    ASSERT_EQ(rt_.Popups().size(), 3u) << "two gaps and the confirmation";
    EXPECT_EQ(rt_.Popups()[0].text, "Missing concentration in between!");
    const std::string file = written();
    EXPECT_NE(file.find("tracer 1-----------------------------------\r\n"
                        "3               Number of calibration lines, increasing concentration\r\n"
                        "-9    1.00      log(ppb) & signal (mV)\r\n"
                        "-8   10.00      log(ppb) & signal (mV)\r\n"
                        "-6 1000.00      log(ppb) & signal (mV)\r\n"),
              std::string::npos);
    EXPECT_NE(file.find("tracer 3-----------------------------------\r\n"
                        "0               Number of calibration lines, increasing concentration\r\n"
                        "-----"),
              std::string::npos);
    qv::Calibration expected = cal_;
    expected.standardNames[1] = "Eosin";
    EXPECT_EQ(file, expectedFile(expected));
}

TEST_F(CalibratorStores, AStoreThatCannotBeWrittenKeepsTheMeasurementGoing) {
    begin();
    fs::create_directories(dir_ / "calibrat.new");  // a folder where the file belongs
    rt_.Choose(panel_, CAL_STANDARDS, 0);
    rt_.Click(panel_, CAL_START);
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 1; }));
    ASSERT_EQ(rt_.Click(panel_, CAL_STORE), 0);
    ASSERT_EQ(rt_.Popups().size(), 1u);
    EXPECT_EQ(rt_.Popups()[0].title, "calibrat.new");
    EXPECT_NE(rt_.Popups()[0].text.find("free the folder and store again"), std::string::npos);
    // A failed write does not end the measurement: it goes on and the Store button stays, so the
    // means are not lost and the user can try again.
    EXPECT_TRUE(tool_->acquiring);
    EXPECT_TRUE(rt_.Visible(panel_, CAL_STORE));
    EXPECT_TRUE(fs::is_directory(dir_ / "calibrat.new"));
    // Once the folder is out of the way, the same store works.
    fs::remove(dir_ / "calibrat.new");
    ASSERT_EQ(rt_.Click(panel_, CAL_STORE), 0);
    EXPECT_FALSE(tool_->acquiring);
    EXPECT_TRUE(fs::is_regular_file(dir_ / "calibrat.new"));
    expectStoredConfirmation();
}

TEST_F(CalibratorStores, RenamesReachTheListTheLabelAndTheFile) {
    begin();
    ASSERT_EQ(rt_.Enter(panel_, CAL_NAME2, std::string("Eosin")), 0);
    EXPECT_EQ(rt_.Items(panel_, CAL_STANDARDS)[2].label, "Eosin");
    EXPECT_EQ(rt_.Text(panel_, CAL_LAMP2_LABEL), "Eosin");
    // A name that would break the file is refused, and the old one stays everywhere.
    for (const char* bad : {"Acid red", "Sulforhodamine-B", ""}) {
        // Emptied for each name, so the one popup counted is that of this name. Enter() returns 0
        // even for a refused name: the refusal shows in the popup and in the restored box.
        rt_.ClearPopups();
        ASSERT_EQ(rt_.Enter(panel_, CAL_NAME3, std::string(bad)), 0);
        ASSERT_EQ(rt_.Popups().size(), 1u) << bad;
        EXPECT_EQ(rt_.Popups()[0].title, "Tracer name");
        EXPECT_EQ(rt_.Text(panel_, CAL_NAME3), "Tinopal");
        EXPECT_EQ(rt_.Items(panel_, CAL_STANDARDS)[3].label, "Tinopal");
    }
    ASSERT_EQ(rt_.Fire(panel_, CAL_STORE, ui::EVENT_LEFT_CLICK), 0);
    ASSERT_EQ(rt_.Fire(panel_, CAL_STORE, ui::EVENT_LEFT_CLICK), 0);  // the second replaces
    qv::Calibration expected = cal_;
    expected.standardNames[2] = "Eosin";
    EXPECT_EQ(written(), expectedFile(expected));
}

TEST_F(CalibratorTool, ALampCountOutsideTwoToFourIsToldAndKept) {
    begin({}, 0, [](qv::Calibration& cal) { cal.lampCount = 5; });
    EXPECT_EQ(notes(), "In CALIBRAT.DAT, the number of lamps must be 2 to 4. Found   5");
    ASSERT_EQ(rt_.Enter(panel_, CAL_NAME1, std::string("Eosin")), 0);
    ASSERT_EQ(rt_.Fire(panel_, CAL_STORE, ui::EVENT_LEFT_CLICK), 0);
    EXPECT_NE(readFile(dir_ / "calibrat.new").find("\n5               Number of lamps"),
              std::string::npos);
}

TEST_F(CalibratorTool, AFileChosenElsewhereIsReadButTheResultStaysHome) {
    begin();
    com::CloseCom(kPort);
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    fs::rename(dir_ / "Calibrat.dat", elsewhere / "Calibrat.dat");
    ui::HeadlessRuntime rt;
    rt.SetProjectDir(dir_);
    rt.SetDelayScale(0);
    // A cancel offers to end; not ending, the warning and the dialog come again.
    rt.QueueFileCancel();
    rt.QueueConfirm(0);
    rt.QueueFile(elsewhere / "Calibrat.dat");
    Tool tool(rt);
    ASSERT_EQ(start(tool), 0);
    ASSERT_EQ(rt.Popups().size(), 5u);
    EXPECT_EQ(rt.Popups()[0].title, "WARNING");
    EXPECT_EQ(rt.Popups()[1].request.title,
              "No CALIBRAT.DAT in default directory. Locate a valid one.");
    EXPECT_EQ(rt.Popups()[2].text,
              "No calibration file was chosen, and the calibrator cannot work without one.\n\n"
              "End the calibrator?");
    EXPECT_EQ(rt.Popups()[3].title, "WARNING");
    EXPECT_EQ(tool.readPath, elsewhere / "Calibrat.dat");
    rt.Enter(tool.panel, CAL_NAME1, std::string("Eosin"));
    rt.Fire(tool.panel, CAL_STORE, ui::EVENT_LEFT_CLICK);
    EXPECT_TRUE(fs::exists(dir_ / "calibrat.new"));
    EXPECT_FALSE(fs::exists(elsewhere / "calibrat.new"));
}

// --- When the file, the port or the instrument is not as it should be. ---

// No calibration file, and the person would rather end than look for one: the calibrator
// ends without its event loop, having opened no port.
TEST_F(CalibratorTool, WithoutACalibrationFileACancelCanEndTheCalibrator) {
    prepare();
    fs::remove(dir_ / "Calibrat.dat");
    rt_.QueueFileCancel();
    rt_.QueueConfirm(1);
    rt_.SetProjectDir(dir_);
    Tool tool(rt_);
    ASSERT_EQ(start(tool), kEnded);
    EXPECT_EQ(rt_.Popups().back().title, "WARNING");
    EXPECT_FALSE(tool.portOpen);
    EXPECT_EQ(requests(), 0u);
    // The whole program ends with 0, as after Quit.
    ui::HeadlessRuntime again;
    again.SetProjectDir(dir_);
    again.QueueFileCancel();
    again.QueueConfirm(1);
    EXPECT_EQ(run(again), 0);
}

// A calibration file saved with a byte-order mark before its title is named for what it is.
TEST_F(CalibratorTool, AByteOrderMarkIsNamedAsSuch) {
    prepare();
    const std::string text = "\xEF\xBB\xBF" + readFile(dir_ / "Calibrat.dat");
    writeFile(dir_ / "Calibrat.dat", text);
    rt_.QueueConfirm(0);
    launch();
    ASSERT_EQ(rt_.Popups().size(), 1u);
    EXPECT_NE(rt_.Popups()[0].text.find("line 1: the file begins with a byte-order mark"),
              std::string::npos)
        << rt_.Popups()[0].text;
    EXPECT_EQ(rt_.Popups()[0].text.find("holds a blank"), std::string::npos);
}

TEST_F(CalibratorTool, AFileThatIsNotWholeGetsOnePopupAndAnotherCanBeChosen) {
    prepare();
    const std::string good = readFile(dir_ / "Calibrat.dat");
    std::string cut;  // the six header lines only
    for (size_t at = 0, n = 0; n < 6; ++n) at = good.find('\n', at) + 1, cut = good.substr(0, at);
    std::ofstream(dir_ / "Calibrat.dat", std::ios::binary) << cut;
    fs::create_directories(dir_ / "spare");
    std::ofstream(dir_ / "spare" / "Calibrat.dat", std::ios::binary) << good;
    rt_.QueueConfirm(1);
    rt_.QueueFile(dir_ / "spare" / "Calibrat.dat");
    launch();
    ASSERT_EQ(rt_.Popups().size(), 2u);
    EXPECT_EQ(rt_.Popups()[0].title, "Calibrat.dat");
    EXPECT_EQ(rt_.Popups()[0].text,
              (dir_ / "Calibrat.dat").string() +
                  " is not a calibration file the calibrator can read as it stands:\n"
                  "the file ends before the separator of standard 0 (line 7): a line is "
                  "missing.\nKept as it is, Store writes nothing from it.\n\nChoose another "
                  "calibration file?");
    EXPECT_EQ(tool_->readPath, dir_ / "spare" / "Calibrat.dat");
    EXPECT_EQ(tool_->cal.identifier, "QV142");
    EXPECT_EQ(message(), "");
}

TEST_F(CalibratorTool, AFileKeptAsItIsSaysWhyStoreCannotWriteIt) {
    prepare({}, 0, [](qv::Calibration& cal) { cal.identifier = "QV142"; });
    // A title line without the identifier: every later value shifts.
    std::string text = readFile(dir_ / "Calibrat.dat");
    text.replace(text.find(" QV142"), 6, "");
    std::ofstream(dir_ / "Calibrat.dat", std::ios::binary) << text;
    rt_.QueueConfirm(0);
    launch();
    ASSERT_EQ(rt_.Popups().size(), 1u) << "one popup, not a list of every value";
    EXPECT_NE(rt_.Popups()[0].text.find("line 1: no instrument identifier"), std::string::npos)
        << rt_.Popups()[0].text;
    EXPECT_EQ(notes().find('\n'), std::string::npos) << notes();
    EXPECT_EQ(notes().find("Store writes nothing: Calibrat.dat is not a whole calibration file "
                           "(line 1: no instrument identifier"),
              0u)
        << notes();
    rt_.ClearPopups();
    renameTracer1();
    ASSERT_EQ(rt_.Fire(panel_, CAL_STORE, ui::EVENT_LEFT_CLICK), 0);
    ASSERT_EQ(rt_.Popups().size(), 1u);
    EXPECT_EQ(rt_.Popups()[0].title, "calibrat.new");
    EXPECT_NE(rt_.Popups()[0].text.find("calibrat.new was not written: Calibrat.dat, read at "
                                        "start-up, is not a whole calibration file (line 1: no "
                                        "instrument identifier"),
              std::string::npos)
        << rt_.Popups()[0].text;
    EXPECT_EQ(rt_.Popups()[0].text.find("free the folder"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "calibrat.new"));
}

// Files the calibrator reads as they say, though a store writes them in the file's own layout
// (or writes them back as they are): no popup, Store writes, and what will differ is said at
// start-up and stays shown through the measurement.
TEST_F(CalibratorTool, FilesReadAsTheySayAreStoredAndTheirChangesStayShown) {
    // The text with line `number` (1-based) replaced by `lines`.
    const auto withLine = [](std::string text, int number, const std::string& lines) {
        size_t start = 0;
        for (int i = 1; i < number; ++i) start = text.find('\n', start) + 1;
        return text.replace(start, text.find('\n', start) + 1 - start, lines);
    };
    const std::string point = "      log(ppb) & signal (mV)\r\n";
    struct Case {
        const char* name;
        std::function<void(qv::Calibration&)> change;       // of the file written, and of the store
        std::function<std::string(std::string)> text;       // then of the file's text
        std::string notes;                                  // what start-up says
        std::function<void(qv::Calibration&)> stored = {};  // how the store's file differs
    };
    const std::vector<Case> cases = {
        {"two points in one decade: the later wins",
         {},
         [&](std::string t) {
             t = withLine(t, 52,
                          "4               Number of calibration lines, increasing "
                          "concentration\r\n");
             return withLine(t, 53, "-8   11.00" + point + "-8   12.00" + point);
         },
         "Store writes Calibrat.dat's calibration in the file's own layout: line 54: a second 10 "
         "ppb point of tracer 1: the later (12.00 mV) is kept, the one of line 53 left out.",
         [](qv::Calibration& c) { c.curve[1][0] = 12.0f; }},
        {"points out of order",
         {},
         [&](std::string t) {
             return withLine(withLine(t, 58, "-8   15.00" + point), 59, "-9    1.50" + point);
         },
         "Store writes Calibrat.dat's calibration in the file's own layout: line 60: the points "
         "of tracer 2 are not in increasing order: a store writes them in order."},
        {"a line after the last",
         {},
         [](std::string t) { return t + "spare line\r\n"; },
         "Store writes Calibrat.dat's calibration in the file's own layout: line 75: an extra "
         "line after the logger type, left out by a store: \"spare line\"."},
        {"a turbidity name \"-\"", [](qv::Calibration& c) { c.standardNames[4] = "-"; }, {}, ""},
        {"a serial port of 0", [](qv::Calibration& c) { c.serialPort = 0; }, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare({}, 0, c.change);
        if (c.text) {
            const std::string text = c.text(readFile(dir_ / "Calibrat.dat"));
            writeFile(dir_ / "Calibrat.dat", text);
        }
        launch();
        EXPECT_TRUE(rt_.Popups().empty()) << rt_.Popups()[0].text;
        EXPECT_EQ(notes(), c.notes);
        rt_.Choose(panel_, CAL_STANDARDS, 0);
        if (tool_->port != kPort) {
            ASSERT_EQ(rt_.Enter(panel_, CAL_PORT, kPort), 0);
        }
        ASSERT_EQ(rt_.Click(panel_, CAL_START), 0);
        ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 2; }));
        EXPECT_EQ(notes(), c.notes) << "a Start does not clear what start-up said";
        ASSERT_EQ(rt_.Click(panel_, CAL_STORE), 0);
        ASSERT_EQ(rt_.Popups().size(), 1u);
        EXPECT_EQ(rt_.Popups()[0].title, "Calibration stored");
        qv::Calibration expected = cal_;
        for (int n = 0; n < qv::kLamps; ++n) expected.lamp[n][0] = tool_->cal.lamp[n][0];
        if (c.stored) c.stored(expected);
        EXPECT_EQ(readFile(dir_ / "calibrat.new"), qv::formatCalibration(expected, {2006, 3, 14}));
        TearDown();
        tool_.reset();
        rt_.ClearPopups();
    }
}

// What no reader could read back is refused, and said before any measurement.
TEST_F(CalibratorTool, WhatCannotBeWrittenBackIsSaidAtStartUpAndARenameCanMendIt) {
    prepare();
    std::string text = readFile(dir_ / "Calibrat.dat");
    text.replace(text.find("Rhodamine\r\n"), 9, "---");
    writeFile(dir_ / "Calibrat.dat", text);
    rt_.QueueConfirm(0);  // keep the file
    launch();
    ASSERT_EQ(rt_.Popups().size(), 1u);
    EXPECT_EQ(rt_.Popups()[0].text,
              (dir_ / "Calibrat.dat").string() +
                  ": what the calibrator read from it cannot be written back as it stands:\n"
                  "line 20: the name of tracer 2 \"---\" is made of hyphens only, which reads as "
                  "a separator line.\nKept as it is, Store writes nothing until that is put "
                  "right.\n\nChoose another calibration file?");
    const std::string refused =
        "Store cannot write this calibration as it stands: line 20: the name of tracer 2 "
        "\"---\" is made of hyphens only, which reads as a separator line.";
    EXPECT_EQ(notes(), refused);
    rt_.Choose(panel_, CAL_STANDARDS, 0);
    ASSERT_EQ(rt_.Click(panel_, CAL_START), 0);
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 1; }));
    EXPECT_EQ(notes(), refused);
    rt_.ClearPopups();
    ASSERT_EQ(rt_.Click(panel_, CAL_STORE), 0);
    EXPECT_FALSE(fs::exists(dir_ / "calibrat.new"));
    ASSERT_EQ(rt_.Enter(panel_, CAL_NAME2, std::string("Eosin")), 0);
    EXPECT_EQ(notes(), "");
    ASSERT_EQ(rt_.Click(panel_, CAL_STORE), 0);
    EXPECT_TRUE(fs::exists(dir_ / "calibrat.new"));
}

TEST_F(CalibratorTool, ADeadPortIsToldAndStartWorksOnceAnotherPortIsChosen) {
    prepare();
    // The file's port 7 leads nowhere; the instrument hangs on port 8.
    ASSERT_TRUE(com::WritePortMapEntry(dir_ / "comports.txt", kPort, (dir_ / "gone").string()));
    // Port 8 leads to the simulator, so choosing another port in the box can succeed while the
    // file's port stays dead.
    ASSERT_TRUE(com::WritePortMapEntry(dir_ / "comports.txt", 8, sim_->devicePath()));
    launch();
    EXPECT_EQ(message(), "The instrument's port cannot be used: there is no port COM7 (" +
                             (dir_ / "gone").string() +
                             ") on this computer: is the adapter plugged in? Choose its port in "
                             "the Port box.");
    rt_.Choose(panel_, CAL_STANDARDS, 0);
    ASSERT_EQ(rt_.Click(panel_, CAL_START), 0);
    ASSERT_EQ(rt_.Popups().size(), 1u);
    EXPECT_EQ(rt_.Popups()[0].title, "Serial port");
    EXPECT_FALSE(tool_->acquiring) << "nothing pretends to measure";
    EXPECT_TRUE(rt_.Visible(panel_, CAL_START));
    EXPECT_EQ(requests(), 0u);

    ASSERT_EQ(rt_.Enter(panel_, CAL_PORT, 8), 0);
    EXPECT_EQ(message(), "COM8 (" + sim_->devicePath() + ") is open.");
    ASSERT_EQ(rt_.Click(panel_, CAL_START), 0);
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 2; }));
    EXPECT_EQ(tool_->cal.serialPort, kPort) << "the file keeps its own port";
    com::CloseCom(8);
}

// A port another program holds: here a second acquisition on the same line.
TEST_F(CalibratorTool, APortInUseIsToldAndStartRetriesIt) {
    prepare();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, (dir_ / "other.out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Sends the error output to the same file. It has to come after the open, because it copies
    // descriptor 1 as it then is.
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    const std::string program = QORVENT_BIN_DIR "/cli/qorvent-qt";
    const std::string device = sim_->devicePath();
    // posix_spawn() takes pointers to non-const characters but does not change them. They point
    // into program and device, which must live until the call; the null pointer ends the list.
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("acquire"),
                               const_cast<char*>("--device"), const_cast<char*>(device.c_str()),
                               nullptr};
    pid_t other = 0;
    ASSERT_EQ(posix_spawn(&other, program.c_str(), &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    // A command at the simulator is the sign that the other process has opened the port; launching
    // earlier could let the tool get it first. Ten seconds leave time for a process to start.
    ASSERT_TRUE(sim_->waitForCommands(1, 10s)) << "the other program holds the port";
    launch();
    EXPECT_TRUE(says("is used by another program")) << message();
    rt_.Choose(panel_, CAL_STANDARDS, 0);
    ASSERT_EQ(rt_.Click(panel_, CAL_START), 0);
    EXPECT_FALSE(tool_->acquiring);
    // Once the other program lets go, the same Start opens the port and measures.
    kill(other, SIGTERM);
    int status = 0;
    // Waits until the process has ended, when the system has closed its descriptors. Start right
    // after the signal alone could still find the port in use.
    waitpid(other, &status, 0);
    ASSERT_EQ(rt_.Click(panel_, CAL_START), 0);
    EXPECT_TRUE(tool_->acquiring);
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 2; }));
}

TEST_F(CalibratorTool, APulledCableTurnsTheLampOffAndSaysSo) {
    begin();
    rt_.Choose(panel_, CAL_STANDARDS, 0);
    rt_.Click(panel_, CAL_START);
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 2; }));
    sim_->hangUp();
    ASSERT_TRUE(tickUntil([&] { return !message().empty(); }));
    EXPECT_TRUE((says("device answers on") &&
                 says("is the cable plugged in? Put it right and press Start.")) ||
                says("went away: was the cable or adapter pulled out? Put it right"))
        << message();
    EXPECT_EQ(rt_.Int(panel_, CAL_ACTIVITY), 0);
    EXPECT_TRUE(rt_.Visible(panel_, CAL_START));
    EXPECT_FALSE(timerOn(CAL_TIMER));
}

// An instrument that never answers; a "calibrat.new" of an earlier session lies in the folder.
// Store replaces it all the same, so the folder never holds a file that is not this
// calibration; a second Store finds it already there and leaves it be.
TEST_F(CalibratorTool, AnInstrumentThatStopsAnsweringIsToldAndStoreStillReplacesAnOlderFile) {
    sim::Settings silent;
    silent.scriptedReplies["O"] = "";  // no line ever comes
    prepare(silent);
    writeFile(dir_ / "calibrat.new", "an earlier calibrat.new\r\n");
    launch();
    tool_->silenceSeconds = 0.3;
    rt_.Choose(panel_, CAL_STANDARDS, 0);
    rt_.Click(panel_, CAL_START);
    ASSERT_TRUE(tickUntil([&] { return !message().empty(); }));
    EXPECT_EQ(message(), "The instrument did not answer on COM7 (" + sim_->devicePath() +
                             ") within the time-out (0.3 s): is it switched on and the cable "
                             "plugged in?");
    EXPECT_EQ(rt_.Int(panel_, CAL_ACTIVITY), 0);
    EXPECT_TRUE(rt_.Visible(panel_, CAL_START));
    ASSERT_EQ(rt_.Click(panel_, CAL_STORE), 0);
    ASSERT_EQ(rt_.Popups().size(), 1u);
    EXPECT_EQ(rt_.Popups()[0].title, "Calibration stored");
    EXPECT_EQ(rt_.Popups()[0].text,
              "No frame came in since the measurement started: nothing was stored for Water.\n"
              "The calibration is written to\n" +
                  (dir_ / "calibrat.new").string() + "\nRename it to Calibrat.dat to use it.");
    EXPECT_EQ(readFile(dir_ / "calibrat.new"), qv::formatCalibration(cal_, {2006, 3, 14}));
    EXPECT_FALSE(tool_->acquiring);
    EXPECT_FALSE(rt_.Visible(panel_, CAL_START)) << "until the next selection, as after any store";

    const auto storedAt = fs::last_write_time(dir_ / "calibrat.new");
    const auto storeAgain = [&] {
        rt_.ClearPopups();
        rt_.Choose(panel_, CAL_STANDARDS, 0);
        ASSERT_EQ(rt_.Click(panel_, CAL_START), 0);
        ASSERT_EQ(rt_.Click(panel_, CAL_STORE), 0);
        ASSERT_EQ(rt_.Popups().size(), 1u);
    };
    storeAgain();
    EXPECT_EQ(rt_.Popups()[0].title, "Nothing stored");
    EXPECT_EQ(rt_.Popups()[0].text,
              "No frame came in since the measurement started: nothing was stored for Water.\n" +
                  (dir_ / "calibrat.new").string() +
                  "\nalready holds this calibration; it was not written again.");
    EXPECT_EQ(fs::last_write_time(dir_ / "calibrat.new"), storedAt);
    // Another day's store dates the file anew.
    rt_.SetSystemDate(3, 15, 2006);
    storeAgain();
    EXPECT_EQ(rt_.Popups()[0].title, "Calibration stored");
    EXPECT_EQ(readFile(dir_ / "calibrat.new"), qv::formatCalibration(cal_, {2006, 3, 15}));
}

// An instrument that stops in the middle of a line, then one whose cable is pulled mid-line and
// plugged in again: the part of a line from before the stall or the pull does not join the
// first line after, which would be refused for its length.
TEST_F(CalibratorTool, APartOfALineFromBeforeAStallOrAPulledCableDoesNotJoinTheNext) {
    const std::string part = sim::Instrument().measurementLine().substr(0, 100);
    sim::Settings cut;
    cut.scriptedReplies["O"] = part;
    begin(cut);
    tool_->silenceSeconds = 0.3;
    rt_.Choose(panel_, CAL_STANDARDS, 0);
    rt_.Click(panel_, CAL_START);
    ASSERT_TRUE(tickUntil([&] { return tool_->line.receiveIndex() == 100 && !message().empty(); }));
    sim_->update([](sim::Settings& s) { s.scriptedReplies.clear(); });
    ASSERT_EQ(rt_.Click(panel_, CAL_START), 0);
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 1; })) << message();

    sim_->update([&](sim::Settings& s) { s.scriptedReplies["O"] = part; });
    ASSERT_TRUE(tickUntil([&] { return tool_->line.receiveIndex() == 100; }));
    sim_->hangUp();
    ASSERT_TRUE(tickUntil([&] { return !tool_->portOpen; }));
    sim::Settings whole;
    whole.baud = 0;
    sim::PtySimulator again(whole);
    std::string error;
    ASSERT_TRUE(again.start(&error)) << error;
    ASSERT_TRUE(com::WritePortMapEntry(dir_ / "comports.txt", kPort, again.devicePath()));
    const int frames = tool_->mean.frames;
    ASSERT_EQ(rt_.Click(panel_, CAL_START), 0);
    EXPECT_TRUE(tickUntil([&] { return tool_->mean.frames > frames; })) << message();
    com::CloseCom(kPort);
    again.stop();
}

// Between bytes the byte timer is off: the arrival of the next bytes starts it again.
TEST_F(CalibratorTool, TheByteTimerRunsOnlyWhileBytesWait) {
    begin();
    rt_.Choose(panel_, CAL_STANDARDS, 0);
    rt_.Click(panel_, CAL_START);
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 2; }));
    // With its input held, the simulator leaves the next request unanswered, and no more bytes
    // arrive once the line is drained.
    sim_->holdInput(true);
    ASSERT_TRUE(drain());
    ASSERT_TRUE(tickUntil([&] { return !timerOn(CAL_TIMER); }, 1s));
    // A quiet line is not the end of the measurement: only the byte timer is off, and the watch
    // timer goes on.
    EXPECT_TRUE(tool_->acquiring);
    EXPECT_TRUE(timerOn(CAL_WATCH));
    const int frames = tool_->mean.frames;
    sim_->holdInput(false);
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames > frames; }));
}

TEST_F(CalibratorStores, StoredShowsTheTableAsItNowIsWhenTheSelectionMovesTheStore) {
    begin();
    rt_.Choose(panel_, CAL_STANDARDS, 0);
    rt_.Click(panel_, CAL_START);
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 2; }));
    // "Turbidity 100 NTU" chosen during the measurement, and agreed to: its frames now go to
    // standard 6.
    rt_.QueueConfirm(1);
    rt_.Choose(panel_, CAL_STANDARDS, 6);
    EXPECT_NEAR(rt_.Double(panel_, CAL_STORED_L1), cal_.lamp[0][6], 0.01);
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 2; }));
    EXPECT_NEAR(rt_.Double(panel_, CAL_STORED_L1), 150.0, 0.01);
    EXPECT_NEAR(rt_.Double(panel_, CAL_STORED_L4), 300.0, 0.01);
    ASSERT_EQ(rt_.Click(panel_, CAL_STORE), 0);
    expectStoredConfirmation();
    EXPECT_NE(written().find("100 NTU\r\nL1  150.00\r\nL2   90.00\r\nL3   45.00\r\nL4  300.00"),
              std::string::npos);
    EXPECT_NEAR(rt_.Double(panel_, CAL_STORED_L1), 150.0, 0.01);
}

TEST_F(CalibratorStores, ADecadeMeasurementThatCanStoreNothingSaysSo) {
    begin();
    rt_.Choose(panel_, CAL_STANDARDS, 1);
    ASSERT_EQ(rt_.Fire(panel_, CAL_DECADE_10PPM, ui::EVENT_LEFT_CLICK), 0);
    EXPECT_EQ(message(), "");
    rt_.QueueConfirm(1);
    rt_.Choose(panel_, CAL_STANDARDS, 5);
    const std::string told =
        "A 10 ppm measurement stores nothing while Turbidity 10 NTU is selected: select a "
        "tracer, or press Store to end it.";
    EXPECT_EQ(message(), told);
    rt_.ClearPopups();
    ASSERT_EQ(rt_.Click(panel_, CAL_START), 0);  // goes on with the decade, as it did
    EXPECT_EQ(message(), told);
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 2; }));
    EXPECT_EQ(tool_->cal.lamp, cal_.lamp);
    EXPECT_EQ(tool_->cal.curve, cal_.curve);
}

}  // namespace

namespace {

// During a 1 ppb measurement of tracer 1, another tracer picked in the list would take the
// frames into its own 1 ppb point: the window shows what is measured, and asks first.
TEST_F(CalibratorStores, ASelectionThatMovesTheFramesIsAskedFirstAndTheWindowShowsWhatIsMeasured) {
    begin();
    rt_.Choose(panel_, CAL_STANDARDS, 1);
    EXPECT_EQ(rt_.Text(panel_, CAL_MEASURING), "");
    ASSERT_EQ(rt_.Fire(panel_, CAL_DECADE_1PPB, ui::EVENT_LEFT_CLICK), 0);
    EXPECT_EQ(rt_.Text(panel_, CAL_MEASURING), "Measuring: Uranine's 1 ppb point");
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 2; }));
    rt_.QueueConfirm(0);
    ASSERT_EQ(rt_.Choose(panel_, CAL_STANDARDS, 2), 0);
    ASSERT_EQ(rt_.Popups().size(), 1u);
    EXPECT_EQ(rt_.Popups()[0].title, "Measurement running");
    EXPECT_EQ(rt_.Popups()[0].text,
              "The frames of this measurement go to Uranine's 1 ppb point. With Rhodamine "
              "selected, those that follow go to Rhodamine's 1 ppb point, in place of what it "
              "holds, and the running mean starts afresh.\n\nMeasure Rhodamine from now on?");
    EXPECT_EQ(rt_.Popups()[0].preset, ui::CONFIRM_DEFAULT_NO);
    EXPECT_EQ(rt_.Items(panel_, CAL_STANDARDS).size(), 7u);
    int index = -1;
    rt_.GetCtrlIndex(panel_, CAL_STANDARDS, index);
    EXPECT_EQ(index, 1) << "the list stays on the tracer measured";
    const int frames = tool_->mean.frames;
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= frames + 2; }));
    EXPECT_EQ(tool_->cal.curve[0][1], cal_.curve[0][1]) << "Rhodamine's 1 ppb point is kept";
    EXPECT_NEAR(tool_->cal.curve[0][0], 150.0, 0.01);
    // Agreed to: the frames go to Rhodamine's 1 ppb point, and the window says so.
    rt_.QueueConfirm(1);
    ASSERT_EQ(rt_.Choose(panel_, CAL_STANDARDS, 2), 0);
    EXPECT_EQ(rt_.Text(panel_, CAL_MEASURING), "Measuring: Rhodamine's 1 ppb point");
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 1; }));
    EXPECT_NEAR(tool_->cal.curve[0][1], 90.0, 0.01);
    ASSERT_EQ(rt_.Click(panel_, CAL_STORE), 0);
    EXPECT_EQ(rt_.Text(panel_, CAL_MEASURING), "");
}

// Quit asks when the tables hold what is not stored, and only then.
TEST_F(CalibratorStores, QuitAsksBeforeMeansNotYetStoredAreLost) {
    begin();
    rt_.Choose(panel_, CAL_STANDARDS, 0);
    ASSERT_EQ(rt_.Click(panel_, CAL_START), 0);
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 2; }));
    rt_.QueueConfirm(0);
    ASSERT_EQ(rt_.Click(panel_, CAL_QUIT), 0);
    ASSERT_EQ(rt_.Popups().size(), 1u);
    EXPECT_EQ(rt_.Popups()[0].title, "Quit");
    EXPECT_EQ(rt_.Popups()[0].text,
              "What was measured or renamed since the calibration was read or last stored is not "
              "in calibrat.new: it is lost when the calibrator ends.\n\nQuit without storing it?");
    EXPECT_EQ(rt_.Popups()[0].preset, ui::CONFIRM_DEFAULT_NO);
    EXPECT_FALSE(rt_.QuitCalled()) << "No keeps the calibrator open";
    ASSERT_EQ(rt_.Click(panel_, CAL_STORE), 0);
    rt_.ClearPopups();
    ASSERT_EQ(rt_.Click(panel_, CAL_QUIT), 0);
    EXPECT_TRUE(rt_.Popups().empty()) << "all stored";
    EXPECT_TRUE(rt_.QuitCalled());
}

}  // namespace

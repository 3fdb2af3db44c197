// The calibrator headless, talking to the simulated instrument through a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "calfile.h"
#include "calibrator_tool.h"
#include "com/com.h"
#include "pty_simulator.h"
#include "qt_environment.h"
#include "ui/headless_runtime.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace calibrator;

namespace {

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr int kPort = 7;
const char* const kStabilityTitle = "Stability not achieved yet. Click the reset button";

qv::Calibration sampleCalibration(int loggerType) {
    qv::Calibration cal;
    cal.identifier = "QV142";
    cal.standardNames = {"Water", "Uranine", "Rhodamine", "Tinopal", "1", "10", "100"};
    for (int n = 0; n < qv::kLamps; ++n)
        for (int k = 0; k < qv::kStandards; ++k) cal.lamp[n][k] = 100.0f * k + 10.0f * n + 5.0f;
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

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class CalibratorTool : public ::testing::Test {
  protected:
    // Starts the tool on a fresh project folder and a simulator of its own.
    void begin(sim::Settings settings = {}, int loggerType = 0,
               const std::function<void(qv::Calibration&)>& change = {}) {
        std::random_device rd;
        dir_ = fs::temp_directory_path() /
               ("qorvent-cal-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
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
        rt_.SetProjectDir(dir_);
        rt_.SetDelayScale(0);
        rt_.SetSystemDate(3, 14, 2006);
        tool_ = std::make_unique<Tool>(rt_);
        ASSERT_EQ(start(*tool_), 0);
        panel_ = tool_->panel;
    }

    void TearDown() override {
        com::CloseCom(kPort);
        if (sim_) sim_->stop();
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    // Ticks the timer until `condition` holds; false after the time limit.
    bool tickUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (!rt_.Tick(panel_, CAL_TIMER) || com::GetInQLen(kPort) <= 0)
                std::this_thread::sleep_for(200us);
        }
        return true;
    }

    // Ticks until the instrument has sent everything and the tool has taken it all in.
    bool drain() {
        if (!sim_->waitUntilSent(5s)) return false;
        return tickUntil([] { return com::GetInQLen(kPort) == 0; });
    }

    size_t requests() const { return sim_->commands().size(); }

    bool popupShown(const std::string& title) const {
        for (const auto& p : rt_.Popups())
            if (p.title == title) return true;
        return false;
    }

    fs::path dir_;
    qv::Calibration cal_;
    std::unique_ptr<sim::PtySimulator> sim_;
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
    EXPECT_EQ(requests(), 0u) << "nothing is sent before a measurement starts";
}

TEST_F(CalibratorTool, ASteadyInstrumentGivesFramesAndNoQuestion) {
    begin();
    ASSERT_EQ(rt_.Choose(panel_, CAL_STANDARDS, 0), 0);
    ASSERT_EQ(rt_.Click(panel_, CAL_START), 0);
    // Every line ends in CR LF: each is processed once, and each asks for exactly one more.
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 5; }));
    ASSERT_TRUE(sim_->waitForCommands(6, 5s));
    EXPECT_EQ(requests(), static_cast<size_t>(tool_->mean.frames) + 1);
    EXPECT_TRUE(rt_.Popups().empty());
    EXPECT_NEAR(rt_.Double(panel_, CAL_MEAN_L1), 150.0, 0.01);
    EXPECT_NEAR(rt_.Double(panel_, CAL_MEAN_L4), 300.0, 0.01);
    EXPECT_TRUE(rt_.Visible(panel_, CAL_MEAN_FRAME));
    EXPECT_NE(rt_.Text(panel_, CAL_SIGNALS).find("    150.00\n"), std::string::npos);
}

TEST_F(CalibratorTool, ADriftingInstrumentAsksAndYesClearsTheSums) {
    sim::Settings drifting;
    drifting.driftMvPerLine = 40.0;
    begin(drifting);
    rt_.QueueConfirm(1);
    rt_.Choose(panel_, CAL_STANDARDS, 0);
    rt_.Click(panel_, CAL_START);
    ASSERT_TRUE(tickUntil([&] { return rt_.PendingConfirms() == 0; }));
    EXPECT_TRUE(popupShown(kStabilityTitle));
    EXPECT_EQ(rt_.Popups().back().text, "Reset mean value now?");
    EXPECT_EQ(tool_->mean.frames, 0);
    EXPECT_FALSE(rt_.Visible(panel_, CAL_MEAN_L1));
    // The question did not stop the measurement: the next frame follows.
    ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames == 1; }));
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
    EXPECT_EQ(requests(), 1u);
    EXPECT_TRUE(rt_.Popups().empty());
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
    void measure(int standard, int control) {
        rt_.Choose(panel_, CAL_STANDARDS, standard);
        if (control == CAL_START)
            ASSERT_EQ(rt_.Click(panel_, CAL_START), 0);
        else
            ASSERT_EQ(rt_.Fire(panel_, control, ui::EVENT_LEFT_CLICK), 0);
        ASSERT_TRUE(tickUntil([&] { return tool_->mean.frames >= 3; }));
        ASSERT_EQ(rt_.Click(panel_, CAL_STORE), 0);
        EXPECT_FALSE(tool_->acquiring);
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
    expected.lamp[0][0] = 150.0f;
    expected.lamp[1][0] = 90.0f;
    expected.lamp[2][0] = 45.0f;
    expected.lamp[3][0] = 300.0f;
    EXPECT_EQ(written(), expectedFile(expected));
    EXPECT_NE(written().find("Last calibration: 060314\r\n"), std::string::npos);
    // Tracer 3 has only its 100 ppb point: no gap. Tracers 1 and 2 are whole runs too.
    EXPECT_TRUE(rt_.Popups().empty());
    EXPECT_FALSE(rt_.Visible(panel_, CAL_START)) << "hidden until the next selection";
}

TEST_F(CalibratorStores, Tracer2StoresItsLampsAndIts100ppbPoint) {
    begin();
    measure(2, CAL_START);
    EXPECT_NEAR(tool_->cal.lamp[1][2], 90.0, 0.01);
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
    measure(3, CAL_DECADE_10PPM);
    EXPECT_EQ(tool_->cal.lamp, cal_.lamp);
    EXPECT_NEAR(tool_->cal.curve[4][2], 45.0, 0.01);
    // Tracer 3 now has 100 ppb and 10 ppm: a gap, warned once; the file is written anyway.
    ASSERT_EQ(rt_.Popups().size(), 1u);
    EXPECT_EQ(rt_.Popups()[0].title, "");
    EXPECT_EQ(rt_.Popups()[0].text, "Missing concentration in between!");
    qv::Calibration expected = cal_;
    expected.curve[4][2] = 45.0f;
    EXPECT_EQ(written(), expectedFile(expected));
    EXPECT_NE(written().find("-7  325.00      log(ppb) & signal (mV)\r\n-5   45.00"),
              std::string::npos);
    // After a store, CAL_START runs a lamp measurement again.
    EXPECT_EQ(tool_->code, 0);
}

TEST_F(CalibratorStores, RightClicksClearAndThe100ppbOneDoesNothing) {
    begin();
    rt_.Choose(panel_, CAL_STANDARDS, 1);
    EXPECT_EQ(rt_.Double(panel_, CAL_DECADE_1PPM), 1050.0);
    EXPECT_EQ(rt_.RightClick(panel_, CAL_DECADE_100PPB), 0);
    EXPECT_EQ(tool_->cal.curve, cal_.curve);
    rt_.Choose(panel_, CAL_STANDARDS, 2);
    EXPECT_EQ(rt_.RightClick(panel_, CAL_DECADE_10PPB), 0);
    EXPECT_EQ(tool_->cal.curve[1][1], 0.0f);
    EXPECT_EQ(tool_->cal.curve[0][1], 0.0f);
    EXPECT_EQ(rt_.Double(panel_, CAL_DECADE_1PPB), 0.0);
    rt_.Choose(panel_, CAL_STANDARDS, 1);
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
    ASSERT_EQ(rt_.Fire(panel_, CAL_STORE, ui::EVENT_LEFT_CLICK), 0);
    ASSERT_EQ(rt_.Popups().size(), 2u);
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
    EXPECT_EQ(file, expectedFile(cal_));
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
    EXPECT_TRUE(tool_->acquiring);
    EXPECT_TRUE(rt_.Visible(panel_, CAL_STORE));
    EXPECT_TRUE(fs::is_directory(dir_ / "calibrat.new"));
    // Once the folder is out of the way, the same store works.
    fs::remove(dir_ / "calibrat.new");
    ASSERT_EQ(rt_.Click(panel_, CAL_STORE), 0);
    EXPECT_FALSE(tool_->acquiring);
    EXPECT_TRUE(fs::is_regular_file(dir_ / "calibrat.new"));
}

TEST_F(CalibratorStores, RenamesReachTheListTheLabelAndTheFile) {
    begin();
    ASSERT_EQ(rt_.Enter(panel_, CAL_NAME2, std::string("Eosin")), 0);
    EXPECT_EQ(rt_.Items(panel_, CAL_STANDARDS)[2].label, "Eosin");
    EXPECT_EQ(rt_.Text(panel_, CAL_LAMP2_LABEL), "Eosin");
    // A name that would break the file is refused, and the old one stays everywhere.
    for (const char* bad : {"Acid red", "Sulforhodamine-B", ""}) {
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
    EXPECT_EQ(rt_.Text(panel_, CAL_MESSAGE),
              "In CALIBRAT.DAT, the number of lamps must be 2 to 4. Found   5");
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
    rt.QueueFileCancel();  // the warning and the dialog come again after a cancel
    rt.QueueFile(elsewhere / "Calibrat.dat");
    Tool tool(rt);
    ASSERT_EQ(start(tool), 0);
    ASSERT_EQ(rt.Popups().size(), 4u);
    EXPECT_EQ(rt.Popups()[0].title, "WARNING");
    EXPECT_EQ(rt.Popups()[1].request.title,
              "No CALIBRAT.DAT in default directory. Locate a valid one.");
    EXPECT_EQ(tool.readPath, elsewhere / "Calibrat.dat");
    rt.Fire(tool.panel, CAL_STORE, ui::EVENT_LEFT_CLICK);
    EXPECT_TRUE(fs::exists(dir_ / "calibrat.new"));
    EXPECT_FALSE(fs::exists(elsewhere / "calibrat.new"));
}

}  // namespace

// The fieldsetup window for real, offscreen: a port and a logger type picked in its rings are
// written into the calibration file, and its start button starts a stand-in field program.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "fieldsetup/app/fieldsetup_tool.h"
#include "fieldsetup/app/fieldsetup_widgets.h"
#include "fieldsetup/core/fieldsetup_calibration.h"
#include "simulator/pty_simulator.h"
#include "tests/fieldsetup_app/fieldsetup_test_support.h"

namespace {

using namespace fieldsetup_test;

// The Qt runtime with the program's folder somewhere a test may write.
class RuntimeInFolder : public ui::QtRuntime {
  public:
    RuntimeInFolder(int& argc, char** argv, fs::path folder)
        : QtRuntime(argc, argv), folder_(std::move(folder)) {}
    std::filesystem::path GetProjectDir() override { return folder_; }

  private:
    fs::path folder_;
};

// Closes every message box that appears, keeping its text, so that an unexpected popup is seen
// instead of hanging the test.
class MessageCloser {
  public:
    MessageCloser() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->text().toStdString());
                box->accept();
            }
        });
        timer_.start(20);
    }
    std::vector<std::string> texts;

  private:
    QTimer timer_;
};

TEST(FieldsetupWindow, WritesThePickedPortAndLoggerThenStartsFieldrun) {
    TempDir dir;
    const fs::path program = dir / "program";
    fs::create_directories(program);
    writeText(program / "Calibrat.dat", calibrationText("A123", 1, 0));
    writeStandInFieldrun(program);
    sim::PtySimulator instrument, other;
    std::string error;
    ASSERT_TRUE(instrument.start(&error)) << error;
    ASSERT_TRUE(other.start(&error)) << error;
    writePortMap(dir.path(), {{3, other.devicePath()}, {5, instrument.devicePath()}});

    int argc = 1;
    char name[] = "fieldsetup";
    char* argv[] = {name, nullptr};
    RuntimeInFolder runtime(argc, argv, program);
    ASSERT_TRUE(runtime.Started());
    fieldsetup::registerWidgets(runtime);
    fieldsetup::Tool tool(runtime);
    MessageCloser popups;
    ASSERT_EQ(fieldsetup::start(tool), 0);
    QWidget* panel = runtime.PanelWidget(tool.panel);
    ASSERT_NE(panel, nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->findChild<QLabel*>("identifierLabel")->text(), "A123");
    EXPECT_EQ(panel->findChild<QLabel*>("portInUseDisplay")->text(), "1");

    auto* ports = panel->findChild<QComboBox*>("portRing");
    ASSERT_EQ(ports->count(), 2);
    EXPECT_EQ(ports->itemText(0), "COM3");
    EXPECT_EQ(ports->itemText(1), "COM5");
    ports->setCurrentIndex(1);
    auto* logger = panel->findChild<QComboBox*>("loggerTypeRing");
    ASSERT_EQ(logger->count(), 3);
    EXPECT_EQ(logger->itemText(2), "Tavolex logger");
    logger->setCurrentIndex(2);

    panel->findChild<QPushButton*>("selectButton")->click();
    QApplication::processEvents();
    EXPECT_EQ(readFile(program / "Calibrat.dat"),
              fieldsetup::rewriteSettings(calibrationText("A123", 1, 0), {5, 2}).text);
    EXPECT_EQ(panel->findChild<QLabel*>("portInUseDisplay")->text(), "5");

    panel->findChild<QPushButton*>("startButton")->click();
    EXPECT_TRUE(waitForFile(program / "started.txt"));
    // The one popup confirms the write.
    EXPECT_EQ(popups.texts,
              std::vector<std::string>{"Written to " + (program / "Calibrat.dat").string() +
                                       ": serial port 5, logger type 2 (Tavolex "
                                       "logger)."});
    runtime.DiscardPanel(tool.panel);
    com::SetPortMapDir({});
    instrument.stop();
    other.stop();
}

}  // namespace

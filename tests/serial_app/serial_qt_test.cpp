// The serial terminal's window for real, offscreen: a port mapped to the simulated instrument is
// configured through the configuration panel and a file is fetched through the main panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <string>
#include <vector>

#include "com/com.h"
#include "pty_simulator.h"
#include "serial_test_support.h"
#include "serial_tool.h"
#include "serial_widgets.h"

namespace {

// Closes every message box as it appears and keeps its title and text.
class PopupCloser {
  public:
    PopupCloser() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown.push_back(box->windowTitle().toStdString() + ": " +
                                box->text().toStdString());
                box->accept();
            }
        });
        timer_.start(20);
    }
    std::vector<std::string> shown;

  private:
    QTimer timer_;
};

// Saves a picture of a panel when QORVENT_SHOT_DIR names a folder, to look at it by eye.
void shoot(QWidget* panel, const char* name) {
    if (const char* dir = std::getenv("QORVENT_SHOT_DIR"))
        panel->grab().save(QString::fromLocal8Bit(dir) + "/" + name);
}

TEST(SerialWindow, ConfiguresTheSimulatorsPortAndFetchesAFile) {
    TempDir dir;
    fs::create_directories(dir / "served");
    writeFile(dir / "served" / "data.txt", "12:00 1.5\r\n12:10 1.7\r\n");
    sim::Settings settings;
    settings.baud = 0;
    settings.serveDir = dir / "served";
    sim::PtySimulator simulator(settings);
    std::string error;
    ASSERT_TRUE(simulator.start(&error)) << error;
    com::SetPortMapDir(dir.path());
    ASSERT_TRUE(com::WritePortMapEntry(dir / "comports.txt", 3, simulator.devicePath()));

    int argc = 1;
    char name[] = "serial";
    char* argv[] = {name, nullptr};
    ui::QtRuntime runtime(argc, argv);
    ASSERT_TRUE(runtime.Started());
    serial::registerWidgets(runtime);
    serial::Tool tool(runtime);
    ASSERT_EQ(serial::start(tool), 0);
    tool.proj_dir = dir.path();  // keep captures out of the build folder
    PopupCloser popups;
    QWidget* panel = runtime.PanelWidget(tool.panel_handle);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());

    panel->findChild<QPushButton*>("configureButton")->click();
    QWidget* config = runtime.PanelWidget(tool.config_handle);
    ASSERT_NE(config, nullptr);
    EXPECT_TRUE(config->isVisible());
    auto* found = config->findChild<QListWidget*>("portList");
    ASSERT_FALSE(found->findItems("COM3", Qt::MatchExactly).isEmpty());
    auto* ports = config->findChild<QComboBox*>("comPortRing");
    ports->setCurrentIndex(ports->findText("COM3"));
    config->findChild<QDoubleSpinBox*>("timeoutSpin")->setValue(1.0);
    EXPECT_EQ(config->findChild<QComboBox*>("baudRateRing")->currentText(), "9600");
    shoot(config, "serial-config.png");
    config->findChild<QPushButton*>("closeButton")->click();
    EXPECT_EQ(tool.port_open, 1);
    EXPECT_EQ(tool.devicename, "COM3");
    EXPECT_TRUE(panel->findChild<QPushButton*>("sendButton")->isEnabled());
    EXPECT_FALSE(panel->findChild<QWidget*>("sendByteSpin")->isEnabled());

    panel->findChild<QLineEdit*>("fileNameEdit")->setText("data.txt");
    auto* readTerm = panel->findChild<QComboBox*>("readTermRing");
    EXPECT_EQ(readTerm->currentIndex(), 2);  // LF, as the instrument ends its blocks
    panel->findChild<QPushButton*>("sendButton")->click();

    EXPECT_EQ(readFile(dir / "data.txt"), "12:00 1.5\r\n12:10 1.7\r\n");
    EXPECT_EQ(simulator.receivedBytes(), "up -c data.txt\r");
    QApplication::processEvents();
    // The text box shows each CR as a line break.
    EXPECT_EQ(panel->findChild<QPlainTextEdit*>("readTextBox")->toPlainText().toStdString(),
              "\nEOF\n");
    EXPECT_EQ(panel->findChild<QLineEdit*>("bytesSentDisplay")->text(), "15");
    EXPECT_TRUE(popups.shown.empty()) << popups.shown.front();
    shoot(panel, "serial-main.png");

    panel->findChild<QPushButton*>("quitButton")->click();
    EXPECT_EQ(runtime.RunUserInterface(), 0);  // the quit was asked for: returns at once
    runtime.DiscardPanel(tool.panel_handle);
    for (int port = 1; port <= com::kMaxPort; ++port) com::CloseCom(port);
    simulator.stop();
    com::SetPortMapDir({});
}

}  // namespace

// The calibrator window for real, offscreen: a lamp measurement of the water blank against a
// drifting simulated instrument, its stability questions answered, and a store.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "calfile.h"
#include "calibrator_tool.h"
#include "calibrator_widgets.h"
#include "com/com.h"
#include "pty_simulator.h"

namespace fs = std::filesystem;
using namespace calibrator;

namespace {

constexpr int kPort = 9;

// Answers each modal dialog as a person would: message boxes are closed, a stability question
// gets "No", the file dialog gets the calibration file. While a question is open, the byte after
// the line's CR must still wait in the input queue: no tick took it in.
class PopupAnswerer {
  public:
    explicit PopupAnswerer(fs::path file) : file_(std::move(file)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start(20);
    }
    std::vector<std::string> titles;
    int questionsWithInputWaiting = 0;
    int questions = 0;

  private:
    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        titles.push_back(modal->windowTitle().toStdString());
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (box->button(QMessageBox::No)) {
                ++questions;
                if (com::GetInQLen(kPort) > 0) ++questionsWithInputWaiting;
                box->button(QMessageBox::No)->click();
            } else {
                box->accept();
            }
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
                name->setText(QString::fromStdString(file_.string()));
            static_cast<QDialog*>(dialog)->accept();
        }
    }
    QTimer timer_;
    fs::path file_;
};

// Runs the event loop until `condition` holds or 10 s pass.
bool runUntil(const std::function<bool()>& condition) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (condition()) loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

TEST(CalibratorWindow, MeasuresTheWaterBlankAndStoresIt) {
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() /
                         ("qorvent-calqt-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    qv::Calibration cal;
    cal.identifier = "QV142";
    cal.standardNames = {"Water", "Uranine", "Rhodamine", "Tinopal", "1", "10", "100"};
    cal.curve[2] = {100.0f, 200.0f, 300.0f};
    cal.serialPort = kPort;
    ASSERT_TRUE(qv::writeCalibration(dir / "Calibrat.dat", cal, {2026, 1, 2}));

    sim::Settings settings;  // paced at 9600 baud, as a real instrument
    settings.driftMvPerLine = 20.0;
    sim::PtySimulator instrument(settings);
    std::string error;
    ASSERT_TRUE(instrument.start(&error)) << error;
    com::SetPortMapDir(dir);
    ASSERT_TRUE(com::WritePortMapEntry(dir / "comports.txt", kPort, instrument.devicePath()));

    int argc = 1;
    char name[] = "calibrator";
    char* argv[] = {name, nullptr};
    ui::QtRuntime runtime(argc, argv);
    ASSERT_TRUE(runtime.Started());
    registerWidgets(runtime);
    Tool tool(runtime);
    // The test program's folder holds no calibration file: the warning and the dialog come.
    const fs::path written = runtime.GetProjectDir() / "calibrat.new";
    fs::remove(written);
    PopupAnswerer answers(dir / "Calibrat.dat");
    ASSERT_EQ(start(tool), 0);
    QWidget* panel = runtime.PanelWidget(tool.panel);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowTitle().toStdString(), kTitle);
    auto* start = panel->findChild<QPushButton*>("startButton");
    EXPECT_FALSE(start->isVisible());

    // The list starts on its first item; a person picks another and then the water blank.
    auto* standards = panel->findChild<QListWidget*>("standardsList");
    standards->setCurrentRow(4);
    standards->setCurrentRow(0);
    ASSERT_TRUE(start->isVisible());
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return answers.questions >= 2 && tool.mean.frames >= 3; }));
    EXPECT_EQ(answers.questionsWithInputWaiting, answers.questions);
    // QORVENT_SHOT=panel.png keeps a picture of the window in the middle of the measurement.
    if (const char* shot = std::getenv("QORVENT_SHOT")) panel->grab().save(shot);

    auto* store = panel->findChild<QPushButton*>("storeButton");
    ASSERT_TRUE(store->isVisible());
    QTest::mouseClick(store, Qt::LeftButton);
    EXPECT_FALSE(store->isVisible());
    EXPECT_FALSE(tool.acquiring);
    std::ifstream in(written, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Water\r\nL1  "), std::string::npos);
    int month, day, year;
    runtime.GetSystemDate(month, day, year);
    EXPECT_EQ(text.str(), qv::formatCalibration(tool.cal, {year, month, day}));
    EXPECT_GT(tool.cal.lamp[0][0], 150.0f) << "the drifting mean was stored";
    EXPECT_EQ(answers.titles.front(), "WARNING");

    runtime.DiscardPanel(tool.panel);
    com::CloseCom(kPort);
    instrument.stop();
    fs::remove(written);
    fs::remove_all(dir);
}

}  // namespace

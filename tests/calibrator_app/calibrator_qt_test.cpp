// The calibrator window for real, offscreen: a lamp measurement of the water blank against a
// drifting simulated instrument, its stability questions answered, and a store.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "calibrator/app/calibrator_tool.h"
#include "calibrator/app/calibrator_widgets.h"
#include "common/calfile.h"
#include "common/com/com.h"
#include "simulator/pty_simulator.h"
#include "tests/support/files.h"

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
    std::vector<std::string> texts;
    std::vector<QPoint> centres;  // of each message box
    int questionsWithInputWaiting = 0;
    int questions = 0;

  private:
    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        titles.push_back(modal->windowTitle().toStdString());
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            texts.push_back(box->text().toStdString());
            centres.push_back(box->frameGeometry().center());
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

// The calibrator window, its calibration file and the simulated instrument. The test program's
// folder holds no calibration file, so the warning and the file dialog come at start-up.
class CalibratorWindow : public ::testing::Test {
  protected:
    void SetUp() override { com::SetPortMapDir(dir_); }
    void TearDown() override {
        if (tool_) runtime_->DiscardPanel(tool_->panel);
        for (int port : {kPort, kPort + 1}) com::CloseCom(port);
        if (instrument_) instrument_->stop();
    }

    // Starts the instrument (paced at 9600 baud, as a real one) on `port` of the port map.
    void plugIn(sim::Settings settings, int port) {
        instrument_ = std::make_unique<sim::PtySimulator>(settings);
        std::string error;
        ASSERT_TRUE(instrument_->start(&error)) << error;
        ASSERT_TRUE(com::WritePortMapEntry(dir_ / "comports.txt", port, instrument_->devicePath()));
    }
    // Writes the calibration file, then opens the window on it.
    QWidget* open(const qv::Calibration& cal) {
        EXPECT_TRUE(qv::writeCalibration(dir_ / "Calibrat.dat", cal, {2026, 1, 2}));
        runtime_ = std::make_unique<ui::QtRuntime>(argc_, argv_);
        EXPECT_TRUE(runtime_->Started());
        registerWidgets(*runtime_);
        tool_ = std::make_unique<Tool>(*runtime_);
        answers_ = std::make_unique<PopupAnswerer>(dir_ / "Calibrat.dat");
        EXPECT_EQ(start(*tool_), 0);
        QWidget* panel = runtime_->PanelWidget(tool_->panel);
        panel->activateWindow();
        QApplication::setActiveWindow(panel);
        QApplication::processEvents();
        return panel;
    }
    static qv::Calibration calibration() {
        qv::Calibration cal;
        cal.identifier = "QV142";
        cal.standardNames = {"Water", "Uranine", "Rhodamine", "Tinopal", "1", "10", "100"};
        cal.curve[2] = {100.0f, 200.0f, 300.0f};
        cal.serialPort = kPort;
        return cal;
    }

    const TempDir folder_;
    const fs::path dir_ = folder_.path();
    int argc_ = 1;
    char name_[11] = "calibrator";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<sim::PtySimulator> instrument_;
    std::unique_ptr<ui::QtRuntime> runtime_;
    std::unique_ptr<Tool> tool_;
    std::unique_ptr<PopupAnswerer> answers_;
};

TEST_F(CalibratorWindow, MeasuresTheWaterBlankAndStoresIt) {
    sim::Settings settings;
    settings.driftMvPerLine = 20.0;
    plugIn(settings, kPort);
    QWidget* panel = open(calibration());
    ASSERT_NE(panel, nullptr);
    const fs::path written = runtime_->GetProjectDir() / "calibrat.new";
    fs::remove(written);
    Tool& tool = *tool_;
    PopupAnswerer& answers = *answers_;
    EXPECT_EQ(panel->windowTitle().toStdString(), kTitle);
    auto* start = panel->findChild<QPushButton*>("startButton");
    EXPECT_FALSE(start->isVisible());

    // A tracer name typed and left without Enter is taken all the same.
    auto* name1 = panel->findChild<QLineEdit*>("name1Edit");
    name1->setFocus();
    name1->selectAll();
    QTest::keyClicks(name1, "Fluoresc");
    name1->insert(QString::fromUtf8("é"));  // QTest types ASCII only
    QTest::keyClicks(name1, "ine12");
    panel->findChild<QLineEdit*>("name2Edit")->setFocus();
    auto* standards = panel->findChild<QListWidget*>("standardsList");
    EXPECT_EQ(tool.cal.standardNames[1], "Fluorescéine12");
    EXPECT_EQ(standards->item(1)->text().toStdString(), "Fluorescéine12");

    // The list starts on its first item: a click on it chooses it all the same.
    const QRect water = standards->visualItemRect(standards->item(0));
    QTest::mouseClick(standards->viewport(), Qt::LeftButton, {}, water.center());
    ASSERT_TRUE(start->isVisible());
    // Start hides itself when pressed; the buttons beside it keep their places.
    const std::vector<QPushButton*> buttons = {start, panel->findChild<QPushButton*>("resetButton"),
                                               panel->findChild<QPushButton*>("storeButton"),
                                               panel->findChild<QPushButton*>("quitButton")};
    std::vector<QRect> places;
    for (QPushButton* b : buttons) places.push_back(b->geometry());
    QTest::mouseClick(start, Qt::LeftButton);
    for (size_t i = 0; i < buttons.size(); ++i)
        EXPECT_EQ(buttons[i]->geometry(), places[i]) << buttons[i]->objectName().toStdString();
    ASSERT_TRUE(runUntil([&] { return answers.questions >= 2 && tool.mean.frames >= 3; }));
    EXPECT_EQ(answers.questionsWithInputWaiting, answers.questions);
    // QORVENT_SHOT=panel.png keeps a picture of the window in the middle of the measurement.
    if (const char* shot = std::getenv("QORVENT_SHOT")) panel->grab().save(shot);

    auto* store = panel->findChild<QPushButton*>("storeButton");
    ASSERT_TRUE(store->isVisible());
    QTest::mouseClick(store, Qt::LeftButton);
    EXPECT_FALSE(store->isVisible());
    EXPECT_FALSE(tool.acquiring);
    // The store ends with its confirmation, naming the file written.
    ASSERT_FALSE(answers.titles.empty());
    EXPECT_EQ(answers.titles.back(), "Calibration stored");
    EXPECT_NE(answers.texts.back().find(written.string()), std::string::npos)
        << answers.texts.back();
    const std::string text = readFile(written);
    const size_t at = text.find("Water\r\nL1 ");
    ASSERT_NE(at, std::string::npos);
    // "Stored" shows what the file now holds.
    QApplication::processEvents();
    std::string fileL1 = text.substr(at + 9, text.find('\r', at + 9) - at - 9);
    fileL1.erase(0, fileL1.find_first_not_of(' '));
    EXPECT_EQ(panel->findChild<QDoubleSpinBox*>("storedL1")->text().toStdString(), fileL1);
    int month, day, year;
    runtime_->GetSystemDate(month, day, year);
    EXPECT_EQ(text, qv::formatCalibration(tool.cal, {year, month, day}));
    EXPECT_GT(tool.cal.lamp[0][0], 150.0f) << "the drifting mean was stored";
    EXPECT_EQ(answers.titles.front(), "WARNING");

    fs::remove(written);
}

// A port that leads nowhere, then the instrument's cable pulled in the middle of a
// measurement: the window says each in plain words where it can be seen, the lamp goes off,
// and Start stays at hand.
TEST_F(CalibratorWindow, TellsADeadPortAndAPulledCableWhereTheyCanBeSeen) {
    // The file's port leads nowhere; the instrument hangs on the next one.
    constexpr int kOtherPort = kPort + 1;
    ASSERT_TRUE(com::WritePortMapEntry(dir_ / "comports.txt", kPort, (dir_ / "gone").string()));
    plugIn({}, kOtherPort);
    sim::PtySimulator& instrument = *instrument_;
    QWidget* panel = open(calibration());
    Tool& tool = *tool_;
    PopupAnswerer& answers = *answers_;
    auto* message = panel->findChild<QLabel*>("messageLine");
    EXPECT_NE(message->text().toStdString().find("there is no port COM9"), std::string::npos)
        << message->text().toStdString();
    // However long the message, its line keeps its place below the tracer names.
    const auto inPanel = [panel](QWidget* w) {
        return QRect(w->mapTo(panel, QPoint()), w->size());
    };
    for (const char* edit : {"name1Edit", "name2Edit", "name3Edit"})
        EXPECT_FALSE(inPanel(message).intersects(inPanel(panel->findChild<QLineEdit*>(edit))))
            << edit;
    EXPECT_LE(message->height(), 3 * message->fontMetrics().lineSpacing());

    auto* standards = panel->findChild<QListWidget*>("standardsList");
    standards->setCurrentRow(4);
    standards->setCurrentRow(0);
    auto* start = panel->findChild<QPushButton*>("startButton");
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_EQ(answers.titles.back(), "Serial port");
    EXPECT_FALSE(tool.acquiring);
    EXPECT_TRUE(start->isVisible()) << "Start stays at hand";

    auto* portBox = panel->findChild<QSpinBox*>("portBox");
    portBox->setFocus();
    portBox->selectAll();
    QTest::keyClicks(portBox, std::to_string(kOtherPort).c_str());
    QTest::keyClick(portBox, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_NE(message->text().toStdString().find("COM10 (" + instrument.devicePath() + ") is open"),
              std::string::npos)
        << message->text().toStdString();
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return tool.mean.frames >= 2; }));

    // Between lines the byte timer rests.
    auto* byteTimer = qobject_cast<QTimer*>(runtime_->ControlObject(tool.panel, CAL_TIMER));
    ASSERT_NE(byteTimer, nullptr);
    instrument.holdInput(true);
    EXPECT_TRUE(runUntil([&] {
        return instrument.waitUntilSent(std::chrono::milliseconds(0)) &&
               com::GetInQLen(kOtherPort) == 0 && !byteTimer->isActive();
    }));

    instrument.hangUp();
    ASSERT_TRUE(runUntil([&] {
        const std::string text = message->text().toStdString();
        return text.find("No device answers") != std::string::npos ||
               text.find("went away") != std::string::npos;
    })) << message->text().toStdString();
    auto* lamp = panel->findChild<QToolButton*>("activityLed");
    EXPECT_FALSE(lamp->isChecked());
    EXPECT_TRUE(start->isVisible());
}

// Under a German locale, with names of 14 wide letters: one decimal sign in the whole window (the
// file's), every name shown whole, and each popup over the window.
TEST_F(CalibratorWindow, ShowsWholeNamesOneDecimalSignAndPopupsOverTheWindow) {
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    plugIn({}, kPort);
    qv::Calibration cal = calibration();
    const std::string wide(qv::kStandardNameLength, 'M');
    cal.standardNames[1] = wide;
    cal.lamp[0][0] = 149.93f;
    QWidget* panel = open(cal);
    QLocale::setDefault(before);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->findChild<QDoubleSpinBox*>("storedL1")->text().toStdString(), "149.93");
    auto* edit = panel->findChild<QLineEdit*>("name1Edit");
    EXPECT_GE(edit->contentsRect().width(), edit->fontMetrics().horizontalAdvance(edit->text()));
    auto* label = panel->findChild<QLabel*>("lamp1Label");
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
    // The channel rows follow their heading, with no empty band between.
    auto* heading = panel->findChild<QLabel*>("channelTitle");
    EXPECT_LT(label->mapTo(panel, QPoint()).y() - heading->mapTo(panel, QPoint()).y(),
              3 * heading->fontMetrics().lineSpacing());
    auto* standards = panel->findChild<QListWidget*>("standardsList");
    EXPECT_GE(standards->viewport()->width(),
              standards->fontMetrics().horizontalAdvance(standards->item(1)->text()) + 4);
    // The confirmation of a store, with the window in a corner of the screen, whole on it.
    const QRect screen = panel->screen()->availableGeometry();
    panel->move(screen.bottomRight() - panel->frameGeometry().bottomRight() + panel->pos());
    QApplication::processEvents();
    answers_->centres.clear();
    standards->setCurrentRow(0);
    QTest::mouseClick(panel->findChild<QPushButton*>("startButton"), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return tool_->mean.frames >= 1; }));
    QTest::mouseClick(panel->findChild<QPushButton*>("storeButton"), Qt::LeftButton);
    ASSERT_EQ(answers_->centres.size(), 1u);
    // Over the window's middle, as near as the popup's final size lets it (not the screen's).
    const QPoint middle = panel->frameGeometry().center();
    for (const QPoint& centre : answers_->centres)
        EXPECT_LE((centre - middle).manhattanLength(), 40)
            << centre.x() << "," << centre.y() << " is not over the window's middle " << middle.x()
            << "," << middle.y() << "; the screen's is " << screen.center().x() << ","
            << screen.center().y();
}

}  // namespace

// The serial terminal's window for real, offscreen: a port mapped to the simulated instrument is
// configured through the configuration panel and a file is fetched through the main panel.
#include <gtest/gtest.h>
#include <qpa/qwindowsysteminterface.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/com/com.h"
#include "serial/app/serial_tool.h"
#include "serial/app/serial_widgets.h"
#include "simulator/pty_simulator.h"
#include "tests/support/files.h"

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
    EXPECT_EQ(tool.port.devicename, "COM3");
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

// The terminal's window on a port mapped to `device`, configured through its panel.
class Window {
  public:
    Window(const fs::path& dir, const std::string& device, double timeout = 2.0)
        : runtime_(argc_, argv_), tool(runtime_) {
        com::SetPortMapDir(dir);
        EXPECT_TRUE(com::WritePortMapEntry(dir / "comports.txt", 3, device));
        EXPECT_TRUE(runtime_.Started());
        serial::registerWidgets(runtime_);
        EXPECT_EQ(serial::start(tool), 0);
        tool.proj_dir = dir;
        tool.console = std::tmpfile();
        panel = runtime_.PanelWidget(tool.panel_handle);
        button("configureButton")->click();
        QWidget* config = runtime_.PanelWidget(tool.config_handle);
        auto* ports = config->findChild<QComboBox*>("comPortRing");
        ports->setCurrentIndex(ports->findText("COM3"));
        config->findChild<QComboBox*>("baudRateRing")->setCurrentText("115200");
        config->findChild<QDoubleSpinBox*>("timeoutSpin")->setValue(timeout);
        config->findChild<QPushButton*>("closeButton")->click();
        EXPECT_EQ(tool.port_open, 1);
    }
    ~Window() {
        runtime_.DiscardPanel(tool.panel_handle);
        for (int port = 1; port <= com::kMaxPort; ++port) com::CloseCom(port);
        std::fclose(tool.console);
        com::SetPortMapDir({});
    }

    QPushButton* button(const char* name) { return panel->findChild<QPushButton*>(name); }
    QWidget* configPanel() { return runtime_.PanelWidget(tool.config_handle); }

    // Sends the fetch of `name` with the panel's send button.
    void fetch(const std::string& name) {
        panel->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(name));
        button("sendButton")->click();
    }

    // Lets the event loop deliver whatever is still queued (a replayed click would act now).
    static void settle() {
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
            QThread::msleep(10);
        }
    }

    // Whether the tool asked the event loop to end: the loop then returns at once.
    bool quitAsked() {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [this] { runtime_.QuitUserInterface(-7); });
        guard.start(2000);
        return runtime_.RunUserInterface() != -7;
    }

    std::string captureInfo() {
        return panel->findChild<QPlainTextEdit*>("captureInfoBox")->toPlainText().toStdString();
    }

  private:
    static inline int argc_ = 1;
    static inline char name_[] = "serial";
    static inline char* argv_[] = {name_, nullptr};
    ui::QtRuntime runtime_;
    // As the program sets it: long waits on the port keep the window painted.
    com::WaitHookScope painted_{[this] { runtime_.ProcessDrawEvents(); }};

  public:
    serial::Tool tool;
    QWidget* panel = nullptr;
};

std::string logText(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "12:00 reading " + std::to_string(i) + "\r\n";
    return text;
}

// A person's click as the window system reports it: queued, delivered by the event loop.
void windowSystemClick(QWidget* widget) {
    QWindow* window = widget->window()->windowHandle();
    const QPointF local = widget->mapTo(widget->window(), widget->rect().center());
    const QPointF global = window->mapToGlobal(local.toPoint());
    using WSI = QWindowSystemInterface;
    WSI::handleMouseEvent<WSI::AsynchronousDelivery>(window, local, global, Qt::LeftButton,
                                                     Qt::LeftButton, QEvent::MouseButtonPress);
    WSI::handleMouseEvent<WSI::AsynchronousDelivery>(window, local, global, Qt::NoButton,
                                                     Qt::LeftButton, QEvent::MouseButtonRelease);
}

class SerialWindowCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "served");
        sim::Settings settings;
        settings.baud = 9600;  // slow enough that the capture is under way for a while
        settings.serveDir = dir / "served";
        simulator = std::make_unique<sim::PtySimulator>(settings);
        std::string error;
        ASSERT_TRUE(simulator->start(&error)) << error;
    }
    void TearDown() override { simulator->stop(); }

    TempDir dir;
    std::unique_ptr<sim::PtySimulator> simulator;
};

// Under a comma-decimal locale the time-out shows the user's decimal sign, and "2.5" typed is
// 2.5 s, not 25: a group separator is never taken, and a full stop is the decimal sign typed.
TEST_F(SerialWindowCapture, ATimeOutTypedWithAFullStopUnderAGermanLocaleIsThatNumber) {
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    {
        Window window(dir.path(), simulator->devicePath());
        window.button("configureButton")->click();
        QWidget* config = window.configPanel();
        auto* timeout = config->findChild<QDoubleSpinBox*>("timeoutSpin");
        EXPECT_EQ(timeout->text().toStdString(), "2,0");
        for (const char* typed : {"2.5", "1,5"}) {
            timeout->selectAll();
            for (const char* c = typed; *c; ++c) {
                QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(*c)));
                QApplication::sendEvent(timeout, &press);
            }
            timeout->interpretText();
            EXPECT_DOUBLE_EQ(timeout->value(), typed[0] == '2' ? 2.5 : 1.5) << typed;
        }
        timeout->selectAll();
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, "3");
        QApplication::sendEvent(timeout, &press);
        config->findChild<QPushButton*>("closeButton")->click();
        EXPECT_DOUBLE_EQ(window.tool.port.timeout, 3.0);
    }
    QLocale::setDefault(before);
}

TEST_F(SerialWindowCapture, ADoubleClickOnSendFetchesOnce) {
    writeFile(dir / "served" / "data.txt", logText(60));
    Window window(dir.path(), simulator->devicePath());
    PopupCloser popups;
    // The second click of the double click comes while the first one's capture runs, which
    // shows the buttons dimmed, Quit excepted.
    bool sendEnabled = true, quitEnabled = false;
    QTimer::singleShot(300, [&] {
        sendEnabled = window.button("sendButton")->isEnabled();
        quitEnabled = window.button("quitButton")->isEnabled();
        windowSystemClick(window.button("sendButton"));
        shoot(window.panel, "serial-capturing.png");
    });
    window.fetch("data.txt");
    Window::settle();
    EXPECT_EQ(simulator->commands(), std::vector<std::string>{"up -c data.txt"});
    EXPECT_TRUE(readFile(dir / "data.txt") == logText(60)) << "the file differs from the log";
    EXPECT_EQ(window.captureInfo(), "60 lines appended to data.txt");
    EXPECT_TRUE(popups.shown.empty()) << popups.shown.front();
    EXPECT_FALSE(sendEnabled);
    EXPECT_TRUE(quitEnabled);
    EXPECT_TRUE(window.button("sendButton")->isEnabled());
    // A click after the capture is a click again.
    windowSystemClick(window.button("sendButton"));
    Window::settle();
    EXPECT_EQ(simulator->commands().size(), 2u);
}

TEST_F(SerialWindowCapture, ClosingTheWindowMidCaptureStopsItKeepsWholeLinesAndEnds) {
    writeFile(dir / "served" / "long.txt", logText(400));
    Window window(dir.path(), simulator->devicePath());
    PopupCloser popups;
    QTimer::singleShot(500, [&] {
        QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::AsynchronousDelivery>(
            window.panel->windowHandle());
    });
    window.fetch("long.txt");
    const std::string file = readFile(dir / "long.txt");
    const int kept = static_cast<int>(std::count(file.begin(), file.end(), '\n'));
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 400);
    EXPECT_EQ(file, logText(kept));
    ASSERT_EQ(popups.shown.size(), 1u);
    EXPECT_EQ(popups.shown[0], "Capture: " + std::to_string(kept) +
                                   " lines appended to long.txt; the file is incomplete: the "
                                   "capture was stopped before the end of the reply.");
    EXPECT_TRUE(window.quitAsked());
}

TEST_F(SerialWindowCapture, QuitWhileTheInstrumentIsStillSendingQuitsAndSendsNothing) {
    simulator->send(std::string(8000, 'x'));  // the rest of an earlier reply: some 8 s
    Window window(dir.path(), simulator->devicePath(), 5.0);
    PopupCloser popups;
    // The send waits for the line to fall quiet; the click comes meanwhile.
    QTimer::singleShot(500, [&] { windowSystemClick(window.button("quitButton")); });
    window.fetch("data.txt");
    EXPECT_TRUE(window.quitAsked());
    EXPECT_TRUE(popups.shown.empty()) << popups.shown.front();
    EXPECT_TRUE(simulator->commands().empty());
}

TEST_F(SerialWindowCapture, TheWaitForAQuietLineSaysSoAndShowsWhatCameMeanwhile) {
    writeFile(dir / "served" / "data.txt", logText(3));
    Window window(dir.path(), simulator->devicePath(), 5.0);
    simulator->send(std::string(2000, 'x'));  // the rest of an earlier reply: some 2 s
    PopupCloser popups;
    std::string during, shownDuring;
    QTimer::singleShot(1000, [&] {
        during = window.captureInfo();
        shownDuring =
            window.panel->findChild<QPlainTextEdit*>("readTextBox")->toPlainText().toStdString();
    });
    window.fetch("data.txt");
    EXPECT_EQ(during.rfind("Waiting for the line to fall quiet before sending: ", 0), 0u) << during;
    EXPECT_NE(shownDuring.find("xxxxxxxxxx"), std::string::npos) << "shown as it came";
    EXPECT_EQ(readFile(dir / "data.txt"), logText(3));
    EXPECT_EQ(window.captureInfo(),
              "3 lines appended to data.txt (2000 bytes that came before the send are in the "
              "text box)");
    EXPECT_TRUE(popups.shown.empty()) << popups.shown.front();
}

// The tool's process stops for a moment (a busy machine, a laptop's hiccup) while the
// instrument goes on sending at 115200 baud: everything sent arrives, in order.
TEST(SerialWindowPaused, APausedProcessLosesNothing) {
    TempDir dir;
    fs::create_directories(dir / "served");
    writeFile(dir / "served" / "data.txt", logText(1500));
    // The instrument runs in a process of its own, so that it keeps sending while this one
    // is stopped.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string program = QORVENT_BIN_DIR "/simulator/qorvent-sim";
    const std::string served = (dir / "served").string();
    const pid_t sim = fork();
    if (sim == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        execl(program.c_str(), program.c_str(), "--baud", "115200", "--serve", served.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(sim, 0);
    close(out[1]);
    std::string device;
    for (char c; read(out[0], &c, 1) == 1 && c != '\n';) device += c;
    ASSERT_FALSE(device.empty());
    {
        Window window(dir.path(), device);
        PopupCloser popups;
        const pid_t self = getpid();
        const pid_t pauser = fork();
        if (pauser == 0) {
            // Only calls that are safe after a fork in a threaded process.
            const timespec start{0, 400'000'000}, pause{0, 600'000'000};
            nanosleep(&start, nullptr);
            kill(self, SIGSTOP);
            nanosleep(&pause, nullptr);
            kill(self, SIGCONT);
            _exit(0);
        }
        ASSERT_GT(pauser, 0);
        window.fetch("data.txt");
        waitpid(pauser, nullptr, 0);
        EXPECT_TRUE(readFile(dir / "data.txt") == logText(1500)) << "the file differs from the log";
        EXPECT_EQ(window.captureInfo(), "1500 lines appended to data.txt");
        EXPECT_TRUE(popups.shown.empty()) << popups.shown.front();
    }
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    close(out[0]);
}

}  // namespace

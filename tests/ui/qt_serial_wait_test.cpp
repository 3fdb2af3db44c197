// A serial read that waits inside a callback keeps the window painted (the panel layer's wait
// hook), while no other callback runs and no input is taken.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLCDNumber>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "common/com/com.h"
#include "simulator/pty_simulator.h"
#include "tests/support/files.h"
#include "tests/ui/test_panel.h"

namespace {

using namespace testpanel;

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
    int paints = 0;
    // Returning false passes the event on to the widget, so counting does not stop the painting
    // itself.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST(uiQtSerialWait, ASilentLineKeepsTheWindowPaintedAndRunsNoOtherCallback) {
    static int argc = 1;
    static char name[] = "test_ui_qt";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);

    sim::PtySimulator instrument;
    std::string error;
    ASSERT_TRUE(instrument.start(&error)) << error;
    const TempDir temp;
    const auto& dir = temp.path();
    com::SetPortMapDir(dir);
    ASSERT_TRUE(com::WritePortMapEntry(dir / "comports.txt", 1, instrument.devicePath()));

    int zero = 0;
    {
        ui::QtRuntime rt(zero, nullptr);
        // As a tool that uses a port does.
        const com::WaitHookScope painted([&rt] { rt.ProcessDrawEvents(); });
        registerWith(rt, def());
        State state;
        state.rt = &rt;
        const int panel = rt.LoadPanel(0, "test.uir", 1);
        ASSERT_GT(panel, 0);
        rt.SetCallbackData(panel, &state);
        rt.DisplayPanel(panel);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(rt.PanelWidget(panel)));
        rt.SetCtrlAttribute(panel, T_TIMER, ui::ATTR_INTERVAL, 0.005);
        rt.SetCtrlAttribute(panel, T_TIMER, ui::ATTR_ENABLED, 1);

        // Something on the panel changes every 10 ms, as an animation would.
        PaintCounter counter;
        auto* lcd = qobject_cast<QLCDNumber*>(rt.ControlObject(panel, T_RECORDS));
        lcd->installEventFilter(&counter);
        int shown = 0;
        QTimer animation;
        QObject::connect(&animation, &QTimer::timeout, [&] { lcd->display(++shown); });
        animation.start(10);

        int readResult = 0, paintsDuringRead = -1, changesDuringRead = -1;
        size_t callsBeforeRead = 0, callsAfterRead = 0;
        state.onEvent = [&](int, int control, int event) {
            if (control != T_GO || event != ui::EVENT_COMMIT) return;
            ASSERT_EQ(com::OpenCom(1, ""), 0);
            ASSERT_EQ(com::SetComTime(1, 0.3), 0);
            callsBeforeRead = state.calls.size();
            counter.paints = 0;
            const int shownBefore = shown;
            readResult = com::ComRdByte(1);  // nothing comes
            paintsDuringRead = counter.paints;
            changesDuringRead = shown - shownBefore;
            callsAfterRead = state.calls.size();
            com::CloseCom(1);
            rt.QuitUserInterface(0);
        };
        QTimer::singleShot(0, [&] {
            QTest::mouseClick(qobject_cast<QPushButton*>(rt.ControlObject(panel, T_GO)),
                              Qt::LeftButton);
        });
        rt.RunUserInterface();
        EXPECT_EQ(readResult, com::kErrTimeout);
        EXPECT_GE(changesDuringRead, 2);
        EXPECT_GE(paintsDuringRead, 2);
        // The timer fired many periods meanwhile; its callback had to wait its turn.
        EXPECT_EQ(callsAfterRead, callsBeforeRead);
        rt.DiscardPanel(panel);
    }
    com::SetPortMapDir({});
    instrument.stop();
}

}  // namespace

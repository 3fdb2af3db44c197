// The Qt backend, offscreen: a real panel from a Designer file, real clicks, real popups.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "tests/support/files.h"
#include "tests/ui/entry_limit_cases.h"
#include "tests/ui/test_panel.h"

namespace {

using namespace testpanel;

// Runs `act` on the first modal dialog of type T that appears, from the event loop the popup
// itself runs.
template <class T>
void answerLater(std::function<void(T*)> act) {
    // On the heap because this function returns before the popup is even opened: the caller arms
    // the answer first, then makes the blocking call whose event loop fires this timer.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before `act` runs, so that an event loop started from `act` cannot answer a
            // second time. The timer is inside its own timeout signal here, hence deleteLater and
            // not delete. A modal widget of another type leaves the polling on.
            poll->stop();
            poll->deleteLater();
            act(dlg);
        }
    });
    poll->start();
}

// Types a path into a file dialog's name field, as a person does, and presses its button.
void typeAndAccept(QFileDialog* d, const std::filesystem::path& path) {
    // This is the object name inside Qt's own file dialog; a native system dialog has no such
    // child, and the assertion below would then fail.
    auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText(QString::fromStdString(path.string()));
    // QFileDialog makes accept() protected while QDialog has it public. The call is virtual, so
    // QFileDialog's version still runs, with its handling of the typed name.
    static_cast<QDialog*>(d)->accept();  // what the Open or Save button does
}

// Gives each test its own runtime, a displayed test panel and a State that logs the callbacks. The
// QApplication is shared, since a process can have just one.
class uiQt : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so both
        // are static and outlast this function.
        static int argc = 1;
        static char name[] = "test_ui_qt";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }

    // The order matters: the definition and factory are registered before LoadPanel looks them up,
    // and the callback data is set before the panel is shown, because record() dereferences it on
    // every event. Waiting for exposure makes sure that later clicks meet a window that is on
    // screen.
    void SetUp() override {
        ASSERT_TRUE(rt.Started());
        registerWith(rt, def());
        state.rt = &rt;
        panel = rt.LoadPanel(0, "test.uir", 1);
        ASSERT_GT(panel, 0);
        rt.SetCallbackData(panel, &state);
        rt.DisplayPanel(panel);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(rt.PanelWidget(panel)));
    }

    template <class T>
    T* widget(int control) {
        // Null when the control's object is of another class, so a wrong T shows up as a null
        // pointer and not as a bad cast.
        return qobject_cast<T*>(rt.ControlObject(panel, control));
    }

    // Declared before rt because members are initialised in the order of declaration and rt is
    // built from it.
    int argc_ = 0;
    ui::QtRuntime rt{argc_, nullptr};
    State state;
    int panel = 0;
};

TEST_F(uiQt, ClicksReachCallbacksAndQuitEndsTheLoop) {
    auto* go = widget<QPushButton>(T_GO);
    ASSERT_NE(go, nullptr);
    QTest::mouseClick(go, Qt::LeftButton);
    // One press and release gives two calls, the left click first and then the commit. mouseClick
    // delivers its events directly, so no event loop has to run before the check.
    ASSERT_EQ(state.calls.size(), 2u);
    EXPECT_EQ(state.calls[0].event, ui::EVENT_LEFT_CLICK);
    EXPECT_EQ(state.calls[1].event, ui::EVENT_COMMIT);
    EXPECT_EQ(state.calls[1].panel, panel);
    EXPECT_EQ(state.calls[1].control, T_GO);
    EXPECT_EQ(state.calls[1].data, &state);

    // A right click on a numeric control, on its inner editor, is reported too.
    state.calls.clear();
    auto* decade = widget<QDoubleSpinBox>(T_DECADE);
    QTest::mouseClick(decade->findChild<QLineEdit*>(), Qt::RightButton);
    ASSERT_EQ(state.calls.size(), 1u);
    EXPECT_EQ(state.calls[0].control, T_DECADE);
    EXPECT_EQ(state.calls[0].event, ui::EVENT_RIGHT_CLICK);

    // A dimmed button gives nothing.
    state.calls.clear();
    rt.SetCtrlAttribute(panel, T_GO, ui::ATTR_DIMMED, 1);
    QTest::mouseClick(go, Qt::LeftButton);
    EXPECT_TRUE(state.calls.empty());

    state.onEvent = [this](int, int control, int event) {
        if (control == T_QUIT && event == ui::EVENT_COMMIT) rt.QuitUserInterface(3);
    };
    // Fires once RunUserInterface is processing events, so the quit meets a running loop. The 3
    // given to QuitUserInterface comes back as the result of RunUserInterface.
    QTimer::singleShot(0,
                       [this] { QTest::mouseClick(widget<QPushButton>(T_QUIT), Qt::LeftButton); });
    EXPECT_EQ(rt.RunUserInterface(), 3);
}

TEST_F(uiQt, LoadFailsWhenAWidgetIsMissingOrOfTheWrongClass) {
    // Two ways for a definition to disagree with the form: the first names a widget the form
    // lacks, the second asks for a list box where `records` is an LCD display. Both get a factory,
    // so the mismatch alone makes the load fail.
    ui::PanelDef missing{"bad.uir", 1, {{T_GO, "noSuchButton", ui::ControlKind::CommandButton}}};
    ui::PanelDef wrong{"bad.uir", 2, {{T_RECORDS, "records", ui::ControlKind::ListBox}}};
    registerWith(rt, missing);
    registerWith(rt, wrong);
    EXPECT_LT(rt.LoadPanel(0, "bad.uir", 1), 0);
    EXPECT_LT(rt.LoadPanel(0, "bad.uir", 2), 0);
    // Registered directly and not through registerWith, so that no widget factory exists for this
    // file and number.
    rt.RegisterPanel({"nofactory.uir", 1, {}});
    EXPECT_LT(rt.LoadPanel(0, "nofactory.uir", 1), 0);
}

TEST_F(uiQt, PopupsShowAndAnswer) {
    // Works with no panel on screen, as at a tool's start-up.
    rt.PanelWidget(panel)->hide();
    QString title, text;
    // Capturing locals by reference works here because MessagePopup blocks until the box is
    // closed, so the lambda runs while they are alive.
    answerLater<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        box->close();
    });
    EXPECT_EQ(rt.MessagePopup("WARNING", "There is no CALIBRAT.DAT file."), 0);
    EXPECT_EQ(title, "WARNING");
    EXPECT_EQ(text, "There is no CALIBRAT.DAT file.");

    answerLater<QMessageBox>([](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); });
    EXPECT_EQ(rt.ConfirmPopup("", "Keep this file?"), 1);
    answerLater<QMessageBox>([](QMessageBox* b) { b->button(QMessageBox::No)->click(); });
    EXPECT_EQ(rt.ConfirmPopup("", "Keep this file?"), 0);

    const TempDir temp;

    const auto& dir = temp.path();
    std::ofstream(dir / "Calibrat.dat") << "x\n";
    ui::FileSelect req;
    req.directory = dir;
    req.defaultFile = "*.dat";
    req.typeList = "Calibrat.dat";
    req.title = "Locate a valid one.";
    QStringList filters;
    answerLater<QFileDialog>([&](QFileDialog* d) {
        filters = d->nameFilters();
        title = d->windowTitle();
        typeAndAccept(d, dir / "Calibrat.dat");
    });
    std::filesystem::path chosen;
    EXPECT_EQ(rt.FileSelectPopup(req, chosen), ui::VAL_EXISTING_FILE_SELECTED);
    EXPECT_EQ(chosen, dir / "Calibrat.dat");
    EXPECT_EQ(title, "Locate a valid one.");
    // The wildcard default file makes the first filter and the type list entry the second, each
    // written as the pattern followed by itself in parentheses.
    EXPECT_EQ(filters, QStringList({"*.dat (*.dat)", "Calibrat.dat (Calibrat.dat)"}));

    req.button = ui::VAL_SAVE_BUTTON;
    req.defaultFile = "retreive.dat";
    // new.mv is not on disk, unlike Calibrat.dat above, so the same call now reports a new file.
    // The directory in `req` is carried over from the first request.
    answerLater<QFileDialog>([&](QFileDialog* d) { typeAndAccept(d, dir / "new.mv"); });
    EXPECT_EQ(rt.FileSelectPopup(req, chosen), ui::VAL_NEW_FILE_SELECTED);
    EXPECT_EQ(chosen, dir / "new.mv");

    // A default name without wildcards is offered in the name field.
    answerLater<QFileDialog>([](QFileDialog* d) { static_cast<QDialog*>(d)->accept(); });
    EXPECT_EQ(rt.FileSelectPopup(req, chosen), ui::VAL_NEW_FILE_SELECTED);
    EXPECT_EQ(chosen, dir / "retreive.dat");

    // A marker value: it must still be there after the cancel, which shows that the output path is
    // written on a choice and left alone otherwise.
    chosen = "kept";
    answerLater<QFileDialog>([](QFileDialog* d) { d->reject(); });
    EXPECT_EQ(rt.FileSelectPopup(req, chosen), ui::VAL_NO_FILE_SELECTED);
    EXPECT_EQ(chosen, "kept");
}

TEST_F(uiQt, ControlsShowWhatIsSetAndGiveWhatTheUserDid) {
    rt.SetCtrlVal(panel, T_READ, "one\n");
    // Setting a text box appends to what it holds, so the two calls read back as both lines;
    // ResetTextBox replaces the content.
    rt.SetCtrlVal(panel, T_READ, "two\n");
    std::string s;
    rt.GetCtrlVal(panel, T_READ, s);
    EXPECT_EQ(s, "one\ntwo\n");
    rt.ResetTextBox(panel, T_READ, "");
    EXPECT_TRUE(widget<QPlainTextEdit>(T_READ)->toPlainText().isEmpty());

    // Entry limits count bytes and keep characters whole: for what the code sets, what the
    // entry held before, what is pasted and what is typed.
    auto* name = widget<QLineEdit>(T_NAME);
    for (const EntryLimitCase& c : entryLimitCases()) {
        // Lifts the limit left by the previous case, which could otherwise cut c.given before the
        // new limit is set. The first check then covers shortening a text that is already in the
        // entry, the second covers setting one under the limit.
        rt.SetCtrlAttribute(panel, T_NAME, ui::ATTR_MAX_ENTRY_LENGTH, -1);
        rt.SetCtrlVal(panel, T_NAME, c.given);
        rt.SetCtrlAttribute(panel, T_NAME, ui::ATTR_MAX_ENTRY_LENGTH, c.limit);
        rt.GetCtrlVal(panel, T_NAME, s);
        EXPECT_EQ(s, c.kept) << c.limit << " " << c.given;
        rt.SetCtrlVal(panel, T_NAME, c.given);
        rt.GetCtrlVal(panel, T_NAME, s);
        EXPECT_EQ(s, c.kept) << c.limit << " " << c.given;
        name->clear();
        // insert() puts the text in at the cursor as a paste does, so this third check goes past
        // SetCtrlVal and tests the limit on the widget itself.
        name->insert(QString::fromStdString(c.given));
        rt.GetCtrlVal(panel, T_NAME, s);
        EXPECT_EQ(s, c.kept) << c.limit << " " << c.given;
    }
    // With characters of two bytes each, 1998 bytes hold 999 of them, so the last of the 1000 has
    // to go as a whole.
    rt.SetCtrlAttribute(panel, T_NAME, ui::ATTR_MAX_ENTRY_LENGTH, 1998);
    rt.SetCtrlVal(panel, T_NAME, twoByteText(1000));
    rt.GetCtrlVal(panel, T_NAME, s);
    EXPECT_EQ(s, twoByteText(999));
    // A character typed into the middle of a full entry is refused; the rest stays.
    rt.SetCtrlAttribute(panel, T_NAME, ui::ATTR_MAX_ENTRY_LENGTH, 4);
    name->clear();
    // Four one-byte characters fill the limit of 4, so of the eight typed the entry keeps "f047".
    QTest::keyClicks(name, "f047.txt");
    name->setCursorPosition(1);
    // The character takes two bytes in UTF-8 and would bring the entry to 6 bytes. Cutting the end
    // to make room would give a different text, so the check for "f047" tells refusal from
    // truncation.
    name->insert(QString::fromUtf8("\xC3\xA9"));  // what typing it does
    rt.GetCtrlVal(panel, T_NAME, s);
    EXPECT_EQ(s, "f047");
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_FALSE(state.calls.empty());
    EXPECT_EQ(state.calls.back().control, T_NAME);
    EXPECT_EQ(state.calls.back().event, ui::EVENT_COMMIT);

    // A numeric keeps to its range; what the user types is read back.
    rt.SetCtrlAttribute(panel, T_DECADE, ui::ATTR_MAX_VALUE, 500.0);
    rt.SetCtrlVal(panel, T_DECADE, 812.5);
    double d = 0;
    rt.GetCtrlVal(panel, T_DECADE, d);
    EXPECT_EQ(d, 500.0);
    rt.ProcessDrawEvents();
    QCoreApplication::processEvents();
    // Changes the widget directly in place of the user. 12.25 lies under the maximum of 500, so it
    // must come back unchanged.
    widget<QDoubleSpinBox>(T_DECADE)->setValue(12.25);
    rt.GetCtrlVal(panel, T_DECADE, d);
    EXPECT_EQ(d, 12.25);

    // A switch commits when the user toggles it, not when the code sets it.
    state.calls.clear();
    rt.SetCtrlVal(panel, T_MODE, 1);
    EXPECT_TRUE(widget<QCheckBox>(T_MODE)->isChecked());
    EXPECT_TRUE(state.calls.empty());
    // Aims near the corner where the check box draws its indicator; the default, the widget's
    // centre, can miss the part that reacts when the box is wider than its label. The code set the
    // switch to 1, so this toggle brings it to 0.
    QTest::mouseClick(widget<QCheckBox>(T_MODE), Qt::LeftButton, {}, QPoint(5, 5));
    int mode = -1;
    rt.GetCtrlVal(panel, T_MODE, mode);
    EXPECT_EQ(mode, 0);
    ASSERT_FALSE(state.calls.empty());
    EXPECT_EQ(state.calls.back().event, ui::EVENT_COMMIT);

    rt.SetCtrlVal(panel, T_ID, "A123");
    rt.SetCtrlAttribute(panel, T_FRAME, ui::ATTR_VISIBLE, 0);
    rt.SetCtrlAttribute(panel, T_NAME, ui::ATTR_DIMMED, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(widget<QLabel>(T_ID)->text(), "A123");
    EXPECT_TRUE(widget<QWidget>(T_FRAME)->isHidden());
    EXPECT_FALSE(widget<QWidget>(T_NAME)->isEnabled());
    ui::Value v;
    rt.GetCtrlAttribute(panel, T_FRAME, ui::ATTR_VISIBLE, v);
    EXPECT_EQ(v, ui::Value(0));
    rt.GetCtrlAttribute(panel, T_NAME, ui::ATTR_DIMMED, v);
    EXPECT_EQ(v, ui::Value(1));
}

TEST_F(uiQt, ListsCommitOnTheUsersChoiceOnly) {
    // Items typed into Designer: values are their positions.
    int v = -1;
    rt.GetCtrlVal(panel, T_LOGGER, v);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(rt.SetCtrlVal(panel, T_LOGGER, 1), ui::ERR_NONE);
    EXPECT_EQ(widget<QComboBox>(T_LOGGER)->currentIndex(), 1);
    // The ring's values are positions, and no item has the value 5: the call reports that instead
    // of picking the nearest item.
    EXPECT_EQ(rt.SetCtrlVal(panel, T_LOGGER, 5), ui::ERR_NO_ITEM);

    for (const char* name : {"Water", "Fluorescein", "Uranine", "Turbidity 1 NTU"})
        rt.InsertListItem(panel, T_STANDARDS, -1, name, 10);
    // The four items went in with the value 10, at position -1, which appends. Giving row 3 the
    // value 13 lets the later read tell an item's value from its index.
    rt.ReplaceListItem(panel, T_STANDARDS, 3, "Turbidity 1 NTU", 13);
    int index = -1;
    rt.GetCtrlIndex(panel, T_STANDARDS, index);
    // Filling an empty list leaves its first row selected, without a commit, as the empty call log
    // below confirms.
    EXPECT_EQ(index, 0);
    rt.SetCtrlIndex(panel, T_STANDARDS, 1);
    EXPECT_TRUE(state.calls.empty());

    auto* list = widget<QListWidget>(T_STANDARDS);
    QRect r = list->visualItemRect(list->item(3));
    // visualItemRect is in the coordinates of the viewport, so the click goes to the viewport and
    // not to the list widget around it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    // A click also logs mouse events, so commits are counted by control and event and not by the
    // size of the log.
    auto commits = [this] {
        return std::count_if(state.calls.begin(), state.calls.end(), [](const Call& c) {
            return c.control == T_STANDARDS && c.event == ui::EVENT_COMMIT;
        });
    };
    EXPECT_EQ(commits(), 1);
    // Choosing the selected row again commits again; so does a move by keyboard.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(commits(), 2);
    // The selection goes from row 3 up to row 2 and then back down to row 3, one commit for each
    // move. That is why the index read below is 3 and the value 13.
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(commits(), 3);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(commits(), 4);
    rt.GetCtrlIndex(panel, T_STANDARDS, index);
    EXPECT_EQ(index, 3);
    rt.GetCtrlVal(panel, T_STANDARDS, v);
    EXPECT_EQ(v, 13);
    std::string label;
    rt.GetLabelFromIndex(panel, T_STANDARDS, 2, label);
    EXPECT_EQ(label, "Uranine");

    state.calls.clear();
    rt.ClearListCtrl(panel, T_STANDARDS);
    EXPECT_TRUE(state.calls.empty());
    int n = -1;
    rt.GetNumListItems(panel, T_STANDARDS, n);
    EXPECT_EQ(n, 0);
}

TEST_F(uiQt, ACounterSetForEveryRecordRepaintsAtABoundedRate) {
    constexpr int kRecords = 100000;
    // A value no run can produce: if the callback never ran, the check for at least 0 fails, so
    // the upper bound cannot pass by accident.
    int repaintsDuring = -1;
    state.onEvent = [&](int p, int control, int event) {
        if (control != T_GO || event != ui::EVENT_COMMIT) return;
        const int before = rt.RepaintCount();
        for (int i = 1; i <= kRecords; ++i) rt.SetCtrlVal(p, T_RECORDS, i);
        repaintsDuring = rt.RepaintCount() - before;
    };
    QTest::mouseClick(widget<QPushButton>(T_GO), Qt::LeftButton);
    EXPECT_GE(repaintsDuring, 0);
    // For 100000 updates the bound is 1000 repaints, so painting once per record, or even once per
    // hundred, fails.
    EXPECT_LT(repaintsDuring, kRecords / 100);
    // When the job is over the display holds the last value.
    EXPECT_EQ(widget<QLCDNumber>(T_RECORDS)->intValue(), kRecords);
    int shown = 0;
    rt.GetCtrlVal(panel, T_RECORDS, shown);
    EXPECT_EQ(shown, kRecords);
}

TEST_F(uiQt, ATickIsNotDeliveredWhileThePreviousTickIsRunning) {
    int ticks = 0, depth = 0, deepest = 0;
    state.onEvent = [&](int p, int control, int event) {
        if (control != T_TIMER || event != ui::EVENT_TIMER_TICK) return;
        ++ticks;
        // depth rises on entry and falls at the end of the handler, so a tick delivered while the
        // popup of the first one is open would make deepest 2.
        deepest = std::max(deepest, ++depth);
        if (ticks == 1) {
            // The popup's event loop runs long enough for many timer periods.
            answerLater<QMessageBox>([](QMessageBox* b) {
                // At a period of 2 ms the box stays open for about 75 periods. Passing the box as
                // context drops the answer if the box is destroyed first.
                QTimer::singleShot(150, b, [b] { b->button(QMessageBox::Yes)->click(); });
            });
            rt.ConfirmPopup("Stability not achieved yet. Click the reset button",
                            "Reset mean value now?");
        } else if (ticks == 3) {
            // The first tick opens the popup, the second does nothing and the third stops the
            // timer and ends the loop, so exactly three are expected.
            rt.SetCtrlAttribute(p, T_TIMER, ui::ATTR_ENABLED, 0);
            rt.QuitUserInterface(0);
        }
        --depth;
    };
    rt.SetCtrlAttribute(panel, T_TIMER, ui::ATTR_INTERVAL, 0.002);
    rt.SetCtrlAttribute(panel, T_TIMER, ui::ATTR_ENABLED, 1);
    EXPECT_EQ(rt.RunUserInterface(), 0);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(deepest, 1);
}

TEST_F(uiQt, AModalChildPanelDoesNotBlockAndMayDiscardItselfFromItsCallback) {
    // The same form under number 2, so that a second panel can be loaded next to the fixture's
    // number 1.
    registerWith(rt, def(2));
    int child = rt.LoadPanel(panel, "test.uir", 2);
    ASSERT_GT(child, 0);
    rt.SetCallbackData(child, &state);
    EXPECT_EQ(rt.InstallPopup(child), ui::ERR_NONE);  // returns at once
    QWidget* w = rt.PanelWidget(child);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);

    state.onEvent = [&](int p, int control, int event) {
        if (p == child && control == T_QUIT && event == ui::EVENT_COMMIT) rt.DiscardPanel(p);
    };
    // Turns null when the widget is destroyed, which the raw pointer `w` cannot show.
    QPointer<QWidget> guard = w;
    QTest::mouseClick(qobject_cast<QPushButton*>(rt.ControlObject(child, T_QUIT)), Qt::LeftButton);
    // The handle is dead as soon as the callback returns, but the widget itself may go later,
    // because the click is still being handled inside one of its children.
    EXPECT_EQ(rt.PanelWidget(child), nullptr);
    EXPECT_EQ(rt.SetCtrlVal(child, T_RECORDS, 1), ui::ERR_BAD_PANEL);
    // No event loop is running here to carry out deferred deletions, so they are sent by hand
    // before the widget is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_NE(rt.PanelWidget(panel), nullptr);
}

TEST_F(uiQt, TheCloseButtonCommitsTheNamedControlOrNothing) {
    // This panel names no close control: the close button is ignored.
    rt.PanelWidget(panel)->close();
    EXPECT_TRUE(rt.PanelWidget(panel)->isVisible());
    EXPECT_TRUE(state.calls.empty());

    ui::PanelDef closable = def(2);
    // Has to be set before the definition is registered. With it, closing the window becomes a
    // commit of T_QUIT; the fixture's panel leaves it unset, and its close has no effect.
    closable.closeControl = T_QUIT;
    registerWith(rt, closable);
    int top = rt.LoadPanel(0, "test.uir", 2);
    ASSERT_GT(top, 0);
    rt.SetCallbackData(top, &state);
    rt.DisplayPanel(top);
    QWidget* w = rt.PanelWidget(top);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->close();
    ASSERT_EQ(state.calls.size(), 1u);
    EXPECT_EQ(state.calls[0].panel, top);
    EXPECT_EQ(state.calls[0].control, T_QUIT);
    EXPECT_EQ(state.calls[0].event, ui::EVENT_COMMIT);
    EXPECT_TRUE(w->isVisible());  // the callback decides

    // A dimmed quit control cannot be reached through the close button either.
    rt.SetCtrlAttribute(top, T_QUIT, ui::ATTR_DIMMED, 1);
    w->close();
    // Still the one call from the first close, so the dimmed control added nothing.
    EXPECT_EQ(state.calls.size(), 1u);
    rt.SetCtrlAttribute(top, T_QUIT, ui::ATTR_DIMMED, 0);

    // A quit callback that discards its panel closes the window for good.
    state.onEvent = [&](int p, int control, int event) {
        if (control == T_QUIT && event == ui::EVENT_COMMIT) rt.DiscardPanel(p);
    };
    QPointer<QWidget> guard = w;
    w->close();
    EXPECT_EQ(rt.PanelWidget(top), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

TEST_F(uiQt, ShortTimerIntervalsArePreciseAndNeverZero) {
    auto* timer = widget<QTimer>(T_TIMER);
    ASSERT_NE(timer, nullptr);
    struct Case {
        double asked;
        int ms;
        Qt::TimerType type;
    };
    // Seconds become whole milliseconds: 0.0026 gives 2.6, rounded to 3, while 0.0004 gives 0.4,
    // which would round to 0 and is raised to 1. An interval of exactly 0 stays 0. Of these cases
    // just the 5 second one gets a coarse timer, where a few percent of drift is accepted.
    for (const Case& c : {Case{0.0004, 1, Qt::PreciseTimer}, Case{0.0, 0, Qt::PreciseTimer},
                          Case{0.0026, 3, Qt::PreciseTimer}, Case{0.05, 50, Qt::PreciseTimer},
                          Case{5.0, 5000, Qt::CoarseTimer}}) {
        rt.SetCtrlAttribute(panel, T_TIMER, ui::ATTR_INTERVAL, c.asked);
        EXPECT_EQ(timer->interval(), c.ms) << c.asked;
        EXPECT_EQ(timer->timerType(), c.type) << c.asked;
        ui::Value v;
        rt.GetCtrlAttribute(panel, T_TIMER, ui::ATTR_INTERVAL, v);
        // Reading the attribute gives back the seconds asked for, such as 0.0004, and not the
        // rounded interval of the QTimer.
        EXPECT_EQ(v, ui::Value(c.asked));
    }
}

TEST_F(uiQt, TicksComeFromTheEventLoopOnlyNeverInsideAPopupOrAnotherCallback) {
    auto ticks = [this] {
        return std::count_if(state.calls.begin(), state.calls.end(),
                             [](const Call& c) { return c.event == ui::EVENT_TIMER_TICK; });
    };
    // Holds a message popup open for many timer periods.
    auto slowMessage = [this] {
        answerLater<QMessageBox>(
            [](QMessageBox* b) { QTimer::singleShot(100, b, &QDialog::accept); });
        rt.MessagePopup("WARNING", "There is no CALIBRAT.DAT file in the default directory.");
    };
    rt.SetCtrlAttribute(panel, T_TIMER, ui::ATTR_INTERVAL, 0.002);
    rt.SetCtrlAttribute(panel, T_TIMER, ui::ATTR_ENABLED, 1);
    slowMessage();  // start-up, before the event loop
    EXPECT_EQ(ticks(), 0);

    // Stays -1 if the click never reached the callback, so the later check for 0 also proves that
    // the popup was opened.
    long ticksInPopup = -1;
    state.onEvent = [&](int, int control, int event) {
        if (control == T_GO && event == ui::EVENT_COMMIT) {
            const long before = ticks();
            slowMessage();
            ticksInPopup = ticks() - before;
        } else if (event == ui::EVENT_TIMER_TICK && ticks() == 3) {
            rt.QuitUserInterface(0);
        }
    };
    QTimer::singleShot(0, [this] { QTest::mouseClick(widget<QPushButton>(T_GO), Qt::LeftButton); });
    EXPECT_EQ(rt.RunUserInterface(), 0);
    EXPECT_EQ(ticksInPopup, 0);
    EXPECT_EQ(ticks(), 3);
}

// Input that arrives while the panel layer repaints in the middle of work is eaten, so that a
// click held back during a long job does not act when it ends. Only a long job paints so: from
// the event loop outside any callback (a tool taking bytes in as they arrive) and in a short
// callback, a key typed meanwhile reaches its box.
TEST_F(uiQt, KeysAreEatenOnlyDuringALongJob) {
    rt.SetRepaintInterval(100);
    auto* name = widget<QLineEdit>(T_NAME);
    name->setFocus();
    const auto typedDuring = [&](const std::function<void()>& work) {
        name->clear();
        // Longer than the 100 ms repaint interval set above, so the time since the last repaint
        // cannot be what holds the next one back.
        QTest::qWait(150);  // as far as time goes, a repaint is due
        // Posted, not sent: the key waits in the queue until something processes events. If `work`
        // repaints with input shut out, the key is lost there; otherwise processEvents delivers it
        // to the box afterwards. The queue takes ownership of the event, hence the bare new.
        QCoreApplication::postEvent(name,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_X, {}, QString("x")));
        work();
        QCoreApplication::processEvents();
        return name->text().toStdString();
    };
    EXPECT_EQ(typedDuring([&] { rt.SetCtrlVal(panel, T_RECORDS, 1); }), "x")
        << "outside any callback";

    int pause = 0;  // milliseconds the callback works before it shows its result
    state.onEvent = [&](int p, int control, int event) {
        if (control != T_GO || event != ui::EVENT_COMMIT) return;
        QTest::qSleep(pause);
        rt.SetCtrlVal(p, T_RECORDS, 2);
    };
    const auto clickGo = [&] { QTest::mouseClick(widget<QPushButton>(T_GO), Qt::LeftButton); };
    EXPECT_EQ(typedDuring(clickGo), "x") << "in a short callback";
    // Now the callback has worked longer than the 100 ms interval when it sets the counter, so
    // that call repaints and the waiting key is eaten. With a pause of 0 it had not, and the key
    // survived.
    pause = 150;
    EXPECT_EQ(typedDuring(clickGo), "") << "in a long job";
}

}  // namespace

// The headless panel backend: what the tools' tests rely on it for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/ui/designer_file.h"
#include "common/ui/headless_runtime.h"
#include "tests/support/files.h"
#include "tests/ui/entry_limit_cases.h"

namespace {

using ui::ControlKind;
using ui::HeadlessRuntime;

// Control ids start at 1, so -1 can stand for no control in ToolState. An id has to be distinct
// only within its panel: panels 2, 4 and 5 below use P_GO again for their own buttons.
enum {
    P_GO = 1,
    P_QUIT,
    P_COUNT,
    P_NAME,
    P_LOG,
    P_LED,
    P_MODE,
    P_LIST,
    P_RING,
    P_SPIN,
    P_TIMER,
    P_FRAME,
    P_MSG,
};

// One callback as it arrived. The data pointer is kept raw so that a test can compare it with the
// address it bound.
struct Call {
    int panel, control, event;
    void* data;
    int d1, d2;
};

// Bound to a panel as its callback data, which is how the plain callback functions reach the test.
// rt has to be set before a quitting commit arrives, because record calls through it.
struct ToolState {
    ui::Runtime* rt = nullptr;
    std::vector<Call> calls;
    int quitOn = -1;  // control whose commit ends the loop
};

// Casts data without a check, so a panel that uses this callback needs SetCallbackData with a
// ToolState before any gesture reaches it. The call is stored before the quit is tested, so the
// quitting commit is itself in the list.
int record(int panel, int control, int event, void* data, int d1, int d2) {
    auto* s = static_cast<ToolState*>(data);
    s->calls.push_back({panel, control, event, data, d1, d2});
    // A click sends a left click and then a commit. Testing the event makes the quit happen once,
    // on the commit. The 7 comes back as the result of RunUserInterface.
    if (control == s->quitOn && event == ui::EVENT_COMMIT) s->rt->QuitUserInterface(7);
    return 0;
}

// Returned by value, so a test can change the number, the close control or a callback and register
// the result as another panel. Some controls have no callback on purpose: P_COUNT is used to show
// what firing at such a control returns.
ui::PanelDef testPanel() {
    return {"tool.uir",
            1,
            {
                {P_GO, "go", ControlKind::CommandButton, record},
                {P_QUIT, "quit", ControlKind::CommandButton, record},
                {P_COUNT, "count", ControlKind::NumericDisplay},
                {P_NAME, "name", ControlKind::String, record},
                {P_LOG, "log", ControlKind::TextBox},
                {P_LED, "led", ControlKind::Led},
                {P_MODE, "mode", ControlKind::Switch, record},
                {P_LIST, "list", ControlKind::ListBox, record},
                {P_RING,
                 "ring",
                 ControlKind::Ring,
                 record,
                 {{"with datalogger", 0}, {"no datalogger", 1}, {"Tavolex logger", 2}},
                 ui::Value(1)},
                {P_SPIN, "spin", ControlKind::Numeric, record, {}, ui::Value(512)},
                {P_TIMER, "timer", ControlKind::Timer, record},
                {P_FRAME, "frame", ControlKind::Decoration},
                {P_MSG, "msg", ControlKind::TextMessage},
            }};
}

// Each test gets a fresh runtime with one loaded panel and an empty call list, so counts of calls
// and popups start at zero.
class uiHeadless : public ::testing::Test {
  protected:
    void SetUp() override {
        rt.RegisterPanel(testPanel());
        // A second number under the same file name. It is only registered here; the test of parent
        // and child panels loads it.
        rt.RegisterPanel({"tool.uir", 2, {{P_GO, "close", ControlKind::CommandButton, record}}});
        state.rt = &rt;
        panel = rt.LoadPanel(0, "tool.uir", 1);
        // Handles are positive and failed loads are negative. A fatal failure in SetUp makes gtest
        // skip the test body, so no test runs on a bad handle.
        ASSERT_GT(panel, 0);
        rt.SetCallbackData(panel, &state);
    }

    HeadlessRuntime rt;
    ToolState state;
    int panel = 0;
};

// Confirm answers and file answers wait in separate queues, each used up in the order queued. The
// log keeps one sequence for all kinds: a message, two confirms and three file requests make six
// entries.
TEST_F(uiHeadless, PopupsAnswerFromQueuesAndAreRecordedInOrder) {
    const TempDir temp;
    const auto& dir = temp.path();
    // The file has to be on disk, since the result tells an existing file from a new one. The
    // temporary stream closes at the end of this statement. new.mv is never created and so comes
    // back as new.
    std::ofstream(dir / "Calibrat.dat") << "x\n";

    rt.QueueConfirm(1);
    rt.QueueConfirm(0);
    rt.QueueFile(dir / "Calibrat.dat");
    rt.QueueFile(dir / "new.mv");
    // The cancel takes its turn in the file queue, so it answers the third file request.
    rt.QueueFileCancel();

    ui::FileSelect req;
    req.directory = dir;
    req.defaultFile = "*.dat";
    req.typeList = "Calibrat.dat";
    req.title = "Locate a valid one.";

    EXPECT_EQ(rt.MessagePopup("WARNING", "There is no file."), 0);
    EXPECT_EQ(rt.ConfirmPopup("", "Keep this file?"), 1);
    EXPECT_EQ(rt.ConfirmPopup("", "Reset mean value now?"), 0);
    std::filesystem::path chosen = "unchanged";
    EXPECT_EQ(rt.FileSelectPopup(req, chosen), ui::VAL_EXISTING_FILE_SELECTED);
    EXPECT_EQ(chosen, dir / "Calibrat.dat");
    // The same request object is used again with another button. Entry 3 of the log must still
    // show the load button it was made with, so the log cannot merely refer to the caller's
    // object.
    req.button = ui::VAL_SAVE_BUTTON;
    EXPECT_EQ(rt.FileSelectPopup(req, chosen), ui::VAL_NEW_FILE_SELECTED);
    EXPECT_EQ(chosen, dir / "new.mv");
    chosen = "kept";
    EXPECT_EQ(rt.FileSelectPopup(req, chosen), ui::VAL_NO_FILE_SELECTED);
    EXPECT_EQ(chosen, "kept");  // a cancel leaves the caller's path alone

    const auto& p = rt.Popups();
    ASSERT_EQ(p.size(), 6u);
    EXPECT_EQ(p[0].kind, HeadlessRuntime::PopupKind::Message);
    EXPECT_EQ(p[0].title, "WARNING");
    EXPECT_EQ(p[0].text, "There is no file.");
    EXPECT_EQ(p[1].kind, HeadlessRuntime::PopupKind::Confirm);
    EXPECT_EQ(p[1].text, "Keep this file?");
    EXPECT_EQ(p[1].result, 1);
    EXPECT_EQ(p[2].result, 0);
    EXPECT_EQ(p[3].kind, HeadlessRuntime::PopupKind::FileSelect);
    EXPECT_EQ(p[3].title, "Locate a valid one.");
    EXPECT_EQ(p[3].request.directory, dir);
    EXPECT_EQ(p[3].request.defaultFile, "*.dat");
    EXPECT_EQ(p[3].request.typeList, "Calibrat.dat");
    EXPECT_EQ(p[3].request.button, ui::VAL_LOAD_BUTTON);
    EXPECT_EQ(p[4].request.button, ui::VAL_SAVE_BUTTON);
    EXPECT_EQ(p[5].result, ui::VAL_NO_FILE_SELECTED);
    // A queued cancel is an answer: the last entry returned no file, yet it does not count as
    // unanswered.
    for (const auto& e : p) EXPECT_FALSE(e.unanswered);
    EXPECT_EQ(rt.UnansweredPopups(), 0);
}

// With nothing queued, a confirm answers 0 and a file request selects nothing, and both are
// marked. The second half shows that the count runs on over later popups until it passes the
// limit.
TEST_F(uiHeadless, UnansweredPopupsSayNoAndAreCountedThenStopALoopingTool) {
    std::filesystem::path chosen = "kept";
    EXPECT_EQ(rt.ConfirmPopup("", "Keep this file?"), 0);
    EXPECT_EQ(rt.FileSelectPopup(ui::FileSelect{}, chosen), ui::VAL_NO_FILE_SELECTED);
    EXPECT_EQ(chosen, "kept");
    EXPECT_EQ(rt.UnansweredPopups(), 2);
    ASSERT_EQ(rt.Popups().size(), 2u);
    EXPECT_TRUE(rt.Popups()[0].unanswered);
    EXPECT_TRUE(rt.Popups()[1].unanswered);

    // A tool that asks until it gets a file must not hang its test.
    rt.SetUnansweredLimit(5);
    // Counted before the call, so the request that throws is included: three come back without a
    // file, bringing the unanswered ones to five, and the fourth throws.
    int asked = 0;
    EXPECT_THROW(
        for (;;) {
            ++asked;
            // Only a positive status leaves the loop, so the test also needs the no-file status to
            // be zero or less.
            if (rt.FileSelectPopup(ui::FileSelect{}, chosen) > 0) break;
        },
        HeadlessRuntime::PopupsExhausted);
    EXPECT_EQ(asked, 4);  // two already unanswered, limit five: the sixth throws
    // Clears the count together with the log, so the allowance for unanswered popups starts again.
    rt.ClearPopups();
    EXPECT_TRUE(rt.Popups().empty());
    EXPECT_EQ(rt.UnansweredPopups(), 0);
}

TEST_F(uiHeadless, ControlValuesFollowTheirKind) {
    // Text box appends; ResetTextBox replaces.
    rt.SetCtrlVal(panel, P_LOG, "one\n");
    rt.SetCtrlVal(panel, P_LOG, "two\n");
    EXPECT_EQ(rt.Text(panel, P_LOG), "one\ntwo\n");
    rt.ResetTextBox(panel, P_LOG, "");
    EXPECT_EQ(rt.Text(panel, P_LOG), "");
    rt.SetCtrlVal(panel, P_LOG, "\n\n\n\n\n\n");
    EXPECT_EQ(rt.Text(panel, P_LOG), "\n\n\n\n\n\n");

    // String: cut to the maximum entry length in bytes, also what it already holds, and what
    // a person types.
    for (const EntryLimitCase& c : entryLimitCases()) {
        // Lifts the limit left by the previous case, so that the whole text goes in first. Setting
        // the limit afterwards then has to cut text already held. With limit 4, the five bytes of
        // "abc\xC3\xA9" become "abc", since a cut at four would split the last character.
        rt.SetCtrlAttribute(panel, P_NAME, ui::ATTR_MAX_ENTRY_LENGTH, -1);
        rt.SetCtrlVal(panel, P_NAME, c.given);
        rt.SetCtrlAttribute(panel, P_NAME, ui::ATTR_MAX_ENTRY_LENGTH, c.limit);
        EXPECT_EQ(rt.Text(panel, P_NAME), c.kept) << c.limit << " " << c.given;
        rt.SetCtrlVal(panel, P_NAME, c.given);
        EXPECT_EQ(rt.Text(panel, P_NAME), c.kept) << c.limit << " " << c.given;
        // Typing goes through the gesture path and also commits to the callback. The recorded
        // calls are not looked at in this test.
        rt.Enter(panel, P_NAME, c.given);
        EXPECT_EQ(rt.Text(panel, P_NAME), c.kept) << c.limit << " " << c.given;
    }
    rt.SetCtrlAttribute(panel, P_NAME, ui::ATTR_MAX_ENTRY_LENGTH, 1998);
    // 1000 characters of two bytes are 2000 bytes; 999 of them are exactly 1998.
    rt.SetCtrlVal(panel, P_NAME, twoByteText(1000));
    EXPECT_EQ(rt.Text(panel, P_NAME), twoByteText(999));

    // Numeric: initial value from the definition, clamped to max and min, type kept.
    EXPECT_EQ(rt.Int(panel, P_SPIN), 512);
    // The held 512 lies inside 1 to 1999, so setting the range leaves it alone and the two writes
    // below do the clamping.
    rt.SetCtrlAttribute(panel, P_SPIN, ui::ATTR_MAX_VALUE, 1999);
    rt.SetCtrlAttribute(panel, P_SPIN, ui::ATTR_MIN_VALUE, 1);
    rt.SetCtrlVal(panel, P_SPIN, 5000);
    EXPECT_EQ(rt.Val(panel, P_SPIN), ui::Value(1999));
    rt.SetCtrlVal(panel, P_SPIN, -3.5);
    // The result takes the type of the number written, not that of the limit: -3.5 becomes 1.0
    // although the minimum was given as the whole number 1.
    EXPECT_EQ(rt.Val(panel, P_SPIN), ui::Value(1.0));

    // Numbers and text are read back in whatever form the caller asks.
    rt.SetCtrlVal(panel, P_COUNT, 120000);
    int i = 0;
    double d = 0;
    std::string s;
    EXPECT_EQ(rt.GetCtrlVal(panel, P_COUNT, i), ui::ERR_NONE);
    EXPECT_EQ(rt.GetCtrlVal(panel, P_COUNT, d), ui::ERR_NONE);
    EXPECT_EQ(rt.GetCtrlVal(panel, P_COUNT, s), ui::ERR_NONE);
    EXPECT_EQ(i, 120000);
    EXPECT_EQ(d, 120000.0);
    EXPECT_EQ(s, "120000");
    rt.SetCtrlVal(panel, P_COUNT, 2.75);
    EXPECT_EQ(rt.GetCtrlVal(panel, P_COUNT, i), ui::ERR_NONE);
    // Reading a fraction as a whole number cuts it off: 2.75 gives 2, where rounding would give 3.
    EXPECT_EQ(i, 2);

    // Led and switch hold 0 or 1.
    rt.SetCtrlVal(panel, P_LED, 5);
    // Any nonzero number counts as on, so 5 is stored as 1.
    EXPECT_EQ(rt.Int(panel, P_LED), 1);
    rt.SetCtrlVal(panel, P_LED, 0);
    EXPECT_EQ(rt.Int(panel, P_LED), 0);

    rt.SetCtrlVal(panel, P_MSG, "A123");
    EXPECT_EQ(rt.Text(panel, P_MSG), "A123");
}

TEST_F(uiHeadless, VisibilityDimmingAndErrors) {
    EXPECT_TRUE(rt.Visible(panel, P_FRAME));
    EXPECT_FALSE(rt.Dimmed(panel, P_NAME));
    rt.SetCtrlAttribute(panel, P_FRAME, ui::ATTR_VISIBLE, 0);
    rt.SetCtrlAttribute(panel, P_NAME, ui::ATTR_DIMMED, 1);
    EXPECT_FALSE(rt.Visible(panel, P_FRAME));
    EXPECT_TRUE(rt.Dimmed(panel, P_NAME));
    ui::Value v;
    EXPECT_EQ(rt.GetCtrlAttribute(panel, P_NAME, ui::ATTR_DIMMED, v), ui::ERR_NONE);
    EXPECT_EQ(v, ui::Value(1));

    // The three errors are told apart: a handle that was not issued, an id the panel lacks, and a
    // control that exists but cannot take the request. A decoration holds no value, and a numeric
    // display has no entry length.
    EXPECT_EQ(rt.SetCtrlVal(panel + 100, P_COUNT, 1), ui::ERR_BAD_PANEL);
    EXPECT_EQ(rt.SetCtrlVal(panel, 999, 1), ui::ERR_BAD_CONTROL);
    EXPECT_EQ(rt.SetCtrlVal(panel, P_FRAME, 1), ui::ERR_WRONG_KIND);
    EXPECT_EQ(rt.SetCtrlAttribute(panel, P_COUNT, ui::ATTR_MAX_ENTRY_LENGTH, 3),
              ui::ERR_WRONG_KIND);
    // Direct access with Ctrl has no status to return, so a wrong id throws here where the calls
    // above return a code.
    EXPECT_THROW(rt.Ctrl(panel, 999), std::out_of_range);
    int i = 42;
    EXPECT_EQ(rt.GetCtrlVal(panel, 999, i), ui::ERR_BAD_CONTROL);
    EXPECT_EQ(i, 42);  // left alone on failure
}

// Selection is by value through SetCtrlVal and by position through SetCtrlIndex. A refused change
// leaves the old selection in place.
TEST_F(uiHeadless, ListsAndRingsHoldItemsAndASelection) {
    // A ring starts with its defined items and the defined value selected.
    ASSERT_EQ(rt.Items(panel, P_RING).size(), 3u);
    // The definition's initial value 1 picks the item whose value is 1, which also stands at
    // position 1.
    EXPECT_EQ(rt.Index(panel, P_RING), 1);
    int v = -1;
    rt.GetCtrlVal(panel, P_RING, v);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(rt.SetCtrlVal(panel, P_RING, 2), ui::ERR_NONE);  // selects by value
    EXPECT_EQ(rt.Index(panel, P_RING), 2);
    EXPECT_EQ(rt.SetCtrlVal(panel, P_RING, 9), ui::ERR_NO_ITEM);
    EXPECT_EQ(rt.Index(panel, P_RING), 2);

    // An empty list has no selection and no value.
    int idx = 5;
    rt.GetCtrlIndex(panel, P_LIST, idx);
    EXPECT_EQ(idx, -1);
    EXPECT_EQ(rt.GetCtrlVal(panel, P_LIST, v), ui::ERR_NO_ITEM);

    // Position -1 appends, and any other position inserts before the item there. COM1, COM3 and
    // then COM2 at 1 give COM1, COM2, COM3, so index 2 selects COM3. Putting COM0 in front moves
    // that selection to 3.
    rt.InsertListItem(panel, P_LIST, -1, "COM1", 1);
    rt.InsertListItem(panel, P_LIST, -1, "COM3", 3);
    rt.InsertListItem(panel, P_LIST, 1, "COM2", 2);
    rt.SetCtrlIndex(panel, P_LIST, 2);
    rt.InsertListItem(panel, P_LIST, 0, "COM0", 0);  // selection moves with its item
    int n = 0;
    rt.GetNumListItems(panel, P_LIST, n);
    EXPECT_EQ(n, 4);
    rt.GetCtrlIndex(panel, P_LIST, idx);
    EXPECT_EQ(idx, 3);
    rt.GetCtrlVal(panel, P_LIST, v);
    EXPECT_EQ(v, 3);
    std::string label;
    rt.GetLabelFromIndex(panel, P_LIST, 2, label);
    EXPECT_EQ(label, "COM2");
    rt.ReplaceListItem(panel, P_LIST, 2, "COM7", 7);
    rt.GetValueFromIndex(panel, P_LIST, 2, v);
    EXPECT_EQ(v, 7);
    // Four items make 0 to 3 the valid positions. The program may pass -1 to select nothing, but
    // Choose, the gesture of a person, refuses it.
    EXPECT_EQ(rt.SetCtrlIndex(panel, P_LIST, 4), ui::ERR_NO_ITEM);
    EXPECT_EQ(rt.SetCtrlIndex(panel, P_LIST, -1), ui::ERR_NONE);  // no item selected
    EXPECT_EQ(rt.GetCtrlVal(panel, P_LIST, v), ui::ERR_NO_ITEM);
    EXPECT_EQ(rt.Choose(panel, P_LIST, -1), ui::ERR_NO_ITEM);
    EXPECT_EQ(rt.GetLabelFromIndex(panel, P_LIST, -1, label), ui::ERR_NO_ITEM);
    rt.ClearListCtrl(panel, P_LIST);
    EXPECT_TRUE(rt.Items(panel, P_LIST).empty());
    EXPECT_EQ(rt.Index(panel, P_LIST), -1);
}

TEST_F(uiHeadless, GesturesCallBackWithPanelControlEventAndData) {
    rt.Fire(panel, P_GO, ui::EVENT_RIGHT_CLICK, 4, 5);
    ASSERT_EQ(state.calls.size(), 1u);
    // Refers into the vector, so it is good only until calls grows or is cleared. The Fire at
    // P_COUNT below adds nothing, because that control has no callback.
    const Call& c = state.calls[0];
    EXPECT_EQ(c.panel, panel);
    EXPECT_EQ(c.control, P_GO);
    EXPECT_EQ(c.event, ui::EVENT_RIGHT_CLICK);
    EXPECT_EQ(c.data, &state);
    EXPECT_EQ(c.d1, 4);
    EXPECT_EQ(c.d2, 5);
    EXPECT_LT(rt.Fire(panel, P_COUNT, ui::EVENT_COMMIT), 0);  // no callback bound

    // A click makes two calls, a left click and then a commit. The right click, the choice, the
    // text entry and the toggle make one each, six in all. The two list insertions are done by the
    // program and call nothing.
    state.calls.clear();
    rt.Click(panel, P_GO);
    rt.RightClick(panel, P_GO);
    rt.InsertListItem(panel, P_LIST, -1, "Water", 0);
    rt.InsertListItem(panel, P_LIST, -1, "Fluorescein", 1);
    rt.Choose(panel, P_LIST, 1);
    rt.Enter(panel, P_NAME, "Uranine");
    rt.Toggle(panel, P_MODE);
    std::vector<std::pair<int, int>> seen;
    for (const Call& k : state.calls) seen.emplace_back(k.control, k.event);
    std::vector<std::pair<int, int>> want = {
        {P_GO, ui::EVENT_LEFT_CLICK}, {P_GO, ui::EVENT_COMMIT},   {P_GO, ui::EVENT_RIGHT_CLICK},
        {P_LIST, ui::EVENT_COMMIT},   {P_NAME, ui::EVENT_COMMIT}, {P_MODE, ui::EVENT_COMMIT}};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(rt.Index(panel, P_LIST), 1);
    EXPECT_EQ(rt.Text(panel, P_NAME), "Uranine");
    EXPECT_EQ(rt.Int(panel, P_MODE), 1);

    // A person cannot use a dimmed or hidden control.
    state.calls.clear();
    rt.SetCtrlAttribute(panel, P_GO, ui::ATTR_DIMMED, 1);
    rt.SetCtrlAttribute(panel, P_NAME, ui::ATTR_VISIBLE, 0);
    // Refused before anything happens: the result is negative, no callback runs and the text keeps
    // its earlier value.
    EXPECT_LT(rt.Click(panel, P_GO), 0);
    EXPECT_LT(rt.Enter(panel, P_NAME, "x"), 0);
    EXPECT_TRUE(state.calls.empty());
    EXPECT_EQ(rt.Text(panel, P_NAME), "Uranine");
}

// Close acts through the panel's closeControl. It sends that control a commit alone, without the
// left click that Click sends first.
TEST_F(uiHeadless, TheCloseGestureCommitsTheNamedControlOrNothing) {
    EXPECT_EQ(rt.Close(panel), ui::ERR_NONE);  // this panel names none
    EXPECT_TRUE(state.calls.empty());

    ui::PanelDef closable = testPanel();
    // Numbers 1 and 2 of this file are already registered by SetUp, so the changed copy takes its
    // own.
    closable.number = 3;
    closable.closeControl = P_QUIT;
    rt.RegisterPanel(closable);
    int top = rt.LoadPanel(0, "tool.uir", 3);
    rt.SetCallbackData(top, &state);
    state.quitOn = P_QUIT;
    EXPECT_EQ(rt.Close(top), 0);
    ASSERT_EQ(state.calls.size(), 1u);
    EXPECT_EQ(state.calls[0].control, P_QUIT);
    EXPECT_EQ(state.calls[0].event, ui::EVENT_COMMIT);
    EXPECT_TRUE(rt.QuitCalled());

    state.calls.clear();
    // Closing obeys the same rule as a click: while the named control is dimmed the gesture is
    // refused and no callback runs.
    rt.SetCtrlAttribute(top, P_QUIT, ui::ATTR_DIMMED, 1);
    EXPECT_LT(rt.Close(top), 0);
    EXPECT_TRUE(state.calls.empty());
}

// While a callback runs, a click is dropped but a close is remembered: StopRequested turns true at
// once, and the close control's commit follows when the job returns. Both ways of pausing have to
// behave alike, so each runs on its own runtime.
TEST(uiHeadlessJob, DuringALongJobGesturesAreDroppedAndAQuitComesWhenItEnds) {
    // A job that does not look at StopRequested and lets the window repaint between its steps,
    // as a long one does: by ProcessDrawEvents, or in a Delay (a capture's second after a line).
    struct Case {
        const char* pause;
        ui::Callback job;
    } cases[] = {
        {"ProcessDrawEvents",
         [](int panel, int control, int event, void* data, int d1, int d2) {
             // The job records itself before it pauses, which makes it the first call in the list.
             // The lambda captures nothing, so that it can serve as a plain callback, and finds
             // the runtime through data.
             record(panel, control, event, data, d1, d2);
             static_cast<ToolState*>(data)->rt->ProcessDrawEvents();
             return 0;
         }},
        {"Delay",
         [](int panel, int control, int event, void* data, int d1, int d2) {
             record(panel, control, event, data, d1, d2);
             static_cast<ToolState*>(data)->rt->Delay(1.0);
             return 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pause);
        HeadlessRuntime rt;
        // A scale of zero spares the test the second that the Delay case asks for.
        rt.SetDelayScale(0);
        ToolState state;
        state.rt = &rt;
        state.quitOn = P_QUIT;
        ui::PanelDef closable{"tool.uir",
                              5,
                              {{P_GO, "go", ControlKind::CommandButton, c.job},
                               {P_QUIT, "quit", ControlKind::CommandButton, record}}};
        closable.closeControl = P_QUIT;
        rt.RegisterPanel(closable);
        const int p = rt.LoadPanel(0, "tool.uir", 5);
        rt.SetCallbackData(p, &state);
        bool stopSeen = false;
        // Runs inside the job's pause, so the gestures in it arrive while the callback is still
        // active. The variables it captures by reference outlive the Fire below, which is where it
        // is called.
        rt.SetDrawHook([&] {
            EXPECT_LT(rt.Click(p, P_GO), 0);  // a second click: dropped
            rt.Close(p);
            stopSeen = rt.StopRequested();
        });
        // Fire returns only after the remembered close has been carried out, so both calls are
        // already in the list on the next lines.
        ASSERT_EQ(rt.Fire(p, P_GO, ui::EVENT_COMMIT), 0);
        EXPECT_TRUE(stopSeen);
        EXPECT_FALSE(rt.StopRequested()) << "cleared when the job ends";
        ASSERT_EQ(state.calls.size(), 2u);
        EXPECT_EQ(state.calls[0].control, P_GO);
        EXPECT_EQ(state.calls[1].control, P_QUIT) << "the quit is carried out after the job";
        EXPECT_TRUE(rt.QuitCalled());
    }
}

// The last field of P_GO names P_FRAME as its group. The button's own attributes are never set
// here; its state follows the frame's.
TEST_F(uiHeadless, DimmingOrHidingAGroupReachesItsMembers) {
    ui::PanelDef grouped{"tool.uir",
                         4,
                         {{P_FRAME, "frame", ControlKind::Decoration},
                          {P_GO, "go", ControlKind::CommandButton, record, {}, {}, P_FRAME}}};
    rt.RegisterPanel(grouped);
    int p = rt.LoadPanel(0, "tool.uir", 4);
    rt.SetCallbackData(p, &state);
    rt.SetCtrlAttribute(p, P_FRAME, ui::ATTR_DIMMED, 1);
    ui::Value v;
    // Reading the attribute of a member gives the effective state, with the group's dimming
    // included.
    rt.GetCtrlAttribute(p, P_GO, ui::ATTR_DIMMED, v);
    EXPECT_EQ(v, ui::Value(1));
    EXPECT_TRUE(rt.Dimmed(p, P_GO));
    EXPECT_LT(rt.Click(p, P_GO), 0);
    // Undimmed before it is hidden, so that the next refusal can come only from the hiding.
    rt.SetCtrlAttribute(p, P_FRAME, ui::ATTR_DIMMED, 0);
    rt.SetCtrlAttribute(p, P_FRAME, ui::ATTR_VISIBLE, 0);
    EXPECT_LT(rt.Click(p, P_GO), 0);
    EXPECT_TRUE(state.calls.empty());
    rt.SetCtrlAttribute(p, P_FRAME, ui::ATTR_VISIBLE, 1);
    EXPECT_EQ(rt.Click(p, P_GO), 0);
    // Both calls come from this one click, a left click and a commit. The refused clicks left
    // nothing behind.
    EXPECT_EQ(state.calls.size(), 2u);
}

// The queue runs in order: the first commit is one call, and the click on quit adds a left click
// and a commit, three in all. The last queued event stays pending and is run by the second loop.
TEST_F(uiHeadless, EventLoopRunsQueuedEventsUntilQuit) {
    state.quitOn = P_QUIT;
    rt.QueueEvent(panel, P_GO, ui::EVENT_COMMIT);
    // Actions can find a panel that the code under test loads later.
    rt.QueueAction([this] { rt.Click(rt.FindPanel("tool.uir", 1), P_QUIT); });
    rt.QueueEvent(panel, P_GO, ui::EVENT_COMMIT);
    EXPECT_EQ(rt.RunUserInterface(), 7);
    EXPECT_TRUE(rt.QuitCalled());
    EXPECT_EQ(rt.PendingEvents(), 1u);  // the event after the quit is not run
    ASSERT_EQ(state.calls.size(), 3u);
    EXPECT_EQ(state.calls[2].control, P_QUIT);

    // Without a quit the loop returns when the queue is empty.
    state.calls.clear();
    // A new run clears the quit flag. It handles the event left over from the first run, which
    // does not quit, and returns -1 on the empty queue.
    EXPECT_EQ(rt.RunUserInterface(), -1);
    EXPECT_FALSE(rt.QuitCalled());
    EXPECT_EQ(state.calls.size(), 1u);
    EXPECT_EQ(rt.PendingEvents(), 0u);
}

// Timers are enabled when loaded. One single tick and ten from TickTimers make the eleven calls;
// the attempts while disabled add none.
TEST_F(uiHeadless, TimersTickOnlyWhileEnabled) {
    EXPECT_TRUE(rt.Tick(panel, P_TIMER));
    rt.SetCtrlAttribute(panel, P_TIMER, ui::ATTR_ENABLED, 0);
    EXPECT_FALSE(rt.Tick(panel, P_TIMER));
    EXPECT_EQ(rt.TickTimers(10), 0);
    rt.SetCtrlAttribute(panel, P_TIMER, ui::ATTR_ENABLED, 1);
    rt.SetCtrlAttribute(panel, P_TIMER, ui::ATTR_INTERVAL, 0.05);
    ui::Value iv;
    rt.GetCtrlAttribute(panel, P_TIMER, ui::ATTR_INTERVAL, iv);
    EXPECT_DOUBLE_EQ(ui::asDouble(iv), 0.05);
    // The argument counts rounds, not time, so the short interval set above does not change the
    // result.
    EXPECT_EQ(rt.TickTimers(10), 10);
    ASSERT_EQ(state.calls.size(), 11u);
    EXPECT_EQ(state.calls.back().event, ui::EVENT_TIMER_TICK);

    // A tick that ends the loop stops the ticking.
    ui::PanelDef def = testPanel();
    // Only the timer's callback is replaced. The new one does not record; it quits on the first
    // tick.
    for (auto& c : def.controls)
        if (c.id == P_TIMER)
            c.callback = [](int, int, int, void* data, int, int) {
                static_cast<ToolState*>(data)->rt->QuitUserInterface(0);
                return 0;
            };
    def.number = 3;
    rt.RegisterPanel(def);
    // The fixture's panel has an enabled timer of its own, whose ticks would otherwise add to the
    // count below.
    rt.DiscardPanel(panel);
    int p3 = rt.LoadPanel(0, "tool.uir", 3);
    rt.SetCallbackData(p3, &state);
    // Ten rounds are asked for, but the first tick quits and the rest are not run.
    EXPECT_EQ(rt.TickTimers(10), 1);
}

TEST_F(uiHeadless, PanelsLoadDisplayAndDiscard) {
    // An unknown file and an unknown number within a known file both fail with a negative result.
    EXPECT_LT(rt.LoadPanel(0, "other.uir", 1), 0);
    EXPECT_LT(rt.LoadPanel(0, "tool.uir", 9), 0);

    const auto* st = rt.PanelState(panel);
    ASSERT_NE(st, nullptr);
    EXPECT_FALSE(st->displayed);
    rt.DisplayPanel(panel);
    rt.SetPanelAttribute(panel, ui::ATTR_TITLE, "QORVENT Field fluorometer");
    EXPECT_TRUE(rt.PanelState(panel)->displayed);
    EXPECT_EQ(rt.PanelState(panel)->title, "QORVENT Field fluorometer");

    int child = rt.LoadPanel(panel, "tool.uir", 2);
    // Handles grow with each load. The last line of this test relies on the same rule: a panel
    // loaded after the discards still gets a number above the child's.
    ASSERT_GT(child, panel);
    rt.InstallPopup(child);
    EXPECT_TRUE(rt.PanelState(child)->popup);
    EXPECT_EQ(rt.FindPanel("tool.uir", 2), child);

    // Discarding the parent discards the child; handles are not reused.
    EXPECT_EQ(rt.DiscardPanel(panel), ui::ERR_NONE);
    // The state of a discarded panel can still be read, although calls on its handle now answer
    // with a bad-panel error.
    EXPECT_TRUE(rt.PanelState(panel)->discarded);
    EXPECT_TRUE(rt.PanelState(child)->discarded);
    EXPECT_EQ(rt.FindPanel("tool.uir", 2), -1);
    EXPECT_EQ(rt.SetCtrlVal(panel, P_COUNT, 1), ui::ERR_BAD_PANEL);
    EXPECT_EQ(rt.DiscardPanel(panel), ui::ERR_BAD_PANEL);
    EXPECT_GT(rt.LoadPanel(0, "tool.uir", 1), child);
}

TEST(uiValue, ConversionsBetweenNumbersAndText) {
    // Text is read as far as it forms a number: leading blanks are skipped and the letters after
    // 42 ignored. Fractions are cut toward zero, and a number too large for an int stops at the
    // largest one.
    EXPECT_EQ(ui::asInt(ui::Value(std::string("  42abc"))), 42);
    EXPECT_EQ(ui::asInt(ui::Value(-7.9)), -7);
    EXPECT_EQ(ui::asInt(ui::Value(1e12)), 2147483647);
    EXPECT_DOUBLE_EQ(ui::asDouble(ui::Value(std::string("0.125"))), 0.125);
    EXPECT_EQ(ui::asText(ui::Value(3)), "3");
    EXPECT_EQ(ui::asText(ui::Value(0.5)), "0.5");
    EXPECT_EQ(ui::asText(ui::Value(std::string("COM3"))), "COM3");
}

// The headless backend reads a panel's Designer file as the window does: the layer's own test
// panel (test_panel.ui), under a definition of its own so that this test needs no widgets.
class uiPanelFile : public ::testing::Test {
  protected:
    // Numbered from 1 in the order of the control list in def, so a control's index in that list
    // is its id less one: controls[4] is F_PORT.
    enum { F_DECADE = 1, F_LOGGER, F_FRAME, F_ID, F_PORT, F_BAUD, F_STANDARDS };

    static ui::PanelDef def(std::string_view designer = ui::panelFile("test_panel.ui")) {
        ui::PanelDef d{"test.uir",
                       1,
                       {
                           {F_DECADE, "decade", ControlKind::Numeric},
                           {F_LOGGER, "loggerRing", ControlKind::Ring},
                           {F_FRAME, "meanFrame", ControlKind::Decoration},
                           {F_ID, "identifier", ControlKind::TextMessage},
                           {F_PORT, "portRing", ControlKind::Ring},
                           {F_BAUD, "baudSpin", ControlKind::Numeric},
                           {F_STANDARDS, "standards", ControlKind::ListBox},
                       }};
        d.designer = designer;
        return d;
    }

    // Registering reports nothing here. A definition that does not fit its file shows up as a
    // negative result from the load.
    int load(const ui::PanelDef& d) {
        rt.RegisterPanel(d);
        return rt.LoadPanel(0, d.file, d.number);
    }

    HeadlessRuntime rt;
};

TEST_F(uiPanelFile, RingItemsTakeTheirTypedValues) {
    int p = load(def());
    ASSERT_GT(p, 0);
    // A "value" property, else the label when it is a number, else the position.
    const std::vector<ui::ListItem> expected = {
        {"COM1", 1}, {"COM3", 3}, {"4800", 4800}, {"other & more", 3}};
    ASSERT_EQ(rt.Items(p, F_PORT).size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rt.Items(p, F_PORT)[i].label, expected[i].label);
        EXPECT_EQ(rt.Items(p, F_PORT)[i].value, expected[i].value);
    }
    EXPECT_EQ(rt.Int(p, F_PORT), 1) << "the first item is selected";
    EXPECT_EQ(rt.SetCtrlVal(p, F_PORT, 3), ui::ERR_NONE);
    // Of the two items with value 3, the first is selected: index 1, not 3.
    EXPECT_EQ(rt.Index(p, F_PORT), 1);
    EXPECT_EQ(rt.Int(p, F_PORT), 3) << "a ring's value is its selected item's";
    EXPECT_EQ(rt.Items(p, F_LOGGER)[1].value, 1);
    EXPECT_TRUE(rt.Items(p, F_STANDARDS).empty());
    // An empty list has no value, and Int then reads 0.
    EXPECT_EQ(rt.Int(p, F_STANDARDS), 0);

    // Items the definition declares replace those of the file.
    ui::PanelDef d = def();
    d.number = 2;
    d.controls[4].items = {{"COM7", 7}};
    d.controls[4].initial = ui::Value(7);
    int q = load(d);
    ASSERT_EQ(rt.Items(q, F_PORT).size(), 1u);
    EXPECT_EQ(rt.Int(q, F_PORT), 7);
}

TEST_F(uiPanelFile, NumbersKeepTheRangeAndDecimalsOfTheirBox) {
    int p = load(def());
    ui::Value v;
    // No range in the file: Designer's default 0 to 99 is no range at all.
    EXPECT_EQ(rt.SetCtrlVal(p, F_BAUD, 9600), ui::ERR_NONE);
    EXPECT_EQ(rt.Int(p, F_BAUD), 9600);
    // Asking for a maximum that the box does not have is an error, which tells no range apart from
    // a very large one.
    EXPECT_EQ(rt.GetCtrlAttribute(p, F_BAUD, ui::ATTR_MAX_VALUE, v), ui::ERR_WRONG_KIND);
    // A whole-number box rounds, a half away from zero.
    rt.SetCtrlVal(p, F_BAUD, 2.5);
    EXPECT_EQ(rt.Val(p, F_BAUD), ui::Value(3));
    rt.SetCtrlVal(p, F_BAUD, -2.5);
    EXPECT_EQ(rt.Val(p, F_BAUD), ui::Value(-3));

    // A double box keeps Designer's default of two decimals, at once.
    struct Case {
        // 0.125 is held exactly in binary, so it is a true half and rounds away from zero to 0.13.
        // 1.005 is held slightly below its written value, so it is no half and goes down to 1.0.
        double given, kept;
    } cases[] = {{12.3456, 12.35}, {0.125, 0.13}, {-0.125, -0.13}, {1.005, 1.0}, {9600.0, 9600.0}};
    for (const Case& c : cases) {
        rt.SetCtrlVal(p, F_DECADE, c.given);
        EXPECT_EQ(rt.Double(p, F_DECADE), c.kept) << c.given;
    }
    // A range set later is held to those decimals too, and clamps at once.
    rt.SetCtrlAttribute(p, F_DECADE, ui::ATTR_MAX_VALUE, 500.004);
    rt.GetCtrlAttribute(p, F_DECADE, ui::ATTR_MAX_VALUE, v);
    EXPECT_EQ(v, ui::Value(500.0));
    EXPECT_EQ(rt.Double(p, F_DECADE), 500.0);
    rt.SetCtrlVal(p, F_BAUD, 9600);
    rt.SetCtrlAttribute(p, F_BAUD, ui::ATTR_MAX_VALUE, 812.7);
    // In a whole-number box the limit loses its fraction, so 9600 ends at 812, not at 813.
    EXPECT_EQ(rt.Int(p, F_BAUD), 812);
}

TEST_F(uiPanelFile, TextsAndGroupsComeFromTheFile) {
    int p = load(def());
    EXPECT_EQ(rt.Text(p, F_ID), "-");
    // The identifier sits in the frame: dimming the frame dims it, as in the window.
    rt.SetCtrlAttribute(p, F_FRAME, ui::ATTR_DIMMED, 1);
    // The definition names no group for F_ID. The link comes from the nesting of the widgets in
    // the file.
    EXPECT_TRUE(rt.Dimmed(p, F_ID));
    EXPECT_FALSE(rt.Dimmed(p, F_DECADE));
}

// A panel file that does not fit its definition fails to load, as in the window, and so does
// one that cannot be read.
TEST_F(uiPanelFile, AFileThatDoesNotFitFailsToLoad) {
    ui::PanelDef missing = def();
    // The other controls all match the file; one name that is not found is enough to refuse the
    // whole panel.
    missing.controls.push_back({99, "noSuchWidget", ControlKind::Numeric});
    EXPECT_EQ(load(missing), ui::ERR_LOAD);

    ui::PanelDef wrongKind = def();
    wrongKind.number = 2;
    wrongKind.controls[0].kind = ControlKind::ListBox;  // "decade" is a spin box
    EXPECT_EQ(load(wrongKind), ui::ERR_LOAD);

    // In order: a widget that is never closed, a root that is never closed, an attribute without
    // quotes, and well-formed XML whose root is not ui.
    const char* broken[] = {
        "<ui><widget class=\"QSpinBox\" name=\"decade\"></ui>",
        "<ui><widget class=\"QSpinBox\" name=\"decade\"/>",
        "<ui><widget class=QSpinBox name=\"decade\"/></ui>",
        "<form><widget class=\"QSpinBox\" name=\"decade\"/></form>",
    };
    // Numbers 1 and 2 are taken by the definitions above, and each broken text gets a new one.
    int number = 3;
    for (const char* text : broken) {
        ui::PanelDef d{"test.uir", number++, {{F_DECADE, "decade", ControlKind::Numeric}}};
        d.designer = text;
        EXPECT_EQ(load(d), ui::ERR_LOAD) << text;
    }
}

TEST_F(uiPanelFile, MarkupOfTheFileIsReadAsXml) {
    // The commented-out label also bears the name decade, so a reader that took comments for
    // markup would find the wrong kind of widget. Single quotes, nested layouts, named and numeric
    // character references and a CDATA section are all in the text as well.
    const char* text = R"(<?xml version="1.0"?>
<!-- a comment, <widget class="QLabel" name="decade"/> -->
<ui version="4.0"><widget class="QWidget" name="top"><layout class="QVBoxLayout" name="l">
 <item><widget class="QDoubleSpinBox" name='decade'>
  <property name="decimals"><number>1</number></property>
  <property name="minimum"><double>-5</double></property>
  <property name="maximum"><double>5</double></property>
  <property name="value"><double>2.25</double></property></widget></item>
 <item><widget class="QLabel" name="identifier">
  <property name="text"><string notr="true">&lt;b&gt;caf&#233; &#x41;<![CDATA[&]]></string></property>
 </widget></item></layout></widget></ui>)";
    ui::PanelDef d{"test.uir",
                   1,
                   {{F_DECADE, "decade", ControlKind::Numeric},
                    {F_ID, "identifier", ControlKind::TextMessage}}};
    d.designer = text;
    int p = load(d);
    ASSERT_GT(p, 0);
    // Reference 233 becomes the two UTF-8 bytes C3 A9, hexadecimal 41 becomes A, and the CDATA
    // section gives a bare ampersand. The b tags are escaped, so they stay as text.
    EXPECT_EQ(rt.Text(p, F_ID), "<b>caf\xC3\xA9 A&");
    // 2.25 is held exactly, so it is a true half and goes up to 2.3.
    EXPECT_EQ(rt.Double(p, F_DECADE), 2.3) << "the file's value, to its one decimal";
    rt.SetCtrlVal(p, F_DECADE, 80.0);
    // The range also comes from the file: 80 is cut to its maximum of 5.
    EXPECT_EQ(rt.Double(p, F_DECADE), 5.0);
}

}  // namespace

// The panel runtime without windows, for tests: panels and controls live in memory, popups
// take their answers from queues and are recorded, and a test fires the events a person would.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ui/control_model.h"
#include "common/ui/ui.h"

namespace ui {

class HeadlessRuntime : public Runtime {
  public:
    enum class PopupKind { Message, Confirm, FileSelect };

    // One popup as it was shown, with the answer it gave.
    struct Popup {
        PopupKind kind;
        std::string title;
        std::string text;              // message or question; empty for file popups
        FileSelect request;            // file popups only
        int result = 0;                // 1/0 for a confirmation, the FileSelectPopup result
        std::filesystem::path chosen;  // file popups: the path given back
        bool unanswered = false;       // no queued answer was left: it gave no / cancel
        ConfirmDefault preset = CONFIRM_DEFAULT_YES;  // confirmations: the answer Enter gives
    };

    // A control as its model (control_model.h) made it, with what the tool did to it since.
    // Its ValueRules (range, decimals, entry length) are what SetCtrlAttribute changes.
    struct Control : ValueRules {
        ControlDef def;
        int group = 0;  // ControlModel::group
        Value value;    // not for a Ring or ListBox, whose value is the selected item's
        bool visible = true;
        bool dimmed = false;
        double interval = 0.01;  // Timer
        bool enabled = true;     // Timer
        std::vector<ListItem> items;
        int index = -1;  // selected item of a Ring or ListBox, -1 when it has none
    };

    struct Panel {
        std::string file;
        int number = 0;
        int parent = 0;
        std::string title;
        bool visible = true;
        bool dimmed = false;
        bool displayed = false;
        bool popup = false;    // installed with InstallPopup
        int closeControl = 0;  // PanelDef::closeControl
        bool discarded = false;
        void* callbackData = nullptr;
        std::vector<Control> controls;
    };

    // Thrown by a popup after more unanswered popups than SetUnansweredLimit allows, so that a
    // tool which repeats a popup until it gets an answer cannot hang a test.
    struct PopupsExhausted : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    HeadlessRuntime();

    // Runtime.
    void RegisterPanel(const PanelDef& def) override;
    int LoadPanel(int parent, const std::string& file, int number) override;
    void SetCallbackData(int panel, void* data) override;
    int DisplayPanel(int panel) override;
    int InstallPopup(int panel) override;
    int DiscardPanel(int panel) override;
    int SetPanelAttribute(int panel, Attribute attr, const Value& value) override;
    int RunUserInterface() override;
    int QuitUserInterface(int code) override;
    int SetValue(int panel, int control, const Value& value) override;
    int GetValue(int panel, int control, Value& value) override;
    int ResetTextBox(int panel, int control, const std::string& text) override;
    int SetCtrlAttribute(int panel, int control, Attribute attr, const Value& value) override;
    int GetCtrlAttribute(int panel, int control, Attribute attr, Value& value) override;
    int InsertListItem(int panel, int control, int index, const std::string& label,
                       int value) override;
    int ReplaceListItem(int panel, int control, int index, const std::string& label,
                        int value) override;
    int ClearListCtrl(int panel, int control) override;
    int GetNumListItems(int panel, int control, int& count) override;
    int GetCtrlIndex(int panel, int control, int& index) override;
    int SetCtrlIndex(int panel, int control, int index) override;
    int GetLabelFromIndex(int panel, int control, int index, std::string& label) override;
    int GetValueFromIndex(int panel, int control, int index, int& value) override;
    int MessagePopup(const std::string& title, const std::string& message) override;
    int ConfirmPopup(const std::string& title, const std::string& question,
                     ConfirmDefault preset = CONFIRM_DEFAULT_YES) override;
    int FileSelectPopup(const FileSelect& request, std::filesystem::path& chosen) override;
    std::filesystem::path GetProjectDir() override;
    void GetSystemDate(int& month, int& day, int& year) override;
    void Delay(double seconds) override;
    void ProcessDrawEvents() override;
    bool StopRequested() override { return stopRequested_; }

    // --- Popup answers, used in the order queued. ---
    void QueueConfirm(int answer);  // 1 yes, 0 no
    // A chosen file; the result is VAL_EXISTING_FILE_SELECTED when the path exists at the time
    // of the popup, VAL_NEW_FILE_SELECTED otherwise, unless `result` is given.
    void QueueFile(const std::filesystem::path& path, std::optional<int> result = {});
    void QueueFileCancel();
    size_t PendingConfirms() const { return confirms_.size(); }
    // Unanswered popups beyond this many throw PopupsExhausted (default 100; < 0: never).
    void SetUnansweredLimit(int limit) { unansweredLimit_ = limit; }

    // --- Popups shown, in order. ---
    const std::vector<Popup>& Popups() const { return popups_; }
    int UnansweredPopups() const { return unanswered_; }
    void ClearPopups();

    // --- Panels and controls as they stand. ---
    // Handle of the latest loaded (not discarded) panel of that file and number, or -1.
    int FindPanel(const std::string& file, int number) const;
    // Any panel ever loaded, discarded ones included; nullptr for an unknown handle.
    const Panel* PanelState(int panel) const;
    // A control of a loaded panel; throws std::out_of_range for an unknown one.
    const Control& Ctrl(int panel, int control) const;
    // The control's value as GetValue gives it: a Ring's or ListBox's is the selected item's
    // (0 when none is selected).
    Value Val(int panel, int control) const;
    int Int(int panel, int control) const { return asInt(Val(panel, control)); }
    double Double(int panel, int control) const { return asDouble(Val(panel, control)); }
    std::string Text(int panel, int control) const { return asText(Val(panel, control)); }
    bool Visible(int panel, int control) const { return Ctrl(panel, control).visible; }
    // Dimmed itself or through its groups (ControlModel::group), as ATTR_DIMMED reads.
    bool Dimmed(int panel, int control) const {
        return dimmedWithGroup(panel, Ctrl(panel, control));
    }
    const std::vector<ListItem>& Items(int panel, int control) const {
        return Ctrl(panel, control).items;
    }
    int Index(int panel, int control) const { return Ctrl(panel, control).index; }

    // --- What a person does. ---
    // Calls the control's callback with the panel's callback data; gives the callback's result,
    // or a negative Error when the panel or control is unknown or has no callback.
    int Fire(int panel, int control, int event, int eventData1 = 0, int eventData2 = 0);
    // The user's gestures; each fails (negative, nothing fired) on a hidden or dimmed control.
    int Click(int panel, int control);                      // left click, then commit
    int RightClick(int panel, int control);                 // right click
    int Choose(int panel, int control, int index);          // select a list/ring item, then commit
    int Enter(int panel, int control, const Value& value);  // type a value, then commit
    int Toggle(int panel, int control);                     // flip a switch, then commit
    // The window's close button: commits the panel's PanelDef::closeControl, under the rules
    // of a click on it (nothing on a hidden or dimmed control). A panel that names none
    // ignores the button: ERR_NONE, nothing fired.
    // While a callback runs (from a draw hook, say), gestures are dropped as a person's are in
    // the windows: they fail and fire nothing, except Close and a Click on the close control,
    // which ask the job to stop (StopRequested) instead; a callback that does not end the run
    // on it gets the close control's commit when it returns.
    int Close(int panel);
    // One tick to a timer control when it is enabled; true when it was delivered.
    bool Tick(int panel, int control);
    // `rounds` ticks to every enabled timer of every loaded panel, stopping early when a callback
    // asks the event loop to end; gives the number of ticks delivered.
    int TickTimers(int rounds = 1);

    // --- The event loop. RunUserInterface works through the queue until QuitUserInterface is
    // called or the queue is empty; it gives the quit code, or -1 when the queue ran dry. ---
    void QueueEvent(int panel, int control, int event, int eventData1 = 0, int eventData2 = 0);
    void QueueAction(std::function<void()> action);  // e.g. find a panel, then Click it
    size_t PendingEvents() const { return events_.size(); }
    bool QuitCalled() const { return quitCalled_; }

    // --- Utilities. ---
    void SetSystemDate(int month, int day, int year);
    void SetProjectDir(const std::filesystem::path& dir) { projectDir_ = dir; }
    // Delay sleeps seconds * scale (default 1; 0 does not sleep at all).
    void SetDelayScale(double scale) { delayScale_ = scale; }
    double DelayTotal() const { return delayTotal_; }  // seconds asked for, before scaling
    // Called at every ProcessDrawEvents and Delay, as the windows take input there during a long
    // job: a test's gestures in the middle of one. Empty: none.
    void SetDrawHook(std::function<void()> hook) { drawHook_ = std::move(hook); }

  private:
    Panel* panelOf(int panel);
    const Panel* panelOf(int panel) const;
    Control* controlOf(int panel, int control, int& err);
    const Control* controlOf(int panel, int control, int& err) const;
    int lookup(int panel, int control, Control*& c);
    int storeValue(Control& c, const Value& value);
    int userGesture(int panel, int control, Control*& c);
    const Control* groupOf(int panel, const Control& c) const;
    bool dimmedWithGroup(int panel, const Control& c) const;
    bool groupHidden(int panel, const Control& c) const;
    void noteUnanswered(Popup& p);

    std::map<std::string, PanelDef> defs_;  // key: file + '\n' + number
    std::map<int, Panel> panels_;
    int nextHandle_ = 1;

    struct FileAnswer {
        bool cancel = false;
        std::filesystem::path path;
        std::optional<int> result;
    };
    std::deque<int> confirms_;
    std::deque<FileAnswer> files_;
    std::vector<Popup> popups_;
    int unanswered_ = 0;
    int unansweredLimit_ = 100;

    std::deque<std::function<void()>> events_;
    bool quitCalled_ = false;
    int quitCode_ = 0;

    std::filesystem::path projectDir_;
    std::optional<std::array<int, 3>> date_;
    double delayScale_ = 1.0;
    double delayTotal_ = 0.0;
    std::function<void()> drawHook_;
    int callbackDepth_ = 0;
    bool stopRequested_ = false;
    int stopPanel_ = 0;
    int quitCalls_ = 0;
};

}  // namespace ui

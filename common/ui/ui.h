// The panel runtime layer: panels, controls, callbacks, popups and the event loop, with the
// function names the tools are written against. Two backends implement it: Qt Widgets for
// people (qt_runtime.h) and a headless one for tests (headless_runtime.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ui {

// Events the tools act on.
enum Event {
    EVENT_COMMIT = 1,
    EVENT_LEFT_CLICK = 3,
    EVENT_RIGHT_CLICK = 5,
    EVENT_TIMER_TICK = 15,
};

// (panel, control, event, callback data, two event arguments); returns 0. Callbacks run one at
// a time: while one runs (its popups included), no other is called; a timer tick that falls
// due meanwhile is dropped, and the timer ticks again at its next interval.
using Callback = int (*)(int panel, int control, int event, void* callbackData, int eventData1,
                         int eventData2);

enum class ControlKind {
    CommandButton,   // commit on click; left and right clicks are reported too
    Numeric,         // editable number (int or double); commit when edited
    NumericDisplay,  // number shown, not editable
    String,          // one-line text entry; commit on Enter
    TextMessage,     // text shown, not editable
    TextBox,         // multi-line text; SetCtrlVal appends
    Led,             // on/off indicator
    Switch,          // on/off switch, value 0 or 1; commit when toggled
    Ring,            // drop-down of (label, int value) items; value is the selected item's value
    ListBox,         // list of (label, int value) items; commit on a click on any row, the
                     // selected one included, and on a move by keyboard
    Timer,           // sends EVENT_TIMER_TICK every interval while enabled, from the event
                     // loop only: never inside a popup or while another callback runs
    Decoration,      // frame or label with no value, only shown or hidden
};

using Value = std::variant<int, double, std::string>;

// One item of a Ring or ListBox.
struct ListItem {
    std::string label;
    int value = 0;
};

struct ControlDef {
    int id;            // the tool's control constant, e.g. PANEL_RECORDS
    const char* name;  // object name of the widget in the tool's Qt Designer file
    ControlKind kind;
    Callback callback = nullptr;
    // What the panel file gives a control before the tool touches it. Both backends apply
    // these at LoadPanel, so a panel's defaults are the same with and without windows.
    std::vector<ListItem> items = {};  // Ring, ListBox: replaces any items of the widget
    // Value; for a Ring or ListBox the selected item's value; for a Timer 0/1, whether it
    // starts enabled.
    std::optional<Value> initial = {};
    // The Decoration (a group box) that holds this control's widget in the panel file, or 0.
    // Dimming the group dims its members (ATTR_DIMMED reads 1) and hiding it keeps them from
    // a person's gestures, in both backends, as Qt does for a widget's children. 0: the
    // nearest enclosing control in the panel file, if any.
    int group = 0;
};

// One panel of a panel file ("flash.uir", panel 1): the controls the tool names.
struct PanelDef {
    std::string file;
    int number = 1;
    std::vector<ControlDef> controls;
    // The control whose commit the window's close button sends (the tool's quit control), so
    // closing the window does what quitting does; the window itself stays until the callback
    // discards it. Like a click, it sends nothing while the control is dimmed or hidden.
    // 0: the close button does nothing. (HeadlessRuntime::Close is the gesture in tests.)
    int closeControl = 0;
    // The panel's Qt Designer file (.ui) as text, which both backends read for what it gives
    // the controls: items and their values, ranges, decimals, groups, initial texts
    // (control_model.h). Empty: the definition alone. ui::panelFile gives one built in.
    std::string_view designer = {};
};

enum Attribute {
    ATTR_DIMMED,            // int 0/1
    ATTR_VISIBLE,           // int 0/1
    ATTR_MAX_ENTRY_LENGTH,  // int, String controls: bytes of UTF-8, never splitting a character
    ATTR_MAX_VALUE,         // number, Numeric controls
    ATTR_MIN_VALUE,         // number, Numeric controls
    ATTR_INTERVAL,          // double seconds, Timer controls; a short one is never made 0
    ATTR_ENABLED,           // int 0/1, Timer controls
    ATTR_TITLE,             // text, panels
};

// Results of the panel and control functions: 0 for success, negative for a failure.
enum Error {
    ERR_NONE = 0,
    ERR_BAD_PANEL = -1,    // no loaded panel has that handle
    ERR_BAD_CONTROL = -2,  // the panel has no such control
    ERR_WRONG_KIND = -3,   // the control has no such value or attribute
    ERR_NO_ITEM = -4,      // a list or ring has no item at that index or with that value
    ERR_LOAD = -5,         // the panel is not registered or its widgets do not match
};

// Button of a file popup. A save popup does not ask about replacing an existing file: the tool
// asks, once it knows the name is one it may write.
enum FileSelectButton { VAL_LOAD_BUTTON, VAL_SAVE_BUTTON, VAL_SELECT_BUTTON };
// The answer a question gives when the person just presses Enter.
enum ConfirmDefault { CONFIRM_DEFAULT_YES, CONFIRM_DEFAULT_NO };
// Results of FileSelectPopup.
enum { VAL_NO_FILE_SELECTED = 0, VAL_EXISTING_FILE_SELECTED = 1, VAL_NEW_FILE_SELECTED = 2 };

struct FileSelect {
    std::filesystem::path directory;  // where the popup starts
    std::string defaultFile;          // a pattern ("*.dat"), a name ("flashcar.dat"), or empty
    std::string typeList;             // "*.mv", "Calibrat.dat", or empty
    std::string title;
    FileSelectButton button = VAL_LOAD_BUTTON;
    bool restrictExtension = true;
    bool allowCancel = true;
    bool allowMakeDirectory = false;
};

class Runtime {
  public:
    virtual ~Runtime() = default;

    // Panels. LoadPanel gives a handle above 0, negative on failure; a panel must have been
    // registered with RegisterPanel first.
    virtual void RegisterPanel(const PanelDef& def) = 0;
    virtual int LoadPanel(int parent, const std::string& file, int number) = 0;
    // The callback data every callback of `panel` receives (the tool's state).
    virtual void SetCallbackData(int panel, void* data) = 0;
    virtual int DisplayPanel(int panel) = 0;
    virtual int InstallPopup(int panel) = 0;  // shows the panel as a modal dialog
    virtual int DiscardPanel(int panel) = 0;
    virtual int SetPanelAttribute(int panel, Attribute attr, const Value& value) = 0;
    virtual int RunUserInterface() = 0;  // until QuitUserInterface; gives its code
    virtual int QuitUserInterface(int code) = 0;

    // Controls. A TextBox appends on SetCtrlVal; a Ring or ListBox selects the item whose
    // value is given, and gives the selected item's value.
    virtual int SetValue(int panel, int control, const Value& value) = 0;
    virtual int GetValue(int panel, int control, Value& value) = 0;
    virtual int ResetTextBox(int panel, int control, const std::string& text) = 0;
    virtual int SetCtrlAttribute(int panel, int control, Attribute attr, const Value& value) = 0;
    virtual int GetCtrlAttribute(int panel, int control, Attribute attr, Value& value) = 0;

    // Lists and rings. index -1 appends; SetCtrlIndex with -1 leaves no item selected.
    virtual int InsertListItem(int panel, int control, int index, const std::string& label,
                               int value) = 0;
    virtual int ReplaceListItem(int panel, int control, int index, const std::string& label,
                                int value) = 0;
    virtual int ClearListCtrl(int panel, int control) = 0;
    virtual int GetNumListItems(int panel, int control, int& count) = 0;
    virtual int GetCtrlIndex(int panel, int control, int& index) = 0;
    virtual int SetCtrlIndex(int panel, int control, int index) = 0;
    virtual int GetLabelFromIndex(int panel, int control, int index, std::string& label) = 0;
    virtual int GetValueFromIndex(int panel, int control, int index, int& value) = 0;

    // Popups.
    virtual int MessagePopup(const std::string& title, const std::string& message) = 0;
    virtual int ConfirmPopup(const std::string& title, const std::string& question,
                             ConfirmDefault preset = CONFIRM_DEFAULT_YES) = 0;
    virtual int FileSelectPopup(const FileSelect& request, std::filesystem::path& chosen) = 0;

    // Utilities.
    virtual std::filesystem::path GetProjectDir() = 0;
    virtual void GetSystemDate(int& month, int& day, int& year) = 0;
    virtual void Delay(double seconds) = 0;
    // Lets the windows repaint during a long job inside a callback, without taking input.
    virtual void ProcessDrawEvents() = 0;
    // During a long job inside a callback the person's clicks and keys are dropped, never
    // replayed afterwards, except the window's close button and a click on the panel's close
    // control (PanelDef::closeControl), which ask the job to stop: true from such a request,
    // seen by ProcessDrawEvents or Delay, until the callback returns. A callback that does not
    // end the run on it gets the close control's commit when it returns, so the quit is not
    // lost.
    virtual bool StopRequested() = 0;

    // Typed conveniences over SetValue and GetValue.
    int SetCtrlVal(int panel, int control, int v) { return SetValue(panel, control, Value(v)); }
    int SetCtrlVal(int panel, int control, double v) { return SetValue(panel, control, Value(v)); }
    int SetCtrlVal(int panel, int control, const std::string& v) {
        return SetValue(panel, control, Value(v));
    }
    int SetCtrlVal(int panel, int control, const char* v) {
        return SetValue(panel, control, Value(std::string(v)));
    }
    int GetCtrlVal(int panel, int control, int& out);
    int GetCtrlVal(int panel, int control, double& out);
    int GetCtrlVal(int panel, int control, std::string& out);
};

// Number or text held in a Value, converted as the caller asks.
int asInt(const Value& v);
double asDouble(const Value& v);
std::string asText(const Value& v);

}  // namespace ui

/*
 * Runs panels in memory without windows, so that a test can load them, act as their user and read
 * the state back. Loading turns a registered definition into a panel with its own controls under a
 * new handle. Program calls find a control by handle and id and answer with an error code.
 * Gestures first check that a user could reach the control, then change its value and pass to
 * Fire, which runs the callback. Popups take answers queued beforehand, and queued events wait for
 * RunUserInterface. Discarded panels are marked rather than erased, so control pointers survive a
 * callback that discards their panel.
 */
#include "common/ui/headless_runtime.h"

#include <chrono>
#include <ctime>
#include <system_error>
#include <thread>

#include "common/program_folder.h"
#include "common/system.h"

namespace ui {

namespace {

// The line break keeps the two parts apart: file "a1" with number 2 and file "a" with number 12
// would otherwise both give "a12".
std::string defKey(const std::string& file, int number) {
    return file + '\n' + std::to_string(number);
}

using detail::isList;

// Text kinds must start with a string, not a number, because storeValue appends to a text box
// through std::get<std::string>, which throws on the other type.
Value emptyValue(ControlKind kind) {
    if (detail::isText(kind)) return Value(std::string());
    return Value(0);
}

}  // namespace

HeadlessRuntime::HeadlessRuntime() : projectDir_(qv::programFolder()) {}

// Registering the same file and number again replaces the definition for later loads; panels
// already loaded keep the controls they were built with.
void HeadlessRuntime::RegisterPanel(const PanelDef& def) {
    defs_[defKey(def.file, def.number)] = def;
}

// Parent 0 means no parent; any other parent must be a panel that is not discarded. Failures
// return before a handle is taken, so they leave no half-built panel behind. The model is built
// anew for each load, so two loads of one definition share no control state.
int HeadlessRuntime::LoadPanel(int parent, const std::string& file, int number) {
    auto it = defs_.find(defKey(file, number));
    if (it == defs_.end()) return ERR_LOAD;
    if (parent != 0 && !panelOf(parent)) return ERR_BAD_PANEL;
    PanelModel model = modelOf(it->second);
    if (!model.error.empty()) return ERR_LOAD;
    Panel p;
    p.file = file;
    p.number = number;
    p.parent = parent;
    p.closeControl = it->second.closeControl;
    for (ControlModel& m : model.controls) {
        Control c;
        // Assigns just the ValueRules base of the control. It has to come before storeValue below,
        // which applies these rules to the initial value.
        static_cast<ValueRules&>(c) = m.rules;
        c.def = std::move(m.def);
        c.group = m.group;
        c.value = emptyValue(c.def.kind);
        c.items = std::move(m.items);
        // A list with items starts on its first one. An initial value that matches no item leaves
        // this selection, since the result of storeValue is not looked at here.
        if (isList(c.def.kind) && !c.items.empty()) c.index = 0;
        if (m.initial) {
            // A timer's initial value is its on/off state: 0 loads it disabled, any other number
            // enabled.
            if (c.def.kind == ControlKind::Timer)
                c.enabled = asInt(*m.initial) != 0;
            else if (detail::hasValue(c.def.kind))
                storeValue(c, *m.initial);
        }
        p.controls.push_back(std::move(c));
    }
    int handle = nextHandle_++;
    panels_.emplace(handle, std::move(p));
    return handle;
}

namespace {

// The one lookup behind the const and the mutable accessors.
template <class Panels>
auto findPanel(Panels& panels, int panel) -> decltype(&panels.begin()->second) {
    // A discarded panel counts as missing, so calls with its old handle get ERR_BAD_PANEL although
    // its entry is still in the map.
    auto it = panels.find(panel);
    if (it == panels.end() || it->second.discarded) return nullptr;
    return &it->second;
}

template <class PanelT>
auto findControl(PanelT* p, int control, int& err) -> decltype(&p->controls.front()) {
    // Taking the panel lookup's result, null included, lets callers chain the two lookups and
    // still tell a bad panel from a bad control. Each path sets err, so callers need not
    // initialise it.
    if (!p) {
        err = ERR_BAD_PANEL;
        return nullptr;
    }
    // If two controls share an id, the first in definition order is found.
    for (auto& c : p->controls)
        if (c.def.id == control) {
            err = ERR_NONE;
            return &c;
        }
    err = ERR_BAD_CONTROL;
    return nullptr;
}

}  // namespace

HeadlessRuntime::Panel* HeadlessRuntime::panelOf(int panel) { return findPanel(panels_, panel); }

const HeadlessRuntime::Panel* HeadlessRuntime::panelOf(int panel) const {
    return findPanel(panels_, panel);
}

HeadlessRuntime::Control* HeadlessRuntime::controlOf(int panel, int control, int& err) {
    return findControl(panelOf(panel), control, err);
}

const HeadlessRuntime::Control* HeadlessRuntime::controlOf(int panel, int control, int& err) const {
    return findControl(panelOf(panel), control, err);
}

// Callers test the result as a condition, so ERR_NONE has to be zero. On an error c is null and
// must not be used.
int HeadlessRuntime::lookup(int panel, int control, Control*& c) {
    int err = ERR_NONE;
    c = controlOf(panel, control, err);
    return err;
}

void HeadlessRuntime::SetCallbackData(int panel, void* data) {
    if (Panel* p = panelOf(panel)) p->callbackData = data;
}

int HeadlessRuntime::DisplayPanel(int panel) {
    Panel* p = panelOf(panel);
    if (!p) return ERR_BAD_PANEL;
    p->displayed = true;
    p->visible = true;
    return ERR_NONE;
}

// Marks the panel as a popup and returns at once; it does not wait for the popup to be closed.
int HeadlessRuntime::InstallPopup(int panel) {
    Panel* p = panelOf(panel);
    if (!p) return ERR_BAD_PANEL;
    p->displayed = true;
    p->visible = true;
    p->popup = true;
    return ERR_NONE;
}

// Walks down the whole tree of child panels before marking the panel itself. Entries are marked
// and not erased, which keeps the loop's iterators valid through the recursion and lets PanelState
// still show the panel afterwards.
int HeadlessRuntime::DiscardPanel(int panel) {
    Panel* p = panelOf(panel);
    if (!p) return ERR_BAD_PANEL;
    // Child panels go with their parent, as windows do.
    for (auto& [h, child] : panels_)
        if (!child.discarded && child.parent == panel) DiscardPanel(h);
    p->discarded = true;
    p->displayed = false;
    return ERR_NONE;
}

int HeadlessRuntime::SetPanelAttribute(int panel, Attribute attr, const Value& value) {
    Panel* p = panelOf(panel);
    if (!p) return ERR_BAD_PANEL;
    switch (attr) {
        case ATTR_TITLE:
            p->title = asText(value);
            return ERR_NONE;
        case ATTR_VISIBLE:
            p->visible = asInt(value) != 0;
            return ERR_NONE;
        case ATTR_DIMMED:
            p->dimmed = asInt(value) != 0;
            return ERR_NONE;
        default:
            return ERR_WRONG_KIND;
    }
}

// Runs queued events until one asks to quit or none is left, and returns the quit code, or -1 when
// the queue ran dry. Events behind the quitting one stay queued: if the second of three quits, the
// third waits for the next run.
int HeadlessRuntime::RunUserInterface() {
    quitCalled_ = false;
    while (!quitCalled_ && !events_.empty()) {
        // The event leaves the queue before it runs, so an action that queues more work or starts
        // a nested run does not meet itself again.
        auto ev = std::move(events_.front());
        events_.pop_front();
        ev();
    }
    return quitCalled_ ? quitCode_ : -1;
}

// Only records the request; the loops in RunUserInterface and TickTimers notice it after the
// current callback returns. The running count lets Fire see a quit even if a loop has since reset
// quitCalled_.
int HeadlessRuntime::QuitUserInterface(int code) {
    quitCalled_ = true;
    ++quitCalls_;
    quitCode_ = code;
    return ERR_NONE;
}

// Shared by loading, SetValue and Enter, and fires no callback. A list selects the first item with
// the given value and keeps its old selection if there is none.
int HeadlessRuntime::storeValue(Control& c, const Value& value) {
    ControlKind k = c.def.kind;
    if (!detail::hasValue(k)) return ERR_WRONG_KIND;
    if (isList(k)) {
        int v = asInt(value);
        for (size_t i = 0; i < c.items.size(); ++i)
            if (c.items[i].value == v) {
                c.index = static_cast<int>(i);
                return ERR_NONE;
            }
        return ERR_NO_ITEM;
    }
    Value v = c.accept(value);
    // Setting a text box adds to its end: "ab" followed by "cd" holds "abcd". ResetTextBox is the
    // way to replace the text.
    if (k == ControlKind::TextBox)
        std::get<std::string>(c.value) += std::get<std::string>(v);
    else
        c.value = std::move(v);
    return ERR_NONE;
}

int HeadlessRuntime::SetValue(int panel, int control, const Value& value) {
    Control* c;
    if (int e = lookup(panel, control, c)) return e;
    return storeValue(*c, value);
}

int HeadlessRuntime::GetValue(int panel, int control, Value& value) {
    Control* c;
    if (int e = lookup(panel, control, c)) return e;
    if (!detail::hasValue(c->def.kind)) return ERR_WRONG_KIND;
    if (isList(c->def.kind)) {
        // With nothing selected there is no value to give, and the caller's variable stays as it
        // was.
        if (c->index < 0) return ERR_NO_ITEM;
        value = Value(c->items[c->index].value);
        return ERR_NONE;
    }
    value = c->value;
    return ERR_NONE;
}

int HeadlessRuntime::ResetTextBox(int panel, int control, const std::string& text) {
    Control* c;
    if (int e = lookup(panel, control, c)) return e;
    if (!detail::isText(c->def.kind)) return ERR_WRONG_KIND;
    c->value = c->accept(Value(text));
    return ERR_NONE;
}

int HeadlessRuntime::SetCtrlAttribute(int panel, int control, Attribute attr, const Value& given) {
    Control* c;
    if (int e = lookup(panel, control, c)) return e;
    if (!detail::takesAttribute(c->def.kind, attr)) return ERR_WRONG_KIND;
    // The switch below works on the adjusted value, so each case can rely on the attribute's range
    // without checking it again.
    const Value value = detail::attributeValue(attr, given);
    switch (attr) {
        case ATTR_DIMMED:
            c->dimmed = asInt(value) != 0;
            return ERR_NONE;
        case ATTR_VISIBLE:
            c->visible = asInt(value) != 0;
            return ERR_NONE;
        case ATTR_MAX_ENTRY_LENGTH:
            c->maxEntryLength = asInt(value);
            // Accepting the held value again applies the new limit to it at once, not just to
            // values set later. No callback is fired for the change.
            c->value = c->accept(c->value);
            return ERR_NONE;
        case ATTR_MAX_VALUE:
        case ATTR_MIN_VALUE:
            c->setLimit(attr == ATTR_MAX_VALUE, asDouble(value));
            c->value = c->accept(c->value);
            return ERR_NONE;
        case ATTR_INTERVAL:
            c->interval = asDouble(value);
            return ERR_NONE;
        case ATTR_ENABLED:
            c->enabled = asInt(value) != 0;
            return ERR_NONE;
        default:
            return ERR_WRONG_KIND;
    }
}

int HeadlessRuntime::GetCtrlAttribute(int panel, int control, Attribute attr, Value& value) {
    Control* c;
    if (int e = lookup(panel, control, c)) return e;
    if (!detail::takesAttribute(c->def.kind, attr)) return ERR_WRONG_KIND;
    switch (attr) {
        case ATTR_DIMMED:
            // Reports the effect of enclosing groups too, so a control whose own flag was set to 0
            // still reads 1 while its group is dimmed.
            value = Value(dimmedWithGroup(panel, *c) ? 1 : 0);
            return ERR_NONE;
        case ATTR_VISIBLE:
            value = Value(c->visible ? 1 : 0);
            return ERR_NONE;
        case ATTR_MAX_ENTRY_LENGTH:
            value = Value(c->maxEntryLength);
            return ERR_NONE;
        case ATTR_MAX_VALUE:
        case ATTR_MIN_VALUE: {
            const auto& lim = attr == ATTR_MAX_VALUE ? c->maxValue : c->minValue;
            // A limit that was never set has no number to report, so this is an error and the
            // caller's value is left alone.
            if (!lim) return ERR_WRONG_KIND;
            value = Value(*lim);
            return ERR_NONE;
        }
        case ATTR_INTERVAL:
            value = Value(c->interval);
            return ERR_NONE;
        case ATTR_ENABLED:
            value = Value(c->enabled ? 1 : 0);
            return ERR_NONE;
        default:
            return ERR_WRONG_KIND;
    }
}

int HeadlessRuntime::InsertListItem(int panel, int control, int index, const std::string& label,
                                    int value) {
    Control* c;
    if (int e = lookup(panel, control, c)) return e;
    if (!isList(c->def.kind)) return ERR_WRONG_KIND;
    int n = static_cast<int>(c->items.size());
    // Any index outside 0 to n, such as -1, appends.
    if (index < 0 || index > n) index = n;
    c->items.insert(c->items.begin() + index, ListItem{label, value});
    // With item 1 selected, inserting at 0 or 1 moves the selection to 2, while inserting at 2
    // leaves it at 1. A list without a selection gets its first item selected, whichever item was
    // inserted.
    if (c->index < 0)
        c->index = 0;
    else if (index <= c->index)
        ++c->index;  // the selected item stays selected
    return ERR_NONE;
}

int HeadlessRuntime::ReplaceListItem(int panel, int control, int index, const std::string& label,
                                     int value) {
    Control* c;
    if (int e = lookup(panel, control, c)) return e;
    if (!isList(c->def.kind)) return ERR_WRONG_KIND;
    if (index < 0 || index >= static_cast<int>(c->items.size())) return ERR_NO_ITEM;
    // The selection is a position, so replacing the selected item changes what GetValue returns
    // without a change of index.
    c->items[index] = ListItem{label, value};
    return ERR_NONE;
}

int HeadlessRuntime::ClearListCtrl(int panel, int control) {
    Control* c;
    if (int e = lookup(panel, control, c)) return e;
    if (!isList(c->def.kind)) return ERR_WRONG_KIND;
    c->items.clear();
    // Without this the index would point past the emptied list. At -1, GetValue answers
    // ERR_NO_ITEM and the next insertion selects the first item.
    c->index = -1;
    return ERR_NONE;
}

int HeadlessRuntime::GetNumListItems(int panel, int control, int& count) {
    Control* c;
    if (int e = lookup(panel, control, c)) return e;
    if (!isList(c->def.kind)) return ERR_WRONG_KIND;
    count = static_cast<int>(c->items.size());
    return ERR_NONE;
}

int HeadlessRuntime::GetCtrlIndex(int panel, int control, int& index) {
    Control* c;
    if (int e = lookup(panel, control, c)) return e;
    if (!isList(c->def.kind)) return ERR_WRONG_KIND;
    index = c->index;
    return ERR_NONE;
}

int HeadlessRuntime::SetCtrlIndex(int panel, int control, int index) {
    Control* c;
    if (int e = lookup(panel, control, c)) return e;
    if (!isList(c->def.kind)) return ERR_WRONG_KIND;
    // Here -1 is valid and clears the selection. The cast to int matters: compared with an
    // unsigned size, -1 would turn into a huge number and be refused.
    if (index < -1 || index >= static_cast<int>(c->items.size())) return ERR_NO_ITEM;
    c->index = index;
    return ERR_NONE;
}

int HeadlessRuntime::GetLabelFromIndex(int panel, int control, int index, std::string& label) {
    Control* c;
    if (int e = lookup(panel, control, c)) return e;
    if (!isList(c->def.kind)) return ERR_WRONG_KIND;
    if (index < 0 || index >= static_cast<int>(c->items.size())) return ERR_NO_ITEM;
    label = c->items[index].label;
    return ERR_NONE;
}

int HeadlessRuntime::GetValueFromIndex(int panel, int control, int index, int& value) {
    Control* c;
    if (int e = lookup(panel, control, c)) return e;
    if (!isList(c->def.kind)) return ERR_WRONG_KIND;
    if (index < 0 || index >= static_cast<int>(c->items.size())) return ERR_NO_ITEM;
    value = c->items[index].value;
    return ERR_NONE;
}

// The popup is recorded before the limit is checked, so it can still be looked up after the throw.
// A negative limit means none; a limit of 0 throws on the first unanswered popup.
void HeadlessRuntime::noteUnanswered(Popup& p) {
    p.unanswered = true;
    ++unanswered_;
    popups_.push_back(p);
    if (unansweredLimit_ >= 0 && unanswered_ > unansweredLimit_)
        throw PopupsExhausted("more unanswered popups than allowed; last: \"" + p.title + "\"");
}

int HeadlessRuntime::MessagePopup(const std::string& title, const std::string& message) {
    // A message needs no answer, so it takes nothing from the queues and does not count as
    // unanswered.
    popups_.push_back(Popup{PopupKind::Message, title, message, {}, 0, {}, false});
    return 0;
}

int HeadlessRuntime::ConfirmPopup(const std::string& title, const std::string& question,
                                  ConfirmDefault preset) {
    Popup p{PopupKind::Confirm, title, question, {}, 0, {}, false, preset};
    // Without a queued answer the result is 0, whatever the preset button; the preset is only
    // recorded with the popup.
    if (confirms_.empty()) {
        noteUnanswered(p);
        return 0;
    }
    // Any nonzero queued answer is reported as 1.
    p.result = confirms_.front() != 0 ? 1 : 0;
    confirms_.pop_front();
    popups_.push_back(p);
    return p.result;
}

int HeadlessRuntime::FileSelectPopup(const FileSelect& request, std::filesystem::path& chosen) {
    // The result starts as "no file selected", so a queued cancel needs no branch of its own and
    // leaves the caller's path untouched.
    Popup p{PopupKind::FileSelect, request.title, {}, request, VAL_NO_FILE_SELECTED, {}, false};
    if (files_.empty()) {
        noteUnanswered(p);
        return VAL_NO_FILE_SELECTED;
    }
    FileAnswer a = std::move(files_.front());
    files_.pop_front();
    if (!a.cancel) {
        std::error_code ec;
        // A result queued with the path wins; otherwise the disk decides between existing and new.
        // The error code keeps exists from throwing, and a path that cannot be examined counts as
        // new.
        p.result = a.result ? *a.result
                            : (std::filesystem::exists(a.path, ec) ? VAL_EXISTING_FILE_SELECTED
                                                                   : VAL_NEW_FILE_SELECTED);
        p.chosen = a.path;
        chosen = a.path;
    }
    popups_.push_back(p);
    return p.result;
}

std::filesystem::path HeadlessRuntime::GetProjectDir() { return projectDir_; }

void HeadlessRuntime::GetSystemDate(int& month, int& day, int& year) {
    // A date set with SetSystemDate takes the place of the clock, which makes results that depend
    // on the date repeatable.
    if (date_) {
        month = (*date_)[0];
        day = (*date_)[1];
        year = (*date_)[2];
        return;
    }
    const std::tm tm = qv::sys::localTime(std::time(nullptr));
    // std::tm counts months from 0 and years from 1900, so tm_mon 0 is month 1 and tm_year 100 is
    // the year 2000.
    month = tm.tm_mon + 1;
    day = tm.tm_mday;
    year = tm.tm_year + 1900;
}

void HeadlessRuntime::Delay(double seconds) {
    if (seconds <= 0) return;
    // The total counts the time asked for, not the time slept: Delay(2) at a scale of 0.1 adds 2
    // and sleeps 0.2 seconds, and at a scale of 0 it does not sleep. The draw hook runs either
    // way.
    delayTotal_ += seconds;
    double s = seconds * delayScale_;
    if (s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(s));
    if (drawHook_) drawHook_();
}

void HeadlessRuntime::ProcessDrawEvents() {
    if (drawHook_) drawHook_();
}

void HeadlessRuntime::QueueConfirm(int answer) { confirms_.push_back(answer); }

void HeadlessRuntime::QueueFile(const std::filesystem::path& path, std::optional<int> result) {
    files_.push_back(FileAnswer{false, path, result});
}

void HeadlessRuntime::QueueFileCancel() { files_.push_back(FileAnswer{true, {}, {}}); }

// Also restarts the count held against the unanswered limit. Answers still queued are kept.
void HeadlessRuntime::ClearPopups() {
    popups_.clear();
    unanswered_ = 0;
}

int HeadlessRuntime::FindPanel(const std::string& file, int number) const {
    // Handles grow with each load and the map is ordered by them, so walking backwards finds the
    // latest panel still open when a definition was loaded more than once.
    for (auto it = panels_.rbegin(); it != panels_.rend(); ++it)
        if (!it->second.discarded && it->second.file == file && it->second.number == number)
            return it->first;
    return -1;
}

const HeadlessRuntime::Panel* HeadlessRuntime::PanelState(int panel) const {
    // Searches the map directly instead of through panelOf, so a test can also inspect a panel
    // after it was discarded.
    auto it = panels_.find(panel);
    return it == panels_.end() ? nullptr : &it->second;
}

Value HeadlessRuntime::Val(int panel, int control) const {
    const Control& c = Ctrl(panel, control);
    if (!isList(c.def.kind)) return c.value;
    // Unlike GetValue, a list without a selection gives 0 here, which looks the same as a selected
    // item whose value is 0.
    return Value(c.index >= 0 ? c.items[c.index].value : 0);
}

const HeadlessRuntime::Control& HeadlessRuntime::Ctrl(int panel, int control) const {
    int err;
    const Control* c = controlOf(panel, control, err);
    // Throws where the program's calls return a code, as the returned reference has no way to say
    // "none". A discarded panel ends up here too.
    if (!c)
        throw std::out_of_range("no control " + std::to_string(control) + " on panel " +
                                std::to_string(panel));
    return *c;
}

// Runs the control's callback and returns its result, or an error code if there is nothing to run.
// It does not check whether the control is dimmed or hidden; that is up to the gesture methods.
int HeadlessRuntime::Fire(int panel, int control, int event, int eventData1, int eventData2) {
    Control* c;
    if (int e = lookup(panel, control, c)) return e;
    Callback cb = c->def.callback;
    if (!cb) return ERR_WRONG_KIND;
    // Counts nested callbacks. Being a destructor, the countdown also happens when a callback
    // throws, as an exhausted popup limit makes it do; otherwise later gestures would be refused
    // as if a job were still running. Leaving the outermost callback drops a pending stop request.
    struct Depth {
        HeadlessRuntime& rt;
        explicit Depth(HeadlessRuntime& r) : rt(r) { ++rt.callbackDepth_; }
        ~Depth() {
            if (--rt.callbackDepth_ == 0) rt.stopRequested_ = false;
        }
    };
    const int quitsBefore = quitCalls_;
    int result = 0;
    {
        Depth depth(*this);
        result = cb(panel, control, event, panelOf(panel)->callbackData, eventData1, eventData2);
        // The request has to be read inside this block, since the destructor of depth clears it.
        // Nested callbacks leave it to the outermost one.
        if (callbackDepth_ > 1 || !stopRequested_) return result;
    }
    // A quit asked during the job that did not end the run on it is carried out now.
    if (quitCalls_ == quitsBefore) Close(stopPanel_);
    return result;
}

// Decides whether a user could act on the control now: it, its groups and its panel must be
// visible and not dimmed. On ERR_NONE the caller goes on to change the value and fire.
int HeadlessRuntime::userGesture(int panel, int control, Control*& c) {
    if (int e = lookup(panel, control, c)) return e;
    const Panel* p = panelOf(panel);
    if (!c->visible || dimmedWithGroup(panel, *c) || groupHidden(panel, *c) || !p->visible ||
        p->dimmed)
        return ERR_WRONG_KIND;
    // Even a noted stop request returns ERR_WRONG_KIND, so the caller does not start the close
    // callback inside the running one. Fire takes the request up when the outermost callback
    // returns.
    if (callbackDepth_ > 0) {
        // A long job runs: only quitting gets through, as a request to stop.
        if (control == p->closeControl) {
            stopRequested_ = true;
            stopPanel_ = panel;
        }
        return ERR_WRONG_KIND;
    }
    return ERR_NONE;
}

const HeadlessRuntime::Control* HeadlessRuntime::groupOf(int panel, const Control& c) const {
    // Group 0 means none. A group id that is not on the panel, or a control named as its own
    // group, also ends the walk.
    if (c.group == 0) return nullptr;
    int err;
    const Control* g = controlOf(panel, c.group, err);
    return g != &c ? g : nullptr;
}

// Groups enclose one another as widgets do; a panel file cannot make a cycle, a definition
// could, so the walk is bounded.
bool HeadlessRuntime::dimmedWithGroup(int panel, const Control& c) const {
    // Starts at the control itself and so covers its own flag and up to 63 groups around it. A
    // cycle with nothing dimmed ends at the bound and gives false.
    const Control* g = &c;
    for (int depth = 0; g && depth < 64; ++depth, g = groupOf(panel, *g))
        if (g->dimmed) return true;
    return false;
}

bool HeadlessRuntime::groupHidden(int panel, const Control& c) const {
    // Starts at the group, not at the control, whose own visible flag userGesture tests
    // separately.
    const Control* g = groupOf(panel, c);
    for (int depth = 0; g && depth < 64; ++depth, g = groupOf(panel, *g))
        if (!g->visible) return true;
    return false;
}

// A click arrives as two events, the left click and then the commit. Only the result of the commit
// is returned.
int HeadlessRuntime::Click(int panel, int control) {
    Control* c;
    if (int e = userGesture(panel, control, c)) return e;
    if (!c->def.callback) return ERR_NONE;
    Fire(panel, control, EVENT_LEFT_CLICK);
    // The left-click callback may have discarded the panel.
    if (!panelOf(panel)) return ERR_NONE;
    return Fire(panel, control, EVENT_COMMIT);
}

int HeadlessRuntime::RightClick(int panel, int control) {
    Control* c;
    if (int e = userGesture(panel, control, c)) return e;
    if (!c->def.callback) return ERR_NONE;
    return Fire(panel, control, EVENT_RIGHT_CLICK);
}

int HeadlessRuntime::Choose(int panel, int control, int index) {
    Control* c;
    if (int e = userGesture(panel, control, c)) return e;
    // SetCtrlIndex would take -1 as "no selection", so it has to be refused before that call.
    if (index < 0) return ERR_NO_ITEM;  // a person picks an item, never none
    // The selection changes before the callback runs, so the callback reads the new item. Choosing
    // the item already selected commits as well.
    if (int e = SetCtrlIndex(panel, control, index)) return e;
    return c->def.callback ? Fire(panel, control, EVENT_COMMIT) : ERR_NONE;
}

int HeadlessRuntime::Enter(int panel, int control, const Value& value) {
    Control* c;
    if (int e = userGesture(panel, control, c)) return e;
    // storeValue appends to a text box, so without clearing it first, entering "x" over "abc"
    // would give "abcx".
    if (c->def.kind == ControlKind::TextBox) c->value = Value(std::string());  // typed anew
    if (int e = storeValue(*c, value)) return e;
    return c->def.callback ? Fire(panel, control, EVENT_COMMIT) : ERR_NONE;
}

int HeadlessRuntime::Toggle(int panel, int control) {
    Control* c;
    if (int e = userGesture(panel, control, c)) return e;
    if (c->def.kind != ControlKind::Switch) return ERR_WRONG_KIND;
    c->value = Value(asInt(c->value) ? 0 : 1);
    return c->def.callback ? Fire(panel, control, EVENT_COMMIT) : ERR_NONE;
}

// Acts as the user pressing the panel's close control; the panel itself is discarded only if the
// callback does so. A panel without a close control ignores it. While a callback runs, this
// becomes a stop request through userGesture.
int HeadlessRuntime::Close(int panel) {
    const Panel* p = panelOf(panel);
    if (!p) return ERR_BAD_PANEL;
    if (p->closeControl == 0) return ERR_NONE;
    Control* c;
    if (int e = userGesture(panel, p->closeControl, c)) return e;
    return c->def.callback ? Fire(panel, p->closeControl, EVENT_COMMIT) : ERR_NONE;
}

bool HeadlessRuntime::Tick(int panel, int control) {
    Control* c;
    // The lookup has to come first, as the other tests use the control it finds. Ticks skip
    // userGesture, so dimming a timer or running a callback does not hold them back, and the
    // interval plays no part.
    if (lookup(panel, control, c) || c->def.kind != ControlKind::Timer || !c->enabled ||
        !c->def.callback)
        return false;
    Fire(panel, control, EVENT_TIMER_TICK);
    return true;
}

// Ticks the timers without waiting and returns how many callbacks ran. With two enabled timers,
// three rounds give 6; if the first tick of round two quits, the result is 3.
int HeadlessRuntime::TickTimers(int rounds) {
    quitCalled_ = false;
    int delivered = 0;
    for (int r = 0; r < rounds && !quitCalled_; ++r) {
        // Collect first: a tick may load or discard panels.
        std::vector<std::pair<int, int>> timers;
        for (auto& [h, p] : panels_)
            if (!p.discarded)
                for (Control& c : p.controls)
                    if (c.def.kind == ControlKind::Timer) timers.emplace_back(h, c.def.id);
        // A timer whose panel was discarded earlier in the round fails the lookup in Tick and is
        // not counted. Timers of a panel loaded during the round join in the next one.
        for (auto [h, id] : timers) {
            if (quitCalled_) break;
            if (Tick(h, id)) ++delivered;
        }
    }
    return delivered;
}

void HeadlessRuntime::QueueEvent(int panel, int control, int event, int eventData1,
                                 int eventData2) {
    // The numbers are copied, and the control is looked up only when the event runs. If its panel
    // is gone by then, Fire returns an error and the event is dropped.
    events_.push_back([=, this] { Fire(panel, control, event, eventData1, eventData2); });
}

void HeadlessRuntime::QueueAction(std::function<void()> action) {
    events_.push_back(std::move(action));
}

void HeadlessRuntime::SetSystemDate(int month, int day, int year) {
    // Kept in the order month, day, year, which GetSystemDate reads back by position.
    date_ = std::array<int, 3>{month, day, year};
}

}  // namespace ui

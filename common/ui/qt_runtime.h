// The panel runtime on Qt Widgets: a panel is the widget a tool's factory builds from its Qt
// Designer file; controls are found by object name. The parts live apart: the registry of
// panels, binding and the event loop here (qt_runtime.cpp); one adapter per kind of control,
// the value cache and the repaint throttle in qt_controls.h; popups and the file dialog in
// qt_popups.cpp.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ui/ui.h"

class QApplication;
class QEvent;
class QEventLoop;
class QObject;
class QWidget;

namespace ui {

struct PanelModel;

namespace qt {
class Control;
class ItemList;
class Repainter;
struct Context;
}  // namespace qt

class QtRuntime : public Runtime {
  public:
    // Uses the running QApplication, or makes one from the program's arguments (argc must
    // outlive the runtime, as Qt requires). Without a display the runtime does not start.
    QtRuntime(int& argc, char** argv);
    ~QtRuntime() override;
    QtRuntime(const QtRuntime&) = delete;
    QtRuntime& operator=(const QtRuntime&) = delete;

    // False when no display could be found; the tool then ends with -1.
    bool Started() const { return started_; }

    // The widget of panel `number` of `file`, built fresh at every LoadPanel; the factory
    // usually sets up a Designer class: `auto* w = new QWidget; ui.setupUi(w); return w;`.
    void RegisterWidgetFactory(const std::string& file, int number,
                               std::function<QWidget*()> factory);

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

    // For tests and for tools' Qt front-ends.
    QWidget* PanelWidget(int panel) const;                 // nullptr for an unknown panel
    QObject* ControlObject(int panel, int control) const;  // the widget, or the QTimer
    // Minimum time between two repaints during a long job (default 50 ms).
    void SetRepaintInterval(int milliseconds);
    // Repaints done so far by the throttle (SetValue, ProcessDrawEvents).
    int RepaintCount() const;

    struct Impl;  // the event filter, opaque to users of this header

  private:
    struct Panel;
    friend struct Impl;

    // Where each call finds its control: the registry of loaded panels.
    Panel* panelOf(int panel) const;
    qt::Control* controlOf(int panel, int control, int& err) const;
    qt::ItemList* itemsOf(int panel, int control, int& err) const;
    bool bind(Panel& p, int handle, qt::Control& c);
    void fill(int handle, const PanelModel& model);
    // Callbacks: one at a time, none inside a popup or a repaint.
    void dispatch(int panel, int control, int event, int d1 = 0, int d2 = 0);
    void closeRequested(int panel);
    // A person's gesture while a long job repaints: dropped; true when it was eaten.
    bool duringJob(QObject* o, QEvent* e);
    void askStop(int panel, int control);
    void repaintIfDue();
    void flush();
    // The window a popup is placed over: the active one, else the panel shown last.
    QWidget* popupParent() const;

    std::unique_ptr<QApplication> ownApp_;
    bool started_ = false;
    std::map<std::string, PanelDef> defs_;
    std::map<std::string, std::function<QWidget*()>> factories_;
    std::map<int, std::unique_ptr<Panel>> panels_;
    int nextHandle_ = 1;

    QEventLoop* loop_ = nullptr;
    bool quitPending_ = false;
    int quitCode_ = 0;

    std::unique_ptr<qt::Context> cx_;
    int popupDepth_ = 0;  // popups open (MessagePopup and the like)
    bool stopRequested_ = false;
    int stopPanel_ = 0;       // the panel whose quit was asked during a long job
    bool quitAsked_ = false;  // QuitUserInterface was called by the callback running
    std::unique_ptr<QObject> filter_;
    std::unique_ptr<qt::Repainter> repainter_;
};

}  // namespace ui

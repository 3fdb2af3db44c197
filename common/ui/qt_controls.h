// The Qt backend's controls: one small adapter per kind of control, over the widget of the
// panel file, with the model's rules (control_model.h) for every value it takes. QtRuntime
// keeps the panels and the event loop and hands each control call to its adapter.
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/control_model.h"
#include "common/ui/ui.h"

namespace ui::qt {

class Repainter;

// What the adapters share with the runtime.
struct Context {
    // Set while the runtime itself changes a widget: Qt's signals then send no commit.
    bool settingFromCode = false;
    int callbackDepth = 0;        // callbacks running
    QElapsedTimer callbackClock;  // since the outermost callback running began
    Repainter* repainter = nullptr;
};

// Sets Context::settingFromCode for a scope, and restores it after.
class FromCode {
  public:
    explicit FromCode(Context& cx) : cx_(cx), was_(cx.settingFromCode) {
        cx_.settingFromCode = true;
    }
    ~FromCode() { cx_.settingFromCode = was_; }
    FromCode(const FromCode&) = delete;
    FromCode& operator=(const FromCode&) = delete;

  private:
    Context& cx_;
    bool was_;
};

// The items of a Ring (QComboBox) or ListBox (QListWidget): the one place the two differ.
class ItemList {
  public:
    virtual ~ItemList() = default;
    virtual int count() const = 0;
    virtual void insert(int index, const std::string& label, int value) = 0;  // 0..count
    virtual void replace(int index, const std::string& label, int value) = 0;
    virtual void clear() = 0;
    virtual std::string label(int index) const = 0;
    virtual int value(int index) const = 0;
    virtual int current() const = 0;  // -1: none
    virtual void select(int index) = 0;
};

class Control {
  public:
    Control(const ControlModel& model, int panel, Context& cx)
        : def(model.def), rules(model.rules), panel(panel), cx_(cx) {}
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // Finds and checks the widget of the control, connects the person's gestures to
    // `commit`; false when the panel file does not fit.
    virtual bool bind(QWidget* w, std::function<void()> commit) = 0;

    virtual int set(const Value&) { return ERR_WRONG_KIND; }
    virtual int get(Value&) { return ERR_WRONG_KIND; }
    virtual int reset(const std::string&) { return ERR_WRONG_KIND; }  // ResetTextBox
    virtual int setAttribute(Attribute attr, const Value& v);
    virtual int getAttribute(Attribute attr, Value& v);
    virtual ItemList* items() { return nullptr; }
    virtual void start() {}  // the panel is loaded (a timer starts ticking if enabled)
    virtual void stop() {}   // the panel goes
    // Writes a value kept for the next repaint to the widget.
    void paint() {
        FromCode quiet(cx_);
        show();
    }
    virtual QObject* object() const { return widget.data(); }
    QWidget* widgetOf() const { return widget.data(); }

    const ControlDef def;
    ValueRules rules;
    const int panel;
    bool dirty = false;      // a value waits for the next repaint
    bool mouseDown = false;  // a mouse button is held on the control

  protected:
    virtual void show() {}
    // A value kept here reaches the widget at the next repaint: cheap, since a long job sets
    // a counter for every record.
    void defer();
    Context& cx_;
    QPointer<QWidget> widget;
};

// The adapter of a control of the model's kind, or nullptr for a kind without one.
std::unique_ptr<Control> makeControl(const ControlModel& model, int panel, Context& cx);

// Repaints during a long job, at most every interval, writing the values kept for it first.
class Repainter {
  public:
    Repainter(QObject* owner, const Context& cx) : owner_(owner), cx_(cx) {}
    void markDirty(Control& c);
    void forget(int panel);  // the panel's controls go
    void flush();            // every kept value to its widget
    void repaintIfDue();     // flush and let Qt paint, without taking input
    bool painting() const { return painting_; }
    void setInterval(int ms) { intervalMs_ = ms; }
    int count() const { return repaints_; }

  private:
    QObject* owner_;
    const Context& cx_;
    std::vector<Control*> dirty_;
    QElapsedTimer last_;
    int intervalMs_ = 50;
    int repaints_ = 0;
    bool painting_ = false;
};

}  // namespace ui::qt

#include "common/ui/qt_runtime.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QEvent>
#include <QEventLoop>
#include <QMouseEvent>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "common/program_folder.h"
#include "common/textfile.h"
#include "common/ui/control_model.h"
#include "common/ui/display.h"
#include "common/ui/qt_controls.h"
#include "common/version.h"

namespace ui {

namespace {

const char* const kPanelProp = "qorventPanel";
const char* const kControlProp = "qorventControl";
const char* const kPanelWindowProp = "qorventPanelWindow";

std::string defKey(const std::string& file, int number) {
    return file + '\n' + std::to_string(number);
}

}  // namespace

struct QtRuntime::Panel {
    std::string file;
    int number = 0;
    int parent = 0;
    int closeControl = 0;  // committed by the window's close button; 0: the button is ignored
    QPointer<QWidget> widget;
    void* data = nullptr;
    std::vector<std::unique_ptr<qt::Control>> controls;
};

// Turns mouse presses on bound controls into click events, and keeps the window manager's
// close button from destroying a panel behind the tool's back (the tools end through their
// own quit controls).
struct QtRuntime::Impl : QObject {
    explicit Impl(QtRuntime* rt) : rt_(rt) {}

    bool eventFilter(QObject* o, QEvent* e) override {
        if (rt_->repainter_->painting()) return rt_->duringJob(o, e);
        if (e->type() == QEvent::Close && o->property(kPanelWindowProp).isValid()) {
            // The window stays; the tool's own close control decides what closing does.
            e->ignore();
            rt_->closeRequested(o->property(kPanelWindowProp).toInt());
            return true;
        }
        const bool press =
            e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick;
        if (!press && e->type() != QEvent::MouseButtonRelease) return false;
        QVariant pv = o->property(kPanelProp), cv = o->property(kControlProp);
        if (!pv.isValid() || !cv.isValid()) return false;
        int err;
        qt::Control* c = rt_->controlOf(pv.toInt(), cv.toInt(), err);
        if (!c || !c->widgetOf() || !c->widgetOf()->isEnabled()) return false;
        c->mouseDown = press;
        if (!press) return false;
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton)
            rt_->dispatch(pv.toInt(), cv.toInt(), EVENT_LEFT_CLICK);
        else if (me->button() == Qt::RightButton)
            rt_->dispatch(pv.toInt(), cv.toInt(), EVENT_RIGHT_CLICK);
        return false;
    }

    QtRuntime* rt_;
};

QtRuntime::QtRuntime(int& argc, char** argv) : cx_(std::make_unique<qt::Context>()) {
    if (!QCoreApplication::instance()) {
        // Qt aborts the process when it finds no display; the tools say so and end with -1.
        if (const std::optional<std::string> why = noDisplay()) {
            const std::string program =
                argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "qorvent";
            std::fprintf(stderr,
                         "%s: there is no display for its window (%s): start it from the "
                         "desktop; qorvent runs the jobs on files without a window\n",
                         program.c_str(), why->c_str());
            return;
        }
        ownApp_ = std::make_unique<QApplication>(argc, argv);
        // Files keep the full stop whatever the user's locale; the windows still show Qt's.
        qv::keepNumbersInCLocale();
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    // Popups may come and go before any panel is shown; closing one must not end the run.
    QApplication::setQuitOnLastWindowClosed(false);
    // The desktop shows it after each window's title: "QORVENT Flash card reader — QORVENT 1.0".
    QGuiApplication::setApplicationDisplayName(
        QString::fromStdString("QORVENT " + qv::suiteVersion()));
    filter_ = std::make_unique<Impl>(this);
    repainter_ = std::make_unique<qt::Repainter>(filter_.get(), *cx_);
    cx_->repainter = repainter_.get();
    started_ = true;
}

QtRuntime::~QtRuntime() {
    cx_->repainter = nullptr;
    for (auto& [h, p] : panels_)
        if (p->widget && !p->widget->parent()) delete p->widget.data();
    panels_.clear();
    repainter_.reset();
    filter_.reset();
}

void QtRuntime::RegisterWidgetFactory(const std::string& file, int number,
                                      std::function<QWidget*()> factory) {
    factories_[defKey(file, number)] = std::move(factory);
}

void QtRuntime::RegisterPanel(const PanelDef& def) { defs_[defKey(def.file, def.number)] = def; }

// --- The registry. ---

QtRuntime::Panel* QtRuntime::panelOf(int panel) const {
    auto it = panels_.find(panel);
    return it == panels_.end() ? nullptr : it->second.get();
}

qt::Control* QtRuntime::controlOf(int panel, int control, int& err) const {
    Panel* p = panelOf(panel);
    if (!p) {
        err = ERR_BAD_PANEL;
        return nullptr;
    }
    for (auto& c : p->controls)
        if (c->def.id == control) {
            err = ERR_NONE;
            return c.get();
        }
    err = ERR_BAD_CONTROL;
    return nullptr;
}

qt::ItemList* QtRuntime::itemsOf(int panel, int control, int& err) const {
    qt::Control* c = controlOf(panel, control, err);
    if (!c) return nullptr;
    qt::ItemList* items = c->items();
    if (!items) err = ERR_WRONG_KIND;
    return items;
}

// --- Loading: binding the controls to the widgets, then what the model gives them. ---

bool QtRuntime::bind(Panel& p, int handle, qt::Control& c) {
    const int id = c.def.id;
    if (c.def.kind == ControlKind::Timer)
        return c.bind(p.widget, [this, handle, id] { dispatch(handle, id, EVENT_TIMER_TICK); });
    QWidget* w = p.widget->findChild<QWidget*>(QString::fromUtf8(c.def.name));
    if (!w) {
        qWarning("panel %s %d: no widget named \"%s\"", p.file.c_str(), p.number, c.def.name);
        return false;
    }
    auto commit = [this, handle, id] {
        if (!cx_->settingFromCode) dispatch(handle, id, EVENT_COMMIT);
    };
    if (!c.bind(w, commit)) {
        qWarning("panel %s %d: widget \"%s\" is a %s, not of the control's kind", p.file.c_str(),
                 p.number, c.def.name, w->metaObject()->className());
        return false;
    }
    if (c.def.callback) {
        // Clicks anywhere on the control, its inner editor included, reach the callback.
        QList<QWidget*> targets = w->findChildren<QWidget*>();
        targets.prepend(w);
        for (QWidget* t : targets) {
            t->setProperty(kPanelProp, handle);
            t->setProperty(kControlProp, id);
            t->installEventFilter(filter_.get());
            t->setContextMenuPolicy(Qt::PreventContextMenu);
        }
    }
    return true;
}

// What the model gives the controls overrides what the widgets hold.
void QtRuntime::fill(int handle, const PanelModel& model) {
    qt::FromCode quiet(*cx_);
    auto& controls = panels_[handle]->controls;
    for (size_t i = 0; i < controls.size(); ++i) {
        qt::Control& c = *controls[i];
        const ControlModel& m = model.controls[i];
        if (qt::ItemList* items = c.items(); items && m.hasItems) {
            items->clear();
            for (const ListItem& it : m.items) items->insert(items->count(), it.label, it.value);
        }
        if (m.initial && c.def.kind != ControlKind::Timer) c.set(*m.initial);
        c.start();
    }
}

int QtRuntime::LoadPanel(int parent, const std::string& file, int number) {
    if (!started_) return ERR_LOAD;
    const std::string key = defKey(file, number);
    auto d = defs_.find(key);
    auto f = factories_.find(key);
    if (d == defs_.end() || f == factories_.end()) return ERR_LOAD;
    Panel* parentPanel = nullptr;
    if (parent != 0 && !(parentPanel = panelOf(parent))) return ERR_BAD_PANEL;
    const PanelModel model = modelOf(d->second);
    if (!model.error.empty()) {
        qWarning("panel %s %d: %s", file.c_str(), number, model.error.c_str());
        return ERR_LOAD;
    }
    QWidget* w = f->second();
    if (!w) return ERR_LOAD;
    // A child panel is a window of its own, kept above its parent.
    if (parentPanel && parentPanel->widget) w->setParent(parentPanel->widget, Qt::Dialog);
    const int handle = nextHandle_;
    auto p = std::make_unique<Panel>();
    p->file = file;
    p->number = number;
    p->parent = parent;
    p->closeControl = d->second.closeControl;
    p->widget = w;
    for (const ControlModel& m : model.controls) {
        std::unique_ptr<qt::Control> c = qt::makeControl(m, handle, *cx_);
        if (!c || !bind(*p, handle, *c)) {
            delete w;
            return ERR_LOAD;
        }
        p->controls.push_back(std::move(c));
    }
    w->setProperty(kPanelWindowProp, handle);
    w->installEventFilter(filter_.get());
    ++nextHandle_;
    panels_.emplace(handle, std::move(p));
    fill(handle, model);
    return handle;
}

void QtRuntime::SetCallbackData(int panel, void* data) {
    if (Panel* p = panelOf(panel)) p->data = data;
}

int QtRuntime::DisplayPanel(int panel) {
    Panel* p = panelOf(panel);
    if (!p || !p->widget) return ERR_BAD_PANEL;
    flush();
    p->widget->show();
    p->widget->raise();
    p->widget->activateWindow();
    return ERR_NONE;
}

int QtRuntime::InstallPopup(int panel) {
    Panel* p = panelOf(panel);
    if (!p || !p->widget) return ERR_BAD_PANEL;
    // Modal but not blocking: the popup's own callbacks run from the main event loop.
    p->widget->setWindowModality(Qt::ApplicationModal);
    return DisplayPanel(panel);
}

int QtRuntime::DiscardPanel(int panel) {
    Panel* p = panelOf(panel);
    if (!p) return ERR_BAD_PANEL;
    std::vector<int> children;
    for (auto& [h, q] : panels_)
        if (q->parent == panel) children.push_back(h);
    for (int h : children) DiscardPanel(h);

    repainter_->forget(panel);
    QPointer<QWidget> w = p->widget;
    for (auto& c : p->controls) c->stop();
    panels_.erase(panel);
    if (w) {
        w->hide();
        // A callback of this very panel may be running: let Qt finish with it first.
        if (cx_->callbackDepth > 0 || repainter_->painting())
            w->deleteLater();
        else
            delete w.data();
    }
    return ERR_NONE;
}

int QtRuntime::SetPanelAttribute(int panel, Attribute attr, const Value& value) {
    Panel* p = panelOf(panel);
    if (!p || !p->widget) return ERR_BAD_PANEL;
    switch (attr) {
        case ATTR_TITLE:
            p->widget->setWindowTitle(QString::fromStdString(asText(value)));
            return ERR_NONE;
        case ATTR_VISIBLE:
            p->widget->setVisible(asInt(value) != 0);
            return ERR_NONE;
        case ATTR_DIMMED:
            p->widget->setEnabled(asInt(value) == 0);
            return ERR_NONE;
        default:
            return ERR_WRONG_KIND;
    }
}

// --- The event loop and the callbacks. ---

int QtRuntime::RunUserInterface() {
    if (!started_) return -1;
    flush();
    if (!quitPending_) {
        QEventLoop loop;
        QEventLoop* outer = loop_;
        loop_ = &loop;
        loop.exec();
        loop_ = outer;
    }
    quitPending_ = false;
    return quitCode_;
}

int QtRuntime::QuitUserInterface(int code) {
    quitCode_ = code;
    quitAsked_ = true;
    if (loop_)
        loop_->exit(code);
    else
        quitPending_ = true;  // asked before the loop runs: it returns at once
    return ERR_NONE;
}

void QtRuntime::closeRequested(int panel) {
    Panel* p = panelOf(panel);
    if (!p || p->closeControl == 0) return;
    // As a click on the control would: not while it is dimmed or hidden.
    int err;
    qt::Control* c = controlOf(panel, p->closeControl, err);
    QWidget* w = c ? c->widgetOf() : nullptr;
    if (!w || !w->isEnabled() || w->isHidden()) return;
    dispatch(panel, p->closeControl, EVENT_COMMIT);
}

// While a long job repaints, the filter sees every event of the application: a person's gestures
// are eaten, so that none is replayed when the job ends, and quitting asks the job to stop.
bool QtRuntime::duringJob(QObject* o, QEvent* e) {
    if (e->type() == QEvent::Close && o->property(kPanelWindowProp).isValid()) {
        e->ignore();
        const int panel = o->property(kPanelWindowProp).toInt();
        if (Panel* p = panelOf(panel)) askStop(panel, p->closeControl);
        return true;
    }
    // A window hands its input on to its widgets, where it is eaten.
    if (!o->isWidgetType()) return false;
    const QEvent::Type t = e->type();
    if (!e->isInputEvent() && t != QEvent::Shortcut && t != QEvent::DragEnter &&
        t != QEvent::DragMove && t != QEvent::Drop)
        return false;
    if (t == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        QVariant pv = o->property(kPanelProp), cv = o->property(kControlProp);
        if (pv.isValid() && cv.isValid()) askStop(pv.toInt(), cv.toInt());
    }
    return true;
}

void QtRuntime::askStop(int panel, int control) {
    Panel* p = panelOf(panel);
    if (!p || control == 0 || p->closeControl != control) return;
    int err;
    qt::Control* c = controlOf(panel, control, err);
    QWidget* w = c ? c->widgetOf() : nullptr;
    if (w && w->isEnabled() && !w->isHidden()) {
        stopRequested_ = true;
        stopPanel_ = panel;
    }
}

void QtRuntime::dispatch(int panel, int control, int event, int d1, int d2) {
    // Callbacks run one at a time: none while a long job lets the windows repaint, and none
    // inside another callback, whose popups run event loops in which timers keep firing.
    // Popups shown at start-up, before any callback, count as well: timers start at LoadPanel
    // but tick only from the event loop.
    if (repainter_->painting() || cx_->callbackDepth > 0 || popupDepth_ > 0) return;
    int err;
    qt::Control* c = controlOf(panel, control, err);
    if (!c || !c->def.callback) return;
    Callback cb = c->def.callback;
    void* data = panelOf(panel)->data;
    if (cx_->callbackDepth++ == 0) cx_->callbackClock.start();
    quitAsked_ = false;
    cb(panel, control, event, data, d1, d2);
    --cx_->callbackDepth;
    const int stopPanel = stopRequested_ ? stopPanel_ : 0;
    stopRequested_ = false;
    flush();
    // A quit asked during a long job that did not end the run on it is carried out now.
    if (stopPanel != 0 && !quitAsked_) closeRequested(stopPanel);
}

void QtRuntime::flush() {
    if (repainter_) repainter_->flush();
}

void QtRuntime::repaintIfDue() {
    if (repainter_) repainter_->repaintIfDue();
}

void QtRuntime::SetRepaintInterval(int milliseconds) {
    if (repainter_) repainter_->setInterval(milliseconds);
}

int QtRuntime::RepaintCount() const { return repainter_ ? repainter_->count() : 0; }

// --- Controls: each call goes to the control's adapter. ---

int QtRuntime::SetValue(int panel, int control, const Value& value) {
    int err;
    qt::Control* c = controlOf(panel, control, err);
    if (!c) return err;
    const int r = c->set(value);
    repaintIfDue();
    return r;
}

int QtRuntime::GetValue(int panel, int control, Value& value) {
    int err;
    qt::Control* c = controlOf(panel, control, err);
    return c ? c->get(value) : err;
}

int QtRuntime::ResetTextBox(int panel, int control, const std::string& text) {
    int err;
    qt::Control* c = controlOf(panel, control, err);
    if (!c) return err;
    const int r = c->reset(text);
    repaintIfDue();
    return r;
}

int QtRuntime::SetCtrlAttribute(int panel, int control, Attribute attr, const Value& value) {
    int err;
    qt::Control* c = controlOf(panel, control, err);
    if (!c) return err;
    if (!detail::takesAttribute(c->def.kind, attr)) return ERR_WRONG_KIND;
    return c->setAttribute(attr, detail::attributeValue(attr, value));
}

int QtRuntime::GetCtrlAttribute(int panel, int control, Attribute attr, Value& value) {
    int err;
    qt::Control* c = controlOf(panel, control, err);
    if (!c) return err;
    if (!detail::takesAttribute(c->def.kind, attr)) return ERR_WRONG_KIND;
    return c->getAttribute(attr, value);
}

int QtRuntime::InsertListItem(int panel, int control, int index, const std::string& label,
                              int value) {
    int err;
    qt::ItemList* items = itemsOf(panel, control, err);
    if (!items) return err;
    if (index < 0 || index > items->count()) index = items->count();
    items->insert(index, label, value);
    return ERR_NONE;
}

int QtRuntime::ReplaceListItem(int panel, int control, int index, const std::string& label,
                               int value) {
    int err;
    qt::ItemList* items = itemsOf(panel, control, err);
    if (!items) return err;
    if (index < 0 || index >= items->count()) return ERR_NO_ITEM;
    items->replace(index, label, value);
    return ERR_NONE;
}

int QtRuntime::ClearListCtrl(int panel, int control) {
    int err;
    qt::ItemList* items = itemsOf(panel, control, err);
    if (!items) return err;
    items->clear();
    return ERR_NONE;
}

int QtRuntime::GetNumListItems(int panel, int control, int& count) {
    int err;
    qt::ItemList* items = itemsOf(panel, control, err);
    if (!items) return err;
    count = items->count();
    return ERR_NONE;
}

int QtRuntime::GetCtrlIndex(int panel, int control, int& index) {
    int err;
    qt::ItemList* items = itemsOf(panel, control, err);
    if (!items) return err;
    index = items->current();
    return ERR_NONE;
}

int QtRuntime::SetCtrlIndex(int panel, int control, int index) {
    int err;
    qt::ItemList* items = itemsOf(panel, control, err);
    if (!items) return err;
    if (index < -1 || index >= items->count()) return ERR_NO_ITEM;
    items->select(index);
    return ERR_NONE;
}

int QtRuntime::GetLabelFromIndex(int panel, int control, int index, std::string& label) {
    int err;
    qt::ItemList* items = itemsOf(panel, control, err);
    if (!items) return err;
    if (index < 0 || index >= items->count()) return ERR_NO_ITEM;
    label = items->label(index);
    return ERR_NONE;
}

int QtRuntime::GetValueFromIndex(int panel, int control, int index, int& value) {
    int err;
    qt::ItemList* items = itemsOf(panel, control, err);
    if (!items) return err;
    if (index < 0 || index >= items->count()) return ERR_NO_ITEM;
    value = items->value(index);
    return ERR_NONE;
}

// --- Utilities. ---

std::filesystem::path QtRuntime::GetProjectDir() { return qv::programFolder(); }

void QtRuntime::GetSystemDate(int& month, int& day, int& year) {
    const QDate d = QDate::currentDate();
    month = d.month();
    day = d.day();
    year = d.year();
}

void QtRuntime::Delay(double seconds) {
    if (!(seconds > 0)) return;
    QElapsedTimer t;
    t.start();
    const qint64 total = static_cast<qint64>(seconds * 1000.0);
    // Sleep in slices so that the windows stay painted during long waits.
    for (qint64 left = total; left > 0; left = total - t.elapsed()) {
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, 20)));
        if (started_) repaintIfDue();
    }
}

void QtRuntime::ProcessDrawEvents() {
    if (started_) repaintIfDue();
}

QWidget* QtRuntime::popupParent() const {
    if (QWidget* active = QApplication::activeWindow()) return active;
    for (auto it = panels_.rbegin(); it != panels_.rend(); ++it)
        if (it->second->widget && it->second->widget->isVisible()) return it->second->widget;
    return nullptr;
}

QWidget* QtRuntime::PanelWidget(int panel) const {
    Panel* p = panelOf(panel);
    return p ? p->widget.data() : nullptr;
}

QObject* QtRuntime::ControlObject(int panel, int control) const {
    int err;
    qt::Control* c = controlOf(panel, control, err);
    return c ? c->object() : nullptr;
}

}  // namespace ui

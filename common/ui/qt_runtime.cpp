#include "ui/qt_runtime.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QValidator>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "com/com.h"
#include "ui/control_model.h"

namespace ui {

namespace {

const char* const kPanelProp = "qorventPanel";
const char* const kControlProp = "qorventControl";
const char* const kPanelWindowProp = "qorventPanelWindow";

std::string defKey(const std::string& file, int number) {
    return file + '\n' + std::to_string(number);
}

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string ss(const QString& s) { return s.toUtf8().toStdString(); }

using detail::isList;

// The value of a list item: the number stored with it, else its label when that is a
// number (items typed into Designer carry no data), else its position.
int itemValue(const QVariant& data, const QString& label, int index) {
    if (data.isValid()) return data.toInt();
    bool ok = false;
    int v = label.trimmed().toInt(&ok);
    return ok ? v : index;
}

// Qt's timers count whole milliseconds. A short interval is rounded up, never down to 0 (a
// busy loop at full CPU), unless 0 is asked; short intervals get a precise timer, since a
// coarse one may stretch them by 5 %.
void setTimerInterval(QTimer& timer, double seconds) {
    int ms = 0;
    if (seconds > 0)
        ms = static_cast<int>(std::clamp(std::lround(seconds * 1000.0), 1L, 2147483647L));
    timer.setTimerType(ms < 1000 ? Qt::PreciseTimer : Qt::CoarseTimer);
    timer.setInterval(ms);
}

// Limits what a person types or pastes into a text entry to a number of bytes of UTF-8, as the
// tools' buffers count: characters just before the cursor (the end of what was typed or pasted)
// are dropped until the text fits, whole characters only.
class ByteLimit : public QValidator {
  public:
    ByteLimit(int maxBytes, QObject* parent) : QValidator(parent), maxBytes_(maxBytes) {}
    State validate(QString& text, int& pos) const override {
        qsizetype excess = text.toUtf8().size() - maxBytes_;
        if (excess <= 0) return Acceptable;
        int start = std::clamp(pos, 0, static_cast<int>(text.size()));
        const int end = start;
        while (excess > 0 && start > 0) {
            const int n = start >= 2 && text[start - 1].isLowSurrogate() ? 2 : 1;
            excess -= QStringView(text).mid(start - n, n).toUtf8().size();
            start -= n;
        }
        text.remove(start, end - start);
        pos = start;
        if (excess > 0) text = qs(detail::cutText(ss(text), maxBytes_));
        return Acceptable;
    }

  private:
    int maxBytes_;
};

// A spin box takes the control's range and decimals (the model's rules), or any value when
// it has no range.
void applyRules(QWidget* w, const ValueRules& r) {
    if (auto* sb = qobject_cast<QSpinBox*>(w)) {
        const double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
        sb->setRange(static_cast<int>(std::clamp(r.minValue.value_or(lo), lo, hi)),
                     static_cast<int>(std::clamp(r.maxValue.value_or(hi), lo, hi)));
    } else if (auto* db = qobject_cast<QDoubleSpinBox*>(w)) {
        if (r.decimals >= 0) db->setDecimals(r.decimals);
        db->setRange(r.minValue.value_or(-1e12), r.maxValue.value_or(1e12));
    }
}

// Counts the popups open: their event loops deliver no callbacks.
struct PopupScope {
    explicit PopupScope(int& depth) : depth_(depth) { ++depth_; }
    ~PopupScope() { --depth_; }
    PopupScope(const PopupScope&) = delete;
    PopupScope& operator=(const PopupScope&) = delete;
    int& depth_;
};

}  // namespace

struct QtRuntime::Control {
    ControlDef def;
    int panel = 0;
    QPointer<QWidget> widget;
    QPointer<QTimer> timer;
    Value value;            // what display controls show; written to the widget when repainting
    bool deferred = false;  // value lives here and reaches the widget at the next repaint
    bool dirty = false;
    ValueRules rules;        // range, decimals, entry length
    bool enabled = true;     // Timer
    double interval = 0.01;  // Timer, seconds as asked
    bool mouseDown = false;  // a mouse button is held on the control
};

struct QtRuntime::Panel {
    std::string file;
    int number = 0;
    int parent = 0;
    int closeControl = 0;  // committed by the window's close button; 0: the button is ignored
    QPointer<QWidget> widget;
    void* data = nullptr;
    std::vector<std::unique_ptr<Control>> controls;
};

// Turns mouse presses on bound controls into click events, and keeps the window manager's
// close button from destroying a panel behind the tool's back (the tools end through their
// own quit controls).
struct QtRuntime::Impl : QObject {
    explicit Impl(QtRuntime* rt) : rt_(rt) {}

    bool eventFilter(QObject* o, QEvent* e) override {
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
        Control* c = rt_->controlOf(pv.toInt(), cv.toInt(), err);
        if (!c || !c->widget || !c->widget->isEnabled()) return false;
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

QtRuntime::QtRuntime(int& argc, char** argv) {
    if (!QCoreApplication::instance()) {
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
        // Qt aborts the process when it finds no display; the tools end with -1 instead.
        if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") &&
            !std::getenv("WAYLAND_DISPLAY"))
            return;
#endif
        ownApp_ = std::make_unique<QApplication>(argc, argv);
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    // Popups may come and go before any panel is shown; closing one must not end the run.
    QApplication::setQuitOnLastWindowClosed(false);
    filter_ = std::make_unique<Impl>(this);
    started_ = true;
    // A read on a silent line keeps the windows painted, without taking input.
    com::SetWaitHook([this] { ProcessDrawEvents(); });
}

QtRuntime::~QtRuntime() {
    if (started_) com::SetWaitHook({});
    dirty_.clear();
    for (auto& [h, p] : panels_)
        if (p->widget && !p->widget->parent()) delete p->widget.data();
    panels_.clear();
    filter_.reset();
}

void QtRuntime::RegisterWidgetFactory(const std::string& file, int number,
                                      std::function<QWidget*()> factory) {
    factories_[defKey(file, number)] = std::move(factory);
}

void QtRuntime::RegisterPanel(const PanelDef& def) { defs_[defKey(def.file, def.number)] = def; }

QtRuntime::Panel* QtRuntime::panelOf(int panel) const {
    auto it = panels_.find(panel);
    return it == panels_.end() ? nullptr : it->second.get();
}

QtRuntime::Control* QtRuntime::controlOf(int panel, int control, int& err) const {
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

// Finds the control's widget, checks its class and connects the user's gestures.
bool QtRuntime::bind(Panel& p, int handle, Control& c) {
    const ControlKind k = c.def.kind;
    if (k == ControlKind::Timer) {
        c.timer = new QTimer(p.widget);
        setTimerInterval(*c.timer, c.interval);
        const int id = c.def.id;
        QObject::connect(c.timer, &QTimer::timeout,
                         [this, handle, id] { dispatch(handle, id, EVENT_TIMER_TICK); });
        return true;
    }
    QWidget* w = p.widget->findChild<QWidget*>(QString::fromUtf8(c.def.name));
    if (!w) {
        qWarning("panel %s %d: no widget named \"%s\"", p.file.c_str(), p.number, c.def.name);
        return false;
    }
    c.widget = w;
    bool ok = false;
    const int id = c.def.id;
    auto commit = [this, handle, id] {
        if (!settingFromCode_) dispatch(handle, id, EVENT_COMMIT);
    };
    switch (k) {
        case ControlKind::CommandButton:
            if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                QObject::connect(b, &QAbstractButton::clicked, commit);
                ok = true;
            }
            break;
        case ControlKind::Numeric:
            applyRules(w, c.rules);
            if (auto* sb = qobject_cast<QSpinBox*>(w)) {
                c.value = Value(sb->value());
                ok = true;
            } else if (auto* db = qobject_cast<QDoubleSpinBox*>(w)) {
                c.value = Value(db->value());
                ok = true;
            }
            if (ok) {
                c.deferred = true;
                QObject::connect(static_cast<QAbstractSpinBox*>(w),
                                 &QAbstractSpinBox::editingFinished, commit);
            }
            break;
        case ControlKind::NumericDisplay:
            ok = qobject_cast<QLCDNumber*>(w) || qobject_cast<QLabel*>(w) ||
                 qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w);
            if (auto* sb = qobject_cast<QAbstractSpinBox*>(w)) sb->setReadOnly(true);
            if (auto* le = qobject_cast<QLineEdit*>(w)) le->setReadOnly(true);
            applyRules(w, c.rules);
            c.value = Value(0);
            c.deferred = true;
            break;
        case ControlKind::String:
            if (auto* le = qobject_cast<QLineEdit*>(w)) {
                QObject::connect(le, &QLineEdit::returnPressed, commit);
                ok = true;
            }
            break;
        case ControlKind::TextMessage:
            ok = qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w) ||
                 qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w);
            if (auto* le = qobject_cast<QLineEdit*>(w)) le->setReadOnly(true);
            if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) pe->setReadOnly(true);
            if (auto* te = qobject_cast<QTextEdit*>(w)) te->setReadOnly(true);
            if (auto* l = qobject_cast<QLabel*>(w))
                c.value = Value(ss(l->text()));
            else
                c.value = Value(std::string());
            c.deferred = true;
            break;
        case ControlKind::TextBox:
            if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
                // The value is the text as given, line ends and all; what a person types
                // replaces it.
                c.value = Value(ss(pe->toPlainText()));
                QObject::connect(pe, &QPlainTextEdit::textChanged, [this, pe, &c] {
                    if (!settingFromCode_) c.value = Value(ss(pe->toPlainText()));
                });
                ok = true;
            }
            break;
        case ControlKind::Led:
            ok = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w);
            if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                b->setCheckable(true);
                b->setAttribute(Qt::WA_TransparentForMouseEvents);
                b->setFocusPolicy(Qt::NoFocus);
            }
            c.value = Value(0);
            c.deferred = true;
            break;
        case ControlKind::Switch:
            if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                b->setCheckable(true);
                // clicked, unlike toggled, comes only from the user.
                QObject::connect(b, &QAbstractButton::clicked, commit);
                ok = true;
            }
            break;
        case ControlKind::Ring:
            if (auto* cb = qobject_cast<QComboBox*>(w)) {
                QObject::connect(cb, &QComboBox::activated, commit);
                ok = true;
            }
            break;
        case ControlKind::ListBox:
            if (auto* lw = qobject_cast<QListWidget*>(w)) {
                // A click commits on release, on the selected row too (choosing "Water" again
                // restarts its mean); a move by keyboard commits as it happens.
                QObject::connect(lw, &QListWidget::itemClicked, commit);
                QObject::connect(lw, &QListWidget::currentRowChanged, [commit, &c](int row) {
                    if (row >= 0 && !c.mouseDown) commit();
                });
                ok = true;
            }
            break;
        case ControlKind::Decoration:
            ok = true;
            break;
        case ControlKind::Timer:
            break;
    }
    if (!ok) {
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
            t->setProperty(kControlProp, c.def.id);
            t->installEventFilter(filter_.get());
            t->setContextMenuPolicy(Qt::PreventContextMenu);
        }
    }
    if (k == ControlKind::Led) showValue(c);
    return true;
}

int QtRuntime::LoadPanel(int parent, const std::string& file, int number) {
    if (!started_) return ERR_LOAD;
    const std::string key = defKey(file, number);
    auto d = defs_.find(key);
    auto f = factories_.find(key);
    if (d == defs_.end() || f == factories_.end()) return ERR_LOAD;
    Panel* parentPanel = nullptr;
    if (parent != 0 && !(parentPanel = panelOf(parent))) return ERR_BAD_PANEL;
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
    PanelModel model = modelOf(d->second);
    if (!model.error.empty()) {
        qWarning("panel %s %d: %s", file.c_str(), number, model.error.c_str());
        delete w;
        return ERR_LOAD;
    }
    std::vector<ControlModel*> models;
    for (ControlModel& m : model.controls) {
        auto c = std::make_unique<Control>();
        c->def = m.def;
        c->rules = m.rules;
        c->panel = handle;
        models.push_back(&m);
        if (!bind(*p, handle, *c)) {
            delete w;
            return ERR_LOAD;
        }
        p->controls.push_back(std::move(c));
    }
    w->setProperty(kPanelWindowProp, handle);
    w->installEventFilter(filter_.get());
    ++nextHandle_;
    panels_.emplace(handle, std::move(p));

    // What the panel definition gives overrides what the Designer file holds.
    settingFromCode_ = true;
    auto& controls = panels_[handle]->controls;
    for (size_t i = 0; i < controls.size(); ++i) {
        Control& c = *controls[i];
        const ControlModel& m = *models[i];
        if (m.hasItems) {
            ClearListCtrl(handle, c.def.id);
            for (const ListItem& it : m.items)
                InsertListItem(handle, c.def.id, -1, it.label, it.value);
        }
        if (m.initial) {
            if (c.timer)
                c.enabled = asInt(*m.initial) != 0;
            else
                SetValue(handle, c.def.id, *m.initial);
        }
        if (c.timer && c.enabled) c.timer->start();
    }
    settingFromCode_ = false;
    return handle;
}

void QtRuntime::SetCallbackData(int panel, void* data) {
    if (Panel* p = panelOf(panel)) p->data = data;
}

int QtRuntime::DisplayPanel(int panel) {
    Panel* p = panelOf(panel);
    if (!p || !p->widget) return ERR_BAD_PANEL;
    flushDirty();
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

    std::erase_if(dirty_, [panel](Control* c) { return c->panel == panel; });
    QPointer<QWidget> w = p->widget;
    for (auto& c : p->controls)
        if (c->timer) c->timer->stop();
    panels_.erase(panel);
    if (w) {
        w->hide();
        // A callback of this very panel may be running: let Qt finish with it first.
        if (callbackDepth_ > 0 || painting_)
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
            p->widget->setWindowTitle(qs(asText(value)));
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

int QtRuntime::RunUserInterface() {
    if (!started_) return -1;
    flushDirty();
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
    if (loop_)
        loop_->exit(code);
    else
        quitPending_ = true;  // asked before the loop runs: it returns at once
    return ERR_NONE;
}

void QtRuntime::markDirty(Control& c) {
    if (!c.dirty) {
        c.dirty = true;
        if (dirty_.empty() && callbackDepth_ == 0)
            QTimer::singleShot(0, filter_.get(), [this] { flushDirty(); });
        dirty_.push_back(&c);
    }
    repaintIfDue();
}

void QtRuntime::flushDirty() {
    // showValue may not add to the list; swap so that a re-entrant call sees it empty.
    std::vector<Control*> todo;
    todo.swap(dirty_);
    for (Control* c : todo) {
        c->dirty = false;
        showValue(*c);
    }
}

void QtRuntime::repaintIfDue() {
    if (painting_) return;
    if (lastRepaint_.isValid() && lastRepaint_.elapsed() < repaintMs_) return;
    flushDirty();
    painting_ = true;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    painting_ = false;
    lastRepaint_.start();
    ++repaints_;
}

void QtRuntime::showValue(Control& c) {
    QWidget* w = c.widget;
    if (!w) return;
    const bool was = settingFromCode_;
    settingFromCode_ = true;
    switch (c.def.kind) {
        case ControlKind::Numeric:
        case ControlKind::NumericDisplay:
            if (auto* lcd = qobject_cast<QLCDNumber*>(w)) {
                if (std::holds_alternative<int>(c.value))
                    lcd->display(std::get<int>(c.value));
                else
                    lcd->display(asDouble(c.value));
            } else if (auto* sb = qobject_cast<QSpinBox*>(w)) {
                sb->setValue(asInt(c.value));
            } else if (auto* db = qobject_cast<QDoubleSpinBox*>(w)) {
                db->setValue(asDouble(c.value));
            } else if (auto* l = qobject_cast<QLabel*>(w)) {
                l->setText(qs(asText(c.value)));
            } else if (auto* le = qobject_cast<QLineEdit*>(w)) {
                le->setText(qs(asText(c.value)));
            }
            break;
        case ControlKind::TextMessage:
            if (auto* l = qobject_cast<QLabel*>(w))
                l->setText(qs(asText(c.value)));
            else if (auto* le = qobject_cast<QLineEdit*>(w))
                le->setText(qs(asText(c.value)));
            else if (auto* pe = qobject_cast<QPlainTextEdit*>(w))
                pe->setPlainText(qs(asText(c.value)));
            else if (auto* te = qobject_cast<QTextEdit*>(w))
                te->setPlainText(qs(asText(c.value)));
            break;
        case ControlKind::Led: {
            const bool on = asInt(c.value) != 0;
            if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                b->setChecked(on);
            } else if (auto* l = qobject_cast<QLabel*>(w)) {
                l->setStyleSheet(on ? "background-color: #2fd72f; border: 1px solid #1a6b1a;"
                                      " border-radius: 6px;"
                                    : "background-color: #1f3d1f; border: 1px solid #1a331a;"
                                      " border-radius: 6px;");
            }
            break;
        }
        default:
            break;
    }
    settingFromCode_ = was;
}

int QtRuntime::SetValue(int panel, int control, const Value& value) {
    int err;
    Control* c = controlOf(panel, control, err);
    if (!c) return err;
    const ControlKind k = c->def.kind;
    if (!detail::hasValue(k)) return ERR_WRONG_KIND;
    if (c->deferred) {
        // Cheap on purpose: a long job sets a counter for every record.
        c->value = c->rules.accept(value);
        markDirty(*c);
        return ERR_NONE;
    }
    QWidget* w = c->widget;
    if (!w) return ERR_BAD_CONTROL;
    settingFromCode_ = true;
    int r = ERR_NONE;
    switch (k) {
        case ControlKind::String: {
            auto* le = static_cast<QLineEdit*>(w);
            le->setText(qs(asText(c->rules.accept(value))));
            break;
        }
        case ControlKind::TextBox: {
            auto* pe = static_cast<QPlainTextEdit*>(w);
            const std::string text = asText(value);
            std::get<std::string>(c->value) += text;
            QTextCursor cur = pe->textCursor();
            cur.movePosition(QTextCursor::End);
            cur.insertText(qs(detail::boxText(text)));
            pe->setTextCursor(cur);
            pe->ensureCursorVisible();
            break;
        }
        case ControlKind::Switch:
            static_cast<QAbstractButton*>(w)->setChecked(asDouble(value) != 0.0);
            break;
        case ControlKind::Ring:
        case ControlKind::ListBox: {
            const int v = asInt(value);
            int n = 0;
            GetNumListItems(panel, control, n);
            r = ERR_NO_ITEM;
            for (int i = 0; i < n; ++i) {
                int iv = 0;
                GetValueFromIndex(panel, control, i, iv);
                if (iv == v) {
                    r = selectRow(*c, i);
                    break;
                }
            }
            break;
        }
        default:
            r = ERR_WRONG_KIND;
    }
    settingFromCode_ = false;
    repaintIfDue();
    return r;
}

int QtRuntime::GetValue(int panel, int control, Value& value) {
    int err;
    Control* c = controlOf(panel, control, err);
    if (!c) return err;
    const ControlKind k = c->def.kind;
    if (!detail::hasValue(k)) return ERR_WRONG_KIND;
    QWidget* w = c->widget;
    if (!w) return ERR_BAD_CONTROL;
    if (k == ControlKind::Numeric && !c->dirty) {
        // The user may have typed since the last SetValue.
        if (auto* sb = qobject_cast<QSpinBox*>(w))
            c->value = Value(sb->value());
        else if (auto* db = qobject_cast<QDoubleSpinBox*>(w))
            c->value = Value(db->value());
    }
    if (c->deferred) {
        value = c->value;
        return ERR_NONE;
    }
    switch (k) {
        case ControlKind::String:
            value = Value(ss(static_cast<QLineEdit*>(w)->text()));
            return ERR_NONE;
        case ControlKind::TextBox:
            value = c->value;
            return ERR_NONE;
        case ControlKind::Switch:
            value = Value(static_cast<QAbstractButton*>(w)->isChecked() ? 1 : 0);
            return ERR_NONE;
        case ControlKind::Ring:
        case ControlKind::ListBox: {
            int index = -1, v = 0;
            GetCtrlIndex(panel, control, index);
            if (index < 0) return ERR_NO_ITEM;
            GetValueFromIndex(panel, control, index, v);
            value = Value(v);
            return ERR_NONE;
        }
        default:
            return ERR_WRONG_KIND;
    }
}

int QtRuntime::ResetTextBox(int panel, int control, const std::string& text) {
    int err;
    Control* c = controlOf(panel, control, err);
    if (!c) return err;
    if (c->def.kind == ControlKind::TextBox) {
        if (auto* pe = qobject_cast<QPlainTextEdit*>(c->widget.data())) {
            const bool was = settingFromCode_;
            settingFromCode_ = true;
            c->value = Value(text);
            pe->setPlainText(qs(detail::boxText(text)));
            pe->moveCursor(QTextCursor::End);
            settingFromCode_ = was;
        }
        repaintIfDue();
        return ERR_NONE;
    }
    if (detail::isText(c->def.kind)) return SetValue(panel, control, Value(text));
    return ERR_WRONG_KIND;
}

int QtRuntime::SetCtrlAttribute(int panel, int control, Attribute attr, const Value& value) {
    int err;
    Control* c = controlOf(panel, control, err);
    if (!c) return err;
    const ControlKind k = c->def.kind;
    QWidget* w = c->widget;
    const bool numeric = k == ControlKind::Numeric || k == ControlKind::NumericDisplay;
    switch (attr) {
        case ATTR_DIMMED:
            if (!w) return ERR_WRONG_KIND;
            w->setEnabled(asInt(value) == 0);
            return ERR_NONE;
        case ATTR_VISIBLE:
            if (!w) return ERR_WRONG_KIND;
            w->setVisible(asInt(value) != 0);
            return ERR_NONE;
        case ATTR_MAX_ENTRY_LENGTH: {
            if (k != ControlKind::String) return ERR_WRONG_KIND;
            const int max = c->rules.maxEntryLength = asInt(value);
            auto* le = static_cast<QLineEdit*>(w);
            // Characters never outnumber bytes, so Qt's own limit cuts long pastes first.
            le->setMaxLength(max < 0 ? 32767 : max);
            delete le->validator();
            le->setValidator(max < 0 ? nullptr : new ByteLimit(max, le));
            const std::string text = ss(le->text());
            if (max >= 0 && text.size() > static_cast<size_t>(max))
                le->setText(qs(detail::cutText(text, max)));
            return ERR_NONE;
        }
        case ATTR_MAX_VALUE:
        case ATTR_MIN_VALUE: {
            if (!numeric) return ERR_WRONG_KIND;
            c->rules.setLimit(attr == ATTR_MAX_VALUE, asDouble(value));
            const bool was = settingFromCode_;
            settingFromCode_ = true;
            applyRules(w, c->rules);
            settingFromCode_ = was;
            Value v;
            GetValue(panel, control, v);
            return SetValue(panel, control, v);
        }
        case ATTR_INTERVAL:
            if (!c->timer) return ERR_WRONG_KIND;
            c->interval = std::max(0.0, asDouble(value));
            setTimerInterval(*c->timer, c->interval);
            return ERR_NONE;
        case ATTR_ENABLED:
            if (!c->timer) return ERR_WRONG_KIND;
            c->enabled = asInt(value) != 0;
            if (c->enabled)
                c->timer->start();
            else
                c->timer->stop();
            return ERR_NONE;
        default:
            return ERR_WRONG_KIND;
    }
}

int QtRuntime::GetCtrlAttribute(int panel, int control, Attribute attr, Value& value) {
    int err;
    Control* c = controlOf(panel, control, err);
    if (!c) return err;
    QWidget* w = c->widget;
    switch (attr) {
        case ATTR_DIMMED:
            if (!w) return ERR_WRONG_KIND;
            value = Value(w->testAttribute(Qt::WA_Disabled) ? 1 : 0);
            return ERR_NONE;
        case ATTR_VISIBLE:
            if (!w) return ERR_WRONG_KIND;
            value = Value(w->isHidden() ? 0 : 1);
            return ERR_NONE;
        case ATTR_MAX_ENTRY_LENGTH:
            if (c->def.kind != ControlKind::String) return ERR_WRONG_KIND;
            value = Value(c->rules.maxEntryLength);
            return ERR_NONE;
        case ATTR_MAX_VALUE:
        case ATTR_MIN_VALUE: {
            const auto& lim = attr == ATTR_MAX_VALUE ? c->rules.maxValue : c->rules.minValue;
            if (!lim) return ERR_WRONG_KIND;
            value = Value(*lim);
            return ERR_NONE;
        }
        case ATTR_INTERVAL:
            if (!c->timer) return ERR_WRONG_KIND;
            value = Value(c->interval);
            return ERR_NONE;
        case ATTR_ENABLED:
            if (!c->timer) return ERR_WRONG_KIND;
            value = Value(c->enabled ? 1 : 0);
            return ERR_NONE;
        default:
            return ERR_WRONG_KIND;
    }
}

int QtRuntime::selectRow(Control& c, int index) {
    const bool was = settingFromCode_;
    settingFromCode_ = true;
    int r = ERR_NONE;
    if (auto* cb = qobject_cast<QComboBox*>(c.widget.data())) {
        if (index < 0 || index >= cb->count())
            r = ERR_NO_ITEM;
        else
            cb->setCurrentIndex(index);
    } else if (auto* lw = qobject_cast<QListWidget*>(c.widget.data())) {
        if (index < 0 || index >= lw->count())
            r = ERR_NO_ITEM;
        else
            lw->setCurrentRow(index);
    } else {
        r = ERR_WRONG_KIND;
    }
    settingFromCode_ = was;
    return r;
}

int QtRuntime::InsertListItem(int panel, int control, int index, const std::string& label,
                              int value) {
    int err;
    Control* c = controlOf(panel, control, err);
    if (!c) return err;
    const bool was = settingFromCode_;
    settingFromCode_ = true;
    int r = ERR_NONE;
    if (auto* cb = qobject_cast<QComboBox*>(c->widget.data())) {
        if (index < 0 || index > cb->count()) index = cb->count();
        cb->insertItem(index, qs(label), QVariant(value));
    } else if (auto* lw = qobject_cast<QListWidget*>(c->widget.data())) {
        if (index < 0 || index > lw->count()) index = lw->count();
        auto* item = new QListWidgetItem(qs(label));
        item->setData(Qt::UserRole, QVariant(value));
        lw->insertItem(index, item);
        // A list with items always has one selected, as a ring does.
        if (lw->currentRow() < 0) lw->setCurrentRow(0);
    } else {
        r = ERR_WRONG_KIND;
    }
    settingFromCode_ = was;
    return r;
}

int QtRuntime::ReplaceListItem(int panel, int control, int index, const std::string& label,
                               int value) {
    int err;
    Control* c = controlOf(panel, control, err);
    if (!c) return err;
    if (auto* cb = qobject_cast<QComboBox*>(c->widget.data())) {
        if (index < 0 || index >= cb->count()) return ERR_NO_ITEM;
        cb->setItemText(index, qs(label));
        cb->setItemData(index, QVariant(value));
        return ERR_NONE;
    }
    if (auto* lw = qobject_cast<QListWidget*>(c->widget.data())) {
        if (index < 0 || index >= lw->count()) return ERR_NO_ITEM;
        lw->item(index)->setText(qs(label));
        lw->item(index)->setData(Qt::UserRole, QVariant(value));
        return ERR_NONE;
    }
    return ERR_WRONG_KIND;
}

int QtRuntime::ClearListCtrl(int panel, int control) {
    int err;
    Control* c = controlOf(panel, control, err);
    if (!c) return err;
    const bool was = settingFromCode_;
    settingFromCode_ = true;
    int r = ERR_NONE;
    if (auto* cb = qobject_cast<QComboBox*>(c->widget.data()))
        cb->clear();
    else if (auto* lw = qobject_cast<QListWidget*>(c->widget.data()))
        lw->clear();
    else
        r = ERR_WRONG_KIND;
    settingFromCode_ = was;
    return r;
}

int QtRuntime::GetNumListItems(int panel, int control, int& count) {
    int err;
    Control* c = controlOf(panel, control, err);
    if (!c) return err;
    if (auto* cb = qobject_cast<QComboBox*>(c->widget.data()))
        count = cb->count();
    else if (auto* lw = qobject_cast<QListWidget*>(c->widget.data()))
        count = lw->count();
    else
        return ERR_WRONG_KIND;
    return ERR_NONE;
}

int QtRuntime::GetCtrlIndex(int panel, int control, int& index) {
    int err;
    Control* c = controlOf(panel, control, err);
    if (!c) return err;
    if (auto* cb = qobject_cast<QComboBox*>(c->widget.data()))
        index = cb->currentIndex();
    else if (auto* lw = qobject_cast<QListWidget*>(c->widget.data()))
        index = lw->currentRow();
    else
        return ERR_WRONG_KIND;
    return ERR_NONE;
}

int QtRuntime::SetCtrlIndex(int panel, int control, int index) {
    int err;
    Control* c = controlOf(panel, control, err);
    if (!c) return err;
    return selectRow(*c, index);
}

int QtRuntime::GetLabelFromIndex(int panel, int control, int index, std::string& label) {
    int err;
    Control* c = controlOf(panel, control, err);
    if (!c) return err;
    if (auto* cb = qobject_cast<QComboBox*>(c->widget.data())) {
        if (index < 0 || index >= cb->count()) return ERR_NO_ITEM;
        label = ss(cb->itemText(index));
        return ERR_NONE;
    }
    if (auto* lw = qobject_cast<QListWidget*>(c->widget.data())) {
        if (index < 0 || index >= lw->count()) return ERR_NO_ITEM;
        label = ss(lw->item(index)->text());
        return ERR_NONE;
    }
    return ERR_WRONG_KIND;
}

int QtRuntime::GetValueFromIndex(int panel, int control, int index, int& value) {
    int err;
    Control* c = controlOf(panel, control, err);
    if (!c) return err;
    if (auto* cb = qobject_cast<QComboBox*>(c->widget.data())) {
        if (index < 0 || index >= cb->count()) return ERR_NO_ITEM;
        value = itemValue(cb->itemData(index), cb->itemText(index), index);
        return ERR_NONE;
    }
    if (auto* lw = qobject_cast<QListWidget*>(c->widget.data())) {
        if (index < 0 || index >= lw->count()) return ERR_NO_ITEM;
        QListWidgetItem* it = lw->item(index);
        value = itemValue(it->data(Qt::UserRole), it->text(), index);
        return ERR_NONE;
    }
    return ERR_WRONG_KIND;
}

int QtRuntime::MessagePopup(const std::string& title, const std::string& message) {
    if (!started_) return -1;
    flushDirty();
    QMessageBox box(QMessageBox::NoIcon, qs(title), qs(message), QMessageBox::Ok);
    PopupScope scope(popupDepth_);
    box.exec();
    return 0;
}

int QtRuntime::ConfirmPopup(const std::string& title, const std::string& question) {
    if (!started_) return 0;
    flushDirty();
    QMessageBox box(QMessageBox::Question, qs(title), qs(question),
                    QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    PopupScope scope(popupDepth_);
    return box.exec() == QMessageBox::Yes ? 1 : 0;
}

int QtRuntime::FileSelectPopup(const FileSelect& request, std::filesystem::path& chosen) {
    if (!started_) return VAL_NO_FILE_SELECTED;
    flushDirty();
    QFileDialog dlg(nullptr, qs(request.title));
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    if (!request.directory.empty())
        dlg.setDirectory(QString::fromStdU16String(request.directory.u16string()));
    if (!request.allowMakeDirectory) dlg.setOption(QFileDialog::ReadOnly);
    switch (request.button) {
        case VAL_LOAD_BUTTON:
            dlg.setAcceptMode(QFileDialog::AcceptOpen);
            dlg.setFileMode(QFileDialog::ExistingFile);
            break;
        case VAL_SAVE_BUTTON:
            dlg.setAcceptMode(QFileDialog::AcceptSave);
            dlg.setFileMode(QFileDialog::AnyFile);
            break;
        case VAL_SELECT_BUTTON:
            dlg.setAcceptMode(QFileDialog::AcceptOpen);
            dlg.setFileMode(QFileDialog::AnyFile);
            dlg.setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
            break;
    }
    // A default name with wildcards is a filter; without, it is the name offered.
    auto patterns = [](const std::string& filter) {
        QString p = qs(filter);
        p.replace(';', ' ');
        return p.simplified();
    };
    QStringList filters;
    const bool specIsPattern = request.defaultSpec.find_first_of("*?") != std::string::npos;
    if (specIsPattern) filters << patterns(request.defaultSpec);
    if (!request.typeList.empty() && patterns(request.typeList) != filters.value(0))
        filters << patterns(request.typeList);
    if (!request.restrictExtension || filters.isEmpty()) filters << QStringLiteral("*");
    QStringList named;
    for (const QString& f : filters)
        named << (f == QLatin1String("*") ? QStringLiteral("All files (*)")
                                          : QStringLiteral("%1 (%1)").arg(f));
    dlg.setNameFilters(named);
    if (!specIsPattern && !request.defaultSpec.empty()) dlg.selectFile(qs(request.defaultSpec));

    PopupScope scope(popupDepth_);
    for (;;) {
        if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty()) break;
        // Without a cancel the popup only ends with a choice.
        if (request.allowCancel) return VAL_NO_FILE_SELECTED;
    }
    chosen = std::filesystem::path(dlg.selectedFiles().first().toStdU16String());
    std::error_code ec;
    return std::filesystem::exists(chosen, ec) ? VAL_EXISTING_FILE_SELECTED : VAL_NEW_FILE_SELECTED;
}

std::filesystem::path QtRuntime::GetProjectDir() {
    if (!QCoreApplication::instance()) return std::filesystem::current_path();
    return std::filesystem::path(QCoreApplication::applicationDirPath().toStdU16String());
}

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

QWidget* QtRuntime::PanelWidget(int panel) const {
    Panel* p = panelOf(panel);
    return p ? p->widget.data() : nullptr;
}

QObject* QtRuntime::ControlObject(int panel, int control) const {
    int err;
    Control* c = controlOf(panel, control, err);
    if (!c) return nullptr;
    if (c->timer) return c->timer.data();
    return c->widget.data();
}

void QtRuntime::closeRequested(int panel) {
    Panel* p = panelOf(panel);
    if (!p || p->closeControl == 0) return;
    // As a click on the control would: not while it is dimmed or hidden.
    int err;
    Control* c = controlOf(panel, p->closeControl, err);
    if (!c || !c->widget || !c->widget->isEnabled() || c->widget->isHidden()) return;
    dispatch(panel, p->closeControl, EVENT_COMMIT);
}

void QtRuntime::dispatch(int panel, int control, int event, int d1, int d2) {
    // Callbacks run one at a time: none while a long job lets the windows repaint, and none
    // inside another callback, whose popups run event loops in which timers keep firing.
    // Popups shown at start-up, before any callback, count as well: timers start at LoadPanel
    // but tick only from the event loop.
    if (painting_ || callbackDepth_ > 0 || popupDepth_ > 0) return;
    int err;
    Control* c = controlOf(panel, control, err);
    if (!c || !c->def.callback) return;
    Callback cb = c->def.callback;
    void* data = panelOf(panel)->data;
    ++callbackDepth_;
    cb(panel, control, event, data, d1, d2);
    --callbackDepth_;
    flushDirty();
}

}  // namespace ui

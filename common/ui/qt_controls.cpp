#include "common/ui/qt_controls.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLCDNumber>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextEdit>
#include <QValidator>
#include <algorithm>
#include <cmath>
#include <limits>

namespace ui::qt {

namespace {

// The length is passed along, so a text with a zero byte inside is converted whole.
QString qs(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string ss(const QString& s) { return s.toUtf8().toStdString(); }

// Limits what a person types or pastes into a text entry to a number of bytes of UTF-8, as the
// tools' buffers count: characters just before the cursor (the end of what was typed or pasted)
// are dropped until the text fits, whole characters only.
class ByteLimit : public QValidator {
  public:
    ByteLimit(int maxBytes, QObject* parent) : QValidator(parent), maxBytes_(maxBytes) {}
    // Each path returns Acceptable, because the text is repaired here rather than refused;
    // QLineEdit sends returnPressed only for acceptable text, so Enter keeps working at the limit.
    State validate(QString& text, int& pos) const override {
        // Example: limit 4 and "abcXYd" with the cursor after Y (pos 5) give an excess of 2; Y and
        // X are dropped, leaving "abcd" with the cursor at 3. What stood after the cursor is kept.
        qsizetype excess = text.toUtf8().size() - maxBytes_;
        if (excess <= 0) return Acceptable;
        int start = std::clamp(pos, 0, static_cast<int>(text.size()));
        const int end = start;
        while (excess > 0 && start > 0) {
            // A character outside the basic plane takes two QChars, and removing one of them would
            // leave half a character. The pair goes as one step and counts its 4 bytes.
            const int n = start >= 2 && text[start - 1].isLowSurrogate() ? 2 : 1;
            excess -= QStringView(text).mid(start - n, n).toUtf8().size();
            start -= n;
        }
        text.remove(start, end - start);
        pos = start;
        // Reached when everything before the cursor is gone and the text is still too long, as
        // with the cursor at 0. The rest is then cut without regard to the cursor.
        if (excess > 0) text = qs(detail::cutText(ss(text), maxBytes_));
        return Acceptable;
    }

  private:
    int maxBytes_;
};

// Qt's timers count whole milliseconds. A short interval is rounded up, never down to 0 (a
// busy loop at full CPU), unless 0 is asked; short intervals get a precise timer, since a
// coarse one may stretch them by 5 %.
void setTimerInterval(QTimer& timer, double seconds) {
    int ms = 0;
    // Example: 0.0004 s rounds to 0 ms and is raised to 1, while 0.25 s gives 250. Zero and
    // negative values skip this and leave 0, with which the timer fires whenever the event loop
    // has nothing else to do.
    if (seconds > 0)
        ms = static_cast<int>(std::clamp(std::lround(seconds * 1000.0), 1L, 2147483647L));
    timer.setTimerType(ms < 1000 ? Qt::PreciseTimer : Qt::CoarseTimer);
    timer.setInterval(ms);
}

// --- Controls without a value. ---

class Button : public Control {
  public:
    using Control::Control;
    bool bind(QWidget* w, std::function<void()> commit) override {
        auto* b = qobject_cast<QAbstractButton*>(w);
        if (!b) return false;
        widget = w;
        // A click is all this control reports. It has no value, so set and get keep the
        // ERR_WRONG_KIND of the base class.
        QObject::connect(b, &QAbstractButton::clicked, std::move(commit));
        return true;
    }
};

// Takes a widget of whatever class and drops the commit, so it reports no gestures. Dimming and
// visibility still work through the shared attributes.
class Decoration : public Control {
  public:
    using Control::Control;
    bool bind(QWidget* w, std::function<void()>) override {
        widget = w;
        return true;
    }
};

// A timer has no widget; it ticks through `commit`, which the runtime turns into
// EVENT_TIMER_TICK.
class Timer : public Control {
  public:
    Timer(const ControlModel& m, int panel, Context& cx) : Control(m, panel, cx) {
        if (m.initial) enabled_ = asInt(*m.initial) != 0;
    }
    bool bind(QWidget* panelWidget, std::function<void()> tick) override {
        timer_ = new QTimer(panelWidget);
        setTimerInterval(*timer_, interval_);
        QObject::connect(timer_, &QTimer::timeout, std::move(tick));
        return true;
    }
    void start() override {
        if (enabled_) timer_->start();
    }
    void stop() override {
        if (timer_) timer_->stop();
    }
    QObject* object() const override { return timer_.data(); }
    int setAttribute(Attribute attr, const Value& v) override {
        if (!timer_) return ERR_WRONG_KIND;
        switch (attr) {
            case ATTR_INTERVAL:
                interval_ = asDouble(v);
                setTimerInterval(*timer_, interval_);
                return ERR_NONE;
            case ATTR_ENABLED:
                enabled_ = asInt(v) != 0;
                if (enabled_)
                    timer_->start();
                else
                    timer_->stop();
                return ERR_NONE;
            default:
                return ERR_WRONG_KIND;
        }
    }
    int getAttribute(Attribute attr, Value& v) override {
        switch (attr) {
            case ATTR_INTERVAL:
                v = Value(interval_);
                return ERR_NONE;
            case ATTR_ENABLED:
                v = Value(enabled_ ? 1 : 0);
                return ERR_NONE;
            default:
                return ERR_WRONG_KIND;
        }
    }

  private:
    QPointer<QTimer> timer_;
    double interval_ = 0.01;  // seconds as asked
    bool enabled_ = true;
};

// --- Controls whose value waits here for the next repaint. ---

class Deferred : public Control {
  public:
    using Control::Control;
    int set(const Value& v) override {
        // The value is settled here and not when painted, so a get right after set returns the
        // accepted value even if the widget still shows the old one.
        value_ = rules.accept(v);
        defer();
        return ERR_NONE;
    }
    int get(Value& v) override {
        v = value_;
        return ERR_NONE;
    }

  protected:
    // Starts as the integer 0, which is what a control shows or returns if bind finds nothing
    // better in its widget.
    Value value_ = Value(0);
};

// A number typed in a spin box is read in the user's locale, which shows it. A group separator
// is never taken, so that "2.5" does not become 25 where the decimal sign is a comma; a full
// stop or a comma typed in a real-number box is taken as the user's decimal sign.
class UsersNumbers : public QObject {
  public:
    explicit UsersNumbers(QAbstractSpinBox* spin) : QObject(spin) {
        QLocale locale = spin->locale();
        locale.setNumberOptions(locale.numberOptions() | QLocale::RejectGroupSeparator |
                                QLocale::OmitGroupSeparator);
        spin->setLocale(locale);
        if (qobject_cast<QDoubleSpinBox*>(spin)) spin->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        auto* spin = static_cast<QAbstractSpinBox*>(watched);
        const QString point = spin->locale().decimalPoint();
        if ((key->text() != "." && key->text() != ",") || key->text() == point) return false;
        QKeyEvent typed(QEvent::KeyPress, key->key(), key->modifiers(), point);
        QCoreApplication::sendEvent(watched, &typed);
        return true;
    }
};

// Numeric (a spin box) and NumericDisplay (a spin box, an LCD, a label or a line edit).
class Number : public Deferred {
  public:
    using Deferred::Deferred;
    bool bind(QWidget* w, std::function<void()> commit) override {
        auto* spin = qobject_cast<QAbstractSpinBox*>(w);
        if (def.kind == ControlKind::Numeric) {
            if (!qobject_cast<QSpinBox*>(w) && !qobject_cast<QDoubleSpinBox*>(w)) return false;
            QObject::connect(spin, &QAbstractSpinBox::editingFinished, std::move(commit));
            new UsersNumbers(spin);
        } else if (spin) {
            spin->setReadOnly(true);
        } else if (auto* le = qobject_cast<QLineEdit*>(w)) {
            le->setReadOnly(true);
        } else if (!qobject_cast<QLCDNumber*>(w) && !qobject_cast<QLabel*>(w)) {
            return false;
        }
        widget = w;
        applyRange();
        if (auto* sb = qobject_cast<QSpinBox*>(w)) value_ = Value(sb->value());
        if (auto* db = qobject_cast<QDoubleSpinBox*>(w)) value_ = Value(db->value());
        return true;
    }
    int get(Value& v) override {
        // A person may have typed since the last SetValue.
        if (def.kind == ControlKind::Numeric && !dirty) {
            if (auto* sb = qobject_cast<QSpinBox*>(widget.data())) value_ = Value(sb->value());
            if (auto* db = qobject_cast<QDoubleSpinBox*>(widget.data()))
                value_ = Value(db->value());
        }
        return Deferred::get(v);
    }
    void show() override {
        QWidget* w = widget;
        if (auto* lcd = qobject_cast<QLCDNumber*>(w)) {
            if (std::holds_alternative<int>(value_))
                lcd->display(std::get<int>(value_));
            else
                lcd->display(asDouble(value_));
        } else if (auto* sb = qobject_cast<QSpinBox*>(w)) {
            sb->setValue(asInt(value_));
        } else if (auto* db = qobject_cast<QDoubleSpinBox*>(w)) {
            db->setValue(asDouble(value_));
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            l->setText(qs(asText(value_)));
        } else if (auto* le = qobject_cast<QLineEdit*>(w)) {
            le->setText(qs(asText(value_)));
        }
    }
    int setAttribute(Attribute attr, const Value& v) override {
        if (attr != ATTR_MAX_VALUE && attr != ATTR_MIN_VALUE) return Control::setAttribute(attr, v);
        Value current;
        get(current);
        rules.setLimit(attr == ATTR_MAX_VALUE, asDouble(v));
        {
            FromCode quiet(cx_);
            applyRange();
        }
        return set(current);
    }

  private:
    // A spin box takes the control's range and decimals, or any value when it has no range.
    void applyRange() {
        FromCode quiet(cx_);
        if (auto* sb = qobject_cast<QSpinBox*>(widget.data())) {
            // The limits are doubles, and casting one outside the range of int is undefined, so
            // they are clamped first: a maximum of 1e12 becomes 2147483647. A missing limit takes
            // the end of the int range.
            const double lo = std::numeric_limits<int>::min();
            const double hi = std::numeric_limits<int>::max();
            sb->setRange(static_cast<int>(std::clamp(rules.minValue.value_or(lo), lo, hi)),
                         static_cast<int>(std::clamp(rules.maxValue.value_or(hi), lo, hi)));
        } else if (auto* db = qobject_cast<QDoubleSpinBox*>(widget.data())) {
            // Decimals go first, since setRange rounds its limits to them: with Qt's default of 2,
            // a minimum of 0.001 would become 0. Without limits of its own the box needs a wide
            // range, as Qt's default ends at 99.99.
            if (rules.decimals >= 0) db->setDecimals(rules.decimals);
            db->setRange(rules.minValue.value_or(-1e12), rules.maxValue.value_or(1e12));
        }
    }
};

// A wrapped label whose text needs more lines than it has room for gets them, and its window
// grows to hold them, so that no line of a message is cut off (a long path, say).
void makeRoomFor(QLabel& label) {
    if (!label.wordWrap() || !label.isVisible() || label.width() <= 0) return;
    const int need = label.heightForWidth(label.width());
    if (need <= label.height()) return;
    label.setMinimumHeight(need);
    QWidget* window = label.window();
    if (QLayout* layout = window->layout()) layout->activate();
    const int height = window->minimumSizeHint().height();
    if (window->height() < height) window->resize(window->width(), height);
}

class Message : public Deferred {
  public:
    using Deferred::Deferred;
    bool bind(QWidget* w, std::function<void()>) override {
        // The text the widget shows is the value until the tool sets one.
        if (auto* le = qobject_cast<QLineEdit*>(w)) {
            le->setReadOnly(true);
            value_ = Value(ss(le->text()));
        } else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
            pe->setReadOnly(true);
            value_ = Value(ss(pe->toPlainText()));
        } else if (auto* te = qobject_cast<QTextEdit*>(w)) {
            te->setReadOnly(true);
            value_ = Value(ss(te->toPlainText()));
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            value_ = Value(ss(l->text()));
        } else {
            return false;
        }
        widget = w;
        return true;
    }
    int reset(const std::string& text) override { return set(Value(text)); }
    void show() override {
        const QString text = qs(asText(value_));
        if (auto* l = qobject_cast<QLabel*>(widget.data())) {
            l->setText(text);
            makeRoomFor(*l);
        } else if (auto* le = qobject_cast<QLineEdit*>(widget.data()))
            le->setText(text);
        else if (auto* pe = qobject_cast<QPlainTextEdit*>(widget.data()))
            pe->setPlainText(text);
        else if (auto* te = qobject_cast<QTextEdit*>(widget.data()))
            te->setPlainText(text);
    }
};

// Shows a value as on or off, through the checked state of a button or the colours of a label. The
// person cannot change it, so no signal is connected.
class Led : public Deferred {
  public:
    using Deferred::Deferred;
    bool bind(QWidget* w, std::function<void()>) override {
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            b->setCheckable(true);
            // Without this and the focus policy below, a click or the space bar would toggle the
            // button and the lamp would no longer match value_.
            b->setAttribute(Qt::WA_TransparentForMouseEvents);
            b->setFocusPolicy(Qt::NoFocus);
        } else if (!qobject_cast<QLabel*>(w)) {
            return false;
        }
        widget = w;
        // Painted at once, not queued, so the widget shows the starting value of 0: a label gets
        // its off colours and a button left checked in the panel file is cleared.
        paint();
        return true;
    }
    void show() override {
        // Nonzero values light it, negative ones included.
        const bool on = asInt(value_) != 0;
        if (auto* b = qobject_cast<QAbstractButton*>(widget.data()))
            b->setChecked(on);
        else if (auto* l = qobject_cast<QLabel*>(widget.data()))
            l->setStyleSheet(on ? "background-color: #2fd72f; border: 1px solid #1a6b1a;"
                                  " border-radius: 6px;"
                                : "background-color: #1f3d1f; border: 1px solid #1a331a;"
                                  " border-radius: 6px;");
    }
};

// --- Controls a person edits, whose value is the widget's. ---

class TextEntry : public Control {
  public:
    using Control::Control;
    bool bind(QWidget* w, std::function<void()> commit) override {
        edit_ = qobject_cast<QLineEdit*>(w);
        if (!edit_) return false;
        widget = w;
        // Enter is the commit; leaving the field by Tab or mouse sends none.
        QObject::connect(edit_, &QLineEdit::returnPressed, std::move(commit));
        return true;
    }
    int set(const Value& v) override {
        FromCode quiet(cx_);
        edit_->setText(qs(asText(rules.accept(v))));
        return ERR_NONE;
    }
    int get(Value& v) override {
        // Read from the widget, so text typed but not yet confirmed with Enter is returned as
        // well.
        v = Value(ss(edit_->text()));
        return ERR_NONE;
    }
    int reset(const std::string& text) override { return set(Value(text)); }
    int setAttribute(Attribute attr, const Value& v) override {
        if (attr != ATTR_MAX_ENTRY_LENGTH) return Control::setAttribute(attr, v);
        // A negative length means no limit, while 0 allows no text at all.
        const int max = rules.maxEntryLength = asInt(v);
        // Characters never outnumber bytes, so Qt's own limit cuts long pastes first.
        edit_->setMaxLength(max < 0 ? 32767 : max);
        // QLineEdit does not delete the validator it replaces; the old ones would pile up as its
        // children with each change of the limit.
        delete edit_->validator();
        edit_->setValidator(max < 0 ? nullptr : new ByteLimit(max, edit_));
        // setMaxLength has cut the text by characters, which may not be enough. With limit 4,
        // "ñññññ" is now "ññññ", still 8 bytes, so it is cut again by bytes. The test for max >= 0
        // comes first because a negative number cast to size_t would be huge.
        const std::string text = ss(edit_->text());
        if (max >= 0 && text.size() > static_cast<size_t>(max)) {
            FromCode quiet(cx_);
            edit_->setText(qs(detail::cutText(text, max)));
        }
        return ERR_NONE;
    }

  private:
    QPointer<QLineEdit> edit_;
};

// The value is the text as given, line ends and all; the box shows each line end as a break,
// and what a person types there replaces the value.
class TextBox : public Control {
  public:
    using Control::Control;
    bool bind(QWidget* w, std::function<void()>) override {
        box_ = qobject_cast<QPlainTextEdit*>(w);
        if (!box_) return false;
        widget = w;
        text_ = ss(box_->toPlainText());
        QObject::connect(box_, &QPlainTextEdit::textChanged, [this] {
            // Skipped while set or reset change the box; otherwise text_, with its line ends as
            // given, would be replaced by the box's own form of them.
            if (!cx_.settingFromCode) text_ = ss(box_->toPlainText());
        });
        return true;
    }
    int set(const Value& v) override {
        const std::string text = asText(v);
        // Adds to the text where the other controls replace their value: after set("a") and
        // set("b"), get returns "ab". reset is the call that replaces.
        text_ += text;
        FromCode quiet(cx_);
        QTextCursor cur = box_->textCursor();
        // Moving this copy of the cursor to the end also drops its selection, so new text lands at
        // the end and never replaces what the person has marked.
        cur.movePosition(QTextCursor::End);
        cur.insertText(qs(detail::boxText(text)));
        box_->setTextCursor(cur);
        box_->ensureCursorVisible();
        return ERR_NONE;
    }
    int get(Value& v) override {
        v = Value(text_);
        return ERR_NONE;
    }
    int reset(const std::string& text) override {
        // Must stand before setPlainText, whose textChanged signal would otherwise overwrite
        // text_.
        FromCode quiet(cx_);
        text_ = text;
        box_->setPlainText(qs(detail::boxText(text)));
        box_->moveCursor(QTextCursor::End);
        return ERR_NONE;
    }

  private:
    QPointer<QPlainTextEdit> box_;
    std::string text_;
};

class Switch : public Control {
  public:
    using Control::Control;
    bool bind(QWidget* w, std::function<void()> commit) override {
        button_ = qobject_cast<QAbstractButton*>(w);
        if (!button_) return false;
        widget = w;
        button_->setCheckable(true);
        // clicked, unlike toggled, comes only from the person.
        QObject::connect(button_, &QAbstractButton::clicked, std::move(commit));
        return true;
    }
    int set(const Value& v) override {
        FromCode quiet(cx_);
        button_->setChecked(asInt(rules.accept(v)) != 0);
        return ERR_NONE;
    }
    int get(Value& v) override {
        // Qt toggles the button before it sends clicked, so a get during the commit sees the new
        // state.
        v = Value(button_->isChecked() ? 1 : 0);
        return ERR_NONE;
    }

  private:
    QPointer<QAbstractButton> button_;
};

// --- Rings and lists: items with values, one of them selected. ---

class ListControl : public Control, public ItemList {
  public:
    using Control::Control;
    ItemList* items() override { return this; }
    // Selects the item of that value.
    int set(const Value& v) override {
        // The argument is a value, not a position. With values 10, 20, 20, a set of 20 selects
        // index 1, the first match, and 15 returns ERR_NO_ITEM and leaves the selection alone.
        const int wanted = asInt(v);
        for (int i = 0; i < count(); ++i)
            if (value(i) == wanted) {
                select(i);
                return ERR_NONE;
            }
        return ERR_NO_ITEM;
    }
    int get(Value& v) override {
        const int i = current();
        if (i < 0) return ERR_NO_ITEM;
        v = Value(value(i));
        return ERR_NONE;
    }

  protected:
    // Items carry their value; one the widget got elsewhere falls back to its position.
    static int valueOf(const QVariant& data, int index) {
        // Example: the third entry written in the panel file, without data, has the value 2.
        return data.isValid() ? data.toInt() : index;
    }
};

class Ring : public ListControl {
  public:
    using ListControl::ListControl;
    bool bind(QWidget* w, std::function<void()> commit) override {
        box_ = qobject_cast<QComboBox*>(w);
        if (!box_) return false;
        widget = w;
        // activated comes from the person alone, and also when the entry already selected is
        // chosen again.
        QObject::connect(box_, &QComboBox::activated, std::move(commit));
        return true;
    }
    int count() const override { return box_->count(); }
    void insert(int index, const std::string& label, int value) override {
        FromCode quiet(cx_);
        // The value goes into the item's user data, from which itemData reads it back in value().
        box_->insertItem(index, qs(label), QVariant(value));
    }
    void replace(int index, const std::string& label, int value) override {
        // Changes the item in place, so its position and the selection stay as they are.
        box_->setItemText(index, qs(label));
        box_->setItemData(index, QVariant(value));
    }
    void clear() override {
        FromCode quiet(cx_);
        box_->clear();
    }
    std::string label(int index) const override { return ss(box_->itemText(index)); }
    int value(int index) const override { return valueOf(box_->itemData(index), index); }
    int current() const override { return box_->currentIndex(); }
    void select(int index) override {
        FromCode quiet(cx_);
        box_->setCurrentIndex(index);
    }

  private:
    QPointer<QComboBox> box_;
};

class List : public ListControl {
  public:
    using ListControl::ListControl;
    bool bind(QWidget* w, std::function<void()> commit) override {
        list_ = qobject_cast<QListWidget*>(w);
        if (!list_) return false;
        widget = w;
        // A click commits on release, on the selected row too (choosing "Water" again
        // restarts its mean); a move by keyboard commits as it happens.
        QObject::connect(list_, &QListWidget::itemClicked, commit);
        QObject::connect(list_, &QListWidget::currentRowChanged, [this, commit](int row) {
            // Pressing the mouse changes the row before itemClicked arrives on release; without
            // the mouseDown test one click would commit twice. Row -1 means that the list has
            // become empty. The signal also follows moves made by code, hence the FromCode scopes
            // in insert, clear and select.
            if (row >= 0 && !mouseDown) commit();
        });
        return true;
    }
    int count() const override { return list_->count(); }
    void insert(int index, const std::string& label, int value) override {
        FromCode quiet(cx_);
        auto* item = new QListWidgetItem(qs(label));
        // Set before insertItem, so whoever reacts to the insertion finds the value in place. The
        // list then owns the item and deletes it.
        item->setData(Qt::UserRole, QVariant(value));
        list_->insertItem(index, item);
        // A list with items always has one selected, as a ring does.
        if (list_->currentRow() < 0) list_->setCurrentRow(0);
    }
    void replace(int index, const std::string& label, int value) override {
        // item() returns null outside 0 to count - 1, so the caller must pass an existing index,
        // here and in label and value.
        list_->item(index)->setText(qs(label));
        list_->item(index)->setData(Qt::UserRole, QVariant(value));
    }
    void clear() override {
        FromCode quiet(cx_);
        list_->clear();
    }
    std::string label(int index) const override { return ss(list_->item(index)->text()); }
    int value(int index) const override {
        return valueOf(list_->item(index)->data(Qt::UserRole), index);
    }
    int current() const override { return list_->currentRow(); }
    void select(int index) override {
        FromCode quiet(cx_);
        list_->setCurrentRow(index);
    }

  private:
    QPointer<QListWidget> list_;
};

}  // namespace

// --- What every control with a widget shares. ---

int Control::setAttribute(Attribute attr, const Value& v) {
    // Also reached when the widget has been deleted, since the QPointer is null from then on.
    if (!widget) return ERR_WRONG_KIND;
    switch (attr) {
        case ATTR_DIMMED:
            // The sense is reversed: 1 dims the control, 0 enables it.
            widget->setEnabled(asInt(v) == 0);
            return ERR_NONE;
        case ATTR_VISIBLE:
            widget->setVisible(asInt(v) != 0);
            return ERR_NONE;
        default:
            return ERR_WRONG_KIND;
    }
}

int Control::getAttribute(Attribute attr, Value& v) {
    switch (attr) {
        case ATTR_DIMMED:
            if (!widget) return ERR_WRONG_KIND;
            // Set on a group's members too when the group is dimmed.
            v = Value(widget->testAttribute(Qt::WA_Disabled) ? 1 : 0);
            return ERR_NONE;
        case ATTR_VISIBLE:
            if (!widget) return ERR_WRONG_KIND;
            v = Value(widget->isHidden() ? 0 : 1);
            return ERR_NONE;
        case ATTR_MAX_ENTRY_LENGTH:
            v = Value(rules.maxEntryLength);
            return ERR_NONE;
        case ATTR_MAX_VALUE:
        case ATTR_MIN_VALUE: {
            const auto& limit = attr == ATTR_MAX_VALUE ? rules.maxValue : rules.minValue;
            if (!limit) return ERR_WRONG_KIND;
            v = Value(*limit);
            return ERR_NONE;
        }
        default:
            return ERR_WRONG_KIND;
    }
}

void Control::defer() {
    // Without a repainter the value stays in value_ and dirty stays false.
    if (cx_.repainter) cx_.repainter->markDirty(*this);
}

// The caller owns the result and must bind it to a widget before using it. The switch has no
// default, so a compiler can warn when a new kind lacks an adapter.
std::unique_ptr<Control> makeControl(const ControlModel& m, int panel, Context& cx) {
    switch (m.def.kind) {
        case ControlKind::CommandButton:
            return std::make_unique<Button>(m, panel, cx);
        case ControlKind::Numeric:
        // Both kinds share Number, which tells them apart by def.kind: Numeric can be edited, the
        // display is read-only.
        case ControlKind::NumericDisplay:
            return std::make_unique<Number>(m, panel, cx);
        case ControlKind::String:
            return std::make_unique<TextEntry>(m, panel, cx);
        case ControlKind::TextMessage:
            return std::make_unique<Message>(m, panel, cx);
        case ControlKind::TextBox:
            return std::make_unique<TextBox>(m, panel, cx);
        case ControlKind::Led:
            return std::make_unique<Led>(m, panel, cx);
        case ControlKind::Switch:
            return std::make_unique<Switch>(m, panel, cx);
        case ControlKind::Ring:
            return std::make_unique<Ring>(m, panel, cx);
        case ControlKind::ListBox:
            return std::make_unique<List>(m, panel, cx);
        case ControlKind::Timer:
            return std::make_unique<Timer>(m, panel, cx);
        case ControlKind::Decoration:
            return std::make_unique<Decoration>(m, panel, cx);
    }
    return nullptr;
}

// --- The repaint throttle. ---

void Repainter::markDirty(Control& c) {
    // The flag keeps a control from being queued twice. A thousand sets between two repaints
    // replace value_ a thousand times but write the widget once, with the last value.
    if (!c.dirty) {
        c.dirty = true;
        // A callback's values are flushed when it ends; others by the event loop, as soon as
        // it runs.
        if (dirty_.empty() && cx_.callbackDepth == 0)
            QTimer::singleShot(0, owner_, [this] { flush(); });
        dirty_.push_back(&c);
    }
    // Called for controls already queued too, so a job that keeps setting one counter still gets
    // its repaints.
    repaintIfDue();
}

void Repainter::forget(int panel) {
    // The list holds plain pointers, so this has to run before the panel's controls are destroyed,
    // or a later flush would use dead ones.
    std::erase_if(dirty_, [panel](Control* c) { return c->panel == panel; });
}

void Repainter::flush() {
    // show() may not add to the list; swap so that a re-entrant call sees it empty.
    std::vector<Control*> todo;
    todo.swap(dirty_);
    for (Control* c : todo) {
        // Cleared before painting: a control set again from here on counts as new and is queued
        // for the next flush.
        c->dirty = false;
        c->paint();
    }
}

void Repainter::repaintIfDue() {
    if (painting_) return;
    // Only a long job repaints from inside, since what is typed or clicked meanwhile is eaten.
    // Outside callbacks the event loop itself paints, and a short callback ends first.
    if (cx_.callbackDepth == 0 || cx_.callbackClock.elapsed() < intervalMs_) return;
    if (last_.isValid() && last_.elapsed() < intervalMs_) return;
    flush();
    painting_ = true;
    // Input is taken and eaten by the owner's filter (QtRuntime::duringJob), not left queued:
    // a click held back now would act when the job ends, as a second fetch, say.
    QCoreApplication::instance()->installEventFilter(owner_);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::instance()->removeEventFilter(owner_);
    painting_ = false;
    last_.start();
    ++repaints_;
}

}  // namespace ui::qt

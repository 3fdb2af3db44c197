/*
 * Builds the model of a panel's controls and holds the rules their values and attributes obey.
 * modelOf pairs each control definition with the Designer widget of its name, checks that the
 * widget's class suits the control's kind, takes limits, items and the start value from the file,
 * and then lets the definition override them. The resulting ValueRules work on their own
 * afterwards: accept turns a given value into the one the control may hold, and setLimit fits a
 * limit to the same number of digits. Nothing is kept between calls but constant tables.
 */
#include "common/ui/control_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "common/ui/designer_file.h"

namespace ui {

namespace detail {

bool hasValue(ControlKind kind) {
    return kind != ControlKind::Timer && kind != ControlKind::Decoration &&
           kind != ControlKind::CommandButton;
}

bool isText(ControlKind kind) {
    return kind == ControlKind::String || kind == ControlKind::TextMessage ||
           kind == ControlKind::TextBox;
}

bool isList(ControlKind kind) { return kind == ControlKind::Ring || kind == ControlKind::ListBox; }

bool isNumeric(ControlKind kind) {
    return kind == ControlKind::Numeric || kind == ControlKind::NumericDisplay;
}

namespace {

bool notTimer(ControlKind k) { return k != ControlKind::Timer; }
bool timer(ControlKind k) { return k == ControlKind::Timer; }
bool string(ControlKind k) { return k == ControlKind::String; }

// One row for each attribute that has a rule. The bounds are read only for rows that are neither a
// flag nor the entry length, since attributeValue treats those two as integers.
struct AttributeRule {
    Attribute attr;
    bool (*takenBy)(ControlKind);
    bool flag;  // 0 or 1
    double min, max;
};

constexpr double kAny = std::numeric_limits<double>::infinity();

// A timer has no window of its own to show or dim.
constexpr AttributeRule kAttributeRules[] = {
    {ATTR_DIMMED, notTimer, true, 0, 1},
    {ATTR_VISIBLE, notTimer, true, 0, 1},
    {ATTR_MAX_ENTRY_LENGTH, string, false, -1, std::numeric_limits<int>::max()},
    {ATTR_MAX_VALUE, isNumeric, false, -kAny, kAny},
    {ATTR_MIN_VALUE, isNumeric, false, -kAny, kAny},
    {ATTR_INTERVAL, timer, false, 0, kAny},
    {ATTR_ENABLED, timer, true, 0, 1},
};

const AttributeRule* ruleOf(Attribute attr) {
    for (const AttributeRule& r : kAttributeRules)
        if (r.attr == attr) return &r;
    return nullptr;
}

}  // namespace

// An attribute without a row in the table is taken by no kind.
bool takesAttribute(ControlKind kind, Attribute attr) {
    const AttributeRule* r = ruleOf(attr);
    return r != nullptr && r->takenBy(kind);
}

Value attributeValue(Attribute attr, const Value& v) {
    const AttributeRule* r = ruleOf(attr);
    if (r == nullptr) return v;
    if (r->flag) return Value(asInt(v) != 0 ? 1 : 0);
    // Every negative length becomes -1, which cutText reads as no limit.
    if (attr == ATTR_MAX_ENTRY_LENGTH) return Value(std::max(asInt(v), -1));
    const double d = asDouble(v);
    // A NaN would pass through the clamp, as it compares false with both bounds. An interval
    // becomes 0 instead; a range limit, whose lower bound is infinite, stays NaN.
    if (std::isnan(d)) return Value(std::isfinite(r->min) ? r->min : d);
    return Value(std::clamp(d, r->min, r->max));
}

// The length counts bytes, not characters, and a negative one means no limit.
std::string cutText(std::string text, int maxLength) {
    if (maxLength < 0 || text.size() <= static_cast<size_t>(maxLength)) return text;
    // Back off to the start of a UTF-8 character: continuation bytes are 10xxxxxx.
    size_t cut = static_cast<size_t>(maxLength);
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    // With "aé" (bytes 61 C3 A9) and a limit of 2, the cut falls on A9 and moves back to C3,
    // leaving "a" rather than half a character.
    text.resize(cut);
    return text;
}

// Makes every line end a single LF, be it CR LF or a lone CR: "a\r\nb\rc" becomes "a\nb\nc".
std::string boxText(std::string text) {
    if (text.find('\r') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

}  // namespace detail

namespace {

// v with `decimals` digits after the point, an exact half rounded away from zero as the
// window's spin boxes round (printf alone would round it to even).
double roundTo(double v, int decimals) {
    if (!std::isfinite(v)) return v;
    // The cap also bounds the text below: the largest double has 309 digits before the point, and
    // sign, point, 95 decimals and the closing zero bring it to 407 of the 512 characters.
    decimals = std::min(decimals, 15);
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals + 80, v);
    char* point = std::strchr(buf, '.');
    // A half is exact when a 5 and then nothing but zeros follow the digits kept. At two decimals
    // 0.125 is one and gives 0.13, while 2.675 is stored as 2.67499... and gives 2.67. The search
    // above is for a full stop, so this relies on the "C" numeric locale.
    bool tie = point != nullptr && point[decimals + 1] == '5' &&
               std::strspn(point + decimals + 2, "0") == std::strlen(point + decimals + 2);
    // An exact half, one step further from zero, is past the half.
    if (tie) v = std::nextafter(v, std::copysign(HUGE_VAL, v));
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return std::strtod(buf, nullptr);
}

// A value within the limits comes back as it was, type included, and an int that is moved stays an
// int. The minimum is applied last, so it wins when the limits cross: 7 with minimum 10 and
// maximum 5 gives 10.
Value clampNumber(const Value& v, const std::optional<double>& min,
                  const std::optional<double>& max) {
    double d = asDouble(v);
    double c = d;
    if (max && c > *max) c = *max;
    if (min && c < *min) c = *min;
    if (c == d) return v;
    if (std::holds_alternative<int>(v)) return Value(asInt(Value(c)));
    return Value(c);
}

}  // namespace

Value ValueRules::accept(const Value& v) const {
    switch (kind) {
        case ControlKind::Led:
        case ControlKind::Switch:
            return Value(asDouble(v) != 0.0 ? 1 : 0);
        case ControlKind::Ring:
        case ControlKind::ListBox:
            return Value(asInt(v));
        case ControlKind::Numeric:
        case ControlKind::NumericDisplay: {
            // Text must become a number here, because clampNumber hands back a value in range
            // unchanged and would let a string through.
            Value n = std::holds_alternative<std::string>(v) ? Value(asDouble(v)) : v;
            if (decimals == 0 && !std::holds_alternative<int>(n))
                n = Value(asInt(Value(roundTo(asDouble(n), 0))));
            else if (decimals > 0 && std::holds_alternative<double>(n))
                n = Value(roundTo(std::get<double>(n), decimals));
            // Clamping follows rounding, so that rounding cannot carry a value past a limit.
            // Negative decimals skip the rounding altogether.
            return clampNumber(n, minValue, maxValue);
        }
        case ControlKind::String:
            return Value(detail::cutText(asText(v), maxEntryLength));
        case ControlKind::TextBox:
        case ControlKind::TextMessage:
            return Value(asText(v));
        default:
            return v;
    }
}

// Without decimals a limit moves inwards to a whole number: a maximum of 9.7 becomes 9, a minimum
// of 0.3 becomes 1. With decimals it goes to the nearest step, so 9.996 at two digits becomes 10.
// A value already held is not looked at here.
void ValueRules::setLimit(bool maximum, double limit) {
    if (decimals == 0)
        limit = maximum ? std::floor(limit) : std::ceil(limit);
    else if (decimals > 0)
        limit = roundTo(limit, decimals);
    (maximum ? maxValue : minValue) = limit;
}

namespace {

// The widget classes each kind can stand on, as the Qt backend binds them. A class of the
// panel file's own (a promoted widget) is not judged here.
bool classFits(ControlKind kind, const std::string& cls) {
    // The numbers group classes, and their order matters: the switch below tests ranges such as 2
    // to 6, so renumbering a group changes which kinds accept it.
    static const std::map<std::string, int> known = {
        {"QPushButton", 1},    {"QToolButton", 1},        {"QCheckBox", 1},
        {"QRadioButton", 1},   {"QCommandLinkButton", 1}, {"QSpinBox", 2},
        {"QDoubleSpinBox", 3}, {"QLCDNumber", 4},         {"QLabel", 5},
        {"QLineEdit", 6},      {"QPlainTextEdit", 7},     {"QTextEdit", 8},
        {"QTextBrowser", 8},   {"QComboBox", 9},          {"QFontComboBox", 9},
        {"QListWidget", 10},
    };
    auto it = known.find(cls);
    // An unlisted class starting with "Q" suits only a decoration; any other unlisted name counts
    // as promoted and suits every kind.
    if (it == known.end()) return kind == ControlKind::Decoration || cls.rfind("Q", 0) != 0;
    const int c = it->second;
    const bool button = c == 1;
    switch (kind) {
        case ControlKind::CommandButton:
        case ControlKind::Switch:
            return button;
        case ControlKind::Numeric:
            return c == 2 || c == 3;
        case ControlKind::NumericDisplay:
            return c >= 2 && c <= 6;
        case ControlKind::String:
            return c == 6;
        case ControlKind::TextMessage:
            return c >= 5 && c <= 8;
        case ControlKind::TextBox:
            return c == 7;
        case ControlKind::Led:
            return button || c == 5;
        case ControlKind::Ring:
            return c == 9;
        case ControlKind::ListBox:
            return c == 10;
        case ControlKind::Decoration:
            return true;
        case ControlKind::Timer:
            return false;
    }
    return false;
}

// Text that does not start with a number gives 0.
double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// What the panel file gives one control.
void takeFromFile(ControlModel& c, const designer::Widget& w) {
    c.widgetClass = w.className;
    const ControlKind k = c.def.kind;
    const bool intSpin = w.className == "QSpinBox";
    const bool doubleSpin = w.className == "QDoubleSpinBox";
    if (detail::isNumeric(k) && (intSpin || doubleSpin)) {
        c.rules.decimals = intSpin ? 0 : 2;
        if (const std::string* d = w.property("decimals")) c.rules.decimals = std::atoi(d->c_str());
        // A range left at Designer's default (nothing in the file) is no range: a box that
        // clamped 9600 to 99 would fail where the headless tests pass.
        const std::string* min = w.property("minimum");
        const std::string* max = w.property("maximum");
        // One bound in the file is enough to make a range, and Qt's default fills in the other: a
        // QSpinBox with only a minimum of -10 gets -10 to 99.
        if (min || max) {
            c.rules.minValue = min ? number(*min) : 0.0;
            c.rules.maxValue = max ? number(*max) : (intSpin ? 99.0 : 99.99);
        }
        const std::string* value = w.property("value");
        const double v = value ? number(*value) : 0.0;
        c.initial = intSpin ? Value(static_cast<int>(v)) : Value(v);
    } else if (detail::isList(k) && !w.items.empty()) {
        c.hasItems = true;
        for (size_t i = 0; i < w.items.size(); ++i) {
            const designer::Item& it = w.items[i];
            // An item's value is the one given in the file, else its text if that is wholly a
            // decimal number, else its position. So "9600", "19200", "auto" get 9600, 19200 and 2.
            // Empty text needs its own test, as strtol stops at its end too.
            int value = static_cast<int>(i);
            if (it.value) {
                value = *it.value;
            } else {
                char* end = nullptr;
                long n = std::strtol(it.text.c_str(), &end, 10);
                if (!it.text.empty() && end && *end == '\0') value = static_cast<int>(n);
            }
            c.items.push_back(ListItem{it.text, value});
        }
    } else if (detail::isText(k)) {
        const std::string* text = w.property("text");
        if (!text) text = w.property("plainText");
        if (text) c.initial = Value(*text);
    } else if (k == ControlKind::Switch) {
        if (const std::string* on = w.property("checked")) c.initial = Value(*on == "true" ? 1 : 0);
    }
}

}  // namespace

// The first error is kept and ends the widget lookups; the remaining controls are still added,
// from their definitions alone.
PanelModel modelOf(const PanelDef& def) {
    PanelModel m;
    designer::File file;
    const bool haveFile = !def.designer.empty();
    if (haveFile) {
        file = designer::read(def.designer);
        if (!file.error.empty()) m.error = def.file + ": " + file.error;
    }
    // Filled before the main loop, so that a control can find an enclosing one defined after it.
    std::map<std::string, int> idOfWidget;
    for (const ControlDef& d : def.controls)
        if (d.name && *d.name) idOfWidget[d.name] = d.id;

    for (const ControlDef& d : def.controls) {
        ControlModel c;
        c.def = d;
        c.rules.kind = d.kind;
        c.group = d.group;
        const designer::Widget* w = nullptr;
        if (haveFile && m.error.empty() && d.kind != ControlKind::Timer) {
            auto it = file.widgets.find(d.name ? d.name : "");
            if (it == file.widgets.end()) {
                m.error = def.file + ": no widget named \"" + (d.name ? d.name : "") + "\"";
            } else if (!classFits(d.kind, it->second.className)) {
                m.error = def.file + ": widget \"" + d.name + "\" is a " + it->second.className +
                          ", not of the control's kind";
            } else {
                w = &it->second;
            }
        }
        if (w) takeFromFile(c, *w);
        // The definition's items replace the file's list as a whole; an empty list leaves the
        // file's in place.
        if (!d.items.empty()) {
            c.items = d.items;
            c.hasItems = true;
        }
        if (d.initial) c.initial = d.initial;
        if (c.group == 0 && w) {
            // The nearest enclosing widget that is a control of this panel.
            for (std::string p = w->parent; !p.empty();) {
                // Widgets that are no controls, such as a plain frame, are stepped over. The group
                // stays 0 when the walk runs out of parents.
                if (auto id = idOfWidget.find(p); id != idOfWidget.end()) {
                    c.group = id->second;
                    break;
                }
                auto up = file.widgets.find(p);
                p = up == file.widgets.end() ? std::string() : up->second.parent;
            }
        }
        m.controls.push_back(std::move(c));
    }
    return m;
}

}  // namespace ui

// The control model both backends build their controls from: what each control is (the tool's
// ControlDef) and what its panel file gives it (items and their values, range, decimals, group,
// the text it starts with), with the rules for the values it takes. A headless test therefore
// sees a tool's real panel file the way the window does.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/ui/ui.h"

namespace ui {

// What a control does with a value it is given: the one place both backends take it from.
struct ValueRules {
    ControlKind kind = ControlKind::Decoration;
    std::optional<double> minValue, maxValue;  // numbers are kept within these
    int decimals = -1;                         // digits a number keeps; -1: any, 0: whole numbers
    int maxEntryLength = -1;                   // String: bytes of UTF-8; -1: no limit

    // The value the control holds after being given v.
    Value accept(const Value& v) const;
    // ATTR_MAX_VALUE or ATTR_MIN_VALUE, held to the digits the control keeps (a whole-number
    // control's range stays within the limit asked).
    void setLimit(bool maximum, double limit);
};

struct ControlModel {
    ControlDef def;
    std::string widgetClass;  // in the panel file; empty for a timer or without a file
    // Ring, ListBox: the declared items, else those typed into the panel file, with their
    // "value" property, else the label when it is a number, else the position.
    std::vector<ListItem> items;
    bool hasItems = false;  // items above replace whatever the widget holds
    // The declared initial value, else what the panel file shows (a label's text, a spin
    // box's value, a check box's state).
    std::optional<Value> initial;
    // The declared group, else the nearest enclosing widget in the panel file that is a
    // control of the panel. Dimming a control dims its members.
    int group = 0;
    ValueRules rules;
};

struct PanelModel {
    std::vector<ControlModel> controls;  // in the order of PanelDef::controls
    std::string error;                   // the panel file does not fit the definition
};

// The model of a panel: its definition with what its Designer file (PanelDef::designer) says.
PanelModel modelOf(const PanelDef& def);

namespace detail {

// Which kind of control takes which attribute, and the value it keeps when given one: one table
// for both backends, so that a window and a headless test answer alike.
bool takesAttribute(ControlKind kind, Attribute attr);
// v held to the attribute's range: a flag is 0 or 1, an interval is never negative, an entry
// length below -1 (no limit) is -1. Numbers of a range limit pass as they are.
Value attributeValue(Attribute attr, const Value& v);

// Whether a control of this kind holds a value that SetValue and GetValue reach.
bool hasValue(ControlKind kind);
// Whether the value of this kind is text (otherwise a number).
bool isText(ControlKind kind);
bool isList(ControlKind kind);
bool isNumeric(ControlKind kind);
// Text cut to at most maxLength bytes, never inside a UTF-8 character (maxLength < 0: no
// limit). Entry limits count bytes, as the tools' buffers do.
std::string cutText(std::string text, int maxLength);
// How a multi-line text box shows a text: each CR LF or lone CR is one line break. (Its value
// keeps the text as it was given.)
std::string boxText(std::string text);

}  // namespace detail

}  // namespace ui

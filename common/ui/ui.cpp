#include "ui/ui.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ui {

int Runtime::GetCtrlVal(int panel, int control, int& out) {
    Value v;
    int r = GetValue(panel, control, v);
    if (r == ERR_NONE) out = asInt(v);
    return r;
}

int Runtime::GetCtrlVal(int panel, int control, double& out) {
    Value v;
    int r = GetValue(panel, control, v);
    if (r == ERR_NONE) out = asDouble(v);
    return r;
}

int Runtime::GetCtrlVal(int panel, int control, std::string& out) {
    Value v;
    int r = GetValue(panel, control, v);
    if (r == ERR_NONE) out = asText(v);
    return r;
}

int asInt(const Value& v) {
    if (const int* i = std::get_if<int>(&v)) return *i;
    if (const double* d = std::get_if<double>(&v)) {
        // Out-of-range doubles would be undefined behaviour in a plain cast.
        if (std::isnan(*d)) return 0;
        if (*d >= 2147483647.0) return 2147483647;
        if (*d <= -2147483648.0) return -2147483647 - 1;
        return static_cast<int>(*d);
    }
    return static_cast<int>(std::strtol(std::get<std::string>(v).c_str(), nullptr, 10));
}

double asDouble(const Value& v) {
    if (const int* i = std::get_if<int>(&v)) return *i;
    if (const double* d = std::get_if<double>(&v)) return *d;
    return std::strtod(std::get<std::string>(v).c_str(), nullptr);
}

std::string asText(const Value& v) {
    char buf[64];
    if (const int* i = std::get_if<int>(&v)) {
        std::snprintf(buf, sizeof buf, "%d", *i);
        return buf;
    }
    if (const double* d = std::get_if<double>(&v)) {
        std::snprintf(buf, sizeof buf, "%g", *d);
        return buf;
    }
    return std::get<std::string>(v);
}

}  // namespace ui

#include "ui/control_rules.h"

namespace ui::detail {

bool hasValue(ControlKind kind) {
    return kind != ControlKind::Timer && kind != ControlKind::Decoration &&
           kind != ControlKind::CommandButton;
}

bool isText(ControlKind kind) {
    return kind == ControlKind::String || kind == ControlKind::TextMessage ||
           kind == ControlKind::TextBox;
}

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

std::string cutText(std::string text, int maxLength) {
    if (maxLength < 0 || text.size() <= static_cast<size_t>(maxLength)) return text;
    // Back off to the start of a UTF-8 character: continuation bytes are 10xxxxxx.
    size_t cut = static_cast<size_t>(maxLength);
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text;
}

Value normalise(ControlKind kind, const Value& v) {
    switch (kind) {
        case ControlKind::Led:
        case ControlKind::Switch:
            return Value(asDouble(v) != 0.0 ? 1 : 0);
        case ControlKind::Ring:
        case ControlKind::ListBox:
            return Value(asInt(v));
        case ControlKind::Numeric:
        case ControlKind::NumericDisplay:
            if (std::holds_alternative<std::string>(v)) return Value(asDouble(v));
            return v;
        default:
            if (isText(kind)) return Value(asText(v));
            return v;
    }
}

}  // namespace ui::detail

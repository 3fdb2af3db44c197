/*
 * Reads a control through the backend's GetValue and converts the Value it gives to the type the
 * caller asked for, whichever alternative it holds.
 */
#include "common/ui/ui.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ui {

// On a negative result `out` keeps its old value, so callers must check the return code.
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
        // Written as a subtraction because 2147483648 does not fit an int literal.
        if (*d <= -2147483648.0) return -2147483647 - 1;
        // Truncates toward zero: 2.9 gives 2, -2.9 gives -2.
        return static_cast<int>(*d);
    }
    // Parses the leading number: "12abc" gives 12, and text without one gives 0.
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
        // %g keeps six significant digits, so 1234567.0 becomes "1.23457e+06" and does not convert
        // back exactly.
        std::snprintf(buf, sizeof buf, "%g", *d);
        return buf;
    }
    return std::get<std::string>(v);
}

}  // namespace ui

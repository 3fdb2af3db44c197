// Value rules both backends share, so a control behaves the same with and without windows.
#pragma once

#include <optional>

#include "ui/ui.h"

namespace ui::detail {

// Whether a control of this kind holds a value that SetValue and GetValue reach.
bool hasValue(ControlKind kind);
// Whether the value of this kind is text (otherwise a number).
bool isText(ControlKind kind);

// A numeric value kept within [min, max]; an int stays an int.
Value clampNumber(const Value& v, const std::optional<double>& min,
                  const std::optional<double>& max);
// Text cut to at most maxLength bytes, never inside a UTF-8 character (maxLength < 0: no
// limit). Entry limits count bytes, as the tools' buffers do.
std::string cutText(std::string text, int maxLength);
// The value a control of this kind stores for v, before the limits above.
Value normalise(ControlKind kind, const Value& v);

}  // namespace ui::detail

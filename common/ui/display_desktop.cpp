/*
 * Finds nothing that would keep a window from being shown.
 */
#include "common/ui/display.h"

namespace ui {

std::optional<std::string> noDisplay() { return std::nullopt; }

}  // namespace ui

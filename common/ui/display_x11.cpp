#include <cstdlib>

#include "common/ui/display.h"

namespace ui {

// A platform chosen by QT_QPA_PLATFORM (offscreen, say) needs no server.
std::optional<std::string> noDisplay() {
    if (std::getenv("QT_QPA_PLATFORM") || std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"))
        return std::nullopt;
    return "neither DISPLAY nor WAYLAND_DISPLAY is set";
}

}  // namespace ui

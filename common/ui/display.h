// Whether a window can show at all, asked before Qt is started, since Qt ends the process when
// it finds no display. One file per system: display_x11.cpp where windows need an X or Wayland
// server, display_desktop.cpp where the system always has its desktop (Windows, macOS).
#pragma once

#include <optional>
#include <string>

namespace ui {

// Why no window can show ("neither DISPLAY nor WAYLAND_DISPLAY is set"), or nothing.
std::optional<std::string> noDisplay();

}  // namespace ui

// What a Qt Designer file (.ui) says about its widgets, read without widgets, so that the
// headless backend sees a tool's real panel file as the Qt backend does.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui::designer {

// An item typed into a combo box or list widget. `value` is the item's "value" property, which
// uic ignores and the panel layer reads.
struct Item {
    std::string text;
    std::optional<int> value;
};

struct Widget {
    std::string className;  // "QSpinBox", ...
    std::string parent;     // name of the nearest enclosing widget, empty for the top one
    // Simple properties as text: <number>, <double>, <string>, <bool>, <enum>, <cstring>.
    std::map<std::string, std::string> properties;
    std::vector<Item> items;

    const std::string* property(const std::string& name) const {
        auto it = properties.find(name);
        return it == properties.end() ? nullptr : &it->second;
    }
};

struct File {
    std::map<std::string, Widget> widgets;  // by object name
    std::string error;                      // empty when the file was read whole
};

File read(std::string_view xml);

}  // namespace ui::designer

namespace ui {

// The Designer file `name` ("flash.ui") that CMake's qorvent_panel_file built into this
// program, as text for PanelDef::designer. Throws std::logic_error when it was not built in.
std::string_view panelFile(const char* name);

}  // namespace ui

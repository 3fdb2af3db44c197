/*
 * Registers with the Qt runtime, for each panel number of the panel file, a factory that builds
 * the Designer form's widget.
 */
#include "serial/app/serial_widgets.h"

#include <QWidget>

#include "serial/app/serial_tool.h"
#include "ui_serial_config.h"
#include "ui_serial_main.h"

namespace serial {

namespace {

template <typename Form>
void registerForm(ui::QtRuntime& runtime, int number) {
    runtime.RegisterWidgetFactory(kPanelFile, number, [] {
        auto* widget = new QWidget;
        // Only a set of pointers: the controls belong to `widget` and outlive the form.
        Form form;
        form.setupUi(widget);
        return widget;
    });
}

}  // namespace

void registerWidgets(ui::QtRuntime& runtime) {
    registerForm<Ui::SerialMainPanel>(runtime, PANEL);
    registerForm<Ui::SerialConfigPanel>(runtime, CONFIG);
}

}  // namespace serial

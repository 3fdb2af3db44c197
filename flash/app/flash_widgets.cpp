/*
 * Registers the factory that builds the flash panel's widgets; main() calls this before run()
 * loads the panel.
 */
#include "flash/app/flash_widgets.h"

#include <QWidget>

#include "flash/app/flash_tool.h"
#include "ui_flash.h"

namespace flash {

void registerWidgets(ui::QtRuntime& runtime) {
    runtime.RegisterWidgetFactory(kPanelFile, PANEL, [] {
        auto* widget = new QWidget;
        // The form holds only pointers; its controls are children of `widget` and outlive it.
        Ui::FlashPanel form;
        form.setupUi(widget);
        return widget;
    });
}

}  // namespace flash

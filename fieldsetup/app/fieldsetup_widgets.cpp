/*
 * Registers, under the file name and panel number that `panelDef` uses, a factory whose widgets
 * outlive the local `form`.
 */
#include "fieldsetup_widgets.h"

#include <QWidget>

#include "fieldsetup_tool.h"
#include "ui_fieldsetup.h"

namespace fieldsetup {

void registerWidgets(ui::QtRuntime& runtime) {
    runtime.RegisterWidgetFactory(kPanelFile, PANEL, [] {
        auto* widget = new QWidget;
        Ui::FieldsetupPanel form;
        form.setupUi(widget);
        return widget;
    });
}

}  // namespace fieldsetup

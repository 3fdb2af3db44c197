#include "calibrator_widgets.h"

#include <QWidget>

#include "calibrator_tool.h"
#include "ui_calibrator.h"

namespace calibrator {

void registerWidgets(ui::QtRuntime& runtime) {
    runtime.RegisterWidgetFactory(kPanelFile, CAL, [] {
        auto* widget = new QWidget;
        Ui::CalibratorPanel form;
        form.setupUi(widget);
        return widget;
    });
}

}  // namespace calibrator

#include "fieldsetup_widgets.h"

#include <QLabel>
#include <QWidget>

#include "fieldsetup_tool.h"
#include "ui_fieldsetup.h"

namespace fieldsetup {

void registerWidgets(ui::QtRuntime& runtime) {
    runtime.RegisterWidgetFactory(kPanelFile, PANEL, [] {
        auto* widget = new QWidget;
        Ui::FieldsetupPanel form;
        form.setupUi(widget);
        // Each note has room for two lines from the start, so that one that comes later is
        // never cut off and nothing below it moves.
        for (QLabel* note : {form.portNote, form.loggerNote}) {
            note->setFixedHeight(note->fontMetrics().lineSpacing() * 2 +
                                 note->contentsMargins().top() + note->contentsMargins().bottom());
            note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        }
        return widget;
    });
}

}  // namespace fieldsetup

#include "fieldsetup/app/fieldsetup_widgets.h"

#include <QLabel>
#include <QWidget>

#include "fieldsetup/app/fieldsetup_tool.h"
#include "ui_fieldsetup.h"

namespace fieldsetup {

void registerWidgets(ui::QtRuntime& runtime) {
    runtime.RegisterWidgetFactory(kPanelFile, PANEL, [] {
        auto* widget = new QWidget;
        Ui::FieldsetupPanel form;
        form.setupUi(widget);
        // Each note has room for two lines from the start, so that one that comes later moves
        // nothing below it; a longer one (a long path) takes the room it needs.
        for (QLabel* note : {form.portNote, form.loggerNote}) {
            note->setMinimumHeight(note->fontMetrics().lineSpacing() * 2 +
                                   note->contentsMargins().top() +
                                   note->contentsMargins().bottom());
            note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        }
        return widget;
    });
}

}  // namespace fieldsetup

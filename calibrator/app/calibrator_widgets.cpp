#include "calibrator/app/calibrator_widgets.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QWidget>
#include <algorithm>

#include "calibrator/app/calibrator_tool.h"
#include "common/calfile.h"
#include "ui_calibrator.h"

namespace calibrator {

namespace {

// A control the tool hides keeps its room, so nothing beside it moves: a click meant for
// Store never lands on Quit because Start went away.
void keepPlaceWhenHidden(QWidget* widget) {
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

// A tracer name typed and left without Enter is taken too: leaving the box commits it, as
// Enter does (the tool ignores a name that did not change).
void commitOnLeaving(QLineEdit* edit) {
    QObject::connect(edit, &QLineEdit::editingFinished, edit, [edit] {
        if (!edit->hasFocus()) emit edit->returnPressed();
    });
}

}  // namespace

void registerWidgets(ui::QtRuntime& runtime) {
    runtime.RegisterWidgetFactory(kPanelFile, CAL, [] {
        auto* widget = new QWidget;
        Ui::CalibratorPanel form;
        form.setupUi(widget);
        for (QWidget* w : std::initializer_list<QWidget*>{
                 form.startButton, form.resetButton, form.storeButton, form.activityLed,
                 form.meanL1, form.meanL2, form.meanL3, form.meanL4, form.meanFrame,
                 form.decade1ppb, form.decade10ppb, form.decade100ppb, form.decade1ppm,
                 form.decade10ppm})
            keepPlaceWhenHidden(w);
        for (QLineEdit* edit : {form.name1Edit, form.name2Edit, form.name3Edit})
            commitOnLeaving(edit);
        // A name of 14 characters shows whole wherever it stands: in the list, its box and the
        // channel's label.
        const QFontMetrics metrics = widget->fontMetrics();
        const int nameWidth = metrics.horizontalAdvance(QString(qv::kStandardNameLength, 'M'));
        form.standardsList->setMinimumWidth(
            std::max(nameWidth, metrics.horizontalAdvance(QStringLiteral("Turbidity 100 NTU"))) +
            2 * form.standardsList->frameWidth() + 12);
        for (QLineEdit* edit : {form.name1Edit, form.name2Edit, form.name3Edit})
            edit->setMinimumWidth(nameWidth + 12);
        for (QLabel* label : {form.lamp1Label, form.lamp2Label, form.lamp3Label, form.lamp4Label})
            label->setMinimumWidth(nameWidth);
        // One decimal sign in the window, the full stop of the calibration file and of the
        // latest frame's signals, whatever the user's locale.
        widget->setLocale(QLocale::c());
        // The message line has room for two lines and never takes more, whatever it says.
        const int lines = 2;
        form.messageLine->setFixedHeight(form.messageLine->fontMetrics().lineSpacing() * lines +
                                         form.messageLine->contentsMargins().top() +
                                         form.messageLine->contentsMargins().bottom());
        form.messageLine->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Nor does a long word (a path) widen the window.
        form.messageLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        return widget;
    });
}

}  // namespace calibrator

// The small panel the Qt backend tests and the screenshot program load.
#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "common/ui/designer_file.h"
#include "common/ui/qt_runtime.h"
#include "ui_test_panel.h"

namespace testpanel {

// Control ids, counted from 1. def() ties each to a widget name of the form and the tests address
// controls by them, so a new id needs a row there too.
enum {
    T_GO = 1,
    T_QUIT,
    T_RECORDS,
    T_BUSY,
    T_NAME,
    T_DECADE,
    T_LOGGER,
    T_MODE,
    T_STANDARDS,
    T_READ,
    T_FRAME,
    T_ID,
    T_TIMER,
    T_PORT,
    T_BAUD,
};

struct Call {
    int panel, control, event;
    void* data;
};

// The tool state of the tests: every callback lands here.
struct State {
    ui::Runtime* rt = nullptr;
    std::vector<Call> calls;
    std::function<void(int panel, int control, int event)> onEvent;
};

// The shared callback of the panel's controls. `data` must point to a State, set through
// SetCallbackData before events arrive. The call is logged before onEvent runs, so a handler finds
// its own event last in the log.
inline int record(int panel, int control, int event, void* data, int, int) {
    auto* s = static_cast<State*>(data);
    s->calls.push_back({panel, control, event, data});
    if (s->onEvent) s->onEvent(panel, control, event);
    return 0;
}

inline ui::PanelDef def(int number = 1) {
    using K = ui::ControlKind;
    // Rows without `record` report nothing. The timer has no widget name, as it is not part of the
    // form.
    return {
        "test.uir",
        number,
        {
            {T_GO, "goButton", K::CommandButton, record},
            {T_QUIT, "quitButton", K::CommandButton, record},
            {T_RECORDS, "records", K::NumericDisplay},
            {T_BUSY, "busy", K::Led},
            {T_NAME, "nameEdit", K::String, record},
            {T_DECADE, "decade", K::Numeric, record},
            {T_LOGGER, "loggerRing", K::Ring, record},
            {T_MODE, "modeSwitch", K::Switch, record},
            {T_STANDARDS, "standards", K::ListBox, record},
            {T_READ, "readText", K::TextBox},
            {T_FRAME, "meanFrame", K::Decoration},
            {T_ID, "identifier", K::TextMessage},
            {T_TIMER, "", K::Timer, record, {}, ui::Value(0)},  // enabled by the test that needs it
            {T_PORT, "portRing", K::Ring, record},
            {T_BAUD, "baudSpin", K::Numeric, record},
        },
        0,
        ui::panelFile("test_panel.ui")};
}

// The form object is just a set of pointers and may go out of scope: the widgets are children of
// `w`, which passes to the caller.
inline QWidget* build() {
    auto* w = new QWidget;
    Ui::TestPanel form;
    form.setupUi(w);
    return w;
}

// The factory is stored under the definition's own file and number; without one, LoadPanel fails
// for that pair.
inline void registerWith(ui::QtRuntime& rt, const ui::PanelDef& d) {
    rt.RegisterPanel(d);
    rt.RegisterWidgetFactory(d.file, d.number, build);
}

}  // namespace testpanel

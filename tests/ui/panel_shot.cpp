// Shows the test panel with some values and saves a picture of it, to look at the Qt backend
// by eye: ui_panel_shot OUT.png
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "tests/ui/test_panel.h"

// Starts the runtime, loads the test panel, fills several of its controls and lets a one-shot
// timer grab the panel's widget into the image file named by the first argument. The exit status
// is 2 without that argument, -1 when the runtime or the panel fails to start, and 0 otherwise,
// whatever save() returned.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    ui::QtRuntime rt(argc, argv);
    if (!rt.Started()) return -1;
    testpanel::State state;
    state.rt = &rt;
    testpanel::registerWith(rt, testpanel::def());
    int panel = rt.LoadPanel(0, "test.uir", 1);
    if (panel < 0) return -1;
    rt.SetCallbackData(panel, &state);
    rt.SetPanelAttribute(panel, ui::ATTR_TITLE, "QORVENT panel runtime");
    rt.SetCtrlVal(panel, testpanel::T_RECORDS, 120000);
    rt.SetCtrlVal(panel, testpanel::T_BUSY, 1);
    rt.SetCtrlVal(panel, testpanel::T_ID, "A123");
    rt.SetCtrlVal(panel, testpanel::T_NAME, "f047.txt");
    rt.SetCtrlVal(panel, testpanel::T_DECADE, 812.5);
    rt.SetCtrlVal(panel, testpanel::T_READ, "line one\nline two\n");
    for (const char* s : {"Water", "Fluorescein", "Uranine"})
        rt.InsertListItem(panel, testpanel::T_STANDARDS, -1, s, 0);
    rt.SetCtrlIndex(panel, testpanel::T_STANDARDS, 1);
    rt.DisplayPanel(panel);
    // Queued before the loop starts and fired inside it 300 ms later; the quit in it lets
    // RunUserInterface return so that the panel can be discarded.
    QTimer::singleShot(300, [&] {
        rt.PanelWidget(panel)->grab().save(out);
        rt.QuitUserInterface(0);
    });
    rt.RunUserInterface();
    rt.DiscardPanel(panel);
    return 0;
}

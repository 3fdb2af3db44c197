// What reading the tools' Designer files costs: each panel's model (the file read and matched
// to the tool's controls) in this process, best of many runs; and, with --show, a whole
// process that starts the Qt runtime and shows the calibrator's panel (the largest file), to
// be timed from outside from its start to the panel on screen.
//   bench_panel [runs]     the in-process figures
//   bench_panel --show     start, show the calibrator's panel, end once it is exposed
#include <QApplication>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calibrator/app/calibrator_tool.h"
#include "calibrator/app/calibrator_widgets.h"
#include "common/ui/control_model.h"
#include "common/ui/qt_runtime.h"
#include "fieldsetup/app/fieldsetup_tool.h"
#include "flash/app/flash_tool.h"
#include "serial/app/serial_tool.h"

namespace {

int showCalibratorPanel(int argc, char** argv) {
    ui::QtRuntime runtime(argc, argv);
    if (!runtime.Started()) return 1;
    calibrator::registerWidgets(runtime);
    runtime.RegisterPanel(calibrator::panelDef());
    const int panel = runtime.LoadPanel(0, calibrator::kPanelFile, calibrator::CAL);
    if (panel < 0) return 1;
    runtime.DisplayPanel(panel);
    QWidget* widget = runtime.PanelWidget(panel);
    while (!widget->windowHandle() || !widget->windowHandle()->isExposed())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return 0;
}

double bestMicroseconds(const ui::PanelDef& def, int runs) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const ui::PanelModel model = ui::modelOf(def);
        const std::chrono::duration<double, std::micro> took =
            std::chrono::steady_clock::now() - start;
        if (!model.error.empty()) {
            std::fprintf(stderr, "bench_panel: %s\n", model.error.c_str());
            std::exit(1);
        }
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--show") == 0) return showCalibratorPanel(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const struct {
        const char* name;
        ui::PanelDef def;
    } panels[] = {
        {"calibrator", calibrator::panelDef()},
        {"serial main", serial::mainPanelDef()},
        {"serial config", serial::configPanelDef()},
        {"fieldsetup", fieldsetup::panelDef()},
        {"flash", flash::panelDef()},
    };
    std::printf("panel model from its Designer file, best of %d runs\n", runs);
    for (const auto& p : panels)
        std::printf("  %-14s %6zu bytes %8.1f us\n", p.name, p.def.designer.size(),
                    bestMicroseconds(p.def, runs));
    return 0;
}

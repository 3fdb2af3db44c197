// flash: turns a logger's card image or text export into a data file of signals in mV.
#include "common/textfile.h"
#include "common/version.h"
#include "flash/app/flash_tool.h"
#include "flash/app/flash_widgets.h"
#include "plot/chart/chart_window.h"

int main(int argc, char** argv) {
    if (qv::answerVersion(argc, argv, "flash")) return 0;
    qv::guardStagedFilesAgainstSignals();
    ui::QtRuntime runtime(argc, argv);
    if (!runtime.Started()) return -1;
    flash::registerWidgets(runtime);
    return flash::run(runtime, [](const std::filesystem::path& data, plot::DateOrder written,
                                  const std::filesystem::path& calibration) {
        plot::ChartWindow::open(data, nullptr, written, calibration);
    });
}

// calibrator: measures standard solutions with the instrument and writes "calibrat.new".
#include "calibrator_tool.h"
#include "calibrator_widgets.h"
#include "textfile.h"

int main(int argc, char** argv) {
    qv::guardStagedFilesAgainstSignals();
    ui::QtRuntime runtime(argc, argv);
    if (!runtime.Started()) return -1;
    calibrator::registerWidgets(runtime);
    return calibrator::run(runtime);
}

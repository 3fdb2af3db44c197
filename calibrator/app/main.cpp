// calibrator: measures standard solutions with the instrument and writes "calibrat.new".
#include "calibrator/app/calibrator_tool.h"
#include "calibrator/app/calibrator_widgets.h"
#include "common/com/com.h"
#include "common/textfile.h"
#include "common/version.h"

int main(int argc, char** argv) {
    if (qv::answerVersion(argc, argv, "calibrator")) return 0;
    qv::guardStagedFilesAgainstSignals();
    ui::QtRuntime runtime(argc, argv);
    if (!runtime.Started()) return -1;
    // Long waits on the port keep the windows painted.
    const com::WaitHookScope painted([&runtime] { runtime.ProcessDrawEvents(); });
    calibrator::registerWidgets(runtime);
    return calibrator::run(runtime);
}

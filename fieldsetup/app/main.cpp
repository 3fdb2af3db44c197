// fieldsetup: checks the calibration file, writes the instrument's serial port and the logger
// type into it, and starts the field program.
#include "common/com/com.h"
#include "common/textfile.h"
#include "common/version.h"
#include "fieldsetup/app/fieldsetup_tool.h"
#include "fieldsetup/app/fieldsetup_widgets.h"

int main(int argc, char** argv) {
    if (qv::answerVersion(argc, argv, "fieldsetup")) return 0;
    qv::guardStagedFilesAgainstSignals();
    ui::QtRuntime runtime(argc, argv);
    if (!runtime.Started()) return -1;
    // Long waits on the port keep the windows painted.
    const com::WaitHookScope painted([&runtime] { runtime.ProcessDrawEvents(); });
    fieldsetup::registerWidgets(runtime);
    return fieldsetup::run(runtime);
}

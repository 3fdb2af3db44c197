// serial: a terminal for the instrument's serial link: fetches files, sends bytes, shows queues,
// line status and errors, and deletes the instrument's log.
#include "common/com/com.h"
#include "common/textfile.h"
#include "common/version.h"
#include "serial/app/serial_tool.h"
#include "serial/app/serial_widgets.h"

int main(int argc, char** argv) {
    if (qv::answerVersion(argc, argv, "serial")) return 0;
    qv::guardStagedFilesAgainstSignals();
    ui::QtRuntime runtime(argc, argv);
    if (!runtime.Started()) return -1;
    // Long waits on the port keep the windows painted.
    const com::WaitHookScope painted([&runtime] { runtime.ProcessDrawEvents(); });
    serial::registerWidgets(runtime);
    return serial::run(runtime);
}

// qorvent-qt: every subcommand of `qorvent`, the jobs that need Qt among them. `qorvent` starts
// it in its own place for those jobs and for the help, with the same arguments.
#include "cli/breakthrough_run.h"
#include "cli/cli11.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "common/system.h"
#include "common/textfile.h"

void registerQtCommands(CLI::App& app, int& exitCode) {
    registerFetch(app, exitCode);
    registerDeleteLog(app, exitCode);
    registerAcquire(app, exitCode);
    registerRecord(app, exitCode);
    registerPlot(app, exitCode);
    cli::useBreakthroughPictures();
}

int main(int argc, char** argv) {
    qv::sys::useStandardStreams();
    cli::Arguments arguments(argc, argv);
    argc = arguments.count();
    argv = arguments.values();
    qv::guardStagedFilesAgainstSignals();
    CLI::App app{kDescription, "qorvent"};
    int exitCode = cli::kExitDone;
    registerFileCommands(app, exitCode);
    registerQtCommands(app, exitCode);
    return runCommands(app, argc, argv, exitCode);
}

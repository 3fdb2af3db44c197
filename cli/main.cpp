// qorvent: the jobs of the suite that need no person, run from a terminal or a script. It calls
// the same core as the windowed tools and writes the same bytes. Each subcommand lives in its
// own file (commands.h); this file only dispatches: the jobs on files run here, without Qt, and
// everything else (the jobs that need Qt, and the help on all of them) in `qorvent-qt`, or here
// when there is no `qorvent-qt` to start (a build without Qt).
#include <cerrno>

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/platform.h"
#include "common/program_folder.h"
#include "common/system.h"
#include "common/textfile.h"
#include "common/version.h"

int main(int argc, char** argv) {
    qv::sys::useStandardStreams();
    cli::Arguments arguments(argc, argv);
    argc = arguments.count();
    argv = arguments.values();
    if (qv::answerVersion(argc, argv, "qorvent")) return cli::kExitDone;
    if (!isFileCommand(argc, argv)) {
        const cli::fs::path full = qv::programFile(qv::programFolder(), "qorvent-qt");
        if (const int status = cli::platform::runInstead(full, argv); status >= 0) return status;
        // The help and a name that is no job need no Qt: qorvent answers them itself.
        if (!isQtCommand(argc, argv)) return runFileCommandsAlone(argc, argv);
        cli::complain(qv::describeError("cannot start", full, errno) +
                      "; it runs the jobs that need Qt and belongs beside qorvent (build the "
                      "target qorvent, or install the field folder)");
        return cli::kExitFailure;
    }
    qv::guardStagedFilesAgainstSignals();
    return runFileCommands(argc, argv);
}

// qorvent: the jobs of the suite that need no person, run from a terminal or a script. It calls
// the same core as the windowed tools and writes the same bytes. Each subcommand lives in its
// own file (commands.h); this file only dispatches.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "cli_support.h"
#include "commands.h"

int main(int argc, char** argv) {
    cli::removeTemporaryFileOnInterrupt();
    CLI::App app{"qorvent: the QORVENT suite's jobs that need no window.", "qorvent"};
    app.footer("Exit status: 0 done, 1 failure, 2 wrong usage, 3 nothing found (nothing written).");
    app.require_subcommand(1);
    int exitCode = cli::kExitDone;
    registerExtract(app, exitCode);
    registerRetrieve(app, exitCode);
    registerFormat(app, exitCode);
    registerSetup(app, exitCode);
    registerFetch(app, exitCode);
    registerDeleteLog(app, exitCode);
    registerCalibration(app, exitCode);
    registerAcquire(app, exitCode);
    registerPlot(app, exitCode);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        cli::complain(e.what());
        std::fprintf(stderr, "Run \"qorvent --help\" for the commands and their options.\n");
        return cli::kExitUsage;
    } catch (const std::exception& e) {
        cli::complain(e.what());
        return cli::kExitFailure;
    }
    return exitCode;
}

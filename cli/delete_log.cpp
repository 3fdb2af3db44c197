// `qorvent delete-log`: the terminal's log deletion without a window: the five commands that
// delete a file and the log "logrs0.txt" on the instrument and set the log line anew.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli_support.h"
#include "com/com.h"
#include "commands.h"
#include "program_folder.h"
#include "serial_commands.h"
#include "serial_exchange.h"
#include "serial_fetch_record.h"
#include "serial_support.h"

namespace {

struct DeleteLogOptions {
    cli::PortOptions port;
    std::string name;
    bool yes = false;
};

int runDeleteLog(const DeleteLogOptions& o) {
    if (!cli::portNamed(o.port)) return cli::kExitUsage;
    const std::string warning = serial::lastFetchWarning(qv::programFolder(), o.name);
    if (!o.yes) {
        cli::complain((warning.empty() ? "" : warning + "; ") + "this deletes " + o.name +
                      " and the log on the instrument; add --yes to go ahead");
        return cli::kExitUsage;
    }
    if (!warning.empty()) cli::complain(warning + "; deleting all the same, as --yes says");
    if (const auto problem = serial::Exchange::deletionNameProblem(o.name);
        problem != serial::NameProblem::none) {
        cli::complain(serial::nameProblemText(problem, o.name, serial::kMaxDeletionName));
        return cli::kExitUsage;
    }
    const auto port = cli::openInstrumentPort(o.port);
    if (!port) return cli::kExitFailure;
    serial::Exchange exchange(*port, cli::portName(o.port), o.port.timeout);
    const serial::DeletionOutcome deletion = exchange.deleteLog(o.name);
    if (deletion.writeFailed) {
        serial::Command failed;
        serial::deletionCommand(deletion.commandsQueued, o.name, failed);
        cli::complain("sending \"" + std::string(failed.bytes().substr(0, failed.size - 1)) +
                      "\" failed: " + exchange.plainReason(deletion.error));
        com::CloseCom(*port);
        return cli::kExitFailure;
    }
    const int closed = com::CloseCom(*port);
    if (const int error = deletion.error != 0 ? deletion.error : closed; error != 0) {
        cli::complain("the commands may not all have left: " + exchange.plainReason(error));
        return cli::kExitFailure;
    }
    std::printf("%d bytes of deletion commands sent. Restart the fluorometer.\n",
                deletion.bytesQueued);
    return cli::kExitDone;
}

}  // namespace

void registerDeleteLog(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<DeleteLogOptions>();
    CLI::App* sub = app.add_subcommand(
        "delete-log",
        "Deletes NAME and the log logrs0.txt on the instrument and sets its log line anew "
        "(rm NAME, rm logrs0.txt, uc, zc, rs0=d,9600,logrs0.txt,300,0). Restart the instrument "
        "afterwards.");
    cli::addPortOptions(*sub, options->port);
    sub->add_option("NAME", options->name, "the file to delete with the log")->required();
    sub->add_flag("--yes", options->yes, "go ahead: the deletion cannot be undone");
    sub->callback([options, &exitCode] { exitCode = runDeleteLog(*options); });
}

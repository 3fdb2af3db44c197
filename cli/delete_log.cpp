// `qorvent delete-log`: the terminal's log deletion without a window: the five commands that
// delete a file and the log "logrs0.txt" on the instrument and set the log line anew.
#include <cstdio>

#include "cli/cli11.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/serial_support.h"
#include "common/com/com.h"
#include "common/program_folder.h"
#include "serial/core/serial_commands.h"
#include "serial/core/serial_exchange.h"
#include "serial/core/serial_fetch_record.h"

namespace {

// `yes` starts false, so the deletion has to be asked for explicitly; the name is checked in
// runDeleteLog before it is used in a command.
struct DeleteLogOptions {
    cli::PortOptions port;
    std::string name;
    bool yes = false;
};

// All checks that can refuse come before the port is opened, so a refused call sends nothing to
// the instrument. After that the outcome of the exchange decides between success and failure.
int runDeleteLog(const DeleteLogOptions& o) {
    if (!cli::portNamed(o.port)) return cli::kExitUsage;
    if (o.name.empty()) {
        cli::complain("name the file to delete with the log");
        return cli::kExitUsage;
    }
    if (const auto problem = serial::Exchange::deletionNameProblem(o.name);
        problem != serial::NameProblem::none) {
        cli::complain(serial::nameProblemText(problem, o.name, serial::kMaxDeletionName));
        return cli::kExitUsage;
    }
    // Fetched before --yes is looked at because both cases use it: without --yes it leads the
    // refusal, with --yes it is printed and the deletion goes on.
    const std::string warning = serial::lastFetchWarning(qv::programFolder(), o.name);
    // Stops here even when there is no warning: the message then says just what would be deleted,
    // and the exit status is that of a usage error.
    if (!o.yes) {
        cli::complain((warning.empty() ? "" : warning + "; ") + "this deletes " + o.name +
                      " and the log on the instrument; add --yes to go ahead");
        return cli::kExitUsage;
    }
    if (!warning.empty()) cli::complain(warning + "; deleting all the same, as --yes says");
    const auto port = cli::openInstrumentPort(o.port);
    if (!port) return cli::kExitFailure;
    serial::Exchange exchange(*port, cli::portName(o.port), o.port.timeout);
    const serial::DeletionOutcome deletion = exchange.deleteLog(o.name);
    // Closed before the outcome is looked at, so that the failure and the success path both leave
    // the port closed.
    com::CloseCom(*port);
    // Two failures are told apart. With no byte out the log is certainly still there; with some
    // out, a command may have taken effect, so the message says "may not" and reports how far the
    // sending got.
    if (!deletion.allOut()) {
        cli::complain((deletion.bytesOut == 0
                           ? std::string("the log was not deleted: nothing went out")
                           : "the log may not have been deleted: " +
                                 serial::deletionReport(deletion, o.name) +
                                 "; the rest was taken back") +
                      ": " + exchange.deletionWhy(deletion));
        return cli::kExitFailure;
    }
    std::printf("%d bytes of deletion commands sent. Restart the fluorometer.\n",
                deletion.bytesQueued);
    return cli::kExitDone;
}

}  // namespace

void registerDeleteLog(CLI::App& app, int& exitCode) {
    // Shared with the callback, which runs after this function has returned; the options bound
    // below point into this object.
    auto options = std::make_shared<DeleteLogOptions>();
    CLI::App* sub = app.add_subcommand(
        "delete-log",
        "Deletes NAME and the log logrs0.txt on the instrument and sets its log line anew "
        "(rm NAME, rm logrs0.txt, uc, zc, rs0=d,9600,logrs0.txt,300,0). Restart the instrument "
        "afterwards.");
    cli::addPortOptions(*sub, options->port);
    sub->add_option("NAME", options->name, "the file to delete with the log")->required();
    sub->add_flag("--yes", options->yes, "go ahead: the deletion cannot be undone");
    // Sets a field of the port options, though it is added here and not by the addPortOptions call
    // above.
    sub->add_flag("--xon-xoff", options->port.xonXoff,
                  "XON/XOFF flow control: the instrument may hold the line with XOFF while it "
                  "is busy; what cannot go out within the time-out is taken back");
    sub->callback([options, &exitCode] { exitCode = runDeleteLog(*options); });
}

// `qorvent fetch`: the terminal's fetch of a named file without a window, for scripted
// downloads: "up -c NAME" and CR, the reply captured block by block into DIR/NAME.
#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "cli/cli11.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/serial_support.h"
#include "common/com/com.h"
#include "common/path_text.h"
#include "common/program_folder.h"
#include "serial/core/serial_capture.h"
#include "serial/core/serial_commands.h"
#include "serial/core/serial_exchange.h"
#include "serial/core/serial_fetch_record.h"

namespace {

// The parser writes the command line into this, and runFetch only reads it. Without --into the
// file goes to the current folder.
struct FetchOptions {
    cli::PortOptions port;
    std::string name;
    std::filesystem::path into = ".";
};

// The command ends in CR (the terminal's send terminator 1); the reply's blocks end in LF, and
// one read takes at most the terminal's longest read.
constexpr int kCarriageReturn = 1;
constexpr int kLineFeed = 10;

// Whatever can be refused without the instrument is refused first: names, folder, target and the
// trial opening of the file. From the opening of the port on, each way out closes the port, and an
// early one also says whether the command had been sent.
int runFetch(const FetchOptions& o) {
    namespace fs = std::filesystem;
    if (!cli::portNamed(o.port)) return cli::kExitUsage;
    if (o.name.empty()) {
        cli::complain("name the file to fetch");
        return cli::kExitUsage;
    }
    serial::Command command;
    // An over-long name is one of the problems fetchCommand reports. The limit quoted in the
    // message is asked for with the same terminator as the command, so that the two agree.
    if (const serial::NameProblem problem = serial::fetchCommand(o.name, kCarriageReturn, command);
        problem != serial::NameProblem::none) {
        cli::complain(
            serial::nameProblemText(problem, o.name, serial::maxFetchName(kCarriageReturn)));
        return cli::kExitUsage;
    }
    std::error_code ec;
    // With `ec` this does not throw: a folder that cannot be examined gives false and is reported
    // like one that is missing.
    if (!fs::is_directory(o.into, ec)) {
        cli::complain(qv::pathText(o.into) + " is not a folder");
        return cli::kExitFailure;
    }
    const serial::CapturePath target = serial::capturePath(o.into, o.name);
    if (!target.problem.empty()) {
        cli::complain(target.problem);
        return cli::kExitUsage;
    }
    // For messages only: "./run.mv" reads as "run.mv". The file itself is reached through
    // target.path throughout.
    const fs::path shown = target.path.lexically_normal();
    if (const serial::TargetProblem problem =
            serial::captureTargetProblem(target.path, {fs::current_path(ec), qv::programFolder()});
        !problem.reason.empty()) {
        // back() needs the non-empty reason that the condition has just established. A full stop
        // is added only where the reason lacks one, because another sentence follows.
        cli::complain(
            problem.reason + (problem.reason.back() == '.' ? "" : ".") + " Nothing was sent" +
            (problem.calibrationFile ? "; fetch it into another folder with --into." : "."));
        return cli::kExitFailure;
    }
    // The file must take the reply before the instrument is asked for it; it is opened for
    // good only when the reply comes, so that no empty file is left of a fetch that never sent.
    if (const std::string problem = serial::CaptureFile::openProblem(target.path);
        !problem.empty()) {
        cli::complain(problem);
        return cli::kExitFailure;
    }
    // Must be asked before the capture file is opened, since opening can create it. The answer
    // decides at the end whether an empty file may be removed.
    const bool existed = fs::exists(target.path, ec);
    // Without these handlers Ctrl-C would end the process in the middle of the exchange. With them
    // the exchange learns of it through stopRequested, and the code below still closes the port
    // and reports.
    std::signal(SIGINT, cli::noteInterrupt);
    std::signal(SIGTERM, cli::noteInterrupt);
    const auto port = cli::openInstrumentPort(o.port);
    if (!port) return cli::kExitFailure;
    cli::ProgressLine progress("lines", 10);
    cli::ProgressLine waiting("waiting for a quiet line; bytes that came meanwhile:", 256);
    // The last count the waiting callback gave, or 0 when it was never called. Both messages about
    // earlier bytes use it.
    long before = 0;
    // The callbacks hold references to the locals above, so those have to be declared before the
    // exchange and outlive it.
    serial::ExchangeSink sink;
    sink.progress = [&](const serial::CaptureResult& r) { progress(r.lines); };
    sink.stopRequested = cli::interrupted;
    sink.waiting = [&](long came) {
        before = came;
        // The progress line takes an int. A count above INT_MAX is shown as INT_MAX, while
        // `before` keeps the full number for the messages.
        waiting(static_cast<int>(std::min<long>(came, INT_MAX)));
    };
    serial::Exchange exchange(*port, cli::portName(o.port), o.port.timeout, sink);
    // This has to come before the send: the rest of an earlier reply, still arriving, would
    // otherwise be taken for the start of this one. Any result but 0 ends the fetch with nothing
    // sent.
    const int drained = exchange.waitForQuiet();
    waiting.end();
    if (drained != 0) {
        cli::complain(
            drained == com::kErrTimeout
                ? "the instrument keeps sending (an earlier reply?): " + std::to_string(before) +
                      " bytes came while qorvent waited for the line to fall quiet; "
                      "nothing was sent; try again when it is done"
            : drained == com::kErrStopped
                ? "interrupted: nothing was sent"
                : "nothing was sent: " + cli::portErrorText(drained, o.port));
        com::CloseCom(*port);
        return cli::kExitFailure;
    }
    // They are no part of the file, but not dropped unsaid.
    if (before > 0)
        cli::complain(std::to_string(before) +
                      " bytes that the instrument sent before the fetch (the rest of an "
                      "earlier reply?) are no part of it");
    // A short count is a failure like any other, as part of a command does not ask for the file.
    if (exchange.send(command.bytes()) != command.size) {
        cli::complain("cannot send the fetch command: " +
                      cli::portErrorText(com::ReturnRS232Err(), o.port));
        com::CloseCom(*port);
        return cli::kExitFailure;
    }
    serial::CaptureFile file;
    if (!file.open(target.path)) {
        // The command has gone out by now, so the message speaks of a reply that was not kept
        // rather than of nothing sent.
        cli::complain(file.error() + "; nothing of the reply was kept");
        com::CloseCom(*port);
        return cli::kExitFailure;
    }
    const serial::CaptureOutcome got =
        exchange.capture({serial::CaptureKind::afterSend, serial::kMaxReadCount, kLineFeed}, &file);
    const serial::CaptureResult& result = got.result;
    progress.end();
    com::CloseCom(*port);
    // Closed before the removal below, since Windows can refuse to remove a file that is still
    // open.
    file.close();

    // A failed fetch that left nothing leaves no empty file of its own making behind.
    const bool removed = result.lines == 0 && !existed && !result.endOfFile;
    // An empty file stays in two cases: it was there before, or the reply reached its end with 0
    // lines, which makes it a complete copy of an empty file.
    if (removed) {
        fs::remove(target.path, ec);
    } else {
        std::printf("%s written to %s\n", serial::linesText(result.lines).c_str(),
                    qv::pathText(shown).c_str());
        // Standard output may be buffered when it is a pipe or a file. The flush puts this line
        // ahead of the complaints that follow on standard error.
        std::fflush(stdout);
    }
    // Beside the program, as the window keeps it, for delete-log's warning.
    if (const qv::FileResult recorded =
            serial::recordFetch(qv::programFolder(), o.name, serial::recordedReason(got, {}));
        !recorded)
        cli::complain("whether this fetch came whole was not remembered for delete-log: " +
                      recorded.error);
    // Looked at only after the record for delete-log is written, so that a fetch that broke off is
    // recorded too.
    const std::string& reason = got.reason;
    if (!reason.empty()) {
        // Put together from up to three parts, as in "interrupted: run.mv is incomplete: " and the
        // reason. When the file was removed, writeFailed tells lines that could not be stored
        // ("was kept") from lines that never arrived ("came").
        cli::complain(
            (result.stopped ? "interrupted: " : "") +
            (removed ? "nothing of " + o.name + (result.writeFailed ? " was kept: " : " came: ")
                     : qv::pathText(shown) + " is incomplete: ") +
            reason);
        return cli::kExitFailure;
    }
    // Reached only with an empty reason: the exchange itself went well, and the answer was that
    // there is no such file.
    if (result.noSuchFile) {
        cli::complain("the instrument has no file " + o.name);
        return cli::kExitFailure;
    }
    return cli::kExitDone;
}

}  // namespace

void registerFetch(CLI::App& app, int& exitCode) {
    // The parser stores into these fields, and the callback runs after this function has returned.
    // The callback's copy of the shared pointer keeps them alive; `exitCode` is held by reference
    // and must outlive the parsing.
    auto options = std::make_shared<FetchOptions>();
    CLI::App* sub = app.add_subcommand(
        "fetch",
        "Fetches a file from the instrument: sends \"up -c NAME\" and CR, and appends the reply's "
        "lines to DIR/NAME (the name's last part), as the serial terminal does.");
    cli::addPortOptions(*sub, options->port);
    sub->add_option("NAME", options->name, "name of the file on the instrument")->required();
    sub->add_option("--into", options->into, "folder of the local file (default: the current one)");
    sub->add_flag("--xon-xoff", options->port.xonXoff,
                  "XON/XOFF flow control: the instrument may hold the line with XOFF and XON, "
                  "which are not part of the file");
    sub->callback([options, &exitCode] { exitCode = runFetch(*options); });
}

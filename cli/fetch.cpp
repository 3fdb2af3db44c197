// `qorvent fetch`: the terminal's fetch of a named file without a window, for scripted
// downloads: "up -c NAME" and CR, the reply captured block by block into DIR/NAME.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>

#include "cli_support.h"
#include "com/com.h"
#include "commands.h"
#include "serial_capture.h"
#include "serial_commands.h"
#include "serial_support.h"

namespace {

struct FetchOptions {
    cli::PortOptions port;
    std::string name;
    std::filesystem::path into = ".";
};

// The reply's blocks end in LF; one read takes at most the terminal's longest read.
constexpr int kLineFeed = 10;

// What an earlier, interrupted dialogue still sends is no part of this reply: the line is
// drained until it has been quiet for a moment. False when it never fell quiet within `limit`.
bool waitForQuietLine(int port, double limit) {
    constexpr double kQuiet = 0.2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    com::FlushInQ(port);
    com::SetComTime(port, kQuiet);
    char scrap[512];
    bool quiet = false;
    // A port error counts as quiet: the send that follows reports it. One look at least, even
    // with no time-out.
    do {
        quiet = com::ComRd(port, scrap, sizeof scrap) <= 0;
    } while (!quiet && std::chrono::steady_clock::now() < deadline);
    com::SetComTime(port, limit);
    return quiet;
}

int runFetch(const FetchOptions& o) {
    if (!cli::portNamed(o.port)) return cli::kExitUsage;
    serial::Command command;
    if (const serial::NameProblem problem = serial::fetchCommand(o.name, 1, command);
        problem != serial::NameProblem::none) {
        cli::complain(serial::nameProblemText(problem, o.name, serial::kMaxCommandLength - 7));
        return cli::kExitUsage;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(o.into, ec)) {
        cli::complain(o.into.string() + " is not a folder");
        return cli::kExitFailure;
    }
    const serial::CapturePath target = serial::capturePath(o.into, o.name);
    if (!target.problem.empty()) {
        cli::complain(target.problem);
        return cli::kExitUsage;
    }
    // The file must take the reply before the instrument is asked for it.
    const bool existed = std::filesystem::exists(target.path, ec);
    serial::CaptureFile file;
    if (!file.open(target.path)) {
        cli::complain(file.error());
        return cli::kExitFailure;
    }
    // Nothing came: the file goes again unless it was there before.
    auto discard = [&] {
        file.close();
        if (!existed) std::filesystem::remove(target.path, ec);
        return cli::kExitFailure;
    };
    const auto port = cli::openInstrumentPort(o.port);
    if (!port) return discard();
    if (!waitForQuietLine(*port, o.port.timeout)) {
        cli::complain(
            "the instrument keeps sending (an earlier reply?); try again when it is done");
        com::CloseCom(*port);
        return discard();
    }

    if (com::ComWrt(*port, command.bytes().data(), command.size) != command.size) {
        cli::complain("cannot send the fetch command: " +
                      cli::portErrorText(com::ReturnRS232Err(), o.port));
        com::CloseCom(*port);
        return discard();
    }
    cli::ProgressLine progress("lines", 10);
    serial::CaptureSinks sinks;
    sinks.file = &file;
    int lines = 0;
    sinks.console = [&](std::string_view) { progress(++lines); };
    const serial::CaptureResult result = serial::capture(
        {serial::CaptureKind::afterSend, serial::kMaxReadCount, kLineFeed},
        [&](char* buffer, int count, int terminator) {
            return com::ComRdTerm(*port, buffer, count, terminator);
        },
        com::ReturnRS232Err, sinks);
    progress.end();
    const bool lost = com::GetComStat(*port) & com::kStatInputLost;
    com::CloseCom(*port);
    const bool written = file.close();

    // A failed fetch that wrote nothing leaves no empty file of its own making behind.
    if (result.lines == 0 && !existed && !result.endOfFile)
        std::filesystem::remove(target.path, ec);
    if (result.lines > 0 || result.endOfFile)
        std::printf("%d line%s written to %s\n", result.lines, result.lines == 1 ? "" : "s",
                    target.path.lexically_normal().c_str());
    if (!written) {
        cli::complain(file.error());
        return cli::kExitFailure;
    }
    if (lost) {
        cli::complain("the input queue overflowed: bytes of the reply were lost");
        return cli::kExitFailure;
    }
    if (result.noSuchFile) {
        cli::complain("the instrument has no file " + o.name);
        return cli::kExitFailure;
    }
    if (!result.endOfFile) {
        cli::complain(
            "the reply stopped before its end: " +
            cli::portErrorText(result.error != 0 ? result.error : result.bytesRead, o.port));
        return cli::kExitFailure;
    }
    return cli::kExitDone;
}

}  // namespace

void registerFetch(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<FetchOptions>();
    CLI::App* sub = app.add_subcommand(
        "fetch",
        "Fetches a file from the instrument: sends \"up -c NAME\" and CR, and appends the reply's "
        "lines to DIR/NAME (the name's last part), as the serial terminal does.");
    cli::addPortOptions(*sub, options->port);
    sub->add_option("NAME", options->name, "name of the file on the instrument")->required();
    sub->add_option("--into", options->into, "folder of the local file (default: the current one)");
    sub->callback([options, &exitCode] { exitCode = runFetch(*options); });
}

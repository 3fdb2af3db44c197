#include "commands.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "cli_support.h"
#include "version.h"

namespace {

// The jobs on files, in the order of the help, each with the name it adds itself under.
struct FileCommand {
    std::string_view name;
    void (*add)(CLI::App& app, int& exitCode);
};
constexpr FileCommand kFileCommands[] = {
    {"extract", registerExtract},
    {"retrieve", registerRetrieve},
    {"format", registerFormat},
    {"setup", registerSetup},
    {"calibration", registerCalibration},
    {"thin", registerThin},
    {"breakthrough", registerBreakthrough},
};

bool drawsPicture(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") return false;
        if (arg == "--output" || arg.starts_with("--output=") ||
            (arg.starts_with("-o") && !arg.starts_with("--")))
            return true;
    }
    return false;
}

}  // namespace

void registerFileCommands(CLI::App& app, int& exitCode) {
    for (const FileCommand& command : kFileCommands) command.add(app, exitCode);
}

bool isFileCommand(int argc, char** argv) {
    if (argc < 2) return false;
    const std::string_view name = argv[1];
    // The analysis runs here; its picture needs Qt.
    if (name == "breakthrough") return !drawsPicture(argc, argv);
    for (const FileCommand& command : kFileCommands)
        if (name == command.name) return true;
    return false;
}

int runCommands(CLI::App& app, int argc, char** argv, const int& exitCode) {
    app.footer("Exit status: 0 done, 1 failure, 2 wrong usage, 3 nothing found (nothing written).");
    app.set_version_flag("--version", qv::versionLine("qorvent"), "the suite's version");
    app.require_subcommand(1);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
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

int runFileCommands(int argc, char** argv) {
    CLI::App app{kDescription, "qorvent"};
    int exitCode = cli::kExitDone;
    registerFileCommands(app, exitCode);
    return runCommands(app, argc, argv, exitCode);
}

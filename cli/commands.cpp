#include "cli/commands.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/cli11.h"
#include "cli/cli_support.h"
#include "common/version.h"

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
    {"convert", registerConvert},
    {"export", registerExport},
    {"breakthrough", registerBreakthrough},
};

// The jobs that need Qt, which qorvent-qt registers (registerQtCommands), and their one case
// among the jobs on files.
constexpr std::string_view kQtCommands[] = {"fetch", "delete-log", "acquire", "record", "plot"};
constexpr std::string_view kExitStatuses =
    "Exit status: 0 done, 1 failure, 2 wrong usage, 3 nothing found (nothing written).";
constexpr std::string_view kQtNote =
    "The jobs that need Qt (fetch, delete-log, acquire, record, plot, breakthrough -o) run in "
    "qorvent-qt, which is not beside this qorvent.";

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

// The subcommand the parse reached, however deep; `app` itself when none was named.
CLI::App* deepestChosen(CLI::App* app) {
    while (!app->get_subcommands().empty()) app = app->get_subcommands().front();
    return app;
}

std::string commandName(const CLI::App* app) {
    std::string name;
    for (; app != nullptr; app = app->get_parent())
        name = app->get_name() + (name.empty() ? "" : " " + name);
    return name;
}

std::string subcommandNames(CLI::App* app) {
    std::string names;
    for (const CLI::App* sub : app->get_subcommands({}))
        names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

// Every subcommand, however deep, answers --version and -V; options begin with a dash on every
// system, so that on Windows a name such as /data/run.mv is a file (CLI11 would take it for an
// option there).
void useConventions(CLI::App* app, const std::string& version) {
    app->set_version_flag("--version,-V", version, "the suite's version");
    app->allow_windows_style_options(false);
    for (CLI::App* sub : app->get_subcommands({})) useConventions(sub, version);
}

// What the user got wrong, in words that say what to do: an unknown subcommand, an argument
// that looks like an option but is none (a file whose name begins with a dash), else CLI11's
// own message.
std::string usageProblem(CLI::App& app, const CLI::ParseError& e) {
    CLI::App* chosen = deepestChosen(&app);
    const std::string name = commandName(chosen);
    const std::vector<std::string> rest = chosen->remaining();
    if (!chosen->get_subcommands({}).empty()) {
        if (!rest.empty() && !rest.front().starts_with("-"))
            return "unknown subcommand " + rest.front() + (chosen == &app ? "" : " of " + name) +
                   "; the subcommands are " + subcommandNames(chosen);
        if (rest.empty()) return name + " needs a subcommand: " + subcommandNames(chosen);
    }
    for (const std::string& arg : rest) {
        if (arg.size() < 2 || arg.front() != '-') continue;
        std::string told = arg + " is no option of " + name + " (" + name + " --help lists them)";
        if (!arg.starts_with("--") && chosen != &app)
            told += "; a file whose name begins with a dash goes after --: " + name +
                    " [options] -- " + arg;
        return told;
    }
    return e.what();
}

bool isQtCommand(int argc, char** argv) {
    if (argc < 2) return false;
    const std::string_view name = argv[1];
    if (name == "breakthrough") return drawsPicture(argc, argv);
    for (const std::string_view qt : kQtCommands)
        if (name == qt) return true;
    return false;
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
    if (app.get_footer().empty()) app.footer(std::string(kExitStatuses));
    app.require_subcommand(1);
    useConventions(&app, qv::versionLine("qorvent"));
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        cli::complain(usageProblem(app, e));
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

int runFileCommandsAlone(int argc, char** argv) {
    CLI::App app{kDescription, "qorvent"};
    int exitCode = cli::kExitDone;
    registerFileCommands(app, exitCode);
    app.footer(std::string(kQtNote) + "\n" + std::string(kExitStatuses));
    return runCommands(app, argc, argv, exitCode);
}

// `qorvent setup`: what fieldsetup shows of a calibration file, or, with --port or --logger,
// what its `select` writes into it, for field stations set up by a script.
#include <cstdio>

#include "cli/cli11.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "common/logger_type.h"
#include "common/path_text.h"
#include "fieldsetup/core/fieldsetup_calibration.h"

namespace {

namespace fs = std::filesystem;

// Ports the serial layer can name.
constexpr int kLastPort = 256;

struct SetupOptions {
    std::optional<fs::path> calibration;
    std::optional<int> port;
    std::optional<int> loggerType;
};

// The identifier, port in use and logger type as the window shows them (0 for a value the file
// lacks); 1 with the window's warning when the header fails its check.
int show(const fs::path& path) {
    const fieldsetup::Header header = fieldsetup::readHeader(path);
    if (!header.problem.empty()) {
        cli::complain(header.problem);
        return cli::kExitFailure;
    }
    const fieldsetup::Values values = fieldsetup::scanValues(path);
    std::printf("Calibration file: %s\n", qv::pathText(path).c_str());
    std::printf("Instrument:       %s\n", header.identifier().value_or("").c_str());
    std::printf("Port in use:      %d\n", values.port.value_or(0));
    std::printf("Logger type:      %s\n",
                qv::loggerTypeText(values.loggerType.value_or(0)).c_str());
    if (header.valid()) return cli::kExitDone;
    cli::complain(std::string(fieldsetup::kHeaderTitle) + ": " + fieldsetup::kHeaderWarning);
    return cli::kExitFailure;
}

// Writes the values given into the file in place; nothing is written when a value has no line
// to go to, so a script learns that its setting did not take.
int write(const fs::path& path, const fieldsetup::Selection& selection) {
    std::string text;
    if (auto read = qv::readCalibrationBytes(path, text); !read) {
        cli::complain(read.error);
        return cli::kExitFailure;
    }
    const fieldsetup::Rewrite rewrite = fieldsetup::rewriteSettings(text, selection);
    if (!rewrite.refusal.empty()) {
        cli::complain(qv::pathText(path) + ": " + rewrite.refusal + "; nothing written");
        return cli::kExitFailure;
    }
    bool complete = true;
    if (selection.port && rewrite.portLine == 0) {
        cli::complain(qv::pathText(path) + " has no line holding \"Serial port\"; nothing written");
        complete = false;
    }
    if (selection.loggerType && rewrite.loggerLine == 0) {
        cli::complain(qv::pathText(path) + " has no line holding \"datalogger\"; nothing written");
        complete = false;
    }
    if (!complete) return cli::kExitFailure;
    if (!fieldsetup::readHeader(path).valid())
        cli::complain(std::string("warning: ") + fieldsetup::kHeaderTitle + ": " +
                      fieldsetup::kHeaderWarning);
    const bool changed = rewrite.text != text;
    if (changed) {
        if (auto replaced = qv::replaceFile(path, rewrite.text); !replaced) {
            cli::complain(replaced.error + "; the file is as it was");
            return cli::kExitFailure;
        }
    }
    if (selection.port) std::printf("Port in use:      %d\n", *selection.port);
    if (selection.loggerType)
        std::printf("Logger type:      %s\n", qv::loggerTypeText(*selection.loggerType).c_str());
    if (changed)
        std::printf("written to %s\n", qv::pathText(path).c_str());
    else
        std::printf("%s already holds these values; nothing written\n", qv::pathText(path).c_str());
    return cli::kExitDone;
}

int runSetup(const SetupOptions& o) {
    const auto path = cli::locateCalibration(o.calibration);
    if (!path) return cli::kExitFailure;
    if (!o.port && !o.loggerType) return show(*path);
    return write(*path, {o.port, o.loggerType});
}

}  // namespace

void registerSetup(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<SetupOptions>();
    CLI::App* sub = app.add_subcommand(
        "setup", "Shows or sets the serial port and logger type of a calibration file.");
    sub->footer(
        "Without --port and --logger: the instrument, port in use and logger type, as fieldsetup "
        "shows them (exit 1 when the file's first word does not begin with \"Calibration\").\n"
        "With them: writes the values given as fieldsetup's Write button does; only the number "
        "at the start of the \"Serial port\" and \"datalogger\" lines changes, and nothing is "
        "written when such a line is missing, or when its words stand on another line too (a "
        "name or the identifier holding \"datalogger\"): the message names that line.");
    sub->add_option("--calibration", options->calibration,
                    "the calibration file, rewritten in place; by default \"Calibrat.dat\" (any "
                    "case) in the current folder, else beside this program");
    sub->add_option("--port", options->port, "serial port number to write (1 for COM1)")
        ->check(CLI::Range(1, kLastPort));
    sub->add_option("--logger", options->loggerType,
                    "logger type to write: " + qv::loggerTypeChoices())
        ->check(CLI::Range(0, qv::kInstrumentLoggerTypes - 1));
    sub->callback([options, &exitCode] { exitCode = runSetup(*options); });
}

// `qorvent extract`: a card image or a logger export into a data file (.mv).
#include <CLI/CLI.hpp>

#include "cli_support.h"
#include "commands.h"
#include "flash_support.h"

namespace {

struct ExtractOptions {
    std::optional<std::filesystem::path> calibration;
    std::filesystem::path input, output;
};

// The calibration file is read first because its logger type decides the decoder's starting state.
// Without settings the input is not touched.
int runExtract(const ExtractOptions& o) {
    const auto settings = cli::loadFlashSettings(o.calibration);
    if (!settings) return cli::kExitFailure;
    flash::DecoderState state = flash::startState(settings->loggerType);
    cli::ProgressLine progress("records");
    // The job asks for its output path through a callback, which could answer with nothing; here
    // the answer is the OUTPUT argument, so no one has to be asked.
    const flash::Result r = flash::extract(
        state, *settings, o.input, [&] { return std::optional<std::filesystem::path>(o.output); },
        [&](int m) { progress(m); });
    progress.end();
    return cli::reportResult(r);
}

}  // namespace

void registerExtract(CLI::App& app, int& exitCode) {
    // CLI11 writes the arguments into these fields while parsing, after this function has
    // returned, so they live on the heap and the callback shares their ownership.
    auto options = std::make_shared<ExtractOptions>();
    CLI::App* sub = app.add_subcommand(
        "extract", "Turns a card image or a logger export into a data file (.mv).");
    sub->add_option("--calibration", options->calibration,
                    "the calibration file; by default \"Calibrat.dat\" (any case) in the current "
                    "folder, else beside this program");
    sub->add_option(
           "INPUT", options->input,
           "card image (logger type 0 or 1 in the calibration file), Tavolex export (2) or "
           "comma-separated export (3)")
        ->required();
    sub->add_option("OUTPUT", options->output, "data file to write")->required();
    sub->callback([options, &exitCode] { exitCode = runExtract(*options); });
}

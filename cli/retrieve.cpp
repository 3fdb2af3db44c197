// `qorvent retrieve`: every record of a card image, in slot order, into one file.
#include <CLI/CLI.hpp>

#include "cli_support.h"
#include "commands.h"
#include "flash_support.h"

namespace {

struct RetrieveOptions {
    std::optional<std::filesystem::path> calibration;
    std::filesystem::path card;
    // Stays in force when OUTPUT is left out, since that argument is not required and CLI11 then
    // leaves the field alone.
    std::filesystem::path output = flash::kRetrievalName;
};

// The settings must come first, as their loggerType picks the state from which decoding starts.
// loadFlashSettings has already told the user why there are none, so only the status is returned.
int runRetrieve(const RetrieveOptions& o) {
    const auto settings = cli::loadFlashSettings(o.calibration);
    if (!settings) return cli::kExitFailure;
    flash::DecoderState state = flash::startState(settings->loggerType);
    cli::ProgressLine progress("records");
    const flash::Result r =
        flash::retrieve(state, *settings, o.card, o.output, [&](int m) { progress(m); });
    // Ended before the report, so that the summary or the complaint starts on a line of its own.
    progress.end();
    return cli::reportResult(r);
}

}  // namespace

void registerRetrieve(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<RetrieveOptions>();
    CLI::App* sub = app.add_subcommand(
        "retrieve", "Dumps every record of a card image, in slot order, into one file.");
    sub->add_option("--calibration", options->calibration,
                    "the calibration file; by default \"Calibrat.dat\" (any case) in the current "
                    "folder, else beside this program");
    sub->add_option("CARD", options->card, "card image")->required();
    sub->add_option("OUTPUT", options->output,
                    "file to write; by default \"retreive.dat\" in the current folder");
    sub->callback([options, &exitCode] { exitCode = runRetrieve(*options); });
}

// `qorvent retrieve`: every record of a card image, in slot order, into one file.
#include "cli/cli11.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/flash_support.h"
#include "common/path_text.h"

namespace {

// The defaults write to flash's own retrieval name in the current folder and leave the start slot
// unset, which runRetrieve takes as slot 0.
struct RetrieveOptions {
    std::optional<std::filesystem::path> calibration;
    std::filesystem::path card;
    std::filesystem::path output = flash::kRetrievalName;
    std::optional<uint64_t> fromSlot;
};

// Loads the settings, runs the retrieval with a progress line and turns its result into the exit
// status.
int runRetrieve(const RetrieveOptions& o) {
    const auto settings = cli::loadFlashSettings(o.calibration);
    if (!settings) return cli::kExitFailure;
    // The decoder starts from the logger type of the settings, so the wrong calibration file would
    // have the records read as another type's.
    flash::DecoderState state = flash::startState(settings->loggerType);
    cli::ProgressLine progress("records");
    const flash::Result r = flash::retrieve(
        state, *settings, o.card, o.output, [&](int m) { progress(m); }, o.fromSlot.value_or(0));
    // The progress line is finished first, so that the report does not run into it.
    progress.end();
    // Builds the command for the records left over, for the slot the report hands in. It repeats
    // the calibration and the card of this run but names a second output file, so the first is not
    // overwritten; for slot 60000 it ends in "--from-slot 60000".
    return cli::reportCardResult(r, "retrieval", o.card, [&](uint64_t slot) {
        return "Retrieve them into a second file: qorvent retrieve" +
               cli::calibrationArgument(o.calibration) + " " +
               cli::commandWord(qv::pathText(o.card)) + " " +
               cli::commandWord(qv::pathText(cli::secondFileName(o.output, slot))) +
               " --from-slot " + std::to_string(slot);
    });
}

}  // namespace

void registerRetrieve(CLI::App& app, int& exitCode) {
    // Held by the callback as well, because parsing and the run come after this function has
    // returned.
    auto options = std::make_shared<RetrieveOptions>();
    CLI::App* sub = app.add_subcommand(
        "retrieve",
        "Dumps the records of a card image in slot order, without the extraction's time-order "
        "test, into one file: at most 60000 slots from the first record.");
    sub->add_option("--calibration", options->calibration,
                    "the calibration file; by default \"Calibrat.dat\" (any case) in the current "
                    "folder, else beside this program");
    sub->add_option("CARD", options->card, "card image")->required();
    sub->add_option("OUTPUT", options->output,
                    "file to write; by default \"retreive.dat\" in the current folder");
    // Left optional with its range checked while parsing, so a slot beyond the limit never reaches
    // the retrieval.
    sub->add_option("--from-slot", options->fromSlot,
                    "look for the first record from this slot on (slot k starts at byte 512 k)")
        ->check(CLI::Range(uint64_t{0}, flash::kFromSlotMost));
    sub->footer(
        "The retrieval ends at ten blank slots or after 60000 slots (half a card). When records "
        "follow on the card, the file is written, the records left are named with the command "
        "that retrieves them (--from-slot), and the exit status is 1.");
    sub->callback([options, &exitCode] { exitCode = runRetrieve(*options); });
}

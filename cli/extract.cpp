// `qorvent extract`: a card image or a logger export into a data file (.mv).
#include "cli/cli11.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/flash_support.h"
#include "cli/job_output.h"
#include "common/path_text.h"

namespace {

// fromSlot is optional rather than 0 by default, so that a --from-slot given by the user, even 0,
// can be told from none and refused for a text export.
struct ExtractOptions {
    std::optional<std::filesystem::path> calibration;
    std::filesystem::path input, output;
    std::optional<uint64_t> fromSlot;
};

// The logger type in the calibration file decides how the input is read, so the settings are
// loaded first and --from-slot is checked against them before the output is prepared.
int runExtract(const ExtractOptions& o) {
    const auto settings = cli::loadFlashSettings(o.calibration);
    if (!settings) return cli::kExitFailure;
    if (o.fromSlot && flash::sourceOf(settings->loggerType) != flash::Source::card) {
        cli::complain("--from-slot is for card images; the calibration file's logger type " +
                      std::to_string(settings->loggerType) + " reads a text export");
        return cli::kExitUsage;
    }
    cli::JobOutput output(o.output);
    if (!output.ready()) return cli::kExitFailure;
    flash::DecoderState state = flash::startState(settings->loggerType);
    cli::ProgressLine progress("records");
    // The decoder state is made afresh for this call and passed in, the output path is supplied
    // through a callback, and without --from-slot the search begins at slot 0.
    flash::Result r = flash::extract(
        state, *settings, o.input,
        [&] { return std::optional<std::filesystem::path>(output.file()); },
        [&](int m) { progress(m); }, o.fromSlot.value_or(0));
    // Ended before anything else is printed, so that messages do not run into the progress line.
    progress.end();
    // The output is sent on only after an extraction that ended as done. The result then takes the
    // name shown to the user in place of the path written to, since the report below is made from
    // it.
    if (r.status == flash::Status::done) {
        if (!output.send()) return cli::kExitFailure;
        r.output = qv::pathFromText(output.shown());
    }
    return cli::reportCardResult(
        r, "extraction", o.input,
        [&](uint64_t slot) {
            // The command that goes on from a stop, repeating the user's calibration argument and
            // input. For slot 1200 it ends in "--from-slot 1200". It names a second output file so
            // that the first is not written over; for standard output the argument stays as it was
            // given.
            return "Extract them into a second data file: qorvent extract" +
                   cli::calibrationArgument(o.calibration) + " " +
                   cli::commandWord(qv::pathText(o.input)) + " " +
                   cli::commandWord(qv::pathText(output.toStandardOutput()
                                                     ? o.output
                                                     : cli::secondFileName(o.output, slot))) +
                   " --from-slot " + std::to_string(slot);
        },
        output.report());
}

}  // namespace

void registerExtract(CLI::App& app, int& exitCode) {
    // Held by the callback as well, because parsing fills it and the callback reads it after this
    // function is done.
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
    sub->add_option("OUTPUT", options->output, "data file to write; - for standard output")
        ->required();
    // Slot 3 starts at byte 1536. The range check turns down larger slots than
    // flash::kFromSlotMost during parsing, before runExtract is called.
    sub->add_option("--from-slot", options->fromSlot,
                    "on a card image, look for the first record from this slot on (slot k starts "
                    "at byte 512 k): for the records after a stop")
        ->check(CLI::Range(uint64_t{0}, flash::kFromSlotMost));
    sub->footer(
        "On a card the extraction stops at ten blank slots, at a record not later than the one "
        "before it (a clock set back, a repeated time stamp), at a slot that holds no record or "
        "a record of another layout. When records follow on the card after such a stop, the "
        "data file is written, the stop and the records after it are named with the command "
        "that extracts them (--from-slot), and the exit status is 1.");
    sub->callback([options, &exitCode] { exitCode = runExtract(*options); });
}

// `qorvent format`: a blank card image "flashcar.dat" in a folder.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli_support.h"
#include "commands.h"
#include "flash_jobs.h"

namespace {

namespace fs = std::filesystem;

struct FormatOptions {
    fs::path folder;
    bool yes = false;
};

int runFormat(const FormatOptions& o) {
    std::error_code ec;
    // With the error code a missing or unreadable folder gives false instead of an exception, so
    // it is refused here and not created.
    if (!fs::is_directory(o.folder, ec)) {
        cli::complain(o.folder.string() + " is not a folder; name the card's folder (the image " +
                      "is written there as " + flash::kCardImageName + ")");
        return cli::kExitFailure;
    }
    const fs::path image = o.folder / flash::kCardImageName;
    // Like deleting the instrument's log, erasing a card's records is not done on a guess.
    if (fs::exists(image, ec) && !o.yes) {
        cli::complain(image.string() + " already holds a card image, whose records formatting " +
                      "erases; add --yes to replace it");
        // A missing --yes counts as wrong usage: the exit status is 2, and the image stays as it
        // was.
        return cli::kExitUsage;
    }
    cli::ProgressLine progress("block pairs");
    const flash::Result r = flash::writeBlankCard(image, [&](int i) { progress(i); });
    // The progress line is ended before either outcome is printed, so that the message does not
    // run into it.
    progress.end();
    if (r.status != flash::Status::done) {
        cli::complain(r.message);
        return cli::kExitFailure;
    }
    // The format %d needs the product to stay an int; wider constants would need another format.
    std::printf("blank card image written to %s (%d bytes)\n", r.output.c_str(),
                flash::kBlockPairs * 2 * flash::kSlotSize);
    return cli::kExitDone;
}

}  // namespace

void registerFormat(CLI::App& app, int& exitCode) {
    // The options outlive this function because the callback holds the shared pointer too; the job
    // runs only once parsing has filled them in.
    auto options = std::make_shared<FormatOptions>();
    CLI::App* sub = app.add_subcommand(
        "format", "Writes a blank card image \"flashcar.dat\" (61,440,000 blanks) in FOLDER.");
    sub->add_option("FOLDER", options->folder, "folder of the card")->required();
    sub->add_flag("--yes", options->yes,
                  "replace a card image already in FOLDER: its records are erased");
    sub->callback([options, &exitCode] { exitCode = runFormat(*options); });
}

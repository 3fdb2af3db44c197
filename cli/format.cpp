// `qorvent format`: a blank card image "flashcar.dat" in a folder.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli_support.h"
#include "commands.h"
#include "flash_jobs.h"

namespace {

int runFormat(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        cli::complain(folder.string() + " is not a folder");
        return cli::kExitFailure;
    }
    cli::ProgressLine progress("block pairs");
    const flash::Result r =
        flash::writeBlankCard(folder / flash::kCardImageName, [&](int i) { progress(i); });
    progress.end();
    if (r.status != flash::Status::done) {
        cli::complain(r.message);
        return cli::kExitFailure;
    }
    std::printf("blank card image written to %s (%d bytes)\n", r.output.c_str(),
                flash::kBlockPairs * 2 * flash::kSlotSize);
    return cli::kExitDone;
}

}  // namespace

void registerFormat(CLI::App& app, int& exitCode) {
    auto folder = std::make_shared<std::filesystem::path>();
    CLI::App* sub = app.add_subcommand(
        "format", "Writes a blank card image \"flashcar.dat\" (61,440,000 blanks) in FOLDER.");
    sub->add_option("FOLDER", *folder, "folder of the card")->required();
    sub->callback([folder, &exitCode] { exitCode = runFormat(*folder); });
}

// `qorvent format`: a blank card image "flashcar.dat" in a folder.
#include <cstdio>

#include "cli/cli11.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "common/path_text.h"
#include "flash/core/flash_jobs.h"

namespace {

namespace fs = std::filesystem;

// `yes` is the user's consent to overwrite. It does not lift the checks on the folder or on the
// kind of file.
struct FormatOptions {
    fs::path folder;
    bool yes = false;
};

std::string records(int n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }

// What formatting would replace at `image`, in words that let the user decide.
std::string whatFormattingReplaces(const fs::path& image) {
    // Called only when --yes is missing, so the file is inspected for the sake of the refusal and
    // not before a replacement that was agreed to.
    const auto content = flash::inspectCardImage(image);
    if (!content) return qv::pathText(image) + " is there and cannot be read";
    // Written as the end of a sentence, because both messages below can close with it.
    const std::string held = content->records == 0
                                 ? "no record"
                                 : records(content->records) + ", the first at slot " +
                                       std::to_string(content->firstSlot) +
                                       ", which formatting erases (extract them first)";
    // The size alone decides whether it is called a card image. A file of 1000 bytes without
    // records is reported as not a card image, with its 1000 bytes, the size expected "and no
    // record". A file of the wrong size may still hold records, so these are named there too.
    if (content->bytes == flash::kCardImageBytes)
        return content->records == 0 ? qv::pathText(image) + " is a blank card image (no record)"
                                     : qv::pathText(image) + " is a card image holding " + held;
    return qv::pathText(image) + " is not a card image: it holds " +
           std::to_string(content->bytes) + " bytes, where a card image holds " +
           std::to_string(flash::kCardImageBytes) +
           " (a format that was cut short, or another file), and " + held;
}

// The checks run from the folder to the kind of file to the consent, and nothing is written until
// all three have passed.
int runFormat(const FormatOptions& o) {
    std::error_code ec;
    if (!fs::is_directory(o.folder, ec)) {
        cli::complain(qv::pathText(o.folder) +
                      " is not a folder; name the card's folder (the image " +
                      "is written there as " + flash::kCardImageName + ")");
        return cli::kExitFailure;
    }
    const fs::path image = o.folder / flash::kCardImageName;
    // A pipe, a device or a folder under the image's name is no card image: no --yes makes one.
    if (auto problem = flash::notAFileForACardImage(image)) {
        cli::complain(*problem);
        return cli::kExitFailure;
    }
    // Like deleting the instrument's log, erasing what stands there is not done on a guess.
    if (fs::exists(fs::symlink_status(image, ec)) && !o.yes) {
        // The condition looks at the directory entry itself and does not follow a link. A link
        // whose target is gone therefore counts as something that stands there and needs --yes.
        cli::complain(whatFormattingReplaces(image) + "; add --yes to replace it");
        return cli::kExitUsage;
    }
    cli::ProgressLine progress("block pairs");
    // writeBlankCard calls back with a running number, which the progress line shows. The line is
    // ended before any message is printed.
    const flash::Result r = flash::writeBlankCard(image, [&](int i) { progress(i); });
    progress.end();
    if (r.status != flash::Status::done) {
        cli::complain(r.message);
        return cli::kExitFailure;
    }
    // The size follows from the layout constants: two blocks to a pair, each of kSlotSize bytes.
    std::printf("blank card image written to %s (%d bytes)\n", qv::pathText(r.output).c_str(),
                flash::kBlockPairs * 2 * flash::kSlotSize);
    return cli::kExitDone;
}

}  // namespace

void registerFormat(CLI::App& app, int& exitCode) {
    // Shared with the callback, which runs during parsing, after this function has returned. The
    // parser writes through references into the same object.
    auto options = std::make_shared<FormatOptions>();
    CLI::App* sub = app.add_subcommand(
        "format", "Writes a blank card image \"flashcar.dat\" (61,440,000 blanks) in FOLDER.");
    sub->add_option("FOLDER", options->folder, "folder of the card")->required();
    sub->add_flag("--yes", options->yes,
                  "replace the file already named flashcar.dat in FOLDER: a card image's records "
                  "are erased");
    sub->footer(
        "With no flashcar.dat in FOLDER the image is written under a temporary name and put in "
        "place once whole; an existing one is written over in place (a card has no room for two), "
        "and is named first: a card image and its records, or a file of another size.");
    sub->callback([options, &exitCode] { exitCode = runFormat(*options); });
}

// `qorvent thin`: thinout's job for scripts. The three header lines and every n-th record of a
// data file, renumbered and with the date rearranged, go to the file named like the input with
// "1" before its extension; the conversion is thinout's own, so the bytes are the same.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>

#include "cli/cli11.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/job_output.h"
#include "common/path_text.h"
#include "common/system.h"
#include "common/textfile.h"
#include "thinout/decimator.h"

namespace {

namespace fs = std::filesystem;

struct ThinOptions {
    fs::path input;
    std::string step;  // read here, so that a step given first is told as such
    std::optional<fs::path> output;
};

std::optional<int> wholeNumber(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// thinout's rule for the converted file's name, applied to the file name alone, so that
// folders with dots in their names and names longer than thinout's 30 characters are fine.
std::optional<fs::path> convertedName(const fs::path& input) {
    const std::string name = qv::pathText(input.filename());
    if (!thinout::hasDataExtension(name)) return std::nullopt;
    return input.parent_path() / qv::pathFromText(thinout::outputNameField(name));
}

int runThin(const ThinOptions& o) {
    const std::optional<int> parsed = wholeNumber(o.step);
    if (!parsed) {
        std::string told = "N must be a whole number from 1 to 2147483647, not \"" + o.step + "\"";
        if (wholeNumber(qv::pathText(o.input)))
            told +=
                "; the data file comes first: qorvent thin " + o.step + " " + qv::pathText(o.input);
        cli::complain(told);
        return cli::kExitUsage;
    }
    const int step = *parsed;
    if (step < 1) {
        cli::complain("N must be 1 or more (1 keeps every record), not " + std::to_string(step));
        return cli::kExitUsage;
    }
    std::optional<fs::path> named = o.output ? o.output : convertedName(o.input);
    if (!named) {
        cli::complain(qv::pathText(o.input) +
                      " is not named like xyz.mv or xyz.ppb, which the converted file's name "
                      "is made from; name the output with -o");
        return cli::kExitUsage;
    }
    if (auto problem = cli::inputProblem(o.input, "data file")) {
        cli::complain(*problem);
        return cli::kExitFailure;
    }
    cli::JobOutput target(*named);
    if (!target.ready()) return cli::kExitFailure;
    const fs::path* output = &target.file();
    if (qv::sameFile(o.input, *output)) {
        cli::complain(qv::pathText(*output) + " is the input file itself; name another output");
        return cli::kExitUsage;
    }
    if (auto problem = qv::outputFileProblem(*output)) {
        cli::complain(*problem);
        return cli::kExitFailure;
    }
    const cli::OpenedFile in = cli::openToRead(o.input);
    if (!in) return cli::kExitFailure;
    qv::StagedFile staged;
    if (!staged.open(*output)) {
        cli::complain(staged.out().error());
        return cli::kExitFailure;
    }
    const thinout::Outcome outcome = thinout::convert(in.get(), staged.out().stream(), step);
    if (outcome.fault != thinout::Fault::none) {
        const bool reading = outcome.fault == thinout::Fault::read;
        cli::complain(qv::describeError(reading ? "cannot read" : "cannot write",
                                        reading ? o.input : *output, outcome.error));
        return cli::kExitFailure;  // the staged file is removed, an earlier output stays
    }
    if (const auto committed = staged.commit(); !committed) {
        cli::complain(committed.error);
        return cli::kExitFailure;
    }
    if (!target.send()) return cli::kExitFailure;
    std::fprintf(target.report(), "Converted file: %s (%s)\n", target.shown().c_str(),
                 thinout::keptSummary(outcome, step).c_str());
    const auto warning = thinout::conversionWarning(
        outcome, step, qv::pathText(o.input), target.shown(), [&](int fits) {
            const std::string input = cli::commandWord(qv::pathText(o.input));
            return "qorvent thin " + input + " " + std::to_string(fits) +
                   (o.output ? " -o " + cli::commandWord(qv::pathText(*o.output)) : "") +
                   "; every record, as CSV for a spreadsheet: qorvent export " + input;
        });
    if (!warning) return cli::kExitDone;
    cli::complain(*warning);
    // A script must not take a thinned file that lost records for the whole.
    return outcome.leftOut > 0 ? cli::kExitFailure : cli::kExitNothingFound;
}

}  // namespace

void registerThin(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<ThinOptions>();
    CLI::App* sub = app.add_subcommand(
        "thin",
        "Keeps the header and one record out of every N of a data file, as thinout does: "
        "renumbered from 1, the date as day/month/year.");
    sub->add_option("FILE", options->input, "data file, xyz.mv or xyz.ppb")->required();
    sub->add_option("N", options->step, "keep one record out of every N (1 or more)")->required();
    sub->add_option("-o,--output", options->output,
                    "file to write, - for standard output; by default FILE with \"1\" before its "
                    "extension (run.mv gives run1.mv), beside it");
    sub->footer(
        "At most 100000 records are kept; the 100000th is numbered \"*****\", as thinout "
        "numbers it. Records past it are left out: the file is written, the records left out "
        "are named, and the exit status is 1. No record kept (an empty input, or fewer records "
        "than N): exit status 3.");
    sub->callback([options, &exitCode] { exitCode = runThin(*options); });
}

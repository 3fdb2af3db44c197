// `qorvent convert`: a data file's signals in mV to a ".ppb" file of the same layout, the tracers
// in ppb and turbidity in NTU, through the whole calibration file (blank, decade curves,
// cross-talk, turbidity, and a temperature correction when asked).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "cli/breakthrough_run.h"
#include "cli/cli11.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/conversion_support.h"
#include "cli/job_output.h"
#include "common/path_text.h"
#include "common/system.h"
#include "common/textfile.h"
#include "plot/analysis/ppb_file.h"

namespace {

namespace fs = std::filesystem;
namespace cn = concentration;

// The parser fills this and runConvert reads it once parsing is over. An unset output becomes DATA
// with the extension .ppb, and an unset calibration is left to cli::locateCalibration to find.
struct ConvertOptions {
    fs::path data;
    std::optional<fs::path> output;
    std::optional<fs::path> calibration;
    std::vector<std::string> tracers{"all"};
    cli::ConversionOptions model;
};

// Reads `in` in chunks and hands the converter one line at a time, its lines going to `out` in
// chunks as well, so that neither file is held whole; the errno of a read error, or 0.
int convertStream(std::FILE* in, ppb::Converter& converter, qv::TextWriter& out) {
    constexpr size_t kChunk = size_t{256} << 10;
    // A line longer than any record is kept only this far: it is no record either way.
    constexpr size_t kLongestKept = 4096;
    // The buffer is left uninitialised, which is sound because each pass looks at no more than the
    // `got` bytes that fread has just filled.
    const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
    std::string carried, converted;
    converted.reserve(kChunk + kLongestKept);
    // Appends no more than the room left up to kLongestKept: with 4000 bytes carried, 96 more are
    // taken, and with 4096 none. The min keeps the unsigned subtraction from wrapping round.
    const auto carry = [&](std::string_view part) {
        carried.append(part.substr(0, kLongestKept - std::min(kLongestKept, carried.size())));
    };
    for (;;) {
        // Cleared before each read so that a stale errno is not reported as this read's error. EIO
        // stands in when the stream fails without setting one, since returning 0 would mean
        // success to runConvert.
        errno = 0;
        const size_t got = std::fread(buffer.get(), 1, kChunk, in);
        if (got == 0) {
            if (std::ferror(in)) return errno != 0 ? errno : EIO;
            break;
        }
        const std::string_view chunk(buffer.get(), got);
        size_t at = 0;
        // A line lying whole within the chunk goes to the converter without a copy; one cut by the
        // chunk's end is put together in `carried`. With the chunks "ab\ncd" and "ef\n", "ab" goes
        // straight through, "cd" is carried, "ef" joins it and "cdef" is converted.
        while (at < chunk.size()) {
            const size_t end = chunk.find('\n', at);
            if (end == std::string_view::npos) {
                carry(chunk.substr(at));
                break;
            }
            // When a chunk ends just before a line break, the next one starts with it: an empty
            // part is carried and the kept line is converted. Testing `carried` rather than the
            // position is what makes this work.
            if (carried.empty()) {
                converter.line(chunk.substr(at, end - at), converted);
            } else {
                carry(chunk.substr(at, end - at));
                converter.line(carried, converted);
                carried.clear();
            }
            at = end + 1;
        }
        // The size is looked at once per chunk, not per line, so the text can outgrow kChunk
        // before it is written.
        if (converted.size() >= kChunk) {
            out.write(converted);
            converted.clear();
        }
    }
    // The last line may lack its line break; it is then still in `carried` and would be lost
    // without this call.
    if (!carried.empty()) converter.line(carried, converted);
    out.write(converted);
    return 0;
}

std::string placeText(const ppb::Place& place) {
    return "at line " + std::to_string(place.line) + ", " + place.time;
}

// Works from the cheapest refusal to the dearest: options and paths first, then the calibration
// file, then the data. The output is staged and takes its place at commit, so each return before
// that leaves an earlier output as it was. Warnings about records come after the commit, when
// there is a file they apply to.
int runConvert(const ConvertOptions& o) {
    const std::vector<int> asked = cli::tracersAsked(o.tracers);
    const auto options = cli::modelOptions(o.model, asked);
    if (!options) return cli::kExitUsage;
    // Judged by the name alone, in any case of letters. Without --output such a file would also be
    // its own output, as the default name ends in .ppb.
    if (qv::equalsIgnoringCase(qv::pathText(o.data.extension()), ".ppb")) {
        cli::complain(qv::pathText(o.data) +
                      " holds ppb already (its extension says so); convert takes a data file of "
                      "signals in mV");
        return cli::kExitUsage;
    }
    // The extension is replaced on a copy, so "run1.mv" gives "run1.ppb" in the same folder and
    // o.data still names the input.
    cli::JobOutput target(o.output ? *o.output : fs::path(o.data).replace_extension(".ppb"));
    if (!target.ready()) return cli::kExitFailure;
    const fs::path& output = target.file();
    if (const auto status = cli::filesProblem(o.data, output)) return *status;
    const auto calibrationPath = cli::locateCalibration(o.calibration);
    if (!calibrationPath) return cli::kExitFailure;
    // Must come before the commit, which would put the converted data in place of the calibration
    // file.
    if (qv::sameFile(*calibrationPath, output)) {
        cli::complain(qv::pathText(output) + " is the calibration file; name another output");
        return cli::kExitUsage;
    }
    const auto built = cli::modelOf(*calibrationPath, *options, asked);
    if (!built) {
        cli::complain("nothing written");
        return cli::kExitFailure;
    }
    const cn::Model& model = *built;

    const cli::OpenedFile in = cli::openToRead(o.data);
    if (!in) return cli::kExitFailure;
    qv::StagedFile staged;
    if (!staged.open(output)) {
        cli::complain(staged.out().error());
        return cli::kExitFailure;
    }
    ppb::Converter converter(model);
    if (const int err = convertStream(in.get(), converter, staged.out()); err != 0) {
        cli::complain(qv::describeError("cannot read", o.data, err) + "; nothing written");
        return cli::kExitFailure;  // the staged file is removed, an earlier output stays
    }
    // The title, the header and the record counts are known only once the whole stream has gone
    // through the converter, so these refusals come after the conversion and rely on the staged
    // file not being committed.
    const ppb::Outcome& outcome = converter.outcome();
    if (outcome.otherUnit) {
        cli::complain("the title of " + qv::pathText(o.data) + " says \"Signals in " +
                      *outcome.otherUnit +
                      "\": convert takes a data file of signals in mV; nothing written");
        return cli::kExitFailure;
    }
    if (!outcome.header) {
        cli::complain(qv::pathText(o.data) +
                      " is not a data file: it lacks the three header lines; nothing written");
        return cli::kExitFailure;
    }
    // A file with its header and no further lines passes this test and gives an output without
    // records; the refusal is for files whose lines all failed.
    if (outcome.records == 0 && outcome.unreadable > 0) {
        cli::complain("not one line of " + qv::pathText(o.data) + " is a record; nothing written");
        return cli::kExitFailure;
    }
    if (const auto committed = staged.commit(); !committed) {
        cli::complain(committed.error);
        return cli::kExitFailure;
    }

    if (outcome.unreadable > 0) {
        std::string lines;
        // Gives "3, 7, 12", with ", ..." added when more lines failed than the converter kept
        // numbers for.
        for (int64_t n : outcome.unreadableLines)
            lines += (lines.empty() ? "" : ", ") + std::to_string(n);
        if (static_cast<size_t>(outcome.unreadable) > outcome.unreadableLines.size())
            lines += ", ...";
        cli::complain(std::to_string(outcome.unreadable) + " line" +
                      (outcome.unreadable == 1 ? "" : "s") + " of " + qv::pathText(o.data) +
                      " could not be read as a record and " +
                      (outcome.unreadable == 1 ? "is" : "are") + " left out (line " + lines + ")");
    }
    cli::tellLeftOut(model, ", its column holds 0");
    cli::tellExtrapolated(model, outcome.extrapolated,
                          [&](size_t q) { return placeText(outcome.firstExtrapolated[q]); });
    if (!target.send()) return cli::kExitFailure;
    std::FILE* report = target.report();
    std::fprintf(
        report, "Converted file: %s, %zu record%s in ppb and NTU through the calibration file %s\n",
        target.shown().c_str(), outcome.records, outcome.records == 1 ? "" : "s",
        qv::pathText(*calibrationPath).c_str());
    std::fprintf(report, "Taken out:      %s\n", cn::correctionsText(model).c_str());
    for (const cn::Tracer& t : model.tracers())
        if (t.state == cn::TracerState::Solved)
            std::fprintf(report, "                %s: %s\n", t.name.c_str(),
                         cn::curveText(t).c_str());
    // Without a record there is no lowest or highest temperature to print, hence the test on the
    // count.
    if (model.temperature() && outcome.records > 0)
        std::fprintf(report, "Temperature:    %s to %s °C in the records\n",
                     cli::figureText(outcome.lowestTemperature).c_str(),
                     cli::figureText(outcome.highestTemperature).c_str());
    return cli::kExitDone;
}

}  // namespace

void registerConvert(CLI::App& app, int& exitCode) {
    // The options are bound by reference and filled while the command line is parsed, after this
    // function has returned. The callback's copy of the shared pointer keeps them alive until
    // then; exitCode is held by reference and must outlive the parsing too.
    auto options = std::make_shared<ConvertOptions>();
    CLI::App* sub = app.add_subcommand(
        "convert",
        "Converts a data file's signals in mV to a .ppb file of the same layout: the tracers in "
        "ppb, turbidity in NTU, through the whole calibration file.");
    sub->add_option("DATA", options->data, "data file (.mv, retreive.dat, or one thinout made)")
        ->required();
    sub->add_option("-o,--output", options->output,
                    "file to write, - for standard output; by default DATA with the extension "
                    ".ppb, beside it");
    sub->add_option("--calibration", options->calibration,
                    "calibration file; by default Calibrat.dat in the current folder, else beside "
                    "the program");
    cli::addTracerOption(*sub, options->tracers);
    cli::addConversionOptions(*sub, options->model);
    sub->footer(
        "The model (blank, decade curves, cross-talk, turbidity, temperature) and its rules: "
        "concentrations.md, beside the programs in the field folder (docs/ in the source).");
    sub->callback([options, &exitCode] { exitCode = runConvert(*options); });
}

// `qorvent export`: a data file (or a .ppb file) as CSV for spreadsheets and scripts: a header
// row with the units, the time in ISO 8601, one column per quantity, and with a calibration file
// the concentrations and turbidity beside the signals. Two dialects: commas and a full stop
// (RFC 4180, what pandas, R and a spreadsheet in an English locale read), or with --semicolon
// semicolons and a decimal comma, for spreadsheets in the locales that write numbers so.
#include <charconv>
#include <cmath>

#include "cli/breakthrough_run.h"
#include "cli/cli11.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/conversion_support.h"
#include "cli/datafile_support.h"
#include "cli/job_output.h"
#include "common/path_text.h"
#include "common/textfile.h"
#include "plot/analysis/concentration.h"
#include "plot/core/datafile_reader.h"

namespace {

namespace fs = std::filesystem;
namespace cn = concentration;
using plot::Column;

// An unset calibration means that no concentrations are added; unlike convert, export does not go
// looking for a calibration file. The tracers and model options matter only when one is given, but
// are checked in either case.
struct ExportOptions {
    fs::path data;
    std::optional<fs::path> output;
    std::optional<fs::path> calibration;
    std::vector<std::string> tracers{"all"};
    cli::ConversionOptions model;
    bool semicolon = false;
    std::string dates = "auto";
};

// The CSV's way of writing: its separator, its decimal mark, and its time.
struct Dialect {
    // The defaults are the comma dialect. runExport sets the other one by position, so the order
    // of these three fields must stay separator, decimal mark, time separator.
    char separator = ',';
    char decimal = '.';
    char timeSeparator = 'T';  // between date and time
};

// A column's name in the header row: a name a script can take as it is, with its unit.
std::string headerOf(Column c, const plot::DataFile& file) {
    // The default case takes the unit from the file it is given. The same tracer therefore gets
    // one name for its signal and another for its converted column, which keeps the two apart in
    // the header row.
    switch (c) {
        case Column::Battery:
            return "battery_V";
        case Column::Temperature:
            return "temperature_C";
        case Column::Conductivity:
            return "conductivity";
        default:
            return std::string(plot::info(c).key) + "_" + std::string(plot::unitOf(c, file));
    }
}

int decimalsOf(Column c, const plot::DataFile& file) {
    const std::string_view unit = plot::unitOf(c, file);
    // The conditional binds last: three decimals if any of the comparisons holds, else two.
    return c == Column::Conductivity || unit == "ppb" || unit == "NTU" ? 3 : 2;
}

// A value with `decimals` decimals in the dialect; nothing for a value that is no number, which
// every reader of CSV takes for a missing one.
void appendNumber(std::string& out, float value, int decimals, const Dialect& d) {
    // The caller has written the separator already, so returning here leaves an empty field and
    // the later columns keep their places.
    if (!std::isfinite(value)) return;
    // Half a unit of the last decimal, indexed by the number of decimals, so `decimals` must lie
    // between 0 and 3. With 2 decimals the limit is 0.005: -0.004 is written as 0.00, while -0.006
    // stays and becomes -0.01.
    static constexpr double kHalfStep[] = {0.5, 0.05, 0.005, 0.0005};
    double v = value;
    // A value that rounds to zero is 0, never "-0.00".
    if (std::abs(v) < kHalfStep[decimals]) v = 0;
    // Large enough for any float: at most 39 digits before the point, with a sign, the point and
    // three decimals, make 44 characters. That is why the error code of to_chars is not looked at.
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals);
    // to_chars writes a full stop whatever the locale, so the decimal mark is exchanged
    // afterwards, within the characters written.
    if (d.decimal != '.')
        for (char* p = text; p < r.ptr; ++p)
            if (*p == '.') *p = d.decimal;
    out.append(text, r.ptr);
}

std::string dialectText(const Dialect& d) {
    // Tells the dialects apart by the separator alone, which holds as long as there are just these
    // two.
    return d.separator == ',' ? "commas, a full stop as decimal point, times as 2026-06-01T08:00:00"
                              : "semicolons, a decimal comma, times as 2026-06-01 08:00:00";
}

// Builds the whole CSV in memory and writes it in one step, so each refusal before that leaves an
// earlier output untouched. `model` and `converted` are set together, and their presence decides
// on the extra columns, the warnings and the second report line.
int runExport(const ExportOptions& o) {
    const std::vector<int> asked = cli::tracersAsked(o.tracers);
    const auto options = cli::modelOptions(o.model, asked);
    if (!options) return cli::kExitUsage;
    cli::JobOutput target(o.output ? *o.output : fs::path(o.data).replace_extension(".csv"));
    if (!target.ready()) return cli::kExitFailure;
    const fs::path& output = target.file();
    if (const auto status = cli::filesProblem(o.data, output)) return *status;
    std::optional<cn::Model> model;
    if (o.calibration) {
        if (auto problem = cli::inputProblem(*o.calibration, "calibration file")) {
            cli::complain(*problem);
            return cli::kExitFailure;
        }
        // Without this the CSV would replace the calibration file it was made with.
        if (qv::sameFile(*o.calibration, output)) {
            cli::complain(qv::pathText(output) + " is the calibration file; name another output");
            return cli::kExitUsage;
        }
        model = cli::modelOf(*o.calibration, *options, asked);
        if (!model) {
            cli::complain("nothing written");
            return cli::kExitFailure;
        }
    }
    auto read = plot::readDataFile(o.data, cli::dateOrderNamed(o.dates));
    if (!read.file) {
        cli::complain(read.error);
        return cli::kExitFailure;
    }
    const plot::DataFile& file = *read.file;
    cli::reportUnreadable(o.data, file);
    // A data file without any lines after its header is not refused; it gives a CSV of the header
    // row alone.
    if (file.size() == 0 && file.unreadable > 0) {
        cli::complain("not one line of " + qv::pathText(o.data) + " is a record; nothing written");
        return cli::kExitFailure;
    }
    const bool inPpb = qv::equalsIgnoringCase(file.signalUnit, "ppb");
    // Refused only together with a calibration file; on its own a ppb file is exported like any
    // other.
    if (model && inPpb) {
        cli::complain("the title of " + qv::pathText(o.data) +
                      " says \"Signals in ppb\": it holds concentrations already, and "
                      "--calibration converts signals in mV; nothing written");
        return cli::kExitUsage;
    }
    std::optional<cn::ConvertedFile> converted;
    if (model) converted = cn::convertFile(file, *model);

    Dialect d;
    if (o.semicolon) d = {';', ',', ' '};
    std::string text;
    // An estimate of bytes per row, with one row more for the header; a longer text still fits, at
    // the price of a reallocation.
    text.reserve((file.size() + 1) * (model ? 140 : 100));
    text += "time";
    text += d.separator;
    text += "R";
    // The header follows plot::columns() while the rows below count through the column indices, so
    // both must run in the same order or values end up under the wrong names.
    for (const auto& c : plot::columns()) {
        text += d.separator;
        text += headerOf(c.column, file);
    }
    if (converted)
        for (Column c : {Column::Tracer1, Column::Tracer2, Column::Tracer3, Column::Turbidity}) {
            text += d.separator;
            text += headerOf(c, converted->file);
        }
    text += "\r\n";
    // Decimals depend on the column and the file's units, not on the record, so they are worked
    // out once before the loop.
    int decimals[plot::kColumnCount];
    for (size_t c = 0; c < plot::kColumnCount; ++c)
        decimals[c] = decimalsOf(static_cast<Column>(c), file);
    for (size_t i = 0; i < file.size(); ++i) {
        std::string time = plot::timeText(file.time[i]);
        // The date takes the characters 0 to 9, as in "2026-06-01 14:05:00", so index 10 is the
        // space between date and time.
        time[10] = d.timeSeparator;
        text += time;
        text += d.separator;
        text += std::to_string(file.flag[i]);
        for (size_t c = 0; c < plot::kColumnCount; ++c) {
            text += d.separator;
            appendNumber(text, file.values[c][i], decimals[c], d);
        }
        // The first four value columns must be the three tracers and turbidity, in the order of
        // the header names above. Record i of the converted file belongs to record i of the data
        // file.
        if (converted)
            for (size_t c = 0; c < 4; ++c) {
                text += d.separator;
                appendNumber(text, converted->file.values[c][i], 3, d);
            }
        text += "\r\n";
    }
    if (const auto written = qv::replaceFile(output, text); !written) {
        cli::complain(written.error);
        return cli::kExitFailure;
    }
    if (!target.send()) return cli::kExitFailure;
    // Told after the file is in place. `first` holds a record index for each quantity, which leads
    // back to the time in the data file.
    if (model) {
        cli::tellLeftOut(*model, ", its column holds 0");
        cli::tellExtrapolated(*model, converted->extrapolated, [&](size_t q) {
            return "at " + plot::timeText(file.time[converted->extrapolated.first[q]]);
        });
    }
    std::fprintf(target.report(), "Exported: %s, %zu record%s; %s\n", target.shown().c_str(),
                 file.size(), file.size() == 1 ? "" : "s", dialectText(d).c_str());
    if (model)
        std::fprintf(
            target.report(),
            "Concentrations beside the signals, through the calibration file %s: %s taken out\n",
            qv::pathText(*o.calibration).c_str(), cn::correctionsText(*model).c_str());
    return cli::kExitDone;
}

}  // namespace

void registerExport(CLI::App& app, int& exitCode) {
    // The parser writes into this object after the function has returned; the copy in the callback
    // keeps it alive.
    auto options = std::make_shared<ExportOptions>();
    CLI::App* sub = app.add_subcommand(
        "export",
        "Writes a data file as CSV for spreadsheets and scripts: a header row with units, times "
        "in ISO 8601, one column per quantity; with --calibration the concentrations in ppb and "
        "turbidity in NTU beside the signals.");
    sub->add_option("DATA", options->data,
                    "data file (.mv, retreive.dat, one thinout made, or a .ppb file)")
        ->required();
    sub->add_option("-o,--output", options->output,
                    "file to write, - for standard output; by default DATA with the extension "
                    ".csv, beside it");
    sub->add_option("--calibration", options->calibration,
                    "calibration file: adds the tracers in ppb and turbidity in NTU, converted as "
                    "qorvent convert does");
    sub->add_flag("--semicolon", options->semicolon,
                  "semicolons between the columns and a decimal comma, for spreadsheets in "
                  "locales that write numbers with a comma (German, French, ...); by default "
                  "commas and a full stop");
    cli::addTracerOption(*sub, options->tracers);
    cli::addConversionOptions(*sub, options->model);
    // The check lets through just the three names that dateOrderNamed tells apart, so a misspelt
    // order is an error here instead of being read as auto.
    sub->add_option("--dates", options->dates, cli::kDatesHelp)
        ->check(CLI::IsMember({"auto", "ymd", "dmy"}))
        ->capture_default_str();
    sub->callback([options, &exitCode] { exitCode = runExport(*options); });
}

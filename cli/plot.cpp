// `qorvent plot`: a picture (PNG or SVG) of a data file's columns over time, drawn without a
// display by the same chart the flash window shows.
#include <cstdio>
#include <future>

#include "cli/cli11.h"
#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/conversion_support.h"
#include "cli/datafile_support.h"
#include "cli/picture_support.h"
#include "common/path_text.h"
#include "common/textfile.h"
#include "plot/analysis/concentration.h"
#include "plot/chart/picture.h"
#include "plot/core/datafile_reader.h"

namespace {

namespace fs = std::filesystem;

// The defaults draw the file as it stands. `model` and `tracers` are used only when a calibration
// file is given.
struct PlotOptions {
    fs::path data;
    std::optional<fs::path> output;
    std::vector<std::string> columns;
    std::string size = "1200x700";
    bool logarithmic = false;
    std::string dates = "auto";
    std::optional<fs::path> calibration;
    std::vector<std::string> tracers{"all"};
    cli::ConversionOptions model;
};

std::optional<QSize> sizeOf(const std::string& text) {
    int w = 0, h = 0;
    char x = 0, rest = 0;
    // Exactly three items must be read. "1200x700" gives 3, "1200" gives 1, and "1200x700px" gives
    // 4 because `rest` catches what follows the height.
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X'))
        return std::nullopt;
    // The limits themselves are allowed: 200x150 passes, 199x150 does not.
    if (w < 200 || h < 150 || w > 10000 || h > 10000) return std::nullopt;
    return QSize(w, h);
}

std::optional<std::vector<plot::Column>> columnsOf(const std::vector<std::string>& names) {
    // No --columns means the chart's default columns, not an empty picture.
    if (names.empty()) return plot::defaultColumns();
    std::vector<plot::Column> chosen;
    for (const auto& name : names) {
        const auto c = plot::columnNamed(name);
        if (!c) {
            // Built from the reader's own table of columns, so that the message follows when a
            // column is added there.
            std::string known;
            for (const auto& i : plot::columns())
                known += (known.empty() ? "" : ", ") + std::string(i.key);
            cli::complain("no column \"" + name + "\" in a data file; the columns are " + known);
            return std::nullopt;
        }
        // A column named twice is drawn once, in the place where it was first named:
        // "battery,tracer1,battery" gives battery and tracer1.
        if (std::find(chosen.begin(), chosen.end(), *c) == chosen.end()) chosen.push_back(*c);
    }
    return chosen;
}

// Options, names and calibration are checked before Qt starts, since these checks are quick and
// starting Qt is not needed to refuse a job. The data file is then read, converted if asked, drawn
// in memory, and written only at the end, so an earlier failure leaves the output as it was.
int runPlot(const PlotOptions& o) {
    const auto size = sizeOf(o.size);
    if (!size) {
        cli::complain("--size takes WIDTHxHEIGHT in pixels, 200x150 to 10000x10000, not \"" +
                      o.size + "\"");
        return cli::kExitUsage;
    }
    const auto chosen = columnsOf(o.columns);
    if (!chosen) return cli::kExitUsage;
    if (auto problem = cli::inputProblem(o.data, "data file")) {
        cli::complain(*problem);
        return cli::kExitFailure;
    }
    // replace_extension works on a copy of the path, and "run.mv" gives "run.png". If DATA itself
    // ends in .png, the default is the data file, which the next check refuses.
    const fs::path output = o.output ? *o.output : fs::path(o.data).replace_extension(".png");
    if (auto problem = cli::pictureNameProblem(o.data, output)) {
        cli::complain(*problem);
        return cli::kExitUsage;
    }
    if (auto problem = qv::outputFileProblem(output)) {
        cli::complain(*problem);
        return cli::kExitFailure;
    }
    // The conversion is made ready before Qt starts: a calibration it refuses ends the job early.
    std::optional<concentration::Model> model;
    // Without --calibration the model stays empty. Later steps test it to decide whether to
    // convert and whether to print the line about units.
    if (o.calibration) {
        const std::vector<int> asked = cli::tracersAsked(o.tracers);
        const auto options = cli::modelOptions(o.model, asked);
        // The exit status tells the two failures apart: options that make no sense are a usage
        // error, a calibration file that cannot be used is a failure.
        if (!options) return cli::kExitUsage;
        if (auto problem = cli::inputProblem(*o.calibration, "calibration file")) {
            cli::complain(*problem);
            return cli::kExitFailure;
        }
        model = cli::modelOf(*o.calibration, *options, asked);
        if (!model) {
            cli::complain("nothing written");
            return cli::kExitFailure;
        }
    }
    // Reading and drawing come before the picture is staged: an interrupt then says the same.
    const qv::InterruptNote interrupted(qv::notWrittenWords(output));
    const plot::DateOrder order = cli::dateOrderNamed(o.dates);
    // Qt starts and loads what a chart needs while the data file is read.
    const cli::RuntimeFolder runtimeFolder;
    // Has to stay ahead of std::async: the environment must not change while another thread may be
    // reading it.
    cli::setQtEnvironment();
    // The lambda refers to `o` and `order`, which live until the function ends. get() waits for
    // the thread below, and on an early exit the future's destructor waits for it.
    auto reading =
        std::async(std::launch::async, [&] { return plot::readDataFile(o.data, order); });
    // The application is created on this thread and only the reading goes to the other one. It has
    // to stay alive until the picture is drawn.
    const auto app = cli::startQt();
    plot::loadChartResources();
    auto read = reading.get();
    if (!read.file) {
        cli::complain(read.error);
        return cli::kExitFailure;
    }
    // Unreadable lines and overlapping runs are reported, but the records that could be read are
    // still drawn.
    cli::reportUnreadable(o.data, *read.file);
    if (const auto overlap = plot::overlappingRuns(*read.file))
        cli::complain(qv::pathText(o.data) + ": " + plot::overlapText(*overlap));
    // Two kinds of empty get two statuses: lines that are all unreadable are a failure, while a
    // file without records is kExitNothingFound. The times printed at the end also rely on at
    // least one record.
    if (read.file->size() == 0) {
        if (read.file->unreadable > 0) {
            cli::complain("not one line of " + qv::pathText(o.data) +
                          " is a record; nothing written");
            return cli::kExitFailure;
        }
        cli::complain(qv::pathText(o.data) + " holds no records; nothing written");
        return cli::kExitNothingFound;
    }
    // Only a conversion is refused here. Without --calibration a file in ppb is drawn as it is.
    if (model && qv::equalsIgnoringCase(read.file->signalUnit, "ppb")) {
        cli::complain("the title of " + qv::pathText(o.data) +
                      " says \"Signals in ppb\": it holds concentrations already, and "
                      "--calibration converts signals in mV; nothing written");
        return cli::kExitUsage;
    }
    if (model) {
        concentration::ConvertedFile converted = concentration::convertFile(*read.file, *model);
        cli::tellLeftOut(*model, ", its line stands at 0");
        // `first` holds, for each quantity, the index of a record, which is looked up in the times
        // of the file as read. This therefore comes before read.file is replaced by the converted
        // one.
        cli::tellExtrapolated(*model, converted.extrapolated, [&](size_t q) {
            return "at " + plot::timeText(read.file->time[converted.extrapolated.first[q]]);
        });
        read.file = std::move(converted.file);
    }
    // Moves the data out, so from here on `file` must be used and no longer read.file.
    const auto file = std::make_shared<const plot::DataFile>(std::move(*read.file));
    plot::PictureRequest request{*chosen, *size, o.logarithmic,
                                 QString::fromStdString(qv::pathText(o.data.filename()))};
    // The format can be dereferenced because pictureNameProblem has already refused a name without
    // a known one.
    const QByteArray bytes = plot::drawDataFile(file, request, *plot::pictureFormatOf(output));
    // The view carries the length of the bytes, as PNG data may contain zero bytes. It points into
    // `bytes`, which has to live until the write is done.
    if (const auto written =
            qv::replaceFile(output, std::string_view(bytes.constData(), bytes.size()));
        !written) {
        cli::complain(written.error);
        return cli::kExitFailure;
    }
    std::printf("%zu record%s plotted in %s (first %s, last %s)\n", file->size(),
                file->size() == 1 ? "" : "s", qv::pathText(output).c_str(),
                plot::timeText(file->time.front()).c_str(),
                plot::timeText(file->time.back()).c_str());
    if (model)
        std::printf(
            "The tracers in ppb and turbidity in NTU, through the calibration file %s: "
            "%s taken out\n",
            qv::pathText(*o.calibration).c_str(), concentration::correctionsText(*model).c_str());
    return cli::kExitDone;
}

}  // namespace

void registerPlot(CLI::App& app, int& exitCode) {
    // Held by the callback as well, because parsing fills the fields and runs the job after this
    // function has returned.
    auto options = std::make_shared<PlotOptions>();
    CLI::App* sub = app.add_subcommand(
        "plot", "Draws a data file's columns over time as a PNG or SVG picture.");
    sub->add_option("DATA", options->data, "data file (.mv, retreive.dat, or one thinout made)")
        ->required();
    sub->add_option("-o,--output", options->output,
                    "picture to write, .png or .svg; by default DATA with the extension .png");
    // The delimiter splits one argument into several names, so "tracer1,battery" arrives in
    // columnsOf as two entries.
    sub->add_option("--columns", options->columns,
                    "columns to draw, separated by commas: tracer1, tracer2, tracer3, turbidity, "
                    "baseline, battery, temperature, conductivity; by default the tracers and "
                    "turbidity")
        ->delimiter(',');
    sub->add_option("--size", options->size, "picture size in pixels, WIDTHxHEIGHT")
        ->capture_default_str();
    sub->add_flag("--log", options->logarithmic,
                  "logarithmic value axes (values of 0 and below are left out)");
    // Any other word is refused during parsing, so dateOrderNamed gets one of these three.
    sub->add_option("--dates", options->dates, cli::kDatesHelp)
        ->check(CLI::IsMember({"auto", "ymd", "dmy"}))
        ->capture_default_str();
    sub->add_option("--calibration", options->calibration,
                    "draws the tracers in ppb and turbidity in NTU, converted through this "
                    "calibration file as qorvent convert does");
    cli::addTracerOption(*sub, options->tracers);
    cli::addConversionOptions(*sub, options->model);
    sub->callback([options, &exitCode] { exitCode = runPlot(*options); });
}

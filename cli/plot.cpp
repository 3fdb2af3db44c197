// `qorvent plot`: a picture (PNG or SVG) of a data file's columns over time, drawn without a
// display by the same chart the flash window shows.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "cli_support.h"
#include "commands.h"
#include "datafile_reader.h"
#include "picture.h"
#include "textfile.h"

namespace {

namespace fs = std::filesystem;

// The defaults of size and dates also appear in the help, through capture_default_str().
struct PlotOptions {
    fs::path data;
    std::optional<fs::path> output;
    std::vector<std::string> columns;
    std::string size = "1200x700";
    bool logarithmic = false;
    std::string dates = "auto";
};

// The final %c catches anything after the height. "1200x700" fills three fields and passes;
// "1200x700px" fills a fourth with p, and "1200x" fills only two, so both are refused.
std::optional<QSize> sizeOf(const std::string& text) {
    int w = 0, h = 0;
    char x = 0, rest = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || (x != 'x' && x != 'X'))
        return std::nullopt;
    // Both ends of each range are allowed. The limits are repeated in runPlot's message and must
    // agree with it.
    if (w < 200 || h < 150 || w > 10000 || h > 10000) return std::nullopt;
    return QSize(w, h);
}

// No names means the default columns. Otherwise the order given is kept and a repeated name counts
// once: battery,tracer1,battery gives battery, tracer1. The first unknown name ends the search
// with nothing.
std::optional<std::vector<plot::Column>> columnsOf(const std::vector<std::string>& names) {
    if (names.empty()) return plot::defaultColumns();
    std::vector<plot::Column> chosen;
    for (const auto& name : names) {
        const auto c = plot::columnNamed(name);
        if (!c) {
            std::string known;
            for (const auto& i : plot::columns())
                known += (known.empty() ? "" : ", ") + std::string(i.key);
            cli::complain("no column \"" + name + "\" in a data file; the columns are " + known);
            return std::nullopt;
        }
        if (std::find(chosen.begin(), chosen.end(), *c) == chosen.end()) chosen.push_back(*c);
    }
    return chosen;
}

// Why `output` cannot take the picture of `data`, or nothing.
std::optional<std::string> outputProblem(const fs::path& data, const fs::path& output) {
    std::error_code ec;
    // equivalent() compares the files themselves, so a link or another spelling of the data file's
    // path is caught. An output that does not exist yet yields false through ec, not an exception.
    if (fs::equivalent(data, output, ec))
        return "the picture " + output.string() + " would overwrite the data file; name another";
    if (fs::is_directory(output, ec))
        return output.string() + " is a folder; name a picture file in it";
    if (!plot::pictureFormatOf(output))
        return "cannot tell the picture's format from " + output.string() +
               ": give it the extension .png or .svg";
    return std::nullopt;
}

void reportUnreadable(const fs::path& data, const plot::DataFile& file) {
    if (file.unreadable == 0) return;
    std::string lines;
    for (int64_t n : file.unreadableLines) lines += (lines.empty() ? "" : ", ") + std::to_string(n);
    // The list may hold fewer line numbers than were counted; the dots then show that it is cut
    // short.
    if (static_cast<size_t>(file.unreadable) > file.unreadableLines.size()) lines += ", ...";
    cli::complain(std::to_string(file.unreadable) + " line" + (file.unreadable == 1 ? "" : "s") +
                  " of " + data.string() + " could not be read and " +
                  (file.unreadable == 1 ? "is" : "are") + " left out (line " + lines + ")");
}

// Qt keeps a private runtime folder and complains on standard error when XDG_RUNTIME_DIR names
// none (under cron, ssh, su or a service): without one, the picture gets a folder of its own
// for the run (made for its owner alone, and removed at the end).
class RuntimeFolder {
  public:
    RuntimeFolder() {
        const char* given = std::getenv("XDG_RUNTIME_DIR");
        // A variable that is set but empty counts as missing. With a value given, folder_ stays
        // empty and nothing is removed at the end.
        if (given != nullptr && *given != '\0') return;
        folder_.emplace(QDir::tempPath() + QStringLiteral("/qorvent-runtime-XXXXXX"));
        // Where none can be made, Qt says what it uses instead.
        if (folder_->isValid()) setenv("XDG_RUNTIME_DIR", folder_->path().toLocal8Bit(), 1);
    }

  private:
    // The folder is removed when this is destroyed, so the object has to outlive the QApplication
    // that uses it; runPlot declares it before the application for that.
    std::optional<QTemporaryDir> folder_;
};

// The pictures need Qt's widgets but never a screen. Set before any other thread runs: setenv
// is not safe beside another thread's getenv.
void setQtEnvironment() { setenv("QT_QPA_PLATFORM", "offscreen", 1); }

// QApplication keeps a reference to argc and needs argv for its whole life, so both are static and
// outlast this function.
std::unique_ptr<QApplication> startQt() {
    static int argc = 1;
    static char name[] = "qorvent";
    static char* argv[] = {name, nullptr};
    auto app = std::make_unique<QApplication>(argc, argv);
    qv::keepNumbersInCLocale();  // Qt took the user's decimal comma
    return app;
}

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
    // survey.mv becomes survey.png. replace_extension() changes its object, hence the copy. A data
    // file already named .png gives its own path here and is refused just below.
    const fs::path output = o.output ? *o.output : fs::path(o.data).replace_extension(".png");
    if (auto problem = outputProblem(o.data, output)) {
        cli::complain(*problem);
        return cli::kExitUsage;
    }
    if (auto problem = qv::outputFileProblem(output)) {
        cli::complain(*problem);
        return cli::kExitFailure;
    }
    // Any text but ymd and dmy means Auto; the option's check lets only auto through besides them.
    const plot::DateOrder order = o.dates == "ymd"   ? plot::DateOrder::YearFirst
                                  : o.dates == "dmy" ? plot::DateOrder::DayFirst
                                                     : plot::DateOrder::Auto;
    // Qt starts and loads what a chart needs while the data file is read.
    const RuntimeFolder runtimeFolder;
    // This and the runtime folder can change the environment, so both stand before std::async
    // starts the reading thread.
    setQtEnvironment();
    auto reading =
        std::async(std::launch::async, [&] { return plot::readDataFile(o.data, order); });
    const auto app = startQt();
    plot::loadChartResources();
    // Waits for the reader. An exception thrown in its thread comes out here and ends in
    // runCommands as a failure.
    auto read = reading.get();
    if (!read.file) {
        cli::complain(read.error);
        return cli::kExitFailure;
    }
    reportUnreadable(o.data, *read.file);
    // A file with unreadable lines and no record is a failure (1); one with neither counts as
    // nothing found (3).
    if (read.file->size() == 0) {
        if (read.file->unreadable > 0) {
            cli::complain("not one line of " + o.data.string() + " is a record; nothing written");
            return cli::kExitFailure;
        }
        cli::complain(o.data.string() + " holds no records; nothing written");
        return cli::kExitNothingFound;
    }
    // The records are moved, not copied, so read.file must not be used below.
    const auto file = std::make_shared<const plot::DataFile>(std::move(*read.file));
    plot::PictureRequest request{*chosen, *size, o.logarithmic,
                                 QString::fromStdString(o.data.filename().string())};
    // The format can be dereferenced because outputProblem has refused an extension without one.
    const QByteArray bytes = plot::drawDataFile(file, request, *plot::pictureFormatOf(output));
    // The size is passed because picture bytes may contain zeros, at which a plain C string would
    // end.
    if (const auto written =
            qv::replaceFile(output, std::string_view(bytes.constData(), bytes.size()));
        !written) {
        cli::complain(written.error);
        return cli::kExitFailure;
    }
    // front() and back() need at least one record, which the test for size 0 above ensures.
    std::printf("%zu record%s plotted in %s (first %s, last %s)\n", file->size(),
                file->size() == 1 ? "" : "s", output.c_str(),
                plot::timeText(file->time.front()).c_str(),
                plot::timeText(file->time.back()).c_str());
    return cli::kExitDone;
}

}  // namespace

void registerPlot(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<PlotOptions>();
    CLI::App* sub = app.add_subcommand(
        "plot", "Draws a data file's columns over time as a PNG or SVG picture.");
    sub->add_option("DATA", options->data, "data file (.mv, retreive.dat, or one thinout made)")
        ->required();
    sub->add_option("-o,--output", options->output,
                    "picture to write, .png or .svg; by default DATA with the extension .png");
    // Commas split one argument into several names, so tracer1,battery arrives as two entries.
    sub->add_option("--columns", options->columns,
                    "columns to draw, separated by commas: tracer1, tracer2, tracer3, turbidity, "
                    "baseline, battery, temperature, conductivity; by default the tracers and "
                    "turbidity")
        ->delimiter(',');
    sub->add_option("--size", options->size, "picture size in pixels, WIDTHxHEIGHT")
        ->capture_default_str();
    sub->add_flag("--log", options->logarithmic,
                  "logarithmic value axes (values of 0 and below are left out)");
    sub->add_option("--dates", options->dates,
                    "how the three date fields are read: ymd (flash's files of a card), dmy "
                    "(thinout's files of a card, flash's of a comma-separated export), auto: the "
                    "order under which consecutive records lie closest in time, on one day the "
                    "layout's")
        ->check(CLI::IsMember({"auto", "ymd", "dmy"}))
        ->capture_default_str();
    sub->callback([options, &exitCode] { exitCode = runPlot(*options); });
}

// The picture of `qorvent breakthrough`, drawn by the plot's chart in `qorvent-qt`: each tracer
// analysed in the unit of the results, its background as a dashed level, its first arrival
// and peak as points on the curve, its mean transit time as a vertical line, and the injection.
#include <QPen>
#include <QtCharts/QLegend>

#include "breakthrough_run.h"
#include "cli_support.h"
#include "data_chart.h"
#include "picture.h"
#include "picture_support.h"
#include "textfile.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// The tracers analysed, in the unit of the results, over the records' times.
std::shared_ptr<const plot::DataFile> convertedFile(const BreakthroughRun& run,
                                                    std::vector<plot::Column>& shown) {
    auto file = std::make_shared<plot::DataFile>();
    file->title = run.file->title;
    file->instrument = run.file->instrument;
    file->signalUnit = run.unit;
    file->layout = run.file->layout;
    file->dateOrder = run.file->dateOrder;
    file->time = run.file->time;
    for (const TracerRun& t : run.tracers) {
        if (!t.analysis.curve) continue;
        const plot::Series& signal = (*run.file)[t.column()];
        plot::Series& values = file->values[static_cast<size_t>(t.column())];
        values.reserve(signal.size());
        for (float s : signal) values.push_back(static_cast<float>(t.conversion(s)));
        shown.push_back(t.column());
    }
    return file;
}

QString text(const std::string& s) { return QString::fromStdString(s); }

void markRun(plot::DataChart& chart, const BreakthroughRun& run) {
    const double injection = static_cast<double>(run.window.injection);
    const double end = static_cast<double>(run.window.end);
    // A tenth of the span before the injection shows the background the curve rises from.
    const double from =
        std::max(static_cast<double>(run.file->time.front()), injection - (end - injection) / 10);
    chart.showTimes(from, end);
    // Four marks a tracer: a column of legend entries beside the plot has room for them all.
    chart.legend()->setAlignment(Qt::AlignRight);
    chart.legend()->setMarkerShape(QLegend::MarkerShapeFromSeries);
    QPen injected(Qt::black, 1.5);
    chart.addTimeMark(injection, text("Injection " + plot::timeText(run.window.injection)),
                      injected);
    const std::string unit = " " + run.unit;
    for (const TracerRun& t : run.tracers) {
        if (!t.analysis.curve) continue;
        const breakthrough::Curve& c = *t.analysis.curve;
        const QColor colour = chart.lineColour(t.column());
        const std::string name = "Tracer " + std::to_string(t.tracer);
        QPen level(colour, 1.5, Qt::DashLine);
        chart.addLevelMark(t.column(), c.background.level,
                           text(name + " background " + figureText(c.background.level) + unit),
                           level);
        chart.addPointMark(t.column(), injection + c.firstArrival, c.arrivalMeasured,
                           text(name + " first arrival " + durationText(c.firstArrival)), colour,
                           QScatterSeries::MarkerShapeTriangle, 12);
        chart.addPointMark(
            t.column(), injection + c.peakTime, c.peakMeasured,
            text(name + " peak " + durationText(c.peakTime) + ", " + figureText(c.peak) + unit),
            colour, QScatterSeries::MarkerShapeCircle, 12);
        QPen mean(colour, 1.5, Qt::DashDotLine);
        chart.addTimeMark(injection + c.meanTime,
                          text(name + " mean transit time " + durationText(c.meanTime)), mean);
    }
}

int writePicture(const BreakthroughRun& run, const fs::path& output) {
    if (auto problem = pictureNameProblem(run.data, output)) {
        complain(*problem);
        return kExitUsage;
    }
    if (auto problem = qv::outputFileProblem(output)) {
        complain(*problem);
        return kExitFailure;
    }
    // Reading and drawing come before the picture is staged: an interrupt then says the same.
    const qv::InterruptNote interrupted(qv::notWrittenWords(output));
    const RuntimeFolder runtimeFolder;
    setQtEnvironment();
    const auto app = startQt();
    std::vector<plot::Column> shown;
    auto file = convertedFile(run, shown);
    plot::PictureRequest request;
    request.columns = shown;
    request.name = text(run.data.filename().string() + " — breakthrough");
    const QByteArray bytes =
        plot::drawDataFile(std::move(file), request, *plot::pictureFormatOf(output),
                           [&run](plot::DataChart& chart) { markRun(chart, run); });
    if (const auto written =
            qv::replaceFile(output, std::string_view(bytes.constData(), bytes.size()));
        !written) {
        complain(written.error);
        return kExitFailure;
    }
    return kExitDone;
}

}  // namespace

void useBreakthroughPictures() { setBreakthroughPictureWriter(writePicture); }

}  // namespace cli

// The picture of `qorvent breakthrough`, drawn by the plot's chart in `qorvent-qt`: each tracer
// analysed in the unit of the results, its background as a dashed level, its first arrival
// and peak as points on the curve, its mean transit time as a vertical line, and the injection.
#include <QPen>
#include <QtCharts/QLegend>
#include <limits>

#include "cli/breakthrough_run.h"
#include "cli/cli_support.h"
#include "cli/picture_support.h"
#include "common/path_text.h"
#include "common/textfile.h"
#include "plot/chart/data_chart.h"
#include "plot/chart/picture.h"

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
        if (!t.answered()) continue;
        const plot::Series& signal = (*run.file)[t.column()];
        plot::Series& values = file->values[static_cast<size_t>(t.column())];
        values.reserve(signal.size());
        for (float s : signal) values.push_back(static_cast<float>(t.conversion(s)));
        shown.push_back(t.column());
    }
    return file;
}

QString text(const std::string& s) { return QString::fromStdString(s); }

// The span shown: a tenth of the span analysed before the injection shows the background the
// curve rises from.
std::pair<double, double> shownSpan(const BreakthroughRun& run) {
    const double injection = static_cast<double>(run.window.injection);
    const double end = static_cast<double>(run.window.end);
    return {
        std::max(static_cast<double>(run.file->time.front()), injection - (end - injection) / 10),
        end};
}

// The fitted records of a tracer at `time` (s since 2000), in the unit of the results.
double fittedAt(const TracerRun& t, const BreakthroughRun& run, double time) {
    return t.analysis.curve->background.level +
           t.fit->at(time - static_cast<double>(run.window.injection));
}

// The fitted curve over the span analysed, at two points a pixel column: it is smooth.
QList<QPointF> fittedCurve(const TracerRun& t, const BreakthroughRun& run, int points) {
    const double from = static_cast<double>(run.window.injection);
    const double to = static_cast<double>(run.window.end);
    QList<QPointF> curve;
    curve.reserve(points + 1);
    for (int i = 0; i <= points; ++i) {
        const double at = from + (to - from) * i / points;
        curve.append({at, fittedAt(t, run, at)});
    }
    return curve;
}

void markRun(plot::DataChart& chart, const BreakthroughRun& run) {
    const double injection = static_cast<double>(run.window.injection);
    const auto [from, end] = shownSpan(run);
    chart.showTimes(from, end);
    // Four marks a tracer: a column of legend entries beside the plot has room for them all.
    chart.legend()->setAlignment(Qt::AlignRight);
    chart.legend()->setMarkerShape(QLegend::MarkerShapeFromSeries);
    QPen injected(Qt::black, 1.5);
    chart.addTimeMark(injection, text("Injection " + plot::timeText(run.window.injection)),
                      injected);
    const std::string unit = " " + run.unit;
    for (const TracerRun& t : run.tracers) {
        if (!t.answered()) continue;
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
        if (!t.fitted()) continue;
        // Darker than the records' line, so the curve shows where it lies on them.
        QPen fitted(colour.darker(170), 2);
        chart.addCurveMark(t.column(), fittedCurve(t, run, 2400),
                           text(name + " fitted curve, t̄ " + durationText(t.fit->model.mean)),
                           fitted);
    }
}

// The records less the fitted curve, of each tracer fitted, over the span analysed.
std::shared_ptr<const plot::DataFile> residualFile(const BreakthroughRun& run,
                                                   std::vector<plot::Column>& shown) {
    auto file = std::make_shared<plot::DataFile>();
    file->signalUnit = run.unit;
    file->layout = run.file->layout;
    file->dateOrder = run.file->dateOrder;
    file->time = run.file->time;
    const float none = std::numeric_limits<float>::quiet_NaN();
    for (const TracerRun& t : run.tracers) {
        if (!t.answered() || !t.fitted()) continue;
        const plot::Series& signal = (*run.file)[t.column()];
        plot::Series& values = file->values[static_cast<size_t>(t.column())];
        values.assign(signal.size(), none);
        for (size_t i = 0; i < run.records; ++i) {
            const auto at = static_cast<double>(file->time[i]);
            if (file->time[i] < run.window.injection) continue;
            values[i] = static_cast<float>(t.conversion(signal[i]) - fittedAt(t, run, at));
        }
        shown.push_back(t.column());
    }
    return file;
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
    request.name = text(qv::pathText(run.data.filename()) + " — breakthrough");
    std::vector<plot::PicturePanel> panels{
        {std::move(file), request, [&run](plot::DataChart& chart) { markRun(chart, run); }}};
    // Below the curves, the residuals of those fitted, over the same span.
    std::vector<plot::Column> fitted;
    auto residuals = residualFile(run, fitted);
    if (!fitted.empty()) {
        plot::PictureRequest below;
        below.columns = fitted;
        below.size = {request.size.width(), 280};
        below.name = text("Residuals: the records less the fitted curve, " + run.unit);
        panels.push_back({std::move(residuals), below, [&run](plot::DataChart& chart) {
                              const auto [from, end] = shownSpan(run);
                              chart.showTimes(from, end);
                              QPen zero(Qt::black, 1, Qt::DashLine);
                              chart.addLevelMark(chart.columnOf(chart.lines().front()), 0,
                                                 QStringLiteral("no residual"), zero);
                          }});
    }
    const QByteArray bytes = plot::drawStacked(std::move(panels), *plot::pictureFormatOf(output));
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

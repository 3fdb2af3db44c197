// The chart window for real, offscreen: zoom, reset, read-out, logarithmic scale, lines hidden
// from the legend and a saved picture; the ticks it lays out stand on round values and times.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLogValueAxis>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <functional>

#include "common/calfile.h"
#include "plot/chart/chart_window.h"
#include "tests/fixtures/flash_fixtures.h"
#include "tests/fixtures/forward_model.h"
#include "tests/fixtures/tracer_fixtures.h"
#include "tests/plot/data_fixture.h"
#include "tests/plot/qt_application.h"
#include "tests/plot/shown_labels.h"
#include "tests/support/files.h"

namespace {

using plotlabels::expectRoundTimes;
using plotlabels::expectRoundValues;

// Lets the chart lay out what changed and drop what it replaced.
void settle() { QTest::qWait(20); }

// Answers the modal dialogs that show while it lives, one answer each, in order; a dialog
// beyond those is a failure, and is closed so that the test goes on.
class DialogAnswers {
  public:
    explicit DialogAnswers(std::vector<std::function<void(QWidget*)>> answers)
        : answers_(std::move(answers)) {
        QObject::connect(&poll_, &QTimer::timeout, [this] { answerNext(); });
        poll_.start(10);
    }

  private:
    void answerNext() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == last_) return;
        last_ = modal;
        if (next_ < answers_.size()) return answers_[next_++](modal);
        const auto* box = qobject_cast<QMessageBox*>(modal);
        ADD_FAILURE() << "an unexpected dialog: " << modal->windowTitle().toStdString() << ": "
                      << (box != nullptr ? box->text().toStdString() : "");
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    }

    std::vector<std::function<void(QWidget*)>> answers_;
    size_t next_ = 0;
    QPointer<QWidget> last_;  // a later dialog may take the place of one that is gone
    QTimer poll_;
};

// Picks `filter` in a file dialog, types the name of `path` in its folder and saves, as a user
// does. (selectFile leaves the name field alone while it has the focus.)
std::function<void(QWidget*)> saveAs(const fs::path& path, const char* filter) {
    return [path, filter](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(QString::fromStdString(path.parent_path().string()));
        dialog->selectNameFilter(QString::fromUtf8(filter));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QString::fromStdString(path.filename().string()));
        static_cast<QDialog*>(dialog)->accept();  // as the Save button does
    };
}

class plotWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ensureApplication(); }
    void SetUp() override {
        plotfixtures::writeDataFile(dir / "run.mv", 3000, 1500, 900);
        window = plot::ChartWindow::open(dir / "run.mv");
        ASSERT_NE(window, nullptr);
        window->resize(1000, 600);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void TearDown() override { delete window; }

    std::pair<double, double> shownTimes() { return window->chart().shownTimes(); }
    QChartView* view() { return window->findChild<QChartView*>(); }

    TempDir dir;
    plot::ChartWindow* window = nullptr;
};

TEST_F(plotWindow, ZoomsByRubberBandAndWheelAndResetsWithTicksOnRoundValuesAndTimes) {
    const auto full = shownTimes();
    expectRoundValues(window->chart());
    expectRoundTimes(window->chart());
    const auto& data = window->chart().file();
    EXPECT_EQ(full.first, data.time.front());
    EXPECT_EQ(full.second, data.time.back());

    const QRectF area = window->chart().plotArea();
    QWidget* viewport = view()->viewport();
    const QPoint from = view()->mapFromScene(area.topLeft() + QPointF(area.width() * 0.25, 5));
    const QPoint to =
        view()->mapFromScene(area.topLeft() + QPointF(area.width() * 0.5, area.height() - 5));
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::mouseMove(viewport, to);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    const auto band = shownTimes();
    const double span = full.second - full.first;
    EXPECT_NEAR(band.first, full.first + span * 0.25, span * 0.02);
    EXPECT_NEAR(band.second, full.first + span * 0.5, span * 0.02);
    // The line holds the samples of the range shown, not a reduction of the whole file.
    const auto* line = window->chart().lines().front();
    EXPECT_GT(line->points().size(), 100);
    settle();
    expectRoundValues(window->chart());
    expectRoundTimes(window->chart());

    const QPoint middle = view()->mapFromScene(area.center());
    QWheelEvent wheel(middle, view()->mapToGlobal(middle), {}, {0, 120}, Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view()->viewport(), &wheel);
    const auto wheeled = shownTimes();
    EXPECT_LT(wheeled.second - wheeled.first, (band.second - band.first) * 0.9);
    settle();
    expectRoundTimes(window->chart());

    window->findChild<QAction*>("resetZoom")->trigger();
    EXPECT_EQ(shownTimes(), full);
}

// Every move in time (a right click to zoom out, the wheel, a drag with the middle button or
// with Shift, the arrow keys) fits the value axes to what is shown: signals that never go
// below zero get no negative axis, and a stretch without the peak is not squashed under it.
TEST_F(plotWindow, MovesInTimeKeepTheValueAxesFittedToWhatIsShown) {
    auto& chart = window->chart();
    auto* axis = static_cast<QValueAxis*>(chart.axes(Qt::Vertical).front());
    const auto full = shownTimes();
    const double span = full.second - full.first;
    QWidget* viewport = view()->viewport();
    const QRectF area = chart.plotArea();
    auto at = [&](double x, double y) {
        return view()->mapFromScene(area.topLeft() + QPointF(area.width() * x, area.height() * y));
    };
    // A band over the first fifth of the file, without the peak (record 1500 of 3000).
    QTest::mousePress(viewport, Qt::LeftButton, {}, at(0.02, 0.02));
    QTest::mouseMove(viewport, at(0.2, 0.98));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at(0.2, 0.98));
    const auto band = shownTimes();
    // Zoomed out twice around its middle, in time alone.
    QTest::mouseClick(viewport, Qt::RightButton, {}, at(0.5, 0.5));
    const auto out = shownTimes();
    EXPECT_NEAR(out.second - out.first, 2 * (band.second - band.first), span * 0.01);
    EXPECT_GE(out.first, full.first);
    EXPECT_GE(axis->min(), 0);
    EXPECT_LT(axis->max(), 200) << "the peak is not in the range shown";

    // The wheel over the peak, and the values follow.
    chart.resetRange();
    EXPECT_GE(axis->max(), 900);
    const QPoint left = at(0.1, 0.5);
    for (int i = 0; i < 8; ++i) {
        QWheelEvent wheel(left, view()->mapToGlobal(left), {}, {0, 120}, Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    }
    EXPECT_LT(shownTimes().second, chart.file().time[1499]);
    EXPECT_LT(axis->max(), 200);

    // Dragged with the middle button by a quarter of the plot: the time moves by a quarter of
    // the range shown, earlier, within the file.
    chart.showTimes(full.first + span * 0.5, full.first + span * 0.6);
    QTest::mousePress(viewport, Qt::MiddleButton, {}, at(0.25, 0.5));
    QTest::mouseMove(viewport, at(0.5, 0.5));
    QTest::mouseRelease(viewport, Qt::MiddleButton, {}, at(0.5, 0.5));
    EXPECT_NEAR(shownTimes().first, full.first + span * 0.475, span * 0.005);
    // With Shift and the left button, the other way.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::ShiftModifier, at(0.5, 0.5));
    QTest::mouseMove(viewport, at(0.25, 0.5));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::ShiftModifier, at(0.25, 0.5));
    EXPECT_NEAR(shownTimes().first, full.first + span * 0.5, span * 0.005);
    // The arrow keys move by a tenth of the range; not past the file's end.
    QTest::keyClick(view(), Qt::Key_Right);
    EXPECT_NEAR(shownTimes().first, full.first + span * 0.51, span * 0.005);
    for (int i = 0; i < 100; ++i) QTest::keyClick(view(), Qt::Key_Right);
    EXPECT_EQ(shownTimes().second, full.second);
    EXPECT_LT(axis->max(), 200);
    QTest::keyClick(view(), Qt::Key_Home);
    EXPECT_EQ(shownTimes(), full);
}

// The read-out is of the record under the pointer as the chart stands: after a wheel zoom or a
// move in time with the pointer where it was, and at once when a line is hidden.
TEST_F(plotWindow, TheReadOutFollowsAZoomAndAHiddenLineAtOnce) {
    auto& chart = window->chart();
    const auto& times = chart.file().time;
    const QRectF area = chart.plotArea();
    const QPoint place = view()->mapFromScene(area.topLeft() + QPointF(area.width() * 0.8, 50));
    const auto underPointer = [&] {
        const double under = chart.mapToValue(place).x();
        return QString::fromStdString(
            plot::timeText(*std::min_element(times.begin(), times.end(), [&](int64_t a, int64_t b) {
                return std::abs(a - under) < std::abs(b - under);
            })));
    };
    // Near the file's start, a zoom out around the pointer cannot keep its time under it.
    chart.showTimes(static_cast<double>(times[10]), static_cast<double>(times[60]));
    QTest::mouseMove(view()->viewport(), place);
    const QString before = window->readout();
    ASSERT_TRUE(before.startsWith(underPointer())) << before.toStdString();
    QWheelEvent wheel(place, view()->mapToGlobal(place), {}, {0, -360}, Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view()->viewport(), &wheel);
    EXPECT_NE(window->readout(), before);
    EXPECT_TRUE(window->readout().startsWith(underPointer())) << window->readout().toStdString();
    const QString zoomed = window->readout();
    QTest::keyClick(view(), Qt::Key_Right);
    EXPECT_NE(window->readout(), zoomed);
    EXPECT_TRUE(window->readout().startsWith(underPointer())) << window->readout().toStdString();

    ASSERT_TRUE(window->readout().contains("Tracer 1"));
    emit chart.legend()->markers().front()->clicked();
    EXPECT_FALSE(window->readout().contains("Tracer 1")) << window->readout().toStdString();
    EXPECT_TRUE(window->readout().contains("Tracer 2"));
}

// A range that ends on a round time has its last tick at the chart's right end; its label, and
// every other text, stands whole, not cut off by the chart's edge.
TEST_F(plotWindow, ATickAtTheEndOfTheRangeKeepsItsLabelWhole) {
    const auto& data = window->chart().file();
    const int64_t hour = (data.time.front() / 3600 + 1) * 3600;
    ASSERT_LT(hour + 7200, data.time.back());
    window->chart().showTimes(static_cast<double>(hour), static_cast<double>(hour + 7200));
    settle();
    const auto times = plotlabels::timeLabels(window->chart());
    ASSERT_GE(times.size(), 2u);
    EXPECT_EQ(times.back() % 86400, (hour + 7200) % 86400);
    plotlabels::expectTextsWhole(window->chart());
}

TEST_F(plotWindow, ValueAxesTakeAsManyTicksAsTheHeightHolds) {
    const auto ticks = [&] { return plotlabels::valueLabels(window->chart()).size(); };
    const auto range = [&] {
        auto* axis = static_cast<QValueAxis*>(window->chart().axes(Qt::Vertical).front());
        return std::pair(axis->min(), axis->max());
    };
    const size_t initial = ticks();
    window->resize(1000, 320);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks() < initial; }, 5000))
        << initial << " ticks stay";
    const size_t few = ticks();
    const auto before = range();
    window->resize(1000, 1000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks() > few; }, 5000)) << few << " ticks stay";
    expectRoundValues(window->chart());
    // The data shown stays within the axis after the refit.
    EXPECT_LE(range().first, before.first + (before.second - before.first) * 0.1);
    EXPECT_GE(range().second, before.second - (before.second - before.first) * 0.1);
}

TEST_F(plotWindow, ReadsOutTheRecordUnderThePointer) {
    const auto& data = window->chart().file();
    const double at = data.time[1499];  // the peak's record
    // Zoomed in to two minutes, a pixel is far less than the ten seconds between records.
    window->chart().showTimes(at - 60, at + 60);
    const QPointF place =
        window->chart().mapToPosition(QPointF(at, 500), window->chart().lines().front());
    QTest::mouseMove(view()->viewport(), view()->mapFromScene(place));
    const QString text = window->readout();
    EXPECT_TRUE(text.startsWith(QString::fromStdString(plot::timeText(data.time[1499]))))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Tracer 1 900.00 mV")) << text.toStdString();
}

TEST_F(plotWindow, LogScaleLabelsEveryDecadeItSpans) {
    window->findChild<QAction*>("logScale")->trigger();
    EXPECT_TRUE(window->chart().logarithmic());
    auto* axis = qobject_cast<QLogValueAxis*>(window->chart().axes(Qt::Vertical).front());
    ASSERT_NE(axis, nullptr);
    settle();
    // About 100 mV with a peak of 900: the decades 100 and 1000, both labelled.
    EXPECT_EQ(plotlabels::valueLabels(window->chart()), (std::vector<double>{100, 1000}));
}

// What Qt writes on standard error while one lives.
class QtMessages {
  public:
    QtMessages() {
        taken().clear();
        previous_ =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
                taken().push_back(text.toStdString());
            });
    }
    ~QtMessages() { qInstallMessageHandler(previous_); }
    // Those that are not of the offscreen platform itself.
    std::vector<std::string> said() const {
        std::vector<std::string> kept;
        for (const std::string& m : taken())
            if (m.find("propagateSizeHints") == std::string::npos) kept.push_back(m);
        return kept;
    }

  private:
    static std::vector<std::string>& taken() {
        static std::vector<std::string> messages;
        return messages;
    }
    QtMessageHandler previous_;
};

// Lines at and below zero on a log scale are left out without a word on standard error, however
// the scale is switched, zoomed or the lines hidden.
TEST(plotWindowLogScale, LinesAtOrBelowZeroWarnOfNothing) {
    ensureApplication();
    TempDir dir;
    {
        std::FILE* out = std::fopen((dir / "zero.mv").c_str(), "wb");
        std::fputs(plotfixtures::kHeader, out);
        for (int m = 1; m <= 600; ++m) {
            const long t = 8 * 3600 + (m - 1) * 10;
            const double tracer1 = m < 200 ? 0.0 : m < 300 ? -5.0 : 50.0 + m;
            char line[160];
            std::snprintf(
                line, sizeof line,
                "%5d 17/12/14-%02ld:%02ld:%02ld 0 %7.2f%10.2f%10.2f%10.2f%10.2f%10.2f%10.2f"
                "%10.3f\r\n",
                m, t / 3600, t / 60 % 60, t % 60, tracer1, 0.0, -3.0, 103.0, 40.0, 12.3, 18.5, 0.0);
            std::fputs(line, out);
        }
        std::fclose(out);
    }
    std::unique_ptr<plot::ChartWindow> window(plot::ChartWindow::open(dir / "zero.mv"));
    ASSERT_NE(window, nullptr);
    window->resize(1000, 600);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QAction* log = window->findChild<QAction*>("logScale");
    const QtMessages messages;
    log->trigger();
    settle();
    const auto [from, to] = window->chart().shownTimes();
    window->chart().showTimes(from, from + 1000);  // zeros and negatives alone
    settle();
    for (QLegendMarker* m : window->chart().legend()->markers()) emit m->clicked();
    for (QLegendMarker* m : window->chart().legend()->markers()) emit m->clicked();
    log->trigger();
    settle();
    log->trigger();
    window->chart().resetRange();
    settle();
    EXPECT_EQ(messages.said(), std::vector<std::string>{});
}

TEST_F(plotWindow, HidingALineFromTheLegendFitsTheAxesToTheLinesLeft) {
    auto& chart = window->chart();
    auto* axis = static_cast<QValueAxis*>(chart.axes(Qt::Vertical).front());
    EXPECT_GE(axis->max(), 900);
    // Tracer 1 holds the peak of 900 mV; the others stay near 100.
    QLegendMarker* tracer1 = chart.legend()->markers().front();
    emit tracer1->clicked();
    EXPECT_FALSE(chart.lines().front()->isVisible());
    EXPECT_TRUE(tracer1->isVisible()) << "the entry stays, to show the line again";
    EXPECT_LT(axis->max(), 200);
    EXPECT_GE(axis->min(), 0);
    EXPECT_LE(axis->min(), 101);
    settle();
    expectRoundValues(chart);
    // With every line hidden, their axis goes too.
    for (QLegendMarker* m : chart.legend()->markers().mid(1)) emit m->clicked();
    EXPECT_FALSE(axis->isVisible());
    for (QLegendMarker* m : chart.legend()->markers()) emit m->clicked();
    EXPECT_TRUE(axis->isVisible());
    EXPECT_GE(axis->max(), 900);
}

TEST_F(plotWindow, SavesWhatItShowsAsPngOrSvg) {
    ASSERT_TRUE(window->savePicture(QString::fromStdString((dir / "shot.png").string())));
    const QImage image(QString::fromStdString((dir / "shot.png").string()));
    EXPECT_EQ(image.size(), window->chart().size().toSize());
    EXPECT_FALSE(fs::exists(dir / "shot.svg"));
    ASSERT_TRUE(window->savePicture(QString::fromStdString((dir / "shot.svg").string())));
    EXPECT_NE(readFile(dir / "shot.svg").find("<svg"), std::string::npos);
}

TEST_F(plotWindow, ANameWithoutEndingTakesTheKindChosenInTheDialog) {
    {
        DialogAnswers answers({saveAs(dir / "peak", "PNG picture (*.png)")});
        window->askAndSavePicture();
    }
    EXPECT_FALSE(QImage(QString::fromStdString((dir / "peak.png").string())).isNull());
    {
        DialogAnswers answers({saveAs(dir / "peak", "SVG drawing (*.svg)")});
        window->askAndSavePicture();
    }
    EXPECT_NE(readFile(dir / "peak.svg").find("<svg"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "peak"));

    // The dialog asked about "peak" only: replacing "peak.png" is asked here, and No keeps it.
    fixtures::writeFile(dir / "peak.png", "an earlier picture");
    {
        DialogAnswers answers({saveAs(dir / "peak", "PNG picture (*.png)"), [](QWidget* w) {
                                   auto* box = qobject_cast<QMessageBox*>(w);
                                   ASSERT_NE(box, nullptr);
                                   EXPECT_TRUE(box->text().contains("peak.png already exists"));
                                   if (QAbstractButton* no = box->button(QMessageBox::No))
                                       no->click();
                                   else
                                       box->reject();
                               }});
        window->askAndSavePicture();
    }
    EXPECT_EQ(readFile(dir / "peak.png"), "an earlier picture");
}

// A file that holds two runs of the logger over the same times says so as it opens.
TEST(plotWindowOfTwoRuns, SaysTheyCoverTheSameTimes) {
    ensureApplication();
    TempDir dir;
    plotfixtures::writeDataFile(dir / "one.mv", 100);
    std::string twice = readFile(dir / "one.mv");
    twice += twice.substr(twice.find("\r\n    1 ") + 2);
    fixtures::writeFile(dir / "twice.mv", twice);
    std::string told;
    std::unique_ptr<plot::ChartWindow> window;
    {
        DialogAnswers answers({[&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            told = box->text().toStdString();
            box->accept();
        }});
        window.reset(plot::ChartWindow::open(dir / "twice.mv"));
    }
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(told.substr(0, 158),
              "The records 1 to 100 (2017-12-14 08:00:00 to 2017-12-14 08:16:30) and the records "
              "101 to 200 (2017-12-14 08:00:00 to 2017-12-14 08:16:30) cover the same times");
}

TEST(plotWindowOfOneInstant, ShowsItsRecordsAsDotsInAMinuteAroundIt) {
    ensureApplication();
    // One record, and two records stamped alike: a line through them draws nothing.
    for (int records : {1, 2}) {
        SCOPED_TRACE(std::to_string(records) + " records");
        TempDir dir;
        plotfixtures::writeDataFile(dir / "one.mv", records, 0, 0, {0});
        std::unique_ptr<plot::ChartWindow> window(plot::ChartWindow::open(dir / "one.mv"));
        ASSERT_NE(window, nullptr);
        window->resize(1000, 600);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        auto& chart = window->chart();
        const auto [from, to] = chart.shownTimes();
        EXPECT_EQ(to - from, 60);
        EXPECT_EQ((from + to) / 2, chart.file().time.front());
        for (const QLineSeries* line : chart.lines()) {
            EXPECT_GE(line->points().size(), 1);
            EXPECT_TRUE(line->pointsVisible()) << line->name().toStdString();
        }
        settle();
        expectRoundTimes(chart);
        expectRoundValues(chart);
        EXPECT_TRUE(plotlabels::shows(chart, "Time on 2017-12-14"));
    }
}

}  // namespace

namespace {

// The titles of a chart's value axes that are shown.
std::vector<std::string> valueAxisTitles(plot::DataChart& chart) {
    std::vector<std::string> titles;
    for (QAbstractAxis* axis : chart.axes(Qt::Vertical))
        if (axis->isVisible()) titles.push_back(axis->titleText().toStdString());
    std::sort(titles.begin(), titles.end());
    return titles;
}

}  // namespace

TEST(plotWindowOfACalibration, ShowsTheSignalsInMvOrTheConcentrationsInPpb) {
    ensureApplication();
    TempDir dir;
    // Clear water, a turbidity event of 100 NTU, and a uranine peak, in mV as an instrument of
    // the bundled calibration measures them.
    fixtures::TracerFile f;
    f.records = 400;
    f.injection = 3600;
    fixtures::AdvectionDispersion fast;
    fast.distance = 200;
    fast.dispersion = 50.0 / 3600;
    f.tracers = {fast, std::nullopt, std::nullopt};
    f.calibration = fixtures::exampleCalibration();
    f.turbidity = {{20 * 3600, 100}};
    f.unit = "mV";
    fixtures::writeTracerFile(dir / "run.mv", f);
    ASSERT_TRUE(qv::writeCalibration(dir / "cal.dat", *f.calibration, {2026, 6, 1}));
    std::unique_ptr<plot::ChartWindow> window(plot::ChartWindow::open(
        dir / "run.mv", nullptr, plot::DateOrder::YearFirst, dir / "cal.dat"));
    ASSERT_NE(window, nullptr);
    window->resize(1000, 600);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto* ppb = window->findChild<QAction*>("showConcentrations");
    auto* mv = window->findChild<QAction*>("showSignals");
    ASSERT_NE(ppb, nullptr);
    ASSERT_NE(mv, nullptr);
    auto& chart = window->chart();
    EXPECT_TRUE(mv->isChecked());
    EXPECT_EQ(valueAxisTitles(chart), (std::vector<std::string>{"Signal (mV)"}));
    // A zoom and a hidden line stay across the switch.
    chart.zoomTime(0.5, 0.5);
    const auto shown = chart.shownTimes();
    chart.setLineShown(chart.lines()[2], false);
    const float turbidMv = chart.file()[plot::Column::Turbidity][24 * 12];

    ppb->trigger();
    settle();
    EXPECT_TRUE(ppb->isChecked());
    EXPECT_EQ(chart.file().signalUnit, "ppb");
    EXPECT_EQ(valueAxisTitles(chart),
              (std::vector<std::string>{"Tracers (ppb)", "Turbidity (NTU)"}));
    EXPECT_EQ(chart.shownTimes(), shown);
    EXPECT_FALSE(chart.lines()[2]->isVisible());
    EXPECT_NEAR(chart.file()[plot::Column::Turbidity][24 * 12],
                fixtures::turbidityAt(f, 24 * 12 * 300), 0.3);

    mv->trigger();
    settle();
    EXPECT_EQ(chart.file().signalUnit, "mV");
    EXPECT_EQ(chart.file()[plot::Column::Turbidity][24 * 12], turbidMv);
    EXPECT_EQ(valueAxisTitles(chart), (std::vector<std::string>{"Signal (mV)"}));
}

TEST(plotWindowOfACalibration, SaysWhyACalibrationCannotConvertAndStaysInMv) {
    ensureApplication();
    TempDir dir;
    plotfixtures::writeDataFile(dir / "run.mv", 100);
    // Every tracer's standard alike on every lamp: the equations cannot tell them apart.
    fixtures::writeFile(dir / "alike.dat", fixtures::calibrationText("QV7", 10, 0));
    std::unique_ptr<plot::ChartWindow> window(plot::ChartWindow::open(
        dir / "run.mv", nullptr, plot::DateOrder::YearFirst, dir / "alike.dat"));
    ASSERT_NE(window, nullptr);
    auto* ppb = window->findChild<QAction*>("showConcentrations");
    ASSERT_NE(ppb, nullptr);
    std::string told;
    {
        DialogAnswers answers({[&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            told = box->text().toStdString();
            box->accept();
        }});
        ppb->trigger();
    }
    EXPECT_NE(told.find("alike.dat gives tracer standards that cannot be told apart"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("The signals stay in mV."), std::string::npos) << told;
    EXPECT_EQ(window->chart().file().signalUnit, "mV");
    EXPECT_TRUE(window->findChild<QAction*>("showSignals")->isChecked());

    // A calibration file that holds no tracer standard offers no choice.
    qv::Calibration none = fixtures::exampleCalibration();
    for (int t = 0; t < 3; ++t) none.lamp[t][t + 1] = 0;
    for (auto& row : none.curve) row = {0, 0, 0};
    ASSERT_TRUE(qv::writeCalibration(dir / "none.dat", none, {2026, 6, 1}));
    std::unique_ptr<plot::ChartWindow> plain(plot::ChartWindow::open(
        dir / "run.mv", nullptr, plot::DateOrder::YearFirst, dir / "none.dat"));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->findChild<QAction*>("showConcentrations"), nullptr);
}

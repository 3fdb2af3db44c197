// The chart window for real, offscreen: zoom, reset, read-out, logarithmic scale, lines hidden
// from the legend and a saved picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLogValueAxis>
#include <QtCharts/QValueAxis>

#include "chart_window.h"
#include "data_fixture.h"
#include "qt_application.h"
#include "test_support.h"

namespace {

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

    std::pair<double, double> shownTimes() {
        auto* axis = window->chart().axes(Qt::Horizontal).front();
        auto* time = static_cast<QDateTimeAxis*>(axis);
        return {window->chart().secondsOf(time->min().toMSecsSinceEpoch()),
                window->chart().secondsOf(time->max().toMSecsSinceEpoch())};
    }
    QChartView* view() { return window->findChild<QChartView*>(); }

    TempDir dir;
    plot::ChartWindow* window = nullptr;
};

TEST_F(plotWindow, ZoomsByRubberBandAndWheelAndResets) {
    const auto full = shownTimes();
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

    const QPoint middle = view()->mapFromScene(area.center());
    QWheelEvent wheel(middle, view()->mapToGlobal(middle), {}, {0, 120}, Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view()->viewport(), &wheel);
    const auto wheeled = shownTimes();
    EXPECT_LT(wheeled.second - wheeled.first, (band.second - band.first) * 0.9);

    window->findChild<QAction*>("resetZoom")->trigger();
    EXPECT_EQ(shownTimes(), full);
}

TEST_F(plotWindow, ValueAxesTakeAsManyTicksAsTheHeightHolds) {
    const auto ticks = [&] {
        return static_cast<QValueAxis*>(window->chart().axes(Qt::Vertical).front())->tickCount();
    };
    const auto range = [&] {
        auto* axis = static_cast<QValueAxis*>(window->chart().axes(Qt::Vertical).front());
        return std::pair(axis->min(), axis->max());
    };
    window->resize(1000, 320);
    QTest::qWait(50);
    const int few = ticks();
    const auto before = range();
    window->resize(1000, 1000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks() > few; }, 5000)) << few << " ticks stay";
    // The data shown stays within the axis after the refit.
    EXPECT_LE(range().first, before.first + (before.second - before.first) * 0.1);
    EXPECT_GE(range().second, before.second - (before.second - before.first) * 0.1);
}

TEST_F(plotWindow, ReadsOutTheRecordUnderThePointer) {
    const auto& data = window->chart().file();
    const double at = data.time[1499];  // the peak's record
    // Zoomed in to two minutes, a pixel is far less than the ten seconds between records.
    window->chart().showTimes(at - 60, at + 60);
    const QPointF place = window->chart().mapToPosition(QPointF(window->chart().axisValue(at), 500),
                                                        window->chart().lines().front());
    QTest::mouseMove(view()->viewport(), view()->mapFromScene(place));
    const QString text = window->readout();
    EXPECT_TRUE(text.startsWith(QString::fromStdString(plot::timeText(data.time[1499]))))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Tracer 1 900.00 mV")) << text.toStdString();
}

TEST_F(plotWindow, LogScaleAndLegendTogglesAndSavedPicture) {
    window->findChild<QAction*>("logScale")->trigger();
    EXPECT_TRUE(window->chart().logarithmic());
    EXPECT_NE(qobject_cast<QLogValueAxis*>(window->chart().axes(Qt::Vertical).front()), nullptr);

    QLegendMarker* marker = window->chart().legend()->markers().front();
    emit marker->clicked();
    EXPECT_FALSE(window->chart().lines().front()->isVisible());
    EXPECT_TRUE(marker->isVisible());
    emit marker->clicked();
    EXPECT_TRUE(window->chart().lines().front()->isVisible());

    ASSERT_TRUE(window->savePicture(QString::fromStdString((dir / "shot.png").string())));
    const QImage image(QString::fromStdString((dir / "shot.png").string()));
    EXPECT_EQ(image.size(), window->chart().size().toSize());
    EXPECT_FALSE(fs::exists(dir / "shot.svg"));
    ASSERT_TRUE(window->savePicture(QString::fromStdString((dir / "shot.svg").string())));
    EXPECT_NE(readFile(dir / "shot.svg").find("<svg"), std::string::npos);
}

}  // namespace

// The live window of a recording, offscreen: it grows with each record and keeps the newest in
// view, shows concentrations through the calibration, marks a first arrival as soon as the
// breakthrough analysis finds it, and its Stop asks first.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QtCharts/QLegendMarker>

#include "common/calfile.h"
#include "flash/core/flash_datafile.h"
#include "flash/core/flash_settings.h"
#include "record/window/live_window.h"
#include "tests/fixtures/forward_model.h"

namespace {

void ensureApplication() {
    // QApplication keeps references to argc and argv for as long as it lives, so they are static.
    // A process can have one application object only; the first test to come here makes it and the
    // others share it.
    static int argc = 1;
    static char name[] = "test_record";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) new QApplication(argc, argv);
}

const std::string kHeader = flash::dataFileTitle("QV142") + "\r\n" + flash::underline() + "\r\n" +
                            std::string(flash::kColumnsLine) + "\r\n";

// Seconds since 2000 of 2026-06-01 10:00:00 in the records' clock (computed when first asked:
// the calendar's own constants are set up with the program).
int64_t tenOClock() { return *plot::timeOfText("2026-06-01 10:00:00"); }

// The record line of net signals `net` at 10:00:00 plus `seconds`.
std::string recordAt(int number, int seconds, const std::array<double, 4>& net) {
    // Builds the line through flash's own formatter, without a line end, as addRecord() is given
    // it. The hour is not carried into the next day, so `seconds` must stay below 50400: 34800
    // gives 19:40:00.
    flash::DecoderState s = flash::startState(1);
    for (size_t i = 0; i < 4; ++i) s.net[i] = static_cast<float>(net[i]);
    s.readings[4] = 12.4f;
    s.readings[5] = 18.6f;
    flash::setRecordTime(s, {26, 6, 1, 10 + seconds / 3600, seconds / 60 % 60, seconds % 60});
    return flash::recordLine(flash::recordValues(number, s));
}

// The marks for the injection and for first arrivals have entries in the chart's legend, so its
// labels tell a test which marks are shown and with what text.
std::vector<QString> legend(plot::DataChart& chart) {
    std::vector<QString> names;
    for (QLegendMarker* m : chart.legend()->markers()) names.push_back(m->label());
    return names;
}

TEST(LiveWindow, GrowsWithEachRecordAndKeepsTheNewestInView) {
    ensureApplication();
    const int64_t kTen = tenOClock();
    record::LiveWindow window(kHeader, "run.mv");
    window.show();
    // A line that is no record is passed over and adds no empty point.
    window.addRecord("not a record");
    EXPECT_EQ(window.file().size(), 0u);
    // 30 records 20 minutes apart span 34800 s, or 9 h 40 min. That is longer than the default
    // view of 6 hours, so the view has to move along to keep the newest record in sight.
    for (int i = 0; i < 30; ++i)
        window.addRecord(recordAt(i + 1, 1200 * i, {100.0 + i, 90, 45, 300}));
    ASSERT_EQ(window.file().size(), 30u);
    EXPECT_EQ(window.file().time.back(), kTen + 1200 * 29);
    EXPECT_FLOAT_EQ(window.file()[plot::Column::Tracer1].back(), 129.0f);
    // The last 6 hours by default, then the span chosen.
    auto [from, to] = window.chart().shownTimes();
    EXPECT_EQ(to, kTen + 1200 * 29);
    EXPECT_EQ(to - from, 6 * 3600);
    // A new span takes effect at once, without waiting for the next record.
    window.setSpan(3600);
    std::tie(from, to) = window.chart().shownTimes();
    EXPECT_EQ(to - from, 3600);
    // A span of 0 stands for the whole recording, so the view begins at the first record.
    window.setSpan(0);
    EXPECT_EQ(window.chart().shownTimes().first, kTen);

    // A zoom of one's own holds the view while records come.
    window.setSpan(3600);
    // Showing a range of times directly ends the following. Record 31 lies at ten o'clock plus
    // 36000 s, far outside this view, and must not move it.
    window.chart().showTimes(kTen, kTen + 1200);
    window.addRecord(recordAt(31, 1200 * 30, {1, 1, 1, 1}));
    EXPECT_EQ(window.chart().shownTimes(), std::make_pair(double(kTen), double(kTen + 1200)));
    // Following again brings the newest record into view straight away.
    window.setFollowing(true);
    EXPECT_EQ(window.chart().shownTimes().second, kTen + 1200 * 30);
}

TEST(LiveWindow, ShowsConcentrationsThroughTheCalibration) {
    ensureApplication();
    const qv::Calibration cal = fixtures::exampleCalibration();
    // The build may give no model, so the test stops there rather than read an empty one.
    concentration::Build built = concentration::build(cal, {});
    ASSERT_TRUE(built.model);
    record::LiveWindow window(kHeader, "run.mv", *built.model);
    const fixtures::Water water{{50, 20, 5}, 2};
    // The forward model turns known concentrations into the signals an instrument with this
    // calibration would give; the window has to find its way back to the concentrations.
    std::array<double, 4> net = fixtures::signalsOf(cal, water);
    window.addRecord(recordAt(1, 0, net));
    // With a model the window's file holds concentrations, and its unit must say so too.
    EXPECT_EQ(window.file().signalUnit, "ppb");
    // The signals pass through float and the record line's text, so the way back is not exact. The
    // margin is 0.02 ppb plus one percent: 0.52 for 50 ppb and 0.07 for 5 ppb.
    for (size_t t = 0; t < 3; ++t)
        EXPECT_NEAR(window.file().values[t].back(), water.ppb[t], 0.02 + 0.01 * water.ppb[t]);
}

TEST(LiveWindow, MarksAFirstArrivalAsSoonAsTheAnalysisFindsIt) {
    ensureApplication();
    const int64_t kTen = tenOClock();
    // No calibration here, so the signals are used as they are. The injection is given as 10:10,
    // ten records after the start.
    record::LiveWindow window(kHeader, "run.mv", std::nullopt, kTen + 600);
    window.show();
    // Background with a little noise before and after the injection, then tracer 2 arrives.
    int n = 0;
    // Minutes 0 to 39 with tracer 1 between 10.0 and 10.2 and tracer 2 at 8.0 or 8.1. Such noise
    // must not pass for an arrival, after the injection any more than before it.
    for (int i = 0; i < 40; ++i)
        window.addRecord(recordAt(++n, 60 * i, {10.0 + (i % 3) * 0.1, 8.0 + (i % 2) * 0.1, 5, 20}));
    EXPECT_FALSE(window.arrivals()[1]);
    // From 10:40 on tracer 2 climbs by 5 with each minute, from 13 to 38, while tracer 1 stays
    // inside its noise.
    for (int i = 40; i < 46; ++i)
        window.addRecord(recordAt(++n, 60 * i, {10.1, 8.0 + 5.0 * (i - 39), 5, 20}));
    ASSERT_TRUE(window.arrivals()[1]);
    // The arrival is dated to the first raised record, minute 40, although five more had come by
    // the time of this check.
    EXPECT_EQ(*window.arrivals()[1], kTen + 60 * 40);
    EXPECT_FALSE(window.arrivals()[0]);
    const std::vector<QString> names = legend(window.chart());
    EXPECT_NE(std::find(names.begin(), names.end(), QStringLiteral("Injection")), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(),
                        QStringLiteral("First arrival, Tracer 2: 2026-06-01 10:40:00")),
              names.end());
}

TEST(LiveWindow, StopAsksFirstAndNoIsTheDefault) {
    ensureApplication();
    record::LiveWindow window(kHeader, "run.mv");
    window.show();
    int stops = 0;
    // Counts the requests that get through the question; the window itself stops no recording
    // here.
    QObject::connect(&window, &record::LiveWindow::stopRequested, [&] { ++stops; });
    auto* stop = window.findChild<QAction*>(QStringLiteral("stop"));
    ASSERT_NE(stop, nullptr);
    // No comes first and must leave the window able to ask again; Yes then gives the one stop
    // request expected at the end.
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        stop->trigger();
        // Runs the event loop so that the question can appear. trigger() has to return while the
        // box is still open, or the test could never reach the button.
        QTest::qWait(20);
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // The cast gives both sides one pointer type: defaultButton() returns a QPushButton,
        // button() a QAbstractButton.
        EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()),
                  box->button(QMessageBox::No));
        box->button(answer)->click();
        QTest::qWait(20);
    }
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(window.stopAsked());
}

TEST(LiveWindow, ClosingItStopsNothing) {
    ensureApplication();
    record::LiveWindow window(kHeader, "run.mv");
    window.show();
    int closed = 0, stops = 0;
    QObject::connect(&window, &record::LiveWindow::closed, [&] { ++closed; });
    QObject::connect(&window, &record::LiveWindow::stopRequested, [&] { ++stops; });
    // Closing is told by a signal of its own. It must not be taken for a wish to stop, so neither
    // the request nor the question's flag may be set.
    window.close();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(stops, 0);
    EXPECT_FALSE(window.stopAsked());
}

}  // namespace

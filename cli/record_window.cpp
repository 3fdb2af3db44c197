/*
 * Runs a Qt window beside a recording without a second thread. open() checks for a display, then
 * builds the application, the optional conversion to concentrations and the window. feed() then
 * wraps the recording's sinks, so that each call reaches the earlier function first and the window
 * after it. The window stays alive because the pauses between requests run an event loop and the
 * serial layer's waits process events through a hook. That hook is global, so the destructor takes
 * it away before window and application go.
 */
#include "cli/record_window.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <cmath>
#include <cstdio>

#include "cli/cli_support.h"
#include "cli/conversion_support.h"
#include "cli/picture_support.h"
#include "common/com/com.h"
#include "common/path_text.h"
#include "common/textfile.h"
#include "common/ui/display.h"
#include "flash/core/flash_datafile.h"
#include "plot/analysis/concentration.h"
#include "record/window/live_window.h"

namespace cli {

namespace {

// The conversion of the calibration file, or nothing after telling why the window shows mV.
std::optional<concentration::Model> windowModel(const std::filesystem::path& calibration) {
    const std::optional<qv::Calibration> cal = readCalibration(calibration);
    std::optional<concentration::Build> built;
    if (cal) built = concentration::build(*cal, {});
    // Two ways to fail: the file could not be read, or it was read but gives no model. Only the
    // second has refusals to list; both fall back to mV and the recording goes on.
    if (!built || !built->model) {
        if (built)
            for (const concentration::Refusal& r : built->refusals)
                complain(refusalText(calibration, r));
        complain("the live window shows the signals in mV");
        return std::nullopt;
    }
    tellLeftOut(*built->model, "");
    // The model is a member of a local, so without the move it would be copied.
    return std::move(built->model);
}

}  // namespace

// The hook goes first, so no wait of the serial layer can process events while the window is being
// taken down. The window goes next, as a widget must not outlive its application.
RecordWindow::~RecordWindow() {
    com::SetWaitHook({});
    window_.reset();
}

std::unique_ptr<RecordWindow> RecordWindow::open(
    const flash::Settings& settings, const std::filesystem::path& output,
    const std::optional<std::filesystem::path>& calibration, std::optional<int64_t> injection,
    std::string& why) {
    // Tested before the application is built, because QApplication ends the whole program when it
    // finds no display.
    if (const std::optional<std::string> none = ui::noDisplay()) {
        why = "--show needs a display (" + *none + ")";
        return nullptr;
    }
    std::unique_ptr<RecordWindow> w(new RecordWindow);
    // QApplication keeps references to these for its whole life, so they are static.
    static int argc = 1;
    static char name[] = "qorvent";
    static char* argv[] = {name, nullptr};
    w->runtime_ = std::make_unique<RuntimeFolder>();
    w->app_ = std::make_unique<QApplication>(argc, argv);
    qv::keepNumbersInCLocale();  // Qt took the user's decimal comma
    const std::string header = flash::headerLines(settings.title);
    std::optional<concentration::Model> model;
    if (calibration) model = windowModel(*calibration);
    w->window_ = std::make_unique<record::LiveWindow>(
        header, QString::fromStdString(qv::pathText(output.filename())), std::move(model),
        injection);
    // Closing only prints this message; the window object stays, and the sinks may go on calling
    // it.
    QObject::connect(w->window_.get(), &record::LiveWindow::closed, [] {
        std::fprintf(stderr, "the window was closed; the recording goes on (Ctrl-C ends it)\n");
    });
    return w;
}

// Call it once all other sinks are set, and drop the sinks before this object: the functions keep
// its address and the window's.
void RecordWindow::feed(record::Sinks& sinks) {
    record::LiveWindow* window = window_.get();
    // Joins the count and the latest event, with the dash only when both are there.
    auto status = [this, window] {
        window->setStatus(QString::fromStdString(
            records_ +
            (event_.empty() ? std::string() : (records_.empty() ? "" : " — ") + event_)));
    };
    // The earlier function is copied into before while the new one is built, ahead of the
    // assignment; it may be empty, hence the test.
    sinks.record = [window, before = sinks.record](int number, const flash::DecoderState& s,
                                                   record::Time at) {
        if (before) before(number, s, at);
        window->addRecord(flash::recordLine(flash::recordValues(number, s)));
    };
    sinks.tell = [this, status, before = sinks.tell](const record::Event& e) {
        if (before) before(e);
        event_ = record::timeText(e.at) + " " + e.text;
        status();
    };
    sinks.progress = [this, status, before = sinks.progress](const record::Tally& t) {
        if (before) before(t);
        records_ = std::to_string(t.records) + (t.records == 1 ? " record" : " records") +
                   (t.records > 0 ? ", the last at " + t.lastTime : std::string());
        status();
    };
    sinks.stopRequested = [window, before = sinks.stopRequested] {
        return window->stopAsked() || (before && before());
    };
    // Between requests the window takes its input and paints; while the port waits it does the
    // same between the waits' slices.
    sinks.pause = [](double seconds) {
        QEventLoop loop;
        // Rounded up so that the pause is never shorter than asked: 0.0004 s becomes 1 ms, not 0.
        QTimer::singleShot(static_cast<int>(std::ceil(seconds * 1000)), &loop, &QEventLoop::quit);
        loop.exec();
    };
    com::SetWaitHook([] { QCoreApplication::processEvents(); });
    window->show();
}

}  // namespace cli

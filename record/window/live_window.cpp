/*
 * Shows a running recording as a chart that grows with each record. addRecord() parses a line,
 * converts it if there is a model, and appends it to file_, which the chart shares; then the view
 * is moved or redrawn and findArrivals() looks for tracers that have come up since the injection.
 * While follow_ is checked the view keeps to the newest records, and showing_ tells the window's
 * own range changes from the user's. The window does not end the recording itself: it only emits
 * stopRequested() and closed().
 */
#include "record/window/live_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QToolBar>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>

#include "plot/analysis/breakthrough.h"
#include "plot/chart/chart_window.h"

namespace record {

namespace {

// The row chosen in the box is used as an index into kSpans, so both lists must keep the same
// order.
constexpr const char* kSpanNames[] = {"Last 10 minutes", "Last hour", "Last 6 hours", "Last day",
                                      "Every record"};
constexpr int kDefaultSpan = 2;       // the last 6 hours
constexpr double kShortestView = 60;  // seconds: a run just begun shows a minute
constexpr double kFileStep = 0.01;    // the data file writes its signals with two decimals

}  // namespace

// file_ is parsed from header_, since the parameter has been moved from by then; this needs
// header_ to be declared before file_ in the class.
LiveWindow::LiveWindow(std::string header, const QString& name,
                       std::optional<concentration::Model> model, std::optional<int64_t> injection,
                       QWidget* parent)
    : QMainWindow(parent),
      header_(std::move(header)),
      model_(std::move(model)),
      injection_(injection),
      file_(std::make_shared<plot::DataFile>(
          plot::parseDataFile(header_, plot::DateOrder::YearFirst))) {
    // Set once here, because addRecord() takes over only the times and values of a converted
    // record, not its unit.
    if (model_) file_->signalUnit = "ppb";
    setWindowTitle(QStringLiteral("Recording — %1").arg(name));
    chart_ = new plot::DataChart(file_, plot::defaultColumns(), name);
    if (injection_) {
        QPen pen(Qt::black);
        pen.setStyle(Qt::DashLine);
        chart_->addTimeMark(static_cast<double>(*injection_), QStringLiteral("Injection"), pen);
    }
    auto* view = new plot::ChartView(chart_, this);
    setCentralWidget(view);

    auto* tools = addToolBar(QStringLiteral("Recording"));
    tools->setMovable(false);
    tools->addWidget(new QLabel(QStringLiteral(" In view: "), this));
    span_ = new QComboBox(this);
    span_->setObjectName(QStringLiteral("span"));
    for (const char* span : kSpanNames) span_->addItem(QString::fromUtf8(span));
    span_->setCurrentIndex(kDefaultSpan);
    // Connected after the default row is set, as the handler uses follow_, which is created
    // further down. showNewest() is called outright because setChecked() emits nothing when
    // following is already on.
    connect(span_, &QComboBox::currentIndexChanged, this, [this] {
        follow_->setChecked(true);
        showNewest();
    });
    tools->addWidget(span_);
    follow_ = tools->addAction(QStringLiteral("Follow the newest"));
    follow_->setObjectName(QStringLiteral("follow"));
    follow_->setCheckable(true);
    follow_->setChecked(true);
    connect(follow_, &QAction::toggled, this, [this](bool on) {
        if (on) showNewest();
    });
    // A zoom of one's own holds the view still until "Follow the newest" is chosen again.
    for (QAbstractAxis* axis : chart_->axes(Qt::Horizontal))
        if (auto* time = qobject_cast<QValueAxis*>(axis))
            connect(time, &QValueAxis::rangeChanged, this, [this] {
                // Without this test the range change made by showNewest() would itself switch
                // following off.
                if (!showing_) follow_->setChecked(false);
            });
    QAction* log = tools->addAction(QStringLiteral("Log scale"));
    log->setObjectName(QStringLiteral("logScale"));
    log->setCheckable(true);
    connect(log, &QAction::toggled, this, [this](bool on) { chart_->setLogarithmic(on); });
    tools->addSeparator();
    QAction* stop = tools->addAction(QStringLiteral("Stop recording…"));
    stop->setObjectName(QStringLiteral("stop"));
    // The question does not hold the recording up while it waits for its answer.
    connect(stop, &QAction::triggered, this, [this] {
        if (stopAsked_) return;
        auto* box = new QMessageBox(
            QMessageBox::Question, QStringLiteral("Stop recording"),
            QStringLiteral("Stop the recording? The records so far stay in the data file."),
            QMessageBox::Yes | QMessageBox::No, this);
        box->setDefaultButton(QMessageBox::No);
        // The box outlives this handler, since open() returns at once, so it has to delete itself.
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::finished, this, [this](int answer) {
            // Checked again and set before the signal, so that stopRequested() goes out only once
            // even if two questions were answered Yes.
            if (answer != QMessageBox::Yes || stopAsked_) return;
            stopAsked_ = true;
            setStatus(QStringLiteral("Stopping the recording…"));
            emit stopRequested();
        });
        box->open();
    });

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    statusBar()->addWidget(status_, 1);
    setStatus(QStringLiteral("Waiting for the first record…"));
    resize(1100, 650);
}

void LiveWindow::addRecord(std::string_view line) {
    // The parser wants a whole data file, so the line is put behind the header and given the line
    // end it lacks.
    std::string text = header_;
    text.append(line);
    text += "\r\n";
    plot::DataFile record = plot::parseDataFile(text, plot::DateOrder::YearFirst);
    // A line that does not parse to exactly one record is left out of the chart without a word.
    if (record.size() != 1) return;
    if (model_) record = concentration::convertFile(record, *model_).file;
    // The times and every column grow together; a column that fell behind would pair its values
    // with the wrong times.
    file_->time.push_back(record.time.front());
    for (size_t c = 0; c < file_->values.size(); ++c)
        file_->values[c].push_back(record.values[c].front());
    ++file_->lines;
    if (follow_->isChecked())
        showNewest();
    else
        chart_->redraw();
    findArrivals();
}

void LiveWindow::showNewest() {
    // Choosing a span or switching following on can lead here before the first record, when
    // front() and back() would be undefined.
    if (file_->time.empty()) return;
    const double first = static_cast<double>(file_->time.front());
    const double last = static_cast<double>(file_->time.back());
    const int span = kSpans[static_cast<size_t>(std::max(span_->currentIndex(), 0))];
    // With a span of 3600 s, records from 0 to 10000 show 6400 to 10000. Records from 0 to 20
    // start at 0, and the right edge is held at 60.
    const double from = span > 0 ? std::max(first, last - span) : first;
    // A run just begun grows from the left across its first minute.
    showing_ = true;
    chart_->showTimes(from, std::max(last, from + kShortestView));
    showing_ = false;
}

// Called from addRecord() after the append, so there is at least one time for back() to read.
void LiveWindow::findArrivals() {
    if (!injection_ || file_->time.back() <= *injection_) return;
    const plot::Column tracers[] = {plot::Column::Tracer1, plot::Column::Tracer2,
                                    plot::Column::Tracer3};
    for (size_t t = 0; t < arrivals_.size(); ++t) {
        // An arrival once marked is not worked out again, so its mark stays put whatever later
        // records bring.
        if (arrivals_[t]) continue;
        const plot::Series& column = (*file_)[tracers[t]];
        // Goes over all records so far each time, from the injection to the newest. A tracer
        // without a visible arrival is tried again with the next record.
        const breakthrough::Analysis a =
            breakthrough::analyse(std::span<const int64_t>(file_->time.data(), file_->time.size()),
                                  std::span<const float>(column.data(), column.size()), {},
                                  {*injection_, file_->time.back()}, std::nullopt, kFileStep);
        if (!a.curve || a.curve->arrivalUnseen) continue;
        // firstArrival counts from the injection: an injection at 1000 and an arrival after 125.6
        // s give 1126.
        const int64_t at = *injection_ + std::llround(a.curve->firstArrival);
        arrivals_[t] = at;
        QPen pen(chart_->lineColour(tracers[t]));
        pen.setStyle(Qt::DotLine);
        pen.setWidthF(1.5);
        chart_->addTimeMark(static_cast<double>(at),
                            QStringLiteral("First arrival, Tracer %1: %2")
                                .arg(t + 1)
                                .arg(QString::fromStdString(plot::timeText(at))),
                            pen);
    }
}

void LiveWindow::setStatus(const QString& text) { status_->setText(text); }

QString LiveWindow::status() const { return status_->text(); }

void LiveWindow::setSpan(int seconds) {
    // A length that is not in kSpans is ignored. Setting the span already chosen emits no change,
    // so it does not switch following back on.
    const auto at = std::find(kSpans.begin(), kSpans.end(), seconds);
    if (at != kSpans.end()) span_->setCurrentIndex(static_cast<int>(at - kSpans.begin()));
}

// Goes through the toggled signal, so switching following on also moves the view to the newest
// records.
void LiveWindow::setFollowing(bool on) { follow_->setChecked(on); }

void LiveWindow::closeEvent(QCloseEvent* event) {
    // No question is asked here; listeners hear of the closing before the base class handles the
    // event.
    emit closed();
    QMainWindow::closeEvent(event);
}

}  // namespace record

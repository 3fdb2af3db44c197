/*
 * Shows a data file as a chart to zoom, pan and read out, and switches it between signals and
 * concentrations. The view turns wheel, mouse and keys into zoomTime and panTime calls on the
 * chart, and tells the window where the pointer is; the window looks up the nearest record and
 * writes it in the status bar. A chart change under a still pointer takes the same path through
 * refreshReadout. `open` reads and checks the file before it builds a window, and adds the units'
 * buttons last, as they need the toolbar the constructor makes. Both forms of the data are held
 * through shared pointers, so a switch hands the chart another file.
 */
#include "plot/chart/chart_window.h"

#include <QActionGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QToolBar>
#include <QWheelEvent>
#include <QtCharts/QLegendMarker>
#include <cmath>

#include "common/calfile_reader.h"
#include "common/path_text.h"
#include "common/textfile.h"
#include "plot/chart/picture.h"

namespace plot {

ChartView::ChartView(DataChart* chart, QWidget* parent) : QChartView(chart, parent) {
    setRubberBand(QChartView::RectangleRubberBand);
    setRenderHint(QPainter::Antialiasing);
    // Without tracking, Qt sends moves only while a button is held, and the read-out would not
    // follow a free pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);  // for the arrow keys
}

void ChartView::wheelEvent(QWheelEvent* event) {
    // Zooms the time axis around the pointer.
    const QRectF area = chart()->plotArea();
    // A wheel notch is 120 units of angleDelta; finer devices send parts of it, which the power
    // below takes as they are: 60 gives half a step and a factor of 0.8^0.5 ≈ 0.89.
    const double steps = event->angleDelta().y() / 120.0;
    // A sideways scroll (y = 0) and a wheel outside the plot go to the base class. The test also
    // keeps the width below from being 0, as an empty rectangle contains no point.
    if (steps == 0 || !area.contains(event->position())) return QChartView::wheelEvent(event);
    // The factor scales the span shown: one notch forward leaves 0.8 of it, two 0.64, one back
    // makes it 1.25. The second argument is the pointer's place as a fraction of the plot's width,
    // 0 at the left edge and 1 at the right.
    dataChart()->zoomTime(std::pow(0.8, steps),
                          (event->position().x() - area.left()) / area.width());
    event->accept();
}

void ChartView::mousePressEvent(QMouseEvent* event) {
    const bool pan = event->button() == Qt::MiddleButton ||
                     (event->button() == Qt::LeftButton && event->modifiers() & Qt::ShiftModifier);
    // A drag that pans is kept from the base class, which would start its zoom rectangle on the
    // left button. A press outside the plot starts no pan.
    if (pan && chart()->plotArea().contains(event->position())) {
        panFrom_ = event->position().x();
        setCursor(Qt::ClosedHandCursor);
        return event->accept();
    }
    // The right button zooms out on its release, and in time alone (below).
    if (event->button() == Qt::RightButton) return event->accept();
    QChartView::mousePressEvent(event);
}

// Moves the time axis during a pan, then reports the pointer. The pan comes first, so that
// mapToValue works on the axis as moved.
void ChartView::mouseMoveEvent(QMouseEvent* event) {
    if (panFrom_) {
        const double width = chart()->plotArea().width();
        // Against the drag, as a fraction of the span shown: 50 px to the right in a plot 500 px
        // wide gives −0.1, and earlier times come into view, as with the left arrow key.
        if (width > 0) dataChart()->panTime((*panFrom_ - event->position().x()) / width);
        // Each move pans by its own step from the last position; measured from the press, the
        // earlier steps would be added again.
        panFrom_ = event->position().x();
    }
    if (chart()->plotArea().contains(event->position())) {
        // Kept beside the signal, for refreshReadout to use when the chart changes and the mouse
        // does not move.
        pointer_ = event->position();
        emit pointed(chart()->mapToValue(event->position()));
    } else {
        pointer_.reset();
        emit left();
    }
    if (!panFrom_) QChartView::mouseMoveEvent(event);
}

void ChartView::mouseReleaseEvent(QMouseEvent* event) {
    // The release of any button ends a pan, and goes no further: a right button let go during one
    // does not zoom out.
    if (panFrom_) {
        panFrom_.reset();
        unsetCursor();
        return event->accept();
    }
    // Qt Charts would zoom out both axes, a value axis of signals that never go below 0 to
    // -180000 and the like: the time alone is zoomed out, and the values fitted to it.
    if (event->button() == Qt::RightButton) {
        // Twice the span, about the middle of the plot; the minus key does the same.
        dataChart()->zoomTime(2, 0.5);
        return event->accept();
    }
    QChartView::mouseReleaseEvent(event);
}

void ChartView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Left:
            return dataChart()->panTime(-0.1);
        case Qt::Key_Right:
            return dataChart()->panTime(0.1);
        case Qt::Key_Plus:
        // The plus sign shares its key with = on many keyboards, so it zooms in without Shift too.
        case Qt::Key_Equal:
            return dataChart()->zoomTime(0.5, 0.5);
        case Qt::Key_Minus:
            return dataChart()->zoomTime(2, 0.5);
        case Qt::Key_Home:
            return dataChart()->resetRange();
        default:
            QChartView::keyPressEvent(event);
    }
}

void ChartView::leaveEvent(QEvent* event) {
    // Forgotten, so that a later change of the chart does not read out a place the pointer has
    // left.
    pointer_.reset();
    emit left();
    QChartView::leaveEvent(event);
}

// `signals_` takes its share of the file before the body moves `file` into the chart; the window
// needs it to come back from concentrations. The legend is connected after the chart is made,
// since its markers come with the chart's lines.
ChartWindow::ChartWindow(std::shared_ptr<const DataFile> file, const std::filesystem::path& source,
                         QWidget* parent)
    : QMainWindow(parent), source_(source), signals_(file) {
    const QString name = QString::fromStdString(qv::pathText(source.filename()));
    // The window deletes itself when closed, so a pointer that `open` returned must not be used
    // after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Plot — %1").arg(name));
    chart_ = new DataChart(std::move(file), defaultColumns(), name);
    view_ = new ChartView(chart_, this);
    setCentralWidget(view_);

    auto* tools = addToolBar(QStringLiteral("Plot"));
    tools->setMovable(false);
    tools->addAction(QStringLiteral("Reset zoom"), this, [this] { chart_->resetRange(); })
        ->setObjectName(QStringLiteral("resetZoom"));
    QAction* log = tools->addAction(QStringLiteral("Log scale"));
    log->setObjectName(QStringLiteral("logScale"));
    log->setCheckable(true);
    connect(log, &QAction::toggled, this, [this](bool on) { chart_->setLogarithmic(on); });
    tools->addAction(QStringLiteral("Save picture…"), this, &ChartWindow::askAndSavePicture)
        ->setObjectName(QStringLiteral("savePicture"));

    readout_ = new QLabel(this);
    statusBar()->addWidget(readout_, 1);
    readout_->setText(
        QStringLiteral("Drag to zoom, wheel to zoom the time, right-click to zoom out, middle "
                       "button or Shift and drag (or the arrow keys) to move in time; click a "
                       "legend entry to hide its line."));
    connect(view_, &ChartView::pointed, this, &ChartWindow::showReadout);
    connect(chart_, &DataChart::shownChanged, this, &ChartWindow::refreshReadout);
    connectLegend();
    resize(1100, 650);
}

// Returns null, after a warning, when the file cannot be read or holds no record. Problems that
// leave something to plot are told once the window is shown, over it: lines left out, overlapping
// runs. A calibration that fails to read costs only the concentrations, and the status bar says
// so; one without tracer standards adds no buttons and no message.
ChartWindow* ChartWindow::open(const std::filesystem::path& path, QWidget* parent,
                               DateOrder written, const std::filesystem::path& calibration) {
    auto read = readDataFile(path, DateOrder::Auto, written);
    QString problem;
    if (!read.file)
        problem = QString::fromStdString(read.error);
    else if (read.file->size() == 0)
        problem = read.file->unreadable == 0
                      ? QStringLiteral("%1 holds no records.")
                            .arg(QString::fromStdString(qv::pathText(path)))
                      : QStringLiteral("Not one line of %1 could be read as a record.")
                            .arg(QString::fromStdString(qv::pathText(path)));
    if (!problem.isEmpty()) {
        QMessageBox::warning(parent, QStringLiteral("Plot"), problem);
        return nullptr;
    }
    // Moved out of the read result, which is not used again. `file` stays valid below, as the
    // window takes a copy of the pointer.
    auto file = std::make_shared<const DataFile>(std::move(*read.file));
    auto* window = new ChartWindow(file, path, parent);
    window->setWindowFlag(Qt::Window);
    window->show();
    if (file->unreadable > 0)
        QMessageBox::information(window, QStringLiteral("Plot"),
                                 QStringLiteral("%1 lines could not be read and are left out "
                                                "(the first at line %2).")
                                     .arg(file->unreadable)
                                     .arg(file->unreadableLines.front()));
    if (const auto overlap = overlappingRuns(*file))
        QMessageBox::information(window, QStringLiteral("Plot"),
                                 QString::fromStdString(overlapText(*overlap)));
    // Concentrations are offered for signals in mV, through a calibration that has standards.
    if (!calibration.empty() && qv::equalsIgnoringCase(file->signalUnit, "mV")) {
        const qv::CalibrationRead cal = qv::readCalibrationFile(calibration);
        if (!cal.error.empty())
            window->readout_->setText(QStringLiteral("The signals are shown in mV: %1")
                                          .arg(QString::fromStdString(cal.error)));
        else if (concentration::hasTracerStandards(cal.cal))
            window->offerConcentrations(cal.cal, calibration);
    }
    return window;
}

// Adds the mV and ppb buttons. They are added even when the calibration gives no model: the
// reasons are gathered in `refused_`, and a click on ppb tells them.
void ChartWindow::offerConcentrations(const qv::Calibration& cal,
                                      const std::filesystem::path& path) {
    calibration_ = path;
    concentration::Build built = concentration::build(cal, {});
    model_ = std::move(built.model);
    for (const concentration::Refusal& r : built.refusals)
        refused_ += "The calibration file " + qv::pathText(path) + " " + r.text + ".\n";
    // The first toolbar found, which is the one the constructor made; a second one in the window
    // could be picked here instead.
    auto* tools = findChild<QToolBar*>();
    tools->addSeparator();
    auto* units = new QActionGroup(this);
    millivolts_ = tools->addAction(QStringLiteral("mV"));
    millivolts_->setObjectName(QStringLiteral("showSignals"));
    millivolts_->setToolTip(QStringLiteral("The signals in mV, as the file holds them"));
    ppb_ = tools->addAction(QStringLiteral("ppb"));
    ppb_->setObjectName(QStringLiteral("showConcentrations"));
    ppb_->setToolTip(QStringLiteral("The tracers in ppb and turbidity in NTU, through the "
                                    "calibration file %1")
                         .arg(QString::fromStdString(qv::pathText(path))));
    // The group is exclusive, so checking one button unchecks the other.
    for (QAction* a : {millivolts_, ppb_}) {
        a->setCheckable(true);
        units->addAction(a);
    }
    millivolts_->setChecked(true);
    // `triggered` comes from the user's click and not from setChecked, so showConcentrations can
    // set the buttons without being called again.
    connect(millivolts_, &QAction::triggered, this, [this] { showConcentrations(false); });
    connect(ppb_, &QAction::triggered, this, [this] { showConcentrations(true); });
}

// Puts the signals or the concentrations in the chart and sets the button to match; false when
// there is no model and the signals stay. The buttons are tested for null, as they exist only
// after offerConcentrations.
bool ChartWindow::showConcentrations(bool on) {
    if (!on) {
        chart_->setFile(signals_);
        if (millivolts_) millivolts_->setChecked(true);
        readout_->setText(QStringLiteral("The signals in mV, as the file holds them."));
        return true;
    }
    if (!model_) {
        // The click has already checked ppb; the mark goes back to mV before the message opens.
        if (millivolts_) millivolts_->setChecked(true);
        QMessageBox::warning(
            this, QStringLiteral("Plot"),
            QString::fromStdString(refused_) + QStringLiteral("The signals stay in mV."));
        return false;
    }
    // Converted on the first request and kept, with its text in `converted_`; later switches reuse
    // both.
    if (!concentrations_) {
        concentration::ConvertedFile converted = concentration::convertFile(*signals_, *model_);
        QStringList out{QStringLiteral("blank")};
        if (model_->crossTalk()) out << QStringLiteral("cross-talk");
        if (model_->solvesTurbidity()) out << QStringLiteral("turbidity");
        // Both texts go in by one call of arg: with two calls in a row, a %2 in the file's name
        // would be taken for the second place.
        converted_ = QStringLiteral(
                         "The tracers in ppb and turbidity in NTU, through %1 (%2 "
                         "taken out)")
                         .arg(QString::fromStdString(qv::pathText(calibration_.filename())),
                              out.join(QStringLiteral(", ")));
        // The counts hold the tracers first, from 0, while the model numbers them from 1: q = 0 is
        // tracer(1). Entries from kTracers on are worded as turbidity. Those with no record beyond
        // the standards are passed over.
        for (size_t q = 0; q < converted.extrapolated.records.size(); ++q) {
            const size_t n = converted.extrapolated.records[q];
            if (n == 0) continue;
            const std::string what =
                q < concentration::kTracers
                    ? model_->tracer(static_cast<int>(q) + 1).name + " above its highest point"
                    : "turbidity above the highest standard";
            converted_ += QStringLiteral("; %1 record%2 of %3, extrapolated")
                              .arg(n)
                              .arg(n == 1 ? "" : "s")
                              .arg(QString::fromStdString(what));
        }
        concentrations_ = std::make_shared<const DataFile>(std::move(converted.file));
    }
    chart_->setFile(concentrations_);
    if (ppb_) ppb_->setChecked(true);
    // In the read-out's place until the pointer reads out a record.
    readout_->setText(converted_ + QStringLiteral("."));
    return true;
}

// Makes each legend entry a switch for its line. The cast holds only while every series with a
// marker is a QLineSeries.
void ChartWindow::connectLegend() {
    for (QLegendMarker* marker : chart_->legend()->markers()) {
        connect(marker, &QLegendMarker::clicked, this, [this, marker] {
            auto* line = static_cast<QLineSeries*>(marker->series());
            chart_->setLineShown(line, !line->isVisible());
            // Hiding a line hides its legend entry too; keep the entry, dimmed.
            marker->setVisible(true);
            QColor label = marker->labelBrush().color();
            // Read after the switch, so it is the line's new state. The opacity is set outright
            // and not scaled, so a line shown again gets back to 1.0 however often it was hidden.
            label.setAlphaF(line->isVisible() ? 1.0 : 0.4);
            marker->setLabelBrush(label);
            QBrush brush = marker->brush();
            QColor fill = brush.color();
            fill.setAlphaF(line->isVisible() ? 1.0 : 0.3);
            brush.setColor(fill);
            marker->setBrush(brush);
        });
    }
}

// Reads out again at the last pointer position, since another time may now lie under it. The plot
// area is tested anew, as it can have changed since the pointer moved.
void ChartWindow::refreshReadout() {
    const auto at = view_->pointerAt();
    if (at && chart_->plotArea().contains(*at)) showReadout(chart_->mapToValue(*at));
}

// Writes the record nearest in time to the pointer, with the value and unit of each visible line.
// It reads the chart's present file, so the units follow the switch between mV and ppb.
void ChartWindow::showReadout(QPointF value) {
    const DataFile& file = chart_->file();
    if (file.time.empty()) return;
    const double at = value.x();
    // Looks through every record, so the times need not be in order. On a tie the earlier record
    // stays: with records at 0 and 10 and the pointer at 5, the first is read out.
    size_t nearest = 0;
    for (size_t i = 1; i < file.time.size(); ++i)
        if (std::abs(file.time[i] - at) < std::abs(file.time[nearest] - at)) nearest = i;
    QString text = QString::fromStdString(timeText(file.time[nearest]));
    for (QLineSeries* line : chart_->lines()) {
        if (!line->isVisible()) continue;
        const Column c = chart_->columnOf(line);
        const std::string_view unit = unitOf(c, file);
        // Three decimals for conductivity, ppb and NTU, two for the rest, mV among them.
        const bool fine = c == Column::Conductivity || unit == "ppb" || unit == "NTU";
        text += QStringLiteral("    %1 %2 %3")
                    .arg(line->name())
                    .arg(file[c][nearest], 0, 'f', fine ? 3 : 2)
                    .arg(QString::fromUtf8(unit.data(), static_cast<qsizetype>(unit.size())));
    }
    readout_->setText(text.trimmed());
}

QString ChartWindow::readout() const { return readout_->text(); }

// The extension alone picks the format. The picture is made in memory before the target is
// touched; false, after a warning, when the extension is not known or the write fails.
bool ChartWindow::savePicture(const QString& path) {
    const std::filesystem::path target = path.toStdString();
    const auto format = pictureFormatOf(target);
    if (!format) {
        QMessageBox::warning(this, QStringLiteral("Save picture"),
                             QStringLiteral("A picture is saved as PNG or SVG: give the name the "
                                            "extension .png or .svg."));
        return false;
    }
    const QByteArray bytes = pictureOf(*chart_, *format);
    const auto written = qv::replaceFile(target, std::string_view(bytes.constData(), bytes.size()));
    if (!written) {
        QMessageBox::warning(this, QStringLiteral("Save picture"),
                             QString::fromStdString(written.error));
        return false;
    }
    // A passing message covers the read-out label, which comes back after 5 s.
    statusBar()->showMessage(QStringLiteral("Saved %1").arg(path), 5000);
    return true;
}

void ChartWindow::askAndSavePicture() {
    const QString png = QStringLiteral("PNG picture (*.png)");
    const QString svg = QStringLiteral("SVG drawing (*.svg)");
    // Proposes the data file's own folder and name: run.csv gives run.png.
    const auto suggested = std::filesystem::path(source_).replace_extension(".png");
    // Goes in as the filter first selected and comes back as the one chosen, which decides the
    // extension below.
    QString filter = png;
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save picture"),
                                                QString::fromStdString(suggested.string()),
                                                png + QStringLiteral(";;") + svg, &filter);
    if (path.isEmpty()) return;
    // An extension that names a format wins over the filter. Otherwise the filter's is added:
    // "curve" under the SVG filter becomes curve.svg.
    if (!pictureFormatOf(path.toStdString())) {
        path += filter == svg ? QStringLiteral(".svg") : QStringLiteral(".png");
        // The dialog asked about the name as typed; the completed one is asked about here.
        if (QFileInfo::exists(path) &&
            QMessageBox::question(this, QStringLiteral("Save picture"),
                                  QStringLiteral("%1 already exists. Do you want to replace it?")
                                      .arg(QFileInfo(path).fileName())) != QMessageBox::Yes)
            return;
    }
    savePicture(path);
}

}  // namespace plot

#include "plot/chart/data_chart.h"

#include <QGraphicsLayout>
#include <QtCharts/QLogValueAxis>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>

#include "plot/core/ticks.h"

namespace plot {

namespace {

QString unitText(Column c, const DataFile& file) {
    const std::string_view unit = unitOf(c, file);
    return QString::fromUtf8(unit.data(), static_cast<qsizetype>(unit.size()));
}

QString axisTitle(const QString& unit, Column first) {
    switch (first) {
        case Column::Battery:
            return QStringLiteral("Battery (%1)").arg(unit);
        case Column::Temperature:
            return QStringLiteral("Temperature channel (%1)").arg(unit);
        case Column::Conductivity:
            return QStringLiteral("Conductivity (ratio)");
        default:
            if (unit == QStringLiteral("ppb")) return QStringLiteral("Tracers (ppb)");
            if (unit == QStringLiteral("NTU")) return QStringLiteral("Turbidity (NTU)");
            return QStringLiteral("Signal (%1)").arg(unit);
    }
}

// Room a time label takes along the axis, "2017-12-14 08:00" and a gap.
constexpr double kTimeLabelWidth = 130;

}  // namespace

DataChart::DataChart(std::shared_ptr<const DataFile> file, std::vector<Column> shown,
                     const QString& name, bool logarithmic, QSizeF size)
    : file_(std::move(file)), shown_(std::move(shown)), logarithmic_(logarithmic) {
    // Sized while still empty: each axis or line added after lays itself out once.
    if (!size.isEmpty()) resize(size);
    const QString instrument = QString::fromStdString(file_->instrument);
    setTitle(instrument.isEmpty()
                 ? name
                 : QStringLiteral("QORVENT Fluorometer %1 — %2").arg(instrument, name));
    legend()->setAlignment(Qt::AlignBottom);
    setBackgroundRoundness(0);
    // A tick at the right end of the time axis is labelled centred on it: room for half a
    // label beyond the plot area, so that label is not cut off by the chart's edge.
    QMargins room = margins();
    room.setRight(std::max(room.right(), static_cast<int>(kTimeLabelWidth / 2)));
    setMargins(room);

    timeAxis_ = new QCategoryAxis;
    timeAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    timeAxis_->setTitleText(QStringLiteral("Time"));
    addAxis(timeAxis_, Qt::AlignBottom);
    for (Column c : shown_) {
        auto* line = new QLineSeries;
        line->setName(
            QString::fromUtf8(info(c).name.data(), static_cast<qsizetype>(info(c).name.size())));
        addSeries(line);  // takes the theme's colour
        QPen pen = line->pen();
        pen.setWidthF(1.2);
        line->setPen(pen);
        line->setMarkerSize(5);
        line->attachAxis(timeAxis_);
        lines_.push_back(line);
    }
    buildValueAxes();
    // A line holds a few points per pixel column of the plot area, so it is reduced again when
    // the range shown or the plot area's width changes.
    connect(timeAxis_, &QValueAxis::rangeChanged, this, [this] {
        if (!settingRange_) reduceToView();
    });
    // A taller or shorter chart gets as many value ticks as fit it.
    connect(this, &QChart::plotAreaChanged, this, [this] {
        if (settingRange_) return;
        reduceToView();
        if (valueTicks_ != valueTickCount()) fitValueAxes();
    });
    resetRange();
}

Column DataChart::columnOf(const QLineSeries* series) const {
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i] == series) return shown_[i];
    return shown_.front();
}

void DataChart::buildValueAxes() {
    for (auto* line : lines_)
        for (auto* axis : line->attachedAxes())
            if (axis != timeAxis_) line->detachAxis(axis);
    for (auto* axis : valueAxes_) {
        removeAxis(axis);
        delete axis;
    }
    valueAxes_.clear();
    axisOfLine_.clear();
    std::vector<QString> units;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const QString unit = unitText(shown_[i], *file_);
        auto found = std::find(units.begin(), units.end(), unit);
        if (found == units.end()) {
            QAbstractAxis* axis;
            if (logarithmic_) {
                auto* log = new QLogValueAxis;
                log->setLabelFormat(QStringLiteral("%g"));
                log->setMinorTickCount(-1);
                axis = log;
            } else {
                auto* linear = new QValueAxis;
                linear->setTickType(QValueAxis::TicksDynamic);
                linear->setTickAnchor(0);
                // Ticks on round numbers for every range, a zoom's too.
                connect(
                    linear, &QValueAxis::rangeChanged, this,
                    [this, linear](qreal low, qreal high) { roundValueTicks(linear, low, high); });
                axis = linear;
            }
            axis->setTitleText(axisTitle(unit, shown_[i]));
            addAxis(axis, units.size() % 2 == 0 ? Qt::AlignLeft : Qt::AlignRight);
            valueAxes_.push_back(axis);
            units.push_back(unit);
            found = units.end() - 1;
        }
        axisOfLine_.push_back(static_cast<size_t>(found - units.begin()));
        lines_[i]->attachAxis(valueAxes_[axisOfLine_.back()]);
    }
    for (const Mark& mark : marks_) attachMark(mark);
}

size_t DataChart::lineOf(Column column) const {
    return static_cast<size_t>(std::find(shown_.begin(), shown_.end(), column) - shown_.begin());
}

void DataChart::attachMark(const Mark& mark) {
    for (auto* axis : mark.series->attachedAxes())
        if (axis != timeAxis_) mark.series->detachAxis(axis);
    const size_t line = mark.column ? lineOf(*mark.column) : 0;
    if (line < axisOfLine_.size()) mark.series->attachAxis(valueAxes_[axisOfLine_[line]]);
}

void DataChart::addMark(QXYSeries* series, std::optional<Column> column, const QString& label) {
    series->setName(label);
    addSeries(series);
    series->attachAxis(timeAxis_);
    marks_.push_back({series, column});
    attachMark(marks_.back());
}

void DataChart::addTimeMark(double at, const QString& label, const QPen& pen) {
    auto* series = new QLineSeries;
    series->setPen(pen);
    series->append(at, 0);
    series->append(at, 1);
    addMark(series, std::nullopt, label);
    stretchTimeMarks();
}

void DataChart::addLevelMark(Column column, double level, const QString& label, const QPen& pen) {
    auto* series = new QLineSeries;
    series->setPen(pen);
    if (!file_->time.empty()) {
        series->append(static_cast<double>(file_->time.front()), level);
        series->append(static_cast<double>(file_->time.back()), level);
    }
    addMark(series, column, label);
}

void DataChart::addPointMark(Column column, double at, double value, const QString& label,
                             const QColor& colour, QScatterSeries::MarkerShape shape, qreal size) {
    auto* series = new QScatterSeries;
    series->setMarkerShape(shape);
    series->setMarkerSize(size);
    series->setColor(colour);
    series->setBorderColor(Qt::black);
    series->append(at, value);
    addMark(series, column, label);
}

void DataChart::addCurveMark(Column column, const QList<QPointF>& points, const QString& label,
                             const QPen& pen) {
    auto* series = new QLineSeries;
    series->setPen(pen);
    series->replace(points);
    addMark(series, column, label);
}

QColor DataChart::lineColour(Column column) const {
    const size_t line = lineOf(column);
    return line < lines_.size() ? lines_[line]->color() : QColor(Qt::black);
}

void DataChart::stretchTimeMarks() {
    if (valueAxes_.empty()) return;
    double low = 0, high = 1;
    if (auto* linear = qobject_cast<QValueAxis*>(valueAxes_.front()))
        low = linear->min(), high = linear->max();
    else if (auto* log = qobject_cast<QLogValueAxis*>(valueAxes_.front()))
        low = log->min(), high = log->max();
    for (const Mark& mark : marks_) {
        if (mark.column) continue;
        const double at = mark.series->at(0).x();
        mark.series->replace({QPointF(at, low), QPointF(at, high)});
    }
}

std::pair<double, double> DataChart::shownTimes() const {
    return {timeAxis_->min(), timeAxis_->max()};
}

void DataChart::reduceToView() {
    const auto [from, to] = shownTimes();
    const double width = plotArea().width();
    const Window window{from, to, std::max(200, static_cast<int>(std::ceil(width)))};
    const Keep keep = logarithmic_ ? Keep::Positive : Keep::Finite;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const auto points = reduce(file_->time, (*file_)[shown_[i]], window, keep);
        QList<QPointF> xy;
        xy.reserve(static_cast<qsizetype>(points.size()));
        for (const Point& p : points) xy.append(QPointF(static_cast<double>(p.x), p.y));
        lines_[i]->replace(xy);
        // A line through one instant draws nothing: its points are shown as dots.
        const bool alone = !xy.empty() && std::all_of(xy.begin(), xy.end(), [&](const QPointF& p) {
            return p.x() == xy.front().x();
        });
        if (lines_[i]->pointsVisible() != alone) lines_[i]->setPointsVisible(alone);
    }
    fitTimeAxis();
    emit shownChanged();
}

void DataChart::fitTimeAxis() {
    const auto [from, to] = shownTimes();
    const double width = plotArea().width() > 0 ? plotArea().width() : size().width() - 150;
    const TimeTicks ticks =
        timeTicks(from, to, std::clamp(static_cast<int>(width / kTimeLabelWidth), 2, 12));
    std::vector<int64_t> times;
    for (const auto& t : ticks.ticks) times.push_back(t.at);
    // Categories end on the ticks and are labelled there; the first starts at the axis's start.
    if (times != ticks_ || timeAxis_->startValue() != from) {
        for (const QString& label : timeAxis_->categoriesLabels()) timeAxis_->remove(label);
        timeAxis_->setStartValue(from);
        for (const auto& t : ticks.ticks)
            timeAxis_->append(QString::fromStdString(t.label), static_cast<double>(t.at));
        ticks_ = std::move(times);
    }
    const QString title = ticks.day.empty()
                              ? QStringLiteral("Time")
                              : QStringLiteral("Time on %1").arg(QString::fromStdString(ticks.day));
    if (timeAxis_->titleText() != title) timeAxis_->setTitleText(title);
}

int DataChart::valueTickCount() const {
    return std::clamp(static_cast<int>(size().height() / 70), 3, 11);
}

void DataChart::roundValueTicks(QValueAxis* axis, double low, double high) {
    const double step = roundStep(high - low, valueTickCount() - 1);
    axis->setTickInterval(step);
    axis->setLabelFormat(QStringLiteral("%.%1f").arg(decimalsOf(step)));
}

void DataChart::fitValueAxes() {
    valueTicks_ = valueTickCount();
    const auto [from, to] = shownTimes();
    const Keep keep = logarithmic_ ? Keep::Positive : Keep::Finite;
    std::vector<Range> ranges(valueAxes_.size());
    std::vector<bool> used(valueAxes_.size(), false);
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (!lines_[i]->isVisible()) continue;
        used[axisOfLine_[i]] = true;
        const Range r = valueRange(file_->time, (*file_)[shown_[i]], from, to, keep);
        if (!r.empty) ranges[axisOfLine_[i]].add(r.low), ranges[axisOfLine_[i]].add(r.high);
    }
    for (size_t a = 0; a < valueAxes_.size(); ++a) {
        valueAxes_[a]->setVisible(used[a]);
        Range r = ranges[a];
        if (r.empty) r.add(logarithmic_ ? 1.0f : 0.0f), r.add(logarithmic_ ? 10.0f : 1.0f);
        if (logarithmic_) {
            // Whole decades, so the axis always carries labelled ticks. The lowest starts a
            // hair below its decade: Qt Charts rounds a decade below 1 (0.1 and less) up and
            // would leave it without its label.
            valueAxes_[a]->setRange(std::pow(10.0, std::floor(std::log10(r.low))) * (1 - 1e-9),
                                    std::pow(10.0, std::ceil(std::log10(r.high * 1.0001))));
            continue;
        }
        const double pad =
            r.high > r.low ? (r.high - r.low) * 0.05 : std::max(1.0, std::abs(r.high) * 0.05);
        // A signal that never goes below zero gets no negative part of the axis.
        const double low = r.low >= 0 && r.low - pad < 0 ? 0.0 : r.low - pad;
        const double high = r.high + pad;
        // Ends on whole steps, so the first and last tick stand at the axis's ends.
        const double step = roundStep(high - low, valueTicks_ - 1);
        const double from = std::floor(low / step) * step, to = std::ceil(high / step) * step;
        auto* axis = static_cast<QValueAxis*>(valueAxes_[a]);
        // The step first: the axis lays its ticks out as soon as its range changes, and the
        // step of a narrow range over a wide one makes thousands of them.
        roundValueTicks(axis, from, to);
        axis->setRange(from, to);
    }
    stretchTimeMarks();
}

std::pair<double, double> DataChart::fullTimes() const {
    if (file_->time.empty()) return shownTimes();
    const auto [low, high] = std::minmax_element(file_->time.begin(), file_->time.end());
    double from = static_cast<double>(*low), to = static_cast<double>(*high);
    if (to <= from) from -= 30, to += 30;  // one instant: a minute around it
    return {from, to};
}

void DataChart::resetRange() {
    if (file_->time.empty()) return;
    const auto [from, to] = fullTimes();
    showTimes(from, to);
}

void DataChart::showWithinFile(double from, double to) {
    const auto [first, last] = fullTimes();
    constexpr double kNarrowest = 2;  // seconds: records stand one second apart at the closest
    if (to - from < kNarrowest) {
        const double middle = (from + to) / 2;
        from = middle - kNarrowest / 2, to = middle + kNarrowest / 2;
    }
    if (to - from >= last - first) return showTimes(first, last);
    if (from < first) to += first - from, from = first;
    if (to > last) from -= to - last, to = last;
    showTimes(from, to);
}

void DataChart::zoomTime(double factor, double at) {
    const auto [from, to] = shownTimes();
    const double span = to - from, centre = from + at * span;
    showWithinFile(centre - at * span * factor, centre + (1 - at) * span * factor);
}

void DataChart::panTime(double fraction) {
    const auto [from, to] = shownTimes();
    const double shift = (to - from) * fraction;
    showWithinFile(from + shift, to + shift);
}

void DataChart::showTimes(double from, double to) {
    settingRange_ = true;
    timeAxis_->setRange(from, to);
    fitValueAxes();
    fitTimeAxis();
    // Laid out before the lines get their points: each change of the plot area redraws every
    // line's outline, a full card's at a time.
    if (layout() != nullptr) layout()->activate();
    settingRange_ = false;
    reduceToView();
}

void DataChart::setLogarithmic(bool on) {
    if (on == logarithmic_) return;
    logarithmic_ = on;
    settingRange_ = true;
    // A log axis takes no point at or below zero (Qt Charts warns of each): the lines are
    // emptied before it comes and filled with their positive points after; a time mark
    // stands at 1 until it is stretched over the new axis.
    if (on) {
        for (QLineSeries* line : lines_) line->clear();
        for (const Mark& mark : marks_)
            if (!mark.column && mark.series->count() > 0) {
                const double at = mark.series->at(0).x();
                mark.series->replace({QPointF(at, 1), QPointF(at, 1)});
            }
    }
    renewValueAxes();
}

void DataChart::setFile(std::shared_ptr<const DataFile> file) {
    file_ = std::move(file);
    settingRange_ = true;
    // The lines hold the old units until they are reduced anew: emptied before the new axes
    // come, so that no axis is fitted to them or, on a log scale, warns of them.
    for (QLineSeries* line : lines_) line->clear();
    renewValueAxes();
}

void DataChart::renewValueAxes() {
    buildValueAxes();
    fitValueAxes();
    if (layout() != nullptr) layout()->activate();
    settingRange_ = false;
    reduceToView();
}

void DataChart::setLineShown(QLineSeries* line, bool shown) {
    if (line->isVisible() == shown) return;
    line->setVisible(shown);
    fitValueAxes();
    emit shownChanged();
}

}  // namespace plot

#include "data_chart.h"

#include <QDateTime>
#include <QGraphicsLayout>
#include <QtCharts/QLogValueAxis>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>

namespace plot {

namespace {

// 2000-01-01 00:00:00 in seconds since 1970.
constexpr double kEpoch2000 = 946684800.0;

QString unitOf(Column c, const DataFile& file) {
    const auto& i = info(c);
    if (i.unit == "mV") return QString::fromStdString(file.signalUnit);
    return QString::fromUtf8(i.unit.data(), static_cast<qsizetype>(i.unit.size()));
}

QString axisTitle(const QString& unit, Column first) {
    switch (first) {
        case Column::Battery:
            return QStringLiteral("Battery (%1)").arg(unit);
        case Column::Temperature:
            return QStringLiteral("Temperature (%1)").arg(unit);
        case Column::Conductivity:
            return QStringLiteral("Conductivity (ratio)");
        default:
            return QStringLiteral("Signal (%1)").arg(unit);
    }
}

QString timeFormat(double spanSeconds) {
    if (spanSeconds > 3 * 86400.0) return QStringLiteral("yyyy-MM-dd");
    if (spanSeconds > 600.0) return QStringLiteral("yyyy-MM-dd hh:mm");
    return QStringLiteral("hh:mm:ss");
}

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
    if (!file_->time.empty()) {
        // The logger's clock has no time zone; the axis labels local time, so the offset of
        // the first record maps one onto the other.
        const auto first = QDateTime::fromSecsSinceEpoch(
            static_cast<qint64>(file_->time.front() + kEpoch2000), Qt::UTC);
        offsetMs_ = QDateTime(first.date(), first.time(), Qt::LocalTime).offsetFromUtc() * 1000.0;
    }

    timeAxis_ = new QDateTimeAxis;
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
        line->attachAxis(timeAxis_);
        lines_.push_back(line);
    }
    buildValueAxes();
    // A line holds a few points per pixel column of the plot area, so it is reduced again when
    // the range shown or the plot area's width changes.
    const auto reduceUnlessSetting = [this] {
        if (!settingRange_) reduceToView();
    };
    connect(timeAxis_, &QDateTimeAxis::rangeChanged, this, reduceUnlessSetting);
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

double DataChart::axisValue(double seconds) const {
    return (seconds + kEpoch2000) * 1000.0 - offsetMs_;
}

double DataChart::secondsOf(double axisValue) const {
    return (axisValue + offsetMs_) / 1000.0 - kEpoch2000;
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
        const QString unit = unitOf(shown_[i], *file_);
        auto found = std::find(units.begin(), units.end(), unit);
        if (found == units.end()) {
            QAbstractAxis* axis;
            if (logarithmic_) {
                auto* log = new QLogValueAxis;
                log->setLabelFormat(QStringLiteral("%g"));
                log->setMinorTickCount(-1);
                axis = log;
            } else {
                axis = new QValueAxis;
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
}

std::pair<double, double> DataChart::shownSeconds() const {
    return {secondsOf(static_cast<double>(timeAxis_->min().toMSecsSinceEpoch())),
            secondsOf(static_cast<double>(timeAxis_->max().toMSecsSinceEpoch()))};
}

void DataChart::reduceToView() {
    const auto [from, to] = shownSeconds();
    const Window window{from, to, std::max(200, static_cast<int>(std::ceil(plotArea().width())))};
    const Keep keep = logarithmic_ ? Keep::Positive : Keep::Finite;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const auto points = reduce(file_->time, (*file_)[shown_[i]], window, keep);
        QList<QPointF> xy;
        xy.reserve(static_cast<qsizetype>(points.size()));
        for (const Point& p : points) xy.append(QPointF(axisValue(static_cast<double>(p.x)), p.y));
        lines_[i]->replace(xy);
    }
    fitTimeAxis();
}

void DataChart::fitTimeAxis() {
    const auto [from, to] = shownSeconds();
    timeAxis_->setFormat(timeFormat(to - from));
    timeAxis_->setTickCount(std::clamp(static_cast<int>(size().width() / 160), 2, 10));
}

int DataChart::valueTickCount() const {
    return std::clamp(static_cast<int>(size().height() / 70), 3, 11);
}

void DataChart::fitValueAxes() {
    valueTicks_ = valueTickCount();
    const auto [from, to] = shownSeconds();
    const Keep keep = logarithmic_ ? Keep::Positive : Keep::Finite;
    std::vector<Range> ranges(valueAxes_.size());
    for (size_t i = 0; i < lines_.size(); ++i) {
        const Range r = valueRange(file_->time, (*file_)[shown_[i]], from, to, keep);
        if (!r.empty) ranges[axisOfLine_[i]].add(r.low), ranges[axisOfLine_[i]].add(r.high);
    }
    for (size_t a = 0; a < valueAxes_.size(); ++a) {
        Range r = ranges[a];
        if (r.empty) r.add(logarithmic_ ? 1.0f : 0.0f), r.add(logarithmic_ ? 10.0f : 1.0f);
        if (logarithmic_) {
            // Whole decades, so the axis always carries labelled ticks.
            valueAxes_[a]->setRange(std::pow(10.0, std::floor(std::log10(r.low))),
                                    std::pow(10.0, std::ceil(std::log10(r.high * 1.0001))));
        } else {
            const double pad =
                r.high > r.low ? (r.high - r.low) * 0.05 : std::max(1.0, std::abs(r.high) * 0.05);
            // A signal that never goes below zero gets no negative part of the axis.
            const double low = r.low >= 0 && r.low - pad < 0 ? 0.0 : r.low - pad;
            auto* axis = static_cast<QValueAxis*>(valueAxes_[a]);
            axis->setTickCount(valueTickCount());
            axis->setRange(low, r.high + pad);
            axis->applyNiceNumbers();
        }
    }
}

void DataChart::resetRange() {
    if (file_->time.empty()) return;
    const auto [low, high] = std::minmax_element(file_->time.begin(), file_->time.end());
    double from = static_cast<double>(*low), to = static_cast<double>(*high);
    if (to <= from) from -= 30, to += 30;  // one instant: a minute around it
    showTimes(from, to);
}

void DataChart::showTimes(double from, double to) {
    settingRange_ = true;
    timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(axisValue(from))),
                        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(axisValue(to))));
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
    buildValueAxes();
    fitValueAxes();
    if (layout() != nullptr) layout()->activate();
    settingRange_ = false;
    reduceToView();
}

}  // namespace plot

// The chart of a data file: one line per chosen column over a time axis in the logger's dates,
// one value axis per unit, the instrument in the title. Each line holds the reduction of its
// column to the chart's width for the time range shown, and is reduced again whenever that
// range changes, so a zoom shows every sample again as soon as there is room for them. Ticks
// stand on round times and round values, whatever range is shown.
#pragma once

#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <memory>
#include <optional>
#include <vector>

#include "plot/core/datafile_reader.h"
#include "plot/core/reduction.h"

namespace plot {

class DataChart : public QChart {
    Q_OBJECT
  public:
    // `name` is the data file's name, shown with the instrument in the title. A chart given
    // its `size` is laid out at once and its lines are drawn once, at that size.
    DataChart(std::shared_ptr<const DataFile> file, std::vector<Column> shown, const QString& name,
              bool logarithmic = false, QSizeF size = {});

    const DataFile& file() const { return *file_; }
    Column columnOf(const QLineSeries* series) const;
    const std::vector<QLineSeries*>& lines() const { return lines_; }

    // The whole time range and the value axes fitted to it.
    void resetRange();
    // A time range in seconds since 2000 of the logger's clock; the value axes are fitted.
    // The time axis counts in those seconds and ticks on round times by categories.
    void showTimes(double from, double to);
    std::pair<double, double> shownTimes() const;
    // The time range shown zoomed by `factor` (below 1 in, above 1 out) around the point `at`
    // of it (0 its start, 1 its end), and moved by `fraction` of its span (below 0 earlier):
    // within the file's times, at least two seconds wide, the value axes fitted to it.
    void zoomTime(double factor, double at);
    void panTime(double fraction);
    // The file has grown: the lines take in the records of the range shown, the axes stay.
    void redraw() { reduceToView(); }
    void setLogarithmic(bool on);
    bool logarithmic() const { return logarithmic_; }
    // The same records in other units (the signals converted to concentrations, and back): the
    // lines, the time shown and what is hidden stay, the value axes take the new units.
    void setFile(std::shared_ptr<const DataFile> file);
    // Shows or hides a line; the value axes are fitted to the lines left, and an axis left
    // without a line is hidden.
    void setLineShown(QLineSeries* line, bool shown);

    // Marks over the lines, each with its legend entry: a vertical line at a time across the
    // plot's height; a level on the axis of a shown column across the whole time range; a
    // point on that axis. They follow every change of range; the lines are fitted without them.
    void addTimeMark(double at, const QString& label, const QPen& pen);
    void addLevelMark(Column column, double level, const QString& label, const QPen& pen);
    void addPointMark(Column column, double at, double value, const QString& label,
                      const QColor& colour, QScatterSeries::MarkerShape shape, qreal size);
    // A line through `points` (time, value) on the axis of a shown column: a curve drawn over
    // the records, such as one fitted to them.
    void addCurveMark(Column column, const QList<QPointF>& points, const QString& label,
                      const QPen& pen);
    // The colour the theme gave the line of a shown column.
    QColor lineColour(Column column) const;

  signals:
    // What is shown changed: its time range, a line shown or hidden, the scale.
    void shownChanged();

  private:
    struct Mark {
        QXYSeries* series;
        std::optional<Column> column;  // none: a time mark, across the first value axis
    };
    void attachMark(const Mark& mark);
    void addMark(QXYSeries* series, std::optional<Column> column, const QString& label);
    // Time marks reach from the bottom to the top of the value axis.
    void stretchTimeMarks();
    size_t lineOf(Column column) const;

    void buildValueAxes();
    // New value axes for a new scale or file, the lines reduced anew; ends the range setting
    // (settingRange_) its caller began.
    void renewValueAxes();
    void reduceToView();
    void fitValueAxes();
    // Ticks a linear value axis aims at for the chart's height.
    int valueTickCount() const;
    // Ticks on round numbers for the range `low` to `high` of a linear axis.
    void roundValueTicks(QValueAxis* axis, double low, double high);
    void fitTimeAxis();
    // The whole file's time range, as resetRange() shows it.
    std::pair<double, double> fullTimes() const;
    // `from` to `to` moved and cut to lie within the file's times.
    void showWithinFile(double from, double to);

    std::shared_ptr<const DataFile> file_;
    std::vector<Column> shown_;
    std::vector<QLineSeries*> lines_;
    std::vector<Mark> marks_;
    QCategoryAxis* timeAxis_ = nullptr;
    std::vector<QAbstractAxis*> valueAxes_;  // one per unit, in the order the lines name them
    std::vector<size_t> axisOfLine_;
    std::vector<int64_t> ticks_;  // the time axis's tick times, after its start
    bool logarithmic_ = false;
    int valueTicks_ = 0;         // the aim of the last fit of the value axes
    bool settingRange_ = false;  // the lines are reduced once axes and layout are settled
};

}  // namespace plot

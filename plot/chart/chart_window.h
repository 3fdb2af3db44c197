// A window with the chart of a data file: zoom by rubber band and wheel, reset, a read-out of
// the record under the pointer, a logarithmic scale, lines shown and hidden from the legend,
// and "Save picture…".
#pragma once

#include <QMainWindow>
#include <QtCharts/QChartView>
#include <filesystem>
#include <memory>

#include "data_chart.h"

class QLabel;
class QAction;

namespace plot {

class ChartView : public QChartView {
    Q_OBJECT
  public:
    explicit ChartView(DataChart* chart, QWidget* parent = nullptr);

  signals:
    // The pointer's place in axis values, or left the chart.
    void pointed(QPointF value);
    void left();

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

class ChartWindow : public QMainWindow {
    Q_OBJECT
  public:
    // `source` is the data file's path; pictures are offered beside it.
    ChartWindow(std::shared_ptr<const DataFile> file, const std::filesystem::path& source,
                QWidget* parent = nullptr);

    // Reads `path` and opens its window; a message box says why when it cannot. `written` is
    // the order flash writes the dates of the logger in use (parseDataFile).
    static ChartWindow* open(const std::filesystem::path& path, QWidget* parent = nullptr,
                             DateOrder written = DateOrder::YearFirst);

    DataChart& chart() { return *chart_; }
    QString readout() const;
    // Writes the chart as it is shown; false after telling the user why.
    bool savePicture(const QString& path);
    // Asks for a picture's name and saves it: a name without ".png" or ".svg" gets the ending
    // of the kind chosen in the dialog.
    void askAndSavePicture();

  private:
    void showReadout(QPointF value);
    void connectLegend();

    DataChart* chart_;
    ChartView* view_;
    QLabel* readout_;
    std::filesystem::path source_;
};

}  // namespace plot

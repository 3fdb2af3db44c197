// A window with the chart of a data file: zoom by rubber band and wheel, zoom out by a right
// click, the time moved by a drag with the middle button (or with Shift) and by the arrow keys,
// reset, a read-out of the record under the pointer, a logarithmic scale, lines shown and hidden
// from the legend, and "Save picture…". Every move in time fits the value axes to what is shown.
#pragma once

#include <QMainWindow>
#include <QtCharts/QChartView>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/calfile.h"
#include "plot/analysis/concentration.h"
#include "plot/chart/data_chart.h"

class QLabel;
class QAction;

namespace plot {

class ChartView : public QChartView {
    Q_OBJECT
  public:
    explicit ChartView(DataChart* chart, QWidget* parent = nullptr);

    // Where the pointer stands over the plot area, in the chart's coordinates.
    std::optional<QPointF> pointerAt() const { return pointer_; }

  signals:
    // The pointer's place in axis values, or left the chart.
    void pointed(QPointF value);
    void left();

  protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    DataChart* dataChart() const { return static_cast<DataChart*>(chart()); }
    // Where a drag that moves the time began, while one goes on.
    std::optional<double> panFrom_;
    std::optional<QPointF> pointer_;
};

class ChartWindow : public QMainWindow {
    Q_OBJECT
  public:
    // `source` is the data file's path; pictures are offered beside it.
    ChartWindow(std::shared_ptr<const DataFile> file, const std::filesystem::path& source,
                QWidget* parent = nullptr);

    // Reads `path` and opens its window; a message box says why when it cannot. `written` is
    // the order flash writes the dates of the logger in use (parseDataFile). With the path of a
    // calibration file that holds standards, the window offers the signals in mV or the tracers
    // in ppb and turbidity in NTU.
    static ChartWindow* open(const std::filesystem::path& path, QWidget* parent = nullptr,
                             DateOrder written = DateOrder::YearFirst,
                             const std::filesystem::path& calibration = {});
    // The choice between mV and ppb: the signals of the file, and their conversion through the
    // calibration `cal` read from `path`.
    void offerConcentrations(const qv::Calibration& cal, const std::filesystem::path& path);
    // Shows the concentrations (or the signals again); false, after telling why, when the
    // calibration cannot convert the signals.
    bool showConcentrations(bool on);

    DataChart& chart() { return *chart_; }
    QString readout() const;
    // Writes the chart as it is shown; false after telling the user why.
    bool savePicture(const QString& path);
    // Asks for a picture's name and saves it: a name without ".png" or ".svg" gets the ending
    // of the kind chosen in the dialog.
    void askAndSavePicture();

  private:
    void showReadout(QPointF value);
    // The read-out of the record under the pointer as the chart now stands, after a zoom or a
    // line hidden with the pointer where it was.
    void refreshReadout();
    void connectLegend();

    DataChart* chart_;
    ChartView* view_;
    QLabel* readout_;
    std::filesystem::path source_;
    // The file's signals, and with a calibration their conversion, made when first shown.
    std::shared_ptr<const DataFile> signals_;
    std::optional<concentration::Model> model_;
    std::string refused_;  // why the calibration cannot convert, when it cannot
    std::filesystem::path calibration_;
    std::shared_ptr<const DataFile> concentrations_;
    QString converted_;  // what the conversion took out, for the status line
    QAction* millivolts_ = nullptr;
    QAction* ppb_ = nullptr;
};

}  // namespace plot

// The live window of a recording: the plot's chart of the data file as it grows, one record at a
// time, keeping the last hours in view (a span to choose), in mV or, through the calibration,
// in concentrations; with the time of the injection it marks each tracer's first arrival as
// soon as the breakthrough analysis's rule finds it. Closing it leaves the recording running;
// its Stop button ends the recording.
#pragma once

#include <QMainWindow>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plot/analysis/concentration.h"
#include "plot/chart/data_chart.h"
#include "plot/core/datafile_reader.h"

class QComboBox;
class QLabel;
class QAction;

namespace record {

class LiveWindow : public QMainWindow {
    Q_OBJECT
  public:
    // `header` is the data file's three header lines, each ended by its line end; `name` the
    // file's name, for the title. With a `model` the tracers are shown in ppb; with an
    // `injection` (seconds since 2000 of the records' clock) first arrivals are marked.
    LiveWindow(std::string header, const QString& name,
               std::optional<concentration::Model> model = std::nullopt,
               std::optional<int64_t> injection = std::nullopt, QWidget* parent = nullptr);

    // One record line as the data file holds it (without its line end). A line the reader
    // cannot read as a record is left out.
    void addRecord(std::string_view line);
    // The line under the chart: what the recording last said or counted.
    void setStatus(const QString& text);

    // The spans offered, in seconds; 0: every record.
    static constexpr std::array<int, 5> kSpans = {600, 3600, 6 * 3600, 24 * 3600, 0};
    void setSpan(int seconds);
    void setFollowing(bool on);

    plot::DataChart& chart() { return *chart_; }
    const plot::DataFile& file() const { return *file_; }
    // The time of each tracer's first arrival once found, seconds since 2000.
    const std::array<std::optional<int64_t>, 3>& arrivals() const { return arrivals_; }
    bool stopAsked() const { return stopAsked_; }
    QString status() const;

  signals:
    void stopRequested();
    void closed();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void showNewest();
    void findArrivals();

    std::string header_;
    std::optional<concentration::Model> model_;
    std::optional<int64_t> injection_;
    std::shared_ptr<plot::DataFile> file_;
    plot::DataChart* chart_ = nullptr;
    QComboBox* span_ = nullptr;
    QAction* follow_ = nullptr;
    QLabel* status_ = nullptr;
    std::array<std::optional<int64_t>, 3> arrivals_;
    bool stopAsked_ = false;
    bool showing_ = false;  // the window itself is moving the view
};

}  // namespace record

// Pictures of a chart: PNG through QImage, SVG through Qt SVG, both drawn from the chart's
// own scene, so a picture shows what the window shows.
#pragma once

#include <QByteArray>
#include <QSize>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "plot/core/datafile_reader.h"

class QChart;

namespace plot {

class DataChart;

enum class PictureFormat { Png, Svg };

// By the file name's extension, ignoring case; nothing for any other extension.
std::optional<PictureFormat> pictureFormatOf(const std::filesystem::path& path);

// The chart as it stands in its scene (a window's or its own), at its current size.
QByteArray pictureOf(QChart& chart, PictureFormat format);

// Qt loads the chart theme's fonts and its text layout with the first chart; this makes that
// first chart a throwaway one, so the loading can overlap other work such as reading the data.
void loadChartResources();

struct PictureRequest {
    std::vector<Column> columns;
    QSize size{1200, 700};
    bool logarithmic = false;
    QString name;  // the data file's name, for the title
};

// The chart of a whole data file drawn alone at the requested size; needs a QApplication but
// no display. `finish`, when given, works on the chart before it is drawn (marks, a range).
QByteArray drawDataFile(std::shared_ptr<const DataFile> file, const PictureRequest& request,
                        PictureFormat format,
                        const std::function<void(DataChart&)>& finish = nullptr);

// Charts of data files drawn one below the other, each at its requested size, into one
// picture titled as the first; the plot areas below the first are as wide as its, so that time
// axes showing the same span line up.
struct PicturePanel {
    std::shared_ptr<const DataFile> file;
    PictureRequest request;
    std::function<void(DataChart&)> finish;
};
QByteArray drawStacked(std::vector<PicturePanel> panels, PictureFormat format);

}  // namespace plot

#include "picture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGraphicsScene>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSvgGenerator>
#include <QtCharts/QChart>
#include <algorithm>
#include <new>

#include "data_chart.h"
#include "large_buffer.h"

namespace plot {

namespace {

void paintChart(QChart& chart, QPaintDevice& device, const QRectF& source) {
    QPainter painter(&device);
    painter.setRenderHint(QPainter::Antialiasing);
    chart.scene()->render(&painter, QRectF(QPointF(0, 0), source.size()), source);
}

QByteArray pngOf(QChart& chart, const QRectF& source) {
    const QSize size = source.size().toSize();
    const size_t stride = static_cast<size_t>(std::max(size.width(), 1)) * 4;
    const LargeBuffer pixels(stride * static_cast<size_t>(std::max(size.height(), 1)));
    QImage image(pixels.data(), size.width(), size.height(), static_cast<qsizetype>(stride),
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    paintChart(chart, image, source);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // Qt's 0-100 is zlib's level 0-9: 50 (level 4) writes a full card's plot in under half the
    // time of the default (level 6), within a few percent of its size.
    writer.setCompression(50);
    if (!writer.write(image)) throw std::bad_alloc();  // into memory: only a lack of it fails
    return bytes;
}

}  // namespace

std::optional<PictureFormat> pictureFormatOf(const std::filesystem::path& path) {
    const QString extension = QString::fromStdString(path.extension().string()).toLower();
    if (extension == QLatin1String(".png")) return PictureFormat::Png;
    if (extension == QLatin1String(".svg")) return PictureFormat::Svg;
    return std::nullopt;
}

QByteArray pictureOf(QChart& chart, PictureFormat format) {
    const QRectF source = chart.sceneBoundingRect();
    const QSize size = source.size().toSize();
    if (format == PictureFormat::Png) return pngOf(chart, source);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setTitle(chart.title());
    paintChart(chart, svg, source);
    return bytes;
}

void loadChartResources() { QChart(); }

QByteArray drawDataFile(std::shared_ptr<const DataFile> file, const PictureRequest& request,
                        PictureFormat format, const std::function<void(DataChart&)>& finish) {
    QGraphicsScene scene;
    auto* chart =  // the scene's
        new DataChart(std::move(file), request.columns, request.name, request.logarithmic,
                      request.size);
    scene.addItem(chart);
    if (finish) finish(*chart);
    // The chart lays its axes out in posted events; without an event loop they are sent here.
    QCoreApplication::sendPostedEvents();
    return pictureOf(*chart, format);
}

}  // namespace plot

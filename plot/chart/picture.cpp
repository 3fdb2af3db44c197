#include "picture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <QtCharts/QChart>

#include "data_chart.h"

namespace plot {

namespace {

void paintChart(QChart& chart, QPaintDevice& device, const QRectF& source) {
    QPainter painter(&device);
    painter.setRenderHint(QPainter::Antialiasing);
    chart.scene()->render(&painter, QRectF(QPointF(0, 0), source.size()), source);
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
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (format == PictureFormat::Png) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        paintChart(chart, image, source);
        image.save(&buffer, "PNG");
    } else {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(chart.title());
        paintChart(chart, svg, source);
    }
    return bytes;
}

QByteArray drawDataFile(std::shared_ptr<const DataFile> file, const PictureRequest& request,
                        PictureFormat format) {
    QGraphicsScene scene;
    auto* chart =  // the scene's
        new DataChart(std::move(file), request.columns, request.name, request.logarithmic);
    scene.addItem(chart);
    chart->resize(request.size);
    chart->resetRange();
    // The chart lays its axes out in posted events; without an event loop they are sent here.
    QCoreApplication::sendPostedEvents();
    return pictureOf(*chart, format);
}

}  // namespace plot

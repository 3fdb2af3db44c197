#include "plot/chart/picture.h"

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

#include "plot/chart/data_chart.h"
#include "plot/core/large_buffer.h"

namespace plot {

namespace {

void paintScene(QGraphicsScene& scene, QPaintDevice& device, const QRectF& source) {
    QPainter painter(&device);
    painter.setRenderHint(QPainter::Antialiasing);
    scene.render(&painter, QRectF(QPointF(0, 0), source.size()), source);
}

QByteArray pngOf(QGraphicsScene& scene, const QRectF& source) {
    const QSize size = source.size().toSize();
    const size_t stride = static_cast<size_t>(std::max(size.width(), 1)) * 4;
    const LargeBuffer pixels(stride * static_cast<size_t>(std::max(size.height(), 1)));
    QImage image(pixels.data(), size.width(), size.height(), static_cast<qsizetype>(stride),
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    paintScene(scene, image, source);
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

namespace {

QByteArray pictureOfScene(QGraphicsScene& scene, const QRectF& source, const QString& title,
                          PictureFormat format) {
    const QSize size = source.size().toSize();
    if (format == PictureFormat::Png) return pngOf(scene, source);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setTitle(title);
    paintScene(scene, svg, source);
    return bytes;
}

}  // namespace

QByteArray pictureOf(QChart& chart, PictureFormat format) {
    return pictureOfScene(*chart.scene(), chart.sceneBoundingRect(), chart.title(), format);
}

void loadChartResources() { QChart(); }

QByteArray drawDataFile(std::shared_ptr<const DataFile> file, const PictureRequest& request,
                        PictureFormat format, const std::function<void(DataChart&)>& finish) {
    return drawStacked({{std::move(file), request, finish}}, format);
}

QByteArray drawStacked(std::vector<PicturePanel> panels, PictureFormat format) {
    QGraphicsScene scene;
    std::vector<DataChart*> charts;  // the scene's
    qreal top = 0;
    for (PicturePanel& panel : panels) {
        const PictureRequest& r = panel.request;
        auto* chart =
            new DataChart(std::move(panel.file), r.columns, r.name, r.logarithmic, r.size);
        scene.addItem(chart);
        chart->setPos(0, top);
        top += r.size.height();
        if (panel.finish) panel.finish(*chart);
        charts.push_back(chart);
    }
    // The charts lay their axes out in posted events; without an event loop they are sent here.
    QCoreApplication::sendPostedEvents();
    // Each chart below the first has its plot area as wide as the first's, at the same place, so
    // that their time axes line up: its margins take up the difference.
    const QRectF first = charts.front()->plotArea();
    for (size_t i = 1; i < charts.size(); ++i) {
        const QRectF own = charts[i]->plotArea();
        QMargins margins = charts[i]->margins();
        margins.setLeft(std::max(0, margins.left() + qRound(first.left() - own.left())));
        margins.setRight(std::max(0, margins.right() + qRound(own.right() - first.right())));
        charts[i]->setMargins(margins);
    }
    QCoreApplication::sendPostedEvents();
    QRectF source;
    for (DataChart* chart : charts) source |= chart->sceneBoundingRect();
    return pictureOfScene(scene, source, charts.front()->title(), format);
}

}  // namespace plot

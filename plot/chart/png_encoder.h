// PNG of an opaque picture. Qt's writer leaves row filtering to libpng, which tries every
// filter on every row and costs a full card's plot several times its drawing; a chart's rows
// repeat from one to the next (background, grid, axes), so every row here is "Up"-filtered and
// deflated as runs, several times faster for a file of similar size.
#pragma once

#include <QByteArray>
#include <QImage>

namespace plot {

// 8-bit RGB; the picture's alpha, if any, is dropped.
QByteArray encodePng(const QImage& image);

}  // namespace plot

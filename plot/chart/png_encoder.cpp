/*
 * Builds a PNG in memory, compressing one row at a time. encodePng turns the pixels into filtered
 * RGB rows, feeds them from the top down to a single Deflater, then wraps header and compressed
 * data in chunks. The compressed stream is complete once add() has been called with `last` set, so
 * the data chunk is written after that.
 */
#include "png_encoder.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <new>
#include <vector>

namespace plot {

namespace {

void putUint32(QByteArray& out, uint32_t v) {
    // Most significant byte first, as PNG stores integers: 1200 is 0x4B0 and becomes 00 00 04 B0.
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    out.append(bytes, 4);
}

void putChunk(QByteArray& out, const char (&type)[5], const QByteArray& data) {
    putUint32(out, static_cast<uint32_t>(data.size()));
    const qsizetype start = out.size();
    out.append(type, 4);
    out.append(data);
    // The checksum covers type and data but not the length. The pointer is formed after both
    // appends, since either may move the storage.
    const auto* typed = reinterpret_cast<const Bytef*>(out.constData() + start);
    putUint32(out, static_cast<uint32_t>(crc32(0, typed, static_cast<uInt>(out.size() - start))));
}

class Deflater {
  public:
    Deflater() {
        // Runs alone: a chart's rows are long runs of one colour, and an "Up" row of a
        // repeated one is all zeros.
        if (deflateInit2(&z_, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK)
            throw std::bad_alloc();
    }
    ~Deflater() { deflateEnd(&z_); }
    // zlib's inner state points back to its z_stream, so a copy would not work and would free that
    // state twice.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void add(const unsigned char* data, size_t size, bool last) {
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(size);
        const int flush = last ? Z_FINISH : Z_NO_FLUSH;
        // A full chunk may mean that more output is waiting; room left in it means all the input
        // has been taken.
        do {
            z_.next_out = chunk_.data();
            z_.avail_out = static_cast<uInt>(chunk_.size());
            deflate(&z_, flush);
            out_.append(reinterpret_cast<const char*>(chunk_.data()),
                        static_cast<qsizetype>(chunk_.size() - z_.avail_out));
        } while (z_.avail_out == 0);
    }
    const QByteArray& out() const { return out_; }

  private:
    z_stream z_{};
    std::array<unsigned char, 64 * 1024> chunk_;
    QByteArray out_;
};

}  // namespace

QByteArray encodePng(const QImage& picture) {
    const QImage image =
        picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
            ? picture
            : picture.convertToFormat(QImage::Format_RGB32);
    const int width = image.width(), height = image.height();
    const size_t rowBytes = static_cast<size_t>(width) * 3;

    QByteArray header;
    putUint32(header, static_cast<uint32_t>(width));
    putUint32(header, static_cast<uint32_t>(height));
    header.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, filtered, no interlace

    Deflater deflater;
    std::vector<unsigned char> previous(rowBytes, 0), current(rowBytes), row(rowBytes + 1);
    row[0] = 2;  // "Up": each byte less the one above it
    for (int y = 0; y < height; ++y) {
        const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            current[3 * x] = static_cast<unsigned char>(qRed(pixels[x]));
            current[3 * x + 1] = static_cast<unsigned char>(qGreen(pixels[x]));
            current[3 * x + 2] = static_cast<unsigned char>(qBlue(pixels[x]));
        }
        // The difference wraps modulo 256 and decoding wraps back: 10 below 250 is stored as 16,
        // and 250 + 16 gives 10 again. The first row is measured against zeros, as PNG prescribes.
        for (size_t i = 0; i < rowBytes; ++i)
            row[i + 1] = static_cast<unsigned char>(current[i] - previous[i]);
        current.swap(previous);
        deflater.add(row.data(), row.size(), false);
    }
    deflater.add(nullptr, 0, true);

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", deflater.out());
    putChunk(png, "IEND", QByteArray());
    return png;
}

}  // namespace plot

#include "icoFile.h"

#include <QBuffer>
#include <QDataStream>

namespace {

const int kDirectoryEntrySize = 16;
const int kHeaderSize = 6;
const int kBitmapInfoHeaderSize = 40;

QByteArray pngData(const QImage &image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// Rows of the AND mask are one bit a pixel, padded to whole 32-bit words.
int maskRowBytes(int width)
{
    return ((width + 31) / 32) * 4;
}

// A DIB inside an icon: BITMAPINFOHEADER with twice the height (colour
// rows plus mask rows), then BGRA rows bottom-up, then the AND mask, also
// bottom-up, with a set bit where the pixel is fully transparent.
QByteArray dibData(const QImage &source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    const int maskBytes = maskRowBytes(w) * h;

    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint32(kBitmapInfoHeaderSize) << qint32(w) << qint32(2 * h) << quint16(1) << quint16(32)
        << quint32(0) << quint32(w * h * 4 + maskBytes) << qint32(0) << qint32(0) << quint32(0)
        << quint32(0);

    for (int y = h - 1; y >= 0; --y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            out << quint8(qBlue(row[x])) << quint8(qGreen(row[x])) << quint8(qRed(row[x]))
                << quint8(qAlpha(row[x]));
    }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray maskRow(maskRowBytes(w), '\0');
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            if (qAlpha(row[x]) == 0)
                maskRow[x / 8] = char(maskRow[x / 8] | (0x80 >> (x % 8)));
        }
        out.writeRawData(maskRow.constData(), maskRow.size());
    }
    return data;
}

// In the directory a size of 256 is written as 0.
quint8 directorySize(int pixels)
{
    return pixels >= 256 ? 0 : quint8(pixels);
}

} // namespace

QByteArray icoFileData(const QList<QImage> &images)
{
    QList<QByteArray> payloads;
    for (const QImage &image : images)
        payloads << (image.width() >= 256 ? pngData(image) : dibData(image));

    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(images.size());

    quint32 offset = quint32(kHeaderSize + kDirectoryEntrySize * images.size());
    for (int i = 0; i < images.size(); ++i) {
        out << directorySize(images[i].width()) << directorySize(images[i].height()) << quint8(0)
            << quint8(0) << quint16(1) << quint16(32) << quint32(payloads[i].size()) << offset;
        offset += quint32(payloads[i].size());
    }
    for (const QByteArray &payload : payloads)
        out.writeRawData(payload.constData(), payload.size());
    return file;
}

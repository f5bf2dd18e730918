#pragma once
// Where a drawing put ink: what the preview tests compare.

#include <QImage>
#include <QRect>

namespace tessivo::test {

// The box of every pixel that is not white; empty for a blank picture.
inline QRect inkBox(const QImage& image)
{
    QRect box;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            if ((row[x] & 0xFFFFFF) != 0xFFFFFF)
                box |= QRect(x, y, 1, 1);
    }
    return box;
}

// How many pixels are not white.
inline int inkPixels(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            n += (row[x] & 0xFFFFFF) != 0xFFFFFF;
    }
    return n;
}

} // namespace tessivo::test

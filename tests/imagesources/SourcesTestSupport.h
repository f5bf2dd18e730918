#pragma once
// What the image-source tests share: a photo-like test picture, fixtures
// made from it by ImageMagick, ImageMagick's own decoding of a file, and
// pixel comparisons that judge colour only where a pixel can be seen.

#include "engineimages/ImagesTestUtil.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <cmath>

namespace tessivo::test::sources {

using images::make;
using images::work;

// A picture with smooth gradients, hard edges and fine noise: many colours,
// as a photo has, the same on every run.
inline QImage photoLike(int width, int height, uint32_t seed = 7)
{
    QImage picture(width, height, QImage::Format_RGB32);
    uint32_t s = seed;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            s = s * 1664525u + 1013904223u;
            const int noise = int((s >> 24) % 9) - 4;
            const double fx = double(x) / width, fy = double(y) / height;
            const int r = int(255 * (0.5 + 0.5 * std::sin(6.0 * fx + 2.0 * fy))) + noise;
            const int g = int(255 * fy) + noise;
            const int b = int(255 * (0.5 + 0.5 * std::cos(4.0 * fx * fy + 1.0))) + noise;
            picture.setPixel(x, y, qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255)));
        }
    QPainter p(&picture);
    p.fillRect(width / 8, height / 8, width / 4, height / 4, QColor(20, 200, 60));
    return picture;
}

// ImageMagick's decoding of every frame of a file, composed as shown
// (-coalesce over the whole sequence: a frame taken alone is not composed
// with the frames before it), written as 16-bit RGBA PNG files (Qt misreads
// 16-bit truecolour ones with a transparent colour) and read back; empty
// when convert fails.
inline QList<QImage> magickFrames(const QString& file, const QString& folder)
{
    QDir().mkpath(folder);
    if (!make(QStringLiteral("convert"), {file, QStringLiteral("-coalesce"), QStringLiteral("PNG64:") + folder + QStringLiteral("/ref-%d.png")}))
        return {};
    QList<QImage> frames;
    for (int i = 0;; ++i) {
        QImage frame(folder + QStringLiteral("/ref-%1.png").arg(i));
        if (frame.isNull())
            break;
        frames << frame;
    }
    return frames;
}

// The largest difference of one channel at 16 bits, alpha included, -1 when
// the sizes differ. Colours are compared only where the reference shows
// them (alpha above 0): under full transparency a colour is not seen.
inline int maxDifference16(const QImage& ours, const QImage& reference)
{
    if (ours.size() != reference.size() || ours.isNull())
        return -1;
    const QImage a = ours.convertToFormat(QImage::Format_RGBA64);
    const QImage b = reference.convertToFormat(QImage::Format_RGBA64);
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgba64*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgba64*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            worst = std::max(worst, std::abs(int(p[x].alpha()) - int(q[x].alpha())));
            if (q[x].alpha() == 0)
                continue;
            worst = std::max({worst, std::abs(int(p[x].red()) - int(q[x].red())),
                              std::abs(int(p[x].green()) - int(q[x].green())),
                              std::abs(int(p[x].blue()) - int(q[x].blue()))});
        }
    }
    return worst;
}

// The same at 8 bits (Qt rounds 16-bit samples to the nearest 8-bit value).
inline int maxDifference8(const QImage& ours, const QImage& reference)
{
    return images::maxDifference(ours, reference, true);
}

// Peak signal-to-noise ratio of the colour channels, in decibels.
inline double psnr(const QImage& ours, const QImage& reference)
{
    const QImage a = ours.convertToFormat(QImage::Format_RGB32);
    const QImage b = reference.convertToFormat(QImage::Format_RGB32);
    if (a.size() != b.size() || a.isNull())
        return 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                sum += double(d) * d;
        }
    const double mse = sum / (3.0 * a.width() * a.height());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Distinct colours of a picture (alpha included).
inline int colourCount(const QImage& picture)
{
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> seen;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            seen.insert(argb.pixel(x, y));
    return int(seen.size());
}

} // namespace tessivo::test::sources

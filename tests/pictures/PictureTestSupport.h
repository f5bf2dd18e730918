#pragma once
// Helpers of the picture tests: fixture images made by ImageMagick, its
// decoding of a frame, and exact and PSNR comparison.

#include <QImage>
#include <QString>
#include <QStringList>

namespace tessivo::test {

// The ImageMagick program (convert, identify), or empty when not installed.
QString imageMagick(const QString& tool);

// Skips the test when ImageMagick is not installed.
#define TESSIVO_REQUIRE_IMAGEMAGICK()                                                  \
    do {                                                                               \
        if (::tessivo::test::imageMagick("convert").isEmpty() ||                       \
            ::tessivo::test::imageMagick("identify").isEmpty())                        \
            GTEST_SKIP() << "ImageMagick is not installed; test skipped";             \
    } while (0)

// Runs convert with the arguments and the output file last; the output path
// or empty on failure.
QString magickMake(const QString& name, const QStringList& args);
// identify FILE | wc -l
int magickFrameCount(const QString& file);
// Frame k decoded by ImageMagick (convert 'FILE[k]' png), null on failure.
QImage magickFrame(const QString& file, int k);
// Raw pixel bytes "convert FILE FORMAT:-" (bgr, rgba, ...).
QByteArray magickRaw(const QString& file, const QString& format);

// Both images' red, green and blue equal pixel for pixel (same size).
bool sameRgb(const QImage& a, const QImage& b, QString* why = nullptr);
// Peak signal-to-noise ratio over red, green and blue, in dB (inf when equal).
double psnr(const QImage& a, const QImage& b);

} // namespace tessivo::test

#pragma once
// A picture whose columns lie at chosen distances from the colour made
// transparent, a green page to sign it on, and the judgement of the signed
// file: pdfimages lists the picture and its soft mask at the picture's
// size, and pdftoppm shows the page through exactly the cleared columns.

#include "../support/PdfFixtures.h"
#include "../support/TestSupport.h"

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <cstdlib>
#include <iterator>

namespace tessivo::test {

// The colour made transparent and the distances of the fixture's columns
// from it; each column is 3 pixels wide, the picture 4 rows high.
inline const QRgb kKey = qRgb(20, 20, 20);
inline const int kDistances[] = {0, 49, 50, 51, 110, 111, 221, 222};
inline constexpr int kColumn = 3;

inline QRgb atDistance(int d)
{
    // 85^2 + 204^2 = 221^2: a distance not along one axis.
    if (d == 221)
        return qRgb(20 + 85, 20 + 204, 20);
    return qRgb(20 + d, 20, 20);
}

inline QImage distancePicture()
{
    QImage image(kColumn * int(std::size(kDistances)), 4, QImage::Format_RGB32);
    for (int c = 0; c < int(std::size(kDistances)); ++c)
        for (int x = 0; x < kColumn; ++x)
            for (int y = 0; y < 4; ++y)
                image.setPixel(c * kColumn + x, y, atDistance(kDistances[c]));
    return image;
}

// The columns whose pixels are all transparent; -1 when a column is partly so.
inline QList<int> clearedColumns(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    QList<int> cleared;
    for (int c = 0; c < int(std::size(kDistances)); ++c) {
        int zero = 0;
        for (int x = 0; x < kColumn; ++x)
            for (int y = 0; y < image.height(); ++y)
                zero += qAlpha(image.pixel(c * kColumn + x, y)) == 0 ? 1 : 0;
        if (zero == kColumn * image.height())
            cleared << kDistances[c];
        else if (zero != 0)
            cleared << -1;
    }
    return cleared;
}

// The picture as the signature shows it: 240 x 40 pixels, each column 30
// wide.
inline QImage SignaturePicture() { return distancePicture().scaled(24 * 10, 4 * 10); }

// A green page of 400 x 200 points.
inline QByteArray GreenPagePdf()
{
    return BuildPdf({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                     "<</Type/Page/Parent 2 0 R/MediaBox[0 0 400 200]/Contents 4 0 R>>",
                     StreamObject("0 1 0 rg 0 0 400 200 re f")});
}

// The new field's place, in points: 240 x 40 at (40, 50), absolute.
inline const QJsonObject kSignatureBox{{"SignatureX", "40"},
                                       {"SignatureY", "50"},
                                       {"SignatureWidth", "240"},
                                       {"SignatureHeight", "40"}};

// What is wrong with the signed green page whose picture had its key colour
// cleared at tolerance 50 (empty when nothing): the picture and its soft
// mask at 240 x 40, and the page seen through columns 0 to 50 only, rendered
// at 72 dpi into base.png.
inline QString JudgeTransparentPicture(const QString& pdf, const QString& base)
{
    const QString list = QString::fromUtf8(runProcess("pdfimages", {"-list", pdf}).out);
    if (!list.contains(QRegularExpression(R"(\bimage\s+240\s+40\b)")) ||
        !list.contains(QRegularExpression(R"(\bsmask\s+240\s+40\b)")))
        return "no 240 x 40 picture with its soft mask:\n" + list;
    if (runProcess("pdftoppm", {"-r", "72", "-png", "-singlefile", pdf, base}).exitCode != 0)
        return "pdftoppm failed";
    const QImage shown(base + ".png");
    if (shown.isNull())
        return "no rendering";
    for (int c = 0; c < int(std::size(kDistances)); ++c) {
        const QRgb p = shown.pixel(40 + 30 * c + 15, 200 - 70);
        const QRgb want = kDistances[c] <= 50 ? qRgb(0, 255, 0) : atDistance(kDistances[c]);
        const int off = std::abs(qRed(p) - qRed(want)) + std::abs(qGreen(p) - qGreen(want))
            + std::abs(qBlue(p) - qBlue(want));
        if (off > 12)
            return QStringLiteral("column at distance %1 shows #%2, not #%3")
                .arg(kDistances[c])
                .arg(p & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                .arg(want & 0xFFFFFF, 6, 16, QLatin1Char('0'));
    }
    return {};
}

} // namespace tessivo::test

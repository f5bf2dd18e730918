/*
 * Reads JPEG fixtures from the source tree, has the djpeg program decode the same bytes as a
 * reference, and measures pictures so that a test can compare the two decodings. The comparisons
 * run over the raw bytes of each row.
 */
#include "DCTTestSupport.h"

#include "TestSupport.h"

#include <QDir>
#include <QSet>
#include <cstdlib>

namespace tessivo::dcttest {

QString fixturePath(const QString& name)
{
    return QStringLiteral(TESSIVO_SOURCE_DIR "/tests/dct/fixtures/") + name;
}

QByteArray fixture(const QString& name) { return test::readFileBytes(fixturePath(name)); }

QImage djpeg(const QByteArray& jpeg)
{
    const test::ProcessResult r = test::runProcess("djpeg", {"-nosmooth", "-dct", "int", "-pnm"}, 120000, jpeg);
    if (r.exitCode != 0)
        return {};
    return QImage::fromData(r.out).convertToFormat(QImage::Format_RGB888);
}

int maxDifference(const QImage& a, const QImage& b)
{
    if (a.isNull() || a.size() != b.size() || a.format() != b.format())
        return -1;
    // Only the pixel bytes count, as QImage pads each row to four bytes: 333 RGB888 pixels use 999
    // bytes of a 1000-byte row.
    const int bytes = a.width() * (a.depth() / 8);
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* ra = a.constScanLine(y);
        const uchar* rb = b.constScanLine(y);
        for (int x = 0; x < bytes; ++x)
            worst = std::max(worst, std::abs(int(ra[x]) - int(rb[x])));
    }
    return worst;
}

bool rowsWhite(const QImage& image, int from, int to)
{
    const int bytes = image.width() * (image.depth() / 8);
    for (int y = from; y < to; ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < bytes; ++x)
            if (row[x] != 0xFF)
                return false;
    }
    return true;
}

int distinctColours(const QImage& image)
{
    QSet<QRgb> seen;
    // 217 rows give a step of 27 and nine sampled rows. Below eight rows the division gives 0, and
    // the loop would never advance without the max.
    for (int y = 0; y < image.height(); y += std::max(1, image.height() / 8))
        for (int x = 0; x < image.width(); ++x)
            seen.insert(image.pixel(x, y));
    return int(seen.size());
}

} // namespace tessivo::dcttest

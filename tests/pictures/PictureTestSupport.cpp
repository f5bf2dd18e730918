/*
 * Runs ImageMagick's programs to make fixture files, count frames, decode one frame or dump raw
 * pixels, and compares two images exactly or by PSNR. Every run finds its program through the same
 * look-up, and its result comes back through a file in the temporary folder or through standard
 * output. A failed run yields an empty or null value, or -1 for a count; magickMake also records a
 * test failure. The comparisons first bring both images to one pixel format and never compare
 * alpha.
 */
#include "PictureTestSupport.h"

#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QStandardPaths>
#include <cmath>
#include <limits>

namespace tessivo::test {

QString imageMagick(const QString& tool)
{
    // Debian's versioned names come first: a plain name on PATH may be a
    // stand-in that only converts a few kinds of files.
    for (const QString& name : {tool + QStringLiteral("-im6.q16"), tool}) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty())
            return path;
    }
    return {};
}

QString magickMake(const QString& name, const QStringList& args)
{
    const QString out = tempPath(name);
    const ProcessResult r = runProcess(imageMagick("convert"), QStringList(args) << out);
    if (r.exitCode != 0) {
        ADD_FAILURE() << "convert failed: " << r.err.toStdString();
        return {};
    }
    return out;
}

int magickFrameCount(const QString& file)
{
    const ProcessResult r = runProcess(imageMagick("identify"), {file});
    if (r.exitCode != 0)
        return -1;
    // identify prints one line for each frame, so the line breaks are the count. The -1 above
    // keeps a failed run apart from it.
    return int(r.out.count('\n'));
}

QImage magickFrame(const QString& file, int k)
{
    // The counter gives each call its own file, so decoding another frame does not overwrite an
    // earlier one.
    static int n = 0;
    const QString out = tempPath(QStringLiteral("magick-frame-%1.png").arg(++n));
    const ProcessResult r = runProcess(imageMagick("convert"),
                                       {QStringLiteral("%1[%2]").arg(file).arg(k), out});
    if (r.exitCode != 0)
        return {};
    return QImage(out);
}

QByteArray magickRaw(const QString& file, const QString& format)
{
    const ProcessResult r = runProcess(imageMagick("convert"), {file, "-depth", "8", format + ":-"});
    return r.exitCode == 0 ? r.out : QByteArray();
}

bool sameRgb(const QImage& a, const QImage& b, QString* why)
{
    // Two null images count as different, so a pair of failed decodes cannot pass as a match.
    if (a.isNull() || b.isNull() || a.size() != b.size()) {
        if (why)
            *why = QStringLiteral("sizes %1x%2 and %3x%4")
                       .arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
        return false;
    }
    const QImage ca = a.convertToFormat(QImage::Format_RGB32);
    const QImage cb = b.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < ca.height(); ++y)
        for (int x = 0; x < ca.width(); ++x)
            if ((ca.pixel(x, y) & 0xFFFFFF) != (cb.pixel(x, y) & 0xFFFFFF)) {
                if (why)
                    *why = QStringLiteral("pixel %1,%2: %3 against %4")
                               .arg(x).arg(y)
                               .arg(ca.pixel(x, y) & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                               .arg(cb.pixel(x, y) & 0xFFFFFF, 6, 16, QLatin1Char('0'));
                return false;
            }
    return true;
}

double psnr(const QImage& a, const QImage& b)
{
    // 0 is the poor end of the scale, so images that cannot be compared fail a check for a
    // minimum.
    if (a.isNull() || b.isNull() || a.size() != b.size())
        return 0;
    const QImage ca = a.convertToFormat(QImage::Format_RGB32);
    const QImage cb = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < ca.height(); ++y)
        for (int x = 0; x < ca.width(); ++x) {
            const QRgb p = ca.pixel(x, y), q = cb.pixel(x, y);
            for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)})
                sum += double(d) * d;
        }
    // The mean runs over three channels per pixel. If every channel is off by 1 the mean is 1 and
    // the result 10 * log10(65025), about 48.1 dB.
    const double mse = sum / (3.0 * ca.width() * ca.height());
    if (mse == 0)
        return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 / mse);
}

} // namespace tessivo::test

// tessivo-probe filter MODE IN OUT [--rule RRGGBB[:RRGGBB]:TOL]... [--threshold T]
//                [--divisor D] [--percent P] [--alpha A]
// Runs one bitmap colour filter on the picture IN and saves the result as
// OUT (any format Qt reads and writes, by extension). MODE:
//   replace     ReplaceBitmapColors with the rules RRGGBB:RRGGBB:TOL
//   gray        ConvertBitmapToGrayscale keeping the colours RRGGBB:TOL
//   bw          ConvertBitmapToBW keeping the colours, --threshold (128)
//   bw1         ConvertBitmapTo1Bit, --threshold (128)
//   otsu        ComputeOtsuThreshold: prints the threshold on its own line
//   adaptive    ConvertBitmapToBWAdaptive, --divisor (8), --percent (15)
//   premultiply PremultiplyAlpha
//   alpha       SetBitmapAlpha, --alpha (255)
// IN is taken as 1-bit when it has one bit per pixel, as 32-bit (blue,
// green, red, alpha) when it has an alpha channel, else as 24-bit. A 32-bit
// result is saved as its bytes stand (never un-premultiplied). Prints the
// result's depth (1, 24 or 32). Exit 1 when the filter refuses the call or
// an argument is wrong, 2 when IN cannot be read.

#include "Probe.h"

#include "imaging/filters/BitmapFilters.h"

#include "core/files/SafeOutput.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

using namespace tessivo;
using namespace tessivo::imaging;

namespace {

bool parseColor(const QString& text, TColor& out)
{
    bool ok = false;
    const uint v = text.toUInt(&ok, 16);
    if (!ok || text.size() != 6)
        return false;
    out = MakeRGBColor(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
    return true;
}

// RRGGBB:TOL or RRGGBB:RRGGBB:TOL.
bool parseRule(const QString& text, bool withReplacement, TReplaceSkipColorList& list)
{
    const QStringList parts = text.split(':');
    if (parts.size() != (withReplacement ? 3 : 2))
        return false;
    TColor color = 0, replacement = 0;
    if (!parseColor(parts[0], color) || (withReplacement && !parseColor(parts[1], replacement)))
        return false;
    bool ok = false;
    const int tolerance = parts.last().toInt(&ok);
    if (!ok)
        return false;
    list.AddColor(color, replacement, tolerance);
    return true;
}

bool intOption(const probe::Args& args, const char* name, int def, int& out)
{
    out = def;
    if (const auto v = args.value(QString::fromLatin1(name))) {
        bool ok = false;
        out = v->toInt(&ok);
        return ok;
    }
    return true;
}

int runFilter(const probe::Args& args)
{
    const QString mode = args.positional[0], in = args.positional[1], outName = args.positional[2];
    QImageReader reader(in);
    QImage image = reader.read();
    if (image.isNull())
        return probe::cannotOpen(in, reader.errorString());
    if (image.depth() == 1)
        image = image.convertToFormat(QImage::Format_Mono, {qRgb(0, 0, 0), qRgb(255, 255, 255)});
    else if (image.hasAlphaChannel())
        image = image.convertToFormat(QImage::Format_ARGB32);
    else
        image = image.convertToFormat(QImage::Format_RGB888);

    TReplaceSkipColorList rules;
    for (const QString& r : args.values("rule"))
        if (!parseRule(r, mode == "replace", rules))
            return probe::fail(QStringLiteral("not a rule for %1: %2").arg(mode, r));
    int threshold = 0, divisor = 0, percent = 0, alpha = 0;
    if (!intOption(args, "threshold", 128, threshold) || !intOption(args, "divisor", 8, divisor) ||
        !intOption(args, "percent", 15, percent) || !intOption(args, "alpha", 255, alpha) || alpha < 0 || alpha > 255)
        return probe::fail(QStringLiteral("a numeric option is not a number in range"));

    if (mode == "replace") {
        ReplaceBitmapColors(image, &rules);
    } else if (mode == "gray") {
        ConvertBitmapToGrayscale(image, &rules);
    } else if (mode == "bw") {
        ConvertBitmapToBW(image, &rules, threshold);
    } else if (mode == "bw1") {
        ConvertBitmapTo1Bit(image, threshold);
    } else if (mode == "otsu") {
        const int t = ComputeOtsuThreshold(image);
        if (t < 0)
            return probe::fail(QStringLiteral("the bitmap is empty"));
        probe::writeOut(QStringLiteral("%1\n").arg(t));
    } else if (mode == "adaptive") {
        if (!ConvertBitmapToBWAdaptive(image, divisor, percent))
            return probe::fail(QStringLiteral("refused: a divisor below 1 or an empty bitmap"));
    } else if (mode == "premultiply") {
        if (!PremultiplyAlpha(image))
            return probe::fail(QStringLiteral("refused: the bitmap's pixels are not 32-bit"));
    } else if (mode == "alpha") {
        SetBitmapAlpha(image, uint8_t(alpha));
    } else {
        return probe::fail(QStringLiteral("unknown mode %1").arg(mode));
    }

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QFileInfo(outName).suffix().toLatin1());
    if (!writer.write(image))
        return probe::fail(QStringLiteral("cannot encode %1: %2").arg(outName, writer.errorString()));
    int error = 0;
    if (!WriteFileSafely(outName, bytes, {}, &error))
        return probe::fail(QStringLiteral("cannot write %1: %2").arg(outName, SystemErrorText(error)));
    probe::writeOut(QStringLiteral("%1\n").arg(image.depth() == 1 ? 1 : image.depth() == 24 ? 24 : 32));
    return probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"filter",
                       "filter MODE IN OUT [--rule RRGGBB[:RRGGBB]:TOL]... [--threshold T] [--divisor D] "
                       "[--percent P] [--alpha A]",
                       runFilter, 3, 3, {"rule", "threshold", "divisor", "percent", "alpha"}, true});

// tessivo-probe tiff FILE [--page N] [--raw OUT]: the TIFF picture class on
// FILE. Prints "PAGES WIDTH HEIGHT BITS SAMPLES PHOTOMETRIC COMPRESSION" of
// page N (from 1, default 1). --raw writes the page's raw strip; exit 4 when
// the page has none to give. Exit 2 when the file does not load; 1 for a
// page outside the file or a failed write.

#include "Probe.h"

#include "imaging/tiff/TiffImage.h"

#include "core/files/SafeOutput.h"

using namespace tessivo::probe;
using tessivo::imaging::EInvalidGraphic;
using tessivo::imaging::TTiffImage;

namespace {

int runTiff(const Args& args)
{
    const QString file = args.positional[0];
    int page = 1;
    if (const auto v = args.value("page")) {
        bool ok = false;
        page = v->toInt(&ok);
        if (!ok || page < 1)
            return fail(QStringLiteral("--page takes a whole number from 1"));
    }
    TTiffImage tiff;
    if (!tiff.LoadFromFile(file) || tiff.PageCount() == 0)
        return cannotOpen(file, tiff.LastError().isEmpty() ? QStringLiteral("no pages") : tiff.LastError());
    try {
        tiff.SetImageIndex(page - 1);
    } catch (const EInvalidGraphic& e) {
        return fail(QStringLiteral("page %1: %2").arg(page).arg(QString::fromStdString(e.what())));
    }
    if (const auto out = args.value("raw")) {
        QByteArray data;
        if (!tiff.GetRawStripData(data))
            return fail(QStringLiteral("page %1 has no raw strip to give").arg(page), 4);
        if (!tessivo::WriteFileSafely(*out, data))
            return fail(QStringLiteral("cannot write %1").arg(*out));
    }
    writeOut(QStringLiteral("%1 %2 %3 %4 %5 %6 %7\n")
                 .arg(tiff.PageCount())
                 .arg(tiff.ImageWidth())
                 .arg(tiff.ImageLength())
                 .arg(tiff.BitsPerSample())
                 .arg(tiff.SamplesPerPixel())
                 .arg(tiff.Photometric())
                 .arg(tiff.Compression()));
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"tiff", "tiff FILE [--page N] [--raw OUT]", runTiff, 1, 1, {"page", "raw"}});

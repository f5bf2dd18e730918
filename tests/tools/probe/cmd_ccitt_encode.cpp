// tessivo-probe ccitt-encode IN OUT MODE: the 1-bit picture IN (any picture
// file the registry loads, its first page) coded by the program's fax
// encoder in MODE (0 T.4 one-dimensional, 1 T.4 two-dimensional with
// end-of-line codes, 2 T.6) into OUT, the bare coded data. Prints "WIDTH
// HEIGHT". Exit 1 with "Not b/w image." for a picture of more than 1 bit per
// pixel, 2 when IN does not load.

#include "Probe.h"

#include "pdf/engine/images/CCITTCompress.h"
#include "pdf/engine/images/ImageDocument.h"

#include <QSaveFile>

using namespace tessivo::pdf::engine;

namespace {

int runCcittEncode(const tessivo::probe::Args& args)
{
    const QString in = args.positional[0], out = args.positional[1];
    bool ok = false;
    const int mode = args.positional[2].toInt(&ok);
    if (!ok || mode < 0 || mode > 2)
        return tessivo::probe::fail(QStringLiteral("MODE must be 0, 1 or 2"));
    std::unique_ptr<tessivo::imaging::TGraphic> picture;
    if (!CreateGraphicFromFile(in, picture))
        return tessivo::probe::cannotOpen(in, QStringLiteral("no picture loads from it"));
    QImage bitmap;
    try {
        bitmap = picture->CurrentImage();
    } catch (const std::exception& e) {
        return tessivo::probe::cannotOpen(in, QString::fromLocal8Bit(e.what()));
    }
    QSaveFile file(out);
    if (!file.open(QIODevice::WriteOnly))
        return tessivo::probe::fail(out + QStringLiteral(": cannot be written"));
    try {
        EncodeBitmapCCITT(bitmap, &file, uint8_t(mode), false);
    } catch (const ECCITTError& e) {
        file.cancelWriting();
        return tessivo::probe::fail(QString::fromLatin1(e.what()));
    }
    if (!file.commit())
        return tessivo::probe::fail(out + QStringLiteral(": cannot be written"));
    tessivo::probe::writeOut(QByteArray::number(bitmap.width()) + ' ' + QByteArray::number(bitmap.height()) + '\n');
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"ccitt-encode", "ccitt-encode IN OUT MODE", runCcittEncode, 3, 3});

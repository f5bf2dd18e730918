// tessivo-probe barcode symbologies: libzint's symbologies as barcode stamps
// know them, one JSON line each: {"number","name","text"} ("text": the
// symbology lays out human-readable text).

#include "Probe.h"

#include "stamps/barcode/StampBarcode.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tessivo::probe {

namespace {

int runBarcode(const Args& args)
{
    if (args.positional[0] != QLatin1String("symbologies"))
        return fail(QStringLiteral("usage: barcode symbologies"));
    QByteArray lines;
    for (const stamps::TBarcodeSymbology& s : stamps::BarcodeSymbologies())
        lines += QJsonDocument(QJsonObject{{"number", s.Number}, {"name", s.Name}, {"text", s.HasText}})
                     .toJson(QJsonDocument::Compact) +
                 '\n';
    writeOut(lines);
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"barcode", "barcode symbologies", runBarcode, 1, 1, {}});

} // namespace tessivo::probe

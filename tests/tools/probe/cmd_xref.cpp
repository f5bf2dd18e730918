// tessivo-probe xref FILE: the entries of objects in use, in object-number
// order, as "N/G: uncompressed; offset = O" or "N/G: compressed; stream = S,
// index = I". Free and deleted objects are left out.

#include "Probe.h"

#include "pdf/reader/parser/PdfFile.h"

using namespace tessivo::pdf;

namespace {

int runXref(const tessivo::probe::Args& args)
{
    const QString path = args.positional[0];
    const QByteArray password = args.password().value_or(QString()).toUtf8();
    TPDFFile file;
    const TPDFOpenStatus st = file.Open(path, &password);
    if (st != TPDFOpenStatus::Ok)
        return tessivo::probe::cannotOpen(path, file.DeviceFailed() ? QStringLiteral("cannot read the file")
                                                                    : QString::fromLatin1(PDFOpenStatusText(st)));
    tessivo::probe::writeOut(FormatXrefListing(file.Document()));
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"xref", "xref FILE [--password P]", runXref, 1, 1});

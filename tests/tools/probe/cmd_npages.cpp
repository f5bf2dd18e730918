// tessivo-probe npages FILE: the number of page leaves the page-tree walk
// finds, alone on a line.

#include "Probe.h"

#include "pdf/reader/parser/PdfFile.h"
#include "pdf/reader/parser/PdfPageTree.h"

using namespace tessivo::pdf;

namespace {

int runNpages(const tessivo::probe::Args& args)
{
    const QString path = args.positional[0];
    const QByteArray password = args.password().value_or(QString()).toUtf8();
    TPDFFile file;
    const TPDFOpenStatus st = file.Open(path, &password);
    if (st != TPDFOpenStatus::Ok)
        return tessivo::probe::cannotOpen(path, file.DeviceFailed() ? QStringLiteral("cannot read the file")
                                                                    : QString::fromLatin1(PDFOpenStatusText(st)));
    TPDFCatalog catalog;
    ReadPageTree(file.Document(), catalog);
    if (catalog.PagesInfo.Found == 0 && file.Document().Pages.Number == 0)
        return tessivo::probe::fail(QStringLiteral("%1: no page tree").arg(path));
    tessivo::probe::writeOut(QByteArray::number(catalog.PagesInfo.Found) + "\n");
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"npages", "npages FILE [--password P]", runNpages, 1, 1});

// tessivo-probe npages FILE: the number of page leaves the page-tree walk
// finds, alone on a line; where the walk stopped before the end, the
// pages found so far, and why it stopped on standard error.

#include "ProbePdf.h"

#include <cstdio>

#include "pdf/reader/parser/PdfPageTree.h"

using namespace tessivo::pdf;

namespace {

int runNpages(const tessivo::probe::Args& args)
{
    const QString path = args.positional[0];
    TPDFFile file;
    if (const int code = tessivo::probe::openPdf(args, file); code != tessivo::probe::Ok)
        return code;
    TPDFCatalog catalog;
    ReadPageTree(file.Document(), catalog);
    if (catalog.PagesInfo.Found == 0 && file.Document().Pages.Number == 0)
        return tessivo::probe::fail(QStringLiteral("%1: no page tree").arg(path));
    if (!catalog.PagesInfo.Error.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(QStringLiteral("%1: the walk stopped: %2").arg(path, catalog.PagesInfo.Error)));
    tessivo::probe::writeOut(QByteArray::number(catalog.PagesInfo.Found) + "\n");
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"npages", "npages FILE [--password P]", runNpages, 1, 1});

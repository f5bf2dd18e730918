// tessivo-probe pages FILE: one line per page, "index object generation
// [llx lly urx ury] rotate" (index from 0), the MediaBox and /Rotate after
// inheritance, numbers as %g prints them in the "C" locale; where the walk
// stopped before the end, the pages found so far, and why it stopped on
// standard error.

#include "ProbePdf.h"

#include <cstdio>

#include "pdf/reader/parser/PdfObjectReader.h"
#include "pdf/reader/parser/PdfPageTree.h"


using namespace tessivo::pdf;

namespace {

int runPages(const tessivo::probe::Args& args)
{
    const QString path = args.positional[0];
    TPDFFile file;
    if (const int code = tessivo::probe::openPdf(args, file); code != tessivo::probe::Ok)
        return code;
    TPDFStruct& doc = file.Document();
    TPDFCatalog catalog;
    ReadPageTree(doc, catalog);
    if (catalog.PagesInfo.Found == 0 && doc.Pages.Number == 0)
        return tessivo::probe::fail(QStringLiteral("%1: no page tree").arg(path));
    if (!catalog.PagesInfo.Error.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(QStringLiteral("%1: the walk stopped: %2").arg(path, catalog.PagesInfo.Error)));
    QByteArray out;
    const auto& info = catalog.PagesInfo;
    for (int32_t i = 0; i < info.Found && size_t(i) < info.Items.size(); ++i) {
        const TPDFPageEntry& p = info.Items[size_t(i)];
        TPDFDoubleRect box;
        if (p.MediaBoxIndex >= 0 && size_t(p.MediaBoxIndex) < info.Boxes.size())
            box = info.Boxes[size_t(p.MediaBoxIndex)];
        int32_t gen = 0;
        if (p.ObjectNumber > 0 && size_t(p.ObjectNumber) < doc.Xref.size() && doc.Xref[size_t(p.ObjectNumber)].Second < 0) {
            const int32_t g = ReadObjectHeadGeneration(doc, p.ObjectNumber);
            gen = g >= 0 ? g : 0;
        }
        out += QByteArray::number(i) + ' ' + QByteArray::number(p.ObjectNumber) + ' ' + QByteArray::number(gen)
               + " [" + tessivo::probe::NumberText(box.Left) + ' ' + tessivo::probe::NumberText(box.Bottom) + ' ' + tessivo::probe::NumberText(box.Right) + ' '
               + tessivo::probe::NumberText(box.Top) + "] " + QByteArray::number(p.Rotation) + '\n';
    }
    tessivo::probe::writeOut(out);
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"pages", "pages FILE [--password P]", runPages, 1, 1});

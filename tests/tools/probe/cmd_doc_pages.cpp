// tessivo-probe doc-pages FILE [--password P]: the page list of the engine's
// document, one line per page: "INDEX NUMBER GENERATION [l b r t] [l b r t]
// ROTATE" with the media box, the visible (crop) box and the rotation (0 when
// none) after inheritance; "[]" for a box that is absent. Opened without a
// prompt; exit 2 when the file cannot be opened (a refused password too).

#include "ProbePdf.h"

#include "pdf/engine/objects/PdfDocument.h"


using namespace tessivo::pdf::engine;

namespace {

QByteArray boxText(bool present, const TPDFRectRec& r)
{
    if (!present)
        return "[]";
    return "[" + tessivo::probe::NumberText(r.Left) + ' ' + tessivo::probe::NumberText(r.Bottom) + ' ' + tessivo::probe::NumberText(r.Right) + ' ' +
           tessivo::probe::NumberText(r.Top) + "]";
}

int runDocPages(const tessivo::probe::Args& args)
{
    const QString path = args.positional[0];
    TPDFDocument doc;
    if (const int code = tessivo::probe::openDocument(doc, path, args.password()); code != tessivo::probe::Ok)
        return code;
    QByteArray out;
    for (int32_t i = 0; i < doc.GetPageCount(); ++i) {
        const tessivo::pdf::TPDFObjectRef ref = doc.PagesTree.GetPageRef(i);
        TPDFRectRec media, crop;
        const bool hasMedia = doc.PagesTree.GetPageBox(i, "/MediaBox", media);
        const bool hasCrop = doc.PagesTree.GetPageCropBox(i, crop);
        int32_t rotate = 0;
        if (!GetPagesTreePageRotate(doc.PagesTree, i, rotate))
            rotate = 0;
        out += QByteArray::number(i) + ' ' + QByteArray::number(ref.Number) + ' ' +
               QByteArray::number(ref.Generation) + ' ' + boxText(hasMedia, media) + ' ' + boxText(hasCrop, crop) +
               ' ' + QByteArray::number(rotate) + '\n';
    }
    tessivo::probe::writeOut(out);
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"doc-pages", "doc-pages FILE [--password P]", runDocPages, 1, 1});

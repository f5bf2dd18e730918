// tessivo-probe labels FILE [--password P]: the page label of every page of
// FILE as the engine's page tree gives it, one line per page:
// INDEX (from 0) TAB LABEL (UTF-8). A page without a label (a range with
// neither prefix nor style) gives an empty LABEL. Exit 2 when FILE cannot be
// opened.

#include "ProbePdf.h"

#include "pdf/engine/objects/PdfDocument.h"

using namespace tessivo::pdf::engine;

namespace {

int runLabels(const tessivo::probe::Args& args)
{
    const QString path = args.positional[0];
    TPDFDocument document;
    if (const int code = tessivo::probe::openDocument(document, path, args.password()); code != tessivo::probe::Ok)
        return code;
    QByteArray out;
    QString label;
    for (int32_t i = 0; i < document.GetPageCount(); ++i) {
        document.PagesTree.GetPageLabel(i, label);
        out += QByteArray::number(i) + '\t' + label.toUtf8() + '\n';
    }
    tessivo::probe::writeOut(out);
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"labels", "labels FILE [--password P]", runLabels, 1, 1});

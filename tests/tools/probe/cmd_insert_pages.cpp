// tessivo-probe insert-pages TARGET SRC PAGE [--after] [--out OUT] [--backup]
// [--keep-times] [--password P] [--source-password Q]: every page of SRC
// inserted before (with --after: after) page PAGE (from 1) of TARGET, as an
// incremental update of TARGET committed to OUT (default TARGET): with
// --backup TARGET is kept under its ".bak" name, with --keep-times the result
// has TARGET's times. P opens TARGET, Q opens SRC. File errors are asked
// about with the file-error prompt. Standard output: "INDEX NUMBER" per
// inserted page (from 1, in SRC's order). Exit 2 when TARGET or SRC cannot be
// opened, 1 (with the prompt's line, or why) when nothing was committed.

#include "ProbePdf.h"

#include "pdf/engine/newdoc/NewPDFDocument.h"

using namespace tessivo;
using namespace tessivo::pdf;
using namespace tessivo::pdf::engine;

namespace {

int runInsertPages(const tessivo::probe::Args& args)
{
    const QString target = args.positional[0];
    const QString src = args.positional[1];
    bool ok = false;
    const int page = args.positional[2].toInt(&ok);
    if (!ok || page < 1)
        return tessivo::probe::fail(QStringLiteral("PAGE must be a page number from 1"));
    TDocOpenParams params;
    params.NoPrompt = 1;
    const auto password = args.password();
    const auto sourcePassword = args.value("source-password");
    {
        TPDFDocument check;
        if (const int code = tessivo::probe::openDocument(check, target, password); code != tessivo::probe::Ok)
            return code;
    }
    TPDFDocument source;
    if (const int code = tessivo::probe::openDocument(source, src, sourcePassword); code != tessivo::probe::Ok)
        return code;

    TNewPDFDocument w;
    if (!w.BeginInsertUpdate(target, &source, params, page - 1, password ? &*password : nullptr))
        return tessivo::probe::fail(target + QStringLiteral(": ") + w.LastError);
    QByteArray listing;
    for (int32_t i = 0; i < source.GetPageCount(); ++i) {
        if (!w.CopyPage(i, nullptr))
            return tessivo::probe::fail(src + QStringLiteral(": ") + w.LastError);
        listing += QByteArray::number(w.PageCount) + ' ' + QByteArray::number(w.Kids.back()) + '\n';
    }
    QString log;
    const TFileErrorEvent onError = [&log](uint8_t kind, const QString& message, bool renameAllowed,
                                           uint8_t& action, QString& fileName) {
        action = AskFileErrorAction(kind, message, fileName, renameAllowed, &log,
                                    QStringLiteral("PDF files (*.pdf)|*.pdf"), 1, 1);
    };
    if (!w.FinishInsertUpdate(args.value("out").value_or(QString()), args.has("backup"), onError,
                              args.has("keep-times"), args.has("after"), page - 1))
        return tessivo::probe::fail(!log.trimmed().isEmpty() ? log.trimmed() : target + QStringLiteral(": ") + w.LastError);
    tessivo::probe::writeOut(listing);
    return tessivo::probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"insert-pages",
                       "insert-pages TARGET SRC PAGE [--after] [--out OUT] [--backup] [--keep-times] "
                       "[--password P] [--source-password Q]",
                       runInsertPages, 3, 3, {"out", "source-password"}});

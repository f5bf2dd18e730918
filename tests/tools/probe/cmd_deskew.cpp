// deskew FILE [OUT] [--pages LIST] [--keep-size] [--password P]
//   measures the pages (LIST from 1, such as 1,3-5; every page without it)
//   and turns those measured with enough confidence, as an update of FILE,
//   or of OUT, a copy of FILE (OUT is removed again when the run fails).
//   One line per measured page {"page","angle","confidence","corrected"}
//   (with "note" where a measured page was left as it was, "measured":false
//   where no skew was found), then {"changed":b}.
// skew FILE PAGE [--password P]
//   the measurement alone: {"angle","confidence"}; exit 1 when none is found.
// textutils find FILE PAGE TEXT [--password P]
//   TEXT as a whole word with its case: {"found":b,"left","top","right",
//   "bottom"} in page space, y upwards.
// textutils pages FILE [--password P]
//   {"pages":N}, the page count of the engine's document.

#include "Probe.h"

#include "imaging/leptonica/LeptonicaBinding.h"
#include "imaging/pdfium/PdfiumPageRender.h"
#include "pdf/engine/deskew/PdfAutoDeskew.h"
#include "pdf/engine/pdfium/PdfiumDocumentObject.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

using namespace tessivo;
using namespace tessivo::probe;

namespace {

using tessivo::pdf::engine::TDeskewMeasure;
using tessivo::pdf::engine::TDeskewPageResult;
using tessivo::pdf::engine::TDocOpenParams;
using tessivo::pdf::engine::TPDFAutoDeskew;
using tessivo::pdf::engine::TPDFiumDocumentObject;
using tessivo::pdf::engine::TPDFiumTextUtils;

int loadLeptonica()
{
    if (!imaging::LoadLeptonicaLibrary(QString()))
        return fail(QStringLiteral("Leptonica cannot be loaded (%1)").arg(imaging::LeptonicaLibraryName));
    return Ok;
}

// A page number from 1 as an index from 0; false when it is none.
bool pageArgument(const QString& text, int32_t& index)
{
    bool ok = false;
    const int page = text.toInt(&ok);
    index = page - 1;
    return ok && page >= 1;
}

int runDeskew(const Args& a)
{
    const QString file = a.positional[0];
    std::vector<int32_t> pages;
    if (!parsePageList(a.value("pages").value_or(QString()), pages))
        return fail(QStringLiteral("--pages must be like 5,2 or 1-3"));
    if (const int code = loadLeptonica(); code != Ok)
        return code;
    if (!QFileInfo(file).isFile())
        return cannotOpen(file, QStringLiteral("no such file"));
    QString target = file;
    if (a.positional.size() > 1) {
        target = a.positional[1];
        if (QFile::exists(target) && !QFile::remove(target))
            return fail(target + QStringLiteral(" cannot be replaced"));
        if (!QFile::copy(file, target))
            return fail(QStringLiteral("cannot copy the file to ") + target);
    }
    TDocOpenParams params;
    params.NoPrompt = 1;
    TPDFAutoDeskew deskew(params);
    if (const auto password = a.password())
        deskew.Password = *password;
    const bool done = deskew.DeskewFile(target, pages, a.has("keep-size"));
    if (!done) {
        if (target != file)
            QFile::remove(target);
        if (deskew.CannotOpen)
            return cannotOpen(file, deskew.LastError);
        return fail(deskew.LastError.isEmpty() ? QStringLiteral("the deskew failed") : deskew.LastError);
    }
    for (const TDeskewPageResult& r : deskew.Results) {
        QJsonObject line{{"page", r.Page + 1},
                         {"angle", double(r.Angle)},
                         {"confidence", double(r.Confidence)},
                         {"corrected", r.Corrected}};
        if (!r.Measured)
            line["measured"] = false;
        if (!r.Note.isEmpty())
            line["note"] = r.Note;
        printJson(line);
    }
    printJson({{"changed", deskew.Changed}});
    return Ok;
}

int runSkew(const Args& a)
{
    const QString file = a.positional[0];
    int32_t page = 0;
    if (!pageArgument(a.positional[1], page))
        return fail(QStringLiteral("PAGE must be a page number from 1"));
    if (const int code = loadLeptonica(); code != Ok)
        return code;
    imaging::TpdfiumPageRender render;
    if (!render.LoadFromFile(file, a.password().value_or(QString())))
        return cannotOpen(file, render.LastErrorText());
    if (page >= render.PageCount())
        return fail(QStringLiteral("the document has no page %1").arg(page + 1));
    const TDeskewMeasure m = tessivo::pdf::engine::MeasurePageSkew(render, page);
    if (!m.Rendered)
        return fail(QStringLiteral("page %1 cannot be drawn: %2").arg(page + 1).arg(m.Why));
    if (!m.Measured)
        return fail(QStringLiteral("no skew was found on page %1").arg(page + 1));
    printJson({{"angle", double(m.Angle)}, {"confidence", double(m.Confidence)}});
    return Ok;
}

int runTextUtils(const Args& a)
{
    const QString verb = a.positional[0];
    const QByteArray password = a.password().value_or(QString()).toUtf8();
    if (verb == QLatin1String("pages") && a.positional.size() == 2) {
        TPDFiumDocumentObject document;
        if (!document.OpenFile(a.positional[1], password))
            return cannotOpen(a.positional[1], document.LastErrorText());
        printJson({{"pages", document.PageCount()}});
        return Ok;
    }
    if (verb == QLatin1String("find") && a.positional.size() == 4) {
        int32_t page = 0;
        if (!pageArgument(a.positional[2], page))
            return fail(QStringLiteral("PAGE must be a page number from 1"));
        TPDFiumTextUtils text;
        if (!text.OpenFile(a.positional[1], password))
            return cannotOpen(a.positional[1], text.Document()->LastErrorText());
        if (page >= text.Document()->PageCount())
            return fail(QStringLiteral("the document has no page %1").arg(page + 1));
        float left = 0, top = 0, right = 0, bottom = 0;
        const bool found = text.FindText(a.positional[3], page, left, top, right, bottom);
        printJson({{"found", found},
                   {"left", double(left)},
                   {"top", double(top)},
                   {"right", double(right)},
                   {"bottom", double(bottom)}});
        return Ok;
    }
    return fail("usage: textutils find FILE PAGE TEXT | textutils pages FILE");
}

} // namespace

TESSIVO_PROBE_COMMAND({"deskew", "deskew FILE [OUT] [--pages LIST] [--keep-size] [--password P]", runDeskew, 1, 2,
                       {"pages"}});
TESSIVO_PROBE_COMMAND({"skew", "skew FILE PAGE [--password P]", runSkew, 2, 2});
TESSIVO_PROBE_COMMAND({"textutils", "textutils find FILE PAGE TEXT | textutils pages FILE [--password P]",
                       runTextUtils, 2, 4});

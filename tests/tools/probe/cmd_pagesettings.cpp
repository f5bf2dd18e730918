// Page boxes and rotation as one update.
//
// tessivo-probe pagesettings IN OUT [--page N [--box NAME=L,B,R,T]... [--rotate R]]... [--backup] [--keep-times]
//     [--discard] [--password P]
//   each --box and --rotate applies to the --page before it (pages from 1); an empty OUT or IN's own name appends
//   to IN. --discard drops the open update instead of ending it. One JSON line {"written":[page numbers]}.
// Exit 0 done; 1 failure (one line on standard error); 2 not a readable PDF.

#include "Probe.h"
#include "ProbePdf.h"

#include "pdf/engine/docsettings/PdfPageSettings.h"

#include <QJsonArray>


using namespace tessivo;
using namespace tessivo::probe;
using namespace tessivo::pdf::engine;

namespace {

// "NAME=L,B,R,T" into the configuration; false when it is none.
bool parseBox(const QString& text, TPDFPageCfg& cfg)
{
    const int eq = text.indexOf(u'=');
    TPDFRectRec rect;
    if (eq <= 0 || !parseRect(text.mid(eq + 1), rect))
        return false;
    const QByteArray key = "/" + text.left(eq).toLatin1();
    for (size_t i = 0; i < PDFPageBoxKeys().size(); ++i)
        if (key == PDFPageBoxKeys()[i]) {
            cfg.Boxes[i] = rect;
            return true;
        }
    return false;
}

int runPageSettings(const Args& args)
{
    const QString in = args.positional.value(0), out = args.positional.value(1);
    std::vector<std::pair<int32_t, TPDFPageCfg>> pages;
    for (const auto& [name, value] : args.ordered) {
        if (name == QLatin1String("page")) {
            bool ok = false;
            const int n = value.toInt(&ok);
            if (!ok || n < 1)
                return fail(QStringLiteral("--page takes a page number from 1"));
            pages.emplace_back(n - 1, TPDFPageCfg{});
        } else if (name == QLatin1String("box") || name == QLatin1String("rotate")) {
            if (pages.empty())
                return fail(QStringLiteral("--box and --rotate follow a --page"));
            TPDFPageCfg& cfg = pages.back().second;
            bool ok = name == QLatin1String("box") ? parseBox(value, cfg) : false;
            if (name == QLatin1String("rotate"))
                cfg.PageRotate = value.toInt(&ok);
            if (!ok)
                return fail(QStringLiteral("not a box or rotation: ") + value);
        }
    }
    TDocOpenParams params;
    params.NoPrompt = 1;
    TPDFSetPageSettings settings(params);
    settings.Password = args.password().value_or(QString());
    if (!settings.BeginUpdate(in))
        return cannotOpen(in, settings.LastError);
    for (const auto& [index, cfg] : pages)
        if (!settings.SetPageSettings(index, &cfg))
            return fail(QStringLiteral("page %1 not set%2")
                            .arg(index + 1)
                            .arg(settings.LastError.isEmpty() ? QString() : QStringLiteral(": ") + settings.LastError));
    QJsonArray written;
    if (!args.has("discard")) {
        if (!settings.EndUpdate(out, args.has("backup"), args.has("keep-times")))
            return fail(in + QStringLiteral(": not written: ") + settings.LastError);
        for (int32_t index : settings.WrittenPages)
            written.append(index + 1);
    }
    QJsonObject o;
    o["written"] = written;
    printJson(o);
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"pagesettings",
                       "pagesettings IN OUT [--page N [--box NAME=L,B,R,T]... [--rotate R]]... [--backup] "
                       "[--keep-times] [--discard] [--password P]",
                       runPageSettings, 2, 2, {"page", "box", "rotate"}});

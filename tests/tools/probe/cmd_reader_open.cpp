// Documents opened and pages rendered through the reader's handlers, as the
// reader's form does it, whatever kind of document the file is (one JSON
// line per record; exit 0, 1 bad arguments, 2 a failure named on standard
// error):
//   reader-open FILE [--password P]... [--stream] [--stream-thread]
//     The first --password goes with the open, each further one answers one
//     round of the password panel. Prints {"notice":"loading"} when the
//     handler says so, {"try":K,"error":N} per failed round, then
//     {"open":true|false,"pages":N,"error":N,"message"}. --stream opens from
//     a stream over the file; --stream-thread keeps the window thread from
//     serving anything until the worker has finished the open.
//   render-task FILE -p N (-r DPI | --zoom PCT) OUT.png [--password P]... [--stream] [--stream-thread]
//               [--rotate D] [--cancel-after MS]
//     One rendering of page N (from 1) at the size the page view asks for
//     (100% zoom is 96 dpi), through the handler's worker; with
//     --cancel-after the handler cancels everything after MS. The page as
//     drawn goes to OUT.png when shown. Prints
//     {"page","width","height","status":"shown|failed|cancelled","ms","cancelMs","liveBitmaps"},
//     cancelMs being how long the worker took to leave the cancelled work,
//     liveBitmaps the PDF renderings still held once everything settled.

#include "Probe.h"
#include "ReaderSession.h"

#include "reader/framework/DocPage.h"
#include "reader/pdf/PdfDocumentHandler.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <cmath>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

QString noticeName(int kind)
{
    switch (kind) {
    case 1:
        return QStringLiteral("loading");
    case 3:
        return QStringLiteral("action");
    case 4:
        return QStringLiteral("link");
    default:
        return QString::number(kind);
    }
}

int runReaderOpen(const probe::Args& args)
{
    probe::TReaderSession session;
    session.OnNotice = [](int kind) { probe::printJson({{"notice", noticeName(kind)}}); };
    session.OnRound = [](int round, int error) { probe::printJson({{"try", round}, {"error", error}}); };
    QString error;
    if (!session.Open(args.positional[0], args.values(QStringLiteral("password")), args.has(QStringLiteral("stream")),
                      args.has(QStringLiteral("stream-thread")), error))
        return probe::fail(error, 2);
    TDocumentRenderHandler* handler = session.Handler();
    const bool open = handler && handler->Loaded;
    probe::printJson({{"open", open},
                      {"pages", open ? handler->GetPageCount() : 0},
                      {"error", session.OpenError()},
                      {"message", open ? QString() : session.OpenErrorText()}});
    return probe::Ok;
}

int runRenderTask(const probe::Args& args)
{
    bool ok = false;
    const int pageNumber = args.value(QStringLiteral("p")).value_or(QString()).toInt(&ok);
    if (!ok || pageNumber < 1)
        return probe::fail(QStringLiteral("-p N: a page number from 1"), 1);
    double dpi = 0;
    if (auto r = args.value(QStringLiteral("r")))
        dpi = r->toDouble(&ok);
    else if (auto zoom = args.value(QStringLiteral("zoom")))
        dpi = zoom->toDouble(&ok) * 96.0 / 100.0;
    else
        ok = false;
    if (!ok || !(dpi > 0 && dpi <= 4800))
        return probe::fail(QStringLiteral("-r DPI or --zoom PCT is needed"), 1);
    int rotation = 0;
    if (auto r = args.value(QStringLiteral("rotate"))) {
        rotation = r->toInt(&ok);
        if (!ok || rotation % 90 != 0)
            return probe::fail(QStringLiteral("--rotate takes a multiple of 90"), 1);
    }
    int cancelAfter = -1;
    if (auto c = args.value(QStringLiteral("cancel-after"))) {
        cancelAfter = c->toInt(&ok);
        if (!ok || cancelAfter < 0)
            return probe::fail(QStringLiteral("--cancel-after takes milliseconds"), 1);
    }

    probe::TReaderSession session;
    QString error;
    if (!session.Open(args.positional[0], args.values(QStringLiteral("password")), args.has(QStringLiteral("stream")),
                      args.has(QStringLiteral("stream-thread")), error))
        return probe::fail(error, 2);
    TDocumentRenderHandler* handler = session.Handler();
    if (!handler || !handler->Loaded)
        return probe::fail(QStringLiteral("The document cannot be opened: %1").arg(session.OpenErrorText()), 2);
    IGenericPage* generic = handler->GetPage(pageNumber - 1);
    if (!generic)
        return probe::fail(QStringLiteral("The document has no page %1").arg(pageNumber), 2);
    TDocPage* page = generic->GetObject();
    if (rotation != 0)
        handler->SetRotation(-1, rotation);
    // Page units per inch; pictures count pixels, shown 1:1 at 100%.
    const double unitsPerInch = handler->GetResolution() > 0 ? handler->GetResolution() : 96.0;
    const double scale = dpi / unitsPerInch;
    const QSize size(std::max(1, int(std::lround(page->GetWidth() * scale))),
                     std::max(1, int(std::lround(page->GetHeight() * scale))));
    const QRect rect(QPoint(0, 0), size);

    QElapsedTimer clock;
    clock.start();
    page->Prefetch(rect);
    const auto settled = [&] { return page->GetRenderState() != 1; };
    QString status;
    qint64 cancelMs = -1;
    if (cancelAfter >= 0 && !session.ServeUntil(settled, cancelAfter)) {
        QElapsedTimer cancelClock;
        cancelClock.start();
        handler->CancelAll();
        if (!session.ServeUntil([&] { return !handler->RunningTask(); }, 600000))
            return probe::fail(QStringLiteral("The cancelled rendering did not stop"), 2);
        cancelMs = cancelClock.elapsed();
        status = QStringLiteral("cancelled");
    } else if (!session.ServeUntil(settled, 600000)) {
        return probe::fail(QStringLiteral("The rendering did not finish"), 2);
    }
    const qint64 ms = clock.elapsed();
    if (status.isEmpty())
        status = page->HasRendering() && page->RenderingSize() == size ? QStringLiteral("shown")
                                                                        : QStringLiteral("failed");
    if (status == QLatin1String("shown")) {
        QImage out(size, QImage::Format_RGB32);
        out.fill(Qt::white);
        {
            QPainter painter(&out);
            int pending = 0;
            generic->Draw(painter, rect, pending);
        }
        if (!out.save(args.positional[1], "PNG"))
            return probe::fail(QStringLiteral("%1 cannot be written").arg(args.positional[1]), 2);
    }
    // Whatever the worker still frees is freed before the count.
    session.ServeUntil([&] { return handler->WorkSettled(); }, 60000);
    QJsonObject result{{"page", pageNumber},  {"width", size.width()}, {"height", size.height()},
                       {"status", status},    {"ms", double(ms)},      {"cancelMs", double(cancelMs)}};
    if (dynamic_cast<TPDFDocumentHandler*>(handler))
        result.insert(QStringLiteral("liveBitmaps"), TPDFDocumentHandler::LiveBitmaps());
    probe::printJson(result);
    return probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"reader-open", "reader-open FILE [--password P]... [--stream] [--stream-thread]", runReaderOpen,
                       1, 1, {}, true});
TESSIVO_PROBE_COMMAND({"render-task",
                       "render-task FILE -p N (-r DPI | --zoom PCT) OUT.png [--password P]... [--stream] "
                       "[--stream-thread] [--rotate D] [--cancel-after MS]",
                       runRenderTask, 2, 2, {"p", "r", "zoom", "rotate", "cancel-after"}, true});

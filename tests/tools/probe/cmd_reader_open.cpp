// Documents opened and pages rendered through the reader's handlers, as the
// reader's form does it, whatever kind of document the file is (one JSON
// line per record; exit 0, 1 bad arguments, 2 a failure named on standard
// error):
//   reader-open FILE [--password P]... [--stream] [--stream-thread] [--close-after MS]
//     The first --password goes with the open, each further one answers one
//     round of the password panel. Prints {"notice":"loading"} when the
//     handler says so, {"try":K,"error":N} per failed round, then
//     {"open":true|false,"pages":N,"error":N,"message"}. --stream opens from
//     a stream over the file; --stream-thread keeps the window thread from
//     serving anything until the worker has finished the open. --close-after
//     closes the document MS milliseconds after the open was asked for,
//     whether it finished or not, and prints {"closed":true,"closeMs"} (how
//     long Close took) instead.
//   render-task FILE -p N (-r DPI | --zoom PCT | --width W) OUT.png [--password P]... [--stream]
//               [--stream-thread] [--rotate D] [--cancel-after MS]
//     One rendering of page N (from 1) at the size the page view asks for
//     (100% zoom is 96 dpi, a picture's own pixels; --width gives the width,
//     the height following the page), through the handler's worker; with
//     --cancel-after the handler cancels everything after MS. The page as
//     drawn goes to OUT.png when shown. Prints one record per pass of the
//     rendering that reaches the window thread (a picture's quick preview,
//     then the full rendering), the last one for the full pass or the cancel:
//     {"pass":"preview|full","page","width","height","status":"shown|failed|cancelled",
//      "state","message","ms","cancelMs","liveBitmaps"}, state being the
//     page's render state after the pass, message why it failed, cancelMs how
//     long the worker took to leave the cancelled work, liveBitmaps (PDF) the
//     renderings still held once everything settled. A failed rendering also
//     names its cause on standard error and ends with exit code 1.
//   reader-pages FILE [--stream]
//     {"kind","pages","open","error"}, then {"index","width","height",
//     "sizeUnknown"} per page (sizeUnknown: a comic page shown at the first
//     page's size until it is decoded), then {"after":[[w,h],...],
//     "layoutChanged"}: the sizes once every page was rendered at 256 pixels
//     wide, and whether the view was told to lay its pages out again.

#include "Probe.h"
#include "ReaderSession.h"

#include "reader/framework/DocPage.h"
#include "reader/pdf/PdfDocumentHandler.h"
#include "reader/pictures/PictureDocuments.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QPainter>
#include <cmath>
#include <set>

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
    if (auto closeAfter = args.value(QStringLiteral("close-after"))) {
        bool ok = false;
        const int ms = closeAfter->toInt(&ok);
        if (!ok || ms < 0)
            return probe::fail(QStringLiteral("--close-after takes milliseconds"), 1);
        if (!session.Documents.OpenDocument(args.positional[0], {}, false, nullptr, true, 0, 0, &error))
            return probe::fail(error, 2);
        QElapsedTimer clock;
        clock.start();
        probe::TReaderSession::ServeUntil([&] { return clock.elapsed() >= ms; }, ms + 1000);
        QElapsedTimer closing;
        closing.start();
        session.Handler()->Close();
        probe::printJson({{"closed", true}, {"closeMs", double(closing.elapsed())}});
        return probe::Ok;
    }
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

// Watches the renderings of the handler that reach the window thread; told
// after the documents took them.
void watchRenderings(TDocumentRenderHandler& handler, const std::function<void(const TWorkTaskPtr&)>& arrived)
{
    auto process = handler.OnTasksDone;
    handler.OnTasksDone = [process, arrived](TTaskList& done) {
        const TTaskList tasks = done;
        process(done);
        for (const TWorkTaskPtr& task : tasks)
            if (task->Kind == tkRender)
                arrived(task);
    };
}

// A task that went back into the queue for its page makes another pass.
bool queuedAgain(TDocumentRenderHandler& handler, const TWorkTaskPtr& task)
{
    std::lock_guard<TQueueLock> lock(handler.QueueLock());
    return task->Page && task->Page->PendingTask == task;
}

int runRenderTask(const probe::Args& args)
{
    bool ok = false;
    const int pageNumber = args.value(QStringLiteral("p")).value_or(QString()).toInt(&ok);
    if (!ok || pageNumber < 1)
        return probe::fail(QStringLiteral("-p N: a page number from 1"), 1);
    double dpi = 0, width = 0;
    if (auto r = args.value(QStringLiteral("r")))
        dpi = r->toDouble(&ok);
    else if (auto zoom = args.value(QStringLiteral("zoom")))
        dpi = zoom->toDouble(&ok) * 96.0 / 100.0;
    else if (auto w = args.value(QStringLiteral("width")))
        width = w->toDouble(&ok);
    else
        ok = false;
    if (!ok || !((dpi > 0 && dpi <= 4800) || (width >= 1 && width <= 100000)))
        return probe::fail(QStringLiteral("-r DPI, --zoom PCT or --width W is needed"), 1);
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
    const double scale = width > 0 ? width / page->GetWidth() : dpi / unitsPerInch;
    const QSize size(std::max(1, int(std::lround(page->GetWidth() * scale))),
                     std::max(1, int(std::lround(page->GetHeight() * scale))));
    const QRect rect(QPoint(0, 0), size);

    if (qint64(size.width()) * size.height() > (qint64(1) << 28))
        return probe::fail(QStringLiteral("%1 x %2 pixels is too large").arg(size.width()).arg(size.height()), 1);

    QElapsedTimer clock;
    clock.start();
    bool finished = false, failed = false;
    QString message;
    watchRenderings(*handler, [&](const TWorkTaskPtr& task) {
        if (task->Page != page || finished)
            return;
        if (queuedAgain(*handler, task)) {
            probe::printJson({{"pass", "preview"},
                              {"page", pageNumber},
                              {"width", size.width()},
                              {"height", size.height()},
                              {"status", "shown"},
                              {"state", generic->GetRenderState()},
                              {"ms", double(clock.elapsed())}});
            return;
        }
        finished = true;
        failed = task->Failed;
        message = task->ErrorText;
    });
    page->Prefetch(rect);
    QString status;
    qint64 cancelMs = -1;
    const auto settled = [&] { return finished; };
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
        status = !failed && page->HasRendering() && page->RenderingSize() == size ? QStringLiteral("shown")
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
    QJsonObject result{{"pass", "full"},
                       {"page", pageNumber},
                       {"width", size.width()},
                       {"height", size.height()},
                       {"status", status},
                       {"state", generic->GetRenderState()},
                       {"message", message},
                       {"ms", double(ms)},
                       {"cancelMs", double(cancelMs)}};
    if (dynamic_cast<TPDFDocumentHandler*>(handler))
        result.insert(QStringLiteral("liveBitmaps"), TPDFDocumentHandler::LiveBitmaps());
    probe::printJson(result);
    if (status == QLatin1String("failed"))
        return probe::fail(QStringLiteral("Page %1 of %2: %3")
                               .arg(pageNumber)
                               .arg(args.positional[0],
                                    message.isEmpty() ? QStringLiteral("it failed without a reason") : message));
    return probe::Ok;
}

int runReaderPages(const probe::Args& args)
{
    const QString file = args.positional[0];
    const QString kind = HandlerKindName(GetHandlerClassForFile(file));
    probe::TReaderSession session;
    QString error;
    if (!session.Open(file, {}, args.has(QStringLiteral("stream")), false, error))
        return probe::fail(error, 2);
    TDocumentRenderHandler& handler = *session.Handler();
    const bool open = handler.Loaded;
    const int count = open ? handler.GetPageCount() : 0;
    probe::printJson(
        {{"kind", kind}, {"pages", count}, {"open", open}, {"error", open ? QString() : session.OpenErrorText()}});
    if (!open)
        return probe::Ok;
    auto* pictures = dynamic_cast<TTIFDocumentHandler*>(&handler);
    for (int i = 0; i < count; ++i) {
        IGenericPage* page = handler.GetPage(i);
        const bool unknown = pictures && pictures->Page(i) && pictures->Page(i)->SizeUnknown;
        probe::printJson(
            {{"index", i}, {"width", page->GetWidth()}, {"height", page->GetHeight()}, {"sizeUnknown", unknown}});
    }
    TDocPage* waiting = nullptr;
    watchRenderings(handler, [&](const TWorkTaskPtr& task) {
        if (task->Page == waiting && !queuedAgain(handler, task))
            waiting = nullptr;
    });
    for (int i = 0; i < count; ++i) {
        IGenericPage* page = handler.GetPage(i);
        const int height = std::max(1, int(std::lround(256.0 * page->GetHeight() / std::max(1, page->GetWidth()))));
        waiting = page->GetObject();
        if (!waiting->RequestRendering(QRect(0, 0, 256, height)))
            waiting = nullptr;
        // One page at a time: the pages stay within the render budget.
        if (!session.ServeUntil([&] { return waiting == nullptr; }, 600000))
            return probe::fail(QStringLiteral("The rendering of page %1 did not finish").arg(i + 1), 2);
        page->ReleaseRendering();
    }
    QJsonArray after;
    for (int i = 0; i < count; ++i) {
        IGenericPage* page = handler.GetPage(i);
        after.append(QJsonArray{page->GetWidth(), page->GetHeight()});
    }
    probe::printJson({{"after", after}, {"layoutChanged", session.View.LayoutChanged}});
    return probe::Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"reader-open",
                       "reader-open FILE [--password P]... [--stream] [--stream-thread] [--close-after MS]",
                       runReaderOpen, 1, 1, {"close-after"}, true});
TESSIVO_PROBE_COMMAND({"render-task",
                       "render-task FILE -p N (-r DPI | --zoom PCT | --width W) OUT.png [--password P]... [--stream] "
                       "[--stream-thread] [--rotate D] [--cancel-after MS]",
                       runRenderTask, 2, 2, {"p", "r", "zoom", "width", "rotate", "cancel-after"}, true});
TESSIVO_PROBE_COMMAND({"reader-pages", "reader-pages FILE [--stream]", runReaderPages, 1, 1, {}, true});

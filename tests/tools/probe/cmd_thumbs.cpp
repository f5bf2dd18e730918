// tessivo-probe thumbs FILE [--pages] [--size S] [--password P] [--stop-after MS]
//     The thumbnail thread alone on FILE's image source (its pages rendered
//     with --pages), thumbnails of side S (default 96), the window's count
//     rule (the pages, or a third of the candidates up to 100, then 10 more
//     each time). One JSON line per thumbnail, in arrival order:
//     {"index":i,"number":n,"caption":"...","rect":[x,y,w,h]} (i the
//     thumbnail's place, n the image number, rect where the image lies in
//     the thumbnail), then {"done":N,"counts":[…],"dropped":b}: the images
//     decoded, the item counts announced in order, and whether the thread
//     let go of its source (it does when it found no image). --stop-after
//     stops the thread after MS ms as the window does when it closes.
//     --write DIR also writes each thumbnail as DIR/<n>.png.
// Exit 2 when no source is made for FILE or it is not ready; 3 when the
// password is missing or wrong.

#include "Probe.h"

#include "tools/extractimages/GetImagesThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>

using namespace tessivo::extractimages;
using namespace tessivo::imaging;
using namespace tessivo::probe;

namespace {

int runThumbs(const Args& args)
{
    const QString file = args.positional[0];
    const bool pages = args.has("pages");
    std::shared_ptr<TImagesDecoder> source(CreateImagesDecoder(file, QString(), true, pages));
    if (!source)
        return cannotOpen(file, QStringLiteral("no image source is made for it"));
    if (!source->Ready)
        return cannotOpen(file, source->NotReadyText);
    bool unsupported = false;
    if (!source->CanExtract(args.value("password").value_or(QString()), unsupported))
        return fail(QStringLiteral("%1: the file needs a password it was not given").arg(file), 3);
    const int size = args.value("size").value_or(QStringLiteral("96")).toInt();
    if (size < 1 || size > 4000)
        return fail(QStringLiteral("--size takes 1 .. 4000"));
    const QString writeDir = args.value("write").value_or(QString());

    auto* thread = new TGetImagesThread(source, std::make_shared<QRecursiveMutex>(), false, Qt::white, size);
    thread->CountRule = [pages](int announced, int total) {
        if (announced == 0)
            return pages ? total : std::min(100, std::max(1, total / 3));
        return announced + 10;
    };
    source.reset();
    QJsonArray counts;
    int arrived = 0;
    int done = -1;
    QEventLoop loop;
    QObject::connect(thread, &TGetImagesThread::OnCount, &loop, [&](int announced, int) { counts.append(announced); });
    QObject::connect(thread, &TGetImagesThread::OnThumbnail, &loop,
                     [&](const QImage& thumb, const QString& info, int, int index, const QRect& placed) {
                         if (!writeDir.isEmpty())
                             thumb.save(QStringLiteral("%1/%2.png").arg(writeDir).arg(index), "PNG");
                         printJson({{"index", arrived++},
                                    {"number", index},
                                    {"caption", info},
                                    {"rect", QJsonArray{placed.x(), placed.y(), placed.width(), placed.height()}}});
                     });
    QObject::connect(thread, &TGetImagesThread::OnDone, &loop, [&](int decoded) { done = decoded; });
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    bool timedOut = false;
    if (const auto ms = args.value("stop-after")) {
        QTimer::singleShot(ms->toInt(), &loop, [&] {
            thread->Terminate();
            if (thread->WaitForEnd(true) == WaitTimedOut) {
                timedOut = true;
                loop.quit();
            }
        });
    }
    thread->start();
    loop.exec();
    // The queued calls still on their way arrive before the summary.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    const bool dropped = !thread->Decoder();
    if (timedOut)
        thread->Abandon();
    else
        delete thread;
    printJson({{"done", done}, {"counts", counts}, {"dropped", dropped}});
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"thumbs", "thumbs FILE [--pages] [--size S] [--password P] [--stop-after MS] [--write DIR]",
                       runThumbs, 1, 1, {"size", "password", "stop-after", "write"}, true});

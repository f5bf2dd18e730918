// tessivo-probe thumbpool FILE... [--size W H] [--page N] [--cache DIR] [--key K]
//                         [--out DIR] [--cancel I]... [--clear-after N] [--hold-workers]
// The thumbnail pool in process: one task per FILE, queued in order (W x H
// default 256 x 256, page N default 0; with --cache DIR the cache in DIR and
// the key K, by default the reader's key of the file and page). --cancel I
// cancels the I-th task (from 0) once all are queued; --clear-after N clears
// the pool after N completions; --hold-workers keeps the workers from
// starting until every task is queued. Prints one JSON line per completion,
// in arrival order; with --out writes the n-th file's thumbnail as n.png.
// tessivo-probe thumbpool class W: the class digit of width W, or "none".
// tessivo-probe thumbpool delete DIR KEY: deletes the key's entries.
//
// tessivo-probe thumblist W H FILE... [--out DIR]
// The self-filling image list: asks for every file twice, waits until each
// is done or failed, prints {"file","index"} per file in first-request
// order and writes list image i as i.png.

#include "Probe.h"

#include "shellsvc/thumbpool/ThumbnailPool.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

using namespace tessivo::probe;
using namespace tessivo::shellsvc;

namespace {

bool wholeNumber(const QString& text, int& value, int min)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= min;
}

int runPool(const Args& args)
{
    const QStringList& pos = args.positional;
    if (pos[0] == QLatin1String("class") && pos.size() == 2) {
        int width = 0;
        if (!wholeNumber(pos[1], width, 0))
            return fail(QStringLiteral("class takes a width"));
        const QString digit = ThumbnailSizeClass(width);
        writeOut((digit.isEmpty() ? QStringLiteral("none") : digit) + QLatin1Char('\n'));
        return Ok;
    }
    if (pos[0] == QLatin1String("delete") && pos.size() == 3) {
        try {
            TThumbnailCache(pos[1]).DeleteEntry(pos[2]);
        } catch (const EStructuredStorage& e) {
            return fail(e.Message());
        }
        return Ok;
    }
    int width = 256, height = 256, page = 0, clearAfter = -1;
    QStringList files = pos;
    if (args.has(QStringLiteral("size"))) {
        // --size takes two words; the option parser keeps the first, the
        // second is read from the command line and taken out of the files.
        const QStringList words = QCoreApplication::arguments();
        const int at = int(words.indexOf(QStringLiteral("--size")));
        if (at < 0 || at + 2 >= words.size() || !wholeNumber(words[at + 1], width, 1) ||
            !wholeNumber(words[at + 2], height, 1) || !files.removeOne(words[at + 2]))
            return fail(QStringLiteral("--size takes W H"));
    }
    if (files.isEmpty())
        return fail(QStringLiteral("no FILE given"));
    if (const auto p = args.value(QStringLiteral("page")); p && !wholeNumber(*p, page, 0))
        return fail(QStringLiteral("--page takes a page index from 0"));
    if (const auto c = args.value(QStringLiteral("clear-after")); c && !wholeNumber(*c, clearAfter, 0))
        return fail(QStringLiteral("--clear-after takes a count"));
    std::shared_ptr<TThumbnailCache> cache;
    if (const auto dir = args.value(QStringLiteral("cache"))) {
        try {
            cache = std::make_shared<TThumbnailCache>(dir->endsWith(QLatin1Char('/')) ? *dir : *dir + QLatin1Char('/'));
        } catch (const EStructuredStorage& e) {
            return fail(e.Message());
        }
    }
    const auto out = args.value(QStringLiteral("out"));
    if (out && !QDir().mkpath(*out))
        return fail(QStringLiteral("cannot make %1").arg(*out));

    TGetShellFileThumbnailTaskExecuteThreadPool pool(args.has(QStringLiteral("hold-workers")));
    std::vector<TThumbnailTaskPtr> tasks;
    int completions = 0;
    for (int n = 0; n < files.size(); ++n) {
        auto task = std::make_shared<TCustomGetShellFileThumbnailTask>(
            files[n], width, height,
            [&, n](const TThumbnailTaskPtr& t) {
                printJson({{"file", t->FileName},
                           {"page", t->PageIndex},
                           {"status", hexCode(t->Status)},
                           {"width", t->Bitmap.width()},
                           {"height", t->Bitmap.height()},
                           {"source", QString::fromLatin1(ThumbnailSourceName(t->Source))},
                           {"cancelled", t->Cancelled}});
                if (out && !t->Bitmap.isNull())
                    t->Bitmap.save(QDir(*out).filePath(QStringLiteral("%1.png").arg(n)), "PNG");
                ++completions;
                if (completions == clearAfter)
                    pool.Clear();
            },
            QVariant(), page);
        if (cache) {
            task->Cache = cache;
            task->CacheKey = args.value(QStringLiteral("key")).value_or(ReaderThumbnailCacheKey(files[n], page));
        }
        tasks.push_back(task);
        pool.AddTask(task);
    }
    for (const QString& c : args.values(QStringLiteral("cancel"))) {
        int index = -1;
        if (!wholeNumber(c, index, 0) || index >= int(tasks.size()))
            return fail(QStringLiteral("--cancel takes a task index"));
        pool.CancelTask(tasks[size_t(index)]);
    }
    pool.ReleaseWorkers();
    // Every task ends with a completion or without one (cancelled while
    // queued, or cleared): wait until the workers are idle, then deliver
    // what is on its way.
    while (!pool.WaitUntilIdle(100))
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return Ok;
}

int runList(const Args& args)
{
    int width = 0, height = 0;
    if (!wholeNumber(args.positional[0], width, 1) || !wholeNumber(args.positional[1], height, 1))
        return fail(QStringLiteral("thumblist takes W H"));
    const QStringList files = args.positional.mid(2);
    TShellFileThumbnailImageList list(width, height);
    for (int round = 0; round < 2; ++round)
        for (const QString& file : files)
            list.GetThumbnailIndex(file);
    while (!list.Pool()->WaitUntilIdle(100))
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    for (const QString& file : files)
        printJson({{"file", file}, {"index", list.GetThumbnailIndex(file)}});
    if (const auto out = args.value(QStringLiteral("out"))) {
        if (!QDir().mkpath(*out))
            return fail(QStringLiteral("cannot make %1").arg(*out));
        for (int i = 0; i < list.Count(); ++i)
            if (!list.Image(i).save(QDir(*out).filePath(QStringLiteral("%1.png").arg(i)), "PNG"))
                return fail(QStringLiteral("cannot write %1").arg(*out));
    }
    return Ok;
}

} // namespace

TESSIVO_PROBE_COMMAND({"thumbpool",
                       "thumbpool FILE... [--size W H] [--page N] [--cache DIR] [--key K] [--out DIR] [--cancel I]... "
                       "[--clear-after N] [--hold-workers] | thumbpool class W | thumbpool delete DIR KEY",
                       runPool, 1, -1, {"size", "page", "cache", "key", "out", "cancel", "clear-after"}, true});
TESSIVO_PROBE_COMMAND({"thumblist", "thumblist W H FILE... [--out DIR]", runList, 3, -1, {"out"}, true});

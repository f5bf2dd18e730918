// Thumbnail pool speed: 256-pixel thumbnails of page 1 of up to 200 corpus
// files through the pool's three workers, with a cold cache (every one
// drawn and saved) and then a warm one (every one read back), beside
// `pdftoppm -f 1 -l 1 -scale-to 256 -png` three at a time (xargs -P3) on the
// same files in the same run.
//
//   bench_thumbpool [--repeat N] [--count N] [FOLDER|FILE]...
//     (default: ../shared/corpus/qpdf, 200 files)

#include "BenchSupport.h"
#include "shellsvc/thumbpool/ThumbnailPool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tessivo::shellsvc;
using tessivo::bench::median;

namespace {

struct Result {
    double ms = 0;
    int made = 0;
    int fromCache = 0;
};

Result runPool(const QStringList& files, const std::shared_ptr<TThumbnailCache>& cache)
{
    Result r;
    int done = 0;
    QElapsedTimer t;
    t.start();
    {
        TGetShellFileThumbnailTaskExecuteThreadPool pool;
        for (const QString& f : files) {
            auto task = std::make_shared<TCustomGetShellFileThumbnailTask>(f, 256, 256, [&](const TThumbnailTaskPtr& x) {
                ++done;
                if (x->Status == S_OK)
                    ++r.made;
                if (x->Source == TThumbnailSource::Cache)
                    ++r.fromCache;
            });
            task->Cache = cache;
            task->CacheKey = ReaderThumbnailCacheKey(f, 0);
            pool.AddTask(task);
        }
        while (done < files.size())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    }
    r.ms = double(t.nsecsElapsed()) / 1e6;
    return r;
}

Result runPdftoppm(const QStringList& files, const QString& outDir)
{
    Result r;
    QElapsedTimer t;
    t.start();
    QProcess xargs;
    xargs.start(QStringLiteral("xargs"), {"-0", "-P3", "-I{}", "sh", "-c",
                                          "timeout 20 pdftoppm -f 1 -l 1 -scale-to 256 -png \"$1\" \"$2/$(basename \"$1\")\"",
                                          "sh", "{}", outDir});
    xargs.waitForStarted();
    for (const QString& f : files)
        xargs.write(QFile::encodeName(f) + '\0');
    xargs.closeWriteChannel();
    xargs.waitForFinished(-1);
    r.ms = double(t.nsecsElapsed()) / 1e6;
    r.made = int(QDir(outDir).entryList(QDir::Files).size());
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = tessivo::bench::takeRepeat(args);
    const int count = tessivo::bench::takeIntOption(args, "--count", 200);
    const QStringList files = tessivo::bench::corpusPdfFiles(args).mid(0, count);
    if (files.isEmpty())
        return 1;
    std::printf("%lld files, 256-pixel thumbnails, %d run(s)\n", qlonglong(files.size()), repeat);
    std::vector<double> cold, warm, peer, coldPeer, coldWarm;
    Result c, w, p;
    for (int i = 0; i < repeat; ++i) {
        QTemporaryDir cacheDir, outDir;
        auto cache = std::make_shared<TThumbnailCache>(cacheDir.path() + QLatin1Char('/'));
        c = runPool(files, cache);
        w = runPool(files, cache);
        p = runPdftoppm(files, outDir.path());
        cold.push_back(c.ms);
        warm.push_back(w.ms);
        peer.push_back(p.ms);
        coldPeer.push_back(c.ms / p.ms);
        coldWarm.push_back(w.ms > 0 ? c.ms / w.ms : 0.0);
        if (repeat > 1)
            std::printf("run %d: cold %.0f ms, warm %.0f ms, pdftoppm %.0f ms, cold / warm %.1f\n", i + 1, c.ms, w.ms,
                        p.ms, coldWarm.back());
    }
    // Medians: one run slowed by the machine's other work moves none of them.
    std::printf("%-40s %10.0f ms  %4d made\n", "tessivo pool, cold cache", median(cold), c.made);
    std::printf("%-40s %10.0f ms  %4d made  %4d from the cache\n", "tessivo pool, warm cache", median(warm), w.made,
                w.fromCache);
    std::printf("%-40s %10.0f ms  %4d made\n", "pdftoppm -scale-to 256, xargs -P3", median(peer), p.made);
    std::printf("cold / peer %.2f, cold / warm %.1f (medians of the runs' ratios)\n", median(coldPeer),
                median(coldWarm));
    return 0;
}

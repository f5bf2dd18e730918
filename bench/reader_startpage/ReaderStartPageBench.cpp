// The reader's start page as a person meets it: 30 recent documents shown
// until every picture is in, with an empty cache (cold) and again with the
// cache filled (warm), beside `mutool draw -w 256` of each first page in
// the same run; the longest time the window thread went without serving its
// events meanwhile. With --index DB --query WORD, the page's index search
// beside the sqlite3 program running the same query.
//
//   bench_reader_startpage [--repeat N] [--index DB --query WORD] [FOLDER|FILE]...
//   (the corpus folder when no file is given; offscreen)
//   bench_reader_startpage --make-index FOLDER   the search index of FOLDER
//   made from nothing under TESSIVO_CONFIG_ROOT; prints the index's path

#include "BenchSupport.h"
#include "reader/startpage/StartPage.h"
#include "shellsvc/searchindex/IndexDatabase.h"
#include "shellsvc/searchindex/SearchCatalogManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

// What one showing of the start page yields. The two times are in milliseconds and cover the same
// stretch, from just before the recent list is handed over until no thumbnail is pending.
struct PageRun {
    double ms = 0;
    double longestStallMs = 0;
    int pictures = 0;
};

// Serves events until done, measuring the longest gap between two turns of
// the event loop.
template <typename Done>
double serveMeasuring(const Done& done)
{
    // The gap is read by a timer on the same thread: whatever holds that thread also holds back
    // the tick, so the delay shows up in the next reading. With ticks due every 1 ms, a slot that
    // runs for 40 ms gives a gap of about 40, while an idle loop stays near 1.
    QElapsedTimer clock, gap;
    clock.start();
    gap.start();
    double longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, gap.nsecsElapsed() / 1e6);
        gap.restart();
    });
    tick.start(1);
    // The wait ends after 120 s even if done() never turns true, and the return value doesn't tell
    // the two apart. In showPage a low picture count is the hint.
    while (!done() && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return longest;
}

PageRun showPage(const QStringList& files, const QString& cache)
{
    // The list and the sheet are declared ahead of the handler that gets their addresses, so they
    // are destroyed after it. Files are added from last to first, which makes files[0] the latest
    // addition.
    TMRUDocumentsList recent;
    for (auto it = files.crbegin(); it != files.crend(); ++it)
        recent.AddRecent(*it);
    QWidget sheet;
    sheet.resize(1600, 1000);
    TReaderNewTabHandler handler(nullptr);
    // Cache folder and resolution are set before the list and the sheet are handed over, so any
    // loading those calls start already finds them.
    handler.CacheFolder = cache;
    handler.PixelsPerInch = 96;
    QElapsedTimer clock;
    clock.start();
    handler.SetRecentList(&recent);
    handler.SetHostSheet(&sheet);
    sheet.show();
    PageRun run;
    run.longestStallMs = serveMeasuring([&] { return handler.PendingThumbnails() == 0; });
    run.ms = clock.nsecsElapsed() / 1e6;
    // A document whose picture could not be made has a null bitmap and lowers the count; the run
    // itself still goes through.
    for (const TStartPageItemButton* b : handler.Buttons())
        run.pictures += b->SourceBitmap().isNull() ? 0 : 1;
    return run;
}

void print(const QJsonObject& o)
{
    std::fputs((QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n').constData(), stdout);
    // Flushed at once, so a reader on a pipe gets the first result line while the index search is
    // still running.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // Must precede the QApplication, whose constructor picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--make-index") && args.size() == 2) {
        // Checked before anything is written, since the calls below change the indexed folders and
        // rebuild the catalog.
        if (qEnvironmentVariableIsEmpty("TESSIVO_CONFIG_ROOT")) {
            std::fprintf(stderr, "set TESSIVO_CONFIG_ROOT to the folder that is to hold the index\n");
            return 2;
        }
        // The folder is set first because the catalog is then built from it; made absolute, it no
        // longer depends on the working directory.
        if (!searchindex::SetIndexedFolders({QDir(args[1]).absolutePath()}))
            return 1;
        searchindex::TSearchCatalogManager manager;
        QElapsedTimer clock;
        clock.start();
        if (!manager.ResetCatalog()) {
            std::fprintf(stderr, "%s\n", qPrintable(manager.LastError()));
            return 1;
        }
        std::printf("%s\n(made in %.1f s)\n", qPrintable(searchindex::IndexDatabasePath()), clock.elapsed() / 1000.0);
        return 0;
    }
    const int repeat = bench::takeRepeat(args, 3);
    QString index, query;
    // Option and value are both taken out of args, because what remains is read as files and
    // folders: "--index a.db docs" leaves just "docs".
    if (const int i = int(args.indexOf(QStringLiteral("--index"))); i >= 0 && i + 1 < args.size()) {
        index = args[i + 1];
        args.remove(i, 2);
    }
    if (const int i = int(args.indexOf(QStringLiteral("--query"))); i >= 0 && i + 1 < args.size()) {
        query = args[i + 1];
        args.remove(i, 2);
    }
    QStringList files = bench::corpusPdfFiles(args);
    if (files.isEmpty())
        return 1;
    files = files.mid(0, 30);

    std::vector<double> cold, warm, mutool, coldStalls, warmStalls;
    int pictures = 0;
    for (int r = 0; r < repeat; ++r) {
        // A new folder for each pass keeps the first showing cold. The second showing must follow
        // it on the same folder, as it is the first that fills the cache.
        QTemporaryDir cache;
        const PageRun c = showPage(files, cache.path() + QStringLiteral("/Thumbnails/"));
        const PageRun w = showPage(files, cache.path() + QStringLiteral("/Thumbnails/"));
        cold.push_back(c.ms);
        warm.push_back(w.ms);
        coldStalls.push_back(c.longestStallMs);
        warmStalls.push_back(w.longestStallMs);
        pictures = w.pictures;
        QElapsedTimer clock;
        clock.start();
        // One process after another, so this figure is the sum over all files, process starts
        // included, to set against the time of the whole page.
        for (const QString& f : files)
            bench::runProcess({QStringLiteral("mutool"), QStringLiteral("draw"), QStringLiteral("-q"),
                               QStringLiteral("-w"), QStringLiteral("256"), QStringLiteral("-o"),
                               cache.path() + QStringLiteral("/m.png"), f, QStringLiteral("1")});
        mutool.push_back(clock.nsecsElapsed() / 1e6);
    }
    print({{"files", int(files.size())},
           {"pictures", pictures},
           {"coldMs", bench::median(cold)},
           {"warmMs", bench::median(warm)},
           {"warmMinMs", *std::min_element(warm.begin(), warm.end())},
           {"warmMaxMs", *std::max_element(warm.begin(), warm.end())},
           {"mutoolMs", bench::median(mutool)},
           {"coldStallMs", bench::median(coldStalls)},
           {"warmStallMs", bench::median(warmStalls)},
           {"longestStallMs", std::max(*std::max_element(coldStalls.begin(), coldStalls.end()),
                                       *std::max_element(warmStalls.begin(), warmStalls.end()))}});

    if (!index.isEmpty() && !query.isEmpty()) {
        std::vector<double> ours, theirs;
        int found = 0;
        for (int r = 0; r < repeat; ++r) {
            // An empty recent list leaves no thumbnails to compete with the search, and the clock
            // starts after the setup, so only the search is timed.
            TMRUDocumentsList recent;
            QWidget sheet;
            sheet.resize(1600, 1000);
            TReaderNewTabHandler handler(nullptr);
            handler.DatabasePath = index;
            handler.SetRecentList(&recent);
            handler.SetHostSheet(&sheet);
            QElapsedTimer clock;
            clock.start();
            handler.SearchIndexed(query);
            // Called just to serve events until the search ends; the stall it returns is not used
            // here.
            serveMeasuring([&] { return !handler.Searching(); });
            ours.push_back(clock.nsecsElapsed() / 1e6);
            found = handler.SearchResultsList() ? handler.SearchResultsList()->Count() : 0;
            // The inner double quotes make the query one phrase for the full-text match. Single
            // quotes are doubled to stay inside the SQL string: o'brien becomes o''brien.
            const QString sql = QStringLiteral("SELECT path FROM items WHERE ext = '.pdf' AND id IN (SELECT rowid "
                                               "FROM content WHERE content MATCH '\"%1\"') LIMIT 20")
                                    .arg(QString(query).replace(QLatin1Char('\''), QStringLiteral("''")));
            clock.restart();
            bench::runProcess({QStringLiteral("sqlite3"), QStringLiteral("-readonly"), index, sql});
            theirs.push_back(clock.nsecsElapsed() / 1e6);
        }
        print({{"query", query},
               {"found", found},
               {"searchMs", bench::median(ours)},
               {"sqlite3Ms", bench::median(theirs)}});
    }
    return 0;
}

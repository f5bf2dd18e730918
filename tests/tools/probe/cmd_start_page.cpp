// tessivo-probe start-page [--recent F]... [--library FILE]
//     [--view recents|favorites|search] [--size WxH] [--dpi D] [--slider N]
//     [--labels 0|1] [--query TEXT]
//   The reader's start page on a sheet of WxH pixels (default 1000x700) at D
//   pixels per inch (default 96), the recent documents F in order (default:
//   those stored), the favourites of FILE (default: Library.dat in the
//   per-user data folder), the slider at N; with --query the index is
//   searched first. Once laid out and every picture is in (or 60 s passed),
//   prints the page's state as the window driver reports it:
//   {"view","size","open","items":[{"file","label","rect","thumb"}],"search",
//   "treeWidth"}. Exit 0; 1 for bad arguments; 2 when the pictures or the
//   search did not end within the time.

#include "Probe.h"

#include "core/base/Registry.h"
#include "reader/favourites/ReaderLists.h"
#include "reader/startpage/StartPage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

using namespace tessivo;
using namespace tessivo::probe;
using namespace tessivo::reader;

namespace {

bool serve(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

int runStartPage(const Args& args)
{
    int width = 1000, height = 700;
    if (auto size = args.value("size")) {
        const QStringList parts = size->split(QLatin1Char('x'));
        bool okW = false, okH = false;
        if (parts.size() == 2) {
            width = parts[0].toInt(&okW);
            height = parts[1].toInt(&okH);
        }
        if (!okW || !okH || width <= 0 || height <= 0)
            return fail("--size must be WxH: " + *size, 1);
    }
    TReaderLists lists;
    if (auto library = args.value("library"))
        lists.SetLibraryFileName(*library);
    TMRUDocumentsList recent;
    const QStringList files = args.values("recent");
    if (files.isEmpty()) {
        TRegistry store(false);
        recent.LoadRecent(store);
    }
    for (auto it = files.crbegin(); it != files.crend(); ++it)
        recent.AddRecent(*it);

    QWidget sheet;
    sheet.resize(width, height);
    TReaderNewTabHandler handler(nullptr);
    handler.PixelsPerInch = args.value("dpi") ? args.value("dpi")->toInt() : 96;
    if (handler.PixelsPerInch <= 0)
        return fail("--dpi must be a positive number", 1);
    handler.OnGetFavoritesTree = [&lists] { return &lists.Favorites(); };
    if (auto slider = args.value("slider"))
        handler.SizeSlider->setValue(slider->toInt());
    if (auto labels = args.value("labels"))
        handler.SetShowLabels(labels->toInt() != 0);
    handler.SetRecentList(&recent);
    handler.SetHostSheet(&sheet);
    sheet.show();
    const QString view = args.value("view").value_or(QStringLiteral("recents"));
    if (view == QLatin1String("favorites"))
        handler.ShowView(TReaderNewTabHandler::Favorites);
    else if (view == QLatin1String("search"))
        handler.ShowView(TReaderNewTabHandler::SearchResults);
    else if (view != QLatin1String("recents"))
        return fail("--view must be recents, favorites or search: " + view, 1);
    if (auto query = args.value("query")) {
        handler.SearchIndexed(*query);
        if (!serve([&] { return !handler.Searching(); }, 60000))
            return fail("the search did not end", 2);
    }
    handler.LayoutItems();
    const bool done = serve([&] { return !handler.LayoutPending() && handler.PendingThumbnails() == 0; }, 60000);
    printJson(handler.DriverState());
    return done ? Ok : fail("the pictures did not all come", 2);
}

} // namespace

TESSIVO_PROBE_COMMAND({"start-page",
                       "start-page [--recent F]... [--library FILE] [--view recents|favorites|search] [--size WxH] "
                       "[--dpi D] [--slider N] [--labels 0|1] [--query TEXT]",
                       runStartPage, 0, 0, {"recent", "library", "view", "size", "dpi", "slider", "labels", "query"},
                       false, true});

// The start page of the reader's empty tabs, offscreen: its layout at three
// resolutions, the thumbnails and their cache on disk (judged by mutool's
// rendering of the first page), reordering and forgetting read back by the
// probe, and the index search judged by the sqlite3 program.

#include "ReaderTestSupport.h"
#include "SearchIndexFixture.h"

#include "core/base/Registry.h"
#include "core/config/ProgramPaths.h"
#include "reader/favourites/ReaderLists.h"
#include "reader/startpage/StartPage.h"
#include "shellsvc/searchindex/SearchCatalogManager.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <atomic>
#include <gtest/gtest.h>
#include <utime.h>

using namespace tessivo;
using namespace tessivo::reader;
using namespace tessivo::test;

namespace {

// A one-page PDF filled with one colour (r g b in 0..1).
QByteArray colourPdf(const char* rgb) { return onePagePdf(QByteArray(rgb) + " rg 0 0 612 792 re f"); }

// The name may contain folders, which are made first. Writing the same name again replaces the
// file.
QString makePdf(const QString& name, const char* rgb)
{
    const QString path = testTempDir() + QStringLiteral("/") + name;
    QDir().mkpath(QFileInfo(path).path());
    EXPECT_TRUE(writeFileBytes(path, colourPdf(rgb)));
    return path;
}

// A base class is constructed before the members of the class derived from it, so the application
// exists by the time Page constructs its sheet. A QWidget made without an application would end
// the program.
struct ApplicationFirst {
    ApplicationFirst() { ensureReaderApplication(); }
};

// The page on a sheet of its own, showing list.
struct Page : ApplicationFirst {
    // The resolution and a monitor width of 1920 are set by hand before the first layout, so the
    // expected sizes do not depend on the screen of the machine that runs the test.
    explicit Page(int ppi = 96, QSize size = QSize(1000, 700))
    {
        sheet.resize(size);
        handler = std::make_unique<TReaderNewTabHandler>(nullptr);
        handler->PixelsPerInch = ppi;
        handler->MonitorWidth = 1920;
    }
    // The handler goes while the sheet it was shown on still exists. The order of the members
    // gives the same result, and this line keeps it so if they are ever moved.
    ~Page() { handler.reset(); }
    // Lays out directly at the end, so a test can check buttons and positions right after this
    // call without serving events. The pictures still arrive later; settle waits for them.
    void show(TMRUDocumentsList* list)
    {
        handler->SetRecentList(list);
        handler->SetHostSheet(&sheet);
        sheet.show();
        handler->LayoutItems();
    }
    // Both conditions are needed: a layout still pending can ask for more pictures, and a finished
    // layout may still have pictures on their way.
    bool settle()
    {
        return serveUntil([&] { return !handler->LayoutPending() && handler->PendingThumbnails() == 0; });
    }
    QWidget sheet;
    std::unique_ptr<TReaderNewTabHandler> handler;
};

// Adds the files from the last to the first, because each new one goes to the front. Files a, b, c
// are added as c, b, a and then stand in the list as a, b, c, so places in the grid match places
// in files.
void fillRecent(TMRUDocumentsList& list, const QStringList& files)
{
    for (auto it = files.crbegin(); it != files.crend(); ++it)
        list.AddRecent(*it);
}

// The names of the files in the cache are the thumbnail keys themselves, so tests compare them
// with StartPageThumbnailKey. A folder that does not exist yet gives an empty list.
QStringList cacheEntries()
{
    return QDir(GetUserDataFolder() + QStringLiteral("Thumbnails")).entryList(QDir::Files);
}

QStringList listFiles(const TFileReferenceItemList& list)
{
    QStringList out;
    for (int i = 0; i < list.Count(); ++i)
        out << list.FileName(i);
    return out;
}

// Whether a grid of count items of size fits at least minimum (or all).
int fittingAt(int size, int w, int h, const TStartPageMetrics& m)
{
    // Gives the number of whole items, rows times columns in integer division. The gap counts in
    // the rows but not in the columns: at size 256 and gap 5, room of 522 by 281 gives 281 / 261 =
    // 1 row and 522 / 256 = 2 columns, so 2 items.
    return (h / (size + m.Gap)) * (w / size);
}

} // namespace

TEST(ReaderStartPageLayout, EdgeCasesAtThreeResolutions)
{
    // One resolution below 120, one at it and one above, because the expected metrics change their
    // form past 120.
    for (const int ppi : {96, 120, 144}) {
        SCOPED_TRACE(ppi);
        const TStartPageMetrics m = TStartPageMetrics::At(ppi);
        // Up to 120 the minimum stays at 128. Above, it grows with the resolution, and adding 60
        // before dividing by 120 rounds to the nearest: at 144 it is 18492 / 120 = 154.
        EXPECT_EQ(m.MinItem, ppi <= 120 ? 128 : (128 * ppi + 60) / 120);
        EXPECT_EQ(m.Gap, ppi <= 120 ? 5 : 6);

        // No recent documents: the Open button at a tenth of the page.
        {
            Page page(ppi, QSize(900, 600));
            TMRUDocumentsList empty;
            page.show(&empty);
            // A tenth of 900 by 600, in plain pixels: the place is the same at each resolution.
            EXPECT_EQ(page.handler->OpenButton->pos(), QPoint(90, 60));
            EXPECT_TRUE(page.handler->Buttons().empty());
            // An empty box over the recent documents runs no query.
            page.handler->SearchIndexed(QString());
            EXPECT_FALSE(page.handler->Searching());
            EXPECT_EQ(page.handler->SearchResultsList(), nullptr);
            EXPECT_FALSE(page.handler->SearchResultsToggle->isVisible());
        }

        // 7 entries at 256 in room for 2 x 1: the size shrinks until 4 fit
        // or the minimum is reached, and not further.
        {
            // Room for two columns of 256 with 10 to spare between the toggles, and for one row
            // with its gap and 20 to spare.
            const int gridTop = 120, w = 2 * 256 + 10 + 2 * m.ToggleSide, h = 256 + m.Gap + 20;
            const TStartPageGrid g = LayoutStartPageGrid(7, 256, 1920, w, gridTop + h, 0, gridTop, 30, m);
            ASSERT_GT(g.Size, 0);
            EXPECT_LT(g.Size, 256);
            const int room = w - 2 * m.ToggleSide;
            // At 96 the room is 522 by 281 and the gap 5. Size 136 gives 1 row of 3, too few,
            // while 135 gives 2 rows of 3, so the size ends at 135. At 144 two rows would also
            // need 135, but the minimum of 154 stops the shrinking first, with 3 items fitting.
            EXPECT_TRUE(fittingAt(g.Size, room, h, m) >= 4 || g.Size == m.MinItem) << g.Size;
            if (g.Size < 256)
                EXPECT_LT(fittingAt(g.Size + 1, room, h, m), 4) << g.Size;
            // In both cases that is 3 columns, 522 / 135 and 522 / 154. At 96 the row is 3 * 135 +
            // 2 * 5 = 415 wide, and what is left of the width is halved to give the left edge.
            EXPECT_EQ(g.Columns, std::min(7, room / g.Size));
            // More entries than columns: centred.
            EXPECT_EQ(g.Left, std::max(0, (w - (g.Columns * g.Size + (g.Columns - 1) * m.Gap)) / 2));
        }

        // The folder splitter stays between 120 pixels and a third.
        {
            Page page(ppi, QSize(900, 600));
            TMRUDocumentsList empty;
            page.show(&empty);
            EXPECT_EQ(page.handler->LimitSplitter(10), page.handler->FolderTree->x() + 120);
            // A third of the page's width of 900. The lower limit is counted from the left edge of
            // the tree, not of the page, and a position between the limits, such as 200, comes
            // back unchanged.
            EXPECT_EQ(page.handler->LimitSplitter(800), 300);
            EXPECT_EQ(page.handler->LimitSplitter(200), 200);
        }
    }
}

TEST(ReaderStartPageLayout, SevenFavouritesShrinkAndTheSliderKeepsOrAsksForPictures)
{
    // Seven favourites in a library of the test's own.
    const QString library = testTempDir() + QStringLiteral("/Library.dat");
    QStringList files;
    {
        // The tree is saved and dropped, so the page shows what TReaderLists reads back from the
        // file and not these objects.
        TFavoritesTree tree;
        for (int i = 0; i < 7; ++i) {
            const QString file = makePdf(QStringLiteral("fav/f%1.pdf").arg(i), i % 2 ? "1 0 0" : "0 0 1");
            files << file;
            // The key is the file, a question mark and the page index, here 0 for the first page.
            TFavoriteItem* item = tree.NewItem(nullptr, file + QStringLiteral("?0"));
            item->SetFileName(file);
            item->SetName(QStringLiteral("F%1").arg(i));
            item->SetOpenAction(QStringLiteral("0"));
        }
        ASSERT_TRUE(tree.SaveFavorites(library, false));
    }
    TReaderLists lists;
    lists.SetLibraryFileName(library);
    for (const int ppi : {96, 144}) {
        SCOPED_TRACE(ppi);
        const TStartPageMetrics m = TStartPageMetrics::At(ppi);
        // Room for 2 x 1 items of 256 beside the folder tree.
        Page page(ppi, QSize(1000, 500));
        // The page gets a pointer into lists at each call, so lists is declared outside the loop
        // and outlives both pages.
        page.handler->OnGetFavoritesTree = [&lists] { return &lists.Favorites(); };
        TMRUDocumentsList recent;
        page.show(&recent);
        page.handler->ShowView(TReaderNewTabHandler::Favorites);
        ASSERT_TRUE(page.settle());
        ASSERT_EQ(page.handler->Buttons().size(), 7u);
        EXPECT_TRUE(page.handler->FolderTree->isVisible());
        const int size = page.handler->Buttons().front()->width();
        EXPECT_LT(size, 256);
        EXPECT_GE(size, m.MinItem);
        // Buttons are counted only when they lie wholly inside the viewport. Their corners are
        // first mapped into its coordinates, since the buttons sit on a surface that scrolls.
        const QRect room = page.handler->ItemsScrollBox->viewport()->rect();
        int seen = 0;
        for (TStartPageItemButton* b : page.handler->Buttons()) {
            EXPECT_EQ(b->width(), size);
            if (room.contains(QRect(b->mapTo(page.handler->ItemsScrollBox->viewport(), QPoint(0, 0)), b->size())))
                ++seen;
        }
        EXPECT_TRUE(seen >= 4 || size == m.MinItem) << seen << " at " << size;
        EXPECT_EQ(page.handler->DriverState().value("view").toString(), "favorites");

        // A smaller slider keeps every picture; a larger one asks again.
        const int requests = page.handler->ThumbnailRequests();
        // One request for each favourite so far; the slider checks below measure against this
        // number.
        EXPECT_EQ(requests, 7);
        page.handler->SizeSlider->setValue(192);
        page.handler->LayoutItems();
        ASSERT_TRUE(page.settle());
        // The pictures already held are big enough to be drawn smaller, so a slider at 192 adds no
        // request.
        EXPECT_EQ(page.handler->ThumbnailRequests(), requests);
        for (TStartPageItemButton* b : page.handler->Buttons())
            EXPECT_FALSE(b->SourceBitmap().isNull());
        page.handler->SizeSlider->setValue(384);
        page.handler->LayoutItems();
        ASSERT_TRUE(page.settle());
        // At 384 the held pictures are too small, so each of the seven is asked for once more: 14
        // in all.
        EXPECT_EQ(page.handler->ThumbnailRequests(), requests + 7);
        for (TStartPageItemButton* b : page.handler->Buttons())
            EXPECT_EQ(b->SliderSize, 384);
    }
}

TEST(ReaderStartPageThumbnails, CachedOnDiskDrawnAsMutoolKeptApartByCaseAndRenewedWhenTouched)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    TESSIVO_REQUIRE_TOOL("compare");
    const QString lower = makePdf(QStringLiteral("case/a.pdf"), "1 0 0");
    // The two names differ only in case, so this needs a file system that tells case apart.
    // Elsewhere the second file would replace the first.
    const QString upper = makePdf(QStringLiteral("case/A.pdf"), "0 0 1");
    const QString gone = testTempDir() + QStringLiteral("/case/gone.pdf");
    TMRUDocumentsList recent;
    fillRecent(recent, {lower, upper, gone});
    QImage before;
    {
        Page page;
        page.show(&recent);
        ASSERT_TRUE(page.settle());
        ASSERT_EQ(page.handler->Buttons().size(), 3u);
        // Two files differing in case: two entries on disk, two pictures.
        const QStringList entries = cacheEntries();
        // Three documents but two entries: the missing file gets a button and an icon, and leaves
        // nothing in the cache.
        EXPECT_EQ(entries.size(), 2) << entries.join(' ').toStdString();
        EXPECT_TRUE(entries.contains(StartPageThumbnailKey(lower, 0)));
        EXPECT_TRUE(entries.contains(StartPageThumbnailKey(upper, 0)));
        const QImage a = page.handler->Buttons()[0]->SourceBitmap();
        const QImage b = page.handler->Buttons()[1]->SourceBitmap();
        ASSERT_FALSE(a.isNull());
        ASSERT_FALSE(b.isNull());
        // Each page is filled with one colour, so the pixel in the middle is enough to tell the
        // pictures apart.
        EXPECT_NE(a.pixel(a.width() / 2, a.height() / 2), b.pixel(b.width() / 2, b.height() / 2));
        // A file that is gone shows its type's icon.
        EXPECT_FALSE(page.handler->Buttons()[2]->SourceBitmap().isNull());
        EXPECT_EQ(page.handler->DriverState().value("items").toArray().at(2).toObject().value("thumb").toString(),
                  "typeicon");

        // The picture is the first page as mutool draws it at that size.
        const QString ours = testTempDir() + QStringLiteral("/ours.png");
        const QString theirs = testTempDir() + QStringLiteral("/theirs.png");
        // Drawn over white so that no transparency enters the comparison. The painter is a
        // temporary that ends with its statement, so the drawing is complete before the image is
        // saved.
        QImage flat(a.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter(&flat).drawImage(0, 0, a);
        ASSERT_TRUE(flat.save(ours));
        // The size is taken from our picture, because the pixel count below only makes sense for
        // two images of equal size. Page 1 for mutool is page index 0 in the key.
        ASSERT_EQ(runProcess("mutool", {"draw", "-q", "-w", QString::number(a.width()), "-h",
                                        QString::number(a.height()), "-o", theirs, lower, "1"})
                      .exitCode,
                  0);
        const ProcessResult c = runProcess("compare", {"-metric", "AE", "-fuzz", "5%", ours, theirs, "null:"});
        // ImageMagick's compare exits with 0 for alike, 1 for different and 2 for an error, so 1
        // is still a valid answer. The number of differing pixels comes on the error stream.
        EXPECT_LE(c.exitCode, 1) << c.err.toStdString();
        // Up to two percent of the pixels may differ by more than the fuzz, which leaves room for
        // edges drawn differently. In a picture of 200 by 250 that is fewer than 1000.
        EXPECT_LT(c.err.trimmed().toDouble(), 0.02 * a.width() * a.height()) << c.err.toStdString();
        before = a;
    }
    // The file changes: a new key, a new picture; a new page reads the cache
    // for the unchanged one.
    ASSERT_TRUE(writeFileBytes(lower, colourPdf("0 0.6 0") + "% longer\n"));
    // The time is set by hand, besides the new length, so that the change does not hang on the
    // clock having moved between two quick writes.
    struct utimbuf times {};
    times.actime = times.modtime = 1800000000;
    ASSERT_EQ(::utime(QFile::encodeName(lower).constData(), &times), 0);
    Page again;
    again.show(&recent);
    ASSERT_TRUE(again.settle());
    EXPECT_TRUE(cacheEntries().contains(StartPageThumbnailKey(lower, 0)));
    // The two entries from before and the new one: the outdated picture of the changed file stays
    // on disk.
    EXPECT_EQ(cacheEntries().size(), 3);
    const QImage after = again.handler->Buttons()[0]->SourceBitmap();
    ASSERT_FALSE(after.isNull());
    EXPECT_NE(after.pixel(after.width() / 2, after.height() / 2), before.pixel(before.width() / 2, before.height() / 2));
    // The second button is the file that was not touched. This page has a handler of its own, so
    // it can only have the earlier picture from the disk.
    EXPECT_EQ(again.handler->Buttons()[1]->property("thumbSource").toString(), "cache");
}

TEST(ReaderStartPageItems, DragForgetAndDeleteBookmarkAsTheProbeReadsThemBack)
{
    const QStringList files = {makePdf("items/one.pdf", "1 0 0"), makePdf("items/two.pdf", "0 1 0"),
                               makePdf("items/three.pdf", "0 0 1")};
    // The favourites library outlives the page that shows it.
    TReaderLists lists;
    TMRUDocumentsList recent;
    fillRecent(recent, files);
    Page page;
    page.show(&recent);
    ASSERT_TRUE(page.settle());
    ASSERT_EQ(cacheEntries().size(), 3);
    QString error;
    // Dragged from the first place to the last: the others move up.
    ASSERT_TRUE(page.handler->DriveStep(QJsonObject{{"drag", QJsonArray{0, 2}}}, error)) << error.toStdString();
    // one, two, three becomes two, three, one. The checks below rely on this order, in which
    // files[1] is first.
    EXPECT_EQ(listFiles(recent), (QStringList{files[1], files[2], files[0]}));
    // Dropped nowhere: the order of the grid comes back.
    page.handler->LayoutItems();
    TStartPageItemButton* first = page.handler->Buttons().front();
    page.handler->BeginItemDrag(first);
    page.handler->DragOverItem(first, page.handler->Buttons().back());
    page.handler->EndItemDrag(first, false, false);
    // The drag passed over the last button before it ended, so the grid is checked as well as the
    // list: neither may keep a trace of it.
    EXPECT_EQ(page.handler->Buttons().front()->FileName, files[1]);
    EXPECT_EQ(listFiles(recent), (QStringList{files[1], files[2], files[0]}));
    {
        // The store is closed at the end of the block, before the probe reads the list in a
        // process of its own.
        TRegistry store(true);
        recent.SaveRecent(store);
    }
    ProcessResult r = runProbe({"recent", "load"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QJsonArray stored = QJsonDocument::fromJson(r.out).object().value("recent").toArray();
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[0].toObject().value("file").toString(), files[1]);
    EXPECT_EQ(stored[2].toObject().value("file").toString(), files[0]);

    // "Forget": gone from the list and from the cache.
    page.handler->LayoutItems();
    // Menu 0 belongs to the button in the first place, which is files[1] since the drag.
    ASSERT_TRUE(page.handler->DriveStep(QJsonObject{{"menu", 0}, {"choose", "Forget"}}, error)) << error.toStdString();
    // The menu of a recent document has no such entry, so the step has to fail, and the list
    // checked next shows that it took nothing away.
    EXPECT_FALSE(page.handler->DriveStep(QJsonObject{{"menu", 0}, {"choose", "Delete bookmark"}}, error));
    EXPECT_EQ(listFiles(recent), (QStringList{files[2], files[0]}));
    EXPECT_FALSE(cacheEntries().contains(StartPageThumbnailKey(files[1], 0)));
    // Three pictures less the one of the forgotten file.
    EXPECT_EQ(cacheEntries().size(), 2);
    {
        TRegistry store(true);
        recent.SaveRecent(store);
    }
    r = runProbe({"recent", "load"});
    stored = QJsonDocument::fromJson(r.out).object().value("recent").toArray();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].toObject().value("file").toString(), files[2]);

    // A favourite at page index 2, deleted from its button's menu.
    const QString library = testTempDir() + QStringLiteral("/items/Library.dat");
    {
        TFavoritesTree tree;
        TFavoriteItem* item = tree.NewItem(nullptr, files[2] + QStringLiteral("?2"));
        item->SetFileName(files[2]);
        item->SetName(QStringLiteral("Third"));
        item->SetOpenAction(QStringLiteral("2 /Fit"));
        ASSERT_TRUE(tree.SaveFavorites(library, false));
    }
    // Only now does lists read the library written above; until here the page has shown recent
    // documents alone.
    lists.SetLibraryFileName(library);
    page.handler->OnGetFavoritesTree = [&lists] { return &lists.Favorites(); };
    page.handler->ShowView(TReaderNewTabHandler::Favorites);
    ASSERT_TRUE(page.settle());
    ASSERT_EQ(page.handler->Buttons().size(), 1u);
    EXPECT_EQ(page.handler->Buttons()[0]->OpenAction, "2 /Fit");
    // The page index is part of the key, so this file has two entries in the cache: index 0 from
    // the recent documents and index 2 from the favourite.
    const QString key = StartPageThumbnailKey(files[2], 2);
    EXPECT_TRUE(cacheEntries().contains(key));
    ASSERT_TRUE(page.handler->DriveStep(QJsonObject{{"menu", 0}, {"choose", "Delete bookmark"}}, error))
        << error.toStdString();
    EXPECT_FALSE(cacheEntries().contains(key));
    // Deleting the bookmark takes only the picture of its own page; the one the recent documents
    // use stays.
    EXPECT_TRUE(cacheEntries().contains(StartPageThumbnailKey(files[2], 0)));
    // The deletion changes the tree in memory, so it is saved here before the probe reads the
    // library file.
    ASSERT_TRUE(lists.Favorites().SaveFavorites(library, false));
    r = runProbe({"favourites", "--file", library});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("Third")) << r.out.toStdString();
    // Deleting leaves a layout pending, and the button is only gone once that has run.
    ASSERT_TRUE(serveUntil([&] { return !page.handler->LayoutPending(); }));
    EXPECT_TRUE(page.handler->Buttons().empty());
}

TEST(ReaderStartPageSearch, FindsWhatSqliteFindsAmongPdfsAndStaleOrFailedQueriesChangeNothing)
{
    TESSIVO_REQUIRE_TOOL("sqlite3");
    ensureReaderApplication();
    // Comes before the folders are set and the catalogue is filled, so that both go to the index
    // of this test.
    useOwnIndexRoot();
    const QString root = testTempDir() + QStringLiteral("/search-tree");
    writePdf(root + "/alpha one.pdf", textPdf({QStringLiteral("alpha words here")}));
    // A subfolder and an apostrophe in the name: the hit must be found below the root, and its
    // path must come through unharmed.
    writePdf(root + "/sub/it's alpha.pdf", textPdf({QStringLiteral("more alpha text")}));
    writePdf(root + "/beta.pdf", textPdf({QStringLiteral("beta only")}));
    ASSERT_TRUE(writeFileBytes(root + "/alpha notes.txt", "alpha in a text file\n"));
    ASSERT_TRUE(searchindex::SetIndexedFolders({root}));
    {
        // The manager is gone at the end of the block, before sqlite3 and the page query the
        // index.
        searchindex::TSearchCatalogManager manager;
        ASSERT_TRUE(manager.ResetCatalog()) << manager.LastError().toStdString();
    }
    // Asks the index through the sqlite3 program, independently of the page's own query. The word
    // stands in double quotes as a phrase for MATCH, inside a quoted SQL string, and is not
    // escaped, so only plain words may be passed. The rows come sorted by path, to compare with a
    // sorted list of hits.
    auto oracle = [](const QString& word, bool pdfOnly) {
        QStringList rows = sqliteColumn(
            "SELECT path FROM items WHERE " + QString(pdfOnly ? "ext = '.pdf' AND " : "") +
            "id IN (SELECT rowid FROM content WHERE content MATCH '\"" + word + "\"') ORDER BY path");
        return rows;
    };
    const QStringList expected = oracle("alpha", true);
    ASSERT_EQ(expected.size(), 2);
    // The type filter matters: the index holds a text file with the word.
    EXPECT_GT(oracle("alpha", false).size(), expected.size());

    TMRUDocumentsList recent;
    Page page;
    page.show(&recent);
    page.handler->SearchIndexed("alpha");
    EXPECT_TRUE(page.handler->Searching());
    EXPECT_TRUE(page.handler->SearchResultsToggle->isVisible());
    // The tag is 1 while a query runs and 0 after it. The search runs in the background and ends
    // through the event loop, so the state right after the call can be checked without a race.
    EXPECT_EQ(page.handler->SearchButton->property("Tag").toInt(), 1);
    ASSERT_TRUE(serveUntil([&] { return !page.handler->Searching(); }));
    QStringList found = listFiles(*page.handler->SearchResultsList());
    found.sort();
    EXPECT_EQ(found, expected);
    EXPECT_EQ(page.handler->SearchButton->property("Tag").toInt(), 0);
    ASSERT_TRUE(page.settle());
    EXPECT_EQ(page.handler->Buttons().size(), 2u);

    // An older query that ends after a newer one changes nothing.
    std::atomic<bool> release{false};
    // Holds back any query for alpha just before it completes, so that the later one for beta can
    // overtake it. The flag is atomic because the test sets it while the task's thread reads it.
    page.handler->SearchTaskHook = [&release](TNewTabWSearchTask& task) {
        if (task.Text == "alpha")
            task.BeforeCompletion = [&release](searchindex::TCustomExecuteQueryTask&) {
                // Gives up after 6000 rounds of 5 ms, about 30 seconds, so that a test that never
                // sets the flag does not hang for good.
                for (int i = 0; i < 6000 && !release; ++i)
                    QThread::msleep(5);
            };
    };
    page.handler->SearchIndexed("alpha");
    page.handler->SearchIndexed("beta");
    // The older query is still held here, so Searching speaks for the newest one only.
    ASSERT_TRUE(serveUntil([&] { return !page.handler->Searching(); }));
    EXPECT_EQ(listFiles(*page.handler->SearchResultsList()), oracle("beta", true));
    release = true;
    // The held query gets time to finish on its thread, and the event rounds after it deliver its
    // end to the page. Without them the last comparison would pass even if stale results were
    // taken over.
    QThread::msleep(100);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(listFiles(*page.handler->SearchResultsList()), oracle("beta", true));
    // The hook refers to the local flag and would also catch the search for alpha further down.
    page.handler->SearchTaskHook = nullptr;

    // Esc: the recent documents again, the results gone.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(page.handler->SearchBox->lineEdit(), &esc);
    EXPECT_EQ(page.handler->View(), TReaderNewTabHandler::Recents);
    EXPECT_EQ(page.handler->SearchResultsList(), nullptr);

    // A damaged index: the page says the search failed, apart from "none".
    page.handler->SearchIndexed("nowordlikethis");
    ASSERT_TRUE(serveUntil([&] { return !page.handler->Searching(); }));
    // No hits and no error is the plain "none" that the failure below must differ from.
    EXPECT_TRUE(page.handler->SearchError().isEmpty());
    EXPECT_EQ(page.handler->SearchResultsList()->Count(), 0);
    // The write-ahead log and its shared-memory file go along with the database, since SQLite
    // could otherwise still use what a leftover log holds.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(indexDatabase() + QString::fromLatin1(suffix));
    // The bytes have no SQLite header, so a query fails on them. Merely removing the file could
    // leave room for a new, empty database and a search that finds nothing without an error.
    ASSERT_TRUE(writeFileBytes(indexDatabase(), QByteArray(8192, 'x')));
    page.handler->SearchIndexed("alpha");
    ASSERT_TRUE(serveUntil([&] { return !page.handler->Searching(); }));
    EXPECT_FALSE(page.handler->SearchError().isEmpty());
    page.handler->LayoutItems();
    EXPECT_TRUE(page.handler->MessageLabel->isVisible());
    // Only the start of the message is fixed; the rest is the error itself and is left open.
    EXPECT_TRUE(page.handler->MessageLabel->text().startsWith("the search failed: "))
        << page.handler->MessageLabel->text().toStdString();
}

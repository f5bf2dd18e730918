// The page view's drawing: the kept rendering stretched at once after a
// zoom and the sharp one when it arrives, placeholders, the renderings
// fetched around the visible pages and let go behind them, the render
// budget over a long scroll, the loading animation and the highlight.

#include "ReaderViewSupport.h"
#include "SyntheticDocument.h"

#include "reader/framework/ReaderDocuments.h"
#include "reader/framework/RenderBudget.h"
#include "reader/pdf/PdfDocumentHandler.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMovie>
#include <QScrollBar>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <set>

using namespace tessivo;
using namespace tessivo::reader;
using tessivo::test::bottomOf;
using tessivo::test::rightOf;
using tessivo::test::samePages;
using tessivo::test::TViewFixture;

namespace {

const QRgb Red = qRgb(255, 0, 0), Blue = qRgb(0, 0, 255);

// Every visible page that asked for a rendering gets one in colour, and
// the view is told, as the document's hand-over tells it.
std::vector<int> deliverVisible(TViewFixture& f, const QColor& colour)
{
    std::vector<int> delivered;
    for (int k = 0; k < f.View.VisibleCount(); ++k) {
        const int page = f.View.ListedPages()[size_t(k)];
        if (f.Document.Page(page).Deliver(colour))
            delivered.push_back(page);
    }
    f.View.PagesRendered(delivered, false);
    return delivered;
}

// The pixels of the visible part of a page's screen rectangle that are c.
double share(const QImage& image, const QRect& rect, QRgb c)
{
    const QRect r = rect.intersected(image.rect());
    if (r.isEmpty())
        return 0;
    long hits = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            hits += (image.pixel(x, y) & 0xffffff) == (c & 0xffffff);
    return double(hits) / (double(r.width()) * r.height());
}

TEST(ReaderViewDraw, ZoomStretchesTheKeptRenderingThenSharpens)
{
    TViewFixture f(samePages(3, QSize(200, 300)), QSize(600, 500));
    f.View.SetZoom(1);
    ASSERT_GE(f.View.VisibleCount(), 1);
    auto& page0 = f.Document.Page(0);
    // Nothing kept: a placeholder, the page pending and asked for at its size.
    EXPECT_NE(std::find(f.View.PendingPages().begin(), f.View.PendingPages().end(), 0), f.View.PendingPages().end());
    EXPECT_EQ(page0.Wanted, QSize(200, 300));
    EXPECT_EQ(share(f.View.BackBuffer(), f.Screen(0), Red), 0.0);
    EXPECT_TRUE(f.View.RenderPollActive());

    ASSERT_FALSE(deliverVisible(f, Qt::red).empty());
    EXPECT_EQ(share(f.View.BackBuffer(), f.Screen(0), Red), 1.0);
    EXPECT_TRUE(f.View.PendingPages().empty());

    // Twice the zoom: the red rendering fills the larger rectangle at once,
    // and a rendering of the new size is asked for.
    const int requests = page0.Requests;
    f.View.SetZoom(2);
    const QRect big = f.Screen(0);
    EXPECT_EQ(big.size(), QSize(400, 600));
    EXPECT_EQ(share(f.View.BackBuffer(), big, Red), 1.0);
    EXPECT_EQ(page0.Wanted, QSize(400, 600));
    EXPECT_EQ(page0.Requests, requests + 1);

    deliverVisible(f, Qt::blue);
    EXPECT_EQ(share(f.View.BackBuffer(), big, Blue), 1.0);
    EXPECT_EQ(share(f.View.CleanBuffer(), big, Blue), 1.0);
    EXPECT_EQ(page0.Kept.size(), QSize(400, 600));
    // Drawn pages cast a shadow below and to the right (S above 3).
    const QRect shown = big.intersected(f.View.BackBuffer().rect());
    if (rightOf(big) + 2 < f.View.BackBuffer().width()) {
        EXPECT_EQ(f.View.BackBuffer().pixel(rightOf(big) + 2, shown.top() + 10) & 0xffffff, 0u);
    }
}

TEST(ReaderViewDraw, PlaceholdersWhileRenderingsArePending)
{
    TViewFixture f(samePages(2, QSize(300, 200)), QSize(700, 600));
    f.View.SetZoom(1);
    ASSERT_EQ(f.View.VisibleCount(), 2);
    const QRect r = f.Screen(1);
    // The page's own placeholder: the checkerboard, light cells where row
    // and column are both even, at the page's place.
    const int cell = std::max(3, r.width() / 10);
    const QImage& back = f.View.BackBuffer();
    EXPECT_EQ(back.pixel(r.left() + 1, r.top() + 1) & 0xffffff, qRgb(239, 239, 239) & 0xffffff);
    EXPECT_EQ(back.pixel(r.left() + cell + 1, r.top() + 1) & 0xffffff, 0xffffffu);
    // The poll timer's ticks write the frame number in the middle of every
    // pending page (no waiting picture is set), on the screen only.
    ASSERT_TRUE(f.View.RenderPollActive());
    const QImage before = f.View.BackBuffer().copy(r);
    f.View.RenderPollTick();
    EXPECT_EQ(f.View.AnimationFrame(), 1);
    const QImage first = f.View.BackBuffer().copy(r);
    EXPECT_NE(first, before);
    EXPECT_EQ(f.View.CleanBuffer().copy(r), before);
    // Only the middle changed.
    const QImage difference = [&] {
        QImage d(r.size(), QImage::Format_RGB32);
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x)
                d.setPixel(x, y, first.pixel(x, y) == before.pixel(x, y) ? 0 : 0xffffff);
        return d;
    }();
    QRect changed;
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x)
            if (difference.pixel(x, y) & 0xffffff)
                changed = changed.united(QRect(x, y, 1, 1));
    EXPECT_LT(std::abs(changed.center().x() - r.width() / 2), 8);
    EXPECT_LT(std::abs(changed.center().y() - r.height() / 2), 8);
    EXPECT_LT(changed.width(), r.width() / 4);
    f.View.RenderPollTick();
    EXPECT_EQ(f.View.AnimationFrame(), 2);
    EXPECT_NE(f.View.BackBuffer().copy(r), first);
    // A rendering arrives: the page drawn, no longer pending, polling ends.
    deliverVisible(f, Qt::blue);
    EXPECT_EQ(share(f.View.BackBuffer(), r, Blue), 1.0);
    EXPECT_TRUE(f.View.PendingPages().empty());
    f.View.RenderPollTick();
    EXPECT_FALSE(f.View.RenderPollActive());
}

TEST(ReaderViewDraw, WaitingPictureFramesInPendingPages)
{
    // With a waiting picture, each poll tick draws its next frame in the
    // middle of every pending page large enough for twice its size, and the
    // frames start again after the last.
    if (!test::haveTool(QStringLiteral("convert")))
        GTEST_SKIP() << "convert is not installed";
    const QString gif = QDir(test::testTempDir()).filePath(QStringLiteral("waiting.gif"));
    const test::ProcessResult made = test::runProcess(
        QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("12x10"), QStringLiteral("xc:#ff0000"),
                                    QStringLiteral("xc:#00ff00"), QStringLiteral("xc:#0000ff"), QStringLiteral("-loop"),
                                    QStringLiteral("0"), gif});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    TViewFixture f({QSize(300, 200), QSize(20, 15)}, QSize(700, 600));
    QMovie movie(gif);
    ASSERT_EQ(movie.frameCount(), 3);
    f.View.RenderingWaitingImage = &movie;
    f.View.SetZoom(1);
    ASSERT_EQ(f.View.VisibleCount(), 2);
    const QRect big = f.Screen(0), small = f.Screen(1);
    const QPoint middle = big.center();
    const QRgb frames[] = {qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 0, 0), qRgb(0, 255, 0)};
    for (const QRgb expected : frames) {
        f.View.RenderPollTick();
        const QImage& back = f.View.BackBuffer();
        EXPECT_EQ(back.pixel(middle) & 0xffffff, expected & 0xffffff) << f.View.AnimationFrame();
        // The picture is 12 x 10, centred: its corners and no further.
        const QPoint corner(big.left() + (big.width() - 12) / 2, big.top() + (big.height() - 10) / 2);
        EXPECT_EQ(back.pixel(corner) & 0xffffff, expected & 0xffffff);
        EXPECT_NE(back.pixel(corner - QPoint(1, 1)) & 0xffffff, expected & 0xffffff);
        // The 20 x 15 page is too small for it.
        EXPECT_EQ(share(back, small, expected), 0.0);
    }
    EXPECT_EQ(f.View.AnimationFrame(), 1);
}

TEST(ReaderViewDraw, FailedPageKeepsItsPlaceholderWithoutPolling)
{
    TViewFixture f(samePages(2, QSize(300, 200)), QSize(700, 600));
    f.View.SetZoom(1);
    ASSERT_EQ(f.View.VisibleCount(), 2);
    ASSERT_EQ(f.View.PendingPages().size(), 2u);
    ASSERT_TRUE(f.Document.Page(0).Fail());
    ASSERT_TRUE(f.Document.Page(1).Deliver(Qt::blue));
    f.View.PagesRendered(std::vector<int>{0, 1}, false);
    // Nothing is waited for: the poll ends, the failed page shows the
    // checkerboard and is not asked again at the same size.
    EXPECT_TRUE(f.View.PendingPages().empty());
    EXPECT_FALSE(f.View.RenderPollActive());
    const int requests = f.Document.Page(0).Requests;
    f.View.UpdatePages();
    EXPECT_TRUE(f.View.PendingPages().empty());
    EXPECT_EQ(f.Document.Page(0).Requests, requests);
    const QRect r = f.Screen(0);
    EXPECT_EQ(f.View.BackBuffer().pixel(r.left() + 1, r.top() + 1) & 0xffffff, qRgb(239, 239, 239) & 0xffffff);
    // Another size is asked for again.
    f.View.SetZoom(1.5);
    EXPECT_EQ(f.Document.Page(0).Requests, requests + 1);
    EXPECT_FALSE(f.View.PendingPages().empty());
}

TEST(ReaderViewDraw, PrefetchAroundAndReleaseBehind)
{
    // 30 pages, under two of them visible at a time: the visible pages,
    // then two before and three after, are listed; every other page that
    // had a rendering lets it go.
    TViewFixture f(samePages(30, QSize(200, 300)), QSize(500, 450));
    f.View.SetZoom(1);
    std::set<int> everListed;
    for (const int y : {0, 1500, 3100, 6000, 4000, 200, 9000}) {
        SCOPED_TRACE(y);
        f.View.verticalScrollBar()->setValue(y);
        // Every page that wants one gets its rendering.
        for (auto& page : f.Document.Pages)
            page->Deliver(Qt::green);
        f.View.PagesRendered(f.View.ListedPages(), false);
        const int count = f.View.VisibleCount();
        ASSERT_GE(count, 1);
        const auto& listed = f.View.ListedPages();
        std::vector<int> visible(listed.begin(), listed.begin() + count);
        for (int page = 0; page < 30; ++page) {
            const bool shown = !f.Screen(page).intersected(f.View.viewport()->rect()).isEmpty();
            if (std::find(visible.begin(), visible.end(), page) != visible.end()) {
                EXPECT_TRUE(shown) << page;
            }
        }
        const int first = *std::min_element(visible.begin(), visible.end());
        const int last = *std::max_element(visible.begin(), visible.end());
        std::vector<int> expected = visible;
        for (int p = std::max(0, first - 2); p < first; ++p)
            expected.push_back(p);
        for (int p = last + 1; p <= std::min(last + 3, 29); ++p)
            expected.push_back(p);
        EXPECT_EQ(listed, expected);
        for (int page = 0; page < 30; ++page) {
            const bool isListed = std::find(listed.begin(), listed.end(), page) != listed.end();
            const auto& p = f.Document.Page(page);
            if (isListed) {
                // Fetched at the size it is shown at.
                EXPECT_EQ(p.Kept.size(), QSize(200, 300)) << page;
                everListed.insert(page);
            } else {
                EXPECT_TRUE(p.Kept.isNull()) << page;
                if (everListed.count(page)) {
                    EXPECT_GE(p.Releases, 1) << page;
                }
            }
        }
        EXPECT_EQ(f.Document.KeptCount(), int(listed.size()));
    }
    EXPECT_GT(everListed.size(), 20u);
}

TEST(ReaderViewDraw, LongScrollStaysWithinTheBudget)
{
    // 500 real pages rendered by their handler's worker, scrolled a page
    // at a time from end to end. The budget holds about six renderings:
    // it takes prefetched ones before the view lets them go, and a page
    // whose rendering it took shows its placeholder and is asked again.
    test::ensureReaderApplication();
    TRenderBudget& budget = TRenderBudget::Instance();
    const QSize shownSize(200, 260);  // 100 x 130 units at zoom 2
    const qint64 one = qint64(shownSize.width()) * shownSize.height() * 4;
    budget.SetLimit(6 * one + one / 2);
    int evicted = 0;
    budget.SetEvictionObserver([&](TDocPage&) { ++evicted; });
    RegisterDocumentHandlerFactory(THandlerKind::Tiff, [](QObject* window) {
        return std::make_unique<test::TSyntheticHandler>(window, 500);
    });
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("long.tif"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("synthetic");
    }
    QObject window;
    TDocReader view;
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(400 + 2 * view.frameWidth(), 300 + 2 * view.frameWidth());
    view.show();
    {
        TReaderDocuments documents(&window);
        documents.View = &view;
        QString error;
        ASSERT_TRUE(documents.OpenDocument(file, {}, false, nullptr, false, 0, 0, &error)) << error.toStdString();
        ASSERT_EQ(view.Document(), documents.CurrentHandler());
        auto* handler = static_cast<test::TSyntheticHandler*>(documents.CurrentHandler());
        view.SetZoom(2);
        ASSERT_EQ(view.PageCount(), 500);
        const int step = shownSize.height() + view.PagesSpace();
        int steps = 0;
        for (int y = 0;; y += step) {
            view.verticalScrollBar()->setValue(std::min(y, view.ScrollMaxY()));
            ASSERT_TRUE(test::serveUntil([&] { return view.PendingPages().empty() && handler->WorkSettled(); }))
                << "at " << y;
            // Every visible page shows its own rendering at its size.
            for (int k = 0; k < view.VisibleCount(); ++k) {
                test::TSyntheticPage* page = handler->Page(view.ListedPages()[size_t(k)]);
                EXPECT_EQ(page->Image.size(), shownSize) << page->Index;
            }
            EXPECT_LE(budget.Total(), budget.Limit()) << "at " << y;
            ++steps;
            if (y >= view.ScrollMaxY())
                break;
        }
        EXPECT_GE(steps, 500);
        EXPECT_GT(evicted, 0);
        EXPECT_EQ(view.CurrentPage(), 499);
        TDocumentRenderHandler* ending = documents.CurrentHandler();
        documents.ReleaseDocumentHandler(ending, true);
        EXPECT_EQ(view.Document(), nullptr);
    }
    budget.SetEvictionObserver(nullptr);
    RegisterDocumentHandlerFactory(THandlerKind::Tiff, nullptr);
}

TEST(ReaderViewDraw, LoadingAnimatorBars)
{
    // The default start shape: a sine arch of the amplitude; each frame
    // moves every bar by Speed and turns it at 0 and at the amplitude.
    TLoadingProgressAnimator animator;
    EXPECT_EQ(animator.BarWidth, 17);
    std::vector<int> offsets(10), directions(10, 1);
    for (int i = 0; i < 10; ++i)
        offsets[size_t(i)] = int(std::trunc(std::sin(i / 10.0 * M_PI) * 30));
    EXPECT_EQ(animator.Offsets, offsets);
    QImage target(300, 200, QImage::Format_RGB32);
    const QColor background(10, 20, 30);
    for (int frame = 1; frame <= 20; ++frame) {
        SCOPED_TRACE(frame);
        for (int i = 0; i < 10; ++i) {
            int& o = offsets[size_t(i)];
            o += directions[size_t(i)] * 2;
            if (o > 30) {
                o = 60 - o;
                directions[size_t(i)] = -1;
            } else if (o <= 0) {
                o = -o;
                directions[size_t(i)] = 1;
            }
        }
        target.fill(Qt::white);
        QPainter canvas(&target);
        animator.Frame(canvas, QPoint(50, 50), background);
        canvas.end();
        ASSERT_EQ(animator.Offsets, offsets);
        // Bar i: black from (100 - c) to c, c = (offset + 100) div 2, at
        // x = 20 i in the picture drawn at (50, 50).
        for (int i = 0; i < 10; ++i) {
            const int c = (offsets[size_t(i)] + 100) / 2;
            const int x = 50 + 20 * i + 8;
            if (c > 100 - c) {
                EXPECT_EQ(target.pixel(x, 50 + 100 - c) & 0xffffff, 0u) << i;
                EXPECT_EQ(target.pixel(x, 50 + c - 1) & 0xffffff, 0u) << i;
            }
            EXPECT_EQ(target.pixel(x, 50 + 100 - c - 1), background.rgb()) << i;
            EXPECT_EQ(target.pixel(x, 50 + c), background.rgb()) << i;
            EXPECT_EQ(target.pixel(50 + 20 * i + 18, 50 + 50), background.rgb()) << i;  // the gap
        }
    }
    // The random start shape is the same every time.
    TLoadingProgressAnimator a, b;
    a.StartShape = b.StartShape = 1;
    a.Init();
    b.Init();
    EXPECT_EQ(a.Offsets, b.Offsets);
    EXPECT_TRUE(std::all_of(a.Offsets.begin(), a.Offsets.end(), [](int o) { return o >= 0 && o <= 30; }));
    EXPECT_GT(std::set<int>(a.Offsets.begin(), a.Offsets.end()).size(), 1u);
}

TEST(ReaderViewDraw, LoadingThenDocument)
{
    TViewFixture f(samePages(2), QSize(400, 300));
    f.View.ShowLoading(true, QStringLiteral("Loading"));
    EXPECT_EQ(f.View.Document(), nullptr);
    EXPECT_FALSE(f.View.isEnabled());
    EXPECT_EQ(f.View.LoadingState(), 1);
    f.View.LoadingTick();
    EXPECT_EQ(f.View.LoadingState(), 2);
    // The bars at the middle of the client.
    const QImage& back = f.View.BackBuffer();
    const QPoint at((400 - 200) / 2, (300 - 100) / 2);
    const auto [top, bottom] = f.View.Animator()->BarSpan(5);
    EXPECT_EQ(back.pixel(at.x() + 5 * 20 + 8, at.y() + (top + bottom) / 2) & 0xffffff, 0u);
    f.View.SetDocument(&f.Document, nullptr);
    EXPECT_EQ(f.View.LoadingState(), 0);
    EXPECT_TRUE(f.View.isEnabled());
    EXPECT_EQ(f.View.PageCount(), 2);
}

TEST(ReaderViewDraw, HighlightEasesOntoTheHit)
{
    // Kind 18 is the exponential ease-out; every kind starts at its start
    // and ends at its end, and an unknown kind gives 0.
    for (int kind = 1; kind <= 22; ++kind) {
        EXPECT_NEAR(Ease(kind, 0, 10, 90, 10), 10, 1e-9) << kind;
        EXPECT_NEAR(Ease(kind, 10, 10, 90, 10), 100, 1e-9) << kind;
    }
    EXPECT_NEAR(Ease(18, 5, 0, 100, 10), 100 * (1 - std::pow(2.0, -5)), 1e-9);
    EXPECT_EQ(Ease(23, 5, 10, 90, 10), 0);
    EXPECT_EQ(Ease(0, 5, 10, 90, 10), 0);

    TViewFixture f(samePages(10, QSize(300, 400)), QSize(600, 500));
    f.View.SetZoom(1);
    for (auto& page : f.Document.Pages)
        page->Kept = QImage(300, 400, QImage::Format_RGB32), page->Kept.fill(Qt::white);
    f.View.ScrollToPageRect(7, QRectF(50, 100, 80, 20), true);
    EXPECT_TRUE(f.Visible(7));
    EXPECT_EQ(f.View.CurrentPage(), 7);
    ASSERT_TRUE(f.View.HighlightTimerActive());
    // The target rectangle's middle lies near the client's middle.
    QRect target;
    ASSERT_TRUE(f.View.PageRectToScreen(7, QRectF(50, 100, 80, 20), target));
    EXPECT_LT(std::abs(target.center().y() - 250), 25);
    int ticks = 0;
    while (f.View.HighlightTimerActive() && ticks < 20) {
        f.View.HighlightTick();
        ++ticks;
        if (f.View.HighlightStep() > 0) {
            // A red frame drawn in the back buffer, never in the clean one.
            const QImage& back = f.View.BackBuffer();
            int red = 0;
            for (int x = 0; x < back.width(); ++x)
                for (int y = 0; y < back.height(); y += 7)
                    red += (back.pixel(x, y) & 0xffffff) == (Red & 0xffffff);
            EXPECT_GT(red, 0) << ticks;
        }
    }
    EXPECT_EQ(ticks, 10);
    EXPECT_EQ(f.View.BackBuffer(), f.View.CleanBuffer());
}

} // namespace

namespace {

// A corpus PDF opened by the reader's PDF handler into a page view of a
// given client, as the reader's form opens one.
struct TPdfView : test::TApplicationFirst {
    explicit TPdfView(const QSize& client)
    {
        RegisterPdfDocumentHandler();
        View.setAttribute(Qt::WA_DontShowOnScreen);
        View.resize(client.width() + 2 * View.frameWidth(), client.height() + 2 * View.frameWidth());
        View.show();
        Documents.View = &View;
    }
    ~TPdfView()
    {
        if (TDocumentRenderHandler* handler = Documents.CurrentHandler())
            Documents.ReleaseDocumentHandler(handler, true);
    }
    // Opens the corpus file; false (with a message) when it is missing,
    // and a failure of the test when it does not open.
    bool Open(const QString& name, QString& message)
    {
        const QString file = QDir(test::qpdfCorpusDir()).filePath(name);
        if (!QFileInfo::exists(file)) {
            message = QStringLiteral("corpus file missing: ") + file;
            return false;
        }
        if (!Documents.OpenDocument(file, {}, false, nullptr, false, 0, 0, &message) ||
            !test::serveUntil([&] { return View.Document() != nullptr; })) {
            message = QStringLiteral("the document did not open: ") + message;
            ADD_FAILURE() << message.toStdString();
            return false;
        }
        Handler = Documents.CurrentHandler();
        return true;
    }
    QObject Window;
    TDocReader View;
    TReaderDocuments Documents{&Window};
    TDocumentRenderHandler* Handler = nullptr;
};

TEST(ReaderViewDraw, FarZoomRendersAtTheCap)
{
    // At 6400 % a page is far larger than any rendering may be: it renders
    // at the cap, in the page's shape, and is drawn stretched.
    TRenderBudget::Instance().SetLimit(qint64(16) << 20);
    const qint64 cap = TDocPage::RenderPixelCap();
    ASSERT_EQ(cap, qint64(4) << 20);
    TPdfView f(QSize(500, 400));
    QString message;
    if (!f.Open(QStringLiteral("11-pages.pdf"), message))
        GTEST_SKIP() << message.toStdString();
    TDocReader& view = f.View;
    TDocumentRenderHandler* handler = f.Handler;
    view.SetZoomPercent(64.0);
    ASSERT_TRUE(test::serveUntil([&] { return view.PendingPages().empty() && handler->WorkSettled(); }));
    ASSERT_GE(view.VisibleCount(), 1);
    const int index = view.ListedPages().front();
    TDocPage* page = handler->GetPage(index)->GetObject();
    const QRect shown = view.PageLayout(index).ScreenRect;
    EXPECT_EQ(shown.width(), int(std::lround(page->GetWidth() * view.Zoom())));
    ASSERT_TRUE(page->HasRendering());
    const QSize kept = page->RenderingSize();
    const qint64 pixels = qint64(kept.width()) * kept.height();
    EXPECT_LE(pixels, cap);
    EXPECT_GT(pixels, cap * 99 / 100);
    EXPECT_NEAR(double(kept.width()) / kept.height(), double(shown.width()) / shown.height(), 0.002);
    EXPECT_EQ(page->GetRenderState(), 0);  // nothing more is asked for
    // Every visible page drew its kept rendering, stretched over the page.
    EXPECT_TRUE(view.PendingPages().empty());
    for (int k = 0; k < view.VisibleCount(); ++k)
        EXPECT_TRUE(handler->GetPage(view.ListedPages()[size_t(k)])->GetObject()->HasRendering());
}

TEST(ReaderViewDraw, DestinationsLandInTheView)
{
    // The PDF handler's destinations through the view's navigation: XYZ
    // with a zoom, Fit, FitH, FitR and any other kind.
    TPdfView f(QSize(600, 500));
    QString message;
    if (!f.Open(QStringLiteral("11-pages.pdf"), message))
        GTEST_SKIP() << message.toStdString();
    TDocReader& view = f.View;
    TDocumentRenderHandler* handler = f.Handler;
    const int height = handler->GetPage(4)->GetHeight();
    const auto link = [](int kind, std::initializer_list<float> params) {
        TPDFLink l;
        l.Kind = 1;
        l.PageIndex = 4;
        l.ViewKind = kind;
        int i = 0;
        for (float p : params) {
            l.HasParam[size_t(i)] = true;
            l.Params[size_t(i++)] = p;
        }
        return l;
    };
    const int S = view.PagesSpace();
    const auto pageTop = [&] { return view.PageLayout(4).ScreenRect.top(); };
    // XYZ 0 700 2: 200 %, the point y = 700 at the top of the view.
    handler->GoToDestination(link(1, {0, 700, 2}), &view);
    EXPECT_NEAR(view.Zoom(), view.PixelsPerInch() * 2 / 72, 1e-9);
    EXPECT_TRUE(view.ZoomFixed());
    EXPECT_LE(std::abs(pageTop() + int(std::lround((height - 700) * view.Zoom()))), 1);
    EXPECT_EQ(view.CurrentPage(), 4);
    // Fit: the whole page, zoom kept fixed, the page at the top.
    handler->GoToDestination(link(2, {}), &view);
    EXPECT_EQ(view.FitMode(), fmPage);
    EXPECT_TRUE(view.ZoomFixed());
    EXPECT_EQ(view.CurrentPage(), 4);
    EXPECT_EQ(pageTop(), 0);
    // FitH 500: fitted to the width, following the window, y = 500 on top.
    handler->GoToDestination(link(3, {500}), &view);
    EXPECT_EQ(view.FitMode(), fmWidth);
    EXPECT_LE(std::abs(pageTop() + int(std::lround((height - 500) * view.Zoom()))), 1);
    // FitR 100 300 300 400: the 200 x 100 rectangle fills the view.
    const QSize client = view.viewport()->size();
    handler->GoToDestination(link(5, {100, 300, 300, 400}), &view);
    EXPECT_NEAR(view.Zoom(), std::min(client.height() / 100.0, client.width() / 200.0), 1e-9);
    EXPECT_LE(std::abs(pageTop() + int(std::lround((height - 400) * view.Zoom()))), 1);
    // FitV: only the page.
    view.GotoPage(0);
    handler->GoToDestination(link(4, {100}), &view);
    EXPECT_EQ(view.CurrentPage(), 4);
    EXPECT_LE(std::abs(pageTop()), S);
}

TEST(ReaderViewDraw, PagesUnderPointsAndOnScreen)
{
    TViewFixture f(samePages(20, QSize(200, 300)), QSize(500, 400));
    f.View.SetZoom(1);
    f.View.verticalScrollBar()->setValue(250);
    const QRect a = f.Screen(0), b = f.Screen(1);
    ASSERT_TRUE(f.Visible(0));
    ASSERT_TRUE(f.Visible(1));
    EXPECT_EQ(f.View.PageAtPoint(a.left() + 5, a.top() + 10), 0);
    EXPECT_EQ(f.View.PageAtPoint(b.left() + 5, b.top() + 1), 1);
    EXPECT_EQ(f.View.PageAtPoint(a.left() - 3, a.top() + 10), -1);  // beside the column
    EXPECT_EQ(f.View.PageAtPoint(a.left() + 5, bottomOf(a) + 1), -1);  // in the gap
    EXPECT_EQ(f.View.PageAtRect(QRect(0, bottomOf(a), 500, 2)), -1);
    EXPECT_EQ(f.View.PageAtRect(QRect(0, bottomOf(a) - 1, 500, 10)), 0);
    // A page-unit rectangle on the screen; at twice the screen's dots.
    QRect onScreen;
    ASSERT_TRUE(f.View.PageRectToScreen(1, QRectF(10, 20, 30, 40), onScreen));
    EXPECT_EQ(onScreen, QRect(b.left() + 10, b.top() + 20, 30, 40));
    EXPECT_FALSE(f.View.PageRectToScreen(15, QRectF(0, 0, 1, 1), onScreen));  // not listed
    const int dpi = int(f.View.PixelsPerInch()) * 2;
    const QRect scaled = f.View.GetPageScreenRect(1, dpi);
    EXPECT_EQ(scaled, QRect(b.left() * 2, b.top() * 2, b.width() * 2, b.height() * 2));
    EXPECT_TRUE(f.View.GetPageScreenRect(15, dpi).isEmpty());
    // Snapshot mode's cross, and the hint's place at the bottom left of a
    // resized client.
    f.View.SetSnapshotMode(true);
    EXPECT_EQ(f.View.viewport()->cursor().shape(), Qt::CrossCursor);
    f.View.SetSnapshotMode(false);
    EXPECT_EQ(f.View.viewport()->cursor().shape(), Qt::ArrowCursor);
    f.Resize(QSize(450, 350));
    const QRect hint = f.View.HintLabel()->geometry();
    EXPECT_EQ(hint.left(), 0);
    EXPECT_EQ(hint.bottom() + 1, f.View.viewport()->height());
    EXPECT_FALSE(f.View.HintLabel()->isVisible());
}

TEST(ReaderViewDraw, TilesOutlineTheKeptCurrentPage)
{
    // Switched to tiles, the current page stays current although its row
    // shows others as large: it is outlined in red on the screen.
    TViewFixture f(samePages(12, QSize(200, 300)), QSize(700, 500));
    f.View.SetZoom(1);
    f.View.GotoPage(5);
    ASSERT_EQ(f.View.CurrentPage(), 5);
    f.View.SetViewMode(fmTiles, smTilePages, soVert);
    EXPECT_EQ(f.View.CurrentPage(), 5);
    ASSERT_TRUE(f.View.HighlightCurrentPage());
    const QImage screen = f.View.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect r = f.Screen(5).adjusted(-1, -1, 1, 1);
    ASSERT_TRUE(screen.rect().contains(QPoint(r.left(), r.top() + r.height() / 2)));
    EXPECT_EQ(screen.pixel(r.left(), r.top() + r.height() / 2) & 0xffffff, Red & 0xffffff);
    EXPECT_EQ(screen.pixel(r.left() + r.width() / 2, r.top()) & 0xffffff, Red & 0xffffff);
    // Not in the buffers: the outline is the screen's only.
    EXPECT_NE(f.View.BackBuffer().pixel(r.left(), r.top() + r.height() / 2) & 0xffffff, Red & 0xffffff);
    // Laid out again, the outline goes.
    f.View.SetZoom(0.9);
    EXPECT_FALSE(f.View.HighlightCurrentPage());
}

} // namespace

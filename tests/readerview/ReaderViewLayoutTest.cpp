// The page view's layout with stand-in documents of given page sizes: the
// zoom of each fit mode, continuous columns and rows, pairs with and
// without a cover page, tiles, one page at a time, navigation, the state a
// tab keeps, and a long document whose positions stay exact.

#include "ReaderViewSupport.h"

#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollBar>
#include <cmath>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::reader;
using tessivo::test::bottomOf;
using tessivo::test::rightOf;
using tessivo::test::samePages;
using tessivo::test::TViewFixture;

namespace {

constexpr int S = 4;

TEST(ReaderViewLayout, FitModeZooms)
{
    // Each mode's zoom from the client the view ends with (the bars it
    // needs taken off), the current page and the widest page.
    struct Case {
        const char* name;
        TFitMode fit;
        TScrollMode scroll;
        std::vector<QSize> pages;
        float resolution;
        bool enlarge;
        std::function<double(int cw, int ch, int vsb)> expected;
    };
    const std::vector<Case> cases = {
        {"width", fmWidth, smAllPages, {QSize(1000, 200)}, 72, true,
         [](int cw, int, int) { return (cw - 2.0 * S) / 1000; }},
        {"width of the widest page", fmWidth, smAllPages, {QSize(300, 100), QSize(900, 100)}, 72, true,
         [](int cw, int, int) { return (cw - 2.0 * S) / 900; }},
        {"height", fmHeight, smAllPages, {QSize(300, 700)}, 72, true,
         [](int, int ch, int) { return (ch - 2.0 * S) / 700; }},
        {"page, height decides", fmPage, smAllPages, {QSize(612, 792)}, 72, true,
         [](int cw, int ch, int) { return std::min((ch - 2.0 * S) / 792, (cw - 2.0 * S) / 612); }},
        {"page, width decides", fmPage, smAllPages, {QSize(2000, 300)}, 72, true,
         [](int cw, int ch, int) { return std::min((ch - 2.0 * S) / 300, (cw - 2.0 * S) / 2000); }},
        {"two pages", fmTwoPages, smAllPages, samePages(2), 72, true,
         [](int cw, int, int vsb) { return (cw - 3.0 * S - vsb) * 0.5 / 612; }},
        {"four pages", fmFourPages, smAllPages, samePages(1), 72, true,
         [](int cw, int, int vsb) { return (cw - 5.0 * S - vsb) * 0.25 / 612; }},
        {"tiles", fmTiles, smTilePages, samePages(2), 72, true,
         [](int cw, int ch, int) { return std::min((ch - 3.0 * S) * 0.5 / 792, (cw - 5.0 * S) / 3 / 612); }},
        {"tiles outside tile mode", fmTiles, smAllPages, samePages(1), 72, true, [](int, int, int) { return 1.0; }},
        {"unit scale", fmUnitScale, smAllPages, samePages(1), 72, true, [](int, int, int) { return 1.0; }},
        // Pictures are never enlarged: the page's own size stands in for a
        // larger client.
        {"small picture, width", fmWidth, smAllPages, {QSize(100, 50)}, 0, false,
         [](int, int, int) { return (100 - 2.0 * S) / 100; }},
        {"small picture, page", fmPage, smAllPages, {QSize(100, 50)}, 0, false,
         [](int, int, int) { return std::min((50 - 2.0 * S) / 50, (100 - 2.0 * S) / 100); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TViewFixture f(c.pages, QSize(1000, 800), c.resolution, c.enlarge);
        f.View.SetViewMode(c.fit, c.scroll, soVert);
        const double expected =
            c.expected(f.View.viewport()->width(), f.View.viewport()->height(), f.ScrollBarExtent());
        EXPECT_NEAR(f.View.Zoom(), expected, 1e-9);
        EXPECT_FALSE(f.View.ZoomFixed());
    }
}

TEST(ReaderViewLayout, FitZoomNeverFallsToNothing)
{
    // Margins wider than the client: the zoom stays at 1 % of 100 % and
    // every page keeps a size; a page of no size counts as one unit.
    for (const QSize client : {QSize(6, 6), QSize(1, 1), QSize(8, 500)}) {
        TViewFixture f({QSize(612, 792), QSize(0, 0)}, client);
        for (const TFitMode fit : {fmWidth, fmHeight, fmPage, fmTwoPages, fmFourPages}) {
            f.View.SetViewMode(fit, smAllPages, soVert);
            EXPECT_GE(f.View.Zoom(), 0.01 * f.View.PixelsPerInch() / 72 - 1e-12) << int(fit);
            EXPECT_GE(f.View.PageLayout(0).ScreenRect.width(), 0);
            EXPECT_GE(f.View.PageLayout(1).ScreenRect.height(), 0);
        }
    }
}

TEST(ReaderViewLayout, SmallDocumentStandsInTheMiddle)
{
    // Three small pictures in a tall view, fitted to the width: all are
    // visible, the column centred both ways with S between pages.
    TViewFixture f(samePages(3, QSize(100, 50)), QSize(400, 600), 0, false);
    f.View.SetViewMode(fmWidth, smAllPages, soVert);
    const double z = (100 - 2.0 * S) / 100;
    ASSERT_EQ(f.View.VisibleCount(), 3);
    const int w = int(std::lround(100 * z)), h = int(std::lround(50 * z));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.Screen(i).size(), QSize(w, h)) << i;
        EXPECT_EQ(f.Screen(i).left(), (400 - w) / 2) << i;
        if (i > 0) {
            EXPECT_EQ(f.Screen(i).top(), bottomOf(f.Screen(i - 1)) + S) << i;
        }
    }
    const int above = f.Screen(0).top(), below = 600 - bottomOf(f.Screen(2));
    EXPECT_LE(std::abs(above - below), 1) << above << " above, " << below << " below";
    EXPECT_FALSE(f.View.VertBarShown());
    EXPECT_FALSE(f.View.HorzBarShown());
}

TEST(ReaderViewLayout, ContinuousColumnAndRow)
{
    // Vertical: page i's top is R(Z x heights before it) + (i + 1) S minus
    // the scroll position, centred across; horizontal: the same along x,
    // centred down.
    const std::vector<QSize> pages = {QSize(612, 792), QSize(842, 595), QSize(300, 400), QSize(612, 792)};
    {
        TViewFixture f(pages, QSize(700, 500));
        f.View.SetZoom(0.5);
        f.View.verticalScrollBar()->setValue(120);
        ASSERT_EQ(f.View.ScrollY(), 120);
        const int contentWidth = int(std::lround(842 * 0.5)) + 2 * S;
        long heights = 0;
        for (int i = 0; i < 4; ++i) {
            if (f.Visible(i)) {
                const QRect r = f.Screen(i);
                EXPECT_EQ(r.top(), int(std::lround(0.5 * heights)) + (i + 1) * S - 120) << i;
                EXPECT_EQ(r.left(), (std::max(contentWidth, f.View.viewport()->width()) - r.width()) / 2) << i;
                EXPECT_EQ(r.height(), int(std::lround(pages[size_t(i)].height() * 0.5))) << i;
            }
            heights += pages[size_t(i)].height();
        }
        EXPECT_EQ(f.View.ScrollMaxY(), 5 * S + int(std::lround(0.5 * heights)) - f.View.viewport()->height());
    }
    {
        TViewFixture f(pages, QSize(700, 500));
        f.View.SetViewMode(fmHeight, smAllPages, soHorz);
        const double z = f.View.Zoom();
        EXPECT_NEAR(z, (f.View.viewport()->height() - 2.0 * S) / 792, 1e-9);
        EXPECT_TRUE(f.View.HorzBarShown());
        EXPECT_FALSE(f.View.VertBarShown());
        f.View.horizontalScrollBar()->setValue(200);
        long widths = 0;
        int checked = 0;
        for (int i = 0; i < 4; ++i) {
            if (f.Visible(i)) {
                const QRect r = f.Screen(i);
                EXPECT_EQ(r.left(), int(std::lround(z * widths)) + (i + 1) * S - 200) << i;
                EXPECT_EQ(r.top(), (int(std::lround(792 * z)) + 2 * S - r.height()) / 2) << i;
                ++checked;
            }
            widths += pages[size_t(i)].width();
        }
        EXPECT_GE(checked, 2);
    }
}

TEST(ReaderViewLayout, ZoomKeepsThePlaceAlongTheScrollAxis)
{
    TViewFixture f(samePages(20), QSize(800, 600));
    f.View.SetZoom(1);
    f.View.verticalScrollBar()->setValue(1000);
    ASSERT_EQ(f.View.ScrollY(), 1000);
    f.View.SetZoom(2);
    EXPECT_EQ(f.View.ScrollY(), 2000);
    // At the end of a long range, a smaller zoom clamps to the new range.
    f.View.verticalScrollBar()->setValue(f.View.ScrollMaxY());
    const int end = f.View.ScrollY();
    f.View.SetZoom(0.25);
    EXPECT_EQ(f.View.ScrollY(), std::min(int(std::lround(end / 8.0)), f.View.ScrollMaxY()));
    EXPECT_EQ(f.View.ScrollY(), f.View.ScrollMaxY());
}

TEST(ReaderViewLayout, PairsWithAndWithoutCover)
{
    // Four pages in pairs; the rows touch the centre line from both sides.
    struct Case {
        bool cover;
        std::vector<std::vector<int>> rows;
    };
    for (const Case& c : {Case{false, {{0, 1}, {2, 3}}}, Case{true, {{0}, {1, 2}, {3}}}}) {
        SCOPED_TRACE(c.cover ? "cover" : "no cover");
        TViewFixture f(samePages(4), QSize(1000, 700));
        f.View.SetViewMode(fmTwoPages, smAllPages, soVert);
        f.View.SetShowCoverPageSeparately(c.cover);
        f.View.SetZoom(0.4);
        const int centre = f.View.viewport()->width() / 2;
        int previousBottom = 0;
        for (const auto& row : c.rows) {
            const QRect first = f.View.PageLayout(row.front()).TileRect;
            EXPECT_GE(first.top(), previousBottom + S);
            for (int page : row)
                EXPECT_EQ(f.View.PageLayout(page).TileRect.top(), first.top()) << page;
            if (row.size() == 2) {
                EXPECT_EQ(rightOf(first), centre);
                EXPECT_EQ(f.View.PageLayout(row[1]).TileRect.left(), centre);
            }
            previousBottom = bottomOf(first);
        }
        if (c.cover) {
            EXPECT_EQ(f.View.PageLayout(0).TileRect.left(), centre);  // a right-hand page
            EXPECT_EQ(rightOf(f.View.PageLayout(3).TileRect), centre); // a left-hand page
        }
        // The screen shows the tiles where the scroll position puts them;
        // content shorter than the view moves down to its middle.
        ASSERT_EQ(f.View.VisibleCount(), 4);
        const int down = f.Screen(0).top() - (f.View.PageLayout(0).TileRect.top() - f.View.ScrollY());
        const int lastBottom = bottomOf(f.View.PageLayout(3).TileRect) - f.View.ScrollY();
        const int ch = f.View.viewport()->height();
        EXPECT_EQ(down, lastBottom - S < ch ? int(std::lround((ch + S - lastBottom) / 2.0)) - S : 0);
        EXPECT_EQ(f.View.VertBarShown(), c.cover);  // three rows are taller than the view
        for (int page = 0; page < 4; ++page)
            EXPECT_EQ(f.Screen(page).topLeft(), f.View.PageLayout(page).TileRect.topLeft() -
                                                     QPoint(f.View.ScrollX(), f.View.ScrollY() - down));
    }
}

TEST(ReaderViewLayout, TileRows)
{
    {
        // Fitted tiles: three to a row, rows centred, a bar when they
        // reach below the view.
        TViewFixture f(samePages(7), QSize(1000, 800));
        f.View.SetViewMode(fmTiles, smTilePages, soVert);
        const QRect a = f.View.PageLayout(0).TileRect;
        EXPECT_EQ(f.View.PageLayout(1).TileRect.top(), a.top());
        EXPECT_EQ(f.View.PageLayout(2).TileRect.top(), a.top());
        EXPECT_EQ(f.View.PageLayout(1).TileRect.left(), rightOf(a) + S);
        EXPECT_GT(f.View.PageLayout(3).TileRect.top(), bottomOf(a));
        EXPECT_EQ(f.View.PageLayout(3).TileRect.left(), a.left());
        // The last row's one page stands in the middle of the row's space.
        const QRect last = f.View.PageLayout(6).TileRect;
        const int rowWidth = S + last.width() + S;
        const int availWidth = 1000 - (f.View.VertBarShown() ? f.ScrollBarExtent() : 0);
        EXPECT_EQ(last.left(), S + (availWidth - rowWidth) / 2);
        EXPECT_TRUE(f.View.VertBarShown());
    }
    {
        // A view narrower than one page: each row still holds one page.
        TViewFixture f(samePages(5), QSize(300, 400));
        f.View.SetViewMode(fmTiles, smTilePages, soVert);
        f.View.SetZoom(1);
        for (int i = 0; i < 5; ++i) {
            const QRect r = f.View.PageLayout(i).TileRect;
            EXPECT_EQ(r.left(), S) << i;
            if (i > 0) {
                EXPECT_EQ(r.top(), bottomOf(f.View.PageLayout(i - 1).TileRect) + S) << i;
            }
        }
        EXPECT_TRUE(f.View.HorzBarShown());
        EXPECT_TRUE(f.View.VertBarShown());
        EXPECT_EQ(f.View.ScrollX(), f.View.ScrollMaxX() / 2);
    }
}

TEST(ReaderViewLayout, SinglePageShowsOnePageCentred)
{
    TViewFixture f(samePages(6, QSize(200, 100)), QSize(500, 400));
    f.View.SetViewMode(fmUnitScale, smSinglePage, soVert);
    EXPECT_TRUE(f.View.VertBarShown());
    EXPECT_EQ(f.View.ScrollMaxY(), 5);  // one step per page
    f.Changes.clear();
    f.View.verticalScrollBar()->setValue(3);
    EXPECT_EQ(f.View.CurrentPage(), 3);
    EXPECT_EQ(f.Count(ckPage), 1);
    ASSERT_EQ(f.View.VisibleCount(), 1);
    EXPECT_EQ(f.View.ListedPages().front(), 3);
    const QRect r = f.Screen(3);
    EXPECT_EQ(r.size(), QSize(200, 100));
    EXPECT_EQ(r.top(), (f.View.viewport()->height() - 100) / 2);
    EXPECT_EQ(r.left(), (f.View.viewport()->width() - 200) / 2);
    f.View.GotoPage(5);
    EXPECT_EQ(f.View.ScrollY(), 5);
    EXPECT_EQ(f.View.ListedPages().front(), 5);
    EXPECT_EQ(f.View.VisibleCount(), 1);
}

TEST(ReaderViewLayout, FitPageStaysFitWidthFollows)
{
    TViewFixture f(samePages(3), QSize(800, 600));
    f.View.FitPage();
    const double fitted = f.View.Zoom();
    EXPECT_TRUE(f.View.ZoomFixed());
    f.Resize(QSize(500, 400));
    EXPECT_EQ(f.View.Zoom(), fitted);
    f.View.FitWidth();
    EXPECT_FALSE(f.View.ZoomFixed());
    f.Resize(QSize(900, 600));
    EXPECT_NEAR(f.View.Zoom(), (f.View.viewport()->width() - 2.0 * S) / 612, 1e-9);
    EXPECT_EQ(f.View.FitMode(), fmWidth);
}

TEST(ReaderViewLayout, GotoPageClampsAndTells)
{
    TViewFixture f(samePages(12), QSize(800, 600));
    f.View.SetZoom(1);
    for (const auto& [index, shown] : std::vector<std::pair<int, int>>{{-5, 0}, {12 + 5, 11}, {6, 6}}) {
        SCOPED_TRACE(index);
        f.Changes.clear();
        f.View.GotoPage(index);
        EXPECT_TRUE(f.Visible(shown));
        EXPECT_GE(f.Count(ckPage), 1);
        if (shown == 6) {
            // The view scrolled to page 6: its top at the client's top.
            EXPECT_EQ(f.Screen(6).top(), 0);
            EXPECT_EQ(f.View.CurrentPage(), 6);
        }
    }
}

TEST(ReaderViewLayout, ShowPageAtAndFitPageRect)
{
    TViewFixture f(samePages(5), QSize(800, 600));
    f.View.SetViewMode(fmWidth, smAllPages, soHorz);
    // A destination with a zoom: the column again, the point at the top.
    f.Changes.clear();
    f.View.ShowPageAt(2, 1.5, 100, 0);
    EXPECT_EQ(f.View.ScrollOrientation(), soVert);
    EXPECT_TRUE(f.View.ZoomFixed());
    EXPECT_EQ(f.View.Zoom(), 1.5);
    EXPECT_EQ(f.Screen(2).top(), -int(std::lround(100 * 1.5)));
    EXPECT_GE(f.Count(ckPage), 1);
    EXPECT_GE(f.Count(ckView), 1);
    // A rectangle fills the view along its tighter side.
    const QSize client = f.View.viewport()->size();
    f.View.FitPageRect(1, 300, 400, 100, 100);
    const double z = std::min(client.height() / 200.0, client.width() / 300.0);
    EXPECT_NEAR(f.View.Zoom(), z, 1e-9);
    EXPECT_EQ(f.Screen(1).top(), -int(std::lround(100 * z)));
    // Out of range: nothing moves.
    const int y = f.View.ScrollY();
    f.View.ShowPageAt(9, 2, 0, 0);
    f.View.FitPageRect(-1, 10, 10, 0, 0);
    EXPECT_EQ(f.View.ScrollY(), y);
    EXPECT_NEAR(f.View.Zoom(), z, 1e-9);
}

TEST(ReaderViewLayout, ZoomPercent)
{
    // 100 % is an inch of the page on an inch of the screen; a picture's
    // percentage is its zoom.
    TViewFixture pdf(samePages(2), QSize(800, 600), 72);
    pdf.View.SetZoomPercent(1.0);
    EXPECT_NEAR(pdf.View.Zoom(), pdf.View.PixelsPerInch() / 72, 1e-9);
    EXPECT_NEAR(pdf.View.GetZoomPercent(), 1.0, 1e-9);
    pdf.View.SetZoom(pdf.View.PixelsPerInch() / 72 * 2.5);
    EXPECT_NEAR(pdf.View.GetZoomPercent(), 2.5, 1e-9);
    TViewFixture picture(samePages(2, QSize(640, 480)), QSize(800, 600), 0, false);
    picture.View.SetZoomPercent(0.5);
    EXPECT_EQ(picture.View.Zoom(), 0.5);
    EXPECT_EQ(picture.View.GetZoomPercent(), 0.5);
}

TEST(ReaderViewLayout, StateSavedAndRestored)
{
    TViewFixture f(samePages(30), QSize(800, 600));
    f.View.SetZoom(1.25);
    f.View.GotoPage(17);
    f.View.verticalScrollBar()->setValue(f.View.ScrollY() + 37);
    TDocReaderState state;
    f.View.SaveState(state);
    EXPECT_EQ(state.FirstVisiblePage, f.View.ListedPages().front());
    const QRect before = f.Screen(17);
    const int y = f.View.ScrollY();
    // Another tab, then this one again.
    f.View.SetDocument(nullptr, nullptr);
    test::TStandInDocument other(samePages(3));
    f.View.SetDocument(&other, nullptr);
    f.View.FitWidth();
    f.View.SetDocument(nullptr, nullptr);
    f.View.SetDocument(&f.Document, &state);
    EXPECT_EQ(f.View.Zoom(), 1.25);
    EXPECT_TRUE(f.View.ZoomFixed());
    EXPECT_EQ(f.View.ScrollY(), y);
    EXPECT_EQ(f.Screen(17), before);
    // A state of a fitted view comes back fitted to the window it finds.
    f.View.SetViewMode(fmWidth, smAllPages, soVert);
    f.View.SaveState(state);
    f.Resize(QSize(600, 600));
    f.View.SetDocument(nullptr, nullptr);
    f.View.SetDocument(&f.Document, &state);
    EXPECT_NEAR(f.View.Zoom(), (f.View.viewport()->width() - 2.0 * S) / 612, 1e-9);
}

TEST(ReaderViewLayout, LongDocumentPositionsStayExact)
{
    // 10,000 pages of three heights: the last page's place comes from the
    // sum of the heights before it times the zoom, rounded once.
    std::vector<QSize> pages;
    for (int i = 0; i < 10000; ++i)
        pages.emplace_back(612, 792 + i % 3);
    TViewFixture f(pages, QSize(900, 1500));
    const double z = 96.0 / 72 * 1.1;
    f.View.SetZoom(z);
    long long before = 0;
    for (int i = 0; i < 9998; ++i)
        before += pages[size_t(i)].height();
    f.View.GotoPage(9998);
    EXPECT_EQ(f.View.ScrollY(), int(std::llround(z * before)) + 9999 * S);
    EXPECT_EQ(f.Screen(9998).top(), 0);
    before += pages[9998].height();
    f.View.GotoPage(9999);
    const QRect last = f.Screen(9999);
    ASSERT_TRUE(f.Visible(9999));
    EXPECT_EQ(last.top(), int(std::llround(z * before)) + 10000 * S - f.View.ScrollY());
    // The last page fits the view: the position stops at the end, where
    // the last page ends S above the client's bottom.
    EXPECT_EQ(f.View.ScrollY(), f.View.ScrollMaxY());
    EXPECT_LE(std::abs(bottomOf(last) + S - f.View.viewport()->height()), 1);
    // And page 9,998 a page height and S above it, whatever the sum.
    EXPECT_TRUE(f.Visible(9998));
    EXPECT_LE(std::abs(bottomOf(f.Screen(9998)) + S - last.top()), 1);
}

} // namespace

namespace {

std::vector<QJsonObject> jsonLines(const QByteArray& text)
{
    std::vector<QJsonObject> lines;
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty())
            lines.push_back(QJsonDocument::fromJson(line).object());
    return lines;
}

TEST(ReaderViewLayout, ProbeLaysOutAndSteps)
{
    // The probe's records agree with the view's own layout, step by step.
    const test::ProcessResult r = test::runProbe(
        {QStringLiteral("page-layout"), QStringLiteral("--pages"), QStringLiteral("612x792,612x792,300x300"),
         QStringLiteral("--size"), QStringLiteral("700x500"), QStringLiteral("--zoom"), QStringLiteral("1"),
         QStringLiteral("--then"), QStringLiteral("goto:2"), QStringLiteral("--then"), QStringLiteral("fit:width")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto lines = jsonLines(r.out);
    TViewFixture f({QSize(612, 792), QSize(612, 792), QSize(300, 300)}, QSize(700, 500));
    f.View.SetZoom(1);
    size_t at = 0;
    const auto expectRecords = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_LT(at, lines.size());
        const QJsonObject& head = lines[at++];
        EXPECT_EQ(head.value(QLatin1String("zoom")).toDouble(), f.View.Zoom());
        EXPECT_EQ(head.value(QLatin1String("current")).toInt(), f.View.CurrentPage());
        EXPECT_EQ(head.value(QLatin1String("scrollY")).toInt(), f.View.ScrollY());
        EXPECT_EQ(head.value(QLatin1String("scrollMaxY")).toInt(), f.View.ScrollMaxY());
        EXPECT_EQ(head.value(QLatin1String("vbar")).toBool(), f.View.VertBarShown());
        for (size_t k = 0; k < f.View.ListedPages().size(); ++k) {
            ASSERT_LT(at, lines.size());
            const QJsonObject& page = lines[at++];
            const int index = f.View.ListedPages()[k];
            EXPECT_EQ(page.value(QLatin1String("page")).toInt(), index);
            const QRect s = f.Screen(index);
            EXPECT_EQ(page.value(QLatin1String("rect")).toArray(),
                      (QJsonArray{s.left(), s.top(), rightOf(s), bottomOf(s)}));
            EXPECT_EQ(page.value(QLatin1String("visible")).toBool(), int(k) < f.View.VisibleCount());
        }
    };
    expectRecords("start");
    f.View.GotoPage(2);
    expectRecords("goto");
    f.View.SetViewMode(fmWidth, smAllPages, soVert);
    expectRecords("fit");
    EXPECT_EQ(at, lines.size());

    for (const QStringList& bad : {QStringList{QStringLiteral("--pages"), QStringLiteral("612"), QStringLiteral("--size"),
                                               QStringLiteral("10x10")},
                                   QStringList{QStringLiteral("--pages"), QStringLiteral("1x1"), QStringLiteral("--size"),
                                               QStringLiteral("10x10"), QStringLiteral("--fit"), QStringLiteral("wide")}}) {
        const test::ProcessResult e = test::runProbe(QStringList{QStringLiteral("page-layout")} + bad);
        EXPECT_EQ(e.exitCode, 1) << bad.join(u' ').toStdString();
        EXPECT_FALSE(e.err.isEmpty());
    }
}

} // namespace

namespace {

TEST(ReaderViewLayout, DocumentChangesLayOutAgain)
{
    // A page turned by a quarter (the document tells the view ckView): the
    // pages are measured again and the current page stays; any other
    // change only redraws.
    TViewFixture f(samePages(8), QSize(800, 600));
    f.View.SetZoom(0.5);
    f.View.GotoPage(5);
    ASSERT_EQ(f.View.CurrentPage(), 5);
    auto& page = f.Document.Page(5);
    std::swap(page.Width, page.Height);
    const int draws = page.Draws;
    f.Document.OnChange(ckPage);
    EXPECT_EQ(f.Screen(5).size(), QSize(306, 396));  // not measured again
    EXPECT_GT(page.Draws, draws);
    f.Document.OnChange(ckView);
    EXPECT_EQ(f.Screen(5).size(), QSize(396, 306));
    EXPECT_EQ(f.View.CurrentPage(), 5);
    EXPECT_EQ(f.Screen(5).top(), 0);
    // Detached, the view no longer listens.
    f.View.SetDocument(nullptr, nullptr);
    EXPECT_FALSE(bool(f.Document.OnChange));
    EXPECT_FALSE(f.View.isEnabled());
    EXPECT_EQ(f.View.PageCount(), 0);
    EXPECT_TRUE(f.View.ListedPages().empty());
}

} // namespace

namespace {

TEST(ReaderViewLayout, PairsKeepTheFirstPageInPlaceAcrossZooms)
{
    // In pairs the first listed page keeps its place on the screen when
    // the zoom changes (its new place is the scroll position already).
    TViewFixture f(samePages(20), QSize(900, 700));
    f.View.SetViewMode(fmTwoPages, smAllPages, soVert);
    f.View.SetZoom(0.5);
    f.View.verticalScrollBar()->setValue(1500);
    for (const double zoom : {0.7, 0.45, 0.6}) {
        SCOPED_TRACE(zoom);
        const int first = f.View.ListedPages().front();
        const int top = f.Screen(first).top();
        f.View.SetZoom(zoom);
        EXPECT_EQ(f.Screen(first).top(), top);
        EXPECT_EQ(f.View.ScrollY(), f.View.PageLayout(first).TileRect.top() - top);
    }
}

} // namespace

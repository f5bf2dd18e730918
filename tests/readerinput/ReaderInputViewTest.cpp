// The page view's wheel, keys, panning and magnifier with stand-in documents
// of given page sizes: the zoom's limits and its anchor under the pointer,
// wheels that send parts of a notch, every scrolling key in each
// orientation and one page at a time, the drag with the closed hand, the
// tile click, Esc, and the magnifier's factor, viewport and steps.

#include "ReaderViewSupport.h"

#include "TestSupport.h"
#include "reader/view/Magnifier.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>
#include <cmath>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::reader;
using tessivo::test::rightOf;
using tessivo::test::samePages;
using tessivo::test::TViewFixture;

namespace {

constexpr int S = 4;

// Sends one wheel event straight to the viewport, which has handled it when the call returns. A
// delta of 120 is one notch and a negative one scrolls forward; the pixel delta stays empty, so
// the view has just the angle to go by.
void wheel(TDocReader& view, QPoint at, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier, bool sideways = false)
{
    QWheelEvent event(QPointF(at), QPointF(view.viewport()->mapToGlobal(at)), QPoint(),
                      sideways ? QPoint(delta, 0) : QPoint(0, delta), Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.viewport(), &event);
}

// The key goes to the view itself, not to its viewport, and as a press alone.
void key(TDocReader& view, int code, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, code, mods);
    QCoreApplication::sendEvent(&view, &event);
}

// Qt tells the button that caused the event from the buttons held during it: a move has no causing
// button, and a release no longer lists the one let go.
void mouse(TDocReader& view, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(at), QPointF(view.viewport()->mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &event);
}

// Leaves the button down, so a test can look at the panning state before it calls release. The
// stop halfway makes it a movement of two steps.
void drag(TDocReader& view, QPoint from, QPoint to)
{
    mouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    mouse(view, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    mouse(view, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
}

void release(TDocReader& view, QPoint at) { mouse(view, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }

// The stand-in document whose presses a page takes (over text or a link).
class TConsumingDocument final : public IGenericDocument {
public:
    explicit TConsumingDocument(const std::vector<QSize>& sizes) : Inner(sizes) {}
    int GetPageCount() override { return Inner.GetPageCount(); }
    IGenericPage* GetPage(int index) override { return Inner.GetPage(index); }
    // Claims a press over any page while Consume is set, as text or a link would. Outside the
    // pages, where page is negative, nothing is claimed.
    void MouseDown(QObject*, int, int, Qt::KeyboardModifiers, TMousePhase, int page, const QRect&, bool& changed,
                   bool& overContent) override
    {
        changed = false;
        overContent = Consume && page >= 0;
    }
    TOnChange GetOnChange() override { return Inner.GetOnChange(); }
    void SetOnChange(TOnChange callback) override { Inner.SetOnChange(std::move(callback)); }
    float GetResolution() override { return Inner.GetResolution(); }
    quint8 CanEnlarge() override { return Inner.CanEnlarge(); }
    test::TStandInDocument Inner;
    // Can be switched while the document is shown, so one test covers both the claimed and the
    // free press.
    bool Consume = true;
};

// Ctrl zooms by 0.1 a notch and Ctrl with Shift by 0.01, always within 0.1 to 15. From 0.15 a
// notch down would give 0.05 and stops at 0.1; three fine notches take 2.0 to 2.03.
TEST(ReaderInputWheel, CtrlWheelZoomStopsAtItsLimits)
{
    TViewFixture f(samePages(3), QSize(600, 400));
    struct Case {
        double from;
        int delta;
        Qt::KeyboardModifiers extra;
        double expected;
    };
    const Case cases[] = {{0.15, -120, Qt::NoModifier, 0.1}, {0.1, -120, Qt::NoModifier, 0.1},
                          {14.95, 120, Qt::NoModifier, 15}, {15, 240, Qt::NoModifier, 15},
                          {1.0, 240, Qt::NoModifier, 1.2}, {1.0, -120, Qt::ShiftModifier, 0.99},
                          {2.0, 360, Qt::ShiftModifier, 2.03}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        SCOPED_TRACE(c.delta);
        f.View.SetZoom(c.from);
        // Setting the start zoom may report changes of its own, so the list is emptied to count
        // those of the wheel alone.
        f.Changes.clear();
        wheel(f.View, QPoint(300, 200), c.delta, Qt::ControlModifier | c.extra);
        EXPECT_NEAR(f.View.Zoom(), c.expected, 1e-9);
        EXPECT_TRUE(f.View.ZoomFixed());
        // One report per wheel event, however many notches it holds, and also when the zoom is
        // already at its limit.
        EXPECT_EQ(f.Count(ckView), 1);
    }
}

TEST(ReaderInputWheel, PartsOfANotchAddUpPerDirection)
{
    TViewFixture f(samePages(3), QSize(600, 400));
    f.View.SetZoom(1.0);
    // Eight touchpad parts of 15 make one notch: the zoom moves once.
    for (int i = 0; i < 7; ++i)
        wheel(f.View, QPoint(300, 200), 15, Qt::ControlModifier);
    // Seven parts make 105, which is short of the 120 a notch needs.
    EXPECT_DOUBLE_EQ(f.View.Zoom(), 1.0);
    wheel(f.View, QPoint(300, 200), 15, Qt::ControlModifier);
    EXPECT_NEAR(f.View.Zoom(), 1.1, 1e-9);
    for (int i = 0; i < 7; ++i)
        wheel(f.View, QPoint(300, 200), 15, Qt::ControlModifier);
    // The full notch used up the sum, so these seven parts start from nothing and reach 105 again.
    EXPECT_NEAR(f.View.Zoom(), 1.1, 1e-9);
    // A turn the other way starts a new sum: 105 up and 105 down make
    // nothing, not a notch up.
    for (int i = 0; i < 7; ++i)
        wheel(f.View, QPoint(300, 200), -15, Qt::ControlModifier);
    EXPECT_NEAR(f.View.Zoom(), 1.1, 1e-9);
    // The turn dropped the 105 gathered upwards, so this eighth part completes 120 downwards and
    // takes the zoom back to 1.0.
    wheel(f.View, QPoint(300, 200), -15, Qt::ControlModifier);
    EXPECT_NEAR(f.View.Zoom(), 1.0, 1e-9);
    // Shift scrolling from parts: a pixel once 120 have come.
    const int y = f.View.ScrollY();
    for (int i = 0; i < 4; ++i)
        wheel(f.View, QPoint(300, 200), -30, Qt::ShiftModifier);
    // Four parts of 30 make one notch, and with Shift a notch is worth one pixel.
    EXPECT_EQ(f.View.ScrollY(), y + 1);
}

TEST(ReaderInputWheel, WheelScrollsAlongTheOrientation)
{
    for (const TScrollOrientation orientation : {soVert, soHorz}) {
        SCOPED_TRACE(int(orientation));
        TViewFixture f(samePages(5), QSize(600, 400));
        f.View.SetViewMode(fmWidth, smAllPages, orientation);
        f.View.SetZoom(1.0);
        // The same steps are checked on either axis: down a column, or sideways along a row.
        const auto along = [&] { return orientation == soVert ? f.View.ScrollY() : f.View.ScrollX(); };
        const int max = orientation == soVert ? f.View.ScrollMaxY() : f.View.ScrollMaxX();
        ASSERT_GT(max, 400);
        const int start = along();
        // Leaves room for the 123 pixels scrolled below, so the end of the range cannot hide a
        // wrong step.
        ASSERT_LT(start, max - 200);
        wheel(f.View, QPoint(10, 10), -120);
        EXPECT_EQ(along(), start + 120);
        wheel(f.View, QPoint(10, 10), -120, Qt::ShiftModifier);
        // With Shift a notch counts as one pixel instead of 120, so 120 becomes 121.
        EXPECT_EQ(along(), start + 121);
        // Shift may come as a sideways wheel.
        wheel(f.View, QPoint(10, 10), -240, Qt::ShiftModifier, true);
        // Two notches at one pixel each: 121 becomes 123.
        EXPECT_EQ(along(), start + 123);
        // Ten notches back are 1200 pixels, more than the way gone so far, so the view stops at 0.
        // The thousand notches after it run into the other end.
        wheel(f.View, QPoint(10, 10), 1200);
        EXPECT_EQ(along(), 0);
        wheel(f.View, QPoint(10, 10), -120 * 1000);
        EXPECT_EQ(along(), max);
    }
    // One page at a time: a notch is a page.
    TViewFixture single(samePages(5), QSize(600, 400));
    single.View.SetViewMode(fmPage, smSinglePage, soVert);
    wheel(single.View, QPoint(10, 10), -120);
    EXPECT_EQ(single.View.CurrentPage(), 1);
    // Half a notch is kept for later and turns no page.
    wheel(single.View, QPoint(10, 10), -60);
    EXPECT_EQ(single.View.CurrentPage(), 1);
}

// The fixture comes with a document, so the view is built by hand here. The Ctrl wheel must leave
// the zoom and its fixed state alone and send no report.
TEST(ReaderInputWheel, CtrlWheelWithoutADocumentChangesNothing)
{
    test::ensureReaderApplication();
    TDocReader view;
    // Lets show() lay the widget out as if visible, without putting a window on the screen.
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(400, 300);
    view.show();
    int changes = 0;
    view.OnChange = [&](TChangeKind) { ++changes; };
    const double zoom = view.Zoom();
    wheel(view, QPoint(100, 100), 120, Qt::ControlModifier);
    EXPECT_EQ(view.Zoom(), zoom);
    EXPECT_FALSE(view.ZoomFixed());
    EXPECT_EQ(changes, 0);
}

TEST(ReaderInputWheel, ZoomKeepsThePagePointUnderThePointer)
{
    // The page point under the pointer stays within a pixel, at the corners
    // and the middle, zooming in and out, in a column and a row.
    for (const TScrollOrientation orientation : {soVert, soHorz}) {
        TViewFixture f(samePages(20), QSize(600, 400));
        f.View.SetViewMode(fmWidth, smAllPages, orientation);
        // The corners lie one pixel inside the 600 x 400 view.
        for (const QPoint at : {QPoint(1, 1), QPoint(598, 1), QPoint(1, 398), QPoint(598, 398), QPoint(300, 200)})
            for (const int delta : {120, -120, 360}) {
                SCOPED_TRACE(testing::Message() << "orientation " << orientation << " at " << at.x() << "," << at.y()
                                                << " delta " << delta);
                // Each case starts from the same zoom, because the scroll ranges read below depend
                // on it and the case before has changed it.
                f.View.SetZoom(2.0);
                // Well inside the document, so no clamp moves it.
                if (orientation == soVert)
                    f.View.verticalScrollBar()->setValue(f.View.ScrollMaxY() / 2 + 37);
                else
                    f.View.horizontalScrollBar()->setValue(f.View.ScrollMaxX() / 2 + 37);
                f.View.horizontalScrollBar()->setValue(f.View.ScrollMaxX() / 2 + 11);
                f.View.verticalScrollBar()->setValue(f.View.ScrollMaxY() / 2 + 37);
                const int page = f.View.PageAtPoint(at.x(), at.y());
                // Without a page under the pointer there is no page point to follow.
                ASSERT_GE(page, 0);
                const double z0 = f.View.Zoom();
                const QRect before = f.Screen(page);
                // The pointer's place on the page, freed of the zoom. With the pointer at 300 and
                // the page starting at 20, a zoom of 2 gives 280 / 2 = 140; at 2.1 that point lies
                // 294 into the page, so the page has to start at about 6.
                const double px = (at.x() - before.left()) / z0, py = (at.y() - before.top()) / z0;
                wheel(f.View, at, delta, Qt::ControlModifier);
                const double z1 = f.View.Zoom();
                // If the zoom did not move, the checks below would pass without showing anything.
                ASSERT_NE(z1, z0);
                const QRect after = f.Screen(page);
                EXPECT_NEAR(after.left() + px * z1, at.x(), 1.0);
                EXPECT_NEAR(after.top() + py * z1, at.y(), 1.0);
            }
    }
}

TEST(ReaderInputKeys, EveryKeyInEachOrientation)
{
    struct Step {
        int key;
        Qt::KeyboardModifiers mods;
        // The expected position along the axis the key acts on, from
        // the start position, the client size along it and the maximum.
        std::function<int(int start, int client, int max)> expected;
        bool vertical;  // in a column; in a row the page keys act sideways
    };
    // The pixels an arrow key scrolls. As a constant known at compile time it can be used in the
    // lambdas without a capture.
    const int line = 5;
    // Shift turns Space and Enter round. The keypad's Enter carries the keypad modifier as well,
    // as Qt reports it, and must still work.
    const std::vector<Step> steps = {
        {Qt::Key_Down, {}, [](int s, int, int) { return s + line; }, true},
        {Qt::Key_Up, {}, [](int s, int, int) { return s - line; }, true},
        {Qt::Key_PageDown, {}, [](int s, int c, int) { return s + c; }, false},
        {Qt::Key_PageUp, {}, [](int s, int c, int) { return s - c; }, false},
        {Qt::Key_Space, {}, [](int s, int c, int) { return s + c; }, false},
        {Qt::Key_Space, Qt::ShiftModifier, [](int s, int c, int) { return s - c; }, false},
        {Qt::Key_Return, {}, [](int s, int c, int) { return s + c; }, false},
        {Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier, [](int s, int c, int) { return s - c; }, false},
        {Qt::Key_Home, {}, [](int, int, int) { return 0; }, false},
        {Qt::Key_End, {}, [](int, int, int m) { return m; }, false},
    };
    for (const TScrollOrientation orientation : {soVert, soHorz})
        for (const Step& step : steps) {
            SCOPED_TRACE(testing::Message() << "orientation " << int(orientation) << " key " << step.key);
            TViewFixture f(samePages(10), QSize(600, 400));
            f.View.SetViewMode(fmWidth, smAllPages, orientation);
            f.View.SetZoom(1.5);
            // Up and Down act on the vertical axis in both orientations, while the paging keys and
            // Home and End follow the direction in which the pages run.
            const bool vertical = step.vertical || orientation == soVert;
            const int max = vertical ? f.View.ScrollMaxY() : f.View.ScrollMaxX();
            ASSERT_GT(max, 800);
            // Starting in the middle leaves room to move both ways.
            const int start = max / 2;
            (vertical ? f.View.verticalScrollBar() : f.View.horizontalScrollBar())->setValue(start);
            const int other = vertical ? f.View.ScrollX() : f.View.ScrollY();
            key(f.View, step.key, step.mods);
            // The viewport's size, so scroll bars are already taken off.
            const int client = vertical ? f.View.viewport()->height() : f.View.viewport()->width();
            EXPECT_EQ(vertical ? f.View.ScrollY() : f.View.ScrollX(), step.expected(start, client, max));
            // The key must leave the other axis where it was.
            EXPECT_EQ(vertical ? f.View.ScrollX() : f.View.ScrollY(), other);
        }
}

TEST(ReaderInputKeys, LeftAndRightPageAColumnWithoutASidewaysRange)
{
    TViewFixture f(samePages(10), QSize(600, 400));
    f.View.SetViewMode(fmWidth, smAllPages, soVert);
    // Pages fitted to the width leave nothing to scroll sideways, and that is when Left and Right
    // turn into paging keys. The step is the client height, here 400: 1000 becomes 1400 and then
    // 1000 again.
    ASSERT_EQ(f.View.ScrollMaxX(), 0);
    f.View.verticalScrollBar()->setValue(1000);
    key(f.View, Qt::Key_Right);
    EXPECT_EQ(f.View.ScrollY(), 1400);
    key(f.View, Qt::Key_Left);
    EXPECT_EQ(f.View.ScrollY(), 1000);
    // With a sideways range they move sideways by a line.
    f.View.SetZoom(3.0);
    ASSERT_GT(f.View.ScrollMaxX(), 0);
    f.View.horizontalScrollBar()->setValue(100);
    const int y = f.View.ScrollY();
    key(f.View, Qt::Key_Right);
    // One line is 5 pixels: 100 becomes 105, and two steps back give 95.
    EXPECT_EQ(f.View.ScrollX(), 105);
    key(f.View, Qt::Key_Left);
    key(f.View, Qt::Key_Left);
    EXPECT_EQ(f.View.ScrollX(), 95);
    EXPECT_EQ(f.View.ScrollY(), y);
    // Clamped at both ends.
    key(f.View, Qt::Key_Home);
    // At the start already, so this step up has nowhere to go; Page Down after End checks the
    // other end.
    key(f.View, Qt::Key_Up);
    EXPECT_EQ(f.View.ScrollY(), 0);
    key(f.View, Qt::Key_End);
    key(f.View, Qt::Key_PageDown);
    EXPECT_EQ(f.View.ScrollY(), f.View.ScrollMaxY());
}

TEST(ReaderInputKeys, OnePageAtATimeStepsByPages)
{
    for (const TScrollOrientation orientation : {soVert, soHorz}) {
        SCOPED_TRACE(int(orientation));
        TViewFixture f(samePages(6), QSize(600, 400));
        f.View.SetViewMode(fmPage, smSinglePage, orientation);
        // In a row the Down key acts on the vertical axis and would turn no page, so Page Down is
        // used there.
        const int forward = orientation == soVert ? Qt::Key_Down : Qt::Key_PageDown;
        key(f.View, forward);
        EXPECT_EQ(f.View.CurrentPage(), 1);
        key(f.View, Qt::Key_Space);
        EXPECT_EQ(f.View.CurrentPage(), 2);
        key(f.View, Qt::Key_End);
        // Pages count from 0, so 5 is the last of six, and the Page Down that follows has to stay
        // on it.
        EXPECT_EQ(f.View.CurrentPage(), 5);
        key(f.View, Qt::Key_PageDown);
        EXPECT_EQ(f.View.CurrentPage(), 5);
        key(f.View, Qt::Key_PageUp);
        EXPECT_EQ(f.View.CurrentPage(), 4);
        key(f.View, Qt::Key_Home);
        EXPECT_EQ(f.View.CurrentPage(), 0);
    }
}

TEST(ReaderInputKeys, CtrlKeypadZeroIsOneHundredPercent)
{
    TViewFixture f(samePages(2), QSize(600, 400));
    f.View.SetZoom(3.0);
    key(f.View, Qt::Key_0, Qt::ControlModifier | Qt::KeypadModifier);
    // A zoom of 1 draws a point, 1/72 inch, as one pixel, so true size is the pixels per inch over
    // 72: at 96 that is about 1.333.
    EXPECT_NEAR(f.View.Zoom(), f.View.PixelsPerInch() / 72.0, 1e-9);
    // Keypad 0 without Num Lock is Insert.
    f.View.SetZoom(3.0);
    key(f.View, Qt::Key_Insert, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_NEAR(f.View.Zoom(), f.View.PixelsPerInch() / 72.0, 1e-9);
    // The row's 0 is not the keypad's.
    f.View.SetZoom(3.0);
    key(f.View, Qt::Key_0, Qt::ControlModifier);
    // Both zeros have the same key code, and the keypad modifier alone tells them apart; without
    // it the zoom stays at 3.0.
    EXPECT_DOUBLE_EQ(f.View.Zoom(), 3.0);
}

TEST(ReaderInputKeys, EscapeClosesTheMagnifierThenSnapshotModeAndAlwaysTellsTheTools)
{
    TViewFixture f(samePages(2), QSize(600, 400));
    key(f.View, Qt::Key_Escape);
    // Nothing is open yet, and the report still goes out.
    EXPECT_EQ(f.Count(ckTools), 1);
    f.View.SetSnapshotMode(true);
    f.View.ShowMagnifier(true);
    ASSERT_TRUE(f.View.MagnifierShown);
    key(f.View, Qt::Key_Escape);
    EXPECT_FALSE(f.View.MagnifierShown);
    // The form is given up on closing, so a reference to it holds only while the magnifier is
    // shown.
    EXPECT_EQ(f.View.Magnifier(), nullptr);
    // A single Esc closes the magnifier and ends snapshot mode, and it adds one report, not two.
    EXPECT_FALSE(f.View.SnapshotMode());
    EXPECT_EQ(f.Count(ckTools), 2);
}

TEST(ReaderInputMouse, DragPansWithTheClosedHand)
{
    TViewFixture f(samePages(10), QSize(600, 400));
    f.View.SetViewMode(fmWidth, smAllPages, soVert);
    f.View.SetZoom(3.0);
    f.View.horizontalScrollBar()->setValue(200);
    f.View.verticalScrollBar()->setValue(1000);
    drag(f.View, QPoint(300, 200), QPoint(180, 120));
    EXPECT_TRUE(f.View.Panning);
    EXPECT_EQ(f.View.viewport()->cursor().shape(), Qt::ClosedHandCursor);
    // Dragging by (-120, -80) pulls the document along with the hand, so the offsets grow: 200 +
    // 120 = 320 and 1000 + 80 = 1080.
    EXPECT_EQ(f.View.ScrollX(), 320);
    EXPECT_EQ(f.View.ScrollY(), 1080);
    release(f.View, QPoint(180, 120));
    EXPECT_FALSE(f.View.Panning);
    EXPECT_EQ(f.View.viewport()->cursor().shape(), Qt::ArrowCursor);
    // Clamped at the start of the document.
    drag(f.View, QPoint(10, 10), QPoint(590, 390));
    EXPECT_EQ(f.View.ScrollX(), 0);
    // The drag is (580, 380). Sideways 320 - 580 stops at 0, and downwards 1080 - 380 leaves 700.
    EXPECT_EQ(f.View.ScrollY(), 700);
    // Far outside the window the drag still counts and stops at the end of the sideways range.
    drag(f.View, QPoint(590, 390), QPoint(-5000, -9000));
    EXPECT_EQ(f.View.ScrollX(), f.View.ScrollMaxX());
    release(f.View, QPoint(-5000, -9000));
    // A move without the button never pans.
    const int y = f.View.ScrollY();
    mouse(f.View, QEvent::MouseMove, QPoint(100, 100), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(f.View.ScrollY(), y);
}

TEST(ReaderInputMouse, APressOnTextOrALinkStartsNoPanning)
{
    test::ensureReaderApplication();
    // Declared before the view, so it is destroyed after it; the view holds a plain pointer to
    // this document.
    TConsumingDocument document(samePages(10));
    TDocReader view;
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(600, 400);
    view.show();
    view.SetDocument(&document, nullptr);
    view.SetViewMode(fmWidth, smAllPages, soVert);
    view.SetZoom(3.0);
    view.verticalScrollBar()->setValue(1000);
    const QPoint overPage(300, 200);
    ASSERT_GE(view.PageAtPoint(overPage.x(), overPage.y()), 0);
    drag(view, overPage, QPoint(200, 100));
    EXPECT_FALSE(view.Panning);
    // The document took the press, so moving with the button held leaves the offset at 1000.
    EXPECT_EQ(view.ScrollY(), 1000);
    release(view, QPoint(200, 100));
    // The press nobody takes pans.
    document.Consume = false;
    drag(view, overPage, QPoint(300, 100));
    EXPECT_TRUE(view.Panning);
    // The same press is now free, and dragging up by 100 scrolls from 1000 to 1100.
    EXPECT_EQ(view.ScrollY(), 1100);
    release(view, QPoint(300, 100));
    // Takes the document out of the view before both go out of scope.
    view.SetDocument(nullptr, nullptr);
}

TEST(ReaderInputMouse, APressInTilesMakesThePageCurrent)
{
    TViewFixture f(samePages(6), QSize(900, 700));
    f.View.SetViewMode(fmTiles, smTilePages, soVert);
    // Switching to tiles may report changes itself; from here on the press alone is counted.
    f.Changes.clear();
    const QRect third = f.Screen(2);
    ASSERT_TRUE(f.Visible(2));
    mouse(f.View, QEvent::MouseButtonPress, third.center(), Qt::LeftButton, Qt::LeftButton);
    release(f.View, third.center());
    EXPECT_EQ(f.View.CurrentPage(), 2);
    EXPECT_TRUE(f.View.HighlightCurrentPage());
    EXPECT_EQ(f.Count(ckPage), 1);
    // The view can only have the focus if some window of the application has it, and without a
    // real display there may be none.
    EXPECT_TRUE(f.View.hasFocus() || !QApplication::focusWindow());
}

TEST(ReaderInputMagnifier, FactorFollowsTheZoom)
{
    // Twice the zoom, held between 1 and 8: 0.3 would give 0.6 and becomes 1, 5 would give 10 and
    // becomes 8, and 1.25 gives 2.5.
    const std::pair<double, double> cases[] = {{3, 6}, {0.3, 1}, {5, 8}, {1.25, 2.5}};
    for (const auto& [zoom, factor] : cases) {
        SCOPED_TRACE(zoom);
        TViewFixture f(samePages(3), QSize(800, 600));
        f.View.SetZoom(zoom);
        f.View.ShowMagnifier(true);
        ASSERT_NE(f.View.Magnifier(), nullptr);
        EXPECT_DOUBLE_EQ(f.View.Magnifier()->Factor, factor);
        EXPECT_EQ(f.View.Magnifier()->objectName(), QStringLiteral("MagnifierForm"));
        // While it is shown, the magnifier lends the view its own menu; after closing the view has
        // none again.
        EXPECT_EQ(f.View.GetPopupMenu(), f.View.Magnifier()->MainPopupMenu);
        f.View.ShowMagnifier(false);
        EXPECT_EQ(f.View.GetPopupMenu(), nullptr);
    }
}

TEST(ReaderInputMagnifier, ZoomStepsAndKeypad)
{
    // The step grows with the factor, so a click changes the picture by a little at low factors
    // and by more at high ones. From 4.5 it stays at 0.5, as the value at 7 shows.
    EXPECT_NEAR(TMagnifierForm::ZoomStep(2), 0.041, 0.001);
    EXPECT_NEAR(TMagnifierForm::ZoomStep(4), 0.303, 0.001);
    EXPECT_NEAR(TMagnifierForm::ZoomStep(4.5), 0.5, 0.001);
    EXPECT_DOUBLE_EQ(TMagnifierForm::ZoomStep(7), 0.5);
    TViewFixture f(samePages(3), QSize(800, 600));
    f.View.SetZoom(1.0);
    // Without the magnifier the keypad's plus does nothing to the view.
    key(f.View, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_DOUBLE_EQ(f.View.Zoom(), 1.0);
    f.View.ShowMagnifier(true);
    TMagnifierForm& form = *f.View.Magnifier();
    ASSERT_DOUBLE_EQ(form.Factor, 2);
    key(f.View, Qt::Key_Plus, Qt::KeypadModifier);
    // The step is taken from the factor before the change, here 2, which leads to about 2.041.
    EXPECT_NEAR(form.Factor, 2 + TMagnifierForm::ZoomStep(2), 1e-12);
    key(f.View, Qt::Key_Minus, Qt::KeypadModifier);
    key(f.View, Qt::Key_Minus, Qt::KeypadModifier);
    // Two steps back after one forward end below the start.
    EXPECT_LT(form.Factor, 2);
    // Far more clicks than the range needs, so the factor has to stop at its lower limit of 1 and,
    // in the next loop, at 8.
    for (int i = 0; i < 400; ++i)
        form.LessZoomBtn->click();
    EXPECT_DOUBLE_EQ(form.Factor, 1);
    for (int i = 0; i < 400; ++i)
        form.MoreZoomBtn->click();
    EXPECT_DOUBLE_EQ(form.Factor, 8);
    // The keypad and the buttons changed the magnifier's factor and left the zoom of the view
    // alone.
    EXPECT_DOUBLE_EQ(f.View.Zoom(), 1.0);
}

TEST(ReaderInputMagnifier, ViewportStaysOnThePageAndMatchesTheFactor)
{
    TViewFixture f(samePages(3), QSize(800, 600));
    f.View.SetViewMode(fmWidth, smAllPages, soVert);
    f.View.SetZoom(1.0);
    f.View.ShowMagnifier(true);
    TMagnifierForm& form = *f.View.Magnifier();
    // The frame takes one pixel on each side, so the picture is 200 x 150. At a factor of 2 the
    // viewport on the page is then 100 x 75.
    form.resize(202, 152);
    // Lets events that the resize left in the queue run before the viewport is measured.
    QCoreApplication::processEvents();
    // Centred first: the viewport sits round the middle of the client.
    f.View.UpdateMagnifier(400, 300, true);
    QRect band = f.View.BandRect;
    EXPECT_NEAR(band.center().x(), 400, 2);
    EXPECT_NEAR(band.width(), 200 / form.Factor, 1);
    EXPECT_NEAR(band.height(), 150 / form.Factor, 1);
    // At the page's right edge it stops there.
    const int page = f.View.PageAtPoint(400, 300);
    const QRect screen = f.Screen(page);
    // Two pixels from the edge a centred viewport would hang over it by about 48. It is pushed
    // back as a whole and keeps its width, rather than being cut.
    f.View.UpdateMagnifier(rightOf(screen) - 2, 300, true);
    band = f.View.BandRect;
    EXPECT_EQ(rightOf(band), rightOf(screen));
    EXPECT_NEAR(band.width(), 200 / form.Factor, 1);
    // At a zoom of 1 page units and screen pixels are the same size, so the area's right edge can
    // be compared with the width on the screen.
    EXPECT_EQ(f.View.MagnifiedArea().right() + 1, screen.width());
    // The frame is drawn over the pages, the clean copy keeps them.
    const QRgb frame = f.View.BackBuffer().pixel(band.left(), band.top() + band.height() / 2);
    EXPECT_EQ(frame, qRgb(0, 0, 255));
    EXPECT_NE(f.View.CleanBuffer().pixel(band.left(), band.top() + band.height() / 2), frame);
    // Its size follows the window's.
    form.resize(402, 302);
    QCoreApplication::processEvents();
    // The picture is now 400 wide, so at the same factor the viewport doubles to about 200.
    EXPECT_NEAR(f.View.BandRect.width(), 400 / form.Factor, 1);
    EXPECT_EQ(form.Bitmap.size(), QSize(400, 300));
    // Closing restores the pixels under it.
    const QRect last = f.View.BandRect;
    f.View.ShowMagnifier(false);
    // This point was on the frame's left line, so equal buffers show that the line was wiped.
    EXPECT_EQ(f.View.BackBuffer().pixel(last.left(), last.top() + 5),
              f.View.CleanBuffer().pixel(last.left(), last.top() + 5));
}

TEST(ReaderInputMagnifier, MovesFollowThePointerOrTheClicks)
{
    TViewFixture f(samePages(3), QSize(800, 600));
    f.View.SetViewMode(fmWidth, smAllPages, soVert);
    f.View.SetZoom(1.0);
    f.View.ShowMagnifier(true);
    TMagnifierForm& form = *f.View.Magnifier();
    // By default a plain move, with no button held, is enough to take the viewport along.
    mouse(f.View, QEvent::MouseMove, QPoint(300, 250), Qt::NoButton, Qt::NoButton);
    EXPECT_NEAR(f.View.BandRect.center().x(), 300, 2);
    EXPECT_NEAR(f.View.BandRect.center().y(), 250, 2);
    // Click to move: a move leaves it, a press takes it there.
    form.ClickToMoveViewport->trigger();
    ASSERT_TRUE(form.ClickToMove());
    mouse(f.View, QEvent::MouseMove, QPoint(500, 400), Qt::NoButton, Qt::NoButton);
    EXPECT_NEAR(f.View.BandRect.center().x(), 300, 2);
    mouse(f.View, QEvent::MouseButtonPress, QPoint(450, 350), Qt::LeftButton, Qt::LeftButton);
    EXPECT_NEAR(f.View.BandRect.center().x(), 450, 2);
    EXPECT_NEAR(f.View.BandRect.center().y(), 350, 2);
    release(f.View, QPoint(450, 350));
    // A redraw keeps it where it was put.
    f.View.UpdatePages();
    EXPECT_NEAR(f.View.BandRect.center().x(), 450, 2);
    EXPECT_EQ(f.View.BackBuffer().pixel(f.View.BandRect.left(), f.View.BandRect.center().y()), qRgb(0, 0, 255));
    // Following the mouse, the window travels with it.
    form.FollowTheMouseMnu->trigger();
    // A second trigger switches click-to-move off again, so the next move counts.
    form.ClickToMoveViewport->trigger();
    mouse(f.View, QEvent::MouseMove, QPoint(200, 220), Qt::NoButton, Qt::NoButton);
    // The form is a window of its own, so its centre is compared in screen coordinates. Rounding
    // of the centre accounts for the small tolerance.
    const QPoint centre = form.geometry().center();
    const QPoint global = f.View.viewport()->mapToGlobal(QPoint(200, 220));
    EXPECT_LE((centre - global).manhattanLength(), 2);
}

TEST(ReaderInputMagnifier, CopyPutsThePictureAtTheClientSize)
{
    TViewFixture f(samePages(3), QSize(800, 600));
    f.View.ShowMagnifier(true);
    TMagnifierForm& form = *f.View.Magnifier();
    // With one pixel of frame on each side, 252 x 182 leaves a client area of 250 x 180, which is
    // the size the clipboard must get.
    form.resize(252, 182);
    QCoreApplication::processEvents();
    form.CopyMnu->trigger();
    const QImage copied = QApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(250, 180));
    EXPECT_EQ(copied.size(), form.ClientRect().size());
}

} // namespace

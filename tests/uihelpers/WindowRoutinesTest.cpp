// Window placement and activation, control trees, combo lists, key and
// mouse state, the auto-scroll timer and the caption close button.

#include "core/ui/AutoScrollTimer.h"
#include "core/ui/FormBase.h"
#include "core/ui/SystemButton.h"
#include "core/ui/WindowRoutines.h"

#include "UiTestSupport.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessivo;

// The cases are given relative to the work area and shifted by its origin, so they hold wherever
// panels or docks leave the free space. The limits are checked from both sides: a left of W - 50
// is pulled back to W - 100, while exactly W - 100 and exactly 0 stay.
TEST(WindowRoutines, KeepControlOnWorkAreaEdgeCases)
{
    test::ensureApplication();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int W = area.width(), H = area.height();
    struct Case {
        const char* name;
        QRect before, after; // relative to the work area's origin
    };
    const std::vector<Case> cases = {
        {"left -300 moves to 100", {-300, 10, 200, 50}, {100, 10, 200, 50}},
        {"40 wide at 20 widens to 80", {20, 10, 40, 50}, {20, 10, 80, 50}},
        {"negative left and narrow: moved, then widened", {-30, 10, 5, 50}, {100, 10, 5, 50}},
        {"left beyond W - 100", {W - 50, 10, 200, 50}, {W - 100, 10, 200, 50}},
        {"left at W - 100 stays", {W - 100, 10, 200, 50}, {W - 100, 10, 200, 50}},
        {"top -1 moves to 100", {10, -1, 200, 50}, {10, 100, 200, 50}},
        {"top beyond H - 100", {10, H + 300, 200, 50}, {10, H - 100, 200, 50}},
        {"inside stays", {10, 20, 300, 200}, {10, 20, 300, 200}},
        {"zero left and top stay", {0, 0, 300, 200}, {0, 0, 300, 200}},
    };
    for (const Case& c : cases) {
        // A new window for each case, never shown, so no window manager can move or resize it
        // between the call and the check.
        QWidget window;
        window.move(c.before.topLeft() + area.topLeft());
        window.resize(c.before.size());
        KeepControlOnWorkArea(&window);
        const QRect got(window.pos() - area.topLeft(), window.size());
        EXPECT_EQ(got, c.after) << c.name;
    }
}

TEST(WindowRoutines, CenterFormOnOwner)
{
    test::ensureApplication();
    QWidget owner;
    owner.setGeometry(100, 100, 400, 300);
    // The Dialog flag makes the child a window of its own, so its position is in screen
    // coordinates like the owner's. Declared after the owner, it is destroyed first and the owner
    // doesn't delete it a second time.
    QWidget form(&owner, Qt::Dialog);
    form.resize(200, 100);
    CenterFormOnOwner(&form);
    // Left is 100 + (400 - 200) / 2 = 200 and top is 100 + (300 - 100) / 2 = 200.
    EXPECT_EQ(form.pos(), QPoint(200, 200));
    EXPECT_EQ(form.size(), QSize(200, 100));
    // Larger than its owner near the origin: the left and top stop at 0.
    form.resize(700, 500);
    CenterFormOnOwner(&form);
    // Centring gives a left of 100 + (400 - 700) / 2 = -50, which is raised to 0, and a top of 100
    // + (300 - 500) / 2 = 0.
    EXPECT_EQ(form.pos(), QPoint(0, 0));
    // Without an owner the main form is the reference.
    QWidget main;
    main.setGeometry(300, 50, 201, 101);
    SetMainForm(&main);
    QWidget lone;
    lone.resize(100, 50);
    CenterFormOnOwner(&lone);
    EXPECT_EQ(lone.pos(), QPoint(300 + 50, 50 + 25)); // (201 - 100) div 2 = 50
    // The main form is shared by the whole process and this one is a local, so it is taken back
    // before the widget goes out of scope.
    SetMainForm(nullptr);
}

TEST(WindowRoutines, SetEnabledRecursiveReachesEveryControl)
{
    test::ensureApplication();
    QWidget root;
    auto* panel = new QWidget(&root);
    auto* edit = new QLineEdit(panel);
    auto* button = new QPushButton(&root);
    SetEnabledRecursive(false, &root);
    // Qt sets this attribute only on a widget disabled by its own call. A child that is merely
    // disabled through its parent lacks it, so the check tells real recursion from inheritance.
    for (QWidget* w : {static_cast<QWidget*>(&root), panel, static_cast<QWidget*>(edit), static_cast<QWidget*>(button)})
        EXPECT_TRUE(w->testAttribute(Qt::WA_ForceDisabled)) << "each control is disabled itself";
    // Enabling the root alone leaves the children disabled ...
    root.setEnabled(true);
    // Qt passes the enabling on to children, but stops at those that were disabled explicitly.
    EXPECT_FALSE(edit->isEnabled());
    // ... the recursive routine enables them all.
    SetEnabledRecursive(true, &root);
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_TRUE(button->isEnabled());
}

TEST(WindowRoutines, FitComboDropDownWidth)
{
    test::ensureApplication();
    QComboBox combo;
    combo.resize(60, 24);
    FitComboDropDownWidth(&combo); // empty: nothing
    EXPECT_EQ(combo.view()->minimumWidth(), 0);

    const QFontMetrics fm(combo.font());
    // name=value items: only the names count.
    const QString longName = QStringLiteral("A rather long option name");
    // The first item holds a separator, which makes the list one of name=value items. The values
    // of 200 and 300 letters would be by far the widest, so counting them would show at once.
    combo.addItems({"x=" + QString(200, u'v'), longName + "=1", "short=" + QString(300, u'w')});
    FitComboDropDownWidth(&combo);
    // The widest name plus 12 pixels. Three items fit the default number of visible rows, so no
    // scroll bar is added.
    EXPECT_EQ(combo.view()->minimumWidth(), fm.horizontalAdvance(longName) + 12);

    // Whole items when the first has no separator; a scroll bar when the
    // list holds more items than it shows.
    QComboBox plain;
    plain.resize(60, 24);
    // Two visible rows for three items force a scroll bar, whose width is then added to the
    // combo's 60 pixels.
    plain.setMaxVisibleItems(2);
    const QString widest = QStringLiteral("The widest item of them all");
    plain.addItems({"a", widest, "b=c"});
    FitComboDropDownWidth(&plain);
    const int scroll = plain.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &plain);
    EXPECT_EQ(plain.view()->minimumWidth(), std::max(60 + scroll, fm.horizontalAdvance(widest) + 12));

    // Narrow items leave the list at the combo's width.
    QComboBox narrow;
    narrow.resize(300, 24);
    narrow.addItems({"a", "b"});
    FitComboDropDownWidth(&narrow);
    // Zero means the minimum width was never set; the list then follows the combo by itself.
    EXPECT_EQ(narrow.view()->minimumWidth(), 0);
}

TEST(WindowRoutines, MouseButtonsAndKeys)
{
    test::ensureApplication();
    QLineEdit edit;
    edit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    for (int button : {0, 1, 2, -1})
        EXPECT_FALSE(IsMouseButtonDown(button)) << button;
    EXPECT_FALSE(IsMouseButtonDownAsync(2));

    // QTest sends events inside the program and touches no real keyboard, so IsKeyDown has to
    // follow the key events the application receives. Each press is paired with a release so that
    // no key stays down for later checks.
    EXPECT_FALSE(IsKeyDown('A'));
    QTest::keyPress(&edit, Qt::Key_A);
    EXPECT_TRUE(IsKeyDown('A'));
    EXPECT_FALSE(IsKeyDown('B'));
    QTest::keyRelease(&edit, Qt::Key_A);
    EXPECT_FALSE(IsKeyDown('A'));
    QTest::keyPress(&edit, Qt::Key_F5);
    // The codes of the function keys are consecutive, so F1 + 4 is F5.
    EXPECT_TRUE(IsKeyDown(VK_F1 + 4));
    QTest::keyRelease(&edit, Qt::Key_F5);
    EXPECT_FALSE(IsKeyDown(VK_F1 + 4));
    EXPECT_FALSE(IsKeyDown(VK_SHIFT));
    EXPECT_FALSE(IsKeyDown(VK_LCONTROL));
    EXPECT_EQ(VirtualKeyOfQtKey(Qt::Key_Escape), VK_ESCAPE);
    // The key code of a digit is its ASCII code, 0x37 for '7'.
    EXPECT_EQ(VirtualKeyOfQtKey(Qt::Key_7), 0x37);
}

TEST(WindowRoutines, ForceForegroundWindowActivates)
{
    test::ensureApplication();
    QWidget first, second;
    first.setGeometry(10, 10, 100, 100);
    second.setGeometry(200, 10, 100, 100);
    first.show();
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    // Going back and forth makes both windows lose and regain activation; the second was shown
    // last, so the first call has real work to do.
    EXPECT_TRUE(ForceForegroundWindow(&first));
    EXPECT_TRUE(first.isActiveWindow());
    EXPECT_TRUE(ForceForegroundWindow(&second));
    EXPECT_TRUE(second.isActiveWindow());
    EXPECT_FALSE(first.isActiveWindow());
    // A minimised window comes back normal.
    first.showMinimized();
    EXPECT_TRUE(ForceForegroundWindow(&first));
    EXPECT_FALSE(first.isMinimized());
    EXPECT_TRUE(first.isActiveWindow());
}

TEST(AutoScrollTimer, IntervalsShortenInTheEdgeZoneAndResetInTheMiddle)
{
    test::ensureApplication();
    QListWidget list;
    for (int i = 0; i < 500; ++i)
        list.addItem(QString::number(i));
    list.resize(200, 200);
    list.setDragDropMode(QAbstractItemView::InternalMove);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // On the heap without a matching delete: the timer frees itself after the drag, which the end
    // of the test checks.
    auto* timer = new TAutoScrollTimer(&list);
    EXPECT_EQ(timer->interval(), 250);
    EXPECT_TRUE(timer->isActive());
    const int height = list.viewport()->height();
    // The edge zone is a quarter of the viewport's height, at most 25 pixels. The same formula is
    // needed here to aim the points below inside the zones.
    const int zone = std::min(25, height / 4);
    QScrollBar* bar = list.verticalScrollBar();

    // Down near the bottom: each step scrolls one line, every fifth step
    // the interval drops to three quarters.
    const std::vector<int> expected = {188, 141, 106, 80, 60, 45, 34, 26, 20, 15};
    // Each interval is three quarters of the one before, rounded: 250 gives 187.5 and so 188, then
    // 141, 105.75 and so 106, down to 15. The 500 rows leave enough room to scroll for all 60
    // steps.
    for (int step = 1; step <= 60; ++step) {
        const int before = bar->value();
        timer->Step(QPoint(10, height - zone / 2));
        EXPECT_EQ(bar->value(), before + 1) << step;
        // Steps 1 to 4 give 0 and keep 250, step 5 gives 1 and so 188, and from step 50 on the
        // result stays at 10, the last entry, 15.
        const int reductions = std::min(step, 50) / 5;
        EXPECT_EQ(timer->interval(), reductions == 0 ? 250 : expected[reductions - 1]) << "after step " << step;
    }
    // Sixty steps were made, but the count stops at 50 and the interval with it.
    EXPECT_EQ(timer->ScrollCount(), 50);

    // The middle resets the speed; the top zone scrolls up.
    timer->Step(QPoint(10, height / 2));
    EXPECT_EQ(timer->interval(), 250);
    EXPECT_EQ(timer->ScrollCount(), 0);
    const int before = bar->value();
    // The last row that still belongs to the top zone, one pixel above its lower border.
    timer->Step(QPoint(10, zone - 1));
    EXPECT_EQ(bar->value(), before - 1);
    EXPECT_EQ(timer->ScrollCount(), 1);

    // Outside the width nothing happens.
    timer->Step(QPoint(list.viewport()->width() + 5, zone - 1));
    EXPECT_EQ(bar->value(), before - 1);
    EXPECT_EQ(timer->ScrollCount(), 1);

    // The drag ends: the next tick frees the timer.
    QPointer<TAutoScrollTimer> guard(timer);
    // Cleared by hand first, so that only the drag-enter event can set it again.
    timer->SetDraggedOver(false);
    QMimeData data;
    data.setText("row");
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list.viewport(), &enter);
    EXPECT_TRUE(timer->DraggedOver()) << "a drag entering the list is followed";
    timer->Tick();
    EXPECT_TRUE(timer->isActive());
    timer->SetDraggedOver(false);
    timer->Tick();
    EXPECT_FALSE(timer->isActive());
    // No event loop runs here, so the deferred deletion has to be carried out explicitly before
    // the guarded pointer can turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

TEST(SystemButton, KindsAndImages)
{
    test::ensureApplication();
    TSystemButton button;
    // The size is set before the kind, because the images are drawn when the kind is set, at the
    // size of that moment.
    button.resize(20, 18);
    button.SetKind(sbClose);
    const QVector<QPixmap>& images = button.Images();
    ASSERT_EQ(images.size(), 6);
    for (const QPixmap& p : images)
        EXPECT_EQ(p.size(), QSize(20, 18));
    // Brings the images to one pixel format, so that comparing them compares their pixels.
    auto bits = [](const QPixmap& p) { return p.toImage().convertToFormat(QImage::Format_ARGB32); };
    // Every state looks different; the sixth is the normal one again.
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j)
            EXPECT_NE(bits(images[i]), bits(images[j])) << i << " and " << j;
    EXPECT_EQ(bits(images[5]), bits(images[0]));
    // The glyph is drawn: the normal image is not blank.
    const QImage normal = bits(images[0]);
    int ink = 0;
    // Counts the pixels that are not fully transparent; more than 8 of the 360 must be drawn.
    for (int y = 0; y < normal.height(); ++y)
        for (int x = 0; x < normal.width(); ++x)
            ink += qAlpha(normal.pixel(x, y)) > 0;
    EXPECT_GT(ink, 8);

    // The image follows the state.
    EXPECT_EQ(button.CurrentImageIndex(), TSystemButton::ImgNormal);
    button.setDown(true);
    EXPECT_EQ(button.CurrentImageIndex(), TSystemButton::ImgPushed);
    button.setDown(false);
    button.setDefault(true);
    EXPECT_EQ(button.CurrentImageIndex(), TSystemButton::ImgFocused);
    // The button is still the default one here, so this also shows that disabled wins over
    // focused.
    button.setEnabled(false);
    EXPECT_EQ(button.CurrentImageIndex(), TSystemButton::ImgDisabled);

    // Resizing keeps the images; setting Kind rebuilds them at the new size.
    button.resize(30, 30);
    EXPECT_EQ(button.Images()[0].size(), QSize(20, 18));
    button.SetKind(sbClose);
    EXPECT_EQ(button.Images()[0].size(), QSize(30, 30));
    // Only the close kind has images. For the others the index is -1 whatever the state, so a
    // caller must check it before using it on the list.
    for (TSystemButtonKind kind : {sbMinimize, sbMaximize, sbHelp, sbGlyph}) {
        button.SetKind(kind);
        EXPECT_TRUE(button.Images().isEmpty()) << kind;
        EXPECT_EQ(button.CurrentImageIndex(), -1);
    }
    button.SetKind(sbClose);
    EXPECT_EQ(button.Images().size(), 6);
}

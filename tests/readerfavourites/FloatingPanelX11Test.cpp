// The floating panel under a real X server: covering its owner hides it at the
// next tick of its timer, uncovering shows it again. Run under a virtual
// display of its own (xvfb-run); skipped without one.

#include "reader/favourites/ReaderSmallForms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

using namespace tessivo::reader;

namespace {

QApplication* x11Application()
{
    static int argc = 3;
    static char name[] = "tessivo-floating-panel", platform[] = "-platform", xcb[] = "xcb";
    static char* argv[] = {name, platform, xcb, nullptr};
    static QApplication* app = qEnvironmentVariableIsEmpty("DISPLAY") ? nullptr : new QApplication(argc, argv);
    return app;
}

} // namespace

TEST(ReaderFavouritesFloatingPanelX11, CoveringTheOwnerHidesThePanelAndUncoveringShowsIt)
{
    if (!x11Application())
        GTEST_SKIP() << "no X display";
    QWidget owner;
    owner.setGeometry(50, 50, 300, 200);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    TFloatingPanelForm panel(&owner);
    panel.setGeometry(60, 60, 80, 40);
    panel.SetSuspended(false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // The notices arrive once asked for: wait for the owner to be seen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return GetWindowVisibility(&owner) <= 2; }, 5000));

    QWidget cover;
    cover.setGeometry(0, 0, 500, 400);
    cover.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return GetWindowVisibility(&owner) == 3; }, 5000));
    EXPECT_TRUE(panel.isVisible()); // until the next tick
    panel.CheckOwnerVisibility();
    EXPECT_FALSE(panel.isVisible());

    cover.hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return GetWindowVisibility(&owner) <= 2; }, 5000));
    panel.CheckOwnerVisibility();
    EXPECT_TRUE(panel.isVisible());
}

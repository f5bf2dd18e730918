// The search results list and the floating panel without a screen: keys,
// suspension and the owner's visibility when the platform gives no notices.

#include "core/ui/FormBase.h"
#include "reader/favourites/ReaderSmallForms.h"
#include "ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QTreeView>

using namespace tessivo;
using namespace tessivo::reader;

// Drives the two small forms with synthetic key presses and direct calls, so that no test waits
// for a timer. The results list turns Enter into a click on the current row, and Escape hides it.
// The floating panel shows only while it is not suspended and its owner can be seen.
TEST(ReaderFavouritesSmallForms, SearchResultsTakeEnterAsAClickAndEscapeHides)
{
    test::ensureApplication();
    QWidget owner;
    // The guarded pointer turns null if Escape destroys the form instead of hiding it, which the
    // later check would catch.
    QPointer<TSearchResultsListForm> form = new TSearchResultsListForm(&owner);
    QStandardItemModel model;
    for (const char* hit : {"page 1: first", "page 3: second", "page 9: third"})
        model.appendRow(new QStandardItem(QString::fromLatin1(hit)));
    form->ListTree->setModel(&model);
    std::vector<int> clicked;
    form->OnNodeClick = [&](const QModelIndex& i) { clicked.push_back(i.row()); };
    form->show();
    form->ListTree->setCurrentIndex(model.index(1, 0));
    QTest::keyClick(form->ListTree, Qt::Key_Return);
    EXPECT_EQ(clicked, std::vector<int>{1});
    QTest::keyClick(form->ListTree, Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
    ASSERT_TRUE(form); // hidden, kept for the next search
    // Deleted here, while the model it displays still exists.
    delete form;
}

TEST(ReaderFavouritesSmallForms, TheFloatingPanelFollowsSuspensionEscapeAndItsOwner)
{
    test::ensureApplication();
    QWidget owner;
    owner.resize(200, 100);
    owner.show();
    TFloatingPanelForm panel(&owner);
    EXPECT_TRUE(panel.Suspended());
    EXPECT_FALSE(panel.Timer1->isActive());
    panel.SetSuspended(false);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.Timer1->isActive());
    int escapes = 0;
    panel.OnEscape = [&] { ++escapes; };
    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_EQ(escapes, 1);
    SendRescale(&panel, 2, 1.5);
    EXPECT_DOUBLE_EQ(panel.RescaleFactor, 1.5);

    // Without visibility notices a shown owner counts as seen, a minimised one as covered.
    EXPECT_EQ(GetWindowVisibility(&owner), 1);
    owner.showMinimized();
    EXPECT_EQ(GetWindowVisibility(&owner), 3);
    // Stands in for a tick of the timer, which calls for the same check.
    panel.CheckOwnerVisibility();
    EXPECT_FALSE(panel.isVisible());
    owner.showNormal();
    panel.CheckOwnerVisibility();
    EXPECT_TRUE(panel.isVisible());
    panel.SetSuspended(true);
    // The owner is visible again, yet the panel must stay hidden: suspension outranks the owner's
    // state.
    panel.CheckOwnerVisibility();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(panel.Timer1->isActive());
    EXPECT_EQ(GetWindowVisibility(nullptr), 4);
}

// The tab menu by tab position, pins and view, and what moving and cloning
// into the second view do: the clone at the same page and zoom, the second
// view gone with its last tab.

#include "LinkFixtures.h"
#include "ReaderTestSupport.h"

#include "reader/form/ReaderForm.h"
#include "reader/pdf/PdfDocumentHandler.h"
#include "reader/pictures/PictureDocuments.h"

#include <QDir>
#include <QMenu>

namespace {

using namespace tessivo;
using namespace tessivo::reader;

QStringList menuItems(QMenu* menu)
{
    QStringList items;
    for (QAction* item : menu->actions())
        if (!item->isSeparator())
            items << item->text();
    return items;
}

bool shown(TDocumentReaderForm& form, const QString& file)
{
    return test::serveUntil([&] {
        TDocumentRenderHandler* handler = form.Documents().CurrentHandler();
        return handler && handler->Loaded && form.Reader()->Document() == handler &&
               form.GetDocumentFileName() == file && handler->WorkSettled();
    });
}

struct THost {
    THost()
    {
        test::ensureReaderApplication();
        RegisterPdfDocumentHandler();
        RegisterPictureDocumentHandlers();
        // A form of the main view reopens the tabs an earlier one pinned.
        TReaderSettings::WritePinned({});
        Window = std::make_unique<QWidget>();
        Window->resize(1000, 640);
        Form = new TDocumentReaderForm(Window.get(), false, false);
        Form->setGeometry(0, 0, 1000, 640);
        Window->show();
        EXPECT_TRUE(test::serveUntil([&] { return !Form->FirstTabTimer.isActive(); }));
    }
    std::unique_ptr<QWidget> Window;
    TDocumentReaderForm* Form = nullptr;
};

TEST(ReaderLinksTabs, MenuItemsFollowPositionsPinsAndViews)
{
    const QString root = QDir(test::testTempDir()).filePath("menu");
    const QString links = test::WriteLinkDocuments(root);
    THost host;
    TDocumentReaderForm& form = *host.Form;
    const QStringList tail{"Open file location", "Open with"};
    // One document: nothing to move it away from.
    form.AddDocumentTab(links, QString(), true, false);
    EXPECT_EQ(menuItems(form.BuildTabMenu(0)), QStringList{"Clone to other view"} + tail + QStringList{"Pin tab"});
    for (int i = 0; i < 3; ++i)
        form.AddDocumentTab(links, QString(), false, false);
    ASSERT_EQ(form.DocumentTabs->Count(), 4);

    struct TCase {
        int pinned;
        int index;
        QStringList merges;
        QString pin;
    };
    const QList<TCase> cases{
        {0, 0, {"Merge right"}, "Pin tab"},
        {0, 2, {"Merge left", "Merge right"}, "Pin tab"},
        {0, 3, {"Merge left"}, "Pin tab"},
        {1, 1, {"Merge right"}, "Pin tab"},   // left of it is pinned
        {1, 0, {}, "Unpin tab"},              // a pinned tab merges nothing
        {2, 2, {"Merge right"}, "Pin tab"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(QString("pinned %1, tab %2").arg(c.pinned).arg(c.index).toStdString());
        for (int i = 0; i < 4; ++i)
            form.DocumentTabs->SetPinned(i, i < c.pinned);
        EXPECT_EQ(menuItems(form.BuildTabMenu(c.index)),
                  (QStringList{"Move to other view", "Clone to other view"} + c.merges + tail + QStringList{c.pin}));
    }
    // An empty tab has only the strip's own item.
    for (int i = 0; i < 4; ++i)
        form.DocumentTabs->SetPinned(i, false);
    form.DocumentTabsAddClick();
    EXPECT_EQ(menuItems(form.BuildTabMenu(4)), QStringList{"Pin tab"});
}

TEST(ReaderLinksTabs, CloneKeepsTheViewAndTheSecondViewGoesWithItsLastTab)
{
    const QString root = QDir(test::testTempDir()).filePath("views");
    const QString links = test::WriteLinkDocuments(root);
    const QString other = QDir(root).filePath("docs/sub/other.pdf");
    THost host;
    TDocumentReaderForm& form = *host.Form;
    ASSERT_TRUE(form.OpenFile(links, true, false, false));
    ASSERT_TRUE(shown(form, links));
    form.Reader()->SetZoom(1.5);
    form.Reader()->GotoPage(2);
    QCoreApplication::processEvents();
    ASSERT_EQ(form.Reader()->CurrentPage(), 2);

    form.BuildTabMenu(0);
    form.TabMenuCommand(2);
    QPointer<TDocumentReaderForm> second = form.SecondView;
    ASSERT_TRUE(second);
    EXPECT_EQ(second->objectName(), "OtherViewDocumentReaderFrame");
    EXPECT_TRUE(second->SplitView());
    ASSERT_TRUE(shown(*second, links));
    ASSERT_TRUE(test::serveUntil([&] { return second->Reader()->CurrentPage() == 2; }));
    EXPECT_DOUBLE_EQ(second->Reader()->Zoom(), form.Reader()->Zoom());
    // Beside the first, at half the width.
    EXPECT_GT(second->geometry().left(), form.geometry().left());
    EXPECT_NEAR(second->width(), form.width(), 8);
    EXPECT_EQ(form.DocumentTabs->Count(), 1);

    // Moved: the tab leaves this view and its loaded document goes over
    // as it is, without a second open: the same handler, shown there at
    // once (before any event is served) at the page and zoom it had, its
    // notices now the other view's.
    ASSERT_TRUE(form.OpenFile(other, true, true, false));
    ASSERT_TRUE(shown(form, other));
    ASSERT_EQ(form.DocumentTabs->Count(), 2);
    form.Reader()->SetZoom(0.75);
    form.Reader()->GotoPage(1);
    QCoreApplication::processEvents();
    ASSERT_EQ(form.Reader()->CurrentPage(), 1);
    const double zoom = form.Reader()->Zoom();
    TDocumentRenderHandler* moved = form.DocumentTabs->Tab(1).Handler;
    ASSERT_NE(moved, nullptr);
    form.BuildTabMenu(1);
    form.TabMenuCommand(1);
    EXPECT_EQ(form.DocumentTabs->Count(), 1);
    ASSERT_EQ(second->DocumentTabs->Count(), 2);
    const int there = second->DocumentTabs->ActiveIndex();
    ASSERT_GE(there, 0);
    EXPECT_EQ(second->DocumentTabs->Tab(there).Handler, moved);
    EXPECT_FALSE(second->DocumentTabs->Tab(there).ToLoad);
    EXPECT_EQ(second->Documents().CurrentHandler(), moved);
    EXPECT_EQ(second->Reader()->Document(), moved);
    EXPECT_EQ(moved->NotifyWindow, second.data());
    EXPECT_EQ(second->Reader()->CurrentPage(), 1);
    EXPECT_DOUBLE_EQ(second->Reader()->Zoom(), zoom);
    const auto holds = [](TDocumentReaderForm& view, TDocumentRenderHandler* h) {
        for (const auto& each : view.Documents().Handlers())
            if (each.get() == h)
                return true;
        return false;
    };
    EXPECT_TRUE(holds(*second, moved));
    EXPECT_FALSE(holds(form, moved));
    ASSERT_TRUE(shown(*second, other));
    EXPECT_EQ(second->Documents().CurrentHandler(), moved);
    EXPECT_EQ(second->Reader()->CurrentPage(), 1);
    // Its work still ends up in the view that has it: pages drawn there.
    second->Reader()->GotoPage(0);
    ASSERT_TRUE(test::serveUntil([&] { return moved->WorkSettled() && second->Reader()->CurrentPage() == 0; }));

    // Both moved back: the second view closes with its last tab.
    for (int i = 0; i < 2; ++i) {
        second->BuildTabMenu(0);
        EXPECT_TRUE(menuItems(second->BuildTabMenu(0)).contains("Move to other view"));
        second->TabMenuCommand(1);
    }
    // Released as a window is: once control is back in the event loop.
    ASSERT_TRUE(test::serveUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return second.isNull();
    }));
    EXPECT_TRUE(form.SecondView.isNull());
    EXPECT_EQ(form.DocumentTabs->Count(), 3);
}

} // namespace

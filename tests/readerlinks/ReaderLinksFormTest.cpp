// The reader form's history across documents: a link into another document
// in the same tab, Back to the first at its former page and zoom, Forward
// again; and a link whose document was closed before it arrived.

#include "LinkFixtures.h"
#include "ReaderTestSupport.h"

#include "core/base/Messages.h"
#include "reader/form/ReaderForm.h"
#include "reader/pdf/PdfDocumentHandler.h"
#include "reader/pictures/PictureDocuments.h"

#include <QAction>
#include <QDir>
#include <QJsonObject>

namespace {

using namespace tessivo;
using namespace tessivo::reader;

// Hosts one reader form in a shown window and records its link effects. The handlers are
// registered before the form exists, so that it can open the fixtures.
struct TFormHost {
    TFormHost()
    {
        test::ensureReaderApplication();
        RegisterPdfDocumentHandler();
        RegisterPictureDocumentHandlers();
        Window = std::make_unique<QWidget>();
        Window->resize(900, 640);
        Form = new TDocumentReaderForm(Window.get(), false, true);
        Form->resize(900, 640);
        Window->show();
        // Nothing leaves the test, and questions are blocked.
        Form->OnLinkEffect = [this](const QJsonObject& effect) { Effects << effect; };
        Form->OnLinkQuestion = [](const QString&) { return int(tessivo::mrNo); };
    }
    // The form goes before the members do, so Window and Effects, which its callback reaches
    // through this, outlive it.
    ~TFormHost() { delete Form; }
    bool Shown(const QString& file)
    {
        // Waits until the named file is loaded, is the one the reader displays and has no work
        // pending. The name is part of the test because the former document may still be current
        // after a switch. The page is not checked.
        return test::serveUntil([&] {
            TDocumentRenderHandler* handler = Form->Documents().CurrentHandler();
            return handler && handler->Loaded && Form->Reader()->Document() == handler &&
                   Form->GetDocumentFileName() == file && handler->WorkSettled();
        });
    }
    std::unique_ptr<QWidget> Window;
    TDocumentReaderForm* Form = nullptr;
    QList<QJsonObject> Effects;
};

TEST(ReaderLinksForm, BackAndForwardCrossDocuments)
{
    const QString root = QDir(test::testTempDir()).filePath("history");
    const QString links = test::WriteLinkDocuments(root);
    const QString other = QDir(root).filePath("docs/sub/other.pdf");
    TFormHost host;
    TDocumentReaderForm& form = *host.Form;
    ASSERT_TRUE(form.OpenFile(links, true, false, false));
    ASSERT_TRUE(host.Shown(links));
    // A view of its own: page 2 at a fixed zoom.
    form.Reader()->SetZoom(1.5);
    // Pages count from 0, so this is the third of the four pages.
    form.Reader()->GotoPage(2);
    // Lets events queued by the zoom and the jump run before the state is saved for comparison.
    QCoreApplication::processEvents();
    TDocReaderState before;
    form.Reader()->SaveState(before);
    ASSERT_EQ(form.Reader()->CurrentPage(), 2);

    TPDFLink link;
    link.Kind = 2;
    link.PageIndex = 1;
    // Relative to the folder of links.pdf, this gives docs/sub/other.pdf, the path in other.
    link.Text = "sub/other.pdf";
    link.Owner = form.Documents().CurrentHandler();
    bool found = false, cancelled = false;
    form.FollowLink(link, true, false, found, cancelled, false);
    ASSERT_TRUE(host.Shown(other));
    EXPECT_EQ(form.DocumentTabs->Count(), 1);
    // Shown does not look at the page, so the arrival at the link's target is waited for
    // separately.
    ASSERT_TRUE(test::serveUntil([&] { return form.Reader()->CurrentPage() == 1; }));
    EXPECT_TRUE(form.PreviewsViewAction->isEnabled());

    form.PreviewsViewActionExecute();
    ASSERT_TRUE(host.Shown(links));
    // Checked without a further wait: the former view has to be back by the time Shown holds.
    EXPECT_EQ(form.Reader()->CurrentPage(), 2);
    TDocReaderState back;
    form.Reader()->SaveState(back);
    EXPECT_FLOAT_EQ(back.Zoom, before.Zoom);
    EXPECT_EQ(back.ScrollY, before.ScrollY);
    // One step back reaches the start of the history, so the zoom and the page jump above must not
    // have added entries of their own.
    EXPECT_FALSE(form.PreviewsViewAction->isEnabled());
    EXPECT_TRUE(form.NextViewAction->isEnabled());

    form.NextViewActionExecute();
    ASSERT_TRUE(host.Shown(other));
    EXPECT_EQ(form.Reader()->CurrentPage(), 1);
    EXPECT_TRUE(form.PreviewsViewAction->isEnabled());
    EXPECT_FALSE(form.NextViewAction->isEnabled());
    EXPECT_EQ(form.DocumentTabs->Count(), 1);
}

TEST(ReaderLinksForm, ALinkOfAClosedDocumentIsDropped)
{
    const QString root = QDir(test::testTempDir()).filePath("dropped");
    const QString links = test::WriteLinkDocuments(root);
    const QString other = QDir(root).filePath("docs/sub/other.pdf");
    TFormHost host;
    TDocumentReaderForm& form = *host.Form;
    ASSERT_TRUE(form.OpenFile(links, true, false, false));
    ASSERT_TRUE(host.Shown(links));
    ASSERT_TRUE(form.OpenFile(other, true, true, false));
    ASSERT_TRUE(host.Shown(other));
    ASSERT_EQ(form.DocumentTabs->Count(), 2);
    // Taken while links.pdf is still tab 0; the link below keeps naming this handler after the tab
    // is gone.
    TDocumentRenderHandler* first = form.DocumentTabs->Tab(0).Handler;
    ASSERT_NE(first, nullptr);

    TPDFLink link;
    link.Kind = 1;
    link.PageIndex = 3;
    link.Owner = first;
    // Delivered while its tab is open, it brings the tab forward and goes
    // to the place.
    form.ReaderNotice(0, QVariant::fromValue(link), nullptr);
    ASSERT_TRUE(host.Shown(links));
    ASSERT_TRUE(test::serveUntil([&] { return form.Reader()->CurrentPage() == 3; }));

    // Closed before it arrives: nothing moves.
    form.DocumentTabs->SetActiveIndex(1);
    ASSERT_TRUE(host.Shown(other));
    bool canClose = true;
    // The form is asked first and may refuse through canClose; the tab itself is removed only
    // afterwards. Tab 1 is active meanwhile, so the displayed document stays the same.
    form.DocumentTabsCloseTab(0, canClose);
    ASSERT_TRUE(canClose);
    form.DocumentTabs->RemoveTab(0);
    // The first delivery may have recorded effects; from here only those of the second count.
    host.Effects.clear();
    form.ReaderNotice(0, QVariant::fromValue(link), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(form.GetDocumentFileName(), other);
    // The second document was never moved from its first page, so page 0 shows that the late link
    // did not act on it.
    EXPECT_EQ(form.Reader()->CurrentPage(), 0);
    EXPECT_TRUE(host.Effects.isEmpty());
}

} // namespace

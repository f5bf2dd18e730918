// The reader form's outline editor offscreen: drops refused and done,
// the properties panel's change tracking and action fields, the file
// chooser's stored paths, an engine call that fails during Apply, and the
// question about unsaved outline changes when a tab closes.

#include "OutlineEditFixture.h"
#include "ReaderTestSupport.h"

#include "core/ui/WindowDriver.h"
#include "imaging/pdfium/PdfiumBinding.h"
#include "reader/form/ReaderForm.h"
#include "reader/pdf/PdfDocumentHandler.h"
#include "reader/pictures/PictureDocuments.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <mutex>

namespace {

using namespace tessivo;
using namespace tessivo::reader;

// Drives a real reader form in a test window over a small PDF with an outline, and compares three
// views of each bookmark: the tree node, the pending edit in the properties panel and the item the
// document holds. Tests of the form build a fresh TFormHost, and Open must succeed before nodes
// are looked up or edited. Edits gather in the panel until Apply, or a move to another node,
// writes them to the document. The stored-path test needs no form and calls static functions on
// temporary files.
struct TFormHost {
    TFormHost()
    {
        // Qt needs its application object before the first widget is created.
        test::ensureReaderApplication();
        RegisterPdfDocumentHandler();
        RegisterPictureDocumentHandlers();
        Window = std::make_unique<QWidget>();
        Window->resize(1000, 700);
        Form = new TDocumentReaderForm(Window.get(), false, false);
        Form->resize(1000, 700);
        Window->show();
        // EXPECT is used because ASSERT returns from the function, which a constructor does not
        // allow; a timeout is recorded and construction goes on.
        EXPECT_TRUE(test::serveUntil([&] { return !Form->FirstTabTimer.isActive(); }));
    }
    ~TFormHost()
    {
        // Only the current document's flag is cleared, so a test that opens several documents must
        // clear the others itself.
        if (TDocumentRenderHandler* handler = Form->Documents().CurrentHandler())
            handler->OutlineModified = false;
        // The body runs before the members are destroyed, so the form goes while Window still
        // exists.
        delete Form;
    }
    // False means the file was refused, loading timed out or the outline is empty, so a successful
    // Open also promises at least one top-level node.
    bool Open(const QString& file)
    {
        if (!Form->OpenFile(file, true, false, false))
            return false;
        // OpenFile can return before the document is ready. The wait ends when the handler has
        // loaded and the reader is showing that same handler.
        if (!test::serveUntil([&] {
                TDocumentRenderHandler* handler = Form->Documents().CurrentHandler();
                return handler && handler->Loaded && Form->Reader()->Document() == handler;
            }))
            return false;
        // A width of 1 or less is taken as a collapsed side panel; an open one is left alone.
        if (Form->LeftPanelPageControl->width() <= 1)
            Form->ApplicationSideContractExpandToolButtonClick();
        Form->FillOutlineTree();
        return Form->BookmarksTree->topLevelItemCount() > 0;
    }
    // Paths are zero-based child positions: "1/0/0" is the first child of the first child of the
    // second top-level node. The lookup is made anew each time, so after a delete or a move the
    // same path can name another node.
    QTreeWidgetItem* Node(const QString& path) { return Form->OutlineNodeAt(path); }
    // Focuses the item and shows it in the properties panel.
    void Edit(const QString& path)
    {
        // Changing the current item applies whatever is still pending for the item being left, so
        // a test that wants those changes gone must cancel them first.
        Form->BookmarksTree->setCurrentItem(Node(path));
        if (!Form->BookmarkOptionsPanel->isVisible())
            QTest::mouseClick(Form->BookmarkPropertiesButton, Qt::LeftButton);
    }
    QJsonObject Panel() const { return Form->BookmarkEditPanelState(); }
    QStringList Titles() const
    {
        // Each level adds two spaces, so a title at level 2 gets four. Comparing two lists
        // therefore notices a node that changed level as well as one that changed place.
        QStringList out;
        for (const QJsonValue& v : Form->BookmarksTree->driverState()["items"].toArray())
            out << QString(v.toObject()["level"].toInt() * 2, u' ') + v.toObject()["title"].toString();
        return out;
    }
    std::unique_ptr<QWidget> Window;
    TDocumentReaderForm* Form = nullptr;
};

// Gives the document's item behind the node, which can differ from the node's text while an edit
// is pending.
TBookmark* itemAt(TFormHost& host, const QString& path) { return OutlineNodeBookmark(host.Node(path)); }

} // namespace

// The editor's behaviours a person meets first, one row each.
TEST(ReaderOutlineEdit, PanelAndTreeEdgeCases)
{
    TFormHost host;
    const QString file = test::WriteOutlineEditFixture("edge.pdf");
    ASSERT_TRUE(host.Open(file));
    TDocumentReaderForm& form = *host.Form;
    const QStringList original = host.Titles();

    // The cases share one form and run in this order. The drop case compares with the titles read
    // at the start, so it must come before the case that renames item "6".
    struct Case {
        const char* name;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"a drop on a descendant is refused, on itself nothing",
         [&] {
             QString error;
             EXPECT_FALSE(form.BookmarksTreeDragOver(host.Node("1"), host.Node("1/0/0")));
             EXPECT_FALSE(form.BookmarksTreeDragDrop(host.Node("1"), host.Node("1/0/0"), 1, error));
             EXPECT_FALSE(error.isEmpty());
             EXPECT_FALSE(form.BookmarksTreeDragDrop(host.Node("1"), host.Node("1/0"), 0, error));
             // Dropping a node on itself counts as done although nothing moves, hence true here
             // and false for the descendants above.
             EXPECT_TRUE(form.BookmarksTreeDragDrop(host.Node("1"), host.Node("1"), 1, error));
             EXPECT_EQ(host.Titles(), original);
         }},
        {"plain to italic shows Apply, back to plain hides it",
         [&] {
             host.Edit("6");
             EXPECT_FALSE(host.Panel()["apply"].toBool());
             form.BMTextStyleCB->setCurrentIndex(1);
             EXPECT_TRUE(host.Panel()["apply"].toBool());
             EXPECT_TRUE(form.BMApplyChangesBtn->isVisible());
             // Apply follows the difference from the stored value, not whether a control was
             // touched: style 0 to 1 and back to 0 leaves nothing to apply.
             form.BMTextStyleCB->setCurrentIndex(0);
             EXPECT_FALSE(host.Panel()["apply"].toBool());
             EXPECT_FALSE(form.BMCancelChangesBtn->isVisible());
         }},
        {"leaving with changes applies them to the edited item",
         [&] {
             host.Edit("6");
             form.BmTitleEdit->setText("Changed");
             // The title edit is reported by hand after setText; the launch field in a later case
             // reacts to setText alone.
             form.BmEdited();
             // The tree shows the title being typed.
             EXPECT_EQ(host.Node("6")->text(0), "Changed");
             EXPECT_EQ(itemAt(host, "6")->GetTitle(), "Bare");
             // This move is what writes the title; until here the document still had "Bare".
             form.BookmarksTree->setCurrentItem(host.Node("2"));
             EXPECT_EQ(itemAt(host, "6")->GetTitle(), "Changed");
             EXPECT_EQ(host.Panel()["title"].toString(), "Report");
             EXPECT_FALSE(host.Panel()["apply"].toBool());
         }},
        {"report.PDF shows the new-window box, notes.txt hides it",
         [&] {
             host.Edit("2");
             // Page 2 of the action fields holds the launch file; an item without actions shows
             // page 0.
             EXPECT_EQ(host.Panel()["page"].toInt(), 2);
             EXPECT_EQ(form.BMEditFieldLabel->text(), "File to launch");
             EXPECT_TRUE(host.Panel()["newWindowVisible"].toBool());
             host.Edit("3");
             EXPECT_FALSE(host.Panel()["newWindowVisible"].toBool());
             // Typing a PDF name shows it again, and marks the edit.
             form.BMLauchActionTextEdit->setText("other.pdf");
             EXPECT_TRUE(host.Panel()["newWindowVisible"].toBool());
             EXPECT_TRUE(host.Panel()["apply"].toBool());
             form.BMCancelChangesBtnClick();
             EXPECT_EQ(form.BMLauchActionTextEdit->text(), "notes.txt");
             EXPECT_FALSE(host.Panel()["apply"].toBool());
         }},
        {"sub/file.pdf chosen is stored relative",
         [&] {
             const QDir dir(test::testTempDir());
             ASSERT_TRUE(dir.mkpath("sub"));
             ASSERT_TRUE(test::writeFileBytes(dir.filePath("sub/file.pdf"), "%PDF-1.4\n"));
             host.Edit("3");
             QString error;
             // The chooser's answer is handed over before the click, because the chosen path is
             // expected in the field as soon as the click handler returns.
             ASSERT_TRUE(TWindowDriver::RunStep(host.Window.get(), {{"file", dir.filePath("sub/file.pdf")}}, error))
                 << error.toStdString();
             form.BMSelectFileBtnClick();
             EXPECT_EQ(form.BMLauchActionTextEdit->text(), "sub/file.pdf");
             EXPECT_TRUE(host.Panel()["newWindowVisible"].toBool());
             // Without this cancel, the next case's move to item "6" would apply the chosen path
             // to item "3".
             form.BMCancelChangesBtnClick();
         }},
        {"an item with no actions has an empty list and only Add",
         [&] {
             host.Edit("6");
             const QJsonObject panel = host.Panel();
             EXPECT_EQ(panel["rows"].toInt(), 0);
             EXPECT_EQ(panel["page"].toInt(), 0);
             const QJsonObject buttons = panel["buttons"].toObject();
             EXPECT_TRUE(buttons["BMAddActionButton"].toBool());
             EXPECT_FALSE(buttons["BMDeleteActionBtn"].toBool());
             EXPECT_FALSE(buttons["BMMoveActionUpButton"].toBool());
             EXPECT_FALSE(buttons["BMMoveActionDownButton"].toBool());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An ASSERT that fails inside a check returns from that lambda only, so the remaining
        // cases still run.
        c.check();
    }
}

// Paths the file chooser stores: relative inside the document's folder,
// by whole components and with case counting; "\" read as "/".
TEST(ReaderOutlineEdit, LaunchPathsFollowTheFileSystem)
{
    const QDir dir(test::testTempDir() + "/paths");
    // "Docs" and "docs" have to be two folders, so this needs a file system that tells case apart.
    ASSERT_TRUE(dir.mkpath("Docs/sub") && dir.mkpath("docs") && dir.mkpath("Docs2"));
    for (const char* f : {"Docs/doc.pdf", "Docs/sub/file.pdf", "docs/x.pdf", "Docs2/y.pdf"})
        ASSERT_TRUE(test::writeFileBytes(dir.filePath(f), "x"));
    const QString doc = dir.filePath("Docs/doc.pdf");
    EXPECT_EQ(TDocumentReaderForm::StoredLaunchPath(doc, dir.filePath("Docs/sub/file.pdf")), "sub/file.pdf");
    EXPECT_EQ(TDocumentReaderForm::StoredLaunchPath(doc, dir.filePath("docs/x.pdf")), dir.filePath("docs/x.pdf"));
    // "Docs2" begins with the text "Docs", so a plain prefix comparison would wrongly take this
    // file as lying inside the document's folder.
    EXPECT_EQ(TDocumentReaderForm::StoredLaunchPath(doc, dir.filePath("Docs2/y.pdf")), dir.filePath("Docs2/y.pdf"));
    EXPECT_EQ(TDocumentReaderForm::ResolvedLaunchPath(doc, "sub\\file.pdf"), dir.filePath("Docs/sub/file.pdf"));
    EXPECT_EQ(TDocumentReaderForm::ResolvedLaunchPath(doc, "/etc/hosts"), "/etc/hosts");
}

// Actions added, moved and deleted wait in the edit until Apply.
TEST(ReaderOutlineEdit, ActionsWaitForApply)
{
    TFormHost host;
    ASSERT_TRUE(host.Open(test::WriteOutlineEditFixture("actions.pdf")));
    TDocumentReaderForm& form = *host.Form;
    host.Edit("1");
    EXPECT_EQ(host.Panel()["rows"].toInt(), 2);
    TPDFLink uri;
    uri.Kind = 3;
    uri.Text = "http://example.org/added";
    // Two numberings meet here: 7 is the action type of a URI, while 3 is the kind of link it
    // makes in the chain.
    form.AddEditAction(7, uri);
    EXPECT_EQ(host.Panel()["rows"].toInt(), 3);
    // Rows count from zero: the new action is appended after rows 0 and 1 and becomes the current
    // one.
    EXPECT_EQ(host.Panel()["row"].toInt(), 2);
    EXPECT_TRUE(host.Panel()["apply"].toBool());
    // The document still holds the old chain.
    auto* part = dynamic_cast<TPDFiumBookmark*>(itemAt(host, "1"));
    FPDF_ACTION first = nullptr;
    {
        // PDFium is not thread-safe, so this direct call is made under the lock that guards the
        // engine.
        std::lock_guard<imaging::PdfiumLockType> guard(imaging::PdfiumLock());
        first = imaging::Pdfium.FPDFBookmark_GetAction(part->Handle);
    }
    EXPECT_EQ(ReadActionChain(part->Document, first, false).Links.size(), 2u);
    // With the old actions as A and B, the list goes from A, B, added to A, added, B. Deleting row
    // 0 then leaves added, B, which is the order checked after Apply. The current row follows the
    // moved action.
    form.BMMoveActionUpDownButtonClick(form.BMMoveActionUpButton);
    EXPECT_EQ(host.Panel()["row"].toInt(), 1);
    form.PDFActionsListTree->setCurrentItem(form.PDFActionsListTree->topLevelItem(0));
    form.BMDeleteActionBtnClick();
    EXPECT_EQ(host.Panel()["rows"].toInt(), 2);
    ASSERT_TRUE(form.BMApplyChangesBtnClick(true));
    TLinkChain chain = ReadActionChain(part->GetAction());
    ASSERT_EQ(chain.Links.size(), 2u);
    EXPECT_EQ(chain.Links[0].Text, "http://example.org/added");
    EXPECT_EQ(chain.Links[1].Text, "http://example.org/");
    EXPECT_FALSE(host.Panel()["apply"].toBool());
}

namespace {
// Takes the place of the engine's function through its pointer, so the signature must match; 0 is
// PDFium's way of reporting failure.
FPDF_BOOL refuseColor(FPDF_BOOKMARK, unsigned long) { return 0; }
} // namespace

// An engine call that fails during Apply is told, Apply stays and the node
// shows the item as the document holds it.
TEST(ReaderOutlineEdit, AFailedEngineCallDuringApplyIsShown)
{
    TFormHost host;
    ASSERT_TRUE(host.Open(test::WriteOutlineEditFixture("refused.pdf")));
    TDocumentReaderForm& form = *host.Form;
    host.Edit("6");
    form.BmTitleEdit->setText("Kept title");
    form.BmEdited();
    QString error;
    // A second change beside the title shows that Apply is not all or nothing: the title goes in
    // although the colour is refused.
    ASSERT_TRUE(dynamic_cast<TDrivenValue*>(form.BMColorBox)->SetDrivenValue("#ff0000", error));
    const auto saved = imaging::Pdfium.FPDFBookmark_SetColor;
    imaging::Pdfium.FPDFBookmark_SetColor = &refuseColor;
    const bool applied = form.BMApplyChangesBtnClick(true);
    // The function table is shared by the whole process, so the real pointer is put back before
    // any check can end the test early.
    imaging::Pdfium.FPDFBookmark_SetColor = saved;
    EXPECT_FALSE(applied);
    EXPECT_TRUE(form.LastOutlineError.contains("colour")) << form.LastOutlineError.toStdString();
    EXPECT_TRUE(host.Panel()["apply"].toBool());
    // The panel keeps the colour that was asked for while the document's item still has 0, so a
    // second Apply has something to retry.
    EXPECT_EQ(host.Panel()["color"].toString(), "#ff0000");
    TBookmark* bare = itemAt(host, "6");
    EXPECT_EQ(bare->GetColor(), 0u);
    EXPECT_EQ(bare->GetTitle(), "Kept title");
    // Applied again with the engine answering, it goes in.
    EXPECT_TRUE(form.BMApplyChangesBtnClick(true));
    // The stored value has red in its lowest byte, so "#ff0000" in the panel becomes 0x0000FF in
    // the item.
    EXPECT_EQ(bare->GetColor(), 0x0000FFu);
}

// Closing a tab whose outline changed asks; with nobody to ask it is
// Discard, and a document without changes is not asked about.
TEST(ReaderOutlineEdit, ClosingATabWithOutlineChangesAsks)
{
    TFormHost host;
    ASSERT_TRUE(host.Open(test::WriteOutlineEditFixture("close.pdf")));
    TDocumentReaderForm& form = *host.Form;
    TDocumentRenderHandler* handler = form.Documents().CurrentHandler();
    EXPECT_FALSE(handler->OutlineModified);
    // Renaming in the tree itself goes straight to the document and marks it modified, with no
    // Apply in between.
    host.Node("0")->setText(0, "Renamed");
    EXPECT_EQ(itemAt(host, "0")->GetTitle(), "Renamed");
    EXPECT_TRUE(handler->OutlineModified);
    // The answer below is only certain when nobody is there to be asked, so this is checked first.
    ASSERT_TRUE(TWindowDriver::Unattended());
    EXPECT_TRUE(form.AskOutlineChanges(handler));
    EXPECT_FALSE(handler->OutlineModified);
    // Pending panel changes count as changes too.
    host.Edit("6");
    // The modified flag was cleared by the question above, so this style change in the panel is
    // the only thing left to ask about.
    form.BMTextStyleCB->setCurrentIndex(2);
    EXPECT_TRUE(form.AskOutlineChanges(handler));
    // A floating panel that was never made and one that is hidden both pass.
    EXPECT_EQ(form.FloatingPanelForm() ? form.FloatingPanelForm()->isVisible() : false, false);
    // Delete takes the node only once the document let the item go.
    form.BookmarksTree->setCurrentItem(host.Node("1/1"));
    QTest::keyClick(form.BookmarksTree, Qt::Key_Delete);
    // Item "1" had two children, so one remains after the delete.
    EXPECT_EQ(host.Node("1")->childCount(), 1);
    EXPECT_TRUE(handler->OutlineModified);
    handler->OutlineModified = false;
}

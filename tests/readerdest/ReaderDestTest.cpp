// Places taken from the reader's view and outline items added for them:
// the capture against the page's geometry, the text form of a place read
// and written back, and items added, renamed and saved, judged by qpdf and
// mutool.

#include "ReaderTestSupport.h"

#include "PdfFixtures.h"
#include "reader/favourites/ReaderLists.h"
#include "reader/form/ReaderForm.h"
#include "reader/pdf/PdfDestination.h"
#include "reader/pdf/PdfDocumentHandler.h"
#include "reader/pictures/PictureDocuments.h"
#include "tools/docjs/DocumentJSEditorForm.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <cmath>

namespace {

using namespace tessivo;
using namespace tessivo::reader;

// Six pages of 300 x 400: page 4 turned by /Rotate 90, page 5 cropped to
// [50 50 250 350]; an outline of "A" (holding "A.1") and "B".
QString writeFixture(const QString& name)
{
    // The vector's index is one less than the PDF object number: o[0] is object 1, the catalog,
    // and o[19] is object 20, the outline root. Slots left unset stay "null" objects, so a new
    // object can go in one as long as its references use index plus one.
    QList<QByteArray> o(30, "null");
    o[0] = "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R >>";
    QByteArray kids;
    // Pages are objects 3 to 8 and their contents 10 to 15, which is why the loops below write o[2
    // + i] and o[9 + i]. Moving either range means changing the references here and in the
    // outline's /Dest entries.
    for (int i = 0; i < 6; ++i)
        kids += QByteArray::number(3 + i) + " 0 R ";
    o[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 6 >>";
    for (int i = 0; i < 6; ++i) {
        QByteArray extra;
        if (i == 3)
            extra = " /Rotate 90";
        if (i == 4)
            extra = " /CropBox [50 50 250 350]";
        o[2 + i] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400]" + extra + " /Contents " +
                   QByteArray::number(10 + i) +
                   " 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>";
        o[9 + i] = test::StreamObject("BT /F1 24 Tf 60 300 Td (Page " + QByteArray::number(i + 1) + ") Tj ET");
    }
    // /Count is the number of items shown when open: A, its child A.1 and B make 3. A's own /Count
    // of 1 is positive, so A is stored expanded.
    o[19] = "<< /Type /Outlines /First 21 0 R /Last 22 0 R /Count 3 >>";
    o[20] = "<< /Title (A) /Parent 20 0 R /Next 22 0 R /Dest [3 0 R /Fit] /First 23 0 R /Last 23 0 R /Count 1 >>";
    o[21] = "<< /Title (B) /Parent 20 0 R /Prev 21 0 R /Dest [4 0 R /Fit] >>";
    o[22] = "<< /Title (A.1) /Parent 21 0 R /Dest [5 0 R /Fit] >>";
    const QString path = QDir(test::testTempDir()).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The QFile closes when the function returns, so its content is complete on disk before a
    // caller opens the path.
    file.write(test::BuildPdf(o));
    return path;
}

// One reader form in its own window, set up for a single test. The destructor's body runs before
// the members are destroyed, so the form is deleted while the window it was built with still
// exists. Window must therefore stay the owner and Form a plain pointer.
struct TFormHost {
    TFormHost()
    {
        // Qt needs an application object before a widget is made, and the document handlers are
        // registered before the form so that a file can be opened as soon as the form exists.
        test::ensureReaderApplication();
        RegisterPdfDocumentHandler();
        RegisterPictureDocumentHandlers();
        Window = std::make_unique<QWidget>();
        Window->resize(900, 640);
        Form = new TDocumentReaderForm(Window.get(), false, false);
        Form->resize(900, 640);
        Window->show();
        // Waits until the form's first-tab timer has stopped, so no test starts opening files
        // while that timer is still due to fire.
        EXPECT_TRUE(test::serveUntil([&] { return !Form->FirstTabTimer.isActive(); }));
    }
    ~TFormHost() { delete Form; }
    bool Open(const QString& file)
    {
        if (!Form->OpenFile(file, true, false, false))
            return false;
        // Opening finishes later, through events. A loaded handler is not enough: the reader must
        // also show that same handler, since the tests read page rectangles from the view straight
        // afterwards.
        return test::serveUntil([&] {
            TDocumentRenderHandler* handler = Form->Documents().CurrentHandler();
            return handler && handler->Loaded && Form->Reader()->Document() == handler;
        });
    }
    TDocReader& View() { return *Form->Reader(); }
    // The page's rectangle in the view's pixels. Its top is negative once the page is scrolled
    // above the view's upper edge, and the expected PDF coordinates below are worked out from that
    // offset.
    QRect PageRect(int page) { return View().GetPageScreenRect(page, int(std::lround(View().PixelsPerInch()))); }
    void ScrollBy(int dy)
    {
        // A scroll bar clamps the value to its range, so near the ends the view may move by less
        // than dy. That is why callers read PageRect again after scrolling instead of counting on
        // the distance asked for.
        View().verticalScrollBar()->setValue(View().verticalScrollBar()->value() + dy);
        QCoreApplication::processEvents();
    }
    TPDFLink Capture()
    {
        QCoreApplication::processEvents();
        TPDFLink link;
        // EXPECT is used because gtest's ASSERT macros cannot stand in a function that returns a
        // value. If the capture fails, the caller goes on with whatever the link holds and the
        // test is still marked as failed.
        EXPECT_TRUE(Form->CaptureViewDestination(link));
        return link;
    }
    // Null when no document is current or when the current one is not a PDF, so callers check it
    // before use.
    TPDFDocumentHandler* Pdf() { return dynamic_cast<TPDFDocumentHandler*>(Form->Documents().CurrentHandler()); }
    std::unique_ptr<QWidget> Window;
    TDocumentReaderForm* Form = nullptr;
};

// The editor of the title being renamed in place; editors closed before
// are gone first.
QLineEdit* titleEditor(QTreeWidget& tree)
{
    // processEvents does not carry out deferred deletions posted at the same loop level, so they
    // are sent by hand here. Otherwise an editor closed by an earlier rename could still be among
    // the tree's children.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QLineEdit* edit : tree.findChildren<QLineEdit*>())
        if (edit->isVisible())
            return edit;
    return nullptr;
}

QJsonArray qpdfOutlines(const QString& file)
{
    const test::ProcessResult r = test::runProcess(
        QStringLiteral("qpdf"), {QStringLiteral("--json=2"), QStringLiteral("--json-key=outlines"), file});
    // Output that is not JSON becomes an empty array, so a failed qpdf run shows up as a mismatch
    // in the caller's comparison.
    return QJsonDocument::fromJson(r.out).object()["outlines"].toArray();
}

// Item titles with their depth, and each item's destination, as qpdf reads
// them: "title|page|dest" in document order ("  " per level).
QStringList qpdfItems(const QJsonArray& items, int depth = 0)
{
    QStringList out;
    for (const QJsonValue& v : items) {
        const QJsonObject item = v.toObject();
        // The page number counts from 1, unlike the links' PageIndex. The fixture's A.1 at depth 1
        // becomes "  A.1|3", and an item without a page position gives 0.
        out << QString(depth * 2, u' ') + item["title"].toString() + "|" +
                   QString::number(item["destpageposfrom1"].toInt());
        out += qpdfItems(item["kids"].toArray(), depth + 1);
    }
    return out;
}

} // namespace

// ---- The view as a place ---------------------------------------------------------------------------

TEST(ReaderDestCapture, FitsAndZoomsAgainstThePageGeometry)
{
    const QString file = writeFixture("capture.pdf");
    TFormHost host;
    ASSERT_TRUE(host.Open(file));
    TDocReader& view = host.View();

    // Fit page with page 1 at the top.
    view.SetViewMode(fmPage, view.ScrollMode(), view.ScrollOrientation());
    view.GotoPage(0);
    TPDFLink link = host.Capture();
    EXPECT_EQ(DestinationToText(link), "0 /Fit");

    // Fit width, half-way down page 3: FitH at the PDF y of the view's top.
    view.SetViewMode(fmWidth, view.ScrollMode(), view.ScrollOrientation());
    view.GotoPage(2);
    QCoreApplication::processEvents();
    // The rectangle's top is the distance from the view's edge to the page, so scrolling by it
    // brings the page's top to that edge, and half the height more puts the page's middle there.
    host.ScrollBy(host.PageRect(2).top() + host.PageRect(2).height() / 2);
    QRect rect = host.PageRect(2);
    link = host.Capture();
    EXPECT_EQ(link.Kind, 1);
    EXPECT_EQ(link.PageIndex, 2);
    EXPECT_EQ(link.ViewKind, 3);
    ASSERT_TRUE(link.HasParam[0]);
    EXPECT_FALSE(link.HasParam[1]);
    // Pixels per PDF unit, the page being 400 units high. PDF y grows upwards and the rectangle's
    // top is negative here: with a height of 1200 pixels the scale is 3, and a top of -600 gives
    // 400 - 200 = 200.
    const double scale = rect.height() / 400.0;
    EXPECT_NEAR(link.Params[0], 400.0 + rect.top() / scale, 1.0);
    EXPECT_NEAR(link.Params[0], 200.0, 3.0);
    EXPECT_TRUE(DestinationToText(link).startsWith("2 /FitH "));

    // The earlier page still at the view's top (20 pixels of it) is taken.
    view.GotoPage(1);
    QCoreApplication::processEvents();
    host.ScrollBy(host.PageRect(1).top() + host.PageRect(1).height() - 20);
    rect = host.PageRect(1);
    // QRect's bottom() is the last row inside the rectangle, so bottom() + 1 is the number of rows
    // of page 2 still in view. It has to be above zero or the next page would rightly be captured.
    ASSERT_GT(rect.bottom() + 1, 0);
    link = host.Capture();
    EXPECT_EQ(link.PageIndex, 1);
    // The view's top lies 20 pixels above the page's lower edge, which is y 0. At a height of 1200
    // pixels that is 400 * 20 / 1200, about 6.7.
    EXPECT_NEAR(link.Params[0], 400.0 * 20 / rect.height(), 1.0);

    // 150 % fixed: XYZ with the page's top and zoom 1.50.
    view.SetZoomPercent(1.5);
    view.GotoPage(0);
    QCoreApplication::processEvents();
    rect = host.PageRect(0);
    // The page must not start above the view, or the captured top would be less than the full 400
    // expected below.
    ASSERT_GT(rect.top(), -1);
    link = host.Capture();
    EXPECT_EQ(link.ViewKind, 1);
    // The slots are left, top and zoom for this view kind; the fourth is not used by it and must
    // be marked absent.
    EXPECT_EQ(link.HasParam, (std::array<bool, 4>{true, true, true, false}));
    EXPECT_FLOAT_EQ(link.Params[2], 1.5f);
    EXPECT_NEAR(link.Params[1], 400.0, 0.5);
    // Only the end of the text is compared, which leaves the left value open and pins the top and
    // the zoom to two decimals.
    EXPECT_TRUE(DestinationToText(link).endsWith(" 400.00 1.50")) << DestinationToText(link).toStdString();
    // Scrolled 150 pixels into it: the top moves down by 150 pixels' worth.
    host.ScrollBy(rect.top() + 150);
    rect = host.PageRect(0);
    link = host.Capture();
    // The top is negative after the scroll, so the sum goes down: at a height of 800 pixels, 150
    // pixels are 75 units and the expected y is 325.
    EXPECT_NEAR(link.Params[1], 400.0 + rect.top() * 400.0 / rect.height(), 1.0);
}

TEST(ReaderDestCapture, TurnedAndCroppedPages)
{
    const QString file = writeFixture("turned.pdf");
    TFormHost host;
    ASSERT_TRUE(host.Open(file));
    TDocReader& view = host.View();
    view.SetZoomPercent(1.0);

    // Page 4 turned a quarter: its screen top is the PDF's left edge, so
    // the view's top 90 pixels down is x = 90 pixels' worth, at y 0 (the
    // turned page's top-left corner shows the PDF's bottom-left one).
    view.GotoPage(3);
    QCoreApplication::processEvents();
    QRect rect = host.PageRect(3);
    // The 300 x 400 page must be shown as 400 x 300. If the turn were ignored, the coordinates
    // checked below would be measured along the wrong axis.
    EXPECT_GT(rect.width(), rect.height());
    host.ScrollBy(rect.top() + 90);
    rect = host.PageRect(3);
    TPDFLink link = host.Capture();
    EXPECT_EQ(link.PageIndex, 3);
    EXPECT_EQ(link.ViewKind, 1);
    EXPECT_NEAR(link.Params[1], 0.0, 1.0);
    // On the turned page the screen's width spans the PDF's 400-unit height, so 400 / width is the
    // number of units per pixel. At a width of 800 pixels, 90 pixels down is x = 45. When the page
    // stands at least a pixel in from the view's left, an x of 0 is expected instead.
    if (rect.left() < 1)
        EXPECT_NEAR(link.Params[0], -rect.top() * 400.0 / rect.width(), 1.0);
    else
        EXPECT_FLOAT_EQ(link.Params[0], 0.0f);

    // Page 5 cropped: its top is the crop box's, 350.
    view.GotoPage(4);
    QCoreApplication::processEvents();
    rect = host.PageRect(4);
    // The crop box is 200 x 300, from 50 to 250 and from 50 to 350. The proportions show that the
    // view lays out the crop box and not the 300 x 400 media box.
    EXPECT_NEAR(double(rect.width()) / rect.height(), 200.0 / 300.0, 0.02);
    ASSERT_GT(rect.top(), -1);
    link = host.Capture();
    EXPECT_EQ(link.PageIndex, 4);
    EXPECT_NEAR(link.Params[1], 350.0, 0.5);
    // Scrolled down 60 pixels: 60 pixels' worth below 350.
    host.ScrollBy(rect.top() + 60);
    rect = host.PageRect(4);
    link = host.Capture();
    // The crop box's height of 300 sets the scale and its upper edge of 350 is the start. At a
    // height of 600 pixels, 60 pixels scrolled are 30 units, giving y 320.
    EXPECT_NEAR(link.Params[1], 350.0 + rect.top() * 300.0 / rect.height(), 1.0);
}

// ---- Text ------------------------------------------------------------------------------------------

TEST(ReaderDestText, EveryViewKindWrittenAndReadBack)
{
    // The cases use a point in their numbers both ways, which has to hold even where the locale
    // writes a decimal comma, since these texts are stored and read again later.
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    // One text and what it must become. Kind 1 is a place in the document and 0 is no place. The
    // views count from 1 in the order XYZ, Fit, FitH, FitV, FitR, FitB, FitBH, FitBV, with 0 for
    // an unknown one.
    struct Case {
        const char* text;      // read
        int kind, page, view;  // as read
        const char* written;   // written back
    };
    // Values are written with two decimals, so 8.125 comes back as 8.13. An unknown view name
    // leaves the kind at 0 although the page before it has already been read, as the last row
    // shows.
    const Case cases[] = {
        {"0 /XYZ 0 792 1.25", 1, 0, 1, "0 /XYZ 0.00 792.00 1.25"},
        {"0 /Fit", 1, 0, 2, "0 /Fit"},
        {"3 /FitH 500.5", 1, 3, 3, "3 /FitH 500.50"},
        {"1 /FitV -12", 1, 1, 4, "1 /FitV -12.00"},
        {"2 /FitR 1 2 3 4", 1, 2, 5, "2 /FitR 1.00 2.00 3.00 4.00"},
        {"4 /FitB", 1, 4, 6, "4 /FitB"},
        {"5 /FitBH 7", 1, 5, 7, "5 /FitBH 7.00"},
        {"6 /FitBV 8.125", 1, 6, 8, "6 /FitBV 8.13"},
        // Too short for XYZ: the place without values.
        {"3 /XYZ 10 20", 1, 3, 1, "3 /XYZ null null null"},
        // Absent values stay absent, in their places.
        {"2 /XYZ null 300 null", 1, 2, 1, "2 /XYZ null 300.00 null"},
        {"2 /FitH null", 1, 2, 3, "2 /FitH null"},
        // No array, no known view: no place.
        {"not ] an array", 0, 0, 0, ""},
        {"", 0, 0, 0, ""},
        {"1 /Zoom 3", 0, 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TPDFLink link;
        ParseDestinationText(QString::fromLatin1(c.text), link);
        EXPECT_EQ(link.Kind, c.kind);
        EXPECT_EQ(link.PageIndex, c.page);
        EXPECT_EQ(link.ViewKind, c.view);
        EXPECT_EQ(DestinationToText(link), QString::fromLatin1(c.written));
        // What is written reads back as the same place.
        TPDFLink again;
        // Texts are compared and not the values, because writing rounds: 8.125 becomes 8.13, and
        // from then on reading and writing must change nothing. Rows without a place go through
        // the same check with an empty text.
        ParseDestinationText(DestinationToText(link), again);
        EXPECT_EQ(DestinationToText(again), DestinationToText(link));
        EXPECT_EQ(again.HasParam, link.HasParam);
    }
    // "3 /XYZ 10 20" has no values at all.
    TPDFLink shortLink;
    ParseDestinationText("3 /XYZ 10 20", shortLink);
    EXPECT_EQ(shortLink.HasParam, (std::array<bool, 4>{}));
    // A link of another kind has no text.
    TPDFLink uri;
    // Kind 3 carries its target in Text. DestinationToText must go by the kind and give nothing,
    // even though the link is filled in.
    uri.Kind = 3;
    uri.Text = "http://example.org/";
    EXPECT_EQ(DestinationToText(uri), "");
}

// ---- Items added at the view -------------------------------------------------------------------------

TEST(ReaderDestBookmarks, AddedAtTheViewSavedAndReadByTheOracles)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString file = writeFixture("add.pdf");
    TFormHost host;
    ASSERT_TRUE(host.Open(file));
    TDocumentReaderForm& form = *host.Form;
    TDocReader& view = host.View();
    TBookmarksTree& tree = *form.BookmarksTree;
    EXPECT_TRUE(form.AddBookmarkButton->toolTip().contains("+Ctrl to add as child"));

    // No text selected: "Untitled" at the top level (nothing focused),
    // opened for renaming; the side panel opens for it.
    view.SetViewMode(fmWidth, view.ScrollMode(), view.ScrollOrientation());
    view.GotoPage(2);
    QCoreApplication::processEvents();
    form.AddNewBookmarkClick({});
    // A panel folded away is at most 1 pixel wide, so anything above that means that adding the
    // bookmark has opened it.
    EXPECT_GT(form.LeftPanelPageControl->width(), 1);
    // The fixture has two top-level items, A and B, so the new one is third and is appended after
    // them.
    ASSERT_EQ(tree.topLevelItemCount(), 3);
    QTreeWidgetItem* added = tree.topLevelItem(2);
    EXPECT_EQ(added->text(0), "Untitled");
    EXPECT_EQ(tree.currentItem(), added);
    auto* editor = titleEditor(tree);
    ASSERT_NE(editor, nullptr) << "the new item is not being renamed";
    // Renamed in place: the document takes the title.
    editor->setText("Third page");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(added->text(0), "Third page");

    // Ctrl: under the focused item; Shift on a child of "A": beside "A".
    view.GotoPage(1);
    QCoreApplication::processEvents();
    tree.setCurrentItem(added);
    form.AddNewBookmarkClick(Qt::ControlModifier);
    ASSERT_EQ(added->childCount(), 1);
    EXPECT_EQ(added->child(0)->text(0), "Untitled");
    // Escape leaves the rename without a new title, so the item keeps "Untitled" and appears under
    // that name in the saved outline. The editor is closed before the next add so that titleEditor
    // cannot return this older one.
    if (auto* e = titleEditor(tree))
        QTest::keyClick(e, Qt::Key_Escape);
    QTreeWidgetItem* a = tree.topLevelItem(0);
    a->setExpanded(true);
    ASSERT_EQ(a->childCount(), 1);
    // With A.1 focused, Shift adds one level up. The new item lands at the end of the top level,
    // at index 3 after "Third page", and not directly behind A.
    tree.setCurrentItem(a->child(0));
    view.SetViewMode(fmPage, view.ScrollMode(), view.ScrollOrientation());
    view.GotoPage(5);
    QCoreApplication::processEvents();
    form.AddNewBookmarkClick(Qt::ShiftModifier);
    ASSERT_EQ(tree.topLevelItemCount(), 4);
    if (auto* e = titleEditor(tree))
        QTest::keyClick(e, Qt::Key_Escape);
    // F2 renames the focused item in place.
    QTreeWidgetItem* last = tree.topLevelItem(3);
    tree.setFocus();
    tree.setCurrentItem(last);
    form.EditActionExecute();
    editor = titleEditor(tree);
    ASSERT_NE(editor, nullptr);
    // The title has a dash outside ASCII, so the comparison with qpdf's output also covers how
    // such titles are encoded in the saved file.
    editor->setText(QString::fromUtf8("Sechste Seite – 6"));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();

    // A place without a left value is written with null in its slot.
    TPDFLink noLeft;
    noLeft.Kind = 1;
    noLeft.PageIndex = 4;
    noLeft.ViewKind = 1;
    noLeft.HasParam = {false, true, true, false};
    noLeft.Params = {0, 300, 2, 0};
    QString error;
    auto* pdf = host.Pdf();
    ASSERT_NE(pdf, nullptr);
    // This goes straight to the PDF document and past the form, so the tree does not show the
    // item. A null parent means the top level, and as no title is given, the item appears as "|5"
    // at the end of the expected list.
    FPDF_BOOKMARK item = AddBookmarkWithDestination(pdf->Document()->Document, nullptr, noLeft, error);
    ASSERT_NE(item, nullptr) << error.toStdString();
    // A page the document lacks adds nothing.
    TPDFLink missing = noLeft;
    // The fixture has six pages, so index 40 is out of range. The call must return null and give a
    // reason in error, and the exact list compared after saving proves that no stray item was left
    // behind.
    missing.PageIndex = 40;
    EXPECT_EQ(AddBookmarkWithDestination(pdf->Document()->Document, nullptr, missing, error), nullptr);
    EXPECT_FALSE(error.isEmpty());

    const QString out = QDir(test::testTempDir()).filePath("add-out.pdf");
    ASSERT_TRUE(form.SaveAs(out, error)) << error.toStdString();
    const test::ProcessResult check = test::runProcess("qpdf", {"--check", out});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
    // The whole outline is compared in document order, which checks nesting, order and pages at
    // once: the Ctrl item sits under "Third page", and the items from the fixture are unchanged.
    EXPECT_EQ(qpdfItems(qpdfOutlines(out)),
              (QStringList{"A|1", "  A.1|3", "B|2", "Third page|3", "  Untitled|2", QString::fromUtf8("Sechste Seite – 6|6"),
                           "|5"}));
    const test::ProcessResult shown = test::runProcess("mutool", {"show", out, "outline"});
    EXPECT_TRUE(shown.out.contains("\"Third page\"\t#page=3")) << shown.out.toStdString();
    EXPECT_TRUE(shown.out.contains("\t#page=6")) << shown.out.toStdString();

    // The destinations as written: FitH with its top, Fit alone, and null
    // for the absent left.
    const test::ProcessResult json =
        test::runProcess("qpdf", {"--json=2", "--json-key=qpdf", out});
    const QByteArray text = json.out;
    EXPECT_TRUE(text.contains("/FitH")) << "no FitH destination";
    // Two layouts are accepted, the destination as one string or as a JSON array with the page
    // reference quoted. Both demand null in the left slot and the numbers 300 and 2 without
    // decimals.
    EXPECT_TRUE(QRegularExpression(R"("\[ \d+ 0 R /XYZ null 300 2 \]")").match(QString::fromUtf8(text)).hasMatch() ||
                QRegularExpression(R"(\[\s*"\d+ 0 R",\s*"/XYZ",\s*null,\s*300,\s*2\s*\])")
                    .match(QString::fromUtf8(text))
                    .hasMatch())
        << text.left(4000).toStdString();
}

TEST(ReaderDestBookmarks, OtherDocumentsAndNoDocumentAddNothing)
{
    TFormHost host;
    TPDFLink link;
    EXPECT_FALSE(host.Form->CaptureViewDestination(link));
    QString error;
    // With no document open the add must fail with a null item and a message, as a caller has only
    // these two to tell the user why nothing happened.
    EXPECT_EQ(host.Form->AddBookmarkAtView(nullptr, "x", error), nullptr);
    EXPECT_FALSE(error.isEmpty());
}

// ---- Actions added to an item ------------------------------------------------------------------------

namespace {

QWidget* shownWindow(const QString& name)
{
    // Finds a window by its object name among the visible top-level ones. A window that is closed
    // but not yet deleted is hidden and so not returned, which lets null stand for "gone".
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

// Clicks a button of the set-destination window and lets it go.
void pressInDestinationWindow(const char* button)
{
    QWidget* window = shownWindow("SetDestination");
    // A failed ASSERT leaves only this helper. The calling test goes on, already marked as failed,
    // and must not take the return as proof that the button was pressed.
    ASSERT_NE(window, nullptr);
    auto* push = window->findChild<QPushButton*>(QString::fromLatin1(button));
    ASSERT_NE(push, nullptr);
    QTest::mouseClick(push, Qt::LeftButton);
    // The window's deferred deletion is carried out here, and the events it causes are handled
    // next, so a caller sees the state after the window has gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

QJsonArray outlineModel(const QString& file)
{
    // A separate probe program reads the saved file, so the result shows what was written and not
    // what the open form still holds in memory. Each item lists its actions in chain order.
    const test::ProcessResult r = test::runProbe({"outline-model", file});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object()["items"].toArray();
}

} // namespace

TEST(ReaderDestActions, AddedThroughTheWindowAndTheMenusInChainOrder)
{
    const QString file = writeFixture("actions.pdf");
    const QString other = writeFixture("actions-other.pdf");
    const QString text = QDir(test::testTempDir()).filePath("notes.txt");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("notes\n");
    }
    TFormHost host;
    ASSERT_TRUE(host.Open(file));
    TDocumentReaderForm& form = *host.Form;
    TDocReader& view = host.View();
    // The outline tree is only waited for once the side panel is open; a width of 1 or less means
    // it is folded. The wait ends when A and B are both listed.
    if (form.LeftPanelPageControl->width() <= 1)
        form.ApplicationSideContractExpandToolButtonClick();
    ASSERT_TRUE(test::serveUntil([&] { return form.BookmarksTree->topLevelItemCount() == 2; }));
    QTreeWidgetItem* b = form.BookmarksTree->topLevelItem(1);
    form.BookmarksTree->setCurrentItem(b);

    // GoTo: page 4 fit page picked in the window; Cancel adds nothing.
    form.AddActionMenuClick(1);
    ASSERT_NE(shownWindow("SetDestination"), nullptr);
    // OutlineState is a set of flags, so the one for picking is tested on its own. It has to be
    // set while the window is open and cleared again by Cancel as well as by OK.
    EXPECT_TRUE(form.OutlineState() & TDocumentReaderForm::PickingDestination);
    auto* label = shownWindow("SetDestination")->findChild<QLabel*>("DestinationLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().contains("Define the destination in another document, to make it external."));
    pressInDestinationWindow("CancelButton");
    EXPECT_EQ(shownWindow("SetDestination"), nullptr);
    EXPECT_FALSE(form.OutlineState() & TDocumentReaderForm::PickingDestination);
    // The item is fetched by its position each time instead of reusing the earlier pointer, so the
    // steps do not depend on tree rows staying alive between them.
    form.BookmarksTree->setCurrentItem(form.BookmarksTree->topLevelItem(1));
    form.AddActionMenuClick(1);
    view.SetViewMode(fmPage, view.ScrollMode(), view.ScrollOrientation());
    view.GotoPage(3);
    QCoreApplication::processEvents();
    // The place is captured just before OK and serves as the expected value for the saved action.
    // Nothing may move the view between this capture and the click, or the two would differ.
    TPDFLink picked;
    ASSERT_TRUE(form.CaptureViewDestination(picked));
    pressInDestinationWindow("OKButton");

    // GoToR: the place picked in a second open PDF; the item's tab comes
    // back when the window goes.
    form.BookmarksTree->setCurrentItem(form.BookmarksTree->topLevelItem(1));
    form.AddActionMenuClick(1);
    ASSERT_TRUE(form.OpenFile(other, false, true, false));
    // Waits for the second file by name as well as for loading. Confirming earlier would pick a
    // place in the first document and make a GoTo instead of a GoToR.
    ASSERT_TRUE(test::serveUntil([&] {
        TDocumentRenderHandler* h = form.Documents().CurrentHandler();
        return h && h->Loaded && h->FileName == other && view.Document() == h;
    }));
    view.GotoPage(2);
    QCoreApplication::processEvents();
    pressInDestinationWindow("OKButton");
    // Both fixtures have two top-level items, so the count alone could not tell which outline is
    // shown. The file name shows that the first tab is back, and the count that its tree is filled
    // again.
    ASSERT_TRUE(test::serveUntil([&] {
        TDocumentRenderHandler* h = form.Documents().CurrentHandler();
        return h && h->Loaded && h->FileName == file && view.Document() == h && form.BookmarksTree->topLevelItemCount() == 2;
    }));

    // Launch and URI as the menus make them; JavaScript through the editor,
    // kept as written; a cancelled editor adds nothing.
    form.BookmarksTree->setCurrentItem(form.BookmarksTree->topLevelItem(1));
    QString error;
    TPDFLink launch;
    launch.Kind = 4;
    launch.Text = "notes.txt";
    // The number passed beside the link chooses the action and is not the link's Kind: Launch goes
    // with 5 and Kind 4, URI with 7 and Kind 3. The relative name must come back from the saved
    // file unchanged.
    ASSERT_TRUE(form.AppendOutlineAction(form.BookmarksTree->topLevelItem(1), 5, launch, error)) << error.toStdString();
    TPDFLink uri;
    uri.Kind = 3;
    uri.Text = "https://example.org/a?b=1";
    ASSERT_TRUE(form.AppendOutlineAction(form.BookmarksTree->topLevelItem(1), 7, uri, error)) << error.toStdString();
    const QString script = QString::fromUtf8("app.alert(\"Grüße\");\n  // kept\n");
    const auto driveEditor = [script](bool ok) {
        // The script editor is modal and holds up the menu call until it closes, so its click is
        // queued beforehand and runs inside the editor's own event loop. The captures are copies
        // because the timer fires after this function has returned.
        QTimer::singleShot(0, [script, ok] {
            auto* editor = dynamic_cast<docjs::TDocumentJSEditorForm*>(QApplication::activeModalWidget());
            ASSERT_NE(editor, nullptr);
            EXPECT_FALSE(editor->ScriptName->isVisible());
            editor->Editor->setText(script);
            QTest::mouseClick(ok ? editor->Button1 : editor->CancelBtn, Qt::LeftButton);
        });
    };
    // The cancelled run comes first with the same script. If Cancel added anything, the chain
    // below would hold two JavaScript actions and not the single one expected.
    driveEditor(false);
    form.AddActionMenuClick(15);
    driveEditor(true);
    form.AddActionMenuClick(15);

    const QString out = QDir(test::testTempDir()).filePath("actions-out.pdf");
    ASSERT_TRUE(form.SaveAs(out, error)) << error.toStdString();
    if (test::haveTool("qpdf"))
        EXPECT_EQ(test::runProcess("qpdf", {"--check", out}).exitCode, 0);
    const QJsonArray items = outlineModel(out);
    ASSERT_EQ(items.size(), 2);
    // Item 1 is B, whose /Dest points to page 2. That counts as the first entry, so the five added
    // actions start at index 1.
    const QJsonArray chain = items[1].toObject()["actions"].toArray();
    QStringList types;
    for (const QJsonValue& v : chain)
        types << v.toObject()["type"].toString();
    // The item's own /Dest first, then the added actions in order.
    EXPECT_EQ(types, (QStringList{"GoTo", "GoTo", "GoToR", "Launch", "URI", "JavaScript"}));
    ASSERT_EQ(chain.size(), 6);
    EXPECT_EQ(chain[1].toObject()["page"].toInt(), 3);
    EXPECT_EQ(chain[1].toObject()["view"].toInt(), picked.ViewKind);
    // Slots without a value must be saved as null and not as 0, since 0 would be a real
    // coordinate. The tolerance of 0.01 allows for rounding when the numbers are written.
    for (size_t i = 0; i < 4; ++i) {
        const QJsonValue value = chain[1].toObject()["params"].toArray()[qsizetype(i)];
        if (picked.HasParam[i])
            EXPECT_NEAR(value.toDouble(), picked.Params[i], 0.01);
        else
            EXPECT_TRUE(value.isNull());
    }
    EXPECT_EQ(chain[2].toObject()["page"].toInt(), 2);
    // The GoToR action keeps the full path of the second file as its text, with the page counted
    // from 0, so index 2 is the page shown when OK was pressed.
    EXPECT_EQ(chain[2].toObject()["text"].toString(), other);
    EXPECT_EQ(chain[3].toObject()["text"].toString(), "notes.txt");
    EXPECT_EQ(chain[4].toObject()["text"].toString(), "https://example.org/a?b=1");
    EXPECT_EQ(chain[5].toObject()["text"].toString(), script);
}

// ---- Favourites ----------------------------------------------------------------------------------------

namespace {

// The shared library in a file of the test's folder, empty.
void freshLibrary(const QString& name)
{
    // The lists are shared by the whole process, so they are emptied before the new file is set.
    // Otherwise favourites from an earlier test would upset the counts and menus checked here.
    TReaderLists& lists = TReaderLists::Shared();
    lists.Reset();
    lists.SetLibraryFileName(QDir(test::testTempDir()).filePath(name));
}

QStringList menuTexts(QMenu* menu)
{
    // Hidden actions are left out, a separator becomes "-", and a submenu gets a "/" after its
    // text, so one string list shows both the order and the structure.
    QStringList texts;
    for (QAction* a : menu->actions())
        if (a->isVisible())
            texts << (a->isSeparator() ? QStringLiteral("-") : a->menu() ? a->text() + "/" : a->text());
    return texts;
}

} // namespace

TEST(ReaderDestFavourites, AddedEditedRekeyedListedAndOpened)
{
    const QString file = writeFixture("fav.pdf");
    freshLibrary("fav-library.dat");
    TFormHost host;
    ASSERT_TRUE(host.Open(file));
    TDocumentReaderForm& form = *host.Form;
    TDocReader& view = host.View();
    // The favourites tree is reached without a form and not through this host's own, so what is
    // added here does not go away with the host.
    TFavoritesTree& tree = TDocumentReaderForm::FavoritesTree();
    view.SetViewMode(fmPage, view.ScrollMode(), view.ScrollOrientation());
    view.GotoPage(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(form.FavoritesToolButton->property("imageIndex").toInt(), 20);

    // Added under the POSIX file name and the page index; the star fills.
    QPointer<TAddToFavoritesForm> dialog = form.AddToFavoritesActionExecute();
    ASSERT_NE(dialog, nullptr);
    // The key is the file's path, "?" and the page index from 0, so page 2 is "?1". One page of
    // one file can thus have only one favourite.
    TFavoriteItem* item = tree.FindItem(file + "?1");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(file.startsWith('/'));
    EXPECT_EQ(item->GetName(), "fav.pdf");
    EXPECT_EQ(item->GetOpenAction(), "1 /Fit");
    QTest::mouseClick(dialog->DoneButton, Qt::LeftButton);
    // The dialog deletes itself some time after Done, and the QPointer turns null then. Waiting
    // for that keeps a later step from finding the old dialog.
    ASSERT_TRUE(test::serveUntil([&] { return dialog.isNull(); }));
    EXPECT_EQ(tree.ItemTotal(), 1);
    EXPECT_EQ(form.FavoritesToolButton->property("imageIndex").toInt(), 21);
    // The star follows the page.
    view.GotoPage(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(form.FavoritesToolButton->property("imageIndex").toInt(), 20);

    // The same page twice edits the one favourite.
    view.GotoPage(1);
    QCoreApplication::processEvents();
    dialog = form.AddToFavoritesActionExecute();
    ASSERT_NE(dialog, nullptr);
    // The same item object must come back and the total must stay 1, which shows that the second
    // call found the existing key and did not add a duplicate.
    EXPECT_EQ(dialog->Item(), item);
    EXPECT_EQ(tree.ItemTotal(), 1);

    // Its place picked again: page 5 through the set-destination window;
    // the dialog hides meanwhile and the key follows the page.
    QTest::mouseClick(dialog->SetDestBtn, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    ASSERT_NE(shownWindow("SetDestination"), nullptr);
    EXPECT_FALSE(shownWindow("SetDestination")->findChild<QLabel*>("DestinationLabel")->text().contains("another document"));
    view.GotoPage(4);
    QCoreApplication::processEvents();
    pressInDestinationWindow("OKButton");
    EXPECT_TRUE(dialog->isVisible());
    // The item itself stays and only its key changes from "?1" to "?4". The old key must stop
    // finding it, or page 2 would still count as a favourite.
    EXPECT_EQ(tree.ItemKey(item), file + "?4");
    EXPECT_EQ(item->GetOpenAction(), "4 /Fit");
    EXPECT_EQ(tree.FindItem(file + "?1"), nullptr);
    dialog->FavoriteItemName->setText(QString::fromUtf8("Fünfte"));
    QTest::mouseClick(dialog->DoneButton, Qt::LeftButton);
    ASSERT_TRUE(test::serveUntil([&] { return dialog.isNull(); }));

    // The menu: the edit command on a favourite's page, folders with
    // content only (a folder of folders kept), then the favourites.
    TPathFolder* empty = tree.AddFolder(&tree, "Empty");
    // Outer holds no favourite of its own, only Inner, which gets one below. It must be listed for
    // that nested content, while Empty must be left out.
    TPathFolder* outer = tree.AddFolder(&tree, "Outer");
    TPathFolder* inner = tree.AddFolder(outer, "Inner");
    TFavoriteItem* deep = tree.NewItem(inner, file + "?2");
    // NewItem is given only the folder and the key. Name, file and open action are set separately,
    // and the open action has to name the page in the key, here index 2, for the checks below to
    // hold.
    deep->SetName("Deep");
    deep->SetFileName(file);
    deep->SetOpenAction("2 /Fit");
    ASSERT_NE(empty, nullptr);
    form.FavoritesToolButtonClick();
    QMenu* menu = form.FavoritesMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuTexts(menu), (QStringList{"Edit bookmark in favorites", "-", "Outer/", "-", QString::fromUtf8("Fünfte")}));
    menu->hide();
    view.GotoPage(0);
    QCoreApplication::processEvents();
    form.FavoritesToolButtonClick();
    // The view is now on page 1, which is no favourite, so the first entry changes to the add
    // command. The pointer from the first click is read again, which relies on the menu being
    // refilled and not replaced.
    EXPECT_EQ(menuTexts(menu).value(0), "Add to favourites");
    QMenu* outerMenu = menu->actions()[2]->menu();
    ASSERT_NE(outerMenu, nullptr);
    // The submenu is never really shown here, so the signal that comes before showing is sent by
    // hand, and its entries are read only after that. The separator stands even where one side of
    // it is empty, as both lists below show.
    emit outerMenu->aboutToShow();
    EXPECT_EQ(menuTexts(outerMenu), (QStringList{"Inner/", "-"}));
    QMenu* innerMenu = outerMenu->actions()[0]->menu();
    emit innerMenu->aboutToShow();
    EXPECT_EQ(menuTexts(innerMenu), (QStringList{"-", "Deep"}));
    menu->hide();

    // Chosen: the shown document goes to its page; with a new tab, the
    // file opens there at its place.
    innerMenu->actions().last()->trigger();
    // Checked without waiting: the favourite belongs to the file already shown, so choosing it has
    // to move the view at once.
    EXPECT_EQ(view.CurrentPage(), 2);
    form.OpenFromStartPage(file, "4 /Fit", true);
    ASSERT_TRUE(test::serveUntil([&] {
        TDocumentRenderHandler* h = form.Documents().CurrentHandler();
        return form.DocumentTabs->Count() >= 2 && form.DocumentTabs->ActiveIndex() == 1 && h && h->Loaded &&
               view.Document() == h;
    }));
    // The page is waited for apart from loading, because the new tab can already show the document
    // before the view has moved to the place asked for.
    ASSERT_TRUE(test::serveUntil([&] { return view.CurrentPage() == 4; }));

    // The driver's menu step: "Outer/Inner/Deep" by its name's end, with
    // Ctrl in a new tab at its page.
    QString error;
    // The name is matched by its end, so "eep" finds "Deep" inside Outer and Inner. With Ctrl the
    // file opens in a third tab, at index 2, on the page with index 2.
    bool handled = false;
    ASSERT_TRUE(TDocumentReaderForm::DriveStep(
        host.Window.get(),
        QJsonObject{{"menu", QJsonObject{{"on", "FavoritesToolButton"}, {"choose", "Outer/Inner/eep"}, {"ctrl", true}}}},
        error, handled))
        << error.toStdString();
    ASSERT_TRUE(test::serveUntil([&] {
        TDocumentRenderHandler* h = form.Documents().CurrentHandler();
        return form.DocumentTabs->Count() >= 3 && form.DocumentTabs->ActiveIndex() == 2 && h && h->Loaded &&
               view.Document() == h && view.CurrentPage() == 2;
    }));
    // A path that matches no entry must make the step fail, so that a mistyped driver script
    // cannot pass unnoticed.
    EXPECT_FALSE(TDocumentReaderForm::DriveStep(
        host.Window.get(), QJsonObject{{"menu", QJsonObject{{"on", "FavoritesToolButton"}, {"choose", "Nowhere/x"}}}},
        error, handled));
    // Leaves the shared lists empty for whichever test runs next in this process.
    TReaderLists::Shared().Reset();
}

TEST(ReaderDestProbe, CapturesAddsAndSavesFromTheCommandLine)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString file = writeFixture("probe.pdf");
    const QString out = QDir(test::testTempDir()).filePath("probe-out.pdf");
    // The probe takes the page counted from 1 and reports it from 0, so "3" comes back as 2.
    // Half-way down a page 400 units high is y 200, with 3 units allowed for whole-pixel
    // scrolling.
    const test::ProcessResult r =
        test::runProbe({"reader-capture", file, "--size", "800x600", "--fit", "width", "--page", "3", "--scroll", "half",
                        "--add-bookmark", "From the probe", "--out", out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // One JSON object per line, the capture and then the save. The output is trimmed first,
    // because a final line break would otherwise add an empty third entry.
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    const QJsonObject capture = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(capture["view"].toString(), "FitH");
    EXPECT_EQ(capture["page"].toInt(), 2);
    EXPECT_NEAR(capture["params"].toArray()[0].toDouble(), 200.0, 3.0);
    EXPECT_TRUE(capture["params"].toArray()[1].isNull());
    EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object()["saved"].toBool(), true);
    const test::ProcessResult shown = test::runProcess("mutool", {"show", out, "outline"});
    EXPECT_TRUE(shown.out.contains("\"From the probe\"\t#page=3&view=FitH")) << shown.out.toStdString();

    // Reads a text and writes it back without opening a document. The result has 300 with two
    // decimals and null kept in both empty slots, as in the text cases above.
    const test::ProcessResult dest = test::runProbe({"reader-dest", "2 /XYZ null 300 null", "--write"});
    EXPECT_EQ(QJsonDocument::fromJson(dest.out).object()["text"].toString(), "2 /XYZ null 300.00 null");
}

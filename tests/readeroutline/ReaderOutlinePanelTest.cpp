// The reader form's outline panel offscreen: nodes with their colours and
// styles, children made as branches open, items followed to their pages,
// and the back and forward history across tab changes and a close.

#include "ReaderTestSupport.h"

#include "PdfFixtures.h"
#include "reader/form/ReaderForm.h"
#include "reader/pdf/PdfDocumentHandler.h"
#include "reader/pictures/PictureDocuments.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

namespace {

using namespace tessivo;
using namespace tessivo::reader;

// Six pages, and an outline of four top items: "Intro" (red, bold),
// "Part" (closed, with "P.1" and "P.2", which holds "Deep"), "Open part"
// (open: "O.1" and "O.2", a named action to the last page) and "Web" (a
// URI).
QString writeOutlineFixture(const QString& name)
{
    QList<QByteArray> o(40, "null");
    o[0] = "<< /Type /Catalog /Pages 2 0 R /Outlines 20 0 R >>";
    QByteArray kids;
    for (int i = 0; i < 6; ++i)
        kids += QByteArray::number(3 + i) + " 0 R ";
    o[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 6 >>";
    for (int i = 0; i < 6; ++i) {
        o[2 + i] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents " + QByteArray::number(10 + i) +
                   " 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>";
        o[9 + i] = test::StreamObject("BT /F1 24 Tf 40 300 Td (Page " + QByteArray::number(i + 1) + ") Tj ET");
    }
    o[19] = "<< /Type /Outlines /First 21 0 R /Last 24 0 R /Count 6 >>";
    o[20] = "<< /Title (Intro) /Parent 20 0 R /Next 22 0 R /Dest [3 0 R /Fit] /C [1 0 0] /F 2 >>";
    o[21] = "<< /Title (Part) /Parent 20 0 R /Prev 21 0 R /Next 23 0 R /Dest [6 0 R /Fit] /First 25 0 R "
            "/Last 26 0 R /Count -3 >>";
    o[22] = "<< /Title (Open part) /Parent 20 0 R /Prev 22 0 R /Next 24 0 R /First 28 0 R /Last 29 0 R /Count 2 >>";
    o[23] = "<< /Title (Web) /Parent 20 0 R /Prev 23 0 R /A << /S /URI /URI (http://example.org/) >> >>";
    o[24] = "<< /Title (P.1) /Parent 22 0 R /Next 26 0 R /Dest [7 0 R /Fit] >>";
    o[25] = "<< /Title (P.2) /Parent 22 0 R /Prev 25 0 R /First 27 0 R /Last 27 0 R /Count -1 >>";
    o[26] = "<< /Title (Deep) /Parent 26 0 R /Dest [7 0 R /Fit] >>";
    o[27] = "<< /Title (O.1) /Parent 23 0 R /Next 29 0 R /A << /S /GoTo /D [5 0 R /Fit] >> >>";
    o[28] = "<< /Title (O.2) /Parent 23 0 R /Prev 28 0 R /A << /S /Named /N /LastPage >> >>";
    const QString path = QDir(test::testTempDir()).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(test::BuildPdf(o));
    return path;
}

struct TFormHost {
    TFormHost()
    {
        test::ensureReaderApplication();
        RegisterPdfDocumentHandler();
        RegisterPictureDocumentHandlers();
        Window = std::make_unique<QWidget>();
        Window->resize(900, 640);
        Form = new TDocumentReaderForm(Window.get(), false, false);
        Form->resize(900, 640);
        Window->show();
        EXPECT_TRUE(test::serveUntil([&] { return !Form->FirstTabTimer.isActive(); }));
    }
    ~TFormHost() { delete Form; }
    bool Open(const QString& file, bool newTab)
    {
        if (!Form->OpenFile(file, true, newTab, false))
            return false;
        if (!test::serveUntil([&] {
                TDocumentRenderHandler* handler = Form->Documents().CurrentHandler();
                return handler && handler->Loaded && Form->Reader()->Document() == handler;
            }))
            return false;
        // The outline shows in the side panel, opened as a person opens it.
        if (Form->LeftPanelPageControl->width() <= 1)
            QTest::mouseClick(Form->ApplicationSideContractExpandToolButton, Qt::LeftButton);
        return test::serveUntil([&] { return Form->BookmarksTree->topLevelItemCount() > 0; });
    }
    std::unique_ptr<QWidget> Window;
    TDocumentReaderForm* Form = nullptr;
};

QStringList visibleTitles(const TBookmarksTree& tree)
{
    QStringList titles;
    for (const QJsonValue& v : tree.driverState()["items"].toArray()) {
        const QJsonObject item = v.toObject();
        titles << QString(item["level"].toInt() * 2, u' ') + item["title"].toString() +
                      (item["open"].toBool() ? "+" : "");
    }
    return titles;
}

void clickLabel(TBookmarksTree& tree, QTreeWidgetItem* node)
{
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualItemRect(node).center());
}

int shownPage(TDocumentReaderForm& form)
{
    QCoreApplication::processEvents();
    return form.Reader()->CurrentPage();
}

} // namespace

TEST(ReaderOutlinePanel, NodesFollowTheOutlineAndOpenLazily)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString file = writeOutlineFixture("panel.pdf");
    TFormHost host;
    ASSERT_TRUE(host.Open(file, false));
    TBookmarksTree& tree = *host.Form->BookmarksTree;
    EXPECT_EQ(visibleTitles(tree), (QStringList{"Intro", "Part", "Open part+", "  O.1", "  O.2", "Web"}));

    QTreeWidgetItem* intro = tree.topLevelItem(0);
    EXPECT_EQ(intro->foreground(0).color(), QColor(255, 0, 0));
    EXPECT_TRUE(intro->font(0).bold());
    EXPECT_FALSE(intro->font(0).italic());
    EXPECT_FALSE(tree.topLevelItem(3)->foreground(0).color() == QColor(255, 0, 0));

    // A closed branch has its sign but no nodes until it opens; opening it
    // makes its children, not its grandchildren.
    QTreeWidgetItem* part = tree.topLevelItem(1);
    EXPECT_EQ(part->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_EQ(part->childCount(), 0);
    auto* handler = dynamic_cast<TPDFDocumentHandler*>(host.Form->Documents().CurrentHandler());
    ASSERT_NE(handler, nullptr);
    auto* partItem = static_cast<TPDFiumBookmark*>(handler->GetOutlineRoot()->GetChildren()->Items(1));
    EXPECT_EQ(partItem->Children, nullptr);
    part->setExpanded(true);
    ASSERT_EQ(part->childCount(), 2);
    auto* p2 = static_cast<TPDFiumBookmark*>(partItem->Children->Items(1));
    EXPECT_EQ(p2->Children, nullptr);
    EXPECT_EQ(part->child(1)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_EQ(visibleTitles(tree),
              (QStringList{"Intro", "Part+", "  P.1", "  P.2", "Open part+", "  O.1", "  O.2", "Web"}));

    // Opening and closing are written into the document: "Part" open and
    // "Open part" closed in a saved copy.
    tree.topLevelItem(2)->setExpanded(false);
    const QString out = QDir(test::testTempDir()).filePath("panel-out.pdf");
    QString error;
    ASSERT_TRUE(handler->SaveCopy(out, error)) << error.toStdString();
    const test::ProcessResult json =
        test::runProcess(QStringLiteral("qpdf"), {QStringLiteral("--json=2"), QStringLiteral("--json-key=outlines"), out});
    const QJsonArray outlines = QJsonDocument::fromJson(json.out).object()["outlines"].toArray();
    ASSERT_EQ(outlines.size(), 4);
    EXPECT_TRUE(outlines[1].toObject()["open"].toBool());
    EXPECT_FALSE(outlines[2].toObject()["open"].toBool());

    // The reload reads the outline again, as the document now holds it.
    host.Form->Button1Click();
    EXPECT_EQ(visibleTitles(tree), (QStringList{"Intro", "Part+", "  P.1", "  P.2", "Open part", "Web"}));
}

TEST(ReaderOutlinePanel, ItemsGoToTheirPagesAndTheHistoryLeadsBack)
{
    const QString file = writeOutlineFixture("history.pdf");
    const QString other = writeOutlineFixture("other.pdf");
    TFormHost host;
    TDocumentReaderForm& form = *host.Form;
    ASSERT_TRUE(host.Open(file, false));
    TBookmarksTree& tree = *form.BookmarksTree;
    EXPECT_FALSE(form.PreviewsViewAction->isEnabled());
    EXPECT_FALSE(form.NextViewAction->isEnabled());
    EXPECT_EQ(shownPage(form), 0);

    // A press on O.1's label goes to page 3; Enter on O.2 runs its named
    // action to the last page.
    QTreeWidgetItem* open = tree.topLevelItem(2);
    clickLabel(tree, open->child(0));
    EXPECT_EQ(shownPage(form), 2);
    EXPECT_TRUE(form.PreviewsViewAction->isEnabled());
    EXPECT_FALSE(form.NextViewAction->isEnabled());
    tree.setFocus();
    tree.setCurrentItem(open->child(1));
    QTest::keyClick(&tree, Qt::Key_Return);
    EXPECT_EQ(shownPage(form), 5);
    // A deep item reached through its path.
    QTreeWidgetItem* deep = form.OutlineNodeAt("1/1/0");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->text(0), "Deep");
    form.ActivateOutlineNode(deep);
    EXPECT_EQ(shownPage(form), 4);

    // Back through the pages visited, then forward again.
    form.PreviewsViewAction->trigger();
    EXPECT_EQ(shownPage(form), 5);
    EXPECT_TRUE(form.NextViewAction->isEnabled());
    form.PreviewsViewAction->trigger();
    EXPECT_EQ(shownPage(form), 2);
    form.PreviewsViewAction->trigger();
    EXPECT_EQ(shownPage(form), 0);
    EXPECT_FALSE(form.PreviewsViewAction->isEnabled());
    EXPECT_TRUE(form.NextViewAction->isEnabled());
    form.NextViewAction->trigger();
    EXPECT_EQ(shownPage(form), 2);
    EXPECT_TRUE(form.PreviewsViewAction->isEnabled());

    // Another document in a new tab has a history of its own; coming back
    // brings this one's.
    ASSERT_TRUE(host.Open(other, true));
    EXPECT_FALSE(form.PreviewsViewAction->isEnabled());
    EXPECT_FALSE(form.NextViewAction->isEnabled());
    form.DocumentTabs->SetActiveIndex(0);
    ASSERT_TRUE(test::serveUntil([&] { return form.Reader()->Document() == form.DocumentTabs->Tab(0).Handler; }));
    EXPECT_TRUE(form.PreviewsViewAction->isEnabled());
    EXPECT_TRUE(form.NextViewAction->isEnabled());

    // A closed document leaves nothing to go back to.
    form.CloseDocument(false);
    EXPECT_FALSE(form.PreviewsViewAction->isEnabled());
    EXPECT_FALSE(form.NextViewAction->isEnabled());
}

// The reader form's find bar and selection commands, offscreen: the find
// command with the selected text, the counter and its wrap at either end
// once the search has finished, a new text searching anew, Esc stopping a
// running search and then closing the bar, the options, copy offered only
// with a selection, each document's polling mark across tab changes, and
// closing a document ending its search.

#include "ReaderTestSupport.h"
#include "PdfFixtures.h"
#include "TestSupport.h"

#include "core/ui/Gauge.h"
#include "reader/form/ReaderForm.h"
#include "reader/pdf/PdfDocumentHandler.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QToolButton>
#include <QTreeView>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

QString writePages(const QString& name, const std::vector<QByteArray>& lines)
{
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    QByteArray kids;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int page = 3 + int(2 * i);
        kids += QByteArray::number(page) + " 0 R ";
        objects << "<< /Type /Page /Parent 2 0 R /Contents " + QByteArray::number(page + 1) + " 0 R >>";
        objects << test::StreamObject("BT /F1 12 Tf 30 300 Td (" + lines[i] + ") Tj ET\n");
    }
    const int font = 3 + int(2 * lines.size());
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(qsizetype(lines.size())) +
                 " /MediaBox [0 0 300 400] /Resources << /Font << /F1 " + QByteArray::number(font) + " 0 R >> >> >>";
    objects << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    const QString file = QDir(test::testTempDir()).filePath(name);
    EXPECT_TRUE(test::writeFileBytes(file, test::BuildPdf(objects)));
    return file;
}

struct TFormHost {
    TFormHost()
    {
        test::ensureReaderApplication();
        RegisterPdfDocumentHandler();
        Window = std::make_unique<QWidget>();
        Window->resize(900, 640);
        Form = new TDocumentReaderForm(Window.get(), false, false);
        Form->resize(900, 640);
        Window->show();
        EXPECT_TRUE(test::serveUntil([&] { return !Form->FirstTabTimer.isActive(); }));
    }
    ~TFormHost() { delete Form; }
    TPDFDocumentHandler* open(const QString& file, bool newTab)
    {
        EXPECT_TRUE(Form->OpenFile(file, false, newTab, false));
        TPDFDocumentHandler* handler = nullptr;
        EXPECT_TRUE(test::serveUntil([&] {
            handler = dynamic_cast<TPDFDocumentHandler*>(Form->Documents().CurrentHandler());
            return handler && handler->Loaded && Form->Reader()->Document() == handler;
        }));
        return handler;
    }
    // Enter in the search box, then the polls until the search is done.
    void enter(int step = 1)
    {
        Form->NextPrevSearchResultActionExecute(step);
        EXPECT_TRUE(test::serveUntil([&] { return !Form->SearchStartTimer.isActive() && !Form->SearchPolling(); }));
    }
    std::unique_ptr<QWidget> Window;
    TDocumentReaderForm* Form = nullptr;
};

} // namespace

TEST(ReaderTextFindBar, CounterWrapsNewTextSearchesAnewEscStopsThenCloses)
{
    TFormHost host;
    TDocumentReaderForm& form = *host.Form;
    TPDFDocumentHandler* handler =
        host.open(writePages(QStringLiteral("three.pdf"), {"a needle here", "Needle there", "last needle"}), false);
    ASSERT_NE(handler, nullptr);

    // Copy is offered only with a selection; the find command takes the
    // selected text.
    form.EditCopyUpdate();
    EXPECT_FALSE(form.EditCopy->isEnabled());
    EXPECT_FALSE(form.SearchForSelectedTextMnu->isEnabled());
    // Selecting gives way while a page is being drawn in the background, so
    // it is asked again until the engine is free.
    EXPECT_TRUE(test::serveUntil([&] {
        form.EditSelectAllExecute();
        form.EditCopyUpdate();
        return form.EditCopy->isEnabled();
    }));
    form.EditCopyExecute();
    QString all;
    handler->GetSelectedText(0, 0, all);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), all);
    ASSERT_TRUE(test::serveUntil([&] { return static_cast<TPDFDocPage*>(handler->GetPage(0))->SelectWord(2); }));
    form.SearchFindActionExecute();
    EXPECT_TRUE(form.SearchPanel->isVisible());
    EXPECT_EQ(form.SearchFindEdit->text(), QStringLiteral("needle"));
    EXPECT_EQ(form.SearchFindEdit->selectedText(), QStringLiteral("needle"));

    // Enter searches; the first hit is shown by the poll; the counter reads
    // its number and the label the count.
    host.enter();
    EXPECT_EQ(handler->SearchResultCount(), 3);
    EXPECT_EQ(form.SearchResultIndex(), 0);
    EXPECT_EQ(handler->CurrentSearchResult.PageIndex, 0);
    EXPECT_EQ(form.SearchResultsInfoButton->text(), QStringLiteral("1"));
    EXPECT_TRUE(form.SearchResulsInfoLabel->text().contains(QStringLiteral("3")));
    EXPECT_FALSE(form.SearchInfoGauge->isVisible());
    // Next walks, wraps past the last once finished; Previous wraps back.
    const int walk[] = {1, 2, 0};
    for (int want : walk) {
        form.NextPrevSearchResultActionExecute(1);
        EXPECT_EQ(form.SearchResultIndex(), want);
        EXPECT_EQ(handler->CurrentSearchResult.PageIndex, want);
    }
    form.NextPrevSearchResultActionExecute(-1);
    EXPECT_EQ(form.SearchResultIndex(), 2);
    EXPECT_EQ(form.SearchResultsInfoButton->text(), QStringLiteral("3"));
    // The counter shows the current hit again after a press cleared it.
    handler->CurrentSearchResult = TPDFSearchResult();
    form.SearchResultsInfoButtonClick();
    EXPECT_EQ(handler->CurrentSearchResult.PageIndex, 2);

    // The drop-down lists every hit in its line, the current one chosen.
    form.ShowSearchResultsList();
    ASSERT_NE(form.SearchResultsList(), nullptr);
    QAbstractItemModel* rows = form.SearchResultsList()->ListTree->model();
    ASSERT_EQ(rows->rowCount(), 3);
    EXPECT_EQ(rows->index(0, 0).data().toString(), QStringLiteral("a needle here"));
    EXPECT_EQ(rows->index(1, 0).data(Qt::UserRole).toStringList(),
              QStringList({QString(), QStringLiteral("needle"), QStringLiteral(" there")}));
    EXPECT_EQ(form.SearchResultsList()->ListTree->currentIndex().row(), 2);
    form.SearchResultsList()->OnNodeClick(rows->index(1, 0));
    EXPECT_EQ(form.SearchResultIndex(), 1);
    EXPECT_EQ(handler->CurrentSearchResult.PageIndex, 1);

    // Match case: a new search at once counts the two lower-case hits.
    form.SearchOptions_CaseSensitive->setChecked(true);
    form.SearchOptionsChangeClick();
    EXPECT_EQ(handler->SearchResultCount(), 0) << "the old hits go with the change";
    host.enter();
    EXPECT_EQ(handler->SearchResultCount(), 2);
    form.SearchOptions_CaseSensitive->setChecked(false);
    form.SearchOptionsChangeClick();

    // A different text clears the hits; Enter searches it.
    form.SearchFindEdit->setText(QStringLiteral("there"));
    EXPECT_EQ(handler->SearchResultCount(), 0);
    EXPECT_EQ(form.SearchResultIndex(), -1);
    host.enter();
    EXPECT_EQ(handler->SearchResultCount(), 1);
    EXPECT_EQ(handler->CurrentSearchResult.PageIndex, 1);

    // A text nowhere says so.
    form.SearchFindEdit->setText(QStringLiteral("zebra"));
    host.enter();
    EXPECT_EQ(handler->SearchResultCount(), 0);
    EXPECT_FALSE(form.SearchResulsInfoLabel->text().trimmed().isEmpty());
    EXPECT_FALSE(form.SearchResultsInfoButton->isVisible());

    // Esc while the search is polled stops it and keeps the bar; a second
    // Esc closes the bar.
    form.SearchFindEdit->setText(QStringLiteral("needle"));
    form.SearchStartTick();
    ASSERT_TRUE(form.SearchPolling());
    form.SearchEscape();
    EXPECT_FALSE(form.SearchPolling());
    EXPECT_FALSE(handler->SearchRunning());
    EXPECT_TRUE(form.SearchPanel->isVisible());
    form.SearchEscape();
    EXPECT_FALSE(form.SearchPanel->isVisible());
}

TEST(ReaderTextFindBar, EachDocumentKeepsItsPollingMarkAcrossTabsAndClosingEndsItsSearch)
{
    TFormHost host;
    TDocumentReaderForm& form = *host.Form;
    TPDFDocumentHandler* first = host.open(writePages(QStringLiteral("a.pdf"), {"one word", "two words"}), false);
    ASSERT_NE(first, nullptr);
    form.SearchFindActionExecute();
    form.SearchFindEdit->setText(QStringLiteral("word"));
    // The search starts and the tab is left before its first poll.
    form.SearchStartTick();
    ASSERT_TRUE(form.SearchPolling());
    TPDFDocumentHandler* second = host.open(writePages(QStringLiteral("b.pdf"), {"nothing to find"}), true);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, second);
    EXPECT_TRUE(first->SearchPolled);
    EXPECT_FALSE(form.SearchPolling()) << "the document entered has no search";
    // Back in the first tab the polling starts again and finds its hits.
    form.DocumentTabs->SetActiveIndex(0);
    ASSERT_EQ(form.Documents().CurrentHandler(), first);
    EXPECT_TRUE(form.SearchPolling());
    ASSERT_TRUE(test::serveUntil([&] { return !form.SearchPolling(); }));
    EXPECT_EQ(first->SearchResultCount(), 2);
    EXPECT_EQ(form.SearchResultIndex(), 0);
    // Leaving while not polled marks it so; its results still bring the
    // polling back, which ends at once.
    form.DocumentTabs->SetActiveIndex(1);
    EXPECT_FALSE(first->SearchPolled);
    form.DocumentTabs->SetActiveIndex(0);
    ASSERT_TRUE(test::serveUntil([&] { return !form.SearchPolling(); }));
    EXPECT_EQ(first->SearchResultCount(), 2);

    // Closing the document stops and clears its search.
    form.SearchStartTick();
    form.CloseDocument(true);
    EXPECT_FALSE(form.SearchPolling());
    EXPECT_FALSE(first->SearchRunning());
    EXPECT_EQ(first->SearchResultCount(), 0);
}

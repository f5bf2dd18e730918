// The browser window in process: what it lists at start and for a start
// path, file types (none, a LIKE pattern), DIRECTORY against SCOPE, a date
// sort by time, filters (a value with a quote, "<Unspecified>"), the search
// box's keys and cue, a folders query cancelled from its busy layer, the
// preview and opening, and the services the program's entry relies on.

#include "SearchBrowserFixture.h"
#include "TestSupport.h"
#include "core/base/Messages.h"
#include "UiTestSupport.h"
#include "core/ui/ShadeControlOverlay.h"
#include "core/ui/WindowDriver.h"
#include "shellsvc/searchbrowser/WindowsSearchBrowserForm.h"
#include "shellsvc/searchindex/tasks/QueryTasks.h"
#include "shellsvc/thumbnail/ThumbnailHandler.h"

#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QListWidget>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QSplitter>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::searchbrowser;
using namespace tessivo::searchindex;
using namespace tessivo::test;

namespace {

// Waits for the window's signal (true) or gives up after ms.
template <typename Signal>
bool waitFor(TWindowsSearchBrowserForm& form, Signal signal, int ms = 30000)
{
    QSignalSpy spy(&form, signal);
    return spy.count() > 0 || spy.wait(ms);
}

// A shown window whose first folders query and first listing are over, so a test starts from an
// idle form. The helpers read the rows through the view's model, as the user sees them.
struct Browser {
    std::unique_ptr<TWindowsSearchBrowserForm> form;
    explicit Browser(const QString& startPath = {})
    {
        ensureApplication();
        form = std::make_unique<TWindowsSearchBrowserForm>();
        ConfigureWSBrowserColumns(form.get());
        // Set before show(), which starts the first listing.
        form->StartPath = startPath;
        // Both spies exist before show(), so a signal sent during that call is counted too.
        QSignalSpy folders(form.get(), &TWindowsSearchBrowserForm::FoldersReady);
        QSignalSpy results(form.get(), &TWindowsSearchBrowserForm::ResultsReady);
        form->show();
        EXPECT_TRUE(folders.count() > 0 || folders.wait(30000));
        // One ResultsReady is not enough while the form is still busy, so the loop waits for both.
        // A round without a signal for 30 seconds leaves the loop, and the check below then
        // reports a form that is still busy.
        while (results.count() == 0 || form->Busy())
            if (!results.wait(30000))
                break;
        EXPECT_FALSE(form->Busy());
    }
    // The names of the listed rows, in view order.
    QStringList names() const
    {
        QStringList out;
        // Column 0 of the view is the row number, so the file name stands in column 1.
        for (int r = 0; r < form->FilesListView->model()->rowCount(); ++r)
            out << form->FilesListView->model()->index(r, 1).data().toString();
        return out;
    }
    // The full paths in view order, taken from the hint of the name column. Files in different
    // folders can be told apart this way whatever their names are.
    QStringList paths() const
    {
        QStringList out;
        for (int r = 0; r < form->FilesListView->model()->rowCount(); ++r)
            out << form->FilesListView->model()->index(r, 1).data(Qt::ToolTipRole).toString();
        return out;
    }
    // Runs an action that starts a query and returns when its rows are in. The spy is made first,
    // so results that arrive within the action count. An action that starts no query would sit out
    // the full 30 seconds, so sorts done in the window are called without it.
    void rerun(const std::function<void()>& action)
    {
        QSignalSpy results(form.get(), &TWindowsSearchBrowserForm::ResultsReady);
        action();
        while (form->Busy() || results.count() == 0)
            if (!results.wait(30000))
                break;
        // A new set of file types fills the folders tree again as well.
        QElapsedTimer clock;
        clock.start();
        // Polled, with events running in between, because the task pointer is cleared when the
        // folders query ends.
        while (form->FoldersTask && clock.elapsed() < 30000)
            QTest::qWait(10);
        EXPECT_FALSE(form->FoldersTask);
    }
    // The view column of a caption. Columns counts from 0 and the view has the number column in
    // front, so Columns[0] is view column 1. An unknown caption gives -1.
    int column(const QString& caption) const
    {
        for (size_t i = 0; i < form->Columns.size(); ++i)
            if (form->Columns[i].Caption == caption)
                return int(i) + 1;
        return -1;
    }
};

// For comparisons where the order of the rows is not the point. The list is taken by value, so the
// caller's stays as it was.
QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}

} // namespace

TEST(SearchBrowser, ListsTheWholeIndexAtStartAndAStartPathsFolderAndRow)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const BrowserTree& t = browserIndex();
    {
        Browser b;
        // Every indexed PDF, sorted by name, and the folders as a tree.
        EXPECT_EQ(sorted(b.paths()), sorted(t.pdfs));
        // The first of the five names in sort order; bare.pdf and the three reports follow.
        EXPECT_EQ(b.names().value(0), "a smith.pdf");
        const QJsonObject state = b.form->DriverState();
        QStringList folders;
        for (const QJsonValue& v : state.value("folders").toArray())
            folders << v.toString();
        EXPECT_EQ(folders.value(0), "Index");
        // These names hold a quote, a percent sign with an underscore, and non-ASCII letters. They
        // must reach the tree unchanged.
        for (const QString& dir : {t.quoteDir, t.percentDir, t.unicodeDir})
            EXPECT_TRUE(folders.contains(dir)) << dir.toStdString() << " in " << folders.join('|').toStdString();
        // Panel 1 holds the number of rows: the five PDFs, without the picture and the text file,
        // which the ".pdf" type leaves out.
        EXPECT_EQ(b.form->StatusPanels().value(1), "5");
        EXPECT_EQ(b.form->SearchCue, "Search Index");
        EXPECT_EQ(b.form->SearchEditBox->placeholderText(), "Search Index");
        EXPECT_EQ(b.form->SelectedFileTypes, QStringList{".pdf"});
        // The row hint is the file's path; the number column counts from 1.
        EXPECT_EQ(b.form->FilesListView->model()->index(0, 0).data().toString(), "1");
    }
    {
        // The start path is a file, so its folder is listed and its row becomes the current one.
        // That folder holds "report b.pdf" and "bare.pdf".
        Browser b(t.obrien1);
        EXPECT_EQ(b.form->CurrentFolder, t.quoteDir);
        EXPECT_EQ(b.form->FoldersListSelector->currentText(), t.quoteDir);
        EXPECT_EQ(sorted(b.paths()), sorted(QStringList{t.obrien1, t.noInfo}));
        const QModelIndex current = b.form->FilesListView->currentIndex();
        ASSERT_TRUE(current.isValid());
        // Reads column 1 of the current row, since the current index may lie in another column.
        EXPECT_EQ(b.form->FilesListView->model()->index(current.row(), 1).data(Qt::ToolTipRole).toString(), t.obrien1);
        EXPECT_EQ(b.form->FoldersTree->currentItem()->data(0, Qt::UserRole).toString(), t.quoteDir);
    }
}

TEST(SearchBrowser, FileTypesSubfoldersAndFolderScopes)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const BrowserTree& t = browserIndex();
    Browser b;
    const struct {
        const char* typed;
        QStringList expected;
    } cases[] = {
        // No type: every item but folders.
        {"", QStringList{t.obrien1, t.obrien2, t.cjk, t.smith, t.noInfo, t.picture, t.text}},
        // A pattern stays a LIKE pattern, bound.
        {"%.pd_", t.pdfs},
        {".png, .txt", QStringList{t.picture, t.text}},
        {".pdf'", QStringList{}},
    };
    // The cases share one window, so each also shows that the types of the case before it are
    // gone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        b.rerun([&] {
            b.form->FileTypesExtsEdit->setText(QString::fromUtf8(c.typed));
            QTest::keyClick(b.form->FileTypesExtsEdit, Qt::Key_Return);
        });
        EXPECT_EQ(sorted(b.paths()), sorted(c.expected));
        // Nothing typed is left to apply once Return has taken the text.
        EXPECT_FALSE(b.form->ApplyFileTypesButton->isEnabled());
    }
    // The last case is still in force. Its value .pdf' is shown as a literal with the inner quote
    // doubled, which together with the closing quote makes three in a row.
    EXPECT_TRUE(b.form->CurrentQueryText().contains("System.FileExtension='.pdf'''")) << b.form->CurrentQueryText().toStdString();

    // Back to PDFs, since the last case matches nothing and would leave the folder checks below
    // without rows.
    b.rerun([&] {
        b.form->FileTypesExtsEdit->setText(".pdf");
        QTest::keyClick(b.form->FileTypesExtsEdit, Qt::Key_Return);
    });
    // A folder alone (DIRECTORY), then with its subfolders (SCOPE).
    b.rerun([&] { ASSERT_TRUE(b.form->SelectFolder(t.root)); });
    // Of the five PDFs only this one lies directly in the root; the others are in its three
    // subfolders.
    EXPECT_EQ(b.paths(), QStringList{t.smith});
    EXPECT_TRUE(b.form->CurrentQueryText().contains("DIRECTORY='file:" + t.root + "'"))
        << b.form->CurrentQueryText().toStdString();
    // The cue takes the last part of the folder's path, not the whole path.
    EXPECT_EQ(b.form->SearchCue, "Search browser-tree");
    b.rerun([&] { b.form->SubFolders->setChecked(true); });
    EXPECT_EQ(sorted(b.paths()), sorted(t.pdfs));
    EXPECT_TRUE(b.form->CurrentQueryText().contains("SCOPE='file:" + t.root + "'"))
        << b.form->CurrentQueryText().toStdString();
    // The folder with a quote: bound, doubled in the text only.
    b.rerun([&] { b.form->SubFolders->setChecked(false); });
    b.rerun([&] { ASSERT_TRUE(b.form->SelectFolder(t.quoteDir)); });
    EXPECT_EQ(sorted(b.paths()), sorted(QStringList{t.obrien1, t.noInfo}));
    EXPECT_TRUE(b.form->CurrentQueryText().contains("O''Neil''s")) << b.form->CurrentQueryText().toStdString();
    // "100% done_x" contains both LIKE wildcards. As a folder it has to be matched literally,
    // which leaves its one PDF.
    b.rerun([&] { ASSERT_TRUE(b.form->SelectFolder(t.percentDir)); });
    EXPECT_EQ(b.paths(), QStringList{t.obrien2});
}

TEST(SearchBrowser, SortsDatesByTimeAndTextAsPeopleRead)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const BrowserTree& t = browserIndex();
    Browser b;
    b.rerun([&] {
        // Each entry is a caption and a property joined by "=". With the number column in front,
        // Filename is view column 1, Modified 2 and Author 3.
        b.form->SetResultColumns({"Filename=System.ItemNameDisplay", "Modified=System.DateModified",
                                  "Author=System.Author"});
        b.form->StartQuery(QString(), QString(), true);
    });
    // Index 1 here and column 2 in the calls below are the same column. It has to be typed as a
    // file time to be sorted as one.
    ASSERT_EQ(b.form->Columns[1].ValueType, kValueTypeFileTime);
    b.rerun([&] { b.form->SortByColumn(2); });
    // The fixture dates the files one day apart from 10 March: cjk, smith, obrien2, noInfo,
    // obrien1. That is neither name nor folder order, so a sort by another column would not pass.
    EXPECT_EQ(b.paths(), QStringList({t.cjk, t.smith, t.obrien2, t.noInfo, t.obrien1}));
    EXPECT_TRUE(b.form->CurrentQueryText().endsWith("ORDER BY System.DateModified")) << b.form->CurrentQueryText().toStdString();
    // A second sort by the same column turns the order round.
    b.rerun([&] { b.form->SortByColumn(2); });
    EXPECT_EQ(b.paths(), QStringList({t.obrien1, t.noInfo, t.obrien2, t.smith, t.cjk}));
    // A search's rows are sorted in the window, by time as well.
    b.form->SearchEditBox->setText("first OR second OR third OR fourth OR bare");
    b.rerun([&] { QTest::keyClick(b.form->SearchEditBox, Qt::Key_Return); });
    // Each word of the search stands in the text of one PDF, so the OR of the five finds them all.
    ASSERT_EQ(b.form->RowCount(), 5);
    // No rerun here: a search's rows are reordered at once and can be read on the next line.
    b.form->SortByColumn(2);
    EXPECT_EQ(b.paths(), QStringList({t.cjk, t.smith, t.obrien2, t.noInfo, t.obrien1}));
    // Names: "report 9" before "report 10", digits by their value.
    b.form->SortByColumn(1);
    // A plain comparison of characters would put "report 10" before "report 9", as 1 is less than
    // 9. By value 9 comes before 10, and the letter b follows the digits.
    EXPECT_EQ(b.names(), QStringList({"a smith.pdf", "bare.pdf", "report 9.pdf", "report 10.pdf", "report b.pdf"}));
    EXPECT_EQ(b.form->FilesListView->header()->sortIndicatorSection(), 1);
}

TEST(SearchBrowser, FiltersBindTheirValuesAndUnspecifiedIsNull)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("exiftool");
    const BrowserTree& t = browserIndex();
    Browser b;
    // Filters are addressed by the caption shown, so the test takes the translated one.
    const QString author = TranslateText("Author");
    ASSERT_GT(b.column(author), 0);
    QString error;
    // An ASSERT inside a lambda leaves only the lambda. The test itself goes on, and the
    // comparison of the rows further down has to show the failure as well.
    b.rerun([&] { ASSERT_TRUE(b.form->SetFilterValues(author, {"O'Brien"}, error)) << error.toStdString(); });
    // Exactly the files exiftool names as O'Brien's.
    QStringList byExiftool;
    for (const QString& pdf : t.pdfs) {
        // With -s3 exiftool prints the bare value without a tag name, so after trimming the output
        // can be compared with the author directly.
        const ProcessResult r = runProcess("exiftool", {"-s3", "-Author", pdf});
        if (QString::fromUtf8(r.out).trimmed() == "O'Brien")
            byExiftool << pdf;
    }
    // Guards the comparison: two empty lists would be equal as well.
    ASSERT_EQ(byExiftool.size(), 2);
    EXPECT_EQ(sorted(b.paths()), sorted(byExiftool));
    const QJsonObject filters = b.form->DriverState().value("filters").toObject();
    const QJsonArray values = filters.value(author).toObject().value("values").toArray();
    // The entry for a missing value leads the list. The next check finds an author that the
    // current filter excludes, so the choices are not narrowed to the rows on show.
    EXPECT_EQ(values.first().toString(), "<Unspecified>");
    EXPECT_TRUE(values.contains(QString::fromUtf8("山田太郎")));
    // The item without an Info dictionary has no author.
    b.rerun([&] { ASSERT_TRUE(b.form->SetFilterValues(author, {"<Unspecified>"}, error)) << error.toStdString(); });
    EXPECT_EQ(b.paths(), QStringList{t.noInfo});
    // Both: either.
    b.rerun([&] { ASSERT_TRUE(b.form->SetFilterValues(author, {"<Unspecified>", "Smith"}, error)); });
    // Values within one filter widen it: a null author or "Smith" is enough, which gives one file
    // for each.
    EXPECT_EQ(sorted(b.paths()), sorted(QStringList{t.noInfo, t.smith}));
    // A value the filter does not offer is refused with an error that names it. No results are
    // awaited, so this stands outside rerun.
    EXPECT_FALSE(b.form->SetFilterValues(author, {"Nobody"}, error));
    EXPECT_TRUE(error.contains("Nobody"));
}

TEST(SearchBrowser, SearchBoxKeysAndCue)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const BrowserTree& t = browserIndex();
    Browser b;
    b.form->activateWindow();
    // The box has the focus from here on, so the later check that Esc moved it to the list means
    // something.
    b.form->SearchEditBox->setFocus();
    b.form->SearchEditBox->setText("third");
    b.rerun([&] { QTest::keyClick(b.form->SearchEditBox, Qt::Key_Return); });
    EXPECT_TRUE(b.form->UserQuery);
    // "third" is the page text of this PDF and not part of its name or title, so the match comes
    // from the contents.
    EXPECT_EQ(b.paths(), QStringList{t.cjk});
    EXPECT_EQ(b.form->SearchEditBox->text(), "third"); // Enter types nothing
    // A search that finds nothing: no rows, an empty count.
    b.form->SearchEditBox->setText("zzznothing");
    b.rerun([&] { QTest::keyClick(b.form->SearchEditBox, Qt::Key_Return); });
    EXPECT_EQ(b.form->RowCount(), 0);
    // No rows give an empty panel, not "0".
    EXPECT_EQ(b.form->StatusPanels().value(1), "");
    // Esc in the box goes to the list; Esc in the window closes it.
    QTest::keyClick(b.form->SearchEditBox, Qt::Key_Escape);
    // The box has to use up the key itself; if it went on to the window, the window would close
    // here.
    EXPECT_TRUE(b.form->isVisible());
    EXPECT_EQ(b.form->focusWidget(), b.form->FilesListView);
    // Back to a folder listing: the cue names the folder again.
    b.rerun([&] { ASSERT_TRUE(b.form->SelectFolder(t.unicodeDir)); });
    // Choosing a folder ends the search: the flag is cleared, and so is the text in the box.
    EXPECT_FALSE(b.form->UserQuery);
    EXPECT_EQ(b.form->SearchEditBox->placeholderText(), QString::fromUtf8("Search Ünïcode 文書"));
    EXPECT_EQ(b.form->SearchEditBox->text(), "");
    QTest::keyClick(b.form.get(), Qt::Key_Escape);
    EXPECT_FALSE(b.form->isVisible());
}

TEST(SearchBrowser, TheOverlaysButtonCancelsTheFoldersQuery)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    // Called for its effect only: the index has to exist before the form asks for its folders.
    browserIndex();
    ensureApplication();
    // Made by hand, because Browser would wait for the very query that is held here, and the hook
    // must be set before show().
    TWindowsSearchBrowserForm form;
    ConfigureWSBrowserColumns(&form);
    // The folders query is held on its thread until the layer's button was
    // clicked.
    auto release = std::make_shared<QSemaphore>();
    // The hook sees the form's tasks and holds just the one that fetches the folders; the file
    // listing runs freely. The semaphore is shared by the closures, so it outlives this function
    // if a thread still needs it.
    form.TaskHook = [release](TCustomExecuteQueryTask& task) {
        if (dynamic_cast<TGetIndexedFoldersTreeTask*>(&task))
            task.BeforeCompletion = [release](TCustomExecuteQueryTask&) { release->acquire(); };
    };
    QSignalSpy folders(&form, &TWindowsSearchBrowserForm::FoldersReady);
    form.show();
    QTest::qWait(0);
    ASSERT_TRUE(form.FoldersTask);
    TShadeControlOverlay* overlay = nullptr;
    QElapsedTimer clock;
    clock.start();
    // The layer does not have to be up at once, so it is polled for at most 10 seconds. The task
    // is read anew each round, as it may have gone, and the overlay counts once it covers the tree
    // and its layer is shown.
    while (clock.elapsed() < 10000) {
        QTest::qWait(50);
        auto* o = form.FoldersTask ? dynamic_cast<TShadeControlOverlay*>(form.FoldersTask->Overlay.data()) : nullptr;
        if (o && o->Covered() == form.FoldersTree && o->LayerShown())
            overlay = o;
        if (overlay)
            break;
    }
    ASSERT_TRUE(overlay);
    ASSERT_TRUE(overlay->Button());
    // The click comes before the release. The other way round, the query could finish and fill the
    // tree before it was cancelled.
    QTest::mouseClick(overlay->Button(), Qt::LeftButton);
    release->release();
    QTest::qWait(0);
    // The clock still runs from the search for the overlay, so both loops together get 20 seconds.
    while (form.FoldersTask && clock.elapsed() < 20000)
        QTest::qWait(20);
    EXPECT_FALSE(form.FoldersTask);
    EXPECT_EQ(folders.count(), 0); // a cancelled query fills nothing
    EXPECT_EQ(form.FoldersTree->topLevelItemCount(), 0);
    EXPECT_EQ(form.FoldersListSelector->count(), 0);
    // Spare permits, so that a folders task started later would not stay blocked while the form is
    // torn down.
    release->release(8);
}

TEST(SearchBrowser, PreviewFollowsTheSelectionAndOpeningReportsOrRefuses)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const BrowserTree& t = browserIndex();
    const QString report = testTempDir() + "/preview-report.jsonl";
    // With this set, opens and messages are written to the file as JSON lines, and no program is
    // launched. It is unset before the file is read.
    qputenv("TESSIVO_UI_REPORT", QFile::encodeName(report));
    Browser b;
    // No file type, so that the text file is listed next to the PDFs.
    b.rerun([&] {
        b.form->FileTypesExtsEdit->setText("");
        QTest::keyClick(b.form->FileTypesExtsEdit, Qt::Key_Return);
    });
    // Taken once and used for row numbers throughout. Nothing below runs another query, so the
    // removed file keeps its row, which is what the later steps depend on.
    const QStringList paths = b.paths();
    auto selectPath = [&](const QString& path) {
        const int row = int(paths.indexOf(path));
        EXPECT_GE(row, 0) << path.toStdString();
        // A new spy for each selection, so its first entry belongs to this one.
        QSignalSpy shown(b.form.get(), &TWindowsSearchBrowserForm::PreviewShown);
        QElapsedTimer clock;
        clock.start();
        b.form->FilesListView->setCurrentIndex(b.form->FilesListView->model()->index(row, 1));
        EXPECT_TRUE(shown.wait(5000));
        // After the selection's delay, not at once.
        EXPECT_GE(clock.elapsed(), TWindowsSearchBrowserForm::kPreviewDelayMs - 20);
        // The first argument of the first signal: the path the preview was shown for.
        return shown.value(0).value(0).toString();
    };
    // A type no handler previews says so.
    EXPECT_EQ(selectPath(t.text), t.text);
    EXPECT_TRUE(b.form->PreviewNote().startsWith("No preview available.")) << b.form->PreviewNote().toStdString();
    // The PDF goes to the preview host.
    EXPECT_EQ(selectPath(t.obrien1), t.obrien1);
    EXPECT_EQ(b.form->PreviewFile(), t.obrien1);
    // Enter opens the selection: reported, not launched.
    QTest::keyClick(b.form->FilesListView, Qt::Key_Return);
    // A file removed since the listing is reported, never replaced.
    ASSERT_TRUE(QFile::rename(t.text, t.text + ".away"));
    // The PDF was selected in between, so this is a real change of row and starts the preview
    // again.
    EXPECT_EQ(selectPath(t.text), t.text);
    EXPECT_EQ(b.form->PreviewNote(), t.text + " no longer exists.");
    QTest::keyClick(b.form->FilesListView, Qt::Key_Return);
    // The index and its files are shared by the tests of this program, so the file has to be back
    // in place.
    ASSERT_TRUE(QFile::rename(t.text + ".away", t.text));
    qunsetenv("TESSIVO_UI_REPORT");
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList opened, messages;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // The empty piece after the last line break parses to an empty object and matches neither
        // event.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value("event") == "open")
            opened << o.value("path").toString();
        if (o.value("event") == "message")
            messages << o.value("text").toString();
    }
    EXPECT_EQ(opened, QStringList{t.obrien1});
    // The one message comes from Enter on the removed file. The preview said the same in its own
    // note, which is not reported as a message.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], t.text + " no longer exists.");
    // Drags carry the files; the list takes no drops.
    QModelIndexList rows{b.form->FilesListView->model()->index(int(paths.indexOf(t.obrien1)), 1)};
    // mimeData() hands over a new object that the caller has to delete.
    std::unique_ptr<QMimeData> data(b.form->FilesListView->model()->mimeData(rows));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->urls().value(0).toLocalFile(), t.obrien1);
    EXPECT_FALSE(b.form->FilesListView->acceptDrops());
    // The invalid index stands for the space outside the rows, where a drop onto the list as a
    // whole would land.
    EXPECT_FALSE(b.form->FilesListView->model()->flags(QModelIndex()) & Qt::ItemIsDropEnabled);
}

TEST(SearchBrowser, EntryServicesHold)
{
    // The rebuild answers failure when the index cannot be made...
    useOwnIndexRoot();
    QString error;
    QDir().mkpath(testTempDir() + "/nothing-here");
    ASSERT_TRUE(SetIndexedFolders({testTempDir() + "/nothing-here"}));
    EXPECT_TRUE(RebuildSearchIndex(&error)) << error.toStdString();
    // ...the thumbnail provider's factory makes providers...
    IClassFactory* factory = nullptr;
    ASSERT_EQ(tessivo::shellsvc::CreateThumbnailHandlerFactory(&factory), S_OK);
    ASSERT_TRUE(factory);
    IThumbnailProvider* provider = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, IThumbnailProvider::iid, reinterpret_cast<void**>(&provider)), S_OK);
    ASSERT_TRUE(provider);
    // The factory and the provider each came with a reference of their own, so each is released
    // once.
    provider->Release();
    factory->Release();
    // ...and the browser window carries its name and columns.
    ensureApplication();
    TWindowsSearchBrowserForm form;
    EXPECT_EQ(form.objectName(), "WindowsSearchBrowser");
    ConfigureWSBrowserColumns(&form);
    EXPECT_EQ(form.ResultColumns, QStringList({"System.ItemNameDisplay", "System.Search.GatherTime", "System.Title",
                                               "System.Author", "System.Subject", "System.Keywords"}));
    // A null form has to be accepted; returning at all is the check.
    ConfigureWSBrowserColumns(nullptr);
}

TEST(SearchBrowser, OpeningAFileThatMayRunAProgramAsksFirst)
{
    ensureApplication();
    useOwnIndexRoot();
    const QString dir = testTempDir() + "/executables";
    QDir().mkpath(dir);
    // The three files have the same contents. They differ in their names and, for the last one, in
    // the execute permission.
    const QString script = dir + "/tool.sh", launcher = dir + "/app.desktop", marked = dir + "/plain-name";
    for (const QString& f : {script, launcher, marked})
        ASSERT_TRUE(writeFileBytes(f, "#!/bin/sh\nexit 0\n"));
    // This name has no extension to go by, so the permission is what can mark the file as a
    // program.
    QFile::setPermissions(marked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString pdf = dir + "/fine.pdf";
    ASSERT_TRUE(writeFileBytes(pdf, textPdf({"x"})));
    const QString report = testTempDir() + "/exec-report.jsonl";
    qputenv("TESSIVO_UI_REPORT", QFile::encodeName(report));
    TWindowsSearchBrowserForm form;
    // One call for each file, so each question stands by itself and an answer to one cannot settle
    // another.
    for (const QString& f : {script, launcher, marked, pdf})
        form.OpenFiles({f});
    // An opener that opens the files itself, and stops the window's own.
    QStringList handed;
    // The list is passed by reference. Its contents are copied first; clearing it then leaves the
    // form nothing to open.
    form.OnOpenFiles = [&](QObject*, QStringList& files) {
        handed = files;
        files.clear();
    };
    // Sent through the handler, this script must raise no question and the PDF no second report,
    // so the counts below still come from the loop alone.
    form.OpenFiles({pdf, script});
    qunsetenv("TESSIVO_UI_REPORT");
    QStringList opened, asked;
    for (const QByteArray& line : readFileBytes(report).split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value("event") == "open")
            opened << o.value("path").toString();
        if (o.value("event") == "message" && o.value("kind") == "confirm") {
            asked << o.value("text").toString();
            // With nobody there to answer, the question counts as declined.
            EXPECT_EQ(o.value("answer").toString(), "cancel");
        }
    }
    // Nobody answers: none of the three runs; the PDF opens without a question.
    EXPECT_EQ(opened, QStringList{pdf});
    ASSERT_EQ(asked.size(), 3);
    EXPECT_TRUE(asked[0].contains(script));
    EXPECT_TRUE(asked[1].contains(launcher));
    EXPECT_TRUE(asked[2].contains(marked));
    EXPECT_EQ(handed, QStringList({pdf, script}));
}

TEST(SearchBrowser, TheLeftPanelCollapsesAndSlidesInOnlyOnceCollapsed)
{
    ensureApplication();
    useOwnIndexRoot();
    TWindowsSearchBrowserForm form;
    form.resize(1000, 600);
    form.show();
    QTest::qWait(0);
    // The page control's parent is the panel that is hidden and shown as a whole.
    QWidget* left = form.LeftPageControl->parentWidget();
    EXPECT_FALSE(form.AutoHidePanelsTimer->isActive());
    EXPECT_EQ(form.ExpandCollapseBtn->toolTip(), "Collapse");
    // The subfolders box belongs to the folders page.
    EXPECT_TRUE(form.SubFolders->isVisible());
    form.LeftPageControl->setCurrentIndex(1);
    EXPECT_FALSE(form.SubFolders->isVisible());
    form.LeftPageControl->setCurrentIndex(0);
    QList<int> sizes = form.Splitter1->sizes();
    // Narrower than the 225 checked below, so expanding has to widen the panel and cannot just
    // restore its last width.
    sizes[0] = 150;
    form.Splitter1->setSizes(sizes);
    QTest::mouseClick(form.ExpandCollapseBtn, Qt::LeftButton);
    EXPECT_FALSE(left->isVisible());
    // The timer that slides the panel in has work only while the panel is collapsed, so it starts
    // here and has to stop again on expanding.
    EXPECT_TRUE(form.AutoHidePanelsTimer->isActive());
    EXPECT_EQ(form.ExpandCollapseBtn->toolTip(), "Expand");
    QTest::mouseClick(form.ExpandCollapseBtn, Qt::LeftButton);
    EXPECT_TRUE(left->isVisible());
    EXPECT_FALSE(form.AutoHidePanelsTimer->isActive());
    EXPECT_GE(form.Splitter1->sizes().value(0), 225);
    EXPECT_EQ(form.ExpandCollapseBtn->toolTip(), "Collapse");
    form.close();
}

TEST(SearchBrowser, FirstRowsShowBeforeTheWholeListAndStayWhenItComes)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    browserIndex();
    struct Case {
        const char* name;
        QString search; // empty: the whole index
    };
    for (const Case& c : {Case{"whole index", QString()}, Case{"search", QStringLiteral("report")}}) {
        SCOPED_TRACE(c.name);
        // The window finishes its first listing before the hook is set, so that listing is not
        // held.
        Browser b;
        // Two rows are fewer than either case finds, so the first rows and the whole list can be
        // told apart.
        b.form->FirstRows = 2;
        b.form->FirstRowsForSearches = true;
        // The whole list is held on its thread until released.
        auto release = std::make_shared<QSemaphore>();
        b.form->TaskHook = [release](TCustomExecuteQueryTask& task) {
            // Holds just the task that brings the whole list; the one for the first rows has to
            // get through.
            if (dynamic_cast<TDumpFolderTask*>(&task))
                task.BeforeCompletion = [release](TCustomExecuteQueryTask&) { release->acquire(); };
        };
        // Whatever fails below, the held thread is let go.
        struct Releaser {
            std::shared_ptr<QSemaphore> s;
            // A failed ASSERT returns from the test at once. Locals go in reverse order, so this
            // runs before the Browser is destroyed and no task stays blocked behind it. Unused
            // permits do no harm.
            ~Releaser() { s->release(8); }
        } releaser{release};
        QSignalSpy first(b.form.get(), &TWindowsSearchBrowserForm::FirstRowsReady);
        QSignalSpy whole(b.form.get(), &TWindowsSearchBrowserForm::ResultsReady);
        if (c.search.isEmpty()) {
            b.form->StartQuery(QString(), QString(), true);
        } else {
            b.form->SearchEditBox->setText(c.search);
            QTest::keyClick(b.form->SearchEditBox, Qt::Key_Return);
        }
        ASSERT_TRUE(first.count() > 0 || first.wait(30000));
        // Two rows, readable, while the window still counts as busy and
        // will not sort a list it does not have whole.
        EXPECT_EQ(whole.count(), 0);
        EXPECT_TRUE(b.form->ShowingFirstRows());
        EXPECT_TRUE(b.form->Busy());
        // The same state as Busy(), readable from outside as a Qt property.
        EXPECT_TRUE(b.form->property("busy").toBool());
        ASSERT_EQ(b.form->RowCount(), 2);
        const QStringList firstPaths = b.paths();
        EXPECT_FALSE(firstPaths.value(1).isEmpty());
        b.form->SortByColumn(1);
        // The sort has to be ignored: ordering two rows of an unfinished list would show an order
        // that the full list does not have.
        EXPECT_EQ(b.paths(), firstPaths);
        // A row chosen meanwhile stays chosen once the rest is in.
        b.form->FilesListView->setCurrentIndex(b.form->FilesListView->model()->index(1, 1));
        release->release();
        ASSERT_TRUE(whole.count() > 0 || whole.wait(30000));
        EXPECT_FALSE(b.form->Busy());
        EXPECT_FALSE(b.form->ShowingFirstRows());
        const QStringList all = b.paths();
        ASSERT_GT(all.size(), 2) << all.join('|').toStdString();
        // The full list has to begin with the rows already shown, so nothing moves under the
        // reader.
        EXPECT_EQ(all.mid(0, 2), firstPaths);
        EXPECT_EQ(b.form->StatusPanels().value(1), QString::number(all.size()));
        // Checked by path and by row: the selection is still the same file, and it still stands in
        // row 1.
        ASSERT_EQ(b.form->SelectedFiles(), QStringList{firstPaths[1]});
        EXPECT_EQ(b.form->FilesListView->currentIndex().row(), 1);
    }
}

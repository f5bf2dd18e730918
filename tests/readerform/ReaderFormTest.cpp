// The reader form docked in a window: what each mode offers, the pinned
// tabs it keeps between runs, its toolbar at several densities, the side
// panel, and opening documents (good, encrypted, damaged, refused, from a
// stream).

#include "ReaderTestSupport.h"

#include "core/base/Registry.h"
#include "core/shell/ShellFunctions.h"
#include "reader/favourites/ReaderLists.h"
#include "reader/form/ReaderForm.h"
#include "reader/form/ReaderToolIcons.h"
#include "reader/pdf/PdfDocumentHandler.h"
#include "reader/pictures/PictureDocuments.h"
#include "support/CorpusPasswords.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace {

using namespace tessivo;
using namespace tessivo::reader;

// Puts a reader form into a shown window and returns from the constructor once the form has
// settled, so a test can read its state straight away. Close() ends the form early while the
// window lives on, for tests that look at what is left afterwards. TFirstStart below is the
// counterpart for tests that need the moment before any event has been served.
struct TFormHost {
    TFormHost(bool preview, bool splitView, const QSize& size = QSize(900, 640))
    {
        // Comes before the window and the form, because Qt cannot construct a widget until the
        // application object exists. The handlers are registered before the form too, so it can
        // open both PDFs and pictures.
        test::ensureReaderApplication();
        RegisterPdfDocumentHandler();
        RegisterPictureDocumentHandlers();
        Window = std::make_unique<QWidget>();
        Window->resize(size);
        // The window is the form's parent, yet Close() deletes the form itself. The destructor
        // body runs before the members are destroyed, so the form goes first; Qt then takes it off
        // the window's child list and it is not deleted twice.
        Form = new TDocumentReaderForm(Window.get(), preview, splitView);
        Form->resize(size);
        Window->show();
        // The first tab (or, in preview mode, nothing) comes from a timer.
        EXPECT_TRUE(test::serveUntil([&] { return !Form->FirstTabTimer.isActive(); }));
        // Serves what is still queued once the timer has stopped, so that the checks do not see a
        // form that is halfway through its start.
        QCoreApplication::processEvents();
    }
    ~TFormHost() { Close(); }
    // May be called more than once: the pointer is cleared after the delete, so the destructor
    // does nothing after a test has closed the form itself.
    void Close()
    {
        if (Form) {
            delete Form;
            Form = nullptr;
        }
    }
    std::unique_ptr<QWidget> Window;
    TDocumentReaderForm* Form = nullptr;
};

// Removes both places pinned tabs are read from: the reader's own key and the older str values
// beside it. Deleting only the first would bring the older values back, since they are read
// whenever the reader's own key is missing. Indexes 0 to 7 cover the five older values written
// further down.
void clearReaderSettings()
{
    TRegistry registry(true);
    registry.DeleteKey(TReaderSettings::PinnedKey());
    if (registry.OpenKey(QStringLiteral("\\Software\\PDFTessivo\\Options"), true))
        for (int i = 0; i < 8; ++i)
            registry.DeleteValue(QStringLiteral("str%1").arg(i));
}

// What settings-dump finds under the pinned key; nullopt when the key does
// not exist.
std::optional<QString> dumpPinnedKey()
{
    // Asks a separate process, so the answer comes from what was really stored and not from
    // anything this process still holds in memory.
    const test::ProcessResult r = test::runProbe(
        {QStringLiteral("settings-dump"), QStringLiteral("HKCU\\Software\\PDFTessivo\\Options\\TheReader\\Pinned")});
    if (r.exitCode != 0)
        return std::nullopt;
    return QString::fromUtf8(r.out);
}

// Returns the full path inside the test directory, so callers can both open the file and compare
// it with the names the form reports.
QString writeFile(const QString& name, const QByteArray& data)
{
    const QString path = QDir(test::testTempDir()).filePath(name);
    test::writeFileBytes(path, data);
    return path;
}

// Whether the toolbar shows a widget (through the action that holds it).
bool toolbarShows(const TDocumentReaderForm& form, QWidget* widget)
{
    // Reads the action's own flag and not the widget's visibility. A widget on a hidden bar counts
    // as invisible in Qt, and in two of the modes below the bar is hidden until a document opens
    // while its buttons are still expected to be on offer.
    for (QAction* action : form.ToolBar1->actions())
        if (form.ToolBar1->widgetForAction(action) == widget)
            return action->isVisible();
    // A missing widget is a failure of its own. A plain false would pass unnoticed in the preview
    // row, where the widget is expected to be hidden.
    ADD_FAILURE() << "not on the toolbar";
    return false;
}

TEST(ReaderFormModes, EachModeOffersWhatItsOwnerNeeds)
{
    // One mode of the form with all that is expected of it. The first two flags go to the
    // constructor; the others are compared with the finished form and, for the last, with the
    // stored settings.
    struct Row {
        const char* name;
        bool preview, splitView;
        bool openSave;        // open and save as visible and enabled
        bool tabCommands;     // new tab, favourites, next and previous tab enabled
        bool favouritesButton;  // present at all
        bool sideButton;      // the side panel's button not hidden
        bool tabStrip;        // visible
        const char* firstSheet;
        bool toolbar;         // visible before a document opens
        int tabs;             // after the form is shown
        bool settingsWritten;
    };
    // The main and second rows differ only in the split view flag and in whether settings are
    // written, so the last column is what tells the two owners apart.
    const Row rows[] = {
        {"main", false, false, true, true, true, true, true, "LoaderMRUTabSheet", false, 1, true},
        {"preview", true, false, false, false, false, false, false, "ReaderTabSheet", true, 0, false},
        {"second", false, true, true, true, true, true, true, "LoaderMRUTabSheet", false, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, because the main row leaves the pinned key behind and the later
        // rows expect to find none.
        clearReaderSettings();
        {
            // The inner scope destroys the form before the stored key is looked up, so a write
            // made while the form closes is counted as well.
            TFormHost host(row.preview, row.splitView);
            TDocumentReaderForm& form = *host.Form;
            EXPECT_EQ(form.PreviewMode(), row.preview);
            EXPECT_EQ(form.SplitView(), row.splitView);
            for (QAction* action : {form.OpenFileAction, form.SaveAsAction}) {
                EXPECT_EQ(action->isVisible(), row.openSave) << action->objectName().toStdString();
                // Save As waits for a document.
                EXPECT_EQ(action->isEnabled(), row.openSave && action == form.OpenFileAction)
                    << action->objectName().toStdString();
            }
            for (QAction* action :
                 {form.NewTabAction, form.AddToFavoritesAction, form.NextTabAction, form.PrevTabAction})
                EXPECT_EQ(action->isEnabled(), row.tabCommands) << action->objectName().toStdString();
            // Looked up by name and compared with null because in preview mode the button and its
            // separator do not exist at all, whereas the side panel button exists there and is
            // merely hidden.
            EXPECT_EQ(form.findChild<QToolButton*>(QStringLiteral("FavoritesToolButton")) != nullptr,
                      row.favouritesButton);
            EXPECT_EQ(form.findChild<QWidget*>(QStringLiteral("SepToolButton2")) != nullptr, row.favouritesButton);
            EXPECT_EQ(toolbarShows(form, form.ApplicationSideContractExpandToolButton), row.sideButton);
            EXPECT_EQ(toolbarShows(form, form.FileToolButtonsSeparator), row.sideButton);
            EXPECT_EQ(form.CreateBookmarkFromSelectedTextMnu->isVisible(), !row.preview);
            EXPECT_EQ(form.AddBookmarkToFavoritesMnu->isVisible(), !row.preview);
            EXPECT_EQ(form.DocumentTabs->isVisible(), row.tabStrip);
            EXPECT_EQ(form.ReaderOrLoaderPageControl->currentWidget()->objectName().toStdString(),
                      std::string(row.firstSheet));
            // The reader sheet keeps index 0 in every mode, also where the loader sheet is the one
            // in front.
            EXPECT_EQ(form.ReaderOrLoaderPageControl->widget(0), form.ReaderTabSheet);
            EXPECT_EQ(form.ToolBar1->isVisible(), row.toolbar);
            EXPECT_FALSE(form.LeftPanelsPanel->isVisible());  // no PDF shown yet
            // Stops the row here when the count is wrong, as the checks below read tab 0.
            ASSERT_EQ(form.DocumentTabs->Count(), row.tabs);
            if (row.tabs > 0) {
                EXPECT_EQ(form.DocumentTabs->ActiveIndex(), 0);
                EXPECT_FALSE(form.DocumentTabs->Tab(0).Pinned);
                EXPECT_FALSE(form.DocumentTabs->Tab(0).HasObject());
                EXPECT_EQ(form.DocumentTabs->Bar()->tabText(0), QStringLiteral("New tab"));
            }
            EXPECT_TRUE(form.GetDocumentFileName().isEmpty());
        }
        // Only presence is compared, not content: the main form has nothing pinned here and still
        // leaves the key behind. An existing but empty key matters, since it keeps the older
        // values from being read again.
        EXPECT_EQ(dumpPinnedKey().has_value(), row.settingsWritten);
    }
}

TEST(ReaderFormPinnedTabs, StoredTabsComeBackPinnedAndAreWrittenBackEqual)
{
    clearReaderSettings();
    // The bar in this name is the character that joins file and destination in the older values.
    // Under the reader's own key the destination has a value of its own, so the name has to come
    // back whole.
    const QString barred = writeFile(QStringLiteral("a|b.pdf"), "%PDF-1.4\n");
    const QString second = writeFile(QStringLiteral("second.pdf"), "%PDF-1.4\n");
    const QString third = writeFile(QStringLiteral("third.pdf"), "%PDF-1.4\n");
    {
        TRegistry registry(true);
        ASSERT_TRUE(registry.OpenKey(TReaderSettings::PinnedKey(), true));
        registry.WriteBinaryData(QStringLiteral("str0"), barred.toUtf8());
        registry.WriteBinaryData(QStringLiteral("str1"), second.toUtf8());
        // A destination belongs to the file with the same index. Only the second file has one, so
        // the test also covers entries for which the dest value is simply absent.
        registry.WriteBinaryData(QStringLiteral("dest1"), QByteArray("2 /Fit"));
        // The list ends with this entry. Nothing is stored as str3, and the str4 below must not
        // turn into a fourth pinned tab.
        registry.WriteBinaryData(QStringLiteral("str2"), third.toUtf8());
        // Left over from a longer list: deleted at the next write.
        registry.WriteBinaryData(QStringLiteral("str4"), QByteArray("stale"));
    }
    // Serves twice: as what the tabs must show while the form is open, and as what must be read
    // back once it has closed.
    const std::vector<TPinnedTab> stored{{barred, {}}, {second, QStringLiteral("2 /Fit")}, {third, {}}};
    {
        TFormHost host(false, false);
        TDocumentTabStrip& tabs = *host.Form->DocumentTabs;
        // Three pinned tabs and the empty new one after them. The assertion also protects the
        // indexed reads that follow.
        ASSERT_EQ(tabs.Count(), 4);
        EXPECT_EQ(tabs.PinnedCount(), 3);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(tabs.Tab(i).Pinned);
            EXPECT_EQ(tabs.Tab(i).Text, stored[size_t(i)].FileName);
            // A restored tab carries the file and destination it is to load. The stored files hold
            // nothing but a PDF header line, which is enough because this test never needs their
            // pages.
            ASSERT_TRUE(tabs.Tab(i).ToLoad);
            EXPECT_EQ(tabs.Tab(i).ToLoad->FileName, stored[size_t(i)].FileName);
            EXPECT_EQ(tabs.Bar()->tabToolTip(i), stored[size_t(i)].FileName);
        }
        EXPECT_EQ(tabs.Bar()->tabText(0), QStringLiteral("a|b.pdf"));
        // The stored "2 /Fit" has been parsed by now: Kind is 1 for this tab, while the first tab,
        // which has no stored destination, keeps Kind 0.
        EXPECT_EQ(tabs.Tab(1).ToLoad->Destination.Kind, 1);
        EXPECT_EQ(tabs.Tab(1).ToLoad->Destination.ViewKind, 2);
        EXPECT_EQ(tabs.Tab(0).ToLoad->Destination.Kind, 0);
        EXPECT_FALSE(tabs.Tab(3).Pinned);
        EXPECT_FALSE(tabs.Tab(3).HasObject());
        EXPECT_EQ(tabs.Bar()->tabText(3), QStringLiteral("New tab"));
        // The form starts on the empty tab behind the pinned ones, not on a restored file.
        EXPECT_EQ(tabs.ActiveIndex(), 3);
    }
    // The form is gone at this point, so this reads what it left in the store. The raw values are
    // then checked one by one, because equal lists alone would not show a leftover str4 beyond the
    // end of the list.
    EXPECT_EQ(TReaderSettings::ReadPinned(), stored);
    TRegistry registry(false);
    ASSERT_TRUE(registry.OpenKeyReadOnly(TReaderSettings::PinnedKey()));
    EXPECT_EQ(registry.ReadBinaryData(QStringLiteral("str0")), barred.toUtf8());
    // An empty destination is stored by leaving the value out, not by writing an empty one.
    EXPECT_FALSE(registry.ValueExists(QStringLiteral("dest0")));
    EXPECT_EQ(registry.ReadBinaryData(QStringLiteral("dest1")), QByteArray("2 /Fit"));
    EXPECT_FALSE(registry.ValueExists(QStringLiteral("str3")));
    EXPECT_FALSE(registry.ValueExists(QStringLiteral("str4")));
}

// Works on a bare tab strip without a form, so only the strip's own ordering and closing rules are
// under test.
TEST(ReaderFormPinnedTabs, PinnedTabsStayFirstByTheirFlag)
{
    test::ensureReaderApplication();
    TDocumentTabStrip strip;
    for (const char* name : {"/d/a.pdf", "/d/!b.pdf", "/d/c.pdf", "/d/d.pdf"})
        strip.AddTab(QString::fromUtf8(name));
    // Writes the strip as text: the first two characters of each caption, with a star behind
    // pinned tabs. The four tabs start as "a. !b c. d.", and a pinned c.pdf reads "c.*".
    auto order = [&] {
        QString text;
        for (int i = 0; i < strip.Count(); ++i)
            text += strip.Bar()->tabText(i).left(2) + (strip.Tab(i).Pinned ? QStringLiteral("* ") : QStringLiteral(" "));
        return text.trimmed();
    };
    struct Step {
        int index;
        bool pin;
        int newIndex;
        const char* after;
    };
    // Each step works on the order the previous one left. In the first, c.pdf at index 2 is pinned
    // while nothing else is, so it lands at 0. In the fourth, c.pdf at 0 is unpinned while d.pdf
    // stays pinned, so it lands at 1, just behind the pinned run. SetPinned returns where the tab
    // ended up.
    const Step steps[] = {
        {2, true, 0, "c.* a. !b d."},   // pinned tabs move to the end of the pinned run
        {3, true, 1, "c.* d.* a. !b"},
        {1, true, 1, "c.* d.* a. !b"},  // already pinned: nothing moves
        {0, false, 1, "d.* c. a. !b"},  // unpinned tabs move to the start of the rest
        {3, true, 1, "d.* !b* c. a."},  // a "!" in a name is no marker
        {1, false, 1, "d.* !b c. a."},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.after);
        EXPECT_EQ(strip.SetPinned(step.index, step.pin), step.newIndex);
        EXPECT_EQ(order(), QString::fromUtf8(step.after));
        // The expected count is taken from the stars in the text: "c.* d.* a. !b" gives 2.
        EXPECT_EQ(strip.PinnedCount(), QString::fromUtf8(step.after).count(u'*'));
    }
    // Captions are file names; hints the full path; the strip's tab count
    // follows its records.
    EXPECT_EQ(strip.Bar()->count(), strip.Count());
    EXPECT_EQ(strip.Bar()->tabToolTip(1), QStringLiteral("/d/!b.pdf"));
    bool asked = false;
    // The strip asks this handler before it removes a tab, and the handler answers through
    // canClose. It recognises a.pdf by its full path, because indexes shift as tabs close.
    strip.OnCloseQuery = [&](int index, bool& canClose) {
        asked = true;
        canClose = strip.Tab(index).Text != QStringLiteral("/d/a.pdf");
    };
    emit strip.Bar()->tabCloseRequested(3);  // a.pdf: refused
    EXPECT_TRUE(asked);
    EXPECT_EQ(strip.Count(), 4);
    // The order is d, !b, c, a, so this closes c.pdf, which the handler allows. The refused a.pdf
    // then moves from index 3 to 2, where the last check finds it.
    emit strip.Bar()->tabCloseRequested(2);
    EXPECT_EQ(strip.Count(), 3);
    EXPECT_EQ(strip.Bar()->count(), 3);
    EXPECT_EQ(strip.Tab(2).Text, QStringLiteral("/d/a.pdf"));
}

// An older value holds file and destination in one string joined by "|", a character that may also
// be part of a file name. Which files exist on disk decides how the value is read, so the files
// made here are part of the test's input.
TEST(ReaderFormPinnedTabs, OldValuesSplitOnlyWhereTheFilesSayThereIsADestination)
{
    const QString barred = writeFile(QStringLiteral("old|name.pdf"), "%PDF-1.4\n");
    const QString plain = writeFile(QStringLiteral("plain.pdf"), "%PDF-1.4\n");
    // Never created. It looks like a file with a destination, but neither the whole string nor the
    // part before the bar exists, so nothing supports a split.
    const QString gone = QDir(test::testTempDir()).filePath(QStringLiteral("gone|2 /Fit"));
    struct Case {
        QString stored;
        TPinnedTab read;
    };
    // For "old|name.pdf|1 /Fit" no file has the whole name, but the part before the last bar is a
    // real file, so the value splits there and the bar inside the name survives. For
    // "old|name.pdf" alone the whole string is a file, and it stays in one piece.
    const Case cases[] = {
        {barred, {barred, {}}},                                           // an existing name with "|"
        {plain + QStringLiteral("|3 /FitH 500"), {plain, QStringLiteral("3 /FitH 500")}},
        {barred + QStringLiteral("|1 /Fit"), {barred, QStringLiteral("1 /Fit")}},  // the last "|"
        {gone, {gone, {}}},                                               // nothing exists: whole
        {plain, {plain, {}}},
    };
    // From the older key, read when the reader's own key does not exist.
    clearReaderSettings();
    {
        TRegistry registry(true);
        ASSERT_TRUE(registry.OpenKey(QStringLiteral("\\Software\\PDFTessivo\\Options"), true));
        for (size_t i = 0; i < std::size(cases); ++i)
            registry.WriteBinaryData(QStringLiteral("str%1").arg(i), cases[i].stored.toUtf8());
    }
    std::vector<TPinnedTab> expected;
    for (const Case& c : cases)
        expected.push_back(c.read);
    // Read once before any form exists, so the conversion of the older values is checked apart
    // from the form's own reading and writing.
    EXPECT_EQ(TReaderSettings::ReadPinned(), expected);
    {
        TFormHost host(false, false);
        ASSERT_EQ(host.Form->DocumentTabs->PinnedCount(), int(std::size(cases)));
        // The second case again, now seen through the form: the tab's file name has lost its
        // destination part.
        EXPECT_EQ(host.Form->DocumentTabs->Tab(1).ToLoad->FileName, plain);
    }
    // Written back under the reader's own key, which then wins.
    EXPECT_EQ(TReaderSettings::ReadPinned(), expected);
    // Confirms that the list just read now lives under the reader's own key. Without this check,
    // the equal result above could still have come from the older values.
    TRegistry registry(false);
    EXPECT_TRUE(registry.KeyExists(TReaderSettings::PinnedKey()));
    // Cleared at the end as well, so that these pinned entries do not turn up as tabs in a form
    // made by a later test.
    clearReaderSettings();
}

TEST(ReaderFormRescale, ToolbarFollowsTheDensityAndTheSidePanelRemembersItsWidth)
{
    clearReaderSettings();
    TFormHost host(false, false, QSize(900, 640));
    TDocumentReaderForm& form = *host.Form;
    // The sizes do not simply follow the factor. At 120 dpi they are those of 96 dpi, and at 144
    // dpi the button height is 26 where 22 times 1.5 would give 33. RescaleFactor() still reports
    // the exact factor in each case.
    struct Density {
        int dpi;
        double factor;
        int buttonHeight, buttonWidth, barHeight;
    };
    for (const Density& d : {Density{96, 1.0, 22, 23, 29}, Density{120, 1.25, 22, 23, 29},
                             Density{144, 1.5, 26, 26, 34}}) {
        SCOPED_TRACE(d.dpi);
        form.Rescale(d.factor, d.dpi, d.dpi);
        EXPECT_EQ(form.ToolBar1->property("ButtonHeight").toInt(), d.buttonHeight);
        EXPECT_EQ(form.ToolBar1->property("ButtonWidth").toInt(), d.buttonWidth);
        EXPECT_EQ(form.ApplicationSideContractExpandToolButton->size(), QSize(d.buttonWidth, d.buttonHeight));
        EXPECT_EQ(form.ToolBar1->height(), d.barHeight);
        EXPECT_EQ(form.DocumentTabs->height(), d.barHeight);
        EXPECT_DOUBLE_EQ(form.RescaleFactor(), d.factor);
    }

    // Collapsing remembers at least a third of the form, at most 200,
    // never less than the panel had.
    ASSERT_EQ(form.width(), 900);
    // Brings the panel up without a document, which is enough for testing its width and its
    // button.
    form.ShowSidePanel(true);
    EXPECT_TRUE(form.ApplicationSideContractExpandToolButton->isEnabled());
    // With the form 900 wide a third is 300, which the limit cuts to 200. A panel of 150 is
    // therefore remembered as 200, while one of 250 is already wider than that and keeps its 250.
    for (const auto& [before, after] : {std::pair{150, 200}, std::pair{250, 250}}) {
        SCOPED_TRACE(before);
        form.LeftPanelPageControl->setFixedWidth(before);
        // The resize handler is called directly, so the check does not depend on a resize event
        // being delivered first.
        form.LeftPanelPageControlResize();
        EXPECT_FALSE(form.BookmarksToolbarPanel->isHidden());
        // The same click handler works both ways. This first call collapses the panel to width 0
        // and remembers a width; the second one below restores that width. The picture changes
        // along with it, 16 while collapsed and 17 while open.
        form.ApplicationSideContractExpandToolButtonClick();
        EXPECT_EQ(form.LeftPanelPageControl->width(), 0);
        EXPECT_EQ(form.RememberedSidePanelWidth(), after);
        EXPECT_TRUE(form.BookmarksToolbarPanel->isHidden());
        EXPECT_EQ(form.ApplicationSideContractExpandToolButton->property("ImageIndex").toInt(), 16);
        form.ApplicationSideContractExpandToolButtonClick();
        EXPECT_EQ(form.LeftPanelPageControl->width(), after);
        EXPECT_EQ(form.ApplicationSideContractExpandToolButton->property("ImageIndex").toInt(), 17);
    }
    // Hiding the panel also disables its button, so it cannot be expanded while there is nothing
    // to show in it.
    form.ShowSidePanel(false);
    EXPECT_FALSE(form.ApplicationSideContractExpandToolButton->isEnabled());
    EXPECT_TRUE(form.LeftPanelsPanel->isHidden());
}

// Every tool button of the bar shows a picture and no caption, its caption
// being its tooltip, at each density; our own pictures draw at any size,
// greyed when disabled, and no two tools share one.
TEST(ReaderFormToolbar, ToolButtonsArePicturesWithTheirCaptionAsTooltip)
{
    clearReaderSettings();
    TFormHost host(false, false, QSize(900, 640));
    TDocumentReaderForm& form = *host.Form;
    // Both densities run on the same form, so the second pass also shows that icons are renewed by
    // a rescale and not only when the form is built.
    for (const int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        form.Rescale(dpi / 96.0, dpi, dpi);
        int shown = 0;
        for (QAction* action : form.ToolBar1->actions()) {
            // The cast gives null for separators and for other widgets on the bar, and those are
            // skipped. Hidden actions are skipped too, so the count below covers only what a user
            // sees.
            auto* button = qobject_cast<QToolButton*>(form.ToolBar1->widgetForAction(action));
            if (!action->isVisible() || !button)
                continue;
            // A button the toolbar made for an action is named by that action, while a button
            // added as a widget has a name of its own. The name is used only to tell which button
            // failed.
            const QString name = button->defaultAction() ? button->defaultAction()->objectName() : button->objectName();
            SCOPED_TRACE(name.toStdString());
            ++shown;
            EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
            EXPECT_TRUE(button->autoRaise());
            EXPECT_FALSE(button->toolTip().trimmed().isEmpty());
            EXPECT_TRUE(IconDrawsAt(button->icon(), button->iconSize()));
            // The picture fits the button it is drawn in.
            EXPECT_LE(button->iconSize().width(), button->width());
            EXPECT_LE(button->iconSize().height(), button->height());
        }
        // The side panel, open, save as, favourites, the three fits, the
        // multi-page drop-down, the turn drop-down, snapshot, the magnifier
        // and the two search steps.
        EXPECT_EQ(shown, 13);
    }

    const TReaderTool tools[] = {TReaderTool::SidePanel, TReaderTool::Open,         TReaderTool::SaveAs,
                                 TReaderTool::Favourites, TReaderTool::FitPage,     TReaderTool::TwoPages,
                                 TReaderTool::Tiles,     TReaderTool::RotateCCW,    TReaderTool::RotateCW,
                                 TReaderTool::PreviousResult, TReaderTool::NextResult};
    // Holds the pictures drawn so far. Each new one is compared with all earlier ones, so every
    // pair of tools is compared once. All are taken at 24 by 24, since images of different size
    // would differ whatever they show.
    std::vector<QImage> pictures;
    for (const TReaderTool tool : tools) {
        SCOPED_TRACE(int(tool));
        const QIcon icon = DrawnReaderToolIcon(tool);
        for (const int side : {16, 24, 48})
            EXPECT_TRUE(IconDrawsAt(icon, QSize(side, side))) << side;
        const QImage normal = icon.pixmap(QSize(24, 24)).toImage();
        EXPECT_NE(normal, icon.pixmap(QSize(24, 24), QIcon::Disabled).toImage()) << "disabled looks alike";
        for (const QImage& other : pictures)
            EXPECT_NE(normal, other) << "two tools share a picture";
        pictures.push_back(normal);
    }
}

// A form in its window as the program's first start makes it: nothing shown
// yet and no event served; the test shows it and opens its files at once.
struct TFirstStart {
    // The preparation runs as the initializer of the first member. Members are initialised in the
    // order they are declared, so Prepared has to stay above Window; otherwise the widget would be
    // constructed before the application.
    TFirstStart() : Prepared(prepare())
    {
        Window.resize(900, 640);
        Form = new TDocumentReaderForm(&Window, false, false);
        Form->resize(900, 640);
    }
    // Runs before the Window member is destroyed, so the form is deleted once, here, and not again
    // as a child of the window.
    ~TFirstStart() { delete Form; }
    // The return value says nothing about success; it only gives the member something to be
    // initialised with.
    static bool prepare()
    {
        clearReaderSettings();
        test::ensureReaderApplication();
        RegisterPdfDocumentHandler();
        return true;
    }
    bool Prepared;  // before the window: the application exists first
    QWidget Window;
    TDocumentReaderForm* Form = nullptr;
};

TEST(ReaderFormRescale, APageOpenedWithTheWindowKeepsItsSizeThroughTheRescaleThatFollowsTheShow)
{
    TESSIVO_REQUIRE_CORPUS();
    TFirstStart start;
    // No event may be served between this line and the open below, because the case under test is
    // a file opened before the rescale posted by the show has run.
    TDocumentReaderForm* form = start.Form;
    // As the program opens its files: shown, then opened before any event.
    start.Window.show();
    ASSERT_TRUE(form->OpenFile(QDir(test::qpdfCorpusDir()).filePath(QStringLiteral("11-pages.pdf")), true, true, false));
    // Taken before the posted rescale has run, to be compared with the view once everything is
    // done.
    const QSize opened = form->Reader()->viewport()->size();
    // A loaded document is not enough here. The view must list visible pages, have none pending,
    // and the handler's work must be settled; otherwise the sizes below could belong to a
    // rendering that is about to be replaced.
    ASSERT_TRUE(test::serveUntil([&] {
        TDocumentRenderHandler* handler = form->Documents().CurrentHandler();
        return handler && handler->Loaded && form->Reader()->Document() == handler && form->Reader()->VisibleCount() > 0 &&
               form->Reader()->PendingPages().empty() && handler->WorkSettled();
    }));
    // The rescale posted by the show has run: the bars kept their heights,
    // so the view kept its height (the document's scroll bar takes only
    // width), and its page was drawn at its final size.
    EXPECT_EQ(form->ToolBar1->height(), 29);
    EXPECT_EQ(form->DocumentTabs->height(), 29);
    EXPECT_EQ(form->Reader()->viewport()->height(), opened.height());
    auto* page = form->Documents().CurrentHandler()->GetPage(form->Reader()->ListedPages().front())->GetObject();
    // Had the page been drawn for an earlier layout and then merely stretched, its rendering size
    // would differ from the rectangle it now has on screen.
    EXPECT_EQ(page->RenderingSize(), form->Reader()->PageLayout(page->Index).ScreenRect.size());
}

TEST(ReaderFormTabs, AFilesTabLooksUpItsPictureAfterItsDocumentStartedOpening)
{
    TESSIVO_REQUIRE_CORPUS();
    TFirstStart start;
    TDocumentReaderForm* form = start.Form;
    // Whether the document had started opening when the tab's file-type
    // picture (a look-up in the icon theme) was asked for.
    int asked = 0;
    bool openingFirst = false;
    // The form's own look-up is kept and called from the replacement, so the tab still gets its
    // picture while the test only listens in.
    const auto picture = form->DocumentTabs->OnGetImage;
    form->DocumentTabs->OnGetImage = [&](int index) {
        // Only the first request is judged. The opening counts as started if a task is still
        // pending or if the document is already loaded, because a quick opening may have finished
        // by then.
        if (asked++ == 0) {
            const TDocumentRenderHandler* handler = form->Documents().CurrentHandler();
            openingFirst = form->Documents().PendingOpenTask() != nullptr || (handler && handler->Loaded);
        }
        return picture(index);
    };
    // As the program's first start: shown, and the file put into a tab of its
    // own before any event.
    start.Window.show();
    QStringList files{QDir(test::qpdfCorpusDir()).filePath(QStringLiteral("11-pages.pdf"))};
    // The list is passed as a variable because OpenFiles takes the files it accepts out of it; an
    // empty list afterwards means the file was accepted.
    form->OpenFiles(files, false);
    EXPECT_TRUE(files.isEmpty());
    // No picture has been asked for when the call returns, so the look-up does not delay the
    // opening. It comes only once events are served.
    EXPECT_EQ(asked, 0);
    ASSERT_TRUE(test::serveUntil([&] { return asked > 0; }));
    EXPECT_TRUE(openingFirst);
    ASSERT_TRUE(test::serveUntil([&] { return form->Documents().PendingOpenTask() == nullptr; }));
    // The replacement refers to local variables that are destroyed before the form is. Putting the
    // original back keeps a late request during teardown from writing to variables that no longer
    // exist.
    form->DocumentTabs->OnGetImage = picture;
}

struct TOpenCase {
    QString file;
    bool ok = false;
};

// Waits for any of three outcomes: a password prompt, an error, or the document loaded and set in
// the view. Callers must check which one it was. It looks at the present state only, so a
// document, prompt or error left from an earlier opening would end the wait at once.
bool waitSettled(TDocumentReaderForm& form)
{
    return test::serveUntil([&] {
        TDocumentRenderHandler* handler = form.Documents().CurrentHandler();
        return form.PasswordPrompt() != nullptr || !form.LastOpenError().isEmpty() ||
               (handler && handler->Loaded && form.Reader()->Document() == handler);
    });
}

TEST(ReaderFormOpening, DocumentsOpenOrSayWhyNot)
{
    TESSIVO_REQUIRE_CORPUS();
    clearReaderSettings();
    const QDir corpus(test::qpdfCorpusDir());
    const QString good = corpus.filePath(QStringLiteral("11-pages.pdf"));
    const QString encrypted = corpus.filePath(QStringLiteral("20-pages.pdf"));
    const QString damaged = writeFile(QStringLiteral("damaged.pdf"), "%PDF-1.4\n1 0 obj << /Type /Catalog\nnonsense");
    const QString unknown = writeFile(QStringLiteral("notes.xyz"), "text");
    TFormHost host(false, false, QSize(800, 600));
    TDocumentReaderForm& form = *host.Form;

    // A PDF: shown, named in its tab, the reader sheet and toolbar up.
    ASSERT_TRUE(form.OpenFile(good, true, false, false));
    ASSERT_TRUE(waitSettled(form));
    EXPECT_TRUE(form.LastOpenError().isEmpty());
    EXPECT_EQ(form.GetDocumentFileName(), good);
    // The file went into the empty tab the form started with. All later openings in this test
    // reuse that tab too, which the count of 1 at the end confirms.
    EXPECT_EQ(form.DocumentTabs->Tab(0).Text, good);
    EXPECT_EQ(form.DocumentTabs->Tab(0).Handler, form.Documents().CurrentHandler());
    EXPECT_EQ(form.DocumentTabs->Bar()->tabText(0), QStringLiteral("11-pages.pdf"));
    EXPECT_EQ(form.ReaderOrLoaderPageControl->currentWidget(), form.ReaderTabSheet);
    EXPECT_TRUE(form.ToolBar1->isVisible());
    EXPECT_TRUE(form.LeftPanelsPanel->isVisible());
    EXPECT_EQ(form.PageTotalsLabel->text(), QStringLiteral("1 / 11"));
    EXPECT_EQ(form.Reader()->PageCount(), 11);
    // The worker told the view it was reading the file.
    EXPECT_EQ(form.Reader()->LoadingText(), QStringLiteral("Loading"));

    // An encrypted PDF asks in the view: a wrong password asks again, the
    // right one opens it, and the prompt keeps nothing.
    ASSERT_TRUE(form.OpenFile(encrypted, true, false, false));
    ASSERT_TRUE(waitSettled(form));
    TPasswordPrompt* prompt = form.PasswordPrompt();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->FileLabel->text(), QStringLiteral("20-pages.pdf"));
    EXPECT_EQ(prompt->PasswordEdit->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_EQ(prompt->width(), form.ReaderTabSheet->width() - 10);
    // Kept so that the message after the wrong password can be seen to differ, without tying the
    // test to either wording.
    const QString firstMessage = prompt->MessageLabel->text();
    prompt->PasswordEdit->setText(QStringLiteral("wrong"));
    QTest::mouseClick(prompt->OKButton, Qt::LeftButton);
    // Checked right after the click and before any event is served: the field is emptied as the
    // password is handed over, not when the answer comes back.
    EXPECT_TRUE(prompt->PasswordEdit->text().isEmpty());
    // The prompt is fetched from the form again instead of through the older pointer, so the test
    // also holds if the form makes a new prompt. Being enabled is the sign that it takes another
    // answer.
    ASSERT_TRUE(test::serveUntil([&] { return form.PasswordPrompt() && form.PasswordPrompt()->isEnabled(); }));
    EXPECT_NE(form.PasswordPrompt()->MessageLabel->text(), firstMessage);
    // A wrong password counts as a further question, not as a failed opening.
    EXPECT_TRUE(form.LastOpenError().isEmpty());
    form.PasswordPrompt()->PasswordEdit->setText(test::corpusPassword(QStringLiteral("20-pages.pdf")));
    QTest::mouseClick(form.PasswordPrompt()->OKButton, Qt::LeftButton);
    // The prompt has to be gone before waitSettled is called, because that function would return
    // at once while a prompt is still up.
    ASSERT_TRUE(test::serveUntil([&] { return form.PasswordPrompt() == nullptr; }));
    ASSERT_TRUE(waitSettled(form));
    EXPECT_EQ(form.GetDocumentFileName(), encrypted);
    EXPECT_EQ(form.Reader()->PageCount(), 20);
    EXPECT_FALSE(form.OpenErrorLabel->isVisible());

    // A damaged PDF: the view names the file and the reason, and the tab
    // keeps its handler for the next open.
    ASSERT_TRUE(form.OpenFile(damaged, true, false, false));
    ASSERT_TRUE(waitSettled(form));
    // OpenFile returned true for this file, as the damage is found only after the opening has
    // started. The reason therefore appears in LastOpenError() and not in the return value.
    EXPECT_FALSE(form.LastOpenError().isEmpty());
    EXPECT_TRUE(form.OpenErrorLabel->isVisible());
    EXPECT_TRUE(form.OpenErrorLabel->text().contains(QStringLiteral("damaged.pdf")));
    EXPECT_TRUE(form.OpenErrorLabel->text().contains(form.LastOpenError()));
    EXPECT_EQ(form.Reader()->Document(), nullptr);
    EXPECT_NE(form.DocumentTabs->Tab(0).Handler, nullptr);
    EXPECT_TRUE(form.GetDocumentFileName().isEmpty());

    // A type no handler reads is refused before anything changes.
    EXPECT_FALSE(form.OpenFile(unknown, true, false, false));
    // No wait is needed: the refusal is known when the call returns, and the message names the
    // file type.
    EXPECT_TRUE(form.LastOpenError().contains(QStringLiteral(".xyz")));

    // The same tab opens a good file again after the failure.
    ASSERT_TRUE(form.OpenFile(good, true, false, false));
    ASSERT_TRUE(waitSettled(form));
    EXPECT_EQ(form.GetDocumentFileName(), good);
    EXPECT_FALSE(form.OpenErrorLabel->isVisible());
    EXPECT_EQ(form.DocumentTabs->Count(), 1);
}

TEST(ReaderFormOpening, PreviewOpensFromAStreamAndAsksNoQuestions)
{
    TESSIVO_REQUIRE_CORPUS();
    const QString good = QDir(test::qpdfCorpusDir()).filePath(QStringLiteral("11-pages.pdf"));
    TFormHost host(true, false, QSize(600, 500));
    TDocumentReaderForm& form = *host.Form;
    ASSERT_TRUE(form.OpenFile(good, true, false, false));
    ASSERT_TRUE(waitSettled(form));
    TDocumentRenderHandler* handler = form.Documents().CurrentHandler();
    ASSERT_NE(handler, nullptr);
    EXPECT_TRUE(handler->Stream) << "a preview reads the PDF from a shared stream";
    EXPECT_EQ(form.Reader()->PageCount(), 11);
    // The document is open although the preview has no tab to hold it, so code that goes through
    // the tabs must cope with an empty strip.
    EXPECT_EQ(form.DocumentTabs->Count(), 0);
    EXPECT_FALSE(form.LeftPanelsPanel->isVisible());
    EXPECT_EQ(form.ReaderOrLoaderPageControl->currentWidget(), form.ReaderTabSheet);

    // The preview pane's own stream.
    platform::com::ComPtr<IStream> stream;
    ASSERT_TRUE(SUCCEEDED(DynSHCreateStreamOnFileEx(good, STGM_READ, 0, false, nullptr, stream.put())));
    // Closes the document opened from the file first. Otherwise the wait below could be satisfied
    // by that one before the stream has been read.
    form.CloseDocument(true);
    form.OpenStream(stream, true);
    // The same condition as in waitSettled but without the password prompt, so a preview that
    // stopped to ask for something would fail here instead of passing as settled.
    ASSERT_TRUE(test::serveUntil([&] {
        TDocumentRenderHandler* h = form.Documents().CurrentHandler();
        return !form.LastOpenError().isEmpty() || (h && h->Loaded && form.Reader()->Document() == h);
    }));
    EXPECT_TRUE(form.LastOpenError().isEmpty());
    EXPECT_EQ(form.Reader()->PageCount(), 11);
}

} // namespace

TEST(ReaderFormLists, OpenedFilesGoOnTheSharedRecentListThatTheFirstViewSaves)
{
    TESSIVO_REQUIRE_CORPUS();
    clearReaderSettings();
    // The recent list has a key of its own that clearReaderSettings does not touch, and the later
    // check that nothing is saved too early relies on that key being absent.
    TRegistry(true).DeleteKey(TMRUDocumentsList::DefaultKey());
    const QString library = QDir(test::testTempDir()).filePath(QStringLiteral("Library.dat"));
    // The lists are shared by every form in the process, so entries from earlier tests are
    // dropped, and the library is pointed at a file in the test directory before any form can load
    // or save it.
    TReaderLists::Shared().Reset();
    TReaderLists::Shared().SetLibraryFileName(library);
    const QDir corpus(test::qpdfCorpusDir());
    const QString good = corpus.filePath(QStringLiteral("11-pages.pdf"));
    const QString encrypted = corpus.filePath(QStringLiteral("20-pages.pdf"));
    // A minimal one-page PDF written by hand. It gives the second window a file of its own, so the
    // order of the recent list shows that both windows feed the same list.
    const QString other = writeFile(QStringLiteral("other.pdf"),
                                    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                                    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                                    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
                                    "trailer<</Root 1 0 R>>\n%%EOF\n");
    const QString temporary = QDir(test::testTempDir()).filePath(QStringLiteral("temporary copy.pdf"));
    ASSERT_TRUE(QFile::copy(good, temporary));
    {
        TFormHost host(false, false, QSize(800, 600));
        // Held by pointer so that it can be destroyed while the first view is still open. The
        // order in which the two views close is what decides when the lists are saved.
        auto second = std::make_unique<TFormHost>(false, true, QSize(400, 300));
        ASSERT_TRUE(host.Form->OpenFile(temporary, true, false, true)); // deleted on close: not listed
        ASSERT_TRUE(waitSettled(*host.Form));
        ASSERT_TRUE(host.Form->OpenFile(good, true, false, false));
        ASSERT_TRUE(waitSettled(*host.Form));
        ASSERT_TRUE(second->Form->OpenFile(other, true, false, false));
        ASSERT_TRUE(waitSettled(*second->Form));
        // A document still waiting for its password has not opened: not listed.
        ASSERT_TRUE(second->Form->OpenFile(encrypted, true, false, false));
        ASSERT_TRUE(waitSettled(*second->Form));
        ASSERT_NE(second->Form->PasswordPrompt(), nullptr);
        // Four files were opened but two count, the newest first: other.pdf at 0 and 11-pages.pdf
        // at 1. The temporary copy and the document still waiting for its password are left out.
        ASSERT_EQ(TReaderLists::Shared().Recent().Count(), 2);
        EXPECT_EQ(TReaderLists::Shared().Recent().FileName(0), other);
        EXPECT_EQ(TReaderLists::Shared().Recent().FileName(1), good);
        // The item's name is the file with "?3" behind it, while the file itself and the action
        // are set separately. The saved library is searched by that full name further down.
        TFavoriteItem* favourite = TReaderLists::Shared().Favorites().NewItem(nullptr, good + QStringLiteral("?3"));
        favourite->SetFileName(good);
        favourite->SetOpenAction(QStringLiteral("3 /Fit"));
        // The second view goes first and saves nothing.
        second.reset();
        // The first view is still alive here, so both stores must be untouched. They are written
        // when it goes at the end of this scope.
        EXPECT_FALSE(TRegistry(false).KeyExists(TMRUDocumentsList::DefaultKey()));
        EXPECT_FALSE(QFile::exists(library));
    }
    TRegistry store(false);
    ASSERT_TRUE(store.OpenKeyReadOnly(TMRUDocumentsList::DefaultKey()));
    EXPECT_EQ(store.ReadString(QStringLiteral("F0")), other);
    EXPECT_EQ(store.ReadString(QStringLiteral("F1")), good);
    EXPECT_FALSE(store.ValueExists(QStringLiteral("F2")));
    // A fresh tree loaded from the file, so the favourite found in it was really saved and is not
    // the one still held in memory.
    TFavoritesTree saved;
    ASSERT_EQ(saved.LoadFavorites(library, QStringLiteral("Bookmarks")).State, TLibraryLoad::Loaded);
    ASSERT_NE(saved.FindItem(good + QStringLiteral("?3")), nullptr);
    EXPECT_FALSE(TReaderLists::Shared().HasRecent()); // freed with the first view
    // The shared lists outlive this test, so they must not keep pointing to its temporary library.
    TReaderLists::Shared().SetLibraryFileName(QString());
}

namespace {

// The reader form in the probe's window, driven by a drive file as a
// person would use it; the report's lines are read back by event.
struct TDrivenRun {
    // In the order of the report. Of() keeps that order, so index 0 is the first event of its kind
    // and index 1 the second.
    std::vector<QJsonObject> Events;
    test::ProcessResult Result;
    std::vector<QJsonObject> Of(const QString& name) const
    {
        std::vector<QJsonObject> found;
        for (const QJsonObject& e : Events)
            if (e.value(QStringLiteral("event")).toString() == name)
                found.push_back(e);
        return found;
    }
};

TDrivenRun driveReaderForm(const QString& mode, const QJsonArray& steps, const QStringList& env = {})
{
    // Numbers the files of each run within this process. A run that writes no report then reads as
    // empty instead of picking up the events of an earlier one.
    static int run = 0;
    const QDir dir(test::testTempDir());
    const QString drive = dir.filePath(QStringLiteral("drive%1.json").arg(run));
    const QString report = dir.filePath(QStringLiteral("report%1.jsonl").arg(run++));
    test::writeFileBytes(drive, QJsonDocument(steps).toJson());
    TDrivenRun r;
    // The probe is told where to find its steps and where to report through environment variables.
    // Variables given by the caller are added after these two.
    r.Result = test::runProcess(test::probePath(),
                                {QStringLiteral("reader-form"), QStringLiteral("--mode"), mode, QStringLiteral("--size"),
                                 QStringLiteral("1000x800")},
                                120000, {},
                                QStringList{QStringLiteral("TESSIVO_UI_DRIVE=") + drive,
                                            QStringLiteral("TESSIVO_UI_REPORT=") + report} + env);
    // The report holds one JSON object per line. Blank lines, such as the one after the last line
    // break, are skipped, so they do not become empty events.
    for (const QByteArray& line : test::readFileBytes(report).split('\n'))
        if (!line.trimmed().isEmpty())
            r.Events.push_back(QJsonDocument::fromJson(line).object());
    return r;
}

QJsonObject step(const char* key, const QJsonValue& value) { return {{QString::fromLatin1(key), value}}; }
// The count is a total over the whole run, not since the last step: a script that has waited for
// one "opened" waits for 2 to see the next. Each wait is limited to 60000 ms.
QJsonObject waitFor(const char* event, int count)
{
    return {{QStringLiteral("wait"), QString::fromLatin1(event)}, {QStringLiteral("count"), count},
            {QStringLiteral("ms"), 60000}};
}

TEST(ReaderFormWindow, OpensAsksForThePasswordSwitchesTabsAndRescales)
{
    TESSIVO_REQUIRE_CORPUS();
    const QDir corpus(test::qpdfCorpusDir());
    const QString good = corpus.filePath(QStringLiteral("11-pages.pdf"));
    const QString encrypted = corpus.filePath(QStringLiteral("20-pages.pdf"));
    // The first page is rendered before the second file opens, so its event is the first of its
    // kind. Going back to tab 0 before the dump lets the state show that the current file follows
    // the tab and not the last opening.
    const TDrivenRun r = driveReaderForm(
        QStringLiteral("main"),
        {step("open", QJsonArray{good}), waitFor("opened", 1), waitFor("rendered", 1),
         step("open", QJsonArray{encrypted}), waitFor("password", 1), step("password", QStringLiteral("wrong")),
         waitFor("password", 2), step("password", test::corpusPassword(QStringLiteral("20-pages.pdf"))),
         waitFor("opened", 2), step("tab", 0), step("rescale", 144), step("dump", true), step("close", true)});
    ASSERT_EQ(r.Result.exitCode, 0) << r.Result.err.toStdString();
    EXPECT_TRUE(r.Of(QStringLiteral("timeout")).empty());
    // The records also went to standard output.
    EXPECT_TRUE(r.Result.out.contains("\"event\":\"opened\""));
    ASSERT_FALSE(r.Of(QStringLiteral("shown")).empty());
    EXPECT_EQ(r.Of(QStringLiteral("shown")).front().value(QStringLiteral("window")).toString(),
              QStringLiteral("ReaderForm"));

    const auto opened = r.Of(QStringLiteral("opened"));
    ASSERT_EQ(opened.size(), 2u);
    struct Expect {
        QString file;
        int tab, pages;
    };
    // The second file gets tab 1 because the first tab already holds a document. The encrypted
    // file appears here with its page count only after the right password.
    const Expect expected[] = {{good, 0, 11}, {encrypted, 1, 20}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(opened[i].value(QStringLiteral("ok")).toBool());
        EXPECT_EQ(opened[i].value(QStringLiteral("file")).toString(), expected[i].file);
        EXPECT_EQ(opened[i].value(QStringLiteral("tab")).toInt(), expected[i].tab);
        EXPECT_EQ(opened[i].value(QStringLiteral("pages")).toInt(), expected[i].pages);
        EXPECT_EQ(opened[i].value(QStringLiteral("kind")).toString(), QStringLiteral("pdf"));
    }
    // The first page drawn sharp inside the view, at fit-page.
    const auto rendered = r.Of(QStringLiteral("rendered"));
    ASSERT_FALSE(rendered.empty());
    const QJsonArray rects = rendered.front().value(QStringLiteral("rects")).toArray();
    ASSERT_EQ(rects.size(), 1);
    const QJsonArray rect = rects[0].toArray();
    // The rectangle is given as left, top, right and bottom, so these differences are its width
    // and height. The limit of 800 below is the window height passed to the probe.
    EXPECT_GT(rect[2].toInt() - rect[0].toInt(), 100);
    EXPECT_GT(rect[3].toInt() - rect[1].toInt(), 100);
    EXPECT_LE(rect[3].toInt(), 800);
    // The wrong password asked again; the password never shows.
    const auto asked = r.Of(QStringLiteral("password"));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_FALSE(asked[0].value(QStringLiteral("again")).toBool());
    EXPECT_TRUE(asked[1].value(QStringLiteral("again")).toBool());
    // Goes through every record of the run, not just the password events, since a typed text could
    // also surface in a state dump or an error.
    for (const QJsonObject& e : r.Events)
        EXPECT_FALSE(QJsonDocument(e).toJson().contains("\"user\""));

    const auto states = r.Of(QStringLiteral("state"));
    ASSERT_EQ(states.size(), 1u);
    const QJsonObject controls = states[0].value(QStringLiteral("controls")).toObject();
    const QJsonObject tabs = controls.value(QStringLiteral("DocumentTabs")).toObject();
    EXPECT_EQ(tabs.value(QStringLiteral("items")).toArray(), (QJsonArray{good, encrypted}));
    EXPECT_EQ(tabs.value(QStringLiteral("index")).toInt(), 0);
    EXPECT_EQ(tabs.value(QStringLiteral("pinned")).toInt(), 0);
    EXPECT_EQ(controls.value(QStringLiteral("ReaderOrLoaderPageControl")).toObject().value(QStringLiteral("page")),
              QStringLiteral("ReaderTabSheet"));
    // The file of the tab that was switched back to, although the other document was opened later.
    EXPECT_EQ(states[0].value(QStringLiteral("file")).toString(), good);
}

TEST(ReaderFormWindow, RefusedFilesSayWhyAlsoWithoutTheEngine)
{
    TESSIVO_REQUIRE_CORPUS();
    const QString pdf = QDir(test::qpdfCorpusDir()).filePath(QStringLiteral("11-pages.pdf"));
    const QString unknown = writeFile(QStringLiteral("notes.xyz"), "text");
    // A path that does not exist, handed to the probe as its engine. It is also what the error is
    // searched for, which shows that the failure came from loading this very library.
    const QString missing = QDir(test::testTempDir()).filePath(QStringLiteral("no-engine/libpdfium.so"));
    const TDrivenRun r = driveReaderForm(QStringLiteral("preview"),
                                         {step("open", QJsonArray{pdf, unknown}), waitFor("opened", 2),
                                          step("close", true)},
                                         {QStringLiteral("TESSIVO_PDFENGINE=") + missing});
    // Files that cannot be opened are reported as events and do not make the probe itself fail.
    ASSERT_EQ(r.Result.exitCode, 0) << r.Result.err.toStdString();
    const auto opened = r.Of(QStringLiteral("opened"));
    ASSERT_EQ(opened.size(), 2u);
    for (const QJsonObject& e : opened)
        EXPECT_FALSE(e.value(QStringLiteral("ok")).toBool());
    // The engine's own load error, not "no viewer".
    EXPECT_TRUE(opened[0].value(QStringLiteral("error")).toString().contains(missing))
        << opened[0].value(QStringLiteral("error")).toString().toStdString();
    // The type is refused with its own message even though the engine is missing too, so the
    // second file is not blamed on the engine.
    EXPECT_EQ(opened[1].value(QStringLiteral("error")).toString(), QStringLiteral("No viewer for files of type .xyz"));
    // A preview asks nobody.
    EXPECT_TRUE(r.Of(QStringLiteral("message")).empty());
}

} // namespace

namespace {

// A one-page PDF whose page draws paths one stroke at a time: a rendering
// that takes long, for closing under it.
QString heavyPagePdf(int paths)
{
    QByteArray content;
    // The longest line, "599 779 m 611 791 l S" with its line break, takes 22 bytes, so 24 for
    // each path is enough and the buffer does not have to grow while it is filled.
    content.reserve(paths * 24);
    // Each path is a single line stroked on its own; path 1 reads "1 1 m 7 13 l S". The remainders
    // keep the coordinates below 612 and 792 and spread the lines over the page.
    for (int i = 0; i < paths; ++i)
        content += QByteArray::number(i % 600) + ' ' + QByteArray::number(i % 780) + " m " +
                   QByteArray::number((i * 7) % 612) + ' ' + QByteArray::number((i * 13) % 792) + " l S\n";
    return writeFile(QStringLiteral("heavy.pdf"), test::onePagePdf(content));
}

TEST(ReaderFormTeardown, ClosingWhileAHeavyPageRendersEndsEveryThreadFirst)
{
    const QString heavy = heavyPagePdf(200000);
    TFormHost host(false, false, QSize(800, 600));
    TDocumentReaderForm& form = *host.Form;
    ASSERT_TRUE(form.OpenFile(heavy, true, false, false));
    ASSERT_TRUE(waitSettled(form));
    // waitSettled also returns on an error or a prompt, so this makes sure that it ended with the
    // document shown.
    ASSERT_TRUE(form.LastOpenError().isEmpty());
    TDocumentRenderHandler* handler = form.Documents().CurrentHandler();
    ASSERT_NE(handler, nullptr);
    // The page's rendering is under way on the worker.
    ASSERT_TRUE(test::serveUntil([&] { return handler->RunningTask() || handler->DoneCount() > 0; }));
    // A QPointer turns null when its object is destroyed, so it can still be asked about the view
    // after the form is gone, which a plain pointer could not.
    QPointer<TDocReader> view(form.Reader());
    host.Close();
    // The form went with its page view; the sanitizers check that no
    // rendering or notice reached either afterwards.
    EXPECT_TRUE(view.isNull());
    // Gives anything still queued for the deleted objects the chance to arrive while the test is
    // running, so that a late call shows up here and not in another test.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

} // namespace

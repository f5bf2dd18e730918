// The dynamic-text settings dialog and the outside-programs editor as a
// person uses them, under QTest: pages and their captions, live examples,
// "Set as default" following the settings' signature, the Bates edits'
// rules, the log folder, the embedded editor's list, edits, buttons and
// placeholder menus, and the function-scripts page. The examples under a
// German locale come from the probe's dialog command.

#include "stamps/ui/DynTextScripts.h"
#include "stamps/ui/DynamicTextSettingsForm.h"
#include "stamps/ui/ExternalApplicationsForm.h"

#include "TestSupport.h"
#include "UiTestSupport.h"

#include "core/time/DateTimeUtils.h"
#include "core/ui/Prompter.h"
#include "scripting/lists/ActiveScripts.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QGroupBox>
#include <QImage>
#include <QSet>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

using namespace tessivo;
using namespace tessivo::stamps;
using namespace tessivo::test;

namespace {

// Entries in the tagged form the editor stores. The first fills all four tags, the second leaves
// folder and parameters empty, so both shapes go through parsing, captions and the text handed
// back. The $ words must come through as plain text.
const QString kPages = "<Name>Pages</Name><app>/bin/echo</app><WorkDir>$AFDir</WorkDir><params>$PageNum</params>";
const QString kDate = "<Name>Date</Name><app>/bin/date</app><WorkDir></WorkDir><params></params>";

// Every test starts from a new dialog that has been built but not shown. Tests that depend on
// showing, focus or real visibility call show() themselves.
class DynTextDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is built, so this comes before
        // the form.
        ensureApplication();
        form = std::make_unique<TDynamicTextSettingsForm>(nullptr);
    }
    void show()
    {
        form->show();
        // A failed ASSERT leaves only the function it stands in, so a test that calls this helper
        // carries on after the failure is recorded.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    // isVisibleTo asks whether the button would show if the form did, so the answer also holds
    // before the form is shown, when isVisible would be false for any child.
    bool defaultShown() const { return form->SetAsDefaultBtn->isVisibleTo(form.get()); }
    // Types into an edit as a person does (the edit had the focus).
    static void type(QLineEdit* edit, const QString& text)
    {
        // With the old text selected, the first key replaces it. The keys then arrive one by one,
        // so the edit's change handling also runs on the half-typed text, unlike a single setText.
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    std::unique_ptr<TDynamicTextSettingsForm> form;
};

// Formats the present moment with the library's own formatter, so the expected text follows the
// same locale rules as a picture shown in the dialog. The clock moves on between calls, so callers
// have to allow for a change of hour.
QString nowIn(const QString& picture)
{
    TDateTime dt = 0;
    SystemTimeToDateTime(SystemTimeFromQDateTime(QDateTime::currentDateTime()), dt);
    return FormatLocaleTime(picture, dt);
}

} // namespace

TEST_F(DynTextDialogs, PagesAreCaptionedByTheirListItemsAndTheEditorComesWithItsPage)
{
    // Listed in page order, because the loop pairs box i with list row i. Comparing the counts
    // first keeps item(i) from being null.
    const QList<QGroupBox*> boxes = {form->GroupBox1, form->GroupBox2, form->GroupBox3, form->GroupBox4,
                                     form->GroupBox5};
    ASSERT_EQ(form->ListBox1->count(), boxes.size());
    for (int i = 0; i < boxes.size(); ++i)
        EXPECT_EQ(boxes[i]->title(), form->ListBox1->item(i)->text());
    EXPECT_EQ(form->PageControl1->currentIndex(), 0);
    // The programs editor is built on demand. Until then the pointer is null, and asking for the
    // programs' text has to give an empty string instead of reaching through it.
    EXPECT_EQ(form->ExternalApps, nullptr);
    EXPECT_TRUE(form->GetExternalAppsText().isEmpty());

    form->ListBox1->setCurrentRow(1);
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet2);
    EXPECT_TRUE(form->ExampleStr->isVisibleTo(form.get()));
    // A list without a selection goes back to the page shown.
    form->ListBox1->setCurrentRow(-1);
    EXPECT_EQ(form->ListBox1->currentRow(), 1);
    EXPECT_EQ(form->PageControl1->currentIndex(), 1);

    // Filling the list opens the page; the list keeps its selection.
    form->SetExternalAppsText(kPages + "\r\n" + kDate + "\r\n");
    ASSERT_NE(form->ExternalApps, nullptr);
    // The page moves while the list stays on row 1, so the two differ here on purpose. That is
    // also why selecting the programs row further down is a real change of row.
    EXPECT_EQ(form->PageControl1->currentIndex(), kExternalAppsPage);
    EXPECT_EQ(form->ListBox1->currentRow(), 1);
    // Each entry ends with CR LF, the last one included, and the text comes back exactly as it
    // went in.
    EXPECT_EQ(form->GetExternalAppsText(), kPages + "\r\n" + kDate + "\r\n");
    TExternalApplicationsForm* apps = form->ExternalApps;
    EXPECT_EQ(apps->parentWidget(), form->GroupBox4);
    // Asked relative to the editor itself, so a false answer means these controls are hidden
    // inside it, whatever page the dialog is showing.
    EXPECT_FALSE(apps->Button5->isVisibleTo(apps));
    EXPECT_FALSE(apps->Button6->isVisibleTo(apps));
    EXPECT_FALSE(apps->Bevel1->isVisibleTo(apps));
    // The number in the caption counts from 1 while the index counts from 0: index 0 gives [X1],
    // index 1 gives [X2].
    EXPECT_EQ(apps->ItemCaption(0), "[X1] Pages");
    EXPECT_EQ(apps->ItemCaption(1), "[X2] Date");
    // Dynamic text offers the file's name and the page number only.
    const QList<QAction*> items = apps->ParamsPopupMenu->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), "Filename");
    EXPECT_EQ(items[0]->data().toInt(), 0);
    EXPECT_EQ(items[1]->text(), "Page number");
    // The action carries its placeholder's number in its data, apart from its place in the menu:
    // the second item holds 4, not 1. Code that handles a choice must read the data and not the
    // position.
    EXPECT_EQ(items[1]->data().toInt(), 4);
    form->ListBox1->setCurrentRow(kExternalAppsPage);
    EXPECT_FALSE(form->ExampleStr->isVisibleTo(form.get()));
    // Visited again, the page keeps its one editor.
    form->ListBox1->setCurrentRow(0);
    form->ListBox1->setCurrentRow(kExternalAppsPage);
    EXPECT_EQ(form->GroupBox4->findChildren<TExternalApplicationsForm*>().size(), 1);
}

TEST_F(DynTextDialogs, SetAsDefaultShowsWhileTheSettingsDifferFromThoseShown)
{
    // Both pictures are set before show(), because the settings present at showing become the
    // signature that later changes are compared with. Set afterwards, they would count as a change
    // and bring up the button.
    form->TimeFormat->setText("HH:mm");
    form->DateFormat->setText("yyyy-MM-dd");
    show();
    EXPECT_FALSE(defaultShown());
    EXPECT_EQ(form->DefaultsSignature, form->GetSettingsSignature());

    // A new time picture shows the time in it at once.
    const QString before = nowIn("yyyy HH");
    form->TimeFormat->setFocus();
    type(form->TimeFormat, "yyyy HH");
    const QString after = nowIn("yyyy HH");
    // The hour may turn between typing and checking. If the example was drawn at 13:59 and the
    // second sample taken at 14:00, only the first one matches, so either is accepted.
    EXPECT_TRUE(form->TimeFormatExample->text() == before || form->TimeFormatExample->text() == after);
    EXPECT_TRUE(defaultShown());
    // Typing the old picture again hides the button, so the test is whether the settings are equal
    // and not whether something was once touched.
    type(form->TimeFormat, "HH:mm");
    EXPECT_FALSE(defaultShown());

    // The rows share one form, so each undo must bring the signature back exactly or the next row
    // starts out wrong. The test never sets the start number 1 or the cleared log box beforehand;
    // those two undos rely on the form's own starting values.
    const struct {
        const char* what;
        std::function<void()> change, undo;
    } changes[] = {
        {"date", [&] { form->DateFormat->setText("dd.MM.yyyy"); }, [&] { form->DateFormat->setText("yyyy-MM-dd"); }},
        {"Bates example", [&] { form->BatesStartNumber->setText("7"); }, [&] { form->BatesStartNumber->setText("1"); }},
        {"log file", [&] { form->BatesCreateLogFile->setChecked(true); }, [&] { form->BatesCreateLogFile->setChecked(false); }},
        {"programs",
         [&] {
             // Setting even an empty text builds the editor, which must exist before the next
             // lines reach into it. Name and program are both filled because Add stays disabled
             // without them.
             form->SetExternalAppsText(QString());
             form->ExternalApps->ExternalAppName->setText("Date");
             form->ExternalApps->ExternalApp->setText("/bin/date");
             QTest::mouseClick(form->ExternalApps->ADDbtn, Qt::LeftButton);
         },
         [&] {
             // Deleting needs a selected row. The emptied list must give the same signature as a
             // dialog whose editor was never opened.
             form->ExternalApps->ListBox1->setCurrentRow(0);
             QTest::mouseClick(form->ExternalApps->DeleteBtn, Qt::LeftButton);
         }},
    };
    for (const auto& c : changes) {
        c.change();
        EXPECT_TRUE(defaultShown()) << c.what;
        c.undo();
        EXPECT_FALSE(defaultShown()) << c.what;
    }
    // The log box comes last in the signature, as 0 when cleared and -1 when checked. It is left
    // checked here so that the settings differ and the button is there to be clicked.
    EXPECT_TRUE(form->GetSettingsSignature().endsWith("0"));
    form->BatesCreateLogFile->setChecked(true);
    EXPECT_TRUE(form->GetSettingsSignature().endsWith("-1"));

    QTest::mouseClick(form->SetAsDefaultBtn, Qt::LeftButton);
    // The click leaves a mark in the Tag property and takes the present settings as the new ones
    // to compare with, which is why the button hides itself.
    EXPECT_EQ(form->SetAsDefaultBtn->property("Tag").toInt(), 1);
    EXPECT_EQ(form->DefaultsSignature, form->GetSettingsSignature());
    EXPECT_FALSE(defaultShown());
}

TEST_F(DynTextDialogs, BatesEditsKeepTheirRulesAndTheExampleMarksACutNumber)
{
    show();
    form->ListBox1->setCurrentRow(1);
    // A number longer than the digit count keeps its last digits: 1234 in three gives 234 and
    // counts as cut. A shorter one is padded, so 1234 in six gives 001234. 999 in three just fits
    // and is not cut, and both %1 are filled. A start that is no number counts as 0, padded to
    // 0000.
    const struct {
        const char* start;
        const char* digits;
        const char* expression;
        const char* example;
        bool cut;
    } cases[] = {
        {"1234", "3", "Prefix-%1", "Prefix-234", true},
        {"1234", "6", "Prefix-%1", "Prefix-001234", false},
        {"999", "3", "%1 of %1", "999 of 999", false},
        {"x", "4", "N%1", "N0000", false},
    };
    for (const auto& c : cases) {
        form->BatesStartNumber->setText(c.start);
        form->BatesNumberOfDigits->setText(c.digits);
        form->BatesExpression->setText(c.expression);
        EXPECT_EQ(form->BatesNumberExample->text(), c.example) << c.start << ' ' << c.digits;
        EXPECT_EQ(form->BatesExampleCut(), c.cut) << c.start << ' ' << c.digits;
        // Checked in both directions: the red of the first row has to go again once the second
        // row's number fits.
        EXPECT_EQ(form->BatesNumberExample->styleSheet().contains("red"), c.cut);
    }
    // Left, a start with a letter becomes 0 and an empty expression "%1".
    form->BatesStartNumber->setFocus();
    // Moving the focus to another edit is what applies the rule. The text is dropped as a whole
    // and not trimmed to its digits, so 12a becomes 0 and not 12.
    type(form->BatesStartNumber, "12a");
    form->BatesExpression->setFocus();
    EXPECT_EQ(form->BatesStartNumber->text(), "0");
    // Blanks alone count as an empty expression.
    type(form->BatesExpression, "   ");
    form->BatesNumberOfDigits->setFocus();
    EXPECT_EQ(form->BatesExpression->text(), "%1");
    // The up-down and its edit follow each other; a word is not a count.
    form->BatesNumberOfDigitsUpDown->setValue(8);
    EXPECT_EQ(form->BatesNumberOfDigits->text(), "8");
    // Eight zeros follow from the steps above: the start has become 0, the expression is a bare
    // %1, and the width is now 8.
    EXPECT_EQ(form->BatesNumberExample->text(), "00000000");
    type(form->BatesNumberOfDigits, "five");
    form->BatesStartNumber->setFocus();
    // On leaving, the edit falls back to the last valid count, the 8 set through the up-down.
    EXPECT_EQ(form->BatesNumberOfDigits->text(), "8");
    EXPECT_EQ(form->BatesNumberOfDigitsUpDown->value(), 8);
}

TEST_F(DynTextDialogs, TheLogFolderShowsWithItsBoxAndIsChosenFromItsOwnText)
{
    show();
    form->ListBox1->setCurrentRow(2);
    const QList<QWidget*> logControls = {form->BatesLogFileFolder, form->BatesLogFileBrowseForFolderButton,
                                         form->BatesLogFileAppendMode};
    for (QWidget* w : logControls)
        EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
    form->BatesCreateLogFile->click();
    for (QWidget* w : logControls)
        EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();

    QString asked, startedAt;
    form->BatesLogFileFolder->setText("/start/here");
    // Takes the place of the folder picker. The folder argument works both ways: it comes in
    // holding the edit's text and goes out holding the choice. The result says whether the user
    // chose, so the false returned further down must leave the edit alone.
    form->OnBrowseFolder = [&](const QString& title, QString& folder) {
        asked = title;
        startedAt = folder;
        folder = "/chosen";
        return true;
    };
    QTest::mouseClick(form->BatesLogFileBrowseForFolderButton, Qt::LeftButton);
    EXPECT_EQ(asked, "Select log file location");
    EXPECT_EQ(startedAt, "/start/here");
    EXPECT_EQ(form->BatesLogFileFolder->text(), "/chosen");
    form->OnBrowseFolder = [](const QString&, QString&) { return false; };
    QTest::mouseClick(form->BatesLogFileBrowseForFolderButton, Qt::LeftButton);
    EXPECT_EQ(form->BatesLogFileFolder->text(), "/chosen");
}

TEST_F(DynTextDialogs, TheProgramsEditorBuildsMovesAndDeletesEntries)
{
    TExternalApplicationsForm apps(nullptr);
    int changes = 0;
    // Counts changes to the list itself. Typing, placeholders, browsing and selecting must not add
    // to it, which the exact totals below would show.
    apps.OnListChanged = [&] { ++changes; };
    apps.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&apps));
    EXPECT_FALSE(apps.ADDbtn->isEnabled());
    apps.ExternalAppName->setText("Echo");
    EXPECT_FALSE(apps.ADDbtn->isEnabled()); // no program yet
    apps.ExternalApp->setText("/bin/echo");
    apps.ExternalAppWorkDir->setText("/tmp");
    apps.ExternalAppParams->setText("a b");
    ASSERT_TRUE(apps.ADDbtn->isEnabled());
    QTest::mouseClick(apps.ADDbtn, Qt::LeftButton);
    EXPECT_EQ(apps.Entries(),
              QStringList{"<Name>Echo</Name><app>/bin/echo</app><WorkDir>/tmp</WorkDir><params>a b</params>"});
    EXPECT_EQ(apps.ListBox1->currentRow(), 0);
    EXPECT_EQ(apps.ItemCaption(0), "Echo"); // no numbers outside dynamic text
    // Right after adding, the edits equal the selected entry, so there is nothing to replace. The
    // button comes on once they differ and goes off again after replacing.
    EXPECT_FALSE(apps.ReplaceBtn->isEnabled());
    EXPECT_EQ(changes, 1);

    // Parameter placeholders go in at the caret, which moves after them.
    apps.ExternalAppParams->setCursorPosition(1);
    // The caret stands after the a, at 1. The placeholder has 7 characters, so the caret ends at
    // 8, in front of the blank.
    apps.Selectedfilefullpath1->trigger();
    EXPECT_EQ(apps.ExternalAppParams->text(), "a$AFFull b");
    EXPECT_EQ(apps.ExternalAppParams->cursorPosition(), 8);
    const std::pair<QAction*, const char*> menu[] = {{apps.Activefilename1, "$AFName"},
                                                     {apps.Selectedfilesfullpathlist1, "$SFListFull"},
                                                     {apps.Selectedfilesnameslist1, "$SFListName"}};
    for (const auto& [action, placeholder] : menu) {
        // Cleared each time because placeholders are inserted, not set, and would otherwise pile
        // up. The last round leaves $SFListName, which the Replace below stores.
        apps.ExternalAppParams->clear();
        action->trigger();
        EXPECT_EQ(apps.ExternalAppParams->text(), placeholder);
    }
    apps.Selectedfiledirectory1->trigger();
    // Unlike a parameter placeholder, this one replaces the whole edit: the earlier /tmp is gone.
    EXPECT_EQ(apps.ExternalAppWorkDir->text(), "$AFDir");
    EXPECT_TRUE(apps.ReplaceBtn->isEnabled());
    QTest::mouseClick(apps.ReplaceBtn, Qt::LeftButton);
    EXPECT_EQ(apps.Entries()[0],
              "<Name>Echo</Name><app>/bin/echo</app><WorkDir>$AFDir</WorkDir><params>$SFListName</params>");
    EXPECT_FALSE(apps.ReplaceBtn->isEnabled());
    EXPECT_EQ(changes, 2);

    // A program chosen fills name, program and folder and clears the parameters.
    QString title, filter;
    apps.OnBrowseProgram = [&](const QString& t, const QString& f, const QString&, QString& file) {
        title = t;
        filter = f;
        file = "/usr/bin/date";
        return true;
    };
    QTest::mouseClick(apps.Button1, Qt::LeftButton);
    EXPECT_EQ(title, "Select external application");
    EXPECT_TRUE(filter.startsWith("Programs (")) << filter.toStdString();
    // The chosen path is split: /usr/bin/date gives the name date and the folder /usr/bin.
    EXPECT_EQ(apps.ExternalAppName->text(), "date");
    EXPECT_EQ(apps.ExternalApp->text(), "/usr/bin/date");
    EXPECT_EQ(apps.ExternalAppWorkDir->text(), "/usr/bin");
    EXPECT_TRUE(apps.ExternalAppParams->text().isEmpty());
    apps.OnBrowseFolder = [&](const QString& t, QString& folder) {
        title = t;
        folder = "/srv";
        return true;
    };
    apps.Browse1->trigger();
    EXPECT_EQ(title, "Select Destination Folder");
    EXPECT_EQ(apps.ExternalAppWorkDir->text(), "/srv");
    QTest::mouseClick(apps.ADDbtn, Qt::LeftButton);
    ASSERT_EQ(apps.Entries().size(), 2);

    // Moving: the buttons follow the selection's place.
    EXPECT_EQ(apps.ListBox1->currentRow(), 1);
    EXPECT_TRUE(apps.UpBtn->isEnabled());
    EXPECT_FALSE(apps.DownBtn->isEnabled());
    QTest::mouseClick(apps.UpBtn, Qt::LeftButton);
    EXPECT_EQ(apps.ListBox1->currentRow(), 0);
    // The selection travels with the moved entry, so the edits still show date although its row
    // went from 1 to 0.
    EXPECT_EQ(apps.ExternalAppName->text(), "date");
    EXPECT_FALSE(apps.UpBtn->isEnabled());
    EXPECT_TRUE(apps.DownBtn->isEnabled());
    QTest::mouseClick(apps.DownBtn, Qt::LeftButton);
    EXPECT_EQ(apps.ExternalAppName->text(), "date");
    EXPECT_EQ(apps.ListBox1->currentRow(), 1);

    // Deleting selects the one before; deleting the last empties the edits.
    QTest::mouseClick(apps.DeleteBtn, Qt::LeftButton);
    EXPECT_EQ(apps.Entries().size(), 1);
    EXPECT_EQ(apps.ListBox1->currentRow(), 0);
    EXPECT_EQ(apps.ExternalAppName->text(), "Echo");
    QTest::mouseClick(apps.DeleteBtn, Qt::LeftButton);
    EXPECT_TRUE(apps.Entries().isEmpty());
    for (QLineEdit* e : {apps.ExternalAppName, apps.ExternalApp, apps.ExternalAppWorkDir, apps.ExternalAppParams})
        EXPECT_TRUE(e->text().isEmpty()) << e->objectName().toStdString();
    EXPECT_FALSE(apps.DeleteBtn->isEnabled());
    // Two adds, one replace, two moves and two deletes make seven.
    EXPECT_EQ(changes, 7);
}

TEST_F(DynTextDialogs, TheEditorOpensWithItsFirstEntryAndItsArrowsOpenTheMenus)
{
    TExternalApplicationsForm apps(nullptr);
    apps.SetEntries({kPages, kDate});
    // Filling the list selects nothing. The first entry is selected, and the edits filled from it,
    // only when the window is shown.
    EXPECT_EQ(apps.ListBox1->currentRow(), -1);
    apps.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&apps));
    EXPECT_EQ(apps.ListBox1->currentRow(), 0);
    EXPECT_EQ(apps.ExternalAppName->text(), "Pages");
    EXPECT_EQ(apps.ExternalAppParams->text(), "$PageNum");
    // Only the left button opens a menu.
    const std::pair<QToolButton*, QMenu*> arrows[] = {{apps.UpDown1, apps.WorkDirPopupMenu},
                                                      {apps.UpDown2, apps.ParamsPopupMenu}};
    for (const auto& [arrow, menu] : arrows) {
        QTest::mousePress(arrow, Qt::RightButton);
        QTest::mouseRelease(arrow, Qt::RightButton);
        EXPECT_FALSE(menu->isVisible()) << arrow->objectName().toStdString();
        // Press and release are sent apart because the menu has to be open at the press. It must
        // also open without waiting, or the next check would not run until the menu was closed.
        QTest::mousePress(arrow, Qt::LeftButton);
        EXPECT_TRUE(menu->isVisible()) << arrow->objectName().toStdString();
        menu->hide();
        QTest::mouseRelease(arrow, Qt::LeftButton);
    }
    EXPECT_EQ(apps.WorkDirPopupMenu->actions(),
              (QList<QAction*>{apps.Browse1, apps.N1, apps.Selectedfiledirectory1}));
    EXPECT_EQ(apps.ParamsPopupMenu->actions().size(), 4);
}

TEST_F(DynTextDialogs, TheScriptsPageListsTheFunctionsAndHandsEditsToTheManager)
{
    const QString file = testTempDir() + "/dyntext-dialog-scripts.dat";
    TActiveScriptsList list(ScriptsAllFolders);
    list.AddScript("Stamp\\First", "JScript", "function First() { return 1; }");
    list.AddScript("Stamp\\Second", "JScript", "function Second() { return 2; }");
    // Saved before the lists are built on the same file, since the page's scripts are read from
    // there and not from this list in memory.
    ASSERT_TRUE(list.SaveToFile(file));
    TActiveScriptsListsEx lists(file, QString(), QString(), QString(), "Stamp");
    form->ScriptLists = &lists;
    show();
    form->ListBox1->setCurrentRow(kScriptsPage);
    ASSERT_EQ(form->ScriptsListBox->count(), 2);
    EXPECT_EQ(form->ScriptsListBox->item(0)->text(), "First");
    EXPECT_EQ(form->ScriptsListBox->currentRow(), 0);
    EXPECT_TRUE(form->EditBtn->isEnabled());

    // Without a manager the dialog stays usable.
    form->OnEditScripts = [](QWidget*) -> QWidget* { return nullptr; };
    QTest::mouseClick(form->EditBtn, Qt::LeftButton);
    // No manager window means nothing will later report its closing, so the dialog must not be
    // left disabled.
    EXPECT_TRUE(form->isEnabled());

    QWidget manager;
    // Starting at -1 keeps an unmade call from passing for action 0 or index 0.
    int action = -1, index = -1;
    form->OnEditScripts = [&](QWidget* sender) -> QWidget* {
        EXPECT_EQ(sender, form.get());
        return &manager;
    };
    form->OnScriptManagerAction = [&](QWidget* m, int a, int i) {
        EXPECT_EQ(m, &manager);
        action = a;
        index = i;
    };
    form->ScriptsListBox->setCurrentRow(1);
    QTest::mouseClick(form->EditBtn, Qt::LeftButton);
    // Edit is passed on as action 1 with the selected row, New as action 0. The dialog then stays
    // disabled until ScriptManagerClosed is called.
    EXPECT_EQ(action, 1);
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(form->isEnabled());
    // Closed without a change: nothing reloads.
    form->ScriptManagerClosed(false, false);
    EXPECT_TRUE(form->isEnabled());
    EXPECT_FALSE(form->ScriptsChanged);

    QTest::mouseClick(form->NewBtn, Qt::LeftButton);
    EXPECT_EQ(action, 0);
    // Plays the manager's part: the new script must be in the file before the closing is reported,
    // because the dialog reloads from there.
    list.AddScript("Stamp\\Third", "JScript", "function Third() { return 3; }");
    ASSERT_TRUE(list.SaveToFile(file));
    form->ScriptManagerClosed(true, false);
    ASSERT_EQ(form->ScriptsListBox->count(), 3);
    EXPECT_EQ(form->ScriptsListBox->currentItem()->text(), "Third"); // a new script is selected
    EXPECT_TRUE(form->ScriptsChanged);
    EXPECT_TRUE(form->isEnabled());

    // Edited in place, the selection stays on its name.
    form->ScriptsListBox->setCurrentRow(0);
    // Row 0 was picked because the reload before had moved the selection to the last script;
    // staying on First shows that an edit does not do so.
    form->ScriptManagerClosed(false, true);
    EXPECT_EQ(form->ScriptsListBox->currentItem()->text(), "First");

    // The stamp's entry opens the script manager over the dialog's lists;
    // the dialog waits, disabled, until it closes.
    tessivo::pdf::engine::TStampObjectList model;
    TPrompter prompter;
    QWidget* opened = EditDynTextScripts(model, form.get(), prompter);
    ASSERT_NE(opened, nullptr);
    QPointer<QWidget> managerWindow(opened);
    EXPECT_TRUE(opened->isVisible());
    EXPECT_FALSE(form->isEnabled());
    opened->close();
    // A deferred deletion waits for the event loop, which is not running here, so the pending one
    // is carried out by hand. Only then can the guarded pointer be null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(managerWindow.isNull());
    EXPECT_TRUE(form->isEnabled());
}

// The probe runs as a process of its own, so the German locale reaches it through its environment
// and leaves this test process as it was.
TEST(DynTextDialogExamples, FollowTheUsersLocaleButNumbersStayPlain)
{
    // Under a German, decimal-comma locale the pictures' names are German
    // and a Bates number is never grouped.
    const ProcessResult r = runProcess(probePath(),
                                       {"dyntext-dialog", "--page", "0", "--date-format", "dddd", "--time-format",
                                        "'at' HH", "--bates-start", "1234567", "--bates-digits", "7",
                                        "--bates-pattern", "N%1"},
                                       120000, {}, {"LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    const QStringList weekdays = {"Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"};
    // The picture dddd is the full weekday name. Any of the seven will do, since the day of the
    // run is not known.
    EXPECT_TRUE(weekdays.contains(o["dateExample"].toString())) << r.out.toStdString();
    EXPECT_TRUE(o["timeExample"].toString().startsWith("at ")) << r.out.toStdString();
    // Seven digits fill a width of seven, so the number is neither padded nor cut, and no grouping
    // points appear as in 1.234.567.
    EXPECT_EQ(o["batesExample"].toString(), "N1234567");
    EXPECT_FALSE(o["batesCut"].toBool());
}

TEST(DynTextDialogShot, ShowsTheProgramsPageWithTheNumberedEntries)
{
    const QString shot = testTempDir() + "/dyntext-dialog.png";
    const QString report = testTempDir() + "/dyntext-dialog.jsonl";
    const ProcessResult r = runProcess(probePath(),
                                       {"dyntext-dialog", "--shot", shot, "--external-app", kPages, "--external-app", kDate},
                                       120000, {}, {"TESSIVO_UI_REPORT=" + report});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    // No page is asked for on the command line; passing programs is enough to open theirs.
    EXPECT_EQ(o["page"].toInt(), kExternalAppsPage);
    EXPECT_EQ(o["externalApps"].toVariant().toStringList(), (QStringList{"[X1] Pages", "[X2] Date"}));
    // The window driver sees the dialog with its state and named controls.
    const QJsonObject shown = QJsonDocument::fromJson(readFileBytes(report).split('\n').first()).object();
    EXPECT_EQ(shown["event"].toString(), "shown");
    EXPECT_EQ(shown["window"].toString(), "DynamicTextSettings");
    EXPECT_EQ(shown["externalApps"].toVariant().toStringList(), (QStringList{"[X1] Pages", "[X2] Date"}));
    EXPECT_TRUE(shown["controls"].toObject().contains("BatesNumberExample")) << readFileBytes(report).left(300).toStdString();
    const QImage image(shot);
    // An image that is missing or cannot be read loads as null, and the sampling below would then
    // have nothing to look at.
    ASSERT_FALSE(image.isNull());
    // A drawn dialog, not an empty surface.
    QSet<QRgb> colours;
    // Every fourth pixel in both directions is enough, about one in sixteen. A surface of one
    // colour gives a set of 1; at least 4 are asked for.
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 3);
}

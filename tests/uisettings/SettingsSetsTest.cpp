// Saved settings sets, numbered settings lists and recent-files menus.

#include "core/base/Registry.h"
#include "core/config/SettingsLists.h"
#include "core/ui/QuickSettings.h"
#include "core/ui/RecentFiles.h"

#include "TestSupport.h"
#include "ui/UiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// The whole path of the key that Tool uses. It ends in a backslash, and one test cuts off its last
// five characters, "Test\", to reach a neighbouring key.
const QString kKey = QStringLiteral("\\Software\\PDFTessivo\\PDFTools\\Test\\");

// Gives an empty list for a missing key as well as for one without values. The names are sorted so
// that comparisons don't depend on the order in which they were stored.
QStringList valueNames(const QString& key)
{
    TRegistry reg(false);
    if (!reg.OpenKeyReadOnly(key))
        return {};
    QStringList names = reg.GetValueNames();
    names.sort(Qt::CaseInsensitive);
    return names;
}

// A missing key gives an empty string, so a test that must tell missing from empty looks at
// valueNames() instead.
QString readValue(const QString& key, const QString& name)
{
    TRegistry reg(false);
    return reg.OpenKeyReadOnly(key) ? reg.ReadString(name) : QString();
}

// Writes str0, str1 and so on, the numbering that the settings lists read, but removes no higher
// numbers left from earlier.
void writeValues(const QString& key, const QStringList& values)
{
    TRegistry reg(true);
    ASSERT_TRUE(reg.OpenKey(key, true));
    for (int i = 0; i < values.size(); ++i)
        reg.WriteString(QStringLiteral("str%1").arg(i), values[i]);
}

// The flag picks an INI file or the settings store behind the same interface. A failed opening is
// only recorded and the store is returned all the same, since an ASSERT can't be used in a
// function that returns a value.
std::unique_ptr<TINIRegistry> openStore(const QString& key, bool ini, const QString& iniFile = {})
{
    auto store = std::make_unique<TINIRegistry>(iniFile, QStringLiteral("\\Software\\PDFTessivo\\"), ini, true);
    // Key paths are given whole, as the tool windows give them.
    EXPECT_TRUE(store->OpenKey(QStringLiteral("\\Software\\PDFTessivo\\") + key, true));
    return store;
}

// A tool window with quick settings.
struct Tool {
    QDialog window;
    // The window owns the button as its child, so nothing here deletes it.
    QToolButton* button = new QToolButton(&window);
    std::unique_ptr<TQuickSettings> qs;
    // What the owner would report as its settings. The default text contains a secret tag, so each
    // test that stores it also shows whether the secret is left out.
    QString current = QStringLiteral("<a>1</a><pw>secret</pw>");
    QStringList applied;

    explicit Tool(const QStringList& secrets = {QStringLiteral("pw")})
    {
        qs = std::make_unique<TQuickSettings>(QStringLiteral("PDFTools\\Test"), button, secrets);
        // Both callbacks hold the address of this object, so a Tool must stay where it was built.
        // The first hands out the current text, the second records each text applied, in order.
        qs->OnGetSettings = [this](QObject*, QString& t) { t = current; };
        qs->OnApplySettings = [this](QObject*, const QString& t) { applied << t; };
    }
    // Destroying the object stores as a closing window does.
    void close() { qs.reset(); }
};

// Saves the current text under a name through the real dialog. The handler must be registered
// before SaveCurrent(), which opens the dialog and returns only after it is closed.
void saveSetNamed(Tool& t, const QString& name)
{
    whenModalShows([name](QWidget* w) {
        auto* form = dynamic_cast<TSaveQuickSettingsForm*>(w);
        ASSERT_NE(form, nullptr);
        form->ComboBox1->setEditText(name);
        form->Button1->click();
    });
    t.qs->SaveCurrent();
}

} // namespace

// ---- Numbered lists -----------------------------------------------------------------

TEST(SettingsLists, SavingFewerItemsLeavesExactlyThoseValues)
{
    for (const bool ini : {false, true}) {
        SCOPED_TRACE(ini ? "INI file" : "settings store");
        const QString iniFile = testTempDir() + QStringLiteral("/prefs%1.ini").arg(ini);
        {
            auto store = openStore(QStringLiteral("PDFTools\\Lists"), ini, iniFile);
            // Loading reads on until a number is missing. If the second save left str2 to str4 in
            // place, the list would come back as x, y, c, d, e.
            SaveStringsToSettings(*store, {"a", "b", "c", "d", "e"});
            SaveStringsToSettings(*store, {"x", "y"});
            std::unique_ptr<QStringList> list;
            LoadStringsFromSettings(*store, list);
            ASSERT_TRUE(list);
            EXPECT_EQ(*list, QStringList({"x", "y"}));
            EXPECT_FALSE(store->ValueExists("str2"));
            EXPECT_FALSE(store->ValueExists("str4"));
        }
        // Read through a second registry object after the first store is closed, which is possible
        // only for the settings store. The cut path plus "Lists\" is the key opened above.
        if (!ini)
            EXPECT_EQ(valueNames(kKey.left(kKey.size() - 5) + "Lists\\"), QStringList({"str0", "str1"}));
    }
}

TEST(SettingsLists, ReadingStopsAtTheFirstGapAndMakesNoListForNone)
{
    TRegistry reg(true);
    ASSERT_TRUE(reg.OpenKey("\\Software\\PDFTessivo\\PDFTools\\Gap\\", true));
    reg.WriteString("str0", "zero");
    reg.WriteString("str1", "one");
    // str2 is left out on purpose: reading must stop there and not return "three".
    reg.WriteString("str3", "three");
    auto store = openStore("PDFTools\\Gap", false);
    std::unique_ptr<QStringList> list;
    LoadStringsFromSettings(*store, list);
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, QStringList({"zero", "one"}));

    auto empty = openStore("PDFTools\\Empty", false);
    // Starts null and must stay null, so a caller can tell that nothing was stored and has to
    // check the pointer before using it.
    std::unique_ptr<QStringList> none;
    LoadStringsFromSettings(*empty, none);
    EXPECT_FALSE(none);
}

// ---- Recent files ---------------------------------------------------------------------

namespace {

// The texts in menu order. A separator has no text and appears as an empty string.
QStringList captions(const QMenu& m)
{
    QStringList out;
    for (QAction* a : m.actions())
        out << a->text();
    return out;
}

} // namespace

TEST(RecentFiles, AddingKeepsAtMostTenAndMovesOnlyWhenInsertingFirst)
{
    ensureApplication();
    struct Case {
        bool insertFirst;
        QStringList expected;
    };
    QStringList ten;
    for (int i = 0; i < 10; ++i)
        ten << QStringLiteral("f%1").arg(i);
    // With f0 to f9 present, inserting first gives new, f0 to f8, and appending gives f1 to f9,
    // new. In both cases the item farthest from the new one goes.
    const Case cases[] = {
        // Inserted first: the new file on top, the bottom item dropped.
        {true, QStringList{"new"} + ten.mid(0, 9)},
        // Appended: the top item dropped.
        {false, ten.mid(1) + QStringList{"new"}},
    };
    for (const Case& c : cases) {
        QMenu m;
        for (const QString& f : ten)
            AddRecentFileMenuItem(f, &m, false, nullptr);
        // Filling the menu marked it as changed, so the mark is cleared; afterwards it can only
        // come from the call under test.
        SetMenuChanged(&m, false);
        AddRecentFileMenuItem("new", &m, c.insertFirst, nullptr);
        EXPECT_EQ(captions(m), c.expected);
        EXPECT_TRUE(MenuChanged(&m));
    }

    QMenu m;
    int clicked = 0;
    for (const char* f : {"a", "b", "c"})
        AddRecentFileMenuItem(f, &m, false, [&](QAction*) { ++clicked; });
    SetMenuChanged(&m, false);
    // Already present and not to be put first: the order stays and the menu doesn't count as
    // changed.
    AddRecentFileMenuItem("b", &m, false, nullptr);
    EXPECT_EQ(captions(m), QStringList({"a", "b", "c"}));
    EXPECT_FALSE(MenuChanged(&m));
    AddRecentFileMenuItem("c", &m, true, nullptr);
    EXPECT_EQ(captions(m), QStringList({"c", "a", "b"}));
    EXPECT_TRUE(MenuChanged(&m));
    // Position 1 now holds "a", which was added with the counting handler and has not been touched
    // by the later calls.
    m.actions().at(1)->trigger();
    EXPECT_EQ(clicked, 1);
}

TEST(RecentFiles, SavingKeepsExistingFilesWithoutGaps)
{
    ensureApplication();
    const QString dir = testTempDir();
    ASSERT_TRUE(writeFileBytes(dir + "/one.pdf", "1"));
    ASSERT_TRUE(writeFileBytes(dir + "/three.pdf", "3"));
    auto store = openStore("PDFTools\\Recent", false);
    // Four older values, so that saving two files must also remove str2 and str3.
    SaveStringsToSettings(*store, {"s0", "s1", "s2", "s3"});
    QMenu m;
    // gone.pdf is never created. It must be skipped without using up a number, so three.pdf is
    // stored as str1 and not str2; a gap would hide it from the next load.
    for (const QString& f : {dir + "/one.pdf", dir + "/gone.pdf", dir + "/three.pdf"})
        AddRecentFileMenuItem(f, &m, false, nullptr);
    SaveRecentFilesMenu(*store, &m);
    EXPECT_EQ(valueNames("\\Software\\PDFTessivo\\PDFTools\\Recent\\"), QStringList({"str0", "str1"}));
    QMenu loaded;
    QString clicked;
    LoadRecentFilesMenu(*store, &loaded, [&](QAction* a) { clicked = a->text(); });
    EXPECT_EQ(captions(loaded), QStringList({dir + "/one.pdf", dir + "/three.pdf"}));
    // Loaded items must carry the handler that was passed to the load, and it receives the clicked
    // action.
    loaded.actions().at(1)->trigger();
    EXPECT_EQ(clicked, dir + "/three.pdf");
}

// ---- Quick settings --------------------------------------------------------------------

TEST(QuickSettings, MenuAndProposedNameWithoutSavedSets)
{
    ensureApplication();
    allowDialogs();
    Tool t;
    EXPECT_EQ(t.button->text(), "Quick settings");
    // The empty texts are separators.
    const QStringList want = {"Last used", "Reset", "", "Manage saved...", "Save current...", ""};
    EXPECT_EQ(captions(*t.qs->Menu), want);
    // The states are refreshed by this call. With no saved set there is nothing to manage, and
    // with no stored text nothing to use again.
    t.qs->UpdateEnabledStates();
    EXPECT_FALSE(t.qs->Item(TQuickSettings::ManageItem)->isEnabled());
    EXPECT_FALSE(t.qs->Item(TQuickSettings::LastUsedItem)->isEnabled());

    QString proposed;
    QString title;
    // The dialog blocks SaveCurrent(), so its texts are copied out here and compared after it has
    // closed. Button2 leaves it without saving.
    whenModalShows([&](QWidget* w) {
        auto* form = dynamic_cast<TSaveQuickSettingsForm*>(w);
        ASSERT_NE(form, nullptr);
        proposed = form->ComboBox1->currentText();
        title = form->windowTitle();
        form->Button2->click();
    });
    t.qs->SaveCurrent();
    EXPECT_EQ(proposed, "Settings 0");
    EXPECT_EQ(title, "Save settings");
    EXPECT_TRUE(t.qs->SavedSets().isEmpty());
    EXPECT_FALSE(t.qs->SetsChanged());

    // Reset applies the empty text.
    t.qs->Item(TQuickSettings::ResetItem)->trigger();
    EXPECT_EQ(t.applied, QStringList({QString()}));
}

TEST(QuickSettings, SavedSetsLoadApplyAndKeepEscapedNamesAndNoSecrets)
{
    ensureApplication();
    allowDialogs();
    {
        Tool t;
        saveSetNamed(t, "A </n> & <b>");
        // Changed between the two saves, so each set must hold the text of its own moment.
        t.current = "<a>2</a>";
        saveSetNamed(t, "Second");
        ASSERT_EQ(t.qs->SavedSets().size(), 2);
        EXPECT_EQ(t.qs->SavedSets()[0]->text(), "A </n> & <b>");
        EXPECT_TRUE(t.qs->SetsChanged());
        t.close();
    }
    EXPECT_EQ(valueNames(kKey), QStringList({"str0", "str1"}));
    // In the name, & and < are escaped but > is not. That is enough to keep the "</n>" inside the
    // name from ending the name tag early. The secret tag is gone from the text.
    EXPECT_EQ(readValue(kKey, "str0"), "<n>A &lt;/n> &amp; &lt;b></n><a>1</a>");
    EXPECT_EQ(readValue(kKey, "str1"), "<n>Second</n><a>2</a>");

    Tool again;
    ASSERT_EQ(again.qs->SavedSets().size(), 2);
    EXPECT_EQ(again.qs->SavedSets()[0]->text(), "A </n> & <b>");
    again.qs->SavedSets()[1]->trigger();
    // The text is applied as stored, with its name tag, so the receiver has to cope with an <n>
    // element.
    EXPECT_EQ(again.applied, QStringList({"<n>Second</n><a>2</a>"}));
    again.qs->UpdateEnabledStates();
    EXPECT_TRUE(again.qs->Item(TQuickSettings::ManageItem)->isEnabled());
    // Loading and applying sets is no change; only editing them is.
    EXPECT_FALSE(again.qs->SetsChanged());
}

TEST(QuickSettings, LastUsedIsStoredOnlyForACompletedRunAndWithoutSecrets)
{
    ensureApplication();
    struct Case {
        const char* what;
        bool completed;
        bool accepted;
        bool stored;
    };
    // Either a completed run or a window closed with OK is enough for storing; only the case with
    // neither leaves nothing behind.
    const Case cases[] = {
        {"cancelled, never completed", false, false, false},
        {"completed in a non-modal window", true, false, true},
        {"closed with OK", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Removes the value written by the case before, which would otherwise make the next
            // check pass or fail wrongly.
            TRegistry reg(true);
            reg.DeleteKey(kKey);
        }
        Tool t;
        // Nothing is expected in the store yet. Whether the text is written is decided when the
        // object is destroyed in close(), so the flag and the window's result may still be set
        // after this call.
        t.qs->StoreLastUsed();
        t.qs->Completed = c.completed;
        if (c.accepted)
            t.window.accept();
        else
            t.window.reject();
        t.close();
        EXPECT_EQ(valueNames(kKey).contains("LastUsed"), c.stored);
        if (c.stored)
            EXPECT_EQ(readValue(kKey, "LastUsed"), "<a>1</a>");
    }
    // Stored "Last used" is applied by the next window.
    Tool next;
    // The last case above was a stored one, so its value is still there to be read by a new
    // window.
    next.qs->ApplyLastUsed();
    EXPECT_EQ(next.applied, QStringList({"<a>1</a>"}));
    // An empty current text stores nothing.
    {
        TRegistry reg(true);
        reg.DeleteKey(kKey);
    }
    Tool empty;
    empty.current.clear();
    empty.qs->StoreLastUsed();
    // Marked as completed, so that the empty text is the only reason left for not storing.
    empty.qs->Completed = true;
    empty.close();
    EXPECT_FALSE(valueNames(kKey).contains("LastUsed"));
}

TEST(QuickSettings, ManagerCancelChangesNothingAndDeletingAllLeavesNoNumberedValue)
{
    ensureApplication();
    allowDialogs();
    writeValues(kKey, {"<n>One</n>x", "<n>Two</n>y", "<n>Three</n>z"});
    {
        Tool t;
        ASSERT_EQ(t.qs->SavedSets().size(), 3);
        whenModalShows([](QWidget* w) {
            auto* form = dynamic_cast<TQuickSettingsManagerForm*>(w);
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->windowTitle(), "Settings repository");
            // Moves the third set up and deletes one, so there are pending edits in the dialog for
            // Cancel to throw away.
            form->BookmarkList->setCurrentItem(form->BookmarkList->topLevelItem(2));
            form->SpeedButton1->click();
            form->SpeedButton3->click();
            form->CancelBtn->click();
        });
        t.qs->ManageSaved();
        EXPECT_FALSE(t.qs->SetsChanged());
        QStringList names;
        for (QAction* a : t.qs->SavedSets())
            names << a->text();
        EXPECT_EQ(names, QStringList({"One", "Two", "Three"}));
        t.close();
    }
    // Also checked in the store after closing: the cancelled edits must not be written there
    // either.
    EXPECT_EQ(readValue(kKey, "str2"), "<n>Three</n>z");

    {
        Tool t;
        whenModalShows([](QWidget* w) {
            auto* form = dynamic_cast<TQuickSettingsManagerForm*>(w);
            ASSERT_NE(form, nullptr);
            // Up and down follow the selection.
            form->BookmarkList->setCurrentItem(form->BookmarkList->topLevelItem(0));
            // The first item can't move up any further, but it can move down.
            EXPECT_FALSE(form->SpeedButton1->isEnabled());
            EXPECT_TRUE(form->SpeedButton2->isEnabled());
            // Deletes from the bottom up. The last item is selected anew each time, so the loop
            // doesn't depend on where the selection goes after a deletion.
            while (form->BookmarkList->topLevelItemCount() > 0) {
                form->BookmarkList->setCurrentItem(form->BookmarkList->topLevelItem(
                    form->BookmarkList->topLevelItemCount() - 1));
                form->SpeedButton3->click();
            }
            EXPECT_FALSE(form->SpeedButton3->isEnabled());
            form->OKBtn->click();
        });
        t.qs->ManageSaved();
        EXPECT_TRUE(t.qs->SavedSets().isEmpty());
        t.close();
    }
    // Looks at the numbered values only; others, such as LastUsed, are allowed to remain in the
    // key.
    EXPECT_TRUE(valueNames(kKey).filter(QRegularExpression("^str")).isEmpty());
}

TEST(QuickSettings, ManagerRenamesAndReorders)
{
    ensureApplication();
    allowDialogs();
    writeValues(kKey, {"<n>One</n>x", "<n>Two</n>y"});
    {
        Tool t;
        whenModalShows([](QWidget* w) {
            auto* form = dynamic_cast<TQuickSettingsManagerForm*>(w);
            ASSERT_NE(form, nullptr);
            // "Two" is moved above "One" and so becomes item 0, which is then renamed. Its text y
            // must travel with it, as the stored values below show.
            form->BookmarkList->setCurrentItem(form->BookmarkList->topLevelItem(1));
            form->SpeedButton1->click();
            form->BookmarkList->topLevelItem(0)->setText(0, "Renamed <&>");
            form->OKBtn->click();
        });
        t.qs->ManageSaved();
        ASSERT_EQ(t.qs->SavedSets().size(), 2);
        EXPECT_EQ(t.qs->SavedSets()[0]->text(), "Renamed <&>");
        t.close();
    }
    EXPECT_EQ(readValue(kKey, "str0"), "<n>Renamed &lt;&amp;></n>y");
    EXPECT_EQ(readValue(kKey, "str1"), "<n>One</n>x");
}

TEST(QuickSettings, SaveDialogRefusesAnEmptyName)
{
    ensureApplication();
    allowDialogs();
    TSaveQuickSettingsForm form(nullptr);
    form.ComboBox1->setEditText(QString());
    qputenv("TESSIVO_NONINTERACTIVE", "1"); // the message box answers on stderr
    testing::internal::CaptureStderr();
    // The handler is called directly because the form is not shown. A result of 0 afterwards means
    // the dialog has not been accepted.
    form.Button1Click();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Please give it a name"), std::string::npos) << err;
    EXPECT_EQ(form.result(), 0);
    form.ComboBox1->setEditText("ok");
    // Return in the text field has to work like the save button and close the dialog as accepted.
    QTest::keyClick(form.ComboBox1->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST(QuickSettings, SecretTagsAreRemovedWherever)
{
    // The tag is matched without regard to case, and its content may span lines. Text around it is
    // kept without a gap.
    EXPECT_EQ(TQuickSettings::RemoveSecretTags("<a>1</a><PW>x</pw><b>2</b><pw>y\nz</pw>", {"pw"}),
              "<a>1</a><b>2</b>");
    EXPECT_EQ(TQuickSettings::RemoveSecretTags("<a>1</a>", {}), "<a>1</a>");
    // A round trip: the new name replaces the old <n>z</n>, loses the blanks at its ends, and its
    // own "</n>" comes back intact.
    EXPECT_EQ(TQuickSettings::SetName(TQuickSettings::SetText(" x</n>y ", "<n>z</n>")), "x</n>y");
}

// The lines other windows rely on, one check each.
TEST(QuickSettings, ContractOfTheToolWindows)
{
    ensureApplication();
    struct Line {
        const char* contract;
        std::function<void()> check;
    };
    // Each entry pairs a sentence with its check, and the sentence is shown when the check fails.
    // The checks run in this order and share one store, so those that need an empty key delete it
    // themselves.
    const Line lines[] = {
        {"the key is relative to \\Software\\PDFTessivo\\",
         [] {
             {
                 Tool t;
                 t.qs->StoreLastUsed();
                 // No close() and no OK: leaving the scope is enough to store, given the completed
                 // flag.
                 t.qs->Completed = true;
             }
             EXPECT_TRUE(valueNames(kKey).contains("LastUsed"));
         }},
        {"an empty text applied means Reset",
         [] {
             Tool t;
             t.qs->Item(TQuickSettings::ResetItem)->trigger();
             EXPECT_EQ(t.applied, QStringList({QString()}));
         }},
        {"ApplyLastUsed applies only when Last used is enabled",
         [] {
             TRegistry reg(true);
             reg.DeleteKey(kKey);
             Tool t;
             t.qs->ApplyLastUsed();
             EXPECT_TRUE(t.applied.isEmpty());
         }},
        {"an owner that must not store skips StoreLastUsed",
         [] {
             {
                 TRegistry reg(true);
                 reg.DeleteKey(kKey);
                 Tool t;
                 // Accepted with OK, but StoreLastUsed() was never called, so nothing may be
                 // written.
                 t.window.accept();
             }
             EXPECT_FALSE(valueNames(kKey).contains("LastUsed"));
         }},
        {"AddRecentFileMenuItem marks the menu changed (tag 1)",
         [] {
             QMenu m;
             AddRecentFileMenuItem("x", &m, true, nullptr);
             EXPECT_EQ(m.property("Tag").toInt(), 1);
         }},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.contract);
        l.check();
    }
}

TEST(ProbeSettingsSets, StrListAndQuickSettings)
{
    ASSERT_EQ(runProbe({"strlist", "save", "PDFTools\\P", "a", "b", "c"}).exitCode, 0);
    // Saves two items over three in a new process, so the leftover str2 must be removed for the
    // load to give just these two. The blank in "y z" checks that an item is kept whole.
    ASSERT_EQ(runProbe({"strlist", "save", "PDFTools\\P", "x", "y z"}).exitCode, 0);
    const ProcessResult load = runProbe({"strlist", "load", "PDFTools\\P"});
    EXPECT_EQ(load.exitCode, 0);
    EXPECT_EQ(load.out, "x\ny z\n");
    EXPECT_EQ(valueNames("\\Software\\PDFTessivo\\PDFTools\\P\\"), QStringList({"str0", "str1"}));

    // Each set is given as name=text. The first has markup in its name and an upper-case secret
    // tag, so escaping and the removal of secrets are both seen from outside.
    const ProcessResult qs = runProbe({"quicksettings", "PDFTools\\Q", "--last-used", "<a>1</a><pw>s</pw>",
                                       "--save-set", "N</n>&=<a>2</a><PW>t</PW>", "--save-set", "Two=<b>3</b>",
                                       "--secret", "pw"});
    EXPECT_EQ(qs.exitCode, 0) << qs.err.toStdString();
    // One line for each entry, with tabs between the fields: first the last used text, then the
    // sets with their plain name and their stored text.
    EXPECT_EQ(qs.out, "last-used\t<a>1</a>\n"
                      "set\tN</n>&\t<n>N&lt;/n>&amp;</n><a>2</a>\n"
                      "set\tTwo\t<n>Two</n><b>3</b>\n");
    // A fresh run without changes reads the same back.
    EXPECT_EQ(runProbe({"quicksettings", "PDFTools\\Q"}).out, qs.out);
}

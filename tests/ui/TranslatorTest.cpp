// The translator over a sample form in a Windows-1252 and a Windows-1251
// language file, its run-time texts, language names and files, the settings
// it starts from and the user's guide it opens.

#include "SampleForm.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "core/base/Registry.h"
#include "core/config/ConfigurationMan.h"
#include "core/config/ProgramPaths.h"
#include "core/help/HelpBinding.h"
#include "core/ui/Translator.h"
#include "core/ui/UserGuide.h"
#include "core/ui/UserInterface.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <functional>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// Gives each test its own program folder and puts the shared translator back to built-in English
// in it. The tests change that translator freely and rely on this reset, not on what an earlier
// test left.
class TranslatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first because the tests build widgets, and Qt aborts on a widget made without a
        // QApplication.
        ensureApplication();
        folder = makeProgramFolder();
        // The language is dropped before the folder changes, so no file of the previous test's
        // folder stays loaded.
        Translator().LoadLanguage(QLatin1String(EmbeddedEnglish));
        Translator().SetProgramFolder(folder);
        // Records the page in place of a real opener, so a test can compare what help would have
        // shown. The lambda holds a pointer to this fixture.
        SetHelpPageOpener([this](const QString& page) {
            opened << page;
            return true;
        });
    }
    // The opener captured the fixture, which is destroyed after this. Left in place, it would
    // write to a dead object on the next help call.
    void TearDown() override { SetHelpPageOpener({}); }

    // Replaces a file of the same name in the test's own folder. The bytes go out unchanged, so
    // the caller decides on the encoding. A failed ASSERT leaves just this helper, not the test
    // that called it.
    void writeLanguage(const QString& name, const QByteArray& text)
    {
        QFile f(folder + "Lang/" + name + ".lng");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    QString folder;
    // Pages passed to the opener, in call order. A test with several phases clears it between
    // them.
    QStringList opened;
};

// One visible text of SampleForm: get reads it from the live widget, and the three strings are
// what it must show in each language.
struct Slot {
    const char* what;
    std::function<QString(SampleForm&)> get;
    const char* english;
    const char* german;
    const char* russian; // nullptr: the Russian file lacks it
};

// Rows marked "same key" check that one entry serves two places, such as "10 KB" under both
// list-view items. The value-list key row checks the opposite case: it is data, so "Author" must
// stay "Author" in German.
const std::vector<Slot>& formSlots()
{
    static const std::vector<Slot> s = {
        {"form caption", [](SampleForm& f) { return f.windowTitle(); }, "Sample window", "Beispielfenster", "Образец окна"},
        {"label caption", [](SampleForm& f) { return f.Label1->text(); }, "File name:", "Dateiname:", "Имя файла:"},
        {"label hint", [](SampleForm& f) { return f.Label1->toolTip(); }, "The file to work on", "Die Datei, mit der gearbeitet wird", nullptr},
        {"button without entry", [](SampleForm& f) { return f.OKBtn->text(); }, "OK", "OK", nullptr},
        {"check box", [](SampleForm& f) { return f.KeepDatesCheckBox->text(); }, "Keep file dates", "Dateidatum beibehalten", "Сохранить даты файлов"},
        {"combo item 0", [](SampleForm& f) { return f.ModeCombo->itemText(0); }, "Split", "Teilen", "Разделить"},
        {"combo item 1", [](SampleForm& f) { return f.ModeCombo->itemText(1); }, "Merge", "Zusammenführen", "Объединить"},
        {"list item 0", [](SampleForm& f) { return f.FilesList->item(0)->text(); }, "First", "Erste", nullptr},
        {"list item 1", [](SampleForm& f) { return f.FilesList->item(1)->text(); }, "Second", "Zweite", nullptr},
        {"column 1", [](SampleForm& f) { return f.FilesListView->headerItem()->text(1); }, "Size", "Größe", "Размер"},
        {"list-view item 0", [](SampleForm& f) { return f.FilesListView->topLevelItem(0)->text(0); }, "a.pdf", "erste.pdf", nullptr},
        {"sub-item of item 0", [](SampleForm& f) { return f.FilesListView->topLevelItem(0)->text(1); }, "10 KB", "zehn KB", nullptr},
        {"sub-item of item 1 (same key)", [](SampleForm& f) { return f.FilesListView->topLevelItem(1)->text(1); }, "10 KB", "zehn KB", nullptr},
        {"tab sheet", [](SampleForm& f) { return f.Tabs->tabText(0); }, "General", "Allgemein", "Общие"},
        {"tab sheet hint", [](SampleForm& f) { return f.Tabs->tabToolTip(1); }, "More settings", "Weitere Einstellungen", nullptr},
        {"menu", [](SampleForm& f) { return f.FileMenu->title(); }, "&File", "&Datei", "&Файл"},
        {"menu item", [](SampleForm& f) { return f.OpenMenuItem->text(); }, "&Open...", "Ö&ffnen...", "&Открыть..."},
        {"menu item hint", [](SampleForm& f) { return f.OpenMenuItem->toolTip(); }, "Opens a file", "Öffnet eine Datei", nullptr},
        {"memo lines", [](SampleForm& f) { return f.NotesMemo->toPlainText(); }, "Line one\nLine two", "Zeile eins\nZeile zwei", nullptr},
        {"radio group", [](SampleForm& f) { return f.PagesRadioGroup->title(); }, "Pages", "Seiten", nullptr},
        {"radio group item 1", [](SampleForm& f) { return f.OddPages->text(); }, "Odd pages", "Ungerade Seiten", "Нечётные страницы"},
        {"tab control tab 1", [](SampleForm& f) { return f.ViewTabs->tabText(1); }, "Bookmarks", "Lesezeichen", "Закладки"},
        {"edit text", [](SampleForm& f) { return f.NameEdit->text(); }, "Unnamed", "Ohne Namen", nullptr},
        {"up-down hint", [](SampleForm& f) { return f.CountSpin->toolTip(); }, "Number of copies", "Anzahl der Kopien", nullptr},
        {"panel caption", [](SampleForm& f) { return f.OptionsPanel->Caption(); }, "Options", "Optionen", nullptr},
        {"panel hint", [](SampleForm& f) { return f.OptionsPanel->toolTip(); }, "More options", "Weitere Optionen", nullptr},
        {"paint box hint", [](SampleForm& f) { return f.PaintBox1->toolTip(); }, "Preview of the page", "Vorschau der Seite", nullptr},
        {"plain frame hint", [](SampleForm& f) { return f.PlainFrame->toolTip(); }, "Drop files here", "Dateien hier ablegen", nullptr},
        {"labelled edit text", [](SampleForm& f) { return f.TitleEdit->text(); }, "Untitled", "Ohne Titel", nullptr},
        {"labelled edit hint", [](SampleForm& f) { return f.TitleEdit->toolTip(); }, "Title of the document", "Titel des Dokuments", nullptr},
        {"labelled edit label", [](SampleForm& f) { return f.TitleEdit->EditLabel()->text(); }, "&Title:", "&Titel:", nullptr},
        {"labelled edit label hint", [](SampleForm& f) { return f.TitleEdit->EditLabel()->toolTip(); }, "Shown in the title bar", "In der Titelleiste gezeigt", nullptr},
        {"value-list title 0", [](SampleForm& f) { return f.PropertiesEditor->TitleCaption(0); }, "Key", "Schlüssel", nullptr},
        {"value-list title 1", [](SampleForm& f) { return f.PropertiesEditor->TitleCaption(1); }, "Value", "Wert", nullptr},
        {"value-list hint", [](SampleForm& f) { return f.PropertiesEditor->toolTip(); }, "Document properties", "Dokumenteigenschaften", nullptr},
        {"value-list key (data)", [](SampleForm& f) { return f.PropertiesEditor->Key(0); }, "Author", "Author", nullptr},
        {"header section 0", [](SampleForm& f) { return f.PagesHeader->SectionText(0); }, "Page", "Seite", nullptr},
        {"header section 1", [](SampleForm& f) { return f.PagesHeader->SectionText(1); }, "Size", "Größe", nullptr},
        {"header hint", [](SampleForm& f) { return f.PagesHeader->toolTip(); }, "Sort by a column", "Nach einer Spalte sortieren", nullptr},
        {"action menu 0", [](SampleForm& f) { return f.ActionBar->actions()[0]->text(); }, "&Edit", "&Bearbeiten", nullptr},
        {"action menu 1", [](SampleForm& f) { return f.ActionBar->actions()[1]->text(); }, "&View", "&Ansicht", nullptr},
        {"action menu 0 item 0", [](SampleForm& f) { return f.ActionBar->actions()[0]->menu()->actions()[0]->text(); }, "&Options...", "&Optionen...", nullptr},
        {"action menu 1 item 0 (same key)", [](SampleForm& f) { return f.ActionBar->actions()[1]->menu()->actions()[0]->text(); }, "&Options...", "&Optionen...", nullptr},
        {"action menu 1 item 1", [](SampleForm& f) { return f.ActionBar->actions()[1]->menu()->actions()[1]->text(); }, "&Zoom", "&Vergrößern", nullptr},
        {"action menu 0 item 1: the action's own text", [](SampleForm& f) { return f.ActionBar->actions()[0]->menu()->actions()[1]->text(); }, "&Copy", "&Kopieren", nullptr},
    };
    return s;
}

// Checks the whole form against one column: 0 is English, 1 German, other values Russian. A
// mismatch does not stop the loop, so one run reports every wrong text.
void expectLanguage(SampleForm& form, int language)
{
    for (const Slot& s : formSlots()) {
        // A null Russian text means that English is wanted. In language 2 "label hint" therefore
        // expects "The file to work on", while "label caption" expects its Russian string.
        const char* want = language == 0 ? s.english : language == 1 ? s.german : (s.russian ? s.russian : s.english);
        EXPECT_EQ(s.get(form), QString::fromUtf8(want)) << s.what << " in language " << language;
    }
}

} // namespace

TEST(TranslatorHashes, KnownValues)
{
    // For a short text the sum so far is multiplied by 16 before the next byte is added: 97 * 16 +
    // 98 = 1650, then 1650 * 16 + 99 = 26499.
    EXPECT_EQ(NameHashKey(QByteArray("abc")), "26499");
    EXPECT_EQ(NameHashKey(QByteArray()), "0");
    // The text key is padded with zeros to 15 digits. Entries in the language files are stored
    // under such keys, so a change to this hash would leave them unfound.
    EXPECT_EQ(TextHashKey(QByteArray("abc")), "000000000026499");
    EXPECT_EQ(TextHashKey(QByteArray("abcdefghijklmnopqrstuvwxyz")), "235065772405354");
    EXPECT_EQ(TextHashKey(QByteArray()), "000000000000000");
    // Bytes above 127 count unsigned: "ü" of Windows-1252 is 0xFC.
    EXPECT_EQ(NameHashKey(QStringLiteral("ü")), "252");
}

TEST(TranslatorHashes, FormInstanceSuffixes)
{
    // An underscore followed by digits, or by nothing, is cut off. With no underscore, or with
    // letters after it, the name stays whole.
    EXPECT_EQ(FormOwnerName("SampleForm_2"), "SampleForm");
    EXPECT_EQ(FormOwnerName("SampleForm_"), "SampleForm");
    EXPECT_EQ(FormOwnerName("SampleForm2"), "SampleForm2");
    EXPECT_EQ(FormOwnerName("Sample_Form"), "Sample_Form");
}

TEST_F(TranslatorTest, SampleFormLoadsInEachCodePage)
{
    // The form is built after the language is loaded, so this covers translation while a form is
    // created. The names come with and without the bracketed part, and both must find the file.
    for (int language : {0, 1, 2}) {
        Translator().LoadLanguage(language == 0 ? "embedded [English]" : language == 1 ? "German [Deutsch]" : "Russian");
        SampleForm form;
        expectLanguage(form, language);
        EXPECT_EQ(form.ModeCombo->currentIndex(), 1) << "the selected item stays selected";
    }
    // The loop ends on Russian, so its code page is the one in force.
    EXPECT_EQ(Translator().CodePage(), 1251);
}

TEST_F(TranslatorTest, OpenFormFollowsEverySwitchAndBackToEnglish)
{
    // One form stays open through all the switches, unlike in the test above, so each load has to
    // retranslate widgets that already show another language.
    SampleForm form;
    expectLanguage(form, 0);
    Translator().LoadLanguage("German");
    expectLanguage(form, 1);
    // Texts the second language lacks are English again, not the first
    // language's wording.
    Translator().LoadLanguage("Russian");
    // The label hint, for example, must go from "Die Datei, mit der gearbeitet wird" to "The file
    // to work on", as the Russian file has no entry for it.
    expectLanguage(form, 2);
    Translator().LoadLanguage("embedded [English]");
    expectLanguage(form, 0);
    // Loading German a second time shows that the way back to English left the form translatable.
    Translator().LoadLanguage("German");
    expectLanguage(form, 1);
    EXPECT_EQ(form.ModeCombo->currentIndex(), 1);
}

TEST_F(TranslatorTest, InstanceOfAFormUsesItsSection)
{
    Translator().LoadLanguage("German");
    // SampleForm_2 counts as an instance of SampleForm and takes its texts. SampleForm2 below has
    // no underscore, so it is a form of its own, finds no texts and stays English.
    SampleForm second("SampleForm_2");
    EXPECT_EQ(second.windowTitle(), "Beispielfenster");
    SampleForm other("SampleForm2");
    EXPECT_EQ(other.windowTitle(), "Sample window");
}

TEST_F(TranslatorTest, EachWalkLaysTheFormOutOnce)
{
    SampleForm form;
    // Events are processed before each count so that posted layout work is included. Layouts is a
    // running total: 1 after creation and 2 after the switch, so the switch costs one layout.
    QCoreApplication::processEvents();
    EXPECT_EQ(form.Layouts, 1) << "loading lays the form out";
    Translator().LoadLanguage("German");
    QCoreApplication::processEvents();
    EXPECT_EQ(form.Layouts, 2) << "a new language lays the open form out again";
    // With DPI scaling the creation-time factor comes first and lays
    // nothing out by itself.
    Translator().SetDPIScaling(true);
    SampleForm scaled;
    QCoreApplication::processEvents();
    // Switched off before the check because the shared translator would carry the setting into
    // later tests.
    Translator().SetDPIScaling(false);
    EXPECT_EQ(scaled.Layouts, 1);
}

TEST_F(TranslatorTest, RunTimeTexts)
{
    InstallUserInterface();
    SampleForm form;
    EXPECT_EQ(TranslateText("File not found"), "File not found");
    Translator().LoadLanguage("German");
    EXPECT_EQ(TranslateText("File not found"), "Datei nicht gefunden");
    // The control decides which form's texts are searched. "Ready" is found for SampleForm, but
    // without a control it comes back in English.
    EXPECT_EQ(TranslateControlText("Ready", &form), "Bereit");
    EXPECT_EQ(TranslateControlText("Ready", nullptr), "Ready");
    // The form can also be given by name, with the same result as passing the control.
    EXPECT_EQ(TranslateStr("Ready", "SampleForm"), "Bereit");
    // A text without an entry comes back as it was passed in, so a caller can show the result
    // without asking whether it was found.
    EXPECT_EQ(TranslateText("Not in the file"), "Not in the file");
    EXPECT_EQ(TranslateText(QString()), QString());
    Translator().LoadLanguage("Russian [Русский]");
    EXPECT_EQ(TranslateText("File not found"), QString::fromUtf8("Файл не найден"));
    EXPECT_EQ(TranslateControlText("Ready", &form), QString::fromUtf8("Готово"));
}

TEST_F(TranslatorTest, LanguageNamesAndFiles)
{
    // This file gives no language name and a code page that is not a number. The checks below
    // expect the bare file name and 1252 in their place. The key is computed from the English
    // text, which is how Lookup finds the value.
    writeLanguage("Plain", "[Config]\r\nCodepage=not a number\r\n[InfoFields]\r\n" +
                               TextHashKey(QByteArray("Yes")).toLatin1() + "=\"Ja\"\r\n");
    struct Row {
        QString name;
        bool loaded;
        QString languageName;
    };
    // The part in front of the brackets picks the file, and a full path works too. LanguageName
    // then reports the name the file gives, so "German" becomes "German [Deutsch]".
    const Row rows[] = {
        {"German [Deutsch]", true, "German [Deutsch]"},
        {"German", true, "German [Deutsch]"},
        {folder + "Lang/Russian.lng", true, QString::fromUtf8("Russian [Русский]")},
        {"Plain", true, "Plain"},
        {"Missing [Nothing]", false, "embedded [English]"},
        {"embedded [English]", false, "embedded [English]"},
    };
    for (const Row& r : rows) {
        // The rows run on one translator in this order, so "Missing" is tried while Plain is in
        // force. The failed load must end in embedded English and not keep the earlier file.
        Translator().LoadLanguage(r.name);
        EXPECT_EQ(Translator().FileLoaded(), r.loaded) << r.name.toStdString();
        EXPECT_EQ(Translator().LanguageName(), r.languageName) << r.name.toStdString();
    }
    // The last row left embedded English in force, so Plain has to be loaded again.
    Translator().LoadLanguage("Plain");
    EXPECT_EQ(Translator().CodePage(), 1252);
    EXPECT_EQ(Translator().GetLanguageName(), "Plain");
    EXPECT_EQ(Translator().Lookup("Yes", QString(), QString()), "Ja") << "quotes around a value are dropped";

    QStringList list;
    // The three are the German and Russian files copied into the folder, and Plain. Embedded
    // English is not counted.
    EXPECT_EQ(Translator().ListLanguages(list), 3);
    // Sorted so that the check does not depend on the listing order. An entry reads name=language,
    // or the name with empty brackets when the file gives no language.
    list.sort();
    EXPECT_EQ(list, (QStringList{"German=Deutsch", "Plain []", QString::fromUtf8("Russian=Русский")}));
}

TEST_F(TranslatorTest, StartsWithTheLanguageOfTheSettings)
{
    {
        TRegistry reg;
        reg.SetRootKey(RootKey::LocalMachine);
        ASSERT_TRUE(reg.OpenKey(TranslatorKey, true));
        reg.WriteString("LangFile", "German [Deutsch]");
    }
    {
        // A translator of its own, because the settings are read on construction. A language found
        // in the machine's settings is used but does not count as chosen.
        TTranslator fromMachine(folder);
        EXPECT_EQ(fromMachine.LanguageName(), "German [Deutsch]");
        EXPECT_FALSE(fromMachine.LanguageChosen());
    }
    {
        // No root key is set here, so the values go to the default root, the user's. The machine's
        // German is still stored, so Russian below shows that the user's value wins.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(TranslatorKey, true));
        reg.WriteString("LangFile", QString::fromUtf8("Russian [Русский]"));
        reg.WriteInteger("V", 1);
    }
    TTranslator fromUser(folder);
    EXPECT_EQ(fromUser.LanguageName(), QString::fromUtf8("Russian [Русский]"));
    EXPECT_TRUE(fromUser.LanguageChosen());
    EXPECT_EQ(fromUser.CodePage(), 1251);
}

TEST_F(TranslatorTest, HelpFileOfTheLanguage)
{
    const QString english = folder + "help/index.html";
    EXPECT_EQ(Translator().HelpFile(), english);
    EXPECT_FALSE(Translator().LocalizedHelpMissing());

    // German names a guide that is not installed.
    Translator().LoadLanguage("German");
    // Missing means that the language names a guide whose file is absent. Help then falls back to
    // the English guide and can still open it by topic.
    EXPECT_TRUE(Translator().LocalizedHelpMissing());
    EXPECT_EQ(Translator().HelpFile(), english);
    EXPECT_TRUE(Translator().HelpHasContextIDs());
    // 1004 has a page in the English topic map. 0 and the unknown 424242 open the start page, so
    // an unmapped number still brings up help.
    Translator().ShowHelp(1004);
    Translator().ShowHelp(0);
    Translator().ShowHelp(424242);
    EXPECT_EQ(opened, (QStringList{folder + "help/split.html", english, english}));

    // Once it is installed it is used, with its own topic map; topics it
    // lacks come from the English guide.
    opened.clear();
    QDir().mkpath(folder + "help/de");
    writeFileBytes(folder + "help/de/index.html", "<html>de</html>");
    writeFileBytes(folder + "help/de/teilen.html", "<html>teilen</html>");
    // 1004 has a page of its own here. The path given for 1005 leads out of the guide, so it is
    // treated like a topic the map lacks, and the English merge.html opens.
    writeFileBytes(folder + "help/de/topics.map", "1004=teilen.html\n1005=../../outside.html\n");
    // The language is loaded again because its guide was written after the first load.
    Translator().LoadLanguage("German");
    EXPECT_FALSE(Translator().LocalizedHelpMissing());
    EXPECT_EQ(Translator().HelpFile(), folder + "help/de/index.html");
    Translator().ShowHelp(1004);
    Translator().ShowHelp(1005);
    EXPECT_EQ(opened, (QStringList{folder + "help/de/teilen.html", folder + "help/merge.html"}));

    // Back to English: the English guide.
    Translator().LoadLanguage("embedded [English]");
    EXPECT_EQ(Translator().HelpFile(), english);
}

TEST_F(TranslatorTest, HelpEntryOutsideTheGuideIsRefused)
{
    // This file exists, so the refusal of its entries rests on where it lies and not on its
    // absence.
    writeFileBytes(folder + "outside.html", "<html></html>");
    for (const char* entry : {"outside.html", "help/../outside.html", "/bin/sh", "../../etc/passwd",
                              "help/index.exe", "PDF-Tessivo"}) {
        writeLanguage("Evil", QByteArray("[Config]\r\nLanguage=Evil\r\nHelp=") + entry + "\r\n");
        Translator().LoadLanguage("Evil");
        // Without a loaded file the English guide would be in use anyway, and the checks below
        // would prove nothing about the entry.
        ASSERT_TRUE(Translator().FileLoaded());
        EXPECT_EQ(Translator().HelpFile(), folder + "help/index.html") << entry;
        // A refused entry is not the same as a guide that is not installed, for which
        // ShowUserGuide has its download question.
        EXPECT_FALSE(Translator().LocalizedHelpMissing()) << entry;
    }
    // A link inside the help folder that leads out of it is refused too.
    ASSERT_TRUE(QFile::link("/bin/sh", folder + "help/shell.html"));
    writeLanguage("Evil", "[Config]\r\nLanguage=Evil\r\nHelp=help/shell.html\r\n");
    Translator().LoadLanguage("Evil");
    EXPECT_EQ(Translator().HelpFile(), folder + "help/index.html");
}

TEST_F(TranslatorTest, WithoutAGuideTheReadmeIsTheHelp)
{
    QDir(folder + "help").removeRecursively();
    Translator().LoadLanguage("German");
    // HelpFile names the readme although the folder has none. A returned path is therefore no
    // proof that the file exists.
    EXPECT_EQ(Translator().HelpFile(), folder + "readme.txt");
    EXPECT_FALSE(Translator().HelpHasContextIDs());
    Translator().ShowHelp(1004);
    EXPECT_TRUE(opened.isEmpty()) << "nothing opens when the readme is missing too";
}

TEST_F(TranslatorTest, UserGuideUsesTheRememberedAnswer)
{
    Translator().LoadLanguage("German");
    // The question belongs to a missing localized guide, so without this state the stored answers
    // below would not be tested.
    ASSERT_TRUE(Translator().LocalizedHelpMissing());
    // The stored answer is found by the hash of the question, so this text must match the one
    // asked character for character, spelling and "/n" included. Another wording gives another
    // key, and the remembered answer is no longer found.
    const QString question = QStringLiteral(
        "A localized version of the user's guide exist in the current interface idiom but it is not "
        "installed./nIf you are connected to the Internet click Yes to downlaod it now, or click No "
        "to load the English localization instead");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QString(RegistryRoot) + "DialogsState", true));
    // No: the English guide at the topic, without a question.
    reg.WriteInteger("DV" + TextHashKey(question), 7);
    ShowUserGuide(nullptr, 1005);
    EXPECT_EQ(opened, QStringList{folder + "help/merge.html"});
    // Cancel: nothing opens.
    opened.clear();
    reg.WriteInteger("DV" + TextHashKey(question), 2);
    ShowUserGuide(nullptr, 1005);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(TranslatorTest, AddOnLanguagesAndGuidesOfTheUserComeFirst)
{
    // The user installed a newer German and its guide as add-ons; the
    // program's own German stays where it is.
    const QString addOns = GetAddOnFolder();
    // Must stop the test here: QDir takes an empty path as the current directory, and the next
    // line deletes the folder with all it holds.
    ASSERT_FALSE(addOns.isEmpty());
    QDir(addOns).removeRecursively();
    QDir().mkpath(addOns + "Lang");
    QDir().mkpath(addOns + "help/de");
    writeFileBytes(addOns + "Lang/German.lng", "[Config]\r\nLanguage=Deutsch (add-on)\r\nHelp=help/de/index.html\r\n");
    writeFileBytes(addOns + "help/de/index.html", "<html>Hilfe</html>");
    // The English guide has merge.html for 1005, so index.html among the opened pages shows that
    // this map was used.
    writeFileBytes(addOns + "help/de/topics.map", "1005=index.html\n");
    writeFileBytes(addOns + "Lang/Addonly.lng", "[Config]\r\nLanguage=Nur hier\r\n");

    Translator().LoadLanguage("German");
    EXPECT_EQ(Translator().LoadedFile(), addOns + "Lang/German.lng");
    EXPECT_EQ(Translator().LanguageName(), "German [Deutsch (add-on)]");
    EXPECT_EQ(Translator().HelpFile(), addOns + "help/de/index.html");
    EXPECT_FALSE(Translator().LocalizedHelpMissing());
    ShowUserGuide(nullptr, 1005);
    EXPECT_EQ(opened, QStringList{addOns + "help/de/index.html"});

    // Both folders' languages are listed, each name once.
    QStringList list;
    Translator().ListLanguages(list);
    EXPECT_TRUE(list.contains("German=Deutsch (add-on)")) << list.join('|').toStdString();
    EXPECT_TRUE(list.contains("Addonly=Nur hier")) << list.join('|').toStdString();
    // The pattern takes in both listing forms, "German=" and "German [", so a duplicate in either
    // form would be counted.
    EXPECT_EQ(list.filter(QRegularExpression("^German[= ]")).size(), 1);

    // A new version of the add-on reloads the language in force.
    writeFileBytes(addOns + "Lang/German.lng", "[Config]\r\nLanguage=Deutsch (neu)\r\n");
    Translator().ReloadIfLoaded(addOns + "Lang/German.lng");
    EXPECT_EQ(Translator().LanguageName(), "German [Deutsch (neu)]");
    // A guide outside the add-on help folder is no guide.
    EXPECT_FALSE(Translator().HelpPageAllowed(addOns + "Lang/German.lng"));
    EXPECT_TRUE(Translator().HelpPageAllowed(addOns + "help/de/index.html"));
    // With the add-ons gone, the same name finds the program's own file again. Removing them also
    // keeps later tests from picking them up.
    QDir(addOns).removeRecursively();
    Translator().LoadLanguage("German");
    EXPECT_EQ(Translator().LoadedFile(), QFileInfo(folder + "Lang/German.lng").absoluteFilePath());
}

TEST(UserGuide, EveryTopicOfTheShippedGuideHasItsPage)
{
    const QString guide = QStringLiteral(TESSIVO_BINARY_DIR "/program/help/index.html");
    ASSERT_TRUE(QFile::exists(guide)) << "the build copies the guide beside the program";
    QFile map(QStringLiteral(TESSIVO_BINARY_DIR "/program/help/topics.map"));
    ASSERT_TRUE(map.open(QIODevice::ReadOnly));
    // Counts the entries checked, so that an empty or cut-off map cannot pass just because the
    // loop had nothing to do.
    int topics = 0;
    while (!map.atEnd()) {
        const QByteArray line = map.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(';'))
            continue;
        // "1005=merge.html" gives 1005. Text that is not a number gives 0, which has no page, so
        // such a line fails the check below.
        const int context = line.left(line.indexOf('=')).toInt();
        EXPECT_FALSE(HelpPageForContext(guide, context).isEmpty()) << line.constData();
        ++topics;
    }
    EXPECT_GE(topics, 20);
    EXPECT_TRUE(HelpPageForContext(guide, 0).isEmpty());
}

TEST_F(TranslatorTest, UpdatedLanguageFileIsReloadedWhenItIsTheLoadedOne)
{
    Translator().LoadLanguage("German");
    SampleForm form;
    ASSERT_EQ(form.windowTitle(), "Beispielfenster");
    // The edit works on the raw bytes, so the file keeps its code page. Both wordings are plain
    // ASCII.
    QByteArray text = readFileBytes(folder + "Lang/German.lng");
    text.replace("Beispielfenster", "Neues Fenster");
    writeLanguage("German", text);
    Translator().ReloadIfLoaded(folder + "Lang/Russian.lng");
    EXPECT_EQ(form.windowTitle(), "Beispielfenster") << "another file: nothing happens";
    // Passing the path LoadedFile returns makes sure that it matches the loaded file. The form
    // built earlier must take the new title without being rebuilt.
    Translator().ReloadIfLoaded(Translator().LoadedFile());
    EXPECT_EQ(form.windowTitle(), "Neues Fenster");
    EXPECT_EQ(Translator().LanguageName(), "German [Deutsch]");
}

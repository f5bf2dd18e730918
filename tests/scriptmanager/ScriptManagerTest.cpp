// The "My Scripts" window in this process, offscreen: its commands on the
// four lists (new names, renames, delete, clone, reorder, includes,
// language, import and export), what a save writes and how a failed save is
// told, the question on close, the stored layout, the tools' openers, and
// the services other parts of the system rely on.

#include "TestSupport.h"
#include "../ui/UiTestSupport.h"

#include "core/base/Messages.h"
#include "core/base/Registry.h"
#include "core/config/ConfigSignal.h"
#include "core/config/ProgramPaths.h"
#include "core/ui/AlphaBlendedForm.h"
#include "core/ui/WindowDriver.h"
#include "scripting/editor/ScriptEditor.h"
#include "scripting/lists/ActiveScripts.h"
#include "scripting/manager/FunctionScriptsManager.h"
#include "scripting/manager/ScriptManagerForm.h"
#include "scripting/ui/ScriptIncludesForm.h"
#include "stamps/ui/DynamicTextSettingsForm.h"
#include "tools/renamer/RenamerForm.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

using namespace tessivo;
using namespace tessivo::scripting;
using namespace tessivo::test;

namespace {

struct ScriptSpec {
    QString name, language, code;
};

void writeList(const QString& file, const std::vector<ScriptSpec>& scripts)
{
    TActiveScriptsList list;
    for (const ScriptSpec& s : scripts)
        list.AddScript(s.name, s.language, s.code);
    QString error;
    ASSERT_TRUE(list.SaveToFile(file, false, &error)) << error.toStdString();
}

QStringList namesIn(const QString& file)
{
    TActiveScriptsList list;
    list.LoadFromFile(file);
    QStringList names;
    for (int i = 0; i < list.Count(); ++i)
        names << list.GetScript(i)->name;
    return names;
}

QStringList rows(const QListWidget* box)
{
    QStringList r;
    for (int i = 0; i < box->count(); ++i)
        r << box->item(i)->text();
    return r;
}

QByteArray bytesOf(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Four list files in a folder of their own and a window over them (not yet
// shown).
struct Lists {
    QString dir;
    QString scripts, libs, samples, sampleLibs;
    Lists(const std::vector<ScriptSpec>& user, const std::vector<ScriptSpec>& userLibs,
          const std::vector<ScriptSpec>& sampleScripts, const std::vector<ScriptSpec>& sampleLibScripts)
    {
        static int n = 0;
        dir = testTempDir() + QStringLiteral("/lists%1/").arg(++n);
        QDir().mkpath(dir);
        scripts = dir + "MyScripts.dat";
        libs = dir + "MyScriptsLibs.dat";
        samples = dir + "MyScriptsSamples.dat";
        sampleLibs = dir + "MyScriptsLibsSamples.dat";
        writeList(scripts, user);
        writeList(libs, userLibs);
        writeList(samples, sampleScripts);
        writeList(sampleLibs, sampleLibScripts);
    }
    std::unique_ptr<TScriptManagerForm> open(bool functionMode = false, int select = -1, bool samplesTab = false)
    {
        auto form = std::make_unique<TScriptManagerForm>(nullptr);
        form->SetScriptLists(scripts, libs, samples, sampleLibs, nullptr, QString());
        form->FunctionScriptsMode = functionMode;
        if (select >= 0 || samplesTab)
            form->SelectScript(select, samplesTab);
        form->show();
        return form;
    }
};

// Types a new name into the in-place editor of the selected item and ends
// the edit with Enter, as a person does after F2.
void renameTo(TScriptManagerForm& form, const QString& text)
{
    QListWidget* box = form.ActiveListBox;
    box->setFocus();
    QTest::keyClick(box, Qt::Key_F2);
    auto* edit = box->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr) << "no rename box";
    edit->selectAll();
    edit->del();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
    QCoreApplication::processEvents();
}

// Ends a rename that a command started, keeping the proposed name.
void endRename(TScriptManagerForm& form)
{
    if (auto* edit = form.ActiveListBox->findChild<QLineEdit*>(); edit && edit->isVisible())
        QTest::keyClick(edit, Qt::Key_Return);
    QCoreApplication::processEvents();
}

// A manager window turns standard output into console lines while it
// lives: failures are told on standard error too, so none is lost in a
// window's console.
class FailuresToStderr : public testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult& r) override
    {
        if (r.failed())
            std::fprintf(stderr, "%s:%d: Failure\n%s\n", r.file_name() ? r.file_name() : "?", r.line_number(),
                         r.message());
    }
};

class ScriptManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        static bool listening = false;
        if (!listening) {
            listening = true;
            testing::UnitTest::GetInstance()->listeners().Append(new FailuresToStderr);
        }
        ensureApplication();
        qputenv("TESSIVO_NONINTERACTIVE", "1");
        static int n = 0;
        report = testTempDir() + QStringLiteral("/report%1.jsonl").arg(++n);
        qputenv("TESSIVO_UI_REPORT", QFile::encodeName(report));
    }
    void TearDown() override { qunsetenv("TESSIVO_UI_REPORT"); }
    // The texts of the messages and questions reported so far.
    QStringList messages() const
    {
        QStringList texts;
        QFile f(report);
        if (!f.open(QIODevice::ReadOnly))
            return texts;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o["event"].toString() == "message" && o["kind"].toString() != "open"
                && o["kind"].toString() != "save")
                texts << o["text"].toString();
        }
        return texts;
    }
    QString report;
};

} // namespace

// ---- The commands on the lists, case by case

TEST_F(ScriptManager, NamesRenamesDeletesAndClonesFollowTheRules)
{
    // A new library next to ScriptLib and ScriptLib1 is ScriptLib2 (names
    // compare without case).
    {
        Lists l({{"A", "JScript", "x"}}, {{"ScriptLib", "JScript", "1"}, {"scriptlib1", "JScript", "2"}}, {}, {});
        auto form = l.open();
        form->ScriptsPageControl->setCurrentIndex(1);
        form->NewScriptBtnClick(0);
        endRename(*form);
        EXPECT_EQ(rows(form->ScriptsLibListBox), (QStringList{"ScriptLib", "scriptlib1", "ScriptLib2"}));
        EXPECT_EQ(form->ActiveScript->name, "ScriptLib2");
        EXPECT_EQ(form->ActiveScript->AvailableToFileExtenssions, ".pdf");
        EXPECT_TRUE(form->windowTitle().endsWith("*"));
    }
    // Renames: spaces become "_" in function mode on the scripts page only;
    // a change of case renames; an empty name keeps the old one.
    struct RenameCase {
        bool functionMode;
        int page;
        QString typed, expected;
    };
    const RenameCase renames[] = {
        {true, 0, "my func", "my_func"}, {true, 1, "my lib", "my lib"}, {false, 0, "my script", "my script"},
        {false, 0, "a", "a"},           {false, 0, "", "A"},           {true, 1, "", "L"},
    };
    for (const RenameCase& c : renames) {
        SCOPED_TRACE(c.typed.toStdString() + " page " + std::to_string(c.page));
        Lists l({{"A", "JScript", "x"}}, {{"L", "JScript", "y"}}, {}, {});
        auto form = l.open(c.functionMode);
        form->ScriptsPageControl->setCurrentIndex(c.page);
        ASSERT_NE(form->ActiveScript, nullptr);
        renameTo(*form, c.typed);
        EXPECT_EQ(form->ActiveListBox->item(0)->text(), c.expected);
        EXPECT_EQ(form->ActiveScript->name, c.expected);
        EXPECT_EQ(form->windowTitle().endsWith("*"), c.expected != (c.page == 0 ? "A" : "L"));
    }
    // Deleting the first item selects nothing and clears the editor; a
    // script with code asks (No keeps it), one without code goes unasked.
    {
        Lists l({{"First", "JScript", "code"}, {"Empty", "JScript", ""}}, {}, {}, {});
        auto form = l.open();
        form->actDeleteScriptExecute(); // nobody answers: No
        EXPECT_EQ(rows(form->ScriptsListBox), (QStringList{"First", "Empty"}));
        ASSERT_EQ(messages().size(), 1);
        EXPECT_TRUE(messages()[0].contains("permanently delete")) << messages()[0].toStdString();

        form->ScriptsListBox->setCurrentRow(1);
        ASSERT_EQ(form->ActiveScript->name, "Empty");
        form->actDeleteScriptExecute();
        EXPECT_EQ(messages().size(), 1) << "a script without code is deleted unasked";
        EXPECT_EQ(rows(form->ScriptsListBox), QStringList{"First"});
        EXPECT_EQ(form->ActiveScript->name, "First") << "the item before the deleted one is loaded";
        EXPECT_EQ(form->Editor->text(), "code");

        form->ActiveScript->code.clear();
        form->Editor->setText(QString());
        form->actDeleteScriptExecute();
        EXPECT_TRUE(rows(form->ScriptsListBox).isEmpty());
        EXPECT_EQ(form->ActiveScript, nullptr);
        EXPECT_TRUE(form->Editor->text().isEmpty());
        EXPECT_FALSE(form->actCloneScript->isEnabled());
    }
    // Deleting a script of the file manager's menu raises the settings
    // signal at the next save (its folder exists: a watcher made it).
    {
        Lists l({{"InMenu", "JScript", ""}, {"Other", "JScript", "x"}}, {}, {}, {});
        {
            TActiveScriptsList list;
            list.LoadFromFile(l.scripts);
            list.GetScript(0)->ShowInToolsMenu = true;
            ASSERT_TRUE(list.SaveToFile(l.scripts));
        }
        QDir().mkpath(UserConfigSignalFolder());
        auto form = l.open();
        const quint64 before = ConfigurationGeneration();
        form->actDeleteScriptExecute();
        EXPECT_TRUE(form->ToolsMenuChanged);
        ASSERT_TRUE(form->SaveChanges());
        EXPECT_FALSE(form->ToolsMenuChanged);
        EXPECT_GT(ConfigurationGeneration(), before);
    }
    // A sample cloned lands in the user's list of the same page, tab 0.
    {
        Lists l({{"Mine", "JScript", "m"}}, {}, {{"Sample", "VBScript", "MsgBox 1"}}, {});
        auto form = l.open(false, 0, true);
        ASSERT_EQ(form->ScriptsListsTabControl->currentIndex(), 1);
        ASSERT_EQ(form->ActiveScript->name, "Sample");
        form->actCloneScriptExecute();
        endRename(*form);
        EXPECT_EQ(form->ScriptsListsTabControl->currentIndex(), 0);
        EXPECT_EQ(rows(form->ScriptsListBox), (QStringList{"Mine", "Sample"}));
        EXPECT_EQ(rows(form->SamplesScriptsListBox), QStringList{"Sample"});
        EXPECT_EQ(form->ActiveScript->code, "MsgBox 1");
        EXPECT_EQ(form->ActiveScript->language, "VBScript");
        EXPECT_FALSE(form->SampleScripts->IsModified());
    }
}

TEST_F(ScriptManager, SelectScriptBeforeTheListsAreLoaded)
{
    Lists l({{"A", "JScript", "a"}, {"B", "JScript", "b"}}, {}, {{"S0", "JScript", "s0"}, {"S1", "JScript", "s1"}}, {});
    {
        auto form = l.open(false, 1, true);
        EXPECT_EQ(form->ScriptsListsTabControl->currentIndex(), 1);
        EXPECT_EQ(form->ActiveScript->name, "S1");
        EXPECT_EQ(form->Editor->text(), "s1");
    }
    {
        auto form = l.open(false, 5, false);
        EXPECT_EQ(form->ScriptsListsTabControl->currentIndex(), 0);
        EXPECT_EQ(form->ActiveScript->name, "A") << "an index beyond the list leaves the first item";
        // After loading, a valid index is selected at once.
        form->SelectScript(1, false);
        EXPECT_EQ(form->ActiveScript->name, "B");
    }
}

TEST_F(ScriptManager, EditorStateLanguageIncludesAndOrderSurviveASave)
{
    Lists l({{"One", "JScript", "one"}, {"Two", "JScript", "two"}, {"Three", "JScript", "three"}},
            {{"LibA", "JScript", "function a(){}"}, {"LibB", "JScript", "function b(){}"}}, {}, {});
    auto form = l.open();
    // Typing into one script, switching away and back keeps its text and
    // its undo history.
    form->Editor->setFocus();
    form->Editor->SendScintilla(QsciScintilla::SCI_DOCUMENTEND);
    QTest::keyClicks(form->Editor, " changed");
    form->ScriptsListBox->setCurrentRow(1);
    EXPECT_EQ(form->Editor->text(), "two");
    form->ScriptsListBox->setCurrentRow(0);
    EXPECT_EQ(form->Editor->text(), "one changed");
    EXPECT_TRUE(form->Editor->isUndoAvailable());
    // Language.
    ASSERT_GE(form->LanguageSelector->count(), 1);
    const QString other = form->LanguageSelector->itemText(form->LanguageSelector->count() - 1);
    form->LanguageSelector->setCurrentIndex(form->LanguageSelector->count() - 1);
    form->LanguageSelectorChange(true);
    EXPECT_EQ(form->ActiveScript->language, other);
    // Includes: the popup lists the library page's names; the checks replace
    // the script's includes in list order.
    form->IncludesBtnClick();
    TScriptIncludesForm* popup = form->IncludesPopup();
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(popup->CheckListBox1->count(), 2);
    popup->CheckListBox1->item(1)->setCheckState(Qt::Checked);
    popup->CheckListBox1->item(0)->setCheckState(Qt::Checked);
    popup->hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->ActiveScript->Includes(), (QStringList{"LibA", "LibB"}));
    // Reorder: Three to the top (a drop on the first item).
    ASSERT_TRUE(form->MoveItem(form->ScriptsListBox, 2, 0));
    EXPECT_EQ(rows(form->ScriptsListBox), (QStringList{"Three", "One", "Two"}));
    EXPECT_EQ(form->ActiveScript->name, "Three");
    EXPECT_EQ(form->Editor->text(), "three");
    // A drop below the last item moves to the end.
    ASSERT_TRUE(form->MoveItem(form->ScriptsListBox, 0, -1));
    EXPECT_EQ(rows(form->ScriptsListBox), (QStringList{"One", "Two", "Three"}));

    const QByteArray libsBefore = bytesOf(l.libs);
    EXPECT_TRUE(form->windowTitle().endsWith("*"));
    ASSERT_TRUE(form->SaveChanges());
    EXPECT_TRUE(form->ChangesSaved);
    EXPECT_FALSE(form->windowTitle().endsWith("*"));
    EXPECT_EQ(bytesOf(l.libs), libsBefore) << "an unchanged list is not written";

    TActiveScriptsList back;
    back.LoadFromFile(l.scripts);
    ASSERT_EQ(back.Count(), 3);
    EXPECT_EQ(back.GetScript(0)->name, "One");
    EXPECT_EQ(back.GetScript(0)->code, "one changed");
    EXPECT_EQ(back.GetScript(0)->language, other);
    EXPECT_EQ(back.GetScript(0)->Includes(), (QStringList{"LibA", "LibB"}));
    EXPECT_EQ(back.GetScript(2)->name, "Three");

    // The probe and the independent decoder read the saved file alike.
    const ProcessResult dump = runProbe({"scriptlist", "dump", l.scripts});
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    const QJsonObject ours = QJsonDocument::fromJson(dump.out).object();
    const ProcessResult decoded = runProcess(
        "python3", {QStringLiteral(TESSIVO_SOURCE_DIR) + "/tests/tools/scriptlist_decode.py", "decode", l.scripts,
                    "--prefix", "#all#"});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err.toStdString();
    EXPECT_EQ(ours, QJsonDocument::fromJson(decoded.out).object());
    const QJsonArray scripts = ours["scripts"].toArray();
    ASSERT_EQ(scripts.size(), 3);
    EXPECT_EQ(scripts[0].toObject()["name"].toString(), "One");
    EXPECT_EQ(scripts[0].toObject()["language"].toString(), other);
}

TEST_F(ScriptManager, GoldenListsSavedAfterARoundTripKeepTheirBytes)
{
    const QString golden = QStringLiteral(TESSIVO_SOURCE_DIR) + "/tests/scriptlists/golden/";
    for (const QString& name : {QString("names.dat"), QString("flags.dat")}) {
        SCOPED_TRACE(name.toStdString());
        Lists l({}, {}, {}, {});
        QFile::remove(l.scripts);
        ASSERT_TRUE(QFile::copy(golden + name, l.scripts));
        auto form = l.open();
        ASSERT_GE(form->ScriptsListBox->count(), 2);
        // A move there and back, each saved: the second save writes the
        // list as it came.
        ASSERT_TRUE(form->MoveItem(form->ScriptsListBox, 0, 1));
        ASSERT_TRUE(form->SaveChanges());
        EXPECT_NE(bytesOf(l.scripts), bytesOf(golden + name));
        ASSERT_TRUE(form->MoveItem(form->ScriptsListBox, 1, 0));
        EXPECT_TRUE(form->IsModified());
        ASSERT_TRUE(form->SaveChanges());
        EXPECT_EQ(bytesOf(l.scripts), bytesOf(golden + name));
    }
}

TEST_F(ScriptManager, AFailedSaveSaysWhichListAndWhyAndKeepsTheMark)
{
    Lists l({{"A", "JScript", "a"}}, {{"L", "JScript", "l"}}, {{"S", "JScript", "s"}}, {});
    auto form = l.open();
    // Changes in the user's scripts and the samples; the samples' file is
    // made a folder, which no list can be written over.
    form->NewScriptBtnClick(1);
    form->ScriptsListsTabControl->setCurrentIndex(1);
    form->ActiveScript->language = "VBScript";
    form->UpdateModifiedMark();
    QFile::remove(l.samples);
    ASSERT_TRUE(QDir().mkpath(l.samples));
    EXPECT_FALSE(form->SaveChanges());
    const QStringList told = messages();
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QDir::toNativeSeparators(l.samples))) << told[0].toStdString();
    EXPECT_TRUE(form->windowTitle().endsWith("*"));
    EXPECT_FALSE(form->ChangesSaved);
    // The list saved before the failure stays saved; the others untouched.
    EXPECT_EQ(namesIn(l.scripts), (QStringList{"A", "Script"}));
    EXPECT_EQ(namesIn(l.libs), QStringList{"L"});
    EXPECT_TRUE(QFileInfo(l.samples).isDir());
}

TEST_F(ScriptManager, ImportAndExportOfSingleScriptFiles)
{
    Lists l({{"Report: a/b?", "JScript", "echo(1)"}}, {}, {}, {});
    auto form = l.open();
    const QString out = l.dir + "out/";
    QDir().mkpath(out + "sub");
    // The export name is reduced to a plain leaf inside the chosen folder,
    // however the answer is spelled.
    QString err;
    ASSERT_TRUE(TWindowDriver::RunStep(form.get(), QJsonObject{{"file", out + "sub/../exported.qws"}}, err)) << err.toStdString();
    form->actExportScriptExecute();
    ASSERT_TRUE(QFileInfo::exists(out + "exported.qws")) << messages().join('\n').toStdString();
    TActiveScript exported;
    ASSERT_TRUE(exported.LoadFromScriptFile(out + "exported.qws"));
    EXPECT_EQ(exported.name, "Report: a/b?");
    EXPECT_EQ(exported.code, "echo(1)");
    // A name that would read as a switch is written as a plain name.
    ASSERT_TRUE(TWindowDriver::RunStep(form.get(), QJsonObject{{"file", out + "-x.qws"}}, err));
    form->actExportScriptExecute();
    EXPECT_TRUE(QFileInfo::exists(out + "_x.qws"));
    EXPECT_FALSE(QFileInfo::exists(out + "-x.qws"));

    // Importing it adds a script under a unique name, without a rename box.
    ASSERT_TRUE(TWindowDriver::RunStep(form.get(), QJsonObject{{"files", QJsonArray{out + "exported.qws"}}}, err));
    form->actImportScriptExecute();
    EXPECT_EQ(rows(form->ScriptsListBox), (QStringList{"Report: a/b?", "Report: a/b?1"}));
    EXPECT_EQ(form->ActiveScript->code, "echo(1)");
    EXPECT_EQ(form->ActiveScript->AvailableToFileExtenssions, QString()) << "the file's own value is taken";

    // A file that is no script adds nothing and says why.
    const QString junk = out + "junk.qws";
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a script");
    }
    const int before = int(messages().size());
    ASSERT_TRUE(TWindowDriver::RunStep(form.get(), QJsonObject{{"files", QJsonArray{junk}}}, err));
    form->actImportScriptExecute();
    EXPECT_EQ(form->ScriptsListBox->count(), 2);
    ASSERT_EQ(messages().size(), before + 1);
    EXPECT_TRUE(messages().last().contains("junk.qws")) << messages().last().toStdString();
}

TEST_F(ScriptManager, ClosingAsksAndCancelWritesNoLayout)
{
    const QString key = QString::fromLatin1(ScriptManagerLayoutKey);
    {
        TRegistry reg(true);
        reg.DeleteKey(key);
    }
    Lists l({{"A", "JScript", "a"}}, {}, {}, {});
    auto form = l.open();
    form->NewScriptBtnClick(1);
    // Cancel: the window stays, no layout.
    QString err;
    ASSERT_TRUE(TWindowDriver::RunStep(form.get(), QJsonObject{{"answer", "cancel"}}, err)) << err.toStdString();
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    {
        TRegistry reg(false);
        EXPECT_FALSE(reg.OpenKeyReadOnly(key)) << "a refused close writes no layout";
    }
    // Save and exit saves and writes the layout.
    bool closedEvent = false;
    form->OnClose = [&](TScriptManagerForm* m) { closedEvent = m->ChangesSaved; };
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    form->Saveandexit1Click();
    EXPECT_TRUE(closedEvent);
    EXPECT_EQ(namesIn(l.scripts), (QStringList{"A", "Script"}));
    TRegistry reg(false);
    ASSERT_TRUE(reg.OpenKeyReadOnly(key));
    EXPECT_EQ(reg.ReadString("CfgVer"), "0.1");
    EXPECT_TRUE(reg.ValueExists("LeftDockSitePanelWidth"));
}

TEST_F(ScriptManager, LayoutIsReadOnlyForItsVersionAndKeepsTheDockValues)
{
    const QString key = QString::fromLatin1(ScriptManagerLayoutKey);
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect full = QGuiApplication::primaryScreen()->geometry();
    const QRect stored(work.left() + 10, work.top() + 20, 500, 400);
    struct Case {
        QString version;
        bool storedBounds;
    };
    for (const Case& c : {Case{"0.1", true}, Case{"0.2", false}}) {
        SCOPED_TRACE(c.version.toStdString());
        {
            TRegistry reg(true);
            reg.DeleteKey(key);
            ASSERT_TRUE(reg.OpenKey(key, true));
            reg.WriteString("CfgVer", c.version);
            reg.WriteInteger("FormState", 0);
            reg.WriteInteger("FormLeft", stored.left());
            reg.WriteInteger("FormTop", stored.top());
            reg.WriteInteger("FormWidth", stored.width());
            reg.WriteInteger("FormHeight", stored.height());
            reg.WriteInteger("RightDockSitePanelWidth", 77);
            reg.WriteInteger("BottomDockSitePanelHeight", 88);
        }
        Lists l({}, {}, {}, {});
        auto form = l.open();
        if (c.storedBounds) {
            EXPECT_EQ(form->geometry(), stored);
        } else {
            const bool large = full.width() > 1024 && full.height() > 768;
            const QSize size = large ? QSize(int(std::lround(full.width() * 0.99)), int(std::lround(full.height() * 0.8)))
                                     : work.size();
            EXPECT_EQ(form->geometry().size(), size.boundedTo(work.size()));
        }
        form->setAttribute(Qt::WA_DeleteOnClose, false);
        form->close();
        TRegistry reg(false);
        ASSERT_TRUE(reg.OpenKeyReadOnly(key));
        EXPECT_EQ(reg.ReadString("CfgVer"), "0.1");
        EXPECT_EQ(reg.ReadInteger("RightDockSitePanelWidth"), 77) << "dock values are kept";
        EXPECT_EQ(reg.ReadInteger("BottomDockSitePanelHeight"), 88);
    }
}

TEST_F(ScriptManager, FunctionScriptsManagerDisablesItsOwnerAndOpensOnSamplesWhenTheUserHasNone)
{
    // No user functions, one sample: the samples tab first.
    const QString data = GetUserDataFolder();
    ASSERT_FALSE(data.isEmpty());
    Lists l({}, {}, {{"SampleFn", "JScript", "function SampleFn(){}"}}, {});
    TActiveScriptsListsEx lists(l.scripts, l.libs, l.samples, l.sampleLibs, QString());
    QWidget owner;
    owner.show();
    bool closed = false;
    TScriptManagerForm* form = OpenFunctionScriptsManager(
        &owner, 7, &lists, [&](TScriptManagerForm* m) { closed = m->ChangesSaved; }, nullptr, nullptr,
        [](const QString& name, QString& language, QString& code) {
            language = "JScript";
            code = "function " + name + "(){}";
        });
    ASSERT_NE(form, nullptr);
    QPointer<TScriptManagerForm> guard(form);
    EXPECT_FALSE(owner.isEnabled());
    EXPECT_TRUE(form->isEnabled());
    EXPECT_TRUE(form->FunctionScriptsMode);
    EXPECT_TRUE(form->Panel2->isVisible());
    EXPECT_EQ(form->ScriptsListsTabControl->currentIndex(), 1);
    EXPECT_EQ(form->ActiveScript->name, "SampleFn");
    // Saves go to the per-user folder.
    EXPECT_EQ(form->ScriptsFileName, data + "MyScripts.dat");
    // A new function, named with a space: "_" and its first code.
    form->NewScriptBtnClick(0);
    auto* edit = form->ActiveListBox->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setText("new fn");
    QTest::keyClick(edit, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->ActiveScript->name, "new_fn");
    EXPECT_EQ(form->Editor->text(), "function new_fn(){}");
    form->Button2->click(); // OK: saves
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(guard.isNull()) << "the window goes on close";
    EXPECT_TRUE(owner.isEnabled());
    EXPECT_EQ(namesIn(data + "MyScripts.dat"), QStringList{"new_fn"});
    EXPECT_TRUE(namesIn(l.scripts).isEmpty()) << "the located file is not written";
    QFile::remove(data + "MyScripts.dat");
}

// ---- The tools' openers

TEST_F(ScriptManager, TheDynamicTextSettingsOpenTheManagerAndListTheNewFunctionAfterwards)
{
    const QString data = GetUserDataFolder();
    QFile::remove(data + "MyScripts.dat");
    Lists l({{"First", "JScript", "function First(){ return 1; }"}}, {}, {}, {});
    TActiveScriptsListsEx lists(l.scripts, l.libs, l.samples, l.sampleLibs, QString());
    stamps::TDynamicTextSettingsForm settings(nullptr);
    settings.ScriptLists = &lists;
    settings.show();
    settings.ListBox1->setCurrentRow(stamps::kScriptsPage);
    ASSERT_EQ(settings.ScriptsListBox->count(), 1);

    QTest::mouseClick(settings.NewBtn, Qt::LeftButton);
    QPointer<TScriptManagerForm> form = ScriptManagerForm.data();
    ASSERT_FALSE(form.isNull()) << "the manager opened";
    EXPECT_FALSE(settings.isEnabled()) << "the dialog waits while the manager is open";
    EXPECT_TRUE(form->isEnabled());
    EXPECT_TRUE(form->FunctionScriptsMode);
    // The New button started a function, being renamed.
    auto* edit = form->ActiveListBox->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setText("Made here");
    QTest::keyClick(edit, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(rows(form->ScriptsListBox), (QStringList{"First", "Made_here"}));
    form->Editor->SetDrivenText("function Made_here(){ return 2; }");
    form->Button2->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_TRUE(settings.isEnabled());
    EXPECT_TRUE(settings.ScriptsChanged);
    ASSERT_EQ(settings.ScriptsListBox->count(), 2);
    EXPECT_EQ(settings.ScriptsListBox->item(1)->text(), "Made_here");
    EXPECT_EQ(settings.ScriptsListBox->currentRow(), 1);
    EXPECT_EQ(namesIn(data + "MyScripts.dat"), (QStringList{"First", "Made_here"})) << "saved in the user's folder";
    EXPECT_EQ(namesIn(l.scripts), QStringList{"First"}) << "the located file stays as it was";
    QFile::remove(data + "MyScripts.dat");
}

// ---- What the rest of the system relies on, against the real providers

TEST_F(ScriptManager, ServicesOtherPartsRelyOn)
{
    // Script lists: a missing file is empty and unmodified; AddScript gives
    // the index; lookups ignore case; out of range is nothing.
    TActiveScriptsList list;
    list.LoadFromFile(testTempDir() + "/no-such-list.dat");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.IsModified());
    EXPECT_EQ(list.AddScript("Alpha", "JScript", "1"), 0);
    EXPECT_EQ(list.AddScript("Beta", "JScript", "2"), 1);
    EXPECT_EQ(list.IndexOfName("BETA"), 1);
    EXPECT_EQ(list.IndexOfName("Gamma"), -1);
    EXPECT_EQ(list.GetScript(2), nullptr);
    EXPECT_EQ(list.GetScript(-1), nullptr);

    // Four files as one: combined index, names with CR LF, the samples only
    // when they are for the toolbar, a re-read after edits.
    Lists l({{"UserFn", "JScript", "u"}}, {}, {{"Shown", "JScript", "s"}, {"NotShown", "JScript", "n"}}, {});
    {
        TActiveScriptsList samples;
        samples.LoadFromFile(l.samples);
        samples.GetScript(0)->ShowInToolbar = true;
        ASSERT_TRUE(samples.SaveToFile(l.samples));
    }
    TActiveScriptsListsEx ex(l.scripts, l.libs, l.samples, l.sampleLibs, QString());
    ex.ToolbarFilter = true;
    ex.Reload();
    EXPECT_EQ(ex.GetCount(), 2);
    EXPECT_EQ(ex.GetNamesText(), "UserFn\r\nShown\r\n");
    EXPECT_EQ(ex.IndexOfName("shown"), 1);
    EXPECT_EQ(ex.IndexOfName("NotShown"), -1);
    EXPECT_EQ(ex.GetScript(2), nullptr);

    // The manager: the lists given, a selection remembered until they are
    // loaded, the samples tab, a new script, the job's files kept, and on
    // destruction the owner enabled again.
    QWidget owner;
    owner.show();
    owner.setEnabled(false);
    {
        TScriptManagerForm form(&owner);
        form.SetScriptLists(l.scripts, l.libs, QString(), QString(), nullptr, QString());
        EXPECT_TRUE(form.SamplesFileName.endsWith("/FunctScriptsSamples.dat"));
        EXPECT_TRUE(form.SampleLibrariesFileName.endsWith("/FunctScriptsLibSamples.dat"));
        form.SetScriptLists(l.scripts, l.libs, l.samples, l.sampleLibs, nullptr, QString());
        form.TestBatchFiles.push_back(TBatchFile{});
        form.SelectScript(1, true);
        EXPECT_EQ(form.PendingSelection, 1);
        form.show();
        EXPECT_EQ(form.ActiveScript->name, "NotShown");
        form.ScriptsListsTabControl->setCurrentIndex(0);
        EXPECT_TRUE(form.ScriptsListBox->isVisibleTo(&form));
        EXPECT_FALSE(form.SamplesScriptsListBox->isVisibleTo(&form));
        form.NewScriptBtnClick(1);
        EXPECT_EQ(form.ActiveScript->name, "Script");
        EXPECT_EQ(form.TestBatchFiles.size(), 1u);
        form.ModalResult = mrOk;
        form.setAttribute(Qt::WA_DeleteOnClose, false);
        EXPECT_TRUE(form.close());
        EXPECT_EQ(namesIn(l.scripts), (QStringList{"UserFn", "Script"})) << "closing with OK saves";
    }
    EXPECT_TRUE(owner.isEnabled());

    // The translucent message over a list view: alpha 200, a 14-point text
    // on a sky-blue panel.
    QListWidget view;
    view.resize(200, 100);
    view.show();
    std::unique_ptr<TAlphaBlendedForm> overlay(TAlphaBlendedForm::CreateMessageOverlay(&view, "Searching..."));
    EXPECT_EQ(overlay->Alpha(), 200);
    EXPECT_NEAR(overlay->windowOpacity(), 200 / 255.0, 0.01);
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->size(), view.size());
    EXPECT_EQ(overlay->Panel->text(), "Searching...");
    EXPECT_EQ(overlay->Panel->font().pointSize(), 14);
    EXPECT_EQ(overlay->Panel->palette().color(QPalette::Window), QColor(0x87, 0xCE, 0xEB));
    std::unique_ptr<TAlphaBlendedForm> flash(TAlphaBlendedForm::CreateFlash(&view, 0));
    EXPECT_TRUE(flash->isVisible());
    EXPECT_EQ(flash->palette().color(QPalette::Window), QColor(0, 0, 255));
}

TEST_F(ScriptManager, TheRenamersManageItemOpensTheManagerAndItsMenuListsTheNewFunction)
{
    const QString data = GetUserDataFolder();
    {
        TActiveScriptsList list;
        list.AddScript("Shout", "JScript", "function Shout() { return 'S'; }");
        ASSERT_TRUE(list.SaveToFile(data + "FunctScripts.dat"));
    }
    renamer::TRenamerForm renamer(nullptr);
    renamer.show();
    auto* scripts = renamer.findChild<QMenu*>("ScriptsSubmenu");
    ASSERT_NE(scripts, nullptr);
    auto captions = [&] {
        QStringList c;
        for (QAction* item : renamer.findChild<QMenu*>("ScriptsSubmenu")->actions())
            c << (item->isSeparator() ? QString("-") : item->text());
        return c;
    };
    ASSERT_EQ(captions(), (QStringList{"Manage scripts...", "-", "Shout"}));
    scripts->actions().first()->trigger();
    QPointer<TScriptManagerForm> form = ScriptManagerForm.data();
    ASSERT_FALSE(form.isNull());
    EXPECT_FALSE(renamer.isEnabled());
    EXPECT_TRUE(form->FunctionScriptsMode);
    EXPECT_EQ(rows(form->ScriptsListBox), QStringList{"Shout"});
    // The renamer's objects for the manager's test runs.
    QStringList objectNames;
    for (const auto& [name, object] : form->NamedObjects) {
        objectNames << name;
        EXPECT_TRUE(object) << name.toStdString();
    }
    EXPECT_EQ(objectNames, (QStringList{"BatchFile", "CurrentField"}));
    form->NewScriptBtnClick(1);
    form->Editor->SetDrivenText("function Script() { return 'N'; }");
    form->Button2->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
    EXPECT_TRUE(renamer.isEnabled());
    EXPECT_EQ(captions(), (QStringList{"Manage scripts...", "-", "Shout", "Script"}));
    QFile::remove(data + "FunctScripts.dat");
}

TEST_F(ScriptManager, KeysAndTheSidePanelToggle)
{
    Lists l({{"Empty", "JScript", ""}, {"Kept", "JScript", "k"}}, {}, {{"Sample", "JScript", "s"}}, {});
    auto form = l.open();
    form->resize(900, 600);
    QCoreApplication::processEvents();
    // Delete on the list deletes (a script without code, unasked).
    form->ScriptsListBox->setFocus();
    QTest::keyClick(form->ScriptsListBox, Qt::Key_Delete);
    EXPECT_EQ(rows(form->ScriptsListBox), QStringList{"Kept"});
    // Ctrl+Shift+F12 on the samples list marks the sample for the toolbar,
    // drawn in blue.
    form->ScriptsListsTabControl->setCurrentIndex(1);
    form->SamplesScriptsListBox->setFocus();
    QTest::keyClick(form->SamplesScriptsListBox, Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(form->ActiveScript->ShowInToolbar);
    EXPECT_EQ(form->SamplesScriptsListBox->item(0)->foreground().color(), QColor(Qt::blue));
    EXPECT_TRUE(form->SampleScripts->IsModified());
    // A press on the current page's tab collapses the side panel; the next
    // opens it again to its width.
    QTabBar* tabs = form->ScriptsPageControl->tabBar();
    const int open = form->LeftPanel->width();
    ASSERT_FALSE(form->SidePanelCollapsed());
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->SidePanelCollapsed());
    EXPECT_LT(form->LeftPanel->width(), open);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->SidePanelCollapsed());
    EXPECT_GE(form->LeftPanel->width(), std::min(open, 240));
    // Escape closes; with the changes unsaved and nobody to answer, the
    // answer is No: closed, nothing written.
    const QByteArray samplesBefore = bytesOf(l.samples);
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    QTest::keyClick(form->SamplesScriptsListBox, Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->ChangesSaved);
    EXPECT_EQ(bytesOf(l.samples), samplesBefore);
}

// ---- Runs and debugging in the window

#include "scripting/manager/ScriptRunner.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// The same script in both languages: a library defines twice(n), the first
// statement of its body on line 2; the script calls it on line 3 and echoes
// the result on line 4.
struct DebugLanguage {
    const char* name;
    const char* language;
    const char* main;
    const char* library;
    const char* badLibrary; // defines twice(n), then fails on its line 4 when run
    // Stepping from the start: the first break, and the next after a step over.
    const char* firstStep;
    const char* secondStep;
    const char* longText; // 2000 times "a"
    // The value of the watch "arr[2]": VBScript has no brackets, so the
    // watch rule's expression does not evaluate there.
    const char* indexWatchValue;
};

const DebugLanguage debugLanguages[] = {
    {"JScript", "JScript", "var y = 40;\nvar arr = [1, 2, 3];\nvar z = twice(y);\nEcho('z=' + z);",
     "function twice(n) {\n  var r = n * 2;\n  return r;\n}", "function twice(n) {\n  return n * 2;\n}\nvar c = null.x;",
     // The library's function statement runs first; the engine ends the
     // library's block on its last line.
     "r1000 l1 reason 0", "r1000 l4 reason 0", "new Array(2001).join('a')", "3"},
    {"VBScript", "VBScript", "y = 40\narr = Array(1, 2, 3)\nz = twice(y)\nEcho \"z=\" & z",
     "Function twice(n)\n  r = n * 2\n  twice = r\nEnd Function", "Function twice(n)\n  twice = n * 2\nEnd Function\nc = 1 / 0",
     "r0 l1 reason 0", "r0 l2 reason 0", "String(2000, \"a\")", ""},
};

class ScriptDebugWindow : public ScriptManager, public testing::WithParamInterface<DebugLanguage> {
protected:
    // A window over a script that includes the library, the script selected.
    std::unique_ptr<TScriptManagerForm> openDebugWindow(const char* library, bool samples = false)
    {
        const DebugLanguage& p = GetParam();
        const std::vector<ScriptSpec> mains{{"main", p.language, p.main}};
        const std::vector<ScriptSpec> libs{{"lib", p.language, library}};
        lists = std::make_unique<Lists>(mains, libs, mains, libs);
        for (const QString& file : {lists->samples, lists->scripts}) {
            TActiveScriptsList list;
            list.LoadFromFile(file);
            list.GetScript(0)->GetIncludes().append("lib");
            QString error;
            EXPECT_TRUE(list.SaveToFile(file, false, &error)) << error.toStdString();
        }
        auto form = lists->open(false, 0, samples);
        return form;
    }
    static bool waitForState(TScriptManagerForm& form, int state)
    {
        // The run's messages arrive through the event loop; the condition,
        // not the time, ends the wait (the limit only guards a hang).
        return QTest::qWaitFor([&] { return form.Runner->State == state; }, 60000);
    }
    static void step(TScriptManagerForm& form, const QJsonObject& s)
    {
        QString error;
        EXPECT_TRUE(TWindowDriver::RunStep(&form, s, error)) << error.toStdString();
    }
    // Which of the run and debug commands are enabled, in a fixed order.
    static QString actionTable(TScriptManagerForm& form)
    {
        TScriptEditor& e = *form.Editor;
        QString t;
        for (QAction* a : {e.actDebugRun, e.actRun, e.actDebugStepOver, e.actDebugStepInto, e.actDebugStepOut,
                           e.actDebugResume, e.actDebugPause, e.actStop, e.actToggleBreakpoint, form.actNewScript,
                           form.actDeleteScript})
            t += a->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return t + (form.TestItBtn->isEnabled() ? "1" : "0") + (form.Editor->isReadOnly() ? " ro" : " rw");
    }
    QStringList reportedEvents(const QString& kind) const
    {
        QStringList out;
        QFile f(report);
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o["event"].toString() == kind)
                out << QStringLiteral("r%1 l%2 reason %3")
                           .arg(o["runIndex"].toInt())
                           .arg(o["line"].toInt())
                           .arg(o["reason"].toInt());
        }
        return out;
    }
    std::unique_ptr<Lists> lists;
};

} // namespace

// A gutter breakpoint, Debug, the break at that line, a step into the
// library's function (its page and item selected), the console's
// evaluation in the frame, the caller's frame from the call stack, and the
// run's end: the caption, the actions and the editor follow each state.
TEST_P(ScriptDebugWindow, BreakStepIntoLibraryEvaluateAndFinish)
{
    const DebugLanguage& p = GetParam();
    auto form = openDebugWindow(p.library);
    TScriptEditor& e = *form->Editor;
    const QString base = form->BaseCaption;
    //                 run rn ovr int out res pau stp tgl new del test
    EXPECT_EQ(actionTable(*form), "11110000111" "1 rw");
    // Watches entered while nothing is stopped show their expression only.
    step(*form, {{"watch", "y"}});
    step(*form, {{"watch", QString::fromUtf8(p.longText)}});
    ASSERT_EQ(form->WatchesVirtualTree->topLevelItemCount(), 3);
    EXPECT_EQ(form->WatchesVirtualTree->topLevelItem(0)->text(0), "y");
    EXPECT_EQ(form->WatchesVirtualTree->topLevelItem(0)->text(1), "");
    step(*form, {{"gutter", 3}});
    EXPECT_EQ(form->Runner->LineFlags(3), int(lfBreakpoint));
    EXPECT_EQ(form->Runner->LineFlags(2), 0);

    e.actDebugRun->trigger();
    // Running: no second run can start until this one's thread has ended.
    EXPECT_EQ(actionTable(*form), "00000011100" "0 ro");
    EXPECT_TRUE(form->windowTitle().startsWith(base + "[Running]")) << form->windowTitle().toStdString();
    ASSERT_TRUE(waitForState(*form, rsStopped));
    EXPECT_TRUE(form->windowTitle().startsWith(base + "[Stopped]")) << form->windowTitle().toStdString();
    EXPECT_EQ(actionTable(*form), "11111101100" "1 ro");
    EXPECT_EQ(form->RunBtn->defaultAction(), e.actDebugResume);
    EXPECT_EQ(form->Runner->BreakRunIndex, 0);
    EXPECT_EQ(form->Runner->BreakLine + 1, 3);
    EXPECT_EQ(form->Runner->LineFlags(3), int(lfBreakpoint | lfCurrentStatement));
    const QString top = QStringLiteral("<%1> - Global code [00000000]").arg(p.language);
    EXPECT_EQ(form->Runner->CallStack, QStringList{top});
    EXPECT_EQ(form->CallStackList->count(), 1);

    // Locals of the frame; arr expands to its members, one of which becomes
    // a watch. The watch entered before the run is evaluated now; a long
    // value shows its first 1500 characters.
    auto topRow = [](QTreeWidget* tree, const QString& name) -> QTreeWidgetItem* {
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(0) == name)
                return tree->topLevelItem(i);
        return nullptr;
    };
    QTreeWidgetItem* y = topRow(form->LocalsVirtualTree, "y");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->text(1), "40");
    QTreeWidgetItem* arr = topRow(form->LocalsVirtualTree, "arr");
    ASSERT_NE(arr, nullptr);
    EXPECT_EQ(arr->childCount(), 0) << "children are fetched when expanded";
    step(*form, {{"expand", QJsonObject{{"tree", "LocalsVirtualTree"}, {"path", QJsonArray{"arr", "2"}}}}});
    ASSERT_EQ(arr->childCount(), 3);
    EXPECT_EQ(arr->child(2)->text(0), "2");
    EXPECT_EQ(arr->child(2)->text(1), "3");
    ASSERT_EQ(form->LocalsVirtualTree->currentItem(), arr->child(2));
    form->AddtoWatchlist1->trigger();
    QTreeWidget* watches = form->WatchesVirtualTree;
    ASSERT_EQ(watches->topLevelItemCount(), 4);
    EXPECT_EQ(watches->topLevelItem(0)->text(1), "40");
    EXPECT_EQ(watches->topLevelItem(1)->text(1), QString(DebugTextMaxChars, 'a'));
    EXPECT_EQ(watches->topLevelItem(2)->text(0), "arr[2]");
    EXPECT_EQ(watches->topLevelItem(2)->text(1), p.indexWatchValue);
    EXPECT_EQ(watches->topLevelItem(3)->text(0), "Click to add...");

    e.actDebugStepInto->trigger();
    ASSERT_TRUE(waitForState(*form, rsStopped));
    EXPECT_EQ(form->Runner->BreakRunIndex, 1000);
    EXPECT_EQ(form->Runner->BreakLine + 1, 2);
    EXPECT_EQ(form->ScriptsPageControl->currentIndex(), 1);
    EXPECT_EQ(form->ActiveListBox, form->ScriptsLibListBox);
    ASSERT_NE(form->ActiveScript, nullptr);
    EXPECT_EQ(form->ActiveScript->name, "lib");
    EXPECT_EQ(e.text(), QString::fromUtf8(p.library));
    int line = -1, index = -1;
    e.getCursorPosition(&line, &index);
    EXPECT_EQ(line, 1);
    EXPECT_EQ(form->Runner->LineFlags(2), int(lfCurrentStatement));
    EXPECT_EQ(form->Runner->CallStack,
              (QStringList{QStringLiteral("<%1> - twice [00000001]").arg(p.language), top}));

    // The console evaluates in the frame; a hint reads names only.
    step(*form, {{"console", "n+100"}});
    EXPECT_TRUE(form->ConsoleOutput->toPlainText().split('\n').contains("   140")) << form->ConsoleOutput->toPlainText().toStdString();
    EXPECT_EQ(form->Runner->EvaluateToText("n"), "n=40");
    EXPECT_EQ(form->Runner->EvaluateToText("twice(1)"), "");

    // The caller's frame: its script and line come back, evaluated there.
    step(*form, {{"frame", 1}});
    EXPECT_EQ(form->ScriptsPageControl->currentIndex(), 0);
    EXPECT_EQ(form->ActiveScript->name, "main");
    EXPECT_EQ(form->Runner->BreakLine + 1, 3);
    step(*form, {{"console", "y+100"}});
    EXPECT_EQ(form->ConsoleOutput->toPlainText().split('\n').count("   140"), 2);
    // The same input twice keeps one history entry, at the top.
    step(*form, {{"console", "n+100"}});
    EXPECT_EQ(form->ConsoleInputEditor->count(), 2);
    EXPECT_EQ(form->ConsoleInputEditor->itemText(0), "n+100");
    EXPECT_EQ(form->ConsoleInputEditor->itemText(1), "y+100");

    e.actDebugResume->trigger();
    ASSERT_TRUE(waitForState(*form, rsIdle));
    EXPECT_TRUE(form->ConsoleOutput->toPlainText().split('\n').contains("z=80"));
    EXPECT_EQ(form->windowTitle().left(base.size()), base);
    EXPECT_FALSE(form->windowTitle().contains('['));
    EXPECT_EQ(actionTable(*form), "11110000111" "1 rw");
    EXPECT_EQ(form->RunBtn->defaultAction(), e.actDebugRun);
    EXPECT_TRUE(form->Runner->CallStack.isEmpty());
    EXPECT_EQ(form->LocalsVirtualTree->topLevelItemCount(), 0);
    EXPECT_EQ(form->WatchesVirtualTree->topLevelItemCount(), 4) << "watches outlive the run";
    EXPECT_EQ(form->WatchesVirtualTree->topLevelItem(2)->text(1), "") << "and lose their values";
    EXPECT_EQ(form->Runner->LineFlags(3), int(lfBreakpoint));
    EXPECT_EQ(reportedEvents("break"), (QStringList{"r0 l3 reason 1", "r1000 l2 reason 0"}));
    EXPECT_EQ(reportedEvents("finished").size(), 1);
}

// A step on an idle script starts a debug run stopped at its first
// statement; a run from the samples tab brings that tab back at the next
// break after the person switched away; the run button's menu makes it a
// plain run, which passes over breakpoints and keeps that choice.
TEST_P(ScriptDebugWindow, StepWhileIdleSamplesTabAndPlainRunButton)
{
    const DebugLanguage& p = GetParam();
    auto form = openDebugWindow(p.library, true);
    TScriptEditor& e = *form->Editor;
    ASSERT_EQ(form->ScriptsListsTabControl->currentIndex(), 1);
    e.actDebugStepOver->trigger();
    ASSERT_TRUE(waitForState(*form, rsStopped));
    EXPECT_EQ(reportedEvents("break"), QStringList{p.firstStep});
    form->ScriptsListsTabControl->setCurrentIndex(0);
    EXPECT_EQ(form->ScriptsListsTabControl->currentIndex(), 0);
    e.actDebugStepOver->trigger();
    ASSERT_TRUE(waitForState(*form, rsStopped));
    EXPECT_EQ(reportedEvents("break"), (QStringList{p.firstStep, p.secondStep}))
        << reportedEvents("break").join('|').toStdString();
    EXPECT_EQ(form->ScriptsListsTabControl->currentIndex(), 1);
    const int page = form->Runner->BreakRunIndex >= 1000 ? 1 : 0;
    EXPECT_EQ(form->ActiveListBox, form->ListBoxOf(1, page));
    EXPECT_EQ(form->ActiveScript, form->ListOf(1, page)->GetScript(0));
    e.actDebugResume->trigger();
    ASSERT_TRUE(waitForState(*form, rsIdle));

    ASSERT_TRUE(form->SetBtnAsRun->isVisible());
    EXPECT_FALSE(form->SetBtnAsDebug->isVisible());
    form->SetBtnAsRun->trigger();
    EXPECT_EQ(form->RunBtn->defaultAction(), e.actRun);
    EXPECT_FALSE(form->SetBtnAsRun->isVisible());
    EXPECT_TRUE(form->SetBtnAsDebug->isVisible());
    step(*form, {{"gutter", 1}});
    form->RunBtn->click();
    EXPECT_EQ(form->Runner->State, int(rsRunning));
    EXPECT_FALSE(e.actDebugPause->isEnabled()) << "a plain run cannot pause";
    ASSERT_TRUE(waitForState(*form, rsIdle));
    EXPECT_EQ(reportedEvents("break").size(), 2) << "the plain run stopped at a breakpoint";
    EXPECT_TRUE(form->ConsoleOutput->toPlainText().split('\n').contains("z=80"));
    EXPECT_EQ(form->RunBtn->defaultAction(), e.actRun);
}

// An error in a library selects the library's page, item and line and
// says so; Stop while stopped ends the run; closing the window while
// stopped ends the run before the window goes.
TEST_P(ScriptDebugWindow, LibraryErrorStopWhileStoppedAndCloseWhileStopped)
{
    const DebugLanguage& p = GetParam();
    {
        auto form = openDebugWindow(p.badLibrary);
        form->Editor->actRun->trigger();
        ASSERT_TRUE(waitForState(*form, rsIdle));
        EXPECT_EQ(form->ScriptsPageControl->currentIndex(), 1);
        ASSERT_NE(form->ActiveScript, nullptr);
        EXPECT_EQ(form->ActiveScript->name, "lib");
        int line = -1, index = -1;
        form->Editor->getCursorPosition(&line, &index);
        EXPECT_EQ(line, 3);
        EXPECT_EQ(messages().size(), 1) << messages().join('|').toStdString();
        EXPECT_FALSE(form->Editor->isReadOnly());
        // The script went on after its library failed.
        EXPECT_TRUE(form->ConsoleOutput->toPlainText().split('\n').contains("z=80"));
    }
    {
        auto form = openDebugWindow(p.library);
        step(*form, {{"gutter", 1}});
        form->Editor->actDebugRun->trigger();
        ASSERT_TRUE(waitForState(*form, rsStopped));
        form->Editor->actStop->trigger();
        // Until the thread has ended, nothing can start another run.
        EXPECT_FALSE(form->Editor->actDebugRun->isEnabled());
        EXPECT_FALSE(form->Editor->actDebugResume->isEnabled());
        ASSERT_TRUE(waitForState(*form, rsIdle));
        EXPECT_FALSE(form->ConsoleOutput->toPlainText().contains("z=80"));
        EXPECT_EQ(reportedEvents("finished").size(), 2);
    }
    {
        auto form = openDebugWindow(p.library);
        step(*form, {{"gutter", 2}});
        form->Editor->actDebugRun->trigger();
        ASSERT_TRUE(waitForState(*form, rsStopped));
        QPointer<TScriptManagerForm> guard(form.get());
        form->ModalResult = mrCancel;
        form->close();
        EXPECT_EQ(form->Runner->Thread, nullptr) << "the run outlived its window";
        EXPECT_FALSE(form->ConsoleOutput->toPlainText().contains("z=80"));
        form->setAttribute(Qt::WA_DeleteOnClose, false);
    }
}

// The watch expression of a local from its names, and the console's echo
// modes: new line, append, replace the last line, clear.
TEST_F(ScriptManager, ScriptDebugWatchExpressionsAndEchoModes)
{
    const std::pair<QStringList, QString> cases[] = {
        {{"x"}, "x"}, {{"arr", "3"}, "arr[3]"}, {{"obj", "len"}, "obj.len"}, {{"a", "b", "c"}, "a.b.c"},
        {{"a", "b", "10"}, "a.b[10]"}, {{"7"}, "7"}, {{}, ""}};
    for (const auto& [names, expected] : cases)
        EXPECT_EQ(WatchExpressionOf(names), expected) << names.join('/').toStdString();

    Lists l({{"A", "JScript", "x"}}, {}, {}, {});
    auto form = l.open();
    auto echo = [&](const QString& text, int option) {
        TScriptMessage m;
        m.Code = smEcho;
        m.Echo.Text = text;
        m.Echo.Option = option;
        form->Runner->ScriptMessage(m);
        return form->ConsoleOutput->toPlainText();
    };
    EXPECT_EQ(echo("one", 0), "one");
    EXPECT_EQ(echo(" more", 1), "one more");
    EXPECT_EQ(echo("two", 0), "one more\ntwo");
    EXPECT_EQ(echo("2", 2), "one more\n2");
    EXPECT_EQ(echo("gone", 3), "");
    EXPECT_EQ(echo("after", 0), "after");
    EXPECT_EQ(echo("gone", 3), "");
    EXPECT_EQ(echo("written", 3), "written") << "a clear of an empty console writes its text";

    // A key typed in the output goes on in the input.
    form->ConsoleInputEditor->clearEditText();
    QTest::keyClicks(form->ConsoleOutput, "y+1");
    EXPECT_EQ(form->ConsoleInputEditor->currentText(), "y+1");
    // Escape in the watch edit box leaves it without a watch.
    QTreeWidget* watches = form->WatchesVirtualTree;
    form->Editor->actViewWatchList->trigger();
    QTreeWidgetItem* placeholder = watches->topLevelItem(watches->topLevelItemCount() - 1);
    emit watches->itemClicked(placeholder, 0);
    ASSERT_TRUE(form->WatchEditor->isVisible());
    QTest::keyClicks(form->WatchEditor, "abc");
    QTest::keyClick(form->WatchEditor, Qt::Key_Escape);
    EXPECT_FALSE(form->WatchEditor->isVisible());
    EXPECT_EQ(watches->topLevelItemCount(), 1);
    emit watches->itemClicked(placeholder, 0);
    QTest::keyClicks(form->WatchEditor, "abc");
    QTest::keyClick(form->WatchEditor, Qt::Key_Return);
    ASSERT_EQ(watches->topLevelItemCount(), 2);
    EXPECT_EQ(watches->topLevelItem(0)->text(0), "abc");
    EXPECT_EQ(watches->topLevelItem(0)->text(1), "") << "not evaluated while no run is stopped";
}

INSTANTIATE_TEST_SUITE_P(Languages, ScriptDebugWindow, testing::ValuesIn(debugLanguages),
                         [](const testing::TestParamInfo<DebugLanguage>& info) { return std::string(info.param.name); });

// ---- Standard output, the info worker and the tools' objects

#include "scripting/dispatch/DispatchObject.h"
#include "scripting/manager/DebugInfoWorker.h"
#include "scripting/manager/StdOutPipe.h"

#include <QTextBlock>
#include <condition_variable>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

ino_t inodeOf(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Standard output of this process goes to a file of the test for as long
// as the object lives.
struct StdOutToFile {
    QString file;
    int saved = -1;
    explicit StdOutToFile(const QString& name) : file(name)
    {
        std::fflush(stdout);
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        saved = ::dup(STDOUT_FILENO);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdOutToFile()
    {
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
    }
};

} // namespace

// Lines written to standard output while the window lives show in its
// console in black, one each, empty ones dropped; a second window meanwhile
// takes no part; at the close the descriptor is the one it was, the reader
// has ended, and later output reaches it.
TEST_F(ScriptManager, ScriptDebugStdOutLinesReachTheConsoleUntilTheWindowCloses)
{
    StdOutToFile out(testTempDir() + QStringLiteral("/stdout.txt"));
    const ino_t before = inodeOf(STDOUT_FILENO);
    ASSERT_NE(before, ino_t(0));
    Lists l({{"A", "JScript", "x"}}, {}, {}, {});
    auto form = l.open();
    ASSERT_NE(form->StdOutReader(), nullptr);
    EXPECT_TRUE(TStdOutRedirect::Active());
    EXPECT_NE(inodeOf(STDOUT_FILENO), before);
    {
        auto second = l.open();
        EXPECT_EQ(second->StdOutReader(), nullptr) << "one window holds standard output";
        second->ModalResult = mrCancel;
        second->close();
    }
    EXPECT_TRUE(TStdOutRedirect::Active()) << "the second window's close gave it back";

    form->ConsoleEcho(QStringLiteral("red"), 0, 0xFF0000);
    std::printf("first line\n\n");
    std::fflush(stdout);
    const char raw[] = "second line\r\n\n\nthird\n";
    ASSERT_EQ(::write(STDOUT_FILENO, raw, sizeof raw - 1), ssize_t(sizeof raw - 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->ConsoleOutput->toPlainText().contains("third"); }, 30000))
        << form->ConsoleOutput->toPlainText().toStdString();
    EXPECT_EQ(form->ConsoleOutput->toPlainText(), "red\nfirst line\nsecond line\nthird");
    QTextDocument* doc = form->ConsoleOutput->document();
    ASSERT_EQ(doc->blockCount(), 4);
    auto colourOf = [&](int block) {
        QTextCursor c(doc->findBlockByNumber(block));
        c.movePosition(QTextCursor::NextCharacter);
        return c.charFormat().foreground().color();
    };
    EXPECT_EQ(colourOf(0), QColor(255, 0, 0));
    for (int b = 1; b < 4; ++b)
        EXPECT_EQ(colourOf(b), QColor(Qt::black)) << b;

    // A line that does not end for 64 KiB shows in pieces.
    const std::string longLine = std::string(70000, 'x') + "\n";
    for (std::size_t at = 0; at < longLine.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, longLine.data() + at, longLine.size() - at);
        ASSERT_GT(n, 0);
        at += std::size_t(n);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return doc->blockCount() == 6; }, 30000)) << doc->blockCount();
    EXPECT_EQ(doc->findBlockByNumber(4).text(), QString(65536, 'x'));
    EXPECT_EQ(doc->findBlockByNumber(5).text(), QString(70000 - 65536, 'x'));
    EXPECT_TRUE(form->StdOutReader()->isRunning());
    form->ModalResult = mrCancel;
    form->close();
    EXPECT_FALSE(TStdOutRedirect::Active());
    EXPECT_EQ(form->StdOutReader(), nullptr) << "the reader ended with the redirection";
    EXPECT_EQ(inodeOf(STDOUT_FILENO), before);
    std::printf("after the window\n");
    std::fflush(stdout);
    QFile f(out.file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    EXPECT_TRUE(written.contains("after the window")) << written.toStdString();
    EXPECT_FALSE(written.contains("first line")) << written.toStdString();
    form->setAttribute(Qt::WA_DeleteOnClose, false);
}

namespace {

// A session whose members wait until the test lets them go.
class HeldSession : public ScriptDebugSession {
public:
    void setBreakpoint(DWORD, int, bool) override {}
    void breakNow() override {}
    void breakAtStart() override {}
    void cancelBreak() override {}
    bool resume(int) override { return false; }
    bool stopped() const override { return true; }
    std::vector<DebugStackFrameInfo> frames() override { return {}; }
    std::vector<DebugPropertyInfo> members(int, const QString& property, int, int) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [this] { return !held; });
        DebugPropertyInfo child;
        child.name = property + QStringLiteral(".child");
        return {child};
    }
    bool evaluate(int, const QString&, unsigned, DebugPropertyInfo*) override { return false; }

    void waitEntered(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return entered >= count; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        held = false;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool held = true;
};

} // namespace

// Flush while the worker is busy: it waits for the request in work without
// holding the queue (another Add goes on meanwhile), drops what was queued,
// and the result of the old break never reaches the window; a request made
// after it is answered. Duplicates of a queued or busy node are refused.
TEST_F(ScriptManager, ScriptDebugInfoWorkerFlushWhileBusy)
{
    auto session = std::make_shared<HeldSession>();
    QObject receiver;
    std::vector<QString> delivered;
    auto worker = std::make_unique<TGetDebugInfoWorkerThread>(
        &receiver, [&](const std::shared_ptr<TInitDebugPropertyNodeData>& d) {
            for (const auto& c : d->Children)
                delivered.push_back(c.name);
        });
    worker->start();
    auto request = [&](quint64 node, const QString& property) {
        auto r = std::make_shared<TInitDebugPropertyNodeData>();
        r->Session = session;
        r->Node = node;
        r->Property = property;
        return r;
    };
    ASSERT_TRUE(worker->Add(request(1, "a")));
    session->waitEntered(1);
    EXPECT_FALSE(worker->Add(request(1, "a"))) << "the node in work";
    EXPECT_TRUE(worker->Add(request(2, "b")));
    EXPECT_FALSE(worker->Add(request(2, "b"))) << "the queued node";
    EXPECT_EQ(worker->Pending(), 2);
    const quint64 generation = worker->Generation();

    // The helper lets the busy request go once Flush waits for it; an Add
    // from it while Flush waits proves the queue is not held meanwhile.
    bool addedWhileFlushing = false;
    std::thread helper([&] {
        while (worker->FlushWaits() == 0)
            std::this_thread::yield();
        addedWhileFlushing = worker->Add(request(3, "c"));
        session->release();
    });
    worker->Flush();
    helper.join();
    EXPECT_EQ(worker->FlushWaits(), 1);
    EXPECT_GT(worker->Generation(), generation);
    EXPECT_TRUE(addedWhileFlushing);
    // "c" was added in the new generation and is answered; "a" (in work at
    // the flush) and "b" (queued) are not.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delivered.empty(); }, 30000));
    ASSERT_TRUE(worker->Add(request(4, "d")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.size() >= 2; }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, (std::vector<QString>{"c.child", "d.child"}));
    worker.reset();
}

// The tool's named objects, its call arguments and the run's files reach a
// run of the window in function-script mode: the script reads the object,
// counts the files, and the function named like the script gets the
// arguments; its result lands in the console.
TEST_F(ScriptManager, ScriptDebugToolObjectsArgumentsAndFilesReachTheRun)
{
    using platform::com::ComPtr;
    Lists l({{"Twice", "JScript",
              "var n = 0; for (var e = new Enumerator(SelectedFiles); !e.atEnd(); e.moveNext()) n++;\n"
              "Echo('tool=' + Tool.Name + ' files=' + n);\n"
              "function Twice(a, b) { return a + '|' + b; }"}},
            {}, {}, {});
    std::vector<DispatchMember> members;
    members.push_back({"Name", [](MemberCall& c) {
                           *c.result = Variant::fromString(QStringLiteral("renamer"));
                           return S_OK;
                       }, {}, {}});
    const TNamedObjects objects{{QStringLiteral("Tool"), DispatchObject::create("ToolObject", std::move(members))},
                                {QStringLiteral("Missing"), ComPtr<IDispatch>()}};
    auto form = std::make_unique<TScriptManagerForm>(nullptr);
    form->SetScriptLists(l.scripts, l.libs, l.samples, l.sampleLibs, &objects, QString());
    // A later call without objects keeps them.
    form->SetScriptLists(l.scripts, l.libs, l.samples, l.sampleLibs, nullptr, QString());
    ASSERT_EQ(form->NamedObjects.size(), 1u) << "entries without an object are left out";
    form->FunctionScriptsMode = true;
    int asked = 0;
    form->OnGetBatchFiles = [&](TActiveScript* script, TBatchFileArray& files) {
        ++asked;
        EXPECT_EQ(script->name, "Twice");
        files = {TBatchFile{QStringLiteral("/nowhere/a.pdf"), {}}, TBatchFile{QStringLiteral("/nowhere/b.pdf"), {}}};
    };
    form->OnGetCallParams = [](int reserved, std::vector<Variant>& args) {
        EXPECT_EQ(reserved, 0);
        args = {Variant::fromString(QStringLiteral("x")), Variant::fromInt(2)};
    };
    form->show();
    form->Editor->actRun->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Runner->State == rsIdle; }, 60000));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(form->ConsoleOutput->toPlainText(), "tool=renamer files=2\nx|2");
    EXPECT_TRUE(messages().contains("x|2")) << messages().join('|').toStdString();
}

// Runs started one right after the other's end: each new run starts only
// once the old thread has ended, so no old "finished" resets a new run
// (the thread sanitizer build checks the hand-over too).
TEST_F(ScriptManager, ScriptDebugStartRightAfterTheOldRunEnds)
{
    Lists l({{"A", "JScript", "var t = 0; for (var i = 0; i < 200; i++) t += i; Echo('t=' + t);"}}, {}, {}, {});
    auto form = l.open();
    ASSERT_NE(form->ActiveScript, nullptr);
    for (int run = 0; run < 4; ++run) {
        QAction* start = run % 2 ? form->Editor->actRun : form->Editor->actDebugRun;
        ASSERT_TRUE(start->isEnabled()) << run;
        start->trigger();
        EXPECT_FALSE(form->Editor->actRun->isEnabled()) << run;
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->Runner->State == rsIdle; }, 60000)) << run;
        EXPECT_EQ(form->ConsoleOutput->toPlainText(), "t=19900") << run;
    }
    int finished = 0;
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    for (const QByteArray& line : f.readAll().split('\n'))
        finished += QJsonDocument::fromJson(line).object()["event"].toString() == "finished";
    EXPECT_EQ(finished, 4);
}

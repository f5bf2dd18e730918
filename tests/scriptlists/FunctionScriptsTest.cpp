// The tools' function-script lists (located files, the samples' toolbar
// filter, folder prefixes) and the includes popup.

#include "scripting/lists/FunctionScripts.h"
#include "scripting/ui/ScriptIncludesForm.h"

#include "core/config/ProgramPaths.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// Saves one script per name, in order. Flag i goes to script i and a missing flag counts as false,
// so the default leaves them all out of the toolbar. ASSERT_TRUE returns from this helper only,
// which must stay void; a failed save does not end the calling test.
void writeList(const QString& file, const QStringList& names, const std::vector<bool>& toolbar = {})
{
    TActiveScriptsList list(ScriptsAllFolders);
    for (int i = 0; i < names.size(); ++i) {
        list.AddScript(names[i], "JScript", "function f(){}");
        list.GetScript(i)->ShowInToolbar = size_t(i) < toolbar.size() && toolbar[size_t(i)];
    }
    ASSERT_TRUE(list.SaveToFile(file));
}

// Made once and left alive: Qt's own objects must not outlive it at exit.
void app()
{
    // QApplication keeps a reference to argc and to the argv array, so all three must live as long
    // as it does; hence static.
    static int argc = 1;
    static char name[] = "scriptlists";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
}

} // namespace

TEST(FunctionScripts, UserCopyWinsAndSamplesNeedToolbar)
{
    // The probe started through a link in a folder of its own: that folder is
    // the program folder it looks beside.
    const QString prog = testTempDir() + "/prog";
    ASSERT_TRUE(QDir().mkpath(prog));
    ASSERT_TRUE(QFile::link(probePath(), prog + "/tessivo-probe"));
    writeList(prog + "/FunctScripts.dat", {"installed only"});
    writeList(prog + "/FunctScriptsSamples.dat",
              {"sample0", "sample1", "sample2", "FDSelecScripts\\sel0", "FDSelecScripts\\sel1"},
              {true, false, true, true, false});
    const QString user = GetUserDataFolder();
    ASSERT_FALSE(user.isEmpty());
    writeList(user + "FunctScripts.dat", {"mine", "FDSelecScripts\\minesel"});

    ProcessResult r = runProcess(prog + "/tessivo-probe", {"scriptlist", "functions"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QJsonObject o = QJsonDocument::fromJson(r.out).object();
    // The user folder wins where it has the file, as for FunctScripts.dat. The samples exist only
    // beside the program, so that path is taken. The two Lib files exist in neither place and are
    // reported with the user path.
    EXPECT_EQ(o["files"].toArray(), (QJsonArray{user + "FunctScripts.dat", user + "FunctScriptsLib.dat",
                                                prog + "/FunctScriptsSamples.dat",
                                                user + "FunctScriptsLibSamples.dat"}));
    // "mine" has no toolbar flag and still shows, so the filter touches the samples only: sample1
    // goes because its flag is false. Names inside a folder are left out of this view.
    EXPECT_EQ(o["names"].toArray(), (QJsonArray{"mine", "sample0", "sample2"}));
    EXPECT_EQ(o["count"].toInt(), 3);

    // With the prefix, just that folder's scripts show, with the folder cut from their names. The
    // toolbar filter still holds, so sel1 is dropped.
    r = runProcess(prog + "/tessivo-probe", {"scriptlist", "functions", "--prefix", FDSelecScriptsPrefix});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    o = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(o["names"].toArray(), (QJsonArray{"minesel", "sel0"}));
}

TEST(FunctionScripts, LoadedListsFollowReload)
{
    const QString user = GetUserDataFolder();
    writeList(user + "FunctScripts.dat", {"a"});
    writeList(user + "FunctScriptsLib.dat", {"lib"});
    writeList(user + "FunctScriptsSamples.dat", {"s0", "s1"}, {false, true});
    const auto lists = LoadFunctionScriptsLists(QString());
    EXPECT_TRUE(lists->ToolbarFilter);
    // s0 is filtered out by its false flag; each name ends with CR LF, the last one too.
    EXPECT_EQ(lists->GetNamesText(), "a\r\ns1\r\n");
    ASSERT_NE(lists->First()->Libraries, nullptr);
    EXPECT_EQ(lists->First()->Libraries->IndexOfName("LIB"), 0);
    // The library list is its own library.
    EXPECT_EQ(lists->First()->Libraries->Libraries, lists->First()->Libraries);
    EXPECT_EQ(lists->First()->GetScript(0)->GetPath(), user);
    writeList(user + "FunctScripts.dat", {"a", "b"});
    lists->Reload();
    EXPECT_EQ(lists->GetNamesText(), "a\r\nb\r\ns1\r\n");
}

TEST(ScriptIncludesForm, ChecksHideOnDeactivationAndFreeOnClose)
{
    app();
    QWidget owner;
    owner.setObjectName("owner");
    owner.show();
    // QPointer turns null when the form is deleted, which is how the test tells hiding from
    // freeing.
    QPointer<TScriptIncludesForm> form = new TScriptIncludesForm(&owner);
    EXPECT_EQ(form->CheckListBox1->objectName(), "CheckListBox1");
    form->AddItem("lib1", false);
    form->AddItem("lib2", true);
    int hidden = 0;
    form->OnHide = [&] { ++hidden; };
    form->show();
    QApplication::setActiveWindow(form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    // Space on the current row toggles its check.
    form->CheckListBox1->setCurrentRow(0);
    form->CheckListBox1->setFocus();
    QTest::keyClick(form->CheckListBox1, Qt::Key_Space);
    EXPECT_EQ(form->CheckedItems(), (QStringList{"lib1", "lib2"}));

    QApplication::setActiveWindow(&owner);
    QTRY_VERIFY(!form->isVisible());
    // The count is a lower bound, so more than one OnHide call is accepted.
    EXPECT_GE(hidden, 1);
    ASSERT_FALSE(form.isNull());

    form->show();
    // Closing, unlike losing activation, must delete the form; the check polls, so the deletion
    // may come later from the event loop.
    form->close();
    QTRY_VERIFY(form.isNull());
}

// A script run from the file manager's "My Scripts" menu by the real
// program: tessivo-host invokes the item on a.pdf, the program runs the
// script in its output window (offscreen) under the window driver, and the
// script's echo lines arrive in the window with their colours.

#include "../mixtools/MixToolsTestSupport.h"
#include "../shellext32/ProgramMenuHost.h"

#include "core/config/ProgramPaths.h"
#include "scripting/lists/ActiveScripts.h"

#include <QJsonArray>

using namespace tessivo;
using namespace tessivo::test;

TEST_F(ProgramMenuHost, TheMyScriptsItemRunsItsScriptOnTheSelectedFile)
{
    TActiveScriptsList list;
    TActiveScript* script = list.GetScript(list.AddScript(
        "Lister", "JScript",
        "Echo('files ' + SelectedFiles.Count);"
        "for (var i = 0; i < SelectedFiles.Count; i++) Echo(SelectedFiles(i).Filename, 0x0000FF);"
        "Echo(MessageBox('Go on?', 'Question', 4));"
        R"(Echo(DialogBox('{"params":[{"name":"a","type":"edit","def":"x"}]}'));)"));
    script->ShowInToolsMenu = true;
    ASSERT_TRUE(list.SaveToFile(GetUserDataFolder() + "MyScripts.dat"));
    // The script's question is answered No; its dialog, which the drive
    // file does not reach, takes the values it opens with.
    ASSERT_TRUE(writeFileBytes(drive, R"([{"answer":"no"},{"wait":"idle"},{"dump":true}])"));
    EXPECT_EQ(invoke("PDF-Tessivo/My Scripts/Lister", {"a.pdf"}), 0);
    const QList<QJsonObject> lines = reportLines(report);
    const QList<QJsonObject> shown = eventsOf(lines, "shown");
    ASSERT_EQ(shown.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(shown[0].value("window").toString(), "ScriptOutputForm");
    EXPECT_EQ(shown[0].value("caption").toString(), "My Scripts - Lister");
    const QList<QJsonObject> states = eventsOf(lines, "state");
    ASSERT_EQ(states.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(states[0].value("running").toBool(true), false);
    EXPECT_EQ(states[0].value("lines").toArray(),
              QJsonArray({QJsonObject{{"line", "files 1"}, {"color", 0}, {"bold", false}},
                          QJsonObject{{"line", docs + "/a.pdf"}, {"color", 0x0000FF}, {"bold", false}},
                          QJsonObject{{"line", "7"}, {"color", 0}, {"bold", false}},
                          QJsonObject{{"line", R"({"Canceled":0,"a":"x"})"}, {"color", 0}, {"bold", false}}}));
    const QList<QJsonObject> messages = eventsOf(lines, "message");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].value("text").toString(), "Go on?");
    EXPECT_EQ(messages[0].value("answer").toString(), "no");
    EXPECT_EQ(eventsOf(lines, "closed").size(), 1);
    QFile::remove(GetUserDataFolder() + "MyScripts.dat");
}

TEST_F(ProgramMenuHost, StopInTheWindowEndsAScriptThatNeverEnds)
{
    TActiveScriptsList list;
    list.GetScript(list.AddScript("Forever", "JScript",
                                  "Echo('started'); ProgressBar.Max = 10; ProgressBar.Position = 5; while (true) {}"))
        ->ShowInToolsMenu = true;
    ASSERT_TRUE(list.SaveToFile(GetUserDataFolder() + "MyScripts.dat"));
    // Stop is pressed as the script reports its progress, inside the run.
    ASSERT_TRUE(writeFileBytes(drive, R"([{"on":"progress","count":2,"click":"StopBtn"},{"wait":"idle"},{"dump":true}])"));
    EXPECT_EQ(invoke("PDF-Tessivo/My Scripts/Forever", {"a.pdf"}), 0);
    const QList<QJsonObject> lines = reportLines(report);
    const QList<QJsonObject> progress = eventsOf(lines, "progress");
    ASSERT_EQ(progress.size(), 2) << readFileBytes(report).toStdString();
    EXPECT_EQ(progress[1].value("pos").toInt(), 5);
    EXPECT_EQ(progress[1].value("max").toInt(), 10);
    const QList<QJsonObject> states = eventsOf(lines, "state");
    ASSERT_EQ(states.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(states[0].value("running").toBool(true), false);
    EXPECT_EQ(states[0].value("lines").toArray(),
              QJsonArray({QJsonObject{{"line", "started"}, {"color", 0}, {"bold", false}}}));
    EXPECT_FALSE(states[0].value("controls").toObject().value("StopBtn").toObject().value("enabled").toBool(true));
    QFile::remove(GetUserDataFolder() + "MyScripts.dat");
}

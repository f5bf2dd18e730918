// The "My Scripts" window opened by the real program: from a hand-off block
// of the "MyScripts" verb with an edit flag (a copy of the program in a
// folder of its own, whose sample lists must never be written), and from the
// file manager's menu with Ctrl held on a script's item.

#include "../mixtools/MixToolsTestSupport.h"
#include "../shellext32/ProgramMenuHost.h"

#include "core/config/ProgramPaths.h"
#include "scripting/lists/ActiveScripts.h"

#include <QJsonArray>
#include <unistd.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

QString writerPath() { return builtProgram("tests/tools/handoff/tessivo-handoff-writer"); }

// The program's two executables beside each other in folder (hard links,
// else copies): their program folder is then folder.
bool placeProgram(const QString& folder)
{
    // The folder of the built program, which holds both executables under these names.
    const QString from = QFileInfo(programPath()).absolutePath();
    for (const QString& name : {QStringLiteral("PDF-Tessivo"), QStringLiteral("PDF-Tessivo-desktop")}) {
        const QString src = from + '/' + name, dst = folder + '/' + name;
        // A hard link cannot cross file systems, so a copy takes over when the test folder is on
        // another one. Neither call replaces an existing file, so folder must not yet hold either
        // name, or the placing fails.
        if (::link(QFile::encodeName(src).constData(), QFile::encodeName(dst).constData()) != 0
            && !QFile::copy(src, dst))
            return false;
    }
    return true;
}

// Each script's code is its own name as a comment, "Sample1" giving "// Sample1", so a later check
// of the code also tells which script it came from.
void saveList(const QString& file, const QStringList& names)
{
    TActiveScriptsList list;
    for (const QString& n : names)
        list.AddScript(n, "JScript", "// " + n);
    QString error;
    // ASSERT_TRUE leaves only this helper, which is why it returns void. The calling test goes on
    // after a failed save, with the failure recorded.
    ASSERT_TRUE(list.SaveToFile(file, false, &error)) << error.toStdString();
}

// An absent control gives an empty object rather than an error, so its values read as empty or
// zero and the caller's comparison fails. A check that expects 0 or an empty text would not notice
// the absence.
QJsonObject controlOf(const QJsonObject& shown, const char* name)
{
    return shown.value("controls").toObject().value(QLatin1String(name)).toObject();
}

} // namespace

TEST(ScriptManagerProgram, AHandOffOpensTheSampleAndSavesIntoTheUsersFolderOnly)
{
    const QString folder = testTempDir() + "/program";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(placeProgram(folder));
    const QString data = GetUserDataFolder();
    // A user's copy left by an earlier run could be opened in place of the list in the program
    // folder, so it goes first.
    QFile::remove(data + "MyScriptsSamples.dat");
    // The name occurs in none of the samples, so rows taken from the wrong tab would show at once.
    saveList(data + "MyScripts.dat", {"Mine"});
    saveList(folder + "/MyScriptsSamples.dat", {"Sample0", "Sample1", "Sample2"});
    // Taken before the program starts, to be compared byte for byte once it has saved.
    const QByteArray shipped = readFileBytes(folder + "/MyScriptsSamples.dat");

    const QString report = testTempDir() + "/handoff-report.jsonl";
    const QString drive = testTempDir() + "/handoff-drive.json";
    // The first dump reports the state before the edit and the second the state after the save, so
    // states[1] below is the one that must be saved. The file has to be complete before the
    // process starts.
    ASSERT_TRUE(writeFileBytes(drive, R"([{"dump":true},{"set":{"Editor":"Echo('edited');"}},)"
                                      R"({"click":"actSaveChanges"},{"dump":true}])"));
    // Index 1001 means the samples tab, row 1: 1000 stands for the tab and the rest is the row
    // counted from 0. The checks below therefore expect tab 1, selection 1 and the code of
    // Sample1.
    const ProcessResult r = runProcess(writerPath(),
                                       {folder + "/PDF-Tessivo", "--verb", "MyScripts", "--edit-flag", "1",
                                        "--script-index", "1001"},
                                       120000, {},
                                       {"TESSIVO_UI_REPORT=" + report, "TESSIVO_UI_DRIVE=" + drive});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QJsonObject> lines = reportLines(report);
    const QList<QJsonObject> shown = eventsOf(lines, "shown");
    // The count is asserted, not just expected, because shown[0] on an empty list would be out of
    // range. The whole report is printed, since it tells how far the window came.
    ASSERT_EQ(shown.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(shown[0].value("window").toString(), "ScriptManager");
    EXPECT_EQ(shown[0].value("tab").toInt(), 1);
    const QJsonObject samples = controlOf(shown[0], "SamplesScriptsListBox");
    EXPECT_EQ(samples.value("rows").toArray(), (QJsonArray{"Sample0", "Sample1", "Sample2"}));
    EXPECT_EQ(samples.value("selected").toArray(), QJsonArray{1});
    EXPECT_EQ(controlOf(shown[0], "Editor").value("text").toString(), "// Sample1");
    const QList<QJsonObject> states = eventsOf(lines, "state");
    ASSERT_EQ(states.size(), 2) << readFileBytes(report).toStdString();
    EXPECT_TRUE(states[1].value("changesSaved").toBool());
    // A trailing star in the caption marks unsaved changes, so it must be gone after the save.
    EXPECT_FALSE(states[1].value("caption").toString().endsWith('*'));

    // The sample's change went to the user's copy; the shipped list is as it was.
    EXPECT_EQ(readFileBytes(folder + "/MyScriptsSamples.dat"), shipped);
    TActiveScriptsList saved;
    saved.LoadFromFile(data + "MyScriptsSamples.dat");
    ASSERT_EQ(saved.Count(), 3);
    // The edited row has the new text and its neighbour keeps its own, so the edit reached the
    // selected script alone.
    EXPECT_EQ(saved.GetScript(1)->code, "Echo('edited');");
    EXPECT_EQ(saved.GetScript(0)->code, "// Sample0");
    // The data folder is shared with the other tests. An assertion that fails earlier skips this
    // line, which is why the file is also removed at the start.
    QFile::remove(data + "MyScriptsSamples.dat");
}

TEST_F(ProgramMenuHost, CtrlOnAScriptItemOpensTheManagerOnThatScript)
{
    // Hidden lacks the menu flag, so Lister is the first script in the menu but row 1 in the list.
    // The manager must select by the place in the list, and selecting by the place in the menu
    // would give row 0.
    TActiveScriptsList list;
    list.AddScript("Hidden", "JScript", "// not in the menu");
    // AddScript returns the new index, here 1, and the flag is set through the pointer into the
    // list before the list is saved.
    TActiveScript* shown = list.GetScript(list.AddScript("Lister", "JScript", "Echo(1);"));
    shown->ShowInToolsMenu = true;
    ASSERT_TRUE(list.SaveToFile(GetUserDataFolder() + "MyScripts.dat"));
    ASSERT_TRUE(writeFileBytes(drive, R"([{"dump":true}])"));
    QFile::remove(inst + "/exit.txt");
    // Events left in the report by an earlier run could be counted with this run's, and exactly
    // one "shown" is expected.
    QFile::remove(report);
    const ProcessResult r = host({"--menu", docs + "/a.pdf", "--invoke", "PDF-Tessivo/My Scripts/Lister", "--keys",
                                  "ctrl", "--directory", docs});
    // Zero is the COM success code S_OK. It speaks for the menu command only, so the program's own
    // end is awaited separately before its report is read.
    EXPECT_EQ(invokeResult(r), "0x00000000") << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(waitForProgramEnd(), 0);
    const QList<QJsonObject> events = eventsOf(reportLines(report), "shown");
    ASSERT_EQ(events.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(events[0].value("window").toString(), "ScriptManager");
    EXPECT_EQ(events[0].value("tab").toInt(), 0);
    const QJsonObject box = controlOf(events[0], "ScriptsListBox");
    EXPECT_EQ(box.value("rows").toArray(), (QJsonArray{"Hidden", "Lister"}));
    EXPECT_EQ(box.value("selected").toArray(), QJsonArray{1});
    EXPECT_EQ(controlOf(events[0], "Editor").value("text").toString(), "Echo(1);");
}

TEST(ScriptManagerDriven, MoveRenameAndSaveThroughTheWindowDriver)
{
    const QString data = GetUserDataFolder();
    // With all four lists gone, the library page starts empty and the new library is certain to be
    // row 0, the row that the "edit" step names.
    for (const char* f : {"MyScripts.dat", "MyScriptsLibs.dat", "MyScriptsSamples.dat", "MyScriptsLibsSamples.dat"})
        QFile::remove(data + f);
    saveList(data + "MyScripts.dat", {"A", "B", "C"});
    const QString report = testTempDir() + "/driven-report.jsonl";
    const QString drive = testTempDir() + "/driven-drive.json";
    // Moving row 2 to row 0 turns A, B, C into C, A, B. The page switch has to come before
    // actNewScript, which adds to the page in view. The dump stands before the save on purpose, so
    // that it catches the caption while it still has its star.
    ASSERT_TRUE(writeFileBytes(drive, R"([{"move":{"list":"ScriptsListBox","from":2,"to":0}},)"
                                      R"({"page":{"on":"ScriptsPageControl","index":1}},)"
                                      R"({"click":"actNewScript"},)"
                                      R"({"edit":{"list":"ScriptsLibListBox","row":0,"column":"Name","text":"Lib One"}},)"
                                      R"({"dump":true},{"click":"actSaveChanges"},{"close":true}])"));
    const ProcessResult r = runProcess(probePath(), {"script", "manager"}, 120000, {},
                                       {"TESSIVO_UI_REPORT=" + report, "TESSIVO_UI_DRIVE=" + drive});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const std::vector<QJsonObject> out = probeJsonLines(r.out);
    ASSERT_FALSE(out.empty()) << r.out.toStdString();
    // The last line the probe prints tells how things stood after the window closed: the owner
    // usable again and the changes saved.
    EXPECT_TRUE(out.back().value("ownerEnabled").toBool());
    EXPECT_TRUE(out.back().value("changesSaved").toBool());

    const QList<QJsonObject> states = eventsOf(reportLines(report), "state");
    ASSERT_EQ(states.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(states[0].value("page").toInt(), 1);
    const QJsonObject scripts = controlOf(states[0], "ScriptsListBox");
    EXPECT_EQ(scripts.value("rows").toArray(), (QJsonArray{"C", "A", "B"}));
    const QJsonObject libs = controlOf(states[0], "ScriptsLibListBox");
    EXPECT_EQ(libs.value("rows").toArray(), QJsonArray{"Lib One"});
    EXPECT_EQ(libs.value("selected").toArray(), QJsonArray{0});
    EXPECT_TRUE(states[0].value("caption").toString().endsWith('*'));

    TActiveScriptsList scriptsBack, libsBack;
    // Reading both files back shows that the one save wrote the scripts and the libraries, and
    // that the code moved along with its name.
    scriptsBack.LoadFromFile(data + "MyScripts.dat");
    libsBack.LoadFromFile(data + "MyScriptsLibs.dat");
    ASSERT_EQ(scriptsBack.Count(), 3);
    EXPECT_EQ(scriptsBack.GetScript(0)->name, "C");
    EXPECT_EQ(scriptsBack.GetScript(0)->code, "// C");
    ASSERT_EQ(libsBack.Count(), 1);
    EXPECT_EQ(libsBack.GetScript(0)->name, "Lib One");
}

// The real program opens the manager on a script that includes a library;
// a drive file sets a breakpoint in the gutter, starts Debug, expands a
// local, adds a watch, steps into the library, evaluates in the console,
// shows the caller's frame and lets the run end: each break, the
// evaluation and the states are reported.
TEST(ScriptDebugProgram, GutterBreakpointDebugStepAndConsoleThroughTheRealWindow)
{
    const QString folder = testTempDir() + "/debugprogram";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(placeProgram(folder));
    const QString data = GetUserDataFolder();
    for (const char* f : {"MyScripts.dat", "MyScriptsLibs.dat", "MyScriptsSamples.dat", "MyScriptsLibsSamples.dat"})
        QFile::remove(data + f);
    {
        TActiveScriptsList scripts, libs;
        const int i = scripts.AddScript("main", "JScript", "var y = 40;\nvar arr = [1, 2, 3];\nvar z = twice(y);\nEcho('z=' + z);");
        // The include refers to the library by name, so this text and the name given to AddScript
        // for the library must stay the same.
        scripts.GetScript(i)->GetIncludes().append("lib");
        libs.AddScript("lib", "JScript", "function twice(n) {\n  var r = n * 2;\n  return r;\n}");
        QString error;
        ASSERT_TRUE(scripts.SaveToFile(data + "MyScripts.dat", false, &error)) << error.toStdString();
        ASSERT_TRUE(libs.SaveToFile(data + "MyScriptsLibs.dat", false, &error)) << error.toStdString();
    }
    const QString report = testTempDir() + "/debug-report.jsonl";
    // The counts in the waits are totals for the whole run, so the second wait for a break asks
    // for 2. The console step comes before the change of frame because n exists only inside twice.
    const QString drive = testTempDir() + "/debug-drive.json";
    // The waits end on the events; their limits only guard against a hang.
    ASSERT_TRUE(writeFileBytes(drive, R"([{"gutter":3},{"click":"actDebugRun"},{"wait":"break","count":1,"ms":60000},)"
                                      R"({"expand":{"tree":"LocalsVirtualTree","path":["arr"]}},{"watch":"y*2"},)"
                                      R"({"click":"actDebugStepInto"},{"wait":"break","count":2,"ms":60000},)"
                                      R"({"console":"n+100"},{"frame":1},{"dump":true},)"
                                      R"({"click":"actDebugResume"},{"wait":"finished","count":1,"ms":60000},)"
                                      R"({"dump":true}])"));
    const ProcessResult r = runProcess(writerPath(),
                                       {folder + "/PDF-Tessivo", "--verb", "MyScripts", "--edit-flag", "1",
                                        "--script-index", "0"},
                                       120000, {}, {"TESSIVO_UI_REPORT=" + report, "TESSIVO_UI_DRIVE=" + drive});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QJsonObject> lines = reportLines(report);
    // A wait that ran out would let the later steps act at the wrong moment, so this is checked
    // before the breaks are.
    EXPECT_TRUE(eventsOf(lines, "timeout").isEmpty()) << readFileBytes(report).toStdString();
    const QList<QJsonObject> breaks = eventsOf(lines, "break");
    ASSERT_EQ(breaks.size(), 2) << readFileBytes(report).toStdString();
    // A runIndex below 1000 is a row of the scripts page, and 1000 plus the row is a library.
    // Lines count from 1, as in the gutter. Reason 1 is the breakpoint and reason 0 the finished
    // step.
    EXPECT_EQ(breaks[0].value("runIndex").toInt(), 0);
    EXPECT_EQ(breaks[0].value("line").toInt(), 3);
    EXPECT_EQ(breaks[0].value("reason").toInt(), 1);
    EXPECT_EQ(breaks[0].value("stack").toArray(), QJsonArray{"<JScript> - Global code [00000000]"});
    EXPECT_EQ(breaks[1].value("runIndex").toInt(), 1000);
    EXPECT_EQ(breaks[1].value("line").toInt(), 2);
    EXPECT_EQ(breaks[1].value("reason").toInt(), 0);
    // The innermost frame comes first, while the bracketed numbers count from the outermost one,
    // so the global code stays 0 at both breaks.
    EXPECT_EQ(breaks[1].value("stack").toArray(),
              (QJsonArray{"<JScript> - twice [00000001]", "<JScript> - Global code [00000000]"}));
    const QList<QJsonObject> evals = eventsOf(lines, "eval");
    ASSERT_EQ(evals.size(), 1);
    // Evaluated in the frame of twice, where n is 40: 40 + 100 = 140.
    EXPECT_EQ(evals[0].value("value").toString(), "140");
    EXPECT_EQ(evals[0].value("type").toString(), "Number");
    const QList<QJsonObject> states = eventsOf(lines, "state");
    ASSERT_EQ(states.size(), 2) << readFileBytes(report).toStdString();
    EXPECT_EQ(states[0].value("runState").toInt(), 2);
    EXPECT_EQ(states[0].value("breakRunIndex").toInt(), 0);
    EXPECT_EQ(states[0].value("breakLine").toInt(), 3);
    EXPECT_EQ(states[0].value("page").toInt(), 0);
    // Back in the caller's frame: its locals, read again, and the watch.
    QStringList locals;
    for (const QJsonValue& row : states[0].value("locals").toArray()) {
        const QJsonObject o = row.toObject();
        // Each row is prefixed with one dash per level, so a member of the expanded arr reads like
        // "-2=3" and cannot pass for a top-level local such as "y=40".
        locals << QStringLiteral("%1%2=%3").arg(QString(o.value("depth").toInt(), '-'), o.value("name").toString(),
                                                o.value("value").toString());
    }
    EXPECT_TRUE(locals.contains("y=40")) << locals.join(' ').toStdString();
    EXPECT_TRUE(locals.contains("arr=1,2,3")) << locals.join(' ').toStdString();
    const QJsonArray watches = states[0].value("watches").toArray();
    ASSERT_EQ(watches.size(), 1);
    EXPECT_EQ(watches[0].toObject().value("name").toString(), "y*2");
    EXPECT_EQ(watches[0].toObject().value("value").toString(), "80");
    EXPECT_EQ(watches[0].toObject().value("type").toString(), "Number");
    // The watch expression was never typed into the console, so it must not appear in the history.
    EXPECT_EQ(states[0].value("consoleHistory").toArray(), QJsonArray{"n+100"});
    EXPECT_TRUE(states[0].value("caption").toString().contains("[Stopped]"));
    EXPECT_EQ(states[1].value("runState").toInt(), 0);
    // No bracket at all may remain, which rules out both the running and the stopped mark.
    EXPECT_FALSE(states[1].value("caption").toString().contains('['));
    // The console also holds the output of the evaluation, so the echoed line is looked for among
    // the others.
    EXPECT_TRUE(states[1].value("console").toArray().contains("z=80")) << readFileBytes(report).toStdString();
    EXPECT_EQ(eventsOf(lines, "finished").size(), 1);
    for (const char* f : {"MyScripts.dat", "MyScriptsLibs.dat"})
        QFile::remove(data + f);
}

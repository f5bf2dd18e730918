// The user tool editor as a person uses it: the probe opens it over a tool
// list, the window driver types, chooses and clicks, OK stores the entry as
// the manager does. The stored list is read back by the list's own dump,
// and a stored tool is offered by the context menu and runs from it.

#include "../shellext32/MenuHostFixture.h"

#include "core/config/ProgramPaths.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// Handed to the editor as its help document. Its three commands take the indexes 0 to 2 of the
// selector, which the steps below count on.
const QString kEditorHelp = QStringLiteral(TESSIVO_USERTOOLS_FIXTURES "/help.xml");
// Has to match the selector's last item letter for letter, as whole item lists are compared with
// it.
const QString kChooser = QStringLiteral("Select external application...");

// If the probe prints nothing, result stays an empty object and "saved" reads as false, so the
// tests fail on their own checks rather than crash.
struct EditorRun {
    ProcessResult process;
    QJsonObject result;             // the probe's line
    std::vector<QJsonObject> states; // the "dump" steps' states, in order
};

// Runs the editor over list with the steps (JSON lines).
EditorRun runEditor(const QString& list, const QStringList& steps, const QStringList& extra = {})
{
    // Counts across all calls, so that two runs within one test don't share their drive and report
    // files. The drive path raises it and the report path then uses the same number.
    static int n = 0;
    const QString drive = testTempDir() + QStringLiteral("/drive%1.json").arg(++n);
    const QString report = testTempDir() + QStringLiteral("/report%1.json").arg(n);
    EXPECT_TRUE(writeFileBytes(drive, steps.join('\n').toUtf8() + '\n'));
    EditorRun run;
    // The window driver gets its steps and the place for its report through the environment; the
    // editor's own settings go on the command line.
    run.process = runProcess(probePath(), QStringList{"mytool-editor", "--list", list, "--doc", kEditorHelp} + extra, 120000,
                             {}, {"TESSIVO_UI_DRIVE=" + drive, "TESSIVO_UI_REPORT=" + report});
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and can't be
    // used in a function that returns one.
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err.toStdString();
    // The probe's result is its last line of JSON, whatever it printed before.
    const auto lines = probeJsonLines(run.process.out);
    if (!lines.empty())
        run.result = lines.back();
    // The report holds other events too; only the states are kept, so states[i] belongs to the
    // i-th dump step.
    for (const QJsonObject& event : probeJsonLines(readFileBytes(report)))
        if (event["event"].toString() == "state")
            run.states.push_back(event);
    return run;
}

// Builds a line such as {"set":{"ToolName":"Turn"}}. For the selector the value may be an item's
// text or its index. The compact form is required because each step must fit on one line.
QString set(const QString& control, const QJsonValue& value)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"set", QJsonObject{{control, value}}}}).toJson(QJsonDocument::Compact));
}

// The answer for a file dialog. It has to stand before the step that opens the dialog, as the
// dialog is already waiting for it while that step runs.
QString fileAnswer(const QString& path)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"file", path}}).toJson(QJsonDocument::Compact));
}

// Reads the list in a process of its own, so the test sees what reached the disk and not what the
// editor held in memory. An index past the end gives an empty object.
QJsonObject dumpedScript(const QString& list, int index)
{
    const ProcessResult r = runProbe({"scriptlist", "dump", list});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto lines = probeJsonLines(r.out);
    return lines.empty() ? QJsonObject() : lines[0]["scripts"].toArray().at(index).toObject();
}

// Writes a script that appends its arguments, one per line, to ran.txt in its own folder. Without
// the execute permission the same file serves as one that is no program.
QString makeProgram(const QString& path, bool executable = true)
{
    EXPECT_TRUE(writeFileBytes(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/ran.txt\"\n"));
    QFile::setPermissions(path, executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                           : QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

TEST(UserToolEditor, ALibraryToolIsStoredAsTheManagerStoresIt)
{
    const QString list = testTempDir() + "/tools.dat";
    // The dump comes before the click on OK, because it has to read the controls while the editor
    // is still open.
    const EditorRun run = runEditor(list, {set("ToolName", "Turn"), set("ToolSelector", "Rotate"),
                                           set("ToolParameters", "Angle=90"), set("ShowOutputWindow", true),
                                           "{\"dump\":true}", "{\"click\":\"OKBtn\"}"});
    ASSERT_EQ(run.states.size(), 1u);
    // The command's help and its parameter names.
    EXPECT_TRUE(run.states[0]["help"].toString().contains("Angle     - Degrees.")) << run.states[0]["help"].toString().toStdString();
    EXPECT_EQ(run.states[0]["parameterNames"].toArray(), QJsonArray({"Angle"}));
    EXPECT_FALSE(run.states[0]["external"].toBool());
    EXPECT_EQ(run.states[0]["selector"].toArray(), QJsonArray({"Stamp", "Rotate", "ListAttachments", kChooser}));

    ASSERT_TRUE(run.result["saved"].toBool()) << run.process.out.toStdString();
    // The language field holds the chosen command and the code field its parameters. The output
    // window is stored inverted: shown in the editor means hideOutputWindow is false. No step
    // touches the refresh, the menu flag or the extension, so those are the defaults of a new
    // tool.
    const QJsonObject stored = dumpedScript(list, 0);
    EXPECT_EQ(stored["name"].toString(), "Turn");
    EXPECT_EQ(stored["language"].toString(), "Rotate");
    EXPECT_EQ(stored["code"].toString(), "Angle=90");
    EXPECT_FALSE(stored["hideOutputWindow"].toBool());
    EXPECT_TRUE(stored["refreshGrid"].toBool());
    EXPECT_TRUE(stored["showInToolsMenu"].toBool());
    EXPECT_EQ(stored["availableToFileExtenssions"].toString(), ".pdf");
    EXPECT_EQ(run.result["entry"].toObject()["name"].toString(), "Turn");

    // Opened again on that entry, Cancel leaves the list as it was.
    const QByteArray before = readFileBytes(list);
    const EditorRun cancelled =
        runEditor(list, {set("ToolName", "Other"), "{\"click\":\"CancelBtn\"}"}, {"--index", "0"});
    EXPECT_FALSE(cancelled.result["saved"].toBool());
    EXPECT_EQ(readFileBytes(list), before);
}

TEST(UserToolEditor, OneExternalProgramAtATimeAndACancelledChoiceReturns)
{
    const QString first = makeProgram(testTempDir() + "/first.sh");
    const QString second = makeProgram(testTempDir() + "/second.sh");
    const QString notAProgram = makeProgram(testTempDir() + "/data.sh", false);
    const QString list = testTempDir() + "/tools.dat";
    // With three commands the chooser is item 3. Once a program is chosen it takes index 3 and the
    // chooser moves to 4, hence the different numbers in the steps.
    const EditorRun run = runEditor(
        list, {set("ToolSelector", "Stamp"), fileAnswer(first), set("ToolSelector", 3), "{\"dump\":true}",
               // The chooser is the last item; the program chosen stands before it.
               fileAnswer(second), set("ToolSelector", 4), "{\"dump\":true}",
               // A cancelled dialog, and a file that is no program, return to the program chosen.
               "{\"cancel\":true}", set("ToolSelector", 4), "{\"dump\":true}", fileAnswer(notAProgram),
               set("ToolSelector", 4), "{\"dump\":true}", set("ToolParameters", "--in %1"),
               "{\"click\":\"OKBtn\"}"});
    ASSERT_EQ(run.states.size(), 4u);
    const QJsonArray withFirst{"Stamp", "Rotate", "ListAttachments", first, kChooser};
    const QJsonArray withSecond{"Stamp", "Rotate", "ListAttachments", second, kChooser};
    EXPECT_EQ(run.states[0]["selector"].toArray(), withFirst);
    EXPECT_EQ(run.states[0]["selected"].toInt(), 3);
    EXPECT_TRUE(run.states[0]["external"].toBool());
    EXPECT_TRUE(run.states[0]["help"].toString().contains("%1"));
    // The second program replaces the first, so the list doesn't grow, and the two failed choices
    // leave both the list and the selection as they were.
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(run.states[i]["selector"].toArray(), withSecond) << i;
        EXPECT_EQ(run.states[i]["selected"].toInt(), 3) << i;
        EXPECT_TRUE(run.states[i]["external"].toBool()) << i;
    }
    ASSERT_TRUE(run.result["saved"].toBool());
    const QJsonObject stored = dumpedScript(list, 0);
    // For an external program the language field holds its full path in place of a command's name.
    EXPECT_EQ(stored["language"].toString(), second);
    EXPECT_EQ(stored["code"].toString(), "--in %1");
    EXPECT_TRUE(stored["hideOutputWindow"].toBool());
    // A new tool's name when none was typed.
    EXPECT_EQ(stored["name"].toString(), "My tool");
}

TEST(UserToolEditor, ACancelledChoiceReturnsToTheCommandChosenBefore)
{
    const QString list = testTempDir() + "/tools.dat";
    const EditorRun run = runEditor(list, {set("ToolSelector", "Rotate"), "{\"cancel\":true}",
                                           set("ToolSelector", 3), "{\"dump\":true}", "{\"click\":\"CancelBtn\"}"});
    ASSERT_EQ(run.states.size(), 1u);
    // Index 1 is Rotate, the choice made before the chooser was opened; the chooser itself must
    // not stay selected.
    EXPECT_EQ(run.states[0]["selected"].toInt(), 1);
    EXPECT_FALSE(run.states[0]["external"].toBool());
    EXPECT_EQ(run.states[0]["selector"].toArray(), QJsonArray({"Stamp", "Rotate", "ListAttachments", kChooser}));
    EXPECT_FALSE(run.result["saved"].toBool());
    // Cancel on a list that doesn't exist yet must not create the file.
    EXPECT_FALSE(QFile::exists(list));
}

class UserToolInTheMenu : public ShellMenuHost {};

TEST_F(UserToolInTheMenu, AToolStoredByTheEditorIsOfferedAndRuns)
{
    const QString program = makeProgram(inst + "/lister.sh");
    // Unlike the other tests this one stores into the user data folder, where the menu looks for
    // its tools.
    const QString list = GetUserDataFolder() + "MyTools.dat";
    const EditorRun run = runEditor(list, {set("ToolName", "Lister"), fileAnswer(program), set("ToolSelector", 3),
                                           set("ToolParameters", "--file %1"), "{\"click\":\"OKBtn\"}"});
    ASSERT_TRUE(run.result["saved"].toBool()) << run.process.err.toStdString();
    // The tool is addressed by its path in the menu: the submenu, then the name typed in the
    // editor.
    const ProcessResult r = host({"--menu", docs + "/a.pdf", "--invoke", "PDF-Tessivo/Lister"});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    // The program may still be running when the host returns, so the test waits for the two lines.
    // They show that %1 became the file's path and that the switch and the path arrived as
    // separate arguments.
    EXPECT_EQ(waitForLines(inst + "/ran.txt", 2), QStringList({"--file", docs + "/a.pdf"}));
    // Removed so that the tool does not turn up in the menus of later tests.
    QFile::remove(list);
}

} // namespace

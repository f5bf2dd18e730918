// Script run threads through tessivo-probe script thread: the worker
// messages of a run, in order, with their records, and stopping a run.

#include "TestSupport.h"

#include "scripting/lists/ActiveScripts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// One script of a list to be written. The pointers are not copied here, so the texts must live
// until writeList has returned.
struct ListScript {
    const char* name;
    const char* code;
    std::vector<const char*> includes;
    const char* language = "JScript";
};

// Writes a script list (and its library list) into a fresh folder.
QString writeList(const QString& folder, const QString& file, const std::vector<ListScript>& scripts)
{
    QDir().mkpath(folder);
    TActiveScriptsList list;
    for (const ListScript& s : scripts) {
        // AddScript returns the index of the new entry, which is the way to reach it again for
        // adding its includes.
        const int i = list.AddScript(QString::fromUtf8(s.name), QString::fromLatin1(s.language), QString::fromUtf8(s.code));
        for (const char* inc : s.includes)
            list.GetScript(i)->GetIncludes().append(QString::fromUtf8(inc));
    }
    const QString path = QDir(folder).filePath(file);
    QString error;
    // EXPECT and not ASSERT, because an ASSERT cannot be used in a function that returns a value.
    // After a failed save the path is still returned and the probe runs with it.
    EXPECT_TRUE(list.SaveToFile(path, false, &error)) << error.toStdString();
    return path;
}

// Splits the probe's output into its messages, one JSON object a line. The newline after the last
// message would otherwise give an empty extra entry.
QStringList messageLines(const QByteArray& out)
{
    QStringList lines;
    for (const QByteArray& l : out.split('\n'))
        if (!l.isEmpty())
            lines << QString::fromUtf8(l);
    return lines;
}

// Reduces each message to its number. A line that is not JSON or has no code gives -1, because 0
// is itself a valid code, that of a script error.
QList<int> codesOf(const QStringList& lines)
{
    QList<int> codes;
    for (const QString& l : lines)
        codes << QJsonDocument::fromJson(l.toUtf8()).object().value("code").toInt(-1);
    return codes;
}

} // namespace

// One run of the probe: the script, further options for the command line and the complete output.
// The lines are compared as text, so the keys of each object must stand in alphabetical order, as
// in "caption", "code", "flags", "text".
struct ThreadCase {
    const char* name;
    const char* code;
    std::vector<std::string> extra;
    std::vector<const char*> expected; // the JSON lines, in order
};

class ScriptThread : public testing::TestWithParam<ThreadCase> {};

// Writes the case's script as a list with one entry, runs it in the probe process and compares all
// messages, so a missing, additional or misplaced message fails as well as a wrong one.
TEST_P(ScriptThread, MessagesInOrder)
{
    const ThreadCase& c = GetParam();
    // A folder for each case, named after it, so no case reads the list of another.
    const QString folder = QDir(testTempDir()).filePath(QString::fromLatin1(c.name));
    // The script is named Sum so that function runs find their function.
    const QString list = writeList(folder, "MyScripts.dat", {{"Sum", c.code, {}}});
    // The "0" is the index of the script in the list, whose only entry is Sum.
    QStringList args{"script", "thread", list, "0"};
    for (const std::string& a : c.extra)
        args << QString::fromStdString(a);
    const ProcessResult r = runProbe(args, 60000);
    // Checked first and ending the test, because after a crash neither the exit code nor the
    // output says anything about the messages.
    ASSERT_FALSE(r.crashed) << r.err.constData();
    EXPECT_EQ(0, r.exitCode) << r.err.constData();
    QStringList expected;
    for (const char* e : c.expected)
        expected << QString::fromUtf8(e);
    // Compared as one text, so a failure prints both sequences in full and not just the first line
    // that differs.
    EXPECT_EQ(expected.join('\n').toStdString(), messageLines(r.out).join('\n').toStdString()) << r.err.constData();
}

// Every sequence ends with code 2, also after Quit, a failed call or a stop. Before it, a
// function's result comes as 3, Echo as 4, Alert as 5, MessageBox as 6, a missing function as 7,
// the progress bar as 8, Sleep as 10 and DialogBox as 11. Numbers arrive in decimal: 0xFF0000 is
// 16711680 and 0x24 is 36. In Progress the message carries the requested position 50, while the
// script then reads the limited 10. With Interactive false, Echo, Alert and the boxes send
// nothing, but the progress bar still does.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ScriptThread,
    testing::Values(
        ThreadCase{"Empty", "", {}, {R"({"code":2})"}},
        ThreadCase{"Function", "function Sum(a, b) { return a + b; }", {"--function", "--args", "[2, 3]"},
                   {R"({"code":3,"text":"5"})", R"({"code":2})"}},
        ThreadCase{"NoFunction", "var x = 1;", {"--function"}, {R"({"code":7})", R"({"code":2})"}},
        ThreadCase{"CallFails", "function Sum() { throw new Error('no'); }", {"--function"},
                   {R"({"code":3,"text":"call failed"})", R"({"code":2})"}},
        ThreadCase{"Echo", "Echo('a'); WScript.Echo('b', 255, true); quor.Echo('c', 0xFF0000, 2); Echo('d', 0, 7)",
                   {},
                   {R"({"code":4,"color":0,"option":0,"text":"a"})", R"({"code":4,"color":255,"option":1,"text":"b"})",
                    R"({"code":4,"color":16711680,"option":2,"text":"c"})",
                    R"({"code":4,"color":0,"option":0,"text":"d"})", R"({"code":2})"}},
        ThreadCase{"Alert", "Alert('careful')", {}, {R"({"code":5,"text":"careful"})", R"({"code":2})"}},
        ThreadCase{"MessageBox", "Echo(MessageBox('text', 'caption', 0x24))", {"--reply-msgbox", "6"},
                   {R"({"caption":"caption","code":6,"flags":36,"text":"text"})",
                    R"({"code":4,"color":0,"option":0,"text":"6"})", R"({"code":2})"}},
        ThreadCase{"DialogBox", "Echo(DialogBox('{\"a\":1}'))", {"--reply-dialog", "answer"},
                   {R"({"code":11,"command":"{Command:DialogBox,params:{\"a\":1}}"})",
                    R"({"code":4,"color":0,"option":0,"text":"answer"})", R"({"code":2})"}},
        ThreadCase{"NotInteractive",
                   "Interactive = false; Echo('x'); Alert('y'); var m = MessageBox('t', 'c', 0);"
                   "var d = DialogBox('{}'); Interactive = true; Echo(m + '|' + d + '|' + WScript.Interactive)",
                   {}, {R"({"code":4,"color":0,"option":0,"text":"0||true"})", R"({"code":2})"}},
        // The bar keeps min <= position <= max and the script reads what it kept.
        ThreadCase{"Progress",
                   "var p = ProgressBar; p.Max = 10; p.Position = 50; Echo(p.Min + '/' + p.Max + '/' + p.Position)",
                   {},
                   {R"({"apply":1,"code":8,"max":10,"min":0,"position":0})",
                    R"({"apply":1,"code":8,"max":10,"min":0,"position":50})",
                    R"({"code":4,"color":0,"option":0,"text":"0/10/10"})", R"({"code":2})"}},
        ThreadCase{"ProgressNotInteractive", "Interactive = false; ProgressBar.Position = 3; Echo('z')", {},
                   {R"({"apply":1,"code":8,"max":0,"min":0,"position":3})", R"({"code":2})"}},
        ThreadCase{"Sleep", "Sleep(20); Sleep(-5); Echo('up')", {},
                   {R"({"code":10})", R"({"code":10})", R"({"code":4,"color":0,"option":0,"text":"up"})",
                    R"({"code":2})"}},
        ThreadCase{"Quit", "Echo('a'); Quit(3); Echo('b')", {},
                   {R"({"code":4,"color":0,"option":0,"text":"a"})", R"({"code":2})"}},
        ThreadCase{"InCallingThread", "Echo('a'); Alert('b')", {"--in-thread", "0"},
                   {R"({"code":4,"color":0,"option":0,"text":"a"})", R"({"code":5,"text":"b"})", R"({"code":2})"}},
        ThreadCase{"UnknownClass", "var o = CreateObject('Nowhere.Thing'); Echo(o === null ? 'nothing' : 'object')", {},
                   {R"({"code":4,"color":0,"option":0,"text":"CreateObject: Cannot create object 'Nowhere.Thing': no such class"})",
                    R"({"code":4,"color":0,"option":0,"text":"nothing"})", R"({"code":2})"}},
        ThreadCase{"Arguments", "var a = Arguments; Echo(a.Length + ':' + a.Item(0) + ':' + a(1) + ':[' + a.Item(2) + ']')",
                   {"--file", "/x/one.pdf", "--file", "/y/two.pdf"},
                   {R"({"code":4,"color":0,"option":0,"text":"2:/x/one.pdf:/y/two.pdf:[]"})", R"({"code":2})"}},
        ThreadCase{"ScriptName", "Echo(ScriptName)", {},
                   {R"({"code":4,"color":0,"option":0,"text":"Sum"})", R"({"code":2})"}},
        ThreadCase{"Merger", "var m = CreateDocumentMerger(); Echo(m.EndAndSaveTo('/nowhere/x.pdf') + ':' + m.LastError);", {},
                   {R"({"code":4,"color":0,"option":0,"text":"false:Nothing was merged"})", R"({"code":2})"}},
        // A debug run without breakpoints runs as a plain one.
        ThreadCase{"Debug", "Echo('debugged')", {"--debug"},
                   {R"({"code":4,"color":0,"option":0,"text":"debugged"})", R"({"code":2})"}},
        // Stopped in a loop: the run still ends with code 2.
        ThreadCase{"StopInLoop", "Echo('start'); while (true) {}", {"--stop-on", "4"},
                   {R"({"code":4,"color":0,"option":0,"text":"start"})", R"({"code":2})"}},
        // A window that never answers: the stop ends the wait with the empty answer.
        ThreadCase{"StopInHeldSend", "var r = MessageBox('t', 'c', 0); while (true) {}",
                   {"--hold-sends", "--stop-on", "6"},
                   {R"({"caption":"c","code":6,"flags":0,"text":"t"})", R"({"code":2})"}},
        // The stopped sleep still ends with code 10. In the calling thread the timer can only
        // fire inside the sleep's own wait, so the stop always lands there.
        ThreadCase{"StopInSleep", "Sleep(60000); Echo('late')", {"--in-thread", "0", "--stop-after", "300"},
                   {R"({"code":10})", R"({"code":2})"}}),
    [](const testing::TestParamInfo<ThreadCase>& info) { return std::string(info.param.name); });

TEST(ScriptThreadLists, ErrorNamesTheLibraryAtFault)
{
    const QString folder = QDir(testTempDir()).filePath("libs");
    // "uses" calls one() from "first" and includes it itself, so a script that includes "uses"
    // gets both. "broken" has its fault on its second line, which the second half of the test
    // looks for.
    const QString libs = writeList(folder, "MyScriptsLibs.dat",
                                   {{"first", "function one() { return 1; }", {}},
                                    {"broken", "var a = 1;\nvar b = ;", {}},
                                    {"uses", "function two() { return one() + 1; }", {"first"}}});
    // "uses" brings in "first" ahead of itself. "FIRST" then names the same library, as case does
    // not count, and is not added again; "missing" exists nowhere and does not stop the run. two()
    // gives 1 + 1, the 2 expected below.
    const QString list = writeList(folder, "MyScripts.dat",
                                   {{"main", "Echo(two())", {"uses", "FIRST", "missing"}},
                                    {"faulty", "Echo('main')", {"broken"}}});
    // Depth first, each library once, unknown names skipped.
    ProcessResult r = runProbe({"script", "thread", list, "0", "--libraries", libs}, 60000);
    EXPECT_EQ(0, r.exitCode) << r.err.constData();
    EXPECT_EQ(R"({"code":4,"color":0,"option":0,"text":"2"})" "\n" R"({"code":2})",
              messageLines(r.out).join('\n').toStdString());

    // Index 1 picks "faulty", whose own code has no error; the fault lies only in the library it
    // includes.
    r = runProbe({"script", "thread", list, "1", "--libraries", libs}, 60000);
    EXPECT_EQ(0, r.exitCode) << r.err.constData();
    const QStringList lines = messageLines(r.out);
    // The error comes first as code 0, but the main script still runs and sends its echo before
    // the end. The assertion also makes sure that lines[0] exists.
    ASSERT_EQ(QList<int>({0, 4, 2}), codesOf(lines)) << r.out.constData();
    const QJsonObject error = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    EXPECT_EQ(1, error.value("line").toInt());
    EXPECT_EQ(1001, error.value("cookie").toInt()); // the library list's second entry
    EXPECT_EQ("var b = ;", error.value("source").toString());
}

TEST(ScriptThreadLists, IncludesThatIncludeEachOtherAreAddedOnce)
{
    const QString folder = QDir(testTempDir()).filePath("cycle");
    // The two libraries include each other, and each raises its own counter when it runs. A
    // library added twice would leave 2 in its counter, since the typeof test keeps an earlier
    // value.
    const QString libs = writeList(folder, "Libs.dat",
                                   {{"a", "var count = (typeof count == 'number' ? count : 0) + 1;", {"b"}},
                                    {"b", "var countB = (typeof countB == 'number' ? countB : 0) + 1;", {"a"}}});
    // The main script names "a" twice as well, so repeats in its own list and the cycle between
    // the libraries are covered together. Both counters must read 1.
    const QString list = writeList(folder, "List.dat", {{"main", "Echo(count + ',' + countB)", {"a", "b", "a"}}});
    const ProcessResult r = runProbe({"script", "thread", list, "0", "--libraries", libs}, 60000);
    EXPECT_EQ(0, r.exitCode) << r.err.constData();
    EXPECT_EQ(R"({"code":4,"color":0,"option":0,"text":"1,1"})" "\n" R"({"code":2})",
              messageLines(r.out).join('\n').toStdString());
}

TEST(ScriptThreadLists, IncludesDeeperThanTheLimitFail)
{
    const QString folder = QDir(testTempDir()).filePath("deep");
    std::vector<std::string> names, includes;
    // All names are made before any pointer to them is taken. If the vector grew afterwards, its
    // strings would move and the pointers kept in the scripts could dangle.
    for (int i = 0; i < 70; ++i)
        names.push_back("lib" + std::to_string(i));
    std::vector<ListScript> libs;
    for (int i = 0; i < 70; ++i) {
        ListScript s{names[i].c_str(), "var deep = 1;", {}};
        // Each library includes the next, lib0 to lib69, and the last includes none. This chain of
        // 70 passes the limit of 64 without any cycle, so it is the depth alone that fails.
        if (i + 1 < 70)
            s.includes.push_back(names[i + 1].c_str());
        libs.push_back(s);
    }
    const QString libFile = writeList(folder, "Libs.dat", libs);
    const QString list = writeList(folder, "List.dat", {{"main", "Echo('ran')", {"lib0"}}});
    const ProcessResult r = runProbe({"script", "thread", list, "0", "--libraries", libFile}, 60000);
    EXPECT_EQ(0, r.exitCode) << r.err.constData();
    const QStringList lines = messageLines(r.out);
    // Only the error and the end arrive. The missing code 4 shows that the main script did not
    // run, unlike after a syntax error in a library, where it does.
    ASSERT_EQ(QList<int>({0, 2}), codesOf(lines)) << r.out.constData();
    EXPECT_TRUE(lines[0].contains("more than 64 levels deep")) << lines[0].toStdString();
}

TEST(ScriptThreadLists, UnreadableListExitsWithTwo)
{
    const QString missing = QDir(testTempDir()).filePath("no-such-list.dat");
    const ProcessResult r = runProbe({"script", "thread", missing, "0"}, 60000);
    // This 2 is the exit code of the process and not the message code 2. No run was started, so
    // not even the closing message is written.
    EXPECT_EQ(2, r.exitCode);
    EXPECT_TRUE(r.out.isEmpty());
}

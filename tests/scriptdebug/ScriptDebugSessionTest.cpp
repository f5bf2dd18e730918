// Debug sessions of both engines, driven through tessivo-probe script debug
// as a person drives the debugger: breakpoints in the script and its
// libraries, steps, pauses, evaluation in the stopped frame and stopping.
// Each event of the run is reduced to one line of text and the whole run
// compared.

#include "TestSupport.h"

#include "scripting/debug/ScriptDebug.h"
#include "scripting/lists/ActiveScripts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// Each case is a table row with a main script, its libraries, the debugger commands and the
// expected event lines. The single test body saves the scripts into two list files and the
// commands into a third, then runs the probe on them as a child process. eventLine turns each JSON
// line of its output into one line of text, and the joined lines are compared at once, so a
// missing, extra or misplaced event fails the case. The rows come in pairs, one for JScript and
// one for VBScript, which keeps differences between the engines in view. The files must be
// complete on disk before the probe starts.
struct DebugScript {
    const char* name;
    const char* code;
};

// The texts are plain pointers, and the rows use string literals, which live as long as the
// program, so copying a case for googletest is harmless.
struct DebugCase {
    // Serves as the folder name and as the test's name in googletest, so it must be unique and
    // hold only letters, digits and underscores.
    const char* name;
    // Given to the main script and to all libraries alike. The engine's name also appears in each
    // stack frame, as in "<JScript> - twice".
    const char* language;
    DebugScript main;
    // The place in this list decides the run index: with the libraries "one" and "two" a
    // breakpoint at 1001 belongs to "two", while the main script is 0.
    std::vector<DebugScript> libraries; // all included by main, run indexes 1000...
    // One JSON object for each element, carried out in this order. A toggle ahead of the start
    // sets a breakpoint for the run, and a second toggle of the same line clears it.
    std::vector<const char*> commands;
    // Must match the text of eventLine to the character, including the space that ends an empty
    // "hint ".
    std::vector<const char*> expected;
};

// Both lists are written by this function. The library list passes no includes, and the main list
// gives each script the names of all libraries. The path is returned so that a call can stand in
// the declaration of the variable.
QString saveList(const QString& path, const char* language, const std::vector<DebugScript>& scripts,
                 const std::vector<DebugScript>& includes)
{
    TActiveScriptsList list;
    for (const DebugScript& s : scripts) {
        // AddScript returns the index of the new script, which the loop below uses to reach its
        // includes.
        const int i = list.AddScript(QString::fromUtf8(s.name), QString::fromLatin1(language), QString::fromUtf8(s.code));
        // Only the name is stored with the script. The library's code lies in the other list, so
        // the names in both have to agree.
        for (const DebugScript& inc : includes)
            list.GetScript(i)->GetIncludes().append(QString::fromUtf8(inc.name));
    }
    QString error;
    // EXPECT because the function returns a value. A failure is recorded here with its reason and
    // the test goes on to the probe.
    EXPECT_TRUE(list.SaveToFile(path, false, &error)) << error.toStdString();
    return path;
}

// One event as a line: the fields a test states, in a fixed order.
QString eventLine(const QJsonObject& e)
{
    // A missing field reads as an empty text, 0 or false, so a damaged event gives a line that
    // differs and not a crash. Output that is not JSON becomes an empty object and then an empty
    // line, which matches no expected one.
    const QString kind = e["event"].toString();
    // In the cases reason 1 goes with a breakpoint, 0 with a step, 2 with a pause, 4 with the
    // script's own debugger or Stop statement and 6 with an error at the place where it is raised.
    if (kind == "break") {
        QStringList stack;
        // The innermost frame comes first: in a break inside the library "twice" stands before
        // "Global code".
        for (const auto& s : e["stack"].toArray())
            stack << s.toString();
        // The joined stack is filled in last, so a percent sign in a frame's name cannot be taken
        // for a place still to be filled.
        return QStringLiteral("break r%1 l%2 reason %3 | %4")
            .arg(e["runIndex"].toInt())
            .arg(e["line"].toInt())
            .arg(e["reason"].toInt())
            .arg(stack.join(" | "));
    }
    // A failed evaluation is told by its flag alone, and its other fields are left out of the
    // line. Passing both texts in one call fills them together, so a value that contains "%2"
    // stays as it is.
    if (kind == "eval")
        return e["failed"].toBool() ? QStringLiteral("eval failed")
                                    : QStringLiteral("eval %1 %2").arg(e["value"].toString(), e["type"].toString());
    // A hint that leaves out a call has no text and gives "hint " with its space, which differs
    // from a hint that never came.
    if (kind == "hint")
        return QStringLiteral("hint ") + e["text"].toString();
    // Variables of a frame and members of a value share one form. The rows keep the order of the
    // event: asked for y and arr, the VBScript engine lists arr first, and the expected line says
    // so.
    if (kind == "locals" || kind == "members") {
        QStringList rows;
        for (const auto& r : e["rows"].toArray()) {
            const QJsonObject o = r.toObject();
            // A plus marks a value that can be opened further: the JScript array reads
            // "arr=1,2,3:Array+", and the VBScript one has no value text and reads
            // "arr=:Variant()+".
            rows << QStringLiteral("%1=%2:%3%4")
                        .arg(o["name"].toString(), o["value"].toString(), o["type"].toString(),
                             o["expandable"].toBool() ? "+" : "");
        }
        return kind + " " + rows.join(", ");
    }
    if (kind == "echo")
        return QStringLiteral("echo ") + e["text"].toString();
    // Only the place is stated. The message is left out, so its wording can change without
    // touching the cases.
    if (kind == "error")
        return QStringLiteral("error r%1 l%2").arg(e["runIndex"].toInt()).arg(e["line"].toInt());
    // Other events, such as "finished", are shown by their bare name, so a kind that no case
    // expects still appears in the comparison.
    return kind;
}

// Empty because a case keeps its state in local variables of the test body and in its own folder.
class ScriptDebugSession : public testing::TestWithParam<DebugCase> {};

TEST_P(ScriptDebugSession, RunsAsDriven)
{
    const DebugCase& c = GetParam();
    // A folder for each case, so the equally named list and command files of two cases cannot
    // overwrite each other.
    const QString folder = QDir(testTempDir()).filePath(QString::fromLatin1(c.name));
    // Comes before the saving, since opening a file for writing does not create its folder.
    QDir().mkpath(folder);
    // Written even when a case has no libraries, because the probe is given a --libraries path in
    // each run.
    const QString libs = saveList(QDir(folder).filePath("MyScriptsLibs.dat"), c.language, c.libraries, {});
    // The main script is the only one in this list, so its index is 0, the number passed to the
    // probe below.
    const QString list = saveList(QDir(folder).filePath("MyScripts.dat"), c.language, {c.main}, c.libraries);
    const QString commands = QDir(folder).filePath("commands.jsonl");
    QFile f(commands);
    // WriteOnly empties a file left by an earlier run, so no old commands are played.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The reader takes one object from each line, so a command must not contain a line break of
    // its own.
    for (const char* line : c.commands)
        f.write(QByteArray(line) + "\n");
    // Closing writes out what QFile still buffers. The probe opens the same file next and could
    // otherwise miss the last commands.
    f.close();

    const ProcessResult r = runProbe({"script", "debug", list, "0", "--libraries", libs, "--commands", commands}, 60000);
    // Stops here after a failed probe, whose error text says more than a comparison of half a run.
    ASSERT_EQ(0, r.exitCode) << r.err.constData() << r.out.constData();
    QStringList got;
    // Splitting leaves an empty piece after the last line break, and trimming also discards a line
    // that holds only a carriage return.
    for (const QByteArray& l : r.out.split('\n'))
        if (!l.trimmed().isEmpty())
            got << eventLine(QJsonDocument::fromJson(l).object());
    QStringList want;
    for (const char* e : c.expected)
        want << QString::fromUtf8(e);
    // Both sides are joined into one text, so googletest prints a difference by lines and shows
    // events that are missing or too many, where a comparison item by item would stop making sense
    // after the first shift.
    EXPECT_EQ(want.join('\n').toStdString(), got.join('\n').toStdString()) << r.err.constData();
}

// The library defines twice(n) with its first statement on line 2; the
// script calls it on line 3.
const DebugScript jsLib{"lib", "function twice(n) {\n  var r = n * 2;\n  return r;\n}"};
// One statement on each line lets a breakpoint name it by number. With y = 40 the call gives 80
// and the last line echoes "z=80", so a run that reached its end shows it. arr gives the
// evaluation cases a value to open.
const DebugScript jsMain{"main", "var y = 40;\nvar arr = [1, 2, 3];\nvar z = twice(y);\nEcho('z=' + z);"};
const DebugScript vbLib{"lib", "Function twice(n)\n  r = n * 2\n  twice = r\nEnd Function"};
// The same four lines as the JScript script, so both engines share their breakpoint lines. They
// differ in type names, Integer here and Number there.
const DebugScript vbMain{"main", "y = 40\narr = Array(1, 2, 3)\nz = twice(y)\nEcho \"z=\" & z"};

INSTANTIATE_TEST_SUITE_P(
    Sessions, ScriptDebugSession,
    testing::Values(
        // A breakpoint inside a library: the break names the library's run
        // index and the library's frame with its argument.
        DebugCase{"JsBreakInInclude", "JScript", jsMain, {jsLib},
                  {R"j({"toggle":{"runIndex":1000,"line":2}})j", R"j({"start":"debug"})j", R"j({"eval":"n"})j",
                   R"j({"continue":1})j"},
                  {"break r1000 l2 reason 1 | <JScript> - twice [00000001] | <JScript> - Global code [00000000]",
                   "eval 40 Number", "echo z=80", "finished"}},
        DebugCase{"VbBreakInInclude", "VBScript", vbMain, {vbLib},
                  {R"j({"toggle":{"runIndex":1000,"line":2}})j", R"j({"start":"debug"})j", R"j({"eval":"n"})j",
                   R"j({"continue":1})j"},
                  {"break r1000 l2 reason 1 | <VBScript> - twice [00000001] | <VBScript> - Global code [00000000]",
                   "eval 40 Integer", "echo z=80", "finished"}},
        // Two libraries of equal text: the break is told by its block, not its text.
        DebugCase{"JsEqualTextLibraries", "JScript", {"main", "Echo(k);"},
                  {{"one", "var k = 1;\nk = k + 1;"}, {"two", "var k = 1;\nk = k + 1;"}},
                  {R"j({"toggle":{"runIndex":1001,"line":2}})j", R"j({"start":"debug"})j", R"j({"continue":1})j"},
                  {"break r1001 l2 reason 1 | <JScript> - Global code [00000000]", "echo 2", "finished"}},
        DebugCase{"VbEqualTextLibraries", "VBScript", {"main", "Echo k"},
                  {{"one", "k = 1\nk = k + 1"}, {"two", "k = 1\nk = k + 1"}},
                  {R"j({"toggle":{"runIndex":1001,"line":2}})j", R"j({"start":"debug"})j", R"j({"continue":1})j"},
                  {"break r1001 l2 reason 1 | <VBScript> - Global code [00000000]", "echo 2", "finished"}},
        // Stepping from the first statement: over the assignments, into the
        // library's function, out of it, and over the call at once.
        DebugCase{"JsSteps", "JScript", jsMain, {jsLib},
                  {R"j({"toggle":{"runIndex":0,"line":1}})j", R"j({"start":"debug"})j", R"j({"over":1})j",
                   R"j({"over":1})j", R"j({"into":1})j", R"j({"over":1})j", R"j({"out":1})j", R"j({"continue":1})j"},
                  {"break r0 l1 reason 1 | <JScript> - Global code [00000000]",
                   "break r0 l2 reason 0 | <JScript> - Global code [00000000]",
                   "break r0 l3 reason 0 | <JScript> - Global code [00000000]",
                   "break r1000 l2 reason 0 | <JScript> - twice [00000001] | <JScript> - Global code [00000000]",
                   "break r1000 l3 reason 0 | <JScript> - twice [00000001] | <JScript> - Global code [00000000]",
                   "break r0 l3 reason 0 | <JScript> - Global code [00000000]", "echo z=80", "finished"}},
        DebugCase{"VbSteps", "VBScript", vbMain, {vbLib},
                  {R"j({"toggle":{"runIndex":0,"line":1}})j", R"j({"start":"debug"})j", R"j({"over":1})j",
                   R"j({"over":1})j", R"j({"into":1})j", R"j({"over":1})j", R"j({"out":1})j", R"j({"continue":1})j"},
                  {"break r0 l1 reason 1 | <VBScript> - Global code [00000000]",
                   "break r0 l2 reason 0 | <VBScript> - Global code [00000000]",
                   "break r0 l3 reason 0 | <VBScript> - Global code [00000000]",
                   "break r1000 l2 reason 0 | <VBScript> - twice [00000001] | <VBScript> - Global code [00000000]",
                   "break r1000 l3 reason 0 | <VBScript> - twice [00000001] | <VBScript> - Global code [00000000]",
                   "break r0 l4 reason 0 | <VBScript> - Global code [00000000]", "echo z=80", "finished"}},
        // Started stepping: the first statement to run; the library only
        // defines a function, so that is the script's.
        DebugCase{"VbStartStepping", "VBScript", vbMain, {vbLib}, {R"j({"start":"step"})j", R"j({"continue":1})j"},
                  {"break r0 l1 reason 0 | <VBScript> - Global code [00000000]", "echo z=80", "finished"}},
        DebugCase{"JsStartStepping", "JScript", {"main", "var a = 1;\nEcho(a);"}, {},
                  {R"j({"start":"step"})j", R"j({"continue":1})j"},
                  {"break r0 l1 reason 0 | <JScript> - Global code [00000000]", "echo 1", "finished"}},
        DebugCase{"JsStepOverCall", "JScript", jsMain, {jsLib},
                  {R"j({"toggle":{"runIndex":0,"line":3}})j", R"j({"start":"debug"})j", R"j({"over":1})j", R"j({"eval":"z"})j",
                   R"j({"continue":1})j"},
                  {"break r0 l3 reason 1 | <JScript> - Global code [00000000]",
                   "break r0 l4 reason 0 | <JScript> - Global code [00000000]", "eval 80 Number", "echo z=80",
                   "finished"}},
        DebugCase{"VbStepOverCall", "VBScript", vbMain, {vbLib},
                  {R"j({"toggle":{"runIndex":0,"line":3}})j", R"j({"start":"debug"})j", R"j({"over":1})j", R"j({"eval":"z"})j",
                   R"j({"continue":1})j"},
                  {"break r0 l3 reason 1 | <VBScript> - Global code [00000000]",
                   "break r0 l4 reason 0 | <VBScript> - Global code [00000000]", "eval 80 Integer", "echo z=80",
                   "finished"}},
        // Evaluation in the stopped frame, the frame's variables, and hints
        // that leave calls out while the console runs them.
        DebugCase{"JsEvaluate", "JScript", jsMain, {jsLib},
                  {R"j({"toggle":{"runIndex":0,"line":4}})j", R"j({"start":"debug"})j", R"j({"eval":"y+100"})j",
                   R"j({"locals":["y","arr"]})j", R"j({"members":"arr"})j", R"j({"hint":"y"})j", R"j({"hint":"twice(1)"})j",
                   R"j({"eval":"twice(2)"})j", R"j({"eval":"nothing.here"})j", R"j({"continue":1})j"},
                  {"break r0 l4 reason 1 | <JScript> - Global code [00000000]", "eval 140 Number",
                   "locals y=40:Number, arr=1,2,3:Array+", "members 0=1:Number, 1=2:Number, 2=3:Number", "hint y=40",
                   "hint ", "eval 4 Number", "eval failed", "echo z=80", "finished"}},
        DebugCase{"VbEvaluate", "VBScript", vbMain, {vbLib},
                  {R"j({"toggle":{"runIndex":0,"line":4}})j", R"j({"start":"debug"})j", R"j({"eval":"y+100"})j",
                   R"j({"locals":["y","arr"]})j", R"j({"members":"arr"})j", R"j({"hint":"y"})j", R"j({"hint":"twice(1)"})j",
                   R"j({"eval":"twice(2)"})j", R"j({"eval":"nothing.here"})j", R"j({"continue":1})j"},
                  {"break r0 l4 reason 1 | <VBScript> - Global code [00000000]", "eval 140 Integer",
                   "locals arr=:Variant()+, y=40:Integer", "members 0=1:Integer, 1=2:Integer, 2=3:Integer",
                   "hint y=40", "hint ", "eval 4 Integer", "eval failed", "echo z=80", "finished"}},
        // Stop while stopped ends the run without running the rest.
        DebugCase{"JsStopWhileStopped", "JScript", jsMain, {jsLib},
                  {R"j({"toggle":{"runIndex":0,"line":2}})j", R"j({"start":"debug"})j", R"j({"stop":1})j"},
                  {"break r0 l2 reason 1 | <JScript> - Global code [00000000]", "finished"}},
        DebugCase{"VbStopWhileStopped", "VBScript", vbMain, {vbLib},
                  {R"j({"toggle":{"runIndex":0,"line":2}})j", R"j({"start":"debug"})j", R"j({"stop":1})j"},
                  {"break r0 l2 reason 1 | <VBScript> - Global code [00000000]", "finished"}},
        // Toggled while stopped: a new breakpoint takes effect at once, a
        // cleared one no longer breaks (line 3 would, in the second turn).
        DebugCase{"JsToggleWhileStopped", "JScript",
                  {"main", "for (var i = 0; i < 2; i++) {\n  var a = i;\n  var b = a;\n}\nEcho(i);"}, {},
                  {R"j({"toggle":{"runIndex":0,"line":2}})j", R"j({"start":"debug"})j", R"j({"toggle":{"runIndex":0,"line":3}})j",
                   R"j({"toggle":{"runIndex":0,"line":2}})j", R"j({"continue":1})j", R"j({"toggle":{"runIndex":0,"line":3}})j",
                   R"j({"continue":1})j"},
                  {"break r0 l2 reason 1 | <JScript> - Global code [00000000]",
                   "break r0 l3 reason 1 | <JScript> - Global code [00000000]", "echo 2", "finished"}},
        DebugCase{"VbToggleWhileStopped", "VBScript", {"main", "For i = 0 To 1\n  a = i\n  b = a\nNext\nEcho i"}, {},
                  {R"j({"toggle":{"runIndex":0,"line":2}})j", R"j({"start":"debug"})j", R"j({"toggle":{"runIndex":0,"line":3}})j",
                   R"j({"toggle":{"runIndex":0,"line":2}})j", R"j({"continue":1})j", R"j({"toggle":{"runIndex":0,"line":3}})j",
                   R"j({"continue":1})j"},
                  {"break r0 l2 reason 1 | <VBScript> - Global code [00000000]",
                   "break r0 l3 reason 1 | <VBScript> - Global code [00000000]", "echo 2", "finished"}},
        // A breakpoint on a line without a statement stands on the next one.
        DebugCase{"JsBreakpointOnBlankLine", "JScript", {"main", "var a = 1;\n\n// note\nvar b = 2;\nEcho(a + b);"}, {},
                  {R"j({"toggle":{"runIndex":0,"line":2}})j", R"j({"toggle":{"runIndex":0,"line":9}})j",
                   R"j({"start":"debug"})j", R"j({"continue":1})j"},
                  {"break r0 l4 reason 1 | <JScript> - Global code [00000000]", "echo 3", "finished"}},
        DebugCase{"VbBreakpointOnBlankLine", "VBScript", {"main", "a = 1\n\n' note\nb = 2\nEcho a + b"}, {},
                  {R"j({"toggle":{"runIndex":0,"line":2}})j", R"j({"toggle":{"runIndex":0,"line":9}})j",
                   R"j({"start":"debug"})j", R"j({"continue":1})j"},
                  {"break r0 l4 reason 1 | <VBScript> - Global code [00000000]", "echo 3", "finished"}},
        // Pause inside an endless loop, then stop. The loop runs when the
        // pause is asked for: its breakpoint was taken and cleared first.
        DebugCase{"JsPauseInEndlessLoop", "JScript", {"main", "var i = 0;\nwhile (true) { i++; }"}, {},
                  {R"j({"toggle":{"runIndex":0,"line":2}})j", R"j({"start":"debug"})j",
                   R"j({"toggle":{"runIndex":0,"line":2}})j", R"j({"continue":1})j", R"j({"pause":50})j",
                   R"j({"stop":1})j"},
                  {"break r0 l2 reason 1 | <JScript> - Global code [00000000]",
                   "break r0 l2 reason 2 | <JScript> - Global code [00000000]", "finished"}},
        DebugCase{"VbPauseInEndlessLoop", "VBScript", {"main", "i = 0\nDo: Loop"}, {},
                  {R"j({"toggle":{"runIndex":0,"line":2}})j", R"j({"start":"debug"})j",
                   R"j({"toggle":{"runIndex":0,"line":2}})j", R"j({"continue":1})j", R"j({"pause":50})j",
                   R"j({"stop":1})j"},
                  {"break r0 l2 reason 1 | <VBScript> - Global code [00000000]",
                   "break r0 l2 reason 2 | <VBScript> - Global code [00000000]", "finished"}},
        // The language's own break statement.
        DebugCase{"JsDebuggerStatement", "JScript", {"main", "var a = 1;\ndebugger;\nEcho('after');"}, {},
                  {R"j({"start":"debug"})j", R"j({"continue":1})j"},
                  {"break r0 l2 reason 4 | <JScript> - Global code [00000000]", "echo after", "finished"}},
        DebugCase{"VbStopStatement", "VBScript", {"main", "a = 1\nStop\nEcho \"after\""}, {},
                  {R"j({"start":"debug"})j", R"j({"continue":1})j"},
                  {"break r0 l2 reason 4 | <VBScript> - Global code [00000000]", "echo after", "finished"}},
        // A break, then an error: the error still arrives as an error of its block.
        DebugCase{"JsBreakThenError", "JScript", {"main", "var a = 1;\nvar b = a.x.y;"}, {},
                  {R"j({"toggle":{"runIndex":0,"line":1}})j", R"j({"start":"debug"})j", R"j({"continue":1})j",
                   R"j({"continue":1})j"},
                  {"break r0 l1 reason 1 | <JScript> - Global code [00000000]",
                   "break r0 l2 reason 6 | <JScript> - Global code [00000000]", "error r0 l2", "finished"}},
        DebugCase{"VbBreakThenError", "VBScript", {"main", "a = 1\nb = a / 0"}, {},
                  {R"j({"toggle":{"runIndex":0,"line":1}})j", R"j({"start":"debug"})j", R"j({"continue":1})j"},
                  // The unhandled error breaks where it is raised (reason 6)
                  // before it is reported.
                  {"break r0 l1 reason 1 | <VBScript> - Global code [00000000]",
                   "break r0 l2 reason 6 | <VBScript> - Global code [00000000]", "error r0 l2", "finished"}}),
    [](const testing::TestParamInfo<DebugCase>& info) { return std::string(info.param.name); });

} // namespace

// Debugging VBScript through tessivo-probe script debug, as a person drives
// the debugger: the children of class instances (public variables; a
// Property Get named, never run), Dictionaries, arrays of two dimensions,
// Err and Me; Stop inside a method and a breakpoint in Class_Terminate;
// an error handled by On Error Resume Next never breaks. Each event is one
// line of text and the whole run is compared.

#include "tests/support/TestSupport.h"

#include "scripting/lists/ActiveScripts.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

struct DebugCase {
    const char* name;
    const char* code;
    std::vector<const char*> commands;
    std::vector<const char*> expected;
    // The main script's language, and a library it includes (run index
    // 1000) in its own language.
    const char* language = "VBScript";
    const char* libraryLanguage = nullptr;
    const char* libraryCode = nullptr;
};

QString eventLine(const QJsonObject& e)
{
    const QString kind = e["event"].toString();
    if (kind == "break") {
        QStringList stack;
        for (const auto& s : e["stack"].toArray())
            stack << s.toString();
        QString line = QStringLiteral("break l%1 reason %2 | %3").arg(e["line"].toInt()).arg(e["reason"].toInt()).arg(stack.join(" | "));
        if (e.contains("error"))
            line += QStringLiteral(" | error %1 %2")
                        .arg(e["error"].toObject()["number"].toInt())
                        .arg(e["error"].toObject()["description"].toString());
        return line;
    }
    if (kind == "eval")
        return e["failed"].toBool() ? QStringLiteral("eval failed")
                                    : QStringLiteral("eval %1 %2").arg(e["value"].toString(), e["type"].toString());
    if (kind == "locals" || kind == "members") {
        QStringList rows;
        for (const auto& r : e["rows"].toArray()) {
            const QJsonObject o = r.toObject();
            rows << QStringLiteral("%1=%2:%3%4")
                        .arg(o["name"].toString(), o["value"].toString(), o["type"].toString(),
                             o["expandable"].toBool() ? "+" : "");
        }
        return kind + " " + rows.join(", ");
    }
    if (kind == "echo")
        return QStringLiteral("echo ") + e["text"].toString();
    if (kind == "error")
        return QStringLiteral("error l%1").arg(e["line"].toInt());
    return kind;
}

class VbsDebugSessions : public testing::TestWithParam<DebugCase> {};

} // namespace

TEST_P(VbsDebugSessions, RunAsDriven)
{
    const DebugCase& c = GetParam();
    const QString folder = QDir(testTempDir()).filePath(QString::fromLatin1(c.name));
    QDir().mkpath(folder);
    TActiveScriptsList list;
    const int main = list.AddScript("main", QString::fromLatin1(c.language), QString::fromUtf8(c.code));
    TActiveScriptsList libs;
    if (c.libraryCode) {
        libs.AddScript("lib", QString::fromLatin1(c.libraryLanguage), QString::fromUtf8(c.libraryCode));
        list.GetScript(main)->GetIncludes().append("lib");
    }
    QString error;
    ASSERT_TRUE(list.SaveToFile(folder + "/MyScripts.dat", false, &error)) << error.toStdString();
    ASSERT_TRUE(libs.SaveToFile(folder + "/MyScriptsLibs.dat", false, &error));
    QFile f(folder + "/commands.jsonl");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    for (const char* line : c.commands)
        f.write(QByteArray(line) + "\n");
    f.close();
    const ProcessResult r = runProbe({"script", "debug", folder + "/MyScripts.dat", "0", "--libraries",
                                      folder + "/MyScriptsLibs.dat", "--commands", folder + "/commands.jsonl"},
                                     60000);
    ASSERT_EQ(0, r.exitCode) << r.err.constData() << r.out.constData();
    QStringList got;
    for (const QByteArray& l : r.out.split('\n'))
        if (!l.trimmed().isEmpty())
            got << eventLine(QJsonDocument::fromJson(l).object());
    QStringList want;
    for (const char* e : c.expected)
        want << QString::fromUtf8(e);
    EXPECT_EQ(want.join('\n').toStdString(), got.join('\n').toStdString()) << r.err.constData();
}

namespace {

const char* const kObjects = R"(Class Acct
  Public Owner
  Private mTotal
  Public Property Get Total
    Echo "total ran"
    Total = mTotal
  End Property
  Private Sub Class_Initialize
    mTotal = 5
  End Sub
  Private Sub Class_Terminate
    Echo "terminated"
  End Sub
  Public Sub Check
    Stop
  End Sub
End Class
Set a = New Acct
a.Owner = "ann"
Set d = CreateObject("Scripting.Dictionary")
d.Add "k", 1
d.Add 2, "two"
Dim m(1, 2)
m(0, 1) = "x"
m(1, 2) = 7
On Error Resume Next
x = 1 / 0
a.Check
Set a = Nothing
Echo "end")";

} // namespace

INSTANTIATE_TEST_SUITE_P(
    VbsDebug, VbsDebugSessions,
    testing::Values(
        // Children of a class instance, a Dictionary, a 2-D array and Err at
        // a breakpoint; Stop in a method with Me; a breakpoint in
        // Class_Terminate. The handled division never breaks, and the
        // Property Get never runs ("total ran" is never echoed).
        DebugCase{"Objects", kObjects,
                  {R"({"toggle":{"runIndex":0,"line":28}})", R"({"toggle":{"runIndex":0,"line":12}})",
                   R"({"start":"debug"})", R"({"members":"a"})", R"({"members":"d"})", R"({"members":"m"})",
                   R"({"members":"Err"})", R"({"continue":1})", R"({"locals":["Me"]})", R"({"members":"Me"})",
                   R"({"continue":1})", R"({"continue":1})"},
                  {"break l28 reason 1 | <VBScript> - Global code [00000000]",
                   "members Owner=ann:String, Total=(not evaluated):Property Get",
                   "members \"k\"=1:Integer, 2=two:String, Count=2:Long",
                   "members 0,0=:Empty, 0,1=x:String, 0,2=:Empty, 1,0=:Empty, 1,1=:Empty, 1,2=7:Integer",
                   "members Number=11:Long, Description=Division by zero:String, Source=VBScript runtime error:String, "
                   "HelpFile=:String, HelpContext=0:Long",
                   "break l15 reason 4 | <VBScript> - Check [00000001] | <VBScript> - Global code [00000000]",
                   "locals Me=:Object+", "members Owner=ann:String, Total=(not evaluated):Property Get",
                   "break l12 reason 1 | <VBScript> - Class_Terminate [00000001] | <VBScript> - Global code [00000000]",
                   "echo terminated", "echo end", "finished"}},
        // Errors: one handled by On Error Resume Next (here and in a caller
        // of the failing procedure) never breaks; an unhandled one breaks
        // where it is raised, reason 6 with its number and text, and is
        // reported once the run goes on.
        DebugCase{"Errors",
                  "On Error Resume Next\nSub Inner\n  b = CInt(\"x\")\nEnd Sub\na = 1 / 0\nInner\n"
                  "Echo \"handled \" & Err.Number\nOn Error GoTo 0\nInner\nEcho \"not reached\"",
                  {R"({"start":"debug"})", R"({"members":"Err"})", R"({"continue":1})"},
                  {"echo handled 13",
                   "break l3 reason 6 | <VBScript> - Inner [00000001] | <VBScript> - Global code [00000000] | error 13 "
                   "Type mismatch",
                   "members Number=0:Long, Description=:String, Source=:String, HelpFile=:String, HelpContext=0:Long",
                   "error l3", "finished"}},
        // JScript calls a VBScript function: a step into lands in it with
        // both languages on the stack, a step out comes back to the calling
        // statement; a GetRef callback called from JScript stops at its
        // breakpoint over the JScript frames.
        DebugCase{"JScriptIntoVBScript",
                  "var a = 1;\nvar b = Twice(a + 2);\nvar h = Handler();\nh(5);\nEcho('b=' + b);",
                  {R"({"toggle":{"runIndex":0,"line":2}})", R"({"toggle":{"runIndex":1000,"line":7}})",
                   R"({"start":"debug"})", R"({"into":1})", R"({"locals":[]})", R"({"out":1})",
                   R"({"continue":1})", R"({"locals":[]})", R"({"continue":1})"},
                  {"break l2 reason 1 | <JScript> - Global code [00000000]",
                   "break l2 reason 0 | <VBScript> - Twice [00000001] | <JScript> - Global code [00000000]",
                   "locals n=3:Long, r=:Empty, Twice=:Empty, Err=:Object+",
                   "break l2 reason 0 | <JScript> - Global code [00000000]",
                   "break l7 reason 1 | <VBScript> - OnValue [00000001] | <JScript> - Global code [00000000]",
                   "locals v=5:Long, Err=:Object+", "echo value 5", "echo b=6", "finished"},
                  "JScript", "VBScript",
                  "Function Twice(n)\n  Dim r\n  r = n * 2\n  Twice = r\nEnd Function\n"
                  "Sub OnValue(v)\n  Echo \"value \" & v\nEnd Sub\n"
                  "Function Handler\n  Set Handler = GetRef(\"OnValue\")\nEnd Function\n"},
        // VBScript calls a JScript function: into and out again, the stack
        // listing JScript over VBScript.
        DebugCase{"VBScriptIntoJScript", "a = 1\nb = add(a, 2)\nEcho \"b=\" & b\n",
                  {R"({"toggle":{"runIndex":0,"line":2}})", R"({"start":"debug"})", R"({"into":1})",
                   R"({"out":1})", R"({"continue":1})"},
                  {"break l2 reason 1 | <VBScript> - Global code [00000000]",
                   "break l2 reason 0 | <JScript> - add [00000001] | <VBScript> - Global code [00000000]",
                   "break l3 reason 0 | <VBScript> - Global code [00000000]", "echo b=3", "finished"},
                  "VBScript", "JScript", "function add(x, y) {\n  var s = x + y;\n  return s;\n}\n"},
        // Execute'd code is a frame of its own ("eval code") that steps pass
        // over: Stop inside it breaks there with its variables, a breakpoint
        // in a procedure it calls lists it between; a GetRef callback.
        DebugCase{"EvalCode",
                  "Sub Report(x)\n  Echo \"report \" & x\nEnd Sub\nFunction Cb(v)\n  Cb = v + 1\nEnd Function\n"
                  "Execute \"y = 5\" & vbCrLf & \"Stop\" & vbCrLf & \"Report y\"\n"
                  "Set r = GetRef(\"Cb\")\nz = r(1)\nExecute \"w = 1\"\nEcho z + w\n",
                  {R"({"toggle":{"runIndex":0,"line":2}})", R"({"toggle":{"runIndex":0,"line":5}})",
                   R"({"toggle":{"runIndex":0,"line":10}})", R"({"start":"debug"})", R"({"locals":["y"]})",
                   R"({"continue":1})", R"({"continue":1})", R"({"continue":1})", R"({"over":1})",
                   R"({"continue":1})"},
                  {"break l7 reason 4 | <VBScript> - eval code [00000001] | <VBScript> - Global code [00000000]",
                   "locals y=5:Integer",
                   "break l2 reason 1 | <VBScript> - Report [00000002] | <VBScript> - eval code [00000001] | "
                   "<VBScript> - Global code [00000000]",
                   "echo report 5",
                   "break l5 reason 1 | <VBScript> - Cb [00000001] | <VBScript> - Global code [00000000]",
                   "break l10 reason 1 | <VBScript> - Global code [00000000]",
                   "break l11 reason 0 | <VBScript> - Global code [00000000]", "echo 3", "finished"}},
        // An event handler called by the object that raises the event stops
        // at its breakpoint over the code that made the object fire; a step
        // out of it goes on in that code.
        DebugCase{"EventHandler",
                  "Sub h_Tick(n)\n  Echo \"tick \" & n\nEnd Sub\n"
                  "Set h = WScript.CreateObject(\"Tessivo.ProbeObject\", \"h_\")\nh.Fire 4\nEcho \"after\"\n",
                  {R"({"toggle":{"runIndex":0,"line":2}})", R"({"start":"debug"})", R"({"locals":[]})",
                   R"({"out":1})", R"({"continue":1})"},
                  {"break l2 reason 1 | <VBScript> - h_Tick [00000001] | <VBScript> - Global code [00000000]",
                   "locals n=4:Integer, Err=:Object+", "echo tick 4",
                   "break l6 reason 0 | <VBScript> - Global code [00000000]", "echo after", "finished"}}),
    [](const testing::TestParamInfo<DebugCase>& info) { return std::string(info.param.name); });

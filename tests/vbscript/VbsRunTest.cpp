// VBScript scripts run through tessivo-probe script run --language VBScript:
// the conformance files under corpus/run (script and its expected output),
// the places run-time errors are reported at, stops and the bounds on
// recursion and memory.

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tessivo::test;

namespace {

QStringList corpusScripts()
{
    QStringList names = QDir(QStringLiteral(VBS_RUN_CORPUS_DIR)).entryList({"*.vbs"}, QDir::Files, QDir::Name);
    for (QString& n : names)
        n.chop(4);
    return names;
}

ProcessResult runVbs(const QByteArray& script, const QStringList& extra = {})
{
    const QString path = QDir(testTempDir()).filePath("script.vbs");
    EXPECT_TRUE(writeFileBytes(path, script));
    return runProbe(QStringList{"script", "run", path, "--language", "VBScript"} + extra, 120000);
}

QJsonObject errorOf(const ProcessResult& r)
{
    for (const QByteArray& line : r.out.split('\n'))
        if (line.startsWith("{\"error\""))
            return QJsonDocument::fromJson(line).object()["error"].toObject();
    return {};
}

} // namespace

class VbsRunCorpus : public testing::TestWithParam<QString> {};

TEST_P(VbsRunCorpus, OutputMatches)
{
    const QString dir = QStringLiteral(VBS_RUN_CORPUS_DIR);
    const QString name = GetParam();
    const QByteArray expected = readFileBytes(dir + "/" + name + ".out");
    ASSERT_FALSE(expected.isEmpty());
    const ProcessResult r =
        runProbe({"script", "run", dir + "/" + name + ".vbs", "--language", "VBScript"}, 120000);
    EXPECT_FALSE(r.crashed) << r.err.constData();
    EXPECT_EQ(QString::fromUtf8(expected), QString::fromUtf8(r.out)) << r.err.constData();
}

INSTANTIATE_TEST_SUITE_P(Run, VbsRunCorpus, testing::ValuesIn(corpusScripts()),
                         [](const testing::TestParamInfo<QString>& i) {
                             return QString(i.param).replace('-', '_').toStdString();
                         });

TEST(VbsRunCorpusFiles, EveryScriptHasItsOutput)
{
    const QStringList names = corpusScripts();
    ASSERT_GE(names.size(), 8);
    for (const QString& n : names)
        EXPECT_TRUE(QFile::exists(QStringLiteral(VBS_RUN_CORPUS_DIR "/") + n + ".out")) << n.toStdString();
}

// An unhandled error is reported at its statement: zero-based line and
// column, the statement's source line and the language's text.
struct ErrorPlace {
    const char* script;
    const char* description;
    int line;
    int column;
};

TEST(VbsRunErrors, ReportedAtTheirStatement)
{
    const ErrorPlace cases[] = {
        {"x = 1\n  y = 1 / 0", "Division by zero", 1, 2},
        {"a = 1: b = \"q\" * 2", "Type mismatch", 0, 7},
        {"Sub S\n  Dim a\n  a = Nope(1)\nEnd Sub\nS", "Type mismatch: 'Nope'", 2, 2},
        {"If True Then\n    z = 1 / 0\nEnd If", "Division by zero", 1, 4},
        {"Option Explicit\nDim a\na = b", "Variable is undefined: 'b'", 2, 0},
        {"Dim arr(2)\nFor i = 0 To 3\n\tarr(i) = i\nNext", "Subscript out of range", 2, 1},
        {"Set o = New Gone", "Class not defined: 'Gone'", 0, 0},
        {"Set x = 5", "Object required", 0, 0},
        {"Const C = 1\nC = 2", "Illegal assignment: 'C'", 1, 0},
        {"host.NoSuchMember 1", "Object doesn't support this property or method: 'NoSuchMember'", 0, 0},
        {"Sub T(a)\nEnd Sub\nT 1, 2", "Wrong number of arguments or invalid property assignment", 2, 0},
        {"Err.Raise 1000", "Unknown runtime error", 0, 0},
        {"x = Items(9)", "Index out of range", 0, 0},
        {"s = 1\ns = Left(\"a\", -1)", "Invalid procedure call or argument", 1, 0},
        {"x = Eval(\"1 +\")", "Expected expression", 0, 0},
        {"Execute \"y = 1\" & vbCrLf & \"y = y / 0\"", "Division by zero", 0, 0},
        {"Set o = CreateObject(\"X.Y\")", "Cannot create object 'X.Y'", 0, 0},
    };
    for (const ErrorPlace& c : cases) {
        SCOPED_TRACE(c.script);
        const ProcessResult r = runVbs(c.script);
        EXPECT_EQ(r.exitCode, 3) << r.err.constData();
        const QJsonObject e = errorOf(r);
        EXPECT_EQ(e["description"].toString(), QString::fromUtf8(c.description));
        EXPECT_EQ(e["line"].toInt(-1), c.line);
        EXPECT_EQ(e["pos"].toInt(-1), c.column);
        const QStringList lines = QString::fromUtf8(c.script).split('\n');
        EXPECT_EQ(e["source"].toString(), lines.value(c.line));
    }
}

// A stop ends endless loops and waits; nothing is reported for it.
TEST(VbsRunStops, EndlessLoopsEndOnStop)
{
    const char* scripts[] = {
        "Echo \"start\"\nDo: Loop",
        "Echo \"start\"\nDo\n  host.Sleep 50\nLoop",
        "Echo \"start\"\nWhile True: s = s & \"\": Wend",
        "Echo \"start\"\nSub R\n  For i = 1 To 10: Next\n  Do: Loop\nEnd Sub\nR",
        "Echo \"start\"\nExecute \"Do: Loop\"",
        "Echo \"start\"\nFunction Spin\n  Do: Loop\nEnd Function\nx = Eval(\"Spin()\")",
    };
    for (const char* s : scripts) {
        SCOPED_TRACE(s);
        const ProcessResult r = runVbs(s, {"--abort-after", "300"});
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 4) << r.err.constData();
        EXPECT_EQ(r.out, QByteArray("start\n"));
    }
}

// Deep recursion is the language's error 28 (past the call bound, or
// sooner when the thread's stack runs low), caught like any other, and
// never a native stack overflow; moderate recursion runs; a string doubled without end runs out of
// the site's heap as error 14 (or 7) without taking it.
TEST(VbsRunBounds, RecursionAndMemory)
{
    const ProcessResult deep = runVbs("Function Down(n)\n  Down = Down(n + 1)\nEnd Function\n"
                                      "On Error Resume Next\nx = Down(0)\nEcho Err.Number, Err.Description\n"
                                      "Function Count(n)\n  If n = 0 Then Count = 0 Else Count = 1 + Count(n - 1)\n"
                                      "End Function\nEcho Count(500)");
    EXPECT_FALSE(deep.crashed) << deep.err.constData();
    EXPECT_EQ(deep.out, QByteArray("28 Out of stack space\n500\n"));

    const ProcessResult doubled = runVbs("s = \"x\"\nOn Error Resume Next\nDo\n  s = s & s\n"
                                         "  If Err.Number <> 0 Then Exit Do\nLoop\nEcho Err.Number",
                                         {"--heap-limit", "8"});
    EXPECT_FALSE(doubled.crashed) << doubled.err.constData();
    EXPECT_TRUE(doubled.out == "14\n" || doubled.out == "7\n") << doubled.out.constData();

    const ProcessResult huge = runVbs("On Error Resume Next\nReDim a(2000000000)\nEcho Err.Number\n"
                                      "Dim b(3, 1000000000)\nEcho Err.Number\nReDim c(100000)\nEcho Err.Number",
                                      {"--heap-limit", "1"});
    EXPECT_FALSE(huge.crashed) << huge.err.constData();
    EXPECT_EQ(huge.out, QByteArray("7\n7\n7\n")) << "100001 elements do not fit in 1 MB";

    // Code run by Execute and Eval counts against the same depth; the
    // library's strings against the same heap.
    const ProcessResult again = runVbs("Sub Again\n  Execute \"Again\"\nEnd Sub\nOn Error Resume Next\nAgain\n"
                                       "Echo Err.Number\nErr.Clear\nFunction E(n)\n  E = Eval(\"E(n + 1)\")\nEnd Function\n"
                                       "x = E(0)\nEcho Err.Number\nErr.Clear\ns = Space(4000000)\nEcho Err.Number\n"
                                       "s = Replace(String(3000, \"a\"), \"a\", String(3000, \"b\"))\nEcho Err.Number");
    EXPECT_FALSE(again.crashed) << again.err.constData();
    EXPECT_EQ(again.out, QByteArray("28\n28\n0\n0\n"));
    const ProcessResult small = runVbs("On Error Resume Next\ns = Space(8000000)\nEcho Err.Number\n"
                                       "s = Replace(String(3000, \"a\"), \"a\", String(3000, \"b\"))\nEcho Err.Number",
                                       {"--heap-limit", "8"});
    EXPECT_EQ(small.out, QByteArray("14\n14\n"));
}

// GetRef hands a procedure out as an object whose default member calls it:
// a native object calls it back, and so does JScript through engX.
TEST(VbsRunLibrary, GetRefCallbacksReachTheProcedure)
{
    const QString dir = testTempDir();
    ASSERT_TRUE(writeFileBytes(dir + "/twice.js", "function twice(f, x) { return f(f(x)); }"));
    ASSERT_TRUE(writeFileBytes(dir + "/main.vbs", "Function Inc(n)\n  Inc = n + 1\nEnd Function\n"
                                                  "Set f = GetRef(\"inc\")\n"
                                                  "Echo host.Call(f, 1), engX.twice(f, 5), f(41)\n"));
    const ProcessResult r = runProbe({"script", "run", dir + "/main.vbs", dir + "/twice.js@JScript", "--language",
                                      "VBScript"},
                                     120000);
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    EXPECT_EQ(r.out, QByteArray("2 7 42\n")) << r.err.constData();
}

// Arguments after a property of the object model that takes none index the
// value it gives: WScript.SelectedFiles(0) is the first file, in VBScript
// as in JScript, and its page count is the one pdfinfo gives.
TEST(VbsRunObjects, SelectedFilesIndexedAfterTheProperty)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString pdf = qpdfCorpusDir() + "/11-pages-with-labels.pdf";
    const ProcessResult info = runProcess("pdfinfo", {pdf});
    const QByteArray pagesLine = info.out.mid(info.out.indexOf("Pages:"));
    const QByteArray pages = pagesLine.mid(6, pagesLine.indexOf('\n') - 6).trimmed();
    ASSERT_FALSE(pages.isEmpty());
    const QByteArray vbs = "Set f = WScript.SelectedFiles(0)\nEcho f.Pages.Count\n"
                           "Echo WScript.SelectedFiles(0).Pages.Count & \" \" & WScript.SelectedFiles.Count\n";
    const ProcessResult r = runVbs(vbs, {"--root", "--file", pdf});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    EXPECT_EQ(QByteArray(pages + "\n" + pages + " 1\n"), r.out);
    const QString js = QDir(testTempDir()).filePath("script.js");
    ASSERT_TRUE(writeFileBytes(js, "var f = WScript.SelectedFiles(0);\nEcho(f.Pages.Count);\n"));
    const ProcessResult j = runProbe({"script", "run", js, "--root", "--file", pdf});
    EXPECT_EQ(QByteArray(pages + "\n"), j.out) << j.err.constData();
}

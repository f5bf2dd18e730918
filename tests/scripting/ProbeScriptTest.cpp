// tessivo-probe script run: output and exit codes of the subcommand.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace tessivo::test;

namespace {

// Writes small scripts to the temporary directory, runs the probe on them as a separate process
// and checks its exit code and, in most tests, its standard output. A ProbeCase supplies the main
// script, an optional library and further arguments; OutputAndExitCode turns these into files and
// a command line. The cases reuse the names main.js and lib.js, so each write replaces what an
// earlier one left there. A failed write is recorded as a test failure, but the path is still
// returned and the run goes on.
QString writeScript(const QString& name, const QByteArray& text)
{
    const QString path = QDir(testTempDir()).filePath(name);
    EXPECT_TRUE(writeFileBytes(path, text));
    return path;
}

} // namespace

struct ProbeCase {
    const char* name;
    const char* main;
    std::vector<std::string> extra; // further arguments; "LIB" is replaced by a library path
    // Null when the case needs no library file. An argument containing "LIB" therefore needs this
    // set, or the placeholder becomes an empty string.
    const char* lib;
    // The cases expect 0 for a clean run, 3 when an error was reported, 4 when the run was stopped
    // and 5 when the function named by --call is missing or fails. An error in a library gives 3
    // even though the main script still runs and echoes, and a stopped run stays 4 even when the
    // --then script runs afterwards.
    int exitCode;
    const char* out;
};

class ProbeScript : public testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeScript, OutputAndExitCode)
{
    const ProbeCase& c = GetParam();
    QStringList args{"script", "run", writeScript("main.js", c.main)};
    const QString lib = c.lib ? writeScript("lib.js", c.lib) : QString();
    // The replacement works inside an argument, so "LIB@JScript9" becomes the library's path
    // followed by @JScript9, which names the language. It is case-sensitive and leaves the other
    // arguments as they are.
    for (const std::string& a : c.extra)
        args << QString::fromStdString(a).replace("LIB", lib);
    const ProcessResult r = runProbe(args, 60000);
    // Checked apart from the exit code, so a crash shows up as such and not just as an unexpected
    // number.
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(c.exitCode, r.exitCode) << r.err.constData();
    EXPECT_EQ(QByteArray(c.out), r.out);
}

// IndexConversions pairs its results with xs in order. 1.5 and NaN are type mismatches
// (0x80020005). 1e300, both infinities and the two values just outside the signed 32-bit range are
// overflows (0x8002000A). 2 gives c, the text '1' converts and gives b, and -1 converts but fails
// the bound check. The script catches each exception, so the run still ends with 0. In
// CallArgumentsFromJson the last term is true only if 4294967296 arrives without being cut to 32
// bits.
INSTANTIATE_TEST_SUITE_P(
    Probe, ProbeScript,
    testing::Values(
        ProbeCase{"Members", "Echo(Items(1), Items.Count, new VBArray(Numbers).toArray().join('+'), Call(function (x) { return x + 1; }, 1))",
                  {}, nullptr, 0, "b 3 1+2+3 2\n"},
        ProbeCase{"EnumeratorAndProgId",
                  "var s = ''; for (var e = new Enumerator(host.Items); !e.atEnd(); e.moveNext()) s += e.item();"
                  "Echo(s, typeof new ActiveXObject('Tessivo.ProbeObject').Echo)",
                  {}, nullptr, 0, "abc function\n"},
        ProbeCase{"ItemNameAndVisibleOnly", "obj.Echo(typeof Echo)", {"--item", "obj", "--visible-only"}, nullptr, 0,
                  "undefined\n"},
        ProbeCase{"Eval", "var x = 20;", {"--eval", "x * 2 + 2"}, nullptr, 0, "42\n"},
        ProbeCase{"Call", "function f(a, b) { return a + '/' + b; }", {"--call", "f", "--args", "[1, \"two\"]"},
                  nullptr, 0, "1/two\n"},
        ProbeCase{"CallMissing", "var x;", {"--call", "nothing"}, nullptr, 5, "{\"callError\":\"no function 'nothing'\"}\n"},
        ProbeCase{"CallThrows", "function f() { throw new Error('no'); }", {"--call", "f"}, nullptr, 5,
                  "{\"callError\":\"Error: no\"}\n"},
        ProbeCase{"LibraryInOtherLanguage", "Echo(twice(4))", {"LIB@JScript9"}, "function twice(x) { return 2 * x; }", 0,
                  "8\n"},
        ProbeCase{"ErrorInLibrary", "Echo('main')", {"LIB"}, "var a;\nvar b = ;", 3,
                  "{\"error\":{\"cookie\":1000,\"description\":\"SyntaxError: empty expression not allowed (line 2, end of input)\",\"line\":1,\"pos\":0,\"source\":\"var b = ;\"}}\nmain\n"},
        ProbeCase{"NoEngine", "x", {"--language", "VBScript.Encode"}, nullptr, 3,
                  "{\"error\":{\"cookie\":0,\"description\":\"No script engine for language 'VBScript.Encode'\",\"line\":0,\"pos\":0,\"source\":\"\"}}\n"},
        // VBScript is parsed and refused with the error's place; a block
        // that parses runs, a library before the main script.
        ProbeCase{"VBScriptSyntaxError", "x = 1\n\tIf x y", {"--language", "VBScript"}, nullptr, 3,
                  "{\"error\":{\"cookie\":0,\"description\":\"Expected 'Then'\",\"errorSource\":\"VBScript compilation error\",\"line\":1,"
                  "\"number\":1017,\"pos\":6,\"source\":\"\\tIf x y\"}}\n"},
        ProbeCase{"VBScriptRuns", "x = 1\nEcho \"x is \" & x", {"--language", "vbs"}, nullptr, 0, "x is 1\n"},
        ProbeCase{"VBScriptLibraryError", "Echo('main')", {"LIB@VBScript"}, "Function F\n  F = 1 +\nEnd Function", 3,
                  "{\"error\":{\"cookie\":1000,\"description\":\"Expected expression\",\"errorSource\":\"VBScript compilation error\","
                  "\"line\":1,\"number\":1023,\"pos\":9,\"source\":\"  F = 1 +\"}}\nmain\n"},
        ProbeCase{"VBScriptLibraryCalledFromJScript", "Echo(F(2))", {"LIB@VBScript"}, "Function F(n)\n  F = n * 10\nEnd Function", 0,
                  "20\n"},
        // A VBScript class's instance is an object to JScript: fields read
        // and written, methods called.
        ProbeCase{"VBScriptInstanceInJScript", "var p = MakePt(5); p.X = p.X + 1; Echo(p.X, p.Twice())", {"LIB@VBScript"},
                  "Class Pt\n  Public X\n  Public Function Twice\n    Twice = X * 2\n  End Function\nEnd Class\n"
                  "Function MakePt(v)\n  Set MakePt = New Pt\n  MakePt.X = v\nEnd Function", 0, "6 12\n"},
        ProbeCase{"VBScriptCall", "Function Join2(a, b)\n  Join2 = a & \"/\" & b\nEnd Function",
                  {"--language", "VBScript", "--call", "join2", "--args", "[1, \"two\"]"}, nullptr, 0, "1/two\n"},
        ProbeCase{"VBScriptCallRaises", "Function F\n  F = 1 / 0\nEnd Function",
                  {"--language", "VBScript", "--call", "F"}, nullptr, 5, "{\"callError\":\"Division by zero\"}\n"},
        ProbeCase{"AbortLoop", "Echo('start'); while (true) {}", {"--abort-after", "300"}, nullptr, 4, "start\n"},
        ProbeCase{"AbortPause", "Sleep(60000); Echo('late')", {"--abort-after", "300"}, nullptr, 4, ""},
        // Waits beyond what one pause can take are waited until the stop.
        ProbeCase{"AbortHugePause", "Sleep(1e300); Echo('late')", {"--abort-after", "300"}, nullptr, 4, ""},
        ProbeCase{"AbortEndlessPause", "Sleep(Infinity); Echo('late')", {"--abort-after", "300"}, nullptr, 4, ""},
        ProbeCase{"PauseOfNoNumber", "Sleep(NaN); Echo('late')", {}, nullptr, 3,
                  "{\"error\":{\"cookie\":0,\"description\":\"Error: Sleep needs a number of milliseconds\",\"line\":0,"
                  "\"pos\":0,\"source\":\"Sleep(NaN); Echo('late')\"}}\n"},
        ProbeCase{"PausesOfNothing", "Sleep(-1e300); Sleep(-Infinity); Sleep(0.5); Echo('done')", {}, nullptr, 0, "done\n"},
        // An index is a whole number in range: a type mismatch or an overflow otherwise.
        ProbeCase{"IndexConversions",
                  "var s = [], xs = [1.5, 1e300, -Infinity, Infinity, NaN, 2, '1', -1, 2147483648, -2147483649];"
                  "for (var i = 0; i < xs.length; ++i) { try { s.push(Items(xs[i])); } catch (e) { s.push(e.message); } }"
                  "Echo(s.join(' '))",
                  {}, nullptr, 0,
                  "0x80020005 0x8002000A 0x8002000A 0x8002000A 0x80020005 c b Index out of range 0x8002000A 0x8002000A\n"},
        ProbeCase{"CallArgumentsFromJson", "function f(a, b, c) { return typeof a + typeof b + typeof c + (b > 2147483647); }",
                  {"--call", "f", "--args", "[1e300, 4294967296, 1.5]"}, nullptr, 0, "numbernumbernumbertrue\n"},
        ProbeCase{"ThenRunsAfterAbort", "while (true) {}", {"--abort-after", "200", "--then", "LIB"},
                  "Echo('then ran')", 4, "then ran\n"}),
    [](const testing::TestParamInfo<ProbeCase>& i) { return std::string(i.param.name); });

TEST(ProbeScriptFiles, UnreadableMainOrLibrary)
{
    // A readable main script, so that the exit codes below come from the missing library and from
    // the unknown word "walk", not from this file.
    const QString main = writeScript("ok.js", "Echo(1)");
    EXPECT_EQ(2, runProbe({"script", "run", QDir(testTempDir()).filePath("missing.js")}).exitCode);
    // The language suffix follows a path that does not exist; a missing library gives the same
    // code 2 as a missing main script.
    EXPECT_EQ(2, runProbe({"script", "run", main, QDir(testTempDir()).filePath("missing.js@JScript")}).exitCode);
    EXPECT_EQ(1, runProbe({"script", "walk", main}).exitCode);
}

// host.Items(NaN) once passed both bound checks and was cast to an integer,
// which crashed the probe; now the script gets a type mismatch.
TEST(ProbeScriptFiles, NaNIndexIsATypeMismatch)
{
    // This script is read from the source tree, not written by the test. TESSIVO_SOURCE_DIR has to
    // be a string literal, because it is joined to the rest of the path at compile time.
    const ProcessResult r =
        runProbe({"script", "run", QStringLiteral(TESSIVO_SOURCE_DIR "/tests/scripting/regressions/script-items-nan.js")});
    EXPECT_FALSE(r.crashed);
    // Nothing in the script catches the exception, so it is reported as an error and the code is
    // 3. IndexConversions passes the same NaN but catches the exception, and ends with 0.
    EXPECT_EQ(r.exitCode, 3) << r.err.constData();
    // The description has "Error: " before the code because the uncaught exception is turned into
    // text as a whole; a script that reads e.message gets 0x80020005 alone.
    EXPECT_EQ(r.out, QByteArray("{\"error\":{\"cookie\":0,\"description\":\"Error: 0x80020005\",\"line\":0,\"pos\":0,"
                                "\"source\":\"var r = host.Items(NaN);\"}}\n"));
}

// tessivo-probe script call: one processor for every call, in order, the
// files taking turns as "BatchFile", both modes.

#include "support/TestSupport.h"

#include "scripting/lists/ActiveScripts.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// The parameter is the text given to --mode. The expected lines don't depend on it, so both modes
// must behave alike.
class ProbeCall : public testing::TestWithParam<const char*> {};

TEST_P(ProbeCall, CallsInOrderWithBatchFilesAndTimeOut)
{
    TActiveScriptsList list, libs;
    libs.AddScript("Names", "JScript", "function baseName(p) { return p.replace(/^.*\\//, ''); }");
    // The global line counts its own runs in loads, and Name puts the count at the end of its
    // result. "b.pdf-1" is thus the file's base name, the suffix "-" from --args, and a first
    // load.
    const int user = list.AddScript(
        "Texts\\Name", "JScript",
        "this.loads = (this.loads || 0) + 1;\n"
        "function Name(suffix) { return baseName(BatchFile.Filename) + suffix + loads; }\n"
        "function Loop() { for (;;) {} }\n"
        "function Fail() { throw new Error('no way'); }\n");
    // The library is included by name; without this baseName would be unknown to the script.
    list.GetScript(user)->GetIncludes().append("Names");
    const QString dir = testTempDir();
    ASSERT_TRUE(list.SaveToFile(dir + "/f.dat"));
    ASSERT_TRUE(libs.SaveToFile(dir + "/l.dat"));
    // Each call takes the next file, failing ones too: Fail gets a.pdf, the two Name calls b.pdf
    // and a.pdf, Loop b.pdf, and the Name after it a.pdf. A call of "0" without a function runs
    // the one named like the script, and "7" is an index that the list doesn't have. The files
    // need not exist, as only their names are used.
    const ProcessResult r = runProbe({"script", "call", dir + "/f.dat", "--libraries", dir + "/l.dat", "--call", "0:Fail",
                                      "--call", "0", "--call", "0", "--call", "0:Loop", "--call", "0", "--call",
                                      "7", "--args", "[\"-\"]", "--timeout", "500", "--mode", GetParam(), "--file",
                                      "/nowhere/a.pdf", "--file", "/nowhere/b.pdf"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    QStringList lines;
    for (const QByteArray& line : r.out.trimmed().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        // The closing count of abandoned workers is no call and has no function or result; 0 means
        // that the loop could be stopped.
        if (o.contains("abandoned")) {
            lines.append(QStringLiteral("abandoned %1").arg(o.value("abandoned").toInt(-1)));
            continue;
        }
        // The reason of a failure is left out here and only checked below for not being empty.
        // Trimming removes the blanks left by empty parts, so the call of index 7, which has no
        // function name, becomes plain "failed".
        lines.append(QStringLiteral("%1 %2 %3")
                         .arg(o.value("function").toString())
                         .arg(o.value("ok").toBool() ? "ok" : "failed")
                         .arg(o.value("ok").toBool() ? o.value("result").toString() : QString())
                         .trimmed());
        EXPECT_TRUE(o.value("ms").isDouble());
        if (!o.value("ok").toBool())
            EXPECT_FALSE(o.value("result").toString().isEmpty());
    }
    // The files take turns; the script's global code runs once per site,
    // and after the loop's time-out a new site loads it (and its library).
    EXPECT_EQ(lines, (QStringList{"Fail failed", "Name ok b.pdf-1", "Name ok a.pdf-1", "Loop failed", "Name ok a.pdf-1",
                                  "failed", "abandoned 0"}))
        << qPrintable(lines.join('\n'));
}

// A VBScript function script calls its JScript library through the shared
// names and back; its errors and a loop that never ends fail the call alone.
TEST_P(ProbeCall, VBScriptFunctionsWithAJScriptLibrary)
{
    TActiveScriptsList list, libs;
    libs.AddScript("Names", "JScript", "function baseName(p) { return p.replace(/^.*\\//, ''); }");
    // Fail divides by zero and Spin never ends; the Name calls placed after them show that the
    // next call still works.
    const int user = list.AddScript("Texts\\Basic", "VBScript",
                                    "Function Name(suffix)\n  Name = baseName(BatchFile.Filename) & suffix\nEnd Function\n"
                                    "Function Fail(x)\n  Fail = 1 / 0\nEnd Function\n"
                                    "Function Spin(x)\n  Do: Loop\nEnd Function\n");
    list.GetScript(user)->GetIncludes().append("Names");
    const QString dir = testTempDir();
    ASSERT_TRUE(list.SaveToFile(dir + "/vbs.dat"));
    ASSERT_TRUE(libs.SaveToFile(dir + "/l.dat"));
    // With two files taking turns, Fail and Spin get a.pdf and both Name calls get b.pdf, hence
    // the equal results below.
    const ProcessResult r = runProbe({"script", "call", dir + "/vbs.dat", "--libraries", dir + "/l.dat", "--call",
                                      "0:Fail", "--call", "0:Name", "--call", "0:Spin", "--call", "0:Name", "--args",
                                      "[\"-vb\"]", "--timeout", "500", "--mode", GetParam(), "--file", "/nowhere/a.pdf",
                                      "--file", "/nowhere/b.pdf"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    QStringList lines;
    for (const QByteArray& line : r.out.trimmed().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        // Passes over lines without a function, such as the abandoned count. Failure texts are
        // kept this time, and the single arg call fills all three places at once, so a percent
        // sign in an error text is not read as a placeholder.
        if (o.contains("function"))
            lines.append(QStringLiteral("%1 %2 %3")
                             .arg(o.value("function").toString(), o.value("ok").toBool() ? "ok" : "failed",
                                  o.value("result").toString())
                             .trimmed());
    }
    // Must stop the test when it fails, because the checks below index the four lines directly.
    ASSERT_EQ(lines.size(), 4) << r.out.constData();
    EXPECT_TRUE(lines[0].startsWith("Fail failed") && lines[0].contains("Division by zero")) << qPrintable(lines[0]);
    EXPECT_EQ(lines[1], "Name ok b.pdf-vb");
    EXPECT_TRUE(lines[2].startsWith("Spin failed")) << qPrintable(lines[2]);
    EXPECT_EQ(lines[3], "Name ok b.pdf-vb");
}

INSTANTIATE_TEST_SUITE_P(Modes, ProbeCall, testing::Values("own", "watch"));

} // namespace

// Hand-offs of the 64-bit library as processes: TVo64 with a stand-in
// 32-bit library whose TV64 writes down what it got, the program's verbs with
// the hand-off reader standing in for the program, slow readers, children
// that end without reading, missing helpers, and nothing left behind.

#include "ShellExt64TestSupport.h"

#include "core/params/ToolConfigLoaders.h"
#include "platform/com/Unknown.h"
#include "shellext64/JobHandOff.h"

#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>

#include <cstdlib>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// A folder holding a copy of TVo64 and, when given, a library beside it.
QString helperFolder(const QString& name, const QString& library = {})
{
    // What lies beside TVo64 decides how it behaves, so each test builds its own folder.
    // QFile::copy does not overwrite, so a name can be used once within the same temporary folder.
    const QString folder = testTempDir() + "/" + name;
    EXPECT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(QFile::copy(tvo64Path(), folder + "/TVo64"));
    if (!library.isEmpty()) {
        EXPECT_TRUE(QFile::copy(library, folder + "/libPDFTessivo.so"));
    }
    return folder;
}

// A folder whose "PDF-Tessivo" is the hand-off reader.
QString programFolder()
{
    const QString folder = testTempDir() + "/program";
    EXPECT_TRUE(QDir().mkpath(folder));
    // The hand-off looks for the program under this file name in the folder it is given, so the
    // reader is copied under that name.
    EXPECT_TRUE(QFile::copy(handOffReaderPath(), folder + "/PDF-Tessivo"));
    return folder;
}

struct ProbeRun {
    int exitCode = -1;
    QList<QJsonObject> lines;
    QByteArray err;
};

ProbeRun x64(const QStringList& args, const QStringList& env = {})
{
    // The probe prints one JSON line for each hand-off, so the number of lines is the number of
    // hand-offs. A line that does not parse still counts, as an empty object, and then fails the
    // checks on its values.
    const ProcessResult r = runProcess(probePath(), QStringList{"x64"} + args, 880000, {}, env);
    ProbeRun run;
    run.exitCode = r.exitCode;
    run.err = r.err;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.isEmpty())
            run.lines << QJsonDocument::fromJson(line).object();
    return run;
}

QStringList logLines(const QString& path)
{
    return QString::fromUtf8(readFileBytes(path)).split('\n', Qt::SkipEmptyParts);
}

QByteArray menuRecord(const QStringList& files, std::uint32_t cbSize, std::uint32_t mask, std::uint64_t hwnd,
                      std::uint64_t offset)
{
    // The expected bytes come from the library's own writer. Comparing with them shows that a
    // record arrives unchanged, not that its layout is right. Fields not set here keep their
    // defaults.
    TCMInvokeCommandInfo64 info;
    info.cbSize = cbSize;
    info.fMask = mask;
    info.hwnd = hwnd;
    info.lpVerb = offset;
    TSharedMemoryStream s;
    EXPECT_TRUE(ShellJobRecord::WriteMenuCommand(s, files, info));
    return s.Bytes();
}

bool objectExists(const QString& name)
{
    // On Linux, named shared memory appears in /dev/shm under its name, and a named semaphore with
    // "sem." in front. Either one counts, so a single call covers the block and the event of a
    // name. The user id is part of both names.
    return QFile::exists("/dev/shm/pdftessivo-" + QString::number(::getuid()) + "-" + name)
        || QFile::exists("/dev/shm/sem.pdftessivo-" + QString::number(::getuid()) + "-" + name);
}

TEST(TVo64, ArgumentsAndAMissingExport)
{
    struct Case {
        QStringList args;
        int exit;
        const char* line;
    };
    // The size has to be a whole positive number: "1x" has a trailing letter, "-16" is negative,
    // and 99999999999 is beyond the 2147483647 a signed 32-bit integer can hold. All of them end
    // like a wrong argument count, with exit code 2 and the usage line. A null line means that
    // nothing may be written to the error output.
    const Case cases[] = {
        {{}, 2, "usage: TVo64 SIZE NAME"},
        {{"16"}, 2, "usage: TVo64 SIZE NAME"},
        {{"16", "12345", "extra"}, 2, "usage: TVo64 SIZE NAME"},
        {{"1x", "12345"}, 2, "usage: TVo64 SIZE NAME"},
        {{"-16", "12345"}, 2, "usage: TVo64 SIZE NAME"},
        {{"99999999999", "12345"}, 2, "usage: TVo64 SIZE NAME"},
        // Beside the real 32-bit library, whose TV64 finds no such record.
        {{"16", "12345"}, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProcessResult r = runProcess(tvo64Path(), c.args);
        EXPECT_EQ(r.exitCode, c.exit);
        EXPECT_EQ(r.err, c.line ? QByteArray(c.line) + "\n" : QByteArray());
    }
    // No library beside it at all.
    const ProcessResult alone = runProcess(helperFolder("alone") + "/TVo64", {"16", "12345"});
    // Its own code, apart from 2 for bad arguments and 1 for a TV64 that was called but read no
    // record.
    EXPECT_EQ(alone.exitCode, 3);
    EXPECT_EQ(alone.err, "TVo64: TV64 is not available in this build\n");
}

TEST(TVo64, MenuCommandsAndDropsReachTV64)
{
    const QString folder = helperFolder("tv64", testTV64LibraryPath());
    const QString log = testTempDir() + "/tv64.log";
    const QStringList env{"TESSIVO_TEST_TV64_LOG=" + log};

    struct Case {
        const char* what;
        QStringList args;
        QByteArray record;
    };
    TSharedMemoryStream drop;
    ASSERT_TRUE(ShellJobRecord::WriteDrop(drop, 12, "/t/target.pdf", {"/d/one.pdf", "/d/two b.pdf"}));
    // Each case pairs probe arguments with the record they should produce. Options left out count
    // as 0: the plain record gives no mask or window, so menuRecord gets 0 for both.
    const Case cases[] = {
        {"menu, extended record",
         {"job", "menu", "/a.pdf", "/b c.pdf", "--cbsize", "104", "--mask", "0x4000", "--hwnd", "0x1234", "--offset",
          "7"},
         menuRecord({"/a.pdf", "/b c.pdf"}, 104, 0x4000, 0x1234, 7)},
        {"menu, plain record", {"job", "menu", "/a.pdf", "--cbsize", "56", "--offset", "3"},
         menuRecord({"/a.pdf"}, 56, 0, 0, 3)},
        {"drop", {"job", "drop", "/t/target.pdf", "/d/one.pdf", "/d/two b.pdf", "--keys", "12"}, drop.Bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log has to hold exactly two lines after the run, so lines from an earlier case must
        // not remain.
        QFile::remove(log);
        const ProbeRun run = x64(c.args + QStringList{"--folder", folder}, env);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        ASSERT_EQ(run.lines.size(), 1);
        const QJsonObject o = run.lines[0];
        EXPECT_EQ(o.value("result"), true);
        EXPECT_EQ(o.value("signalled"), true);
        // The helper may still run when the answer comes (TV64 replays the
        // command after it has read the record).
        EXPECT_TRUE(o.value("exit").isNull() || o.value("exit") == 0) << o.value("exit").toInt();
        // Menu commands and drops go one way; only the infoedit hand-offs further down bring an
        // answer back.
        EXPECT_EQ(o.value("answer"), QJsonValue(QJsonValue::Null));
        EXPECT_EQ(o.value("size").toInteger(), c.record.size());
        EXPECT_TRUE(QRegularExpression("^\\d{5}$").match(o.value("name").toString()).hasMatch())
            << o.value("name").toString().toStdString();
        const QStringList got = logLines(log);
        ASSERT_EQ(got.size(), 2);
        // The first log line is the size and name TV64 was called with, the second the block in
        // hex. Checking them against the probe's report shows that both sides mean the same block.
        EXPECT_EQ(got[0], QString::number(c.record.size()) + " " + o.value("name").toString());
        EXPECT_EQ(got[1].toLatin1(), c.record.toHex());
        // The block and the event have separate names, the event's being "PDFTV64Waiting" followed
        // by the block's name, so each is looked for.
        EXPECT_FALSE(objectExists(o.value("name").toString()));
        EXPECT_FALSE(objectExists("PDFTV64Waiting" + o.value("name").toString()));
    }
}

TEST(TVo64, ASlowReaderStillFindsTheBlock)
{
    const QString folder = helperFolder("tv64", testTV64LibraryPath());
    const QString log = testTempDir() + "/tv64.log";
    // The reader starts reading after the 5000 ms the library waits.
    const ProbeRun run = x64({"job", "menu", "/a.pdf", "--folder", folder},
                             {"TESSIVO_TEST_TV64_LOG=" + log, "TESSIVO_TEST_TV64_DELAY_MS=6000"});
    ASSERT_EQ(run.lines.size(), 1) << run.err.toStdString();
    const QJsonObject o = run.lines[0];
    // No signal within the wait is not a failure as long as the helper is still running: the exit
    // code is null and the result stays true. A helper that has ended without reading gives false,
    // as HelpersThatCannotReadAnswerFalse shows.
    EXPECT_EQ(o.value("result"), true);
    EXPECT_EQ(o.value("signalled"), false);
    EXPECT_EQ(o.value("exit"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(run.exitCode, 0);
    // The probe waited for the kept block: the reader has read it whole.
    const QStringList got = logLines(log);
    ASSERT_EQ(got.size(), 2);
    // Without options the probe sends the extended record of 104 bytes with mask, window and
    // offset 0.
    EXPECT_EQ(got[1].toLatin1(), menuRecord({"/a.pdf"}, 104, 0, 0, 0).toHex());
    EXPECT_FALSE(objectExists(o.value("name").toString()));
    EXPECT_FALSE(objectExists("PDFTV64Waiting" + o.value("name").toString()));
}

// The real 32-bit library reads the record and says so, whatever the job
// then does (here: nothing, the files do not exist).
TEST(TVo64, TheRealLibraryReadsTheRecord)
{
    const ProbeRun run = x64({"job", "drop", "/t.pdf", "/a.pdf", "--folder", helperFolder("real32", library32Path())});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_EQ(run.lines.size(), 1) << run.err.toStdString();
    const QJsonObject o = run.lines[0];
    EXPECT_EQ(o.value("result"), true);
    EXPECT_EQ(o.value("signalled"), true);
    // The helper may still be running when the event comes.
    EXPECT_TRUE(o.value("exit").isNull() || o.value("exit") == 0) << run.err.toStdString();
    EXPECT_FALSE(objectExists(o.value("name").toString()));
    EXPECT_FALSE(objectExists("PDFTV64Waiting" + o.value("name").toString()));
}

TEST(TVo64, HelpersThatCannotReadAnswerFalse)
{
    struct Case {
        const char* what;
        QString folder;
        QStringList env;
        QJsonValue exit;
    };
    // In the first case TVo64 starts, TV64 returns 0 and TVo64 ends with 1. In the second nothing
    // can be started, so there is no exit code at all. The temporary folder qualifies because the
    // helper copied for the first case lies in a subfolder of it.
    const Case cases[] = {
        {"TV64 answers 0 without reading", helperFolder("silent", testTV64LibraryPath()),
         {"TESSIVO_TEST_TV64_MODE=silent"}, 1},
        {"no TVo64 in the folder", testTempDir(), {}, QJsonValue(QJsonValue::Null)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProbeRun run = x64({"job", "drop", "/t.pdf", "/a.pdf", "--folder", c.folder}, c.env);
        // This is the probe's own exit code; the one of TVo64 is in the "exit" value checked
        // below.
        EXPECT_EQ(run.exitCode, 1);
        ASSERT_EQ(run.lines.size(), 1) << run.err.toStdString();
        const QJsonObject o = run.lines[0];
        EXPECT_EQ(o.value("result"), false);
        EXPECT_EQ(o.value("signalled"), false);
        EXPECT_EQ(o.value("exit"), c.exit);
        // A hand-off that fails early may report no name, and then there is nothing to look for.
        if (!o.value("name").toString().isEmpty()) {
            EXPECT_FALSE(objectExists(o.value("name").toString()));
            EXPECT_FALSE(objectExists("PDFTV64Waiting" + o.value("name").toString()));
        }
    }
}

TEST(TVo64, AThousandHandOffsLeaveNothingBehind)
{
    const QString folder = helperFolder("tv64", testTV64LibraryPath());
    const ProbeRun run = x64({"job", "menu", "/a.pdf", "--repeat", "1000", "--folder", folder});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_EQ(run.lines.size(), 1000);
    // Counted over the whole run and compared with 1000 at the end, so not a single hand-off may
    // get by on its result alone without the reader's signal.
    int signalled = 0;
    for (const QJsonObject& o : run.lines) {
        EXPECT_EQ(o.value("result"), true);
        signalled += o.value("signalled").toBool() ? 1 : 0;
        const QString name = o.value("name").toString();
        ASSERT_FALSE(name.isEmpty());
        EXPECT_FALSE(objectExists(name)) << name.toStdString();
        EXPECT_FALSE(objectExists("PDFTV64Waiting" + name)) << name.toStdString();
    }
    EXPECT_EQ(signalled, 1000);
}

TEST(TVo64, AKeptBlockKeepsTheLibraryLoaded)
{
    using platform::com::ModuleCount;
    // Runs the hand-off in this process instead of through the probe, because the module count and
    // the number of kept hand-offs can only be seen from inside. The child gets the log path and
    // the delay from this process's environment.
    const QString folder = helperFolder("tv64", testTV64LibraryPath());
    const QString log = testTempDir() + "/tv64.log";
    ::setenv("TESSIVO_TEST_TV64_LOG", QFile::encodeName(log).constData(), 1);
    ::setenv("TESSIVO_TEST_TV64_DELAY_MS", "6000", 1);
    TSharedMemoryStream record;
    TCMInvokeCommandInfo64 info;
    info.cbSize = kInvokeCommandInfoExSize;
    ASSERT_TRUE(ShellJobRecord::WriteMenuCommand(record, {"/a.pdf"}, info));
    // Nothing may hold the module beforehand, or the refusal checked further down could have
    // another cause than the kept block.
    ASSERT_TRUE(ModuleCount::canUnload());
    THandOffReport report;
    // The reader's 6000 ms delay outlasts the wait, so the call returns true with the block kept
    // for the child and no signal seen.
    EXPECT_TRUE(RunShellJob(folder, record, &report));
    EXPECT_TRUE(report.Kept);
    EXPECT_FALSE(report.Signalled);
    // The caller's stream is its own: it never became the published block.
    EXPECT_FALSE(record.IsMapped());
    // While the block is kept it counts once and holds the module, since unloading now would
    // remove code that still has to clean up. The wait below brings both back: 0 kept hand-offs,
    // and the module may go.
    EXPECT_EQ(KeptHandOffs(), 1);
    EXPECT_FALSE(ModuleCount::canUnload());
    WaitForKeptHandOffs();
    EXPECT_EQ(KeptHandOffs(), 0);
    EXPECT_TRUE(ModuleCount::canUnload());
    const QStringList got = logLines(log);
    ASSERT_EQ(got.size(), 2);
    // The log is read only after the wait, when the reader is done. The bytes it found have to
    // equal the caller's record, although the caller's stream was never mapped itself.
    EXPECT_EQ(got[1].toLatin1(), record.Bytes().toHex());
    EXPECT_FALSE(objectExists(report.Name));
}

TEST(ProgramVerbs, MyScriptsReachesTheProgram)
{
    const QString folder = programFolder();
    const QString dump = testTempDir() + "/dump.txt";
    const ProbeRun run = x64({"verb", "MyScripts 1", "/a.pdf", "/b c.pdf", "--script", "1003", "--folder", folder},
                             {"TESSIVO_HANDOFF_DUMP=" + dump});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    ASSERT_EQ(run.lines.size(), 1);
    const QJsonObject o = run.lines[0];
    EXPECT_EQ(o.value("result"), true);
    EXPECT_EQ(o.value("signalled"), true);
    // The reader dumps one line for each field it decoded. The number given with --script arrives
    // as the index, the files stay in order, and the script text is empty, which leaves the blank
    // after "script".
    const QStringList got = logLines(dump);
    EXPECT_TRUE(got.contains("index 1003")) << got.join(" / ").toStdString();
    EXPECT_TRUE(got.contains("files /a.pdf|/b c.pdf"));
    EXPECT_TRUE(got.contains("script "));
    EXPECT_TRUE(got.contains("flags 0 0"));
    // The verb text is split at its blank.
    EXPECT_TRUE(got.contains(QStringLiteral("args MyScripts 1 %1 %2")
                                 .arg(o.value("size").toInteger())
                                 .arg(o.value("name").toString())));
    EXPECT_FALSE(objectExists(o.value("name").toString()));

    // No program there: false.
    const ProbeRun none = x64({"verb", "MyScripts 1", "/a.pdf", "--folder", testTempDir()});
    // The folder has no PDF-Tessivo in it, since programFolder puts its copy into a subfolder.
    EXPECT_EQ(none.exitCode, 1);
    ASSERT_EQ(none.lines.size(), 1);
    EXPECT_EQ(none.lines[0].value("result"), false);
}

TEST(ProgramVerbs, InfoEditWaitsForTheProgramAndReadsItsAnswer)
{
    const QString folder = programFolder();
    const QString dump = testTempDir() + "/dump.txt";
    // Each case checks both directions: dumped is a line the program must have read from the
    // block, expected is what the library made of the answer written back.
    struct Case {
        const char* what;
        QStringList args;
        QString answer; // TESSIVO_HANDOFF_ANSWER
        QJsonValue expected;
        QString dumped;
    };
    const QJsonValue none(QJsonValue::Null);
    // The mode decides the form of the answer: mode 0 gives confirmed, text and files, mode 1
    // gives a result and failures. In "files:T|/x.pdf|/y.pdf" the first part becomes the text and
    // the others the new list, while the dump still shows /a.pdf, the list sent out. No answer
    // reads as not confirmed; one that runs past the block gives no answer object at all, only
    // null.
    const Case cases[] = {
        {"mode 0 confirmed", {"0", "/a.pdf", "--text", "Old"}, "confirm:New text",
         QJsonObject{{"confirmed", true}, {"text", "New text"}, {"files", none}}, "text Old"},
        {"mode 0 with a new file list", {"0", "/a.pdf", "--text", "Old"}, "files:T|/x.pdf|/y.pdf",
         QJsonObject{{"confirmed", true}, {"text", "T"}, {"files", QJsonArray{"/x.pdf", "/y.pdf"}}}, "files /a.pdf"},
        {"mode 0 without an answer", {"0", "/a.pdf", "--text", "Old"}, "",
         QJsonObject{{"confirmed", false}, {"text", ""}, {"files", none}}, "mode 0"},
        {"mode 0 with an answer that runs past the block", {"0", "/a.pdf"}, "overlong", none, "mode 0"},
        {"mode 1", {"1", "/a.pdf", "/b.pdf", "--field", "2=Title", "--field", "109=x"}, "result:1",
         QJsonObject{{"result", 1}, {"failures", QJsonArray{}}}, "fields 2=Title|109=x"},
        {"mode 1 naming a file not written", {"1", "/a.pdf", "--field", "3=Ana"}, "failed:/a.pdf: read-only",
         QJsonObject{{"result", 0}, {"failures", QJsonArray{"/a.pdf: read-only"}}}, "fields 3=Ana"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(dump);
        QStringList env{"TESSIVO_HANDOFF_DUMP=" + dump};
        // Left out of the environment when empty, so that the reader writes no answer rather than
        // an empty one.
        if (!c.answer.isEmpty())
            env << "TESSIVO_HANDOFF_ANSWER=" + c.answer;
        const ProbeRun run = x64(QStringList{"infoedit"} + c.args + QStringList{"--folder", folder}, env);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        ASSERT_EQ(run.lines.size(), 1);
        const QJsonObject o = run.lines[0];
        // True in every case, even without a usable answer: the result says that the program took
        // the block, not what it replied.
        EXPECT_EQ(o.value("result"), true);
        EXPECT_EQ(o.value("signalled"), true);
        // Has to be 0 and may not be null, unlike for menu commands, because this hand-off returns
        // only after the program has ended.
        EXPECT_EQ(o.value("exit"), 0);
        EXPECT_EQ(o.value("answer"), c.expected);
        // These names have six to eight digits, where the ones handed to TVo64 have exactly five.
        EXPECT_TRUE(QRegularExpression("^\\d{6,8}$").match(o.value("name").toString()).hasMatch());
        EXPECT_TRUE(logLines(dump).contains(c.dumped)) << logLines(dump).join(" / ").toStdString();
        EXPECT_FALSE(objectExists(o.value("name").toString()));
    }
    const ProbeRun missing = x64({"infoedit", "1", "/a.pdf", "--folder", testTempDir()});
    EXPECT_EQ(missing.exitCode, 1);
    ASSERT_EQ(missing.lines.size(), 1);
    EXPECT_EQ(missing.lines[0].value("result"), false);
    // With no program to start, the answer is null and not an unconfirmed or failed one.
    EXPECT_EQ(missing.lines[0].value("answer"), none);
}

} // namespace

// The renamer opened by the real program: from the file manager's menu
// (tessivo-host invokes "Rename...", the window driver sets the expression,
// reads the settled preview and runs), as a hidden command-line job, and a
// run killed in its middle that the next start offers to undo. ls and stat
// judge the files.

#include "RenamerFixtures.h"

#include "../mixtools/MixToolsTestSupport.h"
#include "../shellext32/ProgramMenuHost.h"

#include "core/params/SharedMemoryStream.h"
#include "core/params/ToolConfigLoaders.h"
#include "core/params/ToolHandOff.h"
#include "tools/renamer/RenamerJournal.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>

using namespace tessivo;
using namespace tessivo::test;
using namespace renamer_test;

namespace {

// Starts the renamer program as a process of its own and judges it by exit code, report events and
// the folder's contents. One fixture goes through the menu host, the other gives the probe a job
// file and scripted window steps. Both clear the rename journal at its default path first, since
// that path is shared by the tests and an unfinished record makes the next start ask about an
// undo. The killed run is started without the probe, because the test must watch and kill the
// process itself.
class RenamerHost : public ProgramMenuHost {
protected:
    void SetUp() override
    {
        ProgramMenuHost::SetUp();
        // An ASSERT that fails in the base SetUp leaves only that function, so the failure has to
        // be looked up here before docs is used.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(writeFileBytes(docs + "/a.pdf", titledPdf("Alpha")));
        ASSERT_TRUE(writeFileBytes(docs + "/b.pdf", titledPdf("Beta")));
        renamer::TRenameJournal::Clear(renamer::TRenameJournal::DefaultPath());
    }
};

TEST_F(RenamerHost, TheMenuItemPreviewsAndRenamesTheFiles)
{
    // Taken before the run, while the old names exist. A rename keeps the inode, whereas a copy
    // followed by a delete would pass the check of the names and normally arrive with another
    // inode.
    const QString inodeA = inodeOf(docs + "/a.pdf"), inodeB = inodeOf(docs + "/b.pdf");
    // The order of the steps matters: the rows are dumped only after the preview is idle, and the
    // answer is queued before the click whose confirmation needs it. The counter starts at 1,
    // steps by 1 and pads to 2 digits, so the new names end in _01 and _02.
    ASSERT_TRUE(writeFileBytes(drive, R"([{"set":{"RenameFormula":"[Title]_[Counter:1|1|2|A]"}},{"wait":"idle"},
        {"dump":true},{"answer":"ok"},{"click":"Button1"}])"));
    EXPECT_EQ(invoke("PDF-Tessivo/Rename...", {"a.pdf", "b.pdf"}), 0);
    const QList<QJsonObject> lines = reportLines(report);
    const QList<QJsonObject> shown = eventsOf(lines, "shown");
    ASSERT_EQ(shown.size(), 1) << readFileBytes(report).toStdString();
    EXPECT_EQ(shown[0].value("window").toString(), "Ren");
    EXPECT_EQ(shown[0].value("jobFiles").toArray(), QJsonArray({docs + "/a.pdf", docs + "/b.pdf"}));
    const QList<QJsonObject> states = eventsOf(lines, "state");
    ASSERT_EQ(states.size(), 1);
    EXPECT_EQ(states[0].value("rows").toObject().value("RenameFilesListView").toArray(),
              QJsonArray({QJsonObject{{"old", docs + "/a.pdf"}, {"new", docs + "/Alpha_01.pdf"},
                                      {"shown", "Alpha_01.pdf"}, {"clash", false}},
                          QJsonObject{{"old", docs + "/b.pdf"}, {"new", docs + "/Beta_02.pdf"},
                                      {"shown", "Beta_02.pdf"}, {"clash", false}}}));
    EXPECT_EQ(eventsOf(lines, "progress").size(), 2);
    ASSERT_EQ(eventsOf(lines, "closed").size(), 1);
    EXPECT_EQ(eventsOf(lines, "closed")[0].value("result").toString(), "ok");
    EXPECT_EQ(lsNames(docs).filter(".pdf"), QStringList({"Alpha_01.pdf", "Beta_02.pdf"}));
    EXPECT_EQ(inodeOf(docs + "/Alpha_01.pdf"), inodeA);
    EXPECT_EQ(inodeOf(docs + "/Beta_02.pdf"), inodeB);
}

// Sends jobs to the program through the probe, each test in a folder of its own. The documents lie
// in docs, while job.json, drive.json and report.jsonl lie one level up, so that ls of docs shows
// nothing but the files being renamed.
class RenamerCommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testTempDir() + QStringLiteral("/cmdline%1").arg(++counter);
        QDir(dir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir + "/docs"));
        renamer::TRenameJournal::Clear(renamer::TRenameJournal::DefaultPath());
    }

    // Writes the job and the window steps, then waits for the probe to end. The program's own
    // outcome is the JSON object the probe prints, with signalled and exit, so callers read r.out
    // for it and not r.exitCode.
    ProcessResult send(const QJsonObject& job, const QString& steps)
    {
        const QString jobFile = dir + "/job.json";
        EXPECT_TRUE(writeFileBytes(jobFile, QJsonDocument(job).toJson()));
        EXPECT_TRUE(writeFileBytes(dir + "/drive.json", steps.toUtf8()));
        // A second send in the same test must not find the events of the first; the clash check
        // below counts exactly one runlog event after two sends.
        QFile::remove(dir + "/report.jsonl");
        return runProcess(probePath(), {"renamer", "send", jobFile, programPath()}, 120000, {},
                          {"TESSIVO_UI_DRIVE=" + dir + "/drive.json", "TESSIVO_UI_REPORT=" + dir + "/report.jsonl"});
    }

    QString dir;
    // Static because googletest builds a new fixture object for each test; a plain member would
    // give every test the folder cmdline1.
    static inline int counter = 0;
};

// A job with ShowErrors 0 and RunDirectly 1 renames at once: no window, no
// question; a failure goes to standard error and the exit code.
TEST_F(RenamerCommandLine, AHiddenJobRunsWithoutAWindow)
{
    const QString docs = dir + "/docs";
    ASSERT_TRUE(writeFileBytes(docs + "/a.pdf", titledPdf("Alpha")));
    ASSERT_TRUE(writeFileBytes(docs + "/b.pdf", titledPdf("Beta")));
    ASSERT_TRUE(writeFileBytes(docs + "/c.pdf", titledPdf("Gamma")));
    // The name that c.pdf would get from its title is taken beforehand. The first job leaves c.pdf
    // out, so only the second one meets it.
    ASSERT_TRUE(writeFileBytes(docs + "/Gamma.pdf", "existing"));
    const ProcessResult r = send({{"Files", QJsonArray{docs + "/a.pdf", docs + "/b.pdf"}},
                                  {"RenameFormula", "[Title]"}, {"ShowErrors", 0}, {"RunDirectly", 1}},
                                 "[]");
    EXPECT_EQ(QJsonDocument::fromJson(r.out).object(), QJsonObject({{"signalled", true}, {"exit", 0}}))
        << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(lsNames(docs), QStringList({"Alpha.pdf", "Beta.pdf", "Gamma.pdf", "c.pdf"}));
    const QList<QJsonObject> lines = reportLines(dir + "/report.jsonl");
    EXPECT_TRUE(eventsOf(lines, "shown").isEmpty());
    EXPECT_TRUE(eventsOf(lines, "message").isEmpty()) << "no confirmation";

    const ProcessResult clash = send({{"Files", QJsonArray{docs + "/c.pdf"}}, {"RenameFormula", "[Title]"},
                                      {"ShowErrors", 0}, {"RunDirectly", 1}},
                                     "[]");
    EXPECT_EQ(QJsonDocument::fromJson(clash.out).object(), QJsonObject({{"signalled", true}, {"exit", 1}}))
        << clash.out.toStdString() << clash.err.toStdString();
    EXPECT_TRUE(clash.err.contains("Unable to rename file - File exists")) << clash.err.toStdString();
    EXPECT_EQ(readFileBytes(docs + "/Gamma.pdf"), "existing");
    EXPECT_EQ(lsNames(docs), QStringList({"Alpha.pdf", "Beta.pdf", "Gamma.pdf", "c.pdf"}));
    const QList<QJsonObject> log = eventsOf(reportLines(dir + "/report.jsonl"), "runlog");
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].value("lines").toArray().first().toString().startsWith("Unable to rename file - File exists"));
}

// Names of nothing but separators and blanks with nobody present: a hidden
// job and a window nobody answers both leave such files as they are, rename
// the others, and say which they skipped on standard error and in the run
// log; the hidden job exits 1.
TEST_F(RenamerCommandLine, NamesOfNothingButSeparatorsAreSkippedWithNobodyPresent)
{
    const QString docs = dir + "/docs";
    for (const int showErrors : {0, 1}) {
        SCOPED_TRACE(showErrors);
        QDir(docs).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(docs));
        // bare keeps the fixture's defaults and supplies neither value, so its name shrinks to the
        // separator, while a.pdf becomes Alpha - Ann.pdf.
        docinfo_test::Fixture named, bare;
        named.info = "/Title (Alpha) /Author (Ann)";
        ASSERT_TRUE(writeFileBytes(docs + "/a.pdf", named.bytes()));
        ASSERT_TRUE(writeFileBytes(docs + "/b.pdf", bare.bytes()));
        ASSERT_TRUE(writeFileBytes(docs + "/c.pdf", bare.bytes()));
        // The visible job has its confirmation answered and its button clicked although
        // RunDirectly is 1. The later question about the separator names gets no answer in the
        // script, which is the case of a window nobody attends.
        const ProcessResult r =
            send({{"Files", QJsonArray{docs + "/a.pdf", docs + "/b.pdf", docs + "/c.pdf"}},
                  {"RenameFormula", "[Title] - [Author]"}, {"ShowErrors", showErrors}, {"RunDirectly", 1}},
                 showErrors ? R"([{"answer":"ok"},{"click":"Button1"}])" : "[]");
        const QJsonObject end = QJsonDocument::fromJson(r.out).object();
        EXPECT_TRUE(end.value("signalled").toBool()) << r.out.toStdString() << r.err.toStdString();
        if (!showErrors)
            EXPECT_EQ(end.value("exit").toInt(), 1) << "a file was left undone";
        EXPECT_EQ(lsNames(docs), QStringList({"Alpha - Ann.pdf", "b.pdf", "c.pdf"})) << r.err.toStdString();
        for (const char* leaf : {"/b.pdf", "/c.pdf"})
            EXPECT_TRUE(r.err.contains(("Skipped: " + docs + leaf + " keeps its name").toUtf8())) << r.err.toStdString();
        const QList<QJsonObject> log = eventsOf(reportLines(dir + "/report.jsonl"), "runlog");
        ASSERT_EQ(log.size(), 1);
        QStringList lines;
        for (const QJsonValue& l : log[0].value("lines").toArray())
            lines << l.toString();
        EXPECT_EQ(lines.filter("Skipped: ").size(), 2) << "one line per file left alone";
    }
}

// Reads the state letter from the process's stat file under /proc. The command name there stands
// in parentheses and may itself hold blanks or a closing parenthesis, so the search is for the
// last one: in "12 (a) b) T 1" the letter is two characters after it, T. Gives 0 when the file
// can't be read, for instance because the process is gone.
char processState(qint64 pid)
{
    const QByteArray stat = readFileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() ? stat[close + 2] : 0;
}

// A run of 1,000 files killed (SIGKILL) after 400 renames: the record holds
// every rename it made, and the next start offers to undo them, which gives
// every file its old name back.
TEST_F(RenamerCommandLine, AKilledRunIsUndoneAtTheNextStart)
{
    const QString docs = dir + "/docs";
    QStringList names;
    for (int i = 0; i < 1000; ++i) {
        // Four padded digits make the sorted order of ls the order of creation, which the
        // comparison with expected at the end relies on. Each file holds its own number, so a
        // mix-up of names would show in the contents.
        names << docs + QStringLiteral("/x%1.pdf").arg(i, 4, 10, QLatin1Char('0'));
        ASSERT_TRUE(writeFileBytes(names.last(), QByteArray::number(i)));
    }
    TRenamerCfg cfg;
    cfg.RenameFormula = "[F]-new";
    cfg.ShowErrors = 0;
    cfg.RunDirectly = 1;
    TSharedMemoryStream block;
    // send() would return only after the program ended, so the job is published here and the
    // program started directly, which gives the test its process id.
    WriteRenamerBlock(block, cfg, names);
    ToolJobHandOff job(block);
    ASSERT_TRUE(job.Publish());
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The run stops itself after 400 renames, so that it is killed at a
    // known point.
    env.insert("TESSIVO_RENAMER_STOP_AFTER", "400");
    program.setProcessEnvironment(env);
    program.start(programPath(), job.Arguments("Ren"));
    ASSERT_TRUE(program.waitForStarted());
    QDeadlineTimer deadline(120000);
    // The 10 ms wait for the end paces the polling and also leaves the loop if the program exits
    // early. Such a run has no state T, so the assertion below catches it as well as a timeout.
    while (processState(program.processId()) != 'T' && !program.waitForFinished(10) && !deadline.hasExpired()) {
    }
    ASSERT_EQ(processState(program.processId()), 'T') << "the run did not reach its stop";
    // SIGKILL also ends a stopped process; a SIGTERM would stay pending until the process was
    // continued.
    program.kill();
    ASSERT_TRUE(program.waitForFinished(30000));
    job.Release();
    EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);

    renamer::TJournal journal;
    ASSERT_TRUE(renamer::TRenameJournal::Load(renamer::TRenameJournal::DefaultPath(), journal));
    EXPECT_FALSE(journal.Finished);
    // The record has to match the folder: 400 entries, the last one marked done, and 400 names
    // ending in -new.pdf. Files count from 0, so the 400th is x0399.
    ASSERT_EQ(journal.Entries.size(), 400u);
    EXPECT_TRUE(journal.Entries.back().Done);
    const QStringList after = lsNames(docs);
    EXPECT_EQ(after.size(), 1000);
    EXPECT_EQ(after.filter("-new.pdf").size(), 400);
    EXPECT_EQ(readFileBytes(docs + "/x0399-new.pdf"), "399");

    // The next start: the window asks, Yes takes the renames back.
    const ProcessResult r = send({{"Files", QJsonArray{names[0]}}, {"RunDirectly", 0}, {"ShowErrors", 1}},
                                 R"([{"answer":"yes"}])");
    EXPECT_EQ(QJsonDocument::fromJson(r.out).object(), QJsonObject({{"signalled", true}, {"exit", 0}}))
        << r.out.toStdString() << r.err.toStdString();
    const QList<QJsonObject> messages = eventsOf(reportLines(dir + "/report.jsonl"), "message");
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_TRUE(messages[0].value("text").toString().startsWith("The last renaming run did not end (400 file(s)"));
    QStringList expected;
    for (const QString& n : names)
        expected << QFileInfo(n).fileName();
    EXPECT_EQ(lsNames(docs), expected);
    EXPECT_EQ(readFileBytes(docs + "/x0399.pdf"), "399");
    EXPECT_FALSE(QFileInfo::exists(renamer::TRenameJournal::DefaultPath()));
}

} // namespace

namespace {

// The probe prints the rows as the preview computed them: a name taken by a
// file of the folder, and one an earlier row takes, are clashes.
TEST_F(RenamerCommandLine, TheProbePrintsThePreviewsRows)
{
    const QString docs = dir + "/docs";
    ASSERT_TRUE(writeFileBytes(docs + "/a.pdf", titledPdf("Alpha")));
    ASSERT_TRUE(writeFileBytes(docs + "/b.pdf", titledPdf("Beta")));
    ASSERT_TRUE(writeFileBytes(docs + "/c.pdf", titledPdf("Beta")));
    ASSERT_TRUE(writeFileBytes(docs + "/Alpha.pdf", "existing"));
    const ProcessResult r = runProcess(probePath(), {"renamer", "preview", "--expr", "[Title]", docs + "/a.pdf",
                                                     docs + "/b.pdf", docs + "/c.pdf"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QList<QJsonObject> rows;
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.isEmpty())
            rows << QJsonDocument::fromJson(line).object();
    ASSERT_EQ(rows.size(), 3) << r.out.toStdString();
    // Both b.pdf and c.pdf would become Beta.pdf, but only the later row is a clash: the first one
    // in list order gets the name. a.pdf clashes with the existing Alpha.pdf on disk.
    const struct {
        const char* old;
        const char* shown;
        bool clash;
    } expected[] = {{"a.pdf", "Alpha.pdf", true}, {"b.pdf", "Beta.pdf", false}, {"c.pdf", "Beta.pdf", true}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].value("old").toString(), docs + '/' + expected[i].old);
        EXPECT_EQ(rows[i].value("new").toString(), docs + '/' + expected[i].shown);
        EXPECT_EQ(rows[i].value("shown").toString(), expected[i].shown);
        EXPECT_EQ(rows[i].value("clash").toBool(), expected[i].clash) << i;
    }
    EXPECT_EQ(lsNames(docs), QStringList({"Alpha.pdf", "a.pdf", "b.pdf", "c.pdf"})) << "a preview renames nothing";
}

} // namespace

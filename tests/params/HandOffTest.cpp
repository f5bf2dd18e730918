// The hand-off of a tool job across processes: a writer publishes a block
// and waits, a program reads it and signals; late programs find nothing; no
// shared-memory object or semaphore is left behind.

#include "support/TestSupport.h"
#include "core/params/ToolConfigLoaders.h"
#include "core/params/ToolHandOff.h"
#include "HandOffSupport.h"
#include "platform/ipc/KernelObjectName.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tessivo;
using tessivo::test::expectNothingLeft;
using tessivo::test::builtProgram;
using tessivo::test::runProcess;
using tessivo::test::writerPath;

namespace {

QString readerPath() { return builtProgram("tests/tools/handoff/tessivo-handoff-reader"); }

// The program that takes the jobs. The reader test program reads the same
// blocks with the same loaders and also writes down what it read.
QString programPath() { return tessivo::test::programPath(); }

// Long enough never to end a wait on a busy machine before the program
// reads; a program that never signals still shows as "timed out".
const QString kGenerousTimeout = "60000";

struct WriterRun {
    QString name;
    qint64 size = 0;
    QString outcome;
    int programExit = -100;
    QByteArray err;
};

WriterRun parseWriter(const QByteArray& out, const QByteArray& err)
{
    WriterRun r;
    r.err = err;
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("name "))
            r.name = QString::fromUtf8(line.mid(5));
        else if (line.startsWith("size "))
            r.size = line.mid(5).toLongLong();
        else if (line.startsWith("exit "))
            r.programExit = line.mid(5).toInt();
        else if (!line.isEmpty())
            r.outcome = QString::fromUtf8(line);
    }
    return r;
}

WriterRun runWriter(const QStringList& args, const QStringList& env = {})
{
    const auto p = runProcess(writerPath(), args, 120000, {}, env);
    EXPECT_EQ(p.exitCode, 0) << p.err.constData();
    return parseWriter(p.out, p.err);
}

QStringList readDump(const QString& path)
{
    return QString::fromUtf8(tessivo::test::readFileBytes(path)).split('\n', Qt::SkipEmptyParts);
}

} // namespace

TEST(HandOff, ProgramReadsAMixToolsBlockAndTheWriterWaitEndsSignalled)
{
    const WriterRun w = runWriter({programPath(), "--tag", "/out/job1", "--timeout", kGenerousTimeout});
    EXPECT_EQ(w.outcome, "signalled");
    EXPECT_GT(w.size, 0);
    EXPECT_EQ(w.name.size(), 5) << "seconds and milliseconds of the writer's clock";
    expectNothingLeft(w.name);
}

TEST(HandOff, ProgramSignalsOnlyAfterReadingAndEndsWithoutItsWindow)
{
    TSharedMemoryStream block;
    // A job without files: the window has nothing to open on.
    TMixToolsCfg cfg;
    cfg.Options3.Operation = 3;
    WriteMixToolsBlock(block, cfg);
    ToolJobHandOff job(block);
    ASSERT_TRUE(job.Publish());
    const QString name = job.MappingName();

    // Run to its end: the program read the block and set this job's event,
    // then said in one line that the job has nothing to work on.
    const auto p = runProcess(programPath(), job.Arguments("MixTools"));
    EXPECT_FALSE(p.crashed);
    EXPECT_NE(p.exitCode, 0);
    EXPECT_EQ(p.err.trimmed().split('\n').size(), 1) << p.err.constData();
    EXPECT_EQ(job.WaitForRead(0), HandOffResult::Signalled);
    EXPECT_EQ(job.WaitForRead(0), HandOffResult::TimedOut) << "set once";
    job.Release();
    expectNothingLeft(name);
}

TEST(HandOff, ReaderGetsEveryFieldOfTheBlock)
{
    const QString dump = tessivo::test::testTempDir() + "/dump.txt";
    // The reader signals first and writes its dump after: the writer waits
    // for its end.
    const WriterRun w = runWriter({readerPath(), "--tag", "/out/job1", "--file", "/docs/a.pdf", "--file",
                                   "/docs/b c.pdf", "--timeout", kGenerousTimeout, "--wait-program"},
                                  {"TESSIVO_HANDOFF_DUMP=" + dump});
    EXPECT_EQ(w.outcome, "signalled");
    EXPECT_EQ(w.programExit, 0) << w.err.constData();
    expectNothingLeft(w.name);
    const QStringList fields = readDump(dump);
    EXPECT_TRUE(fields.contains("files /docs/a.pdf|/docs/b c.pdf")) << fields.join('\n').toStdString();
    EXPECT_TRUE(fields.contains("text3 /out/job1"));
    EXPECT_TRUE(fields.contains("operation 1"));
}

class HandOffTwoJobs : public ::testing::TestWithParam<bool> {};

TEST_P(HandOffTwoJobs, BothArriveIntact)
{
    const bool withProgram = GetParam();
    // Both writers start in the same instant and may reach for the same name;
    // each still gets a block, an event and a reader of its own.
    QProcess writers[2];
    QString dumps[2];
    for (int i = 0; i < 2; ++i) {
        dumps[i] = tessivo::test::testTempDir() + QStringLiteral("/dump%1.txt").arg(i);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TESSIVO_HANDOFF_DUMP", dumps[i]);
        writers[i].setProcessEnvironment(env);
    }
    // Each writer waits for its program's end, after which the dump is complete.
    for (int i = 0; i < 2; ++i)
        writers[i].start(writerPath(), {withProgram ? programPath() : readerPath(), "--tag", QStringLiteral("/out/job%1").arg(i), "--file",
                                        QStringLiteral("/docs/job%1.pdf").arg(i), "--timeout", kGenerousTimeout,
                                        "--wait-program"});
    WriterRun runs[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(writers[i].waitForFinished(120000));
        EXPECT_EQ(writers[i].exitCode(), 0);
        runs[i] = parseWriter(writers[i].readAllStandardOutput(), writers[i].readAllStandardError());
    }
    EXPECT_NE(runs[0].name, runs[1].name);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i].outcome, "signalled");
        expectNothingLeft(runs[i].name);
        if (withProgram) {
            // The program read the block and opened its window on the job,
            // which closes at once with nobody there to answer it.
            EXPECT_EQ(runs[i].programExit, 0) << runs[i].err.constData();
            continue;
        }
        EXPECT_EQ(runs[i].programExit, 0) << runs[i].err.constData();
        const QStringList fields = readDump(dumps[i]);
        EXPECT_TRUE(fields.contains(QStringLiteral("files /docs/job%1.pdf").arg(i))) << fields.join('\n').toStdString();
        EXPECT_TRUE(fields.contains(QStringLiteral("text3 /out/job%1").arg(i)));
        EXPECT_TRUE(fields.contains(QStringLiteral("strings1 /out/job%1").arg(i)));
    }
}

INSTANTIATE_TEST_SUITE_P(HandOff, HandOffTwoJobs, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Program" : "Reader"; });

TEST(HandOff, ProgramStartedAfterItsWriterGaveUpFindsNoBlockAndEnds)
{
    const WriterRun w = runWriter({programPath(), "--after-giveup", "--timeout", "200"});
    EXPECT_EQ(w.outcome, "timed out");
    EXPECT_EQ(w.programExit, 1);
    // The program's one line on standard error says why it ended.
    const QList<QByteArray> lines = w.err.trimmed().split('\n');
    EXPECT_EQ(lines.size(), 1) << w.err.constData();
    EXPECT_FALSE(w.err.trimmed().isEmpty());
    expectNothingLeft(w.name);
}

TEST(HandOff, ProgramThatStartsLateButWithinTheWaitStillArrives)
{
    const WriterRun w = runWriter({programPath(), "--delay", "300", "--timeout", kGenerousTimeout});
    EXPECT_EQ(w.outcome, "signalled");
    expectNothingLeft(w.name);
}

TEST(HandOff, RunMainProgramToolReportsEachOutcomeAndFreesItsObjects)
{
    auto mixToolsBlock = [] {
        auto s = std::make_unique<TSharedMemoryStream>();
        TMixToolsCfg cfg;
        cfg.Files = "/docs/a.pdf\r\n";
        cfg.Options3.Operation = 0;
        WriteMixToolsBlock(*s, cfg);
        return s;
    };
    auto block = mixToolsBlock();
    EXPECT_EQ(RunMainProgramTool(readerPath(), "MixTools", *block, {}, 60000), HandOffResult::Signalled);
    EXPECT_FALSE(block->IsMapped());

    // A program that never reads the block: the writer stops waiting.
    block = mixToolsBlock();
    ToolJobHandOff job(*block);
    ASSERT_TRUE(job.Publish());
    const QString name = job.MappingName();
    EXPECT_EQ(job.Arguments("MixTools"), QStringList({"MixTools", QString::number(block->Size()), name}));
    EXPECT_EQ(job.Arguments("MyScripts", {"256"}),
              QStringList({"MyScripts", "256", QString::number(block->Size()), name}));
    ASSERT_TRUE(job.Start("/bin/true", "MixTools"));
    EXPECT_EQ(job.WaitForRead(200), HandOffResult::TimedOut);
    job.Release();
    expectNothingLeft(name);

    // A program that cannot be started.
    block = mixToolsBlock();
    EXPECT_EQ(RunMainProgramTool("/nonexistent/PDF-Tessivo", "MixTools", *block, {}, 200), HandOffResult::Failed);
    EXPECT_FALSE(block->IsMapped());
}

TEST(HandOff, BlockNamesFollowTheWritersClock)
{
    EXPECT_TRUE(QRegularExpression("^[0-5][0-9][0-9]{3}$").match(MakeParamBlockName()).hasMatch());
    // The metadata editor's writer adds a random 0..999.
    EXPECT_TRUE(QRegularExpression("^[0-5][0-9][0-9]{3}[0-9]{1,3}$").match(MakeParamBlockName(true)).hasMatch());
}

TEST(HandOff, WriterPicksAnotherNameWhenItsNameIsTaken)
{
    // Hold the names of the next stretch of milliseconds, as a crashed writer
    // would have left them; publishing still finds a free one.
    // Some hold only a block, some only a block-read event.
    std::vector<std::unique_ptr<platform::SharedMemory>> taken;
    std::vector<std::unique_ptr<platform::NamedEvent>> takenEvents;
    QStringList takenNames;
    for (int ms = 0; ms < 60; ++ms) {
        const QString name = MakeParamBlockName(false, ms);
        if (ms % 2 == 0) {
            if (auto shm = platform::SharedMemory::create(name, 8))
                taken.push_back(std::move(shm));
        } else if (auto event = platform::NamedEvent::create(BlockReadEventName(name))) {
            takenEvents.push_back(std::move(event));
        }
        takenNames << name;
    }
    TSharedMemoryStream block;
    block.WriteInteger(1);
    ToolJobHandOff job(block);
    ASSERT_TRUE(job.Publish());
    EXPECT_FALSE(takenNames.contains(job.MappingName())) << qPrintable(job.MappingName());
    EXPECT_TRUE(block.IsMapped());
}

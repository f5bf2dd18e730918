// Console mode of the tool hand-off (tessivo-handoff-writer --console): the
// program runs on the writer's standard input, output and error while the
// block lives, its exit code comes back, the writer's end signals reach it
// as SIGTERM (also one that comes while it starts), a program that cannot
// start gives "failed", and a path with blanks is one program.

#include "support/TestSupport.h"
#include "core/params/ProgramHandOff.h"
#include "core/params/ToolHandOff.h"
#include "HandOffSupport.h"
#include "platform/ipc/KernelObjectName.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <csignal>

#include <gtest/gtest.h>

using namespace tessivo;
using tessivo::test::expectNothingLeft;
using tessivo::test::builtProgram;
using tessivo::test::runProcess;
using tessivo::test::writerPath;
using tessivo::test::testTempDir;

namespace {

QString lineStarting(const QByteArray& out, const char* prefix)
{
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith(prefix))
            return QString::fromUtf8(line.mid(int(qstrlen(prefix))));
    return {};
}

QString writeScript(const QString& folder, const QString& body)
{
    QDir().mkpath(folder);
    const QString path = folder + "/PDF-Tessivo";
    EXPECT_TRUE(tessivo::test::writeFileBytes(path, ("#!/bin/sh\ndir=$(dirname \"$0\")\n" + body).toUtf8()));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The caller's own handling of the end signals while a test runs the console
// wait in this process; restored after.
class CallerSignals {
public:
    explicit CallerSignals(void (*handler)(int))
    {
        struct sigaction sa {};
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < 3; ++i)
            ::sigaction(kEndSignals[i], &sa, &previous_[i]);
    }
    ~CallerSignals()
    {
        for (int i = 0; i < 3; ++i)
            ::sigaction(kEndSignals[i], &previous_[i], nullptr);
    }
    CallerSignals(const CallerSignals&) = delete;
    CallerSignals& operator=(const CallerSignals&) = delete;

private:
    struct sigaction previous_[3] {};
};

std::atomic<int> g_callerGot{0};
extern "C" void countEndSignal(int) { ++g_callerGot; }

// The signal that arrives while the console child starts.
std::atomic<int> g_signalWhileStarting{0};
void raiseWhileStarting() { ::raise(g_signalWhileStarting.load()); }

TEST(ConsoleHandOff, TheProgramRunsOnTheWritersStreamsAndItsExitCodeComesBack)
{
    // A folder with blanks: the program is started from an argument vector.
    const QString folder = testTempDir() + "/console with blanks";
    const QString program = writeScript(folder,
                                        "printf '%s\\n' \"$*\" > \"$dir/args.txt\"\n"
                                        "cp \"/dev/shm/pdftessivo-$(id -u)-$3\" \"$dir/block.bin\"\n"
                                        "read line\n"
                                        "echo \"child read $line\"\n"
                                        "echo \"child error\" >&2\n"
                                        "exit 42\n");
    const auto r = runProcess(writerPath(), {program, "--console", "--tag", "console job"}, 120000, "hello\n");
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(lineStarting(r.out, "exit "), "42");
    EXPECT_TRUE(r.out.contains("child read hello\n")) << r.out.constData();
    EXPECT_TRUE(r.err.contains("child error\n")) << r.err.constData();
    const QString name = lineStarting(r.out, "name ");
    const QString size = lineStarting(r.out, "size ");
    EXPECT_EQ(QString::fromUtf8(tessivo::test::readFileBytes(folder + "/args.txt")).trimmed(),
              "MixTools " + size + " " + name);
    // The block lived while the program ran.
    EXPECT_EQ(QString::number(tessivo::test::readFileBytes(folder + "/block.bin").size()), size);
    expectNothingLeft(name);
}

TEST(ConsoleHandOff, EndSignalsToTheWriterEndTheProgram)
{
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        const QString folder = testTempDir() + QStringLiteral("/console-signal-%1").arg(sig);
        const QString program
            = writeScript(folder,
                          "trap 'kill $pid; echo term > \"$dir/term\"; exit 7' TERM\n"
                          "trap '' INT HUP\n"
                          "sleep 1000 & pid=$!\n"
                          "echo ready > \"$dir/ready\"\n"
                          "wait $pid\n");
        QProcess writer;
        writer.start(writerPath(), {program, "--console"});
        ASSERT_TRUE(writer.waitForStarted(30000));
        // Wait until the program has set its trap.
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(folder + "/ready") && waited.elapsed() < 60000)
            QThread::msleep(20);
        ASSERT_TRUE(QFileInfo::exists(folder + "/ready"));
        ::kill(pid_t(writer.processId()), sig);
        ASSERT_TRUE(writer.waitForFinished(60000));
        const QByteArray out = writer.readAllStandardOutput();
        EXPECT_EQ(writer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(lineStarting(out, "exit "), "7") << out.constData();
        EXPECT_TRUE(QFileInfo::exists(folder + "/term"));
        expectNothingLeft(lineStarting(out, "name "));
    }
}

TEST(ConsoleHandOff, AnEndSignalWhileTheChildStartsGoesToItOrBackToTheCaller)
{
    for (const int sig : kEndSignals) {
        SCOPED_TRACE(sig);
        CallerSignals caller(countEndSignal);
        g_callerGot = 0;
        g_signalWhileStarting = sig;
        SetConsoleStartHook(raiseWhileStarting);
        // The child gets it as SIGTERM once it has started; the caller never does.
        EXPECT_EQ(RunInNewConsole("sleep", {"60"}), 128 + SIGTERM);
        EXPECT_EQ(g_callerGot, 0);
        // No child took it: it is the caller's own again after the call.
        EXPECT_EQ(RunInNewConsole(testTempDir() + "/missing/PDF-Tessivo", {}), -1);
        EXPECT_EQ(g_callerGot, 1);
        SetConsoleStartHook(nullptr);
    }
}

TEST(ConsoleHandOff, EndSignalsTheCallerIgnoresStayIgnoredByTheChild)
{
    CallerSignals caller(SIG_IGN);
    // The child inherits the ignoring: the signals it sends itself do not end it.
    EXPECT_EQ(RunInNewConsole("/bin/sh", {"-c", "kill -TERM $$; kill -INT $$; kill -HUP $$; exit 5"}), 5);
}

TEST(ConsoleHandOff, AProgramThatCannotStartGivesFailed)
{
    const auto r = runProcess(writerPath(), {testTempDir() + "/missing/PDF-Tessivo", "--console"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.endsWith("failed\n")) << r.out.constData();
    EXPECT_TRUE(lineStarting(r.out, "exit ").isEmpty());
    expectNothingLeft(lineStarting(r.out, "name "));
}

} // namespace

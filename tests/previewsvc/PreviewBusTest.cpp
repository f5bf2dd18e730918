// The preview handler as the bus serves it: the program's registration and
// server switches, and clients under their own session bus (dbus-run-session)
// that reach the service by activation from the file "-REGSERVER" wrote.

#include "shellsvc/preview/PreviewBus.h"
#include "shellsvc/preview/PreviewServer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

using namespace tessivo::test;
using namespace tessivo::shellsvc;

namespace {

// Tests the preview service from outside, by running the built program and the test client as
// child processes. SetUp gives each test its own data home, so activation files never land in the
// user's. A typical bus test calls registerProgram(), which writes those files there, then
// runClient(), whose private session bus finds them through m_env and starts the server on demand.
// The checks here are on exit codes, error output and files; the client process judges the calls
// themselves.
class PreviewBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("dbus-run-session").isEmpty())
            GTEST_SKIP() << "dbus-run-session is not installed";
        m_dataHome = testTempDir() + "/data";
        QDir().mkpath(m_dataHome);
        m_env = busServerEnvironment(m_dataHome);
    }

    QString serviceFile() const
    {
        return m_dataHome + "/dbus-1/services/" + QLatin1String(previewbus::kServiceName) + ".service";
    }

    ProcessResult program(const QStringList& args, QStringList env = {})
    {
        return runProcess(programPath(), args, 60000, {}, m_env + env);
    }

    // The ASSERTs return from this helper only; a failure marks the test as failed, but the test
    // body goes on.
    void registerProgram()
    {
        const ProcessResult r = program({"-REGSERVER"});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        ASSERT_TRUE(QFileInfo::exists(serviceFile()));
    }

    // A client scenario on a bus of its own.
    void runClient(const QString& scenario)
    {
        // The program path becomes the client's second argument, which it registers as the local
        // server and which "second-server" starts directly.
        const ProcessResult r = runProcess("dbus-run-session",
                                           {"--", builtProgram("tests/previewsvc/tessivo-preview-client"), scenario,
                                            programPath()},
                                           120000, {}, m_env);
        // A timeout is checked apart from the exit code, so a hang can be told from a mismatch.
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
    }

    QString m_dataHome;
    QStringList m_env;
};

} // namespace

TEST(ServiceActivationText, NamesTheServiceAndStartsTheProgramAsServer)
{
    EXPECT_EQ(ServiceActivationText("org.pdftessivo.PreviewHandler", "/opt/t/PDF-Tessivo"),
              QByteArray("[D-BUS Service]\nName=org.pdftessivo.PreviewHandler\nExec=/opt/t/PDF-Tessivo -EMBEDDING\n"));
    // A path with special characters is put in double quotes, and the quote, dollar, backslash and
    // backquote in it each get a backslash.
    EXPECT_EQ(ServiceActivationText("n", "/my progs/a\"b$c\\d`e"),
              QByteArray("[D-BUS Service]\nName=n\nExec=\"/my progs/a\\\"b\\$c\\\\d\\`e\" -EMBEDDING\n"));
    // A path with a line break gives no text at all, since the break would start a new line in the
    // file.
    EXPECT_TRUE(ServiceActivationText("n", "/a\nb").isEmpty());
}

TEST_F(PreviewBusTest, RegserverWritesTheActivationFileAndUnregserverRemovesIt)
{
    registerProgram();
    const QByteArray text = readFileBytes(serviceFile());
    // Exec must hold the canonical path, so a program reached through a link is registered by its
    // real location.
    EXPECT_EQ(text, ServiceActivationText(QLatin1String(previewbus::kServiceName),
                                          QFileInfo(programPath()).canonicalFilePath()));
    // One file per served class and nothing else (the temporary file was renamed).
    EXPECT_EQ(QDir(m_dataHome + "/dbus-1/services").entryList(QDir::Files).size(), 4);

    const ProcessResult u = program({"-UNREGSERVER"});
    EXPECT_EQ(u.exitCode, 0) << u.err.constData();
    EXPECT_FALSE(QFileInfo::exists(serviceFile()));
    // Unregistering twice succeeds: files that are already gone are no error.
    EXPECT_EQ(program({"-UNREGSERVER"}).exitCode, 0);
}

TEST_F(PreviewBusTest, RegserverFailsWithOneLineWhenTheFolderCannotBeMade)
{
    const QString blocker = testTempDir() + "/file";
    ASSERT_TRUE(writeFileBytes(blocker, "x"));
    // XDG_DATA_HOME names a regular file, so no folder can be made below it.
    const ProcessResult r = runProcess(programPath(), {"-REGSERVER"}, 60000, {}, {"XDG_DATA_HOME=" + blocker});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.constData();
}

TEST_F(PreviewBusTest, CallTableThroughTheProxyAndTheLastReleaseEndsTheServer)
{
    registerProgram();
    runClient("table");
}

TEST_F(PreviewBusTest, ASecondClientIsRefused)
{
    registerProgram();
    runClient("second-client");
}

TEST_F(PreviewBusTest, ALockKeepsTheServerUntilItIsGivenBack)
{
    registerProgram();
    runClient("lock");
}

TEST_F(PreviewBusTest, AKilledClientEndsTheServer)
{
    registerProgram();
    runClient("killed");
}

TEST_F(PreviewBusTest, ALostServerGivesDisconnected)
{
    registerProgram();
    runClient("lost");
}

TEST_F(PreviewBusTest, ASecondServerExitsOne)
{
    registerProgram();
    runClient("second-server");
}

TEST_F(PreviewBusTest, AThrowingContainerHookGivesEFailAndTheServerLivesOn)
{
    // RegisterServices runs in this process, not in a child, so the data home must be set here as
    // well as in m_env.
    qputenv("XDG_DATA_HOME", m_dataHome.toLocal8Bit());
    QString error;
    ASSERT_TRUE(RegisterServices(builtProgram("tests/previewsvc/tessivo-preview-throwing-server"), &error))
        << error.toStdString();
    runClient("throwing-hook");
}

TEST_F(PreviewBusTest, WithoutASessionBusTheServerExitsOne)
{
    const ProcessResult r = program({"-EMBEDDING"}, {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.constData();
}

TEST_F(PreviewBusTest, AServerNobodyUsesEndsByItself)
{
    // The server is started directly and no client ever calls it, so only its own idle end can
    // finish the run before the timeout.
    const ProcessResult r = runProcess("dbus-run-session", {"--", programPath(), "-EMBEDDING"}, 120000, {}, m_env);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
}

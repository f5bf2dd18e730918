// The scripts' root object served on the session bus: what "-REGSERVER"
// writes and "-UNREGSERVER" removes, and clients on a bus of their own
// (dbus-run-session) that reach the service by activation.

#include "platform/com/Guid.h"
#include "platform/settings/SettingsStore.h"
#include "shellsvc/automation/AutomationBus.h"
#include "shellsvc/preview/PreviewServer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

using namespace tessivo::test;
using namespace tessivo::platform;

namespace {

// Runs the built program and a separate client program as child processes, and judges them by exit
// code, printed lines, files and registry keys. The fixture gives every child the same
// environment, built around one data directory, so the service file that registration writes there
// is the one a bus started later can find. Registration therefore comes first in each test. One
// test then reads the written entries back in this process; the others run a client scenario, and
// two of those leave the scenario's checks to the client's exit code.
const QString kClassKey = QStringLiteral("CLSID\\{88DA40FC-2C8B-4840-B4D6-3545D1ED1A70}");

class AutomationBusTest : public ::testing::Test {
protected:
    // A skip raised here returns before the members are set. GoogleTest then does not run the test
    // body, so no child is started with an empty environment.
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("dbus-run-session").isEmpty())
            GTEST_SKIP() << "dbus-run-session is not installed";
        m_dataHome = testTempDir() + "/automation-data";
        QDir().mkpath(m_dataHome);
        m_env = busServerEnvironment(m_dataHome);
    }

    // The session bus looks for activation files in dbus-1/services below a data directory, so the
    // path must keep this layout.
    QString serviceFile() const
    {
        return m_dataHome + "/dbus-1/services/" + QLatin1String(tessivo::shellsvc::automationbus::kServiceName)
               + ".service";
    }

    // Returns void because the ASSERT macros need that; runClient returns a value and so uses
    // EXPECT.
    void registerProgram()
    {
        const ProcessResult r = runProcess(programPath(), {"-REGSERVER"}, 60000, {}, m_env);
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        ASSERT_TRUE(QFileInfo::exists(serviceFile()));
    }

    ProcessResult runClient(const QString& scenario)
    {
        // dbus-run-session starts a new bus for this one command, ends it with the command and
        // passes on its exit code. Each scenario thus begins on a bus where the service is not
        // running yet.
        const ProcessResult r = runProcess(
            "dbus-run-session", {"--", builtProgram("tests/scriptroot/tessivo-automation-client"), scenario}, 120000,
            {}, m_env);
        EXPECT_FALSE(r.timedOut);
        // The client prints its FAIL lines to standard output, so both streams go into the
        // message.
        EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
        return r;
    }

    QString m_dataHome;
    QStringList m_env;
};

} // namespace

TEST_F(AutomationBusTest, RegserverWritesTheServiceAndTheClassAndUnregserverRemovesThem)
{
    registerProgram();
    EXPECT_EQ(readFileBytes(serviceFile()),
              tessivo::shellsvc::ServiceActivationText("org.pdftessivo.Automation",
                                                       QFileInfo(programPath()).canonicalFilePath()));
    // Another process wrote the keys, so this process's store connections are reset before reading
    // them.
    resetSettingsStoreConnections();
    auto server = RegKey::open(RootKey::ClassesRoot, kClassKey + "\\LocalServer32", false, false);
    ASSERT_TRUE(server.has_value());
    // A missing value becomes "" here and shows up as a plain mismatch.
    EXPECT_EQ(QFileInfo(programPath()).canonicalFilePath(), server->readString(QString()).value_or(""));
    EXPECT_EQ("org.pdftessivo.Automation", server->readString("DBusName").value_or(""));
    auto cls = RegKey::open(RootKey::ClassesRoot, kClassKey, false, false);
    ASSERT_TRUE(cls.has_value());
    EXPECT_EQ("MyScripts Quor Object", cls->readString(QString()).value_or(""));
    auto progIdOfClass = RegKey::open(RootKey::ClassesRoot, kClassKey + "\\ProgID", false, false);
    ASSERT_TRUE(progIdOfClass.has_value());
    EXPECT_EQ("MyScripts.QuorObject", progIdOfClass->readString(QString()).value_or(""));
    // The link must hold both ways: the class key names the ProgID, and the ProgID key leads back
    // to the same class identifier.
    auto classOfProgId = RegKey::open(RootKey::ClassesRoot, "MyScripts.QuorObject\\CLSID", false, false);
    ASSERT_TRUE(classOfProgId.has_value());
    EXPECT_EQ("{88DA40FC-2C8B-4840-B4D6-3545D1ED1A70}", classOfProgId->readString(QString()).value_or(""));
    EXPECT_TRUE(RegKey::exists(RootKey::ClassesRoot, "TypeLib\\{09F49633-15EB-4189-A666-E8FF680D0713}"));

    const ProcessResult u = runProcess(programPath(), {"-UNREGSERVER"}, 60000, {}, m_env);
    EXPECT_EQ(u.exitCode, 0) << u.err.constData();
    resetSettingsStoreConnections();
    EXPECT_FALSE(QFileInfo::exists(serviceFile()));
    EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, kClassKey));
    EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, "MyScripts.QuorObject"));
    EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, "TypeLib\\{09F49633-15EB-4189-A666-E8FF680D0713}"));
}

TEST_F(AutomationBusTest, TheServerModeTableAndTheLastReleaseEndsTheServer)
{
    registerProgram();
    const ProcessResult r = runClient("table");
    QStringList lines = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    // The order of the lines is the order of the client's calls. Within a line the members are
    // alphabetical, as QJsonObject keeps its keys sorted. A repeated read of Arguments must give
    // the same path, /QuorObject/1/2, while Clipboard and SelectedFiles get 3 and 4 as last part,
    // so a call added or moved in the client can change the paths expected here.
    const QStringList expected{
        R"({"dispid":203,"hr":0,"name":"Echo"})",
        R"({"dispid":211,"hr":0,"name":"Arguments"})",
        R"({"dispid":216,"hr":0,"name":"Interactive"})",
        R"({"dispid":223,"hr":0,"name":"DialogBox"})",
        R"({"dispid":222,"hr":0,"name":"VarToStr"})",
        R"({"dispid":-1,"hr":-2147352570,"name":"nosuch"})",
        R"({"call":"Arguments","description":"","hr":0,"value":"/QuorObject/1/2","vt":9})",
        R"({"call":"Arguments.Length","description":"","hr":0,"value":0,"vt":3})",
        R"j({"call":"Arguments.Item(0)","description":"","hr":0,"value":"","vt":8})j",
        R"({"call":"Arguments again","description":"","hr":0,"value":"/QuorObject/1/2","vt":9})",
        R"({"call":"Interactive","description":"","hr":0,"value":false,"vt":11})",
        R"({"call":"Interactive = true","description":"","hr":0,"value":"","vt":0})",
        R"({"call":"Interactive after put","description":"","hr":0,"value":false,"vt":11})",
        R"({"call":"Echo","description":"","hr":0,"value":"","vt":0})",
        R"({"call":"MessageBox","description":"","hr":0,"value":0,"vt":3})",
        R"({"call":"DialogBox","description":"","hr":0,"value":"","vt":8})",
        R"({"call":"ProgressBar","description":"","hr":0,"value":"/","vt":9})",
        R"({"call":"Host","description":"","hr":0,"value":"/","vt":9})",
        R"({"call":"ScriptName","description":"","hr":0,"value":"","vt":8})",
        // The clipboard of the server's desktop.
        R"({"call":"Clipboard","description":"","hr":0,"value":"/QuorObject/1/3","vt":9})",
        R"({"call":"Clipboard.AsText = hello","description":"","hr":0,"value":"","vt":0})",
        R"({"call":"Clipboard.AsText","description":"","hr":0,"value":"hello","vt":8})",
        R"({"call":"VarToStr","description":"","hr":0,"value":"a;1;b","vt":8})",
        // The server's root object has no batch.
        R"({"call":"SelectedFiles","description":"","hr":0,"value":"/QuorObject/1/4","vt":9})",
        R"({"call":"SelectedFiles.Count","description":"","hr":0,"value":0,"vt":3})",
        R"({"call":"CreateObject","description":"","hr":0,"value":"/","vt":9})",
    };
    // Joined into one text, so that a failure shows the differing lines and a missing or extra
    // line counts too.
    EXPECT_EQ(expected.join('\n').toStdString(), lines.join('\n').toStdString()) << r.err.constData();
}

TEST_F(AutomationBusTest, ASecondClientIsRefused)
{
    registerProgram();
    runClient("second-client");
}

// The release must happen without a Release call, since the client that created the object is
// killed.
TEST_F(AutomationBusTest, AKilledClientsObjectsAreReleased)
{
    registerProgram();
    runClient("killed");
}

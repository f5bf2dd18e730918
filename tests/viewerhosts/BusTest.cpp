// The host control with its handler on the session bus: the program's
// preview service, reached by activation from the file "-REGSERVER" writes,
// on a bus of its own (dbus-run-session) driven by tessivo-previewhost-busclient.

#include "TestSupport.h"

#include "shellsvc/preview/PreviewBus.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

using namespace tessivo::test;

TEST(HostPreviewBus, TheServicePreviewsAndADeadServerIsReplacedOnce)
{
    if (QStandardPaths::findExecutable("dbus-run-session").isEmpty())
        GTEST_SKIP() << "dbus-run-session is not installed";
    const QString dataHome = testTempDir() + "/data";
    QDir().mkpath(dataHome);
    const QStringList env{"XDG_DATA_HOME=" + dataHome};
    const ProcessResult reg = runProcess(programPath(), {"-REGSERVER"}, 60000, {}, env);
    ASSERT_EQ(reg.exitCode, 0) << reg.err.constData();
    ASSERT_TRUE(QFileInfo::exists(dataHome + "/dbus-1/services/" +
                                  QLatin1String(tessivo::shellsvc::previewbus::kServiceName) + ".service"));
    const ProcessResult r = runProcess(
        "dbus-run-session", {"--", builtProgram("tests/viewerhosts/tessivo-previewhost-busclient"), programPath()},
        180000, {}, env);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
}

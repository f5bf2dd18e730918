#pragma once
// Elevated starts in tests: a user who is not root to start them as (the
// tests' own, or nobody through setpriv when the tests run as root), folders
// that user may write, and a stand-in pkexec first in PATH.

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tessivo::test::elevated {

using tessivo::test::ProcessResult;


inline constexpr uid_t kNobody = 65534;

inline bool testsRunAsRoot() { return ::geteuid() == 0; }

inline const QStringList kAsNobody{"--reuid=65534", "--regid=65534", "--clear-groups", "--"};

// Why the probe cannot run here as a user who is not root, or empty.
inline QString whyNoUserWhoIsNotRoot()
{
    if (!testsRunAsRoot())
        return {};
    if (!tessivo::test::haveTool("setpriv"))
        return "running as root without setpriv to become nobody";
    if (tessivo::test::runProcess("setpriv", kAsNobody + QStringList{"test", "-x", tessivo::test::probePath()})
            .exitCode != 0)
        return "nobody cannot reach the probe in this build tree";
    return {};
}

#define REQUIRE_A_USER_WHO_IS_NOT_ROOT()                                                          \
    do {                                                                                          \
        const QString why_ = whyNoUserWhoIsNotRoot();                                             \
        if (!why_.isEmpty())                                                                      \
            GTEST_SKIP() << why_.toStdString() << "; test skipped";                               \
    } while (0)

// As root, gives path to nobody, the user the probe then runs as.
inline void giveToProbeUser(const QString& path)
{
    if (testsRunAsRoot()) {
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), kNobody, kNobody), 0) << path.toStdString();
    }
}

// A fresh folder that the probe's user may write; as root, the test's own
// private folders are opened for nobody to pass through.
inline QString userFolder(const QString& name)
{
    const QString path = tessivo::test::testTempDir() + '/' + name;
    EXPECT_TRUE(QDir().mkpath(path));
    if (testsRunAsRoot())
        for (const QString& up : {tessivo::test::testTempDir(), QFileInfo(tessivo::test::testTempDir()).path()})
            ::chmod(QFile::encodeName(up).constData(), 0711);
    giveToProbeUser(path);
    return path;
}

inline void setMode(const QString& path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); }

// Runs the probe as that user with the extra environment.
inline ProcessResult runProbeAsUser(const QStringList& args, const QStringList& env,
                             const QString& probe = tessivo::test::probePath())
{
    if (!testsRunAsRoot())
        return tessivo::test::runProcess(probe, args, 120000, {}, env);
    return tessivo::test::runProcess("setpriv", kAsNobody + QStringList{probe} + args, 120000, {}, env);
}

// A folder whose only program is a stand-in pkexec with that body; it also
// writes the arguments it was given, one a line, to "pkexec-arguments".
inline QString standInPkexec(const QString& name, const QByteArray& body)
{
    const QString folder = userFolder(name);
    const QString script = folder + "/pkexec";
    EXPECT_TRUE(tessivo::test::writeFileBytes(
        script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/pkexec-arguments\"\n" + body + '\n'));
    EXPECT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                  | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    return folder;
}

inline QStringList environmentWithPath(const QString& firstInPath, const QString& configRoot)
{
    return {"PATH=" + firstInPath + ':' + qEnvironmentVariable("PATH"), "TESSIVO_CONFIG_ROOT=" + configRoot};
}

} // namespace tessivo::test::elevated

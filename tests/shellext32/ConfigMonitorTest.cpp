// The configuration monitor of the 32-bit library in processes that load
// the real library (the probe's "shellext monitor"): every process reloads
// once for each signal, none watches while the manager holds its lock, and
// a lock dies with its process.

#include "ShellExtTestSupport.h"

#include "core/config/ConfigSignal.h"
#include "core/config/ConfigurationMan.h"

#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

const QString kFeatures = QStringLiteral("Software\\PDFTessivo\\Options\\FeaturesState");

// One watching process; its lines are read as they come.
class Watcher {
public:
    explicit Watcher(int count)
    {
        process_.setProgram(builtProgram("tests/tools/probe/tessivo-probe"));
        process_.setArguments({"shellext", "monitor", shellLibraryPath(), "--count", QString::number(count)});
        process_.start();
    }
    ~Watcher()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    // The next line as JSON; empty when the process ended without one.
    QJsonObject next()
    {
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(120000))
                return {};
        return QJsonDocument::fromJson(process_.readLine()).object();
    }
    int finish()
    {
        process_.waitForFinished(120000);
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

private:
    QProcess process_;
};

class ConfigMonitor : public ::testing::TestWithParam<int> {};

TEST_P(ConfigMonitor, EveryProcessReloadsOncePerSignal)
{
    std::vector<std::unique_ptr<Watcher>> watchers;
    for (int n = 0; n < GetParam(); ++n)
        watchers.push_back(std::make_unique<Watcher>(2));
    for (auto& w : watchers)
        ASSERT_EQ(w->next().value("monitor").toString(), "running");

    ASSERT_TRUE(SignalConfigurationChanged());
    const quint64 first = ConfigurationGeneration();
    QList<int> featuresBefore;
    for (auto& w : watchers) {
        const QJsonObject line = w->next();
        EXPECT_EQ(line.value("generation").toInteger(), qint64(first));
        featuresBefore << line.value("features").toInt();
    }
    // The second signal carries a switched-off feature, which every
    // process then has.
    setDWord(true, kFeatures, "Merge", 0);
    ASSERT_TRUE(SignalConfigurationChanged());
    const quint64 second = ConfigurationGeneration();
    ASSERT_GT(second, first);
    for (size_t n = 0; n < watchers.size(); ++n) {
        const QJsonObject line = watchers[n]->next();
        EXPECT_EQ(line.value("generation").toInteger(), qint64(second));
        EXPECT_TRUE(featuresBefore[int(n)] & (1 << ftMerge));
        EXPECT_FALSE(line.value("features").toInt() & (1 << ftMerge));
        EXPECT_EQ(watchers[n]->finish(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Processes, ConfigMonitor, ::testing::Values(2, 8));

TEST(ConfigMonitorLock, NoThreadWhileTheManagerHoldsTheLock)
{
    {
        TManagerInitLock manager;
        ASSERT_TRUE(manager.Held());
        EXPECT_TRUE(TManagerInitLock::IsHeld());
        Watcher w(0);
        EXPECT_EQ(w.next().value("monitor").toString(), "suppressed");
        EXPECT_EQ(w.finish(), 0);
    }
    EXPECT_FALSE(TManagerInitLock::IsHeld());
    Watcher w(0);
    EXPECT_EQ(w.next().value("monitor").toString(), "running");
}

// A manager killed while it held the lock leaves nothing behind.
TEST(ConfigMonitorLock, ALockOfAKilledProcessIsGone)
{
    { TManagerInitLock make; } // the folder and the file exist
    const QByteArray path = QFile::encodeName(UserConfigSignalFolder() + QLatin1String(ManagerLockFileName));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(path.constData(), O_RDWR);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            _exit(2);
        [[maybe_unused]] ssize_t n = ::write(ready[1], "x", 1);
        for (;;)
            pause();
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_TRUE(TManagerInitLock::IsHeld());
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_FALSE(TManagerInitLock::IsHeld());
    Watcher w(0);
    EXPECT_EQ(w.next().value("monitor").toString(), "running");
}

// The library is freed and unloaded while signals keep coming: the process
// ends cleanly (the sanitizers watch for a reload on a freed module).
TEST(ConfigMonitorLock, FreedWhileReloading)
{
    Watcher w(1);
    ASSERT_EQ(w.next().value("monitor").toString(), "running");
    for (int n = 0; n < 20; ++n)
        ASSERT_TRUE(SignalConfigurationChanged());
    EXPECT_GT(w.next().value("generation").toInteger(), 0);
    EXPECT_EQ(w.finish(), 0);
}

} // namespace

#include "platform/settings/SettingsStore.h"

#include "TestSupport.h"

#include <QFile>

using tessivo::test::runProbe;

TEST(Probe, OptionsStandBeforeOrAfterArgumentsAndFailuresAreOneLine)
{
    auto key = tessivo::platform::RegKey::open(tessivo::platform::RootKey::CurrentUser, "Software\\P", true);
    ASSERT_TRUE(key && key->writeString("Name", "value"));
    for (const QStringList& args : {QStringList{"settings-dump", "Software\\P", "--password", ""},
                                    QStringList{"settings-dump", "--password=", "Software\\P"},
                                    QStringList{"settings-dump", "--", "Software\\P"}}) {
        const auto r = runProbe(args);
        EXPECT_EQ(r.exitCode, 0) << args.join(' ').toStdString() << r.err.toStdString();
        EXPECT_EQ(r.out, "Name\t1\tvalue\n");
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
    for (const QStringList& args : {QStringList{"settings-dump", "Software\\P", "--password"},
                                    QStringList{"no-such-command"}, QStringList{"settings-dump"},
                                    QStringList{"settings-dump", "Software\\Missing"}}) {
        const auto r = runProbe(args);
        EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    }
}

// Runs served by one probe process answer as runs of their own would, one
// after another, and a run past its bound is stopped without ending the
// server.
TEST(Probe, ServedRunsAnswerAsRunsOfTheirOwn)
{
    using tessivo::test::runProbeServed;
    auto key = tessivo::platform::RegKey::open(tessivo::platform::RootKey::CurrentUser, "Software\\Served", true);
    ASSERT_TRUE(key && key->writeString("Name", "value"));
    const QString script = tessivo::test::testTempDir() + "/served.js";
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Echo('before'); Sleep(600000); Echo('late')");
    file.close();
    for (int round = 0; round < 2; ++round) {
        for (const QStringList& args :
             {QStringList{"settings-dump", "Software\\Served"}, QStringList{"settings-dump", "Software\\Missing"},
              QStringList{"no-such-command"}, QStringList{"settings-dump"},
              QStringList{"doc-pages", tessivo::test::testTempDir() + "/missing.pdf"}}) {
            const auto own = runProbe(args);
            const auto served = runProbeServed(args);
            EXPECT_EQ(served.exitCode, own.exitCode) << args.join(' ').toStdString();
            EXPECT_EQ(served.out, own.out) << args.join(' ').toStdString();
            EXPECT_EQ(served.err, own.err) << args.join(' ').toStdString();
            EXPECT_FALSE(served.crashed || served.timedOut);
        }
        EXPECT_EQ(runProbeServed({"settings-dump", "Software\\Served"}).out, "Name\t1\tvalue\n");
        const auto stopped = runProbeServed({"script", "run", script}, 1500);
        EXPECT_TRUE(stopped.timedOut);
        EXPECT_FALSE(stopped.crashed);
    }
}

#include "platform/settings/SettingsStore.h"

#include "TestSupport.h"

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

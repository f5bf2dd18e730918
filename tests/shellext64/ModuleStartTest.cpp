// The module start of libPDFTessivo64.so after a new installation: copies of
// the library are loaded into this process from folders that hold (or not)
// "unins000.dat", and the per-user sample lists are counted before and after.

#include "ShellExt64TestSupport.h"

#include "core/config/ProgramPaths.h"
#include "platform/settings/SettingsStore.h"
#include "shellext64/ModuleStart.h"

#include <QDir>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::platform;
using namespace tessivo::test;

namespace {

const QStringList kSampleLists = {"FunctScriptsSamples.dat", "FunctScriptsLibSamples.dat", "MyScriptsSamples.dat",
                                  "MyScriptsLibsSamples.dat"};
// Lists of the user's own, which no installation replaces.
const QStringList kOwnLists = {"MyScripts.dat", "FunctScripts.dat", "JSRepository.dat"};

QString dataFolder()
{
    const QString f = GetUserDataFolder();
    EXPECT_FALSE(f.isEmpty());
    return f;
}

void writeLists()
{
    for (const QString& n : kSampleLists + kOwnLists)
        ASSERT_TRUE(writeFileBytes(dataFolder() + n, "list " + n.toUtf8()));
}

QStringList presentLists()
{
    QStringList out;
    for (const QString& n : kSampleLists + kOwnLists)
        if (QFile::exists(dataFolder() + n))
            out << n;
    return out;
}

// A copy of the library in folder, with "unins000.dat" beside it when asked.
QString installCopy(const QString& folder, bool withUninstallData)
{
    EXPECT_TRUE(QDir().mkpath(folder));
    const QString copy = folder + "/libPDFTessivo64.so";
    EXPECT_TRUE(QFile::copy(library64Path(), copy));
    if (withUninstallData) {
        EXPECT_TRUE(writeFileBytes(folder + "/unins000.dat", "installer data"));
    }
    return copy;
}

void loadAndStart(const QString& path)
{
    Loaded64 lib(path);
    ASSERT_TRUE(lib.ok()) << path.toStdString() << ": " << ::dlerror();
    lib.start();
}

bool hasInstallationDate()
{
    auto k = RegKey::open(RootKey::CurrentUser, "Software\\PDFTessivo", false, false);
    return k && k->valueExists("insDate");
}

TEST(ModuleStart64, ANewInstallationDeletesExactlyTheFourSampleLists)
{
    const QString lib = installCopy(testTempDir() + "/inst", true);
    writeLists();
    ASSERT_FALSE(hasInstallationDate());
    loadAndStart(lib);
    EXPECT_EQ(presentLists(), kOwnLists);
    EXPECT_TRUE(hasInstallationDate());

    // The second load of the same installation leaves new lists alone.
    writeLists();
    loadAndStart(lib);
    EXPECT_EQ(presentLists(), kSampleLists + kOwnLists);
}

TEST(ModuleStart64, NotInTheIndexerHost)
{
    const QString lib = installCopy(testTempDir() + "/inst", true);
    writeLists();
    ::setenv("TESSIVO_INDEXER_HOST", "1", 1);
    loadAndStart(lib);
    ::unsetenv("TESSIVO_INDEXER_HOST");
    EXPECT_EQ(presentLists(), kSampleLists + kOwnLists);
    // The installation was not even looked at.
    EXPECT_FALSE(hasInstallationDate());
}

TEST(ModuleStart64, NotWhenTheDataFolderIsTheLibrarysFolder)
{
    writeLists();
    // The same folder under another name counts as the same.
    const QString link = testTempDir() + "/data-link";
    ASSERT_TRUE(QFile::link(QDir(dataFolder()).absolutePath(), link));
    const QString lib = installCopy(link, true);
    loadAndStart(lib);
    EXPECT_EQ(presentLists(), kSampleLists + kOwnLists);
    EXPECT_TRUE(hasInstallationDate());
}

TEST(ModuleStart64, TheHostsLocaleStays)
{
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    const QString lib = installCopy(testTempDir() + "/inst", true);
    loadAndStart(lib);
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    EXPECT_STREQ(text, "1,5");
}

TEST(ModuleStart64, WithoutUsableDataFolderTheLibrarysFolderServes)
{
    // A settings root whose data folder cannot be made.
    const QString root = testTempDir() + "/root";
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_TRUE(writeFileBytes(root + "/appdata", "not a folder"));
    ::setenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(root).constData(), 1);
    ResetUserDataFolderCache();
    ASSERT_TRUE(GetUserDataFolder().isEmpty());
    const QString folder = testTempDir() + "/inst";
    ASSERT_TRUE(QDir().mkpath(folder));
    const TModuleStart64 m = StartModule64(folder + "/libPDFTessivo64.so");
    EXPECT_EQ(m.LibraryFolder, folder + "/");
    EXPECT_TRUE(m.DataFolderFallback);
    EXPECT_FALSE(m.NewInstallation);
    EXPECT_EQ(GetUserDataFolder(), folder + "/PDF-Tessivo/");
    EndModule64();
    EXPECT_EQ(LibraryFolder64(), QString());
    EXPECT_TRUE(GetUserDataFolder().isEmpty());
}

} // namespace

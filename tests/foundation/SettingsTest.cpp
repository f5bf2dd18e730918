/*
 * Checks the configuration layer above the settings store: TINIRegistry with its registry and INI
 * backends, the loaders for feature and option settings, and the functions that locate program
 * folders. Most tests store raw values first and then call a loader, to show its defaults, limits
 * and order of places. The image extension list and the user data folder are cached in the
 * process, so a reset has to come before a change becomes visible.
 */
#include "core/config/ConfigurationMan.h"
#include "core/config/IniCfgHelper.h"
#include "core/config/ProgramPaths.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace tessivo;

TEST(IniRegistry, RegistryBackendReadsWithDefaults)
{
    // The last argument chooses the backend: false uses the registry store, true the INI file.
    TINIRegistry store("Preferences.ini", "\\Software\\PDFTessivo\\", false);
    ASSERT_TRUE(store.OpenKey("\\Software\\PDFTessivo\\PDFTools\\Stamp", true));
    store.WriteString("Empty", "");
    store.WriteString("Text", "5");
    store.WriteInteger("Big", 500);
    store.WriteBool("On", true);
    // With true as third argument an empty string counts as missing and gives the default; with
    // false it is returned as stored.
    EXPECT_EQ(store.ReadString("Empty", "def", true), "def");
    EXPECT_EQ(store.ReadString("Empty", "def", false), "");
    EXPECT_EQ(store.ReadString("Missing", "def"), "def");
    EXPECT_EQ(store.ReadIntegerInRange("Big", 0, 0, 9), 9);
    // The default is limited as well: -1 lies below the minimum 0, so 0 comes back.
    EXPECT_EQ(store.ReadIntegerInRange("Missing", -1, 0, 9), 0);
    EXPECT_EQ(store.ReadIntegerInRange("Big", 0, 600, 9), 9); // the maximum wins
    // A value of the wrong type gives false here, not the default true that was passed, while
    // ReadInteger below does return its default 7.
    EXPECT_FALSE(store.ReadBool("Text", true)); // a string value is no Boolean
    EXPECT_EQ(store.ReadInteger("Text", 7), 7);               // nor an integer: the default stays
    EXPECT_TRUE(store.ReadBool("On", false));
    EXPECT_THROW(store.ReadIntegerRaw("Missing"), ERegistryException);

    QBuffer out;
    out.open(QIODevice::ReadWrite);
    out.write("\x01\x02\x03");
    out.seek(1); // from the position to the end
    store.WriteBinaryStream("Blob", out);
    QBuffer in;
    in.open(QIODevice::ReadWrite);
    EXPECT_EQ(store.ReadBinaryStream("Blob", in), 2);
    EXPECT_EQ(in.data(), QByteArray("\x02\x03"));
    EXPECT_EQ(store.ReadBinaryStream("Missing", in), 0);
}

// Fills a section through one store, lets its destructor write the file, then checks the text and
// reads it back through a second store.
TEST(IniRegistry, IniBackendMapsKeysToSectionsAndWritesOnDestroy)
{
    // The leading Software part is dropped in either case, the outer backslashes go, and the
    // remaining parts are joined by underscores.
    EXPECT_EQ(TINIRegistry::KeyToSection("\\SOFTWARE\\A\\B\\"), "A_B");
    EXPECT_EQ(TINIRegistry::KeyToSection("\\Software\\PDFTessivo\\PDFTools\\Stamp"),
              "PDFTessivo_PDFTools_Stamp");
    const QString file = tessivo::test::testTempDir() + "/Preferences.ini";
    {
        TINIRegistry store(file, "\\Software\\PDFTessivo\\", true);
        // Opening read-only does not create a section, so it fails until the next line has made
        // one.
        EXPECT_FALSE(store.OpenKeyReadOnly("\\Software\\PDFTessivo\\PDFTools\\Stamp"));
        ASSERT_TRUE(store.OpenKey("\\Software\\PDFTessivo\\PDFTools\\Stamp", true));
        EXPECT_EQ(store.CurrentSection(), "PDFTessivo_PDFTools_Stamp");
        // The equals sign in the value shows that a line is split at the first one only.
        store.WriteString("Name", "x=y");
        store.WriteInteger("Count", 12);
        store.WriteBool("On", true);
        QBuffer b;
        b.setData(QByteArray("\xAB\x00", 2));
        b.open(QIODevice::ReadOnly);
        store.WriteBinaryStream("Blob", b);
        // An INI file holds text, so even a value written as an integer reports the string type.
        EXPECT_EQ(store.GetDataType("Count"), RegType::String);
    }
    // Has to stand after the block above, because the store writes its file when it is destroyed.
    const QByteArray text = tessivo::test::readFileBytes(file);
    EXPECT_TRUE(text.contains("[PDFTessivo_PDFTools_Stamp]")) << text.toStdString();
    EXPECT_TRUE(text.contains("Blob=AB00"));
    TINIRegistry again(file, "\\Software\\PDFTessivo\\", true);
    ASSERT_TRUE(again.OpenKeyReadOnly("\\Software\\PDFTessivo\\PDFTools\\Stamp"));
    EXPECT_EQ(again.ReadString("name", ""), "x=y");
    // Here an integer is read from text, which the registry backend refuses for a string value.
    EXPECT_EQ(again.ReadInteger("Count", 0), 12);
    EXPECT_TRUE(again.ReadBool("On", false));
    again.CloseKey();
    EXPECT_EQ(again.CurrentSection(), "");
}

// ASSERT_TRUE leaves only this helper: on failure the test is marked as failed, but the caller
// goes on.
static void writeDWord(RootKey root, const QString& key, const QString& name, quint32 v)
{
    auto k = platform::RegKey::open(root, key, true);
    ASSERT_TRUE(k && k->writeDWord(name, v));
}

TEST(ShellFeatureSettings, InstallationStampDecidesAFreshInstallation)
{
    bool fresh = false;
    ASSERT_TRUE(CheckInstallation(fresh));
    EXPECT_TRUE(fresh); // no stamp yet
    auto root = platform::RegKey::open(RootKey::CurrentUser, "Software\\PDFTessivo");
    ASSERT_TRUE(root);
    // The test program's folder has no installer data file: its age is -1.
    EXPECT_EQ(root->readDWord("insDate"), 0xFFFFFFFFu);
    // The first call stored the stamp, so the second finds it equal and reports no fresh
    // installation. The foreign value 12345 below differs again and counts as fresh.
    ASSERT_TRUE(CheckInstallation(fresh));
    EXPECT_FALSE(fresh);
    ASSERT_TRUE(root->writeDWord("insDate", 12345));
    ASSERT_TRUE(CheckInstallation(fresh));
    EXPECT_TRUE(fresh);
}

TEST(ShellFeatureSettings, ReadersClampAndOnlyDWordsSwitchFeaturesOff)
{
    TInfoEditOpt ie;
    // Stored numbers are limited to 1 through 100: 0 becomes 1, 500 becomes 100, and 42 stays.
    for (auto [stored, expected] : {std::pair{0, 1}, {500, 100}, {42, 42}}) {
        writeDWord(RootKey::CurrentUser, "Software\\PDFTessivo\\Options\\InfoEdit", "MaxNumOfEntries",
                   quint32(stored));
        LoadInfoEditSettings(ie);
        EXPECT_EQ(ie.MaxNumOfEntries, expected);
    }
    // With nothing stored each feature is on, one bit per feature; three features would give (1 <<
    // 3) - 1 = 7.
    EXPECT_EQ(LoadFeaturesState(), (1u << FeatureCount) - 1);
    auto fs = platform::RegKey::open(RootKey::LocalMachine, "Software\\PDFTessivo\\Options\\FeaturesState", true);
    ASSERT_TRUE(fs);
    fs->writeString("Split", "0");  // a string does not count
    fs->writeDWord("Merge", 0);
    fs->writeDWord("Rotate", 1);
    const TFeatureSet set = LoadFeaturesState();
    EXPECT_TRUE(set & (1u << ftSplit));
    EXPECT_FALSE(set & (1u << ftMerge));
    EXPECT_TRUE(set & (1u << ftRotate));
    // Per-user values are not the administrator's.
    writeDWord(RootKey::CurrentUser, "Software\\PDFTessivo\\Options\\FeaturesState", "Stamp", 0);
    EXPECT_TRUE(LoadFeaturesState() & (1u << ftStamp));
}

TEST(ShellFeatureSettings, InfoTipOptionsFallBackToTheMachineAndStopAtABadSize)
{
    TInfoTipOpt opt;
    // Neither place has the key yet, so the call returns false but still fills in the defaults
    // checked next.
    EXPECT_FALSE(LoadInfoTipSettings(opt, 2));
    EXPECT_TRUE(opt.Fields[0] && opt.CustomFields[1] && !opt.ShowUpperCased);

    auto lm = platform::RegKey::open(RootKey::LocalMachine, "Software\\PDFTessivo\\Options\\PDFInfoTip", true);
    QByteArray fields(23, '\1');
    fields[3] = 0;
    lm->writeBinary("InfoFields", fields);
    lm->writeDWord("ShowUpperCased", 1);
    // Two custom fields are asked for, so only the first two of the four bytes count, giving false
    // and true. The explicit length keeps the zero bytes.
    lm->writeBinary("CustomInfoFields", QByteArray("\0\1\0\0", 4)); // longer than the fields
    ASSERT_TRUE(LoadInfoTipSettings(opt, 2));
    EXPECT_FALSE(opt.Fields[3]);
    EXPECT_TRUE(opt.ShowUpperCased);
    EXPECT_EQ(opt.CustomFields, (std::vector<bool>{false, true}));

    TInfoTipOpt mine;
    mine.Fields.fill(false);
    mine.CustomFields = {true};
    mine.ShowUpperCased = false;
    SaveInfoTipSettings(mine); // per-user now wins over the machine
    ASSERT_TRUE(LoadInfoTipSettings(opt, 1));
    EXPECT_FALSE(opt.Fields[0]);
    EXPECT_FALSE(opt.ShowUpperCased);

    auto cu = platform::RegKey::open(RootKey::CurrentUser, "Software\\PDFTessivo\\Options\\PDFInfoTip");
    cu->writeBinary("InfoFields", QByteArray(5, '\0'));
    cu->writeDWord("ShowUpperCased", 1);
    // Fields[0] was false after the previous load and must now be true, so a load starts from the
    // defaults and not from what the structure held. It still returns true when it stops early.
    ASSERT_TRUE(LoadInfoTipSettings(opt, 1));
    EXPECT_TRUE(opt.Fields[0]);        // the short value is not used...
    EXPECT_FALSE(opt.ShowUpperCased);  // ...and what follows it stays unread
}

TEST(ShellFeatureSettings, ImageExtensionsJoinTheStoredListAndTheBuiltInOne)
{
    // Drops a list that an earlier caller in this process may have cached.
    ResetWICImageExtensionsCache();
    EXPECT_TRUE(GetWICImageExtensions().startsWith(".bmp.gif."));
    SaveWICImageExtensions(".webp.");
    EXPECT_TRUE(GetWICImageExtensions().startsWith(".bmp.")); // the cache is not refreshed
    ResetWICImageExtensionsCache();
    // The stored list is put in front of the built-in one unchanged, so .webp. followed by
    // .bmp.gif. leaves two dots where they meet.
    EXPECT_TRUE(GetWICImageExtensions().startsWith(".webp..bmp.gif."));
}

TEST(ProgramPaths, DataFolderIsMadeOnceAndFilesAreLocated)
{
    const QString folder = GetUserDataFolder();
    const QString root = QString::fromLocal8Bit(qgetenv("TESSIVO_CONFIG_ROOT"));
    EXPECT_EQ(folder, root + "/appdata/PDF-Tessivo/");
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // Deleting the folder behind the cache shows that the second call neither checks nor creates
    // it; only the reset below makes the function do so again.
    QDir(folder).removeRecursively();
    EXPECT_EQ(GetUserDataFolder(), folder); // cached: the file system is not asked again
    EXPECT_FALSE(QFileInfo(folder).isDir());
    ResetUserDataFolderCache();
    EXPECT_EQ(GetUserDataFolder(), folder);
    EXPECT_TRUE(QFileInfo(folder).isDir());

    // A data file that does not exist yet still gets its path in the user folder, so a caller can
    // create it there. GetModuleFolderFile instead gives an empty string for a missing file.
    EXPECT_EQ(LocateDataFile("MyScripts.dat"), folder + "MyScripts.dat");
    tessivo::test::writeFileBytes(folder + "MyScripts.dat", "x");
    EXPECT_EQ(LocateDataFile("MyScripts.dat"), folder + "MyScripts.dat");
    EXPECT_EQ(GetModuleFolderFile("no-such-file.dat"), "");
    EXPECT_TRUE(GetMainProgramPath().endsWith("/PDF-Tessivo"));
}

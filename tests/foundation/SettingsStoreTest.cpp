/*
 * Exercises the registry-like settings store through RegKey: open a key under a root, write and
 * read typed values, then look at the result through another path, view, connection or process.
 * Keys are made by passing true to open; without it a missing key gives an empty result. The tests
 * share one store location, so they use different key names or remove what they made. The default
 * view is state of the whole process and has to be set back after a change.
 */
#include "platform/settings/SettingsStore.h"

#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QFile>

using namespace tessivo::platform;
using tessivo::test::runProbe;

// Writes one value of each kind, drops the connections and reads all of them back with key and
// value names in another case, so neither a cached connection nor an exact spelling can make the
// reads succeed.
TEST(SettingsStore, EveryTypeRoundTripsAsWritten)
{
    auto key = RegKey::open(RootKey::CurrentUser, "Software\\PDFTessivo\\Types", true);
    ASSERT_TRUE(key);
    // The values sit at the edges: text beyond the basic Unicode plane, an empty entry inside a
    // list, the largest 32-bit number, and a 64-bit number with its top and lowest bits set, which
    // would change if it passed through a double. The binary value gives its length 4 because the
    // constructor would otherwise stop at the first zero byte.
    const QList<QPair<QString, RegValue>> values = {
        {"sz", RegValue::string(QString::fromUtf8("Grüße \xF0\x9F\x98\x80 and \"quotes\""))},
        {"empty", RegValue::string("")},
        {"expand", RegValue::expandString("%HOME%/x")},
        {"multi", RegValue::multiString({"one", "", "three"})},
        {"dword", RegValue::dword(0xFFFFFFFFu)},
        {"qword", RegValue::qword(0x8000000000000001ull)},
        {"bin", RegValue::binary(QByteArray("\x00\x01\xFF\x00", 4))},
        {"emptybin", RegValue::binary(QByteArray())},
    };
    for (const auto& [name, v] : values)
        ASSERT_TRUE(key->setValue(name, v)) << name.toStdString();
    resetSettingsStoreConnections(); // read back through a fresh connection
    auto again = RegKey::open(RootKey::CurrentUser, "software\\pdftessivo\\TYPES");
    ASSERT_TRUE(again);
    for (const auto& [name, v] : values) {
        auto got = again->value(name.toUpper());
        ASSERT_TRUE(got) << name.toStdString();
        EXPECT_TRUE(*got == v) << name.toStdString();
        EXPECT_EQ(got->type, v.type);
    }
    EXPECT_EQ(again->valueNames().first(), "sz"); // case kept, order of first write
    EXPECT_EQ(again->readString("dword"), std::nullopt); // typed reads refuse other types
    EXPECT_EQ(again->readDWord("DWORD"), 0xFFFFFFFFu);
}

TEST(SettingsStore, NamesMatchWithoutCaseAndKeepTheirCase)
{
    // Forward slashes and a trailing slash are accepted here, and the key is found again below
    // through backslashes and other case.
    auto key = RegKey::open(RootKey::CurrentUser, "Software/PDFTessivo/Options/PDFInfoTip/", true);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->writeString("ShowUpperCased", "a"));
    ASSERT_TRUE(key->writeString("SHOWUPPERCASED", "b")); // same value
    // The second write replaced the data but not the spelling, so one name remains, as first
    // written.
    EXPECT_EQ(key->valueNames(), QStringList{"ShowUpperCased"});
    EXPECT_EQ(key->readString("showuppercased"), "b");
    auto parent = RegKey::open(RootKey::CurrentUser, "SOFTWARE\\pdftessivo\\options");
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->subKeyNames(), QStringList{"PDFInfoTip"});
    EXPECT_FALSE(RegKey::open(RootKey::CurrentUser, "Software\\Missing"));
    EXPECT_TRUE(parent->deleteValue("nothing") == false);
}

TEST(SettingsStore, DeletingASubtreeRemovesKeysAndValuesBelowOnly)
{
    // A\BB only shares its first letters with A\B. A delete that matched by plain text prefix
    // would take it too, so it must survive.
    for (const char* p : {"A\\B\\C", "A\\B\\D", "A\\BB", "A\\B"})
        ASSERT_TRUE(RegKey::open(RootKey::CurrentUser, p, true)->writeDWord("v", 1));
    // The last argument says whether subkeys may go as well. With false the call refuses, and the
    // next one still finds the whole subtree to remove.
    EXPECT_FALSE(RegKey::remove(RootKey::CurrentUser, "A\\B", false)); // has subkeys
    EXPECT_TRUE(RegKey::remove(RootKey::CurrentUser, "a\\b", true));
    EXPECT_FALSE(RegKey::exists(RootKey::CurrentUser, "A\\B"));
    EXPECT_FALSE(RegKey::exists(RootKey::CurrentUser, "A\\B\\C"));
    EXPECT_TRUE(RegKey::exists(RootKey::CurrentUser, "A\\BB")); // a sibling with the same prefix stays
    EXPECT_EQ(RegKey::open(RootKey::CurrentUser, "A\\BB")->readDWord("v"), 1u);
    // Re-creating the key does not bring its old values back.
    EXPECT_FALSE(RegKey::open(RootKey::CurrentUser, "A\\B\\C", true)->valueExists("v"));
}

TEST(SettingsStore, AKeyDeletedWhileOpenTakesNoMoreValues)
{
    auto key = RegKey::open(RootKey::CurrentUser, "Gone\\Soon", true);
    ASSERT_TRUE(key);
    // Gone has the subkey Soon and no third argument is passed, so the default must remove the
    // subtree.
    ASSERT_TRUE(RegKey::remove(RootKey::CurrentUser, "Gone"));
    // The open handle must report failure and must not bring the key back by writing to it.
    EXPECT_FALSE(key->writeString("x", "y"));
    EXPECT_FALSE(RegKey::exists(RootKey::CurrentUser, "Gone\\Soon"));
}

// ClassesRoot is a merged view of Software\Classes under the machine and the user. The test fills
// the machine side first, then the user side, and checks after each step what the view shows.
TEST(SettingsStore, ClassesRootReadsPerUserOverMachine)
{
    auto machine = RegKey::open(RootKey::LocalMachine, "Software\\Classes\\.pdf", true);
    ASSERT_TRUE(machine);
    ASSERT_TRUE(machine->writeString("", "MachineClass"));
    ASSERT_TRUE(machine->writeString("Content Type", "application/pdf"));
    ASSERT_TRUE(RegKey::open(RootKey::LocalMachine, "Software\\Classes\\.pdf\\OpenWithList", true));

    auto view = RegKey::open(RootKey::ClassesRoot, ".PDF");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->readString(""), "MachineClass");

    auto user = RegKey::open(RootKey::CurrentUser, "Software\\Classes\\.pdf", true);
    ASSERT_TRUE(user->writeString("", "UserClass"));
    ASSERT_TRUE(RegKey::open(RootKey::CurrentUser, "Software\\Classes\\.pdf\\ShellEx", true));
    view = RegKey::open(RootKey::ClassesRoot, ".pdf");
    EXPECT_EQ(view->readString(""), "UserClass");                      // per-user wins
    EXPECT_EQ(view->readString("Content Type"), "application/pdf");    // machine fills in
    // The list joins both sides: OpenWithList exists only under the machine and ShellEx only under
    // the user.
    EXPECT_EQ(view->subKeyNames(), (QStringList{"OpenWithList", "ShellEx"}));

    // Writes through the view go to the per-user place.
    auto created = RegKey::open(RootKey::ClassesRoot, "PDFTessivo.Doc", true);
    ASSERT_TRUE(created && created->writeString("", "doc"));
    EXPECT_TRUE(RegKey::exists(RootKey::CurrentUser, "Software\\Classes\\PDFTessivo.Doc"));
    EXPECT_FALSE(RegKey::exists(RootKey::LocalMachine, "Software\\Classes\\PDFTessivo.Doc"));
}

// The 32-bit view: class ids and the machine's software keys lie under
// WOW6432Node; the program's own settings and everything else are shared.
TEST(SettingsStore, TheThirtyTwoBitViewRedirectsClassIdsAndMachineSoftware)
{
    struct Row {
        RootKey root;
        const char* path;
        const char* lies; // where the 32-bit view keeps it
    };
    // Only the inserted WOW6432Node part may differ, so the case of the other parts is kept.
    // SOFTWARE\Microsoft\Windows gets it after the first part, a path that already contains it is
    // not redirected twice, and Software alone stays as it is.
    const Row rows[] = {
        {RootKey::ClassesRoot, "CLSID\\{A}\\InprocServer32", "WOW6432Node\\CLSID\\{A}\\InprocServer32"},
        {RootKey::ClassesRoot, "clsid", "WOW6432Node\\clsid"},
        {RootKey::ClassesRoot, ".pdf\\ShellEx", ".pdf\\ShellEx"},
        {RootKey::ClassesRoot, "WOW6432Node\\CLSID\\{A}", "WOW6432Node\\CLSID\\{A}"},
        {RootKey::CurrentUser, "Software\\Classes\\CLSID\\{A}", "Software\\Classes\\WOW6432Node\\CLSID\\{A}"},
        {RootKey::CurrentUser, "Software\\Microsoft\\X", "Software\\Microsoft\\X"},
        {RootKey::LocalMachine, "Software\\Classes\\CLSID\\{A}", "Software\\Classes\\WOW6432Node\\CLSID\\{A}"},
        {RootKey::LocalMachine, "Software\\Classes\\.pdf", "Software\\Classes\\.pdf"},
        {RootKey::LocalMachine, "SOFTWARE\\Microsoft\\Windows", "SOFTWARE\\WOW6432Node\\Microsoft\\Windows"},
        {RootKey::LocalMachine, "Software\\PDFTessivo\\Options", "Software\\PDFTessivo\\Options"},
        {RootKey::LocalMachine, "software\\pdftessivo", "software\\pdftessivo"},
        {RootKey::LocalMachine, "Software", "Software"},
        {RootKey::LocalMachine, "System\\X", "System\\X"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(registryViewPath(row.root, row.path, RegistryView::View32), row.lies);
        EXPECT_EQ(registryViewPath(row.root, row.path, RegistryView::View64), row.path);
        // Written in the 32-bit view, found there and where it lies, and in
        // the 64-bit view only when nothing was redirected.
        auto k = RegKey::open(row.root, row.path, true, true, RegistryView::View32);
        ASSERT_TRUE(k && k->writeString("v", "32"));
        EXPECT_EQ(k->view(), RegistryView::View32);
        EXPECT_TRUE(RegKey::exists(row.root, row.lies, RegistryView::View64));
        // A row whose two paths are equal is not redirected, so the 64-bit view must then see the
        // value written through the 32-bit view.
        const bool shared = QString(row.lies) == row.path;
        auto seen64 = RegKey::open(row.root, row.path, false, false, RegistryView::View64);
        // The comparison binds tighter than the &&, so a key missing from the 64-bit view counts
        // as not seen.
        EXPECT_EQ(seen64 && seen64->readString("v") == QStringLiteral("32"), shared);
        // Removed after each row, because rows can name the same place: WOW6432Node\CLSID\{A}
        // under ClassesRoot is written to the user's Software\Classes, where the next row lies
        // too.
        ASSERT_TRUE(RegKey::remove(row.root, row.path, true, RegistryView::View32));
        EXPECT_FALSE(RegKey::exists(row.root, row.lies, RegistryView::View64));
    }
    // A module's default view is used where none is named.
    EXPECT_EQ(defaultRegistryView(), RegistryView::View64);
    setDefaultRegistryView(RegistryView::View32);
    ASSERT_TRUE(RegKey::open(RootKey::ClassesRoot, "CLSID\\{B}", true));
    // Must be set back before the checks, since exists without a view uses the default as well and
    // would find the redirected key under its plain name.
    setDefaultRegistryView(RegistryView::View64);
    EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, "CLSID\\{B}"));
    EXPECT_TRUE(RegKey::exists(RootKey::ClassesRoot, "WOW6432Node\\CLSID\\{B}"));
}

TEST(SettingsStore, RootsLiveUnderTheConfigRoot)
{
    const QString root = QString::fromLocal8Bit(qgetenv("TESSIVO_CONFIG_ROOT"));
    ASSERT_FALSE(root.isEmpty());
    EXPECT_EQ(userConfigFolder(), root + "/user/");
    EXPECT_EQ(machineConfigFolder(), root + "/machine/");
    // Creating a key makes sure the user database exists before the next line looks for it.
    ASSERT_TRUE(RegKey::open(RootKey::CurrentUser, "X", true));
    EXPECT_TRUE(QFile::exists(root + "/user/registry.db"));
    EXPECT_EQ(QFile::permissions(root + "/user") & (QFile::ReadGroup | QFile::ReadOther), 0);
}

TEST(SettingsStore, TwoProcessesWritingAtOnceLoseNothing)
{
    QProcess a, b;
    const QString probe = tessivo::test::probePath();
    // Both processes are started before either is waited for, so their writes can overlap. They
    // use the prefixes a and b, so no name is written twice and 1000 values from each must give
    // exactly 2000.
    a.start(probe, {"settings-fill", "Software\\Race", "a", "1000"});
    b.start(probe, {"settings-fill", "Software\\Race", "b", "1000"});
    ASSERT_TRUE(a.waitForFinished(300000));
    ASSERT_TRUE(b.waitForFinished(300000));
    EXPECT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
    EXPECT_EQ(b.exitCode(), 0) << b.readAllStandardError().toStdString();
    auto key = RegKey::open(RootKey::CurrentUser, "Software\\Race");
    ASSERT_TRUE(key);
    const QStringList names = key->valueNames();
    EXPECT_EQ(names.size(), 2000);
    // The count alone would miss mixed-up data, so each number is compared with the index in its
    // name.
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(key->readDWord(QStringLiteral("a%1").arg(i)), quint32(i));
        EXPECT_EQ(key->readDWord(QStringLiteral("b%1").arg(i)), quint32(i));
    }
}

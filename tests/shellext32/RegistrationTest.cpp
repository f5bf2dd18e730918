// Registration of the library's classes, through tessivo-host in the 32-bit
// view as a 32-bit file manager would register and find them: the keys as a
// table, exact removal that spares the other view and other copies, and a
// failing registration that takes back what it wrote.

#include "ShellExtTestSupport.h"
#include "../com/ComTestSupport.h"

#include "platform/com/ComLoader.h"
#include "platform/com/Registration.h"
#include "platform/settings/SettingsStore.h"
#include "shellext32/HandlerList.h"
#include "shellext32/LibraryEntry.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::platform;
using namespace tessivo::platform::com;
using namespace tessivo::test;

namespace {

const QString kClasses32 = QStringLiteral("Software\\Classes\\WOW6432Node\\CLSID\\");
const QString kPropertyHandlers32 = QStringLiteral(
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\");
const QString kApproved32 =
    QStringLiteral("Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved");

ProcessResult host(const QStringList& args, const QStringList& env = {})
{
    return runProcess(hostProgramPath(), QStringList{"--json", "--view", "32"} + args, 120000, {}, env);
}

// The HRESULT the host saw from the library's registration entry.
QString entryResult(const ProcessResult& r)
{
    const QJsonArray calls = jsonOf(r).value("handlers").toArray().at(0).toObject().value("calls").toArray();
    return calls.isEmpty() ? QString() : calls.at(0).toArray().at(1).toString();
}

std::optional<QString> stored(RootKey root, const QString& path, const QString& name)
{
    // Where the keys really lie, whatever view this process has.
    if (auto k = RegKey::open(root, path, false, false, RegistryView::View64))
        return k->readString(name);
    return std::nullopt;
}

void registerLibrary(const QString& library, bool reg)
{
    const ProcessResult r = host({reg ? "--register" : "--unregister", library});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(entryResult(r), "0x00000000");
    EXPECT_EQ(jsonOf(r).value("unloaded"), true);
}

TEST(ShellRegistration, KeysAsATable)
{
    const QString lib = shellLibraryPath();
    registerLibrary(lib, true);
    struct Row {
        RootKey root;
        QString path;
        QString name;
        QString value;
    };
    QList<Row> rows;
    for (const THandlerSlot& s : HandlerSlots()) {
        if (s.Server != THandlerServer::Library)
            continue;
        const QString id = guidToString(s.Clsid);
        const QString description = QString::fromUtf8(s.Description);
        rows << Row{RootKey::CurrentUser, kClasses32 + id, {}, description}
             << Row{RootKey::CurrentUser, kClasses32 + id + "\\InprocServer32", {}, lib}
             << Row{RootKey::CurrentUser, kClasses32 + id + "\\InprocServer32", "ThreadingModel",
                    s.Index == hiFilter ? "Both" : "Apartment"}
             << Row{RootKey::LocalMachine, kApproved32, id, description};
    }
    ASSERT_EQ(rows.size(), 7 * 4);
    for (const Row& row : rows)
        EXPECT_EQ(stored(row.root, row.path, row.name), std::optional<QString>(row.value))
            << row.path.toStdString() << " " << row.name.toStdString();
    EXPECT_EQ(stored(RootKey::CurrentUser, kClasses32 + guidToString(CLSID_PDFTessivoContextMenu), {}),
              std::optional<QString>("PDF-Tessivo - Context Menu Tools"));
    EXPECT_EQ(stored(RootKey::CurrentUser, kClasses32 + guidToString(CLSID_PDFTessivoDrop), {}),
              std::optional<QString>("PDF-Tessivo - Insert/Append/Attach on Drop"));
    // The property handler saves by itself and is the handler of ".pdf".
    const QString handler = guidToString(CLSID_PDFTessivoPropertyHandler);
    {
        auto k = RegKey::open(RootKey::CurrentUser, kClasses32 + handler, false, false, RegistryView::View64);
        ASSERT_TRUE(k);
        EXPECT_EQ(k->readDWord("ManualSafeSave"), std::optional<quint32>(1));
    }
    EXPECT_EQ(stored(RootKey::LocalMachine, kPropertyHandlers32 + ".pdf", {}), std::optional<QString>(handler));
    EXPECT_FALSE(RegKey::exists(RootKey::LocalMachine, kPropertyHandlersKey + "\\.pdf", RegistryView::View64));

    // The program's preview handler: its class in the 32-bit view, served by the program.
    const QString preview = guidToString(CLSID_PDFTessivoPreviewHandler);
    EXPECT_EQ(stored(RootKey::CurrentUser, kClasses32 + preview + "\\LocalServer32", "DBusName"),
              std::optional<QString>("org.pdftessivo.PreviewHandler"));
    EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, "CLSID\\" + preview, RegistryView::View64));
    EXPECT_EQ(stored(RootKey::LocalMachine, kApproved32, preview),
              std::optional<QString>("PDF-Tessivo - Preview Handler Tools"));

    // Nothing of it in the 64-bit view; each view's hosts find what is theirs.
    for (const THandlerSlot& s : HandlerSlots()) {
        SCOPED_TRACE(s.Kind);
        EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, clsidKey(s.Clsid), RegistryView::View64));
        EXPECT_FALSE(stored(RootKey::LocalMachine, kApprovedKey, guidToString(s.Clsid)));
        setDefaultRegistryView(RegistryView::View32);
        const ClassServer in32 = findClassServer(s.Clsid);
        setDefaultRegistryView(RegistryView::View64);
        const ClassServer in64 = findClassServer(s.Clsid);
        if (s.Server == THandlerServer::Library) {
            EXPECT_EQ(in32.kind, ClassServer::Kind::InProcess);
            EXPECT_EQ(in32.path, lib);
        } else {
            EXPECT_EQ(in32.kind, ClassServer::Kind::LocalService);
            EXPECT_EQ(in32.path, programPath());
        }
        EXPECT_EQ(in64.kind, ClassServer::Kind::None);
    }
    registerLibrary(lib, false);
    EXPECT_FALSE(stored(RootKey::LocalMachine, kPropertyHandlers32 + ".pdf", {}));
}

TEST(ShellRegistration, UnregisteringRestoresTheStoreAndSparesOthers)
{
    const QString lib = shellLibraryPath();
    // The 64-bit library's registration of the same ids, a class of someone
    // else in the 32-bit view beside ours, and the program's own settings.
    const QString lib64 = QStringLiteral("/opt/pdftessivo/libPDFTessivo64.so");
    for (const THandlerSlot& s : HandlerSlots()) {
        ASSERT_EQ(registerInprocServer(s.Clsid, "PDFTessivo64", lib64, "Apartment", RegistryView::View64), S_OK);
        ASSERT_EQ(approveShellExtension(s.Clsid, "PDFTessivo64", RegistryView::View64), S_OK);
    }
    const CLSID other = guidLiteral("{11111111-2222-3333-4444-555555555555}");
    ASSERT_EQ(registerInprocServer(other, "another", "/usr/lib/other.so", "Both", RegistryView::View32), S_OK);
    ASSERT_EQ(approveShellExtension(other, "another", RegistryView::View32), S_OK);
    // The 64-bit library writes ".pdf"'s infotip and thumbnail entries and
    // the provider's key of its view too.
    ASSERT_EQ(registerThumbnailProviderServer(programPath(), RegistryView::View64), S_OK);
    ASSERT_EQ(registerShellHandler(".pdf", ShellHandlerKind::InfoTip, {}, CLSID_PDFTessivoInfoTip, RegistryView::View64),
              S_OK);
    ASSERT_EQ(registerShellHandler(".pdf", ShellHandlerKind::Thumbnail, {}, CLSID_PDFTessivoThumbnail,
                                   RegistryView::View64),
              S_OK);
    // ... and its property page's entry, which stays while either view has the class.
    ASSERT_EQ(registerShellHandler(".pdf", ShellHandlerKind::PropertySheet, QLatin1String(PropertySheetHandlerName),
                                   CLSID_PDFTessivoPropertySheet, RegistryView::View64),
              S_OK);
    setDWord(true, "Software\\PDFTessivo\\Options\\FeaturesState", "Merge", 0);
    const auto before = dumpStore();

    registerLibrary(lib, true);
    EXPECT_NE(storeDifference(before, dumpStore()), "");
    registerLibrary(lib, false);
    EXPECT_EQ(storeDifference(before, dumpStore()), "");

    // Another copy of the library registered: unregistering this one leaves
    // its keys alone, and unregistering the copy restores the store.
    const QString copy = testTempDir() + "/copy/libPDFTessivo.so";
    ASSERT_TRUE(QDir().mkpath(testTempDir() + "/copy"));
    ASSERT_TRUE(QFile::copy(lib, copy));
    // The copy registers beside a program of its own.
    ASSERT_TRUE(QFile::link(programPath(), testTempDir() + "/copy/PDF-Tessivo"));
    registerLibrary(copy, true);
    const auto withCopy = dumpStore();
    EXPECT_EQ(stored(RootKey::CurrentUser, kClasses32 + guidToString(CLSID_PDFTessivoInfoTip) + "\\InprocServer32", {}),
              std::optional<QString>(copy));
    registerLibrary(lib, false);
    EXPECT_EQ(storeDifference(withCopy, dumpStore()), "");
    registerLibrary(copy, false);
    // The 64-bit view's provider key, which the copy wrote too, is left to the 64-bit library.
    auto withoutProvider64 = [](QMap<QString, QString> dump) {
        dump.removeIf([](auto it) { return it.key().contains("Software\\Classes\\CLSID\\{5B9B7D94"); });
        return dump;
    };
    EXPECT_EQ(storeDifference(withoutProvider64(before), withoutProvider64(dumpStore())), "");
    // Nothing left to remove is no failure.
    const auto after = dumpStore();
    registerLibrary(copy, false);
    EXPECT_EQ(storeDifference(after, dumpStore()), "");
}

TEST(ShellRegistration, AFailingRegistrationTakesBackWhatItWrote)
{
    // A settings root whose machine-wide part cannot be made: the class keys
    // (per user) are written, the approved entries (machine-wide) are not.
    const QString root = testTempDir() + "/broken-root";
    ASSERT_TRUE(QDir().mkpath(root + "/user"));
    ASSERT_TRUE(writeFileBytes(root + "/machine", "not a folder"));
    const QStringList env{"TESSIVO_CONFIG_ROOT=" + root};
    const ProcessResult r = host({"--register", shellLibraryPath()}, env);
    EXPECT_EQ(r.exitCode, 4) << r.out.toStdString();
    EXPECT_EQ(entryResult(r), "0x80004005");
    EXPECT_EQ(jsonOf(r).value("unloaded"), true);
    // Every class key is gone again, and the keys above them with them.
    for (const QString& key : {kClasses32 + guidToString(CLSID_PDFTessivoPropertySheet),
                               kClasses32 + guidToString(CLSID_PDFTessivoFilter), QStringLiteral("Software\\Classes")}) {
        const ProcessResult dump = runProbeWith({"settings-dump", "HKCU\\" + key}, env);
        EXPECT_EQ(dump.exitCode, 1) << key.toStdString() << ": " << dump.out.toStdString();
        EXPECT_TRUE(dump.err.contains("no such key")) << dump.err.toStdString();
    }
}

} // namespace

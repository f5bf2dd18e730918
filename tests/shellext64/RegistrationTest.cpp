// Registration of the 64-bit library's classes through tessivo-host in the
// 64-bit view: the keys as a table, exact removal, a failing registration
// that takes back what it wrote, and two copies of the library and the
// 32-bit library registered at once, each found in its own view.

#include "ShellExt64TestSupport.h"
#include "../com/ComTestSupport.h"

#include "platform/com/Registration.h"
#include "platform/settings/SettingsStore.h"
#include "shellext64/ClassTable.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::platform;
using namespace tessivo::platform::com;
using namespace tessivo::test;

namespace {

const QString kClasses64 = QStringLiteral("Software\\Classes\\CLSID\\");
const QString kClasses32 = QStringLiteral("Software\\Classes\\WOW6432Node\\CLSID\\");
// A function: kPropertyHandlersKey is a global of another file.
QString pdfPropertyHandler() { return kPropertyHandlersKey + QStringLiteral("\\.pdf"); }

ProcessResult host(const QString& view, const QStringList& args, const QStringList& env = {})
{
    return runProcess(hostToolPath(), QStringList{"--json", "--view", view} + args, 120000, {}, env);
}

QString entryResult(const ProcessResult& r)
{
    const QJsonArray calls =
        firstJson(r.out).value("handlers").toArray().at(0).toObject().value("calls").toArray();
    return calls.isEmpty() ? QString() : calls.at(0).toArray().at(1).toString();
}

void registerLibrary(const QString& view, const QString& library, bool reg)
{
    const ProcessResult r = host(view, {reg ? "--register" : "--unregister", library});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(entryResult(r), "0x00000000");
    EXPECT_EQ(firstJson(r.out).value("unloaded"), true);
}

std::optional<QString> storedText(RootKey root, const QString& path, const QString& name)
{
    if (auto k = RegKey::open(root, path, false, false, RegistryView::View64))
        return k->readString(name);
    return std::nullopt;
}

// The library's first load stores the installation date ("insDate"): done
// once before a snapshot, so that the snapshot holds only what registration
// changes.
void startLibraryOnce()
{
    Loaded64 lib(library64Path());
    ASSERT_TRUE(lib.ok());
    lib.start();
}

ClassServer serverIn(RegistryView view, REFCLSID clsid)
{
    setDefaultRegistryView(view);
    const ClassServer s = findClassServer(clsid);
    setDefaultRegistryView(RegistryView::View64);
    return s;
}

TEST(Registration64, KeysAsATable)
{
    const QString lib = library64Path();
    registerLibrary("64", lib, true);
    const QString approved = kApprovedKey;
    struct Row {
        RootKey root;
        QString path;
        QString name;
        std::optional<QString> value; // nullopt: absent
    };
    QList<Row> rows;
    for (const TClassTableRow& r : ClassTable64()) {
        const QString id = guidToString(r.Clsid);
        const bool here = r.Registered != TClassRegistered::BeforeVista;
        const QString description = QString::fromUtf8(r.Description);
        auto when = [&](bool b, const QString& v) { return b ? std::optional<QString>(v) : std::nullopt; };
        rows << Row{RootKey::CurrentUser, kClasses64 + id, {}, when(here, description)}
             << Row{RootKey::CurrentUser, kClasses64 + id + "\\InprocServer32", {}, when(here, lib)}
             << Row{RootKey::CurrentUser, kClasses64 + id + "\\InprocServer32", "ThreadingModel",
                    when(here, QString::fromLatin1(r.ThreadingModel))}
             << Row{RootKey::LocalMachine, approved, id, when(here && r.Approved, description)};
    }
    rows << Row{RootKey::LocalMachine, pdfPropertyHandler(), {}, "{E09F9154-B6DC-4880-933B-C965A848B489}"};
    // The thumbnail handler for ".pdf" and the program's provider it forwards to.
    const QString provider = kClasses64 + "{5B9B7D94-B897-4C9B-8101-85A1F7395D5A}\\LocalServer32";
    rows << Row{RootKey::CurrentUser, "Software\\Classes\\.pdf\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}", {},
                "{51DAA225-2C75-41A5-A987-AF299DCC0A39}"}
         << Row{RootKey::CurrentUser, provider, {}, QFileInfo(lib).absolutePath() + "/PDF-Tessivo"}
         << Row{RootKey::CurrentUser, provider, "DBusName", "org.pdftessivo.ThumbnailProvider"};
    for (const Row& row : rows)
        EXPECT_EQ(storedText(row.root, row.path, row.name), row.value)
            << row.path.toStdString() << " " << row.name.toStdString();
    // Spot checks against the table's own words.
    EXPECT_EQ(storedText(RootKey::CurrentUser, kClasses64 + "{F0F37A20-75CC-4977-BE37-06BF51407171}\\InprocServer32",
                         "ThreadingModel"),
              std::optional<QString>("Both"));
    EXPECT_EQ(storedText(RootKey::LocalMachine, approved, "{51DAA225-2C75-41A5-A987-AF299DCC0A39}"), std::nullopt);
    auto handler = RegKey::open(RootKey::CurrentUser, kClasses64 + "{E09F9154-B6DC-4880-933B-C965A848B489}", false,
                                false, RegistryView::View64);
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->readDWord("ManualSafeSave"), std::optional<quint32>(1));
    handler.reset();
    // The column class is registered here too, with the folder's entry; the
    // page is named for ".pdf".
    EXPECT_TRUE(RegKey::exists(RootKey::ClassesRoot, clsidKey(CLSID_PDFTessivo64Column), RegistryView::View64));
    EXPECT_EQ(storedText(RootKey::CurrentUser,
                         "Software\\Classes\\Folder\\ShellEx\\ColumnHandlers\\{E5876A86-6905-4F4E-8024-C5E5EFAE6E6F}", {}),
              std::optional<QString>("PDFTessivo64 - Column Handler"));
    EXPECT_EQ(storedText(RootKey::CurrentUser, "Software\\Classes\\.pdf\\ShellEx\\PropertySheetHandlers\\PDFTessivo", {}),
              std::optional<QString>("{A4B0C30A-1A0B-4FBC-9A7D-92C20B1E5F1E}"));
    // Nothing in the 32-bit view.
    for (const TClassTableRow& r : ClassTable64())
        EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, clsidKey(r.Clsid), RegistryView::View32)) << r.Description;
    // A 64-bit host finds the library.
    const ClassServer s = serverIn(RegistryView::View64, CLSID_PDFTessivoContextMenu);
    EXPECT_EQ(s.kind, ClassServer::Kind::InProcess);
    EXPECT_EQ(s.path, lib);
    registerLibrary("64", lib, false);
}

TEST(Registration64, UnregisteringIsExact)
{
    const QString lib = library64Path();
    // Someone else's class and property handler for another type stay.
    const CLSID other = guidLiteral("{11111111-2222-3333-4444-555555555555}");
    ASSERT_EQ(registerInprocServer(other, "another", "/usr/lib/other.so", "Both", RegistryView::View64), S_OK);
    ASSERT_EQ(approveShellExtension(other, "another", RegistryView::View64), S_OK);
    ASSERT_EQ(registerPropertyHandler(".xyz", other, RegistryView::View64), S_OK);
    startLibraryOnce();
    const auto before = dumpStore();
    registerLibrary("64", lib, true);
    EXPECT_NE(storeDifference(before, dumpStore()), "");
    registerLibrary("64", lib, false);
    EXPECT_EQ(storeDifference(before, dumpStore()), "");
    // Nothing left to remove is no failure.
    registerLibrary("64", lib, false);
    EXPECT_EQ(storeDifference(before, dumpStore()), "");

    // A class key whose InprocServer32 names another file stays, with its
    // approved entry and the ".pdf" property handler it serves.
    ASSERT_EQ(registerInprocServer(CLSID_PDFTessivoPropertyHandler, "theirs", "/opt/x/libPDFTessivo64.so",
                                   "Apartment", RegistryView::View64),
              S_OK);
    ASSERT_EQ(approveShellExtension(CLSID_PDFTessivoPropertyHandler, "theirs", RegistryView::View64), S_OK);
    ASSERT_EQ(registerPropertyHandler(".pdf", CLSID_PDFTessivoPropertyHandler, RegistryView::View64), S_OK);
    const auto theirs = dumpStore();
    registerLibrary("64", lib, false);
    EXPECT_EQ(storeDifference(theirs, dumpStore()), "");

    // The ".pdf" thumbnail entry naming another class, and a provider key
    // pointing at another service, are not ours to remove.
    const CLSID provider = guidLiteral("{5B9B7D94-B897-4C9B-8101-85A1F7395D5A}");
    ASSERT_EQ(unregisterClass(CLSID_PDFTessivoPropertyHandler, RegistryView::View64), S_OK);
    ASSERT_EQ(unregisterPropertyHandler(".pdf", CLSID_PDFTessivoPropertyHandler, RegistryView::View64), S_OK);
    ASSERT_EQ(unapproveShellExtension(CLSID_PDFTessivoPropertyHandler, RegistryView::View64), S_OK);
    registerLibrary("64", lib, true);
    ASSERT_EQ(registerShellHandler(".pdf", ShellHandlerKind::Thumbnail, {}, other, RegistryView::View64), S_OK);
    ASSERT_EQ(registerLocalServer(provider, {}, "/opt/else/viewer", "org.example.Thumbnails", RegistryView::View64),
              S_OK);
    registerLibrary("64", lib, false);
    EXPECT_EQ(storedText(RootKey::ClassesRoot, ".pdf\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}", {}),
              std::optional<QString>(guidToString(other)));
    EXPECT_EQ(storedText(RootKey::ClassesRoot, clsidKey(provider) + "\\LocalServer32", "DBusName"),
              std::optional<QString>("org.example.Thumbnails"));
}

TEST(Registration64, AFailingRegistrationTakesBackWhatItWrote)
{
    const QString root = testTempDir() + "/broken-root";
    ASSERT_TRUE(QDir().mkpath(root + "/user"));
    ASSERT_TRUE(writeFileBytes(root + "/machine", "not a folder"));
    const ProcessResult r = host("64", {"--register", library64Path()}, {"TESSIVO_CONFIG_ROOT=" + root});
    EXPECT_EQ(r.exitCode, 4) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(entryResult(r), "0x80004005");
    EXPECT_EQ(firstJson(r.out).value("unloaded"), true);
    for (const QString& key : {kClasses64 + guidToString(CLSID_PDFTessivoContextMenu),
                               kClasses64 + guidToString(CLSID_PDFTessivoFilter), QStringLiteral("Software\\Classes")}) {
        const ProcessResult dump = runProcess(probePath(), {"settings-dump", "HKCU\\" + key}, 120000, {},
                                              {"TESSIVO_CONFIG_ROOT=" + root});
        EXPECT_EQ(dump.exitCode, 1) << key.toStdString() << ": " << dump.out.toStdString();
    }
}

TEST(Registration64, TwoCopiesAndThe32BitLibraryKeepTheirKeys)
{
    const QString lib = library64Path();
    const QString copy = testTempDir() + "/copy/libPDFTessivo64.so";
    ASSERT_TRUE(QDir().mkpath(testTempDir() + "/copy"));
    ASSERT_TRUE(QFile::copy(lib, copy));
    startLibraryOnce();
    const auto before = dumpStore();

    registerLibrary("32", library32Path(), true);
    registerLibrary("64", lib, true);
    registerLibrary("64", copy, true);
    // The copy registered last serves the 64-bit view; the 32-bit library
    // the 32-bit view, under the same ids.
    for (REFCLSID id : {CLSID_PDFTessivoContextMenu, CLSID_PDFTessivoInfoTip, CLSID_PDFTessivoPropertyHandler}) {
        EXPECT_EQ(serverIn(RegistryView::View64, id).path, copy);
        EXPECT_EQ(serverIn(RegistryView::View32, id).path, library32Path());
    }
    // Unregistering the first copy takes nothing of the others.
    const auto all = dumpStore();
    registerLibrary("64", lib, false);
    EXPECT_EQ(storeDifference(all, dumpStore()), "");
    // The copy goes, the 32-bit library stays.
    registerLibrary("64", copy, false);
    for (const TClassTableRow& r : ClassTable64())
        EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, clsidKey(r.Clsid), RegistryView::View64)) << r.Description;
    EXPECT_FALSE(RegKey::exists(RootKey::LocalMachine, pdfPropertyHandler(), RegistryView::View64));
    EXPECT_EQ(serverIn(RegistryView::View32, CLSID_PDFTessivoInfoTip).path, library32Path());
    EXPECT_TRUE(storedText(RootKey::CurrentUser, kClasses32 + guidToString(CLSID_PDFTessivoInfoTip), {}).has_value());
    registerLibrary("32", library32Path(), false);
    EXPECT_EQ(storeDifference(before, dumpStore()), "");
}

} // namespace

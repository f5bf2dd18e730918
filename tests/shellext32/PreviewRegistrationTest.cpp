// The 32-bit library's registration of the program's preview handler and of
// its thumbnail proxy, through tessivo-host in the 32-bit view: a table of
// store states, each registered, read back key by key, unregistered and
// compared with the store before.

#include "ShellExtTestSupport.h"
#include "../com/ComTestSupport.h"

#include "platform/com/Registration.h"
#include "platform/settings/SettingsStore.h"
#include "shellext32/EasyPreviewHandler.h"
#include "shellext32/HandlerList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <functional>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::platform;
using namespace tessivo::platform::com;
using namespace tessivo::test;

namespace {

// Registration runs in a child process, tessivo-host, while the checks read the settings store
// directly from the test process, so both have to look at the same store root. Each scenario
// prepares the store, takes a dump, lets the host register or unregister, and then compares dumps,
// where an empty difference means equal. Single keys are read back through small helpers that turn
// a missing key or value into nullopt. The scenarios cover handlers of other programs, both orders
// of the 32-bit and 64-bit libraries, direct removal from a file class, and a registration that
// must fail.
constexpr RegistryView k32 = RegistryView::View32;
constexpr RegistryView k64 = RegistryView::View64;
// Both begin with a backslash because they are appended directly to a file class, such as ".pdf"
// or a ProgID.
const QString kPreviewSub = QStringLiteral("\\ShellEx\\{8895B1C6-B41F-4C1C-A562-0D564250836F}");
const QString kThumbSub = QStringLiteral("\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}");
// Two different ids for handlers of other programs, so that a check can tell whether the
// remembered one came from ".pdf" or from the ProgID.
const QString kOtherPreview = QStringLiteral("{AAAAAAAA-1111-2222-3333-444444444444}");
const QString kOtherOnProgId = QStringLiteral("{BBBBBBBB-1111-2222-3333-444444444444}");

QString library64Path() { return builtProgram(QStringLiteral("program/libPDFTessivo64.so")); }

ProcessResult host(const QString& view, const QStringList& args, const QStringList& env = {})
{
    return runProcess(hostProgramPath(), QStringList{"--json", "--view", view} + args, 120000, {}, env);
}

// Takes the result text of the first call on the first handler, handlers[0].calls[0][1]. Missing
// or unparsable output ends in an empty string, which matches no expected result code.
QString entryResult(const ProcessResult& r)
{
    const QJsonArray calls = jsonOf(r).value("handlers").toArray().at(0).toObject().value("calls").toArray();
    return calls.isEmpty() ? QString() : calls.at(0).toArray().at(1).toString();
}

// Checks the exit code and the entry point's own result separately. The ASSERT leaves only this
// helper, so the calling test carries on after a failure here.
void registration(const QString& view, const QString& library, bool reg)
{
    const ProcessResult r = host(view, {reg ? "--register" : "--unregister", library});
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(entryResult(r), "0x00000000");
}

// Returns nullopt for a missing key as well as for a missing value, which differs from a stored
// empty string. The checks for absent values depend on that.
std::optional<QString> text(RootKey root, const QString& path, const QString& name, RegistryView view)
{
    if (auto k = RegKey::open(root, path, false, false, view))
        return k->readString(name);
    return std::nullopt;
}

// An empty name means the key's default value, and the view is the 32-bit one unless the caller
// names another.
std::optional<QString> classesText(const QString& path, const QString& name = {}, RegistryView view = k32)
{
    return text(RootKey::ClassesRoot, path, name, view);
}

// Handlers that were displaced are recorded per file class: the value's name is ".pdf" or a
// ProgID, its text the other handler's class id. The record is read from the 64-bit view even
// though the 32-bit library writes it.
std::optional<QString> remembered(const QString& name)
{
    return text(RootKey::LocalMachine, QLatin1String(RememberedPreviewHandlersKey), name, k64);
}

// A dump without the entries of the keys named (parts of their physical
// paths) and without the keys above them left empty.
QMap<QString, QString> without(QMap<QString, QString> dump, const QStringList& keyParts)
{
    for (auto it = dump.begin(); it != dump.end();) {
        const QString& entry = it.key();
        bool drop = false;
        for (const QString& part : keyParts) {
            drop = drop || entry.contains(part, Qt::CaseInsensitive);
            // "HKCU:Software\Classes\<key>" above "Software\Classes\CLSID\{...}".
            if (entry.endsWith(QLatin1String("\\<key>"))) {
                // Cuts off the five characters of "HKCU:" and the six of "\<key>". The 27
                // characters of "HKCU:Software\Classes\<key>" leave 27 - 5 - 6 = 16,
                // "Software\Classes". The backslash added below makes only whole path components
                // match, so "Software\Class" would not count as a parent.
                const QString path = entry.mid(5, entry.size() - 5 - 6);
                drop = drop || part.startsWith(path + "\\", Qt::CaseInsensitive);
            }
        }
        // The loop header has no increment: erase already returns the following entry, so stepping
        // on after it would skip one.
        it = drop ? dump.erase(it) : std::next(it);
    }
    return dump;
}

// The first load of the 64-bit library stores its installation date: done
// before a snapshot, so that the snapshot holds only what registration does.
void settle64()
{
    registration("64", library64Path(), true);
    registration("64", library64Path(), false);
}

// The keys every registration of the 32-bit library leaves for these two handlers.
void expectRegisteredKeys()
{
    const QString preview = clsidKey(CLSID_PDFTessivoPreviewHandler);
    const QString program = programPath();
    EXPECT_EQ(classesText(preview), std::optional<QString>("PDF-Tessivo - Preview Handler Tools"));
    EXPECT_EQ(classesText(preview, "DisplayName"), std::optional<QString>("PDF-Tessivo - Preview Handler Tools"));
    EXPECT_EQ(classesText(preview + "\\LocalServer32"), std::optional<QString>(program));
    EXPECT_EQ(classesText(preview + "\\LocalServer32", "DBusName"),
              std::optional<QString>("org.pdftessivo.PreviewHandler"));
    // The preview class is served by the program, so an in-process entry must not remain beside
    // LocalServer32. The case with a stale entry relies on this check.
    EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, preview + "\\InprocServer32", k32));
    // Not written: there is no sandbox to name or to disable here.
    EXPECT_EQ(classesText(preview, "AppID"), std::nullopt);
    // Opened by hand to ask whether the value exists at all, since classesText reads values only
    // as strings.
    auto k = RegKey::open(RootKey::ClassesRoot, preview, false, false, k32);
    ASSERT_TRUE(k);
    EXPECT_FALSE(k->valueExists("DisableLowILProcessIsolation"));
    k.reset();
    EXPECT_EQ(classesText(".pdf" + kPreviewSub), std::optional<QString>(guidToString(CLSID_PDFTessivoPreviewHandler)));
    // In these two lists the class id is the value's name and the description its text, the
    // reverse of the ".pdf" entry, where the class id is the text.
    EXPECT_EQ(text(RootKey::LocalMachine, kPreviewHandlersKey, guidToString(CLSID_PDFTessivoPreviewHandler), k32),
              std::optional<QString>("PDF-Tessivo - Preview Handler Tools"));
    EXPECT_EQ(text(RootKey::LocalMachine, kApprovedKey, guidToString(CLSID_PDFTessivoPreviewHandler), k32),
              std::optional<QString>("PDF-Tessivo - Preview Handler Tools"));
    // Only the 32-bit view holds the preview class.
    EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, preview, k64));

    const QString thumb = clsidKey(CLSID_PDFTessivoThumbnail);
    EXPECT_EQ(classesText(thumb), std::optional<QString>("PDF-Tessivo - Thumbnail Handler"));
    // Unlike the preview handler, the thumbnail class is loaded from the library itself; the
    // program appears only under the separate provider class checked below.
    EXPECT_EQ(classesText(thumb + "\\InprocServer32"), std::optional<QString>(shellLibraryPath()));
    EXPECT_EQ(classesText(thumb + "\\InprocServer32", "ThreadingModel"), std::optional<QString>("Apartment"));
    EXPECT_EQ(classesText(".pdf" + kThumbSub), std::optional<QString>(guidToString(CLSID_PDFTessivoThumbnail)));
    // The provider in both views, the same to the byte.
    const QString provider = clsidKey(CLSID_ThumbnailProviderServer);
    for (const RegistryView view : {k32, k64}) {
        SCOPED_TRACE(view == k32 ? "32-bit view" : "64-bit view");
        EXPECT_EQ(classesText(provider, {}, view), std::optional<QString>("PDF-Tessivo - Thumbnail Handler"));
        EXPECT_EQ(classesText(provider + "\\LocalServer32", {}, view), std::optional<QString>(program));
        EXPECT_EQ(classesText(provider + "\\LocalServer32", "DBusName", view),
                  std::optional<QString>("org.pdftessivo.ThumbnailProvider"));
    }
}

// One row of the table. `before` runs once the row's own store is selected and ahead of the first
// dump, so what it writes counts as the state to be restored. An empty `mayDiffer` demands exact
// restoration.
struct StoreCase {
    const char* name;
    std::function<void()> before;     // the store's state ahead of registering
    std::function<void()> registered; // what must hold once registered (beyond the common keys)
    // Keys that unregistering may change against the store before (parts of
    // their physical paths).
    QStringList mayDiffer;
};

// Creates the key if needed and writes from the test process, without the host. An empty name sets
// the default value, which is how ".pdf" names its ProgID and a ShellEx key its handler.
void writeClasses(const QString& path, const QString& name, const QString& value)
{
    auto k = RegKey::open(RootKey::ClassesRoot, path, true, true, k32);
    ASSERT_TRUE(k);
    ASSERT_TRUE(k->writeString(name, value));
}

TEST(PreviewRegistration, StoreStatesAsATable)
{
    const QList<StoreCase> cases = {
        {"a fresh store", [] {},
         [] {
             EXPECT_EQ(classesText(clsidKey(CLSID_PDFTessivoPreviewHandler) + "\\LocalServer32", "ProgID"), std::nullopt)
                 << "no ProgID for .pdf, none written";
             // Nothing was displaced, so not even an empty record key may be created.
             EXPECT_FALSE(RegKey::exists(RootKey::LocalMachine, QLatin1String(RememberedPreviewHandlersKey), k64));
         },
         {}},
        {"another preview handler on .pdf",
         [] { writeClasses(".pdf" + kPreviewSub, {}, kOtherPreview); },
         [] { EXPECT_EQ(remembered(".pdf"), std::optional<QString>(kOtherPreview)); }, {}},
        {"another preview handler on the ProgID",
         [] {
             // The ProgID carries the other handler while ".pdf" itself has none, so registration
             // has to follow the default value of ".pdf" to find it.
             writeClasses(".pdf", {}, "AcmeDoc.1");
             writeClasses("AcmeDoc.1" + kPreviewSub, {}, kOtherOnProgId);
         },
         [] {
             EXPECT_EQ(classesText(clsidKey(CLSID_PDFTessivoPreviewHandler) + "\\LocalServer32", "ProgID"),
                       std::optional<QString>("AcmeDoc.1"));
             EXPECT_EQ(remembered("AcmeDoc.1"), std::optional<QString>(kOtherOnProgId));
             // The handler on the ProgID is remembered but not overwritten; the common checks show
             // that only the entry on ".pdf" becomes ours.
             EXPECT_EQ(classesText("AcmeDoc.1" + kPreviewSub), std::optional<QString>(kOtherOnProgId));
         },
         {}},
        {"a ProgID followed through CurVer",
         [] {
             writeClasses(".pdf", {}, "AcmeDoc");
             writeClasses("AcmeDoc\\CurVer", {}, "AcmeDoc.7");
         },
         [] {
             // The name is resolved before it is written: ".pdf" gives "AcmeDoc", whose CurVer
             // gives "AcmeDoc.7", and that last one is stored.
             EXPECT_EQ(classesText(clsidKey(CLSID_PDFTessivoPreviewHandler) + "\\LocalServer32", "ProgID"),
                       std::optional<QString>("AcmeDoc.7"));
         },
         {}},
        {"a stale InprocServer32 under the preview class",
         [] {
             // Registering drops this old entry and unregistering deletes the whole class key, so
             // the earlier state cannot come back. That is why this row lists the class in
             // `mayDiffer`; the path goes through WOW6432Node because the entry was made in the
             // 32-bit view.
             ASSERT_EQ(registerInprocServer(CLSID_PDFTessivoPreviewHandler, "old", "/opt/old/libPDFTessivo.so",
                                            "Apartment", k32),
                       S_OK);
         },
         [] {}, {"Software\\Classes\\WOW6432Node\\CLSID\\" + guidToString(CLSID_PDFTessivoPreviewHandler)}},
    };
    settle64();
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case from an empty store of its own.
        const QString root = testTempDir() + "/" + QString::fromLatin1(c.name).replace(' ', '-');
        ASSERT_TRUE(QDir().mkpath(root));
        qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(root));
        // Needed after changing the root, so that the test process does not go on reading through
        // connections opened on the previous store.
        resetSettingsStoreConnections();
        c.before();
        const auto before = dumpStore();
        registration("32", shellLibraryPath(), true);
        expectRegisteredKeys();
        c.registered();
        // Twice: the same store, and our own class is never remembered.
        const auto once = dumpStore();
        registration("32", shellLibraryPath(), true);
        EXPECT_EQ(storeDifference(once, dumpStore()), "");
        registration("32", shellLibraryPath(), false);
        const auto after = dumpStore();
        // Both dumps pass through the same filter, otherwise the permitted keys would show up as a
        // difference on one side.
        EXPECT_EQ(storeDifference(without(before, c.mayDiffer), without(after, c.mayDiffer)), "");
        // Without the 64-bit library, the provider's key written into its view goes too.
        EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, clsidKey(CLSID_ThumbnailProviderServer), k64));
        EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, clsidKey(CLSID_PDFTessivoPreviewHandler), k32));
        EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, clsidKey(CLSID_ThumbnailProviderServer), k32));
        // Twice: nothing more changes.
        registration("32", shellLibraryPath(), false);
        EXPECT_EQ(storeDifference(after, dumpStore()), "");
    }
}

TEST(PreviewRegistration, TheSixtyFourBitLibraryKeepsItsKeys)
{
    settle64();
    const QString lib64 = library64Path();
    // Registered before: the 32-bit library comes and goes, the store is as it was.
    registration("64", lib64, true);
    const auto with64 = dumpStore();
    registration("32", shellLibraryPath(), true);
    expectRegisteredKeys();
    registration("32", shellLibraryPath(), false);
    EXPECT_EQ(storeDifference(with64, dumpStore()), "");
    registration("64", lib64, false);

    // Registered after: unregistering the 32-bit library leaves the 64-bit
    // library's class, ".pdf"'s thumbnail entry and the provider's key.
    const auto empty = dumpStore();
    // `empty` is the store without either library, though it still holds what settle64 left there,
    // so it serves as the baseline for both remaining orders.
    registration("32", shellLibraryPath(), true);
    registration("64", lib64, true);
    registration("32", shellLibraryPath(), false);
    EXPECT_EQ(classesText(clsidKey(CLSID_PDFTessivoThumbnail) + "\\InprocServer32", {}, k64),
              std::optional<QString>(lib64));
    EXPECT_EQ(classesText(".pdf" + kThumbSub, {}, k64), std::optional<QString>(guidToString(CLSID_PDFTessivoThumbnail)));
    EXPECT_EQ(classesText(clsidKey(CLSID_ThumbnailProviderServer) + "\\LocalServer32", "DBusName", k64),
              std::optional<QString>("org.pdftessivo.ThumbnailProvider"));
    // The provider class is written once per view, and only the 32-bit copy goes with the 32-bit
    // library.
    EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, clsidKey(CLSID_ThumbnailProviderServer), k32));
    registration("64", lib64, false);
    EXPECT_EQ(storeDifference(empty, dumpStore()), "");

    // The 64-bit library going first leaves ".pdf"'s entry to the 32-bit class.
    registration("32", shellLibraryPath(), true);
    registration("64", lib64, true);
    registration("64", lib64, false);
    EXPECT_EQ(classesText(".pdf" + kThumbSub), std::optional<QString>(guidToString(CLSID_PDFTessivoThumbnail)));
    // The provider key in the 64-bit view is already gone at this point, and unregistering has to
    // succeed all the same.
    registration("32", shellLibraryPath(), false);
    EXPECT_EQ(storeDifference(empty, dumpStore()), "") << "the 64-bit library took its provider key with it";
}

TEST(PreviewRegistration, RemovingFromAFileClassGivesBackWhatItReplaced)
{
    const QString ours = guidToString(CLSID_PDFTessivoPreviewHandler);
    // Puts our handler on ".pdf" and on the class the user chose for it, but records a predecessor
    // only for ".pdf". The removal is called in this process, with no registration before it.
    writeClasses(".pdf" + kPreviewSub, {}, ours);
    writeClasses("AcmeChosen" + kPreviewSub, {}, ours);
    setString(false, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.pdf\\UserChoice", "Progid",
              "AcmeChosen");
    setString(true, QLatin1String(RememberedPreviewHandlersKey), ".pdf", kOtherPreview);
    EXPECT_EQ(RemovePreviewHandlerFromFileClass(".pdf"), S_OK);
    EXPECT_EQ(classesText(".pdf" + kPreviewSub), std::optional<QString>(kOtherPreview));
    // With no remembered predecessor the entry is deleted altogether instead of being given
    // another handler.
    EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, "AcmeChosen" + kPreviewSub, k32));
    // Giving the handler back uses up its record, and the key disappears with its last entry.
    EXPECT_FALSE(RegKey::exists(RootKey::LocalMachine, QLatin1String(RememberedPreviewHandlersKey), k64));
    // Nothing of ours left: a second time changes nothing.
    const auto after = dumpStore();
    EXPECT_EQ(RemovePreviewHandlerFromFileClass(".pdf"), S_OK);
    EXPECT_EQ(storeDifference(after, dumpStore()), "");
}

TEST(PreviewRegistration, WithoutAProgramBesideTheLibraryNothingIsWritten)
{
    const QString folder = testTempDir() + "/alone";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString copy = folder + "/libPDFTessivo.so";
    ASSERT_TRUE(QFile::copy(shellLibraryPath(), copy));
    // With another handler in place, the comparison below also proves that a failed registration
    // neither replaces nor remembers it.
    writeClasses(".pdf" + kPreviewSub, {}, kOtherPreview);
    const auto before = dumpStore();
    const ProcessResult r = host("32", {"--register", copy});
    EXPECT_EQ(r.exitCode, 4) << r.out.toStdString() << r.err.toStdString();
    // This is E_FAIL, reported by the library's entry point; the host turns it into its own
    // non-zero exit code.
    EXPECT_EQ(entryResult(r), "0x80004005");
    EXPECT_EQ(storeDifference(before, dumpStore()), "");
    // D-Bus service files lie outside the settings store, so the dump could not reveal one and the
    // folder is checked separately.
    EXPECT_FALSE(QFileInfo::exists(qEnvironmentVariable("XDG_DATA_HOME") + "/dbus-1/services"));
}

} // namespace

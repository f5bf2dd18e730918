/*
 * Checks the COM registration helpers and the sample library's register and unregister entry
 * points by the keys and values they leave in the registry store. The sample tests go through
 * callSampleEntry, then read single values back with readValue or compare whole snapshots from
 * dumpStore. The remaining tests call the helpers directly with made-up class ids and extensions.
 * Several tests leave their keys behind, while the last one expects no CLSID key at all, so it
 * needs a store without the others' entries.
 */
#include "ComTestSupport.h"
#include "../tools/host/sample/SampleClasses.h"

#include "platform/com/ComLoader.h"
#include "platform/com/Registration.h"

#include <gtest/gtest.h>

using namespace tessivo::platform;
using namespace tessivo::platform::com;
using namespace tessivo::sample;
using namespace tessivo::test;

namespace {

// A missing key gives nullopt, so a comparison with an expected text fails with a readable message
// instead of using an empty handle. An empty name stands for the key's default value, as in the
// Windows registry.
std::optional<QString> readValue(RootKey root, const QString& path, const QString& name)
{
    auto k = RegKey::open(root, path, false, false);
    if (!k)
        return std::nullopt;
    return k->readString(name);
}

// Both entry points must resolve even though one call uses just one of them. A load failure is
// reported with ADD_FAILURE, because the ASSERT macros cannot be used in a function that returns a
// value; the E_FAIL then stops the caller at its own ASSERT_EQ.
HRESULT callSampleEntry(bool reg)
{
    DllRegisterServerFn r = nullptr;
    DllUnregisterServerFn u = nullptr;
    const QString why = loadLibraryForRegistration(sampleLibraryPath(), &r, &u);
    if (!why.isEmpty() || !r || !u) {
        ADD_FAILURE() << "cannot load the sample: " << why.toStdString();
        return E_FAIL;
    }
    const HRESULT hr = reg ? r() : u();
    // The zero delay asks for an unused library to be unloaded at once. The result is already held
    // in hr, and r and u must not be called after this point, since their code may be gone.
    CoFreeUnusedLibrariesEx(0, 0);
    return hr;
}

// Registers the sample once and compares a table of expected values, one row per value. The sample
// is left registered at the end.
TEST(SampleRegistration, WritesTheWindowsLayout)
{
    ASSERT_EQ(callSampleEntry(true), S_OK);
    const QString lib = sampleLibraryPath();
    const QString approved = kApprovedKey;
    struct Row {
        RootKey root;
        QString path;
        QString name;
        QString value;
    };
    auto g = [](const CLSID& c) { return guidToString(c); };
    const Row rows[] = {
        // Classes: description, library, threading model.
        {RootKey::ClassesRoot, clsidKey(CLSID_SampleContextMenu), "", "Sample context menu"},
        {RootKey::ClassesRoot, clsidKey(CLSID_SampleContextMenu) + "\\InprocServer32", "", lib},
        {RootKey::ClassesRoot, clsidKey(CLSID_SampleContextMenu) + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {RootKey::ClassesRoot, clsidKey(CLSID_SampleFilter) + "\\InprocServer32", "ThreadingModel", "Both"},
        {RootKey::ClassesRoot, clsidKey(CLSID_SamplePreview) + "\\InprocServer32", "", lib},
        // Class keys go to the per-user classes, as the HKEY_CLASSES_ROOT view writes.
        {RootKey::CurrentUser, "Software\\Classes\\" + clsidKey(CLSID_SampleInfoTip) + "\\InprocServer32", "", lib},
        // Handlers under the class keys.
        {RootKey::ClassesRoot, "SystemFileAssociations\\.pdf\\ShellEx\\ContextMenuHandlers\\TessivoSample", "",
         g(CLSID_SampleContextMenu)},
        {RootKey::ClassesRoot, ".pdf\\ShellEx\\PropertySheetHandlers\\TessivoSample", "", g(CLSID_SamplePropertySheet)},
        {RootKey::ClassesRoot, ".pdf\\ShellEx\\DropHandler", "", g(CLSID_SampleDrop)},
        {RootKey::ClassesRoot, ".pdf\\ShellEx\\{00021500-0000-0000-C000-000000000046}", "", g(CLSID_SampleInfoTip)},
        {RootKey::ClassesRoot, "SystemFileAssociations\\.pdf\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}", "",
         g(CLSID_SampleThumbnail)},
        {RootKey::ClassesRoot, ".pdf\\ShellEx\\{8895B1C6-B41F-4C1C-A562-0D564250836F}", "", g(CLSID_SamplePreview)},
        // Filter through a persistent handler.
        {RootKey::ClassesRoot, ".pdf\\PersistentHandler", "", g(CLSID_SamplePersistentHandler)},
        {RootKey::ClassesRoot,
         clsidKey(CLSID_SamplePersistentHandler) + "\\PersistentAddinsRegistered\\{89BCB740-6119-101A-BCB7-00DD010655AF}",
         "", g(CLSID_SampleFilter)},
        // Columns.
        {RootKey::ClassesRoot, "Folder\\ShellEx\\ColumnHandlers\\" + g(CLSID_SampleColumn), "", "Sample column"},
        // Machine-wide lists.
        {RootKey::LocalMachine, kPropertyHandlersKey + "\\.pdf", "", g(CLSID_SamplePropertyHandler)},
        {RootKey::LocalMachine, kPreviewHandlersKey, g(CLSID_SamplePreview), "Sample preview"},
        {RootKey::LocalMachine, approved, g(CLSID_SampleContextMenu), "Sample context menu"},
        {RootKey::LocalMachine, approved, g(CLSID_SampleColumn), "Sample column"},
    };
    // The expected text is wrapped in an optional so that an absent value differs even from an
    // empty one. EXPECT rather than ASSERT lets one run list every wrong row.
    for (const Row& r : rows)
        EXPECT_EQ(readValue(r.root, r.path, r.name), std::optional<QString>(r.value))
            << r.path.toStdString() << " @" << r.name.toStdString();

    // The written keys must also make sense to the lookup. The thumbnail class is used because its
    // InprocServer32 values are not among the rows above.
    const ClassServer s = findClassServer(CLSID_SampleThumbnail);
    EXPECT_EQ(s.kind, ClassServer::Kind::InProcess);
    EXPECT_EQ(s.path, lib);
    EXPECT_EQ(s.threadingModel, QStringLiteral("Apartment"));
}

// Takes a snapshot, registers, unregisters and compares in both directions, so that both leftovers
// and collateral losses show up.
TEST(SampleRegistration, UnregisteringRestoresTheStoreAndSparesSiblings)
{
    // Neighbours that share a prefix with what the sample writes, and an
    // existing association of the extension.
    const QString other = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
    const QString ctxMenuBase = QStringLiteral("SystemFileAssociations\\.pdf\\ShellEx\\ContextMenuHandlers\\");
    // The sample's own key here is TessivoSample, so a removal that matched by text prefix would
    // take this one too.
    ASSERT_TRUE(RegKey::open(RootKey::ClassesRoot, ctxMenuBase + "TessivoSampleX", true)->writeString({}, other));
    ASSERT_TRUE(RegKey::open(RootKey::ClassesRoot, clsidKey(CLSID_SampleContextMenu) + "X", true)->writeString({}, "x"));
    ASSERT_TRUE(RegKey::open(RootKey::ClassesRoot, ".pdf", true)->writeString({}, "Tessivo.Document"));
    ASSERT_TRUE(RegKey::open(RootKey::ClassesRoot, ".pdfx\\ShellEx\\DropHandler", true)->writeString({}, other));
    // This neighbour is a value name inside a shared key, not a key of its own, so removal has to
    // match value names exactly as well.
    ASSERT_TRUE(RegKey::open(RootKey::LocalMachine, kApprovedKey, true)
                    ->writeString(guidToString(CLSID_SampleContextMenu) + "x", "neighbour"));
    ASSERT_TRUE(RegKey::open(RootKey::LocalMachine, kPropertyHandlersKey + "\\.pdfa", true)->writeString({}, other));
    // Taken after the neighbours are written, so they count as part of the state that must
    // survive.
    const auto before = dumpStore();

    ASSERT_EQ(callSampleEntry(true), S_OK);
    // Without this check the test would also pass if registering wrote nothing.
    EXPECT_NE(dumpStore(), before);
    ASSERT_EQ(callSampleEntry(false), S_OK);
    const auto after = dumpStore();
    // The first loop finds entries that exist only afterwards; the second finds entries lost or
    // changed. The <gone> default keeps a missing entry apart from one whose value is empty.
    for (auto it = after.begin(); it != after.end(); ++it)
        EXPECT_TRUE(before.contains(it.key())) << "left behind: " << it.key().toStdString();
    for (auto it = before.begin(); it != before.end(); ++it)
        EXPECT_EQ(after.value(it.key(), QStringLiteral("<gone>")), it.value()) << it.key().toStdString();

    // A second unregistration finds nothing to remove and still succeeds.
    EXPECT_EQ(callSampleEntry(false), S_OK);
    EXPECT_EQ(dumpStore(), before);
}

// An extension has one slot for a thumbnail handler and one for a property handler. Unregistering
// must compare the class id stored there with its own, and finding another class is still a
// success.
TEST(Registration, SingleHandlersOfAnotherClassAreLeftAlone)
{
    const CLSID mine = guidLiteral("{AAAAAAAA-0000-0000-0000-000000000001}");
    const CLSID theirs = guidLiteral("{BBBBBBBB-0000-0000-0000-000000000002}");
    ASSERT_EQ(registerShellHandler(".xyz", ShellHandlerKind::Thumbnail, {}, theirs), S_OK);
    EXPECT_EQ(unregisterShellHandler(".xyz", ShellHandlerKind::Thumbnail, {}, mine), S_OK);
    EXPECT_EQ(readValue(RootKey::ClassesRoot, ".xyz\\ShellEx\\{E357FCCD-A995-4576-B01F-234630154E96}", {}),
              std::optional<QString>(guidToString(theirs)));
    ASSERT_EQ(registerPropertyHandler(".xyz", theirs), S_OK);
    EXPECT_EQ(unregisterPropertyHandler(".xyz", mine), S_OK);
    EXPECT_TRUE(RegKey::exists(RootKey::LocalMachine, kPropertyHandlersKey + "\\.xyz"));
    // A list handler needs a name, a class key is required.
    EXPECT_EQ(registerShellHandler(".xyz", ShellHandlerKind::ContextMenu, {}, mine), E_INVALIDARG);
    EXPECT_EQ(registerShellHandler({}, ShellHandlerKind::InfoTip, {}, mine), E_INVALIDARG);
}

// The keys come in a fixed order: the extension, its ProgID if there is one, the
// SystemFileAssociations key, then the star.
TEST(Registration, FileClassKeysFollowTheProgIdAndCurVer)
{
    EXPECT_EQ(fileClassKeys(".abc"),
              (QStringList{".abc", "SystemFileAssociations\\.abc", "*"}));
    ASSERT_TRUE(RegKey::open(RootKey::ClassesRoot, ".abc", true)->writeString({}, "Abc.Doc"));
    EXPECT_EQ(progIdOf(".abc"), QStringLiteral("Abc.Doc"));
    // CurVer redirects to a newer ProgID. From here on Abc.Doc.2 replaces Abc.Doc in the list
    // rather than joining it.
    ASSERT_TRUE(RegKey::open(RootKey::ClassesRoot, "Abc.Doc\\CurVer", true)->writeString({}, "Abc.Doc.2"));
    EXPECT_EQ(progIdOf(".abc"), QStringLiteral("Abc.Doc.2"));
    EXPECT_EQ(fileClassKeys(".abc"),
              (QStringList{".abc", "Abc.Doc.2", "SystemFileAssociations\\.abc", "*"}));
    EXPECT_EQ(progIdOf(QString()), QString());
}

// A class served by a separate program is found as LocalService, with both its D-Bus name and its
// path.
TEST(Registration, LocalServerNamesItsService)
{
    const CLSID c = guidLiteral("{CCCCCCCC-0000-0000-0000-000000000003}");
    ASSERT_EQ(registerLocalServer(c, "Service class", "/usr/bin/true", "org.pdftessivo.Test"), S_OK);
    const ClassServer s = findClassServer(c);
    EXPECT_EQ(s.kind, ClassServer::Kind::LocalService);
    EXPECT_EQ(s.dbusName, QStringLiteral("org.pdftessivo.Test"));
    EXPECT_EQ(s.path, QStringLiteral("/usr/bin/true"));
    EXPECT_EQ(unregisterClass(c), S_OK);
    EXPECT_EQ(findClassServer(c).kind, ClassServer::Kind::None);
    // Removing the class must also remove the CLSID parent once it is empty. This holds only if no
    // other class is registered in the store.
    EXPECT_FALSE(RegKey::exists(RootKey::ClassesRoot, "CLSID"));
}

} // namespace

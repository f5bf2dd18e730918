/*
 * Serves and registers the handler classes of the 64-bit registry view from one constant table of
 * class ids, texts, flags and creators. An activation goes through GetClassObject64 to a factory
 * that holds the class id, and the factory's CreateInstance finds the row again and calls its
 * creator. Registration writes the class key first and then the shell entries that name the class.
 * Removal takes the class key first too, because whether an entry may go depends on which class
 * keys still stand.
 */
#include "shellext64/ClassTable.h"

#include "platform/com/Registration.h"
#include "platform/settings/SettingsStore.h"
#include "shellext32/LibraryEntry.h"
#include "shellext64/ColumnHandler64.h"
#include "shellext64/ContextMenuHandler64.h"
#include "shellext64/InfoTipHandler64.h"
#include "shellext64/PropertyHandler64.h"
#include "shellext64/PropertySheetHandler64.h"
#include "shellext64/ThumbnailHandler64.h"

namespace tessivo {

using namespace platform;
using namespace platform::com;

namespace {

// Passed explicitly to the registry calls below, since the 32-bit library, which also calls this
// code, sets its own view as the default.
constexpr RegistryView kView = RegistryView::View64;

// The flag after the threading model decides whether RegisterClass64 also calls
// approveShellExtension. A null creator, as in the filter row, means the class can be registered
// but not created through the factory here.
const std::array<TClassTableRow, ClassTable64Count> kTable = {{
    {CLSID_PDFTessivoContextMenu, "PDFTessivo64 - Context Menu Tools", TClassRegistered::Always, "Apartment", true,
     "TPDFTVContextMnuHandler", &CreateTVContextMnuHandler},
    {CLSID_PDFTessivoDrop, "PDFTessivo64 - Insert/Append/Attach on Drop", TClassRegistered::Always, "Apartment", true,
     "TPDFTVContextMnuHandler", &CreateTVContextMnuHandler},
    {CLSID_PDFTessivoInfoTip, "PDFTessivo64 - InfoTip", TClassRegistered::Always, "Apartment", true,
     "TPDFTVInfoTipHandler", &CreateTVInfoTipHandler},
    {CLSID_PDFTessivoPropertySheet, "PDFTessivo64 - Property Sheet Handler", TClassRegistered::Always, "Apartment",
     true, "TPDFTVPropertySheetHandler", &CreateTVPropertySheetHandler},
    {CLSID_PDFTessivoFilter, "PDFTessivo64 - Filter handler metadata properties extender", TClassRegistered::Always,
     "Both", false, "TPDFIFilterPlusMetadataHandler", nullptr},
    {CLSID_PDFTessivoThumbnail, "PDFTessivo64 - Thumbnail Handler", TClassRegistered::VistaAndLater, "Apartment",
     false, "TPDFTVThumbnailHandler", &CreateTVThumbnailHandler},
    {CLSID_PDFTessivoPropertyHandler, "PDFTessivo64 - Property Handler", TClassRegistered::VistaAndLater,
     "Apartment", true, "TPDFTVPropertyHandler", &CreateTVPropertyHandler},
    // Registered here although this system counts as "Vista and later": no
    // property handler takes its place for tools that ask for columns.
    {CLSID_PDFTessivo64Column, "PDFTessivo64 - Column Handler", TClassRegistered::Always, "Apartment", true,
     "TPDFTVColumnHandler", &CreateTVColumnHandler},
}};

const QString kPdf = QStringLiteral(".pdf");

} // namespace

const std::array<TClassTableRow, ClassTable64Count>& ClassTable64() { return kTable; }

// The pointer goes into the constant table, so callers may keep it and must not free it. An id
// without a row gives null.
const TClassTableRow* FindClass64(REFCLSID clsid)
{
    for (const TClassTableRow& r : kTable)
        if (r.Clsid == clsid)
            return &r;
    return nullptr;
}

// Registration and removal both ask this first, so a row skipped by one is skipped by the other.
bool IsRegisteredHere(const TClassTableRow& row)
{
    switch (row.Registered) {
    case TClassRegistered::Always: return true;
    case TClassRegistered::VistaAndLater: return IsVistaOrLater;
    case TClassRegistered::BeforeVista: return !IsVistaOrLater;
    }
    // Reached only by a value outside the enumerators; without a default label a compiler can warn
    // when a new one is left out.
    return false;
}

// One factory class serves all rows that have a creator, and m_clsid alone tells which.
HRESULT TContextMenuFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    const TClassTableRow* row = FindClass64(m_clsid);
    // The filter row ends here: GetClassObject64 hands out a factory for it, but there is nothing
    // to create.
    if (!row || !row->Create)
        return E_NOINTERFACE;
    // The id goes along because the context menu and drop rows share one creator.
    const HRESULT hr = row->Create(m_clsid, riid, object);
    // COM callers expect a null pointer with a failure, whatever the creator left there.
    if (FAILED(hr))
        *object = nullptr;
    return hr;
}

// Locks add to the module's count, so each one needs its matching unlock.
HRESULT TContextMenuFactory::LockServer(BOOL lock)
{
    if (lock)
        ModuleCount::lock();
    else
        ModuleCount::unlock();
    return S_OK;
}

HRESULT GetClassObject64(REFCLSID clsid, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Unknown ids are refused before a factory is made.
    if (!FindClass64(clsid))
        return CLASS_E_CLASSNOTAVAILABLE;
    const HRESULT hr = createInstance<TContextMenuFactory>(riid, object, clsid);
    if (FAILED(hr))
        *object = nullptr;
    return hr;
}

// Stops at the first failure and leaves what was already written; registerOne then calls
// unregister64 to take it back.
HRESULT RegisterClass64(const TClassTableRow& row, const QString& libraryPath)
{
    if (!IsRegisteredHere(row))
        return S_OK;
    // Tested after the row check, so a row not registered on this system succeeds even with an
    // empty path.
    if (libraryPath.isEmpty())
        return E_FAIL;
    const QString description = QString::fromUtf8(row.Description);
    if (FAILED(registerInprocServer(row.Clsid, description, libraryPath, QString::fromLatin1(row.ThreadingModel),
                                    kView)))
        return E_FAIL;
    if (row.Approved && FAILED(approveShellExtension(row.Clsid, description, kView)))
        return E_FAIL;
    if (row.Clsid == CLSID_PDFTessivoPropertyHandler) {
        // The value belongs on the class key itself, so this must follow registerInprocServer; a
        // key that can't be opened or written fails the registration.
        auto k = RegKey::open(RootKey::ClassesRoot, clsidKey(row.Clsid), false, true, kView);
        if (!k || !k->writeDWord(QStringLiteral("ManualSafeSave"), 1))
            return E_FAIL;
        // Closes the class key before the ".pdf" entry is written.
        k.reset();
        if (FAILED(registerPropertyHandler(kPdf, row.Clsid, kView)))
            return E_FAIL;
    }
    if (row.Clsid == CLSID_PDFTessivoThumbnail && FAILED(RegisterThumbnailProviderKeys64()))
        return E_FAIL;
    if (row.Clsid == CLSID_PDFTessivoInfoTip &&
        FAILED(registerShellHandler(kPdf, ShellHandlerKind::InfoTip, QString(), row.Clsid, kView)))
        return E_FAIL;
    if (row.Clsid == CLSID_PDFTessivoPropertySheet
        && FAILED(registerShellHandler(kPdf, ShellHandlerKind::PropertySheet, QLatin1String(PropertySheetHandlerName),
                                       row.Clsid, kView)))
        return E_FAIL;
    if (row.Clsid == CLSID_PDFTessivo64Column && FAILED(registerColumnHandler(row.Clsid, description, kView)))
        return E_FAIL;
    return S_OK;
}

// Success also covers a skipped row and an entry left in place because a class key still needs it.
HRESULT UnregisterClass64(const TClassTableRow& row, const QString& libraryPath)
{
    if (!IsRegisteredHere(row))
        return S_OK;
    // Must come before the checks below: while our own key stood, they would find it and keep
    // every entry.
    const HRESULT hr = unregisterInprocServerOf(row.Clsid, libraryPath, kView);
    if (FAILED(hr))
        return E_FAIL;
    // The ".pdf" entry goes with our class key; while another library's key
    // stands, the entry serves it.
    if (row.Clsid == CLSID_PDFTessivoPropertyHandler
        && !RegKey::exists(RootKey::ClassesRoot, clsidKey(row.Clsid), kView)
        && FAILED(unregisterPropertyHandler(kPdf, row.Clsid, kView)))
        return E_FAIL;
    // So do the ".pdf" thumbnail entry and the provider's key.
    if (row.Clsid == CLSID_PDFTessivoThumbnail && !RegKey::exists(RootKey::ClassesRoot, clsidKey(row.Clsid), kView)
        && FAILED(UnregisterThumbnailProviderKeys64()))
        return E_FAIL;
    // ".pdf" is seen from both views: its entry stays while the 32-bit class needs it.
    if (row.Clsid == CLSID_PDFTessivoInfoTip && !classKeyInAnyView(row.Clsid)
        && FAILED(unregisterShellHandler(kPdf, ShellHandlerKind::InfoTip, QString(), row.Clsid, kView)))
        return E_FAIL;
    // So are the ".pdf" sheet entry and the folder's column entry, which the
    // 32-bit library writes for the same class ids.
    if (row.Clsid == CLSID_PDFTessivoPropertySheet && !classKeyInAnyView(row.Clsid)
        && FAILED(unregisterShellHandler(kPdf, ShellHandlerKind::PropertySheet,
                                         QLatin1String(PropertySheetHandlerName), row.Clsid, kView)))
        return E_FAIL;
    // With both views registered, the first removal still finds the other view's class key and
    // leaves the column entry; once neither key is left, the entry goes.
    if (row.Clsid == CLSID_PDFTessivo64Column && !classKeyInAnyView(row.Clsid)
        && FAILED(unregisterColumnHandler(row.Clsid, kView)))
        return E_FAIL;
    return S_OK;
}

} // namespace tessivo

#include "shellext32/LibraryEntry.h"

#include "platform/com/Registration.h"
#include "platform/settings/SettingsStore.h"
#include "platform/com/Unknown.h"
#include "shellext32/EasyPreviewHandler.h"
#include "shellext32/FilterHandler.h"
#include "shellext32/ThumbnailHandler.h"
#include "shellext32/ShellHandlers.h"

#include <mutex>
#include <optional>

namespace tessivo {

using namespace platform;
using namespace platform::com;

namespace {

std::mutex g_initMutex;
bool g_initialized = false;

// One class factory per handler slot. A slot whose class is not in this
// build still has its factory, which answers E_NOINTERFACE for every object.
class TShellExtClassFactory final : public ComObject<IClassFactory> {
public:
    explicit TShellExtClassFactory(const THandlerSlot& slot) : slot_(slot) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        if (!slot_.Create)
            return E_NOINTERFACE;
        const HRESULT hr = slot_.Create(riid, object);
        if (FAILED(hr))
            *object = nullptr;
        return hr;
    }

    HRESULT LockServer(BOOL lock) override
    {
        if (lock)
            ModuleCount::lock();
        else
            ModuleCount::unlock();
        return S_OK;
    }

private:
    const THandlerSlot& slot_;
};

} // namespace

void InitializeLibrary()
{
    std::lock_guard lock(g_initMutex);
    if (g_initialized)
        return;
    CreateShellExtDataModule();
    g_initialized = true;
}

void FinalizeLibrary()
{
    std::lock_guard lock(g_initMutex);
    FreeShellExtDataModule();
    g_initialized = false;
}

QStringList ContextMenuClassKeys()
{
    // "*" holds every file, with an extension or without; the file manager
    // asks "Directory" for a folder, whose menu offers the package and the
    // duplicate search.
    return {QStringLiteral(".pdf"), QStringLiteral("*"), QStringLiteral("Directory")};
}

bool LibraryInitialized()
{
    std::lock_guard lock(g_initMutex);
    return g_initialized;
}

HRESULT GetShellExtClassObject(REFCLSID clsid, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    try {
        InitializeLibrary();
        if (riid != IID_IClassFactory)
            return CLASS_E_CLASSNOTAVAILABLE;
        const THandlerSlot* slot = FindHandlerSlot(clsid);
        if (!slot || slot->Server != THandlerServer::Library)
            return CLASS_E_CLASSNOTAVAILABLE;
        const HRESULT hr = createInstance<TShellExtClassFactory>(riid, object, *slot);
        if (FAILED(hr))
            *object = nullptr;
        return hr;
    } catch (...) {
        *object = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
}

namespace {

// The handlers the ".pdf" class names under its ShellEx key.
std::optional<ShellHandlerKind> pdfHandlerKind(int index)
{
    if (index == hiDrop)
        return ShellHandlerKind::Drop;
    if (index == hiInfoTip)
        return ShellHandlerKind::InfoTip;
    return std::nullopt;
}

} // namespace

HRESULT RegisterHandlerClass(const THandlerSlot& slot, const QString& libraryPath)
{
    if (slot.Index == hiPreviewHandler)
        return RegisterPreviewHandler();
    if (slot.Index == hiThumbnail)
        return RegisterThumbnailHandler(libraryPath);
    if (slot.Server != THandlerServer::Library || libraryPath.isEmpty())
        return E_FAIL;
    const QString description = QString::fromUtf8(slot.Description);
    if (FAILED(registerInprocServer(slot.Clsid, description, libraryPath, QString::fromLatin1(slot.ThreadingModel),
                                    LibraryRegistryView))
        || FAILED(approveShellExtension(slot.Clsid, description, LibraryRegistryView)))
        return E_FAIL;
    if (slot.Index == hiContextMenu)
        for (const QString& classKey : ContextMenuClassKeys())
            if (FAILED(registerShellHandler(classKey, ShellHandlerKind::ContextMenu, QLatin1String(ContextMenuHandlerName),
                                            slot.Clsid, LibraryRegistryView)))
                return E_FAIL;
    if (slot.Index == hiPropertySheet
        && FAILED(registerShellHandler(QStringLiteral(".pdf"), ShellHandlerKind::PropertySheet,
                                       QLatin1String(PropertySheetHandlerName), slot.Clsid, LibraryRegistryView)))
        return E_FAIL;
    if (const auto kind = pdfHandlerKind(slot.Index);
        kind && FAILED(registerShellHandler(QStringLiteral(".pdf"), *kind, QString(), slot.Clsid, LibraryRegistryView)))
        return E_FAIL;
    if (slot.Index == hiPropertyHandler) {
        // The file manager then leaves saving to the handler, which writes
        // through a copy of its own.
        auto k = RegKey::open(RootKey::ClassesRoot, clsidKey(slot.Clsid), false, true, LibraryRegistryView);
        if (!k || !k->writeDWord(QStringLiteral("ManualSafeSave"), 1))
            return E_FAIL;
        k.reset();
        if (FAILED(registerPropertyHandler(QStringLiteral(".pdf"), slot.Clsid, LibraryRegistryView)))
            return E_FAIL;
    }
    return S_OK;
}

HRESULT UnregisterHandlerClass(const THandlerSlot& slot, const QString& libraryPath)
{
    if (slot.Index == hiPreviewHandler)
        return UnregisterPreviewHandler();
    if (slot.Index == hiThumbnail)
        return UnregisterThumbnailHandler(libraryPath);
    if (slot.Server != THandlerServer::Library)
        return S_OK;
    const HRESULT hr = unregisterInprocServerOf(slot.Clsid, libraryPath, LibraryRegistryView);
    if (FAILED(hr))
        return E_FAIL;
    // The associations go with the class; a class another copy registered keeps them.
    if (hr == S_OK && slot.Index == hiContextMenu)
        for (const QString& classKey : ContextMenuClassKeys())
            if (FAILED(unregisterShellHandler(classKey, ShellHandlerKind::ContextMenu,
                                              QLatin1String(ContextMenuHandlerName), slot.Clsid, LibraryRegistryView)))
                return E_FAIL;
    // ".pdf" is seen from both views: the sheet entry, which the 64-bit
    // library writes too, stays while its class is registered in either.
    if (hr == S_OK && slot.Index == hiPropertySheet && !classKeyInAnyView(slot.Clsid)
        && FAILED(unregisterShellHandler(QStringLiteral(".pdf"), ShellHandlerKind::PropertySheet,
                                         QLatin1String(PropertySheetHandlerName), slot.Clsid, LibraryRegistryView)))
        return E_FAIL;
    // ".pdf" is seen from both views: the infotip entry, which the 64-bit
    // library writes too, stays while its class needs it.
    if (const auto kind = pdfHandlerKind(slot.Index);
        hr == S_OK && kind && (slot.Index != hiInfoTip || !classKeyInAnyView(slot.Clsid))
        && FAILED(unregisterShellHandler(QStringLiteral(".pdf"), *kind, QString(), slot.Clsid, LibraryRegistryView)))
        return E_FAIL;
    if (hr == S_OK && slot.Index == hiFilter && FAILED(RemoveFilterPersistentHandler()))
        return E_FAIL;
    if (hr == S_OK && slot.Index == hiPropertyHandler
        && FAILED(unregisterPropertyHandler(QStringLiteral(".pdf"), slot.Clsid, LibraryRegistryView)))
        return E_FAIL;
    return S_OK;
}

} // namespace tessivo

/*
 * Serves the metadata columns as a COM class and writes or removes that class's registry entries.
 * The factory sets up the library before it makes a handler, and the handler takes its columns
 * from the data module's configuration, creating the module on first need. Registration and
 * removal work in this library's registry view, but removal looks at both views before it touches
 * the shared folder entry.
 */
#include "shellext32/ColumnHandler.h"

#include "shellext32/LibraryEntry.h"
#include "shellext32/ShellHandlers.h"

#include "shell/props/MetadataColumnProvider.h"
#include "core/ui/Translator.h"
#include "platform/com/Module.h"
#include "platform/com/Registration.h"

#include <shared_mutex>

namespace tessivo {

namespace {

using namespace platform;

// The columns over the data module's configuration, titles in the library's
// language.
class TEasyColumnHandler final : public TMetadataColumnProvider {
public:
    TEasyColumnHandler() : TMetadataColumnProvider(CLSID_EasyColumnHandler) {}

protected:
    TColumnFields ColumnFields() const override
    {
        if (!ShellExtDataModule())
            CreateShellExtDataModule();
        // Asked for again after the creation, since the module or its configuration may still be
        // absent; the handler then offers no fields.
        const auto module = ShellExtDataModule();
        const auto config = module ? module->Config() : nullptr;
        if (!config)
            return {};
        // The Fields pointer belongs to the configuration, so the two are handed over together.
        return {config, config->Fields.get(), config->CustomCount};
    }

    QString TranslateTitle(const QString& title) const override
    {
        // A shared lock lets several lookups run at once, but none while another thread holds the
        // lock exclusively.
        std::shared_lock lock(LibraryTranslatorLock());
        return Translator().Lookup(title, QString(), QString());
    }

private:
    // Private, so a handler can't be put on the stack or deleted directly through this type.
    ~TEasyColumnHandler() override = default;
};

} // namespace

HRESULT CreateColumnHandlerFactory(REFIID riid, void** object)
{
    try {
        // Runs before the factory exists. An exception here or below must not cross the COM
        // boundary, so it becomes a failure code with a null object.
        InitializeLibrary();
        return com::makeFactory<TEasyColumnHandler>(riid, object);
    } catch (...) {
        if (object)
            *object = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
}

HRESULT RegisterColumnHandlerClass(const QString& libraryPath)
{
    const QString description = QString::fromLatin1(ColumnHandlerDescription);
    if (FAILED(com::registerInprocServer(CLSID_EasyColumnHandler, description, libraryPath, QStringLiteral("Apartment"),
                                         LibraryRegistryView))
        || FAILED(com::approveShellExtension(CLSID_EasyColumnHandler, description, LibraryRegistryView)))
        return E_FAIL;
    // The folder's entry is seen from both views: the other library's entry
    // for the same class stays as it wrote it.
    if (!RegKey::exists(RootKey::ClassesRoot,
                        com::kColumnHandlersKey + QLatin1Char('\\') + guidToString(CLSID_EasyColumnHandler),
                        LibraryRegistryView)
        && FAILED(com::registerColumnHandler(CLSID_EasyColumnHandler, description, LibraryRegistryView)))
        return E_FAIL;
    return S_OK;
}

HRESULT UnregisterColumnHandlerClass(const QString& libraryPath)
{
    // The class goes first: the check of both views below would otherwise still find this
    // library's own key and keep the folder's entry. Success codes other than S_OK leave that
    // entry alone too.
    const HRESULT hr = com::unregisterInprocServerOf(CLSID_EasyColumnHandler, libraryPath, LibraryRegistryView);
    if (FAILED(hr))
        return E_FAIL;
    // Both libraries serve this class id: the folder's entry stays while
    // either view still registers it.
    if (hr == S_OK && !com::classKeyInAnyView(CLSID_EasyColumnHandler)
        && FAILED(com::unregisterColumnHandler(CLSID_EasyColumnHandler, LibraryRegistryView)))
        return E_FAIL;
    return S_OK;
}

} // namespace tessivo

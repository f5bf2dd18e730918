#include "shellext32/PropertyHandler.h"

#include "shellext32/ShellHandlers.h"

#include "platform/system/IndexerHost.h"

namespace tessivo {

struct TEasyPropertyStoreHandler::Settings {
    TPropertyHandlerOpt Options;
    TFeatureSet Features = 0;
    bool LocalSystem = false;

    // From the configuration in force; read anew where the data module is gone.
    static Settings current()
    {
        Settings s;
        s.LocalSystem = platform::IsIndexerHost();
        if (const auto module = ShellExtDataModule(); module && module->Config()) {
            const auto config = module->Config();
            s.Options.KeepModifiedDate = config->KeepModifiedDate;
            s.Options.CacheMetadata = config->CacheMetadata;
            s.Features = config->Features;
        } else {
            LoadPropertyHandlerSettings(s.Options);
            s.Features = LoadFeaturesState();
        }
        return s;
    }
};

TEasyPropertyStoreHandler::TEasyPropertyStoreHandler() : TEasyPropertyStoreHandler(Settings::current()) {}

// The store gets a field list of its own: its key table follows the
// definitions of this moment even when a reload replaces the module's.
// In the indexer's host only the machine's definitions count.
TEasyPropertyStoreHandler::TEasyPropertyStoreHandler(const Settings& s)
    : TPropertyStoreHandler(std::make_unique<TMetadataPropertyStore>(CreateMetadataFieldsList(s.LocalSystem),
                                                                     s.Features, s.Options, true),
                            s.LocalSystem || s.Options.CacheMetadata),
      m_keepModifiedDate(s.Options.KeepModifiedDate), m_needsFilename(s.Options.CacheMetadata && !s.LocalSystem)
{
}

HRESULT CreatePropertyStoreHandler(REFIID riid, void** object)
{
    return platform::com::createInstance<TEasyPropertyStoreHandler>(riid, object);
}

} // namespace tessivo

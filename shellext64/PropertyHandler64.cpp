#include "shellext64/PropertyHandler64.h"

#include "shellext64/ModuleStart.h"

namespace tessivo {

namespace {

std::unique_ptr<TMetadataPropertyStore> makeStore()
{
    TPropertyHandlerOpt settings;
    LoadPropertyHandlerSettings(settings);
    // In the indexer's host only the machine's definitions count.
    const bool machineOnly = IsLocalSystem();
    return std::make_unique<TMetadataPropertyStore>(CreateMetadataFieldsList(machineOnly), LoadFeaturesState(),
                                                    settings, true);
}

} // namespace

// The indexer's host never hands over a path: its streams are taken.
TPDFTVPropertyHandler::TPDFTVPropertyHandler() : TPropertyStoreHandler(makeStore(), IsLocalSystem()) {}

HRESULT CreateTVPropertyHandler(REFCLSID, REFIID riid, void** object)
{
    return platform::com::createInstance<TPDFTVPropertyHandler>(riid, object);
}

} // namespace tessivo

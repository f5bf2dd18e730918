#include "shellext64/PropertyHandler64.h"

#include "platform/propsys/PropVariant.h"
#include "shellext64/ModuleStart.h"

namespace tessivo {

TPDFTVPropertyHandler::TPDFTVPropertyHandler()
{
    TPropertyHandlerOpt settings;
    LoadPropertyHandlerSettings(settings);
    // In the indexer's host only the machine's definitions count.
    const bool machineOnly = IsLocalSystem();
    m_store = std::make_unique<TMetadataPropertyStore>(CreateMetadataFieldsList(machineOnly), LoadFeaturesState(),
                                                       settings, true);
}

HRESULT TPDFTVPropertyHandler::Initialize(LPCWSTR filePath, DWORD mode)
{
    if (!filePath)
        return E_INVALIDARG;
    return m_store->InitializeWithFile(platform::fromWide(filePath), mode);
}

HRESULT TPDFTVPropertyHandler::Initialize(IStream* stream, DWORD mode)
{
    return m_store->InitializeWithStream(stream, mode, IsLocalSystem());
}

HRESULT TPDFTVPropertyHandler::GetCount(DWORD* count) { return m_store->GetCount(count); }
HRESULT TPDFTVPropertyHandler::GetAt(DWORD index, PROPERTYKEY* key) { return m_store->GetAt(index, key); }
HRESULT TPDFTVPropertyHandler::GetValue(REFPROPERTYKEY key, PROPVARIANT* value)
{
    return m_store->GetValue(key, value);
}
HRESULT TPDFTVPropertyHandler::SetValue(REFPROPERTYKEY key, REFPROPVARIANT value)
{
    return m_store->SetValue(key, value);
}
HRESULT TPDFTVPropertyHandler::Commit() { return m_store->Commit(); }
HRESULT TPDFTVPropertyHandler::IsPropertyWritable(REFPROPERTYKEY key) { return m_store->IsPropertyWritable(key); }

HRESULT CreateTVPropertyHandler(REFCLSID, REFIID riid, void** object)
{
    return platform::com::createInstance<TPDFTVPropertyHandler>(riid, object);
}

} // namespace tessivo

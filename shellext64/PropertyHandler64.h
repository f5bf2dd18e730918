#pragma once
// TPDFTVPropertyHandler: the 64-bit library's property handler for ".pdf":
// the file manager's details, columns and property dialog read a document's
// information through it and write edited values back. The store of
// core/shell does the work; the handler adds the module's state (the
// indexer's host, the settings) and the COM shape.

#include "core/shell/props/MetadataPropertyStore.h"
#include "platform/com/Unknown.h"
#include "platform/shell/ShellInterfaces.h"

#include <memory>

namespace tessivo {

class TPDFTVPropertyHandler final
    : public platform::com::ComObject<IInitializeWithFile, IInitializeWithStream, IPropertyStore,
                                      IPropertyStoreCapabilities> {
public:
    TPDFTVPropertyHandler();

    HRESULT Initialize(LPCWSTR filePath, DWORD mode) override;
    HRESULT Initialize(IStream* stream, DWORD mode) override;
    HRESULT GetCount(DWORD* count) override;
    HRESULT GetAt(DWORD index, PROPERTYKEY* key) override;
    HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override;
    HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override;
    HRESULT Commit() override;
    HRESULT IsPropertyWritable(REFPROPERTYKEY key) override;

    const TMetadataPropertyStore& Store() const { return *m_store; }

private:
    ~TPDFTVPropertyHandler() override = default;
    std::unique_ptr<TMetadataPropertyStore> m_store;
};

HRESULT CreateTVPropertyHandler(REFCLSID clsid, REFIID riid, void** object);

} // namespace tessivo

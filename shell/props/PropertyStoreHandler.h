#pragma once
// The COM shape of a property handler over TMetadataPropertyStore: both shell
// libraries serve ".pdf" with it, so the file manager meets one store with
// the same keys, values and writability whichever library it loads. A
// library adds only how it reads its settings.

#include "shell/props/MetadataPropertyStore.h"
#include "platform/com/Unknown.h"
#include "platform/shell/ShellInterfaces.h"

#include <memory>

namespace tessivo {

class TPropertyStoreHandler
    : public platform::com::ComObject<IInitializeWithFile, IInitializeWithStream, IPropertyStore,
                                      IPropertyStoreCapabilities> {
public:
    HRESULT Initialize(LPCWSTR filePath, DWORD mode) override;
    HRESULT Initialize(IStream* stream, DWORD mode) override;
    HRESULT GetCount(DWORD* count) override;
    HRESULT GetAt(DWORD index, PROPERTYKEY* key) override;
    HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override;
    HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override;
    HRESULT Commit() override;
    HRESULT IsPropertyWritable(REFPROPERTYKEY key) override;

    const TMetadataPropertyStore& Store() const { return *m_store; }

protected:
    // acceptWritableStream: a stream open for writing is taken even with
    // "KeepModifiedDate" on (the store then keeps the time itself); else the
    // caller is sent to the path, through which the time is kept.
    TPropertyStoreHandler(std::unique_ptr<TMetadataPropertyStore> store, bool acceptWritableStream);
    ~TPropertyStoreHandler() override;

private:
    std::unique_ptr<TMetadataPropertyStore> m_store;
    bool m_acceptWritableStream = false;
};

} // namespace tessivo

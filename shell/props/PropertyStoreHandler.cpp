/*
 * A COM property handler that leaves all the work to the TMetadataPropertyStore it owns. One of
 * the two Initialize overloads binds the store to a path or a stream, and the other calls are
 * forwarded with the store's own HRESULT returned unchanged.
 */
#include "shell/props/PropertyStoreHandler.h"

#include "platform/propsys/PropVariant.h"

namespace tessivo {

// The store must not be null, because every forwarded call dereferences it without a check.
TPropertyStoreHandler::TPropertyStoreHandler(std::unique_ptr<TMetadataPropertyStore> store,
                                             bool acceptWritableStream)
    : m_store(std::move(store)), m_acceptWritableStream(acceptWritableStream)
{
}

TPropertyStoreHandler::~TPropertyStoreHandler() = default;

HRESULT TPropertyStoreHandler::Initialize(LPCWSTR filePath, DWORD mode)
{
    // A null path is turned away here, before it reaches the conversion to a QString.
    if (!filePath)
        return E_INVALIDARG;
    return m_store->InitializeWithFile(platform::fromWide(filePath), mode);
}

HRESULT TPropertyStoreHandler::Initialize(IStream* stream, DWORD mode)
{
    return m_store->InitializeWithStream(stream, mode, m_acceptWritableStream);
}

HRESULT TPropertyStoreHandler::GetCount(DWORD* count) { return m_store->GetCount(count); }
HRESULT TPropertyStoreHandler::GetAt(DWORD index, PROPERTYKEY* key) { return m_store->GetAt(index, key); }
HRESULT TPropertyStoreHandler::GetValue(REFPROPERTYKEY key, PROPVARIANT* value)
{
    return m_store->GetValue(key, value);
}
HRESULT TPropertyStoreHandler::SetValue(REFPROPERTYKEY key, REFPROPVARIANT value)
{
    return m_store->SetValue(key, value);
}
HRESULT TPropertyStoreHandler::Commit() { return m_store->Commit(); }
HRESULT TPropertyStoreHandler::IsPropertyWritable(REFPROPERTYKEY key) { return m_store->IsPropertyWritable(key); }

} // namespace tessivo

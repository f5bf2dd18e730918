#pragma once
// The client side of the thumbnail provider served on the session bus: a
// proxy with the provider's three interfaces, each call one bus call. A
// server that is gone answers RPC_E_DISCONNECTED. Nothing of the proxy
// outlives its calls but the object itself, so that a library linking it
// can be unloaded once its objects are gone.

#include "platform/com/ComPtr.h"
#include "platform/com/Unknown.h"

#include <QString>

namespace tessivo::shellsvc {

// Creates a provider on the service and a proxy for riid. Failures:
// RPC_E_DISCONNECTED (no bus, or the service cannot be reached), the
// service's own HRESULT, E_NOINTERFACE.
HRESULT CreateThumbnailProviderProxy(const QString& dbusName, REFIID riid, void** object);

// A shell library's handler forwarding to the provider: the provider asked
// for T, then T's call; fallback without a provider or without T.
template <class T, class F>
HRESULT ForwardToProvider(const platform::com::ComPtr<IUnknown>& provider, HRESULT fallback, F&& call)
{
    if (!provider)
        return fallback;
    platform::com::ComPtr<T> iface = provider.as<T>();
    if (!iface)
        return fallback;
    return call(iface.get());
}

// Makes CreateComObject reach the service for the provider's class (any
// interface, IUnknown included) and for IThumbnailProvider, when a class's
// LocalServer32 carries "DBusName".
void RegisterThumbnailProviderProxy();

} // namespace tessivo::shellsvc

#pragma once
// The client side of the preview handler served on the session bus: a proxy
// object with the handler's interfaces, each call one bus call. It keeps the
// site itself (the server never calls a client back) and passes Tab keys to
// the site's frame when the server says they are for it.

#include "platform/com/Unknown.h"

#include <QString>

namespace tessivo::shellsvc {

// Creates an instance on the service and a proxy for riid. Failures:
// RPC_E_DISCONNECTED (no bus, or the service cannot be reached), the
// service's own HRESULT, E_NOINTERFACE.
HRESULT CreatePreviewHandlerProxy(const QString& dbusName, REFIID riid, void** object);

// Makes CreateComObject reach the service for IPreviewHandler when a class's
// LocalServer32 carries "DBusName"; the other interfaces come from the proxy.
void RegisterPreviewHandlerProxy();

} // namespace tessivo::shellsvc

#pragma once
// The client side of the preview handler served on the session bus: a proxy
// object with the handler's interfaces, each call one bus call. It keeps the
// site itself (the server never calls a client back) and passes Tab keys to
// the site's frame when the server says they are for it.

#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"

#include <QString>

namespace tessivo::shellsvc {

// Creates an instance on the service and a proxy for riid. Failures:
// RPC_E_DISCONNECTED (no bus, or the service cannot be reached), the
// service's own HRESULT, E_NOINTERFACE.
HRESULT CreatePreviewHandlerProxy(const QString& dbusName, REFIID riid, void** object);

// The program's preview-handler class, served on the bus.
inline constexpr CLSID CLSID_PreviewHandlerServer = platform::guidLiteral("{62745A60-AEE6-4E5B-B2E2-74C8B5651D08}");

// Makes CreateComObject reach the service for the program's preview class
// (any interface) and, for any class whose LocalServer32 carries "DBusName",
// for IPreviewHandler; the other interfaces come from the proxy.
void RegisterPreviewHandlerProxy();

} // namespace tessivo::shellsvc

#pragma once
// The client side of classes served on the session bus, shared by their
// proxies. Names are passed in and copied on every call, and nothing is
// kept between calls, so that a library linking this code can be unloaded.

#include "platform/com/HResult.h"
#include "platform/shell/ShellInterfaces.h"

#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QVariant>

namespace tessivo::shellsvc {

// A bus error as an HRESULT: refused access, else a server that is gone.
HRESULT BusErrorResult(const QDBusMessage& reply);
// The first argument of a reply as an HRESULT (a bus error as above).
HRESULT BusResultOf(const QDBusMessage& reply);

// CreateInstance on the service's class factory; the new instance's path.
// RPC_E_DISCONNECTED without a bus or when the service cannot be reached
// (or started), else the factory's own answer.
HRESULT CreateBusInstance(const QString& dbusName, const QString& factoryPath, QString* instancePath);

// One blocking call of an instance, never activating a new server (a new
// server would not know the instance).
QDBusMessage CallBusInstance(const QString& dbusName, const QString& path, const QString& interfaceName,
                             const QString& method, const QList<QVariant>& args);

// The initialisation calls every proxy of a served class makes the same
// way: InitializeWithFile(s, u) and InitializeWithStream(h, s, u) of the
// instance's interface.
HRESULT InitializeWithFileOverBus(const QString& dbusName, const QString& path, const QString& interfaceName,
                                  LPCWSTR filePath, DWORD mode);
HRESULT InitializeWithStreamOverBus(const QString& dbusName, const QString& path, const QString& interfaceName,
                                    IStream* stream, DWORD mode);

// A descriptor that carries the stream to a server, and the stream's own
// name. A stream over a file gives a new read-only descriptor of that file;
// any other is copied into an unlinked temporary file. The stream's
// position is kept. -1 when the stream cannot be read.
int DescriptorForStream(IStream* stream, QString* name);

} // namespace tessivo::shellsvc

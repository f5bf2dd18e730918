#pragma once
// A stream that a client passed over the bus: a descriptor of a regular
// file opened for reading, read through a read-only stream that reports the
// name the client gave it.

#include "platform/com/ComPtr.h"
#include "platform/shell/ShellInterfaces.h"

#include <QString>

namespace tessivo::shellsvc {

// Longest path or stream name accepted from the bus, in UTF-8 bytes.
inline constexpr int kMaxBusPathBytes = 4096;

// A path or name without NUL and within kMaxBusPathBytes.
bool IsAcceptableBusPath(const QString& path);

// A descriptor the server may read as a file: a regular file opened for reading.
bool IsReadableRegularFile(int fd);

// A read-only stream over a copy of fd (the caller keeps fd), named name.
// E_INVALIDARG when fd is no readable regular file or the name is not
// acceptable; E_OUTOFMEMORY when no descriptor is left.
HRESULT CreateDescriptorStream(int fd, const QString& name, IStream** stream);

} // namespace tessivo::shellsvc

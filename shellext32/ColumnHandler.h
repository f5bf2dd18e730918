#pragma once
// The column handler of the 32-bit library (IColumnProvider, registered under
// "Folder\ShellEx\ColumnHandlers"): the metadata columns of core/shell's
// provider. It shares its class id with the 64-bit library's column handler,
// as every other handler does, so one folder entry serves both views.

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

#include <QString>

namespace tessivo {

inline constexpr CLSID CLSID_EasyColumnHandler = platform::guidLiteral("{E5876A86-6905-4F4E-8024-C5E5EFAE6E6F}");
inline constexpr const char* ColumnHandlerDescription = "PDF-Tessivo - Column Handler";

// The class factory of the column handler.
HRESULT CreateColumnHandlerFactory(REFIID riid, void** object);
HRESULT RegisterColumnHandlerClass(const QString& libraryPath);
HRESULT UnregisterColumnHandlerClass(const QString& libraryPath);

} // namespace tessivo

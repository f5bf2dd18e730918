#pragma once
// The column handler of the 32-bit library (IColumnProvider, registered under
// "Folder\ShellEx\ColumnHandlers"): title, author, pages, security, creator,
// producer, dates, version and the custom fields of PDF files, read once per
// file state and kept for the last ten files.

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

#include <QString>

namespace tessivo {

inline constexpr CLSID CLSID_EasyColumnHandler = platform::guidLiteral("{3B8C5A41-7E2D-4F6A-9C1B-5D0E8A7F2C63}");
inline constexpr const char* ColumnHandlerDescription = "PDF-Tessivo - Column Handler";

// The class factory of the column handler.
HRESULT CreateColumnHandlerFactory(REFIID riid, void** object);
HRESULT RegisterColumnHandlerClass(const QString& libraryPath);
HRESULT UnregisterColumnHandlerClass(const QString& libraryPath);

} // namespace tessivo

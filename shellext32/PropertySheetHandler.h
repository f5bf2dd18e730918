#pragma once
// The property-sheet handler of the 32-bit library: the metadata page for
// the PDF files of the selection, read-only while the "EditMetadata"
// feature is off.

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

#include <QStringList>

namespace tessivo {

// InitializeHandler: keeps the PDF files of the selection (no folders).
void PDFTessivoPropertySheetHandlerInitializeHandler(QStringList& files);
// QueryPropSheets: the handler's Tag (1 = read-only while EditMetadata is off).
int PDFTessivoPropertySheetHandlerTag();

HRESULT CreatePropertySheetHandler(REFIID riid, void** object);

} // namespace tessivo

#pragma once
// The infotip handler of the 32-bit library ({86E0ECED-...}): the tooltip of
// a PDF file, the one text of core/shell's BuildInfoTip under the data
// module's settings, field list and translator.

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

#include <QString>

namespace tessivo {

// The tip of fileName (flags as the shell passes them; none changes the
// text): empty when the data module cannot be made or nothing is chosen.
QString PDFTessivoQueryInfoHandlerQueryInfo(DWORD flags, const QString& fileName);

HRESULT CreateInfoTipHandler(REFIID riid, void** object);

} // namespace tessivo

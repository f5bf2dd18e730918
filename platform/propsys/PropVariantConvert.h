#pragma once
// The conversion tables behind PropVariantChangeType and PropVariantToString,
// with QString at their edges for the catalogue's own use.

#include "platform/propsys/PropVariant.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace tessivo::platform::propsys {

// The value as text (see PropVariantToString); S_OK or why not.
HRESULT valueToText(const PROPVARIANT& v, QString& text);
// The conversion of PropVariantChangeType into a fresh value (out is
// overwritten, not cleared).
HRESULT convertValue(const PROPVARIANT& source, VARTYPE type, PROPVARIANT& out);

// FILETIME and UTC date-times; nullopt outside what both can hold.
std::optional<QDateTime> fileTimeToDateTime(const FILETIME& ft);
std::optional<FILETIME> dateTimeToFileTime(const QDateTime& dt);

// The names "VT_LPWSTR", "VT_VECTOR|VT_LPWSTR"... and back (for the probe).
QString varTypeName(VARTYPE vt);
std::optional<VARTYPE> varTypeFromName(const QString& name);

} // namespace tessivo::platform::propsys

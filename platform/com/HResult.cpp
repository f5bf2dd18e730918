/*
 * Turns a result into hexadecimal text, upper-casing everything and then restoring the lower-case
 * prefix.
 */
#include "platform/com/HResult.h"

namespace tessivo::platform {

QString hresultText(HRESULT hr)
{
    return QStringLiteral("0x%1").arg(static_cast<std::uint32_t>(hr), 8, 16, QLatin1Char('0')).toUpper().replace(
        QLatin1String("0X"), QLatin1String("0x"));
}

} // namespace tessivo::platform

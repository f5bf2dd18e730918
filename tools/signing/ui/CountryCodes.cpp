/*
 * Splits the built-in country table at its CR LF ends, dropping empty lines.
 */
#include "tools/signing/ui/CountryCodes.h"

#include <QString>

namespace tessivo::signing {

QStringList ISO3166CountryLines()
{
    return QString::fromUtf8(ISO3166CountryCodes).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

} // namespace tessivo::signing

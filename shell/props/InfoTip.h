#pragma once
// The tooltip text of a PDF file: the chosen document-information lines, the
// custom fields, the first attachments, a summary of the security
// restrictions, the file's property-set fields, its size and dates. Both shell libraries' infotip
// handlers show it.

#include "core/config/ConfigurationMan.h"
#include "pdf/content/metadata/PDFMetadataField.h"

#include <QString>
#include <array>

namespace tessivo {

class TTranslator;

// The eight lines of the security block: caption and whether it is allowed,
// judged from P and R (bits counted from 0: bit 2 is printing).
struct TPermissionLine {
    const char* Caption;
    bool Allowed;
};
std::array<TPermissionLine, 8> PermissionLines(int32_t p, int32_t r);

// The text for fileName. Lines are caption ": " value CR LF; sections
// (document, property set, file) are joined by a line of 20 asterisks only
// between two that are not empty, so that a document that cannot be read
// still shows its file lines. No trailing line end and no NUL character.
QString BuildInfoTip(const QString& fileName, const TInfoTipOpt& settings, const TTranslator& translator,
                     const TPDFMetadataFieldsList& fields);

} // namespace tessivo

/*
 * Converts PDF text strings to and from QString, and answers how many information entries are in
 * use and which number a standard key has.
 */
#include "pdf/content/metadata/GetSetInfoTypes.h"

#include "core/text/Encodings.h"
#include "pdf/content/metadata/PDFMetadataField.h"

#include <algorithm>

namespace tessivo {

const std::array<const char*, StandardInfoKeyCount> StandardInfoKeys = {
    "Title", "Subject", "Author", "Keywords", "Creator", "Producer", "CreationDate", "ModDate", "VeskMark"};

PdfTextBytes PdfTextBytes::fromString(const QString& text)
{
    return PdfTextBytes(WideCharsToPDFTextString(text.constData(), text.size(), true));
}

QString PdfTextBytes::toString() const { return PDFTextStringToWide(bytes); }

int InfoFieldCount(int customCount)
{
    // Zero or less asks for the current count; 150 is cut to 100 below, giving 109.
    const int n = customCount > 0 ? customCount : CustomMetadataFieldsCount();
    // Callers size their loops by it over a record of 109 values.
    return StandardInfoKeyCount + std::min(n, MaxCustomMetadataFields);
}

bool FindStandardInfoKey(const QByteArray& key, int& index)
{
    for (int i = 0; i < StandardInfoKeyCount; ++i)
        if (key == StandardInfoKeys[size_t(i)]) {
            // "Author", at position 2 of the array, is reported as 3.
            index = i + 1;
            return true;
        }
    return false;
}

} // namespace tessivo

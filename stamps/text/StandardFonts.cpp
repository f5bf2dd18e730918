/*
 * Holds the fixed data of the standard PDF fonts and turns a font name or table index into a font
 * parameter. A caller looks a name up with StandardFontIndex and hands the index to
 * StandardFontParam, which copies the entry. The entry's MetricsIndex then leads to that font's
 * row in the metric and width tables. The default barcode block is made here too.
 */
#include "StampTextObject.h"

#include <cstring>

namespace tessivo::stamps {

// The last number is the 1-based metrics row, so Times-BoldItalic with 11 reads
// StandardFontMetrics[10]. Rows put bold italic before italic, unlike this table, so the index
// cannot be derived from the position.
const TStandardFont StandardFontTable[kStandardFontCount] = {
    {"Times-Roman", "Times New Roman", 0, 9},
    {"Times-Bold", "Times New Roman", 1, 10},
    {"Times-Italic", "Times New Roman", 2, 12},
    {"Times-BoldItalic", "Times New Roman", 3, 11},
    {"Helvetica", "Helvetica", 0, 1},
    {"Helvetica-Bold", "Helvetica", 1, 2},
    {"Helvetica-Oblique", "Helvetica", 2, 4},
    {"Helvetica-BoldOblique", "Helvetica", 3, 3},
    {"Courier", "Courier New", 0, 5},
    {"Courier-Bold", "Courier New", 1, 6},
    {"Courier-Oblique", "Courier New", 2, 8},
    {"Courier-BoldOblique", "Courier New", 3, 7},
    {"Symbol", "Symbol", 0, 13},
};

const int32_t StandardFontMetrics[14][6] = {
    {-166, -225, 1000, 931, 718, -207},  // Helvetica
    {-170, -228, 1003, 962, 718, -207},  // Helvetica-Bold
    {-174, -228, 1114, 962, 718, -207},  // Helvetica-BoldOblique
    {-170, -225, 1116, 931, 718, -207},  // Helvetica-Oblique
    {-28, -250, 628, 805, 629, -157},    // Courier
    {-113, -250, 749, 801, 626, -142},   // Courier-Bold
    {-56, -250, 868, 801, 626, -142},    // Courier-BoldOblique
    {-28, -250, 742, 805, 629, -157},    // Courier-Oblique
    {-168, -218, 1000, 898, 683, -217},  // Times-Roman
    {-168, -218, 1000, 935, 676, -205},  // Times-Bold
    {-200, -218, 996, 921, 699, -205},   // Times-BoldItalic
    {-169, -217, 1010, 883, 683, -205},  // Times-Italic
    {-180, -293, 1090, 1010, 699, -205}, // Symbol
    {-180, -293, 1090, 1010, 699, -205}, // no font
};

const uint16_t StandardFontWidths[14][256] = {
#include "StandardFontWidths.inc"
};

// The match is exact and case-sensitive.
int StandardFontIndex(const QByteArray& pdfName)
{
    for (int i = 0; i < kStandardFontCount; ++i)
        if (pdfName == StandardFontTable[i].PDFName)
            return i;
    return -1;
}

TFontParam StandardFontParam(int index, int32_t color, int32_t size)
{
    // An index out of range, including the -1 of StandardFontIndex, falls back to entry 0,
    // Times-Roman.
    const TStandardFont& f = StandardFontTable[index >= 0 && index < kStandardFontCount ? index : 0];
    TFontParam p;
    p.PDFName = f.PDFName;
    p.WindowsName = f.WindowsName;
    p.Style = f.Style;
    p.MetricsIndex = f.MetricsIndex;
    p.Color = color;
    p.Size = size;
    return p;
}

TStampBarcodeBlock DefaultBarcodeSettings()
{
    // Code 128, 50 points high, modules of one point, black on white,
    // transparent, no text, libzint's option defaults, empty boxes.
    return TStampBarcodeSettings().ToBlock();
}

} // namespace tessivo::stamps

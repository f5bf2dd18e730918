#pragma once
// Constant tables of text extraction: glyph names to Unicode, the six base
// encodings of simple fonts, WinAnsiEncoding to Unicode, and the widths of
// the 14 standard fonts with the names other producers give them. The data
// is generated (scripts/gen-font-tables.py) into FontTablesData.cpp.

#include <QByteArray>
#include <cstdint>

namespace tessivo::pdf::textextract {

struct TGlyphNameRow {
    const char* Name;
    uint16_t Code;
};

struct TBuiltinFontWidth {
    const char* Name; // glyph name
    int32_t Width;    // thousandths of the text size
};

struct TStandardFontRow {
    const char* Name;
    const TBuiltinFontWidth* Widths; // sorted by the names' bytes
    int32_t Count;
};

struct TStdFontMapEntry {
    const char* Name;
    int32_t Index; // standard font number, from 1
};

// Base encodings as a font record's EncodingIndex numbers them.
enum TEncodingIndex : uint8_t {
    eiMacRoman = 0,
    eiMacExpert = 1,
    eiWinAnsi = 2,
    eiStandard = 3,
    eiSymbol = 4,
    eiZapfDingbats = 5,
};

// Standard font numbers of the two symbolic fonts.
constexpr int32_t kSymbolFont = 13;
constexpr int32_t kZapfDingbatsFont = 14;

namespace tables {
extern const TGlyphNameRow kGlyphNames[];
extern const int32_t kGlyphNameCount;
// An empty name: no glyph at that code.
extern const char* const kEncodings[6][256];
extern const uint16_t kWinAnsiToUnicode[256];
extern const TStandardFontRow kStandardFonts[14];
extern const TStdFontMapEntry kFontAliases[];
extern const int32_t kFontAliasCount;
} // namespace tables

// The Unicode value of a glyph name (exact, case-sensitive); 0 for a name
// the table does not hold.
uint16_t GlyphNameToUnicode(const QByteArray& name);
// The code point a glyph name stands for: the table's, else the "uniXXXX"
// and "uXXXX[XX]" forms that name a character by its value; 0 for none.
uint32_t GlyphNameToCodePoint(const QByteArray& name);
// True when name is one of the 14 standard fonts or an alias of one; an
// alias is replaced by the standard font's name. index: its number from 1.
bool FindStandardFont(QByteArray& name, int32_t& index);
// The width of a glyph in standard font fontIndex (1..14) in thousandths;
// 0 when the name is empty or the font has no such glyph.
int32_t GetBuiltinWidth(const QByteArray& glyphName, int32_t fontIndex);
// The glyph name of code in base encoding index (0..5); empty for none.
QByteArray EncodingGlyphName(int32_t index, uint8_t code);

} // namespace tessivo::pdf::textextract

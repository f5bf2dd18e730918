/*
 * Answers lookups of glyph names, standard fonts, glyph widths and base encodings from constant
 * tables. Names, aliases and widths go through one binary search, so their rows must stay sorted
 * by strcmp order. A font number found by FindStandardFont is what GetBuiltinWidth takes. A miss
 * gives 0, an empty name or false.
 */
#include "pdf/content/textextract/FontTables.h"

#include <algorithm>
#include <cstring>

namespace tessivo::pdf::textextract {

namespace {

// Byte order, as the tables are sorted.
bool lessBytes(const char* a, const QByteArray& b)
{
    return std::strcmp(a, b.constData()) < 0;
}

template <typename Row>
const Row* findRow(const Row* rows, int32_t count, const QByteArray& name)
{
    // strcmp stops at a NUL, so a name containing one would be ordered by its front part alone.
    if (name.isEmpty() || name.contains('\0'))
        return nullptr;
    const Row* end = rows + count;
    const Row* it = std::lower_bound(rows, end, name,
                                     [](const Row& row, const QByteArray& key) { return lessBytes(row.Name, key); });
    // lower_bound yields the first row not below name, which may be a different name.
    if (it == end || name != it->Name)
        return nullptr;
    return it;
}

} // namespace

uint16_t GlyphNameToUnicode(const QByteArray& name)
{
    const TGlyphNameRow* row = findRow(tables::kGlyphNames, tables::kGlyphNameCount, name);
    return row ? row->Code : 0;
}

uint32_t GlyphNameToCodePoint(const QByteArray& name)
{
    if (const uint16_t u = GlyphNameToUnicode(name))
        return u;
    auto hexValue = [](const QByteArray& digits, uint32_t& v) {
        // toUInt alone would also take a sign, blanks or a 0x prefix.
        for (const char c : digits) {
            if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
                return false;
        }
        bool ok = false;
        v = digits.toUInt(&ok, 16);
        // Zero means no code point here, and surrogates are not characters.
        return ok && v > 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF);
    };
    uint32_t v = 0;
    if (name.size() == 7 && name.startsWith("uni") && hexValue(name.mid(3), v))
        return v;
    // Four to six digits: "u1F600" gives 0x1F600.
    if (name.size() >= 5 && name.size() <= 7 && name.startsWith('u') && hexValue(name.mid(1), v))
        return v;
    return 0;
}

bool FindStandardFont(QByteArray& name, int32_t& index)
{
    // A miss leaves index at 1 too, so only the return value tells them apart.
    index = 1;
    if (name.isEmpty())
        return false;
    if (const TStdFontMapEntry* alias = findRow(tables::kFontAliases, tables::kFontAliasCount, name)) {
        index = alias->Index;
        name = tables::kStandardFonts[index - 1].Name;
        return true;
    }
    // These rows are in font number order, not sorted by name, hence the linear scan.
    for (int32_t i = 0; i < 14; ++i) {
        if (name == tables::kStandardFonts[i].Name) {
            index = i + 1;
            return true;
        }
    }
    return false;
}

int32_t GetBuiltinWidth(const QByteArray& glyphName, int32_t fontIndex)
{
    if (fontIndex < 1 || fontIndex > 14)
        return 0;
    const TStandardFontRow& font = tables::kStandardFonts[fontIndex - 1];
    const TBuiltinFontWidth* row = findRow(font.Widths, font.Count, glyphName);
    return row ? row->Width : 0;
}

QByteArray EncodingGlyphName(int32_t index, uint8_t code)
{
    if (index < 0 || index > 5)
        return {};
    return QByteArray(tables::kEncodings[index][code]);
}

} // namespace tessivo::pdf::textextract

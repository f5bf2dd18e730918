// The encoding an embedded font program carries: a Type 1 program's clear
// text or a CFF program's encoding read from their bytes (as a damaged
// private part or charstrings do not hide them), else through FreeType;
// only the code-to-glyph-name table, never an outline.

#include "pdf/content/textextract/FontProgramTables.h"
#include "pdf/content/textextract/PDFFonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace tessivo::pdf::textextract {

namespace {

struct FreeTypeFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~FreeTypeFace()
    {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

QByteArray glyphName(FT_Face face, FT_UInt glyph)
{
    char buffer[128] = {};
    if (glyph == 0 || FT_Get_Glyph_Name(face, glyph, buffer, sizeof buffer) != 0)
        return {};
    const QByteArray name(buffer);
    return name == ".notdef" ? QByteArray() : name;
}

bool selectCharmap(FT_Face face, uint16_t platform, uint16_t encoding)
{
    for (FT_Int i = 0; i < face->num_charmaps; ++i) {
        FT_CharMap map = face->charmaps[i];
        if (map->platform_id == platform && map->encoding_id == encoding)
            return FT_Set_Charmap(face, map) == 0;
    }
    return false;
}

} // namespace

bool ReadProgramEncoding(const QByteArray& program, std::array<QByteArray, 256>& names, int64_t maxBytes)
{
    names.fill(QByteArray());
    if (program.isEmpty() || program.size() > maxBytes)
        return false;
    if (ReadType1Encoding(program, names))
        return true;
    if (TCffGlyphs cff; ReadCffGlyphs(program, cff) && cff.HasEncoding) {
        bool any = false;
        for (int c = 0; c < 256; ++c) {
            names[size_t(c)] = cff.Encoding[size_t(c)];
            any = any || !names[size_t(c)].isEmpty();
        }
        if (any)
            return true;
    }
    names.fill(QByteArray());
    FreeTypeFace ft;
    if (FT_Init_FreeType(&ft.library) != 0)
        return false;
    if (FT_New_Memory_Face(ft.library, reinterpret_cast<const FT_Byte*>(program.constData()), FT_Long(program.size()),
                           0, &ft.face) != 0)
        return false;
    FT_Face face = ft.face;
    if (!FT_HAS_GLYPH_NAMES(face))
        return false;
    bool any = false;
    // A Type 1 or CFF program's own encoding, else its standard one.
    if (FT_Select_Charmap(face, FT_ENCODING_ADOBE_CUSTOM) == 0 ||
        FT_Select_Charmap(face, FT_ENCODING_ADOBE_STANDARD) == 0 ||
        FT_Select_Charmap(face, FT_ENCODING_ADOBE_EXPERT) == 0) {
        for (int c = 0; c < 256; ++c) {
            names[size_t(c)] = glyphName(face, FT_Get_Char_Index(face, FT_ULong(c)));
            any = any || !names[size_t(c)].isEmpty();
        }
        return any;
    }
    // A symbolic TrueType program: the (3,0) cmap, whose codes sit at
    // F000 and up or at the code itself, else the (1,0) one.
    if (selectCharmap(face, 3, 0)) {
        for (int c = 0; c < 256; ++c) {
            FT_UInt glyph = FT_Get_Char_Index(face, FT_ULong(0xF000 + c));
            if (glyph == 0)
                glyph = FT_Get_Char_Index(face, FT_ULong(c));
            names[size_t(c)] = glyphName(face, glyph);
            any = any || !names[size_t(c)].isEmpty();
        }
        return any;
    }
    if (selectCharmap(face, 1, 0)) {
        for (int c = 0; c < 256; ++c) {
            names[size_t(c)] = glyphName(face, FT_Get_Char_Index(face, FT_ULong(c)));
            any = any || !names[size_t(c)].isEmpty();
        }
    }
    return any;
}

} // namespace tessivo::pdf::textextract

// The constant tables: glyph names, standard fonts and aliases, built-in
// widths and the base encodings.

#include "pdf/content/textextract/FontTables.h"

#include <gtest/gtest.h>

using namespace tessivo::pdf::textextract;

// The lookup takes the exact name, case included, and returns 0 for a name it lacks, so "A" gives
// 0x41 while "ALPHA" and the empty name give 0. Some rows pin values that are easy to "correct" by
// mistake: "Delta", "Omega" and "mu" give the increment, ohm and micro signs, not the Greek
// letters, and "Asmall" folds to plain 0x41 while "Jsmall" stays in the private use area at
// 0xF76A.
TEST(FontTables, GlyphNamesMapToTheirUnicodeValues)
{
    const struct {
        const char* name;
        uint16_t code;
    } cases[] = {
        {"!", 0x21},         {"zeta", 0x3B6},         {"{", 0x7B},           {"Asmall", 0x41},
        {"A", 0x41},         {"a", 0x61},             {"afii10066", 0x431},  {"Euro", 0x20AC},
        {"ff", 0xFB00},      {"minus", 0x2212},       {"quotedbl", 0x22},    {"trademark", 0x2122},
        {"Delta", 0x2206},   {"Omega", 0x2126},       {"mu", 0xB5},          {"space", 0x20},
        {"hyphen", 0x2D},    {"fraction", 0x2044},    {"Tcommaaccent", 0x162}, {"Ydieresissmall", 0x178},
        {"Jsmall", 0xF76A},  {"ampersandsmall", 0xF726}, {"Acutesmall", 0xF6C9}, {"exclamdownsmall", 0xA1},
        {"zerooldstyle", 0xF730}, {"dotlessj", 0xF6BE}, {"~", 0x7E},         {"quoteright", 0x2019},
        {"nosuchglyph", 0},  {"", 0},                 {"ALPHA", 0},          {"apple", 0},
        {"\"", 0},           {"\\", 0},               {"[", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GlyphNameToUnicode(c.name), c.code) << c.name;
}

// A new entry must go in at its byte position, not its alphabetical one: upper case sorts before
// lower case, so "Z" comes before "a". The comparison is strict, so a name entered twice fails as
// well.
TEST(FontTables, GlyphTableIsSortedByBytesForItsSearch)
{
    for (int32_t i = 1; i < tables::kGlyphNameCount; ++i)
        ASSERT_LT(QByteArray(tables::kGlyphNames[i - 1].Name), QByteArray(tables::kGlyphNames[i].Name)) << i;
    // The aliases are held to the same strict byte order as the glyph names.
    for (int32_t i = 1; i < tables::kFontAliasCount; ++i)
        ASSERT_LT(QByteArray(tables::kFontAliases[i - 1].Name), QByteArray(tables::kFontAliases[i].Name)) << i;
    EXPECT_EQ(tables::kFontAliasCount, 49);
    // Every name of the table is found by the lookup.
    for (int32_t i = 0; i < tables::kGlyphNameCount; ++i)
        ASSERT_EQ(GlyphNameToUnicode(tables::kGlyphNames[i].Name), tables::kGlyphNames[i].Code);
}

// FindStandardFont works on its name argument in place: a match rewrites it to the standard name
// and sets the font's number, counted from 1, so "Arial,Bold" becomes "Helvetica-Bold" with 2. A
// miss leaves the name as it was and gives 1, which is also Helvetica's number, so only the return
// value tells the two apart. Case counts, and a subset prefix such as "ABCDEF+" is not stripped.
TEST(FontTables, StandardFontsAndAliases)
{
    const struct {
        const char* name;
        bool found;
        int32_t index;
        const char* becomes;
    } cases[] = {
        {"Arial,Bold", true, 2, "Helvetica-Bold"},
        {"TimesNewRomanPSMT", true, 9, "Times-Roman"},
        {"Times-Roman", true, 9, "Times-Roman"},
        {"ArialMT", true, 1, "Helvetica"},
        {"CourierNewPS-BoldItalicMT", true, 7, "Courier-BoldOblique"},
        {"Symbol,Italic", true, 13, "Symbol"},
        {"ZapfDingbats", true, 14, "ZapfDingbats"},
        {"Helvetica-BoldItalic", true, 3, "Helvetica-BoldOblique"},
        {"helvetica", false, 1, "helvetica"},
        {"ABCDEF+Helvetica", false, 1, "ABCDEF+Helvetica"},
        {"", false, 1, ""},
    };
    for (const auto& c : cases) {
        QByteArray name = c.name;
        // No row expects -5, so a call that left the index unset would fail, on a miss too.
        int32_t index = -5;
        EXPECT_EQ(FindStandardFont(name, index), c.found) << c.name;
        EXPECT_EQ(index, c.index) << c.name;
        EXPECT_EQ(name, QByteArray(c.becomes)) << c.name;
    }
}

// Fonts are numbered 1 to 14 here. A number outside that range, or a glyph the font lacks, gives
// width 0: "a1" is 974 in font 14 but 0 in font 1.
TEST(FontTables, BuiltinWidths)
{
    const struct {
        const char* glyph;
        int32_t font;
        int32_t width;
    } cases[] = {
        {"A", 1, 667},        {"braceleft", 5, 600}, {"zero", 9, 500},   {"space", 1, 278}, {"a", 1, 556},
        {"A", 2, 722},        {"space", 9, 250},     {"a", 9, 444},      {"a1", 14, 974},   {"space", 14, 278},
        {"Alpha", 13, 722},   {"Scommaaccent", 1, 667}, {"Aogonek", 5, 600}, {"", 1, 0},     {"nosuch", 1, 0},
        {"A", 0, 0},          {"A", 15, 0},          {"a1", 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetBuiltinWidth(c.glyph, c.font), c.width) << c.glyph << " in font " << c.font;
    // This array and kStandardFonts count from 0, so font 13 is entry 12, with 190 widths.
    const int32_t counts[14] = {315, 315, 315, 315, 315, 315, 315, 315, 315, 315, 315, 315, 190, 202};
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(tables::kStandardFonts[i].Count, counts[i]) << tables::kStandardFonts[i].Name;
        for (int32_t k = 1; k < tables::kStandardFonts[i].Count; ++k)
            ASSERT_LT(QByteArray(tables::kStandardFonts[i].Widths[k - 1].Name),
                      QByteArray(tables::kStandardFonts[i].Widths[k].Name));
    }
    // Fonts 5 to 8 are the Courier faces, which are fixed pitch: every glyph is 600 wide.
    for (int font = 5; font <= 8; ++font)
        for (int32_t k = 0; k < tables::kStandardFonts[font - 1].Count; ++k)
            ASSERT_EQ(tables::kStandardFonts[font - 1].Widths[k].Width, 600);
}

TEST(FontTables, Encodings)
{
    // Codes with a name in each encoding, by encoding index. A name used for several codes counts
    // each time. The 224 at index 2 means that every code from 32 to 255 is named, since none
    // below 32 may be.
    const int named[6] = {223, 165, 224, 149, 188, 188};
    for (int e = 0; e < 6; ++e) {
        int n = 0;
        for (int c = 0; c < 256; ++c) {
            if (!EncodingGlyphName(e, uint8_t(c)).isEmpty()) {
                ++n;
                EXPECT_GE(c, 32) << "encoding " << e;
            }
        }
        EXPECT_EQ(n, named[e]) << "encoding " << e;
    }
    // The same code can differ by encoding: 0x60 is "grave" in WinAnsi but "quoteleft" in
    // Standard. An encoding index out of range, such as 6 or -1, gives an empty name.
    const struct {
        int encoding;
        uint8_t code;
        const char* name;
    } rows[] = {
        {eiWinAnsi, 0x7F, "bullet"}, {eiWinAnsi, 0x81, "bullet"}, {eiWinAnsi, 0x9D, "bullet"},
        {eiWinAnsi, 0xA0, "space"},  {eiWinAnsi, 0xAD, "hyphen"}, {eiWinAnsi, 0x92, "quoteright"},
        {eiMacRoman, 0xCA, "space"}, {eiMacRoman, 0xDB, "currency"}, {eiMacRoman, 0xF0, "apple"},
        {eiMacRoman, 0x60, "grave"}, {eiWinAnsi, 0x60, "grave"}, {eiStandard, 0x60, "quoteleft"},
        {eiStandard, 0x27, "quoteright"}, {eiSymbol, 0xA0, ""}, {eiSymbol, 0xF0, ""}, {eiSymbol, 0x41, "Alpha"},
        {eiZapfDingbats, 0x80, ""}, {eiZapfDingbats, 0xA0, ""}, {eiZapfDingbats, 0x21, "a1"},
        {eiStandard, 0x1F, ""}, {6, 0x41, ""}, {-1, 0x41, ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(EncodingGlyphName(r.encoding, r.code), QByteArray(r.name)) << r.encoding << " " << int(r.code);
}

// This table goes straight from code to character and does not always agree with the glyph names:
// 0xB5 gives Greek mu, 0x3BC, while the name "mu" gives 0xB5.
TEST(FontTables, WinAnsiToUnicode)
{
    const struct {
        uint8_t code;
        uint16_t unicode;
    } rows[] = {{0x01, 0}, {0x1F, 0}, {0x41, 0x41}, {0x80, 0x20AC}, {0x7F, 0x2022}, {0x81, 0x2022},
                {0x8D, 0x2022}, {0x8F, 0x2022}, {0x90, 0x2022}, {0x9D, 0x2022}, {0xA0, 0x20}, {0xAD, 0x2D},
                {0xB5, 0x3BC}, {0x92, 0x2019}, {0xFF, 0xFF}};
    for (const auto& r : rows)
        EXPECT_EQ(tables::kWinAnsiToUnicode[r.code], r.unicode) << int(r.code);
}

// Simple fonts read from their dictionaries: base encodings, differences,
// widths from /Widths or the built-in metrics, Type 3 and composite fonts.

#include "pdf/content/textextract/PDFFonts.h"

#include <gtest/gtest.h>

using namespace tessivo::pdf::textextract;
using tessivo::pdf::engine::TPDFObject;

namespace {

// The parse result is dereferenced at once, so the text of a case has to parse. No document stands
// behind it, which is why the cases write their entries directly instead of as references.
std::shared_ptr<TPDFFontStruct> font(const QByteArray& dict)
{
    return ReadSimpleFont(*TPDFObject::CreateFromText(dict));
}

} // namespace

TEST(SimpleFont, CodesToUnicode)
{
    // The encoding indices expected here are 0 for MacRoman, 2 for WinAnsi, 3 for Standard, 4 for
    // Symbol and 5 for ZapfDingbats. Several codes are ones on which encodings disagree: 0x27 is
    // the curly quote U+2019 in Standard but the straight one in WinAnsi, so a wrong default shows
    // in the character too. An unknown /BaseEncoding also reports 0, yet its 0x41 shows a space,
    // not the A of MacRoman. The wrapping row starts at 321, and 321 - 256 = 65, so /Z lands on
    // 0x41.
    const struct {
        const char* what;
        QByteArray dict;
        uint8_t code;
        uint16_t unicode;
        uint8_t encodingIndex;
    } cases[] = {
        {"TrueType without encoding reads WinAnsi", "<< /Subtype /TrueType /BaseFont /Verdana >>", 0x92, 0x2019, 2},
        {"Type1 without encoding reads Standard", "<< /Subtype /Type1 /BaseFont /Palatino >>", 0x27, 0x2019, 3},
        {"standard font without encoding reads Standard", "<< /Subtype /Type1 /BaseFont /Helvetica >>", 0x27,
         0x2019, 3},
        {"Symbol reads its own encoding", "<< /Subtype /Type1 /BaseFont /Symbol >>", 0x61, 0x3B1, 4},
        // The dingbats' glyph names (a1, a2, ...) are no names of the glyph list.
        {"ZapfDingbats reads its own encoding", "<< /Subtype /Type1 /BaseFont /ZapfDingbats >>", 0x21, 0x20, 5},
        {"an alias of Symbol", "<< /Subtype /TrueType /BaseFont /Symbol,Bold >>", 0x61, 0x3B1, 4},
        {"named base encoding", "<< /Subtype /Type1 /BaseFont /X /Encoding /MacRomanEncoding >>", 0xD5, 0x2019, 0},
        {"differences over a base",
         "<< /Subtype /Type1 /BaseFont /X /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [24 /a /b] >> >>",
         24, 0x61, 2},
        {"the next code of the differences",
         "<< /Subtype /Type1 /BaseFont /X /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [24 /a /b] >> >>",
         25, 0x62, 2},
        {"the base stays where no difference names a code",
         "<< /Subtype /Type1 /BaseFont /X /Encoding << /BaseEncoding /WinAnsiEncoding /Differences [24 /a /b] >> >>",
         0x41, 0x41, 2},
        {"differences without a base over the font's default",
         "<< /Subtype /TrueType /BaseFont /X /Encoding << /Differences [65 /B] >> >>", 0x41, 0x42, 2},
        {"an unknown base name gives only the differences",
         "<< /Subtype /Type1 /BaseFont /X /Encoding << /BaseEncoding /Foo /Differences [66 /C] >> >>", 0x41, 0x20,
         0},
        {"a code past 255 wraps to its low byte",
         "<< /Subtype /Type1 /BaseFont /X /Encoding << /Differences [321 /Z] >> >>", 0x41, 0x5A, 3},
        {"an escaped glyph name", "<< /Subtype /Type1 /BaseFont /X /Encoding << /Differences [65 /#42] >> >>", 0x41,
         0x42, 3},
        {"a glyph name the table lacks shows a space",
         "<< /Subtype /Type1 /BaseFont /X /Encoding << /Differences [65 /g123] >> >>", 0x41, 0x20, 3},
        {"a code without a name shows a space", "<< /Subtype /Type1 /BaseFont /X >>", 0x05, 0x20, 3},
        {"a font without a subtype", "<< /BaseFont /Helvetica >>", 0x41, 0x41, 3},
    };
    for (const auto& c : cases) {
        const auto f = font(c.dict);
        EXPECT_EQ(f->Unicodes[c.code], c.unicode) << c.what;
        // The index names the base even when differences lie over it: [24 /a /b] over WinAnsi
        // still reports 2.
        EXPECT_EQ(f->EncodingIndex, c.encodingIndex) << c.what;
    }
}

TEST(SimpleFont, DifferencesStopAtTheLastCode)
{
    // Counting up from 254 puts /a on 254 and /b on 255; /c and /d would need 256 and 257 and are
    // dropped. Only the start number of a run wraps to its low byte, the counting after it does
    // not.
    const auto f = font("<< /Subtype /Type1 /BaseFont /X /Encoding << /Differences [254 /a /b /c /d] >> >>");
    EXPECT_EQ(f->Unicodes[254], 0x61);
    EXPECT_EQ(f->Unicodes[255], 0x62);
    // Standard encoding names nothing at code 0, so it shows a space. A 0x63 here would mean that
    // /c had wrapped round to the start.
    EXPECT_EQ(f->Unicodes[0], 0x20);
}

TEST(SimpleFont, AnsiCodesFindTheWinAnsiCodeOfEachCharacter)
{
    // MacRoman is used because its upper half differs from WinAnsi, so a plain copy of the code
    // would fail: 0xD5 has to go through U+2019 to reach 0x92.
    const auto f = font("<< /Subtype /Type1 /BaseFont /X /Encoding /MacRomanEncoding >>");
    EXPECT_EQ(f->AnsiCodes[0xD5], 0x92); // quoteright
    EXPECT_EQ(f->AnsiCodes[0x41], 0x41);
    EXPECT_EQ(f->AnsiCodes[0xAD], 32);   // notequal has no WinAnsi code
    EXPECT_EQ(f->AnsiCodes[0x05], 32);
}

TEST(SimpleFont, Widths)
{
    // Widths are kept as fractions of the font size, so a /Widths entry or a built-in metric of
    // 667 becomes 0.667. Type 3 fonts have no fixed thousandth: the entry is multiplied by the
    // matrix's horizontal scale, 50 * 0.01 = 0.5. A code that neither source covers gets
    // /MissingWidth, or 0 without one.
    const struct {
        const char* what;
        QByteArray dict;
        uint8_t code;
        double width;
    } cases[] = {
        {"ArialMT without widths takes Helvetica's", "<< /Subtype /TrueType /BaseFont /ArialMT >>", 0x41, 0.667},
        {"Courier without widths", "<< /Subtype /Type1 /BaseFont /Courier >>", 0x41, 0.6},
        {"a code the built-in encoding does not name", "<< /Subtype /Type1 /BaseFont /Helvetica >>", 0x05, 0},
        {"/Widths from FirstChar", "<< /Subtype /Type1 /BaseFont /X /FirstChar 65 /LastChar 66 /Widths [500 600] >>",
         0x42, 0.6},
        {"/Widths beyond LastChar are not read",
         "<< /Subtype /Type1 /BaseFont /X /FirstChar 65 /LastChar 65 /Widths [500 600] >>", 0x42, 0},
        {"MissingWidth outside the widths",
         "<< /Subtype /Type1 /BaseFont /X /FirstChar 65 /LastChar 65 /Widths [500] "
         "/FontDescriptor << /MissingWidth 250 >> >>",
         0x30, 0.25},
        {"a width that is no number stops the filling",
         "<< /Subtype /Type1 /BaseFont /X /FirstChar 65 /Widths [500 /x 700] >>", 0x43, 0},
        {"/Widths over the built-in metrics", "<< /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /Widths [100] >>",
         0x41, 0.1},
        {"Type 3 widths scale by the font matrix",
         "<< /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FirstChar 65 /Widths [50] >>", 0x41, 0.5},
    };
    for (const auto& c : cases) {
        const auto f = font(c.dict);
        EXPECT_NEAR(f->Widths[c.code], c.width, 1e-12) << c.what;
    }
}

TEST(SimpleFont, TypesAndTheManager)
{
    // MMType1 counts as Type 1. CIDFontType2 gives ftOther, just as a dictionary without a subtype
    // does.
    EXPECT_EQ(font("<< /Subtype /Type0 /BaseFont /X >>")->FontType, ftType0);
    EXPECT_EQ(font("<< /Subtype /MMType1 >>")->FontType, ftType1);
    EXPECT_EQ(font("<< /Subtype /Type1C >>")->FontType, ftType1C);
    EXPECT_EQ(font("<< /Subtype /CIDFontType2 >>")->FontType, ftOther);
    EXPECT_EQ(font("<< >>")->FontType, ftOther);

    // The last argument of LoadFont is the key under which a font's record is kept; the name is
    // only the way to find it for the current use.
    TPDFFontsManager fonts;
    fonts.LoadFont("F1", *TPDFObject::CreateFromText("<< /Subtype /Type1 /BaseFont /Helvetica >>"), 7);
    fonts.LoadFont("F2", *TPDFObject::CreateFromText("<< /Subtype /Type1 /BaseFont /Courier >>"), 8);
    // A font already read is reused under its key, whatever the dictionary.
    fonts.LoadFont("G1", *TPDFObject::CreateFromText("<< /Subtype /Type1 /BaseFont /Times-Roman >>"), 7);
    // Three names were loaded but only two keys, 7 and 8, so two records exist.
    EXPECT_EQ(fonts.Count(), 2);
    ASSERT_TRUE(fonts.FindFont("G1"));
    EXPECT_EQ(fonts.FindFont("G1")->BaseFont, "Helvetica");
    EXPECT_EQ(fonts.FindFont("F1"), fonts.FindFont("G1"));
    EXPECT_FALSE(fonts.FindFont("F9"));
    // ResetUsed forgets the names but keeps the records, so the next load under key 7 or 8 need
    // not read the font again.
    fonts.ResetUsed();
    EXPECT_FALSE(fonts.FindFont("F1"));
    EXPECT_EQ(fonts.Count(), 2);
    // Two calls must never give the same key, or the second font loaded with one would be taken
    // for the first.
    EXPECT_NE(fonts.NextDirectKey(), fonts.NextDirectKey());
    fonts.Clear();
    EXPECT_EQ(fonts.Count(), 0);
}

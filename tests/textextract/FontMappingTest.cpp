// Fonts mapped to Unicode by what they carry: composite fonts without a
// ToUnicode map read through their embedded program's tables (TrueType cmap
// and 'post' names, CFF charsets), a ToUnicode map over those tables,
// embedded CMaps cut by their code space, Type 3 glyph names; documents made
// by the tests, read by the probe beside pdftotext and mutool. The font
// programs come from tests/textextract/FixtureFonts.h.

#include "FixtureFonts.h"
#include "TestSupport.h"
#include "pdfreader/PdfBuilder.h"

#include "pdf/content/textextract/FontProgramTables.h"

#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <set>

using namespace tessivo::test;
using namespace tessivo::pdf::textextract;

namespace {

struct Object {
    int num;
    QByteArray dict; // the whole object, or a stream's dictionary inside
    QByteArray data;
    bool stream = false;
};

Object obj(int num, const QByteArray& body)
{
    return {num, body, {}, false};
}

Object stream(int num, const QByteArray& dictInside, const QByteArray& data)
{
    return {num, dictInside, data, true};
}

// A one-page file: catalog 1, pages 2, page 3 drawing stream 4 with font F1
// (object 5), and the objects given.
QString writeDoc(const QString& name, const QByteArray& content, const std::vector<Object>& objects)
{
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
             "/Contents 4 0 R >>");
    b.stream(4, "", content);
    int size = 5;
    for (const Object& o : objects) {
        if (o.stream)
            b.stream(o.num, o.dict, o.data);
        else
            b.obj(o.num, o.dict);
        size = std::max(size, o.num + 1);
    }
    b.classic(b.allInUse(size), "/Size " + QByteArray::number(size) + " /Root 1 0 R");
    const QString path = testTempDir() + "/" + name + ".pdf";
    EXPECT_TRUE(writeFileBytes(path, b.bytes()));
    return path;
}

std::set<QString> wordSet(const QByteArray& utf8)
{
    std::set<QString> out;
    for (const QString& w :
         QString::fromUtf8(utf8).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        out.insert(w);
    return out;
}

QString joined(const std::set<QString>& words)
{
    return QStringList(words.begin(), words.end()).join(QLatin1Char(' '));
}

// The hexadecimal string of codes of two bytes.
QByteArray hexCodes(const std::vector<uint32_t>& codes)
{
    QByteArray hex;
    for (const uint32_t c : codes)
        hex += QByteArray::number(c, 16).rightJustified(4, '0');
    return "<" + hex + ">";
}

// Two-byte codes of text in kHelloTrueType's glyph ids (code - 29).
QByteArray helloGlyphs(const QString& text)
{
    std::vector<uint32_t> codes;
    for (const QChar c : text)
        codes.push_back(c.unicode() - 29);
    return hexCodes(codes);
}

const QByteArray kDescriptor = "/Type /FontDescriptor /FontName /Fix /Flags 4 /FontBBox [0 0 500 700] "
                               "/ItalicAngle 0 /Ascent 700 /Descent 0 /CapHeight 700 /StemV 80 ";

// A Type 0 font (object 5) over a CID font (6) whose descriptor (7) embeds
// program (8) under fontFile; extra goes into the CID font's dictionary.
std::vector<Object> compositeFont(const QByteArray& cidType, const QByteArray& fontFile,
                                  const QByteArray& fileDict, const QByteArray& program,
                                  const QByteArray& type0Extra = {}, const QByteArray& cidExtra = {},
                                  const QByteArray& ordering = "Identity")
{
    return {obj(5, "<< /Type /Font /Subtype /Type0 /BaseFont /Fix /Encoding /Identity-H /DescendantFonts [6 0 R] " +
                       type0Extra + " >>"),
            obj(6, "<< /Type /Font /Subtype /" + cidType + " /BaseFont /Fix /CIDSystemInfo << /Registry (Adobe) "
                   "/Ordering (" + ordering + ") /Supplement 0 >> /DW 500 /FontDescriptor 7 0 R " + cidExtra + " >>"),
            obj(7, "<< " + kDescriptor + "/" + fontFile + " 8 0 R >>"), stream(8, fileDict, program)};
}

const QByteArray kCMapHead = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << "
                             "/Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def /CMapName /Fix def ";
const QByteArray kCMapTail = " endcmap CMapName currentdict /CMap defineresource pop end end";

// Who else reads a fixture's words as we do.
enum class Peers {
    Both,
    // mutool reads the font otherwise (said where the fixture is made).
    Poppler,
    // Neither maps the font (pdftotext shows glyph ids as characters, mutool
    // U+FFFD): the words come from the program's own tables alone.
    None,
};

struct Fixture {
    const char* name;
    QByteArray content;
    std::vector<Object> objects;
    std::set<QString> expected;
    Peers peers;
};

std::vector<Fixture> fixtures()
{
    using namespace tessivo::test::fonts;
    const QByteArray hello = helloGlyphs(QStringLiteral("Hello world"));
    std::vector<Fixture> list;

    // Identity-H without a ToUnicode map: glyph ids 3 below their letters,
    // read through the program's (3,1) cmap, not shown as characters.
    list.push_back({"identity-cmap", "BT /F1 20 Tf 72 700 Td " + hello + " Tj ET",
                    compositeFont("CIDFontType2", "FontFile2", "", kHelloTrueType, {}, "/CIDToGIDMap /Identity"),
                    {"Hello", "world"}, Peers::None});
    // A CIDToGIDMap stream between the CIDs (0x100 above the letters'
    // values) and the glyphs.
    {
        QByteArray map(2 * 0x180, '\0');
        for (int c = 0x20; c < 0x7F; ++c)
            map[2 * (0x100 + c) + 1] = char(c - 29);
        std::vector<Object> objects = compositeFont("CIDFontType2", "FontFile2", "", kHelloTrueType, {},
                                                    "/CIDToGIDMap 9 0 R");
        objects.push_back(stream(9, "", map));
        list.push_back({"identity-gidmap", "BT /F1 20 Tf 72 700 Td <01470169> Tj ET", objects, {"Gi"}, Peers::None});
    }
    // No cmap: the 'post' names, through the glyph list and the uniXXXX and
    // uXXXX forms.
    list.push_back({"identity-post",
                    "BT /F1 20 Tf 72 700 Td " + hexCodes({3, 4, 5, 5, 6, 12, 9, 6, 10, 5, 11, 12, 7, 8}) + " Tj ET",
                    compositeFont("CIDFontType2", "FontFile2", "", kNamesTrueType),
                    {"Hello", "world", QStringLiteral("\u00e9\u20ac")}, Peers::None});
    // A name-keyed CFF program: its charset's glyph names, the CID the glyph.
    list.push_back({"identity-cff-names",
                    "BT /F1 20 Tf 72 700 Td " + hexCodes({1, 2, 3, 3, 4, 10, 7, 4, 8, 3, 9, 10, 5}) + " Tj ET",
                    compositeFont("CIDFontType0", "FontFile3", "/Subtype /CIDFontType0C", kNamesCff),
                    {"Hello", "world", QStringLiteral("\u00e9")}, Peers::None});
    // A ToUnicode map wins over the program's cmap (which says "w" where the
    // map says "W"); the text the map gives is what both peers give.
    {
        QByteArray chars;
        const QString letters = QStringLiteral("Helo wrd");
        for (const QChar c : letters) {
            const QChar shown = c == QLatin1Char('w') ? QLatin1Char('W') : c;
            chars += "<" + QByteArray::number(c.unicode() - 29, 16).rightJustified(4, '0') + "> <" +
                     QByteArray::number(shown.unicode(), 16).rightJustified(4, '0') + ">\n";
        }
        std::vector<Object> objects =
            compositeFont("CIDFontType2", "FontFile2", "", kHelloTrueType, "/ToUnicode 9 0 R", "/CIDToGIDMap /Identity");
        objects.push_back(stream(9, "", kCMapHead + "1 begincodespacerange <0000> <FFFF> endcodespacerange " +
                                            QByteArray::number(letters.size()) + " beginbfchar\n" + chars +
                                            "endbfchar" + kCMapTail));
        list.push_back({"tounicode-wins", "BT /F1 20 Tf 72 700 Td " + hello + " Tj ET", objects, {"Hello", "World"},
                        Peers::Both});
    }
    // An embedded CMap of one-byte codes that maps no CIDs: its code space
    // still cuts the codes, which the ToUnicode map reads (mutool shows
    // nothing of a code without a CID).
    {
        const QByteArray oneByte = "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfrange <20> <7E> <0020> "
                                   "endbfrange";
        std::vector<Object> objects = compositeFont("CIDFontType2", "FontFile2", "", kHelloTrueType,
                                                    "/ToUnicode 9 0 R", "/CIDToGIDMap /Identity");
        objects[0].dict.replace("/Identity-H", "10 0 R");
        objects.push_back(stream(9, "", kCMapHead + oneByte + kCMapTail));
        objects.push_back(stream(10, "/Type /CMap /CMapName /OneByte /CIDSystemInfo << /Registry (Adobe) /Ordering "
                                     "(Identity) /Supplement 0 >>",
                                 kCMapHead + "1 begincodespacerange <00> <FF> endcodespacerange" + kCMapTail));
        list.push_back({"one-byte-cmap", "BT /F1 14 Tf 72 700 Td (One byte codes) Tj ET", objects,
                        {"One", "byte", "codes"}, Peers::Poppler});
        // Codes of one and of two bytes in one string (CIDs apart, as mutool
        // keys the map by CID).
        objects[5].data = kCMapHead +
                          "2 begincodespacerange <00> <7F> <8140> <9FFC> endcodespacerange 2 begincidrange <20> <5F> 3 "
                          "<8141> <8141> 90 endcidrange" +
                          kCMapTail;
        objects[4].data = kCMapHead +
                          "2 begincodespacerange <00> <7F> <8140> <9FFC> endcodespacerange 1 beginbfrange <20> <7E> "
                          "<0020> endbfrange 1 beginbfchar <8141> <00C9> endbfchar" +
                          kCMapTail;
        list.push_back({"mixed-cmap", "BT /F1 14 Tf 72 700 Td <43418141204F4E45> Tj ET", objects,
                        {QStringLiteral("CA\u00c9"), "ONE"}, Peers::Both});
    }
    // A Type 1 font without /Encoding: its program's clear-text /Encoding
    // names codes 1 to 5, though the private part after it is damaged
    // (mutool, which cannot load the program, shows U+FFFD).
    {
        const QByteArray clear = "%!PS-AdobeFont-1.0: Sym 001\n12 dict begin\n/FontName /Sym def\n/FontType 1 def\n"
                                 "/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n/FontBBox {0 0 500 700} readonly def\n"
                                 "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\ndup 1 /alpha put\n"
                                 "dup 2 /beta put\ndup 3 /gamma put\ndup 5 /summation put\ndup 32 /space put\n"
                                 "readonly def\ncurrentdict end\ncurrentfile eexec\n";
        const QByteArray rest = "d9d66f633b846a989b9974b0179fc6cc445bc2c0\n" + (QByteArray(64, '0') + "\n").repeated(8) +
                                "cleartomark\n";
        list.push_back(
            {"type1-builtin", "BT /F1 20 Tf 72 700 Td <010203200520> Tj ET",
             {obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Sym /FirstChar 0 /LastChar 32 /Widths [" +
                         QByteArray("500 ").repeated(33) + "] /FontDescriptor 6 0 R >>"),
              obj(6, "<< " + kDescriptor + "/FontFile 7 0 R >>"),
              stream(7, "/Length1 " + QByteArray::number(clear.size()) + " /Length2 " + QByteArray::number(rest.size()) +
                            " /Length3 0",
                     clear + rest)},
             {QStringLiteral("\u03b1\u03b2\u03b3"), QStringLiteral("\u2211")}, Peers::Poppler});
    }
    // A CFF program with a built-in encoding (codes 1 to 8), without
    // /Encoding and under /StandardEncoding, which names none of those
    // codes: the program's own encoding names them.
    for (const QByteArray& encoding : {QByteArray(), QByteArray("/Encoding /StandardEncoding")}) {
        list.push_back(
            {encoding.isEmpty() ? "cff-builtin" : "cff-builtin-under-standard",
             "BT /F1 20 Tf 72 700 Td <0102030304080504060307> Tj ET",
             {obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Fix " + encoding + " /FirstChar 0 /LastChar 10 "
                     "/Widths [" + QByteArray("500 ").repeated(11) + "] /FontDescriptor 6 0 R >>"),
              obj(6, "<< " + kDescriptor + "/FontFile3 7 0 R >>"), stream(7, "/Subtype /Type1C", kCustomCff)},
             {"Hello", "world"}, Peers::Both});
    }
    // Type 3: glyph names of the list, uniXXXX, uXXXX[XX]; one past U+FFFF
    // (which mutool cuts to 16 bits, U+F600); and a ToUnicode map over
    // names the list lacks.
    const auto type3 = [](const QByteArray& encoding) {
        return obj(5, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
                      "/CharProcs << /a 6 0 R >> " +
                          encoding + " /FirstChar 32 /LastChar 90 /Widths [" + QByteArray("600 ").repeated(59) +
                          "] /Resources << >> >>");
    };
    const Object glyph = stream(6, "", "600 0 0 0 500 700 d1 0 0 500 700 re f");
    list.push_back({"type3-names", "BT /F1 12 Tf 72 700 Td (ABCCDEFDGCH JK) Tj ET",
                    {type3("/Encoding << /Type /Encoding /Differences [65 /uni0048 /uni0065 /l /o /space /w /r "
                           "/d /u1F600 /u00E9 /u20AC] >>"),
                     glyph},
                    {"Hello", "world", QStringLiteral("\u00e9\u20ac")}, Peers::Both});
    list.push_back({"type3-astral", "BT /F1 12 Tf 72 700 Td (ABCCD I) Tj ET",
                    {type3("/Encoding << /Type /Encoding /Differences [65 /uni0048 /uni0065 /l /o /space /w /r "
                           "/d /u1F600] >>"),
                     glyph},
                    {"Hello", QString::fromUcs4(U"\U0001F600", 1)}, Peers::Poppler});
    list.push_back({"type3-tounicode", "BT /F1 12 Tf 72 700 Td (ABCCDEFDGCHI) Tj ET",
                    {type3("/Encoding << /Differences [65 /g1 /g2 /g3 /g4 /g5 /g6 /g7 /g8 /g9] >> /ToUnicode 7 0 R"),
                     glyph,
                     stream(7, "", "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfrange <41> <49> "
                                   "[<0048> <0065> <006C> <006F> <0020> <0077> <0072> <0064> <0021>] endbfrange")},
                    {"Hello", "world!"}, Peers::Both});
    return list;
}

} // namespace

TEST(FontMapping, FixturesGiveTheirWordsAsThePeersDo)
{
    TESSIVO_REQUIRE_TOOL("pdftotext");
    TESSIVO_REQUIRE_TOOL("mutool");
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        const QString path = writeDoc(f.name, f.content, f.objects);
        const ProcessResult ours = runProbe({"text-extract", path, "all"});
        ASSERT_EQ(ours.exitCode, 0) << ours.err.constData();
        const std::set<QString> mine = wordSet(ours.out);
        EXPECT_EQ(joined(mine), joined(f.expected));
        if (f.peers == Peers::None)
            continue;
        const ProcessResult poppler = runProcess("pdftotext", {"-q", "-enc", "UTF-8", path, "-"});
        ASSERT_EQ(poppler.exitCode, 0);
        EXPECT_EQ(joined(mine), joined(wordSet(poppler.out))) << "pdftotext";
        const ProcessResult mutool = runProcess("mutool", {"draw", "-q", "-F", "text", "-o", "-", path});
        ASSERT_EQ(mutool.exitCode, 0);
        if (f.peers == Peers::Both) {
            EXPECT_EQ(joined(mine), joined(wordSet(mutool.out))) << "mutool";
        }
    }
}

// A CID-keyed CFF program keyed in Adobe-Japan1 under a font whose
// dictionary names the Identity collection: its CIDs are read through the
// program's own collection's UCS2 map.
TEST(FontMapping, CidKeyedCffNamesItsOwnCollection)
{
    if (!QDir(QStringLiteral("/usr/share/poppler/cMap/Adobe-Japan1")).exists())
        GTEST_SKIP() << "the CMap data (poppler-data) is not installed";
    const QString path = writeDoc(
        "identity-cff-cid", "BT /F1 20 Tf 72 700 Td " + hexCodes({3284, 3722, 1952}) + " Tj ET",
        compositeFont("CIDFontType0", "FontFile3", "/Subtype /CIDFontType0C", tessivo::test::fonts::kJapanCff));
    const ProcessResult ours = runProbe({"text-extract", path, "all"});
    ASSERT_EQ(ours.exitCode, 0) << ours.err.constData();
    EXPECT_EQ(QString::fromUtf8(ours.out).trimmed(), QStringLiteral("日本語"));
}

TEST(FontProgramTables, ReadTheFixturePrograms)
{
    using namespace tessivo::test::fonts;
    TSfntGlyphs sfnt;
    ASSERT_TRUE(ReadSfntGlyphs(kHelloTrueType, sfnt));
    EXPECT_EQ(sfnt.GlyphCount, 98);
    ASSERT_EQ(sfnt.Unicodes.size(), 98u);
    EXPECT_EQ(sfnt.Unicodes[0x48 - 29], 0x48u);
    EXPECT_EQ(sfnt.Unicodes[3], 0x20u);
    EXPECT_EQ(sfnt.Unicodes[1], 0u) << ".null has no character";
    ASSERT_EQ(sfnt.Names.size(), 98u);
    EXPECT_EQ(sfnt.Names[0x65 - 29], "e");

    ASSERT_TRUE(ReadSfntGlyphs(kNamesTrueType, sfnt));
    EXPECT_TRUE(sfnt.Unicodes.empty()) << "the program has no cmap";
    ASSERT_EQ(sfnt.Names.size(), 13u);
    EXPECT_EQ(sfnt.Names[7], "uni00E9");
    EXPECT_EQ(sfnt.Names[8], "u20AC");
    EXPECT_FALSE(ReadSfntGlyphs(kNamesCff, sfnt));

    TCffGlyphs cff;
    ASSERT_TRUE(ReadCffGlyphs(kNamesCff, cff));
    EXPECT_FALSE(cff.CIDKeyed);
    ASSERT_EQ(cff.Names.size(), 11u);
    EXPECT_EQ(cff.Names[1], "H");
    EXPECT_EQ(cff.Names[5], "uni00E9");
    // The standard encoding, for the glyphs the program has.
    ASSERT_TRUE(cff.HasEncoding);
    EXPECT_EQ(cff.Encoding['H'], "H");
    EXPECT_EQ(cff.Encoding['A'], "");
    ASSERT_TRUE(ReadCffGlyphs(kJapanCff, cff));
    EXPECT_TRUE(cff.CIDKeyed);
    EXPECT_EQ(cff.Collection, "Adobe-Japan1");
    EXPECT_EQ(cff.CIDs, (std::vector<uint32_t>{0, 3284, 3722, 1952}));
    EXPECT_FALSE(ReadCffGlyphs(kHelloTrueType, cff));

    // Type 1 clear text, plain and in PFB segments; the private part is
    // never read.
    const QByteArray clear = "%!PS-AdobeFont-1.0: Fix 001\n/FontName /Fix def\n/Encoding 256 array\n"
                             "0 1 255 {1 index exch /.notdef put} for\ndup 65 /Alpha put\ndup 66 /summation put\n"
                             "dup 300 /big put\nreadonly def\ncurrentfile eexec\n";
    std::array<QByteArray, 256> names;
    ASSERT_TRUE(ReadType1Encoding(clear + "\xFF\x00 damaged", names));
    EXPECT_EQ(names[65], "Alpha");
    EXPECT_EQ(names[66], "summation");
    EXPECT_EQ(names[67], "");
    QByteArray pfb("\x80\x01", 2);
    for (int i = 0; i < 4; ++i)
        pfb.append(char((clear.size() >> (8 * i)) & 0xFF));
    ASSERT_TRUE(ReadType1Encoding(pfb + clear + "\x80\x02", names));
    EXPECT_EQ(names[66], "summation");
    ASSERT_TRUE(ReadType1Encoding("%!FontType1-1.0: Std\n/Encoding StandardEncoding def\n", names));
    EXPECT_EQ(names[0x27], "quoteright");
    EXPECT_FALSE(ReadType1Encoding("%!PS no encoding here", names));
    EXPECT_FALSE(ReadType1Encoding(kNamesCff, names));
}

// Programs cut at every length and with bytes changed read within their
// bytes (the sanitizers watch) and give no more glyphs than they hold.
TEST(FontProgramTables, DamagedProgramsStayWithinTheirBytes)
{
    using namespace tessivo::test::fonts;
    for (const QByteArray& program : {kHelloTrueType, kNamesTrueType, kNamesCff, kJapanCff}) {
        for (qsizetype length = 0; length <= program.size(); ++length) {
            const QByteArray cut = program.left(length);
            TSfntGlyphs sfnt;
            if (ReadSfntGlyphs(cut, sfnt)) {
                EXPECT_LE(sfnt.Unicodes.size(), size_t(kMaxProgramGlyphs));
                EXPECT_LE(sfnt.Names.size(), size_t(kMaxProgramGlyphs));
            }
            TCffGlyphs cff;
            if (ReadCffGlyphs(cut, cff))
                EXPECT_LE(cff.CIDs.size() + cff.Names.size(), size_t(kMaxProgramGlyphs));
        }
        for (qsizetype at = 0; at < program.size(); ++at) {
            QByteArray changed = program;
            changed[at] = char(~uint8_t(changed[at]));
            TSfntGlyphs sfnt;
            ReadSfntGlyphs(changed, sfnt);
            EXPECT_LE(sfnt.Unicodes.size(), size_t(kMaxProgramGlyphs));
            TCffGlyphs cff;
            ReadCffGlyphs(changed, cff);
            EXPECT_LE(cff.CIDs.size(), size_t(kMaxProgramGlyphs));
        }
    }
}

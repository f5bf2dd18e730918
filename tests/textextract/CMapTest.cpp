// ToUnicode maps, CMaps (predefined, embedded, chained) and composite fonts'
// codes and widths.

#include "TestSupport.h"
#include "TextTestSupport.h"

#include "pdf/content/textextract/CMaps.h"
#include "pdf/content/textextract/PDFFonts.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace tessivo::test;
using namespace tessivo::pdf;
using namespace tessivo::pdf::textextract;
using engine::TPDFObject;

namespace {

QString lookup(const TCodeToUnicode& map, uint32_t code)
{
    QString out;
    map.Lookup(code, out);
    return out;
}

// The CIDs of a string read through cmap, and the bytes each took.
std::vector<std::pair<uint32_t, int32_t>> cidsOf(const TCmap& cmap, const QByteArray& bytes)
{
    std::vector<std::pair<uint32_t, int32_t>> out;
    for (int32_t i = 0; i < bytes.size();) {
        int32_t consumed = 0;
        const uint32_t cid = cmap.GetCID(bytes.constData() + i, int32_t(bytes.size()) - i, consumed);
        out.emplace_back(cid, consumed);
        i += consumed;
    }
    return out;
}

// A CMap folder of the test's own.
QString cmapFolder(const std::vector<std::pair<QString, QByteArray>>& files)
{
    static int n = 0;
    const QString folder = testTempDir() + QStringLiteral("/cmaps%1").arg(++n);
    for (const auto& [name, text] : files) {
        const QString path = folder + "/" + name;
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        EXPECT_TRUE(writeFileBytes(path, text));
    }
    return folder;
}

} // namespace

TEST(ToUnicode, ParseKeepsWholeDestinations)
{
    TCodeToUnicode map;
    ASSERT_TRUE(map.Parse("2 beginbfchar <01> <00660069> <02> <D83DDE00> endbfchar\n"
                          "3 beginbfrange <20> <22> <0041> <30> <32> [<0078> <00790079>] <0100> <0101> <0061> "
                          "endbfrange\n"
                          "/Other usecmap 1 beginbfchar <03> /fi endbfchar\n"
                          "1 beginbfchar <12345678> <263A> endbfchar"));
    struct Row {
        uint32_t code;
        QString text;
    };
    const Row rows[] = {
        {0x01, QStringLiteral("fi")},                     // a ligature: two characters
        {0x02, QString::fromUcs4(U"\U0001F600", 1)},      // a surrogate pair: one character
        {0x20, QStringLiteral("A")}, {0x21, QStringLiteral("B")}, {0x22, QStringLiteral("C")},
        {0x30, QStringLiteral("x")}, {0x31, QStringLiteral("yy")},
        {0x32, QString()},                                // past the array's end
        {0x100, QStringLiteral("a")}, {0x101, QStringLiteral("b")},
        {0x03, QStringLiteral("\uFB01")},                 // a glyph name as destination
        {0x12345678, QStringLiteral("\u263A")},           // a source of four bytes
        {0x04, QString()},
    };
    for (const Row& r : rows)
        EXPECT_EQ(lookup(map, r.code), r.text) << std::hex << r.code;
    EXPECT_EQ(map.Single(0x20), u'A');
    EXPECT_EQ(map.Single(0x01), 0) << "a destination of two characters has no single one";

    // A simple font's map keeps codes up to 255 only.
    TCodeToUnicode simple;
    ASSERT_TRUE(simple.Parse("1 beginbfrange <00FE> <0101> <0041> endbfrange", 255));
    EXPECT_EQ(lookup(simple, 0xFF), QStringLiteral("B"));
    EXPECT_EQ(lookup(simple, 0x100), QString());
    // A range of more codes than remain is cut at 65,536 codes in all.
    TCodeToUnicode huge;
    ASSERT_TRUE(huge.Parse("1 beginbfrange <00000000> <FFFFFFFF> <0041> endbfrange "
                           "1 beginbfchar <FFFFFFFF> <0042> endbfchar"));
    EXPECT_EQ(huge.Count(), kMaxToUnicodeCodes);
    EXPECT_EQ(lookup(huge, 0xFFFFFFFF), QString());
    EXPECT_FALSE(TCodeToUnicode().Parse("no blocks at all"));
}

TEST(CMaps, CodeSpacesRangesAndCharacters)
{
    TCMapStore store{QString()};
    const TCmapRef cmap = store.ParseCMap("/WMode 1 def 3 begincodespacerange <00> <80> <8140> <8DFC> <8EA1A1> "
                                          "<8EFEFE> endcodespacerange\n"
                                          "3 begincidrange <20> <7E> 1 <8140> <817E> 633 <8EA1A1> <8EA1FE> 9000 "
                                          "endcidrange 1 begincidchar <8141> 7 endcidchar\n"
                                          "1 begincidrange <21> <21> 500 endcidrange",
                                          "Adobe-Japan1");
    EXPECT_EQ(cmap->WMode, 1);
    using V = std::vector<std::pair<uint32_t, int32_t>>;
    // One byte; two bytes; a later entry over an earlier; three bytes; a
    // code outside every code space range takes one byte and CID 0.
    EXPECT_EQ(cidsOf(*cmap, QByteArray("\x20\x21\x22", 3)), (V{{1, 1}, {500, 1}, {3, 1}}));
    EXPECT_EQ(cidsOf(*cmap, QByteArray("\x81\x40\x81\x41", 4)), (V{{633, 2}, {7, 2}}));
    EXPECT_EQ(cidsOf(*cmap, QByteArray("\x8E\xA1\xA1\x8E\xA1\xA3", 6)), (V{{9000, 3}, {9002, 3}}));
    EXPECT_EQ(cidsOf(*cmap, QByteArray("\xFF\x20", 2)), (V{{0, 1}, {1, 1}}));

    // Without code space ranges the shortest code found serves, as far as
    // three bytes.
    const TCmapRef bare = store.ParseCMap("1 begincidrange <8EA1A1> <8EA1A1> 77 endcidrange", "");
    EXPECT_EQ(cidsOf(*bare, QByteArray("\x8E\xA1\xA1", 3)), (V{{77, 3}}));
    // Identity: two bytes a code, the code the CID, also for a lone byte.
    const TCmapRef identity = store.LoadCMap("Adobe-Identity", "Identity-H");
    ASSERT_TRUE(identity);
    EXPECT_EQ(cidsOf(*identity, QByteArray("\x01\x02\x03", 3)), (V{{0x0102, 2}, {0x0300, 2}}));
    EXPECT_EQ(store.LoadCMap("Adobe-Identity", "Identity-V")->WMode, 1);
    EXPECT_FALSE(store.MissingData()) << "the built-in CMaps need no folder";
}

// The code space cuts the codes even where the CMap maps no CIDs, and a
// code that lies in no range of it takes the bytes of the shortest range.
TEST(CMaps, CodesAreCutByTheCodeSpaceAlone)
{
    TCMapStore store{QString()};
    using V = std::vector<std::pair<uint32_t, int32_t>>;
    const TCmapRef oneByte = store.ParseCMap("1 begincodespacerange <00> <FF> endcodespacerange", "");
    EXPECT_EQ(cidsOf(*oneByte, QByteArray("One", 3)), (V{{0, 1}, {0, 1}, {0, 1}}));
    uint32_t code = 0;
    int32_t consumed = 0;
    oneByte->GetCID("n", 1, consumed, &code);
    EXPECT_EQ(code, uint32_t('n'));
    const TCmapRef twoBytes = store.ParseCMap("1 begincodespacerange <8140> <9FFC> endcodespacerange "
                                              "1 begincidchar <8140> 633 endcidchar",
                                              "");
    EXPECT_EQ(cidsOf(*twoBytes, QByteArray("\x41\x42\x81\x40\x20", 5)), (V{{0, 2}, {633, 2}, {0, 1}}));
    const TCmapRef mixed = store.ParseCMap("2 begincodespacerange <8140> <9FFC> <00> <7F> endcodespacerange "
                                           "1 begincidchar <8140> 633 endcidchar",
                                           "");
    EXPECT_EQ(cidsOf(*mixed, QByteArray("\xA0\x81\x40", 3)), (V{{0, 1}, {633, 2}}));
}

TEST(CMaps, PredefinedFilesChainsAndLimits)
{
    const QString folder = cmapFolder({
        {"Adobe-Japan1/Base-H", "/WMode 0 def 1 begincodespacerange <0000> <FFFF> endcodespacerange "
                                "1 begincidrange <0041> <005A> 100 endcidrange"},
        {"Adobe-Japan1/Base-V", "/Base-H usecmap /WMode 1 def 1 begincidchar <0042> 5 endcidchar"},
        {"Adobe-Japan1/Adobe-Japan1-UCS2", "1 beginbfrange <0064> <0066> <3042> endbfrange"},
        {"Adobe-Japan1/SelfA-H", "/SelfB-H usecmap 1 begincidchar <0001> 1 endcidchar"},
        {"Adobe-Japan1/SelfB-H", "/SelfA-H usecmap 1 begincidchar <0002> 2 endcidchar"},
        {"Adobe-GB1/Other-H", "1 begincodespacerange <00> <FF> endcodespacerange 1 begincidchar <41> 9 endcidchar"},
        {"Chain0-H", "outside the collections"},
    });
    TCMapStore store(folder);
    using V = std::vector<std::pair<uint32_t, int32_t>>;
    const TCmapRef v = store.LoadCMap("Adobe-Japan1", "Base-V");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->WMode, 1);
    EXPECT_EQ(cidsOf(*v, QByteArray("\x00\x41\x00\x42\x00\x43", 6)), (V{{100, 2}, {5, 2}, {102, 2}}));
    // Each file is read once.
    EXPECT_EQ(store.LoadCMap("Adobe-Japan1", "Base-V"), v);
    // A loop of usecmap ends; each CMap keeps what it read.
    const TCmapRef self = store.LoadCMap("Adobe-Japan1", "SelfA-H");
    ASSERT_TRUE(self);
    EXPECT_EQ(cidsOf(*self, QByteArray("\x00\x01\x00\x02", 4)), (V{{1, 2}, {2, 2}}));
    // A CMap found in another collection's folder serves.
    ASSERT_TRUE(store.LoadCMap("Adobe-Japan1", "Other-H"));
    // The collection's UCS2 map.
    const TCodeToUnicodeRef ucs2 = store.LoadPredefinedToUnicode("Adobe-Japan1");
    ASSERT_TRUE(ucs2);
    EXPECT_EQ(lookup(*ucs2, 0x65), QStringLiteral("\u3043"));
    EXPECT_FALSE(store.LoadPredefinedToUnicode("Adobe-Korea1"));
    EXPECT_FALSE(store.MissingData()) << "a file the folder lacks is no missing package";

    // A chain deeper than the limit stops there.
    std::vector<std::pair<QString, QByteArray>> chain;
    for (int i = 0; i < 6; ++i)
        chain.push_back({QStringLiteral("Adobe-Japan1/Chain%1-H").arg(i),
                         "/Chain" + QByteArray::number(i + 1) + "-H usecmap 1 begincidchar <00" +
                             QByteArray::number(10 + i) + "> " + QByteArray::number(i + 1) + " endcidchar"});
    TPDFLimits limits;
    limits.MaxCMapDepth = 3;
    TCMapStore bounded(cmapFolder(chain), limits);
    const TCmapRef head = bounded.LoadCMap("Adobe-Japan1", "Chain0-H");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->RangeCount(), 3) << "three CMaps in all: the head and the two it reaches";
    // Huge ranges: the codes one CMap sets are bounded.
    limits.MaxCMapMappings = 70000;
    TCMapStore capped(QString(), limits);
    const TCmapRef wide =
        capped.ParseCMap("3 begincidrange <0000> <FFFF> 0 <000000> <FFFFFF> 0 <0041> <0041> 7 endcidrange", "");
    EXPECT_EQ(wide->RangeCount(), 2) << "the third range finds the budget spent";

    // Names from documents: plain leaves only.
    struct NameRow {
        QByteArray name;
        bool safe;
    };
    const NameRow names[] = {{"90ms-RKSJ-H", true}, {"Adobe-Japan1", true}, {"", false},   {"..", false},
                             {"../x", false},       {"a/b", false},         {"a\\b", false}, {"x..y", false},
                             {QByteArray("a\0b", 3), false}, {"a\nb", false}, {"a\x7f", false}};
    for (const NameRow& r : names)
        EXPECT_EQ(IsSafeCMapName(r.name), r.safe) << r.name.toStdString();
    EXPECT_FALSE(store.LoadCMap("Adobe-Japan1", "../Chain0-H"));
    EXPECT_FALSE(store.LoadCMap("..", "Chain0-H"));
    EXPECT_FALSE(store.MissingData());
    TCMapStore none(testTempDir() + "/no-such-folder");
    EXPECT_FALSE(none.LoadCMap("Adobe-Japan1", "Base-H"));
    EXPECT_TRUE(none.MissingData());
}

TEST(CompositeFonts, CodesTextAndWidths)
{
    TCMapStore cmaps{QString()};
    // Identity-H without a map: two bytes a code, the CIDs shown; /W
    // ranges out of order, overlapping (the later wins); /DW.
    const auto font = ReadSimpleFont(
        *TPDFObject::CreateFromText("<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /Subtype "
                                    "/CIDFontType2 /DW 900 /W [50 60 300 1 [500 600] 55 [700] 10 20 100] >>] >>"),
        &cmaps);
    ASSERT_TRUE(font->CIDFont);
    const TPDFCIDFont& cid = *font->CIDFont;
    EXPECT_EQ(cid.FontType, 7);
    struct Row {
        uint32_t cid;
        double width;
    };
    const Row rows[] = {{1, 0.5}, {2, 0.6}, {3, 0.9}, {10, 0.1}, {20, 0.1}, {21, 0.9},
                        {50, 0.3}, {55, 0.7}, {56, 0.3}, {60, 0.3}, {61, 0.9}, {0, 0.9}};
    for (const Row& r : rows)
        EXPECT_DOUBLE_EQ(cid.Width(r.cid), r.width) << r.cid;
    QString text;
    int32_t position = 1;
    double ax = 0, ay = 0;
    bool space = false;
    const QByteArray codes("\x00\x41\x00\x01", 4);
    cid.GetNextChar(codes, position, ay, ax, text, space);
    EXPECT_EQ(position, 3);
    EXPECT_DOUBLE_EQ(ax, 0.9);
    cid.GetNextChar(codes, position, ay, ax, text, space);
    EXPECT_EQ(text, QStringLiteral("A "));
    EXPECT_DOUBLE_EQ(ax, 0.5);

    // Vertical advances from /W2, else /DW2.
    const auto vertical = ReadSimpleFont(
        *TPDFObject::CreateFromText("<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [<< /Subtype "
                                    "/CIDFontType0 /DW2 [880 -1000] /W2 [5 [-500 500 880]] >>] >>"),
        &cmaps);
    ASSERT_TRUE(vertical->CIDFont && vertical->CIDFont->Vertical());
    EXPECT_DOUBLE_EQ(vertical->CIDFont->VerticalAdvance(5), -0.5);
    EXPECT_DOUBLE_EQ(vertical->CIDFont->VerticalAdvance(6), -1.0);
}

TEST(CompositeFonts, RunsOutliveTheCache)
{
    // A run keeps its font's record, composite font included, after the
    // cache that made it is cleared.
    TextPage page;
    page.run("BT /T0 10 Tf 72 700 Td <00480069> Tj ET");
    const auto runs = page.runs();
    ASSERT_EQ(runs.size(), 1u);
    page.Fonts.Clear();
    ASSERT_TRUE(runs[0]->Font && runs[0]->Font->CIDFont);
    EXPECT_EQ(runs[0]->Font->CIDFont->Width(0x48), 1.0);
    EXPECT_EQ(runs[0]->Text, QStringLiteral("Hi"));
}

TEST(CompositeFonts, VerticalRunsJoinDownColumnsRightToLeft)
{
    TextPage page;
    page.Fonts.LoadFont("V0", *TPDFObject::CreateFromText("<< /Subtype /Type0 /Encoding /Identity-V "
                                                         "/DescendantFonts [<< /Subtype /CIDFontType0 >>] >>"),
                        9);
    // Two strings down the right column, one touching the other's end, and
    // one down a column to its left.
    page.run("BT /V0 20 Tf 300 700 Td <00410042> Tj 0 -40 Td <0043> Tj ET "
             "BT /V0 20 Tf 260 700 Td <00440045> Tj ET");
    EXPECT_EQ(page.plain(), QStringLiteral("ABC\r\nDE\r\n"));
    const auto runs = page.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]->Flag, 1);
    EXPECT_DOUBLE_EQ(runs[0]->Y, 700);
}

TEST(CMaps, AFileCostsItsSizeNotTheCap)
{
    TESSIVO_REQUIRE_ALLOCATION_HOOKS();
    const QString folder = cmapFolder({{"Adobe-Japan1/Small-H", "1 begincidrange <0000> <00FF> 1 endcidrange"},
                                       {"Adobe-Japan1/Adobe-Japan1-UCS2", "1 beginbfchar <0001> <0041> endbfchar"}});
    TCMapStore store(folder);
    const int64_t largest = largestAllocationDuring([&] {
        EXPECT_TRUE(store.LoadCMap("Adobe-Japan1", "Small-H"));
        EXPECT_TRUE(store.LoadPredefinedToUnicode("Adobe-Japan1"));
    });
    EXPECT_LT(largest, 1 << 20);
    // A file past the stream cap is not read.
    TPDFLimits limits;
    limits.MaxDecodedLength = 16;
    TCMapStore capped(folder, limits);
    EXPECT_FALSE(capped.LoadCMap("Adobe-Japan1", "Small-H"));
}

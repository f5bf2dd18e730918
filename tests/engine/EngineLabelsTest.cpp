// Page labels read from a document's /PageLabels number tree: the ranges'
// styles, prefixes and first numbers, trees of kids, and trees that end the
// reading (a cycle, the nesting limit, a pair of another form); the labels'
// numbers in every style, 64-bit, with their limits.

#include "EngineTestUtil.h"

#include "pdf/engine/objects/PdfPageLabels.h"

using namespace tessivo::test;
using namespace tessivo::test::engine;

namespace {

// The cast names the 64-bit overload of QByteArray::number, whichever built-in type int64_t stands
// for on the platform.
QByteArray num(int64_t v) { return QByteArray::number(qlonglong(v)); }

// A document of count pages whose catalog takes labels (the /PageLabels
// value, "" for none) and the further objects (from 100).
QByteArray labelled(int count, const QByteArray& labels, const std::map<int, QByteArray>& objects = {})
{
    // Object 1 is the catalog, 2 the page tree and 3 to 2 + count are the pages, so the objects
    // passed in must stay clear of these numbers.
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R" + (labels.isEmpty() ? QByteArray() : "/PageLabels " + labels) + ">>");
    QByteArray kids;
    for (int k = 0; k < count; ++k)
        kids += num(3 + k) + " 0 R ";
    b.obj(2, "<</Type/Pages/Kids[" + kids + "]/Count " + num(count) + "/MediaBox[0 0 10 10]>>");
    for (int k = 0; k < count; ++k)
        b.obj(3 + k, "<</Type/Page/Parent 2 0 R>>");
    // The size is the highest object number plus one. With 6 pages it starts at 9, and objects 100
    // to 104 raise it to 105.
    int size = 3 + count;
    for (const auto& [n, body] : objects) {
        b.obj(n, body);
        size = std::max(size, n + 1);
    }
    // Entry 0 is the head of the free list, which the format gives generation 65535.
    std::vector<PdfBuilder::Entry> entries{{0, 0, 65535, 'f'}};
    // The table has to run without gaps from 0. For 6 pages and objects 100 to 104, numbers 1 to 8
    // and 100 to 104 are in use and 9 to 99 are written as free, so no offset is asked for a
    // number that was not written.
    for (int n = 1; n < size; ++n)
        entries.push_back(n < 3 + count || objects.count(n) ? PdfBuilder::Entry{n, b.offset(n), 0, 'n'}
                                                             : PdfBuilder::Entry{n, 0, 0, 'f'});
    b.classic(entries, "/Size " + num(size) + " /Root 1 0 R");
    return b.bytes();
}

// A page without a label must still answer true with an empty text; false is kept for an index
// outside the document. EXPECT is used because gtest's ASSERT macros cannot stand in a function
// that returns a value.
QStringList labelsOf(TPDFDocument& doc)
{
    QStringList labels;
    QString label;
    for (int32_t i = 0; i < doc.GetPageCount(); ++i) {
        EXPECT_TRUE(doc.PagesTree.GetPageLabel(i, label));
        labels << label;
    }
    return labels;
}

} // namespace

TEST(EngineLabels, RangesStylesAndTrees)
{
    struct Case {
        const char* name;
        int pages;
        // Either the dictionary itself or a reference such as "100 0 R" into the objects below.
        QByteArray labels;
        std::map<int, QByteArray> objects;
        // One text for each page, by zero-based index, as the keys in /Nums count too.
        QStringList expected;
    };
    // The least obvious rows: with keys out of order, index 6 reads "X-T" because its range counts
    // from key 3, so 17 + (6 - 3) = 20, the letter T. Letters repeat instead of counting on: label
    // 30 has (30 - 1) / 26 + 1 = 2 letters, "DD". Start 2600 fills exactly 100 letters and 2601
    // would need 101, so that number is empty. Where reading ends early, the last range read runs
    // on to the last page.
    const std::vector<Case> cases = {
        {"no labels: page numbers", 3, "", {}, {"1", "2", "3"}},
        {"roman then decimal", 5, "<</Nums[0<</S/r>>3<</S/D>>]>>", {}, {"i", "ii", "iii", "1", "2"}},
        {"a first key of 3 leaves the pages before without label", 5, "<</Nums[3<</S/D>>]>>", {},
         {"", "", "", "1", "2"}},
        {"prefix, style and start", 2, "<</Nums[0<</P(A-)/S/D/St 5>>]>>", {}, {"A-5", "A-6"}},
        {"letters after Z", 30, "<</Nums[0<</S/A>>]>>", {},
         {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V",
          "W", "X", "Y", "Z", "AA", "BB", "CC", "DD"}},
        {"lower-case styles and a prefix alone", 4, "<</Nums[0<</S/a/St 27>>2<</P(x)>>3<</S/R/St 4>>]>>", {},
         {"aa", "bb", "x", "IV"}},
        {"a start that is not positive counts from 1", 2, "<</Nums[0<</S/D/St 0>>1<</S/D/St -3>>]>>", {},
         {"1", "1"}},
        {"a style outside the table writes the prefix alone", 2, "<</Nums[0<</S/X/P(p)>>]>>", {}, {"p", "p"}},
        {"a UTF-16 prefix", 1, "<</Nums[0<</P<FEFF03A3002D>/S/D>>]>>", {}, {QString::fromUtf8("Σ-1")}},
        {"values and the tree by reference, kids in order", 6, "100 0 R",
         {{100, "<</Kids[101 0 R 102 0 R]>>"},
          {101, "<</Limits[0 1]/Nums[0 103 0 R]>>"},
          {102, "<</Kids[104 0 R]>>"},
          {103, "<</S/r>>"},
          {104, "<</Nums[2<</S/D/P(c)>>4<</S/A>>]>>"}},
         {"i", "ii", "c1", "c2", "A", "B"}},
        {"a pair of another form ends the reading", 4, "<</Nums[0<</S/D>>2/NotADictionary 3<</S/r>>]>>", {},
         {"1", "2", "3", "4"}},
        {"a key that is no integer ends the reading", 3, "<</Nums[0<</S/r>>(1)<</S/D>>]>>", {}, {"i", "ii", "iii"}},
        {"a /Kids cycle ends the reading, what was read stands", 4, "100 0 R",
         {{100, "<</Kids[101 0 R]>>"}, {101, "<</Nums[0<</S/r>>]/Kids[100 0 R 102 0 R]>>"},
          {102, "<</Nums[2<</S/D>>]>>"}},
         {"i", "ii", "iii", "iv"}},
        {"keys out of order make ranges as they come; a pair without dictionary ends the reading", 12,
         "<</Nums[0<</S/r>>2<</P(blank)>>5<</P()>>6<</S/R/St 3>>3<</P(X-)/S/A/St 17>>9<</S/D>>11 42 12<</S/a>>]>>",
         {},
         {"i", "ii", "blank", "blank", "blank", "", "X-T", "X-U", "X-V", "1", "2", "3"}},
        {"a key of 0 again fills the first range", 3, "<</Nums[0<</S/D>>1<</S/r>>0<</S/A>>]>>", {},
         {"A", "i", "ii"}},
        {"an empty tree: one range without style", 2, "<<>>", {}, {"", ""}},
        {"Roman numbers end at 3999", 3, "<</Nums[0<</S/R/St 3998>>]>>", {}, {"MMMCMXCVIII", "MMMCMXCIX", ""}},
        {"letter labels end at 100 letters", 2, "<</Nums[0<</S/a/St 2600>>]>>", {},
         {QString(100, QLatin1Char('z')), ""}},
        {"/St 2147483647 with style A gives no number; decimal goes on in 64 bits", 4,
         "<</Nums[0<</S/A/St 2147483647/P(q)>>2<</S/D/St 2147483647>>]>>", {}, {"q", "q", "2147483647", "2147483648"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPDFDocument doc;
        ASSERT_TRUE(openBytes(doc, labelled(c.pages, c.labels, c.objects)));
        EXPECT_EQ(labelsOf(doc), c.expected);
        QString label;
        // Indices are zero-based, so the page count is the first one past the end.
        EXPECT_FALSE(doc.PagesTree.GetPageLabel(c.pages, label));
        EXPECT_FALSE(doc.PagesTree.GetPageLabel(-1, label));
    }
}

// Trees deeper than the nesting limit end the reading there.
TEST(EngineLabels, NestingLimitEndsTheReading)
{
    std::map<int, QByteArray> objects;
    const int depth = 12;
    // Every node carries both a range and a kid, so each level that is read leaves its mark: node
    // d starts at page d with number 100 * (d + 1).
    for (int d = 0; d < depth; ++d)
        objects[100 + d] = "<</Nums[" + num(d) + "<</S/D/St " + num(100 * (d + 1)) + ">>]" +
                           (d + 1 < depth ? "/Kids[" + num(101 + d) + " 0 R]" : QByteArray()) + ">>";
    TPDFDocument doc;
    // Set before opening, so that the limit is in force whenever the labels are read.
    doc.State->Doc.Limits.MaxNesting = 5;
    ASSERT_TRUE(openBytes(doc, labelled(depth, "100 0 R", objects)));
    QStringList expected;
    // Five nodes are read, giving 100 to 500 on pages 0 to 4. The fifth range then runs on: page 5
    // is 500 + 5 - 4 = 501, page 11 is 507.
    for (int d = 0; d < depth; ++d)
        expected << (d < 5 ? num(100 * (d + 1)) : num(500 + d - 4));
    EXPECT_EQ(labelsOf(doc), expected);
    // The entry chain as read.
    TPDFPagesLabels labels(&doc.PagesTree);
    // Counting the entries shows that the sixth node left nothing behind, not even a range without
    // style that the labels alone might hide.
    int entries = 0;
    for (const TPageLabelEntry* e = labels.First.get(); e; e = e->Next.get())
        ++entries;
    EXPECT_EQ(entries, 5);
}

TEST(EngineLabels, NumbersInEveryStyle)
{
    struct Case {
        uint8_t style;
        int64_t n;
        const char* text;
    };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a detour through floating point
    // would show. Letters follow (n - 1) / 26 + 1 for the count and (n - 1) % 26 for the letter:
    // 53 gives three times A, 52 gives two times z. Values outside a style's range, and the
    // unknown style 77, give an empty text.
    const Case cases[] = {
        {plsDecimal, 1, "1"},          {plsDecimal, 9007199254740993, "9007199254740993"},
        {plsUpperRoman, 1, "I"},       {plsUpperRoman, 4, "IV"},
        {plsUpperRoman, 9, "IX"},      {plsUpperRoman, 14, "XIV"},
        {plsUpperRoman, 40, "XL"},     {plsUpperRoman, 90, "XC"},
        {plsUpperRoman, 400, "CD"},    {plsUpperRoman, 944, "CMXLIV"},
        {plsUpperRoman, 1999, "MCMXCIX"}, {plsUpperRoman, 3999, "MMMCMXCIX"},
        {plsUpperRoman, 4000, ""},     {plsUpperRoman, 0, ""},
        {plsLowerRoman, 2024, "mmxxiv"}, {plsUpperLetters, 1, "A"},
        {plsUpperLetters, 26, "Z"},    {plsUpperLetters, 27, "AA"},
        {plsUpperLetters, 53, "AAA"},  {plsLowerLetters, 52, "zz"},
        {plsLowerLetters, 2601, ""},   {plsNone, 5, ""},
        {77, 5, ""},
    };
    for (const Case& c : cases) {
        // std::to_string promotes the uint8_t to int, so the trace shows the style as a number and
        // not as a character.
        SCOPED_TRACE(std::to_string(c.style) + " " + std::to_string(c.n));
        EXPECT_EQ(FormatPageLabelNumber(c.style, c.n), QString::fromLatin1(c.text));
    }
    EXPECT_EQ(FormatPageLabelNumber(plsUpperLetters, 2600), QString(100, QLatin1Char('Z')));
}

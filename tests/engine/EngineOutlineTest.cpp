// The outline, named destinations and annotations of made files, each read
// plain and encrypted by qpdf: every view type and wrong lengths, integer
// pages and pages without /Type, GoTo actions, literal, hex and name
// destinations through name trees (limits, kids, odd-length lists) and the
// /Dests dictionary; colours and styles; outlines that loop or nest 100,000
// levels deep; annotations with filters, shared objects and direct entries.

#include "OutlineTestUtil.h"

#include "pdf/engine/outline/PdfAnnotations.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tessivo::test;
using namespace tessivo::test::engine;

namespace {

// The four kids make page index equal object number minus 3: a destination that names object 5 is
// expected to report page 2. The expected texts in these tests rest on that mapping.
const QByteArray kPages = "<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R 6 0 R]/Count 4/MediaBox[0 0 612 792]>>";

// Fills objects 2 to 6, so callers must keep their own objects clear of those numbers; they put
// the catalog in 1 and start the rest at 10. A later assignment to the same number would silently
// replace a page.
void addPages(std::map<int, QByteArray>& o)
{
    o[2] = kPages;
    o[3] = "<</Type/Page/Parent 2 0 R>>";
    o[4] = "<</Type/Page/Parent 2 0 R>>";
    o[5] = "<</Type/Page/Parent 2 0 R>>";
    o[6] = "<</Parent 2 0 R>>"; // a page without /Type
}

// Items with every kind of destination, and the name tree and dictionary
// that bind the named ones.
QByteArray destinationsFile()
{
    // The map key is the object number. The /Dests entry in the catalog (object 60) and the one
    // inside /Names (object 50) are separate stores, and both bind "named", to different pages, so
    // that the result shows which of them was asked.
    std::map<int, QByteArray> o;
    o[1] = "<</Type/Catalog/Pages 2 0 R/Outlines 10 0 R/Names<</Dests 50 0 R>>/Dests 60 0 R>>";
    addPages(o);
    // The order counts: kDestinationsOutline lists the same items line by line, and both tests
    // below pick items by index, such as 3 for the page without type and 22 for the missing name.
    // Insert new items at the end or adjust those indexes.
    const std::vector<QByteArray> items = {
        "/Title(Literal \\(paren\\))/Dest[3 0 R/XYZ 0 792 null]/Count 2/First 200 0 R/Last 201 0 R",
        "/Title(Fit)/Dest[4 0 R/Fit]/C[1 0.5 0]/F 2",
        "/Title(FitH)/Dest[5 0 R/FitH 700]",
        "/Title(FitV on a page without type)/Dest[6 0 R/FitV 50]",
        "/Title(FitR)/Dest[3 0 R/FitR 1 2 3 4]",
        "/Title(FitB)/Dest[3 0 R/FitB]",
        "/Title(FitBH)/Dest[3 0 R/FitBH 10.5]",
        "/Title(FitBV)/Dest[3 0 R/FitBV 20]",
        "/Title(XYZ short)/Dest[3 0 R/XYZ 1 2]",
        "/Title(FitR short)/Dest[3 0 R/FitR 1 2 3]",
        "/Title(FitH long)/Dest[3 0 R/FitH 1 2]",
        "/Title(unknown view)/Dest[3 0 R/Zoom 5]",
        "/Title(integer page)/Dest[2/Fit]",
        "/Title(integer out of range)/Dest[9/Fit]",
        "/Title(GoTo)/A<</S/GoTo/D[5 0 R/XYZ null 100 2]>>",
        "/Title(GoTo by reference, named)/A 90 0 R",
        "/Title(hex string)/Dest<68657864657374>",
        "/Title(hex key)/Dest(hexkey)",
        "/Title(name object)/Dest/named",
        "/Title(string of that name)/Dest(named)",
        "/Title(string only in the dictionary)/Dest(onlydict)",
        "/Title(name only in the tree)/Dest/onlytree",
        "/Title(missing)/Dest(missing)",
        "/Title(URI)/A<</S/URI/URI(http://example.org/)>>",
        "/Title(destination by reference)/Dest 95 0 R",
        "/Title(not a page)/Dest[10 0 R/Fit]",
        "/Title(odd list led by a reference)/Dest(oddref)",
        "/Title(odd list, last key)/Dest(oddlast)",
        "/Title(odd list, first key)/Dest(oddlast2)",
        "/Title(outside the limits)/Dest(zzz)",
        "/Title(escaped key)/Dest/dict#20key",
        "/Title(null destination, GoTo)/Dest null/A<</S/GoTo/D[4 0 R/Fit]>>",
        "/Title<FEFF00C9007400E9 0020D83DDE00>/Dest(chapter)",
        "/Title(\x80 bullet)/Dest(missing)",
    };
    // The first argument is the parent object and the second the number of the first item, so the
    // items take objects 11, 12 and so on under the outline in object 10.
    for (const auto& [n, body] : chainItems(10, 11, items))
        o[n] = body;
    // With 34 items the last one is object 11 + 34 - 1 = 44. The name tree starts at 50 and is
    // written later, so a list of more than 39 items would have its tail overwritten.
    const int last = 11 + int(items.size()) - 1;
    o[10] = "<</Type/Outlines/First 11 0 R/Last " + QByteArray::number(last) + " 0 R/Count " +
            QByteArray::number(items.size()) + ">>";
    // The two children of the first item. Their numbers, 200 and 201, must match the /First and
    // /Last written by hand in that item's entry.
    for (const auto& [n, body] : chainItems(11, 200, {"/Title<FEFF00C9007400E9>/A<</S/GoTo/D[4 0 R/FitH 700]>>",
                                                      "/Title 92 0 R/Dest(chapter)"}))
        o[n] = body;
    // The name tree: a root with two kids, limits on every node below it.
    o[50] = "<</Kids[51 0 R 52 0 R]>>";
    // The third key is written in hex but spells the same bytes as the literal (hexkey), so
    // /Dest(hexkey) has to match it. The value of (chapter) is a reference, while the other two
    // are direct arrays.
    o[51] = "<</Limits[(chapter)(hexkey)]/Names[(chapter) 91 0 R (hexdest)[5 0 R/FitBH 33] <6865786B6579>[5 0 R/Fit]]>>";
    // An intermediate node with /Limits and /Kids but no /Names, so a search for "named" has to
    // pass through two levels of limits before it reaches the leaf.
    o[52] = "<</Limits[(named)(zzz)]/Kids[53 0 R 54 0 R 55 0 R 56 0 R 57 0 R]>>";
    o[53] = "<</Limits[(named)(named)]/Names[(named)[3 0 R/Fit]]>>";
    // Three entries: one full pair, then a key with no value. "oddlast2" must still be found, and
    // "oddlast" must give nothing.
    o[54] = "<</Limits[(oddlast)(oddlast2)]/Names[(oddlast2)[4 0 R/Fit](oddlast)]>>";
    // Five entries, led by a stray reference. Pairing blindly from the start would take (oddref)
    // as a value and the array after it as a key; the expected results need the pairs to be read
    // from the first string onward.
    o[55] = "<</Limits[(oddref)(onlytree)]/Names[97 0 R(oddref)[3 0 R/FitB](onlytree)[4 0 R/FitV 9]]>>";
    // The key lies outside the limits of its own leaf, though inside those of the parent node, so
    // "zzz" is expected not to be found.
    o[56] = "<</Limits[(x)(y)]/Names[(zzz)[3 0 R/Fit]]>>";
    // Limits with three entries instead of two; "zzz" is not to be found through this leaf either.
    o[57] = "<</Limits[(a)(b)(c)]/Names[(zzz)[3 0 R/Fit]]>>";
    // In a PDF name #20 stands for a space, so the last key is "dict key", and the item that asks
    // for /dict#20key must be decoded the same way. Its value is a dictionary whose /D holds the
    // destination.
    o[60] = "<</named[5 0 R/Fit]/onlydict[6 0 R/FitR 1 2 3 4]/dict#20key 98 0 R>>";
    // Takes two steps to resolve: the action's /D is a string, which the name tree binds to object
    // 91, and only the /D there holds the page and view.
    o[90] = "<</S/GoTo/D(chapter)>>";
    o[91] = "<</S/GoTo/D[4 0 R/FitH 300]>>";
    o[92] = "(Title by reference)";
    o[95] = "[5 0 R/FitV 7]";
    o[97] = "<</Unrelated true>>";
    o[98] = "<</D[4 0 R/Fit]>>";
    return makePdf(o);
}

// One line for each item, two spaces of indent for each level: title, page index, view, then left,
// top, zoom, bottom and right, with "-" for a value not given. /FitR 1 2 3 4 is left, bottom,
// right, top in the file and so reads "1 4 - 2 3". A wrong number of operands keeps page and view
// but drops the values; an unknown view keeps only the page; a page that can't be resolved gives
// -1 but keeps the view.
const char* const kDestinationsOutline = R"(Literal (paren)|0|XYZ|0 792 - - -
  Été|1|FitH|- 700 - - -
  Title by reference|1|FitH|- 300 - - -
Fit|1|Fit|- - - - -
FitH|2|FitH|- 700 - - -
FitV on a page without type|3|FitV|50 - - - -
FitR|0|FitR|1 4 - 2 3
FitB|0|FitB|- - - - -
FitBH|0|FitBH|- 10.5 - - -
FitBV|0|FitBV|20 - - - -
XYZ short|0|XYZ|- - - - -
FitR short|0|FitR|- - - - -
FitH long|0|FitH|- - - - -
unknown view|0||- - - - -
integer page|2|Fit|- - - - -
integer out of range|-1|Fit|- - - - -
GoTo|2|XYZ|- 100 2 - -
GoTo by reference, named|1|FitH|- 300 - - -
hex string|2|FitBH|- 33 - - -
hex key|2|Fit|- - - - -
name object|2|Fit|- - - - -
string of that name|0|Fit|- - - - -
string only in the dictionary|3|FitR|1 4 - 2 3
name only in the tree|1|FitV|9 - - - -
missing|-1||- - - - -
URI|-1||- - - - -
destination by reference|2|FitV|7 - - - -
not a page|-1|Fit|- - - - -
odd list led by a reference|0|FitB|- - - - -
odd list, last key|-1||- - - - -
odd list, first key|1|Fit|- - - - -
outside the limits|-1||- - - - -
escaped key|1|Fit|- - - - -
null destination, GoTo|1|Fit|- - - - -
Été 😀|1|FitH|- 300 - - -
• bullet|-1||- - - - -)";

} // namespace

// Compares the whole outline as text first, then checks what the text can't show: identity of the
// objects, parent links, range checks and direct look-ups of names.
TEST(EngineOutline, DestinationsOfEveryKind)
{
    // An ASSERT that fails in this loop ends the whole test, so later variants are then not tried;
    // the trace names the variant that failed.
    for (const FixtureVariant& v : fixtureVariants(destinationsFile(), "destinations")) {
        SCOPED_TRACE(v.name.toStdString());
        TPDFDocument doc;
        ASSERT_TRUE(openVariant(doc, v));
        EXPECT_EQ(describeOutline(doc), QString::fromUtf8(kDestinationsOutline));

        TPDFBookmark* root = GetDocumentOutlineRoot(doc);
        EXPECT_EQ(root, GetDocumentOutlineRoot(doc)); // kept by the document
        // A root is handed out even for a file without an outline, as NoOutline shows, so a set
        // Item is what tells that one was found.
        ASSERT_NE(root->Item, nullptr);
        EXPECT_EQ(root->GetTitle(), "");
        TPDFBookmark* first = root->GetChildren()->GetItem(0);
        // The item has /Count 2, and a positive count means that its children are shown open.
        EXPECT_EQ(first->HasChildren, 1);
        EXPECT_EQ(first->Open, 1);
        EXPECT_EQ(first->GetChildren()->GetItem(0)->Parent, first);
        EXPECT_EQ(root->GetChildren()->GetItem(1)->HasChildren, 0);
        EXPECT_EQ(root->GetChildren()->GetItem(-1), nullptr);
        EXPECT_EQ(root->GetChildren()->GetItem(root->GetChildren()->Count()), nullptr);
        // The page object of a destination, and none without a page.
        const auto page = root->GetChildren()->GetItem(3)->GetPageObject();
        ASSERT_NE(page, nullptr);
        // Goes back from the page object to its index: item 3 points to object 6, the page without
        // /Type, which must still be known to the page tree as index 3.
        EXPECT_EQ(doc.PagesTree.IndexOfPage(MakeObjectRef(page->Number, page->Generation)), 3);
        EXPECT_EQ(root->GetChildren()->GetItem(22)->GetPageObject(), nullptr);

        // Look-ups by hand: strings ask the tree first, names the dictionary.
        auto tree = FindNamedDestination(doc, "named");
        // The third argument asks as for a name object instead of a string. The tree binds "named"
        // to object 3, page 0, and the dictionary binds it to object 5, page 2.
        auto dict = FindNamedDestination(doc, "named", true);
        ASSERT_NE(tree, nullptr);
        ASSERT_NE(dict, nullptr);
        EXPECT_EQ(ReadPDFDestination(doc, tree.get()).PageIndex, 0);
        EXPECT_EQ(ReadPDFDestination(doc, dict.get()).PageIndex, 2);
        auto chapter = FindNamedDestination(doc, "chapter");
        ASSERT_NE(chapter, nullptr);
        // The look-up returns the bound value as it stands, here the dictionary with /D; it is
        // ReadPDFDestination that takes a found value apart into page and view.
        EXPECT_EQ(chapter->Kind, vtDictionary);
        EXPECT_EQ(FindNamedDestination(doc, "missing"), nullptr);
        EXPECT_EQ(FindNamedDestination(doc, "zzz"), nullptr);
        EXPECT_EQ(FindNamedDestination(doc, "oddlast"), nullptr);
        // Asked again, from the cache.
        EXPECT_EQ(ReadPDFDestination(doc, FindNamedDestination(doc, "named").get()).PageIndex, 0);
        // The temporary returned by the look-up lives until the end of the full expression, so the
        // raw pointer from get() is valid during the call, but must not be kept beyond it.
        EXPECT_EQ(ReadPDFDestination(doc, FindNamedDestination(doc, "hexkey").get()).PageIndex, 2);
    }
}

// Runs the same file through the probe program, which checks its JSON and tab-separated output as
// well as the exit codes.
TEST(EngineOutline, ProbeOutlineAndDest)
{
    const QString path = testTempDir() + "/probe-destinations.pdf";
    ASSERT_TRUE(writeFileBytes(path, destinationsFile()));
    const auto r = runProbe({"outline", path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject top = QJsonDocument::fromJson(r.out).object();
    const QJsonArray items = top.value("items").toArray();
    // Counts the top level only; the two children of the first item sit in its "kids" array.
    ASSERT_EQ(items.size(), 34);
    const QJsonObject first = items.at(0).toObject();
    EXPECT_EQ(first.value("object").toString(), "11 0");
    EXPECT_EQ(first.value("title").toString(), "Literal (paren)");
    EXPECT_EQ(first.value("page").toInt(), 0);
    EXPECT_EQ(first.value("fit").toString(), "XYZ");
    EXPECT_EQ(first.value("left").toDouble(), 0);
    EXPECT_EQ(first.value("top").toDouble(), 792);
    // The zoom operand in the file is null, and the probe prints such an absent value as -101010,
    // where the outline text above has "-".
    EXPECT_EQ(first.value("zoom").toDouble(), -101010);
    EXPECT_EQ(first.value("open").toBool(), true);
    EXPECT_EQ(first.value("color").toString(), "default");
    const QJsonArray kids = first.value("kids").toArray();
    ASSERT_EQ(kids.size(), 2);
    EXPECT_EQ(kids.at(0).toObject().value("object").toString(), "200 0");
    EXPECT_EQ(kids.at(0).toObject().value("title").toString(), QString::fromUtf8("Été"));
    const QJsonObject coloured = items.at(1).toObject();
    // 0.5 of 255 is 127.5, which rounds up to 128, hex 80.
    EXPECT_EQ(coloured.value("color").toString(), "#ff8000");
    EXPECT_EQ(coloured.value("bold").toBool(), true);
    EXPECT_EQ(coloured.value("italic").toBool(), false);
    EXPECT_EQ(coloured.value("open").toBool(), false);
    EXPECT_EQ(items.at(4).toObject().value("bottom").toDouble(), 2);
    EXPECT_EQ(items.at(11).toObject().value("fit").toString(), "");
    EXPECT_EQ(items.at(22).toObject().value("page").toInt(), -1);

    // Names are looked up as strings, so "named" gives page 0 from the tree, and "onlydict" is
    // still found in the dictionary. A name that isn't found prints "none" and leaves the exit
    // code at 0.
    const auto d = runProbe({"dest", path, "chapter", "named", "hexkey", "onlydict", "oddlast", "nothing"});
    ASSERT_EQ(d.exitCode, 0) << d.err.toStdString();
    EXPECT_EQ(d.out, "chapter\t1\tFitH\nnamed\t0\tFit\nhexkey\t2\tFit\nonlydict\t3\tFitR\noddlast\tnone\n"
                     "nothing\tnone\n");
    // A file that can't be opened gives 2, unlike the 1 that a bad page number gives in
    // ProbeAnnots.
    EXPECT_EQ(runProbe({"outline", testTempDir() + "/absent.pdf"}).exitCode, 2);
}

// /Names holds only JavaScript: a string destination is found in the
// catalog's /Dests dictionary all the same.
TEST(EngineOutline, DestsDictionaryBesideJavaScriptNames)
{
    std::map<int, QByteArray> o;
    // Here /Dests is a direct dictionary in the catalog, with one direct array and one reference
    // as values.
    o[1] = "<</Type/Catalog/Pages 2 0 R/Outlines 10 0 R/Names<</JavaScript 20 0 R>>/Dests<</jsname[4 0 R/XYZ 5 6 "
           "0]/other 21 0 R>>>>";
    addPages(o);
    o[10] = "<</Type/Outlines/First 11 0 R/Last 13 0 R/Count 3>>";
    for (const auto& [n, body] :
         chainItems(10, 11, {"/Title(string)/Dest(jsname)", "/Title(name)/Dest/jsname", "/Title(dict)/Dest(other)"}))
        o[n] = body;
    // A well-formed name tree, but one of scripts: "script" must not turn up as a destination.
    o[20] = "<</Names[(script)22 0 R]>>";
    o[21] = "<</D[5 0 R/Fit]/S/GoTo>>";
    o[22] = "<</S/JavaScript/JS(app.alert\\(1\\))>>";
    for (const FixtureVariant& v : fixtureVariants(makePdf(o), "javascript-names")) {
        SCOPED_TRACE(v.name.toStdString());
        TPDFDocument doc;
        ASSERT_TRUE(openVariant(doc, v));
        // The zoom of 0 written in the file is shown as 0, not as "-", so a given zero stays
        // distinct from an absent value.
        EXPECT_EQ(describeOutline(doc), "string|1|XYZ|5 6 0 - -\nname|1|XYZ|5 6 0 - -\ndict|2|Fit|- - - - -");
        EXPECT_EQ(FindNamedDestination(doc, "script"), nullptr);
    }
}

TEST(EngineOutline, ColoursStylesAndOpenState)
{
    // One item's extra entries and what must be read from them. The rows become outline items in
    // the same order, so row i is checked against item i.
    struct Row {
        QByteArray entries;
        TPDFColor color;
        uint8_t style;
        uint8_t open;
    };
    const TPDFColor def = TPDFBookmark::DefaultColor;
    // Components are clamped to 0..1, scaled to 255 and rounded: 0.2 0.4 0.6 gives 51 102 153, or
    // 0x336699, and 1.5 -1 0.5 gives 0xFF0080. Black counts as the default colour, and so does
    // 0.001, which rounds to 0. An array that isn't three numbers gives the default too. In /F, 1
    // is italic and 2 is bold, and other bits are ignored, so 7 reads as 3. Only a positive whole
    // /Count means open.
    const std::vector<Row> rows = {
        {"/C[1 0 0]", 0xFF0000, 0, 0},
        {"/C[0 0 0]", def, 0, 0},
        {"", def, 0, 0},
        {"/C[0.5 0.5 0.5]", 0x808080, 0, 0},
        {"/C[0.2 0.4 0.6]", 0x336699, 0, 0},
        {"/C[1.5 -1 0.5]", 0xFF0080, 0, 0},
        {"/C[0 0 0.001]", def, 0, 0},
        {"/C[1 0]", def, 0, 0},
        {"/C[1 0 0 0]", def, 0, 0},
        {"/C[(a) 0 0]", def, 0, 0},
        {"/C 99 0 R", 0x00FF00, 0, 0},
        {"/C/Red", def, 0, 0},
        {"/F 0", def, 0, 0},
        {"/F 1", def, TPDFBookmark::StyleItalic, 0},
        {"/F 2", def, TPDFBookmark::StyleBold, 0},
        {"/F 3/C[0 0 1]", 0x0000FF, TPDFBookmark::StyleBold | TPDFBookmark::StyleItalic, 0},
        {"/F 4", def, 0, 0},
        {"/F 7", def, TPDFBookmark::StyleBold | TPDFBookmark::StyleItalic, 0},
        {"/F 98 0 R", def, TPDFBookmark::StyleBold, 0},
        {"/Count 3", def, 0, 1},
        {"/Count -3", def, 0, 0},
        {"/Count 0", def, 0, 0},
        {"/Count 2.5", def, 0, 0},
    };
    std::map<int, QByteArray> o;
    o[1] = "<</Type/Catalog/Pages 2 0 R/Outlines 10 0 R>>";
    addPages(o);
    std::vector<QByteArray> bodies;
    for (const Row& r : rows)
        bodies.push_back("/Title(row)" + r.entries);
    for (const auto& [n, body] : chainItems(10, 11, bodies))
        o[n] = body;
    // 23 rows take objects 11 to 33. Objects 98 and 99 below hold the values given by reference,
    // so the rows must end before 98.
    o[10] = "<</Type/Outlines/First 11 0 R/Last " + QByteArray::number(10 + rows.size()) + " 0 R>>";
    o[98] = "2";
    o[99] = "[0 1 0]";
    for (const FixtureVariant& v : fixtureVariants(makePdf(o), "colours")) {
        SCOPED_TRACE(v.name.toStdString());
        TPDFDocument doc;
        ASSERT_TRUE(openVariant(doc, v));
        TPDFBookmarks* items = GetDocumentOutlineRoot(doc)->GetChildren();
        // Must be an ASSERT: GetItem returns null past the end, and the loop below dereferences
        // its result.
        ASSERT_EQ(items->Count(), int32_t(rows.size()));
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].entries.toStdString());
            const TPDFBookmark& b = *items->GetItem(int32_t(i));
            EXPECT_EQ(b.Color, rows[i].color);
            EXPECT_EQ(b.Style, rows[i].style);
            EXPECT_EQ(b.Open, rows[i].open);
        }
    }
}

// /Next and /First chains that lead back, an item under two parents, an item
// whose /First is the outline itself: each is read once, and what hangs
// below an item met again is left out.
TEST(EngineOutline, LoopsAndSharedItems)
{
    std::map<int, QByteArray> o;
    o[1] = "<</Type/Catalog/Pages 2 0 R/Outlines 10 0 R>>";
    addPages(o);
    o[10] = "<</Type/Outlines/First 11 0 R/Last 14 0 R>>";
    // The numbers in this file form the traps: A1a leads back to A through /First and to A1
    // through /Next, Y has itself as first child, and D leads back to A and to the outline.
    o[11] = "<</Title(A)/Parent 10 0 R/Next 12 0 R/First 20 0 R/Dest[3 0 R/Fit]>>";
    o[20] = "<</Title(A1)/Parent 11 0 R/First 21 0 R>>";
    o[21] = "<</Title(A1a)/Parent 20 0 R/First 11 0 R/Next 20 0 R>>";
    o[12] = "<</Title(B)/Parent 10 0 R/Prev 11 0 R/Next 13 0 R/First 30 0 R>>";
    o[30] = "<</Title(X)/Parent 12 0 R/Next 31 0 R/Dest[4 0 R/Fit]>>";
    o[31] = "<</Title(Y)/Parent 12 0 R/First 31 0 R>>";
    // Shares its first child with B. B comes earlier, so X and Y appear under B and C is left
    // without children.
    o[13] = "<</Title(C)/Parent 10 0 R/Next 14 0 R/First 30 0 R>>";
    o[14] = "<</Title(D)/Parent 10 0 R/Next 11 0 R/First 10 0 R>>";
    for (const FixtureVariant& v : fixtureVariants(makePdf(o), "loops")) {
        SCOPED_TRACE(v.name.toStdString());
        TPDFDocument doc;
        ASSERT_TRUE(openVariant(doc, v));
        EXPECT_EQ(describeOutline(doc), "A|0|Fit|- - - - -\n"
                                        "  A1|-1||- - - - -\n"
                                        "    A1a|-1||- - - - -\n"
                                        "B|-1||- - - - -\n"
                                        "  X|1|Fit|- - - - -\n"
                                        "  Y|-1||- - - - -\n"
                                        "C|-1||- - - - -\n"
                                        "D|-1||- - - - -");
        TPDFBookmarks* top = GetDocumentOutlineRoot(doc)->GetChildren();
        // C and D do have a /First in the file, but it leads only to objects already read, so
        // HasChildren must follow what was kept and not the entry itself.
        EXPECT_EQ(top->GetItem(2)->HasChildren, 0);
        EXPECT_EQ(top->GetItem(3)->HasChildren, 0);
    }
}

// 100,000 levels: read down to the nesting limit, without recursion.
TEST(EngineOutline, HundredThousandLevels)
{
    constexpr int kLevels = 100000;
    std::map<int, QByteArray> o;
    o[1] = "<</Type/Catalog/Pages 2 0 R/Outlines 10 0 R>>";
    addPages(o);
    o[10] = "<</Type/Outlines/First 11 0 R/Last 11 0 R>>";
    // Level i is object 11 + i and its parent the object before it, which for level 0 is the
    // outline in object 10.
    for (int i = 0; i < kLevels; ++i) {
        const int n = 11 + i;
        // The pages cycle through objects 3 to 6, so level i must report page index i % 4, which
        // is checked on the way down.
        QByteArray body = "<</Title(L" + QByteArray::number(i) + ")/Parent " + QByteArray::number(n - 1) +
                          " 0 R/Dest[" + QByteArray::number(3 + i % 4) + " 0 R/Fit]";
        if (i + 1 < kLevels)
            body += "/First " + QByteArray::number(n + 1) + " 0 R/Last " + QByteArray::number(n + 1) + " 0 R/Count 1";
        o[n] = body + ">>";
    }
    for (const FixtureVariant& v : fixtureVariants(makePdf(o), "deep")) {
        SCOPED_TRACE(v.name.toStdString());
        TPDFDocument doc;
        ASSERT_TRUE(openVariant(doc, v));
        // Taken from the opened document, so the test follows a change of the limit as long as it
        // doesn't exceed kLevels.
        const int32_t limit = doc.State->Doc.Limits.MaxNesting;
        TPDFBookmark* b = GetDocumentOutlineRoot(doc);
        int32_t depth = 0;
        // Walks down in a loop, one child per level. Since depth is raised before the checks, the
        // item at hand is level depth - 1.
        while (b->GetChildren()->Count() > 0) {
            ASSERT_EQ(b->GetChildren()->Count(), 1);
            b = b->GetChildren()->GetItem(0);
            ++depth;
            ASSERT_EQ(b->GetTitle(), "L" + QString::number(depth - 1));
            ASSERT_EQ(b->GetPageIndex(), (depth - 1) % 4);
        }
        EXPECT_EQ(depth, limit);
        // The item at the limit has a /First in the file, but must not claim children that were
        // not read.
        EXPECT_EQ(b->HasChildren, 0);
    }
}

// A long /Next chain is read whole, one level.
TEST(EngineOutline, HundredThousandSiblings)
{
    constexpr int kItems = 100000;
    std::map<int, QByteArray> o;
    o[1] = "<</Type/Catalog/Pages 2 0 R/Outlines 10 0 R>>";
    addPages(o);
    std::vector<QByteArray> bodies;
    for (int i = 0; i < kItems; ++i)
        bodies.push_back("/Title(S" + QByteArray::number(i) + ")");
    // The binding isn't const, so the bodies can be moved out of the result; with const auto& the
    // std::move would compile but copy.
    for (auto& [n, body] : chainItems(10, 11, bodies))
        o[n] = std::move(body);
    // The last of the items is object 11 + 100,000 - 1 = 100,010.
    o[10] = "<</Type/Outlines/First 11 0 R/Last " + QByteArray::number(10 + kItems) + " 0 R>>";
    TPDFDocument doc;
    ASSERT_TRUE(openBytes(doc, makePdf(o)));
    TPDFBookmarks* top = GetDocumentOutlineRoot(doc)->GetChildren();
    ASSERT_EQ(top->Count(), kItems);
    EXPECT_EQ(top->GetItem(kItems - 1)->GetTitle(), "S99999");
}

TEST(EngineOutline, NoOutline)
{
    TPDFDocument doc;
    ASSERT_TRUE(openBytes(doc, smallPdf({})));
    // The root is never null here, so callers can ask for children, page and title without a
    // check; the answers are then 0, -1 and an empty string.
    TPDFBookmark* root = GetDocumentOutlineRoot(doc);
    EXPECT_EQ(root->Item, nullptr);
    EXPECT_EQ(root->GetChildren()->Count(), 0);
    EXPECT_EQ(root->HasChildren, 0);
    EXPECT_EQ(root->GetPageIndex(), -1);
    EXPECT_EQ(root->GetTitle(), "");
    EXPECT_EQ(FindNamedDestination(doc, "x"), nullptr);
    // /Outlines that is no dictionary counts as none.
    TPDFDocument other;
    ASSERT_TRUE(openBytes(other, makePdf({{1, "<</Type/Catalog/Pages 2 0 R/Outlines 4 0 R>>"},
                                          {2, "<</Type/Pages/Kids[3 0 R]/Count 1>>"},
                                          {3, "<</Type/Page/Parent 2 0 R>>"},
                                          {4, "[1 2 3]"}})));
    EXPECT_EQ(GetDocumentOutlineRoot(other)->Item, nullptr);
}

TEST(EngineOutline, NamesTreelist)
{
    // The flag decides whether the list keeps the objects added to it; without it only the numbers
    // remain, as the second list shows.
    TPDFNamesTreelist owning(true);
    EXPECT_TRUE(owning.Add("b", TPDFObject::CreateFromText("[1 0 R/Fit]"), 7));
    EXPECT_TRUE(owning.Add("a", TPDFObject::CreateFromText("(x)")));
    // A second entry under a key is refused and the first stays, with its object and its number 7,
    // as the checks below confirm.
    EXPECT_FALSE(owning.Add("b", TPDFObject::CreateFromText("(second)")));
    EXPECT_EQ(owning.Count(), 2);
    // The names come back sorted, not in the order in which they were added.
    EXPECT_EQ(owning.Names(), (QStringList{"a", "b"}));
    const auto b = owning.Find("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Text, "[1 0 R/Fit]");
    EXPECT_EQ(owning.NumberOf("b"), 7);
    EXPECT_EQ(owning.NumberOf("c"), -1);
    EXPECT_EQ(owning.Find("c"), nullptr);
    TPDFNamesTreelist numbers(false);
    EXPECT_TRUE(numbers.Add("n", TPDFObject::CreateFromText("(x)"), 12));
    // The name is known and its number can be asked for, but no object is kept, so a null from
    // Find doesn't prove that the name is absent.
    EXPECT_EQ(numbers.Find("n"), nullptr);
    EXPECT_EQ(numbers.NumberOf("n"), 12);
    numbers.Clear();
    EXPECT_EQ(numbers.Count(), 0);
}

namespace {

QByteArray annotationsFile()
{
    std::map<int, QByteArray> o;
    o[1] = "<</Type/Catalog/Pages 2 0 R>>";
    o[2] = "<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R]/Count 3/MediaBox[0 0 612 792]>>";
    // Seven entries, of which null and 5 are no annotations and must be skipped, leaving five.
    // Object 23 is listed again by the second page.
    o[3] = "<</Type/Page/Parent 2 0 R/Annots[20 0 R 21 0 R 22 0 R null 5 23 0 R 24 0 R]>>";
    // The array itself is given by reference, and its second entry is a dictionary written
    // directly in the array, without an object number.
    o[4] = "<</Type/Page/Parent 2 0 R/Annots 30 0 R>>";
    o[5] = "<</Type/Page/Parent 2 0 R>>";
    o[20] = "<</Type/Annot/Subtype/Link/Rect[10 20 30 40]/NM(link-1)/A<</S/URI/URI(http://example.org/)>>>>";
    o[21] = "<</Type/Annot/Subtype/Text/Rect[0 0 20.5 20]/Contents(Note \\(1\\))/T<FEFF004A00FC00720067>"
            "/M(D:20230102030405+01'00')/NM<6E6F7465>>>";
    // Rectangle and contents are references to be followed; the date is no PDF date and must come
    // back unchanged.
    o[22] = "<</Type/Annot/Subtype/FreeText/Rect 40 0 R/Contents 41 0 R/M(yesterday)>>";
    o[23] = "<</Type/Annot/Subtype/Square/Rect[5 5 50 50]/M(D:garbage)>>";
    // Has no /Rect, which reads as a rectangle of four zeros.
    o[24] = "<</Type/Annot/Subtype/Popup>>";
    o[30] = "[23 0 R<</Type/Annot/Subtype/Widget/Rect[1 2 3 4]/T(field)/Contents<FEFF00E9>>>]";
    o[40] = "[100 200 300 400]";
    o[41] = "(by reference)";
    return makePdf(o);
}

// Puts one annotation on a line: subtype, with "*" if its class is a markup annotation, then left,
// bottom, right and top, contents, name, author and date.
QString annotationLine(const TPDFCustomAnnotation& a)
{
    const TPDFRectRec r = a.GetRect();
    return a.GetSubtype() + (dynamic_cast<const TPDFMarkupAnnotation*>(&a) ? "*" : "") + "|" +
           QString::number(r.Left) + " " + QString::number(r.Bottom) + " " + QString::number(r.Right) + " " +
           QString::number(r.Top) + "|" + a.GetContents() + "|" + a.GetName() + "|" + a.GetAuthor() + "|" +
           a.GetModDate();
}

// Page indexes start at 0 and -1 means the whole document; an empty filter lets all subtypes
// through.
QString annotationLines(TPDFDocument& doc, int32_t page, const QString& filter)
{
    const auto list = GetDocumentAnnotations(doc, page, filter);
    QStringList lines;
    for (int32_t i = 0; i < list->Count(); ++i)
        lines << annotationLine(*list->GetItem(i));
    // Checked on each call, so even an empty list must answer null for an index equal to its
    // count.
    EXPECT_EQ(list->GetItem(list->Count()), nullptr);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

TEST(EngineOutline, Annotations)
{
    for (const FixtureVariant& v : fixtureVariants(annotationsFile(), "annotations")) {
        SCOPED_TRACE(v.name.toStdString());
        TPDFDocument doc;
        ASSERT_TRUE(openVariant(doc, v));
        const QString square = "Square*|5 5 50 50||||D:garbage";
        const QString widget = QString::fromUtf8("Widget|1 2 3 4|é||field|");
        // The square appears twice because both pages list it. The valid date is turned into ISO
        // form with its offset, while "yesterday" and "D:garbage" stay as written.
        const QString all = "Link|10 20 30 40||link-1||\n"
                            "Text*|0 0 20.5 20|Note (1)|note|" + QString::fromUtf8("Jürg") + "|2023-01-02T03:04:05+01:00\n"
                            "FreeText*|100 200 300 400|by reference|||yesterday\n" +
                            square + "\nPopup|0 0 0 0||||\n" + square + "\n" + widget;
        EXPECT_EQ(annotationLines(doc, -1, ""), all);
        EXPECT_EQ(annotationLines(doc, -1, "link,Widget"), "Link|10 20 30 40||link-1||\n" + widget);
        // The filter ignores case, blanks around a name and the empty part after the last comma.
        // The result stays in document order, not in that of the filter.
        EXPECT_EQ(annotationLines(doc, -1, " TEXT , square,"),
                  "Text*|0 0 20.5 20|Note (1)|note|" + QString::fromUtf8("Jürg") + "|2023-01-02T03:04:05+01:00\n" +
                      square + "\n" + square);
        EXPECT_EQ(annotationLines(doc, 1, ""), square + "\n" + widget);
        EXPECT_EQ(annotationLines(doc, 2, ""), "");
        // Index 3 is just past the last page; it and -2 give an empty list and no error.
        EXPECT_EQ(annotationLines(doc, 3, ""), "");
        EXPECT_EQ(annotationLines(doc, -2, ""), "");
    }
}

TEST(EngineOutline, ProbeAnnots)
{
    const QString path = testTempDir() + "/probe-annotations.pdf";
    ASSERT_TRUE(writeFileBytes(path, annotationsFile()));
    const auto r = runProbe({"annots", path, "--filter", "link,Widget"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The output is one JSON object to a line; trimming drops the final line break, which would
    // otherwise add an empty entry.
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject link = QJsonDocument::fromJson(lines[0]).object();
    // The probe counts pages from 1, while GetDocumentAnnotations counts from 0.
    EXPECT_EQ(link.value("page").toInt(), 1);
    EXPECT_EQ(link.value("markup").toBool(), false);
    EXPECT_EQ(link.value("subtype").toString(), "Link");
    EXPECT_EQ(link.value("rect").toArray(), (QJsonArray{10, 20, 30, 40}));
    EXPECT_EQ(link.value("name").toString(), "link-1");
    const QJsonObject widget = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_EQ(widget.value("page").toInt(), 2);
    // The author comes from /T, which in this widget holds the field's name.
    EXPECT_EQ(widget.value("author").toString(), "field");
    EXPECT_EQ(widget.value("contents").toString(), QString::fromUtf8("é"));

    const auto page1 = runProbe({"annots", path, "1"});
    ASSERT_EQ(page1.exitCode, 0);
    const QList<QByteArray> first = page1.out.trimmed().split('\n');
    ASSERT_EQ(first.size(), 5);
    const QJsonObject text = QJsonDocument::fromJson(first[1]).object();
    EXPECT_EQ(text.value("markup").toBool(), true);
    EXPECT_EQ(text.value("moddate").toString(), "2023-01-02T03:04:05+01:00");
    // The third page exists but has no /Annots, so nothing is printed; page 0 on the next line is
    // outside the 1-based range and gives exit code 1.
    EXPECT_EQ(runProbe({"annots", path, "3"}).out, "");
    EXPECT_EQ(runProbe({"annots", path, "0"}).exitCode, 1);
}

// Page-selection rules: one table of rule texts with page counts and the
// invert flag against the pages each rule selects (or the offset where the
// text is refused); the rule records; orientation rules against pdfinfo's
// boxes and rotation; bookmark rules on made outlines; the probe's form.

#include "OutlineTestUtil.h"

#include "pdf/engine/rules/SplitRules.h"
#include "pdf/reader/passwords/PasswordStore.h"

#include <QRegularExpression>

using namespace tessivo::test;
using namespace tessivo::test::engine;
using tessivo::pdf::PasswordManager;
using tessivo::pdf::ResetPasswordManager;

namespace {

// Indexes the table directly with the enum value, so the names must stand in the order of
// TSplitRuleKind's values and a new kind needs an entry here. There is no bounds check: a value
// past the table reads beyond it.
const char* kindName(TSplitRuleKind kind)
{
    static const char* const names[] = {"none", "list", "step", "odd", "even", "size", "bookmarks", "portrait",
                                        "landscape"};
    return names[kind];
}

// "KIND REPEAT AMOUNT PAGES" per rule, joined by " / "; "error POS" for a
// refused text; "" when no rule is left.
QString runRule(const QByteArray& text, int32_t count, bool invert = false, const QString& file = {})
{
    // The calls build on each other: Parse reads the text without knowing the document,
    // ResolveRules fits the rules to `count` pages, and GetRulePages then walks one resolved rule.
    TSplitRuleParser parser;
    if (!parser.Parse(text)) {
        // A refused text must leave no rules behind, not even those read before the error.
        EXPECT_EQ(parser.RuleCount(), 0);
        return "error " + QString::number(parser.ErrorPos);
    }
    EXPECT_EQ(parser.ErrorPos, 0);
    // Resolving can drop rules, so the loop below asks for RuleCount afterwards. "1-3;4-6" on 3
    // pages parses as two rules, but the second starts past the end and only "list 0 0 0,1,2"
    // remains.
    parser.ResolveRules(count);
    QStringList rules;
    for (int32_t i = 0; i < parser.RuleCount(); ++i) {
        std::vector<int32_t> pages;
        parser.GetRulePages(i, count, invert, pages, file);
        TSplitRule rule;
        parser.GetRule(i, rule);
        QStringList list;
        for (const int32_t p : pages)
            list << QString::number(p);
        // Page numbers are printed as zero-based indexes in the order of selection. A rule that
        // survived resolving but selected nothing prints "-", which keeps it apart from a dropped
        // rule, which prints nothing at all.
        rules << QString("%1 %2 %3 %4")
                     .arg(kindName(rule.Kind))
                     .arg(rule.RepeatMode)
                     .arg(rule.Amount)
                     .arg(list.isEmpty() ? "-" : list.join(','));
    }
    return rules.join(" / ");
}

// One row of the table: `expected` is in the form runRule returns, and `count` is the number of
// pages the rule is resolved against, with no real document behind it.
struct RuleCase {
    const char* text;
    int32_t count;
    bool invert;
    const char* expected;
};

} // namespace

// Rule texts count pages from 1 and results from 0. No file is given here, so bookmark and
// orientation rules survive resolving but select nothing; inverted, "bookmarks" on 3 pages
// therefore gives all of them, 0,1,2.
TEST(EngineRules, Table)
{
    // Two rows traced: "_2-_20" on 10 pages starts at 10 - 2 = 8, and its end lies before the
    // document, so it goes to 0 and the range runs down 8 to 0. "s4294967296k" has its number
    // capped at 2147483645 before the unit applies, and 2147483645 * 1024 = 2199023252480, which
    // needs a 64-bit amount. Lists keep repeats and written order ("last,last" gives 2,2), while
    // an inverted rule gives the remaining pages in ascending order.
    const RuleCase cases[] = {
        // Pages and ranges.
        {"5", 10, false, "list 0 0 4"},
        {"1,10,60", 100, false, "list 0 0 0,9,59"},
        {"1,10,60", 20, false, "list 0 0 0,9"},
        {"2-10", 20, false, "list 0 0 1,2,3,4,5,6,7,8,9"},
        {"10-2", 20, false, "list 0 0 9,8,7,6,5,4,3,2,1"},
        {"10-2", 5, false, ""},
        {"5-2", 5, false, "list 0 0 4,3,2,1"},
        {"30-40", 20, false, ""},
        {"2,4,10-", 12, false, "list 0 0 1,3,9,10,11"},
        {"10-", 5, false, ""},
        {"last", 7, false, "list 0 0 6"},
        {"last-1", 4, false, "list 0 0 3,2,1,0"},
        {"2-last", 4, false, "list 0 0 1,2,3"},
        {"_1", 10, false, "list 0 0 9"},
        {"_2", 10, false, "list 0 0 8"},
        {"_3-_1", 10, false, "list 0 0 7,8,9"},
        {"_last", 5, false, "list 0 0 0"},
        // A page, or a start, that names no page of the document selects
        // nothing; an end beyond it goes to the document's first or last page.
        {"0", 5, false, ""},
        {"0", 10, false, ""},
        {"_0", 5, false, ""},
        {"_11", 10, false, ""},
        {"3-", 2, false, ""},
        {"2-", 1, false, ""},
        {"2-", 2, false, "list 0 0 1"},
        {"0-3", 5, false, ""},
        {"0,3", 5, false, "list 0 0 2"},
        {"3-20", 5, false, "list 0 0 2,3,4"},
        {"3-0", 5, false, "list 0 0 2,1,0"},
        {"_11-_1", 10, false, ""},
        {"_2-_20", 10, false, "list 0 0 8,7,6,5,4,3,2,1,0"},
        {"3-_0", 10, false, "list 0 0 2,3,4,5,6,7,8,9"},
        {"1-3;5-", 4, false, "list 0 0 0,1,2"},
        {"6odd", 5, false, ""},
        {"_6odd", 5, false, ""},
        {"_odd", 5, false, ""},
        {"6portrait", 5, false, ""},
        {"_6landscape", 5, false, ""},
        {"6x2", 5, false, ""},
        {"6s10k", 5, false, ""},
        {" 1 , 3 ", 5, false, "list 0 0 0,2"},
        {"1\t,3", 5, false, "list 0 0 0,2"},
        {"1 2", 20, false, "list 0 0 11"},
        {"1-3;4-6;7-", 8, false, "list 0 0 0,1,2 / list 0 0 3,4,5 / list 0 0 6,7"},
        {"1-3;4-6", 3, false, "list 0 0 0,1,2"},
        {"1;", 3, false, "list 0 0 0"},
        {"Last", 3, false, "list 0 0 2"},
        // Repeat marks: the last one wins.
        {"1,2*", 5, false, "list 1 0 0,1"},
        {"1.", 5, false, "list 2 0 0"},
        {"1*2.", 5, false, "list 2 0 0,1"},
        {"x2*", 5, false, "step 1 2 0,2,4"},
        // Odd and even.
        {"odd", 5, false, "odd 0 0 0,2,4"},
        {"even", 5, false, "even 0 0 1,3"},
        {"ODD", 6, false, "odd 0 0 0,2,4"},
        {"4odd", 5, false, "odd 0 0 4"},
        {"5even", 5, false, ""},
        {"3even", 6, false, "even 0 0 3,5"},
        {"_2odd", 10, false, "odd 0 0 8"},
        {"_2even", 10, false, "even 0 0 9"},
        // Steps and sizes.
        {"x3", 10, false, "step 0 3 0,3,6,9"},
        {"2x2", 7, false, "step 0 2 1,3,5"},
        {"3x2", 8, false, "step 0 2 2,4,6"},
        {"20x2", 8, false, ""},
        {"10s100k", 20, false, "size 0 102400 -"},
        {"s2m", 20, false, "size 0 2097152 -"},
        {"s1g", 20, false, "size 0 1073741824 -"},
        {"s10", 20, false, "size 0 10 -"},
        // Keywords without a file.
        {"bookmarks", 5, false, "bookmarks 0 0 -"},
        {"BookMarks", 5, false, "bookmarks 0 0 -"},
        {"3bookmarks", 5, false, "bookmarks 0 0 -"},
        {"portrait", 5, false, "portrait 0 0 -"},
        {"landscape", 5, false, "landscape 0 0 -"},
        // Inverted.
        {"1", 4, true, "list 0 0 1,2,3"},
        {"odd", 6, true, "odd 0 0 1,3,5"},
        {"x2", 5, true, "step 0 2 1,3"},
        {"3-1", 4, true, "list 0 0 3"},
        {"bookmarks", 3, true, "bookmarks 0 0 0,1,2"},
        // Refused texts.
        {"", 5, false, "error 0"},
        {";;", 5, false, "error 0"},
        {";1", 5, false, "error 0"},
        {"1;;2", 5, false, "error 2"},
        {"1-3;;5", 5, false, "error 4"},
        {"1; ", 5, false, "error 3"},
        {"3x", 5, false, "error 2"},
        {"x", 5, false, "error 1"},
        {"s10b", 5, false, "error 3"},
        {"s", 5, false, "error 1"},
        {"10sk", 5, false, "error 3"},
        {"2k", 5, false, "error 1"},
        {"ox", 5, false, "error 0"},
        {"portrai", 5, false, "error 0"},
        {"evens", 5, false, "error 4"},
        {"lastx", 5, false, "error 0"},
        {"1 a", 5, false, "error 2"},
        {"-5", 5, false, "error 0"},
        {"5--6", 5, false, "error 2"},
        {"1,_2", 5, false, "error 2"},
        {"_", 5, false, "error 1"},
        {"1-2-3", 5, false, "error 3"},
        {"1,", 5, false, "list 0 0 0"},
        {",1", 5, false, "error 0"},
        {"1x2", 5, false, "step 0 2 0,2,4"},
        {"1,2\xC3\xA9", 5, false, "error 3"},
        // A step of 0 never advances: refused.
        {"x0", 5, false, "error 2"},
        {"0x0", 5, false, "error 3"},
        {"x00", 5, false, "error 3"},
        // After a keyword only the rule's end.
        {"2odd5", 10, false, "error 4"},
        {"bookmarks3", 10, false, "error 9"},
        {"odd last", 10, false, "error 4"},
        {"odd;last", 10, false, "odd 0 0 0,2,4,6,8 / list 0 0 9"},
        {"odd ;2", 10, false, "odd 0 0 0,2,4,6,8 / list 0 0 1"},
        {"s2m5", 10, false, "error 3"},
        {"landscape5", 10, false, "error 9"},
        // A step or size after list items, or a second kind, is refused.
        {"1,3x2", 10, false, "error 3"},
        {"1,3s2", 10, false, "error 3"},
        {"1-3x2", 10, false, "error 3"},
        {"x2x3", 10, false, "error 2"},
        {"x3,5", 10, false, "error 4"},
        {"1,2odd", 10, false, "error 3"},
        // Nothing left for no pages.
        {"1-3", 0, false, ""},
        {"even", 0, false, ""},
        {"odd;x2;bookmarks;portrait", 0, false, ""},
        // "last" before ';' or a blank, and wherever it stands.
        {"1-last;5", 10, false, "list 0 0 0,1,2,3,4,5,6,7,8,9 / list 0 0 4"},
        {"last ;2", 10, false, "list 0 0 9 / list 0 0 1"},
        {"last;2", 10, false, "list 0 0 9 / list 0 0 1"},
        {"1-last ,3", 4, false, "list 0 0 0,1,2,3,2"},
        {"last 5", 10, false, "error 5"},
        {"3-last5", 10, false, "error 6"},
        {"last,last", 3, false, "list 0 0 2,2"},
        {"last-last", 3, false, "list 0 0 2"},
        // A '_' marks the number written after it.
        {"_3-", 10, false, "list 0 0 7,8,9"},
        {"3-_", 10, false, "error 3"},
        {"3-_,4", 10, false, "error 3"},
        {"3-_2", 10, false, "list 0 0 2,3,4,5,6,7,8"},
        {"3-5_", 10, false, "error 3"},
        // Numbers beyond 32 bits are past every document, never page 1.
        {"x4294967296", 10, false, "step 0 2147483645 0"},
        {"4294967296", 10, false, ""},
        {"2147483647", 10, false, ""},
        {"4294967297x2", 10, false, ""},
        {"s4294967296k", 10, false, "size 0 2199023252480 -"},
        {"_4294967296", 10, false, ""},
        {"99999999999999999999999-2", 5, false, ""},
    };
    for (const RuleCase& c : cases) {
        // All rows share one expectation, so the trace is what tells which text, page count and
        // invert flag failed.
        SCOPED_TRACE(std::string("\"") + c.text + "\" on " + std::to_string(c.count) + (c.invert ? " inverted" : ""));
        EXPECT_EQ(runRule(c.text, c.count, c.invert), QString::fromUtf8(c.expected));
    }
}

// Follows one parser through its states, so the order of the blocks matters: values as written
// after Parse, zero-based values after ResolveRules, and a page count that changes once more when
// a rule is walked.
TEST(EngineRules, Records)
{
    TSplitRuleParser parser;
    EXPECT_EQ(parser.RuleCount(), 0);
    TSplitRule rule;
    // With no rules even index 0 is out of range.
    EXPECT_THROW(parser.GetRule(0, rule), std::out_of_range);

    // One text with five rules of different kinds, so that each form of record can be read from a
    // single parse.
    ASSERT_TRUE(parser.Parse("1,2,3;4-6;_5odd;10s100k;x3"));
    ASSERT_EQ(parser.RuleCount(), 5);
    parser.GetRule(0, rule);
    EXPECT_EQ(rule.Kind, srList);
    ASSERT_NE(rule.Items(), nullptr);
    // Start is optional: a list keeps its pages in Items and has no start, while the odd and size
    // rules below have a start, and the odd rule has no items.
    EXPECT_FALSE(rule.Start().has_value());
    EXPECT_EQ(rule.Items()->size(), 3u);
    parser.GetRule(1, rule);
    ASSERT_EQ(rule.Items()->size(), 1u);
    const TSplitRuleItem range = rule.Items()->front();
    // A range is one item with both ends inclusive, and before resolving they are still the
    // numbers written in the text, 4 and 6.
    EXPECT_EQ(range.ItemType, 1);
    EXPECT_EQ(range.First, 4);
    EXPECT_EQ(range.Last, 6);
    parser.GetRule(2, rule);
    EXPECT_EQ(rule.Kind, srOdd);
    EXPECT_EQ(rule.Items(), nullptr);
    // The "_" is kept apart in FromEnd and the number stays 5, since the page it means is known
    // only once the page count is.
    EXPECT_EQ(rule.Start(), 5);
    EXPECT_EQ(rule.FromEnd, 1);
    parser.GetRule(3, rule);
    EXPECT_EQ(rule.Kind, srSize);
    EXPECT_EQ(rule.Start(), 10);
    // 100k is 100 * 1024 bytes.
    EXPECT_EQ(rule.Amount, 102400);
    EXPECT_THROW(parser.GetRule(5, rule), std::out_of_range);
    EXPECT_THROW(parser.GetRule(-1, rule), std::out_of_range);

    // Resolved: zero-based starts and item indexes, the page counts.
    parser.ResolveRules(20);
    // Every rule begins within 20 pages, so none is dropped and the indexes used before still name
    // the same rules.
    ASSERT_EQ(parser.RuleCount(), 5);
    parser.GetRule(0, rule);
    EXPECT_EQ(rule.PageCount, 3);
    // The third item was written as page 3 and is now index 2.
    EXPECT_EQ(rule.Items()->at(2).First, 2);
    parser.GetRule(1, rule);
    EXPECT_EQ(rule.PageCount, 3);
    parser.GetRule(2, rule);
    EXPECT_EQ(rule.Start(), 16); // page 16 of 20 is even: the odd rule starts at page 17
    // From index 16 the odd pages are 16 and 18, that is pages 17 and 19.
    EXPECT_EQ(rule.PageCount, 2);
    parser.GetRule(3, rule);
    EXPECT_EQ(rule.Start(), 9);
    // Pages from the start to the end of the document: 20 - 9 = 11.
    EXPECT_EQ(rule.PageCount, 11);
    parser.GetRule(4, rule);
    EXPECT_EQ(rule.Start(), 0);
    // Before the walk the count covers all pages from the start on, without regard to the step of
    // 3.
    EXPECT_EQ(rule.PageCount, 20);
    std::vector<int32_t> pages;
    parser.GetRulePages(4, 20, false, pages, {});
    EXPECT_EQ(pages, (std::vector<int32_t>{0, 3, 6, 9, 12, 15, 18}));
    parser.GetRule(4, rule);
    EXPECT_EQ(rule.PageCount, 7); // what the walk produced
    // Unlike GetRule, GetRulePages takes an index past the rules without throwing. It must also
    // empty `pages`, which still holds the seven of the step rule.
    parser.GetRulePages(7, 20, false, pages, {});
    EXPECT_TRUE(pages.empty());
    // Inverting an empty selection gives all pages of the count passed in, here 3, although the
    // rules were resolved for 20.
    parser.GetRulePages(7, 3, true, pages, {});
    EXPECT_EQ(pages, (std::vector<int32_t>{0, 1, 2}));

    // A failed parse keeps nothing; the next one starts afresh.
    EXPECT_FALSE(parser.Parse("1;x0"));
    // The offset is the length of the text, just behind the 0 that makes the step invalid. The
    // valid first rule "1" is dropped with it.
    EXPECT_EQ(parser.ErrorPos, 4);
    EXPECT_EQ(parser.RuleCount(), 0);
    EXPECT_EQ(parser.RuleUnfinished, 1);
    EXPECT_TRUE(parser.Parse("2"));
    EXPECT_EQ(parser.ErrorPos, 0);
    EXPECT_EQ(parser.RuleCount(), 1);

    // Both markers for "last" give index 9 of 10 pages; counted from the end, as in "_last", the
    // last page becomes the first, index 0.
    EXPECT_EQ(RulePageIndex(kRuleLast, false, 10), 9);
    EXPECT_EQ(RulePageIndex(kRuleLastStart, false, 10), 9);
    EXPECT_EQ(RulePageIndex(kRuleLast, true, 10), 0);
    // From the end the index is count minus number: 10 - 3 = 7. The result is not clamped, so a
    // caller has to test it against 0 and the page count itself.
    EXPECT_EQ(RulePageIndex(3, true, 10), 7);
    // Before the first page and after the last: no page, never page 1.
    EXPECT_EQ(RulePageIndex(30, true, 10), -20);
    EXPECT_EQ(RulePageIndex(0, false, 10), -1);
    // 10 - 0 = 10 is one past the last index, so "_0" falls outside the document just as "0" does
    // with -1.
    EXPECT_EQ(RulePageIndex(0, true, 10), 10);
    EXPECT_EQ(RulePageIndex(kRuleNumberCap, false, 10), kRuleNumberCap - 1);
}

namespace {

// Pages of several orientations: sizes, rotations (own and inherited), a
// crop box, a square page, and one whose size cannot be read (last).
QByteArray orientationFile()
{
    std::map<int, QByteArray> o;
    o[1] = "<</Type/Catalog/Pages 2 0 R>>";
    // Page order follows this array and not the object numbers: node 20 stands seventh and holds
    // object 9, which makes that page index 6, object 10 index 7 and object 11 index 8.
    o[2] = "<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 20 0 R 10 0 R 11 0 R]/Count 9>>";
    o[3] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>";
    o[4] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 792 612]>>";
    // Upright by its box but shown on its side, so an answer taken from the box alone would be
    // wrong here. Object 7 is the opposite case.
    o[5] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Rotate 90>>";
    o[6] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 500 500]>>";
    o[7] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 792 612]/Rotate 270>>";
    // The media box is upright and the crop box wide; the crop box has to decide.
    o[8] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/CropBox[0 0 600 100]>>";
    // The rotation is negative and, like the box, stands only on the node, so object 9 is judged
    // right only if both are inherited.
    o[20] = "<</Type/Pages/Parent 2 0 R/Kids[9 0 R]/Count 1/Rotate -90/MediaBox[0 0 612 792]>>";
    o[9] = "<</Type/Page/Parent 20 0 R>>";
    // The corners are given in reverse order, so width and height must not depend on which corner
    // comes first.
    o[10] = "<</Type/Page/Parent 2 0 R/MediaBox[612 792 0 0]/Rotate 180>>";
    o[11] = "<</Type/Page/Parent 2 0 R>>";
    return makePdf(o);
}

// Portrait pages after rotation, by pdfinfo's page sizes and rotations.
std::vector<bool> pdfinfoPortrait(const QString& path, int pages)
{
    const auto r = runProcess("pdfinfo", {"-f", "1", "-l", QString::number(pages), "-box", path});
    std::vector<bool> portrait(size_t(pages), false);
    // Counts the size lines per page, so that a page missing from the output is not mistaken for
    // one of size 0 by 0.
    std::vector<int> seen(size_t(pages), 0);
    static const QRegularExpression size(R"(^Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+) pts)");
    static const QRegularExpression rot(R"(^Page\s+(\d+) rot:\s+(-?\d+))");
    std::vector<double> w(static_cast<size_t>(pages)), h(static_cast<size_t>(pages));
    std::vector<int> rotation(size_t(pages), 0);
    for (const QByteArray& line : r.out.split('\n')) {
        const QString s = QString::fromLatin1(line);
        // Page numbers above `pages` are passed over because they would index beyond the vectors.
        if (const auto m = size.match(s); m.hasMatch() && m.captured(1).toInt() <= pages) {
            const size_t i = size_t(m.captured(1).toInt() - 1);
            w[i] = m.captured(2).toDouble();
            h[i] = m.captured(3).toDouble();
            ++seen[i];
        } else if (const auto m2 = rot.match(s); m2.hasMatch() && m2.captured(1).toInt() <= pages) {
            rotation[size_t(m2.captured(1).toInt() - 1)] = m2.captured(2).toInt();
        }
    }
    for (size_t i = 0; i < size_t(pages); ++i) {
        EXPECT_EQ(seen[i], 1) << "pdfinfo gave no size for page " << i + 1;
        // The sizes are taken as unrotated, so a quarter turn swaps the comparison. C++ keeps the
        // sign in %, hence the added 360: -90 becomes 270, and 270 % 180 = 90, a quarter turn.
        // Both comparisons are strict, so a square page is not portrait.
        portrait[i] = (((rotation[i] % 360) + 360) % 180 == 90) ? w[i] > h[i] : h[i] > w[i];
    }
    return portrait;
}

} // namespace

TEST(EngineRules, OrientationAgainstPdfinfo)
{
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString path = testTempDir() + "/orientation.pdf";
    ASSERT_TRUE(writeFileBytes(path, orientationFile()));
    // The last page has no box at all; pdfinfo gives it a default size.
    const int judged = 8;
    const std::vector<bool> portrait = pdfinfoPortrait(path, judged);
    QStringList portraitPages, landscapePages;
    for (int i = 0; i < judged; ++i)
        (portrait[size_t(i)] ? portraitPages : landscapePages) << QString::number(i);
    landscapePages << "8"; // a page of unknown size counts as landscape
    // The oracle must tell the orientations apart here.
    ASSERT_FALSE(portraitPages.isEmpty());
    // One entry, "8", was added by hand, so two are needed to show that pdfinfo itself found a
    // landscape page.
    ASSERT_GE(landscapePages.size(), 2);

    EXPECT_EQ(runRule("portrait", 9, false, path), "portrait 0 0 " + portraitPages.join(','));
    EXPECT_EQ(runRule("landscape", 9, false, path), "landscape 0 0 " + landscapePages.join(','));
    // Portrait and landscape divide the nine pages between them, so portrait inverted must equal
    // landscape, including the page of unknown size.
    EXPECT_EQ(runRule("portrait", 9, true, path), "portrait 0 0 " + landscapePages.join(','));
    // From a start page; "_2" counts from the end.
    QStringList fromThird;
    // "3landscape" starts at page 3, index 2, so index 1 drops out although it is landscape.
    for (const QString& p : landscapePages)
        if (p.toInt() >= 2)
            fromThird << p;
    EXPECT_EQ(runRule("3landscape", 9, false, path), "landscape 0 0 " + fromThird.join(','));
    QStringList lastTwo;
    // "_2" on 9 pages starts at index 9 - 2 = 7, which leaves only the last two pages to choose
    // from.
    for (const QString& p : portraitPages)
        if (p.toInt() >= 7)
            lastTwo << p;
    EXPECT_EQ(runRule("_2portrait", 9, false, path), "portrait 0 0 " + (lastTwo.isEmpty() ? "-" : lastTwo.join(',')));
    // A file that cannot be opened gives no pages.
    EXPECT_EQ(runRule("portrait", 9, false, testTempDir() + "/absent.pdf"), "portrait 0 0 -");
}

TEST(EngineRules, Bookmarks)
{
    std::map<int, QByteArray> o;
    // The first bookmark names its target as (third), which leads through this name tree to object
    // 5, page index 2.
    o[1] = "<</Type/Catalog/Pages 2 0 R/Outlines 10 0 R/Names<</Dests<</Names[(third) [5 0 R/Fit]]>>>>>>";
    o[2] = "<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R 6 0 R]/Count 4/MediaBox[0 0 612 792]>>";
    for (int n = 3; n <= 6; ++n)
        o[n] = "<</Type/Page/Parent 2 0 R>>";
    // First and Last must name the ends of the chain built next: five items numbered from 11 are
    // objects 11 to 15.
    o[10] = "<</Type/Outlines/First 11 0 R/Last 15 0 R>>";
    // The items cover the ways to a page: a named destination, none of its own but children,
    // neither, a direct destination, and a GoTo action.
    for (const auto& [n, body] : chainItems(10, 11,
                                            {"/Title(on page 3)/Dest(third)", "/Title(no page)/First 20 0 R/Last 21 0 R",
                                             "/Title(nothing)", "/Title(on page 4)/Dest[6 0 R/Fit]",
                                             "/Title(again 3)/A<</S/GoTo/D[5 0 R/Fit]>>"}))
        o[n] = body;
    for (const auto& [n, body] : chainItems(12, 20, {"/Title(child)/Dest[3 0 R/Fit]", "/Title(child 2)/Dest[4 0 R/Fit]"}))
        o[n] = body;
    for (const FixtureVariant& v : fixtureVariants(makePdf(o), "bookmark-rules")) {
        SCOPED_TRACE(v.name.toStdString());
        // Rules open their file without a prompt: an encrypted one opens
        // with the password remembered for it.
        if (!v.password.isEmpty())
            PasswordManager().SetPassword(v.path, v.password);
        // Each top-level bookmark gives at most one page, in outline order and with repeats kept.
        // "on page 3" gives 2; "no page" takes the page of its first child, 0; "nothing" is
        // skipped; "on page 4" gives 3; "again 3" gives 2 once more.
        EXPECT_EQ(runRule("bookmarks", 4, false, v.path), "bookmarks 0 0 2,0,3,2");
        // Index 1 is named only by "child 2", which does not count, so it is the one page left.
        EXPECT_EQ(runRule("bookmarks", 4, true, v.path), "bookmarks 0 0 1");
        EXPECT_EQ(runRule("bookmarks;1", 4, false, v.path), "bookmarks 0 0 2,0,3,2 / list 0 0 0");
    }
    // The password store is shared beyond this test, so the passwords remembered above are removed
    // again.
    ResetPasswordManager();
    // Without an outline: no pages.
    const QString plain = testTempDir() + "/no-outline.pdf";
    ASSERT_TRUE(writeFileBytes(plain, smallPdf({})));
    // The rule stays with an empty selection, shown as "-", and is not dropped.
    EXPECT_EQ(runRule("bookmarks", 1, false, plain), "bookmarks 0 0 -");
}

TEST(EngineRules, Probe)
{
    auto r = runProbe({"rule", "1-3;odd", "6"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The probe prints the same fields as runRule, but with one line per rule.
    EXPECT_EQ(r.out, "list 0 0 0,1,2\nodd 0 0 0,2,4\n");
    r = runProbe({"rule", "x2*", "5", "--invert"});
    // The step takes 0, 2 and 4 of 5 pages and inverting leaves 1 and 3; the repeat mode 1 from
    // "*" is still reported.
    EXPECT_EQ(r.out, "step 1 2 1,3\n");
    r = runProbe({"rule", "2odd5", "10"});
    // A refused text has its own exit code, and its offset goes to standard output. The cases
    // below tell it apart from a valid rule that selects nothing (0, no output) and from a page
    // count that is not accepted (1).
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "error 4\n");
    r = runProbe({"rule", "30", "20"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(runProbe({"rule", "1", "-1"}).exitCode, 1);
    const QString path = testTempDir() + "/probe-orientation.pdf";
    ASSERT_TRUE(writeFileBytes(path, orientationFile()));
    r = runProbe({"rule", "landscape", "9", "--file", path});
    // Index 1 is wide, 2 is turned by 90, 3 is square, 5 has a wide crop box, 6 inherits its
    // rotation and 8 has no box. These fixed numbers check the orientation rules without needing
    // pdfinfo.
    EXPECT_EQ(r.out, "landscape 0 0 1,2,3,5,6,8\n");
}

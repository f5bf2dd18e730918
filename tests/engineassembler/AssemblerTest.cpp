// The page assembler in process: the edge cases of merging, deleting and
// splitting as one table, every rule kind on fixtures made here, output-name
// conflicts, and the contract the PDF picture class relies on. Outputs are
// judged by qpdf --check and by pdftotext page by page.

#include "AssemblerTestUtil.h"
#include "SafeOutputFaults.h"

#include "imaging/pictures/ImageFileExtensions.h"
#include "pdf/engine/assembler/SplitMergeAppend.h"
#include "pdf/engine/images/ImageDocument.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <optional>
#include <unistd.h>

using namespace tessivo::test;
using namespace tessivo::test::assembler;
using namespace tessivo::pdf::engine;
using tessivo::SystemErrorText;

namespace {

// With the default the assembler asks nothing about output conflicts, even when a handler is set.
// The conflict test passes false so that its handler is asked.
TDocOpenParams params(bool noPrompt = true)
{
    TDocOpenParams p;
    p.NoPrompt = noPrompt ? 1 : 0;
    return p;
}

// Builds the page texts an output should give, in output order. A 0 stands for a page without
// text, so {1, 0, 5} becomes "Page1", an empty string and "Page5".
QStringList pageNames(std::initializer_list<int> pages)
{
    QStringList l;
    for (int p : pages)
        l << (p ? QStringLiteral("Page%1").arg(p) : QString());
    return l;
}

// Every written file must be a clean PDF.
void expectClean(const QString& dir)
{
    // An empty folder passes this loop, so the tests that use it also compare the folder's listing
    // or its size with what they expect.
    for (const QString& leaf : leaves(dir)) {
        QByteArray why;
        EXPECT_TRUE(qpdfClean(dir + '/' + leaf, &why)) << leaf.toStdString() << ": " << why.toStdString();
    }
}

// One row of the split table. An empty outputs list means that SplitFile must return false and
// leave the output folder empty; otherwise it must return true and write exactly these leaves.
struct SplitCase {
    const char* name;
    int pages;
    QByteArray rule;
    const char* nameTemplate; // null: none
    // Expected files and their pages.
    std::vector<std::pair<QString, QStringList>> outputs;
};

} // namespace

TEST(Assembler, SplitEdgeCasesNameAndFillOutputs)
{
    ASSEMBLER_REQUIRE_ORACLES();
    PdfSpec marks;
    marks.Pages = plainPages(5);
    // Outline pages count from 0, so "Intro: part/one" starts at page 1 and "Tail" at page 4,
    // which splits five pages into 1-3 and 4-5. The colon and the slash cannot stay in a portable
    // file name; each becomes a space, which is why two spaces follow "Intro" in the expected
    // leaf.
    marks.Outline = {{"Intro: part/one", 0, {}}, {"Tail", 3, {}}};
    // Without a template a step names files by page range, and its short last chunk keeps both
    // numbers ("x2" over 5 pages ends in a-p5-5). Lists count files from 0000 instead. [EP] need
    // not be the last page in the file: "4-2" holds pages 4, 3, 2, yet the name has 6, which is 4
    // + 3 - 1.
    const std::vector<SplitCase> cases = {
        {"x2", 5, "x2", nullptr,
         {{"a-p1-2.pdf", pageNames({1, 2})}, {"a-p3-4.pdf", pageNames({3, 4})}, {"a-p5-5.pdf", pageNames({5})}}},
        {"lists", 7, "1-3;4-6", nullptr, {{"a-0000.pdf", pageNames({1, 2, 3})}, {"a-0001.pdf", pageNames({4, 5, 6})}}},
        {"lists-template", 7, "1-3;4-6", "[F]_[SP]-[EP]",
         {{"a_1-3.pdf", pageNames({1, 2, 3})}, {"a_4-6.pdf", pageNames({4, 5, 6})}}},
        {"counter", 7, "1-3;4-6", "[0FC3]", {{"000.pdf", pageNames({1, 2, 3})}, {"001.pdf", pageNames({4, 5, 6})}}},
        {"odd", 5, "odd", "[SP]-[EP]", {{"1-5.pdf", pageNames({1, 3, 5})}}},
        {"even", 5, "even", "[SP]-[EP]", {{"2-4.pdf", pageNames({2, 4})}}},
        {"descending", 5, "4-2", "[GI]-[SP]-[EP]", {{"1-4-6.pdf", pageNames({4, 3, 2})}}},
        {"bookmarks", 5, "bookmarks", nullptr,
         {{"a_Intro  part one.pdf", pageNames({1, 2, 3})}, {"a_Tail.pdf", pageNames({4, 5})}}},
        {"bookmark-template", 5, "bookmarks", "[BN]-[SP]",
         {{"Intro  part one-1.pdf", pageNames({1, 2, 3})}, {"Tail-4.pdf", pageNames({4, 5})}}},
        {"nothing-selected", 5, "9", nullptr, {}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = freshDir(QStringLiteral("edge-%1").arg(c.name));
        const QString src = dir + "/a.pdf";
        // The row's name picks the fixture: a name starting with "bookmark" gets the outlined
        // document, whose five pages are fixed above, and the row's page count is not used. A new
        // row with that prefix must fit that outline.
        if (QByteArray(c.name).startsWith("bookmark"))
            writePdf(dir, "a.pdf", marks);
        else
            writePages(dir, "a.pdf", c.pages);
        const QString out = freshDir(QStringLiteral("edge-%1-out").arg(c.name));
        TSplitMergeAppend a(params());
        // The string has to outlive the call because SplitFile takes its address. A null pointer
        // means no template at all and selects the default names.
        const QString t = c.nameTemplate ? QString::fromUtf8(c.nameTemplate) : QString();
        const bool ok = a.SplitFile(src, out, c.rule, c.nameTemplate ? &t : nullptr, nullptr, 0);
        EXPECT_EQ(ok, !c.outputs.empty()) << a.LastError.toStdString();
        QStringList expected;
        for (const auto& [leaf, texts] : c.outputs) {
            expected << leaf;
            EXPECT_EQ(pageTexts(out + '/' + leaf), texts) << leaf.toStdString();
        }
        // The rows list files in the order the split makes them, while the folder listing comes
        // sorted by name, so the expectation is sorted before the comparison.
        expected.sort();
        EXPECT_EQ(leaves(out), expected);
        expectClean(out);
    }
}

// The padding follows the digits of the source's page count, not those of the page itself: 120
// pages have three digits, so page 7 becomes p007. A step of one also gives a single number, not a
// range such as 7-7.
TEST(Assembler, StepOfOneNamesPagesWithTheDigitsOfThePageCount)
{
    ASSEMBLER_REQUIRE_ORACLES();
    const QString dir = freshDir("x1");
    const QString src = writePages(dir, "a.pdf", 120);
    const QString out = freshDir("x1-out");
    TSplitMergeAppend a(params());
    ASSERT_TRUE(a.SplitFile(src, out, "x1", nullptr, nullptr, 0)) << a.LastError.toStdString();
    const QStringList names = leaves(out);
    ASSERT_EQ(names.size(), 120);
    EXPECT_EQ(names.front(), "a-p001.pdf");
    EXPECT_EQ(names.back(), "a-p120.pdf");
    EXPECT_EQ(pageTexts(out + "/a-p007.pdf"), pageNames({7}));
    EXPECT_EQ(pageTexts(out + "/a-p120.pdf"), pageNames({120}));
}

TEST(Assembler, SingleFileFlagWritesExactlyTheGivenFileWhateverTheMode)
{
    ASSEMBLER_REQUIRE_ORACLES();
    const QString dir = freshDir("single");
    const QString src = writePages(dir, "a.pdf", 5);
    // One rule of each sort: a page, a step, a size and a list that would otherwise give two
    // files. The flag in the last argument makes the second argument the output file itself
    // instead of a folder.
    for (const QByteArray& rule : {QByteArray("3"), QByteArray("x2"), QByteArray("s1"), QByteArray("2-4;5")}) {
        SCOPED_TRACE(rule.toStdString());
        // The rule becomes part of a folder name, and the semicolon of "2-4;5" is replaced to keep
        // that name plain.
        const QString out = freshDir("single-out-" + QString::fromLatin1(rule).replace(';', '_'));
        const QString file = out + "/one.pdf";
        TSplitMergeAppend a(params());
        ASSERT_TRUE(a.SplitFile(src, file, rule, nullptr, nullptr, 1)) << a.LastError.toStdString();
        EXPECT_EQ(leaves(out), QStringList{"one.pdf"});
        const QStringList texts = pageTexts(file);
        ASSERT_FALSE(texts.isEmpty());
        // Just the first page is pinned, because how many pages end up in the one file differs by
        // rule. For "2-4;5" the file has to start with page 2, the start of the first list.
        EXPECT_EQ(texts.front(), rule == "3" ? "Page3" : rule == "2-4;5" ? "Page2" : "Page1");
        EXPECT_TRUE(qpdfClean(file));
    }
}

TEST(Assembler, MergeCopiesBlankPagesAndEmptySelections)
{
    ASSEMBLER_REQUIRE_ORACLES();
    const QString dir = freshDir("merge");
    const QString src = writePages(dir, "five.pdf", 5);
    // Each case is a callback that runs between BeginOutput and EndOutput, so it can mix whole
    // files, single pages and blank pages in one output.
    struct Case {
        const char* name;
        std::function<void(TSplitMergeAppend&, TNewDocOptions&)> run;
        QStringList pages;
    };
    // AppendFile takes a copy count and a page rule: two copies of "1-3" come one after the other
    // as 1, 2, 3, 1, 2, 3, not page by page. With AddBlankPage set, three pages are filled up to
    // four by a blank one, while the two pages of "2,4" stay as they are.
    const std::vector<Case> cases = {
        {"copies", [&](TSplitMergeAppend& a, TNewDocOptions&) { EXPECT_TRUE(a.AppendFile(src, "t", 2, nullptr, "1-3", {})); },
         pageNames({1, 2, 3, 1, 2, 3})},
        {"odd-blank", [&](TSplitMergeAppend& a, TNewDocOptions&) { EXPECT_TRUE(a.AppendFile(src, "t", 1, nullptr, "1-3", {})); },
         pageNames({1, 2, 3, 0})},
        {"even-no-blank", [&](TSplitMergeAppend& a, TNewDocOptions&) { EXPECT_TRUE(a.AppendFile(src, "t", 1, nullptr, "2,4", {})); },
         pageNames({2, 4})},
        {"nothing-then-page", [&](TSplitMergeAppend& a, TNewDocOptions&) {
             // Rule "9" matches nothing in a five-page file. An append treats that as success and
             // must leave the page count alone, unlike a split, which returns false when nothing
             // is selected.
             const int before = a.Writer->PageCount;
             EXPECT_TRUE(a.AppendFile(src, "t", 1, nullptr, "9", {}));
             EXPECT_EQ(a.Writer->PageCount, before);
             // AppendPage counts pages from 0, while the rules count from 1, so index 4 gives
             // "Page5".
             EXPECT_TRUE(a.AppendPage(src, {}, nullptr, 4));
         },
         pageNames({5})},
        {"blank-between", [&](TSplitMergeAppend& a, TNewDocOptions&) {
             EXPECT_TRUE(a.AppendPage(src, {}, nullptr, 0));
             EXPECT_TRUE(a.AddBlankPage(100, 50));
             // The underscore counts from the end: "_1" is the last page, here page 5.
             EXPECT_TRUE(a.AppendFile(src, "t", 1, nullptr, "_1", {}));
         },
         pageNames({1, 0, 5})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = dir + "/" + c.name + ".pdf";
        TSplitMergeAppend a(params());
        TNewDocOptions options = TNewPDFDocument().Options;
        // The blank-page option is switched on by case name. A new case that needs the option has
        // to be added to this condition, or it runs without padding.
        options.AddBlankPage = QByteArray(c.name) == "odd-blank" || QByteArray(c.name) == "even-no-blank" ? 1 : 0;
        ASSERT_TRUE(a.BeginOutput(out, 17, &options));
        c.run(a, options);
        // The output is finished here, so the file may be read only after this call.
        ASSERT_TRUE(a.EndOutput()) << a.LastError.toStdString();
        EXPECT_EQ(pageTexts(out), c.pages);
        EXPECT_TRUE(qpdfClean(out));
    }
}

// The rule given to ExtractPages names the pages to take out, and the rest are written: "2,4" of
// five pages leaves 1, 3 and 5. An open range "1-" would leave nothing, so it must fail with an
// error text just as an unreadable rule does.
TEST(Assembler, DeletePagesKeepsTheOthersAndRefusesToRemoveEveryPage)
{
    ASSEMBLER_REQUIRE_ORACLES();
    const QString dir = freshDir("delete");
    const QString src = writePages(dir, "five.pdf", 5);
    struct Case {
        QByteArray rule;
        bool ok;
        QStringList pages;
    };
    for (const Case& c : {Case{"2,4", true, pageNames({1, 3, 5})}, Case{"1-", false, {}}, Case{"_1", true, pageNames({1, 2, 3, 4})},
                          Case{"bad rule", false, {}}}) {
        SCOPED_TRACE(c.rule.toStdString());
        const QString out = dir + "/out.pdf";
        // The cases share one output path. Without this removal the file written for "2,4" would
        // still be there when "1-" is expected to write none.
        QFile::remove(out);
        TSplitMergeAppend a(params());
        ASSERT_TRUE(a.BeginOutput(out, 17, nullptr));
        // ExtractPages also completes the output: there is no EndOutput call here, yet the file
        // must exist when it returns true.
        EXPECT_EQ(a.ExtractPages(src, c.rule), c.ok) << a.LastError.toStdString();
        EXPECT_EQ(QFileInfo::exists(out), c.ok);
        if (c.ok)
            EXPECT_EQ(pageTexts(out), c.pages);
        else
            EXPECT_FALSE(a.LastError.isEmpty());
        // On failure the folder must hold the source alone, so a temporary file left behind by a
        // refused deletion would show up here.
        EXPECT_EQ(leaves(dir), QStringList{"five.pdf"} + (c.ok ? QStringList{"out.pdf"} : QStringList{}));
    }
}

TEST(Assembler, EveryRuleKindOnFixtures)
{
    ASSEMBLER_REQUIRE_ORACLES();
    const QString dir = freshDir("kinds");
    // Bookmarks out of order, two on one page, one without a page whose
    // child points at page 5, one without any page.
    PdfSpec marks;
    marks.Pages = plainPages(6);
    // Pages count from 0 and -1 means no page, so the items stand at pages 4, 1, 2, 2, then
    // "Parent" without one, whose child is at page 5, then "Nowhere". "Parent" takes its place
    // from the child and gets a file; "Nowhere" gets none.
    marks.Outline = {{"C", 3, {}}, {"A", 0, {}}, {"B", 1, {}}, {"B2", 1, {}},
                     {"Parent", -1, {{"Child", 4, {}}}}, {"Nowhere", -1, {}}};
    const QString bookmarks = writePdf(dir, "marks.pdf", marks);
    // Orientation: portrait, landscape, portrait turned by /Rotate 90, square.
    PdfSpec shapes;
    // Orientation is judged as the page is shown: 300 x 400 turned by 90 is 400 x 300 and counts
    // as landscape. The square page counts as landscape too, so portrait is pages 1 and 5, and
    // landscape is pages 2, 3 and 4.
    shapes.Pages = {{300, 400, 0, {}}, {400, 300, 0, {}}, {300, 400, 90, {}}, {300, 300, 0, {}}, {300, 400, 0, {}}};
    const QString orient = writePdf(dir, "shapes.pdf", shapes);
    // Labels: roman i-ii, then 1-3 with prefix-free decimal from 7.
    PdfSpec labelled;
    labelled.Pages = plainPages(5);
    // The number tree is keyed by page index from 0: lower-case roman from index 0, decimal
    // starting at 7 from index 2. The five pages are thus labelled i, ii, 7, 8 and 9.
    labelled.Labels = "<</Nums[0<</S/r>>2<</S/D/St 7>>]>>";
    const QString labels = writePdf(dir, "labels.pdf", labelled);

    struct Case {
        const char* name;
        QString src;
        QByteArray rule;
        const char* nameTemplate;
        std::vector<std::pair<QString, QStringList>> outputs;
    };
    // For bookmarks, C at page 4 ends before Parent at 5 and skips A, B and B2, which lie before
    // it. B would end before B2 on the same page, so it keeps its one page, 2. B2 then runs from 2
    // to 4, and Parent runs to the end. For labels, [0SPL3] turns 7 into 006, counted from zero
    // and padded to three digits, while the roman "ii" in [2SPL3] stays as it is.
    const std::vector<Case> cases = {
        // An item's chunk ends before the next item that is not before it.
        {"bookmarks", bookmarks, "bookmarks", "[BN]",
         {{"C.pdf", pageNames({4})},
          {"A.pdf", pageNames({1})},
          {"B.pdf", pageNames({2})},
          {"B2.pdf", pageNames({2, 3, 4})},
          {"Parent.pdf", pageNames({5, 6})}}},
        {"portrait", orient, "portrait", "[SP]-[EP]", {{"1-5.pdf", pageNames({1, 5})}}},
        {"landscape", orient, "landscape", "[SP]-[EP]", {{"2-5.pdf", pageNames({2, 3, 4})}}},
        {"portrait-from-3", orient, "3portrait", nullptr, {{"shapes_Portrait.pdf", pageNames({5})}}},
        {"labels", labels, "2-4", "[SPL]-[EPL]-[2SPL3]", {{"ii-8-ii.pdf", pageNames({2, 3, 4})}}},
        {"labels-numeric", labels, "3-5", "[SPL]_[EPL]_[0SPL3]", {{"7_9_006.pdf", pageNames({3, 4, 5})}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = freshDir(QStringLiteral("kinds-%1").arg(c.name));
        TSplitMergeAppend a(params());
        const QString t = c.nameTemplate ? QString::fromUtf8(c.nameTemplate) : QString();
        EXPECT_TRUE(a.SplitFile(c.src, out, c.rule, c.nameTemplate ? &t : nullptr, nullptr, 0))
            << a.LastError.toStdString();
        QStringList expected;
        for (const auto& [leaf, texts] : c.outputs) {
            expected << leaf;
            EXPECT_EQ(pageTexts(out + '/' + leaf), texts) << leaf.toStdString();
        }
        expected.sort();
        EXPECT_EQ(leaves(out), expected);
        expectClean(out);
    }
    // Without outline items that have pages the rule writes nothing.
    PdfSpec bare;
    bare.Pages = plainPages(3);
    bare.Outline = {{"Nowhere", -1, {}}};
    const QString none = writePdf(dir, "bare.pdf", bare);
    const QString out = freshDir("kinds-none");
    TSplitMergeAppend a(params());
    EXPECT_FALSE(a.SplitFile(none, out, "bookmarks", nullptr, nullptr, 0));
    EXPECT_TRUE(leaves(out).isEmpty());
}

TEST(Assembler, SizeSplitKeepsEveryOutputWithinTheLimitOrOnePage)
{
    ASSEMBLER_REQUIRE_ORACLES();
    const QString dir = freshDir("size");
    // Pages of different weights: page 3 carries a long comment.
    PdfSpec spec;
    spec.Pages = plainPages(8);
    // The text closes the string it is placed in, ends the text object and puts 6000 bytes behind
    // a % sign, where a content stream ignores them. The new line ends that comment, and "BT ("
    // opens a string again for the closing part that follows. The page gets heavy but still reads
    // as "Page3".
    spec.Pages[2].Text = "Page3) Tj ET % " + QByteArray(6000, 'x') + "\nBT (";
    const QString src = writePdf(dir, "a.pdf", spec);
    // One-page file sizes bound what a limit means here.
    TSplitMergeAppend probe(params());
    const QString ones = freshDir("size-ones");
    ASSERT_TRUE(probe.SplitFile(src, ones, "x1", nullptr, nullptr, 0));
    // The size of a real one-page output includes the cost of the PDF structure around a page, so
    // limits derived from it stay meaningful if the writer changes.
    const qint64 small = QFileInfo(ones + "/a-p1.pdf").size();
    const qint64 total = QFileInfo(src).size();
    struct Case {
        const char* name;
        qint64 limit;
    };
    // If a plain page alone took 1000 bytes, the limits would be 500, where no page fits and each
    // gets its own file; 2500, where some plain pages share a file; and four times the source,
    // where everything fits into one.
    for (const Case& c : {Case{"below-one-page", small / 2}, Case{"between-pages", small * 2 + small / 2},
                          Case{"above-the-file", total * 4}}) {
        SCOPED_TRACE(c.name);
        const QString out = freshDir(QStringLiteral("size-%1").arg(c.name));
        TSplitMergeAppend a(params());
        ASSERT_TRUE(a.SplitFile(src, out, "s" + QByteArray::number(c.limit), nullptr, nullptr, 0))
            << a.LastError.toStdString();
        QStringList all;
        int files = 0;
        // The written paths are walked in the order the split made them. Joining their texts and
        // comparing with 1 to 8 shows that no page is lost, repeated or out of order.
        for (const QString& leaf : a.Written) {
            const QStringList texts = pageTexts(leaf);
            const qint64 size = QFileInfo(leaf).size();
            // A page cannot be divided, so a file may exceed the limit when it holds a single
            // page; two or more pages over the limit is a failure.
            EXPECT_TRUE(size <= c.limit || texts.size() == 1) << leaf.toStdString() << " " << size;
            all += texts;
            ++files;
        }
        EXPECT_EQ(all, pageNames({1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(leaves(out).size(), files); // no provisional file stays
        if (QByteArray(c.name) == "below-one-page") {
            EXPECT_EQ(files, 8);
        }
        if (QByteArray(c.name) == "above-the-file") {
            EXPECT_EQ(leaves(out), QStringList{"a-p1-8.pdf"});
        }
        if (QByteArray(c.name) == "between-pages") {
            EXPECT_GT(files, 1);
            EXPECT_LT(files, 8);
        }
        expectClean(out);
    }
}

TEST(Assembler, NamesKeepEveryCharacterAndStayWithinALeaf)
{
    const QString dir = freshDir("names");
    writePages(dir, "Ünïcødé 文書.v2.pdf", 2);
    const QString out = freshDir("names-out");
    TSplitMergeAppend a(params());
    // The tab is a control character and must vanish, while the star and the 300 Chinese
    // characters are allowed. Those take three bytes each in UTF-8, 900 in all, far over the 255
    // bytes a leaf may have, so the name has to be cut.
    const QString t = QStringLiteral("[F]\t★") + QString(300, QChar(0x6587));
    ASSERT_TRUE(a.SplitFile(dir + "/Ünïcødé 文書.v2.pdf", out, "1", &t, nullptr, 0)) << a.LastError.toStdString();
    ASSERT_EQ(a.Written.size(), 1);
    const QString leaf = QFileInfo(a.Written[0]).fileName();
    EXPECT_TRUE(leaf.startsWith(QStringLiteral("Ünïcødé 文書.v2★文"))) << leaf.toStdString();
    EXPECT_TRUE(leaf.endsWith(".pdf"));
    EXPECT_LE(leaf.toUtf8().size(), 255);
    // Cutting between three-byte characters wastes at most two bytes, so a name cut no sooner than
    // needed still has at least 253. The bound catches a cut that counts characters wrongly or
    // drops far too much.
    EXPECT_GT(leaf.toUtf8().size(), 250);
    // Without a template the base drops only the real extension.
    TSplitMergeAppend b(params());
    ASSERT_TRUE(b.SplitFile(dir + "/Ünïcødé 文書.v2.pdf", out, "2", nullptr, nullptr, 0));
    // The ".v2" belongs to the base name and must survive; just ".pdf" goes before the counter is
    // added.
    EXPECT_EQ(QFileInfo(b.Written[0]).fileName(), QStringLiteral("Ünïcødé 文書.v2-0000.pdf"));
    // Table of the portable-name rule.
    EXPECT_EQ(PortableOutputLeaf(QStringLiteral("a/b\\c:d*e?f<g>h|i\"j\x01k.pdf")), QStringLiteral("a b c d e f g h i jk.pdf"));
}

// ---- Conflicts -----------------------------------------------------------------------

namespace {

struct ConflictCase {
    const char* name;
    // The code the handler gives back, as the rows use it: 0 overwrite, 1 cancel, 2 new name, 3
    // overwrite all, 5 rename all. The two "all" answers must also settle the second file, so
    // those rows expect one question instead of two.
    std::optional<int> answer; // none: no handler
    bool noPrompt = false;
    bool sourceAsOutput = false; // the output name is the source's (by name, or through a hard link)
    // Read only when sourceAsOutput is set; on its own it changes nothing.
    bool hardLink = false;
    // Expected: files in the folder afterwards, asks seen, result.
    QStringList files;
    // Entries have the form "kind leaf". Kind 1 asks about an existing file, kind 2 about an
    // output that is the source itself.
    QStringList asks;
    bool ok = true;
};

} // namespace

TEST(Assembler, ConflictsAreAskedAnsweredAndNeverReplaceTheSource)
{
    ASSEMBLER_REQUIRE_ORACLES();
    // The split "1;2" of a.pdf writes a-0000.pdf and a-0001.pdf, both already
    // there (old files with the text "Old").
    const std::vector<ConflictCase> cases = {
        {"overwrite", 0, false, false, false, {"a-0000.pdf", "a-0001.pdf", "a.pdf"}, {"1 a-0000.pdf", "1 a-0001.pdf"}},
        {"cancel", 1, false, false, false, {"a-0000.pdf", "a-0001.pdf", "a.pdf"}, {"1 a-0000.pdf"}, false},
        {"new-name", 2, false, false, false,
         {"a-0000.pdf", "a-0000[1].pdf", "a-0001.pdf", "a-0001[1].pdf", "a.pdf"}, {"1 a-0000.pdf", "1 a-0001.pdf"}},
        {"overwrite-all", 3, false, false, false, {"a-0000.pdf", "a-0001.pdf", "a.pdf"}, {"1 a-0000.pdf"}},
        {"rename-all", 5, false, false, false,
         {"a-0000.pdf", "a-0000[1].pdf", "a-0001.pdf", "a-0001[1].pdf", "a.pdf"}, {"1 a-0000.pdf"}},
        {"no-handler", std::nullopt, false, false, false, {"a-0000.pdf", "a-0001.pdf", "a.pdf"}, {}},
        {"suppressed", 1, true, false, false, {"a-0000.pdf", "a-0001.pdf", "a.pdf"}, {}},
        {"source-by-name", 0, false, true, false, {"a.pdf", "a[1].pdf"}, {"2 a.pdf"}},
        {"source-by-name-overwrite-all", 3, false, true, false, {"a.pdf", "a[1].pdf"}, {"2 a.pdf"}},
        {"source-by-link-suppressed", 0, true, true, true, {"a.pdf", "a[1].pdf", "src.pdf"}, {}},
        {"source-by-link-new-name", 2, false, true, true, {"a.pdf", "a[1].pdf", "src.pdf"}, {"2 a.pdf"}},
    };
    // When the output is the source, even an overwrite answer or a suppressed question must lead
    // to a[1].pdf. With other files, no handler or a suppressed question means that the old names
    // are used again and no numbered file appears.
    for (const ConflictCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = freshDir(QStringLiteral("conflict-%1").arg(c.name));
        QString src = dir + "/a.pdf";
        QByteArray rule = "1;2";
        const QString sourceTemplate = QStringLiteral("a");
        const QString* nameTemplate = nullptr;
        if (c.sourceAsOutput) {
            // The output is named "a.pdf": the source itself, or a hard link to it.
            if (c.hardLink) {
                src = dir + "/src.pdf";
                writePages(dir, "src.pdf", 2);
                // A hard link gives the same file a second name, so comparing paths would not
                // reveal the conflict, and writing through a.pdf would change src.pdf.
                ASSERT_EQ(::link(QFile::encodeName(src).constData(), QFile::encodeName(dir + "/a.pdf").constData()), 0);
            } else {
                writePages(dir, "a.pdf", 2);
            }
            // A single page with the constant template "a" gives exactly one output, a.pdf, which
            // is the name that collides with the source.
            rule = "1";
            nameTemplate = &sourceTemplate;
        } else {
            writePages(dir, "a.pdf", 2);
            PdfSpec old;
            old.Pages = {PageSpec{300, 400, 0, "Old"}};
            writePdf(dir, "a-0000.pdf", old);
            writePdf(dir, "a-0001.pdf", old);
        }
        // Taken before the split, so the later comparison detects a source that was rewritten in
        // place or replaced.
        const QByteArray sourceBytes = readFileBytes(src);
        TSplitMergeAppend a(params(c.noPrompt));
        QStringList asks;
        if (c.answer)
            a.OnProgress = [&](int32_t kind, int32_t, int32_t, int32_t, int32_t, const QString& name, uint8_t& answer) {
                // Kind 0 reports progress and asks nothing. Writing an answer there would, in the
                // "cancel" row, stop the split before its first question.
                if (kind == 0)
                    return;
                asks << QStringLiteral("%1 %2").arg(kind).arg(QFileInfo(name).fileName());
                answer = uint8_t(*c.answer);
            };
        // The output folder is the source's own folder, which is what makes the conflicts
        // possible.
        const bool ok = a.SplitFile(src, dir, rule, nameTemplate, nullptr, 0);
        EXPECT_EQ(ok, c.ok) << a.LastError.toStdString();
        EXPECT_EQ(asks, c.asks);
        EXPECT_EQ(leaves(dir), c.files);
        EXPECT_EQ(readFileBytes(src), sourceBytes) << "the source was changed";
        // The only row that fails is the cancelled one, so the remembered answer must be 1 there
        // and 0 after a split that went through, whatever the handler answered.
        EXPECT_EQ(a.Answer, c.ok ? 0 : 1);
        // What was written holds the new pages.
        for (const QString& file : a.Written) {
            const QStringList texts = pageTexts(file);
            EXPECT_EQ(texts.size(), 1);
            EXPECT_NE(texts.value(0), "Old");
        }
    }
}

// ---- The contract of the PDF picture class --------------------------------------------

TEST(Assembler, OnePageIntoATemporaryFileAndImageDocuments)
{
    ASSEMBLER_REQUIRE_ORACLES();
    const QString dir = freshDir("contract");
    const QString src = writePages(dir, "doc.pdf", 3);
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString one = tmp.path() + "/page.pdf";
    TDocOpenParams p;
    p.NoPrompt = 1;
    TSplitMergeAppend a(p);
    TNewDocOptions options{};
    // Clearing by bytes requires that the options stay a plain type without members that have
    // constructors, such as strings. The test then sets the one option it needs, so all the others
    // are zero.
    std::memset(&options, 0, sizeof options);
    options.PagesOnly = 1;
    ASSERT_TRUE(a.SplitFile(src, one, "2", nullptr, &options, 1));
    EXPECT_EQ(pageTexts(one), pageNames({2}));
    // The folder must hold the requested page and nothing else, because the caller owns it and
    // looks for no leftovers.
    EXPECT_EQ(leaves(tmp.path()), QStringList{"page.pdf"});
    // The image extensions and the image document the picture classes use.
    const QString extensions = tessivo::imaging::GetImageFileExtensions();
    // The list keeps a dot on both sides of an extension, so a search matches whole entries:
    // ".tif." is not found inside ".tiff.".
    for (const char* e : {".bmp.", ".gif.", ".jpg.", ".png.", ".tif.", ".cbz.", ".jp2."})
        EXPECT_TRUE(extensions.contains(QLatin1String(e))) << e;
    TImageDocument empty;
    // Opening without a file name succeeds and gives one page with no graphic, while a name that
    // does not exist must fail. Callers have to be ready for the null graphic.
    EXPECT_TRUE(empty.Open(QString(), nullptr));
    EXPECT_EQ(empty.GetPageCount(), 1);
    EXPECT_EQ(empty.GetFrameGraphic(), nullptr);
    TImageDocument missing;
    EXPECT_FALSE(missing.Open(dir + "/missing.png", nullptr));
}

TEST(Assembler, DocumentIdIsMd5OfTheStartTimeAndTheName)
{
    const QByteArray a = MakeDocumentID(QStringLiteral("/tmp/a.pdf"));
    EXPECT_EQ(a.size(), 32);
    EXPECT_EQ(a, a.toLower());
    // The same name must give the same result on a later call, so the time that goes into it is
    // fixed for the process and not read anew.
    EXPECT_EQ(a, MakeDocumentID(QStringLiteral("/tmp/a.pdf")));
    EXPECT_NE(a, MakeDocumentID(QStringLiteral("/tmp/b.pdf")));
    // The time text comes first, the name in UTF-8 after it.
    bool found = false;
    const QDateTime now = QDateTime::currentDateTime();
    // The start time is not exposed, so the test tries the seconds backwards from now until the
    // hash matches. It gives up after a day, which limits how old the process may be when this
    // test runs.
    for (int back = 0; back < 24 * 3600 && !found; ++back) {
        const QString text = now.addSecs(-back).toString(QStringLiteral("dd-MM-yyyy hh:mm:ss"));
        found = QCryptographicHash::hash((text + QStringLiteral("/tmp/a.pdf")).toUtf8(), QCryptographicHash::Md5).toHex() == a;
    }
    EXPECT_TRUE(found);
}

TEST(Assembler, PageSizesAreWrittenWithAPointUnderADecimalCommaLocale)
{
    // Under such a locale a number formatted by the C library comes out as 7,2. PDF syntax knows
    // only the point, so the sizes have to be written independently of the locale.
    TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE();
    const QString dir = freshDir("locale");
    // 30 x 15 pixels at 11811 dots per metre (299.9994 dpi): 7.2 x 3.6 points.
    QImage picture(30, 15, QImage::Format_RGB32);
    picture.fill(Qt::red);
    picture.setDotsPerMeterX(11811);
    picture.setDotsPerMeterY(11811);
    ASSERT_TRUE(picture.save(dir + "/p.png"));
    const QString out = dir + "/out.pdf";
    TSplitMergeAppend a(params());
    ASSERT_TRUE(a.BeginOutput(out, 17, nullptr));
    ASSERT_TRUE(a.AppendFile(dir + "/p.png", "p", 1, nullptr, "1", {})) << a.LastError.toStdString();
    // Blank pages are given in millimetres and rounded: 10 mm is 28.35 points and becomes 28, 20
    // mm is 56.69 and becomes 57. The picture page keeps its fractions, and that is where a comma
    // would show.
    ASSERT_TRUE(a.AddBlankPage(10, 20));
    ASSERT_TRUE(a.EndOutput()) << a.LastError.toStdString();
    const QByteArray bytes = readFileBytes(out);
    EXPECT_TRUE(bytes.contains("/MediaBox[0 0 7.2 3.6]")) << bytes.left(2000).toStdString();
    EXPECT_TRUE(bytes.contains("7.2 0 0 3.6 0 0 cm /img Do"));
    EXPECT_TRUE(bytes.contains("/MediaBox[0 0 28 57]")); // 10 x 20 mm in whole points
    EXPECT_TRUE(bytes.startsWith("%PDF-1.6"));
}

// ---- What a split reads of its source, and how its outputs land --------------------------

namespace {

// Nine pages, most of them straight under the root (as most writers make the
// tree): the root gives /MediaBox, /Rotate and a Helvetica /F1; page 4 has
// its own box and rotation; pages 7 to 9 hang below a node that gives other
// boxes, another rotation and an /F1 whose encoding draws code 80 as "Q".
// Pages 2 and 8 carry a widget of a field that lists it in /Kids while the
// widget names no /Parent; page 5's widget is a field of its own. Each page
// has a named destination "pN" in the name tree, pages 3 and 8 also "dN" in
// the catalog's /Dests dictionary.
QByteArray inheritingPdf(const QByteArray& rootBox = "[0 0 300 400]")
{
    PdfBuilder b;
    b.obj(3, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
    // Code 80 is the letter P, so text drawn with this font is read back as "Qage7" instead of
    // "Page7". That makes it visible in the extracted text which node's /F1 a page really got.
    b.obj(4, "<</Type/Font/Subtype/Type1/BaseFont/Courier/Encoding<</Type/Encoding/Differences[80/Q]>>>>");
    QByteArray rootKids, nodeKids, fields, names;
    for (int i = 0; i < 9; ++i) {
        // Page i takes three object numbers: the page, its content and its widget, from 10, 11, 12
        // up to 34, 35, 36. Fields use 100 + i and the name tree 110, so the ranges do not meet.
        // The fixed references in the catalog rely on this: 16 is page 3 and 31 is page 8.
        const int page = 10 + 3 * i, widget = page + 2;
        // A name tree must be sorted by key. One digit per page keeps p1 to p9 in order; a tenth
        // page would break it, because p10 sorts before p2.
        names += "(p" + QByteArray::number(i + 1) + ")[" + QByteArray::number(page) + " 0 R/Fit]";
        QByteArray own, annots;
        if (i == 3)
            own = "/MediaBox[0 0 200 250]/Rotate 0";
        if (i == 1 || i == 7) {
            // The widget has no /Parent, so its field can be found only from the form's /Fields
            // through /Kids. A split that looked at the page's annotations alone would lose the
            // name and the value.
            b.obj(widget, "<</Type/Annot/Subtype/Widget/Rect[20 60 120 80]/F 4/P " + QByteArray::number(page) + " 0 R>>");
            b.obj(100 + i, "<</FT/Tx/T(field" + QByteArray::number(i + 1) + ")/V(value" + QByteArray::number(i + 1) +
                               ")/DA(/Helv 0 Tf 0 g)/Kids[" + QByteArray::number(widget) + " 0 R]>>");
            fields += QByteArray::number(100 + i) + " 0 R ";
            annots = "/Annots[" + QByteArray::number(widget) + " 0 R]";
        } else if (i == 4) {
            b.obj(widget, "<</Type/Annot/Subtype/Widget/FT/Tx/T(own5)/V(five)/DA(/Helv 0 Tf 0 g)/Rect[20 60 120 80]"
                          "/F 4/P " + QByteArray::number(page) + " 0 R>>");
            fields += QByteArray::number(widget) + " 0 R ";
            annots = "/Annots[" + QByteArray::number(widget) + " 0 R]";
        }
        b.obj(page, "<</Type/Page/Parent " + QByteArray(i >= 6 ? "5" : "2") + " 0 R" + own + "/Contents " +
                        QByteArray::number(page + 1) + " 0 R" + annots + ">>");
        b.stream(page + 1, "", "BT /F1 12 Tf 20 20 Td (Page" + QByteArray::number(i + 1) + ") Tj ET");
        (i >= 6 ? nodeKids : rootKids) += QByteArray::number(page) + " 0 R ";
    }
    b.obj(5, "<</Type/Pages/Parent 2 0 R/Kids[" + nodeKids + "]/Count 3/MediaBox[0 0 500 300]"
             "/CropBox[10 10 490 290]/Rotate 180/Resources<</Font<</F1 4 0 R>>>>>>");
    b.obj(2, "<</Type/Pages/Kids[" + rootKids + "5 0 R]/Count 9/MediaBox" + rootBox +
             "/Rotate 90/Resources<</Font<</F1 3 0 R>>>>>>");
    b.obj(110, "<</Names[" + names + "]>>");
    b.obj(1, "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[" + fields + "]/DA(/Helv 0 Tf 0 g)>>"
             "/Names<</Dests 110 0 R>>/Dests<</d3[16 0 R/Fit]/d8[31 0 R/XYZ 0 0 0]>>>>");
    // The highest object number is 110, and /Size is one more than that. Adding an object above it
    // means raising both numbers here.
    b.classic(b.allInUse(111), "/Size 111/Root 1 0 R");
    return b.bytes();
}

// pdfinfo's size, rotation and boxes of every page, a line each.
QStringList pageGeometry(const QString& path)
{
    // The last page is set far beyond the fixtures' nine, so the range need not be adapted to the
    // document. Collapsing the column padding lets the lines be compared as plain text.
    const auto r = runProcess("pdfinfo", {"-box", "-f", "1", "-l", "999", path});
    QStringList lines;
    for (const QString& line : QString::fromUtf8(r.out).split('\n'))
        if (line.startsWith("Page "))
            lines << line.simplified();
    return lines;
}

// Every form field as qpdf reads it: full name, value and page.
QStringList formFields(const QString& path)
{
    const auto r = runProcess("qpdf", {"--json=2", "--json-key=acroform", path});
    QStringList fields;
    for (const QJsonValue& f : QJsonDocument::fromJson(r.out).object()["acroform"].toObject()["fields"].toArray()) {
        const QJsonObject o = f.toObject();
        // Gives for example "field2=u:value2@2". The "u:" is how qpdf's JSON marks a text string,
        // so it belongs to the expected value.
        fields << o["fullname"].toString() + "=" + o["value"].toString() + "@" +
                      QString::number(o["pageposfrom1"].toInt());
    }
    return fields;
}

// The files joined in order by qpdf into one.
QString joinWithQpdf(const QStringList& files, const QString& joined)
{
    QStringList args{"--empty", "--pages"};
    for (const QString& f : files)
        args << f << "1-z";
    args << "--" << joined;
    // A file left from an earlier case would otherwise pass for the result if qpdf failed to write
    // a new one.
    QFile::remove(joined);
    const auto r = runProcess("qpdf", args);
    // Exit code 3 means that qpdf succeeded with warnings, which is accepted because the joined
    // file is only an aid for reading the outputs.
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err.toStdString();
    return joined;
}

} // namespace

// A split reads each node, the form's field tree and the named destinations
// once for all its outputs: every output must still have its own page's
// boxes, rotation, resources, fields and destinations, also where pages have
// different parents, and a second split of a changed file reads the file
// anew.
TEST(Assembler, SplitOutputsKeepWhatEachPageInheritsAndItsFields)
{
    ASSEMBLER_REQUIRE_ORACLES();
    const QString dir = freshDir("inherit");
    const QString src = dir + "/src.pdf";
    ASSERT_TRUE(writeFileBytes(src, inheritingPdf()));
    const QStringList sourceTexts = allPageTexts(src);
    // poppler draws the fields' values above the pages' own text.
    ASSERT_EQ(sourceTexts, (QStringList{"Page1", "value2\nPage2", "Page3", "Page4", "five\nPage5", "Page6", "Qage7",
                                        "value8\nQage8", "Qage9"}));
    const QStringList sourceFields = formFields(src);
    ASSERT_EQ(sourceFields, (QStringList{"field2=u:value2@2", "own5=u:five@5", "field8=u:value8@8"}));
    const QStringList sourceGeometry = pageGeometry(src);
    // Checks the fixture itself: page 7 must be seen with the rotation of its own parent node and
    // not the root's 90, or the later comparisons would prove little.
    ASSERT_TRUE(sourceGeometry.contains("Page 7 rot: 180")) << sourceGeometry.join('\n').toStdString();

    TSplitMergeAppend a(params());
    const QString out = dir + "/out";
    QDir().mkpath(out);
    ASSERT_TRUE(a.SplitFile(src, out, "x1", nullptr, nullptr, 0)) << a.LastError.toStdString();
    ASSERT_EQ(a.Written.size(), 9);
    EXPECT_EQ(leaves(out).size(), 9); // nothing else, no temporary file
    expectClean(out);
    // Each output names its own page's destinations and no other's.
    for (int k = 1; k <= 9; ++k) {
        const QByteArray bytes = readFileBytes(a.Written[k - 1]);
        for (int other = 1; other <= 9; ++other) {
            const QByteArray tree = "(p" + QByteArray::number(other) + ")";
            const QByteArray dict = "/d" + QByteArray::number(other) + " ";
            // Searches the raw bytes for the destination keys, so it relies on the writer leaving
            // them uncompressed. For page 3 both "(p3)" and "/d3 " must be there; for page 4 just
            // "(p4)", as the catalog's dictionary has no entry for it.
            EXPECT_EQ(bytes.contains(tree), other == k) << k << " " << tree.constData();
            EXPECT_EQ(bytes.contains(dict), other == k && (k == 3 || k == 8)) << k << " " << dict.constData();
        }
    }
    // Joined in page order, the nine outputs get the source's page numbers back, so geometry,
    // texts and fields can be compared with the source's lists directly.
    const QString joined = joinWithQpdf(a.Written, dir + "/joined.pdf");
    EXPECT_EQ(pageGeometry(joined), sourceGeometry);
    EXPECT_EQ(allPageTexts(joined), sourceTexts);
    EXPECT_EQ(formFields(joined), sourceFields);

    // The file changes where it stands; the same assembler splits it again.
    ASSERT_TRUE(writeFileBytes(src, inheritingPdf("[0 0 350 450]")));
    const QString again = dir + "/again";
    QDir().mkpath(again);
    ASSERT_TRUE(a.SplitFile(src, again, "1", nullptr, nullptr, 0)) << a.LastError.toStdString();
    // Written describes the latest split alone: it had nine entries before and must not have ten
    // now.
    ASSERT_EQ(a.Written.size(), 1);
    EXPECT_TRUE(pageGeometry(a.Written[0]).contains("Page 1 size: 350 x 450 pts"))
        << pageGeometry(a.Written[0]).join('\n').toStdString();
}

// The outputs of a split land together at its end. Whatever stops it, each
// output name holds its old file or the whole new output, and no temporary
// file is left: a cancel lands the outputs finished before it, a failed flush
// lands none, a failed rename or an output name that is a folder fails that
// output alone.
TEST(Assembler, SplitOutputsLandWholeOrNotAtAll)
{
    ASSEMBLER_REQUIRE_ORACLES();
    struct Case {
        const char* name;
        // Counts pages as they are added, from 1. With one page per output, a cancel at the fourth
        // page leaves three finished outputs.
        int cancelAtPage; // 0: no cancel
        bool failFlush;
        QString failRename;  // leaf
        QString folderNamed; // leaf
        QStringList texts;   // of a-p1.pdf ... a-p6.pdf, the folder left out
        // True as soon as some output has landed: the cancel lands three files, and the failed
        // rename and the folder cost one file each. Only the failed flush, which lands nothing,
        // makes the split return false.
        bool ok;
    } cases[] = {
        {"cancel", 4, false, {}, {}, {"Page1", "Page2", "Page3", "Old", "Old", "Old"}, true},
        {"flush", 0, true, {}, {}, {"Old", "Old", "Old", "Old", "Old", "Old"}, false},
        {"rename", 0, false, "a-p2.pdf", {}, {"Page1", "Old", "Page3", "Page4", "Page5", "Page6"}, true},
        {"folder", 0, false, {}, "a-p5.pdf", {"Page1", "Page2", "Page3", "Page4", "Page6"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = freshDir(QStringLiteral("land-%1").arg(c.name));
        writePages(dir, "a.pdf", 6);
        PdfSpec old;
        old.Pages = {PageSpec{300, 400, 0, "Old"}};
        QStringList names;
        for (int p = 1; p <= 6; ++p) {
            const QString leaf = QStringLiteral("a-p%1.pdf").arg(p);
            // The folder takes the place of the old file and stays out of names, because qpdf
            // could not join it. That is why its row has five texts, going from "Page5"'s
            // neighbour "Page4" straight to "Page6".
            if (leaf == c.folderNamed) {
                QDir().mkpath(dir + '/' + leaf);
                continue;
            }
            writePdf(dir, leaf, old);
            names << dir + '/' + leaf;
        }
        TSplitMergeAppend a(params());
        int pagesAdded = 0;
        a.OnProgress = [&](int32_t kind, int32_t, int32_t number, int32_t, int32_t, const QString&, uint8_t& answer) {
            // The count rises only for progress calls whose number is 0, since the other
            // conditions are tested first. It is at least 1 when compared, so a cancelAtPage of 0
            // never matches.
            if (kind == smpProgress && number == 0 && ++pagesAdded == c.cancelAtPage)
                answer = smaCancel;
        };
        std::optional<TFailedLanding> failure;
        if (c.failFlush || !c.failRename.isEmpty())
            failure.emplace(c.failRename);
        const bool ok = a.SplitFile(dir + "/a.pdf", dir, "x1", nullptr, nullptr, 0);
        // The fault ends right after the split, so it covers the landing and not the folder checks
        // and joining that follow.
        failure.reset();
        EXPECT_EQ(ok, c.ok) << a.LastError.toStdString();
        // The error text must name the system's reason, also for the failed rename, where the
        // split as a whole still returns true.
        if (c.failFlush || !c.failRename.isEmpty())
            EXPECT_TRUE(a.LastError.contains(SystemErrorText(c.failFlush ? EIO : EACCES))) << a.LastError.toStdString();
        // Counts the new texts of the row, so outputs that did not land must not be listed: 3 for
        // the cancel, 0 for the flush and 5 for the other two.
        EXPECT_EQ(a.Written.size(), c.texts.filter(QRegularExpression("^Page")).size());
        // The one extra file is the source. This holds for the folder row too as long as leaves
        // lists files only, and a temporary file left behind would raise the number.
        EXPECT_EQ(leaves(dir).size(), names.size() + 1) << leaves(dir).join(' ').toStdString();
        EXPECT_EQ(allPageTexts(joinWithQpdf(names, testTempDir() + "/land-joined.pdf")), c.texts);
    }
}

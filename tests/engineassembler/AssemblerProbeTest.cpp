// The page assembler through the probe: a cancel after some pages leaves no
// file in split, merge, delete and insert; pictures become pages sized by
// their resolution; pages inserted into a nested page tree. Judged by qpdf,
// pdfinfo, pdftotext and pdfimages.

#include "AssemblerTestUtil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace tessivo::test;
using namespace tessivo::test::assembler;

namespace {

// The page sizes pdfinfo reports, "W x H" rounded to points.
QStringList pageSizes(const QString& path)
{
    // The page range makes pdfinfo print one numbered "Page N size:" line per page, the form the
    // pattern below needs; without it there is a single line with no number. Pages after 999 would
    // not be listed.
    const auto r = runProcess("pdfinfo", {"-f", "1", "-l", "999", path});
    QStringList sizes;
    // The caret anchors to a whole line because the output is split first. Whatever follows "pts",
    // such as a paper name, is ignored.
    const QRegularExpression re(QStringLiteral("^Page +\\d+ size: +([\\d.]+) x ([\\d.]+) pts"));
    for (const QByteArray& line : r.out.split('\n')) {
        const auto m = re.match(QString::fromUtf8(line));
        // The sizes stay in page order, so comparing the list checks the number of pages too.
        // "Page 1 size: 300 x 400 pts" gives "300x400".
        if (m.hasMatch())
            sizes << QStringLiteral("%1x%2").arg(qRound(m.captured(1).toDouble())).arg(qRound(m.captured(2).toDouble()));
    }
    return sizes;
}

QString pdfVersion(const QString& path)
{
    const auto r = runProcess("pdfinfo", {path});
    // The label "PDF version:" is 12 characters long, and trimming drops the padding after it.
    // Output without that line gives an empty string, which matches no expected version.
    for (const QByteArray& line : r.out.split('\n'))
        if (line.startsWith("PDF version:"))
            return QString::fromUtf8(line.mid(12).trimmed());
    return {};
}

} // namespace

// Runs each command with --cancel-after, then looks for leftovers in both the output folder and
// the folder of the inputs. The cases share one output folder, so each must leave it empty for the
// next.
TEST(AssemblerProbe, CancelAfterSomePagesLeavesNoFile)
{
    ASSEMBLER_REQUIRE_ORACLES();
    const QString dir = freshDir("cancel");
    const QString src = writePages(dir, "src.pdf", 6);
    const QString target = writePages(dir, "target.pdf", 3);
    // Taken before the first run, so that any write to the insert's target shows up as a
    // difference.
    const QByteArray targetBytes = readFileBytes(target);
    struct Case {
        const char* name;
        QStringList args;
    };
    const QString out = freshDir("cancel-out");
    // With "x2" a cancel after 1 page falls inside the first two-page output, and one after 3
    // pages falls inside the second, when one output is already complete.
    for (int k : {1, 3}) {
        // Both cancel points come before the work is done: the merge has 6 + 3 pages to take, the
        // delete keeps 5 of 6, and the insert brings in 6.
        const std::vector<Case> cases = {
            {"split", {"split", src, out, "x2"}},
            {"split-size", {"split", src, out, "s100000"}},
            {"merge", {"assemble", out + "/merged.pdf", src, src + "::2-4"}},
            {"delete", {"delete-pages", src, out + "/deleted.pdf", "2"}},
            {"insert", {"insert-into", target, src, "2", "--out", out + "/inserted.pdf"}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(k));
            const auto r = runProbe(c.args + QStringList{"--cancel-after", QString::number(k)});
            // A split that has completed an output exits with 0 despite the cancel; the other
            // combinations exit with 1. The QByteArray makes this a comparison of text rather than
            // of pointers, and "split-size" doesn't match it.
            EXPECT_EQ(r.exitCode, QByteArray(c.name) == "split" && k == 3 ? 0 : 1) << r.err.toStdString();
            if (QByteArray(c.name) == "split" && k == 3) {
                // The first output (two pages) was finished before the cancel.
                EXPECT_EQ(leaves(out), QStringList{"src-p1-2.pdf"});
                // The finished output is legitimate, so it is taken away before the check for an
                // empty folder, which also covers the half-made second output.
                QFile::remove(out + "/src-p1-2.pdf");
            }
            EXPECT_TRUE(leaves(out).isEmpty()) << leaves(out).join(' ').toStdString();
            EXPECT_EQ(readFileBytes(target), targetBytes);
            // Catches temporary files left beside the inputs, which the check of the output folder
            // would miss.
            EXPECT_EQ(leaves(dir), (QStringList{"src.pdf", "target.pdf"}));
        }
    }
}

TEST(AssemblerProbe, MergeNamesTheItemThatFailsAndLeavesNothing)
{
    ASSEMBLER_REQUIRE_ORACLES();
    const QString dir = freshDir("merge-fail");
    const QString src = writePages(dir, "src.pdf", 2);
    const QString out = dir + "/out.pdf";
    // A file that this test doesn't write, a rule that doesn't parse, a page 7 of a two-page file,
    // and another name that isn't written. The good source goes first in each run, so the failure
    // comes from the second item.
    for (const QString& bad : {dir + "/missing.pdf", src + "::x-y", QString("page::") + src + "::7", dir + "/notes.txt"}) {
        SCOPED_TRACE(bad.toStdString());
        const auto r = runProbe({"assemble", out, src, bad});
        EXPECT_EQ(r.exitCode, 1);
        // The message must hold the item exactly as it was given, with its "page::" prefix or
        // rule, and not just a file name. encodeName turns it into the bytes the probe's error
        // output is searched for.
        EXPECT_TRUE(r.err.contains(QFile::encodeName(bad))) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
    }
    // The same output path must work once every item is good. The first item yields page 2 twice,
    // the blank page has no text, and the last item adds page 1, which makes four pages.
    const auto ok = runProbe({"assemble", out, src + "::2::2", "blank::100::50", "page::" + src + "::1"});
    ASSERT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_EQ(pageTexts(out), (QStringList{"Page2", "Page2", "", "Page1"}));
    EXPECT_TRUE(qpdfClean(out));
}

// A rule whose start lies past the last page, or that names page 0, selects
// nothing: delete-pages and split say so and write nothing, and a merge item
// adds no page (once it took the last page instead).
TEST(AssemblerProbe, RulesThatNameNoPageSelectNothing)
{
    ASSEMBLER_REQUIRE_ORACLES();
    const QString dir = freshDir("no-page");
    // Three lengths are needed because the message counts the pages and is worded differently for
    // a single one: "its one page" against "its 10 pages".
    const QString one = writePages(dir, "one.pdf", 1);
    const QString two = writePages(dir, "two.pdf", 2);
    const QString ten = writePages(dir, "ten.pdf", 10);
    const QString out = freshDir("no-page-out");
    struct Refused {
        QStringList args;
        const char* why;
    };
    // Each rule lies wholly outside its document, for example "3-" with two pages. The last case
    // joins three such parts, and its expected text leaves out the quoted rule.
    const Refused refused[] = {
        {{"delete-pages", two, out + "/deleted.pdf", "3-"}, "the page rule \"3-\" selects no page of its 2 pages"},
        {{"delete-pages", ten, out + "/deleted.pdf", "0"}, "the page rule \"0\" selects no page of its 10 pages"},
        {{"delete-pages", ten, out + "/deleted.pdf", "_11"}, "the page rule \"_11\" selects no page of its 10 pages"},
        {{"split", one, out, "2-"}, "the page rule \"2-\" selects no page of its one page"},
        {{"split", ten, out, "0;11-;_11odd"}, "selects no page of its 10 pages"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const auto r = runProbe(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(c.why)) << r.err.toStdString();
        // The output folder is shared by all the cases and the merge after them, so a file left by
        // one refusal would fail the later checks too.
        EXPECT_TRUE(leaves(out).isEmpty()) << leaves(out).join(' ').toStdString();
    }
    // Each file of a merge gives what its rule names: "2-" nothing of one page.
    const auto merged = runProbe({"assemble", out + "/merged.pdf", one + "::2-", two + "::2-", one + "::1-",
                                  ten + "::0,11,10-", ten + "::_11"});
    ASSERT_EQ(merged.exitCode, 0) << merged.err.toStdString();
    // Page2 comes from the second item and Page1 from the third. Of "0,11,10-" just "10-" names a
    // page of the ten, which gives Page10; the first and last items add nothing.
    EXPECT_EQ(pageTexts(out + "/merged.pdf"), (QStringList{"Page2", "Page1", "Page10"}));
    EXPECT_TRUE(qpdfClean(out + "/merged.pdf"));
    // An end past the last page still means "to the end".
    const auto deleted = runProbe({"delete-pages", two, out + "/deleted.pdf", "2-9"});
    ASSERT_EQ(deleted.exitCode, 0) << deleted.err.toStdString();
    EXPECT_EQ(pageTexts(out + "/deleted.pdf"), QStringList{"Page1"});
}

// Makes pictures with ImageMagick, assembles each case into its own PDF, and checks page size
// against pixels / dpi * 72. Later steps cover the output's version and a picture that can't be
// decoded.
TEST(AssemblerProbe, PicturesBecomePagesSizedByTheirResolution)
{
    ASSEMBLER_REQUIRE_ORACLES();
    TESSIVO_REQUIRE_TOOL("convert");
    TESSIVO_REQUIRE_TOOL("pdfimages");
    const QString dir = freshDir("pictures");
    // ASSERT_EQ needs a function that returns void. On failure it leaves just this lambda, and the
    // test body carries on.
    auto convert = [&](QStringList args) {
        const auto r = runProcess("convert", args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    };
    // 3000 x 1500 pixels at 300 dpi are 10 x 5 inches, hence the 720 x 360 points expected below.
    for (const char* ext : {"jpg", "png", "tif"})
        convert({"-size", "3000x1500", "gradient:red-blue", "-units", "PixelsPerInch", "-density", "300",
                 dir + "/hi." + ext});
    // No declared resolution: ImageMagick writes no pHYs without a density.
    convert({"-size", "3000x1500", "gradient:red-blue", "-strip", dir + "/plain.png"});
    convert({"-size", "2000x1000", "xc:white", "-strip", dir + "/wide.png"});
    // Several images in one command are written as frames of one GIF, and as pages of one TIFF
    // below. Each should become a page of its own.
    convert({"-size", "40x20", "xc:red", "-size", "40x20", "xc:green", "-size", "40x20", "xc:blue", dir + "/three.gif"});
    convert({"-size", "40x20", "xc:red", "-size", "40x20", "xc:green", "-size", "40x20", "xc:blue", dir + "/three.tif"});
    struct Case {
        const char* name;
        QStringList items;
        QStringList options;
        QStringList sizes;
        int images;
    };
    // With 265=0 the declared 300 dpi no longer counts and a pixel becomes a point. 266 supplies
    // the dpi used instead: at 144, 3000 pixels are 3000 / 144 * 72 = 1500 points. The oversized
    // page is scaled on both sides, so 2:1 is kept.
    const std::vector<Case> cases = {
        {"jpeg-300", {dir + "/hi.jpg"}, {}, {"720x360"}, 1},
        {"png-300", {dir + "/hi.png"}, {}, {"720x360"}, 1},
        {"tiff-300", {dir + "/hi.tif"}, {}, {"720x360"}, 1},
        {"declared-ignored", {dir + "/hi.jpg"}, {"--option", "265=0"}, {"3000x1500"}, 1},
        {"none-declared", {dir + "/plain.png"}, {}, {"3000x1500"}, 1},
        {"none-declared-default", {dir + "/plain.png"}, {"--option", "266=144"}, {"1500x750"}, 1},
        // 2000 x 1000 pixels at 9 dpi are 16000 x 8000 points: cut to 14400.
        {"too-large", {dir + "/wide.png"}, {"--option", "265=0", "--option", "266=9"}, {"14400x7200"}, 1},
        {"gif-frames", {dir + "/three.gif"}, {}, {"40x20", "40x20", "40x20"}, 3},
        {"tiff-pages", {dir + "/three.tif"}, {}, {"40x20", "40x20", "40x20"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = dir + "/" + c.name + ".pdf";
        const auto r = runProbe(QStringList{"assemble", out} + c.items + c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(pageSizes(out), c.sizes);
        EXPECT_TRUE(qpdfClean(out));
        const auto list = runProcess("pdfimages", {"-list", out});
        const QList<QByteArray> lines = list.out.trimmed().split('\n');
        // pdfimages -list prints two heading lines before its rows. A soft mask would have a row
        // of its own, so the count also shows that none was added.
        EXPECT_EQ(lines.size() - 2, c.images) << list.out.toStdString();
        EXPECT_EQ(pdfVersion(out), "1.6");
    }
    // An image after a 1.7 PDF keeps 1.7; a 1.4 PDF alone gives 1.4.
    PdfSpec v17;
    // The version is left at the default of PdfSpec, which has to be 1.7 for the mixed file below.
    v17.Pages = plainPages(1);
    const QString pdf17 = writePdf(dir, "v17.pdf", v17);
    PdfSpec v14 = v17;
    v14.Version = "1.4";
    const QString pdf14 = writePdf(dir, "v14.pdf", v14);
    const auto mixed = runProbe({"assemble", dir + "/mixed.pdf", pdf17, dir + "/hi.jpg"});
    ASSERT_EQ(mixed.exitCode, 0) << mixed.err.toStdString();
    EXPECT_EQ(pdfVersion(dir + "/mixed.pdf"), "1.7");
    EXPECT_EQ(pageSizes(dir + "/mixed.pdf"), (QStringList{"300x400", "720x360"}));
    const auto old = runProbe({"assemble", dir + "/old.pdf", pdf14});
    ASSERT_EQ(old.exitCode, 0) << old.err.toStdString();
    EXPECT_EQ(pdfVersion(dir + "/old.pdf"), "1.4");
    // A picture that does not decode fails naming the file and frame.
    ASSERT_TRUE(writeFileBytes(dir + "/broken.png", QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(64, 'x')));
    // The file has a valid PNG signature followed by filler, so it fails on its content and not on
    // its name or first bytes.
    const auto broken = runProbe({"assemble", dir + "/broken.pdf", dir + "/broken.png"});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_TRUE(broken.err.contains("broken.png")) << broken.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir + "/broken.pdf"));
}

// Inserts two pages at page 5 of a seven-page file and checks three things: the old bytes are
// still the start of the output, the page order is right, and the counts in the page tree agree.
TEST(AssemblerProbe, InsertIntoANestedTreeRaisesEveryCountAndKeepsThePrefix)
{
    ASSEMBLER_REQUIRE_ORACLES();
    const QString dir = freshDir("insert");
    PdfSpec nested;
    nested.Pages = plainPages(7);
    nested.Nested = true; // nodes of 3, 3 and 1 pages
    const QString target = writePdf(dir, "target.pdf", nested);
    PdfSpec two;
    two.Pages = {PageSpec{300, 400, 0, "NewA"}, PageSpec{300, 400, 0, "NewB"}};
    const QString src = writePdf(dir, "src.pdf", two);
    const QByteArray before = readFileBytes(target);
    struct Case {
        const char* name;
        QStringList flags;
        QStringList pages;
    };
    // Page 5 is in the middle of the second node (pages 4 to 6), so both positions put the new
    // pages in that node and the same tree counts hold for both cases.
    const std::vector<Case> cases = {
        {"before-5", {}, {"Page1", "Page2", "Page3", "Page4", "NewA", "NewB", "Page5", "Page6", "Page7"}},
        {"after-5", {"--after"}, {"Page1", "Page2", "Page3", "Page4", "Page5", "NewA", "NewB", "Page6", "Page7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = dir + "/" + c.name + ".pdf";
        const auto r = runProbe(QStringList{"insert-into", target, src, "5", "--out", out} + c.flags);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QByteArray written = readFileBytes(out);
        // The insert must append to the target's bytes rather than rewrite them, so objects that
        // change are written again after the old content.
        EXPECT_TRUE(written.startsWith(before)) << "the target is not an unchanged prefix";
        EXPECT_EQ(pageTexts(out), c.pages);
        EXPECT_TRUE(qpdfClean(out));
        // /Count of every node: the middle node holds 5, the root 9.
        const auto j = runProcess("qpdf", {"--json=2", "--json-key=qpdf", out});
        // In qpdf's JSON the "qpdf" array holds a header first and the map of objects second.
        // Stream objects have no "value", so they turn into empty objects here and drop out at the
        // /Type test.
        const QJsonObject objects =
            QJsonDocument::fromJson(j.out).object()["qpdf"].toArray()[1].toObject();
        // Each node as "kids:count": the root (three nodes, 9 pages), the
        // first node unchanged, the middle node with the two new pages, the
        // last node.
        QStringList nodes;
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            const QJsonObject v = it.value().toObject()["value"].toObject();
            if (v["/Type"].toString() == "/Pages")
                nodes << QStringLiteral("%1:%2").arg(v["/Kids"].toArray().size()).arg(v["/Count"].toInt());
        }
        // Object order says nothing about place in the tree, so the entries are sorted before the
        // comparison. "5:5" shows the new pages as direct kids of the middle node, and "3:9" shows
        // the root's count raised from 7.
        nodes.sort();
        EXPECT_EQ(nodes, (QStringList{"1:1", "3:3", "3:9", "5:5"}));
    }
    // With --out given, the target file itself must be untouched after both runs.
    EXPECT_EQ(readFileBytes(target), before);
}

// TPDFImage against poppler's pdftoppm -scale-to: cached picture sizes by
// the longer-side rule, similar content, page selection and its cache, loads
// that fail, stream loads and assignment, and the placeholder without the
// engine library.

#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

#include "imaging/pictures/PDFImage.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <cmath>

using namespace tessivo::imaging;
using namespace tessivo::test;

namespace {

// The first limit is absolute. A page that is mostly white could stay under it with its drawing
// gone, so MaxContentError adds a second limit, measured against how far poppler's page is from
// plain white.
constexpr double SimilarEnough = 8.0;
constexpr int ContentGrid = 40;
constexpr double MaxContentError = 0.4;

// pdftoppm's rendering of the page's crop box, the longer side scaled to px.
QImage popplerScaled(const QString& file, int page, int px)
{
    // With -singlefile pdftoppm adds no page number and writes exactly prefix.png, the name read
    // back below. Two documents with the same page and size share that name, which works because
    // each picture is loaded before the next run replaces it.
    const QString prefix = tempPath(QStringLiteral("scaled-%1-%2").arg(page).arg(px));
    const ProcessResult r = runProcess(
        "pdftoppm", {"-cropbox", "-f", QString::number(page), "-l", QString::number(page), "-scale-to",
                     QString::number(px), "-png", "-singlefile", file, prefix});
    return r.exitCode == 0 ? QImage(prefix + ".png") : QImage();
}

QImage white(const QSize& size)
{
    // A new QImage of a given size has undefined pixels, so the fill is needed before anything is
    // compared with it.
    QImage w(size, QImage::Format_RGB32);
    w.fill(Qt::white);
    return w;
}

// The rule: the longer side becomes px when it is longer.
QSize ruleSize(int w, int h, int px)
{
    // Letter at 256: the longer side is 792, the scale 792 / 256 = 3.09375, and 612 / 3.09375 =
    // 197.8 rounds to 198, giving 198 x 256. When px equals or exceeds the longer side the scale
    // stays 1, so a page is never enlarged.
    const int longer = std::max(w, h);
    const double scale = px < longer ? double(longer) / px : 1.0;
    return {int(std::nearbyint(w / scale)), int(std::nearbyint(h / scale))};
}

// One page and its expected sizes. Both points and picture are stated after the page's turn, so
// Letter rotated by 90 degrees is listed as 792 x 612 points and 256 x 198 pixels.
struct SizeCase {
    QString name;
    QString file;       // built or from the corpus
    // Counted from 1 because pdftoppm's -f and -l are; checkAgainstPoppler subtracts one for
    // SetImageIndex.
    int page;           // from 1
    int maxSize;
    QSize points;       // GetWidth, GetHeight
    QSize picture;      // the cached picture
};

// An ASSERT that fails in here leaves only this helper, so the loop in the calling test goes on
// with the next case. The trace puts the case's name into each message.
void checkAgainstPoppler(const SizeCase& c)
{
    SCOPED_TRACE(c.name.toStdString());
    ASSERT_FALSE(c.file.isEmpty());
    TPDFImage picture;
    picture.MaxSize = c.maxSize;
    ASSERT_TRUE(picture.LoadFromFile(c.file));
    picture.SetImageIndex(c.page - 1);
    // Choosing a page does not render it. The cache is still empty here and is filled by the size
    // queries that follow, so these four checks depend on their order.
    EXPECT_TRUE(picture.GetEmpty());
    EXPECT_EQ(picture.GetWidth(), c.points.width());
    EXPECT_EQ(picture.GetHeight(), c.points.height());
    EXPECT_FALSE(picture.GetEmpty());
    const QImage ours = picture.CurrentImage();
    EXPECT_EQ(ours.size(), c.picture);
    // The literal in the table and the formula are checked separately, so a mistake in ruleSize
    // cannot hide behind a matching mistake in the class.
    EXPECT_EQ(ours.size(), ruleSize(c.points.width(), c.points.height(), c.maxSize));
    EXPECT_LE(std::max(ours.width(), ours.height()), c.maxSize);
    // pdftoppm scales up as well: it is asked for our longer side.
    const QImage theirs = popplerScaled(c.file, c.page, std::max(ours.width(), ours.height()));
    ASSERT_FALSE(theirs.isNull());
    // The shorter side may be rounded differently by the two programs, so one pixel either way is
    // accepted.
    EXPECT_LE(std::abs(theirs.width() - ours.width()), 1);
    EXPECT_LE(std::abs(theirs.height() - ours.height()), 1);
    // The distance between poppler's page and a white one serves twice: it proves that the
    // reference shows something, and it sets the scale for the last check. With a content of 10
    // the limit is 4, while a blank picture of ours would differ by about 10 and fail.
    const double content = imageDifference(white(theirs.size()), theirs, ContentGrid);
    EXPECT_GE(content, 0.5) << "the reference is blank: a useless case";
    EXPECT_LT(imageDifference(ours, theirs), SimilarEnough);
    EXPECT_LT(imageDifference(ours, theirs, ContentGrid), MaxContentError * content)
        << "the page's content is missing or wrong";
}

// Letter with a red block at the lower left and a blue bar at the top.
QString letter(const QString& name, int rotate = 0)
{
    return makePdf(PageSpec(name, 612, 792, 0, 0, 0, 0, rotate));
}

} // namespace

TEST(PDFImage, CachedPicturesFollowTheLongerSideAndMatchPoppler)
{
    TESSIVO_REQUIRE_TOOL("pdftoppm");
    TESSIVO_REQUIRE_TOOL("mutool");
    // The limits cover both branches of the rule. 256 shrinks the page; A4 at 842 sits on the
    // boundary, where the longer side equals the limit and nothing is scaled; 1000 lies above it
    // and must not enlarge.
    std::vector<SizeCase> cases{
        {"Letter at 256", letter("letter"), 1, 256, {612, 792}, {198, 256}},
        {"A4 at 842", makePdf(PageSpec("a4")), 1, 842, {595, 842}, {595, 842}},
        {"Letter rotated 90 at 256", letter("letter90", 90), 1, 256, {792, 612}, {256, 198}},
        {"Letter at 1000 (no scaling)", letter("letter1000"), 1, 1000, {612, 792}, {612, 792}},
    };
    // Without the corpus only these cases drop out. The built pages are still compared, and the
    // note on stderr tells why the list is shorter.
    if (!qpdfCorpusDir().isEmpty()) {
        const QString boxes = QDir(qpdfCorpusDir()).filePath("boxes.pdf");
        // The crop box 572 x 732 inside a 612 x 792 media box; page 2 turned.
        cases.push_back({"boxes.pdf page 1", boxes, 1, 256, {572, 732}, {200, 256}});
        cases.push_back({"boxes.pdf page 2", boxes, 2, 256, {732, 572}, {256, 200}});
        // 732 / 300 = 2.44 and 572 / 2.44 = 234.4, hence 234 x 300.
        cases.push_back({"boxes.pdf page 5", boxes, 5, 300, {572, 732}, {234, 300}});
    } else {
        std::fprintf(stderr, "corpus folder ../shared/corpus is absent; boxes.pdf cases skipped\n");
    }
    for (const SizeCase& c : cases)
        checkAgainstPoppler(c);
}

TEST(PDFImage, PageSelectionKeepsOrResetsTheCache)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString one = letter("sel-a");
    const QString file = tempPath("three.pdf");
    // The same page merged three times gives pages that look alike, so a changed cache key below
    // can come only from a new rendering and not from other content.
    ASSERT_EQ(runProcess("mutool", {"merge", "-o", file, one, one, one}).exitCode, 0);
    TPDFImage picture;
    ASSERT_TRUE(picture.LoadFromFile(file));
    ASSERT_EQ(picture.PageCount(), 3);
    picture.SetImageIndex(2);
    // QImage copies share their data and its cacheKey, while a newly made image gets another key.
    // Equal keys therefore show that the cached picture was kept, which a comparison of pixels
    // could not tell from rendering it again.
    const qint64 key = picture.CurrentImage().cacheKey();
    picture.SetImageIndex(2);
    EXPECT_FALSE(picture.GetEmpty());
    EXPECT_EQ(picture.CurrentImage().cacheKey(), key);
    picture.SetImageIndex(1);
    // A different index drops the cache at once, and the next CurrentImage call renders the new
    // page.
    EXPECT_TRUE(picture.GetEmpty());
    EXPECT_NE(picture.CurrentImage().cacheKey(), key);

    // Outside the pages: raises, and the picture counts as stale.
    try {
        // The catch block is written out, not left to EXPECT_THROW, so that the message can be
        // checked too.
        picture.SetImageIndex(3);
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Invalid image index");
    }
    // The CurrentImage call for page index 1 had filled the cache, so an empty cache here is the
    // work of the failed selection. The index itself keeps its last valid value.
    EXPECT_TRUE(picture.GetEmpty());
    EXPECT_EQ(picture.ImageIndex(), 1);
    EXPECT_THROW(picture.SetImageIndex(-1), EInvalidGraphic);

    // A second load starts at page 0 again.
    ASSERT_TRUE(picture.LoadFromFile(makePdf(PageSpec("second-a4"))));
    // The index was 1 before this load, which would lie outside the new one-page document.
    EXPECT_EQ(picture.ImageIndex(), 0);
    EXPECT_EQ(picture.PageCount(), 1);
    EXPECT_EQ(picture.GetWidth(), 595);
}

TEST(PDFImage, DamagedOrMissingFilesDoNotOpen)
{
    const QString junk = tempPath("junk.pdf");
    ASSERT_TRUE(writeFileBytes(junk, "%PDF-1.4\nthis is not a PDF body\n"));
    // Three ways to fail: a PDF header with no document behind it, a path where no file exists,
    // and an empty path.
    for (const QString& file : {junk, tempPath("missing.pdf"), QString()}) {
        SCOPED_TRACE(file.toStdString());
        TPDFImage picture;
        EXPECT_FALSE(picture.LoadFromFile(file));
        EXPECT_FALSE(picture.Opened());
        // After a failed load the queries answer with zero, null or false instead of raising. Only
        // the page selection at the end raises.
        EXPECT_EQ(picture.PageCount(), 0);
        EXPECT_EQ(picture.GetWidth(), 0);
        EXPECT_EQ(picture.GetHeight(), 0);
        EXPECT_TRUE(picture.GetEmpty());
        EXPECT_TRUE(picture.CurrentImage().isNull());
        QImage out;
        EXPECT_FALSE(picture.RenderCurrentPage(out, 72));
        // SaveCurrentPageAsPNG takes the name by reference and changes it when it succeeds, so a
        // failed call has to leave it as it was.
        QString name = tempPath("never");
        EXPECT_FALSE(picture.SaveCurrentPageAsPNG(name, 72));
        EXPECT_EQ(name, tempPath("never"));
        EXPECT_THROW(picture.SetImageIndex(1), EInvalidGraphic);
    }
}

TEST(PDFImage, FullRenderingsAndPngFiles)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString file = letter("full");
    TPDFImage picture;
    picture.BackColor = 0x00FFFFFF; // transparent white, as the stamp preview asks
    ASSERT_TRUE(picture.LoadFromFile(file));
    QImage full;
    ASSERT_TRUE(picture.RenderCurrentPage(full, 144));
    // A point is 1/72 inch, so 144 dpi doubles the page: 612 x 792 points become 1224 x 1584
    // pixels. MaxSize does not limit this rendering, unlike the cached picture.
    EXPECT_EQ(full.size(), QSize(1224, 1584));
    // This pixel lies 300 points from the left and 350 from the top, clear of the block and the
    // bar, so it shows BackColor alone.
    EXPECT_EQ(qAlpha(full.pixel(600, 700)), 0) << "the background keeps its alpha";
    QString name = tempPath("page");
    ASSERT_TRUE(picture.SaveCurrentPageAsPNG(name, 36));
    // The extension is added to the caller's name, which then names the file really written.
    EXPECT_EQ(name, tempPath("page.png"));
    const QImage png(name);
    EXPECT_EQ(png.size(), QSize(306, 396));
    // The red block at the lower left shows in the file.
    EXPECT_EQ(png.pixelColor(30, 396 - 30).red(), 255);
    // White has a red of 255 as well, so only the zero green proves that the block is there. At 36
    // dpi the pixel lies 60 points from the left and the lower edge.
    EXPECT_EQ(png.pixelColor(30, 396 - 30).green(), 0);
    // A second file, such as one named without the extension, would show up in this list.
    EXPECT_EQ(QDir(testTempDir()).entryList({"page*"}, QDir::Files), QStringList{"page.png"});
}

TEST(PDFImage, DrawUnscaledOrSmoothlyStretched)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    TPDFImage picture;
    ASSERT_TRUE(picture.LoadFromFile(letter("draw")));
    const QImage cached = picture.CurrentImage();
    QImage same(cached.size(), QImage::Format_ARGB32);
    // Green occurs nowhere on the page, so a pixel that Draw leaves out stays visible and breaks
    // the comparison.
    same.fill(Qt::green);
    {
        // The inner block ends the painter before the image is read.
        QPainter p(&same);
        picture.Draw(p, cached.rect());
    }
    // A target of the cached size must receive the pixels unchanged. QImage's equality also
    // compares the format, hence the conversion.
    EXPECT_EQ(same, cached.convertToFormat(QImage::Format_ARGB32));
    QImage big(cached.width() * 2, cached.height() * 2, QImage::Format_ARGB32);
    big.fill(Qt::green);
    {
        QPainter p(&big);
        picture.Draw(p, big.rect());
    }
    // Smoothing changes single pixels at the edges, so the stretched picture is compared on a
    // coarse grid with a small tolerance.
    EXPECT_LT(imageDifference(big, cached, 50), 3.0);
    EXPECT_EQ(big.pixel(big.width() / 2, big.height() / 2), qRgb(255, 255, 255));
}

TEST(PDFImage, StreamLoadsAndAssignmentUseTheirOwnCopies)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString file = letter("stream");
    TPDFImage copy;
    // Declared outside the block because it is compared after the original is gone; QImage shares
    // its data by reference count and outlives the picture it came from.
    QImage expected;
    {
        auto buffer = std::make_shared<QBuffer>();
        buffer->setData(readFileBytes(file));
        ASSERT_TRUE(buffer->open(QIODevice::ReadOnly));
        TPDFImage original;
        ASSERT_TRUE(original.LoadFromStream(buffer));
        EXPECT_EQ(original.PageCount(), 1);
        EXPECT_EQ(original.GetWidth(), 612);
        expected = original.CurrentImage();
        copy.MaxSize = 100;
        copy.Assign(&original);
        // Closing the device and then leaving the block, which destroys the original, takes away
        // both sources. The copy is first asked for its pages and rendered after that, so it has
        // to hold the document itself.
        buffer->close(); // the copy must not read through this device
    }
    EXPECT_EQ(copy.MaxSize, 100) << "limits are not copied";
    ASSERT_EQ(copy.PageCount(), 1);
    EXPECT_EQ(copy.GetHeight(), 792);
    // The copy's own limit applies: 612 * 100 / 792 = 77.3, so 77 x 100. The original kept its
    // default limit, so the next check compares pictures of two sizes.
    EXPECT_EQ(copy.CurrentImage().size(), QSize(77, 100));
    EXPECT_LT(imageDifference(copy.CurrentImage(), expected), 6.0);

    TPDFImage again;
    // Assignment is tried from a picture that was itself assigned, from one loaded by file, and
    // from null, which is accepted.
    again.Assign(&copy);
    EXPECT_EQ(again.PageCount(), 1);
    TPDFImage byFile;
    TPDFImage fromFile;
    ASSERT_TRUE(fromFile.LoadFromFile(file));
    byFile.Assign(&fromFile);
    EXPECT_EQ(byFile.PageCount(), 1);
    byFile.Assign(nullptr);
    EXPECT_TRUE(byFile.GetEmpty());
}

TEST(PDFImage, WithoutTheEngineThePlaceholderHasThePageBoxSize)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString file = tempPath("two.pdf");
    const QString a = letter("ph-a"), b = letter("ph-b", 90);
    ASSERT_EQ(runProcess("mutool", {"merge", "-o", file, a, b}).exitCode, 0);
    const QString out = tempPath("placeholder.png");
    const QStringList env{"TESSIVO_PDFENGINE=" + tempPath("no-such-engine.so")};
    // The missing engine is staged in a child process through its environment, since an engine
    // library that an earlier test loaded into this process would still be in use.
    ProcessResult r = runProcess(probePath(), {"picture", file, out}, 120000, {}, env);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "TPDFImage 2 612 792\n");
    const QImage image(out);
    // The placeholder keeps the full size of the page box. With the engine the same command writes
    // a Letter page as 198 x 256.
    ASSERT_EQ(image.size(), QSize(612, 792));
    const QRgb black = qRgb(0, 0, 0), whiteRgb = qRgb(255, 255, 255);
    // The alpha byte is forced to opaque so that only the colour is compared with qRgb's values.
    auto rgb = [&](int x, int y) { return (image.pixel(x, y) & 0xFFFFFFu) | 0xFF000000u; };
    for (auto [x, y] : {std::pair{0, 0}, {611, 0}, {0, 791}, {611, 791}, {300, 0}, {0, 400}, {611, 400}, {300, 791}})
        EXPECT_EQ(rgb(x, y), black) << "frame at " << x << ',' << y;
    // Both diagonals pass near the centre; the middle of each side's band is white.
    EXPECT_EQ(rgb(306, 100), whiteRgb);
    EXPECT_EQ(rgb(100, 396), whiteRgb);
    // The exact column of a slanted line depends on how it is drawn, so two columns on either side
    // are searched. In row 79 the falling diagonal is near 79 * 612 / 792 = 61, and the rising one
    // near 611 - 61 = 550.
    auto blackNear = [&](int x, int y) {
        for (int dx = -2; dx <= 2; ++dx)
            if (rgb(x + dx, y) == black)
                return true;
        return false;
    };
    EXPECT_TRUE(blackNear(61, 79)) << "on the diagonal from the top left";
    EXPECT_TRUE(blackNear(550, 79)) << "on the diagonal from the top right";
    // In row 300 the diagonals are near columns 232 and 379, so column 61 has to be clear; a
    // vertical line there would have satisfied the search above.
    EXPECT_EQ(rgb(61, 300), whiteRgb);

    // The rotated page: the box turned.
    r = runProcess(probePath(), {"picture", file, "--page", "2"}, 120000, {}, env);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "TPDFImage 2 792 612\n");
    // Full renderings need the engine.
    r = runProcess(probePath(), {"picture", file, tempPath("dpi.png"), "--dpi", "72"}, 120000, {}, env);
    EXPECT_EQ(r.exitCode, 1);
}

TEST(PDFImage, ProbeReportsPagesAndWritesThem)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString file = letter("probe");
    const QString out = tempPath("probe-out.png");
    ProcessResult r = runProbe({"picture", file, out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "TPDFImage 1 612 792\n");
    EXPECT_EQ(QImage(out).size(), QSize(198, 256));
    // The same output file is used for three runs, each expecting another size, so a run that
    // wrote nothing would be caught by the size left from the one before.
    r = runProbe({"picture", file, out, "--max", "100"});
    EXPECT_EQ(QImage(out).size(), QSize(77, 100));
    r = runProbe({"picture", file, out, "--dpi", "36"});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(QImage(out).size(), QSize(306, 396));
    // The probe counts pages from 1, so 2 is index 1, outside this one-page file. Exit code 1
    // stands for a failure after the picture was opened, 2 for an input that could not be opened
    // as a picture.
    r = runProbe({"picture", file, "--page", "2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Invalid image index")) << r.err.toStdString();
    r = runProbe({"picture", file, tempPath("no/such/folder/x.png")});
    EXPECT_EQ(r.exitCode, 1);
    r = runProbe({"picture", tempPath("x.unknownext")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.count('\n'), 1);
    r = runProbe({"picture", tempPath("missing.pdf")});
    EXPECT_EQ(r.exitCode, 2);
}

TEST(PDFImage, WithoutTheEngineCorpusPagesComeFromThePageWalk)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    // The variable has to be set before the engine is first looked for in this process, so it
    // comes ahead of the first load.
    qputenv("TESSIVO_PDFENGINE", tempPath("no-such-engine.so").toUtf8());
    const QDir dir(qpdfCorpusDir());
    {
        TPDFImage probe;
        ASSERT_TRUE(probe.LoadFromFile(dir.filePath("boxes.pdf")));
        // Only after a load is it known whether the engine is missing. The skip returns from the
        // whole test, so the comparison with qpdf is left out as well.
        if (!probe.PdfiumUnavailable())
            GTEST_SKIP() << "the engine library was loaded earlier in this process";
        // Media boxes after inheritance, turned by /Rotate.
        const QSize expected[] = {{612, 792}, {792, 612}, {612, 792}, {792, 612},
                                  {652, 852}, {852, 652}, {652, 852}, {852, 652}};
        ASSERT_EQ(probe.PageCount(), 8);
        for (int i = 0; i < 8; ++i) {
            probe.SetImageIndex(i);
            EXPECT_EQ(QSize(probe.GetWidth(), probe.GetHeight()), expected[i]) << "page " << i + 1;
            EXPECT_EQ(probe.CurrentImage().size(), expected[i]) << "the placeholder has the box's size";
        }
    }
    // Page counts as qpdf counts them, for every file of these names that
    // qpdf checks clean (no errors, no warnings) and that needs no password.
    QStringList files = dir.entryList({"good*.pdf", "*-pages.pdf", "hybrid-xref.pdf",
                                       "compress-objstm-xref.pdf", "big-ostream.pdf"},
                                      QDir::Files, QDir::Name);
    files.removeAll("20-pages.pdf"); // needs its user password
    int checked = 0;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        const QString file = dir.filePath(name);
        // One qpdf run checks the file and then prints its page count last.
        const ProcessResult q = runProcess("qpdf", {"--check", "--show-npages", file});
        if (q.exitCode != 0) {
            std::fprintf(stderr, "%s: qpdf --check exits %d, left out\n", qPrintable(name), q.exitCode);
            continue;
        }
        ++checked;
        bool counted = false;
        // The check's own text comes first in the output, so only the last line is the number.
        // toInt gives 0 for text it cannot read, and the flag tells that from a real count.
        const int pages = q.out.trimmed().split('\n').last().toInt(&counted);
        ASSERT_TRUE(counted) << q.out.toStdString();
        TPDFImage picture;
        ASSERT_TRUE(picture.LoadFromFile(file));
        EXPECT_EQ(picture.PageCount(), pages);
        EXPECT_GT(picture.GetWidth(), 0);
        EXPECT_FALSE(picture.CurrentImage().isNull());
    }
    // Files that qpdf rejects are passed over, so without this minimum the loop could succeed
    // having compared almost nothing.
    EXPECT_GE(checked, 20);
}

TEST(PDFImage, PagesAreTheWalksNotTheStatedCount)
{
    // One page under a root whose /Count is 9999999999, which cut to 32 bits
    // once made 1,410,065,407 pages.
    const QString file = QStringLiteral(TESSIVO_SOURCE_DIR "/tests/imaging/regressions/count-overflow.pdf");
    TPDFImage picture;
    ASSERT_TRUE(picture.LoadFromFile(file));
    EXPECT_EQ(picture.PageCount(), 1);
    EXPECT_EQ(QSize(picture.GetWidth(), picture.GetHeight()), QSize(612, 792));
    // The placeholder would measure 612 x 792, so the reduced size shows that the engine drew the
    // page.
    EXPECT_EQ(picture.CurrentImage().size(), QSize(198, 256)) << "rendered, not the placeholder";
    EXPECT_THROW(picture.SetImageIndex(1), EInvalidGraphic);
    // Loading from a stream and loading in the probe must arrive at the same page count as loading
    // by path.
    auto stream = std::make_shared<QBuffer>();
    stream->setData(readFileBytes(file));
    stream->open(QIODevice::ReadOnly);
    TPDFImage fromStream;
    ASSERT_TRUE(fromStream.LoadFromStream(stream));
    EXPECT_EQ(fromStream.PageCount(), 1);
    const ProcessResult r = runProbe({"picture", file});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, "TPDFImage 1 612 792\n");
}

TEST(PDFImage, DamagedCorpusFilesOpenOrFailCleanly)
{
    TESSIVO_REQUIRE_CORPUS();
    const QDir dir(qpdfCorpusDir());
    const QStringList files = dir.entryList({"bad*.pdf", "damaged-*.pdf"}, QDir::Files, QDir::Name);
    // A minimum number of names keeps the test from passing on an empty list.
    ASSERT_GE(files.size(), 30);
    int opened = 0;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        TPDFImage picture;
        picture.MaxSize = 64;
        // Three outcomes are accepted: the file does not open, it opens without pages, or it opens
        // with a page that yields a picture. Each has its own set of consistent answers.
        if (picture.LoadFromFile(dir.filePath(name))) {
            if (picture.PageCount() == 0) {
                // Opened, but the engine finds no page to show.
                EXPECT_EQ(picture.GetWidth(), 0);
                EXPECT_TRUE(picture.CurrentImage().isNull());
                EXPECT_THROW(picture.SetImageIndex(1), EInvalidGraphic);
                continue;
            }
            ++opened;
            const QImage image = picture.CurrentImage();
            ASSERT_FALSE(image.isNull());
            // A separate engine object is asked whether it can read the file, because that decides
            // which size is right: the unscaled page box of the placeholder, or the rendering held
            // to 64 pixels.
            TpdfiumPageRender engine;
            if (!engine.LoadFromFile(dir.filePath(name), QString()) || engine.PageCount() == 0) {
                // The reader's walk finds a page the engine cannot read: the
                // placeholder of the page's box.
                EXPECT_EQ(image.size(), QSize(picture.GetWidth(), picture.GetHeight()));
                continue;
            }
            EXPECT_LE(std::max(image.width(), image.height()), 64);
            EXPECT_EQ(image.size(), ruleSize(picture.GetWidth(), picture.GetHeight(), 64));
        } else {
            EXPECT_EQ(picture.PageCount(), 0);
            EXPECT_EQ(picture.GetWidth(), 0);
            EXPECT_TRUE(picture.CurrentImage().isNull());
        }
    }
    EXPECT_GT(opened, 0) << "the engine repairs some of them";
}

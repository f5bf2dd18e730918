// Page rendering against poppler's pdftoppm (a different engine: sizes must
// follow our rounding rule exactly, content must be similar) and against
// mutool (the same engine: the pixels must agree), encrypted documents,
// streams, the page cache and the failures that must not pass as blank
// pages.

#include "ImagingTestSupport.h"
#include "tests/support/TestSupport.h"
#include "imaging/pdfium/PdfiumPageRender.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

using namespace tessivo::imaging;
using namespace tessivo::test;

namespace {

// Mean channel difference below which two engines' renderings of a page are
// taken to show the same thing (text anti-aliasing and hinting differ).
constexpr double SimilarEnough = 6.0;

// A page that is mostly white passes the mean difference even when drawn
// blank. So the page's content is weighed on its own as well, on a coarse
// grid where anti-aliasing evens out: the reference must differ from white
// by at least MinimumContent, and our rendering may differ from the
// reference by at most MaxContentError of that (a blank page: 1.0).
constexpr int ContentGrid = 50;
constexpr double MinimumContent = 0.1;
constexpr double MaxContentError = 0.35;

// Known content of a page, in fractions of its width and height: some pixel
// of the rectangle (every pixel with all) is within tolerance of colour in
// each channel. Checked on the reference too, so a probe that misses the
// content fails rather than passes.
struct Probe {
    double x0, y0, x1, y1;
    QRgb colour;
    int tolerance;
    bool all = false;
};

bool probeHolds(const QImage& image, const Probe& p)
{
    const int w = image.width(), h = image.height();
    auto clampX = [w](double f) { return std::clamp(int(f * w), 0, w - 1); };
    auto clampY = [h](double f) { return std::clamp(int(f * h), 0, h - 1); };
    bool any = false, every = true;
    for (int y = clampY(p.y0); y <= clampY(p.y1); ++y)
        for (int x = clampX(p.x0); x <= clampX(p.x1); ++x) {
            const QRgb c = image.pixel(x, y);
            const bool near = std::abs(qRed(c) - qRed(p.colour)) <= p.tolerance &&
                              std::abs(qGreen(c) - qGreen(p.colour)) <= p.tolerance &&
                              std::abs(qBlue(c) - qBlue(p.colour)) <= p.tolerance;
            any = any || near;
            every = every && near;
        }
    return p.all ? every : any;
}

QImage whiteLike(const QImage& image)
{
    QImage white(image.size(), QImage::Format_RGB32);
    white.fill(Qt::white);
    return white;
}

void expectMatchesPoppler(const QString& file, int page, int dpi, const QString& password = {},
                          double tolerance = SimilarEnough, const std::vector<Probe>& probes = {})
{
    SCOPED_TRACE(QStringLiteral("%1 page %2 at %3 dpi").arg(file).arg(page).arg(dpi).toStdString());
    double w = 0, h = 0;
    ASSERT_TRUE(popplerPageSize(file, page, w, h, password));
    const QImage ours = ourRender(file, page - 1, dpi, password);
    ASSERT_FALSE(ours.isNull());
    EXPECT_EQ(ours.width(), roundHalfEven(w / 72.0 * dpi));
    EXPECT_EQ(ours.height(), roundHalfEven(h / 72.0 * dpi));
    const QImage theirs = popplerRender(file, page, dpi, password);
    ASSERT_FALSE(theirs.isNull());
    EXPECT_LE(std::abs(theirs.width() - ours.width()), 1);
    EXPECT_LE(std::abs(theirs.height() - ours.height()), 1);
    const double diff = imageDifference(ours, theirs);
    const double content = imageDifference(whiteLike(theirs), theirs, ContentGrid);
    const double contentError = imageDifference(ours, theirs, ContentGrid);
    if (qEnvironmentVariableIsSet("TESSIVO_SHOW_DIFF"))
        std::fprintf(stderr, "difference %.2f, content %.2f, content error %.2f\n", diff, content,
                     contentError);
    EXPECT_LT(diff, tolerance);
    EXPECT_GE(content, MinimumContent) << "the reference page is (nearly) blank: a useless case";
    EXPECT_LT(contentError, MaxContentError * content) << "the page's content is missing or wrong";
    for (const Probe& p : probes) {
        SCOPED_TRACE(QStringLiteral("probe %1,%2 .. %3,%4").arg(p.x0).arg(p.y0).arg(p.x1).arg(p.y1).toStdString());
        EXPECT_TRUE(probeHolds(theirs, p)) << "the probe misses the reference's content";
        EXPECT_TRUE(probeHolds(ours, p));
    }
}

// Some dark pixel (text) in the rectangle.
Probe ink(double x0, double y0, double x1, double y1) { return {x0, y0, x1, y1, qRgb(0, 0, 0), 110}; }
// Every pixel of the rectangle white.
Probe blank(double x0, double y0, double x1, double y1)
{
    return {x0, y0, x1, y1, qRgb(255, 255, 255), 8, true};
}

} // namespace

TEST(PageRender, CorpusPagesMatchPoppler)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("pdftoppm");
    const QDir dir(qpdfCorpusDir());
    // CMYK colours: without colour management the two engines convert them
    // to RGB by different formulas, hence the wider tolerance.
    constexpr double CmykTolerance = 12.0;
    struct Case {
        const char* file;
        int page;
        int dpi;
        double tolerance;
        std::vector<Probe> probes;
    };
    // The boxes file: a green media frame, a blue bleed frame, an orange trim
    // frame and coloured text lines; the CMYK pages: six colour bands.
    const std::vector<Probe> boxes{{0.012, 0.5, 0.023, 0.5, qRgb(0, 0, 255), 40},
                                   {0.030, 0.5, 0.040, 0.5, qRgb(255, 128, 0), 40},
                                   {0.23, 0.165, 0.57, 0.18, qRgb(255, 0, 0), 100},
                                   blank(0.2, 0.5, 0.8, 0.8)};
    // The band colours lie between the two engines' conversions of CMYK
    // (a plain formula here, an ICC-like one in poppler), each within 64.
    const std::vector<Probe> bands{{0.45, 0.405, 0.55, 0.405, qRgb(0, 214, 247), 64, true},
                                   {0.45, 0.468, 0.55, 0.468, qRgb(246, 0, 197), 64, true},
                                   {0.45, 0.528, 0.55, 0.528, qRgb(255, 248, 0), 64, true},
                                   {0.45, 0.591, 0.55, 0.591, qRgb(0, 210, 40), 64, true},
                                   {0.45, 0.651, 0.55, 0.651, qRgb(23, 25, 200), 64, true},
                                   {0.45, 0.714, 0.55, 0.714, qRgb(18, 16, 16), 64, true},
                                   ink(0.118, 0.136, 0.6, 0.19),
                                   blank(0.1, 0.8, 0.9, 0.95)};
    const Case cases[] = {
        {"boxes.pdf", 1, 72, SimilarEnough, boxes},
        {"boxes.pdf", 1, 150, SimilarEnough, boxes},
        // "Potato" turned a quarter, at the top right.
        {"inherited-rotate.pdf", 1, 96, SimilarEnough,
         {ink(0.908, 0.12, 0.931, 0.227), blank(0.1, 0.3, 0.85, 0.9)}},
        // A red square in the middle, red text and a red frame.
        {"fxo-red-rotate.pdf", 1, 72, SimilarEnough,
         {{0.46, 0.47, 0.52, 0.51, qRgb(255, 0, 0), 30, true},
          {0.118, 0.06, 0.33, 0.1, qRgb(255, 0, 0), 100},
          blank(0.6, 0.6, 0.9, 0.9)}},
        {"image-streams-small.pdf", 1, 100, CmykTolerance, bands},
        {"image-streams-small.pdf", 2, 100, CmykTolerance, bands},
        {"11-pages.pdf", 7, 50, SimilarEnough,
         {ink(0.118, 0.076, 0.266, 0.095), blank(0.1, 0.2, 0.9, 0.9)}},
        {"good13.pdf", 1, 72, SimilarEnough,
         {ink(0.121, 0.068, 0.227, 0.091), blank(0.1, 0.2, 0.9, 0.9)}},
    };
    for (const Case& c : cases)
        expectMatchesPoppler(dir.filePath(c.file), c.page, c.dpi, QString(), c.tolerance, c.probes);
}

namespace {

// How our 32-bit page bitmap (blue, green, red, alpha in memory) and the
// same engine's RGB rendering of a page differ. A pixel differs when a
// channel is off by more than 2 (drawing a page's content straight onto the
// page, where a page group would only have painted it over the page in a
// second step, rounds differently by that much) or when ours is not opaque.
struct PixelComparison {
    qint64 pixels = 0;
    qint64 content = 0;   // reference pixels that are not white
    qint64 differing = 0;
    qint64 strongRed = 0; // reference pixels of a strong red, and ours
    qint64 oursStrongRed = 0;
};

bool isStrongRed(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; }

PixelComparison comparePixels(const QImage& ours, const QImage& reference)
{
    PixelComparison r;
    const QImage a = ours.convertToFormat(QImage::Format_ARGB32);
    const QImage b = reference.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < b.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < b.width(); ++x) {
            ++r.pixels;
            if (qRed(q[x]) < 250 || qGreen(q[x]) < 250 || qBlue(q[x]) < 250)
                ++r.content;
            if (std::abs(qRed(p[x]) - qRed(q[x])) > 2 || std::abs(qGreen(p[x]) - qGreen(q[x])) > 2 ||
                std::abs(qBlue(p[x]) - qBlue(q[x])) > 2 || qAlpha(p[x]) != 255)
                ++r.differing;
            r.strongRed += isStrongRed(q[x]);
            r.oursStrongRed += isStrongRed(p[x]);
        }
    }
    return r;
}

// One page of a made file: object 3 is the page, 4 its content, further
// objects as given.
QString makeTransparencyPdf(const QString& name, const QByteArray& pageExtras,
                            const QByteArray& resources, const QByteArray& content,
                            const QList<QByteArray>& more = {})
{
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + pageExtras + " /Resources " +
            resources + " /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
            "\nendstream"};
    objects << more;
    const QString file = tempPath(name + ".pdf");
    return writeFileBytes(file, pdfFromObjects(objects)) ? file : QString();
}

QByteArray formXObject(const QByteArray& group, const QByteArray& resources, const QByteArray& content)
{
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group " + group +
           " /Resources " + resources + " /Length " + QByteArray::number(content.size()) +
           " >>\nstream\n" + content + "\nendstream";
}

} // namespace

TEST(PageRender, PixelsAgreeWithTheSameEngineDrawingRgb)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QByteArray pageGroup = "/Group << /S /Transparency /CS /DeviceRGB >>";
    // Blue, then red screened over it: inside the page's isolated group the
    // red shows over the white page; drawn onto the page, screen over white
    // would leave white there.
    const QString screen = makeTransparencyPdf(
        "screen", pageGroup, "<< /ExtGState << /G << /BM /Screen >> >> >>",
        "0 0 1 rg 0 0 100 200 re f /G gs 1 0 0 rg 50 50 100 100 re f");
    // A luminosity blend in a form's RGB group, the form on a page group:
    // the luminosity of a colour weighs red and blue unlike, so the group
    // must keep its byte order.
    const QString luminosity = makeTransparencyPdf(
        "luminosity", pageGroup, "<< /XObject << /F 5 0 R >> >>", "q /F Do Q",
        {formXObject("<< /S /Transparency /CS /DeviceRGB >>",
                     "<< /ExtGState << /L << /BM /Luminosity >> >> >>",
                     "0.2 0.6 1 rg 0 0 200 200 re f /L gs 0.9 0.1 0.1 rg 30 30 140 140 re f "
                     "0.1 0.9 0.2 rg 60 60 80 80 re f")});
    // Translucent colours in a page group, no blend mode: the group changes
    // nothing and may be left out.
    const QString translucent = makeTransparencyPdf(
        "translucent", pageGroup, "<< /ExtGState << /A << /ca 0.5 >> >> >>",
        "1 0 0 rg 0 0 150 150 re f /A gs 0 0 1 rg 50 50 150 150 re f 0 1 0 rg 20 120 60 60 re f");
    // The same in a CMYK page group, where alpha mixes CMYK colours: the
    // group is kept, and painted over the page in the end.
    const QString cmykGroup = makeTransparencyPdf(
        "cmyk-group", "/Group << /S /Transparency /CS /DeviceCMYK >>",
        "<< /ExtGState << /A << /ca 0.5 >> >> >>",
        "1 0 0 rg 0 0 150 150 re f /A gs 0 0 1 rg 50 50 150 150 re f 0 1 0 rg 20 120 60 60 re f");
    // A knockout group of translucent shapes in a form, drawn twice.
    const QString knockout = makeTransparencyPdf(
        "knockout", pageGroup, "<< /XObject << /K 5 0 R >> >>",
        "q /K Do Q q 1 0 0 1 40 -30 cm /K Do Q",
        {formXObject("<< /S /Transparency /K true /I true >>",
                     "<< /ExtGState << /A << /ca 0.6 >> >> >>",
                     "/A gs 1 0.5 0 rg 20 20 100 100 re f 0 0.4 1 rg 60 60 100 100 re f")});
    for (const QString& f : {screen, luminosity, translucent, cmykGroup, knockout})
        ASSERT_FALSE(f.isEmpty());

    struct Case {
        QString file;
        QList<int> pages; // counted from 1
        int dpi;
        bool red = false; // the first page shows strong red
        // Also drawn into a clear 32-bit bitmap and a 24-bit one (the page's
        // content covers it whole, so every pixel ends opaque).
        bool everyBitmap = false;
    };
    std::vector<Case> cases{{screen, {1}, 72, true}, {luminosity, {1}, 72},
                            {translucent, {1}, 72, true}, {cmykGroup, {1}, 72},
                            {knockout, {1}, 72}};
    // The non-separable blend modes on pages without a page group, where
    // they blend with the page itself: each weighs red, green and blue
    // unlike (through the luminosity), so they must blend in RGB order.
    // Straight on the page, and inside a form's group that names no colour
    // space and so blends in the page's.
    const QByteArray nonSeparable =
        "0.2 0.6 1 rg 0 0 200 200 re f /B gs 0.9 0.1 0.1 rg 30 30 140 140 re f "
        "0.1 0.9 0.2 rg 60 60 80 80 re f 0.8 0.7 0.1 rg 20 150 60 40 re f";
    for (const char* mode : {"Luminosity", "Hue", "Saturation", "Color"}) {
        const QByteArray gstate = QByteArray("<< /B << /BM /") + mode + " >> >>";
        const QString onPage = makeTransparencyPdf(QStringLiteral("page-%1").arg(mode), "",
                                                   "<< /ExtGState " + gstate + " >>", nonSeparable);
        const QString inForm = makeTransparencyPdf(
            QStringLiteral("form-%1").arg(mode), "", "<< /XObject << /F 5 0 R >> >>",
            "1 1 0 rg 0 0 100 200 re f q /F Do Q",
            {formXObject("<< /S /Transparency >>", "<< /ExtGState " + gstate + " >>", nonSeparable)});
        ASSERT_FALSE(onPage.isEmpty());
        ASSERT_FALSE(inForm.isEmpty());
        cases.push_back({onPage, {1}, 72, false, true});
        cases.push_back({inForm, {1}, 72, false, true});
    }
    if (!qpdfCorpusDir().isEmpty()) {
        const QDir dir(qpdfCorpusDir());
        // Coloured frames and text; a red square, red text and a red frame
        // in a form turned on the page; a page turned by an inherited
        // /Rotate; a page group with annotations, turned; annotations on
        // a turned page and on pages of three sizes; CMYK images.
        cases.push_back({dir.filePath("boxes.pdf"), {1, 2, 3}, 72});
        cases.push_back({dir.filePath("fxo-red-rotate.pdf"), {1, 2}, 110, true});
        cases.push_back({dir.filePath("inherited-rotate.pdf"), {1}, 72});
        cases.push_back({dir.filePath("appearances-1-rotated.pdf"), {1}, 72});
        cases.push_back({dir.filePath("annotations-rotated-90.pdf"), {1}, 72});
        cases.push_back({dir.filePath("overlay-copy-annotations.pdf"), {1, 2, 3}, 72});
        cases.push_back({dir.filePath("image-streams-small.pdf"), {1, 2}, 72});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // One mutool run for the pages of a file.
        const QString prefix = tempPath(QFileInfo(c.file).completeBaseName() + "-mutool-");
        QStringList pageList;
        for (int page : c.pages)
            pageList << QString::number(page);
        const ProcessResult r =
            runProcess("mutool", {"draw", "-q", "-r", QString::number(c.dpi), "-c", "rgb", "-o",
                                  prefix + "%d.ppm", c.file, pageList.join(',')});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        TpdfiumPageRender render;
        ASSERT_TRUE(render.LoadFromFile(c.file, QString()));
        for (int page : c.pages) {
            SCOPED_TRACE(QStringLiteral("page %1 at %2 dpi").arg(page).arg(c.dpi).toStdString());
            const QImage reference(prefix + QString::number(page) + ".ppm");
            ASSERT_FALSE(reference.isNull());
            std::vector<std::pair<const char*, QImage>> renders(1, {"32-bit bitmap on white", QImage()});
            ASSERT_TRUE(render.RenderPageToNewBitmap(page - 1, renders[0].second, c.dpi, 0xFFFFFFFFu, 0x501));
            if (c.everyBitmap) {
                QImage clear;
                ASSERT_TRUE(render.RenderPageToNewBitmap(page - 1, clear, c.dpi, 0x00FFFFFFu, 0x501));
                renders.emplace_back("clear 32-bit bitmap", clear);
                // An opaque page is saved from a 24-bit bitmap.
                const QString saved = prefix + QString::number(page) + "-ours.png";
                ASSERT_TRUE(render.SavePageAsImage(page - 1, saved, c.dpi, 0xFFFFFFFFu, 0x501));
                renders.emplace_back("24-bit bitmap", QImage(saved));
            }
            for (const auto& [kind, ours] : renders) {
                SCOPED_TRACE(kind);
                ASSERT_EQ(ours.size(), reference.size());
                const PixelComparison cmp = comparePixels(ours, reference);
                EXPECT_GE(cmp.content, cmp.pixels / 1000) << "the reference page is blank: a useless case";
                EXPECT_LE(cmp.differing, cmp.content / 1000)
                    << cmp.differing << " of " << cmp.pixels << " pixels differ";
                if (c.red && page == c.pages.front()) {
                    EXPECT_GE(cmp.strongRed, 500) << "the reference shows no red: a useless case";
                    EXPECT_NEAR(double(cmp.oursStrongRed), double(cmp.strongRed), cmp.strongRed / 1000.0);
                }
            }
        }
    }
}

TEST(PageRender, MadePagesMatchPopplerWithExactPixelSizes)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    TESSIVO_REQUIRE_TOOL("pdftoppm");
    PageSpec a4{"a4"};
    PageSpec letter{"letter", 612, 792};
    PageSpec rot90{"rot90", 612, 792, 0, 0, 0, 0, 90};
    PageSpec rot270{"rot270", 595.276, 841.89, 0, 0, 0, 0, 270};
    PageSpec crop{"crop", 612, 792, 50.5, 80.25, 400.75, 600, 0};
    PageSpec cropRot{"croprot", 612, 792, 50, 100, 300.5, 700, 90};
    PageSpec odd{"odd", 300.7, 421.3};
    for (const PageSpec& spec : {a4, letter, rot90, rot270, crop, cropRot, odd}) {
        const QString file = makePdf(spec);
        ASSERT_FALSE(file.isEmpty()) << spec.name.toStdString();
        expectMatchesPoppler(file, 1, 72);
        expectMatchesPoppler(file, 1, 133);
    }
}

TEST(PageRender, A4At150DpiHasTheRoundedSizes)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString file = makePdf(PageSpec{"a4"});
    TpdfiumPageRender render;
    ASSERT_TRUE(render.LoadFromFile(file, QString()));
    EXPECT_EQ(render.PageCount(), 1);
    int w = 0, h = 0;
    ASSERT_TRUE(render.GetPageSize(0, w, h));
    EXPECT_EQ(w, 595);
    EXPECT_EQ(h, 842);
    QImage image;
    ASSERT_TRUE(render.RenderPageToNewBitmap(0, image, 150, 0xFFFFFFFFu, 0x501));
    EXPECT_EQ(image.size(), QSize(1240, 1754));
    // The red block drawn at (30..150, 30..190) points from the lower left.
    EXPECT_EQ(image.pixel(90 * 150 / 72, 1754 - 100 * 150 / 72), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(1000, 1000), qRgb(255, 255, 255));
}

TEST(PageRender, EncryptedDocumentsRenderWithTheirPassword)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString plain = makePdf(PageSpec{"plain", 400, 300});
    const QImage reference = ourRender(plain, 0, 72);
    ASSERT_FALSE(reference.isNull());
    struct Case {
        const char* name;
        const char* bits;
        QString user;
        QString owner;
    } cases[] = {
        {"rc4-128", "128", "user", "owner"},
        {"aes-128", "128", QString::fromUtf8("p\xC3\xA4sswort"), "owner"},
        {"aes-256", "256", QString::fromUtf8("\xC3\xA9t\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC"), "own"},
        {"rc4-40", "40", QString::fromUtf8("gr\xC3\xBC\xC3\x9F"), "o"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = tempPath(QStringLiteral("enc-%1.pdf").arg(c.name));
        QStringList args{"--encrypt", c.user, c.owner, c.bits};
        if (QString(c.name) == "rc4-128")
            args << "--use-aes=n";
        if (QString(c.name) == "aes-128")
            args << "--use-aes=y";
        args << "--" << plain << out;
        if (QString(c.bits) != "256")
            args.prepend("--allow-weak-crypto");
        const ProcessResult r = runProcess("qpdf", args);
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_EQ(ourRender(out, 0, 72, c.user), reference);
        EXPECT_EQ(ourRender(out, 0, 72, c.owner), reference);
        TpdfiumPageRender render;
        EXPECT_FALSE(render.LoadFromFile(out, "wrong"));
        EXPECT_FALSE(render.LoadFromFile(out, QString()));
        EXPECT_EQ(render.PageCount(), 0);
    }
}

TEST(PageRender, CorpusEncryptedFilesRenderWithTheirPasswords)
{
    TESSIVO_REQUIRE_CORPUS();
    const QDir dir(qpdfCorpusDir());
    struct Case {
        const char* file;
        const char* password;
    } cases[] = {{"enc-R2,V1,U=view,O=master.pdf", "view"},
                 {"enc-R2,V1,U=view,O=master.pdf", "master"},
                 {"c-r5-in.pdf", "user3"},
                 {"c-r6-in.pdf", "owner4"},
                 {"encrypted-40-bit-R3.pdf", "623"},
                 {"V4-aes.pdf", ""}};
    // Each first page says "Potato" at the top left.
    const std::vector<Probe> potato{ink(0.12, 0.067, 0.259, 0.089), blank(0.1, 0.2, 0.9, 0.9)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        expectMatchesPoppler(dir.filePath(c.file), 1, 50, c.password, SimilarEnough, potato);
    }
    TpdfiumPageRender render;
    EXPECT_FALSE(render.LoadFromFile(dir.filePath("c-r6-in.pdf"), "user3"));
}

TEST(PageRender, StreamAndFileGiveTheSameImage)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString file = makePdf(PageSpec{"stream", 300, 200, 0, 0, 0, 0, 270});
    auto buffer = std::make_shared<QBuffer>();
    buffer->setData(readFileBytes(file));
    ASSERT_TRUE(buffer->open(QIODevice::ReadOnly));
    TpdfiumPageRender render;
    ASSERT_TRUE(render.LoadFromIStream(buffer, QString()));
    buffer.reset(); // the renderer keeps the stream alive
    QImage fromStream;
    ASSERT_TRUE(render.RenderPageToNewBitmap(0, fromStream, 90, 0xFFFFFFFFu, 0x501));
    EXPECT_EQ(fromStream, ourRender(file, 0, 90));
    EXPECT_EQ(render.FileName(), QString());

    auto garbage = std::make_shared<QBuffer>();
    garbage->setData(QByteArray(5000, 'x'));
    garbage->open(QIODevice::ReadOnly);
    EXPECT_FALSE(render.LoadFromIStream(garbage, QString()));
    EXPECT_EQ(render.PageCount(), 0);
    QImage none;
    EXPECT_FALSE(render.RenderPageToNewBitmap(0, none, 72, 0xFFFFFFFFu, 0));
}

TEST(PageRender, OnlyOnePageIsCached)
{
    TESSIVO_REQUIRE_CORPUS();
    TpdfiumPageRender render;
    ASSERT_TRUE(render.LoadFromFile(QDir(qpdfCorpusDir()).filePath("11-pages.pdf"), QString()));
    QImage image(40, 50, QImage::Format_ARGB32);
    for (int page : {1, 4, 1})
        ASSERT_TRUE(render.RenderPageToBitmap(page, image, 0xFFFFFFFFu, 0));
    EXPECT_EQ(render.PageLoads(), 3);
    ASSERT_TRUE(render.RenderPageToBitmap(1, image, 0xFFFFFFFFu, 0));
    EXPECT_EQ(render.PageLoads(), 3);
    EXPECT_EQ(image.size(), QSize(40, 50));
}

TEST(PageRender, BuffersAndTransparentBackgrounds)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString file = makePdf(PageSpec{"buffer", 200, 100, 0, 0, 0, 0, 0,
                                          "1 0 0 rg 0 0 100 100 re f\n"});
    TpdfiumPageRender render;
    ASSERT_TRUE(render.LoadFromFile(file, QString()));
    std::vector<std::uint32_t> pixels(200 * 100);
    // Transparent background: the red half is opaque red, the rest stays clear.
    ASSERT_TRUE(render.RenderPageToBuffer(pixels.data(), 200, 100, 0, 0x00000000u, 0));
    EXPECT_EQ(pixels[50 * 200 + 50], 0xFFFF0000u);
    EXPECT_EQ(pixels[50 * 200 + 150], 0x00000000u);
    // Opaque green background shows where the page draws nothing.
    ASSERT_TRUE(render.RenderPageToBuffer(pixels.data(), 200, 100, 0, 0xFF00FF00u, 0));
    EXPECT_EQ(pixels[50 * 200 + 150], 0xFF00FF00u);
    const QImage img = render.RenderPageToHBitmap(0, 20, 10, 0xFFFFFFFFu, 0);
    ASSERT_EQ(img.size(), QSize(20, 10));
    EXPECT_EQ(img.pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(15, 5), qRgb(255, 255, 255));
    EXPECT_FALSE(render.RenderPageToBuffer(nullptr, 200, 100, 0, 0, 0));
    EXPECT_FALSE(render.RenderPageToBuffer(pixels.data(), 200, 100, 1, 0, 0));
}

TEST(PageRender, SizesPastThePixelBudgetFailBeforeAllocating)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString file = makePdf(PageSpec{"budget"});
    TpdfiumPageRender render;
    ASSERT_TRUE(render.LoadFromFile(file, QString()));
    QImage image;
    // 595 x 842 points at 20000 dpi is about 165000 x 234000 pixels.
    EXPECT_FALSE(render.RenderPageToNewBitmap(0, image, 20000, 0xFFFFFFFFu, 0));
    EXPECT_TRUE(image.isNull());
    QVariant data;
    EXPECT_FALSE(render.RenderPageToBMPVariant(0, 20000, 0xFFFFFFFFu, 0, data));
    EXPECT_EQ(data, QVariant(1));
    const QString out = tempPath("huge.png");
    EXPECT_FALSE(render.SavePageAsImage(0, out, 20000, 0xFFFFFFFFu, 0));
    EXPECT_FALSE(QFile::exists(out));
    int w = 0, h = 0;
    EXPECT_FALSE(render.GetPagePixelSize(0, 20000, w, h));
    EXPECT_TRUE(render.GetPagePixelSize(0, 1000, w, h));
}

TEST(PageRender, APageThatCannotBeLoadedFailsInsteadOfComingOutBlank)
{
    // The page tree promises two pages; the second cannot be found.
    QByteArray pdf = "%PDF-1.4\n";
    QList<int> offsets;
    auto add = [&](const QByteArray& obj) {
        offsets << pdf.size();
        pdf += obj;
    };
    add("1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n");
    // The second kid is the page tree itself: a cycle.
    add("2 0 obj << /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >> endobj\n");
    add("3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >> endobj\n");
    add("4 0 obj 42 endobj\n");
    const int xref = pdf.size();
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (int off : offsets)
        pdf += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer << /Size 5 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    const QString file = tempPath("badpage.pdf");
    ASSERT_TRUE(writeFileBytes(file, pdf));
    TpdfiumPageRender render;
    ASSERT_TRUE(render.LoadFromFile(file, QString()));
    QImage good;
    EXPECT_TRUE(render.RenderPageToNewBitmap(0, good, 72, 0xFFFFFFFFu, 0));
    for (int index = 1; index < std::max(render.PageCount(), 3); ++index) {
        QImage image(100, 100, QImage::Format_ARGB32);
        EXPECT_FALSE(render.RenderPageToBitmap(index, image, 0xFFFFFFFFu, 0)) << index;
        EXPECT_FALSE(render.SavePageAsImage(index, tempPath("bad.png"), 72, 0xFFFFFFFFu, 0));
        EXPECT_FALSE(QFile::exists(tempPath("bad.png")));
    }
}

TEST(PageRender, FilesOfFourGigabytesAreRefused)
{
    const QString file = tempPath("huge.pdf");
    const int fd = ::open(QFile::encodeName(file).constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(0x100000000LL)), 0); // sparse: takes no space
    ::close(fd);
    TpdfiumPageRender render;
    EXPECT_FALSE(render.LoadFromFile(file, QString()));
    EXPECT_FALSE(render.LoadFromFile(tempPath("absent.pdf"), QString()));
    EXPECT_FALSE(render.LoadFromFile(QString(), QString()));
}

TEST(PageRender, ProbeRendersAPageOrSaysWhyNot)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString file = makePdf(PageSpec{"probe", 144, 72, 0, 0, 0, 0, 90});
    const QString out = tempPath("probe.png");
    ProcessResult r = runProbe({"render", file, "1", "100", out});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(QImage(out).size(), QSize(100, 200));
    for (const QStringList& args :
         {QStringList{"render", tempPath("absent.pdf"), "1", "72", tempPath("a.png")},
          QStringList{"render", file, "2", "72", tempPath("b.png")},
          QStringList{"render", file, "1", "72", tempPath("c.xyz")}}) {
        r = runProbe(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST(PageRender, HostileFilesRenderOrFailCleanly)
{
    // Inputs that once crashed or hung PDF readers: each is refused or
    // rendered, never a crash (the sanitizers watch this process).
    const QString dir = corpusDir() + "/fuzz/pdf";
    const QStringList files = QDir(dir).entryList({"*.fuzz"}, QDir::Files, QDir::Name);
    if (corpusDir().isEmpty() || files.isEmpty())
        GTEST_SKIP() << "corpus folder ../shared/corpus/fuzz/pdf is absent; test skipped";
    int opened = 0;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        TpdfiumPageRender render;
        if (!render.LoadFromFile(QDir(dir).filePath(name), QString()))
            continue;
        ++opened;
        EXPECT_GE(render.PageCount(), 0);
        for (int page = 0; page < std::min(render.PageCount(), 3); ++page) {
            QImage image;
            if (render.RenderPageToNewBitmap(page, image, 20, 0xFFFFFFFFu, 0x501)) {
                EXPECT_FALSE(image.isNull());
            }
        }
    }
    EXPECT_GT(opened, 0);
}

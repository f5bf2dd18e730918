// Whole pages taken as images: rendered at 72 and 150 dots per inch and
// saved as PNG through the probe, against pdftoppm at the same resolution
// (ImageMagick's compare, pixels more than 5% apart).

#include "OracleFixtures.h"
#include "PdfFixtures.h"
#include "TestSupport.h"

#include <QImage>

using namespace tessivo::test;

namespace {

// ImageMagick's count of pixels of a and b more than 5% apart; -1 when
// compare cannot tell (sizes differ).
qint64 differingPixels(const QString& a, const QString& b)
{
    const ProcessResult r = runProcess("compare", {"-metric", "AE", "-fuzz", "5%", a, b, "null:"});
    if (r.exitCode > 1)
        return -1;
    bool ok = false;
    const qint64 n = r.err.trimmed().split(' ').front().toLongLong(&ok);
    return ok ? n : -1;
}

// Two pages of filled shapes and pictures (a photograph as JPEG, a grey
// ramp drawn large), no text: nothing that depends on fonts.
QByteArray pagesPdf()
{
    using namespace tessivo::test::pdfimages;
    QByteArray photo;
    for (const ImageRow& r : imageRows())
        if (r.Name == "DCT, RGB, Decode")
            photo = r.Data;
    QByteArray ramp;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x)
            ramp += char(x * 4);
    const QByteArray page1 = "0.9 0.2 0.1 rg 30 40 200 120 re f 0.1 0.3 0.8 rg 260 300 m 400 500 l 120 520 l f "
                             "0 0.6 0.2 RG 8 w 50 600 m 550 700 l S q 300 0 0 200 250 80 cm /Photo Do Q";
    const QByteArray page2 = "q 500 0 0 120 50 600 cm /Ramp Do Q 0.2 0.2 0.2 rg 100 100 400 300 re f "
                             "1 1 0 rg 200 200 200 100 re f";
    return BuildPdf({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R 5 0 R]/Count 2>>",
                     "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R/Resources<</XObject<</Photo 7 0 R>>>>>>",
                     StreamObject(page1),
                     "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 6 0 R/Resources<</XObject<</Ramp 8 0 R>>>>>>",
                     StreamObject(page2),
                     StreamObject(photo, "/Type/XObject/Subtype/Image/Width 96/Height 64/BitsPerComponent 8"
                                         "/ColorSpace/DeviceRGB/Filter/DCTDecode"),
                     StreamObject(ramp, "/Type/XObject/Subtype/Image/Width 64/Height 16/BitsPerComponent 8"
                                        "/ColorSpace/DeviceGray")});
}

} // namespace

TEST(PdfPagesOracle, PagesAt72And150DpiAsPdftoppmRendersThem)
{
    TESSIVO_REQUIRE_TOOL("pdftoppm");
    TESSIVO_REQUIRE_TOOL("compare");
    QString why;
    if (tessivo::test::pdfimages::imageRows(&why).empty())
        GTEST_SKIP() << why.toStdString() << "; test skipped";
    const QString dir = testTempDir();
    const QString pdf = dir + "/pages.pdf";
    ASSERT_TRUE(writeFileBytes(pdf, pagesPdf()));
    ASSERT_EQ(runProcess("qpdf", {"--check", pdf}).exitCode, 0);

    const ProcessResult list = runProbe({"images", "list", pdf, "--pages"});
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    ASSERT_EQ(probeJsonLines(list.out).size(), 2u);

    for (const int dpi : {72, 150}) {
        for (int page = 0; page < 2; ++page) {
            SCOPED_TRACE(QStringLiteral("page %1 at %2 dpi").arg(page + 1).arg(dpi).toStdString());
            const QString base = dir + QStringLiteral("/ours-%1-%2").arg(dpi).arg(page);
            const ProcessResult r =
                runProbe({"images", "save", pdf, QString::number(page), base, "--pages", "--dpi", QString::number(dpi)});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_EQ(r.out.trimmed(), (base + ".png").toUtf8());
            const QString theirs = dir + QStringLiteral("/poppler-%1-%2").arg(dpi).arg(page);
            ASSERT_EQ(runProcess("pdftoppm", {"-png", "-r", QString::number(dpi), "-f", QString::number(page + 1), "-l",
                                              QString::number(page + 1), "-singlefile", pdf, theirs})
                          .exitCode,
                      0);
            const QImage ours(base + ".png"), reference(theirs + ".png");
            ASSERT_FALSE(ours.isNull());
            ASSERT_EQ(ours.size(), reference.size());
            EXPECT_EQ(ours.width(), 612 * dpi / 72);
            const qint64 pixels = qint64(ours.width()) * ours.height();
            const qint64 apart = differingPixels(base + ".png", theirs + ".png");
            ASSERT_GE(apart, 0);
            // Edges are drawn with different smoothing: a little apart.
            EXPECT_LE(apart, pixels / 50) << apart << " of " << pixels;
            // A blank page would be far from the reference.
            QImage blank(ours.size(), QImage::Format_RGB32);
            blank.fill(Qt::white);
            ASSERT_TRUE(blank.save(dir + "/blank.png"));
            EXPECT_GT(differingPixels(base + ".png", dir + "/blank.png"), pixels / 10);
        }
    }
    // A page outside the document is not saved.
    const ProcessResult beyond = runProbe({"images", "save", pdf, "2", dir + "/beyond", "--pages", "--dpi", "72"});
    EXPECT_EQ(beyond.exitCode, 1);
}

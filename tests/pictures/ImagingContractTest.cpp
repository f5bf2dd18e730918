// What the scripting, OCR, reader, stamp and shell-service layers rely on of
// the imaging layer, line by line, against the real providers: the decoder
// extensions, the Leptonica binding, the page renderer, the Qt image helpers
// and the alpha helpers of the bitmap colour filters.

#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

#include "imaging/filters/BitmapFilters.h"
#include "imaging/leptonica/LeptonicaBinding.h"
#include "imaging/pdfium/PdfiumPageRender.h"
#include "imaging/pictures/WICImage.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <cmath>

using namespace tessivo::imaging;
using namespace tessivo::test;

TEST(ImagingContract, DecoderExtensionsLowerCaseEachWithItsDot)
{
    const QByteArray text = GetWICDecoderExtensions();
    ASSERT_FALSE(text.isEmpty());
    EXPECT_EQ(text, text.toLower());
    QByteArray rebuilt;
    for (const QByteArray& f : QImageReader::supportedImageFormats())
        if (!rebuilt.split('.').contains(f.toLower()))
            rebuilt += '.' + f.toLower();
    EXPECT_EQ(text, rebuilt) << "exactly what Qt's readers decode";
}

TEST(ImagingContract, LeptonicaLinesHold)
{
    if (!LoadLeptonicaLibrary(QString()))
        GTEST_SKIP() << "Leptonica (" << LeptonicaLibraryName << ") is not installed";
    EXPECT_TRUE(LoadLeptonicaLibrary(QString())) << "loads once, answers true again";
    QImage bitmap(5, 3, QImage::Format_RGB888);
    bitmap.fill(QColor(10, 20, 30));
    PIX* pix = CreatePixFromBitmap(bitmap);
    ASSERT_NE(pix, nullptr);
    EXPECT_EQ(pix->w, 5u);
    EXPECT_EQ(pix->h, 3u);
    EXPECT_EQ(pix->d, 32u);
    // Leptonica's order: red in the most significant byte of each word.
    EXPECT_EQ(pix->data[0] >> 8, 0x0A141Eu);
    pixDestroy(pix);
    EXPECT_EQ(pix, nullptr);
    pixDestroy(pix); // a second destroy of nil does nothing
    UnloadLeptonicaLibrary();
    EXPECT_FALSE(LeptonicaLoaded());
    PIX* none = nullptr;
    pixDestroy(none); // no-op without the library
}

TEST(ImagingContract, PageRendererLinesHold)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString file = makePdf(PageSpec("contract", 200, 100));
    ASSERT_FALSE(file.isEmpty());
    TpdfiumPageRender render;
    int w = 0, h = 0;
    EXPECT_FALSE(render.GetPageSize(0, w, h)) << "nothing open";
    ASSERT_TRUE(render.LoadFromFile(file, QString()));
    EXPECT_EQ(render.PageCount(), 1);
    ASSERT_TRUE(render.GetPageSize(0, w, h));
    EXPECT_EQ(QSize(w, h), QSize(200, 100));
    EXPECT_FALSE(render.GetPageSize(1, w, h)) << "no such page";
    // Files of 4 GB and more are refused (a sparse file costs no space).
    const QString huge = tempPath("huge.pdf");
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(readFileBytes(file));
        ASSERT_TRUE(f.resize(qint64(4) << 30));
    }
    EXPECT_FALSE(render.LoadFromFile(huge, QString()));
    QFile::remove(huge);
    ASSERT_TRUE(render.LoadFromFile(file, QString()));
    // An empty path only closes.
    EXPECT_FALSE(render.LoadFromFile(QString(), QString()));
    EXPECT_EQ(render.PageCount(), 0);
    EXPECT_FALSE(render.GetPageSize(0, w, h));

    auto stream = std::make_shared<QBuffer>();
    stream->setData(readFileBytes(file));
    stream->open(QIODevice::ReadOnly);
    ASSERT_TRUE(render.LoadFromIStream(stream, QString()));
    // A new 32-bit top-down image of the size asked, background under the page.
    const QImage hb = render.RenderPageToHBitmap(0, 40, 20, 0xFF00FF00u, 0x501);
    ASSERT_EQ(hb.size(), QSize(40, 20));
    EXPECT_EQ(hb.depth(), 32);
    EXPECT_TRUE(render.RenderPageToHBitmap(3, 40, 20, 0xFFFFFFFFu, 0).isNull());
    // A BMP file of the page at the resolution.
    QVariant bmp;
    ASSERT_TRUE(render.RenderPageToBMPVariant(0, 36, 0xFFFFFFFFu, 0x501, bmp));
    const QImage fromBmp = QImage::fromData(bmp.toByteArray(), "BMP");
    EXPECT_EQ(fromBmp.size(), QSize(100, 50));
    EXPECT_FALSE(render.RenderPageToBMPVariant(5, 36, 0xFFFFFFFFu, 0x501, bmp));
    // Saved images: alpha only when the background is not opaque.
    const QString opaque = tempPath("opaque.png"), clear = tempPath("clear.png");
    ASSERT_TRUE(render.SavePageAsImage(0, opaque, 72, 0xFFFFFFFFu, 0x501));
    ASSERT_TRUE(render.SavePageAsImage(0, clear, 72, 0x00FFFFFFu, 0x501));
    EXPECT_FALSE(QImage(opaque).hasAlphaChannel());
    EXPECT_TRUE(QImage(clear).hasAlphaChannel());
    // JPEG keeps no alpha: a page on a transparent black background is
    // written as shown on white, as the same page on white is.
    const QString onWhite = tempPath("on-white.jpg"), onClear = tempPath("on-clear.jpg");
    ASSERT_TRUE(render.SavePageAsImage(0, onWhite, 72, 0xFFFFFFFFu, 0x501));
    ASSERT_TRUE(render.SavePageAsImage(0, onClear, 72, 0x00000000u, 0x501));
    const QImage white(onWhite), shown(onClear);
    ASSERT_EQ(shown.size(), QSize(200, 100));
    EXPECT_LT(imageDifference(white, shown), 1.0);
    EXPECT_LE(std::abs(qGray(shown.pixel(1, 1)) - qGray(white.pixel(1, 1))), 6) << "a corner as on white";
}

TEST(ImagingContract, QtImageHelperLinesHold)
{
    QImage source(8, 8, QImage::Format_ARGB32);
    source.fill(qRgba(0, 0, 255, 60));
    const QImage before = source.copy();
    const QImage resized = WICResizeHBitmap(source, 4, 2, true);
    ASSERT_EQ(resized.size(), QSize(4, 2));
    EXPECT_EQ(resized.depth(), 32);
    EXPECT_EQ(source, before) << "the source is left as it was";
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    ASSERT_TRUE(WICSaveHBitmapToStream(stream, source, "png"));
    stream.seek(0);
    QImage back;
    ASSERT_TRUE(WICLoadHBitmapFromStream(stream, back));
    EXPECT_EQ(back.depth(), 32);
    EXPECT_EQ(back.pixel(3, 3), qRgba(0, 0, 255, 60)) << "the alpha channel is encoded";
}

namespace {

QImage opaque24(int w, int h)
{
    QImage b(w, h, QImage::Format_RGB888);
    b.fill(QColor(9, 9, 9));
    return b;
}

} // namespace

// PremultiplyAlpha: colour channels of 32-bit pixels times alpha / 255,
// rounded; any other pixel format is refused and left as it is.
TEST(ImagingContract, PremultiplyAlphaLineHolds)
{
    QImage b(4, 2, QImage::Format_ARGB32);
    const QRgb px[] = {qRgba(255, 128, 0, 128), qRgba(200, 100, 50, 0),   qRgba(10, 20, 30, 255),
                       qRgba(255, 255, 255, 1), qRgba(77, 154, 231, 200), qRgba(1, 2, 3, 254),
                       qRgba(128, 128, 128, 127), qRgba(0, 0, 0, 50)};
    for (int i = 0; i < 8; ++i)
        b.setPixel(i % 4, i / 4, px[i]);
    ASSERT_TRUE(PremultiplyAlpha(b));
    EXPECT_EQ(b.format(), QImage::Format_ARGB32);
    for (int i = 0; i < 8; ++i) {
        const int a = qAlpha(px[i]);
        auto ref = [a](int v) { return int(std::lround(v * a / 255.0)); };
        EXPECT_EQ(b.pixel(i % 4, i / 4), qRgba(ref(qRed(px[i])), ref(qGreen(px[i])), ref(qBlue(px[i])), a)) << i;
    }
    for (QImage other : {opaque24(2, 2), QImage(8, 2, QImage::Format_Mono)}) {
        other.fill(1);
        const QImage before = other;
        EXPECT_FALSE(PremultiplyAlpha(other));
        EXPECT_EQ(other, before);
    }
}

// SetBitmapAlpha: the alpha of every pixel of a 32-bit bitmap becomes the
// value, colours untouched; other formats are left as they are.
TEST(ImagingContract, SetBitmapAlphaLineHolds)
{
    QImage b(3, 2, QImage::Format_ARGB32);
    b.fill(qRgba(10, 20, 30, 40));
    b.setPixel(2, 1, qRgba(200, 100, 0, 0));
    SetBitmapAlpha(b, 255);
    EXPECT_EQ(b.pixel(0, 0), qRgba(10, 20, 30, 255));
    EXPECT_EQ(b.pixel(2, 1), qRgba(200, 100, 0, 255));
    QImage opaque(2, 2, QImage::Format_RGB32);
    opaque.fill(qRgb(5, 6, 7));
    SetBitmapAlpha(opaque, 77);
    EXPECT_EQ(opaque.pixel(1, 1), qRgba(5, 6, 7, 77));
    QImage rgb = opaque24(2, 2);
    const QImage before = rgb;
    SetBitmapAlpha(rgb, 9);
    EXPECT_EQ(rgb, before);
}

// The thumbnail provider as an object in process: sizes, sources, pixels
// against pdftoppm and ImageMagick, and its failures.

#include "platform/shell/ShellData.h"
#include "shellsvc/bus/DescriptorStream.h"
#include "shellsvc/busclient/BusClient.h"
#include "shellsvc/thumbnail/ThumbnailHandler.h"

#include "../imaging/ImagingTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace tessivo::test;
using namespace tessivo::shellsvc;
using tessivo::platform::com::ComPtr;

namespace {

ComPtr<TPDFThumbnailHandler> newHandler()
{
    return ComPtr<TPDFThumbnailHandler>::adopt(new TPDFThumbnailHandler);
}

// A read-only stream of the file's bytes that calls itself name ("" for none).
ComPtr<IStream> streamOf(const QString& file, const QString& name)
{
    ComPtr<IStream> s;
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        CreateDescriptorStream(fd, name, s.put());
        ::close(fd);
    }
    return s;
}

struct Thumb {
    HRESULT hr = E_UNEXPECTED;
    QImage image;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
};

Thumb thumbnailOf(TPDFThumbnailHandler* h, UINT cx, int page = 0)
{
    Thumb t;
    t.hr = h->GetPageThumbnail(cx, page, t.image, t.alpha);
    return t;
}

bool allOpaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 255)
                return false;
    return true;
}

// A PNG of width x height with one byte of pixel data.
QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    auto be32 = [](QByteArray& out, quint32 v) {
        out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    };
    auto chunk = [&](QByteArray& out, const char* type, const QByteArray& data) {
        be32(out, quint32(data.size()));
        QByteArray body = QByteArray(type, 4) + data;
        out += body;
        be32(out, quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
    };
    QByteArray ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    ihdr.append(char(8)).append(char(6)).append(char(0)).append(char(0)).append(char(0));
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", qCompress(QByteArray(5, '\0')).mid(4)); // a zlib stream
    chunk(png, "IEND", {});
    return png;
}

// A picture with a transparent field and an opaque red square in its middle.
QString transparentPng(const QString& name, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.fillRect(width / 4, height / 4, width / 2, height / 2, QColor(255, 0, 0));
    p.end();
    const QString path = tempPath(name);
    return image.save(path, "PNG") ? path : QString();
}

// A gradient with detail, opaque.
QString photoPng(const QString& name, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, ((x / 16 + y / 16) % 2) * 200));
    const QString path = tempPath(name);
    return image.save(path, "PNG") ? path : QString();
}

// A page with a square annotation that paints green over the middle.
QString annotatedPdf()
{
    const QByteArray content = "1 0 0 rg 20 20 60 60 re f\n";
    const QByteArray appearance = "0 1 0 rg 0 0 200 200 re f\n";
    const QString path = tempPath("annotated.pdf");
    const QByteArray pdf = pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R /Annots [5 0 R] >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Annot /Subtype /Square /Rect [100 100 300 300] /F 4 /AP << /N 6 0 R >> >>",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Length " + QByteArray::number(appearance.size())
            + " >>\nstream\n" + appearance + "endstream",
    });
    return writeFileBytes(path, pdf) ? path : QString();
}

// pdftoppm's first page scaled to fit size, crop box, annotations hidden.
QImage popplerThumbnail(const QString& file, int size)
{
    const QString prefix = tempPath("poppler-thumb");
    const ProcessResult r = runProcess("pdftoppm", {"-f", "1", "-l", "1", "-cropbox", "-hide-annotations", "-scale-to",
                                                    QString::number(size), "-png", "-singlefile", file, prefix});
    if (r.exitCode != 0)
        return {};
    QImage image(prefix + ".png");
    QFile::remove(prefix + ".png");
    return image;
}

QImage white(QSize size)
{
    QImage w(size, QImage::Format_ARGB32);
    w.fill(0xFFFFFFFFu);
    return w;
}

} // namespace

TEST(ThumbnailSize, FitsTheSquareByTheMulDivRule)
{
    struct Case {
        UINT cx;
        int width, height, wantWidth, wantHeight;
    };
    const Case cases[] = {
        {256, 792, 612, 256, 198},  // wide: 197.8 rounds up
        {256, 612, 792, 198, 256},  // tall
        {256, 500, 500, 256, 256},  // square
        {256, 1, 2000, 1, 256},     // 0.128 would be 0: one pixel at least
        {256, 2000, 1, 256, 1},
        {1, 612, 792, 1, 1},        // cx 1
        {5, 2, 1, 5, 3},            // 2.5: halves round away from zero
        {5, 1, 2, 3, 5},
        {2560, 3, 2, 2560, 1707},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        ASSERT_TRUE(ThumbnailSize(c.cx, c.width, c.height, w, h)) << c.width << "x" << c.height;
        EXPECT_EQ(w, c.wantWidth) << c.width << "x" << c.height << " at " << c.cx;
        EXPECT_EQ(h, c.wantHeight) << c.width << "x" << c.height << " at " << c.cx;
    }
    int w = 7, h = 7;
    EXPECT_FALSE(ThumbnailSize(256, 0, 100, w, h));
    EXPECT_FALSE(ThumbnailSize(256, 100, 0, w, h));
    EXPECT_FALSE(ThumbnailSize(256, -5, 100, w, h));
}

TEST(ThumbnailHandler, PageSizesFollowThePagesShapeAndRotation)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    struct Case {
        PageSpec spec;
        UINT cx;
        int wantWidth, wantHeight;
    };
    const Case cases[] = {
        {PageSpec("wide", 792, 612), 256, 256, 198},
        {PageSpec("tall", 612, 792), 256, 198, 256},
        {PageSpec("square", 500, 500), 256, 256, 256},
        {PageSpec("rotated", 612, 792, 0, 0, 0, 0, 90), 256, 256, 198},
        {PageSpec("sliver", 1, 2000), 256, 1, 256},
        {PageSpec("tiny", 612, 792), 1, 1, 1},
        {PageSpec("cropped", 612, 792, 0, 0, 400, 200), 100, 100, 50},
    };
    for (const Case& c : cases) {
        const QString file = makePdf(c.spec);
        ASSERT_FALSE(file.isEmpty()) << c.spec.name.toStdString();
        auto h = newHandler();
        ASSERT_EQ(h->LoadSource(file, nullptr), S_OK) << c.spec.name.toStdString();
        const Thumb t = thumbnailOf(h.get(), c.cx);
        ASSERT_EQ(t.hr, S_OK) << c.spec.name.toStdString();
        EXPECT_EQ(t.image.size(), QSize(c.wantWidth, c.wantHeight)) << c.spec.name.toStdString();
        EXPECT_EQ(t.alpha, WTSAT_RGB);
        EXPECT_TRUE(t.image.hasAlphaChannel() || t.image.format() == QImage::Format_RGB32);
        EXPECT_EQ(t.image.depth(), 32);
        EXPECT_TRUE(allOpaque(t.image)) << c.spec.name.toStdString();
    }
}

TEST(ThumbnailHandler, SizesOutsideTheRangeAreRefusedAndAMissingPageGivesNoPicture)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString file = makePdf(PageSpec("range"));
    auto h = newHandler();
    ASSERT_EQ(h->LoadSource(file, nullptr), S_OK);
    for (UINT cx : {0u, 2561u, 0xFFFFFFFFu}) {
        const Thumb t = thumbnailOf(h.get(), cx);
        EXPECT_EQ(t.hr, E_INVALIDARG) << cx;
        EXPECT_TRUE(t.image.isNull());
    }
    EXPECT_EQ(thumbnailOf(h.get(), 2560).hr, S_OK);
    const Thumb past = thumbnailOf(h.get(), 64, 1);
    EXPECT_EQ(past.hr, S_FALSE);
    EXPECT_TRUE(past.image.isNull());
    EXPECT_EQ(thumbnailOf(h.get(), 64, -1).hr, S_FALSE);
}

TEST(ThumbnailHandler, TheKindComesFromTheLowerCasedExtensionAndAStreamIsItsOnlySource)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString pdf = makePdf(PageSpec("kinds"));
    ASSERT_FALSE(pdf.isEmpty());
    const QString upper = tempPath("UPPER.PDF");
    const QString bak = tempPath("report.pdf.bak");
    ASSERT_TRUE(QFile::copy(pdf, upper));
    ASSERT_TRUE(QFile::copy(pdf, bak));

    struct Case {
        const char* what;
        QString path;         // a path source, or the stream's file
        bool asStream;
        QString streamName;
        HRESULT wantLoad, wantThumb;
    };
    const Case cases[] = {
        {".PDF by path", upper, false, {}, S_OK, S_OK},
        {".PDF by stream", upper, true, "UPPER.PDF", S_OK, S_OK},
        {"report.pdf.bak by path", bak, false, {}, E_FAIL, S_FALSE},
        {"report.pdf.bak by stream", bak, true, "report.pdf.bak", E_NOTIMPL, S_FALSE},
        {"a stream without a name", pdf, true, "", E_NOTIMPL, S_FALSE},
        {"a PDF stream named as a picture", pdf, true, "page.png", E_NOTIMPL, S_FALSE},
        {"a missing file", tempPath("missing.pdf"), false, {}, E_FAIL, S_FALSE},
        {"an empty name only releases", QString(), false, {}, E_FAIL, S_FALSE},
    };
    for (const Case& c : cases) {
        auto h = newHandler();
        HRESULT hr;
        if (c.asStream) {
            ComPtr<IStream> s = streamOf(c.path, c.streamName);
            ASSERT_TRUE(s) << c.what;
            hr = static_cast<IInitializeWithStream*>(h.get())->Initialize(s.get(), STGM_READ);
        } else {
            const std::u16string p = c.path.toStdU16String();
            hr = static_cast<IInitializeWithFile*>(h.get())->Initialize(reinterpret_cast<LPCWSTR>(p.c_str()), 0);
        }
        EXPECT_EQ(hr, c.wantLoad) << c.what;
        QImage image;
        WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
        EXPECT_EQ(h->GetThumbnail(64, &image, &alpha), c.wantThumb) << c.what;
        EXPECT_EQ(image.isNull(), c.wantThumb != S_OK) << c.what;
    }
}

TEST(ThumbnailHandler, AStreamThatIsNoPdfIsRefusedEvenWhenAFileOfItsNameExists)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString pdf = makePdf(PageSpec("decoy"));
    ASSERT_FALSE(pdf.isEmpty());
    const QString garbage = tempPath("garbage.bin");
    ASSERT_TRUE(writeFileBytes(garbage, QByteArray(4096, 'x')));
    // The stream's name is the full path of a good PDF: still only the stream is read.
    auto h = newHandler();
    ComPtr<IStream> s = streamOf(garbage, pdf);
    ASSERT_TRUE(s);
    EXPECT_EQ(static_cast<IInitializeWithStream*>(h.get())->Initialize(s.get(), 0), E_FAIL);
    EXPECT_EQ(thumbnailOf(h.get(), 64).hr, S_FALSE);
    ComPtr<IStream> picture = streamOf(garbage, pdf + ".png");
    EXPECT_EQ(static_cast<IInitializeWithStream*>(h.get())->Initialize(picture.get(), 0), E_NOTIMPL);
}

TEST(ThumbnailHandler, GetThumbnailWithoutASourceGivesSFalseAndASecondInitializeReplacesTheFirst)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString pdf = makePdf(PageSpec("first", 792, 612));
    const QString png = photoPng("second.png", 300, 600);
    ASSERT_FALSE(pdf.isEmpty());
    ASSERT_FALSE(png.isEmpty());
    auto h = newHandler();
    QImage image;
    WTS_ALPHATYPE alpha = WTSAT_ARGB;
    EXPECT_EQ(h->GetThumbnail(256, &image, &alpha), S_FALSE);
    EXPECT_TRUE(image.isNull());
    EXPECT_EQ(h->GetThumbnail(256, nullptr, &alpha), E_POINTER);

    ASSERT_EQ(h->LoadSource(pdf, nullptr), S_OK);
    EXPECT_EQ(thumbnailOf(h.get(), 256).image.size(), QSize(256, 198));
    ASSERT_EQ(h->LoadSource(png, nullptr), S_OK);
    ASSERT_NE(h->render(), nullptr);
    EXPECT_EQ(h->render()->PageCount(), 0) << "the first document is closed";
    ASSERT_NE(h->picture(), nullptr);
    EXPECT_EQ(thumbnailOf(h.get(), 256).image.size(), QSize(128, 256));
    ASSERT_EQ(h->LoadSource(pdf, nullptr), S_OK);
    EXPECT_EQ(h->picture(), nullptr);
    EXPECT_EQ(thumbnailOf(h.get(), 256).image.size(), QSize(256, 198));
    // A failing source leaves none: no thumbnail of the one before.
    EXPECT_EQ(h->LoadSource(tempPath("nothing.pdf"), nullptr), E_FAIL);
    EXPECT_EQ(thumbnailOf(h.get(), 256).hr, S_FALSE);
    EXPECT_EQ(h->LoadSource(png, nullptr), S_OK);
    EXPECT_EQ(h->LoadSource(QString(), nullptr), E_FAIL);
    EXPECT_EQ(h->picture(), nullptr);
    EXPECT_EQ(thumbnailOf(h.get(), 256).hr, S_FALSE);
}

TEST(ThumbnailHandler, PicturesAreOpaqueWithWhiteUnderTheirTransparentPixels)
{
    const QString png = transparentPng("clear.png", 200, 100);
    ASSERT_FALSE(png.isEmpty());
    for (bool asStream : {false, true}) {
        auto h = newHandler();
        if (asStream) {
            ComPtr<IStream> s = streamOf(png, "clear.png");
            ASSERT_EQ(static_cast<IInitializeWithStream*>(h.get())->Initialize(s.get(), 0), S_OK);
        } else {
            ASSERT_EQ(h->LoadSource(png, nullptr), S_OK);
        }
        const Thumb t = thumbnailOf(h.get(), 100);
        ASSERT_EQ(t.hr, S_OK);
        EXPECT_EQ(t.alpha, WTSAT_RGB);
        ASSERT_EQ(t.image.size(), QSize(100, 50));
        EXPECT_TRUE(allOpaque(t.image));
        EXPECT_EQ(t.image.pixel(2, 2), 0xFFFFFFFFu) << "white where the picture is transparent";
        EXPECT_EQ(t.image.pixel(50, 25), 0xFFFF0000u) << "the picture where it is opaque";
    }
}

TEST(ThumbnailHandler, PageThumbnailsAreOpaqueWhiteWhereNothingIsDrawnAndShowNoAnnotations)
{
    const QString file = annotatedPdf();
    ASSERT_FALSE(file.isEmpty());
    auto h = newHandler();
    ASSERT_EQ(h->LoadSource(file, nullptr), S_OK);
    const Thumb t = thumbnailOf(h.get(), 200);
    ASSERT_EQ(t.hr, S_OK);
    ASSERT_EQ(t.image.size(), QSize(200, 200));
    EXPECT_TRUE(allOpaque(t.image));
    EXPECT_EQ(t.image.pixel(100, 100), 0xFFFFFFFFu) << "the annotation's green is not drawn";
    EXPECT_EQ(t.image.pixel(190, 10), 0xFFFFFFFFu);
    EXPECT_EQ(t.image.pixel(25, 175), 0xFFFF0000u) << "the page's own red square is";
}

TEST(ThumbnailHandler, APictureLargerThanThePixelBudgetIsRefusedBeforeDecoding)
{
    const QString big = tempPath("huge.png");
    ASSERT_TRUE(writeFileBytes(big, pngHeaderOnly(100000, 100000)));
    auto h = newHandler();
    EXPECT_EQ(h->LoadSource(big, nullptr), E_FAIL);
    EXPECT_EQ(thumbnailOf(h.get(), 256).hr, S_FALSE);
    ComPtr<IStream> s = streamOf(big, "huge.png");
    EXPECT_EQ(static_cast<IInitializeWithStream*>(h.get())->Initialize(s.get(), 0), E_NOTIMPL);
    // The same file at a size within the budget loads (its pixels fall short).
    const QString small = tempPath("small.png");
    ASSERT_TRUE(writeFileBytes(small, pngHeaderOnly(10, 10)));
    EXPECT_EQ(newHandler()->LoadSource(small, nullptr), S_OK);
    const std::int64_t largest = largestAllocationDuring([&] {
        auto g = newHandler();
        g->LoadSource(big, nullptr);
    });
    if (largest >= 0)
        EXPECT_LT(largest, 64 << 20) << "nothing is allocated for the declared size";
}

// A thumbnail holds the picture as 32-bit pixels whatever its depth: the
// 27-byte BMP of 9119 x 23054 pixels at 1 bit (840 MB so) is refused before
// decoding, with the reason; a JPEG declaring 9000 x 8000 pixels over a few
// hundred bytes is decoded reduced to the thumbnail, never whole.
TEST(ThumbnailHandler, PicturesPastTheShownBudgetAreRefusedWithTheReasonOrDecodedReduced)
{
    const QString regressions = QStringLiteral(TESSIVO_SOURCE_DIR "/tests/fuzz/regressions/fuzz_pictures/");
    const QString bmp = tempPath("one-bit.bmp"), jpeg = tempPath("declares.jpg");
    ASSERT_TRUE(QFile::copy(regressions + "bmp-1bit-budget.bmp", bmp) || QFile::exists(bmp));
    ASSERT_TRUE(QFile::copy(regressions + "jpeg-declares-9000x8000.jpg", jpeg) || QFile::exists(jpeg));
    const QString tooLarge = QStringLiteral("The picture is too large to show (9119 x 23054 pixels)");

    auto h = newHandler();
    HRESULT loaded = S_OK;
    Thumb refused;
    const std::int64_t largest = largestAllocationDuring([&] {
        loaded = h->LoadSource(bmp, nullptr);
        refused = thumbnailOf(h.get(), 256);
    });
    EXPECT_EQ(loaded, E_FAIL);
    EXPECT_EQ(h->LastError(), tooLarge);
    EXPECT_EQ(refused.hr, S_FALSE);
    EXPECT_TRUE(refused.image.isNull());
    if (largest >= 0) {
        EXPECT_LT(largest, 64 << 20);
    }
    ComPtr<IStream> s = streamOf(bmp, "one-bit.bmp");
    EXPECT_EQ(static_cast<IInitializeWithStream*>(h.get())->Initialize(s.get(), 0), E_NOTIMPL);
    EXPECT_EQ(h->LastError(), tooLarge);
    // The probe tells it on standard error.
    const ProcessResult r = runProbe({"thumbnail", bmp, "256"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(tooLarge.toUtf8())) << r.err.toStdString();

    Thumb t;
    const std::int64_t reduced = largestAllocationDuring([&] {
        loaded = h->LoadSource(jpeg, nullptr);
        t = thumbnailOf(h.get(), 256);
    });
    ASSERT_EQ(loaded, S_OK) << h->LastError().toStdString();
    ASSERT_EQ(t.hr, S_OK);
    EXPECT_TRUE(h->LastError().isEmpty());
    ASSERT_EQ(t.image.size(), QSize(256, 228));
    EXPECT_TRUE(allOpaque(t.image));
    // The file's data is a red corner; the decoder fills the rest grey.
    EXPECT_GT(qRed(t.image.pixel(0, 0)), qGreen(t.image.pixel(0, 0)) + 60);
    EXPECT_LE(std::abs(qGray(t.image.pixel(200, 200)) - 128), 8);
    if (reduced >= 0) {
        EXPECT_LT(reduced, 64 << 20) << "decoded reduced, never whole";
    }
}

TEST(ThumbnailHandler, AMissingEngineLibraryGivesEFailFromInitialize)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString pdf = makePdf(PageSpec("noengine"));
    ASSERT_FALSE(pdf.isEmpty());
    const ProcessResult r = runProcess(probePath(), {"thumbnail", pdf, "64"}, 120000, {},
                                       {"TESSIVO_PDFENGINE=" + tempPath("no-such-engine.so")});
    EXPECT_EQ(r.exitCode, 1) << r.err.constData();
    EXPECT_EQ(r.out, QByteArray("0x80004005 0x00000001 0 0 0\n"));
    // With the engine the same command makes the thumbnail.
    const ProcessResult ok = runProbe({"thumbnail", pdf, "64"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err.constData();
    EXPECT_EQ(ok.out, QByteArray("0x00000000 0x00000000 45 64 1\n")); // 595 x 842 points
}

TEST(ThumbnailHandler, PagesLookLikePdftoppmWithCropBoxAndHiddenAnnotations)
{
    TESSIVO_REQUIRE_TOOL("pdftoppm");
    TESSIVO_REQUIRE_TOOL("mutool");
    QStringList files = {makePdf(PageSpec("oracle-wide", 792, 612)),
                         makePdf(PageSpec("oracle-rotated", 612, 792, 0, 0, 0, 0, 270)),
                         makePdf(PageSpec("oracle-cropped", 612, 792, 10, 10, 400, 500)), annotatedPdf()};
    if (!qpdfCorpusDir().isEmpty())
        for (const char* name : {"image-streams.pdf", "annotations-rotated-90.pdf", "annotations-rotated-270.pdf",
                                  "encrypted-with-images.pdf"})
            if (QFile::exists(qpdfCorpusDir() + "/" + name))
                files << qpdfCorpusDir() + "/" + name;
    for (const QString& file : files) {
        ASSERT_FALSE(file.isEmpty());
        auto h = newHandler();
        ASSERT_EQ(h->LoadSource(file, nullptr), S_OK) << file.toStdString();
        const Thumb t = thumbnailOf(h.get(), 256);
        ASSERT_EQ(t.hr, S_OK) << file.toStdString();
        const QImage oracle = popplerThumbnail(file, 256);
        ASSERT_FALSE(oracle.isNull()) << file.toStdString();
        EXPECT_LE(std::abs(t.image.width() - oracle.width()), 1) << file.toStdString();
        EXPECT_LE(std::abs(t.image.height() - oracle.height()), 1) << file.toStdString();
        const double d = imageDifference(t.image, oracle);
        const double blank = imageDifference(white(oracle.size()), oracle);
        // CMYK images convert a little differently in the two engines.
        EXPECT_LT(d, 8.0) << file.toStdString();
        // The oracle's page is not blank, and ours is nearer to it than white is.
        EXPECT_GT(blank, 1.0) << file.toStdString();
        EXPECT_LT(d, blank / 3) << file.toStdString();
    }
}

TEST(ThumbnailHandler, PicturesLookLikeImageMagicksResize)
{
    TESSIVO_REQUIRE_TOOL("convert");
    struct Case {
        const char* name;
        int width, height;
        UINT cx;
    };
    const Case cases[] = {{"photo-wide.png", 640, 400, 256}, {"photo-tall.png", 300, 900, 128},
                          {"photo-up.png", 40, 30, 200}};
    for (const Case& c : cases) {
        const QString png = photoPng(c.name, c.width, c.height);
        ASSERT_FALSE(png.isEmpty());
        auto h = newHandler();
        ASSERT_EQ(h->LoadSource(png, nullptr), S_OK);
        const Thumb t = thumbnailOf(h.get(), c.cx);
        ASSERT_EQ(t.hr, S_OK) << c.name;
        const QString out = tempPath(QStringLiteral("magick-%1").arg(c.name));
        const QString geometry = QStringLiteral("%1x%1").arg(c.cx);
        const ProcessResult r = runProcess("convert", {png, "-resize", geometry, out});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        const QImage oracle(out);
        ASSERT_FALSE(oracle.isNull());
        EXPECT_EQ(t.image.size(), oracle.size()) << c.name;
        const double d = imageDifference(t.image, oracle);
        EXPECT_LT(d, 8.0) << c.name;
        EXPECT_LT(d, imageDifference(white(oracle.size()), oracle) / 4) << c.name;
    }
}

TEST(ThumbnailStreams, AFileStreamTravelsAsTheFileReadOnlyAnyOtherAsAnUnlinkedCopy)
{
    const QString file = tempPath("carried.bin");
    QByteArray bytes;
    for (int i = 0; i < 200000; ++i)
        bytes.append(char(i * 7));
    ASSERT_TRUE(writeFileBytes(file, bytes));
    struct stat original {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &original), 0);

    ComPtr<IStream> fileStream;
    ASSERT_EQ(tessivo::platform::shell::createFileStream(file, STGM_READWRITE, fileStream.put()), S_OK);
    ComPtr<IStream> other = streamOf(file, "other.pdf");
    ASSERT_TRUE(other);
    for (IStream* s : {fileStream.get(), other.get()}) {
        const bool isFile = s == fileStream.get();
        // The caller's position stays where it was.
        LARGE_INTEGER at;
        at.QuadPart = 1234;
        ASSERT_EQ(s->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
        QString name;
        const int fd = DescriptorForStream(s, &name);
        ASSERT_GE(fd, 0);
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        EXPECT_EQ(st.st_ino == original.st_ino && st.st_dev == original.st_dev, isFile);
        EXPECT_EQ(st.st_nlink == 0, !isFile) << "a copy is unlinked";
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, isFile ? O_RDONLY : O_RDWR);
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "read from the start";
        EXPECT_EQ(name, isFile ? file : QStringLiteral("other.pdf"));
        QByteArray carried(bytes.size() + 1, '\0');
        EXPECT_EQ(::read(fd, carried.data(), size_t(carried.size())), ssize_t(bytes.size()));
        carried.chop(1);
        EXPECT_EQ(carried, bytes);
        ::close(fd);
        ULARGE_INTEGER now;
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        ASSERT_EQ(s->Seek(zero, STREAM_SEEK_CUR, &now), S_OK);
        EXPECT_EQ(now.QuadPart, 1234u);
    }
}

TEST(ProbeThumbnail, PagesStreamsAndTheLineItPrints)
{
    TESSIVO_REQUIRE_CORPUS();
    const QString eleven = qpdfCorpusDir() + "/11-pages.pdf";
    const QString out = tempPath("probe-thumb.png");
    struct Case {
        QStringList args;
        int exitCode;
        QByteArray line;
    };
    const Case cases[] = {
        {{eleven, "256", out}, 0, "0x00000000 0x00000000 198 256 1\n"},
        {{eleven, "100", "--page", "10"}, 0, "0x00000000 0x00000000 77 100 1\n"},
        {{eleven, "100", "--page", "11"}, 1, "0x00000000 0x00000001 0 0 0\n"},
        {{eleven, "64", "--stream", "x.pdf"}, 0, "0x00000000 0x00000000 49 64 1\n"},
        {{eleven, "64", "--stream", ""}, 1, "0x80004001 0x00000001 0 0 0\n"},
        {{eleven, "2561"}, 1, "0x00000000 0x80070057 0 0 0\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = runProbe(QStringList{"thumbnail"} + c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString() << r.err.constData();
        EXPECT_EQ(r.out, c.line) << c.args.join(' ').toStdString();
    }
    const QImage written(out);
    EXPECT_EQ(written.size(), QSize(198, 256));
}

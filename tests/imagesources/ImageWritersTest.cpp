// The writers of the image sources: BMP and PNG lossless, JPEG at the
// quality asked (read back by identify), GIF within 256 colours (exact when
// the picture has no more, dithered from a palette of its own colours when
// it has), the names a save takes (replacing, or renamed by the callback)
// and what a failed write leaves behind.

#include "SourcesTestSupport.h"

#include "SafeOutputFaults.h"
#include "core/files/SafeOutput.h"
#include "tools/imagesources/GifEncoder.h"
#include "tools/imagesources/ImagesDecoder.h"

#include <QBuffer>
#include <QFileInfo>
#include <iostream>

using namespace tessivo;
using namespace tessivo::imaging;
using namespace tessivo::test;
using namespace tessivo::test::sources;

namespace {

// Exactly count colours (count from 1), each in a block of its own, none
// transparent.
QImage paletteOf(int count)
{
    QImage picture(32, (count + 31) / 32 * 2, QImage::Format_RGB32);
    picture.fill(qRgb(0, 7, 255));
    for (int i = 0; i < count; ++i)
        for (int dy = 0; dy < 2; ++dy)
            picture.setPixel(i % 32, i / 32 * 2 + dy, qRgb(i & 255, (i >> 8) * 64 + 7, 255 - (i & 255)));
    return picture;
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A source over a picture file of the test's.
std::unique_ptr<TImagesDecoder> sourceOf(const QImage& picture, const QString& name)
{
    const QString file = work(name);
    picture.save(file, "png");
    return CreateImagesDecoder(file, QString(), true, false);
}

} // namespace

TEST(ImageWriters, BmpAndPngKeepEveryPixel)
{
    QImage alpha = photoLike(40, 24).convertToFormat(QImage::Format_ARGB32);
    for (int x = 0; x < 40; ++x)
        alpha.setPixel(x, 3, qRgba(x * 6, 10, 200, x * 6));
    QImage deep = photoLike(40, 24).convertToFormat(QImage::Format_RGBA64);
    deep.setPixelColor(1, 1, QColor::fromRgba64(12345, 54321, 777, 65535));
    QImage mono = images::pattern(37, 19);
    const struct {
        const char* name;
        QImage picture;
        int format;
    } cases[] = {
        {"photo-bmp", photoLike(40, 24), isfBMP},
        {"grey-bmp", photoLike(40, 24).convertToFormat(QImage::Format_Grayscale8), isfBMP},
        {"mono-bmp", mono, isfBMP},
        {"photo-png", photoLike(40, 24), isfPNG},
        {"alpha-png", alpha, isfPNG},
        {"deep-png", deep, isfPNG},
        {"mono-png", mono, isfPNG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = work(QString::fromLatin1(c.name)) + ImageSaveExtension(c.format);
        ASSERT_TRUE(SaveBitmapAs(c.picture, c.format, 90, file));
        const QImage back(file);
        ASSERT_FALSE(back.isNull());
        EXPECT_EQ(maxDifference16(back, c.picture), 0);
    }
    EXPECT_FALSE(SaveBitmapAs(QImage(), isfPNG, 90, work(QStringLiteral("null.png"))));
    EXPECT_FALSE(SaveBitmapAs(photoLike(4, 4), 4, 90, work(QStringLiteral("unknown.xyz"))));
    EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("null.png"))));
}

namespace {

// Three bands of JPEG's 16-pixel blocks: transparent black, black at half,
// opaque blue.
QImage halfTransparentBands()
{
    QImage picture(48, 16, QImage::Format_ARGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 48; ++x)
            picture.setPixel(x, y, x < 16 ? qRgba(0, 0, 0, 0) : x < 32 ? qRgba(0, 0, 0, 128) : qRgba(0, 0, 255, 255));
    return picture;
}

// How far the picture as read from file is from the bands shown on white
// (white, grey 127, blue) in their middles, the largest channel difference.
int distanceFromBandsOnWhite(const QString& file)
{
    const QImage back(file);
    if (back.size() != QSize(48, 16))
        return 1000;
    const QRgb expected[] = {qRgb(255, 255, 255), qRgb(127, 127, 127), qRgb(0, 0, 255)};
    int largest = 0;
    for (int band = 0; band < 3; ++band) {
        const QRgb got = back.pixel(8 + 16 * band, 8);
        largest = std::max({largest, std::abs(qRed(got) - qRed(expected[band])),
                            std::abs(qGreen(got) - qGreen(expected[band])),
                            std::abs(qBlue(got) - qBlue(expected[band]))});
    }
    return largest;
}

} // namespace

// BMP and JPEG keep no alpha: a half-transparent picture is written as a
// page shows it, white where it is transparent (black before), blended with
// white where it is half so; saved directly and from a picture file's frame.
TEST(ImageWriters, BmpAndJpegAreWrittenAsShownOnWhite)
{
    const QImage bands = halfTransparentBands();
    auto source = sourceOf(bands, QStringLiteral("bands.png"));
    ASSERT_TRUE(source && source->Ready);
    for (const int format : {int(isfBMP), int(isfJPEG)}) {
        SCOPED_TRACE(format);
        const int tolerance = format == isfJPEG ? 12 : 1;
        const QString direct = work(QStringLiteral("bands-direct")) + ImageSaveExtension(format);
        ASSERT_TRUE(SaveBitmapAs(bands, format, 95, direct));
        EXPECT_LE(distanceFromBandsOnWhite(direct), tolerance);
        EXPECT_FALSE(QImage(direct).hasAlphaChannel());
        QString name = work(QStringLiteral("bands-frame"));
        ASSERT_TRUE(source->SaveImage(name, 0, format, false, 95, 300, false, nullptr));
        EXPECT_LE(distanceFromBandsOnWhite(name), tolerance);
    }
    // PNG keeps the alpha as it is.
    const QString png = work(QStringLiteral("bands-kept.png"));
    ASSERT_TRUE(SaveBitmapAs(bands, isfPNG, 95, png));
    EXPECT_EQ(maxDifference16(QImage(png), bands), 0);
}

TEST(ImageWriters, JpegQualityAndHeight)
{
    TESSIVO_REQUIRE_TOOL("identify");
    auto source = sourceOf(photoLike(64, 48), QStringLiteral("jpeg-src.png"));
    QStringList files;
    for (const int quality : {12, 50, 95}) {
        QString name = work(QStringLiteral("q%1").arg(quality));
        ASSERT_TRUE(source->SaveImage(name, 0, isfJPEG, false, quality, 300, false, nullptr));
        EXPECT_EQ(name, work(QStringLiteral("q%1.jpg").arg(quality)));
        files << name;
    }
    const ProcessResult r = runProcess("identify", QStringList{"-format", "%Q\\n"} + files);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "12\n50\n95\n");
    // A lower quality loses more.
    const QImage original = photoLike(64, 48);
    EXPECT_LT(psnr(QImage(files[0]), original), psnr(QImage(files[2]), original));

    // One pixel high: nothing is written; two pixels are written.
    for (const int height : {1, 2}) {
        auto thin = sourceOf(photoLike(30, height), QStringLiteral("thin%1.png").arg(height));
        QString name = work(QStringLiteral("thin%1").arg(height));
        EXPECT_EQ(thin->SaveImage(name, 0, isfJPEG, false, 90, 300, false, nullptr), height > 1);
        EXPECT_EQ(QFileInfo::exists(work(QStringLiteral("thin%1.jpg").arg(height))), height > 1);
        EXPECT_EQ(SaveBitmapAs(photoLike(30, height), isfJPEG, 90, work(QStringLiteral("direct%1.jpg").arg(height))),
                  height > 1);
        // Other formats take a picture of one row.
        name = work(QStringLiteral("thin%1").arg(height));
        EXPECT_TRUE(thin->SaveImage(name, 0, isfPNG, false, 90, 300, false, nullptr));
    }
}

// 256 colours, and 255 with transparent pixels, are written exactly; a
// photo-like picture gets at most 256 colours and stays close to itself.
TEST(ImageWriters, GifColours)
{
    TESSIVO_REQUIRE_TOOL("identify");
    QImage withHoles = paletteOf(255).convertToFormat(QImage::Format_ARGB32);
    withHoles = withHoles.copy(0, 0, 32, withHoles.height() + 2);
    for (int x = 0; x < 32; ++x)
        for (int y = withHoles.height() - 2; y < withHoles.height(); ++y)
            withHoles.setPixel(x, y, qRgba(0, 0, 0, 0));
    struct {
        const char* name;
        QImage picture;
    } exact[] = {{"256", paletteOf(256)}, {"255-holes", withHoles}, {"2", paletteOf(2)}, {"1", paletteOf(1)}};
    for (const auto& c : exact) {
        SCOPED_TRACE(c.name);
        const QString file = work(QStringLiteral("exact-%1.gif").arg(QString::fromLatin1(c.name)));
        ASSERT_TRUE(SaveBitmapAs(c.picture, isfGIF, 90, file));
        const QImage back(file);
        EXPECT_EQ(maxDifference8(back, c.picture), 0);
        EXPECT_EQ(colourCount(back), colourCount(c.picture));
    }
    // One colour too many leaves the exact way.
    TGifIndexedPicture indexed;
    ASSERT_TRUE(QuantiseForGif(paletteOf(256), indexed));
    EXPECT_TRUE(indexed.Exact);
    EXPECT_EQ(indexed.Transparent, -1);
    ASSERT_TRUE(QuantiseForGif(withHoles, indexed));
    EXPECT_TRUE(indexed.Exact);
    EXPECT_EQ(indexed.Transparent, 255);
    ASSERT_TRUE(QuantiseForGif(paletteOf(257), indexed));
    EXPECT_FALSE(indexed.Exact);
    EXPECT_LE(indexed.Palette.size(), 256 * 3);

    // A photo: many colours, with a transparent corner.
    QImage photo = photoLike(160, 120).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            photo.setPixel(x, y, qRgba(255, 0, 0, 0));
    ASSERT_GT(colourCount(photo), 5000);
    const QString file = work(QStringLiteral("photo.gif"));
    ASSERT_TRUE(SaveBitmapAs(photo, isfGIF, 90, file));
    const ProcessResult r = runProcess("identify", {"-format", "%k %[colors]\\n", file});
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_LE(r.out.split(' ').value(0).toInt(), 256);
    EXPECT_GE(r.out.split(' ').value(0).toInt(), 200) << "the palette is used";
    const QImage back(file);
    ASSERT_EQ(back.size(), photo.size());
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            ASSERT_EQ(qAlpha(back.pixel(x, y)), x < 10 && y < 10 ? 0 : 255) << x << "," << y;
    QImage opaque = photo.copy(10, 10, 150, 110);
    const double figure = psnr(back.copy(10, 10, 150, 110), opaque);
    std::cout << "GIF of a photo-like picture: PSNR " << figure << " dB" << std::endl;
    RecordProperty("gif_photo_psnr_db", int(figure * 100));
    EXPECT_GT(figure, 29.0);
    EXPECT_FALSE(QuantiseForGif(QImage(70000, 1, QImage::Format_RGB32), indexed)) << "wider than a GIF can be";
}

// Without a callback an existing file is replaced; with one, the callback
// names the file, and is asked only when the name is taken.
TEST(ImageWriters, NamesTakenAndReplaced)
{
    auto source = sourceOf(photoLike(20, 10), QStringLiteral("names-src.png"));
    const QString base = work(QStringLiteral("named"));
    writeFileBytes(base + ".png", "old");
    QString name = base;
    ASSERT_TRUE(source->SaveImage(name, 0, isfPNG, false, 90, 300, false, nullptr));
    EXPECT_EQ(name, base + ".png");
    EXPECT_EQ(maxDifference8(QImage(name), photoLike(20, 10)), 0);

    QStringList asked;
    const TImageNameCallback rename = [&asked](const QString& b, const QString& extension, QString& newBase) {
        asked << b + "|" + extension;
        newBase = b + "_2";
    };
    const QByteArray before = readFileBytes(base + ".png");
    name = base;
    ASSERT_TRUE(source->SaveImage(name, 0, isfPNG, false, 90, 300, false, rename));
    EXPECT_EQ(name, base + "_2.png");
    EXPECT_EQ(asked, QStringList{base + "|.png"});
    EXPECT_EQ(readFileBytes(base + ".png"), before);
    // A free name does not ask.
    name = work(QStringLiteral("free"));
    ASSERT_TRUE(source->SaveImage(name, 0, isfBMP, false, 90, 300, false, rename));
    EXPECT_EQ(name, work(QStringLiteral("free.bmp")));
    EXPECT_EQ(asked.size(), 1);
}

// A write that fails at any step leaves the file that was there whole, and
// no temporary file beside it.
TEST(ImageWriters, FailedWriteKeepsTheOldFile)
{
    auto source = sourceOf(photoLike(50, 40), QStringLiteral("fail-src.png"));
    const QString folder = work(QStringLiteral("refusing"));
    QDir().mkpath(folder);
    static int failingStep = 0;
    const struct {
        TSafeOutputStep step;
        int error;
    } cases[] = {{TSafeOutputStep::Create, EACCES}, {TSafeOutputStep::Sync, EIO}, {TSafeOutputStep::Rename, EACCES}};
    for (int format = isfBMP; format <= isfGIF; ++format)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(format) + " at step " + std::to_string(int(c.step)));
            const QString target = folder + "/kept" + ImageSaveExtension(format);
            const QByteArray old = "the old file, which must stay as it is";
            writeFileBytes(target, old);
            failingStep = int(c.step) << 16 | c.error;
            SetSafeOutputFaultHook([](TSafeOutputStep step, const QString&) {
                return int(step) == failingStep >> 16 ? failingStep & 0xFFFF : 0;
            });
            QString name = folder + "/kept";
            EXPECT_FALSE(source->SaveImage(name, 0, format, false, 90, 300, false, nullptr));
            SetSafeOutputFaultHook(nullptr);
            EXPECT_EQ(readFileBytes(target), old);
            EXPECT_EQ(filesIn(folder), QStringList{QFileInfo(target).fileName()});
            QFile::remove(target);
        }
    // A failed landing in the middle of a run (tests' own fault of landing).
    const QString target = folder + "/landing.png";
    writeFileBytes(target, "old");
    {
        TFailedLanding failing(QStringLiteral("landing.png"));
        QString name = folder + "/landing";
        EXPECT_FALSE(source->SaveImage(name, 0, isfPNG, false, 90, 300, false, nullptr));
    }
    EXPECT_EQ(readFileBytes(target), "old");
}

// Saves committed to a batch appear when it lands; a name waiting in it is
// taken for the rename callback.
TEST(ImageWriters, SavesLandTogetherInABatch)
{
    auto source = sourceOf(photoLike(20, 10), QStringLiteral("batch-src.png"));
    TSafeOutputBatch batch;
    batch.LandAfterMs = 1 << 30;
    source->Batch = &batch;
    const TImageNameCallback rename = [](const QString& b, const QString&, QString& newBase) { newBase = b + "_2"; };
    const QString base = work(QStringLiteral("batched"));
    QString first = base, second = base;
    ASSERT_TRUE(source->SaveImage(first, 0, isfPNG, false, 90, 300, false, rename));
    ASSERT_TRUE(source->SaveImage(second, 0, isfGIF, false, 90, 300, false, rename));
    QString third = base;
    ASSERT_TRUE(source->SaveImage(third, 0, isfPNG, false, 90, 300, false, rename));
    EXPECT_EQ(first, base + ".png");
    EXPECT_EQ(second, base + ".gif");
    EXPECT_EQ(third, base + "_2.png");
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_EQ(batch.PendingCount(), 3);
    ASSERT_TRUE(batch.Land());
    for (const QString& name : {first, second, third})
        EXPECT_EQ(maxDifference8(QImage(name), photoLike(20, 10)), 0) << name.toStdString();
}

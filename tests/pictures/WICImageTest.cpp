// TWICImage and the Qt image helpers against ImageMagick: frame counts,
// frames pixel for pixel (PSNR for JPEG), padded pixel rows, the resize
// ring, assignment without a shared device and the pixel budget.

#include "PictureTestSupport.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

#include "imaging/pictures/WICImage.h"

#include <QBuffer>
#include <QPainter>
#include <QFile>
#include <QtEndian>

using namespace tessivo::imaging;
using namespace tessivo::test;

namespace {

struct Fixture {
    const char* name;
    QStringList args;
    bool lossless;
};

// Frames that differ in every pixel row, so a wrong frame or a shifted row
// cannot pass.
const QStringList FrameA{"-size", "9x6", "gradient:red-blue"};
const QStringList FrameB{"-size", "9x6", "gradient:lime-yellow", "-rotate", "90", "-resize", "9x6!"};
const QStringList FrameC{"-size", "9x6", "pattern:checkerboard"};

std::vector<Fixture> fixtures()
{
    return {
        {"still.png", FrameA, true},
        {"still.bmp", QStringList(FrameA) << "-type" << "TrueColor", true},
        {"still.jpg", QStringList{"-size", "64x48", "gradient:red-blue", "-quality", "95"}, false},
        {"anim.gif", QStringList(FrameA) + FrameB + FrameC, true},
        {"anim.webp", QStringList(FrameA) + FrameC + QStringList{"-define", "webp:lossless=true"}, true},
        {"two.ico", QStringList{"-size", "16x16", "gradient:red-blue", "-size", "32x32", "gradient:lime-navy"}, true},
    };
}

quint32 crc32(const QByteArray& data)
{
    quint32 c = 0xFFFFFFFFu;
    for (char ch : data) {
        c ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

} // namespace

TEST(WICImage, FramesMatchImageMagick)
{
    TESSIVO_REQUIRE_IMAGEMAGICK();
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        const QString file = magickMake(f.name, f.args);
        ASSERT_FALSE(file.isEmpty());
        const int count = magickFrameCount(file);
        TWICImage picture;
        ASSERT_TRUE(picture.LoadFromFile(file));
        EXPECT_FALSE(picture.GetEmpty());
        ASSERT_EQ(picture.GetFrameCount(), count);
        ASSERT_EQ(picture.PageCount(), count);
        // Forwards and back again: a frame is found from any earlier one.
        std::vector<int> order;
        for (int k = 0; k < count; ++k)
            order.push_back(k);
        for (int k = count - 1; k >= 0; --k)
            order.push_back(k);
        for (int k : order) {
            SCOPED_TRACE(QStringLiteral("frame %1").arg(k).toStdString());
            picture.SetImageIndex(k);
            EXPECT_EQ(picture.ImageIndex(), k);
            const QImage theirs = magickFrame(file, k);
            ASSERT_FALSE(theirs.isNull());
            EXPECT_EQ(picture.GetWidth(), theirs.width());
            EXPECT_EQ(picture.GetHeight(), theirs.height());
            const QImage ours = picture.CurrentImage();
            if (f.lossless) {
                QString why;
                EXPECT_TRUE(sameRgb(ours, theirs, &why)) << why.toStdString();
            } else {
                EXPECT_GE(psnr(ours, theirs), 40.0);
            }
            // The 24-bit form shows the same pixels.
            const QImage bitmap = picture.Bitmap();
            EXPECT_EQ(bitmap.format(), QImage::Format_BGR888);
            EXPECT_TRUE(sameRgb(bitmap, ours));
        }
        EXPECT_THROW(picture.SetImageIndex(count), EInvalidGraphic);
        EXPECT_THROW(picture.SetImageIndex(-1), EInvalidGraphic);
    }
}

TEST(WICImage, StreamLoadsEqualFileLoads)
{
    TESSIVO_REQUIRE_IMAGEMAGICK();
    const QString file = magickMake("s.gif", QStringList(FrameA) + FrameB + FrameC);
    auto buffer = std::make_shared<QBuffer>();
    buffer->setData(readFileBytes(file));
    ASSERT_TRUE(buffer->open(QIODevice::ReadOnly));
    TWICImage fromStream, fromFile;
    ASSERT_TRUE(fromStream.LoadFromStream(buffer));
    ASSERT_TRUE(fromFile.LoadFromFile(file));
    ASSERT_EQ(fromStream.GetFrameCount(), 3);
    for (int k : {2, 0, 1}) {
        fromStream.SetImageIndex(k);
        fromFile.SetImageIndex(k);
        EXPECT_TRUE(sameRgb(fromStream.CurrentImage(), fromFile.CurrentImage())) << k;
    }
}

TEST(WICImage, MissingOrUndecodableInputIsEmpty)
{
    TWICImage picture;
    EXPECT_FALSE(picture.LoadFromFile(tempPath("missing.png")));
    EXPECT_TRUE(picture.GetEmpty());
    EXPECT_EQ(picture.GetFrameCount(), 0);
    EXPECT_EQ(picture.GetWidth(), 0);
    EXPECT_TRUE(picture.CurrentImage().isNull());
    EXPECT_EQ(picture.GetFramePixelFormat(), QImage::Format_Invalid);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    EXPECT_FALSE(picture.SavePixelsToStream(out, QImage::Format_BGR888));
    EXPECT_THROW(picture.SetImageIndex(0), EInvalidGraphic);

    const QString junk = tempPath("junk.png");
    ASSERT_TRUE(writeFileBytes(junk, "this is no picture at all"));
    EXPECT_FALSE(picture.LoadFromFile(junk));
    EXPECT_EQ(picture.GetFrameCount(), 0);
    // Drawing an empty picture paints nothing.
    QImage canvas(4, 4, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    picture.Draw(painter, QRect(0, 0, 4, 4));
    painter.end();
    EXPECT_EQ(canvas.pixel(2, 2), qRgb(255, 255, 255));
}

TEST(WICImage, SizesBeyondThePixelBudgetAreNeverDecoded)
{
    // A PNG whose header claims 100000 x 100000 pixels, with no data.
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr("IHDR", 4);
    char dims[13] = {};
    qToBigEndian<quint32>(100000, dims);
    qToBigEndian<quint32>(100000, dims + 4);
    dims[8] = 8;  // bit depth
    dims[9] = 6;  // RGBA
    ihdr.append(dims, 13);
    char len[4];
    qToBigEndian<quint32>(13, len);
    char crc[4];
    qToBigEndian<quint32>(crc32(ihdr), crc);
    png.append(len, 4).append(ihdr).append(crc, 4);
    png.append(QByteArray("\0\0\0\0IEND\xae\x42\x60\x82", 12));
    TWICImage picture;
    // Qt's own limit follows the budget: 2^28 pixels of four bytes.
    EXPECT_EQ(QImageReader::allocationLimit(), 1024);
    picture.LoadFromBytes(png);
    EXPECT_EQ(picture.GetFrameCount(), 0);
    EXPECT_THROW(picture.CurrentImage(), EInvalidGraphic);
    QBuffer stream;
    stream.setData(png);
    stream.open(QIODevice::ReadOnly);
    QImage bitmap;
    EXPECT_FALSE(WICLoadHBitmapFromStream(stream, bitmap));
    EXPECT_TRUE(bitmap.isNull());
    EXPECT_TRUE(WICResizeHBitmap(QImage(2, 2, QImage::Format_ARGB32), 100000, 100000, false).isNull());
}

TEST(WICImage, SavePixelsPadsRowsToFourBytes)
{
    TESSIVO_REQUIRE_IMAGEMAGICK();
    const QString file = magickMake("w5.png", {"-size", "5x3", "gradient:red-blue", "-depth", "8", "-type", "TrueColor"});
    TWICImage picture;
    ASSERT_TRUE(picture.LoadFromFile(file));
    EXPECT_NE(picture.GetFramePixelFormat(), QImage::Format_Invalid);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.SavePixelsToStream(out, QImage::Format_BGR888));
    const QByteArray raw = magickRaw(file, "bgr");
    ASSERT_EQ(raw.size(), 5 * 3 * 3);
    QByteArray padded;
    for (int y = 0; y < 3; ++y)
        padded += raw.mid(y * 15, 15) + QByteArray(1, '\0');
    EXPECT_EQ(out.data().size(), 16 * 3);
    EXPECT_EQ(out.data(), padded);
    // 32 bits per pixel need no padding; the same pixels with alpha.
    QBuffer argb;
    argb.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.SavePixelsToStream(argb, QImage::Format_ARGB32));
    ASSERT_EQ(argb.data().size(), 5 * 4 * 3);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(argb.data().mid(i * 4, 3), raw.mid(i * 3, 3)) << "pixel " << i;
    EXPECT_FALSE(picture.SavePixelsToStream(argb, QImage::Format_Invalid));
}

TEST(WICImage, ResizeRingLeavesOnlyTheCentreOfThreeByThree)
{
    QImage source(10, 10, QImage::Format_RGB32);
    source.fill(qRgb(200, 100, 50));
    const QImage framed = WICResizeHBitmap(source, 3, 3, true);
    ASSERT_EQ(framed.size(), QSize(3, 3));
    EXPECT_EQ(framed.format(), QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            const QRgb p = framed.pixel(x, y);
            if (x == 1 && y == 1)
                EXPECT_EQ(p, qRgba(200, 100, 50, 255));
            else
                EXPECT_EQ(p, qRgba(0, 0, 0, 128)) << x << ',' << y;
        }
    // One row: the whole row is ring.
    const QImage row = WICResizeHBitmap(source, 4, 1, true);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(row.pixel(x, 0), qRgba(0, 0, 0, 128));
    // Shrinking averages areas: a 2x1 black-white pattern becomes mid grey.
    QImage stripes(8, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const QImage grey = WICResizeHBitmap(stripes, 2, 2, false);
    ASSERT_EQ(grey.size(), QSize(2, 2));
    EXPECT_NEAR(qRed(grey.pixel(0, 0)), 128, 8);
    EXPECT_TRUE(WICResizeHBitmap(QImage(), 3, 3, false).isNull());
    EXPECT_TRUE(WICResizeHBitmap(source, 0, 3, false).isNull());
}

TEST(WICImage, AssignReadsThroughItsOwnReader)
{
    TESSIVO_REQUIRE_IMAGEMAGICK();
    const QString file = magickMake("assign.gif", QStringList(FrameA) + FrameB + FrameC);
    const QImage f1 = magickFrame(file, 1), f2 = magickFrame(file, 2);
    // From a file: both pictures move through their frames independently.
    {
        TWICImage a, b;
        ASSERT_TRUE(a.LoadFromFile(file));
        a.SetImageIndex(2);
        b.Assign(&a);
        EXPECT_EQ(b.ImageIndex(), 2);
        EXPECT_EQ(b.GetFrameCount(), 3);
        b.SetImageIndex(1);
        EXPECT_TRUE(sameRgb(a.CurrentImage(), f2));
        EXPECT_TRUE(sameRgb(b.CurrentImage(), f1));
    }
    // From a stream: the copy lives on after the source and its device are gone.
    TWICImage b;
    {
        auto buffer = std::make_shared<QBuffer>();
        buffer->setData(readFileBytes(file));
        buffer->open(QIODevice::ReadOnly);
        TWICImage a;
        ASSERT_TRUE(a.LoadFromStream(buffer));
        a.SetImageIndex(1);
        b.Assign(&a);
        buffer->close();
    }
    EXPECT_TRUE(sameRgb(b.CurrentImage(), f1));
    b.SetImageIndex(2);
    EXPECT_TRUE(sameRgb(b.CurrentImage(), f2));
    b.Assign(nullptr);
    EXPECT_TRUE(b.GetEmpty());
}

TEST(WICImage, DrawStretchesTheFrame)
{
    TESSIVO_REQUIRE_IMAGEMAGICK();
    const QString file = magickMake("draw.png", {"-size", "2x2", "xc:red", "-fill", "blue", "-draw", "point 1,1"});
    TWICImage picture;
    ASSERT_TRUE(picture.LoadFromFile(file));
    QImage canvas(20, 20, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    picture.Draw(painter, QRect(0, 0, 20, 20));
    painter.end();
    EXPECT_EQ(canvas.pixel(2, 2), qRgb(255, 0, 0));
    EXPECT_EQ(canvas.pixel(17, 17), qRgb(0, 0, 255));
}

TEST(WICImage, EncodeAndDecodeHelpers)
{
    QImage image(6, 4, QImage::Format_ARGB32);
    image.fill(qRgba(10, 20, 30, 100));
    image.setPixel(5, 3, qRgba(250, 0, 0, 255));
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    ASSERT_TRUE(WICSaveHBitmapToStream(stream, image, "png"));
    EXPECT_FALSE(WICSaveHBitmapToStream(stream, image, "no-such-format"));
    stream.seek(0);
    QImage back;
    ASSERT_TRUE(WICLoadHBitmapFromStream(stream, back));
    EXPECT_EQ(back.format(), QImage::Format_ARGB32);
    EXPECT_EQ(back.pixel(0, 0), qRgba(10, 20, 30, 100)); // alpha kept
    EXPECT_EQ(back.pixel(5, 3), qRgba(250, 0, 0, 255));

    // Files: replaced only by a complete write.
    const QString target = tempPath("helper.png");
    ASSERT_TRUE(writeFileBytes(target, "old"));
    EXPECT_FALSE(WICSaveBitmapSourceToFile(target, image, "no-such-format"));
    EXPECT_FALSE(WICSaveBitmapSourceToFile(target, QImage(), "png"));
    EXPECT_EQ(readFileBytes(target), "old");
    ASSERT_TRUE(WICSaveBitmapSourceToFile(target, image, "png"));
    EXPECT_EQ(QImage(target).convertToFormat(QImage::Format_ARGB32).pixel(5, 3), qRgba(250, 0, 0, 255));
    EXPECT_FALSE(WICSaveBitmapSourceToFile(tempPath("no/such/folder/x.png"), image, "png"));

    QBuffer junk;
    junk.setData("not an image");
    junk.open(QIODevice::ReadOnly);
    QImage none;
    EXPECT_FALSE(WICLoadHBitmapFromStream(junk, none));
}

namespace {

const QString PictureRegressions = QStringLiteral(TESSIVO_SOURCE_DIR "/tests/fuzz/regressions/fuzz_pictures/");
constexpr std::int64_t MiB = 1 << 20;

QByteArray pngOf(const QImage& image)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&out, "png"));
    return out.data();
}

} // namespace

// A chunk that declares more bytes than the file holds never reaches libpng,
// which would allocate the declared length first: as a file, as bytes, as a
// stream, and as the PNG image of an icon file.
TEST(WICImage, ChunksLongerThanTheFileAreRefusedBeforeDecoding)
{
    const QByteArray huge = readFileBytes(PictureRegressions + "png-text-chunk-huge.png");
    ASSERT_EQ(huge.size(), 41);
    QByteArray ico("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0", 14);
    char le[4];
    qToLittleEndian<quint32>(quint32(huge.size()), le);
    ico.append(le, 4);
    qToLittleEndian<quint32>(22, le);
    ico.append(le, 4).append(huge);
    // A whole 3x3 picture whose text chunk after the pixels declares 1 GiB:
    // its header can be measured, so only the check refuses it on loading.
    QImage grey(3, 3, QImage::Format_Grayscale8);
    grey.fill(128);
    QByteArray trailing = pngOf(grey);
    trailing.insert(trailing.size() - 12, QByteArray("\x40\0\0\0tEXt", 8));

    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {{"png-text-chunk-huge.png", huge}, {"icon.ico", ico}, {"trailing.png", trailing}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tempPath(c.name);
        ASSERT_TRUE(writeFileBytes(path, c.bytes));
        bool fromFile = true, fromBytes = true, fromStream = true;
        const std::int64_t largest = largestAllocationDuring([&] {
            TWICImage picture;
            fromFile = picture.LoadFromFile(path);
            fromBytes = picture.LoadFromBytes(c.bytes);
            QBuffer stream;
            stream.setData(c.bytes);
            stream.open(QIODevice::ReadOnly);
            QImage bitmap;
            fromStream = WICLoadHBitmapFromStream(stream, bitmap);
        });
        EXPECT_FALSE(fromFile);
        EXPECT_FALSE(fromBytes);
        EXPECT_FALSE(fromStream);
        if (largest >= 0)
            EXPECT_LT(largest, 16 * MiB);
    }
    // The same picture without the long chunk loads.
    TWICImage picture;
    ASSERT_TRUE(picture.LoadFromBytes(pngOf(grey)));
    EXPECT_EQ(picture.CurrentImage().size(), QSize(3, 3));
}

// The fuzz target's budget: a 1-bit BMP of 9119 x 23054 pixels is inside the
// program's budget (measured, not decoded, on loading) and outside a
// budget of 2^22 pixels, where it is not decoded at all.
TEST(WICImage, PixelBudgetOfAPicture)
{
    const QByteArray bmp = readFileBytes(PictureRegressions + "bmp-1bit-budget.bmp");
    ASSERT_EQ(bmp.size(), 27);
    TWICImage measured;
    ASSERT_TRUE(measured.LoadFromBytes(bmp));
    EXPECT_EQ(measured.GetFrameCount(), 1);
    EXPECT_EQ(measured.GetWidth(), 9119);
    EXPECT_EQ(measured.GetHeight(), 23054);

    const std::int64_t budget = std::int64_t(1) << 22;
    TWICImage small;
    small.SetPixelBudget(budget);
    small.LoadFromBytes(bmp);
    EXPECT_EQ(small.GetFrameCount(), 0);
    EXPECT_THROW(small.CurrentImage(), EInvalidGraphic);
    QBuffer stream;
    stream.setData(bmp);
    stream.open(QIODevice::ReadOnly);
    QImage bitmap;
    EXPECT_FALSE(WICLoadHBitmapFromStream(stream, bitmap, budget));

    // The budget is a number of pixels: 9 x 6 fits 54 and not 53.
    QImage nine(9, 6, QImage::Format_RGB32);
    nine.fill(Qt::red);
    const QByteArray png = pngOf(nine);
    for (const std::int64_t pixels : {std::int64_t(53), std::int64_t(54)}) {
        TWICImage picture;
        picture.SetPixelBudget(pixels);
        ASSERT_TRUE(picture.LoadFromBytes(png));
        EXPECT_EQ(picture.GetFrameCount(), pixels == 54 ? 1 : 0) << pixels;
        QBuffer in;
        in.setData(png);
        in.open(QIODevice::ReadOnly);
        EXPECT_EQ(WICLoadHBitmapFromStream(in, bitmap, pixels), pixels == 54) << pixels;
    }
}

// Shown, a picture is held as 32-bit pixels whatever its depth: the 1-bit
// BMP of 9119 x 23054 pixels (27 bytes) would take 840 MB to draw, and is
// refused with the reason before anything of that size is made. A JPEG
// declaring 9000 x 8000 pixels over a few hundred bytes is decoded reduced
// to the size it is shown at, never whole.
TEST(WICImage, PicturesShownAreHeldToTheShownPictureBudget)
{
    TESSIVO_REQUIRE_ALLOCATION_HOOKS();
    const QByteArray bmp = readFileBytes(PictureRegressions + "bmp-1bit-budget.bmp");
    ASSERT_EQ(bmp.size(), 27);
    TWICImage picture;
    ASSERT_TRUE(picture.LoadFromBytes(bmp));
    ASSERT_EQ(picture.GetFrameCount(), 1);
    EXPECT_FALSE(PictureCanBeShown(picture));
    const std::string tooLarge = "The picture is too large to show (9119 x 23054 pixels)";
    std::vector<std::string> messages;
    const std::int64_t largest = largestAllocationDuring([&] {
        QImage canvas(40, 100, QImage::Format_RGB32);
        QPainter painter(&canvas);
        const std::function<void()> uses[] = {[&] { picture.Bitmap(); },
                                              [&] { picture.Draw(painter, QRect(0, 0, 40, 100)); },
                                              [&] { ShownPictureImage(picture, QSize(40, 100)); }};
        for (const auto& use : uses) {
            try {
                use();
                messages.emplace_back("no refusal");
            } catch (const EInvalidGraphic& e) {
                messages.emplace_back(e.what());
            }
        }
    });
    EXPECT_EQ(messages, std::vector<std::string>(3, tooLarge));
    EXPECT_LT(largest, 64 * MiB);

    const QByteArray jpeg = readFileBytes(PictureRegressions + "jpeg-declares-9000x8000.jpg");
    ASSERT_FALSE(jpeg.isEmpty());
    TWICImage photo;
    ASSERT_TRUE(photo.LoadFromBytes(jpeg));
    ASSERT_EQ(QSize(photo.GetWidth(), photo.GetHeight()), QSize(9000, 8000));
    EXPECT_TRUE(photo.DecodesReduced());
    EXPECT_TRUE(PictureCanBeShown(photo));
    QImage shown;
    QImage canvas(180, 160, QImage::Format_RGB32);
    canvas.fill(Qt::blue);
    const std::int64_t reduced = largestAllocationDuring([&] {
        shown = ShownPictureImage(photo, QSize(900, 800));
        QPainter painter(&canvas);
        photo.Draw(painter, QRect(0, 0, 180, 160));
    });
    EXPECT_LT(reduced, 64 * MiB);
    ASSERT_EQ(shown.size(), QSize(900, 800));
    // The file's data is a red corner; the decoder fills the rest grey.
    EXPECT_GT(qRed(shown.pixel(0, 0)), qGreen(shown.pixel(0, 0)) + 100);
    EXPECT_LE(std::abs(qGray(shown.pixel(600, 600)) - 128), 8);
    EXPECT_LE(std::abs(qGray(canvas.pixel(150, 150)) - 128), 8) << "drawn reduced into the whole rectangle";

    // Within the budget a frame is scaled from its whole decoding, exactly
    // as Qt scales it.
    QImage small(30, 20, QImage::Format_ARGB32);
    small.fill(qRgba(0, 128, 255, 200));
    small.setPixel(0, 0, qRgba(255, 0, 0, 255));
    TWICImage within;
    ASSERT_TRUE(within.LoadFromBytes(pngOf(small)));
    EXPECT_TRUE(PictureCanBeShown(within));
    EXPECT_FALSE(within.DecodesReduced());
    EXPECT_EQ(ShownPictureImage(within, QSize(15, 10)),
              small.scaled(15, 10, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32));
}

// BMP and JPEG keep no alpha: a half-transparent picture written through the
// Qt writers' helpers is white where it was transparent and blended with
// white where it was half so, never black; PNG keeps the alpha.
TEST(WICImage, FormatsWithoutAlphaAreWrittenAsShownOnWhite)
{
    // Three bands of JPEG's 16-pixel blocks: transparent black, black at
    // half, opaque blue.
    QImage picture(48, 16, QImage::Format_ARGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 48; ++x)
            picture.setPixel(x, y, x < 16 ? qRgba(0, 0, 0, 0) : x < 32 ? qRgba(0, 0, 0, 128) : qRgba(0, 0, 255, 255));
    for (const char* format : {"bmp", "jpeg", "png"}) {
        SCOPED_TRACE(format);
        const int tolerance = QByteArray(format) == "jpeg" ? 12 : 1;
        QBuffer stream;
        stream.open(QIODevice::WriteOnly);
        ASSERT_TRUE(WICSaveHBitmapToStream(stream, picture, format));
        const QString file = tempPath(QStringLiteral("half-transparent.%1").arg(QLatin1String(format)));
        ASSERT_TRUE(WICSaveBitmapSourceToFile(file, picture, format));
        for (const QImage& back : {QImage::fromData(stream.data(), format), QImage(file)}) {
            ASSERT_EQ(back.size(), picture.size());
            const QRgb clear = back.pixel(8, 8), half = back.pixel(24, 8), blue = back.pixel(40, 8);
            if (QByteArray(format) == "png") {
                EXPECT_EQ(qAlpha(clear), 0);
                EXPECT_EQ(qAlpha(half), 128);
                continue;
            }
            EXPECT_FALSE(back.hasAlphaChannel());
            for (int c : {qRed(clear), qGreen(clear), qBlue(clear)})
                EXPECT_GE(c, 255 - tolerance) << "white where transparent";
            for (int c : {qRed(half), qGreen(half), qBlue(half)})
                EXPECT_LE(std::abs(c - 127), tolerance) << "black at half over white";
            EXPECT_LE(std::abs(qBlue(blue) - 255) + qRed(blue) + qGreen(blue), 3 * tolerance) << "opaque blue kept";
        }
    }
}

// A 16-bit truecolour PNG with a transparent colour (tRNS): Qt's reader
// alone gives wrong pixels for it. Its frame equals ImageMagick's reading at
// 16 bits, the keyed colour transparent, through a file, bytes and an
// assigned copy.
TEST(WICImage, WideTruecolourWithTransparentColour)
{
    TESSIVO_REQUIRE_IMAGEMAGICK();
    const QString file = magickMake("key16.png", {"-size", "12x8", "gradient:#102a33-#f0e1d2", "-depth", "16",
                                                  "-transparent", "#102a33", "-define", "png:color-type=2"});
    ASSERT_FALSE(file.isEmpty());
    const QByteArray bytes = readFileBytes(file);
    ASSERT_EQ(bytes[24], 16);
    ASSERT_EQ(bytes[25], 2);
    ASSERT_TRUE(bytes.contains("tRNS"));
    // ImageMagick's reading as 16-bit samples with alpha.
    const QByteArray raw = runProcess(imageMagick("convert"), {file, "-depth", "16", "-endian", "MSB", "rgba:-"}).out;
    ASSERT_EQ(raw.size(), 12 * 8 * 8);
    TWICImage fromFile, fromBytes, assigned;
    ASSERT_TRUE(fromFile.LoadFromFile(file));
    ASSERT_TRUE(fromBytes.LoadFromBytes(bytes));
    assigned.Assign(&fromFile);
    int transparent = 0;
    for (TWICImage* picture : {&fromFile, &fromBytes, &assigned}) {
        EXPECT_EQ(picture->GetFramePixelFormat(), QImage::Format_RGBA64);
        const QImage frame = picture->CurrentImage().convertToFormat(QImage::Format_RGBA64);
        ASSERT_EQ(frame.size(), QSize(12, 8));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x) {
                const QRgba64 p = reinterpret_cast<const QRgba64*>(frame.constScanLine(y))[x];
                const uchar* q = reinterpret_cast<const uchar*>(raw.constData()) + (y * 12 + x) * 8;
                const quint16 want[4] = {qFromBigEndian<quint16>(q), qFromBigEndian<quint16>(q + 2),
                                         qFromBigEndian<quint16>(q + 4), qFromBigEndian<quint16>(q + 6)};
                ASSERT_EQ(p.alpha(), want[3]) << x << "," << y;
                transparent += p.alpha() == 0;
                if (want[3] != 0)
                    ASSERT_TRUE(p.red() == want[0] && p.green() == want[1] && p.blue() == want[2]) << x << "," << y;
            }
    }
    EXPECT_EQ(transparent, 3 * 12) << "the first row of each picture";
}

// Composed frames (a GIF whose frames cover part of the screen) read in any
// order equal ImageMagick's composition of the whole sequence.
TEST(WICImage, ComposedFramesInAnyOrder)
{
    TESSIVO_REQUIRE_IMAGEMAGICK();
    const QString file = magickMake("composed.gif", {"-size", "20x20", "xc:red", "(", "-size", "8x8", "xc:blue",
                                                     "-repage", "+2+2", ")", "(", "-size", "6x6", "xc:lime", "-repage",
                                                     "+10+10", ")", "(", "-size", "5x5", "xc:yellow", "-repage", "+0+14",
                                                     ")", "-loop", "0"});
    ASSERT_FALSE(file.isEmpty());
    const QString reference = tempPath("composed-%d.png");
    ASSERT_EQ(runProcess(imageMagick("convert"), {file, "-coalesce", reference}).exitCode, 0);
    TWICImage picture;
    ASSERT_TRUE(picture.LoadFromFile(file));
    ASSERT_EQ(picture.GetFrameCount(), 4);
    for (const int k : {0, 1, 2, 3, 3, 1, 2, 0, 3, 2}) {
        SCOPED_TRACE(k);
        picture.SetImageIndex(k);
        QString why;
        EXPECT_TRUE(sameRgb(picture.CurrentImage(), QImage(tempPath("composed-%1.png").arg(k)), &why))
            << why.toStdString();
    }
}

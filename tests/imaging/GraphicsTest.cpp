// Unit conversion, the pixel budget, the PNG chunk check, and the geometry
// and bitmap routines.

#include "core/graphics/BitmapBudget.h"
#include "core/graphics/GraphicsUtils.h"
#include "core/graphics/PngChunks.h"
#include "core/graphics/Units.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace tessivo;

TEST(Units, ConvertThroughPoints)
{
    EXPECT_DOUBLE_EQ(ConvertUnits(uMM, uInches, 25.4, 1), 1.0);
    EXPECT_NEAR(ConvertUnits(uPoints, uCM, 72, 2), 72 * (2.54 / 72) * (2.54 / 72), 1e-12);
    EXPECT_NEAR(ConvertUnits(uPoints, uCM, 72, 2), 0.0896, 1e-4);
    EXPECT_DOUBLE_EQ(ConvertUnits(uPoints, uInches, 595.276, 1), 595.276 / 72);
    EXPECT_DOUBLE_EQ(ConvertUnits(uInches, uPicas, 1, 1), 6.0);
    EXPECT_DOUBLE_EQ(ConvertUnits(uCM, uMM, 2.54, 1), 25.4);
    EXPECT_DOUBLE_EQ(ConvertUnits(uPicas, uPoints, 2, 3), 24.0); // points ignore the exponent
    EXPECT_DOUBLE_EQ(UnitsToPoints(uInches, 2), 144.0);
    EXPECT_DOUBLE_EQ(UnitsToPoints(Tunits(17), 5), 5.0);
}

TEST(BitmapBudget, LimitsPixelsAndBytes)
{
    EXPECT_TRUE(BitmapSizeAllowed(16384, 16384));
    EXPECT_FALSE(BitmapSizeAllowed(16384, 16385));
    EXPECT_FALSE(BitmapSizeAllowed(0, 10));
    EXPECT_FALSE(BitmapSizeAllowed(10, -1));
    EXPECT_FALSE(BitmapSizeAllowed(std::int64_t(1) << 40, 1));
    EXPECT_FALSE(BitmapSizeAllowed(3, std::int64_t(1) << 62));
    EXPECT_TRUE(BitmapSizeAllowed(MaxBitmapPixels, 1, 1));
}

namespace {

QByteArray be32(quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    return QByteArray(b, 4);
}

QByteArray le(quint32 v, int bytes)
{
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, bytes);
}

// A chunk as written: length, type, data, CRC (not checked by the routine).
QByteArray chunk(const char* type, const QByteArray& data) { return be32(quint32(data.size())) + type + data + "CRC!"; }

const QByteArray Signature("\x89PNG\r\n\x1a\n", 8);
const QByteArray Ihdr = chunk("IHDR", QByteArray(13, '\1'));
const QByteArray Png = Signature + Ihdr + chunk("IDAT", "pixels") + chunk("IEND", {});

// An icon file of one entry: the image's declared size and its bytes.
QByteArray icoOf(const QByteArray& image, quint32 declaredSize, quint32 offset = 22)
{
    return le(0, 2) + le(1, 2) + le(1, 2) + QByteArray("\x10\x10\0\0", 4) + le(1, 2) + le(32, 2) +
           le(declaredSize, 4) + le(offset, 4) + image;
}

QByteArray icnsOf(const QByteArray& image)
{
    const QByteArray entry = "ic07" + be32(quint32(image.size() + 8)) + image;
    return "icns" + be32(quint32(entry.size() + 8)) + entry;
}

class SequentialDevice : public QBuffer {
public:
    bool isSequential() const override { return true; }
};

} // namespace

// Every chunk's declared length against the bytes that follow its header,
// in PNG data itself and in the PNG images of icon containers.
TEST(PngChunks, DeclaredLengthsAgainstTheBytesLeft)
{
    // The tEXt chunk header of a 41-byte file that declares 1,163,424,872 bytes.
    const QByteArray hugeText = Signature + Ihdr + be32(1163424872) + "tEXt";
    const QByteArray exact = Signature + Ihdr + chunk("tEXt", QByteArray("key\0value", 9));
    struct Case {
        const char* name;
        QByteArray bytes;
        bool fits;
    } cases[] = {
        {"no picture at all", "plain text, no signature", true},
        {"a whole PNG", Png, true},
        {"a text chunk longer than the file", hugeText, false},
        {"the last chunk ends with the data", exact, true},
        {"the last chunk's CRC cut off", exact.left(exact.size() - 1), false},
        {"a chunk header cut short", Signature + Ihdr + "\0\0", true},
        {"bytes after IEND are not chunks", Png + be32(0xFFFFFF) + "tEXt", true},
        {"a length above the 2^31 - 1 PNG allows", Signature + be32(0x80000000) + "tEXt" + QByteArray(64, 0), false},
        {"an icon holding a PNG", icoOf(Png, quint32(Png.size())), true},
        {"an icon holding the long text chunk", icoOf(hugeText, quint32(hugeText.size())), false},
        // The PNG fits in the file but not in the size its entry gives.
        {"an icon entry shorter than its PNG", icoOf(Png + QByteArray(100, 0), quint32(Png.size() - 1)), false},
        {"an icon entry past the end", icoOf(Png, quint32(Png.size()), 4000), true},
        {"an Apple icon holding a PNG", icnsOf(Png), true},
        {"an Apple icon holding the long text chunk", icnsOf(hugeText), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QBuffer device;
        device.setData(c.bytes);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        EXPECT_EQ(PngChunkLengthsFit(device), c.fits);
        EXPECT_EQ(device.pos(), 0);
    }

    // From the device's position, which stays where it was.
    QBuffer after;
    after.setData("prefix" + hugeText);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    ASSERT_TRUE(after.seek(6));
    EXPECT_FALSE(PngChunkLengthsFit(after));
    EXPECT_EQ(after.pos(), 6);

    // A device that cannot seek cannot be measured.
    SequentialDevice stream;
    stream.setData(Png);
    ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
    EXPECT_FALSE(PngChunkLengthsFit(stream));
}

TEST(Geometry, RectanglesAndFitting)
{
    EXPECT_EQ(RectWidth({10, 20, 110, 70}), 100);
    EXPECT_EQ(RectHeight({10, 20, 110, 70}), 50);
    EXPECT_EQ(NormalizeRect({110, 70, 10, 20}), (TRect{10, 20, 110, 70}));
    EXPECT_EQ(FitRectProportional({0, 0, 100, 50}, {0, 0, 200, 200}), (TRect{0, 50, 200, 150}));
    EXPECT_EQ(FitRectProportional({0, 0, 10, 10}, {5, 5, 25, 45}), (TRect{5, 15, 25, 35}));
    EXPECT_EQ(FitSizeInRect({0, 0, 200, 100}, 50, 50), (TRect{75, 25, 125, 75}));
    EXPECT_EQ(FitSizeInRect({0, 0, 200, 100}, 400, 100), (TRect{0, 25, 200, 75}));
    // An odd remainder leaves the result one pixel larger than the fitted size.
    EXPECT_EQ(FitSizeInRect({0, 0, 101, 100}, 50, 50), (TRect{25, 25, 76, 75}));
    EXPECT_EQ(MMToDots(25.4, 300), 300);
    EXPECT_EQ(MMToDots(10, 72), 28);
}

TEST(Geometry, Colours)
{
    EXPECT_EQ(MakeRGBColor(1, 2, 3), 0x030201);
    EXPECT_EQ(SwapRedBlue(0x030201), 0x010203);
    EXPECT_EQ(SwapRedBlue(MakeRGBColor(255, 0, 0)), MakeRGBColor(0, 0, 255));
}

TEST(Bitmaps, RotateQuarterTurnCounterClockwise)
{
    QImage image(3, 2, QImage::Format_RGB888);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            image.setPixel(x, y, qRgb(10 * x, 100 + y, 0));
    RotateBitmap90(image);
    ASSERT_EQ(image.size(), QSize(2, 3));
    EXPECT_EQ(image.format(), QImage::Format_RGB888);
    // The new top row, left to right, is the old right column, top to bottom.
    EXPECT_EQ(image.pixel(0, 0), qRgb(20, 100, 0));
    EXPECT_EQ(image.pixel(1, 0), qRgb(20, 101, 0));
    EXPECT_EQ(image.pixel(0, 2), qRgb(0, 100, 0));
    EXPECT_EQ(image.pixel(1, 2), qRgb(0, 101, 0));
}

TEST(Bitmaps, FindUnusedColor)
{
    EXPECT_EQ(FindUnusedColor(QImage()), MakeRGBColor(255, 255, 255));
    QImage image(4, 4, QImage::Format_RGB888);
    image.fill(qRgb(10, 20, 30));
    EXPECT_EQ(FindUnusedColor(image), MakeRGBColor(0, 0, 255));
    image.setPixel(0, 0, qRgb(0, 0, 255));
    image.setPixel(1, 0, qRgb(1, 0, 255));
    EXPECT_EQ(FindUnusedColor(image), MakeRGBColor(2, 0, 255));
    // Every green-red pair used with blue 255: the next blue value is tried.
    QImage full(256, 256, QImage::Format_RGB888);
    for (int g = 0; g < 256; ++g)
        for (int r = 0; r < 256; ++r)
            full.setPixel(r, g, qRgb(r, g, 255));
    EXPECT_EQ(FindUnusedColor(full), MakeRGBColor(0, 0, 254));
}

TEST(Bitmaps, DrawBitmapBlended)
{
    QImage target(4, 3, QImage::Format_RGB888);
    target.fill(qRgb(100, 100, 100));
    QImage source(2, 2, QImage::Format_RGB888);
    source.fill(qRgb(200, 0, 50));
    source.setPixel(0, 1, qRgb(1, 2, 3)); // key colour: first pixel of the bottom row
    QImage copy = target;
    ASSERT_TRUE(DrawBitmapBlended(3, 1, copy, source, 100));
    EXPECT_EQ(copy.pixel(3, 1), qRgb(200, 0, 50));
    EXPECT_EQ(copy.pixel(3, 2), qRgb(100, 100, 100)) << "key colour left out";
    EXPECT_EQ(copy.pixel(2, 1), qRgb(100, 100, 100));
    copy = target;
    ASSERT_TRUE(DrawBitmapBlended(0, 0, copy, source, 0));
    EXPECT_EQ(copy, target);
    ASSERT_TRUE(DrawBitmapBlended(-1, 0, copy, source, 25));
    // 0.25 x 0 + 0.75 x 100 = 75; 0.25 x 50 + 0.75 x 100 = 87.5 -> 88 (halves to even)
    EXPECT_EQ(copy.pixel(0, 0), qRgb(125, 75, 88));
    EXPECT_FALSE(DrawBitmapBlended(0, 0, copy, source.convertToFormat(QImage::Format_RGB32), 50));
}

TEST(Painting, TranslucentRectStretchAndTextExtent)
{
    int argc = 1;
    char name[] = "graphics";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    QImage canvas(20, 20, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        DrawTranslucentRect(p, {2, 2, 12, 12}, MakeRGBColor(0, 0, 255), 128);
    }
    EXPECT_EQ(canvas.pixel(2, 2), qRgb(0, 0, 255)) << "outline";
    EXPECT_EQ(canvas.pixel(11, 11), qRgb(0, 0, 255)) << "outline on the last pixel inside";
    EXPECT_EQ(canvas.pixel(12, 12), qRgb(255, 255, 255));
    const QRgb inside = canvas.pixel(6, 6);
    EXPECT_NEAR(qRed(inside), 127, 2);
    EXPECT_EQ(qBlue(inside), 255);

    QImage source(4, 4, QImage::Format_RGB32);
    source.fill(qRgb(255, 0, 0));
    source.setPixel(0, 0, qRgb(0, 255, 0));
    QImage target(8, 8, QImage::Format_RGB32);
    target.fill(Qt::black);
    {
        QPainter p(&target);
        StretchCanvasToCanvas(source, QRect(0, 0, 2, 2), p, {0, 0, 8, 8}, false);
    }
    // The 2 x 2 clip from the origin fills the 8 x 8 target: 4 x 4 per pixel.
    EXPECT_EQ(target.pixel(3, 3), qRgb(0, 255, 0));
    EXPECT_EQ(target.pixel(4, 4), qRgb(255, 0, 0));

    const QFont font(QStringLiteral("DejaVu Sans"), 12);
    const QSize one = GetTextExtentW(font, "W");
    const QSize two = GetTextExtentW(font, "WW");
    EXPECT_GT(one.width(), 0);
    EXPECT_EQ(one.height(), two.height());
    EXPECT_GT(two.width(), one.width());
}

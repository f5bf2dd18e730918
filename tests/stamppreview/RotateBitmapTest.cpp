// RotateBitmap against a reference of its mapping written in Python: the
// grown size, every pixel of the result, and where a pivot lands.

#include "stamps/preview/StampPreview.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace tessivo::stamps;
using namespace tessivo::test;

namespace {

// For w h angle px py: "W H MX MY ROTATED", then (when turned) one line a
// row of "sx,sy" or "-" for the background. Python's round() halves to even
// and int(n / 2) truncates toward zero.
const char* const kReference = R"(
import math, sys
w, h, a, px, py = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
s, c = math.sin(a), math.cos(a)
W = abs(round(h * s)) + abs(round(w * c))
H = abs(round(w * s)) + abs(round(h * c))
turned = max(w, h) * abs(a) > 1
cx, cy = w // 2, h // 2
ddx, ddy = px - cx, cy - py
d = math.hypot(ddx, ddy)
ux, uy = (1.0, 0.0) if d < 1 else (ddx / d, ddy / d)
mx = round((c * ux - s * uy) * d) + W // 2
my = H // 2 - round((s * ux + c * uy) * d)
print(W, H, mx, my, int(turned))
if turned:
    for y in range(H):
        row = []
        dy = 2 * y - H + 1
        for x in range(W):
            dx = 2 * x - W + 1
            sx = int((round(dx * c - dy * s) + w - 1) / 2)
            sy = int((round(dx * s + dy * c) + h - 1) / 2)
            row.append("%d,%d" % (sx, sy) if 0 <= sx < w and 0 <= sy < h else "-")
        print(" ".join(row))
)";

// A picture whose every pixel tells where it stands.
QImage numbered(int w, int h, QImage::Format format)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 5 % 256, y * 7 % 256, (x + 3 * y) % 256));
    return image.convertToFormat(format);
}

QByteArray pixelBytes(const QImage& image, int x, int y)
{
    const int bytes = image.depth() / 8;
    return QByteArray(reinterpret_cast<const char*>(image.constScanLine(y)) + x * bytes, bytes);
}

} // namespace

TEST(StampPreviewRotate, EveryPixelAsTheReferenceMapsIt)
{
    TESSIVO_REQUIRE_TOOL("python3");
    const double degrees[] = {0, 1, 30, 90, 179, -45, 0.5};
    const QSize sizes[] = {{37, 23}, {40, 24}, {1, 1}, {2, 51}};
    const QImage::Format formats[] = {QImage::Format_RGB888, QImage::Format_RGB32, QImage::Format_RGB16,
                                      QImage::Format_Grayscale8};
    int compared = 0;
    // The mapping does not depend on the format: one reference a size and
    // angle serves every format.
    for (const QSize size : sizes) {
        for (const double deg : degrees) {
            const double angle = deg * 3.14159265358979323846 / 180;
            const QPoint pivot(size.width() / 3, size.height() - 1);
            const ProcessResult r =
                runProcess("python3", {"-c", kReference, QString::number(size.width()), QString::number(size.height()),
                                       QString::number(angle, 'g', 17), QString::number(pivot.x()),
                                       QString::number(pivot.y())});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            const QList<QByteArray> lines = r.out.trimmed().split('\n');
            const QList<QByteArray> head = lines[0].split(' ');
            ASSERT_EQ(head.size(), 5);
            for (const QImage::Format format : formats) {
                SCOPED_TRACE(QStringLiteral("%1 x %2 at %3 degrees, format %4")
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(deg)
                                 .arg(int(format))
                                 .toStdString());
                const QImage source = numbered(size.width(), size.height(), format);
                QImage dest;
                QPoint mapped;
                ASSERT_TRUE(RotateBitmap(source, dest, pivot, mapped, angle));
                EXPECT_EQ(dest.format(), source.format());
                EXPECT_EQ(mapped, QPoint(head[2].toInt(), head[3].toInt()));
                if (head[4] == "0") {
                    EXPECT_EQ(dest, source) << "an angle that moves no corner by a pixel leaves a copy";
                    continue;
                }
                ASSERT_EQ(dest.size(), QSize(head[0].toInt(), head[1].toInt()));
                ASSERT_EQ(lines.size(), dest.height() + 1);
                const QByteArray background = pixelBytes(source, 0, source.height() - 1);
                for (int y = 0; y < dest.height(); ++y) {
                    const QList<QByteArray> row = lines[y + 1].split(' ');
                    ASSERT_EQ(row.size(), dest.width());
                    for (int x = 0; x < dest.width(); ++x) {
                        QByteArray expected = background;
                        if (row[x] != "-") {
                            const QList<QByteArray> at = row[x].split(',');
                            expected = pixelBytes(source, at[0].toInt(), at[1].toInt());
                        }
                        if (pixelBytes(dest, x, y) != expected)
                            FAIL() << "pixel " << x << "," << y;
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 10000);
}

// Pictures of fewer than 8 bits a pixel are turned as 8-bit pictures;
// a null picture gives a null one.
TEST(StampPreviewRotate, SmallDepthsAndNothing)
{
    QImage mono(19, 11, QImage::Format_Mono);
    mono.fill(0);
    for (int x = 0; x < 19; ++x)
        mono.setPixel(x, 5, 1);
    QImage dest;
    QPoint mapped;
    ASSERT_TRUE(RotateBitmap(mono, dest, QPoint(9, 5), mapped, 3.14159265358979323846 / 2));
    EXPECT_EQ(dest.format(), QImage::Format_Indexed8);
    EXPECT_EQ(dest.size(), QSize(11, 19));
    // The line across the middle now stands upright through the middle.
    for (int y = 0; y < 19; ++y)
        EXPECT_EQ(dest.pixelIndex(5, y), 1) << y;
    EXPECT_EQ(dest.pixelIndex(0, 0), 0);
    ASSERT_TRUE(RotateBitmap(QImage(), dest, QPoint(), mapped, 1));
    EXPECT_TRUE(dest.isNull());
}

TEST(StampPreviewPlace, AnchorsPutTheCacheWhereTheTableSays)
{
    struct Case {
        int anchor;
        QPoint topLeft;
    };
    // A 100 x 50 cache on a 600 x 800 canvas, offsets 10 and 20 points at
    // one pixel a point: y grows upwards, so the offset moves it up.
    const Case cases[] = {{0, {11, -19}}, {4, {261, 356}}, {8, {511, 731}}, {2, {511, -19}}, {6, {11, 731}},
                          {9, {11, -19}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.anchor);
        const QRect r = PlacePreview(c.anchor, 10, 20, 1, 1, 600, 800, 100, 50);
        EXPECT_EQ(r.topLeft(), c.topLeft);
        EXPECT_EQ(r.size(), QSize(100, 50));
    }
}

// The designer canvas: the checkerboard tile, the objects under and over the
// page picture in order, the margin guides at their pixels and the frame.

#include "StampTestUtil.h"

#include <QImage>
#include <cmath>

using namespace tessivo;
using namespace tessivo::test;
using namespace tessivo::test::stamp;

namespace {

class StampCanvas : public ::testing::Test {
protected:
    void SetUp() override { registerTestKinds(); }
    void TearDown() override { unregisterKinds(); }
};

QRgb at(const QImage& image, int x, int y) { return image.pixel(x, y) | 0xFF000000; }

} // namespace

TEST_F(StampCanvas, CheckerboardGuidesAndFrame)
{
    TStampObjectList model;
    model.UseCheckerboard = 1;
    // Margins in millimetres: left 20, top 10, right 30, bottom 5.
    model.Margins = {20, 10, 30, 5};
    model.MarginUnit = uMM;
    TStampDesignerPainter painter(302, 402, 72, 96);
    EXPECT_EQ(painter.DrawWidth, 300);
    EXPECT_EQ(painter.DrawHeight, 400);
    EXPECT_DOUBLE_EQ(painter.ScaleX, 300.0 / 595);
    EXPECT_DOUBLE_EQ(painter.ScaleY, 400.0 / 842);
    EXPECT_DOUBLE_EQ(painter.PointsPerPixel, 0.75);
    model.PaintDesigner(-1, painter);
    const QImage& img = painter.Bitmap;
    ASSERT_EQ(img.format(), QImage::Format_RGB32);

    auto px = [&](double mm, double scale) { return int(std::lround(mm * 72 / 25.4 * scale)); };
    const int left = px(20, painter.ScaleX), right = 302 - 1 - px(30, painter.ScaleX);
    const int top = px(10, painter.ScaleY), bottom = 402 - 1 - px(5, painter.ScaleY);
    ASSERT_EQ(left, 29);
    ASSERT_EQ(right, 258);

    // The tile: white top-left and bottom-right squares, silver others,
    // repeated every 32 pixels (checked away from the guides and frame).
    struct Tile {
        int x, y;
        QRgb colour;
    };
    const Tile tiles[] = {{5, 5, kCheckerboardLight}, {20, 5, kCheckerboardDark}, {5, 20, kCheckerboardDark},
                          {20, 20, kCheckerboardLight}, {37, 37, kCheckerboardLight}, {52, 37, kCheckerboardDark},
                          {100, 70, kCheckerboardLight}, {113, 70, kCheckerboardDark}};
    for (const Tile& t : tiles)
        EXPECT_EQ(at(img, t.x, t.y), t.colour) << t.x << "," << t.y;

    // Guides: dashes of 18 pixels with gaps of 6 across the whole bitmap.
    for (int y = 1; y < 401; ++y) {
        const bool dash = y % 24 < 18;
        for (int x : {left, right})
            if (dash)
                ASSERT_EQ(at(img, x, y), kMarginGuideColor) << x << "," << y;
            else
                ASSERT_NE(at(img, x, y), kMarginGuideColor) << x << "," << y;
    }
    for (int x = 1; x < 301; ++x) {
        const bool dash = x % 24 < 18;
        for (int y : {top, bottom})
            if (x != left && x != right)
                ASSERT_EQ(at(img, x, y) == kMarginGuideColor, dash) << x << "," << y;
    }
    EXPECT_NE(at(img, left - 1, 5), kMarginGuideColor);
    EXPECT_NE(at(img, left + 1, 5), kMarginGuideColor);

    // The frame: the bitmap's outermost pixels, over everything.
    for (int x = 0; x < 302; ++x) {
        ASSERT_EQ(at(img, x, 0), 0xFF000000u) << x;
        ASSERT_EQ(at(img, x, 401), 0xFF000000u) << x;
    }
    for (int y = 0; y < 402; ++y) {
        ASSERT_EQ(at(img, 0, y), 0xFF000000u) << y;
        ASSERT_EQ(at(img, 301, y), 0xFF000000u) << y;
    }
}

TEST_F(StampCanvas, LayersAroundThePagePicture)
{
    TStampObjectList model;
    std::vector<QString> calls;
    model.OnBeforePaint = [&](TStampDesignerPainter&) { calls.push_back("before"); };
    model.OnPaintPage = [&](TStampDesignerPainter& p) {
        calls.push_back("page");
        // The page picture covers whatever the under layer drew.
        p.Bitmap.fill(QColor(10, 20, 30));
    };
    model.OnDrawObject = [&](TStampObject& o, TStampDesignerPainter& p, bool selected) {
        calls.push_back(QString("object %1 layer %2%3").arg(o.OffsetX).arg(o.Layer).arg(selected ? " selected" : ""));
        p.Bitmap.setPixel(50 + o.OffsetX, 50, qRgb(255, 0, 0));
    };
    for (int i = 0; i < 4; ++i) {
        TStampObject* o = model.AddNewObject(skShape, 8);
        o->OffsetX = i;
        o->Layer = i % 2;
    }
    TStampDesignerPainter painter(100, 100, 72, 72);
    model.PaintDesigner(2, painter);
    const std::vector<QString> want = {"before", "object 0 layer 0", "object 2 layer 0 selected", "page",
                                       "object 1 layer 1", "object 3 layer 1"};
    EXPECT_EQ(calls, want);
    // Under-layer pixels were painted over by the page; over-layer ones stay.
    EXPECT_EQ(at(painter.Bitmap, 50, 50), qRgb(10, 20, 30) | 0xFF000000);
    EXPECT_EQ(at(painter.Bitmap, 51, 50), qRgb(255, 0, 0) | 0xFF000000);
    EXPECT_EQ(at(painter.Bitmap, 53, 50), qRgb(255, 0, 0) | 0xFF000000);
    // Without a checkerboard and without margins: white, guides on the frame.
    TStampObjectList plain;
    TStampDesignerPainter p2(40, 40, 72, 72);
    plain.PaintDesigner(-1, p2);
    EXPECT_EQ(at(p2.Bitmap, 10, 10), 0xFFFFFFFFu);
    EXPECT_EQ(at(p2.Bitmap, 0, 10), 0xFF000000u);
    EXPECT_EQ(at(p2.Bitmap, 39, 39), 0xFF000000u);
}

TEST_F(StampCanvas, ProbePaintsAModel)
{
    TESSIVO_REQUIRE_TOOL("python3");
    const QString out = testTempDir() + "/canvas.png";
    ProcessResult r = runProbe({"stampmodel", "paint", goldenDir() + "/v3.stp", out, "120", "170", "--checkerboard",
                                "--bare-kinds"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QImage img(out);
    ASSERT_EQ(img.size(), QSize(120, 170));
    EXPECT_EQ(at(img, 0, 0), 0xFF000000u);
    EXPECT_EQ(at(img, 5, 5), kCheckerboardLight);
    EXPECT_EQ(at(img, 20, 5), kCheckerboardDark);
    // v3's left margin: 1.5 cm at 118 / 595 pixels per point.
    const int left = int(std::lround(1.5 * 72 / 2.54 * 118.0 / 595));
    EXPECT_EQ(at(img, left, 5), kMarginGuideColor);
    r = runProbe({"stampmodel", "paint", goldenDir() + "/v3.stp", out, "2", "170", "--bare-kinds"});
    EXPECT_EQ(r.exitCode, 1);
}

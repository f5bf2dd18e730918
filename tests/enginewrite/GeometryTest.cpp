// Numbers, paths, units and placements of PDF output, run under a decimal-comma
// locale: what is written must not depend on the user's locale.

#include "pdf/engine/geometry/PdfGeometry.h"

#include "TestSupport.h"
#include "core/text/StrUtils.h"

#include <QLocale>
#include <cmath>
#include <cstdio>

using namespace tessivo::pdf::engine;

namespace {

class Geometry : public ::testing::Test {
protected:
    void SetUp() override { TESSIVO_REQUIRE_DECIMAL_COMMA_LOCALE(); QLocale::setDefault(QLocale(QLocale::German)); }
};

void expectMatrix(const TPDFMatrixRec& m, std::initializer_list<double> v)
{
    const double* e = v.begin();
    EXPECT_NEAR(m.a, e[0], 1e-6);
    EXPECT_NEAR(m.b, e[1], 1e-6);
    EXPECT_NEAR(m.c, e[2], 1e-6);
    EXPECT_NEAR(m.d, e[3], 1e-6);
    EXPECT_NEAR(m.e, e[4], 1e-6);
    EXPECT_NEAR(m.f, e[5], 1e-6);
}

void expectRect(const TPDFRectRec& r, double l, double b, double rt, double t)
{
    EXPECT_NEAR(r.Left, l, 1e-6);
    EXPECT_NEAR(r.Bottom, b, 1e-6);
    EXPECT_NEAR(r.Right, rt, 1e-6);
    EXPECT_NEAR(r.Top, t, 1e-6);
}

// The bounding box of the unit square (or of w x h) under m.
TPDFRectRec imageOf(const TPDFMatrixRec& m, double w, double h)
{
    TPDFRectRec r = PDFRect(1e300, 1e300, -1e300, -1e300);
    for (auto [x, y] : {std::pair{0.0, 0.0}, {w, 0.0}, {0.0, h}, {w, h}}) {
        TPDFPoint p;
        TransformPoint(PDFPoint(x, y), m, p);
        r.Left = std::min(r.Left, p.x);
        r.Bottom = std::min(r.Bottom, p.y);
        r.Right = std::max(r.Right, p.x);
        r.Top = std::max(r.Top, p.y);
    }
    return r;
}

} // namespace

TEST_F(Geometry, FormatPDFRealIsLocaleFree)
{
    // The locale really is in force: printf writes a comma.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    ASSERT_STREQ(buf, "1,5");
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {100, "100"},       {1.5, "1.5"},         {-2.25, "-2.25"},   {0.00004, "0"},      {0.00012, "0.0001"},
        {-0.00009, "0"},    {12.3, "12.3"},       {0.5, "0.5"},       {595.276, "595.276"}, {841.89, "841.89"},
        {1e6, "1000000"},   {-0.00011, "-0.0001"}, {0.99999, "1"},    {123456.78912, "123456.7891"},
        {std::nan(""), "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatPDFReal(c.value), QByteArray(c.text)) << c.value;
}

TEST_F(Geometry, PathSegmentsHaveTwoDecimalsAndNoNegativeZero)
{
    EXPECT_EQ(PathMoveTo(1, 2.5), QByteArray("1.00 2.50 m "));
    EXPECT_EQ(PathLineTo(-3.125, 1e4), QByteArray("-3.12 10000.00 l "));
    EXPECT_EQ(PathCurveTo(1, 2, 3, 4, 5, 6), QByteArray("1.00 2.00 3.00 4.00 5.00 6.00 c "));
    EXPECT_EQ(PathMoveTo(-0.001, -0.004), QByteArray("0.00 0.00 m "));
    EXPECT_EQ(FormatFixed(2.675, 2), QByteArray("2.67")); // the double below 2.675, as printf rounds it
}

TEST_F(Geometry, EllipseAndRoundedRectangleGolden)
{
    EXPECT_EQ(EllipsePath(0, 0, 100, 50),
              QByteArray("100.00 25.00 m "
                         "100.00 38.81 77.61 50.00 50.00 50.00 c "
                         "22.39 50.00 0.00 38.81 0.00 25.00 c "
                         "0.00 11.19 22.39 0.00 50.00 0.00 c "
                         "77.61 0.00 100.00 11.19 100.00 25.00 c "));
    // Corners of 40 x 30: radii 20 and 15, control offsets 11.05 and 8.28.
    EXPECT_EQ(RoundedRectPath(50, 50, 350, 250, 40, 30),
              QByteArray("70.00 50.00 m 330.00 50.00 l 341.05 50.00 350.00 56.72 350.00 65.00 c "
                         "350.00 235.00 l 350.00 243.28 341.05 250.00 330.00 250.00 c "
                         "70.00 250.00 l 58.95 250.00 50.00 243.28 50.00 235.00 c "
                         "50.00 65.00 l 50.00 56.72 58.95 50.00 70.00 50.00 c "));
}

TEST_F(Geometry, UnitsConvertThroughPoints)
{
    EXPECT_NEAR(ConvertUnits(tessivo::uMM, tessivo::uInches, 25.4, 1), 1.0, 1e-12);
    EXPECT_NEAR(ConvertUnits(tessivo::uPoints, tessivo::uCM, 72, 2), 72 * std::pow(2.54 / 72, 2), 1e-12);
    EXPECT_NEAR(ConvertUnits(tessivo::uPoints, tessivo::uCM, 72, 2), 0.0896, 1e-4);
    EXPECT_NEAR(ConvertUnits(tessivo::uPicas, tessivo::uPoints, 2, 1), 24.0, 1e-12);
    EXPECT_NEAR(ConvertUnits(tessivo::uInches, tessivo::uMM, 1, 1), 25.4, 1e-12);
}

TEST_F(Geometry, RectanglesAndMatrices)
{
    TPDFRectRec r = PDFRect(10, 20, 2, 5);
    EXPECT_EQ(PDFRectWidth(r), 8);
    EXPECT_EQ(PDFRectHeight(r), 15);
    NormalizePDFRect(r);
    expectRect(r, 2, 5, 10, 20);
    ScalePDFRect(r, PDFPoint(2, 0.5));
    expectRect(r, 4, 2.5, 20, 10);
    EXPECT_FALSE(IsPDFRectSet(PDFRect(0.00001, 0, -0.00009, 0)));
    EXPECT_TRUE(IsPDFRectSet(PDFRect(0, 0, 0.0002, 0)));

    // N's transformation applies first: scale by 2, then move by (10, 0).
    TPDFMatrixRec m;
    TranslateMatrix(m, 10, 0);
    TPDFMatrixRec s;
    s.a = s.d = 2;
    MultiplyMatrix(m, s);
    TPDFPoint p;
    TransformPoint(PDFPoint(1, 1), m, p);
    EXPECT_NEAR(p.x, 12, 1e-12);
    EXPECT_NEAR(p.y, 2, 1e-12);
    TPDFMatrixRec rot;
    RotateMatrix(rot, 90);
    TransformPoint(PDFPoint(1, 0), rot, p);
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 1, 1e-12);
    EXPECT_EQ(PageRotationToDegrees(3), 270);
    EXPECT_EQ(PageRotationToDegrees(4), 0);
}

TEST_F(Geometry, PlacementsFitAndAnchor)
{
    TPDFMatrixRec m;
    // 200 x 400 into 100 x 100 at the centre: scale 0.25, 50 x 100 in the middle.
    CalcPositionMatrix(recPCenter, PDFRect(0, 0, 100, 100), m, 200, 400, 0);
    expectMatrix(m, {0.25, 0, 0, 0.25, 25, 0});
    // Small objects are not enlarged; the anchor decides the corner.
    CalcPositionMatrix(recPTopRight, PDFRect(10, 10, 110, 110), m, 20, 30, 0);
    expectMatrix(m, {1, 0, 0, 1, 90, 80});

    TPDFRectRec r;
    CalcImagePlacement(recPCenter, PDFRect(0, 0, 200, 200), r, 100, 400, 0, m);
    expectRect(r, 75, 0, 125, 200);
    expectMatrix(m, {50, 0, 0, 200, 75, 0});

    CalcObjectPlacement(recPBottomLeft, PDFRect(0, 0, 500, 500), r, 100, 50, 1, 1, 7, 3, 0, m);
    expectRect(r, 7, 3, 107, 53);
    expectMatrix(m, {1, 0, 0, 1, 7, 3});
}

TEST_F(Geometry, RotatedPlacementsFillTheirBoundingBox)
{
    TPDFMatrixRec m;
    TPDFRectRec r;
    // Rotated by 90 degrees at the bottom left: the 100 x 50 object stands 50 x 100.
    CalcObjectPlacement(recPBottomLeft, PDFRect(0, 0, 500, 500), r, 100, 50, 1, 1, 0, 0, 90, m);
    expectRect(r, 0, 0, 50, 100);
    expectMatrix(m, {0, 1, -1, 0, 50, 0});
    const TPDFRectRec seen = imageOf(m, 100, 50);
    expectRect(seen, 0, 0, 50, 100);

    // 30 degrees, fitted into a small box: the rotated object's box is the fitted one.
    CalcImagePlacement(recPCenter, PDFRect(0, 0, 100, 100), r, 300, 100, 30, m);
    const TPDFRectRec image = imageOf(m, 1, 1);
    expectRect(image, r.Left, r.Bottom, r.Right, r.Top);
    EXPECT_NEAR(std::max(r.Right - r.Left, r.Top - r.Bottom), 100, 1e-6);
    EXPECT_NEAR((r.Left + r.Right) / 2, 50, 1e-6);

    CalcPositionMatrix(recPCenter, PDFRect(0, 0, 100, 100), m, 300, 100, 30);
    const TPDFRectRec placed = imageOf(m, 300, 100);
    expectRect(placed, image.Left, image.Bottom, image.Right, image.Top);
}

TEST_F(Geometry, TinyAnglesAreNoRotation)
{
    TPDFMatrixRec m;
    TPDFRectRec r;
    // 0.01 degrees on 10 units moves a corner by far less than one unit.
    CalcObjectPlacement(recPBottomLeft, PDFRect(0, 0, 20000, 20000), r, 10, 10, 1, 1, 0, 0, 0.01, m);
    expectMatrix(m, {1, 0, 0, 1, 0, 0});
    // On 10,000 units it is a rotation.
    CalcObjectPlacement(recPBottomLeft, PDFRect(0, 0, 20000, 20000), r, 10000, 10, 1, 1, 0, 0, 0.01, m);
    EXPECT_GT(m.b, 0);
}

TEST_F(Geometry, ImageExtensionsAreBuiltOnce)
{
    const QString first = GetImageFileExtensions();
    EXPECT_TRUE(first.endsWith(".bmp.gif.jpg.jpeg.png.tif.tiff.cbr.cbz.cb7.cbt.jp2.jpf.jpc.j2k.jpx.mobi."));
    EXPECT_TRUE(tessivo::ExtInList(QStringLiteral(".png"), first));
    EXPECT_EQ(GetImageFileExtensions(), first);
    EXPECT_EQ(GetImageFileExtensions().constData(), first.constData()); // the same text, not rebuilt
}

/*
 * Computes where things land on a PDF page and formats the numbers and paths that draw them. The
 * three placement functions share one course: turn the anchor into percentages, choose between a
 * plain and a rotated layout, find the position, then multiply the scale into the matrix. Position
 * and image placement shrink the object to fit its box; object placement keeps the size it is
 * given. The boxes must be normalized, with Left up to Right and Bottom up to Top, because widths
 * and heights are taken there as signed differences. The path builders return operator text
 * without closing or painting it, which is left to the caller.
 */
#include "pdf/engine/geometry/PdfGeometry.h"

#include "imaging/pictures/ImageFileExtensions.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace tessivo::pdf::engine {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The control-point distance of a quarter circle drawn as a cubic curve.
constexpr double kCurve = 0.5522847498;

// Shares of the free space, in percent, that lie to the left of the object and below it: 0 is left
// or bottom, 100 is right or top.
struct Anchor {
    double px, py;
};

Anchor anchorOf(TRectPosition p)
{
    // Indexed by the value of TRectPosition, row by row from the top, so the order of the enum and
    // of this table must agree. Values outside the table fall back to the centre.
    static const Anchor table[] = {{0, 100}, {50, 100}, {100, 100}, {0, 50},  {50, 50},
                                   {100, 50}, {0, 0},    {50, 0},    {100, 0}};
    const int i = int(p);
    return i >= 0 && i < 9 ? table[i] : table[int(recPCenter)];
}

// The rotation moves a corner by more than one unit.
bool isRotated(double t, double width, double height)
{
    // t is in radians, so t times the longer side approximates how far a corner travels. At half a
    // degree, a side of 100 moves about 0.87 and counts as straight; a side of 200 moves about
    // 1.75 and counts as rotated.
    return std::fabs(t) * std::max(width, height) > 1;
}

// The matrix that rotates an object of w x h by t about the centre (cx, cy).
TPDFMatrixRec rotatedAbout(double t, double cx, double cy, double w, double h)
{
    // r is half the diagonal, and the angle leads from the centre to the lower left corner, which
    // becomes the matrix origin. For a 2 x 2 object about (0, 0) turned by 90 degrees, the angle
    // is 135 - 90 = 45 degrees and the origin lands on (1, -1). A size of zero skips the division.
    const double r = std::sqrt(w * w + h * h) / 2;
    const double u = (r > 0 ? std::acos(-w / (2 * r)) : 0) - t;
    TPDFMatrixRec m;
    m.a = std::cos(t);
    m.b = std::sin(t);
    m.c = -std::sin(t);
    m.d = std::cos(t);
    m.e = cx + r * std::cos(u);
    m.f = cy - r * std::sin(u);
    return m;
}

// Fitting of the rotated bounding box BW x BH into bw x bh: the fitted box
// and the scale.
void fitRotated(double BW, double BH, double bw, double bh, double& fw, double& fh, double& s)
{
    // The result shrinks but does not enlarge. A 100 x 200 bounding box in 100 x 100 fits in
    // width, so the height decides: 50 x 100 at scale 0.5.
    if (BW <= bw) {
        if (BH <= bh) {
            s = 1;
            fw = BW;
            fh = BH;
        } else {
            fw = BW * bh / BH;
            fh = bh;
            s = fw / BW;
        }
    } else {
        fw = bw;
        fh = BH * bw / BW;
        // Fitting the width may still leave the box too high; then the height decides instead.
        if (fh > bh) {
            fw = BW * bh / BH;
            fh = bh;
        }
        s = fh / BH;
    }
}

// Fitting without rotation: the fitted size and the scale.
void fitPlain(double width, double height, double bw, double bh, double& fw, double& fh, double& s)
{
    // Starts from full size, so a small object is not enlarged. For 200 x 100 in a box of 100 x
    // 40, the width gives scale 0.5 and height 50, which is still too high; the height then gives
    // scale 0.4 and 80 x 40.
    s = 1;
    fw = width;
    fh = height;
    if (width > bw) {
        s = bw / width;
        fw = bw;
        fh = height * s;
        if (fh > bh) {
            s = bh / height;
            fw = bh * width / height;
            fh = bh;
        }
    } else if (height > bh) {
        s = bh / height;
        fw = bh * width / height;
        fh = bh;
    }
}

TPDFMatrixRec scaling(double sx, double sy)
{
    // Factors below 0.0001 become exactly zero.
    TPDFMatrixRec m;
    m.a = SnapTinyToZero(sx);
    m.d = SnapTinyToZero(sy);
    return m;
}

} // namespace

TPDFRectRec PDFRect(double left, double bottom, double right, double top)
{
    TPDFRectRec r;
    r.Left = left;
    r.Bottom = bottom;
    r.Right = right;
    r.Top = top;
    return r;
}

TPDFPoint PDFPoint(double x, double y) { return TPDFPoint{x, y}; }

double PDFRectWidth(const TPDFRectRec& r) { return std::fabs(r.Right - r.Left); }

double PDFRectHeight(const TPDFRectRec& r) { return std::fabs(r.Top - r.Bottom); }

// Scales about the page origin, not the rectangle's corner. A negative factor swaps the order of
// the sides, which NormalizePDFRect restores.
void ScalePDFRect(TPDFRectRec& r, const TPDFPoint& scale)
{
    r.Left *= scale.x;
    r.Right *= scale.x;
    r.Bottom *= scale.y;
    r.Top *= scale.y;
}

void SwapSingles(double& a, double& b) { std::swap(a, b); }

void NormalizePDFRect(TPDFRectRec& r)
{
    if (r.Left > r.Right)
        SwapSingles(r.Left, r.Right);
    if (r.Bottom > r.Top)
        SwapSingles(r.Bottom, r.Top);
}

double SnapTinyToZero(double x) { return std::fabs(x) < 0.0001 ? 0.0 : x; }

// A rectangle counts as unset when all four sides are within 0.0001 of zero; one side away from
// zero is enough to set it.
bool IsPDFRectSet(const TPDFRectRec& r)
{
    return SnapTinyToZero(r.Left) != 0 || SnapTinyToZero(r.Bottom) != 0 || SnapTinyToZero(r.Right) != 0 ||
           SnapTinyToZero(r.Top) != 0;
}

// Takes a code of quarter turns, not degrees: 3 gives 270, while 90 gives 0 like any other unknown
// value.
int PageRotationToDegrees(int code)
{
    switch (code) {
    case 1:
        return 90;
    case 2:
        return 180;
    case 3:
        return 270;
    default:
        return 0;
    }
}

QByteArray FormatFixed(double x, int decimals)
{
    // Infinity and NaN have no form in PDF numbers and are written as zero.
    if (!std::isfinite(x))
        x = 0;
    char buf[400];
    // to_chars ignores the locale, so the decimal separator is a point everywhere. The largest
    // double has 309 digits before the point, which leaves ample room for the few decimals used
    // here.
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        return "0";
    QByteArray text(buf, int(r.ptr - buf));
    // "-0.00" is a zero all the same; readers should see no sign.
    if (text.startsWith('-')) {
        bool zero = true;
        for (char ch : text)
            zero = zero && (ch == '-' || ch == '0' || ch == '.');
        if (zero)
            text.remove(0, 1);
    }
    return text;
}

QByteArray FormatPDFReal(double x)
{
    // The negated comparison also catches NaN, which a plain "less than" would let through.
    if (!(std::fabs(x) >= 0.0001))
        return "0";
    QByteArray text = FormatFixed(x, 4);
    // Four decimals guarantee a point in the text, so the loop stops there and leaves the zeros of
    // whole numbers alone: 100 goes from "100.0000" to "100." and then to "100".
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text;
}

QByteArray WindowsColorOperands(int32_t color)
{
    // Red is the lowest byte and blue the third; the top byte is ignored. 0x0000FF gives "1.00
    // 0.00 0.00".
    const uint32_t c = uint32_t(color);
    return FormatFixed((c & 0xFF) / 255.0, 2) + ' ' + FormatFixed(((c >> 8) & 0xFF) / 255.0, 2) + ' ' +
           FormatFixed(((c >> 16) & 0xFF) / 255.0, 2);
}

QByteArray PathMoveTo(double x, double y) { return FormatFixed(x, 2) + ' ' + FormatFixed(y, 2) + " m "; }

QByteArray PathLineTo(double x, double y) { return FormatFixed(x, 2) + ' ' + FormatFixed(y, 2) + " l "; }

QByteArray PathCurveTo(double x1, double y1, double x2, double y2, double x3, double y3)
{
    return FormatFixed(x1, 2) + ' ' + FormatFixed(y1, 2) + ' ' + FormatFixed(x2, 2) + ' ' + FormatFixed(y2, 2) +
           ' ' + FormatFixed(x3, 2) + ' ' + FormatFixed(y3, 2) + " c ";
}

QByteArray EllipsePath(double left, double bottom, double right, double top)
{
    // Four quarter curves run counterclockwise from the rightmost point and end where they began.
    const double cx = (left + right) / 2, cy = (bottom + top) / 2;
    const double rx = (right - left) / 2, ry = (top - bottom) / 2;
    const double k = kCurve;
    return PathMoveTo(cx + rx, cy) + PathCurveTo(cx + rx, cy + ry * k, cx + rx * k, cy + ry, cx, cy + ry) +
           PathCurveTo(cx - rx * k, cy + ry, cx - rx, cy + ry * k, cx - rx, cy) +
           PathCurveTo(cx - rx, cy - ry * k, cx - rx * k, cy - ry, cx, cy - ry) +
           PathCurveTo(cx + rx * k, cy - ry, cx + rx, cy - ry * k, cx + rx, cy);
}

QByteArray RoundedRectPath(double left, double bottom, double right, double top, double cornerWidth,
                           double cornerHeight)
{
    // The corner sizes are full widths and heights, so the radii are half of them. They are not
    // limited here: a corner wider than the rectangle would make the straight edges run backwards.
    const double rx = cornerWidth / 2, ry = cornerHeight / 2, k = kCurve;
    return PathMoveTo(left + rx, bottom) + PathLineTo(right - rx, bottom) +
           PathCurveTo(right - rx + rx * k, bottom, right, bottom + ry - ry * k, right, bottom + ry) +
           PathLineTo(right, top - ry) +
           PathCurveTo(right, top - ry + ry * k, right - rx + rx * k, top, right - rx, top) +
           PathLineTo(left + rx, top) +
           PathCurveTo(left + rx - rx * k, top, left, top - ry + ry * k, left, top - ry) +
           PathLineTo(left, bottom + ry) +
           PathCurveTo(left, bottom + ry - ry * k, left + rx - rx * k, bottom, left + rx, bottom);
}

void CalcPositionMatrix(TRectPosition anchor, const TPDFRectRec& box, TPDFMatrixRec& matrix, double width,
                        double height, double angle)
{
    const Anchor a = anchorOf(anchor);
    const double bw = box.Right - box.Left, bh = box.Top - box.Bottom;
    const double t = angle * kPi / 180;
    double fw = 0, fh = 0, s = 1;
    if (!isRotated(t, width, height)) {
        fitPlain(width, height, bw, bh, fw, fh, s);
        matrix = TPDFMatrixRec{};
        // The anchor's share of the free space becomes the offset: 300 wide with a fitted width of
        // 100 and a centred anchor gives 150 - 50 = 100 from the left.
        matrix.e = box.Left + a.px * bw / 100 - a.px * fw / 100;
        matrix.f = box.Bottom + a.py * bh / 100 - a.py * fh / 100;
    } else {
        // Width and height of the upright box around the rotated object: 200 x 100 turned by 90
        // degrees needs 100 x 200.
        const double BW = std::fabs(height * std::sin(t)) + std::fabs(width * std::cos(t));
        const double BH = std::fabs(width * std::sin(t)) + std::fabs(height * std::cos(t));
        fitRotated(BW, BH, bw, bh, fw, fh, s);
        const double cx = box.Left + a.px * bw / 100 - a.px * fw / 100 + fw / 2;
        const double cy = box.Bottom + a.py * bh / 100 - a.py * fh / 100 + fh / 2;
        // Given the size after fitting, because the scale itself is multiplied in below.
        matrix = rotatedAbout(t, cx, cy, width * s, height * s);
    }
    MultiplyMatrix(matrix, scaling(s, s));
}

void CalcFittedTurnMatrix(const TPDFRectRec& box, double angle, TPDFMatrixRec& matrix)
{
    // The box is fitted into itself after the turn: 200 x 100 at 90 degrees needs 100 x 200 and is
    // halved.
    CalcPositionMatrix(recPCenter, box, matrix, box.Right - box.Left, box.Top - box.Bottom, angle);
    // The content is expected in the box's own coordinates, so its lower left corner is first
    // moved to the origin that the placement works from.
    TPDFMatrixRec toOrigin;
    toOrigin.e = -box.Left;
    toOrigin.f = -box.Bottom;
    MultiplyMatrix(matrix, toOrigin);
}

void CalcImagePlacement(TRectPosition anchor, const TPDFRectRec& box, TPDFRectRec& rect, double width,
                        double height, double angle, TPDFMatrixRec& matrix)
{
    const Anchor a = anchorOf(anchor);
    const double bw = box.Right - box.Left, bh = box.Top - box.Bottom;
    const double t = angle * kPi / 180;
    double fw = 0, fh = 0, s = 1, W = 0, H = 0;
    if (!isRotated(t, width, height)) {
        fitPlain(width, height, bw, bh, fw, fh, s);
        matrix = TPDFMatrixRec{};
        matrix.e = box.Left + a.px * bw / 100 - a.px * fw / 100;
        matrix.f = box.Bottom + a.py * bh / 100 - a.py * fh / 100;
        rect = PDFRect(matrix.e, matrix.f, matrix.e + fw, matrix.f + fh);
        W = fw;
        H = fh;
    } else {
        const double BW = std::fabs(height * std::sin(t)) + std::fabs(width * std::cos(t));
        const double BH = std::fabs(width * std::sin(t)) + std::fabs(height * std::cos(t));
        fitRotated(BW, BH, bw, bh, fw, fh, s);
        const double cx = box.Left + a.px * bw / 100 - a.px * fw / 100 + fw / 2;
        const double cy = box.Bottom + a.py * bh / 100 - a.py * fh / 100 + fh / 2;
        W = width * s;
        H = height * s;
        matrix = rotatedAbout(t, cx, cy, W, H);
        // For a rotated image this is the upright box around it, not the image's own outline.
        rect = PDFRect(cx - fw / 2, cy - fh / 2, cx + fw / 2, cy + fh / 2);
    }
    // PDF draws an image in a unit square, so the matrix is scaled by the final width and height
    // instead of the fitting factor.
    MultiplyMatrix(matrix, scaling(W, H));
}

void CalcObjectPlacement(TRectPosition anchor, const TPDFRectRec& box, TPDFRectRec& rect, double width,
                         double height, double scaleX, double scaleY, double offsetX, double offsetY,
                         double angle, TPDFMatrixRec& matrix)
{
    const Anchor a = anchorOf(anchor);
    const double bw = box.Right - box.Left, bh = box.Top - box.Bottom;
    const double t = angle * kPi / 180;
    if (!isRotated(t, width, height)) {
        matrix = TPDFMatrixRec{};
        // Nothing is fitted here: an object larger than the box sticks out, on the sides the
        // anchor chooses. Position and rect come from width and height alone, and scaleX and
        // scaleY enter just the matrix, so width and height must already be the size after
        // scaling.
        matrix.e = box.Left + offsetX + a.px * bw / 100 - a.px * width / 100;
        matrix.f = box.Bottom + offsetY + a.py * bh / 100 - a.py * height / 100;
        rect = PDFRect(matrix.e, matrix.f, matrix.e + width, matrix.f + height);
    } else {
        const double BW = std::fabs(height * std::sin(t)) + std::fabs(width * std::cos(t));
        const double BH = std::fabs(width * std::sin(t)) + std::fabs(height * std::cos(t));
        const double cx = box.Left + offsetX + a.px * bw / 100 - a.px * BW / 100 + BW / 2;
        const double cy = box.Bottom + offsetY + a.py * bh / 100 - a.py * BH / 100 + BH / 2;
        matrix = rotatedAbout(t, cx, cy, width, height);
        rect = PDFRect(cx - BW / 2, cy - BH / 2, cx + BW / 2, cy + BH / 2);
    }
    MultiplyMatrix(matrix, scaling(scaleX, scaleY));
}

QString GetImageFileExtensions()
{
    return imaging::GetImageFileExtensions();
}

} // namespace tessivo::pdf::engine

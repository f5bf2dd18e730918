#pragma once
// Rectangles, matrices and units of PDF user space, the text form of numbers
// and path segments in content streams, and the placement of an object at
// one of nine anchors of a box. Every number written to PDF text goes through
// the one locale-free formatter here: the user's locale never decides the
// decimal separator.

#include "core/graphics/Units.h"
#include "pdf/engine/matrix/PdfMatrix.h"
#include "pdf/engine/objects/PdfObject.h"

#include <QByteArray>

namespace tessivo::pdf::engine {

using tessivo::ConvertUnits;
using tessivo::Tunits;
using tessivo::UnitsToPoints;

enum TRectPosition {
    recPTopLeft,
    recPTopCenter,
    recPTopRight,
    recPCenterLeft,
    recPCenter,
    recPCenterRight,
    recPBottomLeft,
    recPBottomCenter,
    recPBottomRight,
};

TPDFRectRec PDFRect(double left, double bottom, double right, double top);
TPDFPoint PDFPoint(double x, double y);
double PDFRectWidth(const TPDFRectRec& r);
double PDFRectHeight(const TPDFRectRec& r);
void ScalePDFRect(TPDFRectRec& r, const TPDFPoint& scale);
void SwapSingles(double& a, double& b);
void NormalizePDFRect(TPDFRectRec& r);
double SnapTinyToZero(double x);
bool IsPDFRectSet(const TPDFRectRec& r);

// 0 none, 1 90, 2 180, 3 270 degrees; any other code 0.
int PageRotationToDegrees(int code);

// Fixed-point text with the given number of decimals, '.' as separator and no
// grouping, correctly rounded as printf's "%.Nf" in the C locale; a result
// that rounds to zero is written without a sign.
QByteArray FormatFixed(double x, int decimals);
// Up to four decimals, trailing zeros and point removed; |x| < 0.0001 is 0.
QByteArray FormatPDFReal(double x);
// A Windows colour value (0x00BBGGRR) as colour operands "r g b", each 0 to
// 1 with two decimals.
QByteArray WindowsColorOperands(int32_t color);
QByteArray PathMoveTo(double x, double y);
QByteArray PathLineTo(double x, double y);
QByteArray PathCurveTo(double x1, double y1, double x2, double y2, double x3, double y3);
QByteArray EllipsePath(double left, double bottom, double right, double top);
QByteArray RoundedRectPath(double left, double bottom, double right, double top, double cornerWidth,
                           double cornerHeight);

// Fits an object of width x height into box (shrinking, never enlarging)
// at the anchor, rotated by angle degrees; a uniform scale.
void CalcPositionMatrix(TRectPosition anchor, const TPDFRectRec& box, TPDFMatrixRec& matrix, double width,
                        double height, double angle);
// A page's content drawn in box (its own coordinates, from the box's
// lower-left corner on), turned by angle degrees about the box's centre and
// fitted into it: CalcPositionMatrix with the centre as anchor, after the
// move of the box's corner to the origin.
void CalcFittedTurnMatrix(const TPDFRectRec& box, double angle, TPDFMatrixRec& matrix);
// The same for an image drawn as the unit square.
void CalcImagePlacement(TRectPosition anchor, const TPDFRectRec& box, TPDFRectRec& rect, double width,
                        double height, double angle, TPDFMatrixRec& matrix);
// Places an object at its own size with offsets, without fitting.
void CalcObjectPlacement(TRectPosition anchor, const TPDFRectRec& box, TPDFRectRec& rect, double width,
                         double height, double scaleX, double scaleY, double offsetX, double offsetY,
                         double angle, TPDFMatrixRec& matrix);

// The dotted, lower-case extensions opened as image or e-book page sources:
// the installed image readers' extensions, then the fixed list. Built once
// per process.
QString GetImageFileExtensions();

} // namespace tessivo::pdf::engine

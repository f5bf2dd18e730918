/*
 * Composes affine matrices in place and applies them to points; rotation and translation each
 * build a plain matrix and hand it to MultiplyMatrix as the step that acts first.
 */
#include "pdf/engine/matrix/PdfMatrix.h"

#include <cmath>

namespace tessivo::pdf::engine {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

void MultiplyMatrix(TPDFMatrixRec& m, const TPDFMatrixRec& n)
{
    // The copy keeps the old values readable while the fields of m are overwritten.
    const TPDFMatrixRec o = m;
    m.a = n.a * o.a + n.b * o.c;
    m.b = n.a * o.b + n.b * o.d;
    m.c = n.c * o.a + n.d * o.c;
    m.d = n.c * o.b + n.d * o.d;
    m.e = n.e * o.a + n.f * o.c + o.e;
    m.f = n.e * o.b + n.f * o.d + o.f;
}

void RotateMatrix(TPDFMatrixRec& m, double degrees)
{
    const double t = degrees * kPi / 180;
    TPDFMatrixRec r;
    r.a = std::cos(t);
    r.b = std::sin(t);
    r.c = -std::sin(t);
    r.d = std::cos(t);
    MultiplyMatrix(m, r);
}

void TranslateMatrix(TPDFMatrixRec& m, double tx, double ty)
{
    TPDFMatrixRec t;
    t.e = tx;
    t.f = ty;
    // The shift is scaled by m: with a = 2, tx = 10 adds 20 to e.
    MultiplyMatrix(m, t);
}

void TransformPoint(const TPDFPoint& p, const TPDFMatrixRec& m, TPDFPoint& out)
{
    // Copied so that out may be p itself.
    const TPDFPoint in = p;
    out.x = m.a * in.x + m.c * in.y + m.e;
    out.y = m.b * in.x + m.d * in.y + m.f;
}

} // namespace tessivo::pdf::engine

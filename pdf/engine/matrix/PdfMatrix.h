#pragma once
// Matrices and points of PDF user space: the arithmetic that writers and the
// text interpreter share, without anything of the geometry library's
// drawing helpers (which need Qt's graphics module).

namespace tessivo::pdf::engine {

struct TPDFMatrixRec {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

struct TPDFPoint {
    double x = 0;
    double y = 0;
};

// M becomes N x M: N's transformation first, then M's.
void MultiplyMatrix(TPDFMatrixRec& m, const TPDFMatrixRec& n);
void RotateMatrix(TPDFMatrixRec& m, double degrees);
void TranslateMatrix(TPDFMatrixRec& m, double tx, double ty);
void TransformPoint(const TPDFPoint& p, const TPDFMatrixRec& m, TPDFPoint& out);

} // namespace tessivo::pdf::engine

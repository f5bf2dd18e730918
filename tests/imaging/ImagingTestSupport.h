#pragma once
// Helpers of the imaging tests: fixture PDFs made with mutool, renderings by
// our renderer and by poppler's pdftoppm, and image comparison.

#include "imaging/engine_shim/tessivo_pdfengine.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

namespace tessivo::test {

// A one-page PDF from mutool create content; media box, crop box and
// /Rotate set afterwards with mutool run when given. Empty on failure.
struct PageSpec {
    PageSpec(QString n, double w = 595.276, double h = 841.89, double cx0 = 0, double cy0 = 0,
             double cx1 = 0, double cy1 = 0, int rot = 0, QString c = {})
        : name(std::move(n)), mediaW(w), mediaH(h), cropX0(cx0), cropY0(cy0), cropX1(cx1),
          cropY1(cy1), rotate(rot), content(std::move(c))
    {
    }
    QString name;
    double mediaW = 595.276, mediaH = 841.89;
    double cropX0 = 0, cropY0 = 0, cropX1 = 0, cropY1 = 0; // no crop box when all 0
    int rotate = 0;
    QString content; // content stream; a default drawing when empty
};
QString makePdf(const PageSpec& spec);

// Writes a content stream through mutool create (whole-point media box).
QString makePdfFromContent(const QString& name, const QString& content, int width, int height);

// The page's crop box size in points per pdfinfo, width and height swapped for
// /Rotate 90 and 270.
bool popplerPageSize(const QString& file, int page, double& width, double& height,
                     const QString& password = {});

// pdftoppm -cropbox rendering of a page (counted from 1), null on failure.
QImage popplerRender(const QString& file, int page, int dpi, const QString& password = {});

// Our renderer: page counted from 0, white background, annotations drawn.
QImage ourRender(const QString& file, int pageIndex, int dpi, const QString& password = {});

// Round to nearest, ties to even.
int roundHalfEven(double v);

// Mean absolute difference per channel (0 to 255) after scaling b to a's size
// and both down to at most gridWidth cells wide (cell means), so that
// anti-aliasing and one-pixel size differences between engines weigh little.
double imageDifference(const QImage& a, const QImage& b, int gridWidth = 300);

// A PDF file of the given objects, numbered from 1 (object 1 the catalog),
// each the text between "obj" and "endobj", with its cross-reference table.
QByteArray pdfFromObjects(const QList<QByteArray>& objects);

// A fresh file path in the test's temporary folder.
QString tempPath(const QString& name);

// A document opened through the binding from bytes in memory (the engine
// library is loaded first); closed with the object.
struct MemoryDoc {
    QByteArray bytes;
    FPDF_FILEACCESS access{};
    FPDF_DOCUMENT doc = nullptr;

    explicit MemoryDoc(QByteArray pdf, const char* password = "");
    ~MemoryDoc();
    MemoryDoc(const MemoryDoc&) = delete;
    MemoryDoc& operator=(const MemoryDoc&) = delete;
    static int read(void* param, unsigned long pos, unsigned char* buf, unsigned long size);
};

} // namespace tessivo::test

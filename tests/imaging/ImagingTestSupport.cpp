/*
 * Builds small PDFs, renders pages through two engines and scores how far the pictures differ. A
 * fixture starts either as a content stream that mutool turns into a file, or as raw objects
 * assembled in memory, which MemoryDoc can then open without a file. Both render functions return
 * a null QImage on failure, and imageDifference turns that into its worst score, so a failed
 * render cannot pass for a match. The command-line helpers exchange data through files under the
 * test's temporary folder.
 */
#include "ImagingTestSupport.h"

#include "tests/support/TestSupport.h"
#include "imaging/pdfium/PdfiumPageRender.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cmath>
#include <cstring>
#include <vector>

namespace tessivo::test {

// Only builds the path and creates nothing. The same name gives the same path, so callers keep
// their files apart by suffix.
QString tempPath(const QString& name) { return QDir(testTempDir()).filePath(name); }

QByteArray pdfFromObjects(const QList<QByteArray>& objects)
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the byte position of its "N 0 obj" line.
        // The header is 9 bytes long, so object 1 is at offset 9.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The count and /Size are one more than the number of objects, because entry 0 is the head of
    // the free list.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // A cross-reference entry must be exactly 20 bytes, hence the zero padding and the space
    // before the newline: offset 9 becomes "0000000009 00000 n ".
    for (qsizetype off : offsets)
        pdf += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// Relies on the default floating-point rounding mode: 2.5 gives 2 and 3.5 gives 4.
int roundHalfEven(double v) { return int(std::nearbyint(v)); }

static QString defaultContent()
{
    // A red block at the lower left, a blue bar along the top, text: enough
    // to tell orientation, position and scale apart.
    return QStringLiteral("%%Font F1 Helvetica\n"
                          "1 0 0 rg 30 30 120 160 re f\n"
                          "0 0 1 rg 20 %1 200 20 re f\n"
                          "0 g BT /F1 24 Tf 40 300 Td (Tessivo render) Tj ET\n");
}

QString makePdfFromContent(const QString& name, const QString& content, int width, int height)
{
    const QString txt = tempPath(name + ".txt");
    const QString pdf = tempPath(name + ".pdf");
    // QString::arg replaces only numbered markers, so the double percent sign reaches mutool
    // intact as the start of its directive.
    if (!writeFileBytes(txt, QStringLiteral("%%MediaBox 0 0 %1 %2\n").arg(width).arg(height).toUtf8() +
                                 content.toUtf8()))
        return {};
    const ProcessResult r = runProcess("mutool", {"create", "-o", pdf, txt});
    return r.exitCode == 0 && QFile::exists(pdf) ? pdf : QString();
}

QString makePdf(const PageSpec& spec)
{
    QString content = spec.content;
    // The blue bar's lower edge depends on the page height: 841.89 is cut to 841, which puts it at
    // 781.
    if (content.isEmpty())
        content = defaultContent().arg(int(spec.mediaH) - 60);
    const QString base = makePdfFromContent(spec.name + "-base", content, int(spec.mediaW),
                                            int(spec.mediaH));
    if (base.isEmpty())
        return {};
    // mutool create keeps whole points only; exact boxes and /Rotate are set here.
    const QString script = tempPath(spec.name + ".js");
    const QString out = tempPath(spec.name + ".pdf");
    // Ten significant digits keep fractional sizes such as 595.276 exact in the script.
    QString js = QStringLiteral("var doc = new PDFDocument(scriptArgs[0]);\n"
                                "var page = doc.findPage(0);\n"
                                "page.put('MediaBox', [0, 0, %1, %2]);\n")
                     .arg(spec.mediaW, 0, 'g', 10)
                     .arg(spec.mediaH, 0, 'g', 10);
    if (spec.cropX1 != 0 || spec.cropY1 != 0)
        js += QStringLiteral("page.put('CropBox', [%1, %2, %3, %4]);\n")
                  .arg(spec.cropX0, 0, 'g', 10)
                  .arg(spec.cropY0, 0, 'g', 10)
                  .arg(spec.cropX1, 0, 'g', 10)
                  .arg(spec.cropY1, 0, 'g', 10);
    if (spec.rotate != 0)
        js += QStringLiteral("page.put('Rotate', %1);\n").arg(spec.rotate);
    js += "doc.save(scriptArgs[1]);\n";
    if (!writeFileBytes(script, js.toUtf8()))
        return {};
    const ProcessResult r = runProcess("mutool", {"run", script, base, out});
    return r.exitCode == 0 && QFile::exists(out) ? out : QString();
}

bool popplerPageSize(const QString& file, int page, double& width, double& height,
                     const QString& password)
{
    QStringList args{"-box", "-f", QString::number(page), "-l", QString::number(page)};
    // The password is tried as the user password first; a second run as the owner password follows
    // only if that fails and the password is not empty.
    ProcessResult r = runProcess("pdfinfo", QStringList(args) << "-upw" << password << file);
    if (r.exitCode != 0 && !password.isEmpty()) // perhaps the owner password
        r = runProcess("pdfinfo", QStringList(args) << "-opw" << password << file);
    if (r.exitCode != 0)
        return false;
    const QString text = QString::fromUtf8(r.out);
    static const QRegularExpression crop(
        R"(CropBox:\s+(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+))");
    static const QRegularExpression rot(R"(rot:\s+(-?\d+))");
    const auto m = crop.match(text);
    if (!m.hasMatch())
        return false;
    width = m.captured(3).toDouble() - m.captured(1).toDouble();
    height = m.captured(4).toDouble() - m.captured(2).toDouble();
    const auto mr = rot.match(text);
    // Brings negative or large angles into 0 to 359, so -90 becomes 270 and swaps the sides. A
    // missing rot line counts as 0.
    const int rotation = mr.hasMatch() ? ((mr.captured(1).toInt() % 360) + 360) % 360 : 0;
    if (rotation == 90 || rotation == 270)
        std::swap(width, height);
    return true;
}

QImage popplerRender(const QString& file, int page, int dpi, const QString& password)
{
    const QString prefix = tempPath(QStringLiteral("poppler-%1-%2").arg(page).arg(dpi));
    QStringList args{"-cropbox", "-r", QString::number(dpi), "-f", QString::number(page), "-l",
                     QString::number(page), "-png", "-singlefile"};
    ProcessResult r = runProcess("pdftoppm", QStringList(args) << "-upw" << password << file << prefix);
    if (r.exitCode != 0 && !password.isEmpty())
        r = runProcess("pdftoppm", QStringList(args) << "-opw" << password << file << prefix);
    if (r.exitCode != 0)
        return {};
    // With -singlefile, pdftoppm adds only ".png" to the prefix, without a page number. The
    // picture is loaded before its file is removed, and the removal keeps a later call with the
    // same page and dpi from finding an old one.
    QImage image(prefix + ".png");
    QFile::remove(prefix + ".png");
    return image;
}

QImage ourRender(const QString& file, int pageIndex, int dpi, const QString& password)
{
    imaging::TpdfiumPageRender render;
    if (!render.LoadFromFile(file, password))
        return {};
    QImage image;
    if (!render.RenderPageToNewBitmap(pageIndex, image, dpi, 0xFFFFFFFFu, 0x501))
        return {};
    return image;
}

// The mean colour of each cell of a w x h grid over the image. Done here
// rather than with QImage::scaled, whose worker threads a thread checker
// cannot see into.
static std::vector<double> cellMeans(const QImage& image, int w, int h)
{
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    std::vector<double> sums(size_t(w) * h * 3, 0.0), counts(size_t(w) * h, 0.0);
    for (int y = 0; y < img.height(); ++y) {
        // Integer scaling keeps the index below h: with 842 rows and h = 425, the last row, 841,
        // falls in cell 424. The 64-bit product cannot overflow.
        const int cy = int(qint64(y) * h / img.height());
        const auto* px = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const size_t cell = size_t(cy) * w + size_t(qint64(x) * w / img.width());
            sums[3 * cell] += qRed(px[x]);
            sums[3 * cell + 1] += qGreen(px[x]);
            sums[3 * cell + 2] += qBlue(px[x]);
            counts[cell] += 1;
        }
    }
    // A cell without pixels, possible when the image is smaller than the grid, is divided by 1 and
    // stays 0 instead of becoming NaN.
    for (size_t c = 0; c < counts.size(); ++c)
        for (int k = 0; k < 3; ++k)
            sums[3 * c + k] /= std::max(counts[c], 1.0);
    return sums;
}

double imageDifference(const QImage& a, const QImage& b, int gridWidth)
{
    if (a.isNull() || b.isNull())
        return 255;
    const int w = std::max(1, std::min(a.width(), gridWidth));
    // The grid follows a's proportions and is used for both images, so the two vectors have equal
    // length. An image of 595 x 842 with gridWidth 300 gives 300 x 425 cells.
    const int h = std::max(1, int(std::lround(double(a.height()) * w / a.width())));
    const std::vector<double> ma = cellMeans(a, w, h), mb = cellMeans(b, w, h);
    double sum = 0;
    for (size_t i = 0; i < ma.size(); ++i)
        sum += std::abs(ma[i] - mb[i]);
    return sum / double(ma.size());
}

MemoryDoc::MemoryDoc(QByteArray pdf, const char* password) : bytes(std::move(pdf))
{
    imaging::EnsurePdfiumLoaded(false);
    // PDFium keeps using this structure and reads through it until the document is closed, so
    // bytes must stay unchanged while doc is open. It holds the object's own address, which is why
    // copying is deleted.
    access = {static_cast<unsigned long>(bytes.size()), &MemoryDoc::read, this};
    doc = imaging::Pdfium.FPDF_LoadCustomDocument(&access, password);
}

MemoryDoc::~MemoryDoc()
{
    // A failed load leaves doc null. Closing happens here, before the members are destroyed, so
    // bytes and access are still there for PDFium.
    if (doc)
        imaging::Pdfium.FPDF_CloseDocument(doc);
}

int MemoryDoc::read(void* param, unsigned long pos, unsigned char* buf, unsigned long size)
{
    const QByteArray& b = static_cast<MemoryDoc*>(param)->bytes;
    // Checking pos first keeps the subtraction from wrapping, and no sum of pos and size is formed
    // that could overflow. With 100 bytes, a request for 20 at position 90 exceeds the 10 left and
    // returns 0, which signals failure; nothing is copied in part.
    if (pos > static_cast<unsigned long>(b.size()) || size > static_cast<unsigned long>(b.size()) - pos)
        return 0;
    std::memcpy(buf, b.constData() + pos, size);
    return 1;
}

} // namespace tessivo::test

/*
 * Runs command-line tools on test data and brings their results into the Bitmap form the tests
 * compare. For pdfimages the stream is first wrapped in a small PDF, while jbig2dec gets the raw
 * segments as files; tiffcp works the other way and supplies Group 4 data for a given picture.
 * Failures come back as empty results, with the tool's own output in error where the caller asks
 * for it. Intermediate files have fixed names inside the caller's directory or next to its PDF, so
 * parallel runs need separate paths.
 */
#include "JBIG2TestSupport.h"

#include "pdfreader/PdfBuilder.h"
#include "ccitt/CCITTFixtures.h"

#include <QFile>
#include <QImage>

namespace tessivo::test::jbig2 {

QByteArray wrapJBIG2Pdf(const QByteArray& data, const QByteArray& globals, int width, int height,
                        const QByteArray& filterPrefix)
{
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    const QByteArray w = QByteArray::number(width), h = QByteArray::number(height);
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h + "] /Resources << /XObject << /Im1 " +
                 QByteArray::number(kImage) + " 0 R >> >> /Contents 5 0 R >>");
    const QByteArray parms =
        globals.isEmpty() ? QByteArray() : " /DecodeParms << /JBIG2Globals " + QByteArray::number(kGlobals) + " 0 R >>";
    // With a prefix the filters form an array in decoding order, the JBIG2 filter last.
    const QByteArray filter = filterPrefix.isEmpty() ? QByteArray("/JBIG2Decode") : "[" + filterPrefix + " /JBIG2Decode]";
    // Parameters are matched to filters by position, so null stands in for the prefix. It is a
    // single null, so a prefix used together with globals must name exactly one filter.
    const QByteArray parmsArray = filterPrefix.isEmpty() || globals.isEmpty()
                                      ? parms
                                      : " /DecodeParms [null << /JBIG2Globals " + QByteArray::number(kGlobals) +
                                            " 0 R >>]";
    b.stream(kImage,
             "/Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
                 " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter " + filter + parmsArray,
             data);
    // An image fills the unit square; the matrix stretches it over the whole page, one unit per
    // pixel.
    b.stream(5, "", "q " + w + " 0 0 " + h + " 0 0 cm /Im1 Do Q");
    if (!globals.isEmpty())
        b.stream(kGlobals, "", globals);
    // Size is the highest object number plus one: objects 0 to 5, or up to 6 with the globals,
    // which therefore must keep the last number.
    const int size = globals.isEmpty() ? 6 : 7;
    b.classic(b.allInUse(size), "/Size " + QByteArray::number(size) + " /Root 1 0 R");
    return b.bytes();
}

Bitmap pdfimagesPage(const QString& pdfPath, QString* error)
{
    const QString root = pdfPath + "-img";
    const ProcessResult r = runProcess("pdfimages", {"-png", pdfPath, root});
    const QImage png = QImage(root + "-000.png").convertToFormat(QImage::Format_Grayscale8);
    // Removed once loaded, so that a later failing run cannot pick up this picture.
    QFile::remove(root + "-000.png");
    if (r.exitCode != 0 || png.isNull()) {
        if (error)
            *error = QString::fromUtf8(r.err);
        return {};
    }
    Bitmap b(png.width(), png.height());
    for (int y = 0; y < png.height(); ++y)
        for (int x = 0; x < png.width(); ++x)
            b.set(x, y, png.constScanLine(y)[x] < 128);
    return b;
}

bool readPbm(const QString& path, Bitmap& out)
{
    const QByteArray d = readFileBytes(path);
    QList<QByteArray> head;
    qsizetype pos = 0;
    // Collects the magic, width and height. A comment may stand before any of them, and the
    // continue makes the loop skip the white space after it again.
    while (head.size() < 3 && pos < d.size()) {
        while (pos < d.size() && QByteArray(" \t\r\n").contains(d[pos]))
            ++pos;
        if (pos < d.size() && d[pos] == '#') {
            while (pos < d.size() && d[pos] != '\n')
                ++pos;
            continue;
        }
        const qsizetype start = pos;
        while (pos < d.size() && !QByteArray(" \t\r\n").contains(d[pos]))
            ++pos;
        head << d.mid(start, pos - start);
    }
    if (head.size() != 3 || head[0] != "P4")
        return false;
    const int w = head[1].toInt(), h = head[2].toInt();
    // Exactly one white-space byte separates the height from the pixels. Skipping more would eat
    // pixel bytes that happen to look like blanks.
    const QByteArray bits = d.mid(pos + 1);
    // Rows are padded to whole bytes, so a width of 10 takes 2 bytes a row. Trailing data is
    // refused too, and out is left untouched.
    if (w <= 0 || h <= 0 || bits.size() != qsizetype((w + 7) / 8) * h)
        return false;
    out = Bitmap::unpacked(bits, w, h);
    return true;
}

Bitmap jbig2decPage(const QString& dir, const QByteArray& data, const QByteArray& globals, QString* error)
{
    const QString page = dir + "/page.jb2", glob = dir + "/globals.jb2", out = dir + "/jbig2dec.pbm";
    // Without this, the output of an earlier run could be read as the result of this one.
    QFile::remove(out);
    writeFileBytes(page, data);
    QStringList args = {"-e", "-q", "-t", "pbm", "-o", out};
    if (!globals.isEmpty()) {
        writeFileBytes(glob, globals);
        // The globals have to come before the page on the command line, as their segments must be
        // known first.
        args << glob;
    }
    args << page;
    const ProcessResult r = runProcess("jbig2dec", args);
    Bitmap b;
    if (r.exitCode != 0 || !readPbm(out, b)) {
        if (error)
            *error = QString::fromUtf8(r.err + r.out);
        return {};
    }
    return b;
}

QByteArray tiffcpG4(const Bitmap& b, const QString& dir)
{
    fax::Bitmap fb;
    fb.Width = b.W;
    fb.Height = b.H;
    fb.Bits = b.packed();
    const QString in = dir + "/mmr-in.tif", out = dir + "/mmr-g4.tif";
    QFile::remove(out);
    if (!fax::writeMinIsWhiteTiff(in, fb))
        return {};
    if (runProcess("tiffcp", {"-c", "g4", in, out}).exitCode != 0)
        return {};
    fax::Strip s;
    // The strip is accepted only if it is really Group 4, since its bytes are used as bare T.6
    // data.
    if (!fax::readStrip(out, s) || s.Compression != 4 /* COMPRESSION_CCITTFAX4 */)
        return {};
    return s.Data;
}

int64_t differing(const Bitmap& a, const Bitmap& b)
{
    // The loop below indexes both pixel arrays alike, which needs equal dimensions; -1 also keeps
    // a size mismatch apart from a count of 0.
    if (a.W != b.W || a.H != b.H)
        return -1;
    int64_t n = 0;
    for (size_t i = 0; i < a.Px.size(); ++i)
        n += a.Px[i] != b.Px[i];
    return n;
}

} // namespace tessivo::test::jbig2

// Decodes every fax-coded image of the PDF files given and prints the time
// beside `mutool show -b FILE N1 N2 ...` on the same objects in the same run.
//
//   bench_ccitt --make DIR [TEXTFILE]
//       writes DIR/text.pdf (20 letter pages of dense text, Helvetica 9 pt),
//       renders each page at 600 dpi with pdftoppm -mono and codes the pages
//       with libtiff's encoder into DIR/g4.pdf (T.6) and DIR/g3-2d.pdf (T.4
//       two-dimensional, K 4, EOL codes), one image per page.
//   bench_ccitt [--repeat N] FILE...

#include "BenchSupport.h"
#include "pdf/reader/ccitt/CCITTFaxDecode.h"
#include "pdf/reader/ccitt/CCITTStream.h"
#include "pdf/reader/parser/PdfFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace tessivo::pdf;
using namespace tessivo::bench;

namespace {

// One strip coded by libtiff (min-is-white, so the PBM's 1 bits are black).
QByteArray codeStrip(const MonoPage& page, bool g4, const QString& tmp)
{
    // libtiff is used through a temporary file: the page is written as a TIFF, then opened again
    // to take out the coded bytes. An empty result means that the file could not be opened or has
    // no strip sizes.
    TIFF* t = TIFFOpen(tmp.toLocal8Bit().constData(), "w");
    if (!t)
        return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
    // All rows go into one strip, so strip 0 is the whole page and can serve as a single PDF
    // stream.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(page.height));
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(g4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3));
    // This tag belongs to the fax codec, so libtiff accepts it only once the compression has been
    // set.
    if (!g4)
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, uint32_t(GROUP3OPT_2DENCODING));
    // Rows are padded to whole bytes: 5,100 pixels take 638 bytes, with four bits unused.
    const int rb = (page.width + 7) / 8;
    QByteArray row(rb, '\0');
    for (int y = 0; y < page.height; ++y) {
        // TIFFWriteScanline wants a writable buffer, so each row is copied out of the page, which
        // is used again for the second file.
        std::memcpy(row.data(), page.bits.constData() + qsizetype(y) * rb, size_t(rb));
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    }
    // Closing writes out the strip and the directory, without which the file could not be read
    // back.
    TIFFClose(t);
    t = TIFFOpen(tmp.toLocal8Bit().constData(), "r");
    if (!t)
        return {};
    // The array belongs to libtiff: it must not be freed, nor used after TIFFClose.
    uint64_t* counts = nullptr;
    QByteArray strip;
    if (TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
        strip.resize(qsizetype(counts[0]));
        // The raw read returns the fax codes as they are stored, without decoding them.
        TIFFReadRawStrip(t, 0, strip.data(), tmsize_t(counts[0]));
    }
    TIFFClose(t);
    QFile::remove(tmp);
    return strip;
}

int make(const QString& dir, const QString& textFile)
{
    QDir().mkpath(dir);
    const QString text = dir + "/text.pdf";
    QFile tf(text);
    if (!tf.open(QIODevice::WriteOnly) || tf.write(textPdf(textFile, 20)) < 0)
        return 1;
    // Closed so that the whole file is on disk before another program renders it.
    tf.close();
    std::vector<MonoPage> pages;
    for (int p = 1; p <= 20; ++p) {
        MonoPage pg;
        if (!renderMonoPage(text, p, dir + QStringLiteral("/page-%1").arg(p), pg))
            return 1;
        pages.push_back(pg);
    }
    // Both files are coded from the same rendered pages, so they differ in the coding and not in
    // the pictures.
    for (const bool g4 : {true, false}) {
        PdfWriter w;
        // Each page names its parent, but the parent's /Kids are known only at the end; the number
        // is reserved here and the object filled in after the loop.
        const int pagesObj = w.reserve();
        QByteArray kids;
        long long coded = 0;
        for (const MonoPage& pg : pages) {
            const QByteArray strip = codeStrip(pg, g4, dir + "/strip.tif");
            coded += strip.size();
            const QByteArray wd = QByteArray::number(pg.width), ht = QByteArray::number(pg.height);
            // A negative K means purely two-dimensional coding, a positive one rows of both kinds.
            // BlackIs1 stays at its default of false, so black decodes to 0 bits, which DeviceGray
            // shows as black.
            const QByteArray parms = g4 ? "<< /K -1 /Columns " + wd + " /Rows " + ht + " >>"
                                        : "<< /K 4 /EndOfLine true /Columns " + wd + " /Rows " + ht + " >>";
            const int img = w.addStream("/Type /XObject /Subtype /Image /Width " + wd + " /Height " + ht +
                                            " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode "
                                            "/DecodeParms " + parms,
                                        strip);
            // An image fills the unit square, so the matrix stretches it over the 612 x 792 page.
            const int c = w.addStream("", "q 612 0 0 792 0 0 cm /Im1 Do Q");
            const int page = w.add("<< /Type /Page /Parent " + QByteArray::number(pagesObj) +
                                   " 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 " +
                                   QByteArray::number(img) + " 0 R >> >> /Contents " + QByteArray::number(c) +
                                   " 0 R >>");
            kids += QByteArray::number(page) + " 0 R ";
        }
        w.set(pagesObj, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>");
        const int root = w.add("<< /Type /Catalog /Pages " + QByteArray::number(pagesObj) + " 0 R >>");
        QFile out(dir + (g4 ? "/g4.pdf" : "/g3-2d.pdf"));
        if (!out.open(QIODevice::WriteOnly) || out.write(w.finish(root)) < 0)
            return 1;
        std::printf("%s: %zu pages of %dx%d, %lld bytes of coded data\n", qPrintable(out.fileName()), pages.size(),
                    pages[0].width, pages[0].height, coded);
    }
    return 0;
}

// The number is the PDF object's, by which mutool is asked for the same image; the data is still
// fax-coded.
struct Image {
    int number;
    TBigByteArray data;
    TCCITTParams params;
};

// The fax-coded image objects of a file with their data and parameters.
std::vector<Image> images(const QString& path)
{
    std::vector<Image> out;
    TPDFFile f;
    // A file that cannot be opened gives an empty list, which main reports as having no fax-coded
    // images.
    if (f.Open(path) != TPDFOpenStatus::Ok)
        return out;
    TPDFStruct& d = f.Document();
    // Object 0 is the head of the free list and never a stream, so the search starts at 1.
    for (size_t n = 1; n < d.Xref.size(); ++n) {
        Image im{int(n), {}, {}};
        // Any status but Ok skips the object, so other kinds of object are passed over in silence.
        if (ReadCCITTStreamData(d, int32_t(n), im.data, im.params) == TCCITTStreamStatus::Ok)
            out.push_back(std::move(im));
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args[0] == "--make")
        return make(args[1], args.value(2, "/usr/share/common-licenses/GPL-3"));
    const int repeat = tessivo::bench::takeRepeat(args);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: bench_ccitt --make DIR [TEXTFILE] | [--repeat N] FILE...\n");
        return 2;
    }
    for (const QString& path : args) {
        // This first pass is not timed. It finds the object numbers for mutool and stops early
        // when there is nothing to decode.
        const std::vector<Image> list = images(path);
        if (list.empty()) {
            std::fprintf(stderr, "%s: no fax-coded images\n", qPrintable(path));
            return 1;
        }
        QStringList numbers;
        for (const Image& im : list)
            numbers << QString::number(im.number);
        double ours = 0, theirs = 0;
        long long rows = 0, damaged = 0, bytes = 0;
        for (int r = 0; r < repeat; ++r) {
            QElapsedTimer t;
            t.start();
            // The counts start again in each round, so those printed are of one round, while the
            // times add up over all of them.
            rows = damaged = bytes = 0;
            // Opening the file and reading the objects count, as they do for mutool.
            const std::vector<Image> timed = images(path);
            for (const Image& im : timed) {
                // The decoder works in place: it gets a copy of the coded bytes, and the size
                // added below is that of the decoded data.
                TBigByteArray data = im.data;
                TCCITTDecodeReport report;
                const TCCITTParams& p = im.params;
                CCITTFaxDecodeData(data, p.K, p.EndOfLine, p.BlackIs1, p.EndOfBlock, p.Rows, p.Columns,
                                   p.EncodedByteAlign, &report);
                rows += report.Rows;
                damaged += report.DamagedRows;
                bytes += data.size();
            }
            ours += double(t.nsecsElapsed()) / 1e6;

            QProcess mutool;
            // The output is dropped without passing through this process, so reading it adds
            // nothing to mutool's time.
            mutool.setStandardOutputFile(QProcess::nullDevice());
            // The time runs from before the start of the process to its end, so starting mutool
            // counts too.
            t.restart();
            mutool.start("mutool", QStringList{"show", "-b", path} + numbers);
            mutool.waitForFinished(-1);
            theirs += double(t.nsecsElapsed()) / 1e6;
            if (mutool.exitCode() != 0) {
                std::fprintf(stderr, "mutool failed on %s\n", qPrintable(path));
                return 1;
            }
        }
        std::printf("%s: %zu images, %lld rows (%lld damaged), %lld bytes decoded\n", qPrintable(path), list.size(),
                    rows, damaged, bytes);
        // Both sums are in milliseconds: rounds of 10, 12 and 14 ms print as 12.0.
        std::printf("  tessivo decode: %.1f ms   mutool show -b: %.1f ms   (mean of %d)\n", ours / repeat,
                    theirs / repeat, repeat);
    }
    return 0;
}

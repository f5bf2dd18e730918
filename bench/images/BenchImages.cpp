// The fax encoder and the TIFF-to-PDF road, each beside the tool that does
// the same work, in the same run.
//
//   bench_images --make DIR [TEXTFILE]
//       writes DIR/text.pdf (20 letter pages of dense text, Helvetica 9 pt),
//       renders each page at 600 dpi with pdftoppm -mono into DIR/pages.tif
//       (20 uncompressed 1-bit pages, min-is-white, one strip each) and codes
//       them five times over with tiffcp -c g4 into DIR/g4-100.tif (100
//       pages).
//   bench_images [--repeat N] DIR
//       1. every page of pages.tif read with libtiff and coded T.6 by
//          EncodeBitmapCCITT into one file, beside tiffcp -c g4 pages.tif;
//          both codings are compared strip by strip;
//       2. g4-100.tif written as a PDF of one page per frame, in process
//          as tessivo-probe images2pdf does it (image documents, image
//          XObjects, the new-document writer's output put in place), beside
//          tiff2pdf as a process; the probe itself (same build) is timed
//          too, and tiff2pdf once more with its output flushed to disk, as
//          ours is before it takes its name. Every output is checked to hold
//          100 CCITT images (pdfimages -list).
//   Times are the mean of N runs (default 3); ours in process from opening
//   the file to the output in place, the tools' as processes.

#include "BenchSupport.h"
#include "pdf/engine/geometry/PdfGeometry.h"
#include "pdf/engine/images/CCITTCompress.h"
#include "pdf/engine/images/ImageXObject.h"
#include "pdf/engine/newdoc/NewPDFDocument.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <tiffio.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <functional>
#include <vector>

using namespace tessivo::pdf::engine;
using tessivo::bench::escapePdfText;
using tessivo::bench::MonoPage;
using tessivo::bench::renderMonoPage;

namespace {

// Objects from 1 in order, a classic table; object 1 the catalog, 2 the pages.
QByteArray textPdf(const QString& textFile, int pages)
{
    QFile f(textFile);
    QList<QByteArray> lines;
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& l : f.readAll().split('\n'))
            if (!l.trimmed().isEmpty())
                lines << l;
    if (lines.isEmpty())
        lines << "The quick brown fox jumps over the lazy dog. 0123456789 THE QUICK BROWN FOX";
    QByteArray out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<qsizetype> offsets;
    auto add = [&](const QByteArray& body) {
        offsets.push_back(out.size());
        out += QByteArray::number(qsizetype(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
        return int(offsets.size());
    };
    QByteArray kids;
    std::vector<QByteArray> bodies;
    const int firstPage = 4;
    for (int p = 0; p < pages; ++p)
        kids += QByteArray::number(firstPage + 2 * p) + " 0 R ";
    add("<< /Type /Catalog /Pages 2 0 R >>");
    add("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    int line = 0;
    for (int p = 0; p < pages; ++p) {
        add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
            QByteArray::number(firstPage + 2 * p + 1) + " 0 R >>");
        QByteArray content = "BT /F1 9 Tf 11 TL 54 750 Td\n";
        for (int l = 0; l < 64; ++l)
            content += "(" + escapePdfText(lines[line++ % lines.size()].left(110)) + ") '\n";
        content += "ET";
        add("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    const qsizetype at = out.size();
    out += "xref\n0 " + QByteArray::number(qsizetype(offsets.size()) + 1) + "\n0000000000 65535 f\r\n";
    for (qsizetype o : offsets)
        out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n\r\n";
    out += "trailer\n<< /Size " + QByteArray::number(qsizetype(offsets.size()) + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(at) + "\n%%EOF\n";
    return out;
}

bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

int make(const QString& dir, const QString& textFile)
{
    QDir().mkpath(dir);
    const QString text = dir + "/text.pdf";
    QFile tf(text);
    if (!tf.open(QIODevice::WriteOnly) || tf.write(textPdf(textFile, 20)) < 0)
        return 1;
    tf.close();
    TIFF* t = TIFFOpen(QFile::encodeName(dir + "/pages.tif").constData(), "w");
    if (!t)
        return 1;
    for (int p = 1; p <= 20; ++p) {
        MonoPage page;
        if (!renderMonoPage(text, p, dir + QStringLiteral("/page"), page))
            return 1;
        const int w = page.width, h = page.height, rb = (w + 7) / 8;
        const QByteArray& bits = page.bits; // 1 is black, as min-is-white stores it
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
        TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        for (int y = 0; y < h; ++y)
            TIFFWriteScanline(t, const_cast<char*>(bits.constData() + qsizetype(y) * rb), uint32_t(y), 0);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    const QString pages = dir + "/pages.tif";
    // One strip a page, as fax programs write their pages.
    if (!run("tiffcp", {"-c", "g4", "-r", "100000", pages, pages, pages, pages, pages, dir + "/g4-100.tif"}))
        return 1;
    std::printf("made %s/text.pdf, pages.tif (20 pages) and g4-100.tif (100 pages)\n", qPrintable(dir));
    return 0;
}

// The pages of a 1-bit TIFF as pictures (1 white), as libtiff reads them.
std::vector<QImage> readPages(const QString& file)
{
    std::vector<QImage> pages;
    TIFF* t = TIFFOpen(QFile::encodeName(file).constData(), "r");
    if (!t)
        return pages;
    do {
        uint32_t w = 0, h = 0;
        uint16_t photometric = PHOTOMETRIC_MINISWHITE;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &photometric);
        QImage page(int(w), int(h), QImage::Format_Mono);
        // min-is-white: 0 white.
        page.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        for (uint32_t y = 0; y < h; ++y)
            TIFFReadScanline(t, page.scanLine(int(y)), y, 0);
        if (photometric == PHOTOMETRIC_MINISBLACK)
            page.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        pages.push_back(page);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

std::vector<QByteArray> strips(const QString& file)
{
    std::vector<QByteArray> all;
    TIFF* t = TIFFOpen(QFile::encodeName(file).constData(), "r");
    if (!t)
        return all;
    do {
        uint64_t* counts = nullptr;
        QByteArray strip;
        if (TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts) {
            strip.resize(qsizetype(counts[0]));
            TIFFReadRawStrip(t, 0, strip.data(), tmsize_t(counts[0]));
        }
        all.push_back(strip);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return all;
}

double meanMs(int repeat, const std::function<bool()>& work)
{
    double total = 0;
    for (int i = 0; i < repeat; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!work())
            return -1;
        total += double(timer.nsecsElapsed()) / 1e6;
    }
    return total / repeat;
}

bool writeOwnObject(TNewPDFDocument& w, int32_t number, const QByteArray& text)
{
    auto o = tessivo::pdf::engine::TPDFObject::CreateFromText(text);
    const int64_t at = o->WriteTo(w.Output, nullptr, nullptr, number, false);
    return at >= 0 && w.Xref->AddEntry(number, 0, xtInUse, at) >= 0;
}

// One page a frame, each drawing its image at the frame's pixel size.
bool imagesToPdf(const QString& file, const QString& out)
{
    TDocOpenParams params;
    params.NoPrompt = 1;
    std::unique_ptr<TCustomDocument> document = CreateDocumentForFile(file, params);
    auto* images = dynamic_cast<TImageDocument*>(document.get());
    TNewPDFDocument w;
    if (!images || !w.BeginFile(out, 17, false))
        return false;
    auto num = [](int64_t v) { return QByteArray::number(qlonglong(v)); };
    QByteArray kids;
    for (int32_t frame = 0; frame < images->GetPageCount(); ++frame) {
        int32_t number = w.LastNumber + 1, height = 0, width = 0;
        if (!WriteImageXObject(images, number, w.Xref.get(), w.Output, nullptr, frame, height, width))
            return false;
        const int32_t image = number - 1, content = number, page = number + 1;
        if (!WriteTextStreamObject(FormatPDFReal(width) + " 0 0 " + FormatPDFReal(height) + " 0 0 cm /img Do", false,
                                   content, w.Output, {}, nullptr, w.Xref.get(), 0) ||
            !writeOwnObject(w, page, "<</Type/Page/Parent 2 0 R/Resources<</XObject<</img " + num(image) +
                                         " 0 R>>>>/MediaBox[0 0 " + FormatPDFReal(width) + ' ' + FormatPDFReal(height) +
                                         "]/Contents " + num(content) + " 0 R>>"))
            return false;
        w.LastNumber = page;
        kids += num(page) + " 0 R ";
        ++w.PageCount;
    }
    if (!writeOwnObject(w, 2, "<</Type/Pages/Kids[" + kids.trimmed() + "]/Count " + num(w.PageCount) + ">>") ||
        !writeOwnObject(w, 1, "<</Type/Catalog/Pages 2 0 R>>") ||
        !writeOwnObject(w, 3, "<</Producer(bench_images)>>"))
        return false;
    const int64_t xrefAt = w.Output->pos();
    const QByteArray tail = "startxref\r\n" + num(xrefAt) + "\r\n%%EOF\r\n";
    return w.Xref->WriteNewXref(tessivo::pdf::TTrailer{}, false, 3, 0, 1, w.Output) &&
           w.Output->write(tail) == tail.size() && w.CommitOutput();
}

int imagesIn(const QString& pdf)
{
    QByteArray out;
    if (!run("pdfimages", {"-list", pdf}, &out))
        return -1;
    return int(out.count(" ccitt "));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == "--make")
        return args.size() >= 2 ? make(args[1], args.value(2, "/usr/share/common-licenses/GPL-3")) : 2;
    int repeat = 3;
    if (args.value(0) == "--repeat") {
        repeat = std::max(1, args.value(1).toInt());
        args = args.mid(2);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_images --make DIR [TEXTFILE] | bench_images [--repeat N] DIR\n");
        return 2;
    }
    const QString dir = args[0];
    const QString pages = dir + "/pages.tif", g4 = dir + "/g4-100.tif";
    const QString probe =
        QDir(app.applicationDirPath()).absoluteFilePath("../../tests/tools/probe/tessivo-probe");
    if (!QFile::exists(pages) || !QFile::exists(g4) || !QFile::exists(probe)) {
        std::fprintf(stderr, "missing %s, %s or the probe %s\n", qPrintable(pages), qPrintable(g4), qPrintable(probe));
        return 2;
    }

    // 1. Coding dense pages.
    const QString ours = dir + "/ours.g4", theirs = dir + "/tiffcp.tif";
    std::vector<QByteArray> coded;
    int pageCount = 0;
    qint64 pixels = 0;
    const double encode = meanMs(repeat, [&] {
        const std::vector<QImage> all = readPages(pages);
        QFile out(ours);
        if (all.empty() || !out.open(QIODevice::WriteOnly))
            return false;
        coded.clear();
        pageCount = int(all.size());
        pixels = 0;
        for (const QImage& page : all) {
            QBuffer strip;
            strip.open(QIODevice::WriteOnly);
            EncodeBitmapCCITT(page, &strip, 2, false);
            if (out.write(strip.data()) != strip.data().size())
                return false;
            coded.push_back(strip.data());
            pixels += qint64(page.width()) * page.height();
        }
        return out.flush();
    });
    const double tiffcp = meanMs(repeat, [&] { return run("tiffcp", {"-c", "g4", "-r", "100000", pages, theirs}); });
    const std::vector<QByteArray> reference = strips(theirs);
    int same = 0;
    for (size_t i = 0; i < reference.size() && i < coded.size(); ++i)
        same += coded[i] == reference[i];
    std::printf("coding %d pages of %.1f Mpixel at 600 dpi (T.6):\n", pageCount, double(pixels) / pageCount / 1e6);
    std::printf("  tessivo  %8.1f ms  (read with libtiff, coded, written)\n", encode);
    std::printf("  tiffcp   %8.1f ms  (tiffcp -c g4)\n", tiffcp);
    std::printf("  ratio    %8.2f      strips equal to tiffcp's: %d of %d\n", encode / tiffcp, same,
                int(reference.size()));

    // 2. A 100-page G4 TIFF to PDF.
    const QString ourPdf = dir + "/ours.pdf", probePdf = dir + "/probe.pdf", theirPdf = dir + "/tiff2pdf.pdf";
    const double inProcess = meanMs(repeat, [&] { return imagesToPdf(g4, ourPdf); });
    const double images2pdf = meanMs(repeat, [&] {
        QFile::remove(probePdf);
        return run(probe, {"images2pdf", probePdf, g4});
    });
    const double tiff2pdf = meanMs(repeat, [&] { return run("tiff2pdf", {"-o", theirPdf, g4}); });
    // Our output reaches the disk before it takes its name; tiff2pdf's
    // stays in the page cache. The same run with its file flushed as well:
    const double tiff2pdfSynced = meanMs(repeat, [&] {
        if (!run("tiff2pdf", {"-o", theirPdf, g4}))
            return false;
        const int fd = ::open(QFile::encodeName(theirPdf).constData(), O_RDONLY);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        return synced;
    });
    std::printf("writing a 100-page G4 TIFF as PDF:\n");
    std::printf("  tessivo  %8.1f ms  (in process), %lld bytes, %d CCITT images\n", inProcess, QFile(ourPdf).size(),
                imagesIn(ourPdf));
    std::printf("  probe    %8.1f ms  (tessivo-probe images2pdf as a process), %d CCITT images\n", images2pdf,
                imagesIn(probePdf));
    std::printf("  tiff2pdf %8.1f ms  (tiff2pdf -o), %lld bytes, %d CCITT images\n", tiff2pdf, QFile(theirPdf).size(),
                imagesIn(theirPdf));
    std::printf("  tiff2pdf %8.1f ms  (tiff2pdf -o, then its output flushed to disk)\n", tiff2pdfSynced);
    std::printf("  ratio    %8.2f in process, %.2f process to process; %.2f and %.2f against the flushed run\n",
                inProcess / tiff2pdf, images2pdf / tiff2pdf, inProcess / tiff2pdfSynced, images2pdf / tiff2pdfSynced);
    return 0;
}

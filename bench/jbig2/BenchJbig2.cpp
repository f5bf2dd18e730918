// Decodes every JBIG2 image of the PDF files given and prints the time
// beside jbig2dec -e (one process per image, on the raw segments) and
// pdfimages -png (the whole file) in the same run.
//
//   bench_jbig2 --make DIR [PAGES] [TEXTFILE]
//       writes DIR/text.pdf (letter pages of dense text, Helvetica 9 pt),
//       renders each page at 600 dpi with pdftoppm -mono (5100 x 6600) and
//       codes it with the test encoder as one immediate generic region
//       (template 0, typical prediction) into DIR/generic.pdf, one image
//       per page, and DIR/page-N.jb2 (the same segments, for jbig2dec).
//   bench_jbig2 [--repeat N] [--ours-only] DIR

#include "BenchSupport.h"
#include "jbig2/JBIG2TestEncoder.h"

#include "imaging/jbig2/JBIG2Decode.h"
#include "imaging/jbig2/JBIG2StreamData.h"
#include "pdf/reader/parser/PdfFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tessivo::pdf;
using namespace tessivo::imaging;
using namespace tessivo::bench;
namespace enc = tessivo::test::jbig2;

namespace {

// The raw page-N.jb2 files and the images inside generic.pdf come from the same bytes, so each
// decoder that main times works on identical coded data. The first failure returns 1 and leaves
// the files written so far in dir.
int make(const QString& dir, int pages, const QString& textFile)
{
    QDir().mkpath(dir);
    const QString text = dir + "/text.pdf";
    QFile tf(text);
    if (!tf.open(QIODevice::WriteOnly) || tf.write(textPdf(textFile, pages)) < 0)
        return 1;
    tf.close();
    PdfWriter w;
    // Each page names its parent by object number before the list of kids is complete, so the
    // number is taken now and the object's content set after the loop.
    const int pagesObj = w.reserve();
    QByteArray kids;
    long long coded = 0;
    for (int p = 1; p <= pages; ++p) {
        MonoPage rendered;
        if (!renderMonoPage(text, p, dir + QStringLiteral("/render-%1").arg(p), rendered))
            return 1;
        const enc::Bitmap page = enc::Bitmap::unpacked(rendered.bits, rendered.width, rendered.height);
        // Segment 0, type 48, is the page information and segment 1, type 38, the immediate
        // generic region. No file header or end-of-page segment is added: a PDF image stream holds
        // bare segments, and jbig2dec needs -e to read them in that form.
        const QByteArray stream =
            enc::segment(0, 48, {}, 1, enc::pageInfo(uint32_t(page.W), uint32_t(page.H))) +
            enc::segment(1, 38, {}, 1, enc::genericRegionData(page, 0, 0, enc::OpOr, 0, true));
        coded += stream.size();
        QFile raw(dir + QStringLiteral("/page-%1.jb2").arg(p));
        if (!raw.open(QIODevice::WriteOnly) || raw.write(stream) < 0)
            return 1;
        const QByteArray wd = QByteArray::number(page.W), ht = QByteArray::number(page.H);
        const int img = w.addStream("/Type /XObject /Subtype /Image /Width " + wd + " /Height " + ht +
                                        " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /JBIG2Decode",
                                    stream);
        // An image is drawn in a unit square, so the matrix stretches it over the whole letter
        // page: 612 / 72 x 600 dpi gives the 5100 pixels of its width, 792 / 72 x 600 the 6600 of
        // its height.
        const int c = w.addStream("", "q 612 0 0 792 0 0 cm /Im1 Do Q");
        const int pg = w.add("<< /Type /Page /Parent " + QByteArray::number(pagesObj) +
                             " 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 " + QByteArray::number(img) +
                             " 0 R >> >> /Contents " + QByteArray::number(c) + " 0 R >>");
        kids += QByteArray::number(pg) + " 0 R ";
        std::printf("page %d: %d x %d, %lld bytes coded\n", p, page.W, page.H, (long long)stream.size());
        std::fflush(stdout);
    }
    // /Count can be pages itself, since a page that failed has already returned and each one that
    // passed added one entry to kids.
    w.set(pagesObj, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    const int root = w.add("<< /Type /Catalog /Pages " + QByteArray::number(pagesObj) + " 0 R >>");
    QFile out(dir + "/generic.pdf");
    if (!out.open(QIODevice::WriteOnly) || out.write(w.finish(root)) < 0)
        return 1;
    std::printf("%s: %d pages, %lld bytes of JBIG2 data\n", qPrintable(out.fileName()), pages, coded);
    return 0;
}

// Milliseconds from before the start of the process to its end, so the cost of launching it is
// included. Output goes to the null device, and the wait has no time limit. An exit code means
// something only after a normal exit, hence both tests in ok.
double runTool(const QString& program, const QStringList& args, bool& ok)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    p.waitForFinished(-1);
    ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args[0] == "--make")
        return make(args[1], args.value(2, "5").toInt(), args.value(3, "/usr/share/common-licenses/GPL-3"));
    int repeat = 1;
    bool oursOnly = false;
    // Options have to come before DIR. An unknown one ends the loop and, with DIR after it, leaves
    // two arguments, which the size check below answers with the usage line.
    while (!args.isEmpty() && args[0].startsWith("--")) {
        if (args[0] == "--repeat" && args.size() >= 2) {
            // toInt gives 0 for text that is no number; raising it to 1 keeps at least one round
            // and a nonzero divisor for the means.
            repeat = std::max(1, args[1].toInt());
            args = args.mid(2);
        } else if (args[0] == "--ours-only") {
            oursOnly = true;
            args = args.mid(1);
        } else {
            break;
        }
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_jbig2 --make DIR [PAGES] [TEXTFILE] | [--repeat N] [--ours-only] DIR\n");
        return 2;
    }
    const QString dir = args[0], pdf = dir + "/generic.pdf";
    double ours = 0, jd = 0, pi = 0;
    long long pixels = 0;
    int images = 0;
    for (int r = 0; r < repeat; ++r) {
        QElapsedTimer t;
        // Opening and parsing the PDF count as part of our time, as they do for pdfimages, but no
        // process start does.
        t.start();
        TPDFFile f;
        if (f.Open(pdf) != TPDFOpenStatus::Ok) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(pdf));
            return 1;
        }
        // Reset in each round, so the totals printed describe one round while the times add up
        // over all of them.
        pixels = 0;
        images = 0;
        // Object 0 heads the free list and is never an image. The walk goes by object number, not
        // by page, and passes over objects that yield no JBIG2 data, such as page dictionaries and
        // content streams.
        for (size_t n = 1; n < f.Document().Xref.size(); ++n) {
            TBigByteArray data, globals;
            if (ReadJBIG2StreamData(f.Document(), int32_t(n), data, globals) != TImageStreamStatus::Ok)
                continue;
            TJBIG2DecodeReport rep;
            // A partly decoded image ends the run, since its shorter time would not be comparable.
            if (!JBIG2DecodeData(data, globals, &rep) || rep.Partial) {
                std::fprintf(stderr, "object %zu does not decode whole\n", n);
                return 1;
            }
            pixels += int64_t(rep.Width) * rep.Height;
            ++images;
        }
        ours += double(t.nsecsElapsed()) / 1e6;
        if (oursOnly)
            continue;
        // Relies on make having stored one image per page: the number of images found is also the
        // number of the last page-N.jb2.
        for (int p = 1; p <= images; ++p) {
            bool ok = false;
            jd += runTool("jbig2dec", {"-e", "-t", "pbm", "-o", "/dev/null", dir + QStringLiteral("/page-%1.jb2").arg(p)},
                          ok);
            if (!ok) {
                std::fprintf(stderr, "jbig2dec failed on page %d\n", p);
                return 1;
            }
        }
        bool ok = false;
        // This time includes coding the PNG files and writing them to dir, where the next round
        // overwrites them.
        pi += runTool("pdfimages", {"-png", pdf, dir + "/pdfimages"}, ok);
        if (!ok) {
            std::fprintf(stderr, "pdfimages failed\n");
            return 1;
        }
    }
    std::printf("%s: %d images, %.1f Mpixels decoded\n", qPrintable(pdf), images, double(pixels) / 1e6);
    std::printf("  tessivo decode: %.1f ms", ours / repeat);
    // With --ours-only the other sums stay 0, so the comparison is left out. The ratio can use the
    // sums directly because both cover the same number of rounds.
    if (!oursOnly)
        std::printf("   jbig2dec -e: %.1f ms   pdfimages -png: %.1f ms   (ours / jbig2dec: %.2f)", jd / repeat,
                    pi / repeat, ours / jd);
    std::printf("   (mean of %d)\n", repeat);
    return 0;
}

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
namespace enc = tessivo::test::jbig2;

namespace {

QByteArray escapeText(const QByteArray& s)
{
    QByteArray out;
    for (char c : s) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += (uchar(c) < 32 || uchar(c) > 126) ? ' ' : c;
    }
    return out;
}

// Objects written in order from 1, then a classic table.
class Writer {
public:
    int add(const QByteArray& body)
    {
        offsets_.push_back(int(out_.size()));
        const int n = int(offsets_.size());
        out_ += QByteArray::number(n) + " 0 obj\n" + body + "\nendobj\n";
        return n;
    }
    int addStream(const QByteArray& dictInside, const QByteArray& data)
    {
        return add("<<" + dictInside + " /Length " + QByteArray::number(data.size()) + ">>\nstream\n" + data +
                   "\nendstream");
    }
    int reserve()
    {
        offsets_.push_back(-1);
        return int(offsets_.size());
    }
    void set(int n, const QByteArray& body)
    {
        offsets_[size_t(n - 1)] = int(out_.size());
        out_ += QByteArray::number(n) + " 0 obj\n" + body + "\nendobj\n";
    }
    QByteArray finish(int root)
    {
        const int at = int(out_.size());
        out_ += "xref\n0 " + QByteArray::number(offsets_.size() + 1) + "\n0000000000 65535 f\r\n";
        for (int o : offsets_)
            out_ += QByteArray::number(o).rightJustified(10, '0') + " 00000 n\r\n";
        out_ += "trailer\n<< /Size " + QByteArray::number(offsets_.size() + 1) + " /Root " +
                QByteArray::number(root) + " 0 R >>\nstartxref\n" + QByteArray::number(at) + "\n%%EOF\n";
        return out_;
    }

private:
    QByteArray out_ = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<int> offsets_;
};

QByteArray textPdf(const QString& textFile, int pages)
{
    QFile f(textFile);
    QList<QByteArray> lines;
    if (f.open(QIODevice::ReadOnly))
        lines = f.readAll().split('\n');
    if (lines.isEmpty())
        lines << "The quick brown fox jumps over the lazy dog. 0123456789";
    Writer w;
    const int pagesObj = w.reserve();
    const int font = w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    QByteArray kids;
    int line = 0;
    for (int p = 0; p < pages; ++p) {
        QByteArray content = "BT /F1 9 Tf 11 TL 54 750 Td\n";
        for (int l = 0; l < 64; ++l) {
            QByteArray text = lines[line++ % lines.size()];
            if (text.trimmed().isEmpty())
                text = lines[line++ % lines.size()];
            content += "(" + escapeText(text.left(110)) + ") '\n";
        }
        content += "ET\n";
        const int c = w.addStream("", content);
        const int page = w.add("<< /Type /Page /Parent " + QByteArray::number(pagesObj) +
                               " 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " + QByteArray::number(font) +
                               " 0 R >> >> /Contents " + QByteArray::number(c) + " 0 R >>");
        kids += QByteArray::number(page) + " 0 R ";
    }
    w.set(pagesObj, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    const int root = w.add("<< /Type /Catalog /Pages " + QByteArray::number(pagesObj) + " 0 R >>");
    return w.finish(root);
}

bool readPbm(const QString& path, enc::Bitmap& out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray d = f.readAll();
    const QList<QByteArray> head = d.left(64).simplified().split(' ');
    if (head.size() < 3 || head[0] != "P4")
        return false;
    const int w = head[1].toInt(), h = head[2].toInt();
    const qsizetype size = qsizetype((w + 7) / 8) * h;
    if (w <= 0 || d.size() <= size)
        return false;
    out = enc::Bitmap::unpacked(d.right(size), w, h);
    return true;
}

int make(const QString& dir, int pages, const QString& textFile)
{
    QDir().mkpath(dir);
    const QString text = dir + "/text.pdf";
    QFile tf(text);
    if (!tf.open(QIODevice::WriteOnly) || tf.write(textPdf(textFile, pages)) < 0)
        return 1;
    tf.close();
    Writer w;
    const int pagesObj = w.reserve();
    QByteArray kids;
    long long coded = 0;
    for (int p = 1; p <= pages; ++p) {
        const QString base = dir + QStringLiteral("/render-%1").arg(p);
        if (QProcess::execute("pdftoppm", {"-mono", "-r", "600", "-f", QString::number(p), "-l", QString::number(p),
                                           "-singlefile", text, base}) != 0)
            return 1;
        enc::Bitmap page;
        if (!readPbm(base + ".pbm", page))
            return 1;
        QFile::remove(base + ".pbm");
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
        const int c = w.addStream("", "q 612 0 0 792 0 0 cm /Im1 Do Q");
        const int pg = w.add("<< /Type /Page /Parent " + QByteArray::number(pagesObj) +
                             " 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 " + QByteArray::number(img) +
                             " 0 R >> >> /Contents " + QByteArray::number(c) + " 0 R >>");
        kids += QByteArray::number(pg) + " 0 R ";
        std::printf("page %d: %d x %d, %lld bytes coded\n", p, page.W, page.H, (long long)stream.size());
        std::fflush(stdout);
    }
    w.set(pagesObj, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    const int root = w.add("<< /Type /Catalog /Pages " + QByteArray::number(pagesObj) + " 0 R >>");
    QFile out(dir + "/generic.pdf");
    if (!out.open(QIODevice::WriteOnly) || out.write(w.finish(root)) < 0)
        return 1;
    std::printf("%s: %d pages, %lld bytes of JBIG2 data\n", qPrintable(out.fileName()), pages, coded);
    return 0;
}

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
    while (!args.isEmpty() && args[0].startsWith("--")) {
        if (args[0] == "--repeat" && args.size() >= 2) {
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
        t.start();
        TPDFFile f;
        if (f.Open(pdf) != TPDFOpenStatus::Ok) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(pdf));
            return 1;
        }
        pixels = 0;
        images = 0;
        for (size_t n = 1; n < f.Document().Xref.size(); ++n) {
            TBigByteArray data, globals;
            if (ReadJBIG2StreamData(f.Document(), int32_t(n), data, globals) != TImageStreamStatus::Ok)
                continue;
            TJBIG2DecodeReport rep;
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
        pi += runTool("pdfimages", {"-png", pdf, dir + "/pdfimages"}, ok);
        if (!ok) {
            std::fprintf(stderr, "pdfimages failed\n");
            return 1;
        }
    }
    std::printf("%s: %d images, %.1f Mpixels decoded\n", qPrintable(pdf), images, double(pixels) / 1e6);
    std::printf("  tessivo decode: %.1f ms", ours / repeat);
    if (!oursOnly)
        std::printf("   jbig2dec -e: %.1f ms   pdfimages -png: %.1f ms   (ours / jbig2dec: %.2f)", jd / repeat,
                    pi / repeat, ours / jd);
    std::printf("   (mean of %d)\n", repeat);
    return 0;
}

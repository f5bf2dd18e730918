// The image re-encoding of whole files beside Ghostscript's pdfwrite with
// its "ebook" settings, in one run: a file of 40 pages holding 80 JPEG
// photos of 2400 x 1800 pixels, and the ten corpus files with the most
// image data, each reduced to 50 % at quality index 2 (JPEG quality 50).
//
//   bench_reduce_images --make DIR [CORPUS]
//       writes DIR/photos.pdf (unless there) and DIR/corpus.txt (the ten
//       files of the folder CORPUS, default $TESSIVO_CORPUS/qpdf, with the
//       most image data).
//   bench_reduce_images [--repeat N] DIR
//       Times ours (this program run as --once IN OUT) and the peer in
//       turn, N times (default 5); prints the medians, the ratio, each one's
//       peak memory, the output sizes and the mean PSNR of the first pages
//       as MuPDF draws them at 72 dpi against the source's.

#include "BenchSupport.h"
#include "tools/reduceimages/ImageEncoding.h"
#include "tools/reduceimages/PDFTweaks.h"
#include "pdf/engine/newdoc/PdfStreamWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

using namespace tessivo;
using namespace tessivo::bench;

namespace {

// A photo-like picture: smooth shapes, texture and sensor noise.
QImage photo(int w, int h, unsigned seed)
{
    // The generator is seeded per picture, so a given seed yields the same pixels on each call
    // with the same standard library, while different seeds differ in their noise even where a and
    // b below coincide.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 6);
    QImage image(w, h, QImage::Format_RGB888);
    // The seed picks the frequencies of the shapes: a runs from 3 to 7 and b from 2 to 4. Seed 7
    // gives a = 3 + 2 = 5 and b = 2 + 1 = 3.
    const double a = 3 + seed % 5, b = 2 + seed % 3;
    for (int y = 0; y < h; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            const double texture = 20 * std::sin(u * 90) * std::sin(v * 70);
            const double r = 120 + 80 * std::sin(a * u + v) + texture + noise(random);
            const double g = 110 + 70 * std::cos(b * v - u) + texture + noise(random);
            const double bl = 100 + 60 * std::sin(a * v * u * 3) + noise(random);
            // Without noise red stays between 20 and 220, but the normal distribution has no
            // bounds, and converting a double outside the range of uchar is undefined, hence the
            // clamp before each cast.
            row[3 * x] = uchar(std::clamp(r, 0.0, 255.0));
            row[3 * x + 1] = uchar(std::clamp(g, 0.0, 255.0));
            row[3 * x + 2] = uchar(std::clamp(bl, 0.0, 255.0));
        }
    }
    return image;
}

// Writes the PDF by hand, front to back: objects first, with their offsets noted as they go out,
// then the cross-reference table built from those offsets. References to later objects are
// computed ahead, so the order of the object() calls has to match the numbering.
bool writePhotos(const QString& file)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::vector<qint64> offsets;
    // An object's number is its place in offsets, counted from 1. The offset is taken before the
    // text is written, since the table must point at the start of "N 0 obj".
    const auto object = [&](const QByteArray& text) {
        offsets.push_back(out.pos());
        out.write(QByteArray::number(qsizetype(offsets.size())) + " 0 obj\n" + text + "\nendobj\n");
    };
    // The four bytes above 127 in the second line mark the file as binary for programs that would
    // otherwise treat it as text.
    out.write("%PDF-1.6\n%\xE2\xE3\xCF\xD3\n");
    const int pages = 40, perPage = 2;
    // 1 catalog, 2 pages, then per page: page, content, images.
    object("<</Type/Catalog/Pages 2 0 R>>");
    QByteArray kids;
    // Each page takes four numbers. Page 0 is object 3 with content 4 and images 5 and 6, page 1
    // starts at 7, and page 39 starts at 159, so the last object is 162.
    const int stride = 2 + perPage;
    for (int p = 0; p < pages; ++p)
        kids += QByteArray::number(3 + p * stride) + " 0 R ";
    object("<</Type/Pages/Count " + QByteArray::number(pages) + "/Kids[" + kids + "]>>");
    for (int p = 0; p < pages; ++p) {
        const int first = 3 + p * stride;
        object("<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents " + QByteArray::number(first + 1) +
               " 0 R/Resources<</XObject<</I0 " + QByteArray::number(first + 2) + " 0 R/I1 " +
               QByteArray::number(first + 3) + " 0 R>>>>>>");
        // 576 x 432 keeps the 4:3 shape of 2400 x 1800. The first image covers y from 378 to 810
        // and the second from -70 to 362, so they don't overlap.
        const QByteArray content = "q 576 0 0 432 18 378 cm /I0 Do Q q 576 0 0 432 18 -70 cm /I1 Do Q";
        object("<</Length " + QByteArray::number(content.size()) + ">>\nstream\n" + content + "\nendstream");
        for (int i = 0; i < perPage; ++i) {
            QByteArray jpeg;
            // The seed runs from 0 to 79 over the file, so no two images share one. The size given
            // here must agree with /Width and /Height below.
            if (!tweaks::EncodeJpeg(photo(2400, 1800, unsigned(p * perPage + i)), 90, jpeg))
                return false;
            object("<</Type/XObject/Subtype/Image/Width 2400/Height 1800/ColorSpace/DeviceRGB/BitsPerComponent 8"
                   "/Filter/DCTDecode/Length " + QByteArray::number(jpeg.size()) + ">>\nstream\n" + jpeg +
                   "\nendstream");
        }
    }
    const qint64 xref = out.pos();
    out.write("xref\n0 " + QByteArray::number(qsizetype(offsets.size() + 1)) + "\n0000000000 65535 f \n");
    // An entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the letter,
    // and a two-byte line end, here a space and a newline. Readers find entry N by multiplying.
    for (qint64 o : offsets)
        out.write(QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n");
    out.write("trailer\n<</Size " + QByteArray::number(qsizetype(offsets.size() + 1)) +
              "/Root 1 0 R>>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n");
    return out.error() == QFile::NoError;
}

// The bytes of a file's images as pdfimages lists them.
qint64 imageBytes(const QString& file)
{
    qint64 total = 0;
    const QList<QByteArray> lines = toolOutput({"pdfimages", "-list", file}).split('\n');
    // The first two lines are the column heads and a rule. The size is the 15th column, so shorter
    // lines, such as the empty one at the end, are passed over.
    for (int i = 2; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].simplified().split(' ');
        if (f.size() < 15)
            continue;
        // The size carries its unit as a last letter: 1.5M becomes 1.5 x 1048576 = 1572864. The
        // printed figure is rounded, which is enough for ranking files.
        QByteArray size = f[14];
        double factor = 1;
        if (size.endsWith('K')) factor = 1024;
        else if (size.endsWith('M')) factor = 1024 * 1024;
        else if (size.endsWith('B')) factor = 1;
        size.chop(1);
        total += qint64(size.toDouble() * factor);
    }
    return total;
}

int make(const QStringList& args)
{
    const QString dir = args.value(0);
    QDir().mkpath(dir);
    // An existing photos.pdf is kept, which saves encoding 80 photos again; delete it to have a
    // changed photo() or writePhotos() take effect.
    if (!QFileInfo::exists(dir + "/photos.pdf") && !writePhotos(dir + "/photos.pdf"))
        return 1;
    // The ten corpus files with the most image data that qpdf finds clean.
    QString corpus = args.value(1, qEnvironmentVariable("TESSIVO_CORPUS") + QStringLiteral("/qpdf"));
    std::vector<std::pair<qint64, QString>> files;
    if (!corpus.isEmpty())
        for (const QString& f : cleanPdfsIn(corpus))
            if (const qint64 bytes = imageBytes(f); bytes > 0)
                files.push_back({bytes, f});
    // Pairs compare by bytes first, so the largest come first; equal sizes fall back to the path,
    // which keeps the choice repeatable.
    std::sort(files.begin(), files.end(), std::greater<>());
    QStringList chosen;
    for (size_t i = 0; i < files.size() && i < 10; ++i)
        chosen << files[i].second;
    QFile list(dir + "/corpus.txt");
    if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    list.write(chosen.join('\n').toUtf8());
    return 0;
}

// One reduction as a process of its own, started by compare() through --once. The exit code is 0
// only when OptimizeFile succeeds.
int once(const QStringList& args)
{
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both
    // are locals that outlast app.
    int argc = 1;
    char name[] = "bench_reduce_images";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    tweaks::TPDFTweaksSettings settings;
    settings.ColorPercent = 50;
    settings.QualityIndex = 2;
    pdf::engine::TDocOpenParams params;
    params.NoPrompt = 1;
    tweaks::TPDFTweaks tweaks(params);
    return tweaks.OptimizeFile(args[0], args[1], false, tweaks::OptionsFromSettings(settings, nullptr, nullptr)) ? 0 : 1;
}

double psnr(const QImage& a0, const QImage& b0)
{
    const QImage a = a0.convertToFormat(QImage::Format_RGB888), b = b0.convertToFormat(QImage::Format_RGB888);
    if (a.size() != b.size() || a.isNull())
        return 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 3; ++x) {
            const double d = double(a.constScanLine(y)[x]) - b.constScanLine(y)[x];
            sum += d * d;
        }
    const double mse = sum / (double(a.width()) * a.height() * 3);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Mean PSNR of the first three pages against the source's.
double pagesPsnr(const QString& source, const QString& output, const QString& work)
{
    // The folder is emptied first because compare() uses the same one for both outputs of every
    // input; a page left from an earlier call would otherwise be measured if mutool wrote none.
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    toolOutput({"mutool", "draw", "-q", "-r", "72", "-o", work + "/s%d.png", source, "1-3"});
    toolOutput({"mutool", "draw", "-q", "-r", "72", "-o", work + "/o%d.png", output, "1-3"});
    double total = 0;
    int n = 0;
    for (int p = 1; p <= 3; ++p) {
        const QImage s(work + QStringLiteral("/s%1.png").arg(p)), o(work + QStringLiteral("/o%1.png").arg(p));
        // A page missing on either side is left out of the mean, so a one-page file is judged on
        // that page alone. With no page in common the result is 0.
        if (s.isNull() || o.isNull())
            continue;
        total += psnr(s, o);
        ++n;
    }
    return n ? total / n : 0;
}

int compare(const QString& dir, int repeat)
{
    const QString self = QCoreApplication::applicationFilePath();
    QStringList inputs{dir + "/photos.pdf"};
    QFile list(dir + "/corpus.txt");
    if (list.open(QIODevice::ReadOnly))
        for (const QByteArray& line : list.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                inputs << QString::fromUtf8(line.trimmed());
    const QString out = dir + "/out";
    QDir().mkpath(out);
    // Both names are reused for each input, so the sizes and the PSNR have to be read before the
    // next row is run.
    const auto target = [&](bool ours) { return out + (ours ? "/ours.pdf" : "/gs.pdf"); };
    printPairHeader("gs -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook");
    bool ok = true;
    for (const QString& in : inputs) {
        const QByteArray label = QFileInfo(in).fileName().toUtf8();
        // The row stands left of && so that it is still run and printed after an earlier one
        // failed.
        ok = printPairRow(label.constData(), [&](bool ours, int) {
            return ours ? QStringList{self, "--once", in, target(true)}
                        : QStringList{"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                                      "-dPDFSETTINGS=/ebook", "-o", target(false), in};
        }, repeat) && ok;
        const qint64 source = QFileInfo(in).size(), ours = QFileInfo(target(true)).size(),
                     theirs = QFileInfo(target(false)).size();
        // The two pagesPsnr calls may be evaluated in either order; each clears the shared folder
        // and returns a plain number, so neither disturbs the other.
        std::printf("    size: source %lld, ours %lld, gs %lld (ours/gs %.2f); PSNR first pages: ours %.1f dB, "
                    "gs %.1f dB\n",
                    static_cast<long long>(source), static_cast<long long>(ours), static_cast<long long>(theirs),
                    theirs > 0 ? double(ours) / double(theirs) : 0.0, pagesPsnr(in, target(true), out + "/png"),
                    pagesPsnr(in, target(false), out + "/png"));
        // Shows each finished row at once even when the output goes to a pipe or a file, where it
        // would be held in a buffer.
        std::fflush(stdout);
    }
    QDir(out).removeRecursively();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // The arguments are read from argv because no application object exists yet. Only --make
    // creates one here; once() builds its own, and a process may hold only one at a time.
    if (args.value(0) == "--make") {
        QCoreApplication app(argc, argv);
        return make(args.mid(1));
    }
    return folderBenchMain(argc, argv, {"bench_reduce_images", "--once", "IN OUT", once, nullptr, compare});
}

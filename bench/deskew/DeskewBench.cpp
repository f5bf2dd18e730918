// The deskew of a scanned file: every page drawn, measured and, where
// turned, straightened in one update (TPDFAutoDeskew, as `tessivo-probe
// deskew` runs it), beside ImageMagick's `convert -deskew 40%` over the same
// pages drawn by `pdftoppm -r 120`, in the same run. Each side is timed as
// processes: ours one process, the peer pdftoppm and then one convert a
// page; the peer's time is the sum, its memory the largest process's.
//
//   bench_deskew --make FILE [PAGES]   a scanned file: a page of text drawn at
//                                      150 dpi by mutool, turned by angles
//                                      from -3 to 3 degrees by convert, one
//                                      picture a page (100 pages)
//   bench_deskew [--repeat N] FILE     both sides N times in turn: medians
//   bench_deskew --ours FILE           one deskew of FILE in place (the
//                                      process the bench times)

#include "BenchSupport.h"
#include "imaging/leptonica/LeptonicaBinding.h"
#include "pdf/engine/deskew/PdfAutoDeskew.h"
#include "pdf/engine/newdoc/PdfStreamWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

using namespace tessivo::bench;

namespace {

// The pixels of an 8-bit grey picture, rows top down without padding.
bool readGrey(const QString& path, int& width, int& height, QByteArray& pixels)
{
    // The picture must already be 8-bit grey; it is refused rather than converted.
    QImage picture;
    if (!picture.load(path, "PGM") || picture.format() != QImage::Format_Grayscale8)
        return false;
    width = picture.width();
    height = picture.height();
    pixels.clear();
    // Qt pads each scan line to a multiple of four bytes, so a row 1241 pixels wide occupies 1244.
    // Only the width is copied, because a PDF image with 8-bit grey samples expects exactly Width
    // bytes a row.
    for (int y = 0; y < height; ++y)
        pixels.append(reinterpret_cast<const char*>(picture.constScanLine(y)), width);
    return true;
}

// Draws one text page, turns it by eight angles and writes the pictures as the pages of a new PDF
// file. The intermediate files live in a temporary folder that goes away on return.
int make(const QString& file, int pages)
{
    QTemporaryDir dir;
    const QString text = dir.filePath("text.pdf"), drawn = dir.filePath("page.pgm");
    QFile t(text);
    if (!t.open(QIODevice::WriteOnly) || t.write(textPdf(QString(), 1)) < 0)
        return 1;
    // Closed before mutool runs, since written bytes may still sit in the QFile buffer.
    t.close();
    if (runProcess({"mutool", "draw", "-q", "-c", "gray", "-r", "150", "-o", drawn, text, "1"}).status != 0) {
        std::fprintf(stderr, "mutool draw failed\n");
        return 1;
    }
    const double angles[] = {-3, -2.2, -1.4, -0.7, 0.6, 1.3, 2.1, 3};
    PdfWriter writer;
    // The numbers are reserved first because every page names the tree as its parent, while the
    // tree's list of kids is complete only after the last page. Both objects are filled in after
    // the loop.
    const int catalog = writer.reserve(), tree = writer.reserve();
    QByteArray kids;
    for (int p = 0; p < pages; ++p) {
        // The angles repeat every eight pages: page index 8 finds turned0.pgm already there and
        // uses it again. So convert runs at most eight times, however many pages are asked for.
        const QString turned = dir.filePath(QStringLiteral("turned%1.pgm").arg(p % 8));
        if (!QFile::exists(turned) &&
            runProcess({"convert", drawn, "-background", "white", "-rotate", QString::number(angles[p % 8]), turned})
                    .status != 0) {
            std::fprintf(stderr, "convert -rotate failed\n");
            return 1;
        }
        // Turning enlarges the canvas to hold the slanted corners, so the size is read from each
        // picture instead of being assumed equal for all.
        int w = 0, h = 0;
        QByteArray pixels, data;
        if (!readGrey(turned, w, h, pixels) || !tessivo::pdf::engine::DeflateBytes(pixels, data, 6))
            return 1;
        // Pixels at 150 dpi become points of 1/72 inch: 1275 pixels give 1275 * 72 / 150 = 612.000
        // points.
        const QByteArray pw = QByteArray::number(w * 72.0 / 150, 'f', 3), ph = QByteArray::number(h * 72.0 / 150, 'f', 3);
        // The picture is stored again for every page, even where the angle repeats, so the file
        // grows with its pages as a real scan does.
        const int image = writer.addStream("/Type/XObject/Subtype/Image/Width " + QByteArray::number(w) + "/Height " +
                                               QByteArray::number(h) +
                                               "/ColorSpace/DeviceGray/BitsPerComponent 8/Filter/FlateDecode",
                                           data);
        // An image is drawn into the unit square; the matrix stretches that square over the whole
        // page.
        const int content = writer.addStream({}, "q " + pw + " 0 0 " + ph + " 0 0 cm /Im0 Do Q");
        const int page = writer.add("<</Type/Page/Parent " + QByteArray::number(tree) + " 0 R/MediaBox[0 0 " + pw +
                                    ' ' + ph + "]/Resources<</XObject<</Im0 " + QByteArray::number(image) +
                                    " 0 R>>>>/Contents " + QByteArray::number(content) + " 0 R>>");
        kids += QByteArray::number(page) + " 0 R ";
    }
    writer.set(tree, "<</Type/Pages/Kids[" + kids.trimmed() + "]/Count " + QByteArray::number(pages) + ">>");
    writer.set(catalog, "<</Type/Catalog/Pages " + QByteArray::number(tree) + " 0 R>>");
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(writer.finish(catalog)) < 0)
        return 1;
    std::printf("%s: %d pages of 150 dpi grey scans\n", qPrintable(file), pages);
    return 0;
}

// The body of the timed child process. Its exit status tells compare whether the run counts, and a
// failure is explained on stderr.
int ours(const QString& file)
{
    // Loaded ahead of the deskew, so a missing library ends the run with its own message.
    if (!tessivo::imaging::LoadLeptonicaLibrary(QString())) {
        std::fprintf(stderr, "Leptonica cannot be loaded\n");
        return 1;
    }
    tessivo::pdf::engine::TDocOpenParams params;
    params.NoPrompt = 1;
    tessivo::pdf::engine::TPDFAutoDeskew deskew(params);
    if (!deskew.DeskewFile(file, {}, false)) {
        std::fprintf(stderr, "%s\n", qPrintable(deskew.LastError));
        return 1;
    }
    int turned = 0;
    // Results also holds pages that were left as they were; only those marked Corrected are
    // counted.
    for (const auto& r : deskew.Results)
        turned += r.Corrected ? 1 : 0;
    std::printf("%d of %zu pages turned\n", turned, deskew.Results.size());
    return 0;
}

// Runs both sides once per round, so that a slow spell of the machine touches both, and collects
// one figure per round for the medians. The first failure ends the comparison without a table.
int compare(const QString& file, int repeat)
{
    // The bench starts itself again with --ours, so process start and peak memory are measured the
    // same way as for the peer.
    const QString self = QCoreApplication::applicationFilePath();
    std::vector<double> oursMs, oursKiB, peerMs, peerKiB, renderMs, convertMs;
    for (int run = 0; run < repeat; ++run) {
        // Our side rewrites its file in place, so each round gets a fresh copy; otherwise the
        // second round would find pages already straightened. The copying is outside the timed
        // process, and the peer reads the original.
        QTemporaryDir dir;
        const QString copy = dir.filePath("scan.pdf");
        QFile::copy(file, copy);
        const ProcessRun o = runProcess({self, "--ours", copy});
        if (o.status != 0) {
            std::fprintf(stderr, "our deskew failed\n");
            return 1;
        }
        oursMs.push_back(o.ms);
        oursKiB.push_back(double(o.maxKiB));

        const ProcessRun r = runProcess({"pdftoppm", "-r", "120", "-gray", file, dir.filePath("p")});
        if (r.status != 0) {
            std::fprintf(stderr, "pdftoppm failed\n");
            return 1;
        }
        double convert = 0;
        long largest = r.maxKiB;
        // The results are named d-p-..., which the pattern p-*.pgm does not match, so they are
        // never taken for input.
        for (const QString& page : QDir(dir.path()).entryList({"p-*.pgm"}, QDir::Files, QDir::Name)) {
            const ProcessRun c = runProcess(
                {"convert", dir.filePath(page), "-deskew", "40%", dir.filePath("d-" + page)});
            if (c.status != 0) {
                std::fprintf(stderr, "convert -deskew failed\n");
                return 1;
            }
            convert += c.ms;
            // The peer's processes run one after another, so their times add up but their memory
            // does not: the largest single peak stands for the side.
            largest = std::max(largest, c.maxKiB);
        }
        renderMs.push_back(r.ms);
        convertMs.push_back(convert);
        peerMs.push_back(r.ms + convert);
        peerKiB.push_back(double(largest));
        // Progress goes to stderr, leaving stdout with the table alone.
        std::fprintf(stderr, "run %d: ours %.0f ms, peer %.0f ms\n", run + 1, o.ms, r.ms + convert);
    }
    std::printf("| | time (median of %d) | peak memory |\n|---|---|---|\n", repeat);
    std::printf("| tessivo deskew (draw, measure, update) | %.0f ms | %.1f MiB |\n", median(oursMs),
                median(oursKiB) / 1024);
    // Each median is taken by itself, so the two parts need not add up to the row for both.
    // Renders of 10, 20, 30 and converts of 30, 10, 50 have medians 20 and 30, yet the sums 40,
    // 30, 80 have median 40.
    std::printf("| pdftoppm -r 120 -gray | %.0f ms | |\n", median(renderMs));
    std::printf("| convert -deskew 40%% a page | %.0f ms | |\n", median(convertMs));
    std::printf("| peer: both | %.0f ms | %.1f MiB (largest process) |\n", median(peerMs), median(peerKiB) / 1024);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // The two modes are recognised before takeRepeat looks at the arguments; after it exactly one
    // argument, the file, must remain.
    if (args.size() >= 2 && args[0] == "--make")
        return make(args[1], args.size() > 2 ? args[2].toInt() : 100);
    if (args.size() == 2 && args[0] == "--ours")
        return ours(args[1]);
    const int repeat = takeRepeat(args, 3);
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_deskew --make FILE [PAGES] | [--repeat N] FILE | --ours FILE\n");
        return 2;
    }
    return compare(args[0], repeat);
}

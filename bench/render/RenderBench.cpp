// Rendering speed: every page of every corpus file and of long documents,
// through our renderer into the program's 32-bit page bitmap (what the PDF
// picture class asks for: onto white, annotations drawn), beside `mutool
// draw` (the same engine, plain RGB and RGB with alpha) and `pdftoppm`
// (poppler) doing the same in the same run. Our renderer runs twice: drawing
// into memory of its own (Qt Core loaded), and handing each page on in a
// QImage (bench_render_image, Qt Gui loaded).
//
//   bench_render [--repeat N] [--corpus DIR] [--long FILE]... [--dpi N]...
//                [--long-only] [--corpus-only] [--renderer PROGRAM]
//   bench_render --all DPI FILE...   (every page of the files: our renderer
//                                     in a process of its own, as the tools run)
//
// --renderer runs another build's renderer (its bench_render, which takes
// --all) as one more tool wherever ours runs: the figures of a version
// before.
//
// Over the corpus each tool renders a file in a process of its own, the
// tools taking turns file by file (the first of them changing from file to
// file), so that a machine whose speed drifts weighs on all of them alike;
// then our renderer and mutool (which takes many files in one run; pdftoppm
// takes one) render all the files that every tool rendered whole in one
// process each, taking turns. Every figure is the median of --repeat passes
// (3 by default); a ratio is the median of the passes' ratios.

#include "BenchSupport.h"
#include "imaging/pdfium/PdfiumPageRender.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

using tessivo::bench::median;
using tessivo::imaging::TpdfiumPageRender;

namespace {

// What the PDF picture class passes: annotations, no catch, halftone.
constexpr int PictureRenderFlags = 0x501;

// One page into a new 32-bit page bitmap (blue, green, red, alpha): the
// pixels it holds, 0 when it failed. In memory of its own, which needs the
// engine and Qt Core alone; or, built as bench_render_image, in a QImage as
// the PDF picture class hands pages on, which loads Qt Gui with its
// libraries.
long renderPage(TpdfiumPageRender& render, int page, int dpi)
{
#ifdef TESSIVO_BENCH_QIMAGE
    QImage image;
    if (!render.RenderPageToNewBitmap(page, image, dpi, 0xFFFFFFFFu, PictureRenderFlags))
        return 0;
    return long(image.width()) * image.height();
#else
    // What RenderPageToNewBitmap does, into memory of the image's size.
    int w = 0, h = 0;
    if (!render.GetPagePixelSize(page, dpi, w, h))
        return 0;
    const std::unique_ptr<unsigned char[]> bitmap(new (std::nothrow) unsigned char[size_t(w) * size_t(h) * 4]);
    if (!bitmap || !render.RenderPageToBuffer(bitmap.get(), w, h, page, 0xFFFFFFFFu, PictureRenderFlags))
        return 0;
    return long(w) * h;
#endif
}

// Every page of a file into a new 32-bit page bitmap each, as the program
// draws them; the number of pages that failed, -1 when the file did not open.
int renderAll(const QString& file, int dpi, long& pixels)
{
    TpdfiumPageRender render;
    if (!render.LoadFromFile(file, QString()))
        return -1;
    int failures = 0;
    for (int i = 0; i < render.PageCount(); ++i) {
        const long drawn = renderPage(render, i, dpi);
        pixels += drawn;
        failures += drawn == 0;
    }
    return failures;
}

int pageCount(const QString& file)
{
    TpdfiumPageRender render;
    return render.LoadFromFile(file, QString()) ? render.PageCount() : 0;
}

struct Tool {
    const char* name;
    std::function<QStringList(const QString& file, const QString& dpi)> command;
};

// The totals of one pass: per tool, the wall and processor seconds over the
// files that every tool rendered whole, and its peak memory.
struct Pass {
    std::vector<double> wall, cpu;
    std::vector<long> peakKb;
    std::vector<int> failedFiles;
    QStringList whole; // the files that every tool rendered whole
};

Pass runPass(const std::vector<Tool>& tools, const QStringList& files, const std::vector<int>& pages,
             const QString& dpi, int pass)
{
    const size_t n = tools.size();
    Pass p;
    p.wall.assign(n, 0);
    p.cpu.assign(n, 0);
    p.peakKb.assign(n, 0);
    p.failedFiles.assign(n, 0);
    for (qsizetype i = 0; i < files.size(); ++i) {
        // A long document takes its time; a tool that spins on a damaged
        // file is stopped.
        const qint64 limit = 20000 + qint64(pages[size_t(i)]) * 200;
        std::vector<tessivo::bench::TimedRun> runs(n);
        for (size_t k = 0; k < n; ++k) {
            const size_t t = (size_t(i) + size_t(pass) + k) % n;
            runs[t] = tessivo::bench::runTimed(tools[t].command(files[i], dpi), limit);
        }
        bool all = true;
        for (size_t t = 0; t < n; ++t) {
            p.peakKb[t] = std::max(p.peakKb[t], runs[t].peakKb);
            if (!runs[t].ok) {
                ++p.failedFiles[t];
                all = false;
            }
        }
        if (!all)
            continue;
        p.whole << files[i];
        for (size_t t = 0; t < n; ++t) {
            p.wall[t] += runs[t].wallMs / 1000;
            p.cpu[t] += runs[t].cpuMs / 1000;
        }
    }
    return p;
}

// Medians over the passes: each tool's seconds, and our renderer (tool 0)
// against each of the others.
void report(const std::vector<Tool>& tools, const std::vector<Pass>& passes, int pageTotal)
{
    for (size_t t = 0; t < tools.size(); ++t) {
        std::vector<double> wall, cpu, ratio, cpuRatio;
        long peak = 0;
        for (const Pass& p : passes) {
            wall.push_back(p.wall[t]);
            cpu.push_back(p.cpu[t]);
            ratio.push_back(p.wall[t] > 0 ? p.wall[0] / p.wall[t] : 0);
            cpuRatio.push_back(p.cpu[t] > 0 ? p.cpu[0] / p.cpu[t] : 0);
            peak = std::max(peak, p.peakKb[t]);
        }
        std::printf("  %-30s %8.2f s wall %8.2f s cpu  %6.2f ms/page  peak %4ld MiB  failed files %d",
                    tools[t].name, median(wall), median(cpu), 1000 * median(wall) / std::max(pageTotal, 1),
                    peak / 1024, passes.front().failedFiles[t]);
        if (t > 0)
            std::printf("  ours/this %.2f wall, %.2f cpu", median(ratio), median(cpuRatio));
        std::printf("\n");
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // The process that renders files runs no event loop and so makes no
    // application object, as a tool that renders a file and ends needs none.
    if (argc >= 4 && std::strcmp(argv[1], "--all") == 0) {
        long pixels = 0;
        bool whole = true;
        for (int i = 3; i < argc; ++i)
            whole = renderAll(QFile::decodeName(argv[i]), std::atoi(argv[2]), pixels) == 0 && whole;
        return whole ? 0 : 1;
    }
#ifdef TESSIVO_BENCH_QIMAGE
    std::fprintf(stderr, "bench_render_image only renders (--all DPI FILE...); run bench_render\n");
    return 1;
#endif
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    const int repeat = tessivo::bench::takeRepeat(args, 3);
    QString corpus = QDir(QStringLiteral(TESSIVO_SOURCE_DIR "/../shared/corpus/qpdf")).absolutePath();
    QStringList longDocs;
    std::vector<int> dpis;
    QString otherRenderer;
    const bool longOnly = args.removeAll("--long-only") > 0;
    const bool corpusOnly = args.removeAll("--corpus-only") > 0;
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--corpus")
            corpus = args[i + 1];
        else if (args[i] == "--long")
            longDocs << args[i + 1];
        else if (args[i] == "--dpi")
            dpis.push_back(args[i + 1].toInt());
        else if (args[i] == "--renderer")
            otherRenderer = QFileInfo(args[i + 1]).absoluteFilePath();
    }
    if (dpis.empty())
        dpis = {72, 150};
    const QString self = QCoreApplication::applicationFilePath();
    const QString inImages = QFileInfo(self).absolutePath() + "/bench_render_image";
    std::vector<Tool> pageTools{
        {"ours, 32-bit page bitmap", [&](const QString& f, const QString& dpi) {
             return QStringList{self, "--all", dpi, f};
         }},
        {"ours, bitmap in a QImage", [&](const QString& f, const QString& dpi) {
             return QStringList{inImages, "--all", dpi, f};
         }},
        {"mutool draw, RGB", [](const QString& f, const QString& dpi) {
             return QStringList{"mutool", "draw", "-q", "-r", dpi, "-c", "rgb", "-F", "pnm", "-o", "/dev/null", f};
         }},
        {"pdftoppm", [](const QString& f, const QString& dpi) {
             // Without a file root it writes every page to standard output.
             return QStringList{"pdftoppm", "-r", dpi, f};
         }}};
    const Tool other{"the other renderer", [&](const QString& f, const QString& dpi) {
                         return QStringList{otherRenderer, "--all", dpi, f};
                     }};
    if (!otherRenderer.isEmpty())
        pageTools.push_back(other);
    std::vector<Tool> longTools = pageTools;
    longTools.insert(longTools.begin() + 3,
                     Tool{"mutool draw, RGB with alpha", [](const QString& f, const QString& dpi) {
                              return QStringList{"mutool", "draw", "-q", "-r", dpi, "-c", "rgba",
                                                 "-F", "pam", "-o", "/dev/null", f};
                          }});

    if (!longOnly) {
        QStringList files;
        for (const QFileInfo& fi : QDir(corpus).entryInfoList({"*.pdf"}, QDir::Files, QDir::Name))
            files << fi.absoluteFilePath();
        if (files.isEmpty()) {
            std::fprintf(stderr, "no PDF files in %s\n", qPrintable(corpus));
            return 1;
        }
        std::vector<int> pages;
        int pageTotal = 0;
        for (const QString& f : files) {
            pages.push_back(pageCount(f));
            pageTotal += pages.back();
        }
        for (int dpi : dpis) {
            std::printf("Every page of %lld files in %s (%d pages) at %d dpi, a process per file; "
                        "median of %d passes\n",
                        qint64(files.size()), qPrintable(corpus), pageTotal, dpi, repeat);
            std::vector<Pass> passes;
            for (int pass = 0; pass < repeat; ++pass)
                passes.push_back(runPass(pageTools, files, pages, QString::number(dpi), pass));
            const QStringList whole = passes.front().whole;
            int wholePages = 0;
            for (qsizetype i = 0; i < files.size(); ++i)
                if (whole.contains(files[i]))
                    wholePages += pages[size_t(i)];
            report(pageTools, passes, wholePages);
            std::printf("  (sums over the %lld files, %d pages, that every tool rendered whole)\n",
                        qint64(whole.size()), wholePages);
            // The same files in one process per tool: the work without a
            // process start for each file.
            std::vector<Tool> oneProcess{
                {"ours, one process", [&](const QString&, const QString& d) {
                     return QStringList{self, "--all", d} + whole;
                 }},
                {"mutool draw, RGB, one process", [&](const QString&, const QString& d) {
                     return QStringList{"mutool", "draw", "-q", "-r", d, "-c", "rgb", "-F", "pnm", "-o",
                                        "/dev/null"} + whole;
                 }}};
            if (!otherRenderer.isEmpty())
                oneProcess.push_back({"the other renderer, one process", [&](const QString&, const QString& d) {
                                          return QStringList{otherRenderer, "--all", d} + whole;
                                      }});
            std::vector<Pass> together;
            for (int pass = 0; pass < repeat; ++pass)
                together.push_back(runPass(oneProcess, {QStringLiteral("every file")}, {wholePages},
                                           QString::number(dpi), pass));
            std::printf("The %lld files that every tool rendered whole (%d pages) at %d dpi, one process "
                        "each\n", qint64(whole.size()), wholePages, dpi);
            report(oneProcess, together, wholePages);
        }
    }
    if (corpusOnly)
        return 0;

    if (longDocs.isEmpty()) {
        // About a hundred pages of text, images, forms and annotations from
        // the corpus, joined with qpdf.
        const QString scratch = QDir::tempPath() + "/tessivo-bench-render";
        QDir().mkpath(scratch);
        const QString longDoc = scratch + "/long.pdf";
        longDocs << longDoc;
        QStringList command{"qpdf", "--empty", "--pages"};
        for (const char* f : {"image-streams.pdf", "fax-decode-parms.pdf", "overlay-copy-annotations.pdf",
                              "deterministic-id-in.pdf", "inline-images.pdf",
                              "form-filled-by-acrobat-out.pdf", "11-pages.pdf", "large-inline-image.pdf"})
            command << QDir(corpus).filePath(f);
        command << "--" << longDoc;
        long ignored = 0;
        if (!tessivo::bench::spawnAndWait(command, ignored)) {
            std::fprintf(stderr, "qpdf could not make %s\n", qPrintable(longDoc));
            return 1;
        }
    }
    for (const QString& longDoc : longDocs) {
        const int pages = pageCount(longDoc);
        for (int dpi : dpis) {
            std::printf("All %d pages of %s at %d dpi; median of %d runs\n", pages, qPrintable(longDoc),
                        dpi, repeat);
            std::vector<Pass> passes;
            for (int pass = 0; pass < repeat; ++pass)
                passes.push_back(runPass(longTools, {longDoc}, {pages}, QString::number(dpi), pass));
            report(longTools, passes, pages);
        }
    }
    return 0;
}

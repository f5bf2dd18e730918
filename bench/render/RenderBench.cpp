// Rendering speed: page 1 of every corpus file and every page of long
// documents at 150 dpi, through our renderer into 32-bit pixels, beside
// `mutool draw` (the same engine, with and without alpha) and `pdftoppm`
// (poppler) doing the same in the same run.
//
//   bench_render [--corpus DIR] [--long FILE]... [--dpi N] [--long-only]
//   bench_render --one FILE DPI      (page 1 of one file, or with --all
//                                     every page; used for the figures of
//                                     our renderer in a process of its own)

#include "BenchSupport.h"
#include "imaging/pdfium/PdfiumPageRender.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <functional>
#include <csignal>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

using tessivo::imaging::TpdfiumPageRender;

namespace {

struct RunResult {
    double seconds = 0;
    long maxRssKb = 0; // of the largest single process
    int failures = 0;
};

RunResult runEach(const QStringList& files, const std::function<QStringList(const QString&)>& command,
                  qint64 limitMs = 20000)
{
    RunResult r;
    QElapsedTimer t;
    t.start();
    for (const QString& f : files)
        if (!tessivo::bench::spawnAndWait(command(f), r.maxRssKb, limitMs))
            ++r.failures;
    r.seconds = t.nsecsElapsed() / 1e9;
    return r;
}

long g_largestBitmapBytes = 0;

int renderPages(const QString& file, int dpi, int firstPage, int lastPage, long& pixels)
{
    TpdfiumPageRender render;
    if (!render.LoadFromFile(file, QString()))
        return -1;
    const int last = lastPage < 0 ? render.PageCount() - 1 : std::min(lastPage, render.PageCount() - 1);
    int failures = 0;
    for (int i = firstPage; i <= last; ++i) {
        QImage image;
        if (render.RenderPageToNewBitmap(i, image, dpi, 0xFFFFFFFFu, 0x501))
        {
            pixels += long(image.width()) * image.height();
            g_largestBitmapBytes = std::max(g_largestBitmapBytes, long(image.sizeInBytes()));
        }
        else
            ++failures;
    }
    return failures;
}

void printRow(const char* what, const RunResult& r, int count)
{
    std::fflush(stderr);
    if (r.maxRssKb < 0)
        std::printf("  %-34s %8.2f s  %7.1f ms/item                    failures %d\n", what, r.seconds,
                    1000.0 * r.seconds / std::max(count, 1), r.failures);
    else
        std::printf("  %-34s %8.2f s  %7.1f ms/item  peak RSS %6ld MiB  failures %d\n", what, r.seconds,
                    1000.0 * r.seconds / std::max(count, 1), r.maxRssKb / 1024, r.failures);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() == 4 && (args[1] == "--one" || args[1] == "--all")) {
        long pixels = 0;
        return renderPages(args[2], args[3].toInt(), 0, args[1] == "--one" ? 0 : -1, pixels) == 0 ? 0 : 1;
    }
    QString corpus = QDir(QStringLiteral(TESSIVO_SOURCE_DIR "/../shared/corpus/qpdf")).absolutePath();
    QStringList longDocs;
    int dpi = 150;
    const bool longOnly = args.removeAll("--long-only") > 0;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--corpus")
            corpus = args[i + 1];
        else if (args[i] == "--long")
            longDocs << args[i + 1];
        else if (args[i] == "--dpi")
            dpi = args[i + 1].toInt();
    }
    const QString scratch = QDir::tempPath() + "/tessivo-bench-render";
    QDir().mkpath(scratch);
    if (longDocs.isEmpty()) {
        // About a hundred pages of text, images, forms and annotations from
        // the corpus, joined with qpdf.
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
    QStringList files;
    for (const QFileInfo& fi : QDir(corpus).entryInfoList({"*.pdf"}, QDir::Files, QDir::Name))
        files << fi.absoluteFilePath();
    if (files.isEmpty()) {
        std::fprintf(stderr, "no PDF files in %s\n", qPrintable(corpus));
        return 1;
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QString dpiText = QString::number(dpi);

    if (!longOnly) {
    std::printf("Page 1 of %lld files in %s at %d dpi\n", qint64(files.size()), qPrintable(corpus), dpi);
    {
        RunResult r;
        long pixels = 0;
        const long rssBefore = tessivo::bench::selfPeakKiB();
        QElapsedTimer t;
        t.start();
        for (const QString& f : files)
            if (renderPages(f, dpi, 0, 0, pixels) != 0)
                ++r.failures;
        r.seconds = t.nsecsElapsed() / 1e9;
        r.maxRssKb = tessivo::bench::selfPeakKiB();
        printRow("ours, one process", r, int(files.size()));
        std::printf("  %-34s %ld MiB before, largest page bitmap %ld MiB, %ld MiB of pixels in all\n", "",
                    rssBefore / 1024, g_largestBitmapBytes / (1024 * 1024), pixels * 4 / (1024 * 1024));
    }
    printRow("ours, a process per file",
             runEach(files, [&](const QString& f) { return QStringList{self, "--one", f, dpiText}; }),
             int(files.size()));
    printRow("mutool draw, a process per file",
             runEach(files, [&](const QString& f) {
                 return QStringList{"mutool", "draw", "-q", "-r", dpiText, "-F", "pnm", "-o", "/dev/null", f, "1"};
             }),
             int(files.size()));
    printRow("pdftoppm, a process per file",
             runEach(files, [&](const QString& f) {
                 return QStringList{"pdftoppm", "-r", dpiText, "-f", "1", "-l", "1", "-singlefile", f,
                                    scratch + "/page"};
             }),
             int(files.size()));
    }

    for (const QString& longDoc : longDocs) {
        TpdfiumPageRender probe;
        probe.LoadFromFile(longDoc, QString());
        const int pages = probe.PageCount();
        probe.Close();
        std::printf("All %d pages of %s at %d dpi\n", pages, qPrintable(longDoc), dpi);
        const qint64 limit = 20000 + qint64(pages) * 200; // a long document takes its time
        {
            long pixels = 0;
            g_largestBitmapBytes = 0;
            QElapsedTimer t;
            t.start();
            RunResult r;
            r.failures = renderPages(longDoc, dpi, 0, -1, pixels);
            r.seconds = t.nsecsElapsed() / 1e9;
            r.maxRssKb = -1024; // shared with the corpus run above; see the next row
            printRow("ours, in this process", r, pages);
            std::printf("  %-34s largest page bitmap %ld MiB\n", "", g_largestBitmapBytes / (1024 * 1024));
        }
        printRow("ours, its own process", runEach({longDoc}, [&](const QString& f) {
                     return QStringList{self, "--all", f, dpiText};
                 }, limit), pages);
        printRow("mutool draw, RGB", runEach({longDoc}, [&](const QString& f) {
                     return QStringList{"mutool", "draw", "-q", "-r", dpiText, "-F", "pnm", "-o", "/dev/null", f};
                 }, limit), pages);
        printRow("mutool draw, RGB with alpha", runEach({longDoc}, [&](const QString& f) {
                     return QStringList{"mutool", "draw", "-q", "-r", dpiText, "-c", "rgba", "-F", "pam", "-o", "/dev/null", f};
                 }, limit), pages);
        printRow("pdftoppm", runEach({longDoc}, [&](const QString& f) {
                     // Without a file root it writes every page to standard output.
                     return QStringList{"pdftoppm", "-r", dpiText, f};
                 }, limit), pages);
    }
    QDir(scratch).removeRecursively();
    return 0;
}

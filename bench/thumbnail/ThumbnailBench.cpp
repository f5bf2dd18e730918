// Thumbnail speed: a 256-pixel thumbnail of page 1 of every corpus file
// through one thumbnail provider object (as the program's workers use it),
// beside `pdftoppm -f 1 -l 1 -scale-to 256 -png` on the same files in the
// same run.
//
//   bench_thumbnail [--repeat N] [--size N] [FOLDER|FILE]...
//     (default: ../shared/corpus/qpdf)

#include "BenchSupport.h"
#include "platform/com/ComPtr.h"
#include "shellsvc/thumbnail/ThumbnailHandler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>

using tessivo::platform::com::ComPtr;
using tessivo::shellsvc::TPDFThumbnailHandler;

namespace {

// One side's figures for a single pass over all the files: the total time, how many thumbnails
// succeeded, and a memory peak, which is this process's own for the provider and comes from the
// child processes for pdftoppm.
struct Result {
    double ms = 0;
    int made = 0;
    long peakKiB = 0;
};

// Draws page 1 of each file with the same provider object, so the cost of creating it is paid once
// a pass and falls outside the timed span.
Result runProvider(const QStringList& files, UINT size)
{
    Result r;
    auto provider = ComPtr<TPDFThumbnailHandler>::adopt(new TPDFThumbnailHandler);
    QElapsedTimer t;
    t.start();
    for (const QString& f : files) {
        QImage image;
        WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
        // The thumbnail is asked for only once the source has loaded; page index 0 is page 1. A
        // file failing either step is left out of made, but its time still counts.
        if (provider->LoadSource(f, nullptr) == S_OK && provider->GetPageThumbnail(size, 0, image, alpha) == S_OK)
            ++r.made;
    }
    // This call comes before the clock is read, so its cost is part of the pass.
    provider->LoadSource(QString(), nullptr);
    r.ms = double(t.nsecsElapsed()) / 1e6;
    r.peakKiB = tessivo::bench::selfPeakKiB();
    return r;
}

// Starts one pdftoppm process per file, one after another, so the time includes each process start
// and the writing of the PNG. All runs share one output base name, as the pictures themselves are
// not looked at.
Result runPdftoppm(const QStringList& files, UINT size, const QString& outBase)
{
    Result r;
    QElapsedTimer t;
    t.start();
    for (const QString& f : files)
        if (tessivo::bench::spawnAndWait({"pdftoppm", "-f", "1", "-l", "1", "-scale-to", QString::number(size), "-png",
                                          f, outBase},
                                         r.peakKiB))
            ++r.made;
    r.ms = double(t.nsecsElapsed()) / 1e6;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before QGuiApplication is constructed, which is when Qt picks its platform
    // plugin; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // The options are taken first, and corpusPdfFiles then gets args for the files and folders.
    const int repeat = tessivo::bench::takeRepeat(args);
    const UINT size = UINT(tessivo::bench::takeIntOption(args, "--size", 256));
    const QStringList files = tessivo::bench::corpusPdfFiles(args);
    if (files.isEmpty())
        return 1;
    // Holds pdftoppm's pictures and is removed with them when main returns.
    QTemporaryDir out;
    const QString outBase = out.filePath(QStringLiteral("page"));
    std::printf("%lld files, thumbnails of %u pixels, %d run(s)\n", qlonglong(files.size()), size, repeat);
    double ours = 0, theirs = 0;
    // These keep the last pass only: the report gives the mean time over all passes, but the made
    // counts and peaks of the last one.
    Result a, b;
    for (int i = 0; i < repeat; ++i) {
        a = runProvider(files, size);
        b = runPdftoppm(files, size, outBase);
        ours += a.ms;
        theirs += b.ms;
    }
    std::printf("%-34s %10.0f ms  %4d made  peak %ld KiB\n", "tessivo: one provider object", ours / repeat, a.made,
                a.peakKiB);
    std::printf("%-34s %10.0f ms  %4d made  peak %ld KiB (largest process)\n", "pdftoppm -scale-to, one per file",
                theirs / repeat, b.made, b.peakKiB);
    return 0;
}

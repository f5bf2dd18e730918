// The extract-images batch beside the peers that write the same files from
// the command line, in one run: every image of a file of 500 images (kept
// as stored where possible) beside pdfimages -all, and a file of 300 pages
// rendered at 150 dpi beside pdftoppm -r 150 -png.
//
//   bench_extract_images --make DIR
//       writes DIR/images.pdf (500 images of 320 x 240, deflated RGB and
//       JPEG in turn) and DIR/pages.pdf (300 pages, each drawing one image).
//   bench_extract_images [--repeat N] DIR
//       Times ours (this program run as --once MODE FILE OUT) and the peer
//       in turn, N times (default 5); prints the medians, the ratio and each
//       one's peak memory.

#include "BenchSupport.h"
#include "tests/extractimages/ExtractImagesFixtures.h"
#include "tools/extractimages/ExtractImagesBatch.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>

using namespace tessivo;
using namespace tessivo::extractimages;
using namespace tessivo::bench;

namespace {

int make(const QString& dir) { return test::extractimages::writeBenchPdfs(dir) ? 0 : 1; }

// One run of the batch: MODE "images" or "pages".
int once(const QStringList& args)
{
    int argc = 1;
    char name[] = "bench_extract_images";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TExtractImagesRun run;
    run.Options.Pages = args[0] == "pages";
    run.Options.Dpi = 150;
    run.Options.OutputFolder = args[2];
    run.Options.Prefix = QStringLiteral("Image_");
    run.Run({args[1]});
    return run.Written > 0 && run.Skipped.isEmpty() ? 0 : 1;
}

int compare(const QString& dir, int repeat)
{
    const QString self = QCoreApplication::applicationFilePath();
    const QString out = dir + "/out";
    auto fresh = [&](bool ours, int run) {
        const QString folder = QStringLiteral("%1/%2%3").arg(out, ours ? "ours" : "peer").arg(run);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        return folder;
    };
    printPairHeader("pdfimages -all / pdftoppm -r 150 -png");
    bool ok = printPairRow("500 images, as stored", [&](bool ours, int run) {
        const QString folder = fresh(ours, run);
        return ours ? QStringList{self, "--once", "images", dir + "/images.pdf", folder}
                    : QStringList{"pdfimages", "-all", dir + "/images.pdf", folder + "/p"};
    }, repeat);
    ok = printPairRow("300 pages at 150 dpi", [&](bool ours, int run) {
        const QString folder = fresh(ours, run);
        return ours ? QStringList{self, "--once", "pages", dir + "/pages.pdf", folder}
                    : QStringList{"pdftoppm", "-r", "150", "-png", dir + "/pages.pdf", folder + "/p"};
    }, repeat) && ok;
    QDir(out).removeRecursively();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    return folderBenchMain(argc, argv, {"bench_extract_images", "--once", "MODE FILE OUT", once, make, compare});
}

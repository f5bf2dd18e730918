// Every frame of a long GIF and every page of a long TIFF decoded through
// the image source and saved as PNG, beside ImageMagick's
// convert IN OUT-%d.png on the same files, in the same run.
//
//   bench_imagesources --make DIR
//       writes DIR/anim.gif (300 frames of 320 x 240, each a picture of
//       smooth colours with a moving block, stored by ImageMagick as the
//       changed part of the screen over the frame before) and DIR/pages.tif
//       (100 LZW pages of 640 x 480).
//   bench_imagesources [--repeat N] DIR
//       For each file: this program runs itself (--one FILE OUT) to save
//       every frame as OUT/ours-I.png (the outputs landing as one batch),
//       and convert FILE OUT/im-%d.png runs; each in turn, N times (default
//       3); then convert FILE -coalesce once, which writes the frames as
//       shown, as ours are. Prints the median times, the
//       peak resident memory of each process and one frame's size, and
//       checks that both wrote as many files.

#include "BenchSupport.h"
#include "core/files/SafeOutput.h"
#include "tools/imagesources/ImagesDecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdio>

using namespace tessivo;
using namespace tessivo::imaging;

namespace {

QImage frameOf(int width, int height, int k)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(int(127.5 + 127.5 * std::sin(0.02 * x)), (y * 255) / height,
                           int(127.5 + 127.5 * std::cos(0.03 * (x + y))));
    }
    QPainter p(&picture);
    p.fillRect((k * 7) % (width - 40), (k * 3) % (height - 30), 40, 30, QColor(20, 200, 60));
    return picture;
}

bool make(const QString& dir)
{
    QDir().mkpath(dir + "/frames");
    QStringList gifFrames, tifPages;
    for (int k = 0; k < 300; ++k) {
        const QString name = dir + QStringLiteral("/frames/g%1.png").arg(k, 3, 10, QLatin1Char('0'));
        frameOf(320, 240, k).save(name);
        gifFrames << name;
    }
    for (int k = 0; k < 100; ++k) {
        const QString name = dir + QStringLiteral("/frames/t%1.png").arg(k, 3, 10, QLatin1Char('0'));
        frameOf(640, 480, k).save(name);
        tifPages << name;
    }
    const auto gif = bench::runProcess(QStringList{"convert"} + gifFrames +
                                       QStringList{"-layers", "Optimize", dir + "/anim.gif"});
    const auto tif = bench::runProcess(QStringList{"convert"} + tifPages +
                                       QStringList{"-compress", "lzw", dir + "/pages.tif"});
    QDir(dir + "/frames").removeRecursively();
    return gif.status == 0 && tif.status == 0;
}

// Every frame of file saved as out/ours-I.png; the exit code says whether all were.
int one(const QString& file, const QString& out)
{
    auto source = CreateImagesDecoder(file, QString(), true, false);
    if (!source || !source->Ready)
        return 2;
    // The outputs land together, as an extraction run puts them in place.
    TSafeOutputBatch batch;
    source->Batch = &batch;
    const int count = source->GetCount();
    int saved = 0;
    for (int i = 0; i < count; ++i) {
        QString name = out + QStringLiteral("/ours-%1").arg(i);
        saved += source->SaveImage(name, i, isfPNG, false, 90, 300, false, nullptr) ? 1 : 0;
    }
    source->Release();
    return count > 0 && saved == count && batch.Land() ? 0 : 1;
}

int countFiles(const QString& dir, const QString& pattern)
{
    return int(QDir(dir).entryList({pattern}, QDir::Files).size());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == "--one")
        return one(args[1], args[2]);
    if (args.size() == 2 && args[0] == "--make")
        return make(args[1]) ? 0 : 1;
    const int repeat = bench::takeRepeat(args, 3);
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_imagesources --make DIR | bench_imagesources [--repeat N] DIR\n");
        return 2;
    }
    const QString dir = args[0];
    for (const char* name : {"anim.gif", "pages.tif"}) {
        const QString file = dir + "/" + name;
        const QString out = dir + "/out-" + name;
        long oursKiB = 0, theirsKiB = 0;
        const bench::PairedRuns runs = bench::runInTurn(
            [&](bool ours, int) {
                QDir(out).removeRecursively();
                QDir().mkpath(out);
                if (ours)
                    return QStringList{app.applicationFilePath(), "--one", file, out};
                return QStringList{"convert", file, out + "/im-%d.png"};
            },
            repeat);
        // One more run of each for memory: wait4's figure of the process alone.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        oursKiB = bench::runProcess({app.applicationFilePath(), "--one", file, out}).maxKiB;
        theirsKiB = bench::runProcess({"convert", file, out + "/im-%d.png"}).maxKiB;
        const int oursFiles = countFiles(out, "ours-*.png"), theirFiles = countFiles(out, "im-*.png");
        // Without -coalesce ImageMagick writes each GIF frame as stored (the
        // changed part only); with it, the frames as shown, as ours are.
        const auto coalesced = bench::runProcess({"convert", file, "-coalesce", out + "/imc-%d.png"});
        const QImage first(out + "/ours-0.png");
        const double frameKiB = double(first.width()) * first.height() * 4 / 1024;
        std::printf("%s: %d frames (ImageMagick %d), frame %dx%d (%.0f KiB at 32 bits)\n", name, oursFiles,
                    theirFiles, first.width(), first.height(), frameKiB);
        std::printf("  tessivo image source: %.0f ms, peak %ld KiB%s\n", bench::median(runs.oursMs), oursKiB,
                    runs.oursFailed ? " (some runs failed)" : "");
        std::printf("  convert IN out-%%d.png: %.0f ms, peak %ld KiB\n", bench::median(runs.theirsMs), theirsKiB);
        std::printf("  ratio ours / theirs (median of %d): %.2f\n", repeat, bench::median(runs.ratios));
        std::printf("  convert IN -coalesce out-%%d.png (one run): %.0f ms, peak %ld KiB\n", coalesced.ms,
                    coalesced.maxKiB);
        QDir(out).removeRecursively();
    }
    return 0;
}

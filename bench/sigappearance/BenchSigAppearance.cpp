// The signature picture's transparency and its templates at the sizes a
// person meets: a 4000 x 3000 PNG whose key colour (with a band of near
// colours) becomes transparent at tolerance 40, written as the RGBA PNG a
// signing run places, beside ImageMagick's
// "convert IN -alpha set -fuzz F -transparent COLOR OUT.png" with F the same
// distance as a percentage of 255; and a template that embeds a 2 MB
// picture saved to a file and opened again.
//
//   bench_sigappearance [--repeat N] [--count C] [FOLDER]
//
// Prints the median over N runs of each figure.

#include "BenchSupport.h"

#include "core/files/TempFiles.h"
#include "tools/signing/SignStampImageObject.h"
#include "tools/signing/SignTemplate.h"

#include <QDir>
#include <QColor>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

using namespace tessivo;
using namespace tessivo::signing;
using namespace tessivo::bench;

namespace {

const QRgb kKey = qRgb(250, 250, 250);

// A scan-like picture: a light paper with noise near the key colour, and
// dark strokes.
bool makeLargePicture(const QString& file)
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    std::mt19937 random(11);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(random() % 48);
            const bool stroke = ((x / 40 + y / 30) % 7) == 0;
            line[x] = stroke ? qRgb(20 + n, 30 + n, 90 + n) : qRgb(250 - n, 250 - n, 250 - n / 2);
        }
    }
    return image.save(file, "PNG");
}

// Noise that does not compress: about 2 MB as a PNG.
bool makeNoisePicture(const QString& file)
{
    QImage image(820, 820, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random() | 0xFF000000u);
    return image.save(file, "PNG");
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = takeRepeat(args, 5);
    const int count = takeIntOption(args, "--count", 50);
    QTemporaryDir dir((args.isEmpty() ? QDir::tempPath() : args[0]) + "/bench-sigappearance-XXXXXX");
    const QString large = dir.filePath("scan.png"), noise = dir.filePath("noise.png");
    if (!makeLargePicture(large) || !makeNoisePicture(noise)) {
        std::fprintf(stderr, "cannot write the pictures into %s\n", qPrintable(dir.path()));
        return 1;
    }
    const int tolerance = 40;
    const QString fuzz = QString::number(tolerance * 100.0 / 255.0, 'f', 4) + "%";
    const QString color = QColor(kKey).name();

    // Ours: read, clear, write the RGBA PNG, as a run does.
    std::vector<double> ours, theirs;
    qint64 cleared = 0;
    for (int i = 0; i < repeat; ++i) {
        TSignStampImageObject object(nullptr, 8);
        object.SetImageFileName(large);
        QElapsedTimer t;
        t.start();
        QString why;
        if (!ApplyTransparentColor(object, RgbToColor(kKey), tolerance, false, &why)) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return 1;
        }
        ours.push_back(double(t.nsecsElapsed()) / 1e6);
        if (i == 0) {
            QImage check(object.FTempPNGFile);
            for (int y = 0; y < check.height(); y += 10)
                for (int x = 0; x < check.width(); x += 10)
                    cleared += qAlpha(check.pixel(x, y)) == 0 ? 1 : 0;
        }
        const TimedRun peer = runTimed({"convert", large, "-alpha", "set", "-fuzz", fuzz, "-transparent", color,
                                        dir.filePath("im.png")},
                                       120000);
        if (peer.ok)
            theirs.push_back(peer.wallMs);
    }
    std::printf("4000 x 3000 PNG, tolerance %d (%lld of 120000 sampled pixels cleared)\n", tolerance,
                static_cast<long long>(cleared));
    std::printf("  tessivo ApplyTransparentColor (output PNG): %8.1f ms\n", median(ours));
    if (theirs.empty())
        std::printf("  convert -fuzz %s -transparent %s: not run (ImageMagick missing)\n", qPrintable(fuzz),
                    qPrintable(color));
    else
        std::printf("  convert -fuzz %s -transparent %s:   %8.1f ms\n", qPrintable(fuzz), qPrintable(color),
                    median(theirs));

    // A template that embeds the 2 MB picture: saved and opened again.
    std::vector<double> saves, loads;
    const QString sig = dir.filePath("t.sig");
    for (int r = 0; r < repeat; ++r) {
        double save = 0, load = 0;
        for (int i = 0; i < count; ++i) {
            TSignStampImageObject object(nullptr, 8);
            object.SetImageFileName(noise);
            TSignTemplate t;
            t.AppearanceType = 1;
            t.AppearanceGraphicFilename = noise;
            t.EmbedResources = true;
            t.SetAppearanceObject(&object, false);
            QElapsedTimer timer;
            timer.start();
            t.SaveToFile(sig);
            save += double(timer.nsecsElapsed()) / 1e6;
            timer.restart();
            TSignTemplate back;
            back.LoadFromFile(sig);
            load += double(timer.nsecsElapsed()) / 1e6;
            if (!back.AppearanceObject()) {
                std::fprintf(stderr, "the template lost its picture\n");
                return 1;
            }
        }
        saves.push_back(save / count);
        loads.push_back(load / count);
    }
    std::printf("template with an embedded %.1f MB picture (%d round trips a run)\n",
                double(QFile(noise).size()) / 1e6, count);
    std::printf("  save %.2f ms, open %.2f ms, round trip %.2f ms\n", median(saves), median(loads),
                median(saves) + median(loads));
    return 0;
}

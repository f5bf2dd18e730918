// Times the DCT decoder and the JPEG 2000 picture beside djpeg and
// opj_decompress on the same files in the same run.
//
//   bench_jpeg --make DIR
//       writes DIR/baseline.jpg and DIR/progressive.jpg (6000 x 4000, 24
//       megapixels, cjpeg -quality 90, 4:2:0) and DIR/lossless.jp2 (4000 x
//       3000, opj_compress's default lossless coding) from a synthetic
//       photograph-like picture.
//   bench_jpeg [--repeat N] [--ours-only] DIR
//       decodes each file N times (default 3) with ours and (unless
//       --ours-only, for profiling) with
//       `djpeg -nosmooth -dct int -outfile DIR/out.ppm FILE` or
//       `opj_decompress -i FILE -o DIR/out.ppm` and prints the mean times.
//       Both tools, like ours, hand the whole picture over (ours as an
//       image in memory, theirs as a file), so both pay for its memory.

#include "BenchSupport.h"
#include "imaging/dct/DCTDecode.h"
#include "imaging/jpeg2000/Jpeg2000.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

using namespace tessivo::imaging;

namespace {

// Smooth shading, edges and fine texture, so that the coded size is close to
// a photograph's.
QByteArray syntheticPpm(int width, int height)
{
    QByteArray ppm = "P6\n" + QByteArray::number(width) + " " + QByteArray::number(height) + "\n255\n";
    const qsizetype head = ppm.size();
    ppm.resize(head + qsizetype(width) * height * 3);
    auto* p = reinterpret_cast<uint8_t*>(ppm.data()) + head;
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 28) - 8;
            const double fx = x / double(width), fy = y / double(height);
            const double wave = std::sin(x / 37.0) * std::cos(y / 23.0);
            const bool edge = ((x / 300) + (y / 200)) % 2 == 0;
            const int r = int(128 + 90 * std::sin(6.0 * fx + wave) + (edge ? 20 : -20)) + noise;
            const int g = int(128 + 90 * std::cos(5.0 * fy - wave)) + noise;
            const int b = int(128 + 80 * std::sin(4.0 * (fx + fy)) * wave) + noise;
            *p++ = uint8_t(std::clamp(r, 0, 255));
            *p++ = uint8_t(std::clamp(g, 0, 255));
            *p++ = uint8_t(std::clamp(b, 0, 255));
        }
    }
    return ppm;
}

bool run(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted())
        return false;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool make(const QString& dir)
{
    QDir().mkpath(dir);
    const QByteArray photo = syntheticPpm(6000, 4000);
    QFile src(dir + "/source.ppm");
    if (!src.open(QIODevice::WriteOnly) || src.write(photo) != photo.size())
        return false;
    src.close();
    const QByteArray small = syntheticPpm(4000, 3000);
    QFile src2(dir + "/source-12mp.ppm");
    if (!src2.open(QIODevice::WriteOnly) || src2.write(small) != small.size())
        return false;
    src2.close();
    const bool ok = run("cjpeg", {"-quality", "90", "-outfile", dir + "/baseline.jpg", dir + "/source.ppm"}) &&
                    run("cjpeg", {"-quality", "90", "-progressive", "-outfile", dir + "/progressive.jpg",
                                  dir + "/source.ppm"}) &&
                    run("opj_compress", {"-i", dir + "/source-12mp.ppm", "-o", dir + "/lossless.jp2"});
    QFile::remove(dir + "/source.ppm");
    QFile::remove(dir + "/source-12mp.ppm");
    return ok;
}

double meanMs(int repeat, const std::function<bool()>& work, bool& ok)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < repeat && ok; ++i)
        ok = work();
    return double(t.nsecsElapsed()) / 1e6 / repeat;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == "--make")
        return make(args[1]) ? 0 : 1;
    const int repeat = tessivo::bench::takeRepeat(args, 3);
    const bool oursOnly = args.size() >= 1 && args[0] == "--ours-only";
    if (oursOnly)
        args = args.mid(1);
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_jpeg --make DIR | bench_jpeg [--repeat N] [--ours-only] DIR\n");
        return 2;
    }
    const QString dir = args[0];
    bool ok = true;
    for (const char* name : {"baseline.jpg", "progressive.jpg"}) {
        QFile f(dir + "/" + name);
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray data = f.readAll();
        TDCTDecode decoder;
        QImage image;
        const double ours = meanMs(repeat, [&] { return decoder.Decode(data, image) && !decoder.Partial(); }, ok);
        const double theirs = oursOnly ? 0.0 : meanMs(
            repeat, [&] { return run("djpeg", {"-nosmooth", "-dct", "int", "-outfile", dir + "/out.ppm", f.fileName()}); },
            ok);
        QFile::remove(dir + "/out.ppm");
        std::printf("%-16s %dx%d  tessivo %8.1f ms   djpeg -nosmooth -dct int %8.1f ms   ratio %.2f\n", name,
                    image.width(), image.height(), ours, theirs, ours / theirs);
    }
    {
        const QString path = dir + "/lossless.jp2";
        QSize size;
        const double ours = meanMs(
            repeat,
            [&] {
                TJpeg2KBitmap picture;
                if (!picture.LoadFromFile(path) || !picture.EnsureDecoded())
                    return false;
                size = picture.CurrentImage().size();
                return true;
            },
            ok);
        const double theirs = oursOnly ? 0.0 :
            meanMs(repeat, [&] { return run("opj_decompress", {"-i", path, "-o", dir + "/out.ppm"}); }, ok);
        QFile::remove(dir + "/out.ppm");
        std::printf("%-16s %dx%d  tessivo %8.1f ms   opj_decompress           %8.1f ms   ratio %.2f\n",
                    "lossless.jp2", size.width(), size.height(), ours, theirs, ours / theirs);
    }
    if (!ok)
        std::fprintf(stderr, "a decoding failed\n");
    return ok ? 0 : 1;
}

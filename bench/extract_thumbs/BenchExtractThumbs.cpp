// Every thumbnail of a file of many images and of a file of many pages made
// by the thumbnail thread (128 pixels, the window's count rule), beside the
// peers that make the same thumbnails from the command line, in one run:
// pdfimages -png followed by convert -thumbnail 128x128 for the images, and
// pdftoppm -r 96 -scale-to 128 for the pages.
//
//   bench_extract_thumbs --make DIR
//       writes DIR/images.pdf (500 images of 320 x 240, deflated RGB and
//       JPEG in turn) and DIR/pages.pdf (300 pages, each drawing one image).
//   bench_extract_thumbs [--repeat N] DIR
//       Times ours (this program run as --one FILE [--pages]) and the peer in
//       turn, N times (default 3); prints the medians, the ratio, each one's
//       peak memory, and the time from the thread's start to its first
//       thumbnail.

#include "BenchSupport.h"
#include "tests/extractimages/ExtractImagesFixtures.h"
#include "tools/extractimages/GetImagesThread.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <cstdio>

using namespace tessivo;
using namespace tessivo::extractimages;

namespace {

bool writeBytes(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

bool make(const QString& dir) { return test::extractimages::writeBenchPdfs(dir); }

// The thread over file to its end; prints the first thumbnail's time.
int one(const QString& file, bool pages)
{
    QElapsedTimer clock;
    clock.start();
    std::shared_ptr<imaging::TImagesDecoder> source(imaging::CreateImagesDecoder(file, QString(), true, pages));
    if (!source || !source->Ready)
        return 2;
    auto thread = std::make_unique<TGetImagesThread>(source, std::make_shared<QRecursiveMutex>(), false, Qt::white, 128);
    source.reset();
    thread->CountRule = [pages](int announced, int total) {
        if (announced == 0)
            return pages ? total : std::min(100, std::max(1, total / 3));
        return announced + 10;
    };
    QEventLoop loop;
    qint64 first = -1;
    int done = -1, arrived = 0;
    QObject::connect(thread.get(), &TGetImagesThread::OnThumbnail, &loop, [&] {
        if (first < 0)
            first = clock.elapsed();
        ++arrived;
    });
    QObject::connect(thread.get(), &TGetImagesThread::OnDone, &loop, [&](int d) {
        done = d;
        loop.quit();
    });
    thread->start();
    loop.exec();
    thread->WaitForEnd(true);
    std::fprintf(stderr, "first %lld ms, %d thumbnails\n", static_cast<long long>(first), arrived);
    return done > 0 && done == arrived ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (!args.isEmpty() && args[0] == "--one") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return one(args.value(1), args.contains("--pages"));
    }
    QGuiApplication app(argc, argv);
    if (args.size() == 2 && args[0] == "--make")
        return make(args[1]) ? 0 : 1;
    const int repeat = bench::takeRepeat(args, 3);
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: bench_extract_thumbs --make DIR | bench_extract_thumbs [--repeat N] DIR\n");
        return 2;
    }
    const QString dir = args[0];
    const QString self = QCoreApplication::applicationFilePath();
    const QString out = dir + "/out";
    // The images' peer is two programs: a script runs them as one process.
    const QString script = dir + "/peer-images.sh";
    writeBytes(script, QStringLiteral("#!/bin/sh\nset -e\npdfimages -png \"$1\" \"$2/pi\"\n"
                                                "convert \"$2/pi-*.png\" -thumbnail 128x128 \"$2/t-%d.png\"\n")
                                     .toUtf8());
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    bench::printPairHeader("pdfimages -png + convert -thumbnail / pdftoppm -r 96 -scale-to 128");
    bool ok = bench::printPairRow("500 images", [&](bool ours, int) {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        return ours ? QStringList{self, "--one", dir + "/images.pdf"} : QStringList{script, dir + "/images.pdf", out};
    }, repeat);
    ok = bench::printPairRow("300 pages at 96 dpi", [&](bool ours, int) {
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        return ours ? QStringList{self, "--one", dir + "/pages.pdf", "--pages"}
                    : QStringList{"pdftoppm", "-r", "96", "-scale-to", "128", "-png", dir + "/pages.pdf", out + "/p"};
    }, repeat) && ok;
    QDir(out).removeRecursively();
    return ok ? 0 : 1;
}

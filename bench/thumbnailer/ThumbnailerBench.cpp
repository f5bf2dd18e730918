// The file managers' thumbnailer as they run it, one process a file:
// `pdftessivo-thumbnailer -s SIZE FILE OUT.png`, beside
// `pdftoppm -singlefile -scale-to SIZE -png FILE OUT` on the same files in
// the same run (in turn, ours first, repeat times). Then the reload latency
// of the 32-bit library's configuration monitor: the time from a settings
// signal to the end of the reload it causes, in this process.
//
//   bench_thumbnailer [--repeat N] [--size N] [--signals N] [FOLDER|FILE]...
//     (default: ../shared/corpus/qpdf)
//
// It uses a private settings store (TESSIVO_CONFIG_ROOT).

#include "BenchSupport.h"
#include "core/config/ConfigSignal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

namespace {

QString built(const char* relative) { return QStringLiteral(TESSIVO_BUILD_DIR "/") + QLatin1String(relative); }

struct Figures {
    double ms = 0;
    int made = 0;
};

// Milliseconds from each signal to the line the library's monitor writes
// after the reload; empty when the library does not load or never reloads.
std::vector<double> reloadLatencies(int signalCount)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    qputenv("TESSIVO_MONITOR_REPORT", QByteArray::number(fds[1]));
    void* library = dlopen(QFile::encodeName(built("program/libPDFTessivo.so")).constData(), RTLD_NOW | RTLD_LOCAL);
    auto e = library ? reinterpret_cast<void (*)()>(dlsym(library, "e")) : nullptr;
    auto f = library ? reinterpret_cast<void (*)()>(dlsym(library, "f")) : nullptr;
    if (!e || !f)
        return {};
    e();
    char buffer[256];
    [[maybe_unused]] ssize_t first = ::read(fds[0], buffer, sizeof buffer); // the module's state line
    std::vector<double> out;
    for (int n = 0; n < signalCount; ++n) {
        QElapsedTimer t;
        t.start();
        if (!tessivo::SignalConfigurationChanged())
            break;
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0 || ::read(fds[0], buffer, sizeof buffer) <= 0)
            break;
        out.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    f();
    dlclose(library);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int repeat = tessivo::bench::takeRepeat(args);
    const int size = tessivo::bench::takeIntOption(args, "--size", 256);
    const int signalCount = tessivo::bench::takeIntOption(args, "--signals", 20);
    const QStringList files = tessivo::bench::corpusPdfFiles(args);
    if (files.isEmpty())
        return 1;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(dir.filePath("config")));
    const QString thumbnailer = built("program/pdftessivo-thumbnailer");
    const QString out = dir.filePath("thumb");

    Figures ours, theirs;
    for (int r = 0; r < repeat; ++r)
        for (const QString& f : files) {
            long peak = 0;
            QElapsedTimer t;
            t.start();
            if (tessivo::bench::spawnAndWait({thumbnailer, "-s", QString::number(size), f, out + ".png"}, peak))
                ++ours.made;
            ours.ms += double(t.nsecsElapsed()) / 1e6;
            t.restart();
            if (tessivo::bench::spawnAndWait(
                    {"pdftoppm", "-singlefile", "-scale-to", QString::number(size), "-png", f, out + "-peer"}, peak))
                ++theirs.made;
            theirs.ms += double(t.nsecsElapsed()) / 1e6;
        }
    const double runs = double(files.size()) * repeat;
    std::printf("%d files, %d runs each, size %d\n", int(files.size()), repeat, size);
    std::printf("%-44s %9.1f ms per file  %5d made\n", "pdftessivo-thumbnailer -s", ours.ms / runs, ours.made);
    std::printf("%-44s %9.1f ms per file  %5d made\n", "pdftoppm -singlefile -scale-to -png", theirs.ms / runs,
                theirs.made);
    std::printf("ours / pdftoppm: %.2f (target below 1)\n", ours.ms / theirs.ms);

    const std::vector<double> latencies = reloadLatencies(signalCount);
    if (latencies.empty()) {
        std::fprintf(stderr, "the library's monitor did not reload\n");
        return 1;
    }
    std::printf("reload after a signal: median %.2f ms over %d signals (max %.2f ms)\n",
                tessivo::bench::median(latencies), int(latencies.size()),
                *std::max_element(latencies.begin(), latencies.end()));
    return 0;
}

// What the file manager asks of the property handler when it hovers a file:
// the store initialised through a stream over the file and every offered
// value read, for every PDF file of the folders or files given, beside
// `exiftool -PDF:all` of the same file in the same run (each file: ours
// in-process, then exiftool as a process). Prints the time a file and the
// peak memory of ours against the largest file.
//
//   bench_props64 [--repeat N] PATH...
//   bench_props64 --one FILE      one file, as a whole process (for paired timing)

#include "BenchSupport.h"
#include "shell/props/MetadataPropertyStore.h"
#include "platform/shell/ShellData.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>
#include <sys/resource.h>

using namespace tessivo;

namespace {

// One hover: the values the details pane shows. False when the file is not read.
bool readProperties(const QString& file, int& values)
{
    platform::com::ComPtr<IStream> stream;
    if (FAILED(platform::shell::createFileStream(file, STGM_READ, stream.put())))
        return false;
    TPropertyHandlerOpt settings;
    TMetadataPropertyStore store(CreateMetadataFieldsList(false), LoadFeaturesState(), settings, true);
    if (store.InitializeWithStream(stream.get(), STGM_READ, false) != S_OK)
        return false;
    DWORD count = 0;
    store.GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        PROPERTYKEY key{};
        PROPVARIANT v;
        PropVariantInit(&v);
        if (store.GetAt(i, &key) == S_OK && store.GetValue(key, &v) == S_OK && v.vt != VT_EMPTY)
            ++values;
        PropVariantClear(&v);
    }
    return true;
}

long peakKiB()
{
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qputenv("TESSIVO_NONINTERACTIVE", "1");
    QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("--one")) {
        int values = 0;
        return readProperties(args[1], values) ? 0 : 2;
    }
    const int repeat = tessivo::bench::takeRepeat(args);
    const QStringList files = tessivo::bench::corpusPdfFiles(args);
    if (files.isEmpty())
        return 1;

    int read = 0, values = 0, exifRead = 0;
    double oursMs = 0, exifMs = 0;
    qint64 largest = 0;
    QString largestName;
    for (const QString& f : files) {
        const qint64 size = QFileInfo(f).size();
        if (size > largest) {
            largest = size;
            largestName = f;
        }
    }
    const long baseKiB = peakKiB();
    for (int r = 0; r < repeat; ++r)
        for (const QString& f : files) {
            QElapsedTimer t;
            t.start();
            read += readProperties(f, values);
            oursMs += double(t.nsecsElapsed()) / 1e6;
            const auto run = tessivo::bench::runProcess({"exiftool", "-PDF:all", f}, 20000);
            exifMs += run.ms;
            exifRead += run.status == 0;
        }
    const double n = double(files.size()) * repeat;
    std::printf("files %d x %d: read %d (values %d), exiftool read %d\n", int(files.size()), repeat,
                read / repeat, values / repeat, exifRead / repeat);
    std::printf("tessivo property store : %8.3f ms a file\n", oursMs / n);
    std::printf("exiftool -PDF:all      : %8.3f ms a file\n", exifMs / n);
    std::printf("peak memory: %ld KiB at start, %ld KiB after; largest file %lld KB (%s)\n", baseKiB, peakKiB(),
                largest / 1024, qPrintable(QFileInfo(largestName).fileName()));
    return 0;
}

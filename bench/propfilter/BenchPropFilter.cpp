// What the file manager and the search index ask of the 32-bit library for
// a PDF file: the property handler through a stream over the file with every
// offered value read (the details pane), and the filter extender through the
// same kind of stream with the index's own choice of values, every chunk and
// value taken (no filter in front of which to stand). Beside them, in the
// same run and for the same file, `exiftool -PDF:all` as a process. Prints
// the time a file of each and the peak memory against the largest file.
//
//   bench_propfilter [--repeat N] PATH...
//   bench_propfilter --one props|filter FILE   one file, as a whole process

#include "BenchSupport.h"
#include "platform/com/ComPtr.h"
#include "platform/shell/ShellData.h"
#include "platform/shell/ShellInterfaces.h"
#include "shellext32/FilterHandler.h"
#include "shellext32/LibraryEntry.h"
#include "shellext32/PropertyHandler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>
#include <sys/resource.h>

using namespace tessivo;
using platform::com::ComPtr;

namespace {

ComPtr<IStream> streamOver(const QString& file)
{
    ComPtr<IStream> stream;
    platform::shell::createFileStream(file, STGM_READ, stream.put());
    return stream;
}

// The details pane: false when the file is not read.
bool readProperties(const QString& file, int& values)
{
    ComPtr<IStream> stream = streamOver(file);
    ComPtr<IInitializeWithStream> init;
    if (!stream || FAILED(CreatePropertyStoreHandler(IInitializeWithStream::iid, init.putVoid())))
        return false;
    if (init->Initialize(stream.get(), STGM_READ) != S_OK)
        return false;
    ComPtr<IPropertyStore> store;
    init->QueryInterface(IPropertyStore::iid, store.putVoid());
    DWORD count = 0;
    store->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        PROPERTYKEY key{};
        PROPVARIANT v;
        PropVariantInit(&v);
        if (store->GetAt(i, &key) == S_OK && store->GetValue(key, &v) == S_OK && v.vt != VT_EMPTY)
            ++values;
        PropVariantClear(&v);
    }
    return true;
}

// The index: false when Init fails.
bool filterFile(const QString& file, int& chunks)
{
    ComPtr<IStream> stream = streamOver(file);
    ComPtr<IInitializeWithStream> init;
    if (!stream || FAILED(CreateFilterHandler(IInitializeWithStream::iid, init.putVoid())))
        return false;
    if (init->Initialize(stream.get(), STGM_READ) != S_OK)
        return false;
    ComPtr<IFilter> filter;
    init->QueryInterface(IFilter::iid, filter.putVoid());
    ULONG flags = 0;
    if (filter->Init(IFILTER_INIT_CANON_PARAGRAPHS | IFILTER_INIT_APPLY_INDEX_ATTRIBUTES, 0, nullptr, &flags) != S_OK)
        return false;
    STAT_CHUNK chunk;
    while (filter->GetChunk(&chunk) == S_OK) {
        ++chunks;
        PROPVARIANT* v = nullptr;
        while (filter->GetValue(&v) == S_OK && v) {
            PropVariantClear(v);
            CoTaskMemFree(v);
            v = nullptr;
        }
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
    InitializeLibrary();
    QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == QLatin1String("--one")) {
        int n = 0;
        const bool ok = args[1] == QLatin1String("filter") ? filterFile(args[2], n) : readProperties(args[2], n);
        return ok ? 0 : 2;
    }
    const int repeat = tessivo::bench::takeRepeat(args);
    const QStringList files = tessivo::bench::corpusPdfFiles(args);
    if (files.isEmpty())
        return 1;

    int read = 0, values = 0, filtered = 0, chunks = 0, exifRead = 0;
    double propsMs = 0, filterMs = 0, exifMs = 0;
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
            propsMs += double(t.nsecsElapsed()) / 1e6;
            t.restart();
            filtered += filterFile(f, chunks);
            filterMs += double(t.nsecsElapsed()) / 1e6;
            const auto run = tessivo::bench::runProcess({"exiftool", "-PDF:all", f}, 20000);
            exifMs += run.ms;
            exifRead += run.status == 0;
        }
    const double n = double(files.size()) * repeat;
    std::printf("files %d x %d: handler read %d (values %d), filter %d (chunks %d), exiftool read %d\n",
                int(files.size()), repeat, read / repeat, values / repeat, filtered / repeat, chunks / repeat,
                exifRead / repeat);
    std::printf("property handler (32)  : %8.3f ms a file\n", propsMs / n);
    std::printf("filter extender (32)   : %8.3f ms a file\n", filterMs / n);
    std::printf("exiftool -PDF:all      : %8.3f ms a file\n", exifMs / n);
    std::printf("peak memory: %ld KiB at start, %ld KiB after; largest file %lld KB (%s)\n", baseKiB, peakKiB(),
                largest / 1024, qPrintable(QFileInfo(largestName).fileName()));
    FinalizeLibrary();
    return 0;
}

// Fuzz entry of the filter extender: the input is a whole file handed over
// as the search index hands it, through a stream, with no filter in front
// of which to stand. Init with the index's own choice and with named
// properties; the chunks must end, each value must be fetched once.

#include "platform/com/ComPtr.h"
#include "platform/propsys/PropSys.h"
#include "platform/propsys/PropVariant.h"
#include "platform/shell/ShellData.h"
#include "platform/shell/ShellInterfaces.h"
#include "shellext32/FilterHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace tessivo;

char gRoot[4096];

void removeRoot() { QDir(QString::fromLocal8Bit(gRoot)).removeRecursively(); }

QString workFolder()
{
    static const QString folder = [] {
        const QString root =
            QDir::tempPath() + "/fuzz_filterext-" + QString::number(QCoreApplication::applicationPid());
        QDir().mkpath(root + "/config");
        qstrncpy(gRoot, QFile::encodeName(root).constData(), sizeof gRoot);
        std::atexit(removeRoot);
        // A private settings root: no inner filter is registered there.
        if (qEnvironmentVariableIsEmpty("TESSIVO_CONFIG_ROOT"))
            qputenv("TESSIVO_CONFIG_ROOT", QFile::encodeName(root + "/config"));
        qputenv("TESSIVO_NONINTERACTIVE", "1");
        return root;
    }();
    return folder;
}

void drain(IFilter* filter, ULONG flags, ULONG count, const FULLPROPSPEC* specs)
{
    ULONG resultFlags = 0;
    if (FAILED(filter->Init(flags, count, specs, &resultFlags)))
        return;
    // Each own chunk is one of the store's keys: far fewer than this.
    for (int n = 0;; ++n) {
        if (n > 200)
            std::abort();
        STAT_CHUNK chunk;
        const HRESULT hr = filter->GetChunk(&chunk);
        if (hr == FILTER_E_END_OF_CHUNKS)
            return;
        if (hr != S_OK)
            std::abort();
        PROPVARIANT* value = nullptr;
        if (filter->GetValue(&value) != S_OK || !value)
            std::abort();
        PropVariantClear(value);
        CoTaskMemFree(value);
        if (filter->GetValue(&value) != FILTER_E_NO_MORE_VALUES)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = workFolder() + "/input.pdf";
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    platform::com::ComPtr<IStream> stream;
    if (FAILED(platform::shell::createFileStream(path, STGM_READ, stream.put())))
        return 0;
    platform::com::ComPtr<IInitializeWithStream> init;
    if (FAILED(CreateFilterHandler(IInitializeWithStream::iid, init.putVoid())) || !init)
        std::abort();
    if (init->Initialize(stream.get(), STGM_READ) != S_OK)
        std::abort();
    platform::com::ComPtr<IFilter> filter;
    if (FAILED(init->QueryInterface(IFilter::iid, filter.putVoid())))
        std::abort();
    drain(filter.get(), IFILTER_INIT_APPLY_INDEX_ATTRIBUTES, 0, nullptr);
    FULLPROPSPEC specs[2];
    specs[0].guidPropSet = FMTID_Storage;
    specs[0].psProperty.ulKind = PRSPEC_PROPID;
    specs[0].psProperty.propid = PID_STG_CONTENTS;
    PROPERTYKEY title{};
    PSGetPropertyKeyFromName(u"System.Title", &title);
    specs[1].guidPropSet = title.fmtid;
    specs[1].psProperty.ulKind = PRSPEC_PROPID;
    specs[1].psProperty.propid = title.pid;
    drain(filter.get(), 0, 2, specs);
    return 0;
}

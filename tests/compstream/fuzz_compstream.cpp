// Every reader of component streams over one input: a bare root component, a
// bare property list, and the input inflated as a template file whose
// component is read into an object.

#include "core/streaming/ObjectStreaming.h"
#include "core/streaming/ZStreams.h"

#include <QBuffer>
#include <QObject>
#include <cstddef>
#include <cstdint>

namespace {

void readRaw(const QByteArray& data, bool props)
{
    QBuffer b;
    b.setData(data);
    b.open(QIODevice::ReadOnly);
    tessivo::TValueReader r(b);
    try {
        if (props)
            r.ReadPropertyList();
        else
            r.ReadRootComponent();
    } catch (const tessivo::EReadError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    readRaw(bytes, false);
    readRaw(bytes, true);

    QBuffer file;
    file.setData(bytes);
    file.open(QIODevice::ReadOnly);
    // A cap of its own keeps each run small.
    tessivo::TZDecompressionStream z(file, 16 << 20);
    tessivo::TValueReader r(z);
    QObject target;
    try {
        tessivo::ReadComponentObject(target, r);
        z.readAll();
    } catch (const tessivo::EReadError&) {
    }
    return 0;
}

// Fuzz entry: a thumbnail cache entry's bytes read as GetShellThumbnail reads
// an entry (header size check, pixels, text chunks), then the result fitted
// to a request taken from the first bytes.

#include "core/shell/ShellItems.h"

#include <QBuffer>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    const tessivo::TThumbnailFileFacts facts{"file:///tmp/fuzz.pdf", 1700000000, 4096};
    QImage image;
    if (tessivo::ReadThumbnailEntry(device, facts, 1024, image)) {
        const int w = size > 0 ? data[0] + 1 : 100;
        const int h = size > 1 ? data[1] + 1 : 50;
        tessivo::FitThumbnailToRequest(image, w, h);
    }
    return 0;
}

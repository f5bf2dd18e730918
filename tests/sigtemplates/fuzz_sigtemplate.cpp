// Fuzz entry of signature templates: any bytes loaded as a ".sig" file, with
// embedded IDs and appearances unpacked and freed again. Nothing may crash,
// read out of bounds, hang or leave an unpacked file behind unreleased.

#include "tools/signing/SignTemplate.h"

#include <QBuffer>
#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QBuffer b;
    b.setData(reinterpret_cast<const char*>(data), qsizetype(size));
    b.open(QIODevice::ReadOnly);
    tessivo::signing::TSignTemplate t;
    try {
        t.LoadFromStream(b);
        // What loads writes again.
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        t.SaveToStream(out);
    } catch (const std::exception&) {
    }
    return 0;
}

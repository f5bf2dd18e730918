// Fuzz entry of the TIFF picture class: the input is loaded from memory and
// every page is measured, decoded and asked for its raw strip. Pages of more
// than 2^22 pixels are only measured, so every input runs fast; the budget
// checks that refuse larger ones have their own tests.

#include "imaging/tiff/TiffImage.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::imaging;
    auto stream = std::make_shared<QBuffer>();
    stream->setData(reinterpret_cast<const char*>(data), qsizetype(size));
    stream->open(QIODevice::ReadOnly);
    TTiffImage tiff;
    if (!tiff.LoadFromStream(stream))
        return 0;
    for (int i = 0; i < tiff.PageCount(); ++i) {
        try {
            tiff.SetImageIndex(i);
            QByteArray raw;
            if (tiff.GetRawStripData(raw) && raw.size() > qsizetype(size))
                __builtin_trap(); // a strip larger than the file
            if (int64_t(tiff.ImageWidth()) * tiff.ImageLength() > (int64_t(1) << 22))
                continue;
            const QImage image = tiff.CurrentImage();
            if (image.width() != int(tiff.ImageWidth()) || image.height() != int(tiff.ImageLength()))
                __builtin_trap();
        } catch (const EInvalidGraphic&) {
        }
    }
    return 0;
}

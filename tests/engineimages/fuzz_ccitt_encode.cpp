// Fuzz entry of the fax encoder, judged by the program's decoder. Byte 0
// chooses the mode (low two bits, 3 read as 2) and whether rows are taken
// from the bottom (bit 2); bytes 1-2 the width (1 to 4096, big-endian); the
// rest are the picture's rows, 1 for white, as many whole rows as there
// are (at most 256). Every mode must decode back to the picture exactly.

#include "pdf/engine/images/CCITTCompress.h"
#include "pdf/reader/ccitt/CCITTFaxDecode.h"

#include <QBuffer>
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::pdf;
    using namespace tessivo::pdf::engine;
    if (size < 4)
        return 0;
    const int mode = std::min(data[0] & 3, 2);
    const bool reversed = data[0] & 4;
    const int width = ((data[1] << 8) | data[2]) % 4096 + 1;
    const int rowBytes = (width + 7) / 8;
    const int height = int(std::min<size_t>((size - 3) / size_t(rowBytes), 256));
    if (height == 0)
        return 0;
    QImage picture(width, height, QImage::Format_Mono);
    picture.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < height; ++y)
        std::memcpy(picture.scanLine(y), data + 3 + size_t(y) * size_t(rowBytes), size_t(rowBytes));
    QBuffer coded;
    coded.open(QIODevice::WriteOnly);
    EncodeBitmapCCITT(picture, &coded, uint8_t(mode), reversed);
    TBigByteArray rows = coded.data();
    TCCITTDecodeReport report;
    const int k = mode == 0 ? 0 : mode == 1 ? 1 : -1;
    if (!CCITTFaxDecodeData(rows, k, mode == 1, false, mode == 2, height, width, false, &report) ||
        report.DamagedRows != 0 || rows.size() != qsizetype(rowBytes) * height)
        __builtin_trap();
    // Padding bits past the width are not pixels.
    const uint8_t last = uint8_t(0xFF00 >> (width - (rowBytes - 1) * 8));
    for (int y = 0; y < height; ++y) {
        const uchar* in = picture.constScanLine(reversed ? height - 1 - y : y);
        const char* out = rows.constData() + qsizetype(y) * rowBytes;
        for (int b = 0; b < rowBytes; ++b) {
            const uint8_t mask = b == rowBytes - 1 ? last : 0xFF;
            if ((uint8_t(in[b]) & mask) != (uint8_t(out[b]) & mask))
                __builtin_trap();
        }
    }
    return 0;
}

// Fuzz entry of the fax decoder. The first four bytes choose the parameters
// and are not decoded:
//   byte 0: K (-1, 0, 1, 2, 4 or a large value), bits 3-7 the flags
//           EndOfLine, BlackIs1, EndOfBlock, EncodedByteAlign;
//   bytes 1-2: Columns (big-endian, 0 and values past 2^20 / 2^16 included);
//   byte 3: Rows (0 means none).
// The pixel budget is small, so every input runs fast; the output must hold
// whole rows of the decoded count.

#include "pdf/reader/ccitt/CCITTFaxDecode.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::pdf;
    if (size < 4)
        return 0;
    static const int32_t kK[] = {-1, 0, 1, 2, 4, 1000, -5, 0};
    const int32_t k = kK[data[0] & 7];
    const bool endOfLine = data[0] & 0x08;
    const bool blackIs1 = data[0] & 0x10;
    const bool endOfBlock = !(data[0] & 0x20);
    const bool byteAlign = data[0] & 0x40;
    int32_t columns = (data[1] << 8) | data[2];
    if (data[0] & 0x80)
        columns = columns == 0 ? MaxCCITTColumns + 1 : columns * 16; // wide lines and the refused bound
    const int32_t rows = data[3];
    QByteArray d(reinterpret_cast<const char*>(data + 4), qsizetype(size - 4));
    TCCITTDecodeReport report;
    const int64_t budget = int64_t(1) << 22;
    const bool ok = CCITTFaxDecodeData(d, k, endOfLine, blackIs1, endOfBlock, rows, columns, byteAlign, &report, budget);
    if (!ok) {
        if (!report.Refused || !d.isEmpty() || (columns >= 1 && columns <= MaxCCITTColumns))
            __builtin_trap();
        return 0;
    }
    const int64_t rowBytes = (int64_t(columns) + 7) / 8;
    if (d.size() != report.Rows * rowBytes || int64_t(report.Rows) * columns > budget || report.DamagedRows < 0)
        __builtin_trap();
    if (!endOfBlock && rows > 0 && report.Rows > rows)
        __builtin_trap();
    return 0;
}

// Fuzz entries of the stream filters, one per decoder (chosen at build time),
// over raw filter input. The predictor targets run Flate's predictor stage
// with parameters taken from a header in front of the rows.

#include "pdf/reader/parser/PdfFilters.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::pdf;
    TPDFLimits limits;
    limits.MaxDecodedLength = 16 << 20;
    limits.MaxPredictorColumns = 1 << 16;
    QByteArray d(reinterpret_cast<const char*>(data), qsizetype(size));
#if defined(FUZZ_HEX)
    ASCIIHexDecodeData(d, limits.MaxDecodedLength);
#elif defined(FUZZ_A85)
    ASCII85DecodeData(d, limits.MaxDecodedLength);
#elif defined(FUZZ_LZW)
    TFilterStatus st;
    LZWDecodeData(d, 1, 1, size > 0 ? data[0] & 1 : 1, 8, 1, &st, limits);
#elif defined(FUZZ_FLATE)
    FlateDecodeData(d, 1, 1, 8, 1, limits);
#elif defined(FUZZ_RL)
    TFilterStatus st;
    RunLengthDecodeData(d, &st, limits.MaxDecodedLength);
#elif defined(FUZZ_PNG) || defined(FUZZ_TIFF)
    // A header of parameters, then the rows: the header is never decoded, so
    // the parameters and the rows vary on their own.
    //   byte 0: predictor; bytes 1-2: columns (big-endian);
    //   byte 3: colors (high five bits) and bits per component (low three).
    // Each parameter also takes values that mean "no predictor" or that the
    // decoder must refuse (columns past the limit, 0 colors, odd bit depths).
    if (size < 4)
        return 0;
#if defined(FUZZ_PNG)
    static const int kPredictors[] = {10, 11, 12, 13, 14, 15, 1, 0, -1, 255};
#else
    static const int kPredictors[] = {2, 1, 3, 0};
#endif
    const int predictor = kPredictors[data[0] % std::size(kPredictors)];
    limits.MaxPredictorColumns = 4096;
    const int columns = (data[1] << 8) | data[2];
    static const int kBits[] = {1, 2, 4, 8, 16, 0, 3, 32};
    const int colors = data[3] >> 3;
    const int bits = kBits[data[3] & 7];
    d.remove(0, 4);
    const QByteArray rows = d;
    const bool ok = ApplyPredictor(d, predictor, columns, bits, colors, limits);
    // Refused parameters and "no predictor" leave the data as it was;
    // accepted ones give whole rows of samples, a short last row filled out.
    if (!ok || predictor <= 1 || rows.isEmpty()) {
        if (d != rows)
            __builtin_trap();
    } else {
        const int64_t rowBytes = (int64_t(columns) * colors * bits + 7) / 8;
        const int64_t inRow = rowBytes + (predictor >= 10 ? 1 : 0);
        if (d.size() != (rows.size() + inRow - 1) / inRow * rowBytes)
            __builtin_trap();
    }
#endif
    return 0;
}

// Fuzz entries of the stream filters, one per decoder (chosen at build time),
// over raw filter input. The predictor targets run Flate's predictor stage
// with parameters taken from the input's first bytes.

#include "pdf/reader/parser/PdfFilters.h"

#include <cstddef>
#include <cstdint>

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
    if (size < 3)
        return 0;
    const int columns = 1 + data[0] % 64;
    const int colors = 1 + data[1] % 4;
    static const int kBits[] = {1, 2, 4, 8, 16};
    const int bits = kBits[data[2] % 5];
#if defined(FUZZ_PNG)
    ApplyPredictor(d, 10 + data[0] % 5, columns, bits, colors, limits);
#else
    ApplyPredictor(d, 2, columns, bits, colors, limits);
#endif
#endif
    return 0;
}

// The DCT decoder over arbitrary bytes: the marker walk, libjpeg under the
// decoder's limits and the colour conversions, with both transforms.

#include "imaging/dct/DCTDecode.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::imaging;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    TDCTDecode decoder;
    // Small enough that a hostile header cannot make a run slow.
    decoder.SetPixelBudget(int64_t(1) << 22);
    QImage image;
    const int transform = size > 0 ? int(data[size - 1] % 3) - 1 : -1;
    decoder.Decode(bytes, image, transform);
    TDCTSamples samples;
    decoder.DecodeSamples(bytes, samples, transform);
    return 0;
}

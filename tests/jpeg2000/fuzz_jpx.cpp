// JPEG 2000 pictures over arbitrary bytes: the box walk, the SIZ read,
// libopenjp2 under the picture's budget and the conversion to 8 bits.

#include "imaging/jpeg2000/Jpeg2000.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::imaging;
    TJpeg2KBitmap picture;
    // Small enough that a hostile header cannot make a run slow.
    picture.SetPixelBudget(int64_t(1) << 20);
    try {
        picture.LoadFromBuffer(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
        picture.CurrentImage();
    } catch (const EInvalidGraphic&) {
    }
    return 0;
}

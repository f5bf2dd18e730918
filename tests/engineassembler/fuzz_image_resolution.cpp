// Fuzz entry of the reader of declared picture resolutions: the input is a
// picture file's bytes, read for its first and third frame.

#include "pdf/engine/images/ImageResolution.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tessivo::pdf::engine;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    TImageResolution r;
    for (int32_t frame : {0, 2})
        if (ReadDeclaredResolution(bytes, frame, r) && (r.X < 1 || r.Y < 1))
            __builtin_trap(); // a declaration is a plausible one or none
    return 0;
}

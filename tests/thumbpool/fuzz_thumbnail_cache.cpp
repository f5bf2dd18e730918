// Fuzz entry: a thumbnail cache file's bytes read as the cache reads an entry
// (chunk lengths, declared size against the class, pixels, the text chunks
// that record the file), for a width taken from the first byte.

#include "shellsvc/thumbpool/ThumbnailPool.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int width = 64 + data[0] * 8; // every class from "" to "4"
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const tessivo::shellsvc::TThumbnailFileStamp stamp{"/tmp/fuzz.pdf", 1700000000123456789, 4096};
    QImage image;
    if (tessivo::shellsvc::DecodeThumbnailCacheEntry(bytes, width, &stamp, image) &&
        image.format() != QImage::Format_ARGB32_Premultiplied)
        __builtin_trap();
    tessivo::shellsvc::DecodeThumbnailCacheEntry(bytes, width, nullptr, image);
    return 0;
}

/*
 * Allocates pixel memory for decoded images: from 8 MB up as aligned blocks suited to huge pages,
 * otherwise, or if that fails, as ordinary QImage storage.
 */
#include "imaging/dct/ImageBuffer.h"

#include <cstdlib>
#include <sys/mman.h>

namespace tessivo::imaging {

namespace {

constexpr qsizetype HugePage = qsizetype(2) << 20;

void release(void* memory) { std::free(memory); }

} // namespace

QImage AllocateDecodedImage(int width, int height, QImage::Format format)
{
    if (width <= 0 || height <= 0)
        return {};
    // Lines are rounded up to four bytes: 303 become 304.
    const qsizetype bytesPerLine = (qsizetype(width) * QImage::toPixelFormat(format).bitsPerPixel() / 8 + 3) / 4 * 4;
    const qsizetype bytes = bytesPerLine * height;
    if (bytes < 4 * HugePage || bytesPerLine > INT32_MAX)
        return QImage(width, height, format);
    void* memory = nullptr;
    const qsizetype rounded = (bytes + HugePage - 1) / HugePage * HugePage;
    if (posix_memalign(&memory, size_t(HugePage), size_t(rounded)) != 0)
        return QImage(width, height, format);
    madvise(memory, size_t(rounded), MADV_HUGEPAGE); // a hint: no failure if refused
    // The image now owns the block and calls release with its last copy; a null image took
    // nothing, so the block is freed here.
    QImage image(static_cast<uchar*>(memory), width, height, bytesPerLine, format, release, memory);
    if (image.isNull())
        std::free(memory);
    return image;
}

} // namespace tessivo::imaging

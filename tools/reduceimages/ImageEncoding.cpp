/*
 * Turns decoded bitmaps into the compressed bytes of PDF image streams, as JPEG through libjpeg or
 * as Flate data. Each encoder checks the pixel format first and returns false for one it does not
 * handle, then reads the bitmap row by row through constScanLine, because QImage may pad its rows.
 * The JPEG path runs in a helper that turns libjpeg's error callback into a false return by a long
 * jump. The two Flate paths pack their rows without gaps into a buffer and hand it to
 * DeflateBytes.
 */
#include "tools/reduceimages/ImageEncoding.h"

#include "pdf/engine/newdoc/PdfStreamWriter.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace tessivo::tweaks {

namespace {

// libjpeg hands its callbacks the address of base. As the first member it shares the address of
// the whole struct, which lets jpegErrorExit cast back and reach jump, so base has to stay first.
struct TJpegError {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg expects error_exit not to return, and its default ends the process. The jump back to
// setjmp in compress makes a failure an ordinary false.
void jpegErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<TJpegError*>(info->err)->jump, 1);
}

void jpegSilence(j_common_ptr, int) {}

// Kept apart from anything with a destructor: longjmp leaves this frame.
bool compress(const QImage& image, int quality, unsigned char** buffer, unsigned long* size)
{
    jpeg_compress_struct info;
    TJpegError error;
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = jpegErrorExit;
    error.base.emit_message = jpegSilence;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = JDIMENSION(image.width());
    info.image_height = JDIMENSION(image.height());
    const bool gray = image.format() == QImage::Format_Grayscale8;
    // Both input fields must be set before jpeg_set_defaults, which derives the colour space of
    // the file from in_color_space.
    info.input_components = gray ? 1 : 3;
    info.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = TRUE;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// Picks the neighbour (left, above, above left) nearest to a + b - c. With a=10, b=20, c=15 the
// estimate is 15, the distances are 5, 5 and 0, and 15 is returned. Ties must go to a, then b, as
// the PNG decoder does the same.
inline uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

} // namespace

bool EncodeJpeg(const QImage& image, int quality, QByteArray& out)
{
    if (image.isNull() || (image.format() != QImage::Format_Grayscale8 && image.format() != QImage::Format_RGB888))
        return false;
    // A null buffer makes jpeg_mem_dest allocate with malloc, hence std::free once the bytes are
    // copied.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = compress(image, std::clamp(quality, 1, 100), &buffer, &size);
    if (ok && buffer)
        out = QByteArray(reinterpret_cast<const char*>(buffer), qsizetype(size));
    std::free(buffer);
    return ok && !out.isEmpty();
}

bool EncodeFlatePredicted(const QImage& image, QByteArray& out)
{
    if (image.isNull() || (image.format() != QImage::Format_Grayscale8 && image.format() != QImage::Format_RGB888))
        return false;
    const int bpp = image.format() == QImage::Format_Grayscale8 ? 1 : 3;
    const size_t rowBytes = size_t(image.width()) * bpp;
    QByteArray filtered;
    filtered.resize(qsizetype((rowBytes + 1) * size_t(image.height())));
    std::vector<uint8_t> zero(rowBytes, 0);
    std::vector<uint8_t> candidate[5];
    for (auto& c : candidate)
        c.resize(rowBytes);
    char* dst = filtered.data();
    for (int y = 0; y < image.height(); ++y) {
        const uint8_t* cur = image.constScanLine(y);
        const uint8_t* up = y > 0 ? image.constScanLine(y - 1) : zero.data();
        uint64_t best = UINT64_MAX;
        int bestType = 0;
        for (int type = 0; type < 5; ++type) {
            uint8_t* c = candidate[type].data();
            uint64_t cost = 0;
            for (size_t i = 0; i < rowBytes; ++i) {
                // Neighbours are read from the unfiltered rows, since the decoder has restored
                // those bytes by then. Left of the first pixel they count as 0.
                const int a = i >= size_t(bpp) ? cur[i - bpp] : 0;
                const int b = up[i];
                const int cc = i >= size_t(bpp) ? up[i - bpp] : 0;
                uint8_t v = cur[i];
                switch (type) {
                case 1: v = uint8_t(cur[i] - a); break;
                case 2: v = uint8_t(cur[i] - b); break;
                case 3: v = uint8_t(cur[i] - ((a + b) >> 1)); break;
                case 4: v = uint8_t(cur[i] - paeth(a, b, cc)); break;
                default: break;
                }
                c[i] = v;
                // A difference counts by its distance from zero modulo 256: 250 stands for -6 and
                // costs 6.
                cost += uint64_t(v < 128 ? v : 256 - v);
            }
            if (cost < best) {
                best = cost;
                bestType = type;
            }
        }
        *dst++ = char(bestType);
        std::memcpy(dst, candidate[bestType].data(), rowBytes);
        dst += rowBytes;
    }
    return pdf::engine::DeflateBytes(filtered, out);
}

bool EncodeFlateBits(const QImage& image, QByteArray& out)
{
    if (image.isNull() || image.format() != QImage::Format_Mono)
        return false;
    // A width of 13 takes 2 bytes; 5 bits of the second are used and the mask below is 0xF8.
    const size_t rowBytes = (size_t(image.width()) + 7) / 8;
    QByteArray packed;
    packed.resize(qsizetype(rowBytes * size_t(image.height())));
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(packed.data() + rowBytes * size_t(y), image.constScanLine(y), rowBytes);
        // The padding bits of the last byte are not the image's.
        if (const int rest = image.width() % 8)
            packed[qsizetype(rowBytes * size_t(y) + rowBytes - 1)] &= char(0xFF << (8 - rest));
    }
    return pdf::engine::DeflateBytes(packed, out);
}

} // namespace tessivo::tweaks

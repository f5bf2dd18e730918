/* Bitmaps: the caller's pixels or pixels of our own, in one of four formats. */
#include "EngineInternal.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static int bytes_per_pixel(int format)
{
    switch (format) {
    case FPDFBitmap_Gray:
        return 1;
    case FPDFBitmap_BGR:
        return 3;
    case FPDFBitmap_BGRx:
    case FPDFBitmap_BGRA:
        return 4;
    default:
        return 0;
    }
}

FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format, void* first_scan, int stride)
{
    const int bpp = bytes_per_pixel(format);
    if (width <= 0 || height <= 0 || bpp == 0)
        return NULL;
    const int64_t row = (int64_t)width * bpp;
    int64_t pitch = stride;
    if (pitch == 0)
        pitch = (row + 3) / 4 * 4;
    /* Every row must hold its pixels, and the whole buffer must stay
     * addressable with the int offsets of this interface. */
    if (pitch < row || pitch > INT_MAX || pitch * height > INT_MAX)
        return NULL;
    tpe_lock();
    struct tpe_bitmap* bitmap = calloc(1, sizeof *bitmap);
    if (!bitmap) {
        tpe_unlock();
        return NULL;
    }
    bitmap->width = width;
    bitmap->height = height;
    bitmap->format = format;
    bitmap->stride = (int)pitch;
    if (first_scan) {
        bitmap->buffer = first_scan;
    } else {
        bitmap->buffer = calloc((size_t)(pitch * height), 1);
        bitmap->owns_buffer = 1;
        if (!bitmap->buffer) {
            free(bitmap);
            bitmap = NULL;
        }
    }
    tpe_unlock();
    return bitmap;
}

FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width, int height,
                              FPDF_DWORD color)
{
    if (!bitmap || width <= 0 || height <= 0)
        return 0;
    int64_t x0 = left < 0 ? 0 : left, y0 = top < 0 ? 0 : top;
    int64_t x1 = (int64_t)left + width, y1 = (int64_t)top + height;
    if (x1 > bitmap->width)
        x1 = bitmap->width;
    if (y1 > bitmap->height)
        y1 = bitmap->height;
    if (x0 >= x1 || y0 >= y1)
        return 1;
    tpe_lock();
    const unsigned char a = (unsigned char)(color >> 24), r = (unsigned char)(color >> 16),
                        g = (unsigned char)(color >> 8), b = (unsigned char)color;
    const unsigned char grey = (unsigned char)((r * 299 + g * 587 + b * 114 + 500) / 1000);
    const int bpp = bytes_per_pixel(bitmap->format);
    const unsigned char fourth = bitmap->format == FPDFBitmap_BGRA ? a : 0xFF;
    /* A render over a bitmap known to be opaque draws straight into it
     * without reading every pixel's alpha first. */
    if (fourth != 0xFF)
        bitmap->opaque = 0;
    else if (x0 == 0 && y0 == 0 && x1 == bitmap->width && y1 == bitmap->height)
        bitmap->opaque = 1;
    const int uniform = bitmap->format == FPDFBitmap_Gray ||
                        (b == g && g == r && (bpp == 3 || fourth == b));
    if (uniform) {
        /* Every byte the same (white, black, clear): one memset per row, or
         * one for the whole block when the rows lie end to end. */
        const unsigned char v = bitmap->format == FPDFBitmap_Gray ? grey : b;
        const size_t row = (size_t)((x1 - x0) * bpp);
        if (x0 == 0 && x1 == bitmap->width && (int64_t)row == bitmap->stride)
            memset(bitmap->buffer + y0 * bitmap->stride, v, row * (size_t)(y1 - y0));
        else
            for (int64_t y = y0; y < y1; ++y)
                memset(bitmap->buffer + y * bitmap->stride + x0 * bpp, v, row);
        tpe_unlock();
        return 1;
    }
    /* The first row is filled pixel by pixel, the others copied from it. */
    unsigned char* first = bitmap->buffer + y0 * bitmap->stride;
    for (int64_t x = x0; x < x1; ++x) {
        switch (bitmap->format) {
        case FPDFBitmap_Gray:
            first[x] = grey;
            break;
        case FPDFBitmap_BGR:
            first[3 * x] = b;
            first[3 * x + 1] = g;
            first[3 * x + 2] = r;
            break;
        default:
            first[4 * x] = b;
            first[4 * x + 1] = g;
            first[4 * x + 2] = r;
            first[4 * x + 3] = fourth;
            break;
        }
    }
    for (int64_t y = y0 + 1; y < y1; ++y)
        memcpy(bitmap->buffer + y * bitmap->stride + x0 * bpp, first + x0 * bpp,
               (size_t)((x1 - x0) * bpp));
    tpe_unlock();
    return 1;
}

void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap)
{
    tpe_lock();
    void* buffer = bitmap ? bitmap->buffer : NULL;
    tpe_unlock();
    return buffer;
}

int FPDFBitmap_GetStride(FPDF_BITMAP bitmap)
{
    tpe_lock();
    const int stride = bitmap ? bitmap->stride : 0;
    tpe_unlock();
    return stride;
}

void FPDFBitmap_Destroy(FPDF_BITMAP bitmap)
{
    if (!bitmap)
        return;
    tpe_lock();
    if (bitmap->owns_buffer)
        free(bitmap->buffer);
    free(bitmap);
    tpe_unlock();
}

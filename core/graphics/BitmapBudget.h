#pragma once
// The one pixel budget of the project: every bitmap whose size comes from
// outside input (a page size times a resolution, an image's dimensions) is
// checked against it before anything is allocated.

#include <cstdint>

namespace tessivo {

// 2^28 pixels: 1 GiB at four bytes per pixel, e.g. 16384 x 16384.
inline constexpr std::int64_t MaxBitmapPixels = std::int64_t(1) << 28;

// True when a width x height bitmap of bytesPerPixel (rows padded to four
// bytes) stays within the budget and its byte size within a signed 32-bit
// integer.
inline bool BitmapSizeAllowed(std::int64_t width, std::int64_t height, int bytesPerPixel = 4)
{
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0)
        return false;
    if (width > MaxBitmapPixels || height > MaxBitmapPixels || width * height > MaxBitmapPixels)
        return false;
    const std::int64_t stride = (width * bytesPerPixel + 3) / 4 * 4;
    return stride * height <= INT32_MAX;
}

} // namespace tessivo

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

// Pictures shown whole, as the reader's picture pages and thumbnails, are
// held as 32-bit pixels whatever the file's depth: a 1-bit file of a few
// bytes can declare hundreds of megabytes of them. 2^26 pixels, 256 MiB,
// e.g. 8192 x 8192; a larger picture is shown only where its decoder
// reduces it as it decodes (JPEG).
inline constexpr std::int64_t MaxShownPicturePixels = std::int64_t(1) << 26;

// True when a width x height picture may be decoded whole to be shown.
inline bool ShownPictureSizeAllowed(std::int64_t width, std::int64_t height)
{
    return BitmapSizeAllowed(width, height) && width * height <= MaxShownPicturePixels;
}

} // namespace tessivo

#pragma once
// Bitmaps redrawn at another size. The five choices are the tools' order of
// interpolation modes: bilinear, bicubic, nearest neighbour, and bilinear or
// bicubic with an area pre-filter, which on reduction widens the kernel by
// the reduction factor so that every source pixel counts (no aliasing of fine
// patterns). Grey (Format_Grayscale8), RGB (Format_RGB888) and 32-bit
// bitmaps are resampled channel by channel; others are converted to RGB888
// first (Format_Grayscale8 when their colour table is grey).

#include <QImage>

namespace tessivo::imaging {

enum TResampleMode : int {
    rmBilinear = 0,
    rmBicubic = 1,
    rmNearest = 2,
    rmHighQualityBilinear = 3,
    rmHighQualityBicubic = 4,
};

// A null bitmap for a width or height below 1, a null source or a size past
// what QImage can hold; modes outside 0..4 count as bilinear.
QImage ResampleBitmap(const QImage& image, int width, int height, int mode);

} // namespace tessivo::imaging

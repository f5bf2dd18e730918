#pragma once
// Large decoded pictures are written once, front to back: their memory is
// asked for in huge pages where the system gives them on request, so that
// the first touch of a 100 MB picture costs a few hundred page faults, not
// tens of thousands.

#include <QImage>

namespace tessivo::imaging {

// A width x height image of format (rows padded to four bytes, contents
// undefined); null when the memory cannot be had.
QImage AllocateDecodedImage(int width, int height, QImage::Format format);

} // namespace tessivo::imaging

#pragma once
// A check made before Qt's image readers see bytes from outside: libpng
// allocates a text chunk's (or any buffered chunk's) declared length before
// it reads the data, so a few bytes that declare a gigabyte cost a gigabyte.

#include <QIODevice>

namespace tessivo {

// True when every PNG stream the device holds from its position declares no
// chunk longer than the bytes that follow the chunk's header (data and CRC).
// The streams checked are those Qt's readers hand to libpng: the data
// itself when it starts with the PNG signature, and the PNG images of an
// icon or cursor file (ICO, CUR) and of an Apple icon file (ICNS), each
// within its own entry. A chunk length above 2^31 - 1 is refused too. False
// for a device that cannot seek. The position is left where it was.
bool PngChunkLengthsFit(QIODevice& device);

} // namespace tessivo

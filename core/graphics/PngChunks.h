#pragma once
// A check made before Qt's image readers see bytes from outside: libpng
// allocates a text chunk's (or any buffered chunk's) declared length before
// it reads the data, so a few bytes that declare a gigabyte cost a gigabyte.

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <cstdint>

namespace tessivo {

// True when every PNG stream the device holds from its position declares no
// chunk longer than the bytes that follow the chunk's header (data and CRC).
// The streams checked are those Qt's readers hand to libpng: the data
// itself when it starts with the PNG signature, and the PNG images of an
// icon or cursor file (ICO, CUR) and of an Apple icon file (ICNS), each
// within its own entry. A chunk length above 2^31 - 1 is refused too. False
// for a device that cannot seek. The position is left where it was.
bool PngChunkLengthsFit(QIODevice& device);

// The transparent colour of a 16-bit truecolour PNG (its tRNS chunk), in
// 16-bit samples.
struct TPngColourKey {
    bool Present = false;
    std::uint16_t Red = 0, Green = 0, Blue = 0;
};

// Qt's PNG reader gives wrong pixels for a 16-bit truecolour image with a
// transparent colour: it reads such a file correctly only without that
// chunk, and the colour is then applied to the decoded pixels. True when the
// device holds such a PNG from its position (at most maxBytes long): bytes
// gets its data without the tRNS chunk, key the colour. The position is
// left where it was.
bool SplitWideColourKey(QIODevice& device, qint64 maxBytes, QByteArray& bytes, TPngColourKey& key);

// The image with alpha 0 where its colour equals the key (16-bit samples),
// as a 64-bit image with alpha; the image itself without a key.
QImage ApplyWideColourKey(const QImage& image, const TPngColourKey& key);

} // namespace tessivo

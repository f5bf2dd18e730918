#pragma once
// The frames of a GIF file as their colour indices, read with giflib. Qt's
// reader hands out frames already composed into 32-bit pictures; a frame
// that covers the whole logical screen and is either the first or has no
// transparent index shows exactly its own pixels, and is better kept
// with its palette.

#include <QByteArray>
#include <QIODevice>
#include <cstdint>

namespace tessivo::pdf::engine {

struct TGifIndexedFrame {
    int32_t Width = 0;
    int32_t Height = 0;
    QByteArray Palette;     // red, green, blue per entry
    int32_t Transparent = -1; // the transparent index, -1 for none
    QByteArray Indices;     // Width x Height, rows top-down
};

// Frame index (from 0) of the GIF read from the device's position, when it
// covers the logical screen and is the first frame or has no transparent
// index. False for any other frame, a frame without a palette, a size
// beyond the pixel budget, or data giflib cannot read.
bool ReadGifIndexedFrame(QIODevice& device, int32_t index, TGifIndexedFrame& frame);

} // namespace tessivo::pdf::engine

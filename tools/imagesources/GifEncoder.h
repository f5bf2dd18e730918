#pragma once
// Pictures written as GIF files with giflib. A picture of at most 256
// colours keeps its exact colours (transparent pixels counting as one);
// one of more gets 256 colours chosen from its pixels by median cut and is
// mapped onto them with Floyd-Steinberg dithering. Pixels less than half
// opaque become the one transparent index.

#include <QByteArray>
#include <QImage>
#include <QIODevice>
#include <cstdint>

namespace tessivo::imaging {

struct TGifIndexedPicture {
    int32_t Width = 0;
    int32_t Height = 0;
    QByteArray Palette;        // red, green, blue per entry; at most 256 entries
    int32_t Transparent = -1;  // the transparent index, -1 for none
    QByteArray Indices;        // Width x Height, rows top-down
    bool Exact = false;        // every pixel kept its colour
};

// The picture reduced to at most 256 colours. False for a null picture or
// one wider or higher than a GIF can be (65535).
bool QuantiseForGif(const QImage& picture, TGifIndexedPicture& indexed);

// A GIF file of one image (GIF89a when it has a transparent index). False
// when giflib or the device refuses.
bool WriteGif(QIODevice& device, const TGifIndexedPicture& indexed);

} // namespace tessivo::imaging

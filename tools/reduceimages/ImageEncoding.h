#pragma once
// The encoders of re-encoded images: baseline JPEG through libjpeg-turbo
// (grey bitmaps as one-component JPEG) and Flate with the PNG predictor.

#include <QByteArray>
#include <QImage>

namespace tessivo::tweaks {

// A Format_Grayscale8 or Format_RGB888 bitmap as JPEG at quality 1-100;
// false for another format or when the encoder fails.
bool EncodeJpeg(const QImage& image, int quality, QByteArray& out);
// The samples (Grayscale8: 1, RGB888: 3 components) each row led by the PNG
// filter that suits it (sum of absolute differences), deflated; the stream
// takes /DecodeParms <</Predictor 15/Colors c/Columns w>>.
bool EncodeFlatePredicted(const QImage& image, QByteArray& out);
// A Format_Mono bitmap's bits (1 = bit set, not a colour) deflated as they
// are, rows padded to whole bytes.
bool EncodeFlateBits(const QImage& image, QByteArray& out);

} // namespace tessivo::tweaks

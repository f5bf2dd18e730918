#pragma once
// The resolution a picture file declares for its pixels: JFIF and EXIF
// density (dots per inch or per centimetre), PNG pHYs (per metre), TIFF
// XResolution with ResolutionUnit, BMP pixels per metre, the JPEG 2000
// "res " box. A file that declares none, or only an aspect ratio, has none:
// a reader's default never counts as the file's own.

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace tessivo::pdf::engine {

struct TImageResolution {
    double X = 0; // dots per inch
    double Y = 0;
};

// The resolution data declares for frame (a TIFF's page; other formats have
// one declaration for every frame). False when it declares none or the data
// is no picture this reads. Reads only within data.
bool ReadDeclaredResolution(const QByteArray& data, int32_t frame, TImageResolution& resolution);
// The same for a file; at most the first 64 MiB are read.
bool ReadFileResolution(const QString& fileName, int32_t frame, TImageResolution& resolution);

} // namespace tessivo::pdf::engine

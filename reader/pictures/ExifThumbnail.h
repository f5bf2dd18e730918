#pragma once
// The thumbnail a JPEG file may carry in its EXIF block (APP1 "Exif"): the
// JPEG stream that IFD1's JPEGInterchangeFormat and its length point at.
// The reader shows it at once while the picture itself is decoded.

#include <QByteArray>

namespace tessivo::reader {

// How much of a file's start is read for its EXIF block: the markers before
// it and the block itself (at most 64 KiB).
inline constexpr qint64 ExifSearchBytes = 256 * 1024;

// The thumbnail's JPEG bytes from the file's first bytes; empty when the
// file is no JPEG, has no EXIF block before its image data, or the block
// holds no thumbnail that lies wholly inside it.
QByteArray ExifThumbnail(const QByteArray& head);

} // namespace tessivo::reader

#pragma once
// Icons and bitmap resampling: 16 x 16 icons from program files (the first
// icon group of a Windows program's resources), icon files and picture
// files; the icon file format (ICO) written from an image or rebuilt from a
// resource icon group; bitmaps and image lists rescaled for a DPI factor.
// Icons are QImage in Format_ARGB32.

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace tessivo {

// Caps on what a program file's icon resources can make the extraction read
// and write; past one the extraction fails.
inline constexpr qint64 MaxIconModuleBytes = qint64(256) << 20; // program file read whole
inline constexpr int MaxIconGroupEntries = 256;                 // images in one icon group
inline constexpr qint64 MaxIconFileBytes = qint64(32) << 20;    // icon file written from a group

// (0, 0) for a null icon.
QSize GetIconSize(const QImage& icon);
QSize GetIconGraphicSize(const QImage& icon);

// image becomes a 16 x 16 icon from FileName: a program (".exe": its first
// icon group), an icon file, or any picture (white as the transparent
// colour). False on any failure, with image null.
bool LoadSmallIconIntoImage(QImage& image, const QString& fileName);

// The names of the program file's icon groups in resource order: a string
// name as it is, an integer id as decimal text. Empty when the file is no
// program file or has no icon group.
QStringList EnumIconGroupNames(const QString& fileName);
// Writes the program file's first icon group as an icon file.
bool ExtractIconFromFile(const QString& fileName, QIODevice& stream);
// Writes the named icon group (a name, or an integer id as decimal text).
// False when the group or one of its icons is missing, the group has more
// than MaxIconGroupEntries images, the icon file would exceed
// MaxIconFileBytes, or the write is short.
bool ExtractIconGroup(const QString& fileName, QIODevice& stream, const QString& groupName);
// The same two routines over a program file already in memory.
QStringList EnumIconGroupNamesFromData(const QByteArray& module);
bool ExtractIconGroupFromData(const QByteArray& module, QIODevice& stream, const QString& groupName);

// One image as an icon file: a 32-bit colour bitmap and a 1-bit mask
// (transparent where alpha is 0). withLength puts the 32-bit total length
// in front. Nothing is written for a null image or one past the bitmap
// budget.
void WriteIconToStream(QIODevice& stream, const QImage& icon, bool withLength);

// BITMAPINFOHEADER, the 40-byte header of a device-independent bitmap (DIB).
struct BitmapInfoHeader {
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0; // positive: rows stored bottom-up
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 0;
    std::uint32_t biCompression = 0; // BI_RGB
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0;
    std::int32_t biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0;
    std::uint32_t biClrImportant = 0;

    // The 40 bytes as stored in files, little-endian.
    QByteArray toBytes() const;
};

// The DIB header of bitmap at colours: 1 bit per pixel for 2 colours, 4 for
// 3 to 16 and 8 for 17 to 256 (these two with biClrUsed = colours), else the
// bitmap's own depth (1, 8, 16, 24 or 32; deeper formats give 32). Rows are
// bottom-up, padded to 32 bits; biSizeImage is their total. False for a null
// bitmap or one past the bitmap budget.
bool InitBitmapInfoHeader(const QImage& bitmap, BitmapInfoHeader& header, int colours);
// headerSize: the header and its colour table (40 + 4 x the table's entries
// at 8 bits per pixel or less, else 40); imageSize: biSizeImage.
bool GetDIBSizes(const QImage& bitmap, int colours, std::uint32_t& headerSize, std::uint32_t& imageSize);
// info: the header and its colour table (blue, green, red, 0 per entry);
// bits: the pixels in that format. At 8 bits per pixel or less the table is
// palette when given, else the bitmap's own colour table when it fits, else
// a fixed one (black and white; the 16 standard colours; Qt's choice for
// more), and pixels take the nearest entry. 16 bits per pixel is 5-5-5.
bool GetDIBBits(const QImage& bitmap, const QList<QRgb>& palette, QByteArray& info, int colours, QByteArray& bits);

// Target = source resampled by factor: a box shrink when the target is
// narrower, area-weighted resampling otherwise.
void ResampleBitmap(const QImage& source, QImage& target, double factor);
// Each image drawn over the button-face colour, resampled area-weighted to
// width x height and added with that colour transparent.
void ResampleImageList(const QList<QImage>& source, QList<QImage>& target, int width, int height,
                       QRgb buttonFace = qRgb(240, 240, 240));
// Adds bitmap with the pixels of colour made transparent.
void AddBitmapMasked(QList<QImage>& list, const QImage& bitmap, QRgb colour);

} // namespace tessivo

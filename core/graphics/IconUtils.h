#pragma once
// Icons and bitmap resampling: 16 x 16 icons from program files (the first
// icon group of a Windows program's resources), icon files and picture
// files; the icon file format (ICO) written from an image or rebuilt from a
// resource icon group; bitmaps and image lists rescaled for a DPI factor.
// Icons are QImage in Format_ARGB32.

#include <QIODevice>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

namespace tessivo {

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
bool ExtractIconGroup(const QString& fileName, QIODevice& stream, const QString& groupName);

// One image as an icon file: a 32-bit colour bitmap and a 1-bit mask
// (transparent where alpha is 0). withLength puts the 32-bit total length
// in front.
void WriteIconToStream(QIODevice& stream, const QImage& icon, bool withLength);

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

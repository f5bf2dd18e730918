#pragma once
// Icons for menus: the small icon size of the desktop, icons of an icon file
// (one of the library's resources, ":/...", or a file) at a given size, and
// 32-bit premultiplied bitmaps made from icons.
//
// An icon keeps what an icon file holds: its colour image (with the alpha
// channel as stored; none, that is zero alpha, for images without one) and
// its AND mask (set where the icon is transparent).

#include "platform/com/HResult.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

namespace tessivo {

struct TIcon {
    QImage Color; // Format_ARGB32, alpha as stored
    QImage Mask;  // Format_Grayscale8, non-zero where transparent; null: none set
    bool isNull() const { return Color.isNull(); }
    int width() const { return Color.width(); }
    int height() const { return Color.height(); }
};

// One image of an icon file's directory.
struct TIconDirEntry {
    int Width = 0;  // 256 for the directory's 0
    int Height = 0;
    int BitCount = 0;
    quint32 Offset = 0;
    quint32 Size = 0;
};

// Limits of what an icon file can make the reader take.
inline constexpr int MaxIconImages = 256;
inline constexpr int MaxIconSide = 256;
inline constexpr qint64 MaxIconFileBytes = qint64(4) << 20;

// The directory of an icon file; false when the bytes are no icon file.
// Entries whose image lies outside the file are left out.
bool ReadIconDirectory(const QByteArray& file, QList<TIconDirEntry>& entries);
// One image: a PNG, or a device-independent bitmap of 1, 4, 8, 24 or 32 bits
// per pixel followed by its mask. Null when it does not decode.
TIcon DecodeIconImage(const QByteArray& file, const TIconDirEntry& entry);

// The desktop style's small icon size, 16 x 16 when there is no style.
void GetSmallShellIconSize(int& width, int& height);

// The icon of source at cx x cy: its image of that size, else its smallest
// larger image scaled down smoothly. E_NOTIMPL when it has neither;
// ERROR_FILE_NOT_FOUND (as HRESULT) when source cannot be read, E_FAIL when it
// is no icon file.
HRESULT LoadIconWithScaleDown(const QString& source, int cx, int cy, TIcon& icon);

enum class TIconOrigin { None, Exact, ScaledDown, Padded };

// The icon of source at size x size: as LoadIconWithScaleDown gives it, else
// its largest smaller image (256-pixel images left aside) centred on a
// transparent square. Null when there is none. origin and sourceWidth (when
// given) tell which way it was made and from which image.
TIcon LoadIconScaled(const QString& source, int size, TIconOrigin* origin = nullptr, int* sourceWidth = nullptr);

// icon centred in a size x size icon with a clear mask. Null when the icon is
// larger than size either way.
TIcon PadIconToSize(const TIcon& icon, int size);

// The icon as a premultiplied 32-bit bitmap: its own alpha when any pixel has
// some, else opaque where the mask is clear and transparent where it is set.
// Null for a null icon.
QImage IconToBitmapPARGB32(const TIcon& icon);

} // namespace tessivo

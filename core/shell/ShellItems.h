#pragma once
// A file's thumbnail from the desktop's thumbnail cache, bitmaps saved as PNG
// files, and a file's data object, info tip and a stream's name through the
// COM-like layer.
//
// There is no shell namespace with thumbnail providers here. The desktop's
// file managers keep their thumbnails in the shared cache
// ($XDG_CACHE_HOME/thumbnails, by default ~/.cache/thumbnails), one PNG file
// per file and size class, named by the MD5 digest of the file's URI; an
// entry carries the URI and the file's modification time (and often its
// size) in text chunks. Only a current entry counts: nothing is rendered
// here, and a file without one has no thumbnail.

#include <QByteArray>
#include <QImage>
#include <QString>

#include "platform/shell/ShellData.h"

class QIODevice;
struct IDataObject;
struct IStream;

namespace tessivo {

// The cache's size classes: folder name and the largest side of its images.
struct TThumbnailSizeClass {
    const char* folder;
    int size;
};
inline constexpr TThumbnailSizeClass ThumbnailSizeClasses[] = {
    {"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};

// The cache folder: $XDG_CACHE_HOME/thumbnails when that is an absolute
// path, else $HOME/.cache/thumbnails.
QString ThumbnailCacheFolder();

// The file URI of a path made absolute (".." and "." removed, links kept) as
// the desktop's file managers write it: every byte of the UTF-8 path outside
// A-Z a-z 0-9 and -._~!$&'()*+,=:@/ percent-encoded with upper-case hex.
QByteArray ThumbnailFileUri(const QString& path);
// The same path as QUrl encodes it; entries written by Qt programs use it.
QByteArray QtThumbnailFileUri(const QString& path);
// An entry's file name: the lower-case hex MD5 of the URI plus ".png".
QString ThumbnailEntryName(const QByteArray& uri);

// What an entry must record of the file it belongs to.
struct TThumbnailFileFacts {
    QByteArray uri;
    qint64 mtime = 0; // modification time in whole seconds since the epoch
    qint64 size = 0;  // bytes
};

// Reads one cache entry of a size class (its largest side maxSide) into a
// 32-bit image. False when it is no readable PNG, is larger than its class,
// or its Thumb::URI differs from the file's URI, its Thumb::MTime from the
// file's modification time or its Thumb::Size (when present) from the file's
// size.
bool ReadThumbnailEntry(QIODevice& device, const TThumbnailFileFacts& facts, int maxSide,
                        QImage& image);

// Steps 5 and 6 of taking a thumbnail: a bitmap below 2 pixels in either
// direction is refused; a square W x W bitmap asked for w x h (w != h) is cut
// to (Round((W - 4) w / h), W - 4) when w < h, else (W - 4, Round((W - 4) h /
// w)), halves rounded to even, its pixels taken from (mx + 2, my + 2) where
// mx and my are the margins that would centre the new size. False, leaving
// the bitmap as it was, when the cut would leave less than one pixel in
// either direction.
bool FitThumbnailToRequest(QImage& bitmap, int width, int height);

// The path's thumbnail for a width x height request from the first current
// cache entry, as a 32-bit bitmap fitted by FitThumbnailToRequest. Size
// classes are tried from the smallest at least max(width, height), then the
// larger ones upwards, then the smaller ones downwards; in each, the entry
// named by ThumbnailFileUri, then the one named by QtThumbnailFileUri when
// that differs. The first current entry decides. False, with bitmap null, when the file cannot be
// examined or has no current entry; never a blank or self-made image.
bool GetShellThumbnail(const QString& path, int width, int height, QImage& bitmap);

// Writes the bitmap as PNG to name + ".png" through a temporary file in its
// folder that replaces the target only when complete. False for a null
// bitmap or when the file cannot be written (the target is then unchanged).
bool SaveBitmapAsPNG(const QImage& bitmap, const QString& name);

// GetShellThumbnail, then SaveBitmapAsPNG of the result to target + ".png".
bool SaveShellThumbnailAsPNG(const QString& path, const QString& target, int width, int height);

// ---- Through the COM-like layer ------------------------------------------------------

// GetIStreamName, the name a stream reports, lives with the streams in
// platform/shell/ShellData.h, where layers without widgets reach it too.

// The info tip of the handler registered in the settings store for the
// file's type (the file manager's class keys of its extension, the info-tip
// handler under their ShellEx keys; the first one registered answers): the
// handler is created, loaded with the file (IPersistFile) and asked for its
// tip (IQueryInfo, flags 0); the tip's memory is freed. False, tip empty,
// when the path is no file, no handler is registered, or a step fails.
bool GetShellInfoTip(const QString& path, QString& tip);

// A data object holding the file (CF_HDROP with its absolute path). The out
// interface is cleared first; False when the path does not exist or the
// object cannot be made. The caller releases it.
bool GetShellDataObject(const QString& path, IDataObject** dataObject);

} // namespace tessivo

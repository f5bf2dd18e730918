// The cache of thumbnails the program draws itself: one PNG file per key and
// size class, recording the file it was drawn from.

#include "shellsvc/thumbpool/ThumbnailPool.h"

#include "core/files/FileUtils.h"
#include "core/files/SafeLeafName.h"
#include "core/files/SafeOutput.h"
#include "core/graphics/BitmapBudget.h"
#include "core/graphics/PngChunks.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include <sys/stat.h>

namespace tessivo::shellsvc {

namespace {

// The text chunks of an entry.
const QString kFileKey = QStringLiteral("Tessivo::File");
const QString kMTimeKey = QStringLiteral("Tessivo::MTimeNs");
const QString kSizeKey = QStringLiteral("Tessivo::Size");

// The widest entry a class holds; the top class is bounded by the budget.
int classUpperWidth(int width)
{
    if (width <= 256)
        return 256;
    if (width <= 768)
        return 768;
    if (width <= 1280)
        return 1280;
    if (width <= 1920)
        return 1920;
    return INT32_MAX;
}

// An entry is a thumbnail, never a large file: anything bigger is no entry.
constexpr qint64 kMaxEntryBytes = qint64(64) << 20;
// A failure record is one pixel and the file's stamp.
constexpr qint64 kMaxFailureBytes = qint64(64) << 10;

// Reads at most limit bytes of the file; false when it cannot be opened or is
// larger (one byte more than the size seen tells a file that grew since).
bool readSmallFile(const QString& name, qint64 limit, QByteArray& bytes)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit)
        return false;
    bytes = file.read(file.size() + 1);
    return bytes.size() <= limit;
}

bool parseDecimal(const QString& text, qint64& value)
{
    if (text.isEmpty() || text.size() > 20)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok;
}

// Whether every pixel is fully opaque.
bool opaque(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return true;
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return false;
    }
    return true;
}

} // namespace

EStructuredStorage::EStructuredStorage(const QString& message) : std::runtime_error(message.toStdString()) {}

bool ThumbnailFileStamp(const QString& fileName, TThumbnailFileStamp& stamp)
{
    struct stat st;
    if (fileName.isEmpty() || ::stat(QFile::encodeName(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp.name = fileName;
    stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.size = qint64(st.st_size);
    return true;
}

QString ReaderThumbnailCacheKey(const QString& fileName, int pageIndex)
{
    const QByteArray text = fileName.toLower().toUtf8() + QByteArray::number(pageIndex);
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

QString ThumbnailSizeClass(int width)
{
    if (width <= 256)
        return {};
    if (width <= 768)
        return QStringLiteral("1");
    if (width <= 1280)
        return QStringLiteral("2");
    if (width <= 1920)
        return QStringLiteral("3");
    return QStringLiteral("4");
}

bool DecodeThumbnailCacheEntry(const QByteArray& bytes, int width, const TThumbnailFileStamp* expected,
                               QImage& image)
{
    image = QImage();
    QByteArray data = bytes;
    QBuffer device(&data);
    device.open(QIODevice::ReadOnly);
    // The lengths of the chunks are measured before the decoder reads them.
    if (!PngChunkLengthsFit(device))
        return false;
    device.seek(0);
    QImageReader reader(&device, "png");
    reader.setAutoTransform(false);
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() > classUpperWidth(width) ||
        !BitmapSizeAllowed(declared.width(), declared.height()))
        return false;
    QImage read;
    if (!reader.read(&read) || read.isNull() || read.size() != declared)
        return false;
    if (expected) {
        // Text chunks may follow the pixels, so they are read from the image.
        qint64 mtime = 0, size = 0;
        if (read.text(kFileKey) != expected->name || !parseDecimal(read.text(kMTimeKey), mtime) ||
            mtime != expected->mtimeNs || !parseDecimal(read.text(kSizeKey), size) || size != expected->size)
            return false;
    }
    // Converted in place: a second buffer of the same size would be fresh
    // memory for every entry read.
    image = std::move(read).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return !image.isNull();
}

QByteArray EncodeThumbnailCacheEntry(const QImage& bitmap, const TThumbnailFileStamp& stamp)
{
    // The thumbnails the program draws are opaque: kept without their alpha
    // bytes, an entry is a quarter smaller before compression, and faster to
    // write and to read back.
    QImage image = bitmap.convertToFormat(opaque(bitmap) ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    // Numbers are written as plain digits, whatever the locale.
    image.setText(kFileKey, stamp.name);
    image.setText(kMTimeKey, QString::number(stamp.mtimeNs));
    image.setText(kSizeKey, QString::number(stamp.size));
    QByteArray bytes;
    QBuffer device(&bytes);
    device.open(QIODevice::WriteOnly);
    QImageWriter writer(&device, "png");
    if (!writer.write(image))
        return {};
    return bytes;
}

TThumbnailCache::TThumbnailCache(const QString& folder) : Folder(folder)
{
    const bool existed = !folder.isEmpty() && DirectoryExistsW(folder);
    if (!folder.isEmpty() && !existed && ForceDirectoriesW(folder))
        ::chmod(QFile::encodeName(ExcludeTrailingBackslashW(folder)).constData(), 0700);
    if (folder.isEmpty() || !DirectoryExistsW(folder))
        throw EStructuredStorage(QStringLiteral("The system cannot find the path specified. %1")
                                     .arg(folder.isEmpty() ? QStringLiteral("<empty>") : folder));
}

QString TThumbnailCache::FileOf(const QString& key, int width) const
{
    // A key from outside never names a path: only a plain leaf name is one.
    if (key.isEmpty() || SafeLeafName(key) != key)
        return {};
    return Folder + ThumbnailSizeClass(width) + key;
}

bool TThumbnailCache::LoadThumbnail(const QString& key, int width, int /*height*/, QImage& bitmap,
                                    const QString& forFile) const
{
    bitmap = QImage();
    const QString name = FileOf(key, width);
    if (name.isEmpty())
        return false;
    TThumbnailFileStamp stamp;
    if (!forFile.isEmpty() && !ThumbnailFileStamp(forFile, stamp))
        return false;
    QByteArray bytes;
    if (!readSmallFile(name, kMaxEntryBytes, bytes))
        return false;
    return DecodeThumbnailCacheEntry(bytes, width, forFile.isEmpty() ? nullptr : &stamp, bitmap);
}

bool TThumbnailCache::SaveThumbnail(const QString& key, int width, int /*height*/, const QImage& bitmap,
                                    const QString& forFile) const
{
    const QString name = FileOf(key, width);
    if (name.isEmpty() || bitmap.isNull())
        return false;
    TThumbnailFileStamp stamp;
    if (!forFile.isEmpty() && !ThumbnailFileStamp(forFile, stamp))
        return false;
    const QByteArray bytes = EncodeThumbnailCacheEntry(bitmap, stamp);
    if (bytes.isEmpty())
        return false;
    // Written beside the entry and renamed into place: a reader never sees
    // half a file, and a failed write leaves nothing behind. A link planted
    // at the name is replaced, not written through.
    TSafeOutputOptions options;
    options.replaceLink = true;
    if (!WriteFileSafely(name, bytes, options))
        return false;
    // The file is drawn now: a record of an earlier refusal is stale.
    if (!forFile.isEmpty())
        QFile::remove(FailureFileOf(key));
    return true;
}

void TThumbnailCache::DeleteEntry(const QString& key) const
{
    for (const int width : {256, 768, 1280, 1920, 2560}) {
        const QString name = FileOf(key, width);
        if (!name.isEmpty())
            QFile::remove(name);
    }
    const QString failure = FailureFileOf(key);
    if (!failure.isEmpty())
        QFile::remove(failure);
}

QString TThumbnailCache::FailureFileOf(const QString& key) const
{
    // As for the entries: only a plain leaf name names a file.
    if (key.isEmpty() || SafeLeafName(key) != key)
        return {};
    return Folder + QStringLiteral("fail/") + key;
}

bool TThumbnailCache::HasFailure(const QString& key, const QString& forFile) const
{
    const QString name = FailureFileOf(key);
    TThumbnailFileStamp stamp;
    QByteArray bytes;
    QImage mark;
    return !name.isEmpty() && ThumbnailFileStamp(forFile, stamp) && readSmallFile(name, kMaxFailureBytes, bytes) &&
           DecodeThumbnailCacheEntry(bytes, 1, &stamp, mark);
}

bool TThumbnailCache::SaveFailure(const QString& key, const QString& forFile) const
{
    const QString name = FailureFileOf(key);
    TThumbnailFileStamp stamp;
    if (name.isEmpty() || !ThumbnailFileStamp(forFile, stamp))
        return false;
    const QString folder = Folder + QStringLiteral("fail");
    if (!DirectoryExistsW(folder) && ForceDirectoriesW(folder))
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    // The record is the file's stamp; its one pixel says nothing.
    QImage mark(1, 1, QImage::Format_ARGB32);
    mark.fill(Qt::transparent);
    const QByteArray bytes = EncodeThumbnailCacheEntry(mark, stamp);
    TSafeOutputOptions options;
    options.replaceLink = true;
    return !bytes.isEmpty() && WriteFileSafely(name, bytes, options);
}

} // namespace tessivo::shellsvc

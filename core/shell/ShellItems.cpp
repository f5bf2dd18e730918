/*
 * Looks up a file's ready-made thumbnail in the desktop's cache, saves bitmaps as PNG, and gets
 * info tips and data objects through COM-style interfaces. GetShellThumbnail takes the file's
 * facts from stat, walks the size classes and URI spellings, lets ReadThumbnailEntry accept or
 * reject an entry against those facts, and has FitThumbnailToRequest cut the accepted image to the
 * requested shape. SaveShellThumbnailAsPNG chains that lookup to SaveBitmapAsPNG. The functions
 * keep no state between calls, and the getters reset their output first, so a failure leaves it
 * empty.
 */
#include "core/shell/ShellItems.h"

#include "core/files/FileUtils.h"
#include "core/files/SafeOutput.h"
#include "core/graphics/PngChunks.h"
#include "platform/com/ComLoader.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Registration.h"
#include "platform/settings/SettingsStore.h"
#include "platform/shell/ShellData.h"
#include "platform/shell/ShellInterfaces.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QUrl>
#include <QtGlobal>
#include <cmath>
#include <sys/stat.h>

namespace tessivo {

namespace {

QString absoluteCleanPath(const QString& path)
{
    // The URI names the file as the user reached it: links are not resolved.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The entry name is a digest of the encoded URI, so this set must match what the cache's writers
// leave unescaped. Moving a single character, such as ';' which is encoded now, changes the digest
// looked up for each path that contains it.
bool isUriPathByte(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case '=': case ':': case '@': case '/':
        return true;
    default:
        return false;
    }
}

// A whole decimal number as an entry's text chunk holds it; nothing else.
bool parseDecimal(const QString& text, qint64& value)
{
    if (text.isEmpty())
        return false;
    bool ok = false;
    // A failed conversion, including a number beyond 64 bits, also yields 0, which is a legal time
    // or size. Only the flag tells the two apart.
    value = text.toLongLong(&ok, 10);
    return ok;
}

bool fileFacts(const QString& path, TThumbnailFileFacts& facts)
{
    const QString absolute = absoluteCleanPath(path);
    // stat follows a symbolic link, so time and size are those of the target while the URI still
    // names the link.
    struct stat st {};
    if (::stat(QFile::encodeName(absolute).constData(), &st) != 0)
        return false;
    facts.uri = ThumbnailFileUri(absolute);
    // The nanoseconds are dropped because Thumb::MTime is compared as a whole number of seconds.
    facts.mtime = qint64(st.st_mtim.tv_sec);
    facts.size = qint64(st.st_size);
    return true;
}

// The size classes in the order they are tried for a request of side `want`.
QList<int> sizeClassOrder(int want)
{
    constexpr int count = int(std::size(ThumbnailSizeClasses));
    // With want 200 the first class large enough is index 1 (256), giving the order 1, 2, 3, 0.
    // With want 2000 none is, first stays 4, the upward loop adds nothing and the order is 3, 2,
    // 1, 0.
    int first = count; // none is large enough
    for (int i = 0; i < count; ++i)
        if (ThumbnailSizeClasses[i].size >= want) {
            first = i;
            break;
        }
    QList<int> order;
    for (int i = first; i < count; ++i)
        order << i;
    // Smaller classes from the nearest down: the closest size loses least.
    for (int i = first - 1; i >= 0; --i)
        order << i;
    return order;
}

// Round of the class library: halves go to the even neighbour.
int roundHalfEven(double v) { return int(std::nearbyint(v)); }

} // namespace

QString ThumbnailCacheFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative value is invalid and ignored, as the base-directory rules say.
    const QString base = (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
                             ? xdg
                             : QDir::homePath() + QStringLiteral("/.cache");
    return QDir::cleanPath(base) + QStringLiteral("/thumbnails");
}

QByteArray ThumbnailFileUri(const QString& path)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray bytes = QFile::encodeName(absoluteCleanPath(path));
    QByteArray uri("file://");
    // Worst case: each byte becomes three characters.
    uri.reserve(uri.size() + bytes.size() * 3);
    for (const char ch : bytes) {
        // char may be signed. Without the cast a byte such as 0xC3 would be negative and the shift
        // below would index before the hex table; with it, 0xC3 gives "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (isUriPathByte(c)) {
            uri.append(ch);
        } else {
            uri.append('%');
            uri.append(hex[c >> 4]);
            uri.append(hex[c & 15]);
        }
    }
    return uri;
}

QByteArray QtThumbnailFileUri(const QString& path)
{
    return QUrl::fromLocalFile(absoluteCleanPath(path)).toEncoded();
}

QString ThumbnailEntryName(const QByteArray& uri)
{
    // The digest covers the exact URI bytes, so two spellings of one path give two different entry
    // names.
    return QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex())
           + QStringLiteral(".png");
}

bool ReadThumbnailEntry(QIODevice& device, const TThumbnailFileFacts& facts, int maxSide,
                        QImage& image)
{
    image = QImage();
    // Cache entries are written by any program: their chunks are measured
    // before libpng reads them.
    if (!PngChunkLengthsFit(device))
        return false;
    QImageReader reader(&device, "png");
    reader.setAutoTransform(false);
    const QSize declared = reader.size();
    // The header's size is checked before any pixel is decoded: an entry
    // larger than its class is no conforming entry and may be a huge one.
    if (!declared.isValid() || declared.width() > maxSide || declared.height() > maxSide)
        return false;
    QImage read;
    if (!reader.read(&read) || read.isNull())
        return false;
    // Text chunks may follow the pixel data, so they are read from the image.
    if (read.text(QStringLiteral("Thumb::URI")).toUtf8() != facts.uri)
        return false;
    qint64 mtime = 0;
    if (!parseDecimal(read.text(QStringLiteral("Thumb::MTime")), mtime) || mtime != facts.mtime)
        return false;
    const QString sizeText = read.text(QStringLiteral("Thumb::Size"));
    // An absent key gives a null string and is accepted, since not every writer records the size.
    // A key that is present must parse and match.
    if (!sizeText.isNull()) {
        qint64 size = 0;
        if (!parseDecimal(sizeText, size) || size != facts.size)
            return false;
    }
    image = read.convertToFormat(QImage::Format_ARGB32);
    return !image.isNull();
}

bool FitThumbnailToRequest(QImage& bitmap, int width, int height)
{
    const int W = bitmap.width();
    const int H = bitmap.height();
    // Also keeps H from being zero in what follows; a null image has width and height 0 and stops
    // here.
    if (W < 2 || H < 2)
        return false;
    // Only a square image asked for in another shape is cut. This comes before the check for
    // positive sizes, so equal sides pass unchanged whatever their value.
    if (width == height || W != H)
        return true;
    if (width <= 0 || height <= 0)
        return false;
    // Example: a 256 x 256 image asked for as 96 x 64 has r = 1.5, so the new size is 252 x 168.
    // The margins are 2 and 44, and the copy starts at (4, 46), ending exactly at the right edge,
    // 4 + 252 = 256.
    const double r = double(width) / double(height);
    int newWidth, newHeight;
    if (width < height) {
        newWidth = roundHalfEven((W - 4) * r);
        newHeight = H - 4;
    } else {
        newWidth = W - 4;
        newHeight = roundHalfEven((H - 4) / r);
    }
    // A tiny square would be cut to nothing or less.
    if (newWidth < 1 || newHeight < 1)
        return false;
    const int mx = (W - newWidth) / 2;
    const int my = (H - newHeight) / 2;
    bitmap = bitmap.copy(mx + 2, my + 2, newWidth, newHeight);
    return !bitmap.isNull();
}

bool GetShellThumbnail(const QString& path, int width, int height, QImage& bitmap)
{
    bitmap = QImage();
    TThumbnailFileFacts facts;
    if (path.isEmpty() || !fileFacts(path, facts))
        return false;
    const QByteArray qtUri = QtThumbnailFileUri(path);
    const QString folder = ThumbnailCacheFolder();
    // The larger side picks the class, so a 96 x 200 request starts at the 256 class.
    for (const int i : sizeClassOrder(qMax(width, height))) {
        const TThumbnailSizeClass& sizeClass = ThumbnailSizeClasses[i];
        const QString classFolder = folder + '/' + QLatin1String(sizeClass.folder) + '/';
        // An entry records the URI it was made for; the one written through
        // Qt's encoding is accepted under that URI.
        QList<QByteArray> uris{facts.uri};
        if (qtUri != facts.uri)
            uris << qtUri;
        for (const QByteArray& uri : uris) {
            QFile entry(classFolder + ThumbnailEntryName(uri));
            if (!entry.open(QIODevice::ReadOnly))
                continue;
            // The entry must record the spelling it was looked up by, while time and size stay
            // those of the file.
            TThumbnailFileFacts wanted = facts;
            wanted.uri = uri;
            QImage image;
            if (!ReadThumbnailEntry(entry, wanted, sizeClass.size, image))
                continue;
            // A current entry that cannot be fitted ends the search; other classes are not tried,
            // and bitmap is still null.
            if (!FitThumbnailToRequest(image, width, height))
                return false;
            bitmap = image;
            return true;
        }
    }
    return false;
}

bool SaveBitmapAsPNG(const QImage& bitmap, const QString& name)
{
    if (bitmap.isNull() || name.isEmpty())
        return false;
    // The image is encoded in memory first, so an encoding failure returns before the target is
    // touched.
    QByteArray data;
    {
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        if (!bitmap.save(&buffer, "PNG"))
            return false;
    }
    // The suffix is added without looking at the name: "a.png" is written as "a.png.png".
    return WriteFileSafely(name + QStringLiteral(".png"), data);
}

bool SaveShellThumbnailAsPNG(const QString& path, const QString& target, int width, int height)
{
    QImage bitmap;
    if (!GetShellThumbnail(path, width, height, bitmap))
        return false;
    return SaveBitmapAsPNG(bitmap, target);
}

bool GetShellInfoTip(const QString& path, QString& tip)
{
    using namespace tessivo::platform;
    tip.clear();
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    const QString extension = ExtractFileExtW(info.fileName());
    const QStringList classKeys =
        extension.isEmpty() ? QStringList{QStringLiteral("*")} : com::fileClassKeys(extension);
    std::optional<GUID> handler;
    // The order of the class keys is the order of precedence. A key whose default value does not
    // parse as a GUID is passed over, but once one parses the search ends, and a later failure of
    // that handler does not fall back to the next key.
    for (const QString& classKey : classKeys) {
        const auto key = RegKey::open(RootKey::ClassesRoot,
                                      classKey + QStringLiteral("\\ShellEx\\") +
                                          com::shellExSubKey(com::ShellHandlerKind::InfoTip),
                                      false, false);
        if (!key)
            continue;
        handler = guidFromString(QStringView(key->readString(QString()).value_or(QString())));
        if (handler)
            break;
    }
    if (!handler)
        return false;

    com::ComPtr<IPersistFile> file;
    if (FAILED(CreateComObject(*handler, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IPersistFile::iid,
                               reinterpret_cast<void**>(file.put()))) ||
        !file)
        return false;
    // Kept in a named variable because utf16() points into the string, which must outlive the Load
    // call.
    const QString absolute = info.absoluteFilePath();
    // The handler learns its file here, so Load has to succeed before the tip is requested.
    if (FAILED(file->Load(reinterpret_cast<LPCOLESTR>(absolute.utf16()), STGM_READ)))
        return false;
    com::ComPtr<IQueryInfo> queryInfo;
    if (FAILED(file->QueryInterface(IQueryInfo::iid, reinterpret_cast<void**>(queryInfo.put()))) || !queryInfo)
        return false;
    LPWSTR text = nullptr;
    const HRESULT hr = queryInfo->GetInfoTip(QITIPF_DEFAULT, &text);
    const bool ok = SUCCEEDED(hr) && text;
    if (ok)
        tip = QString::fromUtf16(text);
    // Runs on the failure path too, in case the handler set the pointer and still failed; freeing
    // null does nothing. The text has been copied into tip by now.
    CoTaskMemFree(text);
    return ok;
}

bool GetShellDataObject(const QString& path, IDataObject** dataObject)
{
    if (!dataObject)
        return false;
    *dataObject = nullptr;
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return false;
    const HRESULT hr = platform::shell::createFileDataObject({info.absoluteFilePath()}, dataObject);
    // A failed call that still left an object is released here, so a caller that gets false never
    // has a reference to give back.
    if (FAILED(hr) && *dataObject) {
        (*dataObject)->Release();
        *dataObject = nullptr;
    }
    return SUCCEEDED(hr) && *dataObject;
}

} // namespace tessivo

#include "imaging/tiff/TiffImage.h"

#include "core/files/FileUtils.h"
#include "core/files/SafeOutput.h"
#include "core/graphics/BitmapBudget.h"
#include "core/graphics/GraphicsUtils.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include <tiffio.h>

namespace tessivo::imaging {

QString TTiffMessages::Text() const
{
    return (Errors.isEmpty() ? Warnings : Errors).join(QStringLiteral("; "));
}

namespace {

// libtiff's largest single allocation: a page's 32-bit bitmap at the budget.
constexpr tmsize_t MaxTiffAllocation = tmsize_t(MaxBitmapPixels) * 4;

struct TDeviceClient {
    QIODevice* Device = nullptr;
    TTiffMessages Messages;
    // A device opened for reading keeps its size, which libtiff asks for at
    // every seek: a file would be asked to stat itself each time.
    qint64 Size = -1;
};

QString formatMessage(const char* module, const char* fmt, va_list ap)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, ap);
    const QString message = QString::fromLocal8Bit(text);
    return module && *module ? QString::fromLocal8Bit(module) + QStringLiteral(": ") + message : message;
}

// Returning 1 keeps libtiff from passing the message on to its global
// handlers, which print on standard error.
int captureError(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    static_cast<TDeviceClient*>(user)->Messages.Errors << formatMessage(module, fmt, ap);
    return 1;
}

int captureWarning(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    static_cast<TDeviceClient*>(user)->Messages.Warnings << formatMessage(module, fmt, ap);
    return 1;
}

QIODevice* deviceOf(thandle_t h) { return static_cast<TDeviceClient*>(h)->Device; }

qint64 sizeOf(thandle_t h)
{
    const auto* client = static_cast<TDeviceClient*>(h);
    return client->Size >= 0 ? client->Size : client->Device->size();
}

tmsize_t deviceRead(thandle_t h, void* buffer, tmsize_t size)
{
    const qint64 n = deviceOf(h)->read(static_cast<char*>(buffer), qint64(size));
    // A failed read is a read of nothing: libtiff clears the rest of its
    // buffer from the count it got, and a count of -1 starts a byte before
    // the buffer. Nothing read fails the strip all the same.
    return n < 0 ? tmsize_t(0) : tmsize_t(n);
}

tmsize_t deviceWrite(thandle_t h, void* buffer, tmsize_t size)
{
    const qint64 n = deviceOf(h)->write(static_cast<const char*>(buffer), qint64(size));
    return n < 0 ? tmsize_t(-1) : tmsize_t(n);
}

toff_t deviceSeek(thandle_t h, toff_t offset, int whence)
{
    QIODevice* d = deviceOf(h);
    qint64 base = 0;
    if (whence == SEEK_CUR)
        base = d->pos();
    else if (whence == SEEK_END)
        base = sizeOf(h);
    else if (whence != SEEK_SET)
        return toff_t(-1);
    // Offsets come from the file: keep the sum inside qint64.
    if (offset > toff_t(INT64_MAX - base))
        return toff_t(-1);
    const qint64 target = base + qint64(offset);
    // A write device grows on a seek past its end; a read device refuses it.
    if (!d->isWritable() && target > sizeOf(h))
        return toff_t(-1);
    return d->seek(target) ? toff_t(target) : toff_t(-1);
}

int deviceClose(thandle_t) { return 0; }
toff_t deviceSize(thandle_t h) { return toff_t(sizeOf(h)); }
int noMap(thandle_t, void**, toff_t*) { return 0; }
void noUnmap(thandle_t, void*, toff_t) {}

// A libtiff handle over a device, with its own message store.
struct TTiffClient {
    std::unique_ptr<TDeviceClient> Client = std::make_unique<TDeviceClient>();
    TIFF* Tiff = nullptr;

    bool Open(QIODevice* device, const char* mode)
    {
        Client->Device = device;
        Client->Size = device->isWritable() ? -1 : device->size();
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options)
            return false;
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, MaxTiffAllocation);
        TIFFOpenOptionsSetErrorHandlerExtR(options, captureError, Client.get());
        TIFFOpenOptionsSetWarningHandlerExtR(options, captureWarning, Client.get());
        // "m": never map the file; reads go through the device. "c" when
        // reading: strips stay as the file stores them. By default libtiff
        // splits a large uncompressed strip into many on open, and a page
        // of one strip would no longer give its strip whole.
        const QByteArray m = QByteArray(mode) + (mode[0] == 'r' ? "mc" : "m");
        Tiff = TIFFClientOpenExt("Stream", m.constData(), Client.get(), deviceRead, deviceWrite, deviceSeek,
                                 deviceClose, deviceSize, noMap, noUnmap, options);
        TIFFOpenOptionsFree(options);
        return Tiff != nullptr;
    }
    // False when closing (which writes a file's directory) met an error.
    bool Close()
    {
        if (!Tiff)
            return true;
        const int before = int(Client->Messages.Errors.size());
        TIFFClose(Tiff);
        Tiff = nullptr;
        return Client->Messages.Errors.size() == before;
    }
    ~TTiffClient() { Close(); }
};

[[noreturn]] void raise(const QString& message) { throw EInvalidGraphic(message); }

// Setting a directory walks the chain from the first one to it, so pages
// taken in order would cost the square of their count: the one already
// current is kept, and the next one is read from the current one's link.
bool selectDirectory(TIFF* t, uint16_t directory)
{
    const tdir_t current = TIFFCurrentDirectory(t);
    if (current == directory)
        return true;
    if (current != tdir_t(-1) && tdir_t(current + 1) == directory && TIFFReadDirectory(t) &&
        TIFFCurrentDirectory(t) == directory)
        return true;
    return TIFFSetDirectory(t, directory);
}

// SubfileType (255): libtiff drops the tag while reading, so the current
// directory's entries are searched on the device. 0 when absent.
uint16_t oldSubfileType(TIFF* t, QIODevice& device)
{
    const bool big = TIFFIsBigTIFF(t), swap = TIFFIsBigEndian(t);
    const int countSize = big ? 8 : 2, entrySize = big ? 20 : 12;
    auto word = [swap](const uint8_t* p, int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= uint64_t(p[swap ? bytes - 1 - i : i]) << (8 * i);
        return v;
    };
    const qint64 pos = device.pos();
    uint16_t value = 0;
    QByteArray head;
    if (device.seek(qint64(TIFFCurrentDirOffset(t))) && (head = device.read(countSize)).size() == countSize) {
        // Libtiff has read this directory already, so its count is sane;
        // the bound keeps a changed file from asking for much.
        const uint64_t count = std::min<uint64_t>(word(reinterpret_cast<const uint8_t*>(head.constData()), countSize),
                                                   65535);
        const QByteArray entries = device.read(qint64(count) * entrySize);
        for (qsizetype at = 0; at + entrySize <= entries.size(); at += entrySize) {
            const auto* e = reinterpret_cast<const uint8_t*>(entries.constData()) + at;
            if (word(e, 2) == TIFFTAG_OSUBFILETYPE && word(e + 2, 2) == TIFF_SHORT) {
                value = uint16_t(word(e + (big ? 12 : 8), 2));
                break;
            }
        }
    }
    device.seek(pos);
    return value;
}

// CMYK of 16 bits per sample, which libtiff's RGBA interface refuses: the
// page read strip by strip (tile by tile for a tiled page), contiguous or
// in planes. Each sample is taken to 8 bits first, so the page looks as the
// same page stored at 8 bits, which libtiff converts. A strip or tile that
// cannot be read stays white and the rest is read, as the RGBA reading
// does; a page of which nothing can be read raises libtiff's explanation.
QImage readCmyk16(TIFF* t, uint32_t width, uint32_t height, TTiffMessages& messages)
{
    uint16_t samples = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    if (format != SAMPLEFORMAT_UINT)
        raise(QStringLiteral("CMYK TIFF pages of 16-bit samples other than unsigned integers cannot be decoded"));
    if (samples < 4)
        raise(QStringLiteral("A CMYK TIFF page has 4 samples per pixel; this one has %1").arg(samples));
    const bool tiled = TIFFIsTiled(t), separate = planar == PLANARCONFIG_SEPARATE;
    // A block is a strip or a tile: blockWidth x blockRows samples of the
    // planes it holds, rows padded to the block's width.
    uint32_t blockWidth = width, blockRows = height;
    if (tiled) {
        if (!TIFFGetField(t, TIFFTAG_TILEWIDTH, &blockWidth) || !TIFFGetField(t, TIFFTAG_TILELENGTH, &blockRows) ||
            blockWidth == 0 || blockRows == 0)
            raise(QStringLiteral("The TIFF page's tiles have no size"));
    } else {
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &blockRows);
        blockRows = std::clamp<uint32_t>(blockRows, 1, height);
    }
    const int perPixel = separate ? 1 : samples;
    const tmsize_t blockBytes = tiled ? TIFFTileSize(t) : TIFFStripSize(t);
    const uint64_t wanted = uint64_t(blockWidth) * blockRows * uint64_t(perPixel) * 2;
    if (blockBytes <= 0 || uint64_t(blockBytes) < wanted || blockBytes > MaxTiffAllocation)
        raise(QStringLiteral("Unable to create TBitmap buffer"));
    std::unique_ptr<uint16_t[]> block(new (std::nothrow) uint16_t[size_t(blockBytes + 1) / 2]);
    // The page's C, M, Y and K bytes are gathered where its pixels go, then
    // turned into colours in place.
    QImage raster(int(width), int(height), QImage::Format_ARGB32);
    if (!block || raster.isNull())
        raise(QStringLiteral("Unable to create TBitmap buffer"));
    raster.fill(0);
    const uint32_t across = tiled ? (width + blockWidth - 1) / blockWidth : 1;
    const uint32_t down = (height + blockRows - 1) / blockRows;
    const int planes = separate ? 4 : 1;
    messages.Errors.clear();
    uint32_t read = 0;
    for (int plane = 0; plane < planes; ++plane) {
        for (uint32_t by = 0; by < down; ++by) {
            for (uint32_t bx = 0; bx < across; ++bx) {
                const uint32_t x0 = bx * blockWidth, y0 = by * blockRows;
                const tmsize_t got =
                    tiled ? TIFFReadEncodedTile(t, TIFFComputeTile(t, x0, y0, 0, uint16_t(plane)), block.get(),
                                                blockBytes)
                          : TIFFReadEncodedStrip(t, TIFFComputeStrip(t, y0, uint16_t(plane)), block.get(), blockBytes);
                if (got <= 0)
                    continue;
                ++read;
                // A short strip gives the rows it holds whole.
                const uint64_t rowSamples = uint64_t(blockWidth) * uint64_t(perPixel);
                const auto rows = uint32_t(
                    std::min<uint64_t>({uint64_t(blockRows), uint64_t(height - y0), uint64_t(got) / 2 / rowSamples}));
                const uint32_t columns = std::min(blockWidth, width - x0);
                for (uint32_t y = 0; y < rows; ++y) {
                    const uint16_t* in = block.get() + y * rowSamples;
                    uint8_t* out = raster.scanLine(int(y0 + y)) + qsizetype(x0) * 4;
                    for (uint32_t x = 0; x < columns; ++x, out += 4, in += perPixel) {
                        if (separate) {
                            out[plane] = uint8_t((uint32_t(in[0]) + 128) / 257);
                        } else {
                            for (int k = 0; k < 4; ++k)
                                out[k] = uint8_t((uint32_t(in[k]) + 128) / 257);
                        }
                    }
                }
            }
        }
    }
    if (read == 0) {
        const QString why = messages.Text();
        raise(why.isEmpty() ? QStringLiteral("Unable to read tiff image") : why);
    }
    for (uint32_t y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(raster.scanLine(int(y)));
        for (uint32_t x = 0; x < width; ++x) {
            const auto* ink = reinterpret_cast<const uint8_t*>(row + x);
            const uint32_t white = 255 - ink[3];
            row[x] = qRgb(int((white * (255 - ink[0]) + 127) / 255), int((white * (255 - ink[1]) + 127) / 255),
                          int((white * (255 - ink[2]) + 127) / 255));
        }
    }
    return raster;
}

bool isCmyk16(uint16_t photometric, uint16_t bits) { return photometric == PHOTOMETRIC_SEPARATED && bits == 16; }

} // namespace

struct TTiffImage::THandle : TTiffClient {};

const TGraphicClass TTiffImage::Class{"TTiffImage", &TTiffImage::New};

std::unique_ptr<TGraphic> TTiffImage::New() { return std::make_unique<TTiffImage>(); }

TTiffImage::TTiffImage() = default;

TTiffImage::~TTiffImage() { close(); }

void TTiffImage::close()
{
    m_tiff.reset();
    m_stream.reset();
    m_ownsStream = false;
    m_pages.clear();
    m_pageIndex = 0;
    m_bitmap = QImage();
    m_needsDecode = true;
    m_width = m_height = 0;
    m_bitsPerSample = m_samplesPerPixel = 1;
    m_photometric = 0;
    m_compression = 1;
    m_fillOrder = 1;
}

bool TTiffImage::LoadFromFile(const QString& fileName)
{
    close();
    m_lastError.clear();
    std::unique_ptr<QFile> file;
    bool loaded = false;
    // Read with writers kept out while the picture holds the file.
    if (!fileName.isEmpty() && SafeCreateFileStreamW(fileName, fmOpenRead | fmShareDenyWrite, file)) {
        loaded = open(std::shared_ptr<QIODevice>(std::move(file)));
        m_ownsStream = loaded;
    } else {
        m_lastError = QStringLiteral("Cannot open file \"%1\"").arg(fileName);
    }
    m_fileName = fileName;
    return loaded;
}

bool TTiffImage::LoadFromStream(const std::shared_ptr<QIODevice>& stream)
{
    close();
    m_lastError.clear();
    m_fileName.clear();
    if (!stream || !stream->isReadable() || stream->isSequential()) {
        m_lastError = QStringLiteral("Unable to read stream");
        return false;
    }
    return open(stream);
}

bool TTiffImage::open(std::shared_ptr<QIODevice> device)
{
    auto handle = std::make_unique<THandle>();
    if (!handle->Open(device.get(), "r")) {
        const QString why = handle->Client->Messages.Text();
        m_lastError = QStringLiteral("Unable to read stream") + (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
        return false;
    }
    m_tiff = std::move(handle);
    m_stream = std::move(device);
    readPageList();
    try {
        if (!m_pages.empty())
            readPageInfo();
    } catch (const EInvalidGraphic& e) {
        m_lastError = QString::fromStdString(e.what());
        m_pages.clear();
    }
    return true;
}

void TTiffImage::readPageList()
{
    TIFF* t = m_tiff->Tiff;
    // The directories are read one after the other: setting directory i
    // anew may walk the chain from the first, the square of the count.
    if (!TIFFSetDirectory(t, 0))
        return;
    for (int i = 0; i < MaxTiffDirectories; ++i) {
        bool page = true;
        uint16_t pageNumber = 0, pages = 0, subfile = 0;
        uint32_t newSubfile = 0;
        if (TIFFGetField(t, TIFFTAG_PAGENUMBER, &pageNumber, &pages))
            page = true;
        else if (TIFFGetField(t, TIFFTAG_SUBFILETYPE, &newSubfile))
            page = newSubfile == 0 || (newSubfile & FILETYPE_PAGE);
        else if ((subfile = oldSubfileType(t, *m_stream)) != 0)
            page = subfile == OFILETYPE_IMAGE || subfile == OFILETYPE_PAGE;
        if (page) {
            TPage p;
            p.Directory = uint16_t(i);
            if (TIFFIsTiled(t))
                p.Tiles = TIFFNumberOfTiles(t);
            m_pages.push_back(p);
        }
        // The list ends at the last directory or at the first unreadable one.
        if (!TIFFReadDirectory(t))
            break;
    }
}

void TTiffImage::readPageInfo()
{
    TIFF* t = m_tiff->Tiff;
    if (!selectDirectory(t, m_pages[size_t(m_pageIndex)].Directory))
        raise(QStringLiteral("Unable to open tiff directory"));
    m_width = m_height = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &m_width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &m_height);
    if (!TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &m_samplesPerPixel))
        m_samplesPerPixel = 1;
    if (!TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &m_bitsPerSample))
        m_bitsPerSample = 1;
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &m_photometric))
        m_photometric = 0;
    if (!TIFFGetField(t, TIFFTAG_COMPRESSION, &m_compression))
        m_compression = 1;
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &m_fillOrder);
}

int TTiffImage::GetWidth() { return int(std::min<uint32_t>(m_width, INT32_MAX)); }
int TTiffImage::GetHeight() { return int(std::min<uint32_t>(m_height, INT32_MAX)); }

void TTiffImage::SetImageIndex(int index)
{
    if (index == m_pageIndex && m_tiff)
        return;
    m_bitmap = QImage();
    m_needsDecode = true;
    if (index < 0 || index >= PageCount())
        raise(QStringLiteral("Invalid image index"));
    m_pageIndex = index;
    readPageInfo();
}

void TTiffImage::decodePage()
{
    m_bitmap = QImage();
    m_needsDecode = true;
    TIFF* t = m_tiff->Tiff;
    if (!TIFFSetDirectory(t, m_pages[size_t(m_pageIndex)].Directory))
        raise(QStringLiteral("Unable to open tiff directory"));
    char explanation[1024] = {};
    if (!TIFFRGBAImageOK(t, explanation))
        raise(QString::fromLocal8Bit(explanation));
    // The page's own numbers size the bitmap: checked before anything is made.
    if (!BitmapSizeAllowed(m_width, m_height))
        raise(QStringLiteral("Unable to create TBitmap buffer"));
    if (isCmyk16(m_photometric, m_bitsPerSample)) {
        m_bitmap = readCmyk16(t, m_width, m_height, m_tiff->Client->Messages);
        m_needsDecode = false;
        return;
    }
    // libtiff's RGBA reading takes CMYK of 8 bits only, and says no more
    // than that it cannot handle the image.
    if (m_photometric == PHOTOMETRIC_SEPARATED && m_bitsPerSample != 8)
        raise(QStringLiteral("CMYK TIFF pages of %1 bits per sample cannot be decoded").arg(m_bitsPerSample));
    QImage raster(int(m_width), int(m_height), QImage::Format_RGBA8888_Premultiplied);
    if (raster.isNull() || raster.bytesPerLine() != qsizetype(m_width) * 4)
        raise(QStringLiteral("Unable to create TBitmap buffer"));
    auto& messages = m_tiff->Client->Messages;
    messages.Errors.clear();
    // Damaged strips are left as they are and the rest is read (no stop on
    // error); a failure here means nothing usable was read.
    if (!TIFFReadRGBAImageOriented(t, m_width, m_height, reinterpret_cast<uint32_t*>(raster.bits()),
                                   ORIENTATION_TOPLEFT, 0)) {
        const QString why = messages.Text();
        raise(why.isEmpty() ? QStringLiteral("Unable to read tiff image") : why);
    }
    bool bilevel = m_bitsPerSample == 1 && m_samplesPerPixel == 1;
    if (bilevel && m_photometric == PHOTOMETRIC_PALETTE) {
        // A two-colour palette is bilevel only when its colours are black
        // and white; any other pair keeps its colours.
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        auto pure = [](uint16_t v) { return v == 0 || v == 255 || v == 65535; };
        bilevel = TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b) && r && g && b;
        for (int i = 0; bilevel && i < 2; ++i)
            bilevel = r[i] == g[i] && g[i] == b[i] && pure(r[i]);
        bilevel = bilevel && r[0] != r[1];
    }
    if (bilevel) {
        // By colour: libtiff has already applied Photometric, so a dark
        // decoded pixel is black whatever the palette order below.
        QImage mono(int(m_width), int(m_height), QImage::Format_Mono);
        if (mono.isNull())
            raise(QStringLiteral("Unable to create TBitmap buffer"));
        const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
        const bool whiteFirst = m_photometric == PHOTOMETRIC_MINISBLACK;
        mono.setColorTable(whiteFirst ? QList<QRgb>{white, black} : QList<QRgb>{black, white});
        const uint8_t whiteBit = whiteFirst ? 0 : 1;
        for (int y = 0; y < int(m_height); ++y) {
            const uint8_t* in = raster.constScanLine(y);
            uint8_t* out = mono.scanLine(y);
            std::memset(out, 0, size_t(mono.bytesPerLine()));
            for (int x = 0; x < int(m_width); ++x) {
                const uint8_t* px = in + qsizetype(x) * 4;
                const bool isWhite = 299 * px[0] + 587 * px[1] + 114 * px[2] >= 128 * 1000;
                if (isWhite == bool(whiteBit))
                    out[x >> 3] |= uint8_t(0x80u >> (x & 7));
            }
        }
        m_bitmap = std::move(mono);
    } else {
        m_bitmap = raster.convertToFormat(QImage::Format_ARGB32);
        if (m_bitmap.isNull())
            raise(QStringLiteral("Unable to create TBitmap buffer"));
    }
    m_needsDecode = false;
}

QImage TTiffImage::CurrentImage()
{
    if (!m_tiff || m_pages.empty())
        return {};
    if (m_needsDecode)
        decodePage();
    return m_bitmap;
}

QImage TTiffImage::ReducedResolutionImage(int index, int maxSide)
{
    if (!m_tiff || index < 0 || index >= PageCount())
        return {};
    TIFF* t = m_tiff->Tiff;
    const int first = m_pages[size_t(index)].Directory + 1;
    // Past the last page, the directories the file has: selecting one that
    // does not exist leaves libtiff without a current directory.
    const int end = index + 1 < PageCount() ? m_pages[size_t(index) + 1].Directory
                                            : std::min<int>(MaxTiffDirectories, TIFFNumberOfDirectories(t));
    QImage result;
    for (int d = first; d < end && result.isNull(); ++d) {
        if (!selectDirectory(t, uint16_t(d)))
            break;
        uint32_t type = 0, width = 0, height = 0;
        if (!TIFFGetField(t, TIFFTAG_SUBFILETYPE, &type) || !(type & FILETYPE_REDUCEDIMAGE) ||
            (type & FILETYPE_MASK))
            continue;
        char explanation[1024] = {};
        if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height) ||
            width == 0 || height == 0 || width > uint32_t(maxSide) || height > uint32_t(maxSide) ||
            !TIFFRGBAImageOK(t, explanation))
            continue;
        uint16_t photometric = 0, bits = 1;
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
        if (TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) && isCmyk16(photometric, bits)) {
            try {
                result = readCmyk16(t, width, height, m_tiff->Client->Messages);
            } catch (const EInvalidGraphic&) {
            }
            continue;
        }
        QImage raster(int(width), int(height), QImage::Format_RGBA8888_Premultiplied);
        if (raster.isNull() || raster.bytesPerLine() != qsizetype(width) * 4)
            break;
        if (TIFFReadRGBAImageOriented(t, width, height, reinterpret_cast<uint32_t*>(raster.bits()),
                                      ORIENTATION_TOPLEFT, 0))
            result = raster.convertToFormat(QImage::Format_ARGB32);
    }
    // The selected page's directory is current again, as GetRawStripData and
    // the page's decoding expect.
    selectDirectory(t, m_pages[size_t(m_pageIndex)].Directory);
    return result;
}

void TTiffImage::Draw(QPainter& canvas, const QRect& rect)
{
    // Drawing runs inside paint events, which must not throw: a page that
    // cannot be decoded draws nothing (CurrentImage tells why).
    QImage image;
    try {
        image = CurrentImage();
    } catch (const EInvalidGraphic&) {
        return;
    }
    if (!image.isNull())
        canvas.drawImage(rect, image);
}

bool TTiffImage::SaveToStream(QIODevice& stream)
{
    const QImage image = CurrentImage();
    if (image.isNull())
        return false;
    // BMP keeps no alpha: transparent parts are written as shown, on white.
    const QImage flat = FlattenOnWhite(image);
    QImageWriter writer(&stream, "bmp");
    return !flat.isNull() && writer.write(flat);
}

void TTiffImage::Assign(const TGraphic* source)
{
    if (!source) {
        close();
        m_fileName.clear();
        return;
    }
    const auto* other = dynamic_cast<const TTiffImage*>(source);
    if (!other)
        raise(QStringLiteral("Cannot assign a %1 to a TTiffImage").arg(QString::fromLatin1(source->ClassName())));
    if (other == this)
        return;
    if (other->m_ownsStream) {
        if (!LoadFromFile(other->m_fileName))
            return;
    } else {
        const std::shared_ptr<QIODevice> s = other->m_stream;
        if (!s || !s->seek(0) || s->size() > MaxTiffAllocation) {
            close();
            return;
        }
        auto copy = std::make_shared<QBuffer>();
        copy->setData(s->readAll());
        copy->open(QIODevice::ReadOnly);
        if (!LoadFromStream(copy))
            return;
    }
    if (!m_pages.empty())
        decodePage();
}

bool TTiffImage::GetRawStripData(QByteArray& data)
{
    if (!m_tiff || m_pages.empty())
        return false;
    TIFF* t = m_tiff->Tiff;
    if (!selectDirectory(t, m_pages[size_t(m_pageIndex)].Directory))
        return false;
    if (TIFFIsTiled(t) || TIFFNumberOfStrips(t) != 1 || (m_bitsPerSample != 1 && m_bitsPerSample != 8) ||
        m_samplesPerPixel != 1 || (m_compression != COMPRESSION_NONE && m_compression != COMPRESSION_CCITTFAX4) ||
        (m_photometric != PHOTOMETRIC_MINISWHITE && m_photometric != PHOTOMETRIC_MINISBLACK))
        return false;
    uint64_t* counts = nullptr;
    if (!TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts)
        return false;
    // The count is the file's word: no strip is larger than the file.
    const uint64_t count = counts[0];
    if (count == 0 || count > uint64_t(m_stream->size()) || count > uint64_t(MaxTiffAllocation))
        return false;
    QByteArray strip(qsizetype(count), Qt::Uninitialized);
    if (TIFFReadRawStrip(t, 0, strip.data(), tmsize_t(count)) != tmsize_t(count))
        return false;
    if (m_fillOrder == FILLORDER_LSB2MSB)
        TIFFReverseBits(reinterpret_cast<uint8_t*>(strip.data()), tmsize_t(count));
    data = std::move(strip);
    return true;
}

// SaveCCITTStripAsTiff --------------------------------------------------------

bool CCITTDataStartsWithEOL(const uint8_t* data, int64_t size)
{
    // An end-of-line code is eleven zeros and a one; no run or mode code
    // starts with more than seven zeros, so the first one bit tells.
    int64_t zeros = 0;
    for (int64_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            zeros += 8;
            continue;
        }
        zeros += std::countl_zero(data[i]);
        return zeros >= 11;
    }
    return false;
}

TCCITTTiffForm CCITTTiffForm(const uint8_t* data, int64_t size, const pdf::TCCITTParams& params)
{
    TCCITTTiffForm form;
    const bool eol = CCITTDataStartsWithEOL(data, size);
    if (params.K < 0) {
        // T.6 strips hold neither row alignment nor end-of-line codes.
        if (params.EncodedByteAlign || eol)
            return form;
        form.Compression = COMPRESSION_CCITTFAX4;
    } else if (eol) {
        form.Compression = COMPRESSION_CCITTFAX3;
        form.T4Options = (params.K > 0 ? GROUP3OPT_2DENCODING : 0) | (params.EncodedByteAlign ? GROUP3OPT_FILLBITS : 0);
    } else if (params.K == 0 && params.EncodedByteAlign) {
        // Modified Huffman: every row starts on a byte, no end-of-line codes.
        form.Compression = COMPRESSION_CCITTRLE;
    } else {
        return form;
    }
    form.Exists = true;
    return form;
}

bool SaveCCITTStripAsTiff(const QString& fileName, const uint8_t* data, int64_t size, int64_t width, int64_t height,
                          const pdf::TCCITTParams& params)
{
    if (fileName.isEmpty() || !data || size <= 0 || width > UINT32_MAX || height > UINT32_MAX ||
        !BitmapSizeAllowed(width, height, 1) || size > int64_t(MaxTiffAllocation))
        return false;
    const TCCITTTiffForm form = CCITTTiffForm(data, size, params);
    if (!form.Exists)
        return false;

    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        TTiffClient client;
        if (!client.Open(&buffer, "w"))
            return false;
        TIFF* t = client.Tiff;
        bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width)) &&
                  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height)) &&
                  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(1)) &&
                  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1)) &&
                  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(height)) &&
                  TIFFSetField(t, TIFFTAG_COMPRESSION, form.Compression);
        if (ok && form.Compression == COMPRESSION_CCITTFAX3)
            ok = TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, form.T4Options);
        // libtiff's fax readers give 1 for black: BlackIs1 shows the
        // negative, as the PDF's DeviceGray reading of such samples does.
        ok = ok && TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                                uint16_t(params.BlackIs1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE));
        if (ok && params.DamagedRowsBeforeError > 0)
            ok = TIFFSetField(t, TIFFTAG_CONSECUTIVEBADFAXLINES, uint32_t(params.DamagedRowsBeforeError));
        ok = ok && TIFFSetField(t, TIFFTAG_FILLORDER, uint16_t(FILLORDER_MSB2LSB)) &&
             TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        ok = ok && TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(data), tmsize_t(size)) == tmsize_t(size);
        if (!client.Close() || !ok)
            return false;
    }
    return WriteFileSafely(fileName, buffer.data());
}

} // namespace tessivo::imaging

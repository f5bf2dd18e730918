#include "imaging/pdfium/PdfiumPageRender.h"

#include "core/graphics/BitmapBudget.h"
#include "core/graphics/Units.h"

#include <QFile>
#include <QImageWriter>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::imaging {

namespace {

using Guard = std::lock_guard<PdfiumLockType>;

// Readers handed to the engine through the file-access block; a null
// buffer answers whether size is 0.
bool readFileBlock(TCustomLoadDataRec* rec, unsigned long position, unsigned char* buffer,
                   unsigned long size)
{
    if (!buffer)
        return size == 0;
    unsigned long done = 0;
    while (done < size) {
        const ssize_t n = ::pread(rec->FileDescriptor, buffer + done, size - done,
                                  off_t(position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<unsigned long>(n);
    }
    return true;
}

bool readStreamBlock(TCustomLoadDataRec* rec, unsigned long position, unsigned char* buffer,
                     unsigned long size)
{
    if (!buffer)
        return size == 0;
    QIODevice* stream = rec->KeptStream.get();
    if (!stream || !stream->seek(qint64(position)))
        return false;
    qint64 done = 0;
    while (done < qint64(size)) {
        const qint64 n = stream->read(reinterpret_cast<char*>(buffer) + done, qint64(size) - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

int getBlock(void* param, unsigned long position, unsigned char* buffer, unsigned long size)
{
    auto* rec = static_cast<TCustomLoadDataRec*>(param);
    return rec->ReadBlock(rec, position, buffer, size) ? 1 : 0;
}

// The part of the name from its last '.', dot included; empty without one.
QString extensionOf(const QString& fileName)
{
    const int slash = fileName.lastIndexOf('/');
    const int dot = fileName.lastIndexOf('.');
    return dot > slash ? fileName.mid(dot) : QString();
}

constexpr int BmpHeaderSize = 54;

void putLE32(char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xFF);
}

void putLE16(char* p, std::uint16_t v)
{
    p[0] = char(v & 0xFF);
    p[1] = char(v >> 8);
}

// A 32-bit BMP file with alpha (Qt's writer keeps only 24 bits): a
// BITMAPV4HEADER with bit-field masks, so that readers see the alpha channel;
// rows bottom-up as usual.
QByteArray bmpWithAlpha(const unsigned char* bgra, int width, int height, int stride)
{
    constexpr int headerSize = 108, offset = 14 + headerSize;
    const qint64 imageBytes = qint64(width) * height * 4;
    QByteArray file(offset + imageBytes, '\0');
    char* p = file.data();
    p[0] = 'B';
    p[1] = 'M';
    putLE32(p + 2, std::uint32_t(offset + imageBytes));
    putLE32(p + 10, offset);
    putLE32(p + 14, headerSize);
    putLE32(p + 18, std::uint32_t(width));
    putLE32(p + 22, std::uint32_t(height));
    putLE16(p + 26, 1);
    putLE16(p + 28, 32);
    putLE32(p + 30, 3); // BI_BITFIELDS
    putLE32(p + 34, std::uint32_t(imageBytes));
    putLE32(p + 38, 2835); // 72 dpi in pixels per metre
    putLE32(p + 42, 2835);
    putLE32(p + 54, 0x00FF0000u); // red
    putLE32(p + 58, 0x0000FF00u); // green
    putLE32(p + 62, 0x000000FFu); // blue
    putLE32(p + 66, 0xFF000000u); // alpha
    putLE32(p + 70, 0x73524742u); // 'sRGB'
    for (int y = 0; y < height; ++y)
        std::memcpy(p + offset + qint64(height - 1 - y) * width * 4, bgra + qint64(y) * stride,
                    std::size_t(width) * 4);
    return file;
}

} // namespace

TpdfiumPageRender::TpdfiumPageRender() { EnsurePdfiumLoaded(false); }

TpdfiumPageRender::~TpdfiumPageRender() { Close(); }

void TpdfiumPageRender::Close()
{
    if (m_page || m_document) {
        Guard guard(PdfiumLock());
        if (m_page) {
            Pdfium.FPDF_ClosePage(m_page);
            m_page = nullptr;
        }
        if (m_document) {
            Pdfium.FPDF_CloseDocument(m_document);
            m_document = nullptr;
        }
    }
    m_pageIndex = -1;
    m_pageCount = 0;
    m_loadData.reset(); // drops the kept stream too
    if (m_fileHandle >= 0) {
        ::close(m_fileHandle);
        m_fileHandle = -1;
    }
    m_fileName.clear();
}

bool TpdfiumPageRender::openStep(std::unique_ptr<TCustomLoadDataRec> rec, unsigned long length,
                                 const QString& password, const pdf::TPDFLimits& limits)
{
    rec->Self = rec.get();
    rec->Param = this;
    rec->Access.m_FileLen = length;
    rec->Access.m_GetBlock = &getBlock;
    rec->Access.m_Param = rec.get();
    m_loadData = std::move(rec);
    // The engine takes the password as UTF-8 for every security revision.
    const QByteArray pw = password.toUtf8();
    Guard guard(PdfiumLock());
    m_document = Pdfium.FPDF_LoadCustomDocument(&m_loadData->Access, pw.constData());
    if (!m_document)
        return false;
    // Negative limits count as none, as 0 does.
    const auto renderMs = static_cast<unsigned long>(std::max(limits.MaxRenderMilliseconds, 0));
    const auto renderBytes = static_cast<unsigned long long>(std::max<std::int64_t>(limits.MaxRenderMemory, 0));
    if (!Pdfium.TPE_SetDocumentLimits(m_document, renderMs, renderBytes))
        return false;
    m_pageCount = Pdfium.FPDF_GetPageCount(m_document);
    return true;
}

bool TpdfiumPageRender::LoadFromFile(const QString& fileName, const QString& password,
                                     const pdf::TPDFLimits& limits)
{
    Close();
    if (fileName.isEmpty())
        return false;
    try {
        m_fileHandle = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
        if (m_fileHandle < 0)
            return false;
        struct stat st {};
        // Documents are addressed with 32-bit lengths: 4 GB or more is refused.
        if (::fstat(m_fileHandle, &st) != 0 || !S_ISREG(st.st_mode) ||
            std::uint64_t(st.st_size) > 0xFFFFFFFFull) {
            Close();
            return false;
        }
        auto rec = std::make_unique<TCustomLoadDataRec>();
        rec->FileDescriptor = m_fileHandle;
        rec->ReadBlock = &readFileBlock;
        if (!openStep(std::move(rec), static_cast<unsigned long>(st.st_size), password, limits)) {
            Close();
            return false;
        }
        m_fileName = fileName;
        return true;
    } catch (...) {
        Close();
        return false;
    }
}

bool TpdfiumPageRender::LoadFromIStream(std::shared_ptr<QIODevice> stream, const QString& password,
                                        const pdf::TPDFLimits& limits)
{
    Close();
    try {
        if (!stream || !stream->isReadable() || stream->isSequential())
            return false;
        const qint64 size = stream->size();
        if (size < 0 || std::uint64_t(size) > 0xFFFFFFFFull)
            return false;
        auto rec = std::make_unique<TCustomLoadDataRec>();
        rec->KeptStream = std::move(stream);
        rec->ReadBlock = &readStreamBlock;
        if (!openStep(std::move(rec), static_cast<unsigned long>(size), password, limits)) {
            Close();
            return false;
        }
        return true;
    } catch (...) {
        Close();
        return false;
    }
}

bool TpdfiumPageRender::GetPageSize(int pageIndex, int& width, int& height)
{
    if (!m_document)
        return false;
    double w = 0, h = 0;
    {
        Guard guard(PdfiumLock());
        if (!Pdfium.FPDF_GetPageSizeByIndex(m_document, pageIndex, &w, &h))
            return false;
    }
    if (!(w > 0 && w < 1e9 && h > 0 && h < 1e9))
        return false;
    width = int(std::nearbyint(w));
    height = int(std::nearbyint(h));
    return true;
}

bool TpdfiumPageRender::GetPagePixelSize(int pageIndex, int dpi, int& width, int& height)
{
    if (!m_document || dpi <= 0)
        return false;
    double w = 0, h = 0;
    {
        Guard guard(PdfiumLock());
        if (!Pdfium.FPDF_GetPageSizeByIndex(m_document, pageIndex, &w, &h))
            return false;
    }
    // Rounded to nearest, ties to even (the default rounding mode).
    const double pw = std::nearbyint(ConvertUnits(uPoints, uInches, w, 1) * dpi);
    const double ph = std::nearbyint(ConvertUnits(uPoints, uInches, h, 1) * dpi);
    if (!(pw >= 1 && ph >= 1 && pw <= double(MaxBitmapPixels) && ph <= double(MaxBitmapPixels)))
        return false;
    if (!BitmapSizeAllowed(std::int64_t(pw), std::int64_t(ph)))
        return false;
    width = int(pw);
    height = int(ph);
    return true;
}

// With PdfiumLock held.
bool TpdfiumPageRender::cachePage(int pageIndex)
{
    if (m_page && m_pageIndex == pageIndex)
        return true;
    if (m_page) {
        Pdfium.FPDF_ClosePage(m_page);
        m_page = nullptr;
    }
    m_pageIndex = pageIndex;
    m_page = Pdfium.FPDF_LoadPage(m_document, pageIndex);
    ++m_pageLoads;
    return m_page != nullptr;
}

// With PdfiumLock held. A page that cannot be loaded or drawn fails the call.
bool TpdfiumPageRender::renderCore(int pageIndex, void* firstScan, int width, int height,
                                   int format, int stride, std::uint32_t backColor, int flags)
{
    if (!m_document || !cachePage(pageIndex))
        return false;
    FPDF_BITMAP bitmap = Pdfium.FPDFBitmap_CreateEx(width, height, format, firstScan, stride);
    if (!bitmap)
        return false;
    Pdfium.FPDFBitmap_FillRect(bitmap, 0, 0, width, height, backColor);
    Pdfium.FPDF_RenderPageBitmap(bitmap, m_page, 0, 0, width, height, 0, flags);
    const bool ok = Pdfium.FPDF_GetLastError() == FPDF_ERR_SUCCESS;
    Pdfium.FPDFBitmap_Destroy(bitmap);
    return ok;
}

bool TpdfiumPageRender::RenderPageToBitmap(int pageIndex, QImage& bitmap, std::uint32_t backColor,
                                           int flags)
{
    if (!m_document || bitmap.isNull() || !BitmapSizeAllowed(bitmap.width(), bitmap.height()))
        return false;
    try {
        // Blue, green, red, alpha in memory: the engine's BGRA. An image of
        // that format is drawn into where it stands, any other is replaced.
        if (bitmap.format() != QImage::Format_ARGB32) {
            QImage target(bitmap.width(), bitmap.height(), QImage::Format_ARGB32);
            if (target.isNull())
                return false;
            bitmap = std::move(target);
        }
        uchar* bits = bitmap.bits(); // detaches a shared image first
        if (!bits)
            return false;
        Guard guard(PdfiumLock());
        return renderCore(pageIndex, bits, bitmap.width(), bitmap.height(), FPDFBitmap_BGRA,
                          int(bitmap.bytesPerLine()), backColor, flags);
    } catch (...) {
        return false;
    }
}

bool TpdfiumPageRender::RenderPageToNewBitmap(int pageIndex, QImage& bitmap, int dpi,
                                              std::uint32_t backColor, int flags)
{
    int w = 0, h = 0;
    if (!m_document || !GetPagePixelSize(pageIndex, dpi, w, h))
        return false;
    QImage image(w, h, QImage::Format_ARGB32);
    if (image.isNull() || !RenderPageToBitmap(pageIndex, image, backColor, flags))
        return false;
    bitmap = std::move(image);
    return true;
}

bool TpdfiumPageRender::RenderPageToBuffer(void* buffer, int width, int height, int pageIndex,
                                           std::uint32_t backColor, int flags)
{
    if (!m_document || !buffer || !BitmapSizeAllowed(width, height))
        return false;
    try {
        Guard guard(PdfiumLock());
        return renderCore(pageIndex, buffer, width, height, FPDFBitmap_BGRA, 4 * width,
                          backColor, flags);
    } catch (...) {
        return false;
    }
}

QImage TpdfiumPageRender::RenderPageToHBitmap(int pageIndex, int width, int height,
                                              std::uint32_t backColor, int flags)
{
    if (!m_document || !BitmapSizeAllowed(width, height))
        return {};
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull() || !RenderPageToBitmap(pageIndex, image, backColor, flags))
        return {};
    return image;
}

bool TpdfiumPageRender::RenderPageToBMPVariant(int pageIndex, int dpi, std::uint32_t backColor,
                                               int flags, QVariant& data)
{
    data = QVariant(1);
    int w = 0, h = 0;
    if (!m_document || !GetPagePixelSize(pageIndex, dpi, w, h))
        return false;
    const qint64 imageBytes = qint64(w) * h * 4;
    QByteArray bytes(BmpHeaderSize + imageBytes, '\0');
    char* p = bytes.data();
    p[0] = 'B';
    p[1] = 'M';
    putLE32(p + 2, std::uint32_t(BmpHeaderSize + imageBytes));
    putLE32(p + 10, BmpHeaderSize);
    putLE32(p + 14, 40);
    putLE32(p + 18, std::uint32_t(w));
    putLE32(p + 22, std::uint32_t(-h)); // negative height: rows top-down
    putLE16(p + 26, 1);
    putLE16(p + 28, 32);
    try {
        Guard guard(PdfiumLock());
        if (!renderCore(pageIndex, p + BmpHeaderSize, w, h, FPDFBitmap_BGRA, 0, backColor, flags))
            return false;
    } catch (...) {
        return false;
    }
    data = QVariant(bytes);
    return true;
}

bool TpdfiumPageRender::RenderPageToPix(PIX*& pix, int pageIndex, int resolution,
                                        std::uint32_t backColor, int flags)
{
    pix = nullptr;
    int w = 0, h = 0;
    if (!GetPageSize(pageIndex, w, h) || !BitmapSizeAllowed(w, h))
        return false;
    PIX* p = pixCreate(w, h, 32);
    if (!p)
        return false;
    // 32-bit pictures have exactly w words per line.
    if (int(p->wpl) != w ||
        !RenderPageToBuffer(p->data, w, h, pageIndex, backColor, flags)) {
        pixDestroy(p);
        return false;
    }
    p->spp = 4;
    SwapRedBlue(w, h, p->data);
    if (pixEndianByteSwap(p) != 0) {
        pixDestroy(p);
        return false;
    }
    p->xres = resolution;
    p->yres = resolution;
    pix = p;
    return true;
}

bool TpdfiumPageRender::SavePageAsImage(int pageIndex, const QString& fileName, int dpi,
                                        std::uint32_t backColor, int flags)
{
    int w = 0, h = 0;
    if (!m_document || !GetPagePixelSize(pageIndex, dpi, w, h))
        return false;
    QByteArray format;
    if (!FindImageEncoderByExtension(extensionOf(fileName), format))
        return false;
    try {
        const bool opaque = (backColor >> 24) == 0xFF;
        const int stride = opaque ? (24 * w + 31) / 32 * 4 : 4 * w;
        std::unique_ptr<unsigned char[]> buffer(new (std::nothrow)
                                                    unsigned char[std::size_t(stride) * h]);
        if (!buffer)
            return false;
        Guard guard(PdfiumLock());
        if (!renderCore(pageIndex, buffer.get(), w, h, opaque ? FPDFBitmap_BGR : FPDFBitmap_BGRA,
                        stride, backColor, flags))
            return false;
        QSaveFile file(fileName);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        bool written = false;
        if (!opaque && format.toLower() == "bmp") {
            const QByteArray bytes = bmpWithAlpha(buffer.get(), w, h, stride);
            written = file.write(bytes) == bytes.size();
        } else {
            const QImage image(buffer.get(), w, h, stride,
                               opaque ? QImage::Format_BGR888 : QImage::Format_ARGB32);
            QImageWriter writer(&file, format);
            written = writer.write(image);
        }
        if (!written) {
            file.cancelWriting();
            return false;
        }
        return file.commit();
    } catch (...) {
        return false;
    }
}

bool FindImageEncoderByExtension(const QString& ext, QByteArray& format)
{
    if (!ext.startsWith('.') || ext.size() < 2)
        return false;
    const QByteArray wanted = ext.mid(1).toLower().toLatin1();
    for (const QByteArray& f : QImageWriter::supportedImageFormats()) {
        if (f.toLower() == wanted) {
            format = f;
            return true;
        }
    }
    return false;
}

} // namespace tessivo::imaging

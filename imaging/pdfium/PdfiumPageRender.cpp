// The document, its pages and the rendering into memory: Qt Core alone (see
// PdfiumPageRender.h).

#include "imaging/pdfium/PdfiumPageRender.h"

#include "core/files/FileUtils.h"
#include "core/graphics/BitmapBudget.h"
#include "core/graphics/Units.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <new>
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
    return ReadFileBlock(rec->FileDescriptor, position, buffer, size);
}

bool readStreamBlock(TCustomLoadDataRec* rec, unsigned long position, unsigned char* buffer,
                     unsigned long size)
{
    if (!buffer)
        return size == 0;
    QIODevice* stream = rec->KeptStream.get();
    // Seeks before each block, because the engine asks for positions in its own order and another
    // holder of the stream may have moved it.
    if (!stream || !stream->seek(qint64(position)))
        return false;
    qint64 done = 0;
    while (done < qint64(size)) {
        const qint64 n = stream->read(reinterpret_cast<char*>(buffer) + done, qint64(size) - done);
        // A read may deliver less than asked, so the loop goes on until the block is full; an end
        // or error before that fails the whole block.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

int getBlock(void* param, unsigned long position, unsigned char* buffer, unsigned long size)
{
    // The engine hands back the pointer that openStep stored in m_Param. The record's ReadBlock
    // then selects the file or the stream reader, so one callback serves both sources.
    auto* rec = static_cast<TCustomLoadDataRec*>(param);
    return rec->ReadBlock(rec, position, buffer, size) ? 1 : 0;
}

} // namespace

bool ReadFileBlock(int fileHandle, std::uint64_t position, unsigned char* buffer, unsigned long size)
{
    if (!buffer)
        return size == 0;
    // Keeps the end of the block within the signed file offset. Subtracting size from the limit
    // avoids an overflow in position + size: with size 20, a position of INT64_MAX - 10 is above
    // INT64_MAX - 20 and is refused.
    if (fileHandle < 0 || position > std::uint64_t(INT64_MAX) - size)
        return false;
    unsigned long done = 0;
    while (done < size) {
        // pread takes the offset as an argument and leaves the handle's own position alone. An
        // interrupted call is repeated, while reaching the end of the file before the block is
        // full is a failure.
        const ssize_t n = ::pread(fileHandle, buffer + done, size - done, off_t(position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<unsigned long>(n);
    }
    return true;
}

// Not silent: a library that cannot be loaded raises PdfiumError out of the constructor, so the
// other methods use the entry table without testing it.
TpdfiumPageRender::TpdfiumPageRender() { EnsurePdfiumLoaded(false); }

TpdfiumPageRender::~TpdfiumPageRender() { Close(); }

void TpdfiumPageRender::Close()
{
    // The order matters: the page goes before its document, and the document before the load
    // record and the file handle, since the engine reads through both while the document is open.
    // Calling this again is harmless, as each member is reset once released.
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
    // Moving the unique_ptr does not move the record, so the addresses stored in it above stay
    // valid. It has to live as long as the document, which keeps reading through Access.
    m_loadData = std::move(rec);
    // The engine takes the password as UTF-8 for every security revision.
    const QByteArray pw = password.toUtf8();
    Guard guard(PdfiumLock());
    m_document = Pdfium.FPDF_LoadCustomDocument(&m_loadData->Access, pw.constData());
    // A false from here or from the limits below leaves members half set, the document included in
    // the second case; the callers answer it with Close.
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
    // The previous document is given up first, so a failed load leaves nothing open rather than
    // the old document.
    Close();
    if (fileName.isEmpty())
        return false;
    try {
        // Only a regular file, never waited for: a FIFO's open would wait
        // for a writer.
        int error = 0;
        m_fileHandle = OpenRegularFileHandle(fileName, QIODevice::ReadOnly, error);
        if (m_fileHandle < 0)
            return false;
        struct stat st {};
        // Documents are addressed with 32-bit lengths: 4 GB or more is refused.
        if (::fstat(m_fileHandle, &st) != 0 || std::uint64_t(st.st_size) > 0xFFFFFFFFull) {
            Close();
            return false;
        }
        auto rec = std::make_unique<TCustomLoadDataRec>();
        // The record only borrows the descriptor; m_fileHandle owns it and Close closes it.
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
        // The engine reads blocks at arbitrary positions, which a sequential device such as a
        // socket cannot serve.
        if (!stream || !stream->isReadable() || stream->isSequential())
            return false;
        const qint64 size = stream->size();
        if (size < 0 || std::uint64_t(size) > 0xFFFFFFFFull)
            return false;
        auto rec = std::make_unique<TCustomLoadDataRec>();
        // The shared pointer keeps the device alive while the document is open, even if the caller
        // drops its own.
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

bool TpdfiumPageRender::fail(const QString& why)
{
    m_lastError = why;
    return false;
}

bool TpdfiumPageRender::GetPageSize(int pageIndex, int& width, int& height)
{
    m_lastError.clear();
    if (!m_document)
        return fail(QStringLiteral("no document is open"));
    double w = 0, h = 0;
    {
        Guard guard(PdfiumLock());
        if (!Pdfium.FPDF_GetPageSizeByIndex(m_document, pageIndex, &w, &h))
            return fail(QStringLiteral("the document has no page %1").arg(pageIndex + 1));
    }
    // Written as a negated conjunction so that NaN, for which every comparison is false, is
    // refused too. The upper bound keeps the conversion to int in range.
    if (!(w > 0 && w < 1e9 && h > 0 && h < 1e9))
        return fail(QStringLiteral("page %1 has no usable size").arg(pageIndex + 1));
    // The size is in whole points: 595.28 x 841.89 becomes 595 x 842.
    width = int(std::nearbyint(w));
    height = int(std::nearbyint(h));
    return true;
}

bool TpdfiumPageRender::GetPagePixelSize(int pageIndex, int dpi, int& width, int& height)
{
    m_lastError.clear();
    if (!m_document)
        return fail(QStringLiteral("no document is open"));
    if (dpi <= 0)
        return fail(QStringLiteral("%1 dpi is no resolution to draw at").arg(dpi));
    double w = 0, h = 0;
    {
        Guard guard(PdfiumLock());
        if (!Pdfium.FPDF_GetPageSizeByIndex(m_document, pageIndex, &w, &h))
            return fail(QStringLiteral("the document has no page %1").arg(pageIndex + 1));
    }
    // Rounded to nearest, ties to even (the default rounding mode).
    const double pw = std::nearbyint(ConvertUnits(uPoints, uInches, w, 1) * dpi);
    // A page of 612 x 792 points at 150 dpi gives 1275 x 1650 pixels.
    const double ph = std::nearbyint(ConvertUnits(uPoints, uInches, h, 1) * dpi);
    // The range is tested on the doubles first, because converting NaN or a huge value to an
    // integer is undefined; only then is the size as a whole tested. A page that rounds to 0
    // pixels on a side is refused here as well.
    if (!(pw >= 1 && ph >= 1 && pw <= double(MaxBitmapPixels) && ph <= double(MaxBitmapPixels))
        || !BitmapSizeAllowed(std::int64_t(pw), std::int64_t(ph)))
        return fail(QStringLiteral("page %1 at %2 dpi (%3 x %4 pixels) is larger than a picture may be")
                        .arg(pageIndex + 1)
                        .arg(dpi)
                        .arg(pw, 0, 'f', 0)
                        .arg(ph, 0, 'f', 0));
    width = int(pw);
    height = int(ph);
    return true;
}

// With PdfiumLock held.
bool TpdfiumPageRender::cachePage(int pageIndex)
{
    // One page stays open between calls, so drawing the same page repeatedly loads it once. It is
    // closed when another page is asked for, or by Close.
    if (m_page && m_pageIndex == pageIndex)
        return true;
    if (m_page) {
        Pdfium.FPDF_ClosePage(m_page);
        m_page = nullptr;
    }
    // Set even if the load fails; the null m_page then makes the next call try again. m_pageLoads
    // counts attempts, failed ones included.
    m_pageIndex = pageIndex;
    m_page = Pdfium.FPDF_LoadPage(m_document, pageIndex);
    ++m_pageLoads;
    return m_page != nullptr;
}

// With PdfiumLock held. A page that cannot be loaded or drawn fails the
// call, saying why.
bool TpdfiumPageRender::renderCore(int pageIndex, void* firstScan, int width, int height,
                                   int format, int stride, std::uint32_t backColor, int flags)
{
    m_lastError.clear();
    // Tested again although the callers may have done so, since they look before they hold the
    // lock.
    if (!m_document)
        return fail(QStringLiteral("no document is open"));
    if (!cachePage(pageIndex))
        return fail(pageIndex >= 0 && pageIndex < m_pageCount
                        ? QStringLiteral("page %1 cannot be read").arg(pageIndex + 1)
                        : QStringLiteral("the document has no page %1").arg(pageIndex + 1));
    // The bitmap is a wrapper around the caller's memory: destroying it below releases the wrapper
    // and leaves the pixels with the caller.
    FPDF_BITMAP bitmap = Pdfium.FPDFBitmap_CreateEx(width, height, format, firstScan, stride);
    if (!bitmap)
        return fail(QStringLiteral("no memory for a picture of %1 x %2 pixels").arg(width).arg(height));
    Pdfium.FPDFBitmap_FillRect(bitmap, 0, 0, width, height, backColor);
    Pdfium.FPDF_RenderPageBitmap(bitmap, m_page, 0, 0, width, height, 0, flags);
    // Asked for right after the drawing, before another engine call can change the result.
    const bool ok = Pdfium.FPDF_GetLastError() == FPDF_ERR_SUCCESS;
    Pdfium.FPDFBitmap_Destroy(bitmap);
    if (ok)
        return true;
    // The engine's own words: time, memory, or what stopped the drawing.
    QByteArray why(int(Pdfium.TPE_GetPageRenderError(m_page, nullptr, 0)), '\0');
    if (!why.isEmpty() && Pdfium.TPE_GetPageRenderError(m_page, why.data(), static_cast<unsigned long>(why.size())) == static_cast<unsigned long>(why.size()))
        why.chop(1);
    else
        why.clear();
    return fail(why.isEmpty() ? QStringLiteral("the page could not be drawn") : QString::fromUtf8(why));
}

bool TpdfiumPageRender::RenderPageToBuffer(void* buffer, int width, int height, int pageIndex,
                                           std::uint32_t backColor, int flags)
{
    m_lastError.clear();
    if (!m_document)
        return fail(QStringLiteral("no document is open"));
    // The buffer's own length cannot be checked: the caller must provide 4 * width * height bytes,
    // such as 20000 for 100 x 50 pixels, in rows without padding.
    if (!buffer || !BitmapSizeAllowed(width, height))
        return fail(QStringLiteral("%1 x %2 pixels is larger than a picture may be").arg(width).arg(height));
    try {
        Guard guard(PdfiumLock());
        return renderCore(pageIndex, buffer, width, height, FPDFBitmap_BGRA, 4 * width,
                          backColor, flags);
    } catch (const std::bad_alloc&) {
        return fail(QStringLiteral("out of memory"));
    } catch (...) {
        return fail(QStringLiteral("the page could not be drawn"));
    }
}

} // namespace tessivo::imaging

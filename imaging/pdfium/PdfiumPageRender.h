#pragma once
// TpdfiumPageRender: one open PDF document rendered page by page through the
// engine binding, into images, buffers, a BMP file image, a Leptonica
// picture, or an image file whose format follows its extension.
//
// The document, its page sizes and RenderPageToBuffer need Qt Core alone
// (PdfiumPageRender.cpp): a program that draws pages into memory and links
// with --as-needed does not load Qt Gui. The other renderings are in
// PdfiumPageImages.cpp.
//
// Any thread may own a renderer, one thread at a time. Every call into the
// engine holds PdfiumLock; a rendering holds it from the check of the cached
// page until the engine's bitmap is destroyed (SavePageAsImage: until the
// file is written).

#include "imaging/leptonica/LeptonicaBinding.h"
#include "imaging/pdfium/PdfiumBinding.h"
#include "pdf/reader/parser/PdfTypes.h"

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>

namespace tessivo::imaging {

class TpdfiumPageRender;

// The engine's view of the open document: how to read a block of it.
struct TCustomLoadDataRec {
    int FileDescriptor = -1;            // the file read from, or -1
    std::shared_ptr<QIODevice> KeptStream; // the caller's stream, kept alive while open
    bool (*ReadBlock)(TCustomLoadDataRec* rec, unsigned long position, unsigned char* buffer,
                      unsigned long size) = nullptr;
    FPDF_FILEACCESS Access{};           // handed to FPDF_LoadCustomDocument
    TCustomLoadDataRec* Self = nullptr; // Access.m_Param
    TpdfiumPageRender* Param = nullptr; // the owning renderer
};

class TpdfiumPageRender {
public:
    // Raises PdfiumError when the engine library cannot be loaded.
    TpdfiumPageRender();
    ~TpdfiumPageRender();
    TpdfiumPageRender(const TpdfiumPageRender&) = delete;
    TpdfiumPageRender& operator=(const TpdfiumPageRender&) = delete;

    void Close();
    // An empty name only closes the current document. The limits bound every
    // rendering of the document's pages (MaxRenderMilliseconds,
    // MaxRenderMemory): a page that runs out of either fails to render.
    bool LoadFromFile(const QString& fileName, const QString& password,
                      const pdf::TPDFLimits& limits = pdf::DefaultPDFLimits());
    // The stream must be open for reading and seekable; it is kept until Close.
    bool LoadFromIStream(std::shared_ptr<QIODevice> stream, const QString& password,
                         const pdf::TPDFLimits& limits = pdf::DefaultPDFLimits());

    int PageCount() const { return m_pageCount; }
    QString FileName() const { return m_fileName; }

    // Page size in whole points.
    bool GetPageSize(int pageIndex, int& width, int& height);
    // Page size in pixels at dpi; false when too large for the pixel budget.
    bool GetPagePixelSize(int pageIndex, int dpi, int& width, int& height);

    // Renders at the image's current size into a new 32-bit image of that size.
    bool RenderPageToBitmap(int pageIndex, QImage& bitmap, std::uint32_t backColor, int flags);
    bool RenderPageToNewBitmap(int pageIndex, QImage& bitmap, int dpi, std::uint32_t backColor,
                               int flags);
    // Height rows of 4 x width bytes, blue first.
    bool RenderPageToBuffer(void* buffer, int width, int height, int pageIndex,
                            std::uint32_t backColor, int flags);
    // A new 32-bit image of width x height with the page filling it; a null
    // image on failure (stands in for a device-independent bitmap handle).
    QImage RenderPageToHBitmap(int pageIndex, int width, int height, std::uint32_t backColor,
                               int flags);
    // data becomes the bytes of a complete 32-bit top-down BMP file; it is
    // the integer 1 when nothing was rendered.
    bool RenderPageToBMPVariant(int pageIndex, int dpi, std::uint32_t backColor, int flags,
                                QVariant& data);
    // A 32-bit Leptonica picture drawn at resolution pixels per inch, which
    // it records (Leptonica must be loaded); the caller destroys it.
    bool RenderPageToPix(PIX*& pix, int pageIndex, int resolution, std::uint32_t backColor,
                         int flags);
    // The file's format follows its extension; written through a temporary
    // file that replaces the target only when complete.
    bool SavePageAsImage(int pageIndex, const QString& fileName, int dpi,
                         std::uint32_t backColor, int flags);

    // How many times pages were loaded into the page cache.
    int PageLoads() const { return m_pageLoads; }

    // Why the last size question or rendering failed ("drawing the page
    // takes longer than the 20 s it may take"), for its caller to tell;
    // empty after one that worked.
    QString LastErrorText() const { return m_lastError; }

private:
    // Keeps why the call fails; returns false.
    bool fail(const QString& why);
    bool openStep(std::unique_ptr<TCustomLoadDataRec> rec, unsigned long length,
                  const QString& password, const pdf::TPDFLimits& limits);
    bool cachePage(int pageIndex);
    bool renderCore(int pageIndex, void* firstScan, int width, int height, int format,
                    int stride, std::uint32_t backColor, int flags);

    FPDF_DOCUMENT m_document = nullptr;
    int m_pageCount = 0;
    int m_fileHandle = -1;
    std::unique_ptr<TCustomLoadDataRec> m_loadData;
    QString m_fileName;
    FPDF_PAGE m_page = nullptr;
    int m_pageIndex = -1;
    int m_pageLoads = 0;
    QString m_lastError;
};

// Reads exactly size bytes of the file at position into buffer: false at
// the end of the file first and on a read error. A null buffer succeeds
// for size 0 only. The engine's file-access blocks read through it.
bool ReadFileBlock(int fileHandle, std::uint64_t position, unsigned char* buffer, unsigned long size);

// The image format that Qt writes for a file extension such as ".png".
bool FindImageEncoderByExtension(const QString& ext, QByteArray& format);

} // namespace tessivo::imaging

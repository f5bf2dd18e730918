// The renderings into images, BMP file images, Leptonica pictures and image
// files: these need Qt Gui (see PdfiumPageRender.h).

#include "imaging/pdfium/PdfiumPageRender.h"

#include "core/graphics/BitmapBudget.h"
#include "core/graphics/GraphicsUtils.h"

#include <QImageWriter>
#include <QSaveFile>
#include <cstring>
#include <mutex>
#include <new>

namespace tessivo::imaging {

namespace {

using Guard = std::lock_guard<PdfiumLockType>;

// The part of the name from its last '.', dot included; empty without one.
QString extensionOf(const QString& fileName)
{
    // Comparing the two positions keeps a dot in a folder name from counting: "out.v2/page" has
    // its dot at 3 and its slash at 6, so the answer is empty. A name with neither gives -1 twice
    // and is empty too.
    const int slash = fileName.lastIndexOf('/');
    const int dot = fileName.lastIndexOf('.');
    return dot > slash ? fileName.mid(dot) : QString();
}

constexpr int BmpFileHeaderSize = 14;
constexpr int BmpInfoHeaderSize = 40; // BITMAPINFOHEADER

// Shifting puts the low byte first whatever the processor's own byte order is: 54 is written as 36
// 00 00 00 in hexadecimal. The caller must provide four bytes at p.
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

// A 32-bit BMP file of imageBytes pixel bytes whose info header of
// headerSize bytes follows the file header: both headers' common fields, the
// rest left zero. A negative height stands for rows top-down.
QByteArray bmpFile(int headerSize, int width, int height, qint64 imageBytes)
{
    const int offset = BmpFileHeaderSize + headerSize;
    // The pixels follow the headers directly, from byte 54 with a 40-byte info header and from 122
    // with a 108-byte one. The zero filling matters: fields not set below, such as the compression
    // (0 is uncompressed), are read as zero.
    QByteArray file(offset + imageBytes, '\0');
    char* p = file.data();
    p[0] = 'B';
    p[1] = 'M';
    putLE32(p + 2, std::uint32_t(offset + imageBytes));
    putLE32(p + 10, std::uint32_t(offset));
    putLE32(p + 14, std::uint32_t(headerSize));
    putLE32(p + 18, std::uint32_t(width));
    // The cast keeps the two's complement bits: -2 is stored as 0xFFFFFFFE, which readers take as
    // a signed height again.
    putLE32(p + 22, std::uint32_t(height));
    putLE16(p + 26, 1);
    putLE16(p + 28, 32);
    return file;
}

// A 32-bit BMP file with alpha (Qt's writer keeps only 24 bits): a
// BITMAPV4HEADER with bit-field masks, so that readers see the alpha channel;
// rows bottom-up as usual.
QByteArray bmpWithAlpha(const unsigned char* bgra, int width, int height, int stride)
{
    constexpr int headerSize = 108, offset = BmpFileHeaderSize + headerSize;
    const qint64 imageBytes = qint64(width) * height * 4;
    QByteArray file = bmpFile(headerSize, width, height, imageBytes);
    char* p = file.data();
    putLE32(p + 30, 3); // BI_BITFIELDS
    putLE32(p + 34, std::uint32_t(imageBytes));
    putLE32(p + 38, 2835); // 72 dpi in pixels per metre
    putLE32(p + 42, 2835);
    // The masks describe a pixel read as a little-endian word: the bytes B, G, R, A make
    // 0xAARRGGBB. They must match the byte order of the rows copied below.
    putLE32(p + 54, 0x00FF0000u); // red
    putLE32(p + 58, 0x0000FF00u); // green
    putLE32(p + 62, 0x000000FFu); // blue
    putLE32(p + 66, 0xFF000000u); // alpha
    putLE32(p + 70, 0x73524742u); // 'sRGB'
    // The source has its top row first while a positive height means bottom-up rows, so row 0 of 3
    // lands in file row 2. Only width * 4 bytes are copied per row, which leaves padding in the
    // source behind.
    for (int y = 0; y < height; ++y)
        std::memcpy(p + offset + qint64(height - 1 - y) * width * 4, bgra + qint64(y) * stride,
                    std::size_t(width) * 4);
    return file;
}

} // namespace

bool TpdfiumPageRender::RenderPageToBitmap(int pageIndex, QImage& bitmap, std::uint32_t backColor,
                                           int flags)
{
    m_lastError.clear();
    if (!m_document)
        return fail(QStringLiteral("no document is open"));
    if (bitmap.isNull() || !BitmapSizeAllowed(bitmap.width(), bitmap.height()))
        return fail(QStringLiteral("%1 x %2 pixels is no picture to draw into").arg(bitmap.width()).arg(bitmap.height()));
    try {
        // Blue, green, red, alpha in memory: the engine's BGRA. An image of
        // that format is drawn into where it stands, any other is replaced.
        if (bitmap.format() != QImage::Format_ARGB32) {
            // The new image starts uninitialised; renderCore fills its whole area with backColor
            // before drawing. The caller's picture is replaced before that, so its old content is
            // gone even when the drawing then fails.
            QImage target(bitmap.width(), bitmap.height(), QImage::Format_ARGB32);
            if (target.isNull())
                return fail(QStringLiteral("no memory for a picture of %1 x %2 pixels")
                                .arg(bitmap.width())
                                .arg(bitmap.height()));
            bitmap = std::move(target);
        }
        uchar* bits = bitmap.bits(); // detaches a shared image first
        if (!bits)
            return fail(QStringLiteral("no memory for a picture of %1 x %2 pixels")
                            .arg(bitmap.width())
                            .arg(bitmap.height()));
        Guard guard(PdfiumLock());
        return renderCore(pageIndex, bits, bitmap.width(), bitmap.height(), FPDFBitmap_BGRA,
                          int(bitmap.bytesPerLine()), backColor, flags);
    } catch (const std::bad_alloc&) {
        return fail(QStringLiteral("out of memory"));
    } catch (...) {
        return fail(QStringLiteral("the page could not be drawn"));
    }
}

// Draws into a local image and moves it out at the end, so a failure leaves the caller's bitmap as
// it was. The local image already has the format that RenderPageToBitmap draws into in place, so
// no second one is allocated.
bool TpdfiumPageRender::RenderPageToNewBitmap(int pageIndex, QImage& bitmap, int dpi,
                                              std::uint32_t backColor, int flags)
{
    int w = 0, h = 0;
    if (!GetPagePixelSize(pageIndex, dpi, w, h))
        return false;
    QImage image(w, h, QImage::Format_ARGB32);
    if (image.isNull())
        return fail(QStringLiteral("no memory for a picture of %1 x %2 pixels").arg(w).arg(h));
    if (!RenderPageToBitmap(pageIndex, image, backColor, flags))
        return false;
    bitmap = std::move(image);
    return true;
}

QImage TpdfiumPageRender::RenderPageToHBitmap(int pageIndex, int width, int height,
                                              std::uint32_t backColor, int flags)
{
    m_lastError.clear();
    if (!m_document) {
        fail(QStringLiteral("no document is open"));
        return {};
    }
    // Checked before the allocation, so an excessive size costs no memory. The caller sees a null
    // image for a failure and finds the reason in m_lastError.
    if (!BitmapSizeAllowed(width, height)) {
        fail(QStringLiteral("%1 x %2 pixels is larger than a picture may be").arg(width).arg(height));
        return {};
    }
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull()) {
        fail(QStringLiteral("no memory for a picture of %1 x %2 pixels").arg(width).arg(height));
        return {};
    }
    if (!RenderPageToBitmap(pageIndex, image, backColor, flags))
        return {};
    return image;
}

bool TpdfiumPageRender::RenderPageToBMPVariant(int pageIndex, int dpi, std::uint32_t backColor,
                                               int flags, QVariant& data)
{
    // The integer 1 stays in data after a failure; success replaces it with a byte array, so the
    // type tells the two apart.
    data = QVariant(1);
    int w = 0, h = 0;
    if (!GetPagePixelSize(pageIndex, dpi, w, h))
        return false;
    try {
        const qint64 imageBytes = qint64(w) * h * 4;
        // The negated height lets the engine draw straight into the file's bytes, top row first,
        // with no flipping afterwards. A page of 2 x 3 pixels takes 54 + 24 = 78 bytes.
        QByteArray bytes = bmpFile(BmpInfoHeaderSize, w, -h, imageBytes); // rows top-down
        char* p = bytes.data();
        Guard guard(PdfiumLock());
        if (!renderCore(pageIndex, p + BmpFileHeaderSize + BmpInfoHeaderSize, w, h, FPDFBitmap_BGRA, 0,
                        backColor, flags))
            return false;
        data = QVariant(bytes);
        return true;
    } catch (const std::bad_alloc&) {
        return fail(QStringLiteral("out of memory"));
    } catch (...) {
        return fail(QStringLiteral("the page could not be drawn"));
    }
}

bool TpdfiumPageRender::RenderPageToPix(PIX*& pix, int pageIndex, int resolution,
                                        std::uint32_t backColor, int flags)
{
    pix = nullptr;
    int w = 0, h = 0;
    // Drawn at the resolution asked for: at one pixel per point a skew is
    // measured with less confidence and a few hundredths of a degree off.
    if (!GetPagePixelSize(pageIndex, resolution, w, h))
        return false;
    PIX* p = pixCreate(w, h, 32);
    if (!p)
        return fail(QStringLiteral("no memory for a picture of %1 x %2 pixels").arg(w).arg(h));
    // 32-bit pictures have exactly w words per line.
    if (int(p->wpl) != w) {
        pixDestroy(p);
        return fail(QStringLiteral("the picture's rows are not 32-bit words"));
    }
    if (!RenderPageToBuffer(p->data, w, h, pageIndex, backColor, flags)) {
        pixDestroy(p);
        return false;
    }
    p->spp = 4;
    // The engine writes the bytes B, G, R, A, while Leptonica keeps a pixel as a 32-bit word with
    // red in its top byte. Exchanging red and blue gives R, G, B, A; the byte swap then turns that
    // into Leptonica's word on a little-endian machine. Both steps are needed, or the colours and
    // alpha end up in the wrong channels.
    SwapRedBlue(w, h, p->data);
    if (pixEndianByteSwap(p) != 0) {
        pixDestroy(p);
        return fail(QStringLiteral("the picture's bytes could not be put in order"));
    }
    p->xres = resolution;
    p->yres = resolution;
    // Only a finished picture is handed out; the failures above destroy it and leave pix null.
    // From here the caller owns it and frees it with pixDestroy.
    pix = p;
    return true;
}

bool TpdfiumPageRender::SavePageAsImage(int pageIndex, const QString& fileName, int dpi,
                                        std::uint32_t backColor, int flags)
{
    int w = 0, h = 0;
    if (!GetPagePixelSize(pageIndex, dpi, w, h))
        return false;
    QByteArray format;
    // The format is settled before any drawing, so an unknown extension costs no rendering and
    // creates no file.
    if (!FindImageEncoderByExtension(extensionOf(fileName), format))
        return fail(QStringLiteral("no picture format is written for the extension \"%1\"").arg(extensionOf(fileName)));
    try {
        // The alpha byte of backColor alone decides the layout: 0xFFFFFFFF gives 24-bit pixels
        // without alpha, 0x00FFFFFF gives 32-bit pixels with it.
        const bool opaque = (backColor >> 24) == 0xFF;
        // Rows of 24-bit pixels are rounded up to whole 32-bit words: w = 5 gives 151 / 32 = 4
        // words, 16 bytes for 15 bytes of pixels. With alpha the same row takes 20 bytes.
        const int stride = opaque ? (24 * w + 31) / 32 * 4 : 4 * w;
        std::unique_ptr<unsigned char[]> buffer(new (std::nothrow)
                                                    unsigned char[std::size_t(stride) * h]);
        if (!buffer)
            return fail(QStringLiteral("no memory for a picture of %1 x %2 pixels").arg(w).arg(h));
        Guard guard(PdfiumLock());
        if (!renderCore(pageIndex, buffer.get(), w, h, opaque ? FPDFBitmap_BGR : FPDFBitmap_BGRA,
                        stride, backColor, flags))
            return false;
        // QSaveFile writes to a temporary file and puts it in place of fileName at commit, so a
        // failed write keeps an existing file. It is opened only once the page has been drawn.
        QSaveFile file(fileName);
        if (!file.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("%1 cannot be written: %2").arg(fileName, file.errorString()));
        bool written = false;
        QString why;
        if (!opaque && format.toLower() == "bmp") {
            const QByteArray bytes = bmpWithAlpha(buffer.get(), w, h, stride);
            written = file.write(bytes) == bytes.size();
            if (!written)
                why = file.errorString();
        } else {
            // The image borrows buffer without copying it, so buffer has to outlive the image;
            // being declared earlier, it does.
            const QImage image(buffer.get(), w, h, stride,
                               opaque ? QImage::Format_BGR888 : QImage::Format_ARGB32);
            // A format without alpha takes the page as shown on white.
            const QImage shown = !opaque && ImageFormatDropsAlpha(format) ? FlattenOnWhite(image) : image;
            QImageWriter writer(&file, format);
            written = !shown.isNull() && writer.write(shown);
            if (!written)
                why = shown.isNull() ? QStringLiteral("there is not enough memory for the picture") : writer.errorString();
        }
        if (!written) {
            file.cancelWriting();
            return fail(QStringLiteral("%1 cannot be written: %2").arg(fileName, why));
        }
        if (!file.commit())
            return fail(QStringLiteral("%1 cannot be written: %2").arg(fileName, file.errorString()));
        return true;
    } catch (const std::bad_alloc&) {
        return fail(QStringLiteral("out of memory"));
    } catch (...) {
        return fail(QStringLiteral("the page could not be drawn"));
    }
}

bool FindImageEncoderByExtension(const QString& ext, QByteArray& format)
{
    if (!ext.startsWith('.') || ext.size() < 2)
        return false;
    // Case is ignored on both sides, so ".PNG" finds "png". The caller gets Qt's own spelling of
    // the name, and format is left alone when nothing matches.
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

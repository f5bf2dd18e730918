// Rendering and making a page's text are bounded by the document's limits,
// each call by its own whatever calls came before: a page that draws tens of
// millions of operators runs out of time, an image whose Flate data inflates
// past the memory cap runs out of memory, and either fails the render
// (FPDF_ERR_PAGE, false from the renderer) instead of keeping the engine busy
// for minutes or passing a partly drawn page off as the page. The limits here
// are small, so that each case ends in seconds even under the sanitizers.
// Also here, on the same in-memory documents: what a bitmap's fills tell
// the render about its alpha.

#include "ImagingTestSupport.h"
#include "tests/support/TestSupport.h"
#include "imaging/pdfium/PdfiumPageRender.h"

#include <QBuffer>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <vector>
#include <mutex>
#include <zlib.h>

using namespace tessivo::imaging;
using namespace tessivo::test;
using tessivo::pdf::TPDFLimits;

namespace {

// count copies of unit, Flate-compressed piece by piece: the whole would be
// hundreds of megabytes.
QByteArray deflateRepeated(const QByteArray& unit, qint64 count)
{
    z_stream z{};
    if (deflateInit(&z, Z_BEST_SPEED) != Z_OK)
        return {};
    const qint64 perChunk = std::max<qint64>(1, 65536 / unit.size());
    QByteArray chunk = unit.repeated(perChunk);
    QByteArray out;
    char buffer[65536];
    for (qint64 left = count; left > 0;) {
        const qint64 n = std::min(left, perChunk);
        left -= n;
        z.next_in = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_in = uInt(n * unit.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

QByteArray stream(const QByteArray& dict, const QByteArray& data)
{
    return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

QByteArray page(const QByteArray& contents, const QByteArray& resources = "<< >>")
{
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + resources +
           " /Contents " + contents + " >>";
}

// Page 1 is the heavy one; page 2 a red square on white, drawn after it to
// show that the engine is fit for work again.
QByteArray twoPages(const QByteArray& heavyPage, const QList<QByteArray>& heavyObjects)
{
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                              "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", heavyPage,
                              page("5 0 R"), stream("", "1 0 0 rg 50 50 100 100 re f")};
    objects += heavyObjects; // objects 6 and on
    return pdfFromObjects(objects);
}

// 15 million rectangles filled: 30 million operators, about 1 MB in the file.
QByteArray operatorFlood()
{
    return twoPages(page("6 0 R"),
                    {stream("/Filter /FlateDecode",
                            deflateRepeated("0 0 1 1 re f\n", 15'000'000))});
}

// A 2000 x 2000 RGB image of zeros (black) over the whole page: 12 MB once
// inflated from 12 KB of Flate data, drawn one image pixel per device pixel
// at 720 dpi so that the engine decodes all of it.
QByteArray inflatingImage()
{
    const QByteArray image = stream(
        "/Type /XObject /Subtype /Image /Width 2000 /Height 2000 /ColorSpace /DeviceRGB "
        "/BitsPerComponent 8 /Filter /FlateDecode",
        deflateRepeated(QByteArray(6000, '\0'), 2000));
    return twoPages(page("7 0 R", "<< /XObject << /Im0 6 0 R >> >>"),
                    {image, stream("", "q 200 0 0 200 0 0 cm /Im0 Do Q")});
}

// The engine's own answer for a render of page 1, through the entry table:
// the document read from memory with the given limits.
struct MemoryFile {
    QByteArray bytes;
    static int read(void* param, unsigned long position, unsigned char* buffer,
                    unsigned long size)
    {
        const QByteArray& b = static_cast<MemoryFile*>(param)->bytes;
        if (position > std::uint64_t(b.size()) || size > std::uint64_t(b.size()) - position)
            return 0;
        std::memcpy(buffer, b.constData() + position, size);
        return 1;
    }
};

// Making the text of a page is bounded as its render is.
enum class Work { Render, Text };

unsigned long engineErrorOfPage(const QByteArray& pdf, int index, Work work, unsigned long renderMs,
                                unsigned long long renderBytes, int pixels = 200, QString* cause = nullptr)
{
    if (!EnsurePdfiumLoaded(true))
        return ~0ul;
    MemoryFile file{pdf};
    FPDF_FILEACCESS access{static_cast<unsigned long>(pdf.size()), &MemoryFile::read, &file};
    std::lock_guard<PdfiumLockType> guard(PdfiumLock());
    FPDF_DOCUMENT doc = Pdfium.FPDF_LoadCustomDocument(&access, "");
    if (!doc)
        return ~0ul;
    unsigned long error = ~0ul;
    FPDF_PAGE p = nullptr;
    FPDF_BITMAP bitmap = nullptr;
    if (Pdfium.TPE_SetDocumentLimits(doc, renderMs, renderBytes) && (p = Pdfium.FPDF_LoadPage(doc, index))) {
        if (work == Work::Text) {
            FPDF_TEXTPAGE text = Pdfium.FPDFText_LoadPage(p);
            error = Pdfium.FPDF_GetLastError();
            Pdfium.FPDFText_ClosePage(text);
        } else if ((bitmap = Pdfium.FPDFBitmap_CreateEx(pixels, pixels, FPDFBitmap_BGRA, nullptr, 0))) {
            Pdfium.FPDFBitmap_FillRect(bitmap, 0, 0, pixels, pixels, 0xFFFFFFFFu);
            Pdfium.FPDF_RenderPageBitmap(bitmap, p, 0, 0, pixels, pixels, 0, 0);
            error = Pdfium.FPDF_GetLastError();
            if (cause) {
                QByteArray text(int(Pdfium.TPE_GetPageRenderError(p, nullptr, 0)), '\0');
                Pdfium.TPE_GetPageRenderError(p, text.data(), static_cast<unsigned long>(text.size()));
                *cause = QString::fromUtf8(text.constData());
            }
        }
    }
    Pdfium.FPDFBitmap_Destroy(bitmap);
    Pdfium.FPDF_ClosePage(p);
    Pdfium.FPDF_CloseDocument(doc);
    return error;
}

std::shared_ptr<QBuffer> bufferOf(const QByteArray& bytes)
{
    auto buffer = std::make_shared<QBuffer>();
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

} // namespace

TEST(RenderLimits, PagesThatRunOutOfTimeOrMemoryFailAndTheEngineGoesOn)
{
    struct Case {
        const char* name;
        QByteArray pdf;
        int dpi;                // the failing render
        int renderMs;           // limits of the failing render
        qint64 renderBytes;
        QString cause;          // as the engine and the renderer tell it
    } cases[] = {
        {"thirty million operators past one second", operatorFlood(), 20, 1000, 0,
         "drawing the page takes longer than the 1 s it may take"},
        {"an image inflating past 4 MB", inflatingImage(), 720, 0, 4 << 20,
         "drawing the page needs more memory than the 4 MiB it may take"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.pdf.isEmpty());
        // The engine's answer: the page failed, not drawn in part as a
        // success, and why.
        QString cause;
        EXPECT_EQ(engineErrorOfPage(c.pdf, 0, Work::Render, c.renderMs, c.renderBytes, 200 * c.dpi / 72, &cause),
                  FPDF_DWORD(FPDF_ERR_PAGE));
        EXPECT_EQ(cause, c.cause);

        TPDFLimits limits;
        limits.MaxRenderMilliseconds = c.renderMs;
        limits.MaxRenderMemory = c.renderBytes;
        TpdfiumPageRender render;
        ASSERT_TRUE(render.LoadFromIStream(bufferOf(c.pdf), QString(), limits));
        ASSERT_EQ(render.PageCount(), 2);
        QImage image;
        EXPECT_FALSE(render.RenderPageToNewBitmap(0, image, c.dpi, 0xFFFFFFFFu, 0x501));
        EXPECT_TRUE(image.isNull());
        EXPECT_EQ(render.LastErrorText(), c.cause);
        const QString out = tempPath(QStringLiteral("limited-%1.png").arg(c.dpi));
        EXPECT_FALSE(render.SavePageAsImage(0, out, c.dpi, 0xFFFFFFFFu, 0));
        EXPECT_FALSE(QFile::exists(out));
        EXPECT_EQ(render.LastErrorText(), c.cause);

        // The same document, under the same limits, renders its other page,
        // and no failure is told of it.
        QImage next;
        ASSERT_TRUE(render.RenderPageToNewBitmap(1, next, 72, 0xFFFFFFFFu, 0x501));
        EXPECT_TRUE(render.LastErrorText().isEmpty()) << render.LastErrorText().toStdString();
        EXPECT_EQ(next.pixel(100, 100), qRgb(255, 0, 0));
        EXPECT_EQ(next.pixel(20, 20), qRgb(255, 255, 255));
    }
}

TEST(RenderLimits, TheImagePageRendersWithinALargerCap)
{
    // The memory case above fails by its cap alone: with room for the image
    // the page is drawn, black all over.
    const QByteArray pdf = inflatingImage();
    EXPECT_EQ(engineErrorOfPage(pdf, 0, Work::Render, 0, 256 << 20, 2000), FPDF_DWORD(FPDF_ERR_SUCCESS));
    TPDFLimits limits;
    limits.MaxRenderMemory = 256 << 20;
    TpdfiumPageRender render;
    ASSERT_TRUE(render.LoadFromIStream(bufferOf(pdf), QString(), limits));
    QImage image;
    ASSERT_TRUE(render.RenderPageToNewBitmap(0, image, 720, 0xFFFFFFFFu, 0x501));
    ASSERT_EQ(image.size(), QSize(2000, 2000));
    for (const QPoint& p : {QPoint(5, 5), QPoint(1000, 1000), QPoint(1994, 1994)})
        EXPECT_EQ(image.pixel(p), qRgb(0, 0, 0)) << p.x() << "," << p.y();
}

TEST(RenderLimits, TextPagesRunOutOfTimeAsRendersDo)
{
    const QByteArray pdf = operatorFlood();
    EXPECT_EQ(engineErrorOfPage(pdf, 0, Work::Text, 1000, 0), FPDF_DWORD(FPDF_ERR_PAGE));
    EXPECT_EQ(engineErrorOfPage(pdf, 1, Work::Text, 1000, 0), FPDF_DWORD(FPDF_ERR_SUCCESS));
}

TEST(RenderLimits, EachCallKeepsItsOwnLimitWhateverCameBefore)
{
    // The library's one clock serves every call in turn: a short limit
    // after a long one still ends its call in time (thirty million
    // operators take the engine many seconds), and calls after one that ran
    // out are not cut short.
    const QByteArray pdf = operatorFlood();
    const unsigned long hour = 3'600'000;
    for (Work work : {Work::Render, Work::Text}) {
        SCOPED_TRACE(work == Work::Render ? "render" : "text");
        EXPECT_EQ(engineErrorOfPage(pdf, 1, work, hour, 0), FPDF_DWORD(FPDF_ERR_SUCCESS));
        EXPECT_EQ(engineErrorOfPage(pdf, 0, work, 1000, 0), FPDF_DWORD(FPDF_ERR_PAGE));
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(engineErrorOfPage(pdf, 1, work, 1000, 0), FPDF_DWORD(FPDF_ERR_SUCCESS)) << i;
    }
}

TEST(RenderLimits, TheLimitHoldsAfterTheEngineIsShutDownAndStartedAgain)
{
    const QByteArray pdf = operatorFlood();
    ASSERT_EQ(engineErrorOfPage(pdf, 1, Work::Render, 1000, 0), FPDF_DWORD(FPDF_ERR_SUCCESS));
    // Shut down with no document open: the context and the clock end.
    ASSERT_TRUE(ShutdownPdfium(std::chrono::seconds(10), false));
    ASSERT_TRUE(EnsurePdfiumLoaded(true));
    EXPECT_EQ(engineErrorOfPage(pdf, 0, Work::Render, 1000, 0), FPDF_DWORD(FPDF_ERR_PAGE));
    EXPECT_EQ(engineErrorOfPage(pdf, 1, Work::Render, 1000, 0), FPDF_DWORD(FPDF_ERR_SUCCESS));
}

// The engine draws straight into a bitmap that a fill made opaque, and
// composites with straight alpha over one that is not: a translucent fill
// after an opaque one must take the bitmap back to compositing.
TEST(BitmapFill, AFillThatLeavesPixelsTranslucentIsDrawnOverWithStraightAlpha)
{
    ASSERT_TRUE(EnsurePdfiumLoaded(true));
    // Red at half opacity over the whole 100 x 100 page.
    const QByteArray content = "/A gs 1 0 0 rg 0 0 100 100 re f";
    const QByteArray pdf = pdfFromObjects(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /ExtGState << /A << "
         "/ca 0.5 >> >> >> /Contents 4 0 R >>",
         "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream"});
    MemoryFile file{pdf};
    FPDF_FILEACCESS access{static_cast<unsigned long>(pdf.size()), &MemoryFile::read, &file};
    std::lock_guard<PdfiumLockType> guard(PdfiumLock());
    FPDF_DOCUMENT doc = Pdfium.FPDF_LoadCustomDocument(&access, "");
    ASSERT_NE(doc, nullptr);
    FPDF_PAGE page = Pdfium.FPDF_LoadPage(doc, 0);
    ASSERT_NE(page, nullptr);
    std::vector<std::uint32_t> pixels(100 * 100);
    FPDF_BITMAP bitmap = Pdfium.FPDFBitmap_CreateEx(100, 100, FPDFBitmap_BGRA, pixels.data(), 0);
    ASSERT_NE(bitmap, nullptr);
    // Opaque white, then the left half cleared.
    Pdfium.FPDFBitmap_FillRect(bitmap, 0, 0, 100, 100, 0xFFFFFFFFu);
    Pdfium.FPDFBitmap_FillRect(bitmap, 0, 0, 50, 100, 0x00000000u);
    Pdfium.FPDF_RenderPageBitmap(bitmap, page, 0, 0, 100, 100, 0, 0);
    EXPECT_EQ(Pdfium.FPDF_GetLastError(), FPDF_DWORD(FPDF_ERR_SUCCESS));
    const std::uint32_t clearHalf = pixels[50 * 100 + 20], whiteHalf = pixels[50 * 100 + 80];
    // Over the cleared half: pure red at half alpha (straight, not
    // premultiplied, which would read as dark red).
    EXPECT_NEAR(int(clearHalf >> 24), 128, 2);
    EXPECT_GE(int((clearHalf >> 16) & 0xFF), 250);
    EXPECT_EQ(clearHalf & 0xFFFF, 0u);
    // Over white: opaque pink.
    EXPECT_EQ(whiteHalf >> 24, 0xFFu);
    EXPECT_GE(int((whiteHalf >> 16) & 0xFF), 250);
    EXPECT_NEAR(int((whiteHalf >> 8) & 0xFF), 127, 2);
    EXPECT_NEAR(int(whiteHalf & 0xFF), 127, 2);
    Pdfium.FPDFBitmap_Destroy(bitmap);
    Pdfium.FPDF_ClosePage(page);
    Pdfium.FPDF_CloseDocument(doc);
}

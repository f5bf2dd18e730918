// Image files by extension and the BMP file image in a variant: header bytes
// and colour types as written.

#include "ImagingTestSupport.h"
#include "tests/support/TestSupport.h"
#include "imaging/pdfium/PdfiumPageRender.h"

#include <QDir>
#include <QFile>

using namespace tessivo::imaging;
using namespace tessivo::test;

namespace {

// Saves rendered pages to image files and checks what was written from the bytes themselves, not
// just through Qt's readers. Small little-endian readers and a header parser per format give the
// colour depth on disk, which the tests hold against the extension and background asked for. Other
// tests cover names with no usable extension, an existing file when a save fails, and the BMP
// image handed over in a variant, checked field by field and pixel by pixel.
std::uint32_t le32(const QByteArray& b, int at)
{
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
std::uint16_t le16(const QByteArray& b, int at)
{
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

// Bits per pixel of a written file, read from its own header bytes (TIFF
// through exiftool).
int bitsPerPixel(const QString& file, const QByteArray& format)
{
    const QByteArray b = readFileBytes(file);
    if (format == "png") {
        if (!b.startsWith("\x89PNG\r\n\x1a\n") || b.mid(12, 4) != "IHDR")
            return -1;
        // The 8-byte signature, chunk length, "IHDR", width and height take 24 bytes, so depth and
        // colour type follow at 24 and 25. RGB (2) at depth 8 gives 24, RGBA (6) gives 32; other
        // types give zero or a negative number, which matches no expected depth.
        const int depth = std::uint8_t(b[24]), colourType = std::uint8_t(b[25]);
        return colourType == 2 ? 3 * depth : colourType == 6 ? 4 * depth : -colourType;
    }
    if (format == "bmp")
        return b.startsWith("BM") ? le16(b, 28) : -1;
    if (format == "jpg") {
        // Components of the first start-of-frame segment.
        for (int i = 2; i + 9 < b.size();) {
            // Segments must follow one another from byte 2, just after the start-of-image marker;
            // anything but 0xFF here means the walk lost its place.
            if (std::uint8_t(b[i]) != 0xFF)
                return -1;
            const int marker = std::uint8_t(b[i + 1]);
            const int length = std::uint8_t(b[i + 2]) << 8 | std::uint8_t(b[i + 3]);
            // Marker and length take four bytes, precision one, height and width four, so the
            // component count is at i + 9. Three components of 8 bits give 24.
            if (marker >= 0xC0 && marker <= 0xC2)
                return 8 * std::uint8_t(b[i + 9]);
            // The length counts its own two bytes but not the marker's two.
            i += 2 + length;
        }
        return -1;
    }
    if (format == "tif") {
        const ProcessResult r = runProcess("exiftool", {"-s3", "-SamplesPerPixel", "-BitsPerSample", file});
        const QStringList lines = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
        // With -s3 exiftool prints bare values, one tag a line; a missing tag leaves fewer than
        // two lines.
        if (lines.size() != 2)
            return -1;
        int bits = 0;
        for (const QString& s : lines[1].split(' '))
            bits += s.toInt();
        // "3" and "8 8 8" give 3 * 8 == 24; samples that do not add up to 8 bits each give -2.
        return lines[0].toInt() * 8 == bits ? bits : -2;
    }
    return -1;
}

} // namespace

TEST(SavePageAsImage, FormatsFollowTheExtensionAndTheBackground)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    TESSIVO_REQUIRE_TOOL("exiftool");
    const QString file = makePdf(PageSpec{"save", 200, 150});
    TpdfiumPageRender render;
    ASSERT_TRUE(render.LoadFromFile(file, QString()));
    QImage reference;
    ASSERT_TRUE(render.RenderPageToNewBitmap(0, reference, 72, 0xFFFFFFFFu, 0x501));
    struct Case {
        const char* ext;
        QByteArray format;
        std::uint32_t back;
        int bits;
    } cases[] = {
        {".png", "png", 0xFFFFFFFFu, 24}, {".png", "png", 0x00FFFFFFu, 32},
        {".PNG", "png", 0xFFFFFFFFu, 24}, {".bmp", "bmp", 0xFFFFFFFFu, 24},
        {".bmp", "bmp", 0x00FFFFFFu, 32}, {".tif", "tif", 0xFFFFFFFFu, 24},
        {".tiff", "tif", 0x00FFFFFFu, 32}, {".jpg", "jpg", 0xFFFFFFFFu, 24},
        {".jpeg", "jpg", 0x00FFFFFFu, 24},
    };
    // The running number keeps cases with the same extension from writing to one file.
    int n = 0;
    for (const Case& c : cases) {
        const QString out = tempPath(QStringLiteral("page%1%2").arg(n++).arg(c.ext));
        SCOPED_TRACE(out.toStdString());
        ASSERT_TRUE(render.SavePageAsImage(0, out, 72, c.back, 0x501));
        EXPECT_EQ(bitsPerPixel(out, c.format), c.bits);
        const QImage back(out);
        ASSERT_EQ(back.size(), QSize(200, 150));
        // JPEG is lossy and a clear background differs from the white reference, so neither is
        // compared by pixel.
        if (c.format != "jpg" && c.back == 0xFFFFFFFFu) {
            EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32),
                      reference.convertToFormat(QImage::Format_RGB32));
        }
        if (c.bits == 32) {
            // Transparent where the page draws nothing, opaque on the red block.
            EXPECT_EQ(qAlpha(back.pixel(199, 75)), 0);
            EXPECT_EQ(back.pixel(60, 100), qRgba(255, 0, 0, 255));
        }
    }
    EXPECT_TRUE(QDir(testTempDir()).entryList({"*.tmp", ".*"}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST(SavePageAsImage, UnknownExtensionsWriteNothing)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString file = makePdf(PageSpec{"noext", 100, 100});
    TpdfiumPageRender render;
    ASSERT_TRUE(render.LoadFromFile(file, QString()));
    // In the last name the dot belongs to the directory and must not pass for an extension.
    for (const char* name : {"page.xyz", "page", "dir.png/page"}) {
        const QString out = tempPath(name);
        EXPECT_FALSE(render.SavePageAsImage(0, out, 72, 0xFFFFFFFFu, 0)) << name;
        EXPECT_FALSE(QFile::exists(out)) << name;
    }
    QByteArray format;
    // The lookup ignores case but needs the leading dot, and a dot alone matches nothing.
    EXPECT_TRUE(FindImageEncoderByExtension(".Jpg", format));
    EXPECT_FALSE(FindImageEncoderByExtension("png", format));
    EXPECT_FALSE(FindImageEncoderByExtension(".", format));
}

TEST(SavePageAsImage, ExistingFileIsReplacedOnlyBySuccess)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString file = makePdf(PageSpec{"replace", 100, 100});
    TpdfiumPageRender render;
    ASSERT_TRUE(render.LoadFromFile(file, QString()));
    const QString out = tempPath("keep.png");
    ASSERT_TRUE(writeFileBytes(out, "old"));
    // There is no page at index 3, so the save fails and the old bytes must survive.
    EXPECT_FALSE(render.SavePageAsImage(3, out, 72, 0xFFFFFFFFu, 0));
    EXPECT_EQ(readFileBytes(out), QByteArray("old"));
    EXPECT_TRUE(render.SavePageAsImage(0, out, 72, 0xFFFFFFFFu, 0));
    EXPECT_EQ(QImage(out).size(), QSize(100, 100));
}

TEST(RenderPageToBMPVariant, HeaderBytesAndPixels)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    // PDF's y axis points up, so a square from y 36 to 72 lies in the top left quarter. At 10 dpi
    // the 72-point page is 10 pixels wide and high.
    const QString file = makePdf(PageSpec{"bmp", 72, 72, 0, 0, 0, 0, 0, "0 0 1 rg 0 36 36 36 re f\n"});
    TpdfiumPageRender render;
    QVariant data;
    EXPECT_FALSE(render.RenderPageToBMPVariant(0, 10, 0xFFFFFFFFu, 0, data));
    EXPECT_EQ(data, QVariant(1)) << "no document: stays the integer 1";
    ASSERT_TRUE(render.LoadFromFile(file, QString()));
    ASSERT_TRUE(render.RenderPageToBMPVariant(0, 10, 0xFFFFFFFFu, 0, data));
    ASSERT_EQ(data.typeId(), QMetaType::QByteArray);
    const QByteArray b = data.toByteArray();
    // 54 header bytes and 10 * 10 pixels of 4 bytes; 32-bit rows need no padding.
    ASSERT_EQ(b.size(), 454);
    struct Field {
        int offset;
        int size;
        std::uint32_t value;
    } fields[] = {
        {2, 4, 454},  // file size
        {6, 4, 0},    // reserved words
        {10, 4, 54},  // pixel offset
        {14, 4, 40},  // header size
        {18, 4, 10},  // width
        {22, 4, std::uint32_t(-10)}, // height, negative: top-down
        {26, 2, 1},   // planes
        {28, 2, 32},  // bits per pixel
        {30, 4, 0},   // BI_RGB
        {34, 4, 0}, {38, 4, 0}, {42, 4, 0}, {46, 4, 0}, {50, 4, 0},
    };
    EXPECT_EQ(b.left(2), QByteArray("BM"));
    for (const Field& f : fields)
        EXPECT_EQ(f.size == 4 ? le32(b, f.offset) : le16(b, f.offset), f.value) << "offset " << f.offset;
    // Top-left pixel is the blue square, bottom-right the white background.
    EXPECT_EQ(le32(b, 54), 0xFF0000FFu);
    // Pixel 99 is the last of the 100, and ends the file at byte 454.
    EXPECT_EQ(le32(b, 54 + 4 * 99), 0xFFFFFFFFu);
    // Qt's own reader agrees with the image rendered directly.
    QImage direct;
    ASSERT_TRUE(render.RenderPageToNewBitmap(0, direct, 10, 0xFFFFFFFFu, 0));
    EXPECT_EQ(QImage::fromData(b, "BMP").convertToFormat(QImage::Format_RGB32),
              direct.convertToFormat(QImage::Format_RGB32));
}

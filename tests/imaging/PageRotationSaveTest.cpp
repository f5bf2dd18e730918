// Page rotation through the engine, the page-to-device mapping the page view
// draws highlights with, and saving a copy of a document with its changes:
// pdfinfo and qpdf judge the copies, and an encrypted source stays encrypted.

#include "ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <cstring>
#include <mutex>

using namespace tessivo::imaging;
using namespace tessivo::test;

namespace {

// Two pages of 612 x 792 under a page node whose /Rotate (270) the first
// inherits; the second has its own /Rotate 90 and a transparency group.
QByteArray twoPages()
{
    return pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Rotate 270 /MediaBox [0 0 612 792] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents 5 0 R /Rotate 90 "
        "/Group << /S /Transparency /CS /DeviceRGB >> >>",
        "<< /Length 29 >>\nstream\n0 0 1 rg 100 100 200 300 re f\nendstream",
    });
}

// A loaded page, closed however the test leaves (lock held by the test).
struct LoadedPage {
    FPDF_PAGE page;
    LoadedPage(FPDF_DOCUMENT doc, int index) : page(Pdfium.FPDF_LoadPage(doc, index)) {}
    ~LoadedPage()
    {
        if (page)
            Pdfium.FPDF_ClosePage(page);
    }
    operator FPDF_PAGE() const { return page; }
};

// A FPDF_FILEWRITE that keeps what it gets, or refuses from the call given.
struct Collector : FPDF_FILEWRITE {
    QByteArray data;
    int calls = 0;
    int failAt = -1;
    Collector() : FPDF_FILEWRITE{1, &Collector::write} {}
    static int write(FPDF_FILEWRITE* self, const void* p, unsigned long size)
    {
        auto* c = static_cast<Collector*>(self);
        if (c->calls++ == c->failAt)
            return 0;
        c->data.append(static_cast<const char*>(p), qsizetype(size));
        return 1;
    }
};

QString pdfinfoRotation(const QString& file, int page, const QString& password = {})
{
    QStringList args{"-f", QString::number(page), "-l", QString::number(page)};
    if (!password.isEmpty())
        args << "-upw" << password;
    const ProcessResult r = runProcess("pdfinfo", args << file);
    for (const QByteArray& line : r.out.split('\n'))
        if (line.startsWith("Page") && line.contains("rot:"))
            return QString::fromLatin1(line.mid(line.indexOf("rot:") + 4).trimmed());
    return QStringLiteral("none: ") + QString::fromUtf8(r.err);
}

// The file's streams in the clear, as qpdf writes them for people to read.
QByteArray qdfText(const QString& file, const QString& password = {})
{
    const QString out = file + ".qdf";
    QStringList args{"--qdf", "--object-streams=disable"};
    if (!password.isEmpty())
        args << "--password=" + password << "--decrypt";
    const ProcessResult r = runProcess("qpdf", args << file << out);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return readFileBytes(out);
}

} // namespace

TEST(PageRotation, ReadSetAndFollowedBySizeAndTransparency)
{
    MemoryDoc d(twoPages());
    ASSERT_NE(d.doc, nullptr);
    std::lock_guard<PdfiumLockType> guard(PdfiumLock());
    LoadedPage first(d.doc, 0), second(d.doc, 1);
    ASSERT_TRUE(first.page && second.page);
    EXPECT_EQ(Pdfium.FPDFPage_GetRotation(first), 3); // inherited
    EXPECT_EQ(Pdfium.FPDFPage_GetRotation(second), 1);
    EXPECT_FALSE(Pdfium.FPDFPage_HasTransparency(first));
    EXPECT_TRUE(Pdfium.FPDFPage_HasTransparency(second));
    EXPECT_EQ(Pdfium.FPDFPage_GetRotation(nullptr), -1);

    double w = 0, h = 0;
    ASSERT_TRUE(Pdfium.FPDF_GetPageSizeByIndex(d.doc, 0, &w, &h));
    EXPECT_EQ(std::pair(w, h), std::pair(792.0, 612.0));
    Pdfium.FPDFPage_SetRotation(first, 0);
    EXPECT_EQ(Pdfium.FPDFPage_GetRotation(first), 0);
    ASSERT_TRUE(Pdfium.FPDF_GetPageSizeByIndex(d.doc, 0, &w, &h));
    EXPECT_EQ(std::pair(w, h), std::pair(612.0, 792.0));
    // Out of range: nothing changes.
    Pdfium.FPDFPage_SetRotation(first, 4);
    Pdfium.FPDFPage_SetRotation(first, -1);
    EXPECT_EQ(Pdfium.FPDFPage_GetRotation(first), 0);
    // The renderer follows: the page drawn upright now puts its blue box
    // (x 100..300, y 100..400 from the bottom) at the bottom left.
    FPDF_BITMAP bitmap = Pdfium.FPDFBitmap_Create(612, 792, 0);
    ASSERT_NE(bitmap, nullptr);
    Pdfium.FPDFBitmap_FillRect(bitmap, 0, 0, 612, 792, 0xFFFFFFFF);
    Pdfium.FPDF_RenderPageBitmap(bitmap, first, 0, 0, 612, 792, 0, 0);
    const auto* px = static_cast<const std::uint8_t*>(Pdfium.FPDFBitmap_GetBuffer(bitmap));
    const int stride = Pdfium.FPDFBitmap_GetStride(bitmap);
    EXPECT_EQ(stride, 612 * 4);
    const auto blueAt = [&](int x, int y) {
        const std::uint8_t* p = px + y * stride + x * 4;
        return p[0] > 200 && p[1] < 50 && p[2] < 50;
    };
    EXPECT_TRUE(blueAt(200, 792 - 250));
    EXPECT_FALSE(blueAt(200, 250));
    Pdfium.FPDFBitmap_Destroy(bitmap);
}

TEST(PageRotation, PageToDeviceForEachTurn)
{
    // An upright page (rotation set to 0) of 612 x 792 drawn into 306 x 396 at
    // (10, 20), and the same turned: the corners of the page land on the
    // corners of the rectangle as the renderer puts them.
    MemoryDoc d(twoPages());
    ASSERT_NE(d.doc, nullptr);
    std::lock_guard<PdfiumLockType> guard(PdfiumLock());
    LoadedPage page(d.doc, 0);
    ASSERT_NE(page.page, nullptr);
    Pdfium.FPDFPage_SetRotation(page, 0);
    struct Case {
        int rotate;
        double px, py;
        int x, y;
    };
    const Case cases[] = {
        {0, 0, 0, 10, 416},      {0, 612, 792, 316, 20},  {0, 306, 396, 163, 218},
        {1, 0, 0, 10, 20},       {1, 612, 792, 406, 326}, // turned: rectangle 396 wide, 306 high
        {2, 0, 0, 316, 20},      {2, 612, 792, 10, 416},
        {3, 0, 0, 406, 326},     {3, 612, 0, 406, 20},
    };
    for (const Case& c : cases) {
        const bool turned = c.rotate % 2 == 1;
        int x = -1, y = -1;
        ASSERT_TRUE(Pdfium.FPDF_PageToDevice(page, 10, 20, turned ? 396 : 306, turned ? 306 : 396, c.rotate, c.px,
                                             c.py, &x, &y));
        EXPECT_EQ(std::pair(x, y), std::pair(c.x, c.y)) << c.rotate << " " << c.px << "," << c.py;
    }
    int x = 0, y = 0;
    EXPECT_FALSE(Pdfium.FPDF_PageToDevice(page, 0, 0, 0, 10, 0, 1, 1, &x, &y));
    EXPECT_FALSE(Pdfium.FPDF_PageToDevice(nullptr, 0, 0, 10, 10, 0, 1, 1, &x, &y));
}

TEST(SaveAsCopy, RotationWrittenCheckedByQpdfAndPdfinfo)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    MemoryDoc d(twoPages());
    ASSERT_NE(d.doc, nullptr);
    std::lock_guard<PdfiumLockType> guard(PdfiumLock());
    {
        LoadedPage first(d.doc, 0);
        ASSERT_NE(first.page, nullptr);
        Pdfium.FPDFPage_SetRotation(first, 0);
    }
    Collector out;
    ASSERT_TRUE(Pdfium.FPDF_SaveAsCopy(d.doc, &out, FPDF_NO_INCREMENTAL));
    const QString file = tempPath("rotated.pdf");
    ASSERT_TRUE(writeFileBytes(file, out.data));
    const ProcessResult check = runProcess("qpdf", {"--check", file});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
    EXPECT_EQ(pdfinfoRotation(file, 1), QStringLiteral("0"));
    EXPECT_EQ(pdfinfoRotation(file, 2), QStringLiteral("90"));
    // The content came along: the blue box is drawn by the copy.
    EXPECT_TRUE(qdfText(file).contains("100 100 200 300 re f"));

    // A flag not offered and a writer that refuses both fail, the latter
    // with the file error.
    Collector refused;
    EXPECT_FALSE(Pdfium.FPDF_SaveAsCopy(d.doc, &refused, FPDF_REMOVE_SECURITY));
    EXPECT_EQ(refused.calls, 0);
    refused.failAt = 0;
    EXPECT_FALSE(Pdfium.FPDF_SaveAsCopy(d.doc, &refused, FPDF_NO_INCREMENTAL));
    EXPECT_EQ(Pdfium.FPDF_GetLastError(), unsigned(FPDF_ERR_FILE));
    EXPECT_EQ(refused.calls, 1);
}

TEST(SaveAsCopy, EncryptedSourceStaysEncrypted)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    const QString plain = tempPath("plain.pdf");
    ASSERT_TRUE(writeFileBytes(plain, twoPages()));
    struct Case {
        const char* name;
        QStringList encrypt;
        const char* method;
    };
    const Case cases[] = {
        {"aes256", {"--encrypt", "user", "owner", "256", "--"}, "AESv3"},
        {"rc4", {"--allow-weak-crypto", "--encrypt", "user", "owner", "128", "--use-aes=n", "--"}, "R = 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = tempPath(QString::fromLatin1(c.name) + ".pdf");
        const ProcessResult made = runProcess("qpdf", QStringList(c.encrypt) << plain << source);
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        MemoryDoc d(readFileBytes(source), "user");
        ASSERT_NE(d.doc, nullptr);
        Collector out;
        {
            std::lock_guard<PdfiumLockType> guard(PdfiumLock());
            LoadedPage page(d.doc, 1);
            ASSERT_NE(page.page, nullptr);
            Pdfium.FPDFPage_SetRotation(page, 2);
            ASSERT_TRUE(Pdfium.FPDF_SaveAsCopy(d.doc, &out, FPDF_NO_INCREMENTAL));
        }
        const QString copy = tempPath(QString::fromLatin1(c.name) + "-copy.pdf");
        ASSERT_TRUE(writeFileBytes(copy, out.data));
        // The copy is encrypted as the source was: same revision, method
        // and permissions, opened by the same user password.
        const ProcessResult before = runProcess("qpdf", {"--password=user", "--show-encryption", source});
        const ProcessResult shown = runProcess("qpdf", {"--password=user", "--show-encryption", copy});
        EXPECT_EQ(shown.exitCode, 0) << shown.err.toStdString();
        EXPECT_TRUE(shown.out.contains(c.method)) << shown.out.toStdString();
        EXPECT_TRUE(shown.out.contains("Supplied password is user password"));
        EXPECT_EQ(shown.out, before.out);
        const ProcessResult check = runProcess("qpdf", {"--password=user", "--check", copy});
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
        EXPECT_EQ(pdfinfoRotation(copy, 2, "user"), QStringLiteral("180"));
        EXPECT_TRUE(qdfText(copy, "user").contains("100 100 200 300 re f"));
    }
}

// The Leptonica binding: pictures from bitmaps and from pages, the skew
// measurement, and loading from another folder.

#include "ImagingTestSupport.h"
#include "tests/support/TestSupport.h"
#include "imaging/leptonica/LeptonicaBinding.h"
#include "imaging/pdfium/PdfiumPageRender.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>

using namespace tessivo::imaging;
using namespace tessivo::test;

namespace {
// Exercises a run-time binding to Leptonica, from calls with nothing loaded to a switch between
// two copies of the library. The load state belongs to the process, not to a test, so the cases
// share it: the first expects a failed load to leave nothing loaded, and the last unloads before
// it loads again. Pixel checks go through pixWord, which steps wpl words per row and takes one
// word per pixel, so it fits 32-bit pictures only.
std::uint32_t pixWord(const PIX* pix, int x, int y) { return pix->data[y * pix->wpl + x]; }

// Asks the loader which file holds pixCreate; the result is empty when the library, the symbol or
// its path cannot be found.
QString systemLeptonica()
{
    // Where the dynamic loader finds it, to copy it elsewhere.
    void* h = dlopen(LeptonicaLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!h)
        return {};
    void* sym = dlsym(h, "pixCreate");
    Dl_info info{};
    QString path;
    if (sym && dladdr(sym, &info) && info.dli_fname)
        path = QFile::decodeName(info.dli_fname);
    // Closed only after decodeName has made its own copy of the path, since dli_fname may not
    // outlive the library.
    dlclose(h);
    return path;
}
} // namespace

TEST(LeptonicaBinding, WithoutTheLibraryCallsAnswerNilOrError)
{
    EXPECT_FALSE(LoadLeptonicaLibrary(testTempDir() + "/nowhere/"));
    EXPECT_FALSE(LeptonicaLoaded());
    EXPECT_EQ(pixCreate(4, 4, 32), nullptr);
    float angle = 0, confidence = 0;
    // Leptonica's status convention: 0 is success, 1 is an error.
    EXPECT_EQ(pixFindSkew(nullptr, angle, confidence), 1);
    EXPECT_EQ(pixEndianByteSwap(nullptr), 1);
    PIX* none = nullptr;
    pixDestroy(none);
    EXPECT_FALSE(FindPixSkew(nullptr, angle, confidence));
}

TEST(LeptonicaBinding, SwapRedBlueExchangesFirstAndThirdBytes)
{
    std::uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A width or a height of zero must leave the buffer untouched.
    SwapRedBlue(0, 5, px);
    SwapRedBlue(2, 0, px);
    EXPECT_EQ(px[0], 1);
    SwapRedBlue(2, 1, px);
    // Two pixels of four bytes: 1 2 3 4 becomes 3 2 1 4, with the second and fourth bytes staying
    // in place.
    const std::uint8_t expected[8] = {3, 2, 1, 4, 7, 6, 5, 8};
    EXPECT_TRUE(std::equal(px, px + 8, expected));
}

TEST(LeptonicaBinding, PictureFromBitmapHoldsLeptonicaWords)
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(qRgb(0x11, 0x22, 0x33));
    // The last pixel of the last row differs from the fill, so a wrong row step or flipped rows
    // would show.
    image.setPixel(2, 1, qRgb(0xAA, 0xBB, 0xCC));
    PIX* pix = CreatePixFromBitmap(image);
    ASSERT_NE(pix, nullptr) << "Leptonica could not be loaded";
    EXPECT_EQ(pix->w, 3u);
    EXPECT_EQ(pix->h, 2u);
    EXPECT_EQ(pix->d, 32u);
    // Red sits in the top byte, then green, then blue: 0x11, 0x22, 0x33 give 0x112233xx. The mask
    // drops the lowest byte, which holds no colour.
    EXPECT_EQ(pixWord(pix, 0, 0) & 0xFFFFFF00u, 0x11223300u);
    EXPECT_EQ(pixWord(pix, 2, 1) & 0xFFFFFF00u, 0xAABBCC00u);
    pixDestroy(pix);
    EXPECT_EQ(pix, nullptr);
}

TEST(LeptonicaBinding, PagePictureAndSkewOfATurnedPage)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    ASSERT_TRUE(LoadLeptonicaLibrary(QString()));
    // Lines of text-like bars turned by 3 degrees counter-clockwise.
    QString content = "q 0.99863 0.05234 -0.05234 0.99863 60 20 cm 0 g\n";
    // Starts and widths vary like ragged text: bar 0 is at x 20, y 40, 300 wide; bar 1 at x 57, y
    // 60, 353 wide.
    for (int i = 0; i < 30; ++i)
        content += QStringLiteral("%1 %2 %3 6 re f\n").arg(20 + (i * 37) % 60).arg(40 + 20 * i).arg(300 + (i * 53) % 120);
    // Q ends the rotation, so the red square lies straight in the page's lower left corner, about
    // 16 pixels wide at 120 dpi.
    content += "Q\n1 0 0 rg 0 0 10 10 re f\n";
    const QString file = makePdf(PageSpec{"skew", 612, 792, 0, 0, 0, 0, 0, content});
    TpdfiumPageRender render;
    ASSERT_TRUE(render.LoadFromFile(file, QString()));
    PIX* pix = nullptr;
    ASSERT_TRUE(render.RenderPageToPix(pix, 0, 120, 0xFFFFFFFFu, 0x7308));
    ASSERT_NE(pix, nullptr);
    // Drawn at the requested resolution, which is recorded: 612 x 792
    // points at 120 pixels per inch.
    EXPECT_EQ(pix->w, 1020u);
    EXPECT_EQ(pix->h, 1320u);
    EXPECT_EQ(pix->spp, 4u);
    EXPECT_EQ(pix->xres, 120);
    EXPECT_EQ(pix->yres, 120);
    // The deskew's flags ask for grey levels: the red corner comes out as
    // red's luminance, 0.299 x 255 = 76.
    EXPECT_EQ(pixWord(pix, 3, 1316) & 0xFFFFFF00u, 0x4C4C4C00u) << "red corner at the lower left";
    // x 1000 is 600 points across, to the right of every bar, so only the background shows here.
    EXPECT_EQ(pixWord(pix, 1000, 5) & 0xFFFFFF00u, 0xFFFFFF00u);
    float angle = 0, confidence = 0;
    ASSERT_TRUE(FindPixSkew(pix, angle, confidence));
    // Only the size of the angle is checked, not its sign.
    EXPECT_NEAR(std::abs(angle), 3.0, 0.5);
    EXPECT_GT(confidence, 2.0f);
    PIX* none = nullptr;
    EXPECT_FALSE(render.RenderPageToPix(none, 5, 120, 0xFFFFFFFFu, 0));
    EXPECT_EQ(none, nullptr);
}

TEST(LeptonicaBinding, ReloadFromAnotherFolderUsesTheNewLibrary)
{
    const QString original = systemLeptonica();
    if (original.isEmpty())
        GTEST_SKIP() << "Leptonica is not installed";
    const QString folder = testTempDir() + "/ocr/";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString copy = folder + LeptonicaLibraryName;
    // QFile::copy does not overwrite, so the target must not exist yet.
    ASSERT_TRUE(QFile::copy(original, copy));
    const char* const names[] = {"pixCreate", "pixDestroy", "pixFindSkew", "pixConvertTo1",
                                 "pixEndianByteSwap"};
    // The file that holds the code an entry of the binding calls.
    auto fileOf = [](const char* name) {
        void* address = LeptonicaEntryAddress(name);
        Dl_info info{};
        if (!address || !dladdr(address, &info) || !info.dli_fname)
            return QString();
        // Links are resolved on both sides of the comparison, as the loader may report a link's
        // name.
        return QFileInfo(QFile::decodeName(info.dli_fname)).canonicalFilePath();
    };
    ASSERT_TRUE(LoadLeptonicaLibrary(QString()));
    PIX* first = pixCreate(2, 2, 8);
    ASSERT_NE(first, nullptr);
    // Released before the unload, while the library that made the picture is still there to free
    // it.
    pixDestroy(first);
    for (const char* name : names)
        EXPECT_EQ(fileOf(name), QFileInfo(original).canonicalFilePath()) << name;
    UnloadLeptonicaLibrary();
    EXPECT_FALSE(LeptonicaLoaded());
    // An address kept past the unload would point into code that is no longer mapped.
    EXPECT_EQ(LeptonicaEntryAddress("pixCreate"), nullptr);
    ASSERT_TRUE(LoadLeptonicaLibrary(folder));
    // Every cached entry was forgotten with the old library: all five now
    // resolve into the copy, and calls work through them.
    for (const char* name : names)
        EXPECT_EQ(fileOf(name), QFileInfo(copy).canonicalFilePath()) << name;
    PIX* second = pixCreate(5, 4, 32);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->w, 5u);
    EXPECT_EQ(pixEndianByteSwap(second), 0);
    pixDestroy(second);
    EXPECT_EQ(second, nullptr);
}

// Comic books and ZIP-packaged documents as multi-page pictures.

#include "ArchiveTestSupport.h"
#include "TestSupport.h"
#include "imaging/comicbook/CBRCBZImage.h"
#include "imaging/pictures/Graphic.h"
#include "imaging/pictures/ImageFileExtensions.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tessivo;
using namespace tessivo::imaging;
using namespace tessivo::test;

namespace {

// Checks that archives of pictures behave as multi-page pictures: which entries count as pages and
// in what order, what pixels each gives, and how bad input is refused. A test writes its archive
// into a folder of its own, loads it into a TCBRCBZImage, picks a page with SetImageIndex and then
// reads size, image or saved bytes. Loading lists the pages; the picture stays empty until one is
// brought up. The fixture sets TMPDIR per test, so temporary files that follow it land in that
// test's folder, and one Qt application serves the whole suite.
class ComicBook : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // QGuiApplication keeps references to argc and argv for its whole life, so they are static
        // and outlive this function.
        static int argc = 1;
        static char name[] = "tests";
        static char* argv[] = {name, nullptr};
        // An application left by another suite in the same process is reused, since Qt allows only
        // one.
        if (!QCoreApplication::instance())
            new QGuiApplication(argc, argv);
    }
    void SetUp() override
    {
        dir = testTempDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The folder has to exist before TMPDIR names it, or temporary files could not be created
        // there.
        QDir().mkpath(dir + "/tmp");
        qputenv("TMPDIR", QFile::encodeName(dir + "/tmp"));
    }
    void TearDown() override { qunsetenv("TMPDIR"); }
    QString file(const QString& name) const { return dir + "/" + name; }
    QString dir;
};

// Gives the pixels as R, G, B, A bytes, row after row without padding, the layout ImageMagick
// writes for rgba: at depth 8. A 7 x 5 picture gives 140 bytes. The conversion makes the result
// independent of the format the page was decoded to.
QByteArray rgbaOf(const QImage& image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray bytes;
    for (int y = 0; y < rgba.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), rgba.width() * 4);
    return bytes;
}

} // namespace

TEST_F(ComicBook, RegisteredForTheElevenExtensions)
{
    const struct {
        const char* ext;
        const char* description;
    } rows[] = {{"cbr", "RAR Archived Comic Book File"}, {"cbz", "ZIP Archived Comic Book File"},
                {"cb7", "7z Archived Comic Book File"},  {"cbt", "TAR Archived Comic Book File"},
                {"cba", "ACE Archived Comic Book File"}, {"epub", "ePub - Electronic Publication"},
                {"xps", "XPS - XML Paper Specification "}, {"oxps", "OXPS - Open XML Paper Specification "},
                {"docx", "OOXML - Office Open XML"},     {"pptx", "OOXML - Office Open XML"},
                {"xlsx", "OOXML - Office Open XML"}};
    for (const auto& row : rows) {
        TGraphicFormat f;
        ASSERT_TRUE(GetRegisteredGraphicFormat(row.ext, f)) << row.ext;
        EXPECT_EQ(f.Class, &TCBRCBZImage::Class);
        EXPECT_EQ(f.Description, row.description);
        EXPECT_TRUE(f.MultiPage);
    }
    // A plain .zip is no picture by its extension, although a ZIP inside a book is searched for
    // pages.
    EXPECT_EQ(GetRegisteredGraphicClass("zip"), nullptr);
}

TEST_F(ComicBook, PagesInNameOrderWithNestedOnesAndPixelsAsImageMagick)
{
    TESSIVO_REQUIRE_TOOL("convert");
    // The four sizes differ, so a page taken from the wrong entry shows up in its dimensions as
    // well as in its pixels.
    const QByteArray p1 = pictureBytes(7, 5, 0x112233), p10 = pictureBytes(9, 4, 0x445566),
                     p2 = pictureBytes(3, 8, 0x778899), inner = pictureBytes(6, 6, 0xAABBCC);
    ASSERT_TRUE(writeArchive(file("inner.zip"), "zip", {{"x/inner.png", inner}, {"notes.txt", "t"}}));
    ASSERT_TRUE(writeArchive(file("book.cbz"), "zip",
                             {{"10.png", p10}, {"2.png", p2}, {"1.png", p1}, {"B.txt", "no page"},
                              {"more.zip", readFileBytes(file("inner.zip"))}, {"nested.cbz", readFileBytes(file("inner.zip"))}}));
    TCBRCBZImage book;
    ASSERT_TRUE(book.LoadFromFile(file("book.cbz")));
    // Names compare character by character, not by number: "1.png" precedes "10.png" because '.'
    // sorts before '0', and "10.png" precedes "2.png" because '1' sorts before '2'. A page in a
    // nested archive is named by that archive, a '|' and its path inside. The text files are left
    // out.
    EXPECT_EQ(book.Entries(), (QStringList{"1.png", "10.png", "2.png", "more.zip|x/inner.png", "nested.cbz|x/inner.png"}));
    EXPECT_EQ(book.PageCount(), 5);
    EXPECT_TRUE(book.GetEmpty());
    const QByteArray pages[] = {p1, p10, p2, inner, inner};
    for (int i = 0; i < book.PageCount(); ++i) {
        book.SetImageIndex(i);
        EXPECT_EQ(book.GetPageEntryName(), book.Entries()[i]);
        const QImage image = book.CurrentImage();
        ASSERT_FALSE(image.isNull()) << i;
        EXPECT_TRUE(book.PictureOK());
        EXPECT_FALSE(book.GetEmpty());
        // ImageMagick decodes the source bytes, not a file the book extracted, so the comparison
        // does not depend on the book's own extraction.
        ASSERT_TRUE(writeFileBytes(file("page.png"), pages[i]));
        const ProcessResult magick = runProcess("convert", {file("page.png"), "-depth", "8", "rgba:-"});
        ASSERT_EQ(magick.exitCode, 0);
        EXPECT_EQ(rgbaOf(image), magick.out) << i;
        EXPECT_EQ(book.GetWidth(), image.width());
        EXPECT_EQ(book.GetHeight(), image.height());
    }
    // Five pages make 0 to 4 the valid indexes; 5 is the first one past the end.
    EXPECT_THROW(book.SetImageIndex(5), EInvalidGraphic);

    // The order of the example: 10.jpg, 2.jpg and 1.jpg read 1, 10, 2.
    ASSERT_TRUE(writeArchive(file("jpegs.cbz"), "zip",
                             {{"10.jpg", pictureBytes(2, 2, 1, "jpg")}, {"2.jpg", pictureBytes(2, 2, 2, "jpg")},
                              {"1.jpg", pictureBytes(2, 2, 3, "jpg")}}));
    TCBRCBZImage jpegs;
    ASSERT_TRUE(jpegs.LoadFromFile(file("jpegs.cbz")));
    EXPECT_EQ(jpegs.Entries(), (QStringList{"1.jpg", "10.jpg", "2.jpg"}));
    EXPECT_THROW(book.SetImageIndex(-1), EInvalidGraphic);

    // Pages extracted for a caller stay until it deletes them.
    QString first, second;
    // With false as the last argument an extraction leaves earlier ones in place, so both files
    // exist together until the first is deleted by name.
    ASSERT_TRUE(book.ExtractPage(0, first, false));
    ASSERT_TRUE(book.ExtractPage(3, second, false));
    EXPECT_EQ(readFileBytes(first), p1);
    EXPECT_EQ(readFileBytes(second), inner);
    book.DeleteExtractedFile(first);
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_TRUE(QFile::exists(second));
    // Index 1 is "10.png", the 9 x 4 picture.
    book.SetImageIndex(1);
    EXPECT_EQ(book.GetWidth(), 9); // a clearing load: earlier extractions go
    EXPECT_FALSE(QFile::exists(second));

    QImage canvas(20, 20, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    book.Draw(painter, QRect(0, 0, 20, 20));
    painter.end();
    // The page is a solid dark colour, so a centre pixel that is still white would mean nothing
    // was drawn there.
    EXPECT_NE(canvas.pixel(10, 10), qRgb(255, 255, 255));
}

// A page with alpha written as BMP, which keeps none, is written as shown on
// white: white where it is transparent, blended where it is half so.
TEST_F(ComicBook, APageWithAlphaIsWrittenAsBmpOnWhite)
{
    QImage bands(48, 16, QImage::Format_ARGB32);
    // Three bands of 16 columns: transparent black, half transparent black, opaque blue. The
    // checks below sample the middle of each, at x = 8, 24 and 40.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 48; ++x)
            bands.setPixel(x, y, x < 16 ? qRgba(0, 0, 0, 0) : x < 32 ? qRgba(0, 0, 0, 128) : qRgba(0, 0, 255, 255));
    QByteArray png;
    {
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        ASSERT_TRUE(bands.save(&out, "png"));
    }
    ASSERT_TRUE(writeArchive(file("bands.cbz"), "zip", {{"1.png", png}}));
    TCBRCBZImage book;
    ASSERT_TRUE(book.LoadFromFile(file("bands.cbz")));
    QBuffer bmp;
    bmp.open(QIODevice::WriteOnly);
    // No page was selected before, so saving has to bring up the first page itself.
    ASSERT_TRUE(book.SaveToStream(bmp));
    const QImage back = QImage::fromData(bmp.data(), "bmp");
    ASSERT_EQ(back.size(), QSize(48, 16));
    // The hidden colour is black, so merely dropping the alpha would give black here instead of
    // white.
    EXPECT_EQ(back.pixel(8, 8), qRgb(255, 255, 255));
    // Black at alpha 128 over white leaves 255 - 128 = 127 in each channel; one step either way is
    // allowed for rounding.
    for (int c : {qRed(back.pixel(24, 8)), qGreen(back.pixel(24, 8)), qBlue(back.pixel(24, 8))})
        EXPECT_LE(std::abs(c - 127), 1);
    EXPECT_EQ(back.pixel(40, 8), qRgb(0, 0, 255));
}

TEST_F(ComicBook, EveryKindOfBookAndDocument)
{
    const QByteArray jpg = pictureBytes(8, 8, 0x336699, "jpg"), png = pictureBytes(5, 5, 0x996633);
    QDir().mkpath(file("src/OEBPS/images"));
    ASSERT_TRUE(writeFileBytes(file("src/OEBPS/images/cover.jpg"), jpg));
    ASSERT_TRUE(writeFileBytes(file("src/page.png"), png));
    // page.png is stored first but expected second, because 'O' sorts before 'p'; the order in the
    // archive does not count.
    ASSERT_TRUE(bsdtar({"-cf", file("book.cb7"), "--format", "7zip", "-C", file("src"), "page.png", "OEBPS/images/cover.jpg"}));
    ASSERT_TRUE(bsdtar({"-cf", file("book.cbt"), "--format", "ustar", "-C", file("src"), "page.png", "OEBPS/images/cover.jpg"}));
    // Without a volume size the writer makes a single file, hence one returned name.
    ASSERT_EQ(writeRar4(file("book.cbr"), {{"page.png", png}, {"OEBPS/images/cover.jpg", jpg}}).size(), 1);
    ASSERT_TRUE(writeArchive(file("book.epub"), "zip",
                             {{"mimetype", "application/epub+zip"}, {"OEBPS/content.opf", "<package/>"},
                              {"OEBPS/images/cover.jpg", jpg}, {"page.png", png}}));
    ASSERT_TRUE(writeArchive(file("report.docx"), "zip",
                             {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<w:document/>"},
                              {"word/media/image1.png", png}, {"word/media/image2.jpeg", jpg}}));
    const struct {
        const char* name;
        QStringList pages;
    } books[] = {
        {"book.cb7", {"OEBPS/images/cover.jpg", "page.png"}},
        {"book.cbt", {"OEBPS/images/cover.jpg", "page.png"}},
        {"book.cbr", {"OEBPS/images/cover.jpg", "page.png"}},
        {"book.epub", {"OEBPS/images/cover.jpg", "page.png"}},
        {"report.docx", {"word/media/image1.png", "word/media/image2.jpeg"}},
    };
    for (const auto& b : books) {
        std::unique_ptr<TGraphic> picture = CreateGraphicForFile(file(b.name));
        ASSERT_TRUE(picture) << b.name;
        // The factory returns the base class; the cast proves which class it chose. The pointer is
        // borrowed, and picture still owns the object.
        auto* book = dynamic_cast<TCBRCBZImage*>(picture.get());
        ASSERT_TRUE(book);
        ASSERT_TRUE(book->LoadFromFile(file(b.name))) << b.name << book->LastError().toStdString();
        EXPECT_EQ(book->Entries(), b.pages) << b.name;
        for (int i = 0; i < book->PageCount(); ++i) {
            book->SetImageIndex(i);
            // The PNG is 5 wide and the JPEG 8, so the width alone tells which entry was decoded.
            EXPECT_EQ(book->GetWidth(), b.pages[i].endsWith(".png") ? 5 : 8) << b.name << " " << i;
        }
    }
    // The probe shows a comic book as a picture.
    const ProcessResult r = runProbe({"picture", file("book.cb7"), "--page", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "TCBRCBZImage 2 5 5\n");
}

TEST_F(ComicBook, RefusedFilesAndBooksWithoutPictures)
{
    ASSERT_TRUE(writeArchive(file("pages.zip"), "zip", {{"1.png", pictureBytes(2, 2, 1)}}));
    TCBRCBZImage book;
    // The content is a good ZIP with a picture in it, so the refusal rests on the extension. It
    // comes as an exception, while the ACE file below makes the load return false and set
    // LastError.
    try {
        book.LoadFromFile(file("pages.zip"));
        FAIL() << "a .zip file loaded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Invalid file format");
    }
    ASSERT_TRUE(writeFileBytes(file("old.cba"), "**ACE**"));
    EXPECT_FALSE(book.LoadFromFile(file("old.cba")));
    EXPECT_EQ(book.LastError(), "ACE archives are not supported");
    EXPECT_EQ(book.PageCount(), 0);

    ASSERT_TRUE(writeArchive(file("text.cbz"), "zip", {{"story.txt", "words"}, {"art/", {}, TTestEntry::Folder}}));
    // A book without pictures still loads; it has no pages, so even index 0 is out of range.
    ASSERT_TRUE(book.LoadFromFile(file("text.cbz")));
    EXPECT_EQ(book.PageCount(), 0);
    EXPECT_THROW(book.SetImageIndex(0), EInvalidGraphic);
    EXPECT_THROW(book.SetImageIndex(1), EInvalidGraphic);
    EXPECT_EQ(book.GetWidth(), 0);
    EXPECT_TRUE(book.CurrentImage().isNull());

    // A page whose picture cannot be decoded, or is past the pixel budget,
    // leaves an empty picture.
    QByteArray huge = pictureBytes(1, 1, 0);
    // IHDR width and height (bytes 16..23) set to 60000 x 60000; the CRC no longer matches either.
    const char dims[] = {0, 0, char(0xEA), char(0x60), 0, 0, char(0xEA), char(0x60)};
    huge.replace(16, 8, QByteArray(dims, 8));
    ASSERT_TRUE(writeArchive(file("bad.cbz"), "zip", {{"a.png", "not a picture"}, {"b.png", huge}}));
    // Loading succeeds because entries are listed by name and not decoded; both count as pages.
    ASSERT_TRUE(book.LoadFromFile(file("bad.cbz")));
    ASSERT_EQ(book.PageCount(), 2);
    for (int i = 0; i < 2; ++i) {
        // Outside the try block on purpose: selecting a page that cannot be decoded must not
        // throw. Asking for its image may either throw or give a null one.
        book.SetImageIndex(i);
        try {
            EXPECT_TRUE(book.CurrentImage().isNull()) << i;
        } catch (const EInvalidGraphic&) {
        }
        // The product is taken in 64 bits, as 60000 x 60000 = 3,600,000,000 does not fit a 32-bit
        // int. The budget is 2^28 = 268,435,456 pixels, and an empty picture passes with 0.
        EXPECT_EQ(int64_t(book.GetWidth()) * book.GetHeight() <= (int64_t(1) << 28), true);
    }
}

TEST_F(ComicBook, ImageExtensionsListOfTheEngineAndOfTheImaging)
{
    const QString list = GetImageFileExtensions();
    // Each extension stands between dots, the last one included, so a search for ".jp2." cannot
    // match part of a longer name.
    EXPECT_TRUE(list.endsWith(".bmp.gif.jpg.jpeg.png.tif.tiff.cbr.cbz.cb7.cbt.jp2.jpf.jpc.j2k.jpx.mobi."));
    // Equal data pointers show that both calls share one string buffer instead of building the
    // list anew.
    EXPECT_EQ(GetImageFileExtensions().constData(), list.constData());
}

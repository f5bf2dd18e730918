// Image sources of picture files, in process: the factory, every frame of
// every kind of picture decoded and saved as PNG against ImageMagick's
// decoding of the same file, descriptions, selection, the file given back
// by the last Release, damaged pictures, the frame limit and the page
// counts against identify, tiffinfo and pdfinfo.

#include "SourcesTestSupport.h"

#include "CorpusPasswords.h"
#include "CorpusSweep.h"
#include "imaging/comicbook/CBRCBZImage.h"
#include "tools/imagesources/PdfGetImages.h"
#include "tools/imagesources/ImagesDecoder.h"
#include "tools/imagesources/QuorGetImagesObj.h"
#include "pdf/engine/images/ImageDocument.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QRegularExpression>
#include <iostream>
#include <unistd.h>

using namespace tessivo;
using namespace tessivo::imaging;
using namespace tessivo::test;
using namespace tessivo::test::sources;

namespace {

// The test picture every fixture is made from, once per process.
QString sourcePicture()
{
    static const QString path = [] {
        const QString p = work(QStringLiteral("src.png"));
        photoLike(48, 32).save(p);
        return p;
    }();
    return path;
}

// A 16-bit gradient (values that 8 bits cannot hold) made by ImageMagick.
QString deepPicture()
{
    static const QString path = [] {
        const QString p = work(QStringLiteral("deep-src.png"));
        make("convert", {"-size", "48x32", "gradient:#102a33-#f0e1d2", "-depth", "16", "PNG48:" + p});
        return p;
    }();
    return path;
}

// An 8-bit palette PNG with a transparent entry, as Qt writes one.
QString palettePicture()
{
    const QString p = work(QStringLiteral("palette.png"));
    QImage indexed(24, 16, QImage::Format_Indexed8);
    indexed.setColorTable({qRgba(0, 0, 0, 0), qRgb(200, 30, 30), qRgb(30, 200, 30), qRgba(30, 30, 200, 128)});
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
            indexed.setPixel(x, y, uint((x / 6 + y / 4) % 4));
    indexed.save(p);
    return p;
}

// A GIF of four frames: full, cleared to the background after it, restored
// to the previous frame after it, and partly transparent over the rest.
QString animatedGif()
{
    const QString p = work(QStringLiteral("anim.gif"));
    make("convert", {"-size", "24x24", "xc:none", "-fill", "red", "-draw", "rectangle 2,2 10,10", "(", "-size",
                     "24x24", "xc:none", "-fill", "blue", "-draw", "circle 12,12 12,4", "-set", "dispose",
                     "background", ")", "(", "-size", "10x10", "xc:green", "-repage", "+12+12", "-set", "dispose",
                     "previous", ")", "(", "-size", "8x8", "xc:yellow", "-fill", "none", "-draw", "point 3,3", "-repage",
                     "+1+14", ")", "-loop", "0", p});
    return p;
}

// A comic book of pages of four kinds.
QString comicBook()
{
    const QString dir = work(QStringLiteral("pages"));
    QDir().mkpath(dir);
    make("convert", {sourcePicture(), dir + "/1.png"});
    make("convert", {sourcePicture(), "-quality", "80", dir + "/2.jpg"});
    make("convert", {sourcePicture(), "-colors", "64", dir + "/3.gif"});
    make("convert", {sourcePicture(), "-flop", "-compress", "lzw", dir + "/4.tif"});
    const QString book = work(QStringLiteral("book.cbz"));
    make("bsdtar", {"--format", "zip", "-cf", book, "-C", dir, "1.png", "2.jpg", "3.gif", "4.tif"});
    return book;
}

struct DecodeCase {
    const char* name;
    std::function<QString()> makeFile;
    int frames;
    // Largest difference allowed at 8 bits from ImageMagick's decoding; -1:
    // exact at 16 bits (the frame keeps 16 bits per sample).
    int tolerance;
};

QString converted(const QString& name, const QStringList& args)
{
    const QString out = work(name);
    QStringList full = args;
    full.replaceInStrings(QStringLiteral("OUT"), out);
    make("convert", full);
    return out;
}

std::vector<DecodeCase> decodeCases()
{
    const QString src = sourcePicture();
    return {
        {"rgb8.png", [=] { return converted("rgb8.png", {src, "PNG24:OUT"}); }, 1, 0},
        {"rgb16.png", [] { return deepPicture(); }, 1, -1},
        {"grey8.png", [=] { return converted("grey8.png", {src, "-colorspace", "gray", "-depth", "8", "-define",
                                                            "png:color-type=0", "OUT"}); }, 1, 0},
        {"grey16.png", [] { return converted("grey16.png", {deepPicture(), "-colorspace", "gray", "-depth", "16",
                                                             "-define", "png:color-type=0", "OUT"}); }, 1, -1},
        {"palette.png", [] { return palettePicture(); }, 1, 0},
        // 16-bit truecolour with a transparent colour (a tRNS chunk).
        {"key16.png", [] { return converted("key16.png", {deepPicture(), "-transparent", "#102a33", "-depth", "16",
                                                           "-define", "png:color-type=2", "OUT"}); }, 1, -1},
        {"anim.gif", [] { return animatedGif(); }, 4, 0},
        {"strips.tif", [=] { return converted("strips.tif", {src, "(", src, "-flop", ")", "-compress", "lzw",
                                                              "OUT"}); }, 2, 0},
        {"tiles.tif", [=] { return converted("tiles.tif", {src, "(", src, "-flip", ")", "-define",
                                                            "tiff:tile-geometry=16x16", "OUT"}); }, 2, 0},
        {"deep.tif", [] { return converted("deep.tif", {deepPicture(), "(", deepPicture(), "-flop", ")", "-depth",
                                                         "16", "OUT"}); }, 2, 0},
        {"cmyk.tif", [=] { return converted("cmyk.tif", {src, "-colorspace", "cmyk", "-depth", "8", "OUT"}); }, 1, 1},
        {"grey.jpg", [=] { return converted("grey.jpg", {src, "-colorspace", "gray", "OUT"}); }, 1, 2},
        {"rgb.jpg", [=] { return converted("rgb.jpg", {src, "OUT"}); }, 1, 2},
        {"cmyk.jpg", [=] { return converted("cmyk.jpg", {src, "-colorspace", "cmyk", "OUT"}); }, 1, 2},
        {"pic.bmp", [=] { return converted("pic.bmp", {src, "OUT"}); }, 1, 0},
        {"pic.webp", [=] { return converted("pic.webp", {src, "-define", "webp:lossless=true", "OUT"}); }, 1, 0},
        {"book.cbz", [] { return comicBook(); }, 4, 2},
    };
}

// ImageMagick's decoding of a file's frames; a comic book's are those of
// its page files, in page order.
QList<QImage> referenceFrames(const QString& file)
{
    if (!file.endsWith(QLatin1String(".cbz")))
        return magickFrames(file, work(QFileInfo(file).fileName() + ".ref"));
    QList<QImage> pages;
    for (const char* page : {"1.png", "2.jpg", "3.gif", "4.tif"}) {
        const QList<QImage> frames = magickFrames(work(QStringLiteral("pages/") + page), work(QStringLiteral("ref-") + page));
        if (frames.isEmpty())
            return {};
        pages << frames.first();
    }
    return pages;
}

int openDescriptorsOf(const QString& file)
{
    const QString target = QFileInfo(file).canonicalFilePath();
    int count = 0;
    QDirIterator it(QStringLiteral("/proc/self/fd"), QDir::Files | QDir::System);
    while (it.hasNext()) {
        it.next();
        if (QFileInfo(it.filePath()).symLinkTarget() == target)
            ++count;
    }
    return count;
}

} // namespace

TEST(ImageSources, FactoryChoosesBySourceKind)
{
    const QString png = work(QStringLiteral("f.PNG"));
    ASSERT_TRUE(photoLike(8, 8).save(png, "png"));
    QFile::copy(png, work(QStringLiteral("f.Gif")));
    struct Case {
        QString name;
        enum { None, Picture, PdfPages } expect;
    } cases[] = {
        {png, Case::Picture},
        {work(QStringLiteral("f.Gif")), Case::Picture},
        {work(QStringLiteral("missing.TIFF")), Case::Picture}, // made, but not Ready
        {work(QStringLiteral("f.webp")), Case::Picture},
        {work(QStringLiteral("book.CBZ")), Case::Picture},
        {work(QStringLiteral("x.PDF")), Case::PdfPages},
        {work(QStringLiteral("x.pdf")), Case::PdfPages},
        {work(QStringLiteral("notes.txt")), Case::None},
        {work(QStringLiteral("noextension")), Case::None},
        {work(QStringLiteral("dotted.folder/noextension")), Case::None},
        {work(QStringLiteral("unknown.xyz")), Case::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const auto source = CreateImagesDecoder(c.name, QStringLiteral("ansi"), true, true);
        if (c.expect == Case::None) {
            EXPECT_EQ(source, nullptr);
            continue;
        }
        ASSERT_NE(source, nullptr);
        EXPECT_TRUE(source->WholePages);
        EXPECT_EQ(source->AnsiName, QStringLiteral("ansi"));
        if (c.expect == Case::PdfPages) {
            // The pages of a file that does not exist: none.
            EXPECT_NE(dynamic_cast<TPDFGetPagesImages*>(source.get()), nullptr);
            EXPECT_EQ(source->GetCount(), 0);
            QImage bitmap;
            QString description;
            EXPECT_EQ(source->Select(0, false), -1);
            EXPECT_EQ(source->DecodeToBitmap(bitmap, 0, false, description), -1);
            continue;
        }
        EXPECT_NE(dynamic_cast<TQuorGetImagesObj*>(source.get()), nullptr);
        EXPECT_EQ(source->Ready, QFileInfo(c.name).isFile());
    }
}

// Each frame decoded and saved as PNG equals ImageMagick's decoding of it:
// exactly for lossless kinds (16-bit frames at 16 bits, the rest at 8),
// within a small difference for JPEG (another decoder's rounding) and for
// CMYK (libtiff's and ImageMagick's conversions round apart).
TEST(ImageSources, EveryFrameAsImageMagickDecodesIt)
{
    TESSIVO_REQUIRE_TOOL("convert");
    TESSIVO_REQUIRE_TOOL("bsdtar");
    for (const DecodeCase& c : decodeCases()) {
        SCOPED_TRACE(c.name);
        const QString file = c.makeFile();
        ASSERT_TRUE(QFileInfo(file).size() > 0) << "fixture not made";
        const QList<QImage> reference = referenceFrames(file);
        ASSERT_EQ(reference.size(), c.frames) << "ImageMagick's frames";
        auto source = CreateImagesDecoder(file, QString(), true, false);
        ASSERT_NE(source, nullptr);
        ASSERT_TRUE(source->Ready);
        ASSERT_EQ(source->GetCount(), c.frames);
        for (int i = 0; i < c.frames; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(source->Select(i, false), 1);
            QImage bitmap;
            QString description;
            ASSERT_EQ(source->DecodeToBitmap(bitmap, i, true, description), 1);
            EXPECT_TRUE(description.startsWith(QStringLiteral("(%1x%2) ").arg(bitmap.width()).arg(bitmap.height())));
            QString saved = work(QStringLiteral("out-%1-%2").arg(QString::fromLatin1(c.name)).arg(i));
            ASSERT_TRUE(source->SaveImage(saved, i, isfPNG, false, 90, 300, false, nullptr));
            EXPECT_TRUE(saved.endsWith(QLatin1String(".png")));
            const QImage written(saved);
            ASSERT_FALSE(written.isNull());
            // The PNG holds the decoded frame as it was.
            EXPECT_EQ(maxDifference16(written, bitmap), 0);
            if (c.tolerance < 0) {
                EXPECT_EQ(readFileBytes(saved).at(24), 16) << "16 bits per sample";
                EXPECT_EQ(maxDifference16(written, reference[i]), 0);
            } else {
                const int difference = maxDifference8(written, reference[i]);
                EXPECT_GE(difference, 0) << "sizes differ";
                EXPECT_LE(difference, c.tolerance);
            }
        }
        source->Release();
        EXPECT_EQ(source->RefCount, 0);
    }
}

// Descriptions: the size in parentheses, a comic page's file name, and
// " Index: " with the frame for GIF and TIFF files only; a TIFF page asked
// for as stored is decoded and written in the format asked.
TEST(ImageSources, DescriptionsAndSelection)
{
    TESSIVO_REQUIRE_TOOL("convert");
    TESSIVO_REQUIRE_TOOL("bsdtar");
    struct Case {
        QString file;
        int index;
        QString description;
    } cases[] = {
        {animatedGif(), 3, QStringLiteral("(24x24)  Index: 3")},
        {converted("two.tif", {sourcePicture(), sourcePicture(), "OUT"}), 1, QStringLiteral("(48x32)  Index: 1")},
        {sourcePicture(), 0, QStringLiteral("(48x32) ")},
        {comicBook(), 1, QStringLiteral("(48x32) 2.jpg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        auto source = CreateImagesDecoder(c.file, QString(), true, false);
        ASSERT_NE(source, nullptr);
        const int count = source->GetCount();
        for (const int outside : {-1, count})
            EXPECT_EQ(source->Select(outside, false), -1);
        QImage bitmap;
        QString description;
        EXPECT_EQ(source->DecodeToBitmap(bitmap, count, false, description), -1);
        EXPECT_TRUE(description.isEmpty());
        ASSERT_EQ(source->DecodeToBitmap(bitmap, c.index, false, description), 1);
        EXPECT_EQ(description, c.description);
        EXPECT_EQ(source->GetDescription(), c.description);
        EXPECT_EQ(source->CurrentIndex, c.index);
        bool unsupported = true;
        EXPECT_TRUE(source->CanExtract(QString(), unsupported));
        EXPECT_FALSE(unsupported);
    }
    // A single picture is one candidate.
    auto single = CreateImagesDecoder(sourcePicture(), QString(), true, false);
    EXPECT_EQ(single->GetCount(), 1);
    // Asked for as stored, a TIFF page goes the decoding way.
    auto tiff = CreateImagesDecoder(work(QStringLiteral("two.tif")), QString(), true, false);
    QString name = work(QStringLiteral("stored-tiff"));
    ASSERT_TRUE(tiff->SaveImage(name, 1, isfPNG, true, 90, 300, false, nullptr));
    EXPECT_EQ(name, work(QStringLiteral("stored-tiff.png")));
    EXPECT_EQ(maxDifference8(QImage(name), QImage(sourcePicture())), 0);
}

// The last Release closes the file; the next use opens it again.
TEST(ImageSources, LastReleaseClosesTheFile)
{
    TESSIVO_REQUIRE_TOOL("convert");
    TESSIVO_REQUIRE_TOOL("bsdtar");
    for (const QString& file : {animatedGif(), converted("closing.tif", {sourcePicture(), sourcePicture(), "OUT"}),
                                sourcePicture(), comicBook()}) {
        SCOPED_TRACE(file.toStdString());
        auto source = CreateImagesDecoder(file, QString(), true, false);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(openDescriptorsOf(file), 0) << "nothing is opened before it is needed";
        source->Acquire();
        source->Acquire();
        EXPECT_EQ(source->RefCount, 2);
        QImage first, again;
        QString description;
        ASSERT_EQ(source->DecodeToBitmap(first, source->GetCount() - 1, false, description), 1);
        source->Release();
        EXPECT_EQ(source->RefCount, 1);
        source->Release();
        EXPECT_EQ(source->RefCount, 0);
        EXPECT_EQ(openDescriptorsOf(file), 0);
        EXPECT_EQ(static_cast<TQuorGetImagesObj*>(source.get())->Document(), nullptr);
        // Decoding loads the file again, as one use.
        ASSERT_EQ(source->DecodeToBitmap(again, source->GetCount() - 1, false, description), 1);
        EXPECT_EQ(maxDifference16(again, first), 0);
        EXPECT_EQ(source->RefCount, 1);
        source->Release();
        EXPECT_EQ(openDescriptorsOf(file), 0);
    }
    // A source of a file that is gone is not Ready and has nothing.
    auto missing = CreateImagesDecoder(work(QStringLiteral("gone.png")), QString(), true, false);
    EXPECT_FALSE(missing->Ready);
    EXPECT_EQ(missing->GetCount(), 0);
    EXPECT_EQ(missing->RefCount, 0);
}

// Damaged pictures end with 0 or -1 and allocate nothing near what their
// headers declare; a frame beyond the limits is an image that cannot be
// handled, decoded or not.
TEST(ImageSources, DamagedPicturesAndTheFrameLimit)
{
    TESSIVO_REQUIRE_TOOL("convert");
    const QString src = sourcePicture();
    const QString tif = converted("whole.tif", {src, "-compress", "none", "OUT"});
    const QString gif = converted("whole.gif", {src, "(", src, "-flop", ")", "OUT"});
    const QString jpg = converted("whole.jpg", {src, "OUT"});
    const QString png = converted("whole.png", {src, "OUT"});
    auto truncated = [](const QString& file, double keep) {
        const QByteArray bytes = readFileBytes(file);
        const QString out = work(QStringLiteral("cut-") + QFileInfo(file).fileName());
        writeFileBytes(out, bytes.left(int(bytes.size() * keep)));
        return out;
    };
    // Headers that declare far more pixels than the budget allows.
    QByteArray hugeGif = readFileBytes(gif);
    hugeGif[6] = hugeGif[7] = hugeGif[8] = hugeGif[9] = char(0x86);
    const QString hugeGifFile = work(QStringLiteral("huge.gif"));
    writeFileBytes(hugeGifFile, hugeGif);
    const QString hugeTif = work(QStringLiteral("huge.tif"));
    writeFileBytes(hugeTif, readFileBytes(tif));
    ASSERT_TRUE(make("tiffset", {"-s", "256", "100000", hugeTif}) && make("tiffset", {"-s", "257", "100000", hugeTif}));
    const QString hugeBmp = work(QStringLiteral("huge.bmp"));
    {
        QByteArray bmp = readFileBytes(converted("whole.bmp", {src, "OUT"}));
        bmp.replace(18, 8, images::le32(100000) + images::le32(100000));
        writeFileBytes(hugeBmp, bmp);
    }
    const QStringList damaged = {truncated(tif, 0.5), truncated(gif, 0.6), truncated(jpg, 0.5),
                                 truncated(png, 0.5), hugeGifFile, hugeTif, hugeBmp};
    TESSIVO_REQUIRE_ALLOCATION_HOOKS();
    for (const QString& file : damaged) {
        SCOPED_TRACE(file.toStdString());
        const std::int64_t largest = largestAllocationDuring([&] {
            auto source = CreateImagesDecoder(file, QString(), true, false);
            ASSERT_NE(source, nullptr);
            const int count = source->GetCount();
            for (int i = 0; i < std::max(count, 1); ++i) {
                QImage bitmap;
                QString description;
                const int result = source->DecodeToBitmap(bitmap, i, false, description);
                if (result == 1) {
                    // Decoders that stop at the damage keep what they read.
                    EXPECT_TRUE(file.contains(QLatin1String("cut-")));
                    continue;
                }
                EXPECT_TRUE(result == 0 || result == -1) << result;
                QString name = work(QStringLiteral("damaged-out"));
                EXPECT_FALSE(source->SaveImage(name, i, isfPNG, false, 90, 300, false, nullptr));
            }
            source->Release();
        });
        EXPECT_LT(largest, 64 << 20);
    }
    // Within the project's budget but beyond the source's limits.
    auto source = CreateImagesDecoder(tif, QString(), true, false);
    source->Limits.MaxFramePixels = 48 * 32 - 1;
    QImage bitmap;
    QString description;
    EXPECT_EQ(source->DecodeToBitmap(bitmap, 0, false, description), 0);
    EXPECT_EQ(bitmap.size(), QSize(300, 100)) << "the reason is drawn";
    QString name = work(QStringLiteral("limited"));
    EXPECT_FALSE(source->SaveImage(name, 0, isfPNG, false, 90, 300, false, nullptr));
    EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("limited.png"))));
    source->Limits.MaxFramePixels = 48 * 32;
    EXPECT_EQ(source->DecodeToBitmap(bitmap, 0, false, description), 1);
}

TEST(ImageSources, MessageBitmap)
{
    // Without a GUI application, then with one: the same geometry, and the
    // text never above the middle.
    for (int withApplication = 0; withApplication < 2; ++withApplication) {
        std::unique_ptr<QGuiApplication> app;
        int argc = 1;
        char name[] = "test";
        char* argv[] = {name, nullptr};
        if (withApplication)
            app = std::make_unique<QGuiApplication>(argc, argv);
        QImage bitmap(5, 5, QImage::Format_ARGB32);
        DrawMessageBitmap(bitmap, QStringLiteral("JPGImage ERROR"));
        EXPECT_EQ(bitmap.size(), QSize(300, 100));
        EXPECT_EQ(bitmap.format(), QImage::Format_RGB16);
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 300; ++x)
                ASSERT_EQ(bitmap.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
        if (!withApplication) {
            for (int y = 50; y < 100; ++y)
                for (int x = 0; x < 300; ++x)
                    ASSERT_EQ(bitmap.pixel(x, y), qRgb(255, 255, 255));
        }
    }
}

// GIF frames as identify counts them; a TIFF's reduced-resolution
// directory is no page; comic pages; PDF pages as pdfinfo counts them.
TEST(ImageSources, PageCounts)
{
    TESSIVO_REQUIRE_TOOL("identify");
    TESSIVO_REQUIRE_TOOL("tiffinfo");
    TESSIVO_REQUIRE_TOOL("tiffset");
    const QString gif = animatedGif();
    const ProcessResult frames = runProcess("identify", {gif});
    ASSERT_EQ(frames.exitCode, 0);
    int32_t count = -1;
    ASSERT_TRUE(GetFilePageCount(gif, count, true));
    EXPECT_EQ(count, frames.out.count('\n'));
    EXPECT_EQ(count, 4);

    const QString src = sourcePicture();
    // Page numbers would make every directory a page: they are taken out.
    const QString tif = converted("reduced.tif", {src, "(", src, "-resize", "50%", ")", src, "OUT"});
    for (const char* directory : {"0", "1", "2"})
        ASSERT_TRUE(make("tiffset", {"-d", directory, "-u", "297", tif}));
    ASSERT_TRUE(make("tiffset", {"-d", "1", "-s", "254", "1", tif}));
    const ProcessResult info = runProcess("tiffinfo", {tif});
    const int directories = int(info.out.count("TIFF Directory at offset"));
    ASSERT_EQ(directories, 3);
    ASSERT_TRUE(GetFilePageCount(tif, count, true));
    EXPECT_EQ(count, directories - 1);
    auto source = CreateImagesDecoder(tif, QString(), true, false);
    EXPECT_EQ(source->GetCount(), count);

    ASSERT_TRUE(GetFilePageCount(comicBook(), count, true));
    EXPECT_EQ(count, 4);
    ASSERT_TRUE(GetFilePageCount(src, count, true));
    EXPECT_EQ(count, 1);

    count = 77;
    for (const QString& bad : {work(QStringLiteral("absent.gif")), work(QStringLiteral("absent.pdf")), QString(),
                               work(QStringLiteral("notes.txt"))}) {
        writeFileBytes(work(QStringLiteral("notes.txt")), "no picture");
        EXPECT_FALSE(GetFilePageCount(bad, count, true)) << bad.toStdString();
        EXPECT_EQ(count, 77);
    }
    // A security handler that is not the standard one.
    const QString foreign = work(QStringLiteral("foreign.pdf"));
    QByteArray pdf = "%PDF-1.4\n";
    QList<int> offsets;
    auto object = [&](const QByteArray& body) {
        offsets << int(pdf.size());
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
    object("<< /Filter /OtherSecurity /V 1 >>");
    const int xref = int(pdf.size());
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (int at : offsets)
        pdf += QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size 5 /Root 1 0 R /Encrypt 4 0 R /ID [<00112233445566778899aabbccddeeff> "
           "<00112233445566778899aabbccddeeff>] >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    writeFileBytes(foreign, pdf);
    EXPECT_FALSE(GetFilePageCount(foreign, count, true));
    EXPECT_EQ(count, 77);
    // The same file without /Encrypt is counted.
    writeFileBytes(foreign, QByteArray(pdf).replace("/Encrypt 4 0 R ", "               "));
    ASSERT_TRUE(GetFilePageCount(foreign, count, true));
    EXPECT_EQ(count, 1);
}

TEST(ImageSources, PdfPageCountsAsPdfinfoCountsThem)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    TESSIVO_REQUIRE_TOOL("qpdf");
    int compared = 0, hidden = 0;
    const QRegularExpression pagesLine(QStringLiteral("^Pages:\\s+(\\d+)$"), QRegularExpression::MultilineOption);
    for (const QString& path : corpusSweepPaths()) {
        // Files that need repairing are read differently by every reader
        // (the information reader's sweep lists them). The count of an
        // encrypted file is read without its password, as the tools count
        // their files without asking.
        const QString name = QFileInfo(path).fileName();
        if (popplerNeverEnds(name))
            continue;
        const QString password = corpusPassword(name);
        const ProcessResult check = qpdfCheckOfCorpusFile(path, password);
        if (check.exitCode != 0)
            continue;
        const ProcessResult shown = oracleAnswer("pdfinfo", {"-upw", password, path}, path);
        const auto match = pagesLine.match(QString::fromUtf8(shown.out));
        if (shown.exitCode != 0 || !match.hasMatch())
            continue;
        SCOPED_TRACE(path.toStdString());
        int32_t count = -1;
        if (!GetFilePageCount(path, count, true)) {
            // Only a page tree the missing password hides goes uncounted.
            EXPECT_FALSE(password.isEmpty());
            EXPECT_EQ(count, -1);
            ++hidden;
            continue;
        }
        EXPECT_EQ(count, match.captured(1).toInt());
        ++compared;
    }
    std::cout << compared << " files counted as pdfinfo counts them, " << hidden
              << " hidden by their passwords" << std::endl;
    EXPECT_GE(compared, corpusSweepFloor(350, 60));
    EXPECT_LE(hidden, compared / 10);
}

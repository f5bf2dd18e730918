// TTiffImage on files made by ImageMagick's convert and libtiff's tiffcp and
// tiffset: the page list, decoded pixels against convert's own reading, the
// raw strip against the bytes at StripOffsets, the pixel budget, and
// libtiff's messages kept out of standard error.

#include "TestSupport.h"

#include "imaging/pictures/Graphic.h"
#include "imaging/tiff/TiffImage.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryFile>

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

using namespace tessivo::imaging;
using namespace tessivo::test;

namespace {

const char* const kConvert = "convert-im6.q16";

#define REQUIRE_TIFF_TOOLS()                \
    do {                                    \
        TESSIVO_REQUIRE_TOOL(kConvert);     \
        TESSIVO_REQUIRE_TOOL("tiffcp");     \
        TESSIVO_REQUIRE_TOOL("tiffset");    \
    } while (0)

void run(const QString& program, const QStringList& args)
{
    const ProcessResult r = runProcess(program, args);
    ASSERT_EQ(r.exitCode, 0) << program.toStdString() << " " << args.join(' ').toStdString() << ": "
                             << r.err.constData();
}

// Standard error of this process, caught while it lives.
class StderrCapture {
public:
    StderrCapture()
    {
        file_.open();
        fflush(stderr);
        saved_ = dup(2);
        dup2(file_.handle(), 2);
    }
    QByteArray Text()
    {
        fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
        return readFileBytes(file_.fileName());
    }
    ~StderrCapture() { Text(); }

private:
    QTemporaryFile file_;
    int saved_ = -1;
};

// convert writes PageNumber into every directory; tiffcp keeps it. The
// page-list rules are about files without it.
void unsetPageNumbers(const QString& file, int directories)
{
    for (int d = 0; d < directories; ++d)
        run("tiffset", {"-d", QString::number(d), "-u", "297", file});
}

// Every pixel as convert reads page index of file: 8-bit RGB triples.
QByteArray convertPixels(const QString& file, int index)
{
    const ProcessResult r =
        runProcess(kConvert, {QStringLiteral("%1[%2]").arg(file).arg(index), "-depth", "8", "RGB:-"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return r.out;
}

QByteArray imagePixels(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray out;
    for (int y = 0; y < rgb.height(); ++y)
        out.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    return out;
}

// The first strip's bytes as the file holds them, read by libtiff's own
// offsets and counts (without strip chopping: as stored).
QByteArray stripBytesInFile(const QString& path, uint16_t& fillOrder)
{
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "rc");
    if (!t)
        return {};
    uint64_t *offsets = nullptr, *counts = nullptr;
    QByteArray out;
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fillOrder);
    if (TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets) && TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts))
        out = readFileBytes(path).mid(qsizetype(offsets[0]), qsizetype(counts[0]));
    TIFFClose(t);
    return out;
}

class TiffImageTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = testTempDir(); }
    QString path(const QString& name) const { return dir_ + "/" + name; }

    // rose: as 1-bit (min-is-black), 1-bit again, and RGB.
    QString makeRose()
    {
        const QString rgb = path("rose.tif"), mono = path("mono.tif");
        run(kConvert, {"rose:", rgb});
        run(kConvert, {"rose:", "-monochrome", "-depth", "1", "-type", "bilevel", mono});
        return rgb;
    }

    QString dir_;
};

TEST_F(TiffImageTest, ReducedResolutionSubfilesAreNoPagesAndPageNumbersDoNotReorder)
{
    REQUIRE_TIFF_TOOLS();
    const QString a = path("a.tif"), b = path("b.tif"), c = path("c.tif"), f = path("pages.tif");
    run(kConvert, {"-size", "40x30", "xc:red", "-depth", "8", a});
    run(kConvert, {"-size", "20x15", "xc:blue", "-depth", "8", b});
    run(kConvert, {"-size", "50x10", "xc:green", "-depth", "8", c});
    run("tiffcp", {a, b, c, f});
    unsetPageNumbers(f, 3);
    run("tiffset", {"-d", "1", "-s", "254", "1", f}); // reduced-resolution image

    TTiffImage tiff;
    ASSERT_TRUE(tiff.LoadFromFile(f)) << tiff.LastError().toStdString();
    ASSERT_EQ(tiff.PageCount(), 2);
    EXPECT_EQ(tiff.Pages()[0].Directory, 0);
    EXPECT_EQ(tiff.Pages()[1].Directory, 2);
    EXPECT_EQ(tiff.GetWidth(), 40);
    tiff.SetImageIndex(1);
    EXPECT_EQ(tiff.GetWidth(), 50);
    EXPECT_EQ(tiff.GetHeight(), 10);
    EXPECT_TRUE(tiff.GetEmpty());
    EXPECT_EQ(tiff.CurrentImage().pixel(0, 0), qRgb(0, 0x80, 0)); // convert's "green"
    EXPECT_FALSE(tiff.GetEmpty());
    EXPECT_THROW(tiff.SetImageIndex(2), EInvalidGraphic);
    EXPECT_THROW(tiff.SetImageIndex(-1), EInvalidGraphic);

    // A page (NewSubfileType 2) and a transparency mask (4) of the page kind
    // bits: 2 is a page, 4 alone is not.
    run("tiffset", {"-d", "1", "-s", "254", "2", f});
    ASSERT_TRUE(tiff.LoadFromFile(f));
    EXPECT_EQ(tiff.PageCount(), 3);
    run("tiffset", {"-d", "0", "-s", "254", "4", f});
    ASSERT_TRUE(tiff.LoadFromFile(f));
    EXPECT_EQ(tiff.PageCount(), 2);
    EXPECT_EQ(tiff.Pages()[0].Directory, 1);

    // PageNumber makes a directory a page whatever its subfile type, and
    // reversed numbers keep file order.
    run("tiffset", {"-d", "0", "-s", "297", "2", "3", f});
    run("tiffset", {"-d", "1", "-s", "297", "1", "3", f});
    run("tiffset", {"-d", "2", "-s", "297", "0", "3", f});
    ASSERT_TRUE(tiff.LoadFromFile(f));
    ASSERT_EQ(tiff.PageCount(), 3);
    EXPECT_EQ(tiff.GetWidth(), 40);
    tiff.SetImageIndex(2);
    EXPECT_EQ(tiff.GetWidth(), 50);

    // The probe and the registry see the same list.
    const QString g = path("thumb.tif");
    run("tiffcp", {a, b, c, g});
    unsetPageNumbers(g, 3);
    run("tiffset", {"-d", "1", "-s", "254", "1", g});
    ProcessResult r = runProbe({"tiff", g, "--page", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, "2 50 10 8 3 2 1\n");
    r = runProbe({"picture", g, path("p2.png"), "--page", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, "TTiffImage 2 50 10\n");
    EXPECT_EQ(QImage(path("p2.png")).pixel(3, 3), qRgb(0, 0x80, 0));
    r = runProbe({"tiff", g, "--page", "3"});
    EXPECT_EQ(r.exitCode, 1);
}

// SubfileType (255), which libtiff does not keep: 2 (reduced image) is no
// page. The tag is made by renaming a NewSubfileType entry in place.
TEST_F(TiffImageTest, OldSubfileTypeReducedImageIsNoPage)
{
    REQUIRE_TIFF_TOOLS();
    const QString a = path("a.tif"), f = path("old.tif");
    run(kConvert, {"-size", "8x8", "xc:white", a});
    run("tiffcp", {a, a, a, f});
    unsetPageNumbers(f, 3);
    run("tiffset", {"-d", "1", "-s", "254", "1", f});
    QByteArray bytes = readFileBytes(f);
    ASSERT_TRUE(bytes.startsWith("II*"));
    // Entry: tag 254 (FE 00), LONG (04 00), count 1, value 1.
    const QByteArray entry("\xFE\x00\x04\x00\x01\x00\x00\x00\x01\x00\x00\x00", 12);
    const qsizetype at = bytes.indexOf(entry);
    ASSERT_GE(at, 0);
    ASSERT_EQ(bytes.indexOf(entry, at + 1), -1);
    bytes.replace(at, 12, QByteArray("\xFF\x00\x03\x00\x01\x00\x00\x00\x02\x00\x00\x00", 12));
    ASSERT_TRUE(writeFileBytes(f, bytes));

    TTiffImage tiff;
    ASSERT_TRUE(tiff.LoadFromFile(f));
    ASSERT_EQ(tiff.PageCount(), 2);
    EXPECT_EQ(tiff.Pages()[1].Directory, 2);
    // SubfileType 1 (full image) is a page.
    bytes[at + 8] = 1;
    ASSERT_TRUE(writeFileBytes(f, bytes));
    ASSERT_TRUE(tiff.LoadFromFile(f));
    EXPECT_EQ(tiff.PageCount(), 3);
}

TEST_F(TiffImageTest, PagesEqualConvertsReadingAndBilevelPagesStayBilevel)
{
    REQUIRE_TIFF_TOOLS();
    const QString rgb = makeRose();
    const QString mono = path("mono.tif"), f = path("mixed.tif");
    // Page 0 min-is-black, page 1 the same bits read min-is-white (its
    // negative), page 2 RGB, page 3 bilevel coded as Group 4.
    const QString g4 = path("mono-g4.tif");
    run("tiffcp", {"-c", "g4", mono, g4});
    run("tiffcp", {mono, mono, rgb, g4, f});
    run("tiffset", {"-d", "1", "-s", "262", "0", f});

    TTiffImage tiff;
    ASSERT_TRUE(tiff.LoadFromFile(f));
    ASSERT_EQ(tiff.PageCount(), 4);
    const struct {
        uint16_t photometric;
        int bits;
        QList<QRgb> palette; // for bilevel pages
    } expected[] = {
        {PHOTOMETRIC_MINISBLACK, 1, {qRgb(255, 255, 255), qRgb(0, 0, 0)}},
        {PHOTOMETRIC_MINISWHITE, 1, {qRgb(0, 0, 0), qRgb(255, 255, 255)}},
        {PHOTOMETRIC_RGB, 8, {}},
        {PHOTOMETRIC_MINISBLACK, 1, {qRgb(255, 255, 255), qRgb(0, 0, 0)}},
    };
    QByteArray first;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        tiff.SetImageIndex(i);
        EXPECT_EQ(tiff.Photometric(), expected[i].photometric);
        EXPECT_EQ(tiff.BitsPerSample(), expected[i].bits);
        const QImage image = tiff.CurrentImage();
        ASSERT_EQ(image.size(), QSize(70, 46));
        if (expected[i].bits == 1) {
            EXPECT_EQ(image.format(), QImage::Format_Mono);
            EXPECT_EQ(image.colorTable(), expected[i].palette);
        } else {
            EXPECT_EQ(image.format(), QImage::Format_ARGB32);
        }
        const QByteArray pixels = imagePixels(image);
        const QByteArray oracle = convertPixels(f, i);
        EXPECT_EQ(pixels.size(), 70 * 46 * 3);
        EXPECT_TRUE(pixels == oracle);
        if (i == 0)
            first = pixels;
        // Not blank: bilevel pages hold both colours; page 1 is page 0's
        // negative.
        if (expected[i].bits == 1) {
            EXPECT_TRUE(pixels.contains('\0') && pixels.contains('\xFF'));
        }
        if (i == 1) {
            for (qsizetype k = 0; k < pixels.size(); ++k)
                ASSERT_EQ(uint8_t(pixels[k]), uint8_t(~first[k])) << k;
        }
        if (i == 3) {
            EXPECT_TRUE(pixels == first); // the same bits coded as Group 4
        }
    }
    // The Group 4 page and the min-is-black page look alike.
    tiff.SetImageIndex(3);
    const QByteArray g4Pixels = imagePixels(tiff.CurrentImage());
    EXPECT_TRUE(g4Pixels == convertPixels(mono, 0));
}

TEST_F(TiffImageTest, RawStripOnlyForOneStripUncompressedOrGroup4Pages)
{
    REQUIRE_TIFF_TOOLS();
    makeRose();
    const QString mono = path("mono.tif");
    struct Case {
        const char* name;
        QStringList tiffcp;
        bool raw;
    };
    const Case cases[] = {
        {"g4.tif", {"-c", "g4", "-r", "46"}, true},
        {"g4-lsb.tif", {"-c", "g4", "-r", "46", "-f", "lsb2msb"}, true},
        {"none.tif", {"-c", "none", "-r", "46"}, true},
        {"tiled.tif", {"-c", "g4", "-t", "-w", "16", "-l", "16"}, false},
        {"strips.tif", {"-c", "g4", "-r", "8"}, false},
        {"lzw.tif", {"-c", "lzw", "-r", "46"}, false},
        {"g3.tif", {"-c", "g3:2d", "-r", "46"}, false},
    };
    QByteArray g4Strip;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name));
        run("tiffcp", QStringList(c.tiffcp) << mono << file);
        TTiffImage tiff;
        ASSERT_TRUE(tiff.LoadFromFile(file));
        QByteArray data;
        ASSERT_EQ(tiff.GetRawStripData(data), c.raw);
        const QString out = file + ".raw";
        const ProcessResult r = runProbe({"tiff", file, "--raw", out});
        EXPECT_EQ(r.exitCode, c.raw ? 0 : 4) << r.err.constData();
        if (!c.raw) {
            EXPECT_TRUE(data.isEmpty());
            EXPECT_FALSE(QFile::exists(out));
            continue;
        }
        uint16_t fillOrder = 0;
        QByteArray inFile = stripBytesInFile(file, fillOrder);
        ASSERT_FALSE(inFile.isEmpty());
        if (fillOrder == FILLORDER_LSB2MSB) {
            EXPECT_TRUE(data != inFile);
            TIFFReverseBits(reinterpret_cast<uint8_t*>(inFile.data()), inFile.size());
            EXPECT_TRUE(data == g4Strip); // the same coding, in the usual order
        }
        EXPECT_TRUE(data == inFile);
        EXPECT_EQ(readFileBytes(out), data);
        if (QByteArray(c.name) == "g4.tif")
            g4Strip = data;
    }
    // Eight-bit grey, one strip: the rows as stored.
    const QString grey = path("grey.tif");
    run(kConvert, {"rose:", "-colorspace", "gray", "-depth", "8", "-define", "tiff:rows-per-strip=46", grey});
    TTiffImage tiff;
    ASSERT_TRUE(tiff.LoadFromFile(grey));
    ASSERT_EQ(tiff.BitsPerSample(), 8);
    QByteArray data;
    ASSERT_TRUE(tiff.GetRawStripData(data));
    uint16_t fillOrder = 0;
    EXPECT_TRUE(data == stripBytesInFile(grey, fillOrder));
    EXPECT_EQ(data.size(), 70 * 46);

    // One uncompressed strip above 8 KiB, which libtiff splits into many on
    // open unless told not to: the page still gives its one strip whole,
    // and its pixels still decode as convert reads them.
    struct Big {
        const char* name;
        QStringList picture;
        qsizetype bytes;
    };
    const Big big[] = {
        {"grey-91.tif", {"-size", "91x91", "gradient:", "-colorspace", "gray", "-depth", "8"}, 91 * 91},
        {"grey-400.tif", {"-size", "400x300", "gradient:", "-colorspace", "gray", "-depth", "8"}, 400 * 300},
        {"mono-800.tif", {"-size", "800x100", "pattern:checkerboard", "-monochrome", "-depth", "1", "-type", "bilevel"},
         100 * 100},
    };
    for (const Big& b : big) {
        SCOPED_TRACE(b.name);
        const QString file = path(QString::fromLatin1(b.name));
        run(kConvert, QStringList(b.picture) << "-compress" << "none" << "-define" << "tiff:rows-per-strip=100000"
                                             << file);
        TTiffImage page;
        ASSERT_TRUE(page.LoadFromFile(file));
        QByteArray strip;
        ASSERT_TRUE(page.GetRawStripData(strip));
        EXPECT_EQ(strip.size(), b.bytes);
        EXPECT_TRUE(strip == stripBytesInFile(file, fillOrder));
        const QString out = file + ".raw";
        const ProcessResult r = runProbe({"tiff", file, "--raw", out});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_EQ(readFileBytes(out), strip);
        EXPECT_TRUE(imagePixels(page.CurrentImage()) == convertPixels(file, 0));
    }
}

TEST_F(TiffImageTest, SizesBeyondTheBudgetFailBeforeAllocationAndLibtiffSaysNothingOnStderr)
{
    REQUIRE_TIFF_TOOLS();
    const QString rgb = makeRose();
    // 100000 x 100000 pixels: 40 GB at four bytes, which the sanitizers'
    // allocator would abort on, were it asked.
    const QString huge = path("huge.tif");
    QFile::copy(rgb, huge);
    run("tiffset", {"-s", "256", "100000", huge});
    run("tiffset", {"-s", "257", "100000", huge});
    // A page whose tiles claim 65536 x 65536 pixels (12 GB a tile).
    const QString tiled = path("bigtiles.tif");
    run("tiffcp", {"-c", "lzw", "-t", "-w", "16", "-l", "16", rgb, tiled});
    run("tiffset", {"-s", "322", "65536", tiled});
    run("tiffset", {"-s", "323", "65536", tiled});

    StderrCapture err;
    TTiffImage tiff;
    ASSERT_TRUE(tiff.LoadFromFile(huge));
    EXPECT_EQ(tiff.GetWidth(), 100000);
    try {
        tiff.CurrentImage();
        ADD_FAILURE() << "a 100000 x 100000 page decoded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Unable to create TBitmap buffer");
    }
    EXPECT_TRUE(tiff.GetEmpty());
    // Drawing it draws nothing and raises nothing.
    QImage canvasImage(10, 10, QImage::Format_ARGB32);
    canvasImage.fill(Qt::blue);
    {
        QPainter painter(&canvasImage);
        EXPECT_NO_THROW(tiff.Draw(painter, QRect(0, 0, 10, 10)));
    }
    EXPECT_EQ(canvasImage.pixel(5, 5), qRgb(0, 0, 255));

    ASSERT_TRUE(tiff.LoadFromFile(tiled));
    try {
        tiff.CurrentImage();
        ADD_FAILURE() << "tiles of 65536 x 65536 decoded";
    } catch (const EInvalidGraphic& e) {
        // libtiff's own words, kept with the handle.
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf("tile"), -1) << e.what();
    }

    // Bytes that are no TIFF, through a stream the caller keeps.
    auto junk = std::make_shared<QBuffer>();
    junk->setData(QByteArray("II*\0\xFF\xFF\xFF\x7F", 8) + QByteArray(64, 'x'));
    junk->open(QIODevice::ReadOnly);
    EXPECT_FALSE(tiff.LoadFromStream(junk));
    EXPECT_TRUE(tiff.LastError().startsWith("Unable to read stream: ")) << tiff.LastError().toStdString();
    EXPECT_TRUE(junk->isOpen());
    EXPECT_EQ(tiff.PageCount(), 0);
    EXPECT_TRUE(tiff.CurrentImage().isNull());

    const QByteArray printed = err.Text();
    EXPECT_TRUE(printed.isEmpty()) << printed.constData();
}

namespace {

// How a CMYK fixture is laid out.
struct TCmykLayout {
    int bits = 16;        // 4, 8 or 16
    bool separate = false; // planes of one ink each
    bool tiled = false;   // 16 x 16 tiles, else strips of 5 rows
    uint16_t compression = COMPRESSION_NONE;
};

constexpr int CmykWidth = 37, CmykHeight = 23;

// The sample of ink k (0 C .. 3 K) at (x, y) at 16 bits: ramps across and
// down, a fast wave and a soft black, so that every ink and both bytes of
// a sample count.
uint16_t cmykSample(int k, int x, int y)
{
    switch (k) {
    case 0: return uint16_t(x * 65535 / (CmykWidth - 1));
    case 1: return uint16_t(y * 65535 / (CmykHeight - 1));
    case 2: return uint16_t(((x + y) * 4099) % 65536);
    default: return uint16_t((x * y * 97) % 30000);
    }
}

// A CMYK page written with libtiff: CmykWidth x CmykHeight pixels of
// cmykSample, samples of layout.bits (the high bits of each), in strips or
// tiles, contiguous or in planes. Empty on failure.
QString writeCmykTiff(const QString& file, const TCmykLayout& layout)
{
    TIFF* t = TIFFOpen(file.toLocal8Bit().constData(), "w");
    if (!t)
        return {};
    const int planes = layout.separate ? 4 : 1, perPixel = layout.separate ? 1 : 4;
    const int blockWidth = layout.tiled ? 16 : CmykWidth, blockRows = layout.tiled ? 16 : 5;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(CmykWidth));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(CmykHeight));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(layout.bits));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(4));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_SEPARATED));
    TIFFSetField(t, TIFFTAG_INKSET, uint16_t(INKSET_CMYK));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(layout.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_COMPRESSION, layout.compression);
    if (layout.compression != COMPRESSION_NONE && layout.bits >= 8)
        TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
    if (layout.tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, uint32_t(blockWidth));
        TIFFSetField(t, TIFFTAG_TILELENGTH, uint32_t(blockRows));
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(blockRows));
    }
    bool ok = true;
    for (int plane = 0; plane < planes && ok; ++plane) {
        for (int y0 = 0; y0 < CmykHeight && ok; y0 += blockRows) {
            for (int x0 = 0; x0 < CmykWidth && ok; x0 += blockWidth) {
                // Rows packed to whole bytes; a tile is whole, padded with 0.
                const int rows = layout.tiled ? blockRows : std::min(blockRows, CmykHeight - y0);
                const int rowBytes = (blockWidth * perPixel * layout.bits + 7) / 8;
                QByteArray block(rowBytes * rows, '\0');
                for (int y = 0; y < rows && y0 + y < CmykHeight; ++y) {
                    for (int x = 0; x < blockWidth && x0 + x < CmykWidth; ++x) {
                        for (int s = 0; s < perPixel; ++s) {
                            const uint16_t v = cmykSample(layout.separate ? plane : s, x0 + x, y0 + y);
                            const qsizetype at = qsizetype(x) * perPixel + s;
                            uchar* row = reinterpret_cast<uchar*>(block.data()) + qsizetype(y) * rowBytes;
                            if (layout.bits == 16) {
                                reinterpret_cast<uint16_t*>(row)[at] = v;
                            } else if (layout.bits == 8) {
                                row[at] = uchar(v >> 8);
                            } else {
                                const int shift = 8 - layout.bits - int(at * layout.bits % 8);
                                row[at * layout.bits / 8] |= uchar((v >> (16 - layout.bits)) << shift);
                            }
                        }
                    }
                }
                const tmsize_t n = block.size();
                ok = layout.tiled ? TIFFWriteEncodedTile(t, TIFFComputeTile(t, x0, y0, 0, uint16_t(plane)),
                                                         block.data(), n) == n
                                  : TIFFWriteEncodedStrip(t, TIFFComputeStrip(t, y0, uint16_t(plane)), block.data(),
                                                          n) == n;
            }
        }
    }
    TIFFClose(t);
    return ok ? file : QString();
}

// Fills the stored bytes of strips (by index) with 0xFF.
bool damageStrips(const QString& file, const QList<int>& strips)
{
    TIFF* t = TIFFOpen(file.toLocal8Bit().constData(), "rc");
    if (!t)
        return false;
    uint64_t *offsets = nullptr, *counts = nullptr;
    QByteArray bytes = readFileBytes(file);
    bool ok = TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets) && TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
    for (int s : strips) {
        ok = ok && s < int(TIFFNumberOfStrips(t)) && offsets[s] + counts[s] <= uint64_t(bytes.size());
        if (ok)
            std::fill_n(bytes.data() + offsets[s], qsizetype(counts[s]), '\xFF');
    }
    TIFFClose(t);
    return ok && writeFileBytes(file, bytes);
}

// convert's reading of a CMYK file as 8-bit RGB triples (no profile: the
// plain conversion from the inks).
QByteArray convertCmykPixels(const QString& file)
{
    const ProcessResult r = runProcess(kConvert, {file, "-colorspace", "sRGB", "-depth", "8", "RGB:-"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return r.out;
}

// The largest difference of one channel between two pixel runs of equal
// size, over rows first .. end - 1 (of CmykWidth pixels); -1 for runs of
// different sizes.
int largestDifference(const QByteArray& a, const QByteArray& b, int first = 0, int end = CmykHeight)
{
    if (a.size() != b.size())
        return -1;
    int largest = 0;
    for (qsizetype i = qsizetype(first) * CmykWidth * 3; i < qsizetype(end) * CmykWidth * 3 && i < a.size(); ++i)
        largest = std::max(largest, std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))));
    return largest;
}

} // namespace

// CMYK pages of 8 and 16 bits, in strips and tiles, contiguous and in
// planes, plain and compressed with a predictor, look as convert reads
// them. libtiff's own reading takes 8 bits only.
TEST_F(TiffImageTest, CmykPagesOf8And16BitsLookAsConvertReadsThem)
{
    REQUIRE_TIFF_TOOLS();
    struct Case {
        const char* name;
        TCmykLayout layout;
    };
    const Case cases[] = {
        {"c8-strips.tif", {8, false, false, COMPRESSION_NONE}},
        {"c8-planes.tif", {8, true, false, COMPRESSION_ADOBE_DEFLATE}},
        {"c16-strips.tif", {16, false, false, COMPRESSION_NONE}},
        {"c16-strips-deflate.tif", {16, false, false, COMPRESSION_ADOBE_DEFLATE}},
        {"c16-planes.tif", {16, true, false, COMPRESSION_NONE}},
        {"c16-planes-lzw.tif", {16, true, false, COMPRESSION_LZW}},
        {"c16-tiles.tif", {16, false, true, COMPRESSION_NONE}},
        {"c16-tiled-planes.tif", {16, true, true, COMPRESSION_ADOBE_DEFLATE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = writeCmykTiff(path(c.name), c.layout);
        ASSERT_FALSE(file.isEmpty());
        TTiffImage tiff;
        ASSERT_TRUE(tiff.LoadFromFile(file)) << tiff.LastError().toStdString();
        ASSERT_EQ(tiff.PageCount(), 1);
        EXPECT_EQ(tiff.Photometric(), PHOTOMETRIC_SEPARATED);
        EXPECT_EQ(tiff.BitsPerSample(), c.layout.bits);
        QImage image;
        try {
            image = tiff.CurrentImage();
        } catch (const EInvalidGraphic& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        ASSERT_EQ(image.size(), QSize(CmykWidth, CmykHeight));
        const QByteArray pixels = imagePixels(image), oracle = convertCmykPixels(file);
        ASSERT_EQ(oracle.size(), CmykWidth * CmykHeight * 3);
        EXPECT_LE(largestDifference(pixels, oracle), 2);
        EXPECT_GE(largestDifference(pixels, QByteArray(pixels.size(), '\xFF')), 200) << "not a white page";
    }
}

// A damaged strip of a 16-bit CMYK page stays white and the rest is read;
// a page of nothing but damaged strips, and a CMYK depth that is not
// decoded, fail with a message that says why.
TEST_F(TiffImageTest, DamagedAndUndecodableCmykPagesSayWhy)
{
    REQUIRE_TIFF_TOOLS();
    const TCmykLayout deflate{16, false, false, COMPRESSION_ADOBE_DEFLATE};
    const QString whole = writeCmykTiff(path("whole.tif"), deflate);
    const QString damaged = writeCmykTiff(path("damaged.tif"), deflate);
    ASSERT_FALSE(whole.isEmpty());
    ASSERT_FALSE(damaged.isEmpty());
    ASSERT_TRUE(damageStrips(damaged, {1}));
    const QByteArray oracle = convertCmykPixels(whole);
    StderrCapture err;
    {
        TTiffImage tiff;
        ASSERT_TRUE(tiff.LoadFromFile(damaged));
        QImage image;
        ASSERT_NO_THROW(image = tiff.CurrentImage());
        const QByteArray pixels = imagePixels(image);
        // Strip 1 holds rows 5 to 9.
        EXPECT_LE(largestDifference(pixels, oracle, 0, 5), 2);
        EXPECT_LE(largestDifference(pixels, oracle, 10, CmykHeight), 2);
        EXPECT_EQ(largestDifference(pixels, QByteArray(pixels.size(), '\xFF'), 5, 10), 0) << "the damaged rows";
    }
    {
        ASSERT_TRUE(damageStrips(damaged, {0, 1, 2, 3, 4}));
        TTiffImage tiff;
        ASSERT_TRUE(tiff.LoadFromFile(damaged));
        try {
            tiff.CurrentImage();
            ADD_FAILURE() << "a page without one readable strip decoded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_NE(QString::fromUtf8(e.what()).indexOf("Decod", 0, Qt::CaseInsensitive), -1) << e.what();
        }
    }
    {
        const QString four = writeCmykTiff(path("c4.tif"), {4, false, false, COMPRESSION_NONE});
        ASSERT_FALSE(four.isEmpty());
        TTiffImage tiff;
        ASSERT_TRUE(tiff.LoadFromFile(four));
        try {
            tiff.CurrentImage();
            ADD_FAILURE() << "a 4-bit CMYK page decoded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_STREQ(e.what(), "CMYK TIFF pages of 4 bits per sample cannot be decoded");
        }
    }
    const QByteArray printed = err.Text();
    EXPECT_TRUE(printed.isEmpty()) << printed.constData();
}

// A page with alpha written as BMP, which keeps none, is written as shown on
// white: white where it is transparent, blended where it is half so.
TEST_F(TiffImageTest, APageWithAlphaIsWrittenAsBmpOnWhite)
{
    // Three bands: transparent black, black at half (unassociated alpha),
    // opaque blue.
    const QString file = path("bands.tif");
    TIFF* t = TIFFOpen(file.toLocal8Bit().constData(), "w");
    ASSERT_NE(t, nullptr);
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(48));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(16));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(4));
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
    QByteArray pixels;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 48; ++x)
            pixels.append(x < 16 ? QByteArray(4, '\0') : x < 32 ? QByteArray("\0\0\0\x80", 4) : QByteArray("\0\0\xFF\xFF", 4));
    const bool written = TIFFWriteEncodedStrip(t, 0, pixels.data(), pixels.size()) == pixels.size();
    TIFFClose(t);
    ASSERT_TRUE(written);

    TTiffImage tiff;
    ASSERT_TRUE(tiff.LoadFromFile(file));
    QBuffer bmp;
    bmp.open(QIODevice::WriteOnly);
    ASSERT_TRUE(tiff.SaveToStream(bmp));
    const QImage back = QImage::fromData(bmp.data(), "bmp");
    ASSERT_EQ(back.size(), QSize(48, 16));
    EXPECT_EQ(back.pixel(8, 8), qRgb(255, 255, 255));
    for (int c : {qRed(back.pixel(24, 8)), qGreen(back.pixel(24, 8)), qBlue(back.pixel(24, 8))})
        EXPECT_LE(std::abs(c - 127), 1);
    EXPECT_EQ(back.pixel(40, 8), qRgb(0, 0, 255));
}

TEST_F(TiffImageTest, MissingFilesStreamsAndAssign)
{
    REQUIRE_TIFF_TOOLS();
    const QString rgb = makeRose();
    const QString missing = path("no-such.tif");
    TTiffImage tiff;
    bool loaded = true;
    EXPECT_NO_THROW(loaded = tiff.LoadFromFileW(missing));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(tiff.FileName(), missing);
    EXPECT_EQ(tiff.PageCount(), 0);
    EXPECT_TRUE(tiff.CurrentImage().isNull());
    EXPECT_THROW(tiff.SetImageIndex(0), EInvalidGraphic);
    EXPECT_EQ(runProbe({"tiff", missing}).exitCode, 2);
    const QString notTiff = path("not.tif");
    ASSERT_TRUE(writeFileBytes(notTiff, "%PDF-1.4\n"));
    const ProcessResult r = runProbe({"tiff", notTiff});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("Unable to read stream")) << r.err.constData();

    // A stream load, then a copy of it and a copy of a file load.
    auto stream = std::make_shared<QBuffer>();
    stream->setData(readFileBytes(rgb));
    stream->open(QIODevice::ReadOnly);
    TTiffImage fromStream;
    ASSERT_TRUE(fromStream.LoadFromStream(stream));
    const QImage original = fromStream.CurrentImage();
    ASSERT_FALSE(original.isNull());
    TTiffImage copy;
    copy.Assign(&fromStream);
    EXPECT_FALSE(copy.GetEmpty()); // decoded at once
    EXPECT_EQ(copy.CurrentImage(), original);
    EXPECT_EQ(fromStream.CurrentImage(), original); // the source still reads
    TTiffImage fromFile;
    ASSERT_TRUE(fromFile.LoadFromFile(rgb));
    copy.Assign(&fromFile);
    EXPECT_EQ(copy.FileName(), rgb);
    EXPECT_EQ(copy.CurrentImage(), original);
    QImage drawn(35, 23, QImage::Format_ARGB32);
    {
        QPainter painter(&drawn);
        copy.Draw(painter, drawn.rect());
    }
    EXPECT_EQ(drawn, original.scaled(35, 23));
    copy.Assign(nullptr);
    EXPECT_EQ(copy.PageCount(), 0);
    EXPECT_TRUE(copy.GetEmpty());

    // The BMP written by SaveToStream holds the same picture.
    QBuffer bmp;
    bmp.open(QIODevice::WriteOnly);
    ASSERT_TRUE(fromFile.SaveToStream(bmp));
    EXPECT_TRUE(bmp.data().startsWith("BM"));
    EXPECT_EQ(QImage::fromData(bmp.data(), "bmp").convertToFormat(QImage::Format_ARGB32), original);

    // The registry gives this class for both extensions.
    for (const char* ext : {"tif", ".TIFF"}) {
        TGraphicFormat f;
        ASSERT_TRUE(GetRegisteredGraphicFormat(QString::fromLatin1(ext), f));
        EXPECT_EQ(f.Class, &TTiffImage::Class);
        EXPECT_EQ(f.Description, "Tagged Image File Format");
        EXPECT_TRUE(f.MultiPage);
    }
    std::unique_ptr<TGraphic> picture = CreateGraphicForFile(rgb);
    ASSERT_TRUE(picture);
    ASSERT_TRUE(picture->LoadFromFile(rgb));
    EXPECT_EQ(picture->CurrentImage(), original);
}

// A file of count one-pixel grey directories, written by hand (no tool
// makes tens of thousands quickly): little-endian classic TIFF, every
// directory pointing at the same pixel byte.
QByteArray manyDirectories(int count)
{
    QByteArray out("II*\0", 4);
    auto u16 = [&out](uint16_t v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto u32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.append(char((v >> (8 * i)) & 0xFF));
    };
    u32(8);
    const uint32_t pixel = 8 + uint32_t(count) * 102;
    for (int d = 0; d < count; ++d) {
        u16(8);
        const uint16_t width = uint16_t(1 + d % 7);
        const struct {
            uint16_t tag, type;
            uint32_t value;
        } entries[] = {{256, 3, width}, {257, 3, 1}, {258, 3, 8}, {259, 3, 1},
                       {262, 3, 1},     {273, 4, pixel}, {278, 3, 1}, {279, 4, width}};
        for (const auto& e : entries) {
            u16(e.tag);
            u16(e.type);
            u32(1);
            if (e.type == 3) {
                u16(uint16_t(e.value));
                u16(0);
            } else {
                u32(e.value);
            }
        }
        u32(d + 1 < count ? uint32_t(out.size() + 4) : 0);
    }
    out.append(QByteArray(8, '\x80'));
    return out;
}

TEST(TiffPageList, AtMost65535DirectoriesReadInOnePass)
{
    auto stream = std::make_shared<QBuffer>();
    stream->setData(manyDirectories(70000));
    stream->open(QIODevice::ReadOnly);
    TTiffImage tiff;
    ASSERT_TRUE(tiff.LoadFromStream(stream)) << tiff.LastError().toStdString();
    ASSERT_EQ(tiff.PageCount(), MaxTiffDirectories);
    tiff.SetImageIndex(65534);
    EXPECT_EQ(tiff.Pages().back().Directory, 65534);
    EXPECT_EQ(tiff.GetWidth(), 1 + 65534 % 7);
    const QImage last = tiff.CurrentImage();
    ASSERT_EQ(last.width(), 1 + 65534 % 7);
    EXPECT_EQ(last.pixel(0, 0), qRgb(0x80, 0x80, 0x80));
}

} // namespace

// The fax encoder: every mode read back by our decoder, by MuPDF and by
// poppler; T.6 bit for bit as libtiff's tiffcp codes it; narrow pictures,
// runs of 2560 pixels and more, either palette order, rows from the bottom,
// and the errors it raises.

#include "ImagesTestUtil.h"
#include "ccitt/CCITTFixtures.h"

#include "pdf/engine/images/CCITTCompress.h"
#include "pdf/reader/ccitt/CCITTFaxDecode.h"

#include <QBuffer>
#include <QDir>
#include <QProcess>

using namespace tessivo::test;
using namespace tessivo::test::images;
using namespace tessivo::pdf::engine;

namespace {

struct Picture {
    const char* what;
    QImage image; // Format_Mono, index 0 black
};

QImage blank(int w, int h, bool black)
{
    QImage mono(w, h, QImage::Format_Mono);
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // For an indexed format fill takes an index and not a colour, so 0 means black through the
    // table above.
    mono.fill(black ? 0 : 1);
    return mono;
}

// Rows of long runs: all white, all black, and runs that end at and around
// the 2560 make-up code.
QImage longRuns(int width)
{
    // Row 0 stays white. The numbers in the notes below are for the width of 6000 that pictures()
    // uses.
    QImage mono = blank(width, 6, false);
    for (int x = 0; x < width; ++x) {
        // One black run of 6000 = 2560 + 2560 + 832 + 48: the longest make-up code twice, a
        // shorter one, then the terminating code.
        mono.setPixel(x, 1, 0);
        // A white run of exactly 2560, which still needs a terminating code for 0, and then 3440
        // black pixels.
        mono.setPixel(x, 2, x >= 2560 ? 0 : 1);
        // 2561 white pixels, 2624 = 2560 + 64 black ones and 815 white ones.
        mono.setPixel(x, 3, (x >= 2561 && x < 2561 + 2624) ? 0 : 1);
        // Runs of exactly 64, the smallest make-up code. The row starts black, so a
        // one-dimensional row must open with a white run of 0.
        mono.setPixel(x, 4, (x / 64) % 2 == 0 ? 0 : 1);
        // A black run of 5120, twice 2560 with nothing left over, and then 880 white pixels.
        mono.setPixel(x, 5, (x < 5120) ? 0 : 1);
    }
    return mono;
}

// Each pixel differs from its left and upper neighbours, so all runs are one pixel long.
// One-dimensional codes take 6 bits for such a white run and 3 for a black one, so the data grows
// well beyond one bit per pixel.
QImage columns(int w, int h)
{
    QImage mono = blank(w, h, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x + y) % 2 == 0)
                mono.setPixel(x, y, 0);
    return mono;
}

QImage noise(int w, int h, uint32_t seed)
{
    QImage mono = blank(w, h, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Unsigned arithmetic wraps, so a seed gives the same picture on each run and
            // platform.
            seed = seed * 1664525u + 1013904223u;
            // The top four bits run from 0 to 15, so about 5 pixels in 16 turn black. The low bits
            // of such a generator would repeat after short periods.
            if ((seed >> 28) < 5)
                mono.setPixel(x, y, 0);
        }
    return mono;
}

std::vector<Picture> pictures()
{
    // Widths 1, 7, 8 and 9 put the end of a row before, on and just after a byte boundary.
    return {
        {"1 wide", pattern(1, 37)},
        {"7 wide", pattern(7, 13)},
        {"8 wide", pattern(8, 13, 2)},
        {"9 wide", pattern(9, 13, 3)},
        {"all white", blank(33, 5, false)},
        {"all black", blank(33, 5, true)},
        {"checkerboard", columns(61, 17)},
        {"noise", noise(203, 61, 7)},
        {"text-like", pattern(301, 97, 11)},
        {"runs of 2560 and more", longRuns(6000)},
    };
}

// Mode 0 is one-dimensional coding, 1 mixed and 2 T.6, matching the K values of kOf. An
// ECCITTError passes through to the caller.
QByteArray encode(const QImage& image, int mode, bool reversed = false)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    EncodeBitmapCCITT(image, &out, uint8_t(mode), reversed);
    return out.data();
}

// K and end-of-line codes of each mode as a reader is told them.
int kOf(int mode) { return mode == 0 ? 0 : mode == 1 ? 1 : -1; }

// Decoded samples (1 white) against the picture; differing pixels.
int64_t differing(const QByteArray& samples, const QImage& image)
{
    // Rows are copied one at a time and cut to rb bytes, because QImage pads scan lines to
    // multiples of four: a width of 9 has 2 bytes of pixels in a line of 4.
    const int rb = (image.width() + 7) / 8;
    QByteArray expected;
    for (int y = 0; y < image.height(); ++y)
        expected += QByteArray(reinterpret_cast<const char*>(image.constScanLine(y)), rb);
    return fax::differingSamples(samples, expected, image.width(), image.height());
}

// Pixels are compared by brightness, so format and palette order do not matter. A size mismatch,
// as with a file that failed to load, gives -1 and cannot pass for 0 differences.
int64_t differingImage(const QImage& decoded, const QImage& image)
{
    if (decoded.size() != image.size())
        return -1;
    int64_t bad = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            bad += (qGray(decoded.pixel(x, y)) >= 128) != (qGray(image.pixel(x, y)) >= 128);
    return bad;
}

// The picture with 1 for black, as libtiff's min-is-white pictures store it.
fax::Bitmap blackIsOne(const QImage& image)
{
    fax::Bitmap b;
    b.Width = image.width();
    b.Height = image.height();
    const int rb = b.rowBytes();
    for (int y = 0; y < b.Height; ++y) {
        QByteArray row(reinterpret_cast<const char*>(image.constScanLine(y)), rb);
        for (char& c : row)
            c = char(~uint8_t(c));
        b.Bits += row;
    }
    return b;
}

} // namespace

TEST(CCITTEncode, EveryModeReadsBackThroughOurDecoder)
{
    for (const Picture& p : pictures()) {
        for (int mode : {0, 1, 2}) {
            SCOPED_TRACE(std::string(p.what) + ", mode " + std::to_string(mode));
            // The decoder works in place: data goes in as fax codes and is compared below as
            // samples.
            tessivo::pdf::TBigByteArray data = encode(p.image, mode);
            ASSERT_FALSE(data.isEmpty());
            tessivo::pdf::TCCITTDecodeReport report;
            // The height is passed before the width; both are integers, so a swap would compile.
            ASSERT_TRUE(tessivo::pdf::CCITTFaxDecodeData(data, kOf(mode), mode == 1, false, mode == 2,
                                                         p.image.height(), p.image.width(), false, &report));
            EXPECT_EQ(report.DamagedRows, 0);
            EXPECT_EQ(report.Rows, p.image.height());
            EXPECT_EQ(differing(data, p.image), 0);
        }
    }
}

// The colours decide, not the indices: the lighter colour is white.
TEST(CCITTEncode, PaletteOrderAndRowOrder)
{
    const QImage picture = pattern(45, 19, 5);
    // Reversing the table and then the bits leaves the look unchanged while each index means the
    // other colour. The assertion below confirms that before the encoder is blamed.
    QImage swapped = picture;
    swapped.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    swapped.invertPixels();
    ASSERT_EQ(differingImage(swapped, picture), 0);
    // This format keeps the leftmost pixel in the lowest bit, so an encoder that copied bytes
    // without looking at the format would mirror each group of eight.
    const QImage lsb = picture.convertToFormat(QImage::Format_MonoLSB);
    for (int mode : {0, 1, 2}) {
        EXPECT_EQ(encode(swapped, mode), encode(picture, mode)) << mode;
        EXPECT_EQ(encode(lsb, mode), encode(picture, mode)) << mode;
        // The upside-down copy is coded from its last row upwards, so the two reversals have to
        // cancel out.
        EXPECT_EQ(encode(picture.mirrored(false, true), mode, true), encode(picture, mode)) << mode;
    }
}

TEST(CCITTEncode, Errors)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // Gives the text of an ECCITTError, or "" when the call returns normally; another kind of
    // exception would escape and fail the test.
    auto message = [&](const QImage& image, QIODevice* device, int mode) -> std::string {
        try {
            EncodeBitmapCCITT(image, device, uint8_t(mode), false);
        } catch (const ECCITTError& e) {
            return e.what();
        }
        return "";
    };
    // All black and still refused, so the pixel format decides and not the colours present.
    QImage grey(4, 4, QImage::Format_Grayscale8);
    grey.fill(0);
    EXPECT_EQ(message(grey, &out, 2), "Not b/w image.");
    EXPECT_EQ(message(pattern(4, 4), nullptr, 2), "Not set output stream.");
    EXPECT_EQ(message(QImage(), &out, 2), "");
    // The grey picture was offered to this same buffer, so this also shows that its refusal left
    // no bytes behind.
    EXPECT_TRUE(out.data().isEmpty()); // an empty picture writes nothing
    // A device open for reading refuses each write, and every mode reports that under a text of
    // its own.
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    EXPECT_EQ(message(pattern(40, 40), &readOnly, 0), "CCITT31D");
    EXPECT_EQ(message(pattern(40, 40), &readOnly, 1), "CCITT32D");
    EXPECT_EQ(message(pattern(40, 40), &readOnly, 2), "CCITT42D");
}

// T.6 leaves the coder no choice: the same bits as libtiff's.
TEST(CCITTEncode, GroupFourEqualsTiffcp)
{
    TESSIVO_REQUIRE_TOOL("tiffcp");
    std::vector<Picture> all = pictures();
    // This picture is an extra: without the corpus or pdftoppm the test still runs on the built
    // ones and is not skipped.
    if (!qpdfCorpusDir().isEmpty() && haveTool("pdftoppm")) {
        // A dense page of text at 600 dpi.
        const QString base = work("dense");
        const ProcessResult r =
            runProcess("pdftoppm", {"-mono", "-r", "600", "-f", "1", "-l", "1", "-singlefile",
                                    QDir(qpdfCorpusDir()).filePath("annotations-no-acroform.pdf"), base});
        fax::Bitmap page;
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        // With -singlefile the page number stays out of the name, so the output is the base plus
        // ".pbm".
        ASSERT_TRUE(fax::readPbm(base + ".pbm", page));
        {
            QImage mono(page.Width, page.Height, QImage::Format_Mono);
            mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
            for (int y = 0; y < page.Height; ++y) {
                // A PBM's 1 is black; here 1 is white.
                const char* in = page.Bits.constData() + qsizetype(y) * page.rowBytes();
                // The bitmap's rows follow one another at rowBytes, while QImage pads its own, so
                // each row is addressed separately.
                uchar* out = mono.scanLine(y);
                for (int i = 0; i < page.rowBytes(); ++i)
                    out[i] = uchar(~uint8_t(in[i]));
            }
            all.push_back({"dense page at 600 dpi", mono});
        }
    }
    for (const Picture& p : all) {
        SCOPED_TRACE(p.what);
        const QString plain = work("plain.tif"), coded = work("g4.tif");
        ASSERT_TRUE(fax::writeMinIsWhiteTiff(plain, blackIsOne(p.image)));
        QByteArray err;
        // The -r value allows more rows per strip than these pictures have, so the whole picture
        // lands in one strip that can be compared in one piece.
        ASSERT_TRUE(make("tiffcp", {"-c", "g4", "-r", "1000000", plain, coded}, &err)) << err.constData();
        fax::Strip strip;
        ASSERT_TRUE(fax::readStrip(coded, strip));
        // 4 is TIFF's number for T.6; with another coding the byte comparison would mean nothing.
        ASSERT_EQ(strip.Compression, 4);
        const QByteArray mine = encode(p.image, 2);
        EXPECT_EQ(mine.size(), strip.Data.size());
        // Comparing to a bool keeps the test framework from printing both buffers. The mismatch
        // search is bounded on both sides, so it stops at the end of the shorter one.
        EXPECT_TRUE(mine == strip.Data) << "first difference at byte "
                                        << std::mismatch(mine.begin(), mine.end(), strip.Data.begin(),
                                                         strip.Data.end()).first - mine.begin();
    }
}

// Each mode wrapped as a PDF image, decoded by MuPDF (mutool extract) and by
// poppler (pdfimages -png).
TEST(CCITTEncode, ReadersDecodeEveryMode)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    TESSIVO_REQUIRE_TOOL("pdfimages");
    struct Wrapped {
        std::string what;
        QImage image;
        // The image's object number, by which mutool names the file it extracts.
        int object;
    };
    std::vector<Wrapped> wrapped;
    tessivo::test::PdfBuilder b;
    QByteArray kids;
    // Numbers 1 and 2 are kept for the catalog and the page tree, which are written after the
    // pages are known.
    int next = 3;
    std::vector<Picture> all = pictures();
    for (const Picture& p : all) {
        for (int mode : {0, 1, 2}) {
            const QByteArray w = QByteArray::number(p.image.width()), h = QByteArray::number(p.image.height());
            // /BlackIs1 is absent, so a decoded 0 is black, which is also what 0 means in
            // DeviceGray.
            const QByteArray parms = "<</K " + QByteArray::number(kOf(mode)) + "/Columns " + w + "/Rows " + h +
                                     (mode == 1 ? "/EndOfLine true" : "") + ">>";
            // Declarators are evaluated from left to right: the first picture gets image 3,
            // content 4 and page 5, the next one image 6.
            const int image = next++, content = next++, page = next++;
            b.stream(image,
                     "/Type/XObject/Subtype/Image/Width " + w + "/Height " + h +
                         "/BitsPerComponent 1/ColorSpace/DeviceGray/Filter/CCITTFaxDecode/DecodeParms " + parms,
                     encode(p.image, mode));
            b.stream(content, "", "q " + w + " 0 0 " + h + " 0 0 cm /Im Do Q");
            b.obj(page, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 " + w + ' ' + h + "]/Resources<</XObject<</Im " +
                            QByteArray::number(image) + " 0 R>>>>/Contents " + QByteArray::number(content) + " 0 R>>");
            kids += QByteArray::number(page) + " 0 R ";
            wrapped.push_back({std::string(p.what) + ", mode " + std::to_string(mode), p.image, image});
        }
    }
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(int(wrapped.size())) + ">>");
    b.classic(b.allInUse(next), "/Size " + QByteArray::number(next) + "/Root 1 0 R");
    const QString pdf = work("modes.pdf");
    ASSERT_TRUE(writeFileBytes(pdf, b.bytes()));

    const QString mu = work("mu"), pop = work("pop");
    QDir().mkpath(mu);
    QDir().mkpath(pop);
    // mutool extract writes into the current folder: run it there.
    QProcess extract;
    extract.setWorkingDirectory(mu);
    extract.start("mutool", {"extract", pdf});
    ASSERT_TRUE(extract.waitForFinished(120000));
    ASSERT_EQ(extract.exitCode(), 0) << extract.readAllStandardError().constData();
    const ProcessResult p = runProcess("pdfimages", {"-png", pdf, pop + "/img"});
    ASSERT_EQ(p.exitCode, 0) << p.err.constData();
    for (size_t i = 0; i < wrapped.size(); ++i) {
        SCOPED_TRACE(wrapped[i].what);
        // mutool pads the object number to four digits, so the first file is image-0003.png.
        // pdfimages counts the images from 0 in page order, and with one image per page that count
        // equals i.
        const QImage fromMu(mu + QString("/image-%1.png").arg(wrapped[i].object, 4, 10, QChar('0')));
        const QImage fromPoppler(pop + QString("/img-%1.png").arg(int(i), 3, 10, QChar('0')));
        EXPECT_EQ(differingImage(fromMu, wrapped[i].image), 0) << "MuPDF";
        EXPECT_EQ(differingImage(fromPoppler, wrapped[i].image), 0) << "poppler";
    }
}

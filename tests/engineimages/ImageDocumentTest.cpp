// Image documents (which document a file name makes, frames, shell streams)
// and the image objects their frames become, read back from the writer's
// output: the CCITT data through our decoder, masks, palettes, failures that
// write nothing, and the marker walk of JPEG files.

#include "ImagesTestUtil.h"
#include "pdfreader/PdfBuilder.h"

#include "imaging/pictures/PDFImage.h"
#include "imaging/pictures/WICImage.h"
#include "imaging/tiff/TiffImage.h"
#include "pdf/engine/images/ImageXObject.h"
#include "pdf/engine/mobi/PalmDocImages.h"
#include "pdf/reader/ccitt/CCITTFaxDecode.h"
#include "platform/shell/ShellData.h"

#include <QBuffer>
#include <QImageWriter>
#include <QRegularExpression>
#include <zlib.h>

using namespace tessivo::test;
using namespace tessivo::test::images;
using namespace tessivo::pdf::engine;
using tessivo::imaging::TGraphic;

namespace {

// QImageWriter takes the format from the name's extension. The path is returned even when writing
// fails, with the failure already recorded.
QString savedPicture(const QString& name, const QImage& image)
{
    const QString path = work(name);
    QImageWriter writer(path);
    EXPECT_TRUE(writer.write(image)) << name.toStdString() << ": " << writer.errorString().toStdString();
    return path;
}

// Two blank pages, the count that the table of document kinds expects.
QString pdfFile(const QString& name)
{
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>");
    b.obj(4, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>");
    b.classic(b.allInUse(5), "/Size 5/Root 1 0 R");
    const QString path = work(name);
    EXPECT_TRUE(writeFileBytes(path, b.bytes()));
    return path;
}

QByteArray inflated(const QByteArray& in)
{
    // The unpacked size is not known beforehand, so this is a first guess: 100 bytes get room for
    // 3024, and if that is too little for 12096, and so on.
    QByteArray out(qsizetype(in.size()) * 20 + 1024, '\0');
    for (;;) {
        // uncompress reads len as the room available and overwrites it with the length produced,
        // so it has to be set again on each attempt.
        uLongf len = uLongf(out.size());
        const int r = uncompress(reinterpret_cast<Bytef*>(out.data()), &len,
                                 reinterpret_cast<const Bytef*>(in.constData()), uLong(in.size()));
        if (r == Z_BUF_ERROR) {
            out.resize(out.size() * 4);
            continue;
        }
        // Broken data gives an empty array, which the callers' size checks then catch.
        if (r != Z_OK)
            return {};
        out.resize(qsizetype(len));
        return out;
    }
}

// Dictionary leaves out the outer "<<" and ">>", so a test can ask what it ends with. Data holds
// the stream as written, with its filters still applied.
struct Written {
    int32_t Number = 0;
    QByteArray Dictionary;
    QByteArray Data;
};

// The objects a writer put into the output, in order.
std::vector<Written> objectsOf(const QByteArray& output)
{
    std::vector<Written> all;
    // Relies on the writer's exact layout, with a line break between "obj" and the dictionary.
    static const QRegularExpression head(R"((\d+) 0 obj\n<<)");
    qsizetype at = 0;
    for (;;) {
        // Latin-1 turns each byte into one character, so positions in the match are also byte
        // positions in output. UTF-8 would shift them after the first binary stream.
        const auto m = head.match(QString::fromLatin1(output), at);
        if (!m.hasMatch())
            break;
        Written w;
        w.Number = m.captured(1).toInt();
        const qsizetype start = m.capturedEnd();
        // Searching for ">>stream" and its line break passes over the ends of inner dictionaries
        // such as /DecodeParms. The pattern is 9 bytes long, hence the 9 below.
        const qsizetype stream = output.indexOf(">>stream\n", start);
        const qsizetype end = output.indexOf("\nendstream\nendobj", stream);
        // An object without a complete stream ends the list, so it shows up as a missing entry in
        // the tests' counts.
        if (stream < 0 || end < 0)
            break;
        w.Dictionary = output.mid(start, stream - start);
        w.Data = output.mid(stream + 9, end - stream - 9);
        all.push_back(w);
        // The search goes on behind the data, so compressed bytes that happen to look like an
        // object header are not matched.
        at = end;
    }
    return all;
}

struct Result {
    bool Ok = false;
    int32_t Number = 0; // the number after the call
    int32_t Width = 0, Height = 0;
    QByteArray Output;
    std::vector<Written> Objects;
    // Number of cross-reference items the call added; the tests expect one for each object
    // written.
    int Entries = 0;
};

Result writeFrame(TCustomDocument* document, int32_t frame, int32_t first = 10)
{
    Result r;
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // Text ahead of the first object makes a refused call easy to see: the output is then this
    // line and nothing else.
    out.write("%PDF-1.7\n");
    TPDFXrefObj xref;
    r.Number = first;
    // r.Number goes in as the first free object number and comes back as the next one, so one
    // object turns 10 into 11. Height is passed before width here.
    r.Ok = WriteImageXObject(document, r.Number, &xref, &out, nullptr, frame, r.Height, r.Width);
    r.Output = out.data();
    r.Objects = objectsOf(r.Output);
    r.Entries = int(xref.Items.size());
    return r;
}

Result writeFile(const QString& path, int32_t frame = 0)
{
    TImageDocument document;
    EXPECT_TRUE(document.Open(path, nullptr)) << path.toStdString();
    return writeFrame(&document, frame);
}

// The image the CCITT data of a written object decodes to, black where 0.
QImage decodedCCITT(const Written& w, int width, int height)
{
    // The fax data lies inside a Flate layer, so it is inflated first and then decoded in place.
    tessivo::pdf::TBigByteArray data = inflated(w.Data);
    EXPECT_TRUE(tessivo::pdf::CCITTFaxDecodeData(data, -1, false, false, true, height, width, false));
    QImage image(width, height, QImage::Format_Mono);
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    const int rowBytes = (width + 7) / 8;
    // Too few rows give a null image, which differingPixels reports as -1 because the sizes
    // differ.
    if (data.size() < qsizetype(rowBytes) * height)
        return {};
    // Rows are copied one by one because the strides differ: at a width of 77 the samples take 10
    // bytes per row and the QImage 12.
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), data.constData() + qsizetype(y) * rowBytes, size_t(rowBytes));
    return image;
}

// Compares by brightness, so images of different formats can be matched; -1 stands for different
// sizes.
int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += (qGray(a.pixel(x, y)) >= 128) != (qGray(b.pixel(x, y)) >= 128);
    return n;
}

} // namespace

TEST(ImageDocument, DocumentForEachKindOfName)
{
    const QString gif = work("three.gif");
    QByteArray err;
    // Without convert, or when it fails, the GIF case is left out and the others still run.
    const bool haveGif = haveTool("convert") &&
                         make("convert", {"-size", "8x6", "xc:red", "-size", "8x6", "xc:green", "-size", "8x6",
                                          "xc:blue", gif},
                              &err);
    const QString png = savedPicture("one.png", [] {
        QImage i(5, 4, QImage::Format_RGB32);
        i.fill(Qt::red);
        return i;
    }());
    // The ending in capitals must lead to a PDF document just the same.
    const QString report = pdfFile("report.PDF");
    const QString notes = work("notes.txt");
    writeFileBytes(notes, "plain text");
    Record0 r;
    // Pictures start at record 1, directly behind the header record.
    r.FirstImage = 1;
    QBuffer pngBytes;
    pngBytes.open(QIODevice::WriteOnly);
    QImage small(3, 2, QImage::Format_RGB32);
    small.fill(Qt::blue);
    small.save(&pngBytes, "png");
    const QString mobi = work("book.mobi");
    // The record between the two pictures is no picture and must not be counted, so the book has 2
    // pages and not 3.
    writeFileBytes(mobi, palmDatabase({record0(r), pngBytes.data(), "FLIS", pngBytes.data()}));

    struct Case {
        QString file;
        const char* kind; // "pdf", "image" or "none"
        int pages;
        const tessivo::imaging::TGraphicClass* cls;
    };
    // An empty name is no error: it gives an image document with one page and no graphic class. A
    // missing file and a text file give no document.
    std::vector<Case> cases = {
        {report, "pdf", 2, nullptr},
        {notes, "none", 0, nullptr},
        {work("missing.png"), "none", 0, nullptr},
        {"", "image", 1, nullptr},
        {png, "image", 1, &tessivo::imaging::TWICImage::Class},
        {mobi, "image", 2, &TPalmDocImages::Class},
    };
    if (haveGif)
        cases.push_back({gif, "image", 3, &tessivo::imaging::TWICImage::Class});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        TDocOpenParams params;
        params.NoPrompt = 1;
        std::unique_ptr<TCustomDocument> document = CreateDocumentForFile(c.file, params);
        if (QByteArray(c.kind) == "none") {
            EXPECT_EQ(document, nullptr);
            continue;
        }
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(document->GetPageCount(), c.pages);
        // Checked in both directions: the PDF must not turn out to be an image document either.
        auto* images = dynamic_cast<TImageDocument*>(document.get());
        EXPECT_EQ(images != nullptr, QByteArray(c.kind) == "image");
        if (images) {
            EXPECT_EQ(images->GraphicClass(), c.cls);
        }
    }
    // Skipping comes last so that the other cases have already been checked; a failure among them
    // still counts.
    if (!haveGif)
        GTEST_SKIP() << "ImageMagick's convert is not installed: the GIF case was left out";
}

TEST(ImageDocument, FramesOutsideTheDocumentAreRefused)
{
    const QString png = savedPicture("frame.png", QImage(4, 4, QImage::Format_RGB32));
    TImageDocument document;
    ASSERT_TRUE(document.Open(png, nullptr));
    ASSERT_EQ(document.GetPageCount(), 1);
    EXPECT_TRUE(document.SetFrameIndex(0));
    EXPECT_FALSE(document.SetFrameIndex(1));
    EXPECT_FALSE(document.SetFrameIndex(-1));
    // The two refused calls must leave the current frame where it was.
    EXPECT_EQ(document.FrameIndex, 0);
    ASSERT_NE(document.GetFrameGraphic(), nullptr);

    // Nothing is written for a frame outside, for a document without a
    // picture, or for one that is no image document.
    const Result outside = writeFrame(&document, 1);
    EXPECT_FALSE(outside.Ok);
    // The header that writeFrame puts in first is all there is, and the object number is still the
    // first free one.
    EXPECT_EQ(outside.Output, "%PDF-1.7\n");
    EXPECT_EQ(outside.Number, 10);
    TImageDocument empty;
    // Opening the empty name succeeds and reports one page, so a page count alone does not promise
    // a graphic.
    ASSERT_TRUE(empty.Open("", nullptr));
    EXPECT_EQ(empty.GetPageCount(), 1);
    EXPECT_EQ(empty.GetFrameGraphic(), nullptr);
    EXPECT_FALSE(writeFrame(&empty, 0).Ok);
    TPDFDocument pdf;
    ASSERT_TRUE(pdf.OpenFile(pdfFile("two.pdf"), TDocOpenParams{}, nullptr));
    const Result notImages = writeFrame(&pdf, 0);
    EXPECT_FALSE(notImages.Ok);
    // Refusal also leaves the cross-reference table untouched, which would otherwise point at an
    // object that does not exist.
    EXPECT_EQ(notImages.Entries, 0);
    EXPECT_FALSE(writeFrame(nullptr, 0).Ok);
}

// A shell stream's name picks the class; books are refused, they read
// their pictures later from their source.
TEST(ImageDocument, PicturesFromShellStreams)
{
    QImage colours(6, 5, QImage::Format_RGB32);
    colours.fill(qRgb(10, 200, 30));
    const QString png = savedPicture("stream.png", colours);
    const QString tif = savedPicture("stream.tif", colours);
    const QString noName = work("picture-without-extension");
    // The same PNG bytes under a name without an extension; the table expects the same class as
    // for the .png name.
    QFile::copy(png, noName);
    Record0 r;
    r.FirstImage = 1;
    const QString mobi = work("stream.mobi");
    // The book holds a proper picture, so its refusal below is due to its kind and not to a lack
    // of pictures.
    writeFileBytes(mobi, palmDatabase({record0(r), readFileBytes(png)}));

    struct Case {
        QString path;
        const tessivo::imaging::TGraphicClass* cls; // null: refused
    };
    const std::vector<Case> cases = {
        {png, &tessivo::imaging::TWICImage::Class},
        {tif, &tessivo::imaging::TTiffImage::Class},
        {noName, &tessivo::imaging::TWICImage::Class},
        {mobi, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        IStream* stream = nullptr;
        ASSERT_EQ(tessivo::platform::shell::createFileStream(c.path, STGM_READ, &stream), S_OK);
        std::unique_ptr<TGraphic> picture;
        const bool ok = CreateGraphicFromIStream(stream, picture);
        stream->Release(); // the picture keeps its own reference
        ASSERT_EQ(ok, c.cls != nullptr);
        if (!ok) {
            EXPECT_EQ(picture, nullptr);
            continue;
        }
        EXPECT_EQ(&picture->GraphicClass(), c.cls);
        const QImage image = picture->CurrentImage();
        ASSERT_EQ(image.size(), QSize(6, 5));
        // The size could come from a header alone; the colour shows that the pixels were read,
        // after the caller's reference to the stream was released.
        EXPECT_EQ(QColor(image.pixel(3, 3)), QColor(10, 200, 30));
    }
    std::unique_ptr<TGraphic> none;
    EXPECT_FALSE(CreateGraphicFromIStream(nullptr, none));
    EXPECT_FALSE(CreateGraphicFromFile(work("nothing.png"), none));
}

// Black and white in either palette order, bottom-up and top-down: CCITT
// data that our decoder turns back into the picture, the same bytes each
// time.
TEST(ImageXObject, BlackAndWhiteBitmapsBecomeCCITT)
{
    // 77 pixels leave 5 used bits in the last byte of a row, so a mistake with padding would show.
    const QImage picture = pattern(77, 41);
    const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
    struct Case {
        const char* what;
        QRgb c0, c1;
        bool topDown;
    };
    const std::vector<Case> cases = {
        {"black first", black, white, false},
        {"white first", white, black, false},
        {"top-down", black, white, true},
        {"top-down, white first", white, black, true},
    };
    QByteArray first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case name becomes a file name: "top-down, white first" gives
        // bw-top-down-white-first.bmp.
        const QString path = work(QString("bw-%1.bmp").arg(QString(c.what).replace(' ', '-').remove(',')));
        ASSERT_TRUE(writeFileBytes(path, bmp1(picture, c.c0, c.c1, c.topDown)));
        TImageDocument document;
        ASSERT_TRUE(document.Open(path, nullptr));
        const Result r = writeFrame(&document, 0);
        ASSERT_TRUE(r.Ok);
        ASSERT_EQ(r.Objects.size(), 1u);
        EXPECT_EQ(r.Number, 11);
        EXPECT_EQ(r.Entries, 1);
        EXPECT_EQ(QSize(r.Width, r.Height), QSize(77, 41));
        const QByteArray& d = r.Objects[0].Dictionary;
        // Filters are listed in decoding order, Flate first and fax second, and null holds Flate's
        // place among the parameters. K -1 tells the reader to expect T.6.
        EXPECT_TRUE(d.contains("/Filter[/FlateDecode/CCITTFaxDecode]/DecodeParms[null <</K -1/Columns 77/Rows 41>>]"))
            << d.constData();
        EXPECT_TRUE(d.contains("/BitsPerComponent 1/ColorSpace/DeviceGray/Width 77/Height 41")) << d.constData();
        // Without this key a decoded 0 is black, which is how decodedCCITT builds its image.
        EXPECT_FALSE(d.contains("/BlackIs1"));
        EXPECT_EQ(differingPixels(decodedCCITT(r.Objects[0], 77, 41), picture), 0);
        // The same document written again gives the same object.
        EXPECT_EQ(writeFrame(&document, 0).Output, r.Output);
        // The first case's data is the reference for the rest: neither the palette order nor the
        // row order of the file may show in the output.
        if (first.isEmpty())
            first = r.Objects[0].Data;
        EXPECT_EQ(r.Objects[0].Data, first);
    }
}

// Two colours other than black and white stay a 1-bit palette, in
// whichever order the reader hands them out.
TEST(ImageXObject, OtherTwoColourPicturesKeepTheirPalette)
{
    const QImage picture = pattern(20, 9);
    // Both colours are free of bytes that a PDF literal string must escape, so the two entries
    // take exactly 6 bytes between the parentheses.
    const QRgb dark = qRgb(200, 0, 0), light = qRgb(255, 255, 0);
    const QString path = work("two-colours.bmp");
    ASSERT_TRUE(writeFileBytes(path, bmp1(picture, dark, light, false)));
    const Result r = writeFile(path);
    ASSERT_TRUE(r.Ok);
    ASSERT_EQ(r.Objects.size(), 1u);
    const QByteArray& d = r.Objects[0].Dictionary;
    const QByteArray space = "/Filter/FlateDecode/BitsPerComponent 1/ColorSpace[/Indexed/DeviceRGB 1 (";
    const qsizetype at = d.indexOf(space);
    ASSERT_GE(at, 0) << d.constData();
    ASSERT_EQ(d.mid(at + space.size() + 6, 2), ")]");
    const QByteArray palette = d.mid(at + space.size(), 6);
    auto entry = [&palette](int i) {
        return qRgb(uint8_t(palette[3 * i]), uint8_t(palette[3 * i + 1]), uint8_t(palette[3 * i + 2]));
    };
    // Either order is accepted here, so the pixel loop below compares colours looked up through
    // the palette and not raw bits.
    ASSERT_TRUE((entry(0) == dark && entry(1) == light) || (entry(0) == light && entry(1) == dark));
    const QByteArray samples = inflated(r.Objects[0].Data);
    // 20 pixels at one bit fill 3 bytes per row, with the last 4 bits unused, for 9 rows.
    ASSERT_EQ(samples.size(), 3 * 9);
    int wrong = 0;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 20; ++x) {
            // The leftmost pixel is the highest bit: x = 9 lies in byte 1 and is shifted down by
            // 6.
            const int bit = (uint8_t(samples[y * 3 + x / 8]) >> (7 - x % 8)) & 1;
            wrong += entry(bit) != (qGray(picture.pixel(x, y)) < 128 ? dark : light);
        }
    EXPECT_EQ(wrong, 0);
}

// A picture with alpha: the soft mask first, then the image naming it.
TEST(ImageXObject, AlphaBecomesASoftMaskWrittenFirst)
{
    QImage rgba(7, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            rgba.setPixel(x, y, qRgba(30 * x, 80 * y, 200, x * 40));
    const Result r = writeFile(savedPicture("alpha.png", rgba));
    ASSERT_TRUE(r.Ok);
    ASSERT_EQ(r.Objects.size(), 2u);
    // Two objects move the next free number from 10 to 12. The mask has to take the lower number
    // because the image refers to it.
    EXPECT_EQ(r.Number, 12);
    EXPECT_EQ(r.Entries, 2);
    EXPECT_EQ(r.Objects[0].Number, 10);
    EXPECT_EQ(r.Objects[1].Number, 11);
    EXPECT_TRUE(r.Objects[0].Dictionary.contains("/ColorSpace/DeviceGray/Width 7/Height 3"));
    EXPECT_TRUE(r.Objects[1].Dictionary.contains("/ColorSpace/DeviceRGB/Width 7/Height 3/SMask 10 0 R"));
    const QByteArray alpha = inflated(r.Objects[0].Data), rgb = inflated(r.Objects[1].Data);
    // One alpha byte for each of the 21 pixels, and three colour bytes for each in the image.
    ASSERT_EQ(alpha.size(), 21);
    ASSERT_EQ(rgb.size(), 63);
    for (int x = 0; x < 7; ++x) {
        // Index 7 + x is row 1, as each row has 7 pixels.
        EXPECT_EQ(uint8_t(alpha[7 + x]), x * 40);
        // Un-premultiplied: the colour is the one stored, whatever its alpha.
        EXPECT_EQ(uint8_t(rgb[3 * (7 + x)]), 30 * x) << x;
        // Row 1 was set to green 80. At x = 0 the pixel is fully transparent and its green must
        // still be there.
        EXPECT_EQ(uint8_t(rgb[3 * (7 + x) + 1]), 80);
    }

    // All opaque: no mask at all.
    rgba.fill(qRgba(1, 2, 3, 255));
    const Result opaque = writeFile(savedPicture("opaque-alpha.png", rgba));
    ASSERT_TRUE(opaque.Ok);
    ASSERT_EQ(opaque.Objects.size(), 1u);
    // "Mask" is also part of "SMask", so this rules out both kinds.
    EXPECT_FALSE(opaque.Objects[0].Dictionary.contains("Mask"));
}

// Palettes: one fully transparent entry among opaque ones is a colour-key
// mask; several, or partial alpha, a soft mask.
TEST(ImageXObject, PaletteTransparency)
{
    struct Case {
        const char* what;
        QList<QRgb> table;
        const char* mask; // expected text, "" none, "SMask" for a soft mask
    };
    // "/Mask[1 1]" is a range from index 1 to index 1. Two transparent entries are expected to
    // give a soft mask even though they are neighbours.
    const std::vector<Case> cases = {
        {"opaque", {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)}, ""},
        {"one transparent", {qRgb(255, 0, 0), qRgba(0, 0, 0, 0), qRgb(0, 0, 255)}, "/Mask[1 1]"},
        {"two transparent", {qRgba(9, 9, 9, 0), qRgba(0, 0, 0, 0), qRgb(0, 0, 255)}, "SMask"},
        {"partial", {qRgb(255, 0, 0), qRgba(0, 0, 200, 128), qRgb(0, 0, 255)}, "SMask"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QImage indexed(6, 2, QImage::Format_Indexed8);
        indexed.setColorTable(c.table);
        for (int x = 0; x < 6; ++x) {
            // Row 0 uses the entries 0 1 2 0 1 2 and row 1 just the last one, so each entry of the
            // table occurs in the picture.
            indexed.setPixel(x, 0, uint(x % 3));
            indexed.setPixel(x, 1, 2);
        }
        const Result r = writeFile(savedPicture(QString("palette-%1.png").arg(QString(c.what).replace(' ', '-')),
                                                indexed));
        ASSERT_TRUE(r.Ok);
        // The image is the last object, since a soft mask is written ahead of it.
        const QByteArray& image = r.Objects.back().Dictionary;
        EXPECT_TRUE(image.contains("/BitsPerComponent 8/ColorSpace[/Indexed/DeviceRGB ")) << image.constData();
        const QByteArray mask = c.mask;
        if (mask.isEmpty()) {
            EXPECT_EQ(r.Objects.size(), 1u);
            EXPECT_FALSE(image.contains("Mask"));
        } else if (mask == "SMask") {
            ASSERT_EQ(r.Objects.size(), 2u);
            EXPECT_TRUE(image.contains("/SMask 10 0 R"));
            const QByteArray alpha = inflated(r.Objects[0].Data);
            // One alpha byte per pixel, 6 by 2; the first row then has to repeat the alpha values
            // of the table.
            ASSERT_EQ(alpha.size(), 12);
            for (int x = 0; x < 6; ++x)
                EXPECT_EQ(uint8_t(alpha[x]), qAlpha(c.table[x % 3]));
        } else {
            EXPECT_EQ(r.Objects.size(), 1u);
            // Works because objectsOf cuts off the closing ">>"; the mask is expected as the last
            // key.
            EXPECT_TRUE(image.endsWith(mask)) << image.constData();
        }
    }
}

// Grey pictures of 8 and 16 bits become 8-bit DeviceGray.
TEST(ImageXObject, GreyPictures)
{
    QImage grey16(4, 2, QImage::Format_Grayscale16);
    for (int x = 0; x < 4; ++x) {
        // 21845 is 0x5555, a third of 65535, so the samples are 0x0000, 0x5555, 0xAAAA and 0xFFFF.
        // Both bytes of each are equal, so dropping the low byte and scaling with rounding give
        // the same 8-bit value.
        reinterpret_cast<quint16*>(grey16.scanLine(0))[x] = quint16(x * 21845);
        reinterpret_cast<quint16*>(grey16.scanLine(1))[x] = quint16(65535 - x * 21845);
    }
    const Result r = writeFile(savedPicture("grey16.png", grey16));
    ASSERT_TRUE(r.Ok);
    ASSERT_EQ(r.Objects.size(), 1u);
    EXPECT_TRUE(r.Objects[0].Dictionary.contains("/Filter/FlateDecode/BitsPerComponent 8/ColorSpace/DeviceGray"));
    EXPECT_EQ(inflated(r.Objects[0].Data), QByteArray::fromHex("0055aaffffaa5500"));
}

TEST(ImageXObject, JpegFilesPassThroughByteForByte)
{
    QImage colours(16, 8, QImage::Format_RGB32);
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 8; ++y)
            colours.setPixel(x, y, qRgb(x * 16, y * 30, 100));
    const QString rgb = savedPicture("colours.jpg", colours);
    // Stored with a single component, which has to show as /DeviceGray.
    const QString grey = savedPicture("grey.jpg", colours.convertToFormat(QImage::Format_Grayscale8));
    const std::vector<std::pair<QString, QByteArray>> files = {{rgb, "/DeviceRGB"}, {grey, "/DeviceGray"}};
    for (const auto& [path, space] : files) {
        SCOPED_TRACE(path.toStdString());
        const Result r = writeFile(path);
        ASSERT_TRUE(r.Ok);
        ASSERT_EQ(r.Objects.size(), 1u);
        EXPECT_TRUE(r.Objects[0].Dictionary.contains("/Filter/DCTDecode/BitsPerComponent 8/ColorSpace" + space +
                                                     "/Width 16/Height 8"));
        // The stream must be the entire file, headers included. JPEG loses detail, so decoding and
        // coding again would not give these bytes back.
        EXPECT_EQ(r.Objects[0].Data, readFileBytes(path));
    }
    // In a book the record is the file.
    Record0 book;
    book.FirstImage = 1;
    const QString mobi = work("jpeg.mobi");
    writeFileBytes(mobi, palmDatabase({record0(book), readFileBytes(rgb)}));
    const Result fromBook = writeFile(mobi);
    ASSERT_TRUE(fromBook.Ok);
    EXPECT_EQ(fromBook.Objects[0].Data, readFileBytes(rgb));
}

// What the marker walk finds and where it stops.
TEST(ImageXObject, JpegMarkerWalk)
{
    // The length covers its own two bytes and the body, but not the marker.
    auto segment = [](uint8_t marker, const QByteArray& body) {
        return QByteArray(1, '\xFF') + char(marker) + be16(uint32_t(body.size() + 2)) + body;
    };
    // The height, 30, stands before the width, 40, as a JPEG frame header orders them; the checks
    // at the end would notice a reader that swaps them.
    auto sof = [&](uint8_t marker, int precision, int components) {
        return segment(marker, QByteArray(1, char(precision)) + be16(30) + be16(40) + char(components) +
                                   QByteArray(3 * components, '\x11'));
    };
    const QByteArray soi("\xFF\xD8", 2);
    const QByteArray app0 = segment(0xE0, "JFIF" + QByteArray(10, '\0'));
    const QByteArray adobe = segment(0xEE, "Adobe" + QByteArray(7, '\x01'));
    struct Case {
        const char* what;
        QByteArray data;
        bool ok;
        int bits;
        uint8_t marker;
        bool adobe;
    };
    // The expected bits are 8 per component, also for the 12-bit frame, which gives 24 for three
    // components. In the fill-byte case mid(1) drops the frame's own 0xFF because the two before
    // it already supply one. The end marker has to stop the walk although a good frame follows it.
    const std::vector<Case> cases = {
        {"baseline", soi + app0 + sof(0xC0, 8, 3), true, 24, 0xC0, false},
        {"progressive grey", soi + sof(0xC2, 8, 1), true, 8, 0xC2, false},
        {"Adobe CMYK", soi + adobe + sof(0xC1, 8, 4), true, 32, 0xC1, true},
        {"12-bit", soi + sof(0xC1, 12, 3), true, 24, 0xC1, false},
        {"lossless", soi + sof(0xC3, 8, 3), true, 24, 0xC3, false},
        {"fill bytes and a restart marker", soi + "\xFF\xFF\xFF\xD0" + app0 + "\xFF\xFF" + sof(0xC0, 8, 1).mid(1), true,
         8, 0xC0, false},
        {"no start", app0 + sof(0xC0, 8, 3), false, 0, 0, false},
        {"too short", QByteArray("\xFF", 1), false, 0, 0, false},
        {"length below 2", soi + QByteArray("\xFF\xE0\x00\x01", 4) + sof(0xC0, 8, 3), false, 0, 0, false},
        {"length past the end", soi + QByteArray("\xFF\xE1\x7F\x00xyz", 7), false, 0, 0, false},
        {"garbage where a marker stands", soi + "xy" + sof(0xC0, 8, 3), false, 0, 0, false},
        {"end before a frame", soi + app0 + QByteArray("\xFF\xD9", 2) + sof(0xC0, 8, 3), false, 0, 0, false},
        {"no frame", soi + app0, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QBuffer buffer;
        buffer.setData(c.data);
        buffer.open(QIODevice::ReadOnly);
        TJpegFrameInfo info;
        ASSERT_EQ(ReadJpegFrameInfo(buffer, info), c.ok);
        // The first call has moved the read position, and the second needs the data from its
        // start.
        buffer.seek(0);
        int32_t bits = -1;
        EXPECT_EQ(GetJpegBitsPerPixel(buffer, bits), c.ok);
        // After a refusal the output values are not looked at, so these cases promise nothing
        // about them.
        if (!c.ok)
            continue;
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(info.Marker, c.marker);
        EXPECT_EQ(info.Adobe, c.adobe);
        EXPECT_EQ(info.Width, 40);
        EXPECT_EQ(info.Height, 30);
    }
}

TEST(ImageXObject, PaletteBytes)
{
    // Three bytes per entry with alpha dropped: the second entry is fully transparent and still
    // gives fa fb fc.
    EXPECT_EQ(GetPaletteRGB({qRgb(1, 2, 3), qRgba(250, 251, 252, 0)}), QByteArray::fromHex("010203fafbfc"));
    EXPECT_TRUE(GetPaletteRGB({}).isEmpty());
}

// A PDF opened as a picture: its page rendered at its size in points, the
// colour of its bottom-left pixel the colour key.
TEST(ImageXObject, PdfPageWithItsCornerColourAsKey)
{
    PdfBuilder b;
    b.obj(1, "<</Type/Catalog/Pages 2 0 R>>");
    b.obj(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
    b.obj(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 60 40]/Contents 4 0 R>>");
    // The first square covers x 20 to 40 and y 10 to 30 measured from the bottom; the black one
    // fills the bottom-left corner, whose colour becomes the key.
    b.stream(4, "", "0.2 0.4 1 rg 20 10 20 20 re f 0 g 0 0 5 5 re f");
    b.classic(b.allInUse(5), "/Size 5/Root 1 0 R");
    const QString path = work("page.pdf");
    ASSERT_TRUE(writeFileBytes(path, b.bytes()));
    TImageDocument document;
    ASSERT_TRUE(document.Open(path, nullptr));
    ASSERT_EQ(document.GraphicClass(), &tessivo::imaging::TPDFImage::Class);
    QImage probe;
    // A trial rendering at 72 dpi, one pixel per point. If it fails, the test is skipped, because
    // there would be no pixels to judge.
    if (!static_cast<tessivo::imaging::TPDFImage*>(document.Graphic.get())->RenderCurrentPage(probe, 72))
        GTEST_SKIP() << "the PDF engine library is not available here";
    const Result r = writeFrame(&document, 0);
    ASSERT_TRUE(r.Ok);
    ASSERT_EQ(r.Objects.size(), 1u);
    EXPECT_EQ(QSize(r.Width, r.Height), QSize(60, 40));
    // A lowest and highest value for each of the three components, all 0, which is the black of
    // the corner.
    EXPECT_TRUE(r.Objects[0].Dictionary.endsWith("/ColorSpace/DeviceRGB/Width 60/Height 40/Mask[0 0 0 0 0 0]"))
        << r.Objects[0].Dictionary.constData();
    const QByteArray rgb = inflated(r.Objects[0].Data);
    ASSERT_EQ(rgb.size(), 60 * 40 * 3);
    auto at = [&rgb](int x, int y) {
        const qsizetype i = (qsizetype(y) * 60 + x) * 3;
        return qRgb(uint8_t(rgb[i]), uint8_t(rgb[i + 1]), uint8_t(rgb[i + 2]));
    };
    // The components 0.2, 0.4 and 1 times 255 give 51, 102 and 255.
    EXPECT_EQ(at(30, 20), qRgb(51, 102, 255)); // the square, rows top-down
    // Row 38 from the top lies between 1 and 2 points above the bottom edge, inside the 5-point
    // square.
    EXPECT_EQ(at(1, 38), qRgb(0, 0, 0));       // the black corner
    EXPECT_EQ(at(55, 5), qRgb(255, 255, 255));
}

// Four components pass through as CMYK only when the JP2 header's colour
// box says CMYK; otherwise they are decoded.
TEST(ImageXObject, JpegTwoThousandCMYKOnlyWhenTheHeaderSaysSo)
{
    TESSIVO_REQUIRE_TOOL("opj_compress");
    QByteArray raw;
    // 64 by 64 pixels with four 8-bit samples each, 16384 bytes, as the -F argument below
    // describes them.
    for (int i = 0; i < 64 * 64 * 4; ++i)
        raw += char((i * 7) % 256);
    const QString samples = work("four.raw"), srgb = work("four-srgb.jp2"), cmyk = work("four-cmyk.jp2");
    ASSERT_TRUE(writeFileBytes(samples, raw));
    ASSERT_TRUE(make("opj_compress", {"-i", samples, "-o", srgb, "-F", "64,64,4,8,u"}));
    QByteArray jp2 = readFileBytes(srgb);
    const qsizetype colr = jp2.indexOf("colr");
    ASSERT_GT(colr, 0);
    ASSERT_EQ(jp2.mid(colr + 4, 7), QByteArray::fromHex("01000000000010")); // enumerated, sRGB
    // The colour space number starts 7 bytes after the "colr" text begins: 4 for the type and 3
    // for single-byte fields. 12 means CMYK. The replacement is also 4 bytes long, so the box
    // lengths stay right.
    jp2.replace(colr + 7, 4, be32(12));
    ASSERT_TRUE(writeFileBytes(cmyk, jp2));

    const Result asCmyk = writeFile(cmyk);
    ASSERT_TRUE(asCmyk.Ok);
    ASSERT_EQ(asCmyk.Objects.size(), 1u);
    EXPECT_TRUE(asCmyk.Objects[0].Dictionary.contains("/Filter/JPXDecode/ColorSpace/DeviceCMYK/Width 64/Height 64"))
        << asCmyk.Objects[0].Dictionary.constData();
    // The file has to pass through unchanged, boxes included.
    EXPECT_EQ(asCmyk.Objects[0].Data, jp2);

    const Result other = writeFile(srgb);
    ASSERT_TRUE(other.Ok);
    // The same samples without the CMYK declaration must be decoded to RGB. back() picks the image
    // even if a mask object was written before it.
    EXPECT_FALSE(other.Objects.back().Dictionary.contains("JPXDecode"));
    EXPECT_TRUE(other.Objects.back().Dictionary.contains("/Filter/FlateDecode/BitsPerComponent 8/ColorSpace/DeviceRGB"));
}

// The image sources of PDF files on small hand-made files: what the factory
// makes, the kinds, depths and colour kinds of selected images and their
// pixels through the colour map, every depth in every space, odd widths,
// what cannot be handled (with the reason drawn and nothing large
// allocated), encrypted copies made by qpdf, CMYK JPEG data with an
// inverting /Decode against mutool, saving as stored, and whole pages.

#include "PdfFixtures.h"
#include "TestSupport.h"

#include "tools/imagesources/PdfGetImages.h"
#include "tools/imagesources/ImagesDecoder.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace tessivo::imaging;
using namespace tessivo::test;

namespace {

QString work(const QString& name) { return testTempDir() + QLatin1Char('/') + name; }

QByteArray flate(const QByteArray& data) { return qCompress(data, 9).mid(4); }

// A one-page PDF whose page shows image object 5 over its whole box (the
// image's size in points); extra objects follow as 6, 7, ...
QByteArray imagePdf(const QByteArray& imageObject, int width, int height, const QList<QByteArray>& extra = {})
{
    const QByteArray w = QByteArray::number(width), h = QByteArray::number(height);
    const QByteArray content = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q";
    QList<QByteArray> objects{"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                              "<</Type/Page/Parent 2 0 R/MediaBox[0 0 " + w + " " + h +
                                  "]/Resources<</XObject<</Im0 5 0 R>>>>/Contents 4 0 R>>",
                              StreamObject(content), imageObject};
    objects += extra;
    return BuildPdf(objects);
}

QByteArray imageObject(const QByteArray& data, int width, int height, const QByteArray& entries)
{
    return StreamObject(data, "/Type/XObject/Subtype/Image/Width " + QByteArray::number(width) + "/Height " +
                                  QByteArray::number(height) + entries);
}

QString writePdf(const QString& name, const QByteArray& pdf)
{
    const QString path = work(name);
    EXPECT_TRUE(writeFileBytes(path, pdf));
    return path;
}

// Samples of width x height pixels packed at bits per component, comps a
// pixel, each row starting on a byte; value(x, y, c) gives each sample.
template <typename F>
QByteArray packSamples(int width, int height, int comps, int bits, F value)
{
    QByteArray out;
    for (int y = 0; y < height; ++y) {
        uint32_t acc = 0;
        int have = 0;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < comps; ++c) {
                acc = (acc << bits) | uint32_t(value(x, y, c) & ((1 << bits) - 1));
                have += bits;
                while (have >= 8) {
                    out += char((acc >> (have - 8)) & 0xFF);
                    have -= 8;
                }
            }
        if (have > 0)
            out += char((acc << (8 - have)) & 0xFF);
    }
    return out;
}

struct Decoded {
    int select = -2;
    int decode = -2;
    QImage bitmap;
    QString reason;
    int kind = -1, bpc = 0, colorKind = 0;
    bool mask = false;
};

// number -1: the first object that is an image (qpdf renumbers objects).
Decoded decodeObject(const QString& file, int number = 5, const QString& password = {})
{
    Decoded d;
    TPDFGetImages source(file, QString(), false);
    EXPECT_TRUE(source.Ready) << source.NotReadyText.toStdString();
    bool unsupported = false;
    EXPECT_TRUE(source.CanExtract(password, unsupported));
    for (int n = 0; number < 0 && n < source.GetCount(); ++n)
        if (source.Select(n, false) != -1)
            number = n;
    d.select = source.Select(number, false);
    d.kind = source.ImageKind;
    d.bpc = source.BitsPerComponent;
    d.colorKind = source.ColorKind;
    d.mask = source.ImageMask;
    QString description;
    if (d.select != -1)
        d.decode = source.DecodeToBitmap(d.bitmap, number, true, description);
    d.reason = source.Reason;
    source.Release();
    return d;
}

QRgb rgbAt(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

int channelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

} // namespace

// CreateImagesDecoder makes the object source or the page source for a
// ".pdf" name in any case; selection gives the kind, depth, colour kind and
// mask flag the image-reduction tool reads, and the pixels come through the
// colour map.
TEST(PdfImages, FactorySelectionKindsAndColourMap)
{
    const QByteArray rgb = packSamples(3, 2, 3, 8, [](int x, int y, int c) { return (x * 80 + y * 40 + c * 20); });
    const QString file = writePdf(QStringLiteral("rgb.PDF"),
                                  imagePdf(imageObject(flate(rgb), 3, 2, "/ColorSpace/DeviceRGB/BitsPerComponent 8"
                                                                         "/Filter/FlateDecode"),
                                           3, 2));
    auto objects = CreateImagesDecoder(file, QString(), false, false);
    auto pages = CreateImagesDecoder(file, QString(), true, true);
    ASSERT_NE(dynamic_cast<TPDFGetImages*>(objects.get()), nullptr);
    ASSERT_NE(dynamic_cast<TPDFGetPagesImages*>(pages.get()), nullptr);
    EXPECT_TRUE(objects->Ready);
    EXPECT_TRUE(pages->WholePages);
    EXPECT_EQ(objects->GetCount(), 6);
    for (int n : {-1, 0, 1, 2, 3, 4, 6, 99})
        EXPECT_EQ(objects->Select(n, false), -1) << n;
    ASSERT_EQ(objects->Select(5, false), 1);
    auto* images = static_cast<TPDFGetImages*>(objects.get());
    EXPECT_EQ(images->ImageKind, ikSamples);
    EXPECT_EQ(images->BitsPerComponent, 8);
    EXPECT_EQ(images->ColorKind, 3);
    EXPECT_FALSE(images->ImageMask);
    QImage bitmap;
    QString description;
    ASSERT_EQ(objects->DecodeToBitmap(bitmap, 5, true, description), 1);
    EXPECT_EQ(description, QStringLiteral("(3x2) /FlateDecode objNum:5"));
    ASSERT_EQ(bitmap.size(), QSize(3, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(rgbAt(bitmap, x, y), qRgb(x * 80 + y * 40, x * 80 + y * 40 + 20, x * 80 + y * 40 + 40) & 0xFFFFFF);
    // Brief descriptions stop after the size.
    TPDFGetImages brief(file, QString(), true);
    ASSERT_EQ(brief.DecodeToBitmap(bitmap, 5, false, description), 1);
    EXPECT_EQ(description, QStringLiteral("(3x2) "));
}

// Every depth in every kind of colour space comes through the colour map:
// the pixel of each sample value equals the colour the map gives it.
TEST(PdfImages, EveryDepthInEverySpace)
{
    const QByteArray palette = QByteArray::fromHex("ff000000ff000000ffffff00102030");
    struct Space {
        const char* name;
        QByteArray entry;
        int comps;
        int kind;
        std::vector<int> depths;
        // The expected colour of a pixel whose samples are all s (of max).
        std::function<QRgb(int s, int max)> colour;
    };
    auto grey = [](int s, int max) {
        const int v = int(s * 255.0 / max + 0.5);
        return qRgb(v, v, v);
    };
    const std::vector<Space> spaces = {
        {"gray", "/ColorSpace/DeviceGray", 1, 1, {1, 2, 4, 8, 16}, grey},
        {"rgb", "/ColorSpace/DeviceRGB", 3, 3, {1, 2, 4, 8, 16}, grey},
        {"icc-gray", "/ColorSpace[/ICCBased 6 0 R]", 1, 1, {1, 2, 4, 8, 16}, grey},
        {"gray-inverted", "/ColorSpace/DeviceGray/Decode[1 0]", 1, 1, {1, 2, 4, 8, 16},
         [&](int s, int max) { return grey(max - s, max); }},
        {"indexed", "/ColorSpace[/Indexed/DeviceRGB 4<" + palette.toHex() + ">]", 1, 8, {1, 2, 4, 8},
         [&](int s, int) {
             const int i = std::min(s, 4) * 3;
             return qRgb(uint8_t(palette[i]), uint8_t(palette[i + 1]), uint8_t(palette[i + 2]));
         }},
        // Separation through a type 2 function: the tint t becomes grey 1 - t.
        {"separation", "/ColorSpace[/Separation/Spot/DeviceGray<</FunctionType 2/Domain[0 1]/C0[1]/C1[0]/N 1>>]", 1, 9,
         {1, 2, 4, 8, 16}, [&](int s, int max) { return grey(max - s, max); }},
    };
    for (const Space& space : spaces)
        for (const int bits : space.depths) {
            SCOPED_TRACE(std::string(space.name) + " " + std::to_string(bits));
            const int max = (1 << bits) - 1;
            const int width = 5, height = 3;
            // Every value of the small depths; values across the range at 16.
            auto value = [&](int x, int y) {
                return bits == 16 ? ((x + y * width) * 4099) % 65536 : (x + y * width) % (max + 1);
            };
            const QByteArray data = packSamples(width, height, space.comps, bits, [&](int x, int y, int) {
                return value(x, y);
            });
            const QString file = writePdf(QStringLiteral("%1-%2.pdf").arg(space.name).arg(bits),
                                          imagePdf(imageObject(flate(data), width, height,
                                                               space.entry + "/BitsPerComponent " +
                                                                   QByteArray::number(bits) + "/Filter/FlateDecode"),
                                                   width, height, {StreamObject("profile", "/N 1")}));
            const Decoded d = decodeObject(file);
            ASSERT_EQ(d.select, 1) << d.reason.toStdString();
            ASSERT_EQ(d.decode, 1) << d.reason.toStdString();
            EXPECT_EQ(d.bpc, bits);
            EXPECT_EQ(d.colorKind, space.kind);
            ASSERT_EQ(d.bitmap.size(), QSize(width, height));
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    EXPECT_LE(channelDistance(rgbAt(d.bitmap, x, y), space.colour(value(x, y), bits == 16 ? 65535 : max)), 1)
                        << x << "," << y;
        }
}

// Widths that do not fill the last byte keep every column: a 1-bit image
// 1700 pixels wide stays 1700, and 4-bit images of odd width keep the last.
TEST(PdfImages, OddWidthsKeepEveryColumn)
{
    for (const auto& size : std::vector<std::pair<int, int>>{{1700, 1}, {9, 4}, {7, 2}}) {
        const int width = size.first, bits = size.second;
        SCOPED_TRACE(width);
        const int height = 3, max = (1 << bits) - 1;
        // The last column alone is white.
        auto value = [&](int x, int) { return x == width - 1 ? max : 0; };
        const QByteArray data = packSamples(width, height, 1, bits, [&](int x, int y, int) { return value(x, y); });
        const QString file = writePdf(QStringLiteral("wide%1.pdf").arg(width),
                                      imagePdf(imageObject(data, width, height,
                                                           "/ColorSpace/DeviceGray/BitsPerComponent " +
                                                               QByteArray::number(bits)),
                                               width, height));
        const Decoded d = decodeObject(file);
        ASSERT_EQ(d.decode, 1) << d.reason.toStdString();
        ASSERT_EQ(d.bitmap.width(), width);
        for (int y = 0; y < height; ++y) {
            EXPECT_EQ(rgbAt(d.bitmap, width - 1, y), 0xFFFFFFu);
            EXPECT_EQ(rgbAt(d.bitmap, width - 2, y), 0u);
        }
    }
}

// Values an image refers to (its colour space, the Indexed table's base
// and /Decode, /DecodeParms and /Length) are read from the object streams
// qpdf moves them into, as from plain objects.
TEST(PdfImages, ValuesInsideObjectStreams)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QByteArray indices = packSamples(4, 3, 1, 8, [](int x, int y, int) { return (x + y) % 3; });
    QByteArray predicted;
    for (int y = 0; y < 3; ++y)
        predicted += '\0' + indices.mid(y * 4, 4);
    const QByteArray data = flate(predicted);
    const QString plain = writePdf(
        QStringLiteral("refs.pdf"),
        imagePdf(StreamObject(data, "/Type/XObject/Subtype/Image/Width 4/Height 3/ColorSpace 6 0 R/BitsPerComponent 8"
                                    "/Filter/FlateDecode/DecodeParms 8 0 R/Decode 9 0 R")
                     .replace("/Length " + QByteArray::number(data.size()), "/Length 10 0 R"),
                 4, 3,
                 {"[/Indexed 7 0 R 2<ff0000 00ff00 0000ff>]", "/DeviceRGB", "<</Predictor 10/Columns 4>>", "[0 255]",
                  QByteArray::number(data.size())}));
    const QString packed = work(QStringLiteral("packed.pdf"));
    const ProcessResult q = runProcess(QStringLiteral("qpdf"), {"--object-streams=generate", plain, packed});
    ASSERT_TRUE(q.exitCode == 0 || q.exitCode == 3) << q.err.toStdString();
    const ProcessResult shown = runProcess(QStringLiteral("qpdf"), {"--show-xref", packed});
    ASSERT_TRUE(shown.out.contains("compressed")) << "the values moved into an object stream";
    const Decoded a = decodeObject(plain), b = decodeObject(packed, -1);
    ASSERT_EQ(a.decode, 1) << a.reason.toStdString();
    ASSERT_EQ(b.decode, 1) << b.reason.toStdString();
    EXPECT_EQ(b.colorKind, 8);
    const QRgb colours[] = {0xFF0000, 0x00FF00, 0x0000FF};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(rgbAt(a.bitmap, x, y), colours[(x + y) % 3]);
            EXPECT_EQ(rgbAt(b.bitmap, x, y), colours[(x + y) % 3]);
        }
}

// Image masks paint black where the sample is 0, or 1 under /Decode [1 0].
TEST(PdfImages, ImageMasksAndTheirDecode)
{
    const QByteArray data = packSamples(8, 2, 1, 1, [](int x, int, int) { return x & 1; });
    for (const bool inverted : {false, true}) {
        const QString file = writePdf(QStringLiteral("mask%1.pdf").arg(inverted),
                                      imagePdf(imageObject(data, 8, 2,
                                                           QByteArray("/ImageMask true") +
                                                               (inverted ? "/Decode[1 0]" : "")),
                                               8, 2));
        const Decoded d = decodeObject(file);
        ASSERT_EQ(d.decode, 1);
        EXPECT_TRUE(d.mask);
        EXPECT_EQ(d.bpc, 1);
        EXPECT_EQ(d.colorKind, 0);
        EXPECT_EQ(rgbAt(d.bitmap, 0, 0), inverted ? 0xFFFFFFu : 0u);
        EXPECT_EQ(rgbAt(d.bitmap, 1, 0), inverted ? 0u : 0xFFFFFFu);
    }
}

// What cannot be handled: each gives the documented result, keeps its
// reason, draws a picture of it and allocates nothing the size of the image.
TEST(PdfImages, RefusalsGiveTheirResultAndDrawWhy)
{
    const QByteArray grey = "/ColorSpace/DeviceGray/BitsPerComponent 8";
    const QByteArray rows = QByteArray(64, '\x80');
    QByteArray varied;
    for (int i = 0; i < 64; ++i)
        varied += char(i * 37 % 251);
    struct Case {
        const char* name;
        QByteArray pdf;
        int select;
    };
    QByteArray cut = imagePdf(imageObject(rows, 8, 8, grey), 8, 8);
    cut.replace("/Length 64", "/Length 99999");
    const std::vector<Case> cases = {
        {"height 1", imagePdf(imageObject(rows, 64, 1, grey), 64, 1), -1},
        {"length 0", imagePdf("<</Length 0/Type/XObject/Subtype/Image/Width 8/Height 8" + grey + ">>stream\n\nendstream",
                              8, 8),
         0},
        {"past the pixel limit", imagePdf(imageObject(flate(rows), 200000, 200000, grey + "/Filter/FlateDecode"), 8, 8),
         0},
        {"cut stream", cut, 0},
        {"unknown filter", imagePdf(imageObject(rows, 8, 8, grey + "/Filter/NoSuchDecode"), 8, 8), 0},
        {"damaged flate", imagePdf(imageObject(flate(varied).left(20), 8, 8, grey + "/Filter/FlateDecode"), 8, 8), 0},
        {"broken JBIG2 globals",
         imagePdf(imageObject("\x00\x00\x00\x00\x30\x00\x01\x00\x00\x00\x13", 8, 8,
                              "/ColorSpace/DeviceGray/BitsPerComponent 1/Filter/JBIG2Decode"
                              "/DecodeParms<</JBIG2Globals 6 0 R>>"),
                  8, 8, {StreamObject("not zlib data", "/Filter/FlateDecode")}),
         0},
        {"reference loop in /DecodeParms",
         imagePdf(imageObject(flate(rows), 8, 8, grey + "/Filter/FlateDecode/DecodeParms 6 0 R"), 8, 8,
                  {"7 0 R", "6 0 R"}),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = writePdf(QStringLiteral("refused.pdf"), c.pdf);
        Decoded d;
        const int64_t largest = largestAllocationDuring([&] { d = decodeObject(file); });
        EXPECT_EQ(d.select, c.select) << d.reason.toStdString();
        if (largest >= 0)
            EXPECT_LT(largest, 16 << 20);
        if (c.select == 0) {
            EXPECT_EQ(d.decode, 0);
            EXPECT_FALSE(d.reason.isEmpty());
            EXPECT_EQ(d.bitmap.size(), QSize(300, 100)) << "the reason is drawn";
        }
    }
}

// qpdf's AES-256, AES-128 and RC4 copies with a user password decode as the
// plain file does once the password is given; without it CanExtract is
// false, the probe exits 3 with one line for objects and pages alike.
TEST(PdfImages, EncryptedCopiesNeedTheirPassword)
{
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QByteArray rgb = packSamples(6, 4, 3, 8, [](int x, int y, int c) { return x * 40 + y * 9 + c * 70; });
    const QString plain = writePdf(QStringLiteral("plain.pdf"),
                                   imagePdf(imageObject(flate(rgb), 6, 4,
                                                        "/ColorSpace/DeviceRGB/BitsPerComponent 8/Filter/FlateDecode"),
                                            6, 4));
    const Decoded reference = decodeObject(plain);
    ASSERT_EQ(reference.decode, 1);
    const struct {
        const char* name;
        QStringList args;
    } methods[] = {
        {"aes256", {"256"}},
        {"aes128", {"128", "--use-aes=y"}},
        {"rc4", {"128", "--use-aes=n"}},
    };
    for (const auto& m : methods) {
        SCOPED_TRACE(m.name);
        const QString file = work(QStringLiteral("%1.pdf").arg(m.name));
        QStringList args;
        if (m.args.contains("--use-aes=n"))
            args << "--allow-weak-crypto";
        args += QStringList{"--encrypt", "secret", "owner"};
        args += m.args;
        args += QStringList{"--", plain, file};
        const ProcessResult q = runProcess(QStringLiteral("qpdf"), args);
        ASSERT_TRUE(q.exitCode == 0 || q.exitCode == 3) << q.err.toStdString();
        {
            TPDFGetImages source(file, QString(), true);
            ASSERT_TRUE(source.Ready);
            bool unsupported = true;
            EXPECT_FALSE(source.CanExtract(QString(), unsupported));
            EXPECT_FALSE(unsupported);
            EXPECT_FALSE(source.CanExtract(QStringLiteral("wrong"), unsupported));
            EXPECT_TRUE(source.CanExtract(QStringLiteral("secret"), unsupported));
        }
        const Decoded d = decodeObject(file, -1, QStringLiteral("secret"));
        ASSERT_EQ(d.decode, 1) << d.reason.toStdString();
        EXPECT_EQ(d.bitmap.convertToFormat(QImage::Format_RGB32), reference.bitmap.convertToFormat(QImage::Format_RGB32));

        for (const QStringList& command :
             {QStringList{"images", "list", file}, QStringList{"images", "list", file, "--pages"},
              QStringList{"images", "save", file, "5", work(QStringLiteral("x"))},
              QStringList{"images", "list", file, "--password", "wrong"}}) {
            const ProcessResult r = runProbe(command);
            EXPECT_EQ(r.exitCode, 3) << command.join(' ').toStdString() << r.err.toStdString();
            // One line of ours (Qt may add its own warnings).
            int ours = 0;
            for (const QByteArray& line : r.err.split('\n'))
                ours += line.startsWith(file.toUtf8()) ? 1 : 0;
            EXPECT_EQ(ours, 1) << r.err.toStdString();
            EXPECT_TRUE(r.out.isEmpty());
        }
        const ProcessResult listed = runProbe({"images", "list", file, "--password", "secret"});
        ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
        bool found = false;
        for (const QJsonObject& line : probeJsonLines(listed.out))
            if (line["index"].toInt() == 5) {
                found = true;
                EXPECT_EQ(line["select"].toInt(), 1);
                EXPECT_EQ(line["decode"].toInt(), 1);
                EXPECT_EQ(line["kind"].toInt(), 2);
                EXPECT_EQ(line["bpc"].toInt(), 8);
                EXPECT_EQ(line["colorKind"].toInt(), 3);
                EXPECT_FALSE(line["mask"].toBool());
                EXPECT_EQ(line["width"].toInt(), 6);
            }
        EXPECT_TRUE(found);
    }
}

// A CMYK JPEG whose samples are stored inverted, shown right by its
// /Decode [1 0 1 0 1 0 1 0], comes out as mutool draws the page; without
// the /Decode it would come out in the opposite colours. Saved as stored,
// the .jpg holds the stream's bytes.
TEST(PdfImages, InvertedCmykJpegAgainstMutool)
{
    TESSIVO_REQUIRE_TOOL("convert");
    TESSIVO_REQUIRE_TOOL("mutool");
    const QString jpeg = work(QStringLiteral("cmyk.jpg"));
    ASSERT_EQ(runProcess(QStringLiteral("convert"), {"-size", "16x16", "xc:rgb(220,40,30)", "-fill", "rgb(30,60,200)",
                                                     "-draw", "rectangle 0,8 15,15", "-colorspace", "CMYK",
                                                     "-quality", "95", jpeg})
                  .exitCode,
              0);
    const QByteArray data = readFileBytes(jpeg);
    const QString file = writePdf(QStringLiteral("cmyk.pdf"),
                                  imagePdf(imageObject(data, 16, 16,
                                                       "/ColorSpace/DeviceCMYK/BitsPerComponent 8/Filter/DCTDecode"
                                                       "/Decode[1 0 1 0 1 0 1 0]"),
                                           16, 16));
    const Decoded d = decodeObject(file);
    ASSERT_EQ(d.decode, 1) << d.reason.toStdString();
    EXPECT_EQ(d.kind, ikJPEG);
    EXPECT_EQ(d.colorKind, 5);
    const QString drawn = work(QStringLiteral("drawn.png"));
    const ProcessResult m = runProcess(QStringLiteral("mutool"), {"draw", "-q", "-r", "72", "-c", "rgb", "-o", drawn, file});
    ASSERT_EQ(m.exitCode, 0) << m.err.toStdString();
    const QImage reference(drawn);
    ASSERT_EQ(reference.size(), QSize(16, 16));
    for (const QPoint p : {QPoint(4, 3), QPoint(12, 12)}) {
        SCOPED_TRACE(p.y());
        EXPECT_LE(channelDistance(rgbAt(d.bitmap, p.x(), p.y()), rgbAt(reference, p.x(), p.y())), 48);
    }
    // The top half is red, the bottom blue, as the picture was made.
    EXPECT_GT(qRed(rgbAt(d.bitmap, 4, 3)), 150);
    EXPECT_LT(qBlue(rgbAt(d.bitmap, 4, 3)), 100);
    EXPECT_GT(qBlue(rgbAt(d.bitmap, 12, 12)), 120);

    TPDFGetImages source(file, QString(), true);
    QString base = work(QStringLiteral("stored"));
    ASSERT_TRUE(source.SaveImage(base, 5, isfPNG, true, 90, 0, false, nullptr));
    EXPECT_EQ(base, work(QStringLiteral("stored.jpg")));
    EXPECT_EQ(readFileBytes(base), data);
}

// Whole pages: the count, indexes outside the document, rendering at a
// resolution and saving as PNG at that resolution.
TEST(PdfImages, WholePagesAtAResolution)
{
    const QByteArray data = packSamples(4, 2, 1, 8, [](int x, int, int) { return x * 60; });
    const QString file = writePdf(QStringLiteral("page.pdf"),
                                  imagePdf(imageObject(data, 4, 2, "/ColorSpace/DeviceGray/BitsPerComponent 8"), 144, 72));
    TPDFGetPagesImages pages(file, QString(), true);
    ASSERT_TRUE(pages.Ready);
    ASSERT_EQ(pages.GetCount(), 1);
    for (int n : {-1, 1, 7})
        EXPECT_EQ(pages.Select(n, false), -1) << n;
    QImage bitmap;
    QString description;
    EXPECT_EQ(pages.RenderPageBitmap(bitmap, 3, 72, false, description), -1);
    ASSERT_EQ(pages.RenderPageBitmap(bitmap, 0, 144, false, description), 1);
    EXPECT_EQ(bitmap.size(), QSize(288, 144));
    // The left quarter of the page shows sample 0 (black), the right one 180.
    EXPECT_LT(qGray(bitmap.pixel(10, 70)), 30);
    EXPECT_GT(qGray(bitmap.pixel(280, 70)), 150);
    QString base = work(QStringLiteral("page"));
    ASSERT_TRUE(pages.SaveImage(base, 0, isfJPEG, false, 90, 72, false, nullptr));
    EXPECT_EQ(base, work(QStringLiteral("page.png")));
    EXPECT_EQ(QImage(base).size(), QSize(144, 72));
    pages.Release();
}

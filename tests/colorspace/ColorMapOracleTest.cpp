// Images of every colour space converted by the probe's colormap, against
// poppler's pdfimages of the same images; encrypted copies give the same
// pixels as the plain file. Spaces that end in CMYK are judged by the ink
// values MuPDF renders for them, since our CMYK-to-RGB rule is not
// poppler's.

#include "InkOracle.h"
#include "PdfFixtures.h"
#include "TestSupport.h"

#include "pdf/reader/parser/PdfLexer.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <gtest/gtest.h>

using namespace tessivo::test;

namespace {

struct ImageCase {
    const char* name;
    QByteArray space; // the /ColorSpace value; objects it names come after the images
    int ncomps;
    int bits;
    QByteArray decode; // empty: none
    int tolerance;     // levels per channel
    int width = 4, height = 4;
};

QByteArray samples(int count, int bits, uint32_t seed, int below = 0)
{
    return PackedSamples(count, bits, seed, below);
}

// Rows start on a byte: the samples of each row, padded.
QByteArray imageData(const ImageCase& c, uint32_t seed, int below)
{
    QByteArray data;
    const int perRow = c.width * c.ncomps;
    for (int y = 0; y < c.height; ++y) {
        const int padded = ((perRow * c.bits + 7) / 8) * 8 / c.bits;
        QByteArray row = samples(padded, c.bits, seed * 1000 + uint32_t(y), below);
        data += row;
    }
    return data;
}

// A binary PNM of pdfimages (P4, P5 or P6) or of the probe (P6) as RGB bytes.
bool readPnm(const QString& path, int& width, int& height, QByteArray& rgb)
{
    const QByteArray bytes = readFileBytes(path);
    const QList<QByteArray> head = bytes.left(64).simplified().split(' ');
    if (head.size() < 3)
        return false;
    const QByteArray magic = head[0];
    width = head[1].toInt();
    height = head[2].toInt();
    int fields = magic == "P4" ? 3 : 4;
    // The data follow the last header field and one white-space byte.
    int at = 0;
    for (int f = 0; f < fields; ++f) {
        while (at < bytes.size() && QByteArrayView(" \n\r\t").contains(bytes[at]))
            ++at;
        while (at < bytes.size() && !QByteArrayView(" \n\r\t").contains(bytes[at]))
            ++at;
    }
    ++at;
    const QByteArray data = bytes.mid(at);
    rgb.clear();
    if (magic == "P6") {
        rgb = data.left(width * height * 3);
    } else if (magic == "P5") {
        for (int i = 0; i < width * height && i < data.size(); ++i)
            rgb += QByteArray(3, data[i]);
    } else if (magic == "P4") {
        const int stride = (width + 7) / 8;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const bool black = (uchar(data[y * stride + x / 8]) >> (7 - x % 8)) & 1;
                rgb += QByteArray(3, black ? char(0) : char(255));
            }
    } else {
        return false;
    }
    return rgb.size() == width * height * 3;
}

struct Fixture {
    QByteArray Pdf;
    std::vector<int> ImageObjects; // one image a page, in page order
};

const QByteArray kSampledTint = StreamObject(QByteArray::fromHex("00000000" "FF8000C0" "40FF2000"),
                                             "/FunctionType 0/Domain[0 1]/Range[0 1 0 1 0 1 0 1]/Size[3]"
                                             "/BitsPerSample 8");
const QByteArray kSampledTint2 =
    StreamObject(QByteArray::fromHex("000000" "FF0000" "00FF00" "0000FF"),
                 "/FunctionType 0/Domain[0 1 0 1]/Range[0 1 0 1 0 1]/Size[2 2]/BitsPerSample 8");
const QByteArray kLookupStream = StreamObject(samples(16 * 3, 8, 77));

// Pages of images, then the objects their spaces name: kObjects below are
// numbered from firstShared on.
Fixture buildFixture(const std::vector<ImageCase>& cases, const QList<QByteArray>& shared, int firstShared)
{
    QList<QByteArray> objects{"<</Type/Catalog/Pages 2 0 R>>", {}};
    QByteArray kids;
    Fixture f;
    const int n = int(cases.size());
    for (int i = 0; i < n; ++i) {
        const ImageCase& c = cases[size_t(i)];
        const int page = 3 + 3 * i, contents = page + 1, image = page + 2;
        kids += QByteArray::number(page) + " 0 R ";
        // One point a sample, so that a rendering at a whole scale puts each
        // sample on a square of whole pixels.
        const QByteArray w = QByteArray::number(c.width), h = QByteArray::number(c.height);
        objects << "<</Type/Page/Parent 2 0 R/MediaBox[0 0 " + w + ' ' + h + "]/Contents " +
                       QByteArray::number(contents) + " 0 R/Resources<</XObject<</Im0 " + QByteArray::number(image) +
                       " 0 R>>>>>>";
        objects << StreamObject("q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q");
        const int below = c.space.contains("/Indexed") ? 16 : 0;
        QByteArray dict = "/Type/XObject/Subtype/Image/Width " + QByteArray::number(c.width) + "/Height " +
                          QByteArray::number(c.height) + "/BitsPerComponent " + QByteArray::number(c.bits) +
                          "/ColorSpace " + c.space;
        if (!c.decode.isEmpty())
            dict += "/Decode" + c.decode;
        objects << StreamObject(imageData(c, uint32_t(i + 1), below), dict);
        f.ImageObjects.push_back(image);
    }
    objects[1] = "<</Type/Pages/Kids[" + kids + "]/Count " + QByteArray::number(n) + ">>";
    EXPECT_EQ(objects.size() + 1, firstShared);
    objects += shared;
    f.Pdf = BuildPdf(objects);
    return f;
}

// Every case with and without a Decode array that turns its first
// component over.
std::vector<ImageCase> withDecodes(const std::vector<ImageCase>& base)
{
    std::vector<ImageCase> all;
    for (const ImageCase& c : base) {
        all.push_back(c);
        ImageCase d = c;
        if (c.space.contains("/Indexed")) {
            d.decode = "[" + QByteArray::number((1 << c.bits) - 1) + " 0]";
        } else {
            QByteArray decode = "[1 0";
            for (int j = 1; j < c.ncomps; ++j)
                decode += " 0 1";
            d.decode = decode + ']';
        }
        all.push_back(d);
    }
    return all;
}

TEST(ColorMap, EveryKindAgainstTheReaders)
{
    TESSIVO_REQUIRE_TOOL("pdfimages");
    TESSIVO_REQUIRE_TOOL("mutool");
    TESSIVO_REQUIRE_TOOL("qpdf");
    // Shared objects, numbered after the pages: first the ICC profiles (their
    // data is no profile: both sides fall back on the space of /N).
    const int cases = 2 * 23;
    const int first = 3 + 3 * cases;
    const auto ref = [&](int k) { return QByteArray::number(first + k) + " 0 R"; };
    const QList<QByteArray> shared = {
        StreamObject("not a profile", "/N 1"), // +0
        StreamObject("not a profile", "/N 3"), // +1
        StreamObject("not a profile", "/N 4"), // +2
        kSampledTint,                          // +3: 1 in, 4 out
        kLookupStream,                         // +4
        kSampledTint2,                         // +5: 2 in, 3 out
    };
    const QByteArray rgbLookup = samples(16 * 3, 8, 5);
    const QByteArray cmykLookup = samples(16 * 4, 8, 6);
    const std::vector<ImageCase> base = {
        {"gray 1 bit", "/DeviceGray", 1, 1, {}, 0},
        {"gray 2 bits", "/DeviceGray", 1, 2, {}, 0},
        {"gray 4 bits", "/DeviceGray", 1, 4, {}, 0},
        {"gray 8 bits", "/DeviceGray", 1, 8, {}, 0},
        {"gray 16 bits", "/DeviceGray", 1, 16, {}, 1},
        {"RGB 8 bits, 300 x 200", "/DeviceRGB", 3, 8, {}, 0, 300, 200},
        {"RGB 16 bits", "/DeviceRGB", 3, 16, {}, 1},
        // Spaces that end in inks: MuPDF's ink values come as whole bytes,
        // and four inks half a level off each can move a channel by 2.
        {"CMYK, 300 x 200", "/DeviceCMYK", 4, 8, {}, 3, 300, 200},
        // Calibrated spaces read as their device spaces (CalRGB) or through a
        // square-root curve (Lab): near sRGB, up to 10 levels from it in the
        // darker middle tones, where poppler is exact.
        {"CalRGB near sRGB",
         "[/CalRGB <</WhitePoint[0.9505 1 1.089]/Gamma[2.2 2.2 2.2]"
         "/Matrix[0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 0.9505]>>]",
         3, 8, {}, 10},
        {"Lab", "[/Lab <</WhitePoint[0.9505 1 1.089]/Range[-128 127 -128 127]>>]", 3, 8, {}, 10},
        {"ICCBased N 1", "[/ICCBased " + ref(0) + "]", 1, 8, {}, 8},
        {"ICCBased N 3", "[/ICCBased " + ref(1) + "]", 3, 8, {}, 8},
        {"ICCBased N 4", "[/ICCBased " + ref(2) + "]", 4, 8, {}, 3},
        {"Indexed over RGB, string", "[/Indexed /DeviceRGB 15 (" + tessivo::pdf::EscapePDFString(rgbLookup) + ")]", 1, 8, {}, 0},
        {"Indexed over RGB, hex string", "[/Indexed /DeviceRGB 15 <" + rgbLookup.toHex() + ">]", 1, 4, {}, 0},
        {"Indexed over RGB, stream", "[/Indexed /DeviceRGB 15 " + ref(4) + "]", 1, 8, {}, 0},
        {"Indexed over CMYK", "[/Indexed /DeviceCMYK 15 <" + cmykLookup.toHex() + ">]", 1, 8, {}, 3},
        {"Separation, sampled tint", "[/Separation /Spot /DeviceCMYK " + ref(3) + "]", 1, 8, {}, 3},
        {"Separation, exponential tint",
         "[/Separation /Spot /DeviceCMYK <</FunctionType 2/Domain[0 1]/C0[0 0 0 0]/C1[0.1 0.9 0.4 0.05]/N 1>>]", 1, 8,
         {}, 3},
        {"Separation 16 bits", "[/Separation /Spot /DeviceGray <</FunctionType 2/Domain[0 1]/N 2>>]", 1, 16, {}, 2},
        {"DeviceN of one, exponential tint",
         "[/DeviceN [/Spot] /DeviceCMYK <</FunctionType 2/Domain[0 1]/C0[0 0 0 0]/C1[0.7 0.1 0.2 0.1]/N 1>>]", 1, 8,
         {}, 3},
        {"DeviceN of two, sampled tint", "[/DeviceN [/A /B] /DeviceRGB " + ref(5) + "]", 2, 8, {}, 2},
        {"DeviceN of one, 4 bits",
         "[/DeviceN [/Spot] /DeviceGray <</FunctionType 2/Domain[0 1]/C0[1]/C1[0]/N 1>>]", 1, 4, {}, 2},
    };
    ASSERT_EQ(base.size() * 2, size_t(cases));
    const std::vector<ImageCase> all = withDecodes(base);
    const Fixture fixture = buildFixture(all, shared, first);
    const QString dir = testTempDir();
    const QString pdf = dir + "/spaces.pdf";
    ASSERT_TRUE(writeFileBytes(pdf, fixture.Pdf));
    ASSERT_EQ(runProcess("qpdf", {"--check", pdf}).exitCode, 0);
    QDir().mkpath(dir + "/poppler");
    const ProcessResult popplerRun = runProcess("pdfimages", {pdf, dir + "/poppler/im"});
    ASSERT_EQ(popplerRun.exitCode, 0) << popplerRun.err.toStdString();
    const QStringList popplerFiles = QDir(dir + "/poppler").entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(popplerFiles.size(), int(all.size())) << popplerFiles.join(' ').toStdString();

    // MuPDF renders the pages of spaces that end in inks as inks, with no
    // colour management and spot colours through their tint transforms (its
    // default mixes a spot's full-tint inks linearly), five pixels a sample:
    // the centre pixel of each square holds the sample's ink values.
    const auto endsInInks = [&](const ImageCase& c) { return c.space.contains("DeviceCMYK") || c.space.contains(ref(2)); };
    QStringList inkPages;
    for (size_t i = 0; i < all.size(); ++i)
        if (endsInInks(all[i]))
            inkPages << QString::number(i + 1);
    ASSERT_FALSE(inkPages.isEmpty());
    const ProcessResult muRun =
        runProcess("mutool", {"draw", "-q", "-N", "-O", "0", "-c", "cmyk", "-r", "360", "-o", dir + "/mu-%d.pam", pdf, inkPages.join(',')});
    ASSERT_EQ(muRun.exitCode, 0) << muRun.err.toStdString();

    for (size_t i = 0; i < all.size(); ++i) {
        const ImageCase& c = all[i];
        const std::string what = std::string(c.name) + (c.decode.isEmpty() ? "" : ", Decode " + c.decode.toStdString());
        const QString ours = dir + QString("/ours-%1.ppm").arg(i);
        const ProcessResult r =
            runProbeServed({"colormap", pdf, QString::number(fixture.ImageObjects[i]), ours});
        ASSERT_EQ(r.exitCode, 0) << what << ": " << r.err.toStdString();
        int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
        QByteArray a, b;
        ASSERT_TRUE(readPnm(ours, w1, h1, a)) << what;
        ASSERT_EQ(QSize(w1, h1), QSize(c.width, c.height)) << what;
        QString oracle = "pdfimages " + popplerFiles[int(i)];
        if (endsInInks(c)) {
            oracle = QString("mutool page %1").arg(i + 1);
            QByteArray inks;
            ASSERT_TRUE(readCmykPam(dir + QString("/mu-%1.pam").arg(i + 1), w2, h2, inks)) << what;
            ASSERT_EQ(QSize(w2, h2), QSize(5 * c.width, 5 * c.height)) << what;
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    b += inksToRgb(reinterpret_cast<const uchar*>(inks.constData()) +
                                   (qsizetype(5 * y + 2) * w2 + 5 * x + 2) * 4);
        } else {
            ASSERT_TRUE(readPnm(dir + "/poppler/" + popplerFiles[int(i)], w2, h2, b)) << what;
            ASSERT_EQ(QSize(w1, h1), QSize(w2, h2)) << what;
        }
        int worst = 0;
        for (int k = 0; k < a.size(); ++k)
            worst = std::max(worst, std::abs(int(uchar(a[k])) - int(uchar(b[k]))));
        EXPECT_LE(worst, c.tolerance) << what << " (" << oracle.toStdString() << ")";
        // A picture of one colour would pass against a blank one: every
        // fixture has samples of more than one value.
        EXPECT_NE(a, QByteArray(a.size(), a.isEmpty() ? '\0' : a[0])) << what;
    }

    // The encrypted copies give the plain file's pixels with the user
    // password (Indexed tables as strings and streams, tint streams).
    for (const QStringList& how : {QStringList{"256"}, QStringList{"128", "--use-aes=n"}}) {
        const QString locked = dir + "/locked-" + how.front() + ".pdf";
        ASSERT_EQ(runProcess("qpdf", QStringList{"--allow-weak-crypto", "--encrypt", "user", "owner"} + how + QStringList{"--", pdf, locked})
                      .exitCode,
                  0);
        // qpdf numbers the objects of its copy anew: its page list names
        // each page's image.
        const ProcessResult pages =
            runProcess("qpdf", {"--json=2", "--json-key=pages", "--password=user", locked});
        ASSERT_EQ(pages.exitCode, 0) << pages.err.toStdString();
        const QJsonArray pageList = QJsonDocument::fromJson(pages.out).object()["pages"].toArray();
        ASSERT_EQ(pageList.size(), int(all.size()));
        for (size_t i = 0; i < all.size(); ++i) {
            const QString image =
                pageList[int(i)].toObject()["images"].toArray().at(0).toObject()["object"].toString().section(' ', 0, 0);
            if (!all[i].space.contains("/Indexed") && !all[i].space.contains("/Separation") &&
                !all[i].space.contains("/DeviceN") && all[i].width == 4)
                continue;
            const QString out = dir + QString("/locked-%1.ppm").arg(i);
            const ProcessResult r = runProbeServed(
                {"colormap", locked, image, out, "--password", "user"});
            ASSERT_EQ(r.exitCode, 0) << all[i].name << ": " << r.err.toStdString();
            EXPECT_EQ(readFileBytes(out), readFileBytes(dir + QString("/ours-%1.ppm").arg(i)))
                << all[i].name << " in " << locked.toStdString();
        }
    }
}

TEST(ColorMap, ShortIndexedTableGivesBlackForTheMissingEntries)
{
    // poppler refuses such a table, so the pixels are checked as expected.
    const QByteArray table = QByteArray::fromHex("FF0000" "00FF00");
    const QByteArray pdf = BuildPdf(
        {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[]/Count 0>>",
         StreamObject(QByteArray::fromHex("00010203"), "/Type/XObject/Subtype/Image/Width 4/Height 1/BitsPerComponent 8"
                                                       "/ColorSpace[/Indexed /DeviceRGB 3 <" + table.toHex() + ">]")});
    const QString file = testTempDir() + "/short.pdf", out = testTempDir() + "/short.ppm";
    ASSERT_TRUE(writeFileBytes(file, pdf));
    const ProcessResult r = runProbe({"colormap", file, "3", out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFileBytes(out), "P6\n4 1\n255\n" + QByteArray::fromHex("FF0000" "00FF00" "000000" "000000"));

    const ProcessResult info = runProbe({"colorspace", file, "3"});
    ASSERT_EQ(info.exitCode, 0);
    const QJsonObject o = probeJsonLines(info.out).at(0);
    EXPECT_EQ(o["kind"].toInt(), 8);
    EXPECT_EQ(o["hival"].toInt(), 3);
    EXPECT_EQ(o["palette"].toVariant().toStringList(), (QStringList{"FF0000", "00FF00", "000000", "000000"}));
    EXPECT_EQ(o["alternate"].toInt(), 3);

    // Exit codes: a file that is not there, an object that is no image.
    EXPECT_EQ(runProbe({"colormap", file + ".gone", "3", out}).exitCode, 2);
    EXPECT_EQ(runProbe({"colormap", file, "1", out}).exitCode, 1);
}

} // namespace

// TDCTDecode on JPEG files made by cjpeg and ImageMagick, beside djpeg
// -nosmooth -dct int (the same accurate integer IDCT and replication
// upsampling) and, for CMYK, beside mutool's samples; and on headers patched
// to show each rule of the marker walk and the damage contract.

#include "DCTTestSupport.h"
#include "TestSupport.h"

#include "imaging/dct/DCTDecode.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace tessivo::imaging;
using namespace tessivo::dcttest;
using namespace tessivo::test;

namespace {

// Offset of the first segment with this marker before the first SOS (of the
// 0xFF byte), or -1.
int segmentAt(const QByteArray& jpeg, uint8_t marker)
{
    int i = 2;
    while (i + 4 <= jpeg.size() && uint8_t(jpeg[i]) == 0xFF) {
        const uint8_t m = uint8_t(jpeg[i + 1]);
        if (m == marker)
            return i;
        if (m == 0xDA)
            return -1;
        i += 2 + (uint8_t(jpeg[i + 2]) << 8 | uint8_t(jpeg[i + 3]));
    }
    return -1;
}

QByteArray removeSegment(QByteArray jpeg, uint8_t marker)
{
    const int at = segmentAt(jpeg, marker);
    if (at >= 0)
        jpeg.remove(at, 2 + (uint8_t(jpeg[at + 2]) << 8 | uint8_t(jpeg[at + 3])));
    return jpeg;
}

QByteArray segmentBytes(uint8_t marker, const QByteArray& payload)
{
    QByteArray s;
    s += char(0xFF);
    s += char(marker);
    s += char((payload.size() + 2) >> 8);
    s += char((payload.size() + 2) & 0xFF);
    return s + payload;
}

QByteArray insertAfterSOI(QByteArray jpeg, const QByteArray& segment) { return jpeg.insert(2, segment); }

// Byte k of the first segment with marker (k = 0 is the first byte after the
// length field).
QByteArray patched(QByteArray jpeg, uint8_t marker, int k, uint8_t value)
{
    const int at = segmentAt(jpeg, marker);
    EXPECT_GE(at, 0) << "no segment " << int(marker);
    if (at >= 0)
        jpeg[at + 4 + k] = char(value);
    return jpeg;
}

// A one-page PDF whose object 1 is the JPEG as a DCTDecode image.
QByteArray pdfWithJpeg(const QByteArray& jpeg, int width, int height, const char* colorSpace)
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    offsets << pdf.size();
    pdf += "1 0 obj\n<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(width) + " /Height " +
           QByteArray::number(height) + " /ColorSpace /" + colorSpace +
           " /BitsPerComponent 8 /Filter /DCTDecode /Length " + QByteArray::number(jpeg.size()) + " >>\nstream\n" +
           jpeg + "\nendstream\nendobj\n";
    const QByteArray content = "q 100 0 0 100 0 0 cm /Im1 Do Q";
    offsets << pdf.size();
    pdf += "2 0 obj\n<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
           "\nendstream\nendobj\n";
    offsets << pdf.size();
    pdf += "3 0 obj\n<< /Type /Page /Parent 4 0 R /MediaBox [0 0 100 100] /Contents 2 0 R "
           "/Resources << /XObject << /Im1 1 0 R >> >> >>\nendobj\n";
    offsets << pdf.size();
    pdf += "4 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n";
    offsets << pdf.size();
    pdf += "5 0 obj\n<< /Type /Catalog /Pages 4 0 R >>\nendobj\n";
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 6\n0000000000 65535 f \n";
    for (qsizetype o : offsets)
        pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size 6 /Root 5 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

struct FixtureCase {
    const char* name;
    int components;
    bool progressive;
};

class DCTFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(DCTFixture, StaysWithinTwoLevelsOfDjpeg)
{
    TESSIVO_REQUIRE_TOOL("djpeg");
    const FixtureCase& c = GetParam();
    const QByteArray jpeg = fixture(QString::fromLatin1(c.name));
    ASSERT_FALSE(jpeg.isEmpty());
    TDCTDecode decoder;
    QImage ours;
    ASSERT_TRUE(decoder.Decode(jpeg, ours));
    EXPECT_FALSE(decoder.Partial());
    EXPECT_EQ(ours.format(), QImage::Format_RGB888);
    EXPECT_EQ(decoder.Header().Components, c.components);
    EXPECT_EQ(decoder.Header().Progressive, c.progressive);
    const QImage theirs = djpeg(jpeg);
    ASSERT_FALSE(theirs.isNull());
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_EQ(ours.size(), QSize(333, 217));
    const int diff = maxDifference(ours, theirs);
    EXPECT_GE(diff, 0);
    EXPECT_LE(diff, 2);
    EXPECT_GT(distinctColours(ours), 50);
}

INSTANTIATE_TEST_SUITE_P(Cjpeg, DCTFixture,
                         ::testing::Values(FixtureCase{"s420.jpg", 3, false}, FixtureCase{"s422.jpg", 3, false},
                                           FixtureCase{"s444.jpg", 3, false}, FixtureCase{"grey.jpg", 1, false},
                                           FixtureCase{"progressive.jpg", 3, true},
                                           FixtureCase{"restart.jpg", 3, false}, FixtureCase{"rgb.jpg", 3, false}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             return n.substr(0, n.find('.'));
                         });

TEST(DCTDecode, ArithmeticCodingAnswersFalse)
{
    const QByteArray jpeg = fixture("arithmetic.jpg");
    ASSERT_FALSE(jpeg.isEmpty());
    TDCTDecode decoder;
    QImage image(4, 4, QImage::Format_RGB888);
    EXPECT_FALSE(decoder.Decode(jpeg, image));
    EXPECT_TRUE(image.isNull());
}

// ImageMagick writes CMYK with an Adobe transform byte of 2 (YCCK). The
// result must be the CMYK formula applied to the samples as stored, which is
// how mutool hands them out.
TEST(DCTDecode, AdobeYCCKEqualsCMYKFormulaOverMutoolSamples)
{
    TESSIVO_REQUIRE_TOOL("mutool");
    const QByteArray jpeg = fixture("cmyk-ycck.jpg");
    ASSERT_FALSE(jpeg.isEmpty());
    TDCTDecode decoder;
    QImage ours;
    ASSERT_TRUE(decoder.Decode(jpeg, ours));
    EXPECT_TRUE(decoder.Header().Adobe);
    EXPECT_EQ(decoder.Header().AdobeTransform, 2);
    EXPECT_EQ(decoder.ColorTransform(), 1);
    ASSERT_EQ(ours.size(), QSize(64, 42));

    const QString pdf = testTempDir() + "/cmyk.pdf";
    ASSERT_TRUE(writeFileBytes(pdf, pdfWithJpeg(jpeg, 64, 42, "DeviceCMYK")));
    const ProcessResult m = runProcess("mutool", {"show", "-b", pdf, "1"});
    ASSERT_EQ(m.exitCode, 0) << m.err.constData();
    ASSERT_EQ(m.out.size(), 64 * 42 * 4);
    QImage expected(64, 42, QImage::Format_RGB888);
    for (int y = 0; y < 42; ++y)
        DCTCMYKToRGB(reinterpret_cast<const uint8_t*>(m.out.constData()) + y * 64 * 4, expected.scanLine(y), 64);
    const int diff = maxDifference(ours, expected);
    EXPECT_GE(diff, 0);
    EXPECT_LE(diff, 2);
    EXPECT_GT(distinctColours(ours), 20);

    // The samples before the RGB step, then the RGB step apart, give the same.
    TDCTSamples samples;
    ASSERT_TRUE(decoder.DecodeSamples(jpeg, samples));
    ASSERT_EQ(samples.Components, 4);
    ASSERT_EQ(samples.Data.size(), size_t(64 * 42 * 4));
    QImage fromSamples(64, 42, QImage::Format_RGB888);
    for (int y = 0; y < 42; ++y)
        DCTCMYKToRGB(samples.Data.data() + y * 64 * 4, fromSamples.scanLine(y), 64);
    EXPECT_EQ(maxDifference(fromSamples, ours), 0);
}

TEST(DCTDecode, CMYKToRGBFormula)
{
    const uint8_t cmyk[] = {0, 0, 0, 0, 255, 0, 0, 0, 10, 20, 30, 40, 200, 100, 50, 100};
    uint8_t rgb[12];
    DCTCMYKToRGB(cmyk, rgb, 4);
    const uint8_t expected[] = {255, 255, 255, 0, 255, 255, 205, 195, 185, 0, 55, 105};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(rgb[i], expected[i]) << i;
}

// cjpeg -rgb writes an Adobe segment with transform 0 and the component
// identifiers R, G, B.
TEST(DCTDecode, AdobeTransformZeroOverridesColorTransformOne)
{
    TESSIVO_REQUIRE_TOOL("djpeg");
    const QByteArray jpeg = fixture("rgb.jpg");
    TDCTDecode decoder;
    QImage withOne, plain;
    ASSERT_TRUE(decoder.Decode(jpeg, withOne, 1));
    EXPECT_TRUE(decoder.Header().Adobe);
    EXPECT_EQ(decoder.Header().AdobeTransform, 0);
    EXPECT_EQ(decoder.ColorTransform(), 0);
    ASSERT_TRUE(decoder.Decode(jpeg, plain, -1));
    EXPECT_EQ(maxDifference(withOne, plain), 0);
    EXPECT_LE(maxDifference(withOne, djpeg(jpeg)), 2);
}

TEST(DCTDecode, RGBIdentifiersWithoutMarkersAreTakenAsRGB)
{
    TESSIVO_REQUIRE_TOOL("djpeg");
    const QByteArray original = fixture("rgb.jpg");
    const QByteArray jpeg = removeSegment(removeSegment(original, 0xEE), 0xE0);
    ASSERT_LT(segmentAt(jpeg, 0xEE), 0);
    ASSERT_LT(segmentAt(jpeg, 0xE0), 0);
    TDCTDecode decoder;
    QImage image;
    ASSERT_TRUE(decoder.Decode(jpeg, image));
    EXPECT_FALSE(decoder.Header().Adobe);
    EXPECT_FALSE(decoder.Header().JFIF);
    EXPECT_EQ(decoder.Header().ComponentIds[0], 'R');
    EXPECT_EQ(decoder.ColorTransform(), 0);
    EXPECT_LE(maxDifference(image, djpeg(original)), 2);

    // The caller's /ColorTransform 1 holds without an Adobe segment.
    QImage transformed;
    ASSERT_TRUE(decoder.Decode(jpeg, transformed, 1));
    EXPECT_EQ(decoder.ColorTransform(), 1);
    EXPECT_GT(maxDifference(transformed, image), 20);
}

TEST(DCTDecode, ColourTransformDecision)
{
    const QByteArray s420 = fixture("s420.jpg"); // JFIF, ids 1 2 3
    TDCTDecode decoder;
    QImage image;
    ASSERT_TRUE(decoder.Decode(s420, image, -1));
    EXPECT_TRUE(decoder.Header().JFIF);
    EXPECT_EQ(decoder.ColorTransform(), 1);
    ASSERT_TRUE(decoder.Decode(s420, image, 0));
    EXPECT_EQ(decoder.ColorTransform(), 0);
    // Without JFIF and with identifiers that are not R, G, B: YCbCr.
    const QByteArray bare = removeSegment(s420, 0xE0);
    ASSERT_TRUE(decoder.Decode(bare, image, -1));
    EXPECT_FALSE(decoder.Header().JFIF);
    EXPECT_EQ(decoder.ColorTransform(), 1);
    // Four components without an Adobe segment: none.
    const QByteArray cmyk = removeSegment(fixture("cmyk-ycck.jpg"), 0xEE);
    ASSERT_TRUE(decoder.Decode(cmyk, image, -1));
    EXPECT_EQ(decoder.ColorTransform(), 0);
}

TEST(DCTDecode, NonAdobeAPP14IsSkipped)
{
    const QByteArray jpeg = fixture("s420.jpg");
    const QByteArray other = insertAfterSOI(jpeg, segmentBytes(0xEE, QByteArray("Picasa\0\0\0\0\0\0\0\0", 14)));
    TDCTDecode decoder;
    QImage a, b;
    ASSERT_TRUE(decoder.Decode(jpeg, a));
    ASSERT_TRUE(decoder.Decode(other, b));
    EXPECT_FALSE(decoder.Header().Adobe);
    EXPECT_EQ(maxDifference(a, b), 0);
}

// Headers the decoder refuses: each answers False and leaves no bitmap.
TEST(DCTDecode, RefusedHeaders)
{
    const QByteArray s444 = fixture("s444.jpg");
    const QByteArray grey = fixture("grey.jpg");
    ASSERT_FALSE(s444.isEmpty());
    QByteArray lossless = s444;
    lossless[segmentAt(s444, 0xC0) + 1] = char(0xC3);
    QByteArray eoiFirst = s444.left(segmentAt(s444, 0xDA)) + QByteArray("\xFF\xD9", 2);
    QByteArray dac = insertAfterSOI(s444, segmentBytes(0xCC, QByteArray("\x00\x11", 2)));
    QByteArray rst = insertAfterSOI(s444, QByteArray("\xFF\xD0", 2));
    const struct {
        const char* what;
        QByteArray data;
    } cases[] = {
        {"12-bit samples", patched(s444, 0xC0, 0, 12)},
        {"two components", patched(s444, 0xC0, 5, 2)},
        {"five components", patched(s444, 0xC0, 5, 5)},
        {"sampling factor 5", patched(s444, 0xC0, 7, 0x51)},
        {"sampling factor 0", patched(s444, 0xC0, 7, 0x10)},
        {"quantisation table 4 in the frame", patched(s444, 0xC0, 8, 4)},
        {"width 0", patched(patched(s444, 0xC0, 3, 0), 0xC0, 4, 0)},
        {"16-bit quantisation table", patched(s444, 0xDB, 0, 0x10)},
        {"quantisation table number 4", patched(s444, 0xDB, 0, 0x04)},
        {"Huffman table number 4", patched(s444, 0xC4, 0, 0x04)},
        {"Huffman table class 2", patched(s444, 0xC4, 0, 0x20)},
        {"lossless frame", lossless},
        {"arithmetic conditioning", dac},
        {"restart marker in the header", rst},
        {"EOI before the scan", eoiFirst},
        {"cut inside the header", s444.left(100)},
        {"scan of a component not in the frame", patched(grey, 0xDA, 1, 77)},
        {"scan header length", patched(grey, 0xDA, 0, 2)},
        {"no data", QByteArray()},
        {"no JPEG", QByteArray("GIF89a\x01\x00\x01\x00", 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TDCTDecode decoder;
        QImage image;
        EXPECT_FALSE(decoder.Decode(c.data, image));
        EXPECT_TRUE(image.isNull());
        TDCTSamples samples;
        EXPECT_FALSE(decoder.DecodeSamples(c.data, samples));
        EXPECT_TRUE(samples.Data.empty());
    }
}

TEST(DCTDecode, DRIOfWrongLengthIsRefused)
{
    const QByteArray restart = fixture("restart.jpg");
    ASSERT_GE(segmentAt(restart, 0xDD), 0);
    QByteArray bad = restart;
    bad[segmentAt(restart, 0xDD) + 3] = 5;
    bad.insert(segmentAt(restart, 0xDD) + 6, '\0');
    TDCTDecode decoder;
    QImage image;
    EXPECT_FALSE(decoder.Decode(bad, image));
}

TEST(DCTDecode, ProgressiveBeyondBudgetFailsWithoutAllocating)
{
    // 65000 x 65000 samples of three components would take 25 GB of
    // coefficients: under the address sanitizer such an allocation aborts.
    QByteArray huge = fixture("progressive.jpg");
    const int sof = segmentAt(huge, 0xC2);
    ASSERT_GE(sof, 0);
    for (int k : {1, 3}) {
        huge[sof + 4 + k] = char(0xFD);
        huge[sof + 4 + k + 1] = char(0xE8);
    }
    TDCTDecode decoder;
    QImage image;
    EXPECT_FALSE(decoder.Decode(huge, image));
    EXPECT_EQ(decoder.Header().Width, 65000);
    EXPECT_TRUE(image.isNull());

    // The budget is the decoder's own: a smaller one refuses the fixture too,
    // sequential or progressive.
    for (const char* name : {"progressive.jpg", "s420.jpg"}) {
        TDCTDecode small;
        small.SetPixelBudget(333 * 217 - 1);
        EXPECT_FALSE(small.Decode(fixture(name), image)) << name;
        small.SetPixelBudget(333 * 240);
        EXPECT_TRUE(small.Decode(fixture(name), image)) << name;
    }
}

TEST(DCTDecode, TruncatedBaselineKeepsTopRowsAndIsWhiteBelow)
{
    const QByteArray jpeg = fixture("s420.jpg");
    TDCTDecode decoder;
    QImage whole;
    ASSERT_TRUE(decoder.Decode(jpeg, whole));
    ASSERT_FALSE(decoder.Partial());
    const QByteArray cut = jpeg.left(jpeg.size() * 6 / 10);
    QImage part;
    ASSERT_TRUE(decoder.Decode(cut, part));
    EXPECT_TRUE(decoder.Partial());
    ASSERT_EQ(part.size(), whole.size());
    // The first row that differs from the whole picture starts an MCU row
    // (16 rows for 4:2:0); from there down all is white.
    int first = 0;
    while (first < part.height() &&
           std::memcmp(part.constScanLine(first), whole.constScanLine(first), size_t(part.width()) * 3) == 0)
        ++first;
    EXPECT_GT(first, 32);
    EXPECT_LT(first, part.height() - 32);
    EXPECT_EQ(first % 16, 0);
    EXPECT_TRUE(rowsWhite(part, first, part.height()));
    EXPECT_FALSE(rowsWhite(part, 0, 1));

    // The samples take the same cut.
    TDCTSamples samples;
    ASSERT_TRUE(decoder.DecodeSamples(cut, samples));
    EXPECT_TRUE(decoder.Partial());
    EXPECT_EQ(samples.Data[size_t(first) * 333 * 3], 0xFF);
}

TEST(DCTDecode, DamagedProgressiveScanEndsThatScanOnly)
{
    const QByteArray jpeg = fixture("progressive.jpg");
    TDCTDecode decoder;
    QImage whole, part;
    ASSERT_TRUE(decoder.Decode(jpeg, whole));
    ASSERT_TRUE(decoder.Decode(jpeg.left(jpeg.size() * 7 / 10), part));
    EXPECT_TRUE(decoder.Partial());
    ASSERT_EQ(part.size(), whole.size());
    // The scans before the damage give the whole picture at lower quality:
    // nothing turns white, and it stays close to the complete decoding.
    EXPECT_FALSE(rowsWhite(part, part.height() - 1, part.height()));
    EXPECT_GT(distinctColours(part), 50);
    int64_t total = 0;
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width() * 3; ++x)
            total += std::abs(int(part.constScanLine(y)[x]) - int(whole.constScanLine(y)[x]));
    EXPECT_LT(double(total) / (part.width() * part.height() * 3), 16.0);
}

// Stray bytes before a restart marker are skipped by the marker search and
// do not count as damage.
TEST(DCTDecode, ExtraneousBytesBeforeAMarkerAreNoDamage)
{
    const QByteArray jpeg = fixture("restart.jpg");
    int sos = segmentAt(jpeg, 0xDA);
    ASSERT_GE(sos, 0);
    int rst = -1;
    int seen = 0;
    for (int i = sos + 2; i + 1 < jpeg.size(); ++i) {
        if (uint8_t(jpeg[i]) == 0xFF && (uint8_t(jpeg[i + 1]) & 0xF8) == 0xD0 && ++seen == 5) {
            rst = i;
            break;
        }
    }
    ASSERT_GT(rst, 0);
    QByteArray stray = jpeg;
    stray.insert(rst, QByteArray("\x12\x34\x56", 3));
    TDCTDecode decoder;
    QImage a, b;
    ASSERT_TRUE(decoder.Decode(jpeg, a));
    ASSERT_TRUE(decoder.Decode(stray, b));
    EXPECT_FALSE(decoder.Partial());
    EXPECT_EQ(maxDifference(a, b), 0);
}

TEST(DCTDecode, OneDecoderServesManyImages)
{
    TDCTDecode decoder;
    QImage a, b, c;
    ASSERT_TRUE(decoder.Decode(fixture("grey.jpg"), a));
    ASSERT_FALSE(decoder.Decode(fixture("arithmetic.jpg"), b));
    ASSERT_TRUE(decoder.Decode(fixture("s420.jpg").left(8000), b));
    ASSERT_TRUE(decoder.Partial());
    ASSERT_TRUE(decoder.Decode(fixture("grey.jpg"), c));
    EXPECT_FALSE(decoder.Partial());
    EXPECT_EQ(maxDifference(a, c), 0);
}

// A bitmap of the right size is written over in place, unless another image
// shares its data: that one keeps its pixels.
TEST(DCTDecode, CallersBitmapIsReusedOnlyWhenItsOwn)
{
    TDCTDecode decoder;
    QImage fresh444, image;
    ASSERT_TRUE(decoder.Decode(fixture("s444.jpg"), fresh444));
    ASSERT_TRUE(decoder.Decode(fixture("s420.jpg"), image));
    const QImage kept = image; // shares the data
    const QImage s420 = kept.copy();
    ASSERT_TRUE(decoder.Decode(fixture("s444.jpg"), image));
    EXPECT_EQ(maxDifference(image, fresh444), 0);
    EXPECT_EQ(maxDifference(kept, s420), 0);
    const uchar* bits = image.constBits();
    ASSERT_TRUE(decoder.Decode(fixture("s420.jpg"), image));
    EXPECT_EQ(image.constBits(), bits);
    EXPECT_EQ(maxDifference(image, s420), 0);
    // A smaller or failed image replaces it.
    ASSERT_FALSE(decoder.Decode(fixture("arithmetic.jpg"), image));
    EXPECT_TRUE(image.isNull());
}

} // namespace

// The fax decoder on data made by libtiff's encoder: a bilevel corpus page
// (pdftoppm -mono, 301 pixels wide) saved as a min-is-white TIFF and coded by
// tiffcp as T.4 one- and two-dimensional, with and without fill bits, and as
// T.6. Each strip is wrapped as a PDF image with matching /DecodeParms; the
// decoded pixels must equal the page, mutool's decoding of the same object
// and the probe's PBM.

#include "TestSupport.h"
#include "pdfreader/PdfBuilder.h"

#include "pdf/reader/ccitt/CCITTFaxDecode.h"
#include "pdf/reader/ccitt/CCITTStream.h"
#include "pdf/reader/parser/PdfFile.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

using namespace tessivo::pdf;
using namespace tessivo::test;

namespace {

constexpr int kImage = 4; // object number of the image in the wrapped files

// Rows of bits, most significant first; in a PBM 1 is black.
struct Bitmap {
    int Width = 0;
    int Height = 0;
    QByteArray Bits;
    int rowBytes() const { return (Width + 7) / 8; }
    bool bit(int x, int y) const { return (uint8_t(Bits[y * rowBytes() + x / 8]) >> (7 - x % 8)) & 1; }
};

bool readPbm(const QString& path, Bitmap& out)
{
    const QByteArray d = readFileBytes(path);
    // "P4" white "W" white "H" one white byte, then the rows.
    QList<QByteArray> head;
    qsizetype pos = 0;
    while (head.size() < 3 && pos < d.size()) {
        while (pos < d.size() && QByteArray(" \t\r\n").contains(d[pos]))
            ++pos;
        const qsizetype start = pos;
        while (pos < d.size() && !QByteArray(" \t\r\n").contains(d[pos]))
            ++pos;
        head << d.mid(start, pos - start);
    }
    if (head.size() != 3 || head[0] != "P4")
        return false;
    out.Width = head[1].toInt();
    out.Height = head[2].toInt();
    out.Bits = d.mid(pos + 1);
    return out.Width > 0 && out.Height > 0 && out.Bits.size() == qsizetype(out.rowBytes()) * out.Height;
}

// Photometric min-is-white: a 1 bit is black, as in the PBM.
bool writeMinIsWhiteTiff(const QString& path, const Bitmap& b)
{
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(b.Width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(b.Height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(b.Height));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    bool ok = true;
    QByteArray row(b.rowBytes(), '\0');
    for (int y = 0; y < b.Height && ok; ++y) {
        std::memcpy(row.data(), b.Bits.constData() + qsizetype(y) * b.rowBytes(), size_t(b.rowBytes()));
        ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) == 1;
    }
    TIFFClose(t);
    return ok;
}

struct Strip {
    QByteArray Data;
    uint16_t Compression = 0;
    uint32_t T4Options = 0;
    uint16_t FillOrder = 0;
    uint32_t Strips = 0;
};

bool readStrip(const QString& path, Strip& s)
{
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "r");
    if (!t)
        return false;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &s.Compression);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &s.FillOrder);
    if (s.Compression == COMPRESSION_CCITTFAX3)
        TIFFGetFieldDefaulted(t, TIFFTAG_GROUP3OPTIONS, &s.T4Options);
    s.Strips = TIFFNumberOfStrips(t);
    uint64_t* counts = nullptr;
    bool ok = s.Strips == 1 && TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts) && counts;
    if (ok) {
        s.Data.resize(qsizetype(counts[0]));
        ok = TIFFReadRawStrip(t, 0, s.Data.data(), tmsize_t(counts[0])) == tmsize_t(counts[0]);
    }
    TIFFClose(t);
    return ok;
}

// A one-page PDF that draws the image object kImage over the whole page.
QByteArray wrapAsPdf(const QByteArray& data, int width, int height, const QByteArray& filter,
                     const QByteArray& decodeParms)
{
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    const QByteArray w = QByteArray::number(width), h = QByteArray::number(height);
    b.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h + "] /Resources << /XObject << /Im1 " +
                 QByteArray::number(kImage) + " 0 R >> >> /Contents 5 0 R >>");
    b.stream(kImage,
             "/Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
                 " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter " + filter + " /DecodeParms " + decodeParms,
             data);
    b.stream(5, "", "q " + w + " 0 0 " + h + " 0 0 cm /Im1 Do Q");
    b.classic(b.allInUse(6), "/Size 6 /Root 1 0 R");
    return b.bytes();
}

QByteArray zlibCompress(const QByteArray& in)
{
    uLongf len = compressBound(uLong(in.size()));
    QByteArray out(qsizetype(len), '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(in.constData()),
                  uLong(in.size()), 9) != Z_OK)
        return {};
    out.resize(qsizetype(len));
    return out;
}

// Decoded samples against the page: a coded black pixel is sample 0, or 1
// with BlackIs1. Counts the pixels that differ.
int64_t differingFromPage(const QByteArray& samples, const Bitmap& page, bool blackIs1)
{
    int64_t bad = 0;
    const int rb = page.rowBytes();
    if (samples.size() != qsizetype(rb) * page.Height)
        return -1;
    for (int y = 0; y < page.Height; ++y)
        for (int x = 0; x < page.Width; ++x) {
            const bool sample = (uint8_t(samples[y * rb + x / 8]) >> (7 - x % 8)) & 1;
            if (sample != (page.bit(x, y) == blackIs1))
                ++bad;
        }
    return bad;
}

// Pixels only: padding bits at the end of each row are not compared.
int64_t differingSamples(const QByteArray& a, const QByteArray& b, int width, int height)
{
    const int rb = (width + 7) / 8;
    if (a.size() != qsizetype(rb) * height || b.size() != a.size())
        return -1;
    int64_t bad = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int i = y * rb + x / 8, s = 7 - x % 8;
            bad += ((uint8_t(a[i]) >> s) & 1) != ((uint8_t(b[i]) >> s) & 1);
        }
    return bad;
}

class CCITTFixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new QString(testTempDir());
        page_ = new Bitmap;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        delete page_;
    }

    // The page and its TIFF, made once per process.
    void makePage()
    {
        TESSIVO_REQUIRE_CORPUS();
        TESSIVO_REQUIRE_TOOL("pdftoppm");
        TESSIVO_REQUIRE_TOOL("tiffcp");
        TESSIVO_REQUIRE_TOOL("mutool");
        if (page_->Width)
            return;
        const QString pdf = QDir(qpdfCorpusDir()).filePath("annotations-no-acroform.pdf");
        ASSERT_TRUE(QFile::exists(pdf)) << "corpus page missing";
        const QString base = *dir_ + "/page";
        const ProcessResult r = runProcess(
            "pdftoppm", {"-mono", "-scale-to-x", "301", "-scale-to-y", "-1", "-f", "1", "-l", "1", "-singlefile", pdf, base});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        ASSERT_TRUE(readPbm(base + ".pbm", *page_));
        ASSERT_EQ(page_->Width, 301);
        // A page with content: text, rules and dithered areas, never blank.
        const int64_t black = std::count_if(page_->Bits.begin(), page_->Bits.end(), [](char c) { return c != 0; });
        ASSERT_GT(black, 500);
        ASSERT_TRUE(writeMinIsWhiteTiff(*dir_ + "/page.tif", *page_));
    }

    Strip encode(const QString& scheme)
    {
        Strip s;
        const QString out = *dir_ + "/page-" + QString(scheme).replace(':', '-') + ".tif";
        if (!QFile::exists(out)) {
            const ProcessResult r = runProcess(
                "tiffcp", {"-c", scheme, "-r", QString::number(page_->Height), *dir_ + "/page.tif", out});
            EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        }
        EXPECT_TRUE(readStrip(out, s)) << scheme.toStdString();
        return s;
    }

    static QString* dir_;
    static Bitmap* page_;
};

QString* CCITTFixtures::dir_ = nullptr;
Bitmap* CCITTFixtures::page_ = nullptr;

struct FixtureCase {
    const char* scheme; // tiffcp -c
    const char* parms;  // /DecodeParms inside, "H" is replaced by the height
    bool blackIs1;
};

const FixtureCase kCases[] = {
    {"g3:1d", "/K 0 /EndOfLine true /Columns 301 /Rows H", false},
    {"g3:1d", "/K 0 /Columns 301", false}, // EOL codes, /EndOfLine false
    {"g3:1d", "/K 0 /EndOfLine true /Columns 301 /BlackIs1 true", true},
    {"g3:1d", "/K 0 /Columns 301 /Rows H /EndOfBlock false", false},
    {"g3:1d:fill", "/K 0 /EndOfLine true /EncodedByteAlign true /Columns 301 /Rows H", false},
    {"g3:1d:fill", "/K 0 /EndOfLine true /EncodedByteAlign true /Columns 301 /BlackIs1 true", true},
    {"g3:2d", "/K 1 /EndOfLine true /Columns 301 /Rows H", false},
    {"g3:2d", "/K 4 /Columns 301 /Rows H /EndOfBlock false", false},
    {"g3:2d", "/K 2 /Columns 301 /BlackIs1 true", true},
    {"g3:2d:fill", "/K 1 /EndOfLine true /EncodedByteAlign true /Columns 301 /Rows H", false},
    {"g3:2d:fill", "/K 1 /EndOfLine true /EncodedByteAlign true /Columns 301 /Rows H /EndOfBlock false", false},
    {"g4", "/K -1 /Columns 301 /Rows H", false},
    {"g4", "/K -1 /Columns 301 /BlackIs1 true", true},
    {"g4", "/K -1 /Columns 301 /Rows H /EndOfBlock false", false},
};

TEST_F(CCITTFixtures, EveryCodingEqualsThePageMutoolAndTheProbe)
{
    makePage();
    if (HasFatalFailure() || IsSkipped())
        return;
    const Bitmap& page = *page_;
    int n = 0;
    for (const FixtureCase& c : kCases) {
        const QByteArray parms = QByteArray(c.parms).replace("H", QByteArray::number(page.Height));
        SCOPED_TRACE(std::string(c.scheme) + " " + parms.toStdString());
        const Strip s = encode(QString::fromLatin1(c.scheme));
        ASSERT_FALSE(s.Data.isEmpty());
        ASSERT_EQ(s.FillOrder, FILLORDER_MSB2LSB);
        const bool fill = QByteArray(c.scheme).contains("fill");
        if (s.Compression == COMPRESSION_CCITTFAX3) {
            ASSERT_EQ(bool(s.T4Options & GROUP3OPT_FILLBITS), fill);
        }

        const QByteArray pdf = wrapAsPdf(s.Data, page.Width, page.Height, "/CCITTFaxDecode", "<<" + parms + ">>");
        const QString path = *dir_ + QStringLiteral("/case-%1.pdf").arg(n++);
        ASSERT_TRUE(writeFileBytes(path, pdf));

        // The reader hands out the strip and the parameters.
        TPDFFile file;
        ASSERT_EQ(file.OpenBytes(pdf), TPDFOpenStatus::Ok);
        TBigByteArray data;
        TCCITTParams p;
        ASSERT_EQ(ReadCCITTStreamData(file.Document(), kImage, data, p), TCCITTStreamStatus::Ok);
        EXPECT_EQ(data, s.Data);
        EXPECT_EQ(p.Columns, 301);
        EXPECT_EQ(p.BlackIs1, c.blackIs1);

        TCCITTDecodeReport report;
        ASSERT_TRUE(CCITTFaxDecodeData(data, p.K, p.EndOfLine, p.BlackIs1, p.EndOfBlock, p.Rows, p.Columns,
                                       p.EncodedByteAlign, &report));
        EXPECT_EQ(report.Rows, page.Height);
        EXPECT_EQ(report.DamagedRows, 0);
        EXPECT_EQ(differingFromPage(data, page, c.blackIs1), 0);

        const ProcessResult m = runProcess("mutool", {"show", "-b", path, QString::number(kImage)});
        ASSERT_EQ(m.exitCode, 0) << m.err.constData();
        EXPECT_EQ(differingSamples(data, m.out, page.Width, page.Height), 0);

        const QString pbm = path + ".pbm";
        const ProcessResult pr = runProbe({"ccitt", path, QString::number(kImage), pbm});
        EXPECT_EQ(pr.exitCode, 0) << pr.err.constData();
        EXPECT_EQ(pr.out, QByteArray::number(page.Height) + " 0\n");
        Bitmap out;
        ASSERT_TRUE(readPbm(pbm, out));
        ASSERT_EQ(out.Width, page.Width);
        ASSERT_EQ(out.Height, page.Height);
        // The probe's PBM is the DeviceGray reading: black where the sample
        // is 0, so BlackIs1 shows the page's negative.
        int64_t bad = 0;
        for (int y = 0; y < page.Height; ++y)
            for (int x = 0; x < page.Width; ++x)
                bad += out.bit(x, y) != (page.bit(x, y) != c.blackIs1);
        EXPECT_EQ(bad, 0);
    }
}

// Filters before CCITTFaxDecode run first; a filter after it, or none at
// all, is not fax-coded data; damaged data still gives its rows.
TEST_F(CCITTFixtures, FilterChainsDamageAndProbeExitCodes)
{
    makePage();
    if (HasFatalFailure() || IsSkipped())
        return;
    const Bitmap& page = *page_;
    const Strip s = encode("g4");
    ASSERT_FALSE(s.Data.isEmpty());
    const QByteArray parms = "<< /K -1 /Columns 301 /Rows " + QByteArray::number(page.Height) + " >>";

    const QByteArray flate = wrapAsPdf(zlibCompress(s.Data), page.Width, page.Height,
                                       "[/FlateDecode /CCITTFaxDecode]", "[null " + parms + "]");
    TPDFFile file;
    ASSERT_EQ(file.OpenBytes(flate), TPDFOpenStatus::Ok);
    TBigByteArray data;
    TCCITTParams p;
    ASSERT_EQ(ReadCCITTStreamData(file.Document(), kImage, data, p), TCCITTStreamStatus::Ok);
    EXPECT_EQ(data, s.Data);
    EXPECT_EQ(p.K, -1);
    EXPECT_EQ(p.Rows, page.Height);
    const QString flatePath = *dir_ + "/flate.pdf";
    ASSERT_TRUE(writeFileBytes(flatePath, flate));
    ProcessResult r = runProbe({"ccitt", flatePath, QString::number(kImage), *dir_ + "/flate.pbm"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    Bitmap out;
    ASSERT_TRUE(readPbm(*dir_ + "/flate.pbm", out));
    int64_t bad = 0;
    for (int y = 0; y < page.Height; ++y)
        for (int x = 0; x < page.Width; ++x)
            bad += out.bit(x, y) != page.bit(x, y);
    EXPECT_EQ(bad, 0);

    // Not fax-coded: the content stream, and a filter after the decoder.
    for (const auto& [pdf, number] :
         {std::pair{flate, 5},
          std::pair{wrapAsPdf(s.Data, page.Width, page.Height, "[/CCITTFaxDecode /FlateDecode]", "[" + parms + " null]"),
                    kImage}}) {
        const QString path = *dir_ + "/not-ccitt.pdf";
        ASSERT_TRUE(writeFileBytes(path, pdf));
        r = runProbe({"ccitt", path, QString::number(number), *dir_ + "/not.pbm"});
        EXPECT_EQ(r.exitCode, 4) << r.err.constData();
        EXPECT_FALSE(QFile::exists(*dir_ + "/not.pbm"));
    }

    // Cut in half: the rows decoded are written, the rest counted damaged.
    const QString cut = *dir_ + "/cut.pdf";
    ASSERT_TRUE(writeFileBytes(cut, wrapAsPdf(s.Data.left(s.Data.size() / 2), page.Width, page.Height,
                                              "/CCITTFaxDecode", parms)));
    r = runProbe({"ccitt", cut, QString::number(kImage), *dir_ + "/cut.pbm"});
    EXPECT_EQ(r.exitCode, 3) << r.err.constData();
    const QList<QByteArray> fields = r.out.trimmed().split(' ');
    ASSERT_EQ(fields.size(), 2);
    const int rows = fields[0].toInt(), damaged = fields[1].toInt();
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, page.Height);
    // The missing rows, and the row the end of the data cut (when it did).
    EXPECT_GE(damaged, page.Height - rows);
    EXPECT_LE(damaged, page.Height - rows + 1);
    ASSERT_TRUE(readPbm(*dir_ + "/cut.pbm", out));
    EXPECT_EQ(out.Height, rows);
    // The rows before the cut are the page's.
    bad = 0;
    for (int y = 0; y + 1 < rows; ++y)
        for (int x = 0; x < page.Width; ++x)
            bad += out.bit(x, y) != page.bit(x, y);
    EXPECT_EQ(bad, 0);

    r = runProbe({"ccitt", *dir_ + "/no-such-file.pdf", "4", *dir_ + "/x.pbm"});
    EXPECT_EQ(r.exitCode, 2);
}

} // namespace

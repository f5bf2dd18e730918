#pragma once
// Fax fixtures shared by the decoder's tests and the TIFF tests: a bilevel
// corpus page (pdftoppm -mono, 301 pixels wide) saved as a min-is-white TIFF
// and coded by tiffcp as T.4 one- and two-dimensional, with and without fill
// bits, and as T.6; each strip wrapped as a PDF image with matching
// /DecodeParms.

#include "TestSupport.h"
#include "pdfreader/PdfBuilder.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <map>

#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

namespace tessivo::test::fax {

inline constexpr int kImage = 4; // object number of the image in the wrapped files

// Rows of bits, most significant first; in a PBM 1 is black.
struct Bitmap {
    int Width = 0;
    int Height = 0;
    QByteArray Bits;
    int rowBytes() const { return (Width + 7) / 8; }
    bool bit(int x, int y) const { return (uint8_t(Bits[y * rowBytes() + x / 8]) >> (7 - x % 8)) & 1; }
};

inline bool readPbm(const QString& path, Bitmap& out)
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
inline bool writeMinIsWhiteTiff(const QString& path, const Bitmap& b)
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

inline bool readStrip(const QString& path, Strip& s)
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
inline QByteArray wrapAsPdf(const QByteArray& data, int width, int height, const QByteArray& filter,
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

inline QByteArray zlibCompress(const QByteArray& in)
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
inline int64_t differingFromPage(const QByteArray& samples, const Bitmap& page, bool blackIs1)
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
inline int64_t differingSamples(const QByteArray& a, const QByteArray& b, int width, int height)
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

    static inline QString* dir_ = nullptr;
    static inline Bitmap* page_ = nullptr;
};


struct FixtureCase {
    const char* scheme; // tiffcp -c
    const char* parms;  // /DecodeParms inside, "H" is replaced by the height
    bool blackIs1;
    // mutool stops short on EOL codes that /EndOfLine does not announce in
    // byte-aligned data; poppler is the judge there.
    bool mutoolMisreads = false;
};

inline const FixtureCase kCases[] = {
    {"g3:1d", "/K 0 /EndOfLine true /Columns 301 /Rows H", false},
    {"g3:1d", "/K 0 /Columns 301", false}, // EOL codes, /EndOfLine false
    {"g3:1d", "/K 0 /EndOfLine true /Columns 301 /BlackIs1 true", true},
    {"g3:1d", "/K 0 /Columns 301 /Rows H /EndOfBlock false", false},
    {"g3:1d:fill", "/K 0 /EndOfLine true /EncodedByteAlign true /Columns 301 /Rows H", false},
    {"g3:1d:fill", "/K 0 /EndOfLine true /EncodedByteAlign true /Columns 301 /BlackIs1 true", true},
    // EOL codes ending on byte boundaries, /EndOfLine false: aligning before
    // looking for the code would cut into its zeros.
    {"g3:1d:fill", "/K 0 /EncodedByteAlign true /Columns 301 /Rows H", false, true},
    {"g3:2d", "/K 1 /EndOfLine true /Columns 301 /Rows H", false},
    {"g3:2d", "/K 4 /Columns 301 /Rows H /EndOfBlock false", false},
    {"g3:2d", "/K 2 /Columns 301 /BlackIs1 true", true},
    {"g3:2d:fill", "/K 1 /EndOfLine true /EncodedByteAlign true /Columns 301 /Rows H", false},
    {"g3:2d:fill", "/K 1 /EndOfLine true /EncodedByteAlign true /Columns 301 /Rows H /EndOfBlock false", false},
    {"g3:2d:fill", "/K 1 /EncodedByteAlign true /Columns 301", false, true},
    {"g4", "/K -1 /Columns 301 /Rows H", false},
    {"g4", "/K -1 /Columns 301 /BlackIs1 true", true},
    {"g4", "/K -1 /Columns 301 /Rows H /EndOfBlock false", false},
};

// mutool's decoding of some stream objects of one file, by object number,
// from one run of its script engine (a run per object would open the file
// each time). dir takes the decoded files.
inline std::map<int, QByteArray> mutoolDecodedStreams(const QString& pdf, const QList<int>& objects,
                                                      const QString& dir)
{
    const QString script = dir + QStringLiteral("/decoded-streams.js");
    writeFileBytes(script, "var doc = new PDFDocument(scriptArgs[0]);\n"
                           "for (var i = 2; i < scriptArgs.length; ++i) {\n"
                           "  var n = parseInt(scriptArgs[i]);\n"
                           "  doc.newIndirect(n, 0).readStream().save(scriptArgs[1] + '/stream-' + n + '.bin');\n"
                           "}\n");
    QStringList args{QStringLiteral("run"), script, pdf, dir};
    for (int n : objects) {
        args << QString::number(n);
        QFile::remove(dir + QStringLiteral("/stream-%1.bin").arg(n));
    }
    const ProcessResult r = runProcess(QStringLiteral("mutool"), args);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    std::map<int, QByteArray> streams;
    for (int n : objects) {
        const QString file = dir + QStringLiteral("/stream-%1.bin").arg(n);
        if (QFile::exists(file))
            streams[n] = readFileBytes(file);
    }
    return streams;
}

} // namespace tessivo::test::fax

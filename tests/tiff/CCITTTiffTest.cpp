// SaveCCITTStripAsTiff on every fax fixture (CCITTFixtures.h) and on the
// corpus's fax images: the TIFF's tags as tiffinfo lists them, and its
// pixels after tiffcp -c none, equal the source; data without a TIFF form is
// refused and nothing is written.

#include "ccitt/CCITTFixtures.h"

#include "imaging/tiff/TiffImage.h"
#include "pdf/reader/ccitt/CCITTFaxDecode.h"
#include "pdf/reader/ccitt/CCITTStream.h"
#include "pdf/reader/parser/PdfFile.h"

#include <QRegularExpression>

using namespace tessivo::imaging;
using namespace tessivo::pdf;
using namespace tessivo::test;
using namespace tessivo::test::fax;

namespace {

struct TiffTags {
    int Width = 0, Height = 0;
    QString Compression, Photometric, FillOrder;
    int T4Options = -1; // -1: not listed
    int RowsPerStrip = 0;
};

// tiffinfo's words for what was written.
TiffTags readTags(const QString& file)
{
    TiffTags t;
    const ProcessResult r = runProcess("tiffinfo", {file});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.constData();
    const QString text = QString::fromUtf8(r.out);
    auto field = [&](const QString& pattern) {
        const QRegularExpressionMatch m = QRegularExpression(pattern).match(text);
        return m.hasMatch() ? m.captured(1).trimmed() : QString();
    };
    t.Width = field("Image Width: (\\d+)").toInt();
    t.Height = field("Image Length: (\\d+)").toInt();
    t.Compression = field("Compression Scheme: ([^\\n]+)");
    t.Photometric = field("Photometric Interpretation: ([^\\n]+)");
    t.FillOrder = field("FillOrder: ([^\\n]+)");
    const QString options = field("Group 3 Options: ([^\\n]+)");
    if (!options.isEmpty()) {
        // "2-d encoding+EOL padding (5 = 0x5)"
        const QRegularExpressionMatch m = QRegularExpression("\\((\\d+) =").match(options);
        t.T4Options = m.hasMatch() ? m.captured(1).toInt() : -2;
    }
    t.RowsPerStrip = field("Rows/Strip: (\\d+)").toInt();
    return t;
}

QString compressionName(uint16_t c)
{
    switch (c) {
    case COMPRESSION_CCITTRLE:
        return "CCITT RLE";
    case COMPRESSION_CCITTFAX3:
        return "CCITT Group 3";
    case COMPRESSION_CCITTFAX4:
        return "CCITT Group 4";
    }
    return "?";
}

// The samples libtiff decodes from file after tiffcp -c none (1 bit per
// pixel, rows of ceil(width / 8) bytes); empty when tiffcp met any error.
QByteArray decodedByLibtiff(const QString& file, int& width, int& height)
{
    const QString plain = file + ".none.tif";
    const ProcessResult r = runProcess("tiffcp", {"-c", "none", file, plain});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.err.isEmpty()) << "libtiff met errors: " << r.err.left(400).constData();
    if (r.exitCode != 0 || !r.err.isEmpty())
        return {};
    TIFF* t = TIFFOpen(plain.toLocal8Bit().constData(), "r");
    if (!t)
        return {};
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    width = int(w);
    height = int(h);
    const qsizetype rb = (w + 7) / 8;
    QByteArray out(rb * h, '\0');
    bool ok = TIFFScanlineSize(t) == rb;
    for (uint32_t y = 0; y < h && ok; ++y)
        ok = TIFFReadScanline(t, out.data() + rb * y, y, 0) == 1;
    TIFFClose(t);
    return ok ? out : QByteArray();
}

// data written by force as a one-strip TIFF of the given coding and read
// back through tiffcp -c none: true when libtiff met errors or read another
// picture than the page.
bool misreadAs(const QString& path, const QByteArray& data, const Bitmap& page, uint16_t compression,
               uint32_t t4Options)
{
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(page.Width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(page.Height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(page.Height));
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, t4Options);
    const bool written = TIFFWriteRawStrip(t, 0, const_cast<char*>(data.constData()), data.size()) == data.size();
    TIFFClose(t);
    if (!written)
        return false;
    const QString plain = path + ".none.tif";
    const ProcessResult r = runProcess("tiffcp", {"-c", "none", path, plain});
    if (r.exitCode != 0 || !r.err.isEmpty())
        return true;
    Strip s;
    TIFF* p = TIFFOpen(plain.toLocal8Bit().constData(), "r");
    if (!p)
        return true;
    const qsizetype rb = page.rowBytes();
    QByteArray samples(rb * page.Height, '\0');
    for (int y = 0; y < page.Height; ++y)
        TIFFReadScanline(p, samples.data() + rb * y, uint32_t(y), 0);
    TIFFClose(p);
    return differingFromPage(samples, page, true) != 0;
}

// Coded-black pixels of the page against samples where 1 is black.
int64_t differingFromCodedBlack(const QByteArray& samples, const Bitmap& page)
{
    return differingFromPage(samples, page, true);
}

// K = 0 (modified Huffman) strips that tiffcp cannot make: written by
// libtiff itself, without end-of-line codes, byte-aligned or not.
QByteArray mhStripWithoutEOL(const QString& path, const Bitmap& page, bool aligned)
{
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!t)
        return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(page.Width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(page.Height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(page.Height));
    if (aligned) {
        TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTRLE));
    } else {
        TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTFAX3));
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, uint32_t(0));
        TIFFSetField(t, TIFFTAG_FAXMODE, FAXMODE_NOEOL | FAXMODE_NORTC);
    }
    bool ok = true;
    QByteArray row(page.rowBytes(), '\0');
    for (int y = 0; y < page.Height && ok; ++y) {
        std::memcpy(row.data(), page.Bits.constData() + qsizetype(y) * page.rowBytes(), size_t(page.rowBytes()));
        ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) == 1;
    }
    TIFFClose(t);
    Strip s;
    return ok && readStrip(path, s) ? s.Data : QByteArray();
}

// A T.4 two-dimensional strip with every end-of-line code taken out (the
// tag bit after each stays): K > 0 data of a PDF written without them.
QByteArray withoutEOLCodes(const QByteArray& in)
{
    std::vector<bool> bits;
    for (char c : in)
        for (int i = 7; i >= 0; --i)
            bits.push_back((uint8_t(c) >> i) & 1);
    std::vector<bool> out;
    size_t zeros = 0;
    for (bool b : bits) {
        out.push_back(b);
        if (!b) {
            ++zeros;
            continue;
        }
        if (zeros >= 11)
            out.resize(out.size() - 12); // the code's last eleven zeros and its one
        zeros = 0;
    }
    QByteArray packed((qsizetype(out.size()) + 7) / 8, '\0');
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i])
            packed[qsizetype(i / 8)] = char(uint8_t(packed[qsizetype(i / 8)]) | (0x80u >> (i % 8)));
    return packed;
}

class CCITTTiff : public CCITTFixtures {
protected:
    // The fixture wrapped as a PDF, read back as the program reads it.
    QString wrap(const QByteArray& strip, const QByteArray& parms, TBigByteArray& data, TCCITTParams& p)
    {
        const QByteArray pdf = wrapAsPdf(strip, page_->Width, page_->Height, "/CCITTFaxDecode", "<<" + parms + ">>");
        const QString file = *dir_ + QStringLiteral("/tiff-case-%1.pdf").arg(n_++);
        EXPECT_TRUE(writeFileBytes(file, pdf));
        TPDFFile f;
        EXPECT_EQ(f.OpenBytes(pdf), TPDFOpenStatus::Ok);
        EXPECT_EQ(ReadCCITTStreamData(f.Document(), kImage, data, p), TCCITTStreamStatus::Ok);
        return file;
    }

    // Saved, its tags and its pixels checked, and the probe writes the same.
    void saveAndCompare(const QByteArray& strip, const QByteArray& parms, uint16_t compression, int t4Options)
    {
        const Bitmap& page = *page_;
        TBigByteArray data;
        TCCITTParams p;
        const QString pdf = wrap(strip, parms, data, p);
        const QString out = pdf + ".tif";
        const TCCITTTiffForm form = CCITTTiffForm(reinterpret_cast<const uint8_t*>(data.constData()), data.size(), p);
        EXPECT_TRUE(form.Exists);
        EXPECT_EQ(form.Compression, compression);
        ASSERT_TRUE(SaveCCITTStripAsTiff(out, reinterpret_cast<const uint8_t*>(data.constData()), data.size(),
                                         page.Width, page.Height, p));
        const TiffTags tags = readTags(out);
        EXPECT_EQ(tags.Width, page.Width);
        EXPECT_EQ(tags.Height, page.Height);
        EXPECT_EQ(tags.RowsPerStrip, page.Height);
        EXPECT_EQ(tags.Compression, compressionName(compression));
        EXPECT_EQ(tags.T4Options, t4Options);
        EXPECT_EQ(tags.Photometric, p.BlackIs1 ? "min-is-black" : "min-is-white");
        EXPECT_EQ(tags.FillOrder, "msb-to-lsb");
        // The strip is stored as given.
        Strip stored;
        ASSERT_TRUE(readStrip(out, stored));
        EXPECT_TRUE(stored.Data == data);

        int w = 0, h = 0;
        const QByteArray samples = decodedByLibtiff(out, w, h);
        ASSERT_EQ(w, page.Width);
        ASSERT_EQ(h, page.Height);
        // libtiff's fax readers give 1 for coded black, whatever the
        // photometric tag says of how it looks.
        EXPECT_EQ(differingFromCodedBlack(samples, page), 0);

        const ProcessResult r = runProbe({"ccitt-tiff", pdf, QString::number(kImage), out + ".probe.tif"});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_EQ(r.out, QByteArray::number(compression) + " " + QByteArray::number(form.T4Options) + "\n");
        EXPECT_EQ(readFileBytes(out + ".probe.tif"), readFileBytes(out));
    }

    // Decoded exactly by the fax decoder, yet refused as a TIFF.
    void refused(const QByteArray& strip, const QByteArray& parms, bool decodes = true)
    {
        TBigByteArray data;
        TCCITTParams p;
        const QString pdf = wrap(strip, parms, data, p);
        if (decodes) {
            TBigByteArray decoded = data;
            TCCITTDecodeReport report;
            ASSERT_TRUE(CCITTFaxDecodeData(decoded, p.K, p.EndOfLine, p.BlackIs1, p.EndOfBlock, p.Rows, p.Columns,
                                           p.EncodedByteAlign, &report));
            EXPECT_EQ(report.DamagedRows, 0);
            EXPECT_EQ(differingFromPage(decoded, *page_, p.BlackIs1), 0);
        }
        const QString out = pdf + ".tif";
        EXPECT_FALSE(CCITTTiffForm(reinterpret_cast<const uint8_t*>(data.constData()), data.size(), p).Exists);
        EXPECT_FALSE(SaveCCITTStripAsTiff(out, reinterpret_cast<const uint8_t*>(data.constData()), data.size(),
                                          page_->Width, page_->Height, p));
        EXPECT_FALSE(QFile::exists(out));
        const ProcessResult r = runProbe({"ccitt-tiff", pdf, QString::number(kImage), out});
        EXPECT_EQ(r.exitCode, 4) << r.err.constData();
        EXPECT_FALSE(QFile::exists(out));
    }

    int n_ = 0;
};

// Every coding of the decoder's fixtures. T.4 strips from tiffcp begin with
// an end-of-line code (also where /EndOfLine is false): Group 3, never
// modified Huffman.
TEST_F(CCITTTiff, EveryFixtureCodingWritesATiffLibtiffReadsExactly)
{
    makePage();
    if (HasFatalFailure() || IsSkipped())
        return;
    for (const FixtureCase& c : kCases) {
        const QByteArray parms = QByteArray(c.parms).replace("H", QByteArray::number(page_->Height));
        SCOPED_TRACE(std::string(c.scheme) + " " + parms.toStdString());
        const Strip s = encode(QString::fromLatin1(c.scheme));
        ASSERT_FALSE(s.Data.isEmpty());
        const QByteArray scheme(c.scheme);
        if (scheme == "g4") {
            saveAndCompare(s.Data, parms, COMPRESSION_CCITTFAX4, -1);
        } else {
            const int t4 = (scheme.startsWith("g3:2d") ? GROUP3OPT_2DENCODING : 0) |
                           (scheme.endsWith(":fill") ? GROUP3OPT_FILLBITS : 0);
            saveAndCompare(s.Data, parms, COMPRESSION_CCITTFAX3, t4);
        }
        if (HasFatalFailure())
            return;
    }
}

TEST_F(CCITTTiff, ModifiedHuffmanOnlyForAlignedDataWithoutEndOfLineCodes)
{
    makePage();
    if (HasFatalFailure() || IsSkipped())
        return;
    const QByteArray h = QByteArray::number(page_->Height);

    const QByteArray aligned = mhStripWithoutEOL(*dir_ + "/mh-aligned.tif", *page_, true);
    ASSERT_FALSE(aligned.isEmpty());
    ASSERT_FALSE(CCITTDataStartsWithEOL(reinterpret_cast<const uint8_t*>(aligned.constData()), aligned.size()));
    saveAndCompare(aligned, "/K 0 /EncodedByteAlign true /Columns 301 /Rows " + h, COMPRESSION_CCITTRLE, -1);
    saveAndCompare(aligned, "/K 0 /EncodedByteAlign true /Columns 301 /BlackIs1 true /DamagedRowsBeforeError 3",
                   COMPRESSION_CCITTRLE, -1);
    // DamagedRowsBeforeError is kept as ConsecutiveBadFaxLines.
    const ProcessResult info = runProcess("tiffinfo", {*dir_ + QStringLiteral("/tiff-case-%1.pdf.tif").arg(n_ - 1)});
    EXPECT_TRUE(info.out.contains("Consecutive Bad Fax Lines: 3")) << info.out.constData();

    // Unaligned, without end-of-line codes: both Group 3 and modified
    // Huffman readers would read another picture.
    const QByteArray unaligned = mhStripWithoutEOL(*dir_ + "/mh-unaligned.tif", *page_, false);
    ASSERT_FALSE(unaligned.isEmpty());
    refused(unaligned, "/K 0 /Columns 301 /Rows " + h + " /EndOfBlock false");

    // Two-dimensional data without end-of-line codes.
    const Strip g32d = encode("g3:2d");
    const QByteArray noEol = withoutEOLCodes(g32d.Data);
    ASSERT_LT(noEol.size(), g32d.Data.size());
    refused(noEol, "/K 1 /Columns 301 /Rows " + h + " /EndOfBlock false");

    // The refusals are real: libtiff misreads each of these in any form the
    // old mapping chose, and misreads data with end-of-line codes stored as
    // modified Huffman.
    const QString forced = *dir_ + "/forced";
    EXPECT_TRUE(misreadAs(forced + "-mh-2.tif", unaligned, *page_, COMPRESSION_CCITTRLE, 0));
    EXPECT_TRUE(misreadAs(forced + "-mh-3.tif", unaligned, *page_, COMPRESSION_CCITTFAX3, 0));
    EXPECT_TRUE(misreadAs(forced + "-2d-3.tif", noEol, *page_, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING));
    const Strip g31d = encode("g3:1d");
    EXPECT_TRUE(misreadAs(forced + "-eol-2.tif", g31d.Data, *page_, COMPRESSION_CCITTRLE, 0));
    // ... while the forms chosen read exactly.
    EXPECT_FALSE(misreadAs(forced + "-eol-3.tif", g31d.Data, *page_, COMPRESSION_CCITTFAX3, 0));
    EXPECT_FALSE(misreadAs(forced + "-aligned-2.tif", aligned, *page_, COMPRESSION_CCITTRLE, 0));

    // No fax data: the content stream of a wrapped file; no file at all.
    TBigByteArray data;
    TCCITTParams p;
    const QString pdf = wrap(g31d.Data, "/K 0 /Columns 301", data, p);
    EXPECT_EQ(runProbe({"ccitt-tiff", pdf, "5", *dir_ + "/content.tif"}).exitCode, 4);
    EXPECT_FALSE(QFile::exists(*dir_ + "/content.tif"));
    EXPECT_EQ(runProbe({"ccitt-tiff", *dir_ + "/no-such.pdf", "4", *dir_ + "/none.tif"}).exitCode, 2);

    // Group 4 with byte-aligned rows has no TIFF form.
    const Strip g4 = encode("g4");
    refused(g4.Data, "/K -1 /EncodedByteAlign true /Columns 301 /Rows " + h, false);
}

TEST(CCITTTiffForms, ParametersAndFirstCodeDecideTheForm)
{
    // An end-of-line code (eleven zeros and a one) after fill, or a white
    // run code first.
    const uint8_t eol[] = {0x00, 0x10, 0xAB};       // 11 zeros, then 1
    const uint8_t fillEol[] = {0x00, 0x00, 0x01};  // fill, then the code ending the byte
    const uint8_t run[] = {0x35, 0x00};             // white run 0 (00110101)
    const uint8_t tenZeros[] = {0x00, 0x20};        // ten zeros: no code
    EXPECT_TRUE(CCITTDataStartsWithEOL(eol, 3));
    EXPECT_TRUE(CCITTDataStartsWithEOL(fillEol, 3));
    EXPECT_FALSE(CCITTDataStartsWithEOL(run, 2));
    EXPECT_FALSE(CCITTDataStartsWithEOL(tenZeros, 2));
    EXPECT_FALSE(CCITTDataStartsWithEOL(fillEol, 2)); // only zeros

    struct Case {
        int K;
        bool align;
        bool startsWithEOL;
        bool exists;
        uint16_t compression;
        uint32_t t4;
    };
    const Case cases[] = {
        {-1, false, false, true, COMPRESSION_CCITTFAX4, 0},
        {-1, true, false, false, 0, 0},
        {-1, false, true, false, 0, 0},
        {0, false, true, true, COMPRESSION_CCITTFAX3, 0},
        {0, true, true, true, COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS},
        {0, true, false, true, COMPRESSION_CCITTRLE, 0},
        {0, false, false, false, 0, 0},
        {2, false, true, true, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
        {2, true, true, true, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS},
        {2, false, false, false, 0, 0},
        {2, true, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        for (const bool endOfLine : {false, true}) {
            SCOPED_TRACE(testing::Message() << "K " << c.K << " align " << c.align << " EOL " << c.startsWithEOL
                                            << " /EndOfLine " << endOfLine);
            TCCITTParams p;
            p.K = c.K;
            p.EncodedByteAlign = c.align;
            p.EndOfLine = endOfLine; // the data decides, not the flag
            const TCCITTTiffForm f = c.startsWithEOL ? CCITTTiffForm(eol, 3, p) : CCITTTiffForm(run, 2, p);
            EXPECT_EQ(f.Exists, c.exists);
            EXPECT_EQ(f.Compression, c.compression);
            EXPECT_EQ(f.T4Options, c.t4);
        }
    }
    // Sizes outside the budget, and no data, write nothing.
    const QString out = testTempDir() + "/x.tif";
    TCCITTParams g4;
    g4.K = -1;
    EXPECT_FALSE(SaveCCITTStripAsTiff(out, run, 2, 0, 10, g4));
    EXPECT_FALSE(SaveCCITTStripAsTiff(out, run, 2, 100000, 100000, g4));
    EXPECT_FALSE(SaveCCITTStripAsTiff(out, run, 0, 10, 10, g4));
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_TRUE(SaveCCITTStripAsTiff(out, run, 2, 10, 10, g4));
    EXPECT_TRUE(QFile::exists(out));
}

// The corpus's fax images (all T.6): the TIFF decodes as mutool decodes the
// PDF object.
TEST(CCITTTiffCorpus, CorpusFaxImagesEqualMutool)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("mutool");
    TESSIVO_REQUIRE_TOOL("tiffcp");
    TESSIVO_REQUIRE_TOOL("tiffinfo");
    const struct {
        const char* file;
        int object;
    } images[] = {
        {"fax-decode-parms.pdf", 15},    {"fax-decode-parms.pdf", 16},    {"numeric-and-string-1.pdf", 3},
        {"numeric-and-string-1.pdf", 7}, {"numeric-and-string-2.pdf", 3}, {"numeric-and-string-2.pdf", 7},
        {"numeric-and-string-2.pdf", 12}, {"numeric-and-string-2.pdf", 16},
    };
    const QString dir = testTempDir();
    // mutool's samples: one run per file.
    std::map<QString, QList<int>> objectsOf;
    for (const auto& img : images)
        objectsOf[QString::fromLatin1(img.file)] << img.object;
    std::map<QString, std::map<int, QByteArray>> mutoolSamples;
    for (const auto& [file, objects] : objectsOf)
        mutoolSamples[file] = fax::mutoolDecodedStreams(QDir(qpdfCorpusDir()).filePath(file), objects, dir);
    int n = 0;
    for (const auto& img : images) {
        SCOPED_TRACE(std::string(img.file) + " " + std::to_string(img.object));
        const QString pdf = QDir(qpdfCorpusDir()).filePath(QString::fromLatin1(img.file));
        ASSERT_TRUE(QFile::exists(pdf)) << "corpus file missing";
        const QString out = dir + QStringLiteral("/corpus-%1.tif").arg(n++);
        const ProcessResult r = runProbe({"ccitt-tiff", pdf, QString::number(img.object), out});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_EQ(r.out, "4 0\n");
        TPDFFile f;
        ASSERT_EQ(f.Open(pdf), TPDFOpenStatus::Ok);
        TBigByteArray data;
        TCCITTParams p;
        ASSERT_EQ(ReadCCITTStreamData(f.Document(), img.object, data, p), TCCITTStreamStatus::Ok);
        const TiffTags tags = readTags(out);
        EXPECT_EQ(tags.Compression, "CCITT Group 4");
        EXPECT_EQ(tags.Photometric, p.BlackIs1 ? "min-is-black" : "min-is-white");
        EXPECT_EQ(tags.Width, p.Columns);

        int w = 0, h = 0;
        const QByteArray samples = decodedByLibtiff(out, w, h);
        ASSERT_EQ(w, p.Columns);
        const auto& decoded = mutoolSamples[QString::fromLatin1(img.file)];
        ASSERT_EQ(decoded.count(img.object), 1u) << "mutool decodes the object";
        ASSERT_EQ(h, tags.Height);
        ASSERT_EQ(decoded.at(img.object).size(), samples.size());
        // mutool gives the PDF's samples: 0 is coded black unless BlackIs1.
        QByteArray coded = decoded.at(img.object);
        if (!p.BlackIs1)
            for (char& c : coded)
                c = char(~uint8_t(c));
        EXPECT_EQ(differingSamples(samples, coded, w, h), 0);
        EXPECT_GT(std::count_if(samples.begin(), samples.end(), [](char c) { return c != 0; }), 100);
    }
}

} // namespace

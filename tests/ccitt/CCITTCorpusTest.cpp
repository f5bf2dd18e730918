// The fax-coded images of the corpus decoded through the reader and the
// decoder, against mutool's decoding of the same objects and, for the images
// drawn on a page, against pdfimages -png.

#include "TestSupport.h"
#include "CCITTFixtures.h"

#include "pdf/reader/ccitt/CCITTFaxDecode.h"
#include "pdf/reader/ccitt/CCITTStream.h"
#include "pdf/reader/parser/PdfFile.h"
#include "pdf/reader/parser/PdfLexer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

using namespace tessivo::pdf;
using namespace tessivo::test;

namespace {

// One image to check: the object number of its stream in the file, and the BlackIs1 value that
// reading its decode parameters must produce.
struct CorpusImage {
    const char* file;
    int object;
    bool blackIs1;
};

const CorpusImage kImages[] = {
    {"fax-decode-parms.pdf", 15, true},      {"fax-decode-parms.pdf", 16, false},
    {"numeric-and-string-1.pdf", 3, false},  {"numeric-and-string-1.pdf", 7, false},
    {"numeric-and-string-2.pdf", 3, false},  {"numeric-and-string-2.pdf", 7, false},
    {"numeric-and-string-2.pdf", 12, false}, {"numeric-and-string-2.pdf", 16, false},
};

// FindTopLevelKey leaves pos at the value, and ReadPDFInteger reads on from there. A missing key,
// or a value that is not an integer, gives -1, which matches no real width or height, so the
// caller's asserts fail.
int dictInt(const QByteArray& dict, const char* key)
{
    int32_t pos = 0;
    return FindTopLevelKey(dict, key, pos) == vtInteger ? int(ReadPDFInteger(dict, pos)) : -1;
}

// Rows of samples equal, padding bits left out.
int64_t differingRows(const QByteArray& a, const QByteArray& b, int width, int height)
{
    // Samples are packed one bit each and rows start on a byte: a width of 5100 takes 638 bytes.
    const int rb = (width + 7) / 8;
    // A size mismatch gives -1, which fails the caller's comparison with 0 and keeps the loop from
    // reading past the shorter buffer.
    if (a.size() != qsizetype(rb) * height || b.size() != a.size())
        return -1;
    // Keeps the bits of the last byte that hold samples, counted from the high end. Width 5100
    // leaves 4 samples there, so the shift is 4 and the mask 0xF0; a multiple of 8 shifts by 0 and
    // keeps all 8.
    const uint8_t last = uint8_t(0xFFu << ((8 - width % 8) % 8));
    const auto* pa = reinterpret_cast<const uint8_t*>(a.constData());
    const auto* pb = reinterpret_cast<const uint8_t*>(b.constData());
    int64_t bad = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* ra = pa + qsizetype(y) * rb;
        const uint8_t* rbp = pb + qsizetype(y) * rb;
        // Whole bytes are compared first, then the last one under the mask, so a row counts once
        // however many samples differ. The width must be at least 1.
        bad += std::memcmp(ra, rbp, size_t(rb - 1)) != 0 || ((ra[rb - 1] ^ rbp[rb - 1]) & last) != 0;
    }
    return bad;
}

// pdfimages's list of a file: page and object of each image, in its order.
struct ListedImage {
    int page, object;
};
QList<ListedImage> pdfimagesList(const QString& path)
{
    QList<ListedImage> list;
    const ProcessResult r = runProcess("pdfimages", {"-list", path});
    if (r.exitCode != 0)
        return list;
    for (const QByteArray& line : r.out.split('\n')) {
        const QStringList f = QString::fromLatin1(line).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
        bool ok = false;
        const int page = f.value(0).toInt(&ok);
        // The heading and ruler lines do not start with a number and drop out here. An object
        // column that is not a number reads as 0 but still keeps its place, as the caller derives
        // output numbers from the order of this list.
        if (ok && f.size() >= 12)
            list << ListedImage{page, f[10].toInt()};
    }
    return list;
}

// What the oracles make of one file's images: each tool run once per file.
struct FileOracles {
    std::map<int, QByteArray> mutoolSamples; // by object
    QMap<int, int> pdfimagesIndex;           // by object: N of its prefix-NNN.png
    QString pngPrefix;
    bool pdfimagesRan = false;
};

// The first pass runs the tools and keeps their results by file; the second decodes each image and
// compares. A failed assert in the second pass ends the test, leaving the images after it
// unchecked.
TEST(CCITTCorpus, ImagesEqualMutoolAndPdfimages)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("mutool");
    TESSIVO_REQUIRE_TOOL("pdfimages");
    const QString tmp = testTempDir();
    // The limit is process-wide and also covers the QImage constructor that loads the PNG files
    // below.
    QImageReader::setAllocationLimit(1024); // MiB: the pages are 5100 x 6600
    std::map<QString, QList<int>> objectsOf;
    for (const CorpusImage& c : kImages)
        objectsOf[QString::fromLatin1(c.file)] << c.object;
    std::map<QString, FileOracles> oracles;
    for (const auto& [name, objects] : objectsOf) {
        const QString path = QDir(qpdfCorpusDir()).filePath(name);
        FileOracles& o = oracles[name];
        o.mutoolSamples = fax::mutoolDecodedStreams(path, objects, tmp);
        // pdfimages extracts the pages from the first to the last that draw
        // one of the objects and numbers what it writes from 0.
        const QList<ListedImage> list = pdfimagesList(path);
        int first = INT_MAX, last = 0;
        for (const ListedImage& image : list)
            if (objects.contains(image.object)) {
                first = std::min(first, image.page);
                last = std::max(last, image.page);
            }
        // Pages count from 1, so 0 means that no object was found. The empty index then fails the
        // assert in the second pass.
        if (last == 0)
            continue; // none listed: each image says so below
        int written = 0;
        for (const ListedImage& image : list) {
            if (image.page < first || image.page > last)
                continue;
            // Each image in the page range advances the number, wanted or not: if objects 9, 12
            // and 16 are listed in that order, 16 gets 2. An object drawn repeatedly keeps its
            // first number.
            if (!o.pdfimagesIndex.contains(image.object))
                o.pdfimagesIndex.insert(image.object, written);
            ++written;
        }
        o.pngPrefix = tmp + "/img-" + QFileInfo(path).baseName();
        const ProcessResult pi = runProcess(
            "pdfimages", {"-png", "-f", QString::number(first), "-l", QString::number(last), path, o.pngPrefix});
        EXPECT_EQ(pi.exitCode, 0) << pi.err.constData();
        o.pdfimagesRan = pi.exitCode == 0;
    }
    for (const CorpusImage& c : kImages) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.object));
        const QString path = QDir(qpdfCorpusDir()).filePath(QString::fromLatin1(c.file));
        ASSERT_TRUE(QFile::exists(path));
        TPDFFile file;
        ASSERT_EQ(file.Open(path), TPDFOpenStatus::Ok);
        TBigByteArray data;
        TCCITTParams p;
        QByteArray dict;
        ASSERT_EQ(ReadCCITTStreamData(file.Document(), c.object, data, p, &dict), TCCITTStreamStatus::Ok);
        EXPECT_EQ(p.BlackIs1, c.blackIs1);
        const int width = dictInt(dict, "/Width"), height = dictInt(dict, "/Height");
        ASSERT_EQ(p.Columns, width);
        TCCITTDecodeReport report;
        // Decodes in place: data holds the coded bytes before the call and the packed samples
        // after it.
        ASSERT_TRUE(CCITTFaxDecodeData(data, p.K, p.EndOfLine, p.BlackIs1, p.EndOfBlock, p.Rows, p.Columns,
                                       p.EncodedByteAlign, &report));
        // Asserted because the pixel loop below reads this many rows from data.
        ASSERT_EQ(report.Rows, height);
        EXPECT_EQ(report.DamagedRows, 0);

        const FileOracles& o = oracles[QString::fromLatin1(c.file)];
        ASSERT_EQ(o.mutoolSamples.count(c.object), 1u) << "mutool decodes the object";
        EXPECT_EQ(differingRows(data, o.mutoolSamples.at(c.object), width, height), 0);

        ASSERT_TRUE(o.pdfimagesIndex.contains(c.object)) << "pdfimages does not list the image";
        ASSERT_TRUE(o.pdfimagesRan);
        const int index = o.pdfimagesIndex.value(c.object);
        // Index 7 becomes "-007.png". A file that does not load gives a null image, whose width of
        // 0 fails the next assert.
        const QImage png = QImage(o.pngPrefix + QStringLiteral("-%1.png").arg(index, 3, 10, QChar('0')))
                               .convertToFormat(QImage::Format_Grayscale8);
        ASSERT_EQ(png.width(), width);
        ASSERT_EQ(png.height(), height);
        const int rb = (width + 7) / 8;
        const auto* samples = reinterpret_cast<const uint8_t*>(data.constData());
        int64_t bad = 0, black = 0, white = 0;
        for (int y = 0; y < height; ++y) {
            const uchar* line = png.constScanLine(y);
            const uint8_t* row = samples + qsizetype(y) * rb;
            for (int x = 0; x < width; ++x) {
                // The leftmost pixel is the high bit: x = 10 reads bit 5 of byte 1. A 1 must be
                // light in the PNG whatever blackIs1 says, since the decoder has already applied
                // that flag.
                const bool sample = (row[x >> 3] >> (7 - (x & 7))) & 1;
                bad += sample != (line[x] >= 128);
                (sample ? white : black) += 1;
            }
        }
        EXPECT_EQ(bad, 0);
        // Text pages: neither blank nor solid.
        EXPECT_GT(black, 1000);
        EXPECT_GT(white, 1000);
    }
}

} // namespace

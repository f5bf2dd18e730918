// The fax-coded images of the corpus decoded through the reader and the
// decoder, against mutool's decoding of the same objects and, for the images
// drawn on a page, against pdfimages -png.

#include "TestSupport.h"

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

#include <cstring>

using namespace tessivo::pdf;
using namespace tessivo::test;

namespace {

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

int dictInt(const QByteArray& dict, const char* key)
{
    int32_t pos = 0;
    return FindTopLevelKey(dict, key, pos) == vtInteger ? int(ReadPDFInteger(dict, pos)) : -1;
}

// Rows of samples equal, padding bits left out.
int64_t differingRows(const QByteArray& a, const QByteArray& b, int width, int height)
{
    const int rb = (width + 7) / 8;
    if (a.size() != qsizetype(rb) * height || b.size() != a.size())
        return -1;
    const uint8_t last = uint8_t(0xFFu << ((8 - width % 8) % 8));
    const auto* pa = reinterpret_cast<const uint8_t*>(a.constData());
    const auto* pb = reinterpret_cast<const uint8_t*>(b.constData());
    int64_t bad = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* ra = pa + qsizetype(y) * rb;
        const uint8_t* rbp = pb + qsizetype(y) * rb;
        bad += std::memcmp(ra, rbp, size_t(rb - 1)) != 0 || ((ra[rb - 1] ^ rbp[rb - 1]) & last) != 0;
    }
    return bad;
}

// The page that draws object and the image's place in that page's list.
bool pdfimagesEntry(const QString& path, int object, int& page, int& index)
{
    const ProcessResult r = runProcess("pdfimages", {"-list", path});
    if (r.exitCode != 0)
        return false;
    QMap<int, int> perPage;
    for (const QByteArray& line : r.out.split('\n')) {
        const QStringList f = QString::fromLatin1(line).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
        bool ok = false;
        const int p = f.value(0).toInt(&ok);
        if (!ok || f.size() < 12)
            continue;
        const int position = perPage[p]++;
        if (f[10].toInt() == object) {
            page = p;
            index = position;
            return true;
        }
    }
    return false;
}

TEST(CCITTCorpus, ImagesEqualMutoolAndPdfimages)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("mutool");
    TESSIVO_REQUIRE_TOOL("pdfimages");
    const QString tmp = testTempDir();
    QImageReader::setAllocationLimit(1024); // MiB: the pages are 5100 x 6600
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
        ASSERT_TRUE(CCITTFaxDecodeData(data, p.K, p.EndOfLine, p.BlackIs1, p.EndOfBlock, p.Rows, p.Columns,
                                       p.EncodedByteAlign, &report));
        ASSERT_EQ(report.Rows, height);
        EXPECT_EQ(report.DamagedRows, 0);

        const ProcessResult m = runProcess("mutool", {"show", "-b", path, QString::number(c.object)});
        ASSERT_EQ(m.exitCode, 0) << m.err.constData();
        EXPECT_EQ(differingRows(data, m.out, width, height), 0);

        int page = 0, index = 0;
        ASSERT_TRUE(pdfimagesEntry(path, c.object, page, index)) << "pdfimages does not list the image";
        const QString prefix = tmp + QStringLiteral("/img-%1-%2").arg(c.object).arg(QFileInfo(path).baseName());
        const ProcessResult pi = runProcess(
            "pdfimages", {"-png", "-f", QString::number(page), "-l", QString::number(page), path, prefix});
        ASSERT_EQ(pi.exitCode, 0) << pi.err.constData();
        const QImage png =
            QImage(prefix + QStringLiteral("-%1.png").arg(index, 3, 10, QChar('0'))).convertToFormat(QImage::Format_Grayscale8);
        ASSERT_EQ(png.width(), width);
        ASSERT_EQ(png.height(), height);
        const int rb = (width + 7) / 8;
        const auto* samples = reinterpret_cast<const uint8_t*>(data.constData());
        int64_t bad = 0, black = 0, white = 0;
        for (int y = 0; y < height; ++y) {
            const uchar* line = png.constScanLine(y);
            const uint8_t* row = samples + qsizetype(y) * rb;
            for (int x = 0; x < width; ++x) {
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

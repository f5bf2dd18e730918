// Every DCTDecode image of the corpus files that hold them, read through the
// reader and decoded, against qpdf's copy of the JPEG bytes and djpeg's
// decoding of them (grey and RGB) or mutool's CMYK samples under the CMYK
// formula; bad-jpeg.pdf's damaged image answers False.

#include "DCTTestSupport.h"
#include "TestSupport.h"

#include "imaging/dct/DCTDecode.h"
#include "imaging/dct/DCTStream.h"
#include "pdf/reader/parser/PdfFile.h"
#include "pdf/reader/security/StandardSecurity.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace tessivo::imaging;
using namespace tessivo::pdf;
using namespace tessivo::dcttest;
using namespace tessivo::test;

namespace {

struct CorpusImage {
    const char* file;
    int object;
    int components;
};

const CorpusImage kImages[] = {
    {"image-streams.pdf", 16, 4},        {"image-streams.pdf", 22, 3},         {"image-streams.pdf", 28, 1},
    {"image-streams-small.pdf", 16, 4},  {"image-streams-small.pdf", 22, 3},   {"image-streams-small.pdf", 28, 1},
    {"numeric-and-string-1.pdf", 8, 1},  {"numeric-and-string-1.pdf", 9, 3},   {"encrypted-with-images.pdf", 8, 3},
    {"encrypted-with-images.pdf", 9, 3}, {"jpeg-qstream.pdf", 3, 1},
};

QString corpusFile(const char* name) { return QDir(qpdfCorpusDir()).filePath(QString::fromLatin1(name)); }

// Opened with the empty password, which opens encrypted-with-images.pdf.
TPDFOpenStatus openCorpus(TPDFFile& file, const char* name)
{
    security::InstallStandardSecurityHandler();
    const QByteArray empty;
    return file.Open(corpusFile(name), &empty);
}

// The objects of a file whose data reaches a DCTDecode filter.
std::set<int> dctObjects(TPDFFile& file)
{
    std::set<int> found;
    for (size_t n = 1; n < file.Document().Xref.size(); ++n) {
        TBigByteArray data;
        int transform = -1;
        if (ReadDCTStreamData(file.Document(), int(n), data, transform) != TImageStreamStatus::NotThisFilter &&
            !data.isEmpty())
            found.insert(int(n));
    }
    return found;
}

// The stream bytes of every object of a file as qpdf stores them (decrypted,
// not decoded), by object number, from one qpdf run.
std::map<int, QByteArray> qpdfRawStreams(const QString& path)
{
    const ProcessResult r = runProcess("qpdf", {"--json=2", "--json-key=qpdf", "--json-stream-data=inline",
                                                "--decode-level=none", path});
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err.constData();
    std::map<int, QByteArray> streams;
    const QJsonObject objects = QJsonDocument::fromJson(r.out).object().value("qpdf").toArray().at(1).toObject();
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        const QJsonObject stream = it.value().toObject().value("stream").toObject();
        if (it.key().startsWith("obj:") && stream.contains("data"))
            streams[it.key().mid(4).section(' ', 0, 0).toInt()] =
                QByteArray::fromBase64(stream.value("data").toString().toLatin1());
    }
    return streams;
}

TEST(DCTCorpus, EveryImageAgainstQpdfDjpegAndMutool)
{
    TESSIVO_REQUIRE_CORPUS();
    TESSIVO_REQUIRE_TOOL("qpdf");
    TESSIVO_REQUIRE_TOOL("djpeg");
    TESSIVO_REQUIRE_TOOL("mutool");
    std::map<std::string, std::set<int>> listed;
    for (const CorpusImage& c : kImages)
        listed[c.file].insert(c.object);
    // The list is every DCT image of these files: none is left out unseen.
    for (const auto& [name, objects] : listed) {
        TPDFFile file;
        ASSERT_EQ(openCorpus(file, name.c_str()), TPDFOpenStatus::Ok) << name;
        EXPECT_EQ(dctObjects(file), objects) << name;
    }

    // One qpdf run per file.
    std::map<std::string, std::map<int, QByteArray>> qpdfStreams;
    for (const auto& entry : listed)
        qpdfStreams[entry.first] = qpdfRawStreams(corpusFile(entry.first.c_str()));

    TDCTDecode decoder; // one decoder for every image, as the extraction uses it
    for (const CorpusImage& c : kImages) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.object));
        const QString path = corpusFile(c.file);
        TPDFFile file;
        ASSERT_EQ(openCorpus(file, c.file), TPDFOpenStatus::Ok);
        TBigByteArray data;
        int transform = 0;
        ASSERT_EQ(ReadDCTStreamData(file.Document(), c.object, data, transform), TImageStreamStatus::Ok);
        EXPECT_EQ(transform, -1);

        // The bytes the reader hands over are qpdf's (decrypted where the
        // file is encrypted).
        const auto& streams = qpdfStreams[c.file];
        ASSERT_EQ(streams.count(c.object), 1u) << "qpdf lists the stream";
        EXPECT_EQ(data, streams.at(c.object));

        QImage ours;
        ASSERT_TRUE(decoder.Decode(data, ours, transform));
        EXPECT_FALSE(decoder.Partial());
        EXPECT_EQ(decoder.Header().Components, c.components);
        QImage expected;
        if (c.components == 4) {
            const ProcessResult m = runProcess("mutool", {"show", "-b", path, QString::number(c.object)});
            ASSERT_EQ(m.exitCode, 0) << m.err.constData();
            ASSERT_EQ(m.out.size(), qsizetype(ours.width()) * ours.height() * 4);
            expected = QImage(ours.width(), ours.height(), QImage::Format_RGB888);
            for (int y = 0; y < ours.height(); ++y)
                DCTCMYKToRGB(reinterpret_cast<const uint8_t*>(m.out.constData()) + qsizetype(y) * ours.width() * 4,
                             expected.scanLine(y), ours.width());
        } else {
            expected = djpeg(data);
        }
        ASSERT_FALSE(expected.isNull());
        const int diff = maxDifference(ours, expected);
        EXPECT_GE(diff, 0);
        EXPECT_LE(diff, 2);
        if (ours.height() > 8) {
            EXPECT_GT(distinctColours(ours), 2);
        }
    }
}

// image-streams.pdf object 16 is cyan where its samples say so: C = 255,
// K = 0 comes out as (0, 255, 255), the samples taken as stored.
TEST(DCTCorpus, CMYKSamplesAreTakenAsStored)
{
    TESSIVO_REQUIRE_CORPUS();
    TPDFFile file;
    ASSERT_EQ(openCorpus(file, "image-streams.pdf"), TPDFOpenStatus::Ok);
    TBigByteArray data;
    int transform = -1;
    ASSERT_EQ(ReadDCTStreamData(file.Document(), 16, data, transform), TImageStreamStatus::Ok);
    TDCTDecode decoder;
    TDCTSamples samples;
    ASSERT_TRUE(decoder.DecodeSamples(data, samples, transform));
    ASSERT_EQ(samples.Components, 4);
    QImage image;
    ASSERT_TRUE(decoder.Decode(data, image, transform));
    int cyan = 0;
    for (int64_t i = 0; i < int64_t(samples.Width) * samples.Height; ++i) {
        const uint8_t* p = samples.Data.data() + i * 4;
        if (p[0] > 240 && p[1] < 15 && p[2] < 15 && p[3] < 15) {
            const uchar* rgb = image.constScanLine(int(i / samples.Width)) + (i % samples.Width) * 3;
            EXPECT_LT(rgb[0], 30);
            EXPECT_GT(rgb[1], 225);
            EXPECT_GT(rgb[2], 225);
            ++cyan;
        }
    }
    EXPECT_GT(cyan, 1000);
}

TEST(DCTCorpus, BadJpegAnswersFalse)
{
    TESSIVO_REQUIRE_CORPUS();
    TPDFFile file;
    ASSERT_EQ(openCorpus(file, "bad-jpeg.pdf"), TPDFOpenStatus::Ok);
    EXPECT_EQ(dctObjects(file), std::set<int>{6});
    TBigByteArray data;
    int transform = -1;
    ASSERT_EQ(ReadDCTStreamData(file.Document(), 6, data, transform), TImageStreamStatus::Ok);
    TDCTDecode decoder;
    QImage image;
    EXPECT_FALSE(decoder.Decode(data, image, transform));
    EXPECT_TRUE(image.isNull());
}

// The probe: exit 0 with the picture, 4 for bad-jpeg.pdf, 2 for a missing file.
TEST(DCTCorpus, ProbeSubcommand)
{
    TESSIVO_REQUIRE_CORPUS();
    const QString tmp = testTempDir();
    const ProcessResult ok = runProbeServed({"dct", corpusFile("image-streams.pdf"), "22", tmp + "/22.ppm"});
    ASSERT_EQ(ok.exitCode, 0) << ok.err.constData();
    EXPECT_EQ(ok.out, "400 480\n");
    const QImage written(tmp + "/22.ppm");
    EXPECT_EQ(written.size(), QSize(400, 480));
    const ProcessResult bad = runProbeServed({"dct", corpusFile("bad-jpeg.pdf"), "6", tmp + "/6.ppm"});
    EXPECT_EQ(bad.exitCode, 4);
    EXPECT_FALSE(QFile::exists(tmp + "/6.ppm"));
    const ProcessResult missing = runProbeServed({"dct", tmp + "/none.jpg", tmp + "/x.ppm"});
    EXPECT_EQ(missing.exitCode, 2);

    // A cut JPEG file: exit 3 and the picture written.
    const QByteArray jpeg = fixture("s420.jpg");
    ASSERT_TRUE(writeFileBytes(tmp + "/cut.jpg", jpeg.left(jpeg.size() / 2)));
    const ProcessResult cut = runProbeServed({"dct", tmp + "/cut.jpg", tmp + "/cut.ppm", "--transform", "-1"});
    EXPECT_EQ(cut.exitCode, 3);
    EXPECT_EQ(QImage(tmp + "/cut.ppm").size(), QSize(333, 217));
}

} // namespace

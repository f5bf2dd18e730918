// Fixtures made by the test encoder, decoded by our decoder, by pdfimages
// (the stream wrapped as a PDF image) and by jbig2dec -e: every decoder must
// give the page the fixture was drawn as.

#include "JBIG2AnnexH.h"
#include "JBIG2TestSupport.h"

#include "ccitt/CCITTFixtures.h"

#include "imaging/jbig2/JBIG2Decode.h"

#include <QDir>

using namespace tessivo::imaging;
using namespace tessivo::test;
using namespace tessivo::test::jbig2;
namespace fax = tessivo::test::fax;

namespace {

Bitmap decodeOurs(const Fixture& f, TJBIG2DecodeReport* report = nullptr)
{
    QByteArray data = f.data;
    TJBIG2DecodeReport rep;
    const bool ok = JBIG2DecodeData(data, f.globals, &rep);
    if (report)
        *report = rep;
    if (!ok)
        return {};
    return Bitmap::unpacked(data, rep.Width, rep.Height);
}

TEST(JBIG2Fixtures, EveryFixtureDecodesToItsPage)
{
    for (const Fixture& f : allFixtures()) {
        SCOPED_TRACE(f.name);
        TJBIG2DecodeReport rep;
        const Bitmap ours = decodeOurs(f, &rep);
        EXPECT_FALSE(rep.Partial) << rep.Reason.toStdString();
        EXPECT_EQ(differing(ours, f.page), 0) << rep.Reason.toStdString();
        // Not a blank or a full page: the comparison can fail.
        EXPECT_GT(f.page.count(), 0);
        EXPECT_LT(f.page.count(), int64_t(f.page.Px.size()));
    }
}

TEST(JBIG2Fixtures, PdfimagesAndJbig2decAgree)
{
    TESSIVO_REQUIRE_TOOL("pdfimages");
    TESSIVO_REQUIRE_TOOL("jbig2dec");
    const QString dir = testTempDir();
    for (const Fixture& f : allFixtures()) {
        SCOPED_TRACE(f.name);
        const QString pdf = dir + "/" + QString::fromStdString(f.name) + ".pdf";
        ASSERT_TRUE(writeFileBytes(pdf, wrapJBIG2Pdf(f.data, f.globals, f.page.W, f.page.H)));
        QString err;
        if (f.poppler) {
            const Bitmap poppler = pdfimagesPage(pdf, &err);
            EXPECT_EQ(differing(poppler, f.page), 0) << err.toStdString();
        }
        if (f.jbig2dec) {
            const Bitmap jd = jbig2decPage(dir, f.data, f.globals, &err);
            EXPECT_EQ(differing(jd, f.page), 0) << err.toStdString();
        }
    }
}

} // namespace

namespace {

using tessivo::test::jbig2::kAnnexH1;

QByteArray annexH1() { return QByteArray(reinterpret_cast<const char*>(kAnnexH1), qsizetype(sizeof kAnnexH1)); }

struct AnnexSegment {
    uint32_t page;
    QByteArray bytes;
};

// The segments of the Annex H file (sequential: header, then data).
std::vector<AnnexSegment> annexSegments()
{
    const QByteArray f = annexH1();
    const auto* b = reinterpret_cast<const uint8_t*>(f.constData());
    std::vector<AnnexSegment> out;
    int pos = 13; // ID, flags, page count
    while (pos < f.size()) {
        const int start = pos;
        int p = pos + 6 + (b[pos + 5] >> 5); // every segment here has a short form and numbers below 256
        const uint32_t page = b[p++];
        const uint32_t len = (uint32_t(b[p]) << 24) | (uint32_t(b[p + 1]) << 16) | (uint32_t(b[p + 2]) << 8) | b[p + 3];
        pos = p + 4 + int(len);
        out.push_back({page, f.mid(start, pos - start)});
    }
    return out;
}

// Page n of the file as a PDF would hold it: its segments as the embedded
// stream, the segments of no page as the globals.
void annexPage(uint32_t n, QByteArray& data, QByteArray& globals)
{
    data.clear();
    globals.clear();
    for (const AnnexSegment& s : annexSegments()) {
        if (s.page == 0 && s.bytes.size() > 11)
            globals += s.bytes;
        else if (s.page == n)
            data += s.bytes;
    }
}

// T.88's own test stream: each page decodes whole; pages 1 and 2 are one
// picture coded two ways, and page 3 is its text; jbig2dec agrees on every
// page, pdfimages on pages 2 and 3.
TEST(JBIG2AnnexH, TestStreamDecodesToItsPages)
{
    Bitmap pages[4];
    for (uint32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        QByteArray data, globals;
        annexPage(n, data, globals);
        TJBIG2DecodeReport rep;
        ASSERT_TRUE(JBIG2DecodeData(data, globals, &rep)) << rep.Reason.toStdString();
        EXPECT_FALSE(rep.Partial) << rep.Reason.toStdString();
        pages[n] = Bitmap::unpacked(data, rep.Width, rep.Height);
    }
    EXPECT_EQ(pages[1].W, 64);
    EXPECT_EQ(pages[1].H, 56);
    EXPECT_EQ(pages[3].W, 37);
    EXPECT_EQ(pages[3].H, 8);
    EXPECT_EQ(differing(pages[1], pages[2]), 0);
    EXPECT_GT(pages[1].count(), 500); // the frame, the text and the halftone
    EXPECT_EQ(differing(pages[1].slice(4, 1, 37, 8), pages[3]), 0);

    if (haveTool("jbig2dec") && haveTool("pdfimages")) {
        const QString dir = testTempDir();
        for (uint32_t n = 1; n <= 3; ++n) {
            SCOPED_TRACE(n);
            QByteArray data, globals;
            annexPage(n, data, globals);
            EXPECT_EQ(differing(jbig2decPage(dir, data, globals), pages[n]), 0);
            if (n == 1)
                continue; // pdfimages misreads page 1's uncompressed collective bitmaps
            const QString pdf = dir + QStringLiteral("/annex-h-%1.pdf").arg(n);
            ASSERT_TRUE(writeFileBytes(pdf, wrapJBIG2Pdf(data, globals, pages[n].W, pages[n].H)));
            EXPECT_EQ(differing(pdfimagesPage(pdf), pages[n]), 0);
        }
    }
}

// A stream that begins with the file header is read after it, as a file: its
// first page comes out, in sequential and in random-access organisation.
TEST(JBIG2AnnexH, FileHeaderIsReadAsAFile)
{
    QByteArray page1, globals;
    annexPage(1, page1, globals);
    ASSERT_TRUE(JBIG2DecodeData(page1, globals));

    QByteArray file = annexH1();
    TJBIG2DecodeReport rep;
    ASSERT_TRUE(JBIG2DecodeData(file, {}, &rep)) << rep.Reason.toStdString();
    EXPECT_FALSE(rep.Partial) << rep.Reason.toStdString();
    EXPECT_EQ(file, page1);

    // Random access: every header first, then every segment's data.
    QByteArray headers, datas;
    for (const AnnexSegment& s : annexSegments()) {
        const auto* b = reinterpret_cast<const uint8_t*>(s.bytes.constData());
        const int headLen = 6 + (b[5] >> 5) + 1 + 4;
        headers += s.bytes.left(headLen);
        datas += s.bytes.mid(headLen);
    }
    QByteArray random = annexH1().left(13);
    random[8] = char(0); // organisation: random access, page count known
    random += headers + datas;
    rep = {};
    ASSERT_TRUE(JBIG2DecodeData(random, {}, &rep)) << rep.Reason.toStdString();
    EXPECT_EQ(random, page1);
}

// MMR-coded generic regions from tiffcp's T.6 strips: two of known length
// (OR and XOR) on a page, and one of unknown length (EOFB, the end sequence
// and its row count) on a striped page, followed by another region; jbig2dec agrees
// (pdfimages sets stray pixels in such regions).
TEST(JBIG2Fixtures, MmrRegionsFromTiffcp)
{
    TESSIVO_REQUIRE_TOOL("tiffcp");
    const QString dir = testTempDir();
    const Bitmap img = sampleBitmap(61, 43, 12);
    const QByteArray g4 = tiffcpG4(img, dir);
    ASSERT_FALSE(g4.isEmpty());

    StreamBuilder known;
    known.add(segment(0, 48, {}, 1, pageInfo(70, 50)));
    known.add(segment(1, 38, {}, 1, mmrRegionData(61, 43, 5, 4, OpOr, g4)));
    known.add(segment(2, 38, {}, 1, mmrRegionData(61, 43, 6, 5, OpXor, g4)));
    Bitmap knownPage(70, 50);
    drawInto(knownPage, img, 5, 4, OpOr);
    drawInto(knownPage, img, 6, 5, OpXor);

    StreamBuilder unknown;
    unknown.add(segment(0, 48, {}, 1, pageInfo(70, 0xFFFFFFFF, 0, 0, 0x8000 | 64)));
    QByteArray region = mmrRegionData(61, 43, 4, 2, OpOr, g4);
    putU16(region, 0); // the end sequence after EOFB
    putU32(region, 43);
    unknown.add(segment(1, 38, {}, 1, region, true));
    unknown.add(segment(2, 38, {}, 1, genericRegionData(img.slice(0, 0, 20, 10), 40, 50, OpOr, 3, false)));
    Bitmap unknownPage(70, 64); // one stripe: the regions end above its 64 rows
    drawInto(unknownPage, img, 4, 2, OpOr);
    drawInto(unknownPage, img.slice(0, 0, 20, 10), 40, 50, OpOr);

    for (const auto& [stream, page] : {std::pair{known.bytes, knownPage}, std::pair{unknown.bytes, unknownPage}}) {
        QByteArray data = stream;
        TJBIG2DecodeReport rep;
        ASSERT_TRUE(JBIG2DecodeData(data, {}, &rep)) << rep.Reason.toStdString();
        EXPECT_FALSE(rep.Partial) << rep.Reason.toStdString();
        EXPECT_EQ(differing(Bitmap::unpacked(data, rep.Width, rep.Height), page), 0);
        if (haveTool("jbig2dec")) {
            const Bitmap jd = jbig2decPage(dir, stream, {});
            EXPECT_EQ(differing(jd, page), 0) << jd.W << "x" << jd.H;
        }
    }
}

// The probe reads the image through the reader (filters before JBIG2Decode
// applied, globals through /DecodeParms) or a raw stream with --globals, and
// writes the page as a PBM.
TEST(JBIG2Probe, WritesEveryFixtureFromPdfAndRawStream)
{
    const QString dir = testTempDir();
    for (const Fixture& f : allFixtures()) {
        SCOPED_TRACE(f.name);
        const QString base = dir + "/" + QString::fromStdString(f.name);
        // Through Flate first, so the reader's chain runs before the decoder.
        ASSERT_TRUE(writeFileBytes(base + ".pdf", wrapJBIG2Pdf(fax::zlibCompress(f.data), f.globals, f.page.W,
                                                               f.page.H, "/FlateDecode")));
        ProcessResult r = runProbe({"jbig2", base + ".pdf", QString::number(kImage), base + ".pbm"});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_EQ(r.out, QByteArray::number(f.page.W) + " " + QByteArray::number(f.page.H) + "\n");
        Bitmap out;
        ASSERT_TRUE(readPbm(base + ".pbm", out));
        EXPECT_EQ(differing(out, f.page), 0);

        ASSERT_TRUE(writeFileBytes(base + ".jb2", f.data));
        ASSERT_TRUE(writeFileBytes(base + ".glob", f.globals));
        QStringList args = {"jbig2", base + ".jb2", base + "-raw.pbm"};
        if (!f.globals.isEmpty())
            args << "--globals" << base + ".glob";
        r = runProbe(args);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        ASSERT_TRUE(readPbm(base + "-raw.pbm", out));
        EXPECT_EQ(differing(out, f.page), 0);
    }
}

TEST(JBIG2Probe, ExitCodes)
{
    const QString dir = testTempDir();
    const Fixture f = allFixtures().front();
    // Cut inside the region: written, partial.
    ASSERT_TRUE(writeFileBytes(dir + "/cut.jb2", f.data.left(f.data.size() - 10)));
    ProcessResult r = runProbe({"jbig2", dir + "/cut.jb2", dir + "/cut.pbm"});
    EXPECT_EQ(r.exitCode, 3) << r.err.constData();
    EXPECT_TRUE(r.err.contains("partial")) << r.err.constData();
    Bitmap out;
    EXPECT_TRUE(readPbm(dir + "/cut.pbm", out));
    EXPECT_EQ(out.W, f.page.W);
    // No page information: nothing written.
    ASSERT_TRUE(writeFileBytes(dir + "/nopage.jb2", f.data.mid(f.segmentEnds[0])));
    r = runProbe({"jbig2", dir + "/nopage.jb2", dir + "/nopage.pbm"});
    EXPECT_EQ(r.exitCode, 4) << r.err.constData();
    EXPECT_FALSE(QFile::exists(dir + "/nopage.pbm"));
    // Unreadable input and globals.
    r = runProbe({"jbig2", dir + "/missing.jb2", dir + "/x.pbm"});
    EXPECT_EQ(r.exitCode, 2);
    r = runProbe({"jbig2", dir + "/cut.jb2", dir + "/x.pbm", "--globals", dir + "/missing.glob"});
    EXPECT_EQ(r.exitCode, 2);
    // Not a JBIG2 image: the content stream (object 5).
    ASSERT_TRUE(writeFileBytes(dir + "/f.pdf", wrapJBIG2Pdf(f.data, {}, f.page.W, f.page.H)));
    r = runProbe({"jbig2", dir + "/f.pdf", "5", dir + "/x.pbm"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(QFile::exists(dir + "/x.pbm"));
}

} // namespace

namespace {

// The fuzz target's seeds are the fixtures (two bytes of globals length,
// the globals, the stream) and T.88's test file. Set
// TESSIVO_WRITE_JBIG2_SEEDS to rewrite them after the encoder changes.
TEST(JBIG2Fixtures, FuzzSeedsAreTheFixtures)
{
    std::vector<std::pair<QString, QByteArray>> seeds;
    for (const Fixture& f : allFixtures()) {
        QByteArray s;
        putU16(s, uint32_t(f.globals.size()));
        seeds.push_back({QString::fromStdString(f.name) + ".bin", s + f.globals + f.data});
    }
    seeds.push_back({"annex-h.bin", QByteArray(2, '\0') + annexH1()});
    const QString dir = QStringLiteral(TESSIVO_SOURCE_DIR "/tests/jbig2/seeds");
    const bool write = !qEnvironmentVariableIsEmpty("TESSIVO_WRITE_JBIG2_SEEDS");
    for (const auto& [name, bytes] : seeds) {
        SCOPED_TRACE(name.toStdString());
        if (write) {
            ASSERT_TRUE(writeFileBytes(dir + "/" + name, bytes));
        }
        EXPECT_EQ(readFileBytes(dir + "/" + name), bytes) << "rewrite with TESSIVO_WRITE_JBIG2_SEEDS=1";
    }
}

} // namespace

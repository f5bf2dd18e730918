// The coding layer: the MQ decoder against T.88 Annex H.2, the integer and
// symbol-ID procedures against the test encoder, the standard Huffman tables
// against Annex B as the standard prints them, user tables, and MMR rows
// against the fax decoder.

#include "JBIG2AnnexH.h"
#include "JBIG2TestSupport.h"

#include "imaging/jbig2/JArithmeticDecoder.h"
#include "imaging/jbig2/JBIG2Bitmap.h"
#include "imaging/jbig2/JBIG2Decode.h"
#include "imaging/jbig2/JBIG2HuffmanDecoder.h"
#include "pdf/reader/ccitt/CCITTFaxDecode.h"

#include "ccitt/CCITTFixtures.h"

#include <cmath>
#include <iterator>

using namespace tessivo::imaging;
using namespace tessivo::test;
using namespace tessivo::test::jbig2;

namespace {

QByteArray bytesOf(const uint8_t* p, size_t n) { return QByteArray(reinterpret_cast<const char*>(p), qsizetype(n)); }

TEST(JBIG2Arithmetic, DecodesAnnexH2)
{
    const QByteArray coded = bytesOf(kAnnexH2Coded, sizeof kAnnexH2Coded);
    TByteArrayStream in(coded);
    JArithmeticDecoder d;
    d.SetStream(&in);
    d.Start();
    JArithmeticDecoderStats stats(1);
    QByteArray out;
    for (int i = 0; i < 32; ++i) {
        int v = 0;
        for (int b = 0; b < 8; ++b)
            v = (v << 1) | d.DecodeBit(0, stats);
        out.append(char(v));
    }
    EXPECT_EQ(out.toHex(), bytesOf(kAnnexH2Decisions, sizeof kAnnexH2Decisions).toHex());
    // The 0xFF 0xAC marker ends the data: it is not consumed.
    EXPECT_EQ(in.Position(), int32_t(sizeof kAnnexH2Coded) - 1);
}

// The test encoder that makes every fixture reproduces the standard's coded
// sequence, so its fixtures are T.88's own coding.
TEST(JBIG2Arithmetic, TestEncoderCodesAnnexH2)
{
    MQEncoder e;
    uint8_t cx = 0;
    for (uint8_t byte : kAnnexH2Decisions)
        for (int b = 7; b >= 0; --b)
            e.encode((byte >> b) & 1, cx);
    EXPECT_EQ(e.finish().toHex(), bytesOf(kAnnexH2Coded, sizeof kAnnexH2Coded).toHex());
}

TEST(JBIG2Arithmetic, IntegerAndSymbolIdProcedures)
{
    // Values at both ends of every prefix's range (A.2), signs, and the
    // out-of-band value (negative zero).
    const int64_t values[] = {0,   1,   3,    4,    19,   20,   83,   84,         339,        340,
                              4435, 4436, -1, -3, -4, -20, -4436, 1000000, -1000000, 4436 + 0xFFFFFFFFll};
    MQEncoder e;
    Stats ia, iaid;
    for (int64_t v : values)
        encodeInt(e, ia, v);
    encodeInt(e, ia, 0, true);
    // IAID (A.3) for several code lengths, values at the ends.
    struct Id {
        int len;
        uint32_t v;
    };
    const Id ids[] = {{0, 0}, {1, 1}, {3, 5}, {9, 511}, {9, 0}, {16, 40000}};
    std::vector<Stats> idStats(std::size(ids));
    for (size_t i = 0; i < std::size(ids); ++i)
        encodeIAID(e, idStats[i], ids[i].len, ids[i].v);
    const QByteArray coded = e.finish();

    TByteArrayStream in(coded);
    JArithmeticDecoder d;
    d.SetStream(&in);
    d.Start();
    JArithmeticDecoderStats stats(512);
    for (int64_t v : values) {
        int64_t got = 0;
        ASSERT_TRUE(d.DecodeInt(got, stats)) << v;
        EXPECT_EQ(got, v);
    }
    int64_t oob = 7;
    EXPECT_FALSE(d.DecodeInt(oob, stats));
    for (const Id& id : ids) {
        JArithmeticDecoderStats s(1 << (id.len + 1));
        EXPECT_EQ(d.DecodeIAID(uint32_t(id.len), s), id.v) << id.len;
    }
}

// Running out of data feeds 1-bits, but a decoder that has read more than 16
// bytes past its data fails instead of decoding for ever.
TEST(JBIG2Arithmetic, OverrunPastTheDataFails)
{
    const QByteArray coded = bytesOf(kAnnexH2Coded, 6);
    TByteArrayStream in(coded);
    JArithmeticDecoder d;
    d.SetStream(&in);
    d.Start();
    JArithmeticDecoderStats stats(1);
    int64_t decisions = 0;
    bool failed = false;
    try {
        for (; decisions < 100000000; ++decisions)
            d.DecodeBit(0, stats);
    } catch (const TJBIG2Overrun&) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_GT(decisions, 48); // the data itself decoded first
}

std::string prefixText(const JBIG2HuffmanTableLine& l)
{
    std::string s;
    for (int b = l.prefixLen - 1; b >= 0; --b)
        s += ((l.prefix >> b) & 1) ? '1' : '0';
    return s;
}

// The library's fifteen tables with the prefixes its B.3 assignment gives,
// against Annex B as the standard prints them (transcribed in the test
// encoder): every line, its prefix and range; every code complete.
TEST(JBIG2Huffman, StandardTablesHaveAnnexBPrefixes)
{
    for (int t = 1; t <= 15; ++t) {
        SCOPED_TRACE("table B." + std::to_string(t));
        std::vector<std::string> ours, printed;
        double kraft = 0;
        for (const JBIG2HuffmanTableLine& l : StandardHuffmanTable(t).Lines()) {
            if (l.prefixLen == 0)
                continue; // a line without a code
            kraft += std::ldexp(1.0, -l.prefixLen);
            const std::string kind = l.rangeLen == jbig2HuffmanLOW   ? "lower"
                                     : l.rangeLen == jbig2HuffmanOOB ? "oob"
                                     : l.rangeLen == 32              ? "upper"
                                                                     : "";
            ours.push_back(kind + " " + std::to_string(kind == "oob" ? 0 : l.val) + " " + prefixText(l) + " " +
                           std::to_string(l.rangeLen < 0 ? (kind == "oob" ? 0 : 32) : l.rangeLen));
        }
        for (const HuffLine& l : annexB(t))
            printed.push_back(std::string(l.kind) + " " + std::to_string(l.low) + " " + l.prefix + " " +
                              std::to_string(l.rangeBits));
        EXPECT_EQ(ours, printed);
        EXPECT_EQ(kraft, 1.0);
    }
}

// Every line of every table decodes: the first and last value of each range,
// far values through the lower and upper lines, and out-of-band.
TEST(JBIG2Huffman, StandardTablesDecodeTheirRanges)
{
    for (int t = 1; t <= 15; ++t) {
        SCOPED_TRACE("table B." + std::to_string(t));
        std::vector<std::pair<int64_t, bool>> cases; // value, out-of-band
        for (const HuffLine& l : annexB(t)) {
            const std::string kind = l.kind;
            if (kind == "oob")
                cases.push_back({0, true});
            else if (kind == "lower")
                cases.push_back({l.low - 100000, false}), cases.push_back({l.low, false});
            else if (kind == "upper")
                cases.push_back({l.low, false}), cases.push_back({l.low + 0xFFFFFFFFll, false});
            else
                cases.push_back({l.low, false}), cases.push_back({l.low + (int64_t(1) << l.rangeBits) - 1, false});
        }
        BitWriter w;
        for (const auto& [v, oob] : cases)
            ASSERT_TRUE(huffEncode(w, annexB(t), v, oob));
        const QByteArray bits = w.data();
        TByteArrayStream in(bits);
        JBIG2HuffmanDecoder d;
        d.SetStream(&in);
        for (const auto& [v, oob] : cases) {
            int64_t got = 0;
            const auto r = d.Decode(got, StandardHuffmanTable(t));
            EXPECT_EQ(r == JBIG2HuffmanDecoder::OutOfBand, oob) << v;
            if (!oob) {
                EXPECT_EQ(got, v);
            }
        }
    }
}

// A user table as a code-table segment gives it: lines of several prefix
// lengths, the lower and upper range lines and an out-of-band line.
TEST(JBIG2Huffman, UserTableWithOutOfBand)
{
    std::vector<UserTableLine> lines = {{2, 0}, {3, 2}, {3, 4}, {4, 1}, {5, 6}, {4, 0}};
    std::vector<std::string> keep;
    const HuffTable printed = userHuffTable(-10, 0, lines, 6, 5, 2, keep);
    std::vector<JBIG2HuffmanTableLine> ours;
    int64_t v = -10;
    for (const UserTableLine& l : lines) {
        ours.push_back({v, l.prefixLen, l.rangeLen, 0});
        v += int64_t(1) << l.rangeLen;
    }
    ours.push_back({-11, 6, jbig2HuffmanLOW, 0});
    ours.push_back({v, 5, 32, 0});
    ours.push_back({0, 2, jbig2HuffmanOOB, 0});
    JBIG2HuffmanTable table;
    ASSERT_TRUE(table.Build(ours));

    const std::vector<std::pair<int64_t, bool>> cases = {{-10, false}, {-9, false}, {-6, false}, {5, false},
                                                         {7, false},   {70, false}, {71, false}, {-11, false},
                                                         {-5000, false}, {0, true}, {80, false}, {0, true}};
    BitWriter w;
    for (const auto& [value, oob] : cases)
        ASSERT_TRUE(huffEncode(w, printed, value, oob)) << value;
    const QByteArray bits = w.data();
    TByteArrayStream in(bits);
    JBIG2HuffmanDecoder d;
    d.SetStream(&in);
    for (const auto& [value, oob] : cases) {
        int64_t got = 0;
        const auto r = d.Decode(got, table);
        EXPECT_EQ(r == JBIG2HuffmanDecoder::OutOfBand, oob) << value;
        if (!oob) {
            EXPECT_EQ(got, value);
        }
    }
    // Prefixes longer than any code can hold are refused.
    std::vector<JBIG2HuffmanTableLine> tooLong = {{0, 40, 0, 0}};
    EXPECT_FALSE(JBIG2HuffmanTable().Build(tooLong));
}

Bitmap toTest(const JBIG2Bitmap& b)
{
    Bitmap out(b.Width(), b.Height());
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            out.set(x, y, b.GetPixel(x, y));
    return out;
}

void fill(JBIG2Bitmap& b, const Bitmap& from)
{
    for (int y = 0; y < from.H; ++y)
        for (int x = 0; x < from.W; ++x)
            if (from.get(x, y))
                b.SetPixel(x, y);
}

// Combining, byte-wise with edge masks, against the operators pixel by
// pixel: every operator at every alignment, clipped at every edge, and the
// padding bits of the rows left 0.
TEST(JBIG2Bitmap, CombineMatchesPixelByPixel)
{
    const Bitmap dstPixels = sampleBitmap(45, 21, 1, 300);
    for (const auto& [sw, sh] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{13, 9}, std::pair{40, 30}}) {
        const Bitmap srcPixels = sampleBitmap(sw, sh, uint32_t(sw), 400);
        JBIG2Bitmap src(0, sw, sh);
        fill(src, srcPixels);
        for (int op = 0; op <= 7; ++op)
            for (int y = -sh; y <= 21; y += 3)
                for (int x = -sw - 1; x <= 46; ++x) {
                    JBIG2Bitmap dst(0, 45, 21);
                    fill(dst, dstPixels);
                    dst.Combine(src, x, y, op);
                    Bitmap expect = dstPixels;
                    if (op <= 4)
                        drawInto(expect, srcPixels, x, y, op);
                    ASSERT_EQ(differing(toTest(dst), expect), 0) << op << " " << x << "," << y << " " << sw;
                    for (int r = 0; r < 21; ++r)
                        ASSERT_EQ(dst.Row(r)[5] & 0x07, 0) << "padding";
                }
    }
}

// MMR rows: tiffcp's T.6 strip of a picture, decoded as a JBIG2 generic
// region and by the fax decoder, row for row.
TEST(JBIG2Mmr, RowsEqualTheFaxDecoder)
{
    TESSIVO_REQUIRE_TOOL("tiffcp");
    const QString dir = testTempDir();
    for (const auto& [w, h, seed] : {std::tuple{200, 60, 1u}, std::tuple{61, 43, 12u}, std::tuple{9, 30, 3u}}) {
        SCOPED_TRACE(w);
        const Bitmap img = sampleBitmap(w, h, seed, 60);
        const QByteArray g4 = tiffcpG4(img, dir);
        ASSERT_FALSE(g4.isEmpty());

        QByteArray fax = g4;
        tessivo::pdf::TCCITTDecodeReport report;
        ASSERT_TRUE(tessivo::pdf::CCITTFaxDecodeData(fax, -1, false, true, true, h, w, false, &report));
        EXPECT_EQ(report.Rows, h);
        // BlackIs1 inverts whole bytes, padding included: pixels compared.
        const Bitmap faxRows = Bitmap::unpacked(fax, w, h);
        EXPECT_EQ(differing(faxRows, img), 0);

        StreamBuilder s;
        s.add(segment(0, 48, {}, 1, pageInfo(uint32_t(w), uint32_t(h))));
        s.add(segment(1, 38, {}, 1, mmrRegionData(w, h, 0, 0, OpOr, g4)));
        QByteArray data = s.bytes;
        TJBIG2DecodeReport rep;
        ASSERT_TRUE(JBIG2DecodeData(data, {}, &rep));
        EXPECT_FALSE(rep.Partial);
        EXPECT_EQ(differing(Bitmap::unpacked(data, rep.Width, rep.Height), faxRows), 0);
        EXPECT_EQ(data, img.packed()); // our padding bits are 0
    }
}

} // namespace

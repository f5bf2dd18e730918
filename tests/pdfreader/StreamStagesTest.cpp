// The streamed decode against the whole decoders: FlateDecode and its
// predictors fed in pieces of every size give the bytes and the verdict of
// FlateDecodeData; chains with filters that run whole give what
// ApplyStreamFilters gives; and a chain decodes streams whose whole decode
// the limits record refuses, holding no more than its buffers.

#include "InfoPathRun.h"

#include "pdf/reader/parser/PdfFilters.h"
#include "pdf/reader/parser/PdfStreamData.h"
#include "pdf/reader/parser/PdfStreamStages.h"

#include <QBuffer>
#include <gtest/gtest.h>
#include <zlib.h>

using namespace tessivo::pdf;
using tessivo::test::zlibCompress;

namespace {

// Deterministic bytes that compress a little: runs and noise.
QByteArray stagePattern(qsizetype size, uint32_t seed)
{
    QByteArray out(size, Qt::Uninitialized);
    uint32_t x = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = (i / 97) % 3 == 0 ? char('a' + (i / 97) % 26) : char(x >> 24);
    }
    return out;
}

// Rows with a PNG tag in front of each, the tags taking every value.
QByteArray pngRows(int64_t rowBytes, int rows, uint32_t seed)
{
    QByteArray out;
    const QByteArray body = stagePattern(qsizetype(rowBytes) * rows, seed);
    for (int r = 0; r < rows; ++r) {
        out.append(char(r % 5));
        out.append(body.mid(qsizetype(r * rowBytes), qsizetype(rowBytes)));
    }
    return out;
}

// zlib data flushed but never finished: what some writers leave.
QByteArray zlibFlushedOnly(const QByteArray& in)
{
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    QByteArray out(qsizetype(deflateBound(&z, uLong(in.size())) + 64), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_SYNC_FLUSH);
    out.resize(qsizetype(out.size() - z.avail_out));
    deflateEnd(&z);
    return out;
}

struct Params {
    int predictor = 1, columns = 1, bits = 8, colors = 1;
};

// The stages fed piece by piece: whether they finished cleanly, and what
// reached the sink.
bool streamed(const QByteArray& zlib, const Params& p, qsizetype piece, QByteArray& out,
              TFilterStatus* status = nullptr, const TPDFLimits& limits = DefaultPDFLimits())
{
    QBuffer device;
    device.open(QIODevice::WriteOnly);
    TSinkStage sink(&device, limits.MaxStreamedLength);
    std::unique_ptr<TStreamStage> predictor;
    TStreamStage* next = &sink;
    if (p.predictor > 1) {
        predictor = std::make_unique<TPredictorStage>(p.predictor, p.columns, p.bits, p.colors, limits, next);
        next = predictor.get();
    }
    TInflateStage inflate(next);
    bool ok = true;
    for (qsizetype at = 0; at < zlib.size() && ok; at += piece)
        ok = inflate.Write(zlib.constData() + at, std::min(piece, zlib.size() - at));
    ok = ok && inflate.Finish();
    out = device.data();
    if (status)
        *status = inflate.Status();
    return ok;
}

TEST(StreamStages, FlateAndPredictorsMatchTheWholeDecoder)
{
    struct Case {
        const char* name;
        QByteArray zlib;
        Params params;
        TFilterStatus whole; // what FlateDecodeData says, checked first
    };
    const QByteArray text = stagePattern(200000, 1);
    // 600 RGB pixels a row, 700 rows: more than one chunk of rows, so PNG
    // rows refer to rows decoded in an earlier chunk.
    const QByteArray rgbRows = pngRows(1800, 700, 2);
    const QByteArray cutRow = pngRows(1800, 3, 3).left(1801 * 2 + 700);
    QByteArray truncated = zlibCompress(text);
    truncated.chop(truncated.size() / 2);
    QByteArray corrupt = zlibCompress(text);
    corrupt[corrupt.size() / 2] = char(corrupt[corrupt.size() / 2] ^ 0x5A);
    corrupt[corrupt.size() / 2 + 1] = char(corrupt[corrupt.size() / 2 + 1] ^ 0xA5);
    const Case cases[] = {
        {"plain", zlibCompress(text), {}, TFilterStatus::Ok},
        {"empty data", zlibCompress(QByteArray()), {}, TFilterStatus::Ok},
        {"PNG rows across chunks", zlibCompress(rgbRows), {12, 600, 8, 3}, TFilterStatus::Ok},
        {"PNG 16-bit rows", zlibCompress(pngRows(800, 400, 4)), {15, 100, 16, 4}, TFilterStatus::Ok},
        {"PNG 1-bit rows", zlibCompress(pngRows(13, 900, 5)), {10, 100, 1, 1}, TFilterStatus::Ok},
        {"PNG last row cut short", zlibCompress(cutRow), {11, 600, 8, 3}, TFilterStatus::Ok},
        {"TIFF 8-bit rows", zlibCompress(stagePattern(2400 * 500, 6)), {2, 800, 8, 3}, TFilterStatus::Ok},
        {"TIFF 4-bit rows", zlibCompress(stagePattern(150 * 700, 7)), {2, 100, 4, 3}, TFilterStatus::Ok},
        {"TIFF 16-bit rows", zlibCompress(stagePattern(1200 * 300, 8)), {2, 300, 16, 2}, TFilterStatus::Ok},
        {"predictor 3 copies rows", zlibCompress(stagePattern(5000, 9)), {3, 70, 8, 1}, TFilterStatus::Ok},
        {"flushed, never finished", zlibFlushedOnly(text), {}, TFilterStatus::Ok},
        {"bytes after the end", zlibCompress(text) + "garbage after the data", {}, TFilterStatus::Ok},
        {"cut inside a block", truncated, {}, TFilterStatus::Damaged},
        {"corrupt", corrupt, {}, TFilterStatus::Damaged},
        {"no zlib header", QByteArray("plain text, not zlib"), {}, TFilterStatus::Damaged},
        {"3-bit samples", zlibCompress(stagePattern(3000, 10)), {12, 10, 3, 1}, TFilterStatus::Unsupported},
        {"no colors", zlibCompress(stagePattern(3000, 11)), {2, 10, 8, 0}, TFilterStatus::Unsupported},
    };
    const qsizetype pieces[] = {1, 7, 4096, StreamedReadBlock, qsizetype(1) << 30};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray whole = c.zlib;
        const TFilterStatus wholeStatus =
            FlateDecodeData(whole, c.params.predictor, c.params.columns, c.params.bits, c.params.colors);
        ASSERT_EQ(wholeStatus, c.whole);
        for (const qsizetype piece : pieces) {
            // Small pieces only over the small inputs: they say the same
            // about piece boundaries in less time.
            if (piece < 4096 && c.zlib.size() > 50000)
                continue;
            SCOPED_TRACE(piece);
            QByteArray out;
            TFilterStatus status = TFilterStatus::Ok;
            const bool ok = streamed(c.zlib, c.params, piece, out, &status);
            EXPECT_EQ(ok, c.whole == TFilterStatus::Ok);
            if (c.whole == TFilterStatus::Ok) {
                EXPECT_TRUE(out == whole) << out.size() << " bytes streamed, " << whole.size() << " whole";
            } else {
                EXPECT_EQ(status, c.whole);
            }
        }
    }
}

// A document record over one stream object's bytes, for the chain's reads.
struct StreamFile {
    QBuffer buffer;
    TPDFStruct doc;
    int64_t dataStart = 0;
    int64_t length = 0;
    explicit StreamFile(const QByteArray& data)
    {
        const QByteArray head = "1 0 obj\n<<>>\nstream\n";
        buffer.setData(head + data + "\nendstream\nendobj\n");
        buffer.open(QIODevice::ReadOnly);
        doc.Stream = &buffer;
        dataStart = head.size();
        length = data.size();
    }
    bool decode(const TStreamDict& dict, QByteArray& out, TFilterStatus& status, int64_t maxOut = -1)
    {
        QBuffer device;
        device.open(QIODevice::WriteOnly);
        TSinkStage sink(&device, maxOut < 0 ? doc.Limits.MaxStreamedLength : maxOut);
        TStreamChain chain;
        bool ok = BuildStreamChain(doc, dict, dkStream, 0, 1, true, sink, chain, &status) &&
                  RunStreamChain(doc, dataStart, length, chain, &status);
        out = device.data();
        return ok;
    }
};

TEST(StreamStages, ChainsWithWholeFiltersGiveWhatTheWholeChainGives)
{
    const QByteArray data = stagePattern(300000, 12);
    const QByteArray rows = pngRows(300, 200, 13);
    struct Case {
        const char* name;
        QByteArray stored;
        QByteArray filter, parms;
    };
    const Case cases[] = {
        {"no filter", data, "", ""},
        {"FlateDecode by its short name", zlibCompress(data), "/Fl", ""},
        {"hex, then Flate", zlibCompress(data).toHex(), "[/ASCIIHexDecode /FlateDecode]", ""},
        {"hex, then Flate with a predictor", zlibCompress(rows).toHex(), "[/AHx /FlateDecode]",
         "[null <</Predictor 12/Columns 100/Colors 3>>]"},
        {"Flate twice", zlibCompress(zlibCompress(data)), "[/FlateDecode /FlateDecode]", ""},
        {"Flate, then hex", zlibCompress(data.toHex()), "[/FlateDecode /ASCIIHexDecode]", ""},
        {"an identity crypt filter first", zlibCompress(data), "[/Crypt /FlateDecode]",
         "[<</Name/Identity>> null]"},
        {"a filter not known here", zlibCompress(data), "[/FlateDecode /DCTDecode]", ""},
        {"a filter entry that is no name", zlibCompress(data), "[/FlateDecode 5]", ""},
        {"damaged hex before Flate", "zz" + zlibCompress(data).toHex(), "[/AHx /Fl]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamFile f(c.stored);
        TStreamDict dict;
        dict.Filter = c.filter;
        dict.DecodeParms = c.parms;
        QByteArray whole = c.stored;
        TFilterStatus wholeStatus = TFilterStatus::Ok;
        const bool wholeOk = ApplyStreamFilters(whole, dict.Filter, dict.DecodeParms, &wholeStatus);
        QByteArray out;
        TFilterStatus status = TFilterStatus::Ok;
        EXPECT_EQ(f.decode(dict, out, status), wholeOk);
        EXPECT_EQ(status, wholeStatus);
        if (wholeOk) {
            EXPECT_TRUE(out == whole);
        }
    }
}

// The cap of a whole decode (the bytes it would hold) does not bound a
// streamed one; the streamed cap stops a bomb where it passes.
TEST(StreamStages, ChainDecodesPastTheWholeCapAndStopsAtItsOwn)
{
    const QByteArray rows = pngRows(1500, 800, 14); // 1.2 MB of rows
    StreamFile f(zlibCompress(rows));
    f.doc.Limits.MaxDecodedLength = 256 << 10;
    TStreamDict dict;
    dict.Filter = "/FlateDecode";
    dict.DecodeParms = "<</Predictor 12/Columns 500/Colors 3>>";

    QByteArray whole = zlibCompress(rows);
    TFilterStatus wholeStatus = TFilterStatus::Ok;
    EXPECT_FALSE(ApplyStreamFilters(whole, dict.Filter, dict.DecodeParms, &wholeStatus, f.doc.Limits));
    EXPECT_EQ(wholeStatus, TFilterStatus::TooLarge);

    QByteArray out;
    TFilterStatus status = TFilterStatus::Ok;
    ASSERT_TRUE(f.decode(dict, out, status));
    QByteArray expected = rows;
    ASSERT_TRUE(ApplyPredictor(expected, 12, 500, 8, 3));
    EXPECT_TRUE(out == expected);

    // The streamed cap counts what reaches the sink.
    EXPECT_FALSE(f.decode(dict, out, status, int64_t(expected.size()) - 1));
    EXPECT_EQ(status, TFilterStatus::TooLarge);
    EXPECT_TRUE(f.decode(dict, out, status, int64_t(expected.size())));

    // Filters that run whole still hold to the whole cap.
    StreamFile hex(zlibCompress(rows).toHex());
    hex.doc.Limits.MaxDecodedLength = 256 << 10;
    dict.Filter = "[/AHx /FlateDecode]";
    dict.DecodeParms = "[null <</Predictor 12/Columns 500/Colors 3>>]";
    EXPECT_FALSE(hex.decode(dict, out, status));
    EXPECT_EQ(status, TFilterStatus::TooLarge);
}

// A file that ends before the data it states, and a device that takes
// fewer bytes than it is given, fail the run.
TEST(StreamStages, ShortFileAndFailingDeviceFailTheRun)
{
    const QByteArray data = stagePattern(100000, 15);
    StreamFile f(zlibCompress(data));
    TStreamDict dict;
    dict.Filter = "/FlateDecode";
    QBuffer device;
    device.open(QIODevice::WriteOnly);
    TSinkStage sink(&device, f.doc.Limits.MaxStreamedLength);
    TStreamChain chain;
    TFilterStatus status = TFilterStatus::Ok;
    ASSERT_TRUE(BuildStreamChain(f.doc, dict, dkStream, 0, 1, true, sink, chain, &status));
    EXPECT_FALSE(RunStreamChain(f.doc, f.dataStart, int64_t(f.buffer.size()) * 2, chain, &status));
    EXPECT_NE(status, TFilterStatus::Ok);

    QBuffer readOnly;
    readOnly.setData(QByteArray());
    readOnly.open(QIODevice::ReadOnly);
    TSinkStage refused(&readOnly, f.doc.Limits.MaxStreamedLength);
    TStreamChain second;
    ASSERT_TRUE(BuildStreamChain(f.doc, dict, dkStream, 0, 1, true, refused, second, &status));
    EXPECT_FALSE(RunStreamChain(f.doc, f.dataStart, f.length, second, &status));
    EXPECT_TRUE(refused.DeviceFailed());
    EXPECT_EQ(status, TFilterStatus::Unreadable);
}

} // namespace

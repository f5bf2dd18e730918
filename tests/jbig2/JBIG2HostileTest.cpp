// Damaged and hostile streams: the failure cases of the decoder's rules,
// every declared count at its maximum over a few bytes, sizes past the
// pixel budget, errors in the globals, and every cut of every fixture.

#include "JBIG2TestSupport.h"

#include "imaging/jbig2/JBIG2Decode.h"
#include "imaging/jbig2/JBIG2StreamData.h"
#include "pdf/reader/parser/PdfFile.h"

#include "ccitt/CCITTFixtures.h"
#include "pdfreader/PdfBuilder.h"

using namespace tessivo::imaging;
using namespace tessivo::test;
using namespace tessivo::test::jbig2;

namespace {

struct Decoded {
    bool ok = false;
    TJBIG2DecodeReport rep;
    QByteArray data;
    Bitmap page;
};

Decoded decode(const QByteArray& data, const QByteArray& globals = {}, int64_t budget = tessivo::MaxBitmapPixels)
{
    Decoded d;
    d.data = data;
    d.ok = JBIG2DecodeData(d.data, globals, &d.rep, budget);
    if (d.ok)
        d.page = Bitmap::unpacked(d.data, d.rep.Width, d.rep.Height);
    return d;
}

QByteArray u32(uint32_t v)
{
    QByteArray b;
    putU32(b, v);
    return b;
}

const Bitmap kImg = sampleBitmap(30, 20, 77);

QByteArray page(uint32_t w = 40, uint32_t h = 30, uint32_t number = 0)
{
    return segment(number, 48, {}, 1, pageInfo(w, h));
}

QByteArray region(uint32_t number, int64_t x, int64_t y, int op = OpOr)
{
    return segment(number, 38, {}, 1, genericRegionData(kImg, x, y, op, 0, false));
}

Bitmap drawn(int w, int h, std::initializer_list<std::pair<int, int>> at)
{
    Bitmap b(w, h);
    for (const auto& [x, y] : at)
        drawInto(b, kImg, x, y, OpOr);
    return b;
}

TEST(JBIG2Hostile, RegionBeforePageInformationGivesNoPage)
{
    const Decoded d = decode(region(0, 0, 0) + page(40, 30, 1));
    EXPECT_FALSE(d.ok);
    EXPECT_TRUE(d.data.isEmpty());
    EXPECT_FALSE(d.rep.Refused);
    EXPECT_FALSE(d.rep.Reason.isEmpty());
}

TEST(JBIG2Hostile, StripedPageGrowsToItsLowestRegion)
{
    QByteArray s = segment(0, 48, {}, 1, pageInfo(40, 0xFFFFFFFF, 0, 0, 0x8000 | 64));
    Bitmap expect(40, 1000);
    uint32_t n = 1;
    for (int y = 0; y + 20 <= 1000; y += 140) {
        s += region(n++, 5, y);
        drawInto(expect, kImg, 5, y, OpOr);
    }
    s += region(n++, 8, 980);
    drawInto(expect, kImg, 8, 980, OpOr);
    const Decoded d = decode(s);
    ASSERT_TRUE(d.ok) << d.rep.Reason.toStdString();
    EXPECT_EQ(d.rep.Height, 1000);
    EXPECT_EQ(differing(d.page, expect), 0);
}

// A segment whose data length claims 70000 bytes more than its decoder
// reads ends the decoding: the page keeps what was drawn, the region too.
TEST(JBIG2Hostile, LengthFarPastTheDataEndsTheDecoding)
{
    QByteArray big = genericRegionData(kImg, 2, 2, OpOr, 0, false) + QByteArray(70000, '\x55');
    const Decoded d = decode(page() + segment(1, 38, {}, 1, big) + region(2, 8, 8));
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.rep.Partial);
    EXPECT_EQ(differing(d.page, drawn(40, 30, {{2, 2}})), 0);
    // 60000 unread bytes are passed over: the next region is drawn.
    big = genericRegionData(kImg, 2, 2, OpOr, 0, false) + QByteArray(60000, '\x55');
    const Decoded e = decode(page() + segment(1, 38, {}, 1, big) + region(2, 8, 8));
    ASSERT_TRUE(e.ok);
    EXPECT_FALSE(e.rep.Partial) << e.rep.Reason.toStdString();
    EXPECT_EQ(differing(e.page, drawn(40, 30, {{2, 2}, {8, 8}})), 0);
}

TEST(JBIG2Hostile, SegmentsThatCannotBeUsedAreSkipped)
{
    SymbolDictPlan sd;
    for (const Bitmap& b : glyphs(3, 5))
        sd.news.push_back(plainSymbol(b));
    sd.exported.assign(3, true);
    const std::vector<Bitmap> syms = exportedSymbols(sd);
    TextRegionPlan t;
    t.w = 20;
    t.h = 14;
    TextInstance i;
    t.instances = {i};
    const QByteArray text = textRegionData(t, syms, 0, 0, OpOr);
    const QByteArray pats = segment(5, 16, {}, 1, patternDictData(patternSet(2, 4, 4), 0));
    HalftonePlan h;
    h.w = 20;
    h.h = 20;
    h.gw = 2;
    h.gh = 2;
    h.rx = 4 * 256;
    h.gray = {1, 1, 1, 1};
    const QByteArray ht = halftoneData(h, 2, 4, 4, 0, 0, OpOr);

    struct Case {
        const char* name;
        QByteArray segment;
    };
    const Case cases[] = {
        {"text region referring to a segment that exists nowhere", segment(3, 6, {9}, 1, text)},
        {"text region asking for a user table that is not there",
         segment(3, 6, {1}, 1, [&] {
             TextRegionPlan u = t;
             u.huff = true;
             u.ds = 3;
             u.userTables = {annexB(8)};
             return textRegionData(u, syms, 0, 0, OpOr);
         }())},
        {"halftone referring to a symbol dictionary", segment(3, 22, {1}, 1, ht)},
        {"halftone referring to two pattern dictionaries", segment(3, 22, {5, 5}, 1, ht)},
        {"refinement referring to two regions", segment(3, 42, {1, 5}, 1, regionInfo(10, 10, 0, 0, 0) + "\x00\xff\xff\xff\xff")},
        {"refinement referring to a dictionary", segment(3, 42, {1}, 1, regionInfo(10, 10, 0, 0, 0) + "\x00\xff\xff\xff\xff")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(page() + segment(1, 0, {}, 1, symbolDictData(sd)) + pats + c.segment + region(4, 9, 9));
        ASSERT_TRUE(d.ok);
        EXPECT_FALSE(d.rep.Partial) << d.rep.Reason.toStdString();
        EXPECT_EQ(differing(d.page, drawn(40, 30, {{9, 9}})), 0);
    }
}

// A symbol dictionary that cannot be decoded ends the decoding; the page
// keeps the regions drawn before it.
TEST(JBIG2Hostile, BrokenSymbolDictionaryEndsTheDecoding)
{
    SymbolDictPlan sd;
    for (const Bitmap& b : glyphs(4, 5))
        sd.news.push_back(plainSymbol(b));
    sd.exported = {true, false, true, true};
    QByteArray dict = symbolDictData(sd);
    // Two symbols declared exported where the runs export three.
    dict[5] = char(2);
    const Decoded d = decode(page() + region(1, 2, 2) + segment(2, 0, {}, 1, dict) + region(3, 9, 9));
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.rep.Partial);
    EXPECT_TRUE(d.rep.Reason.contains("symbol dictionary")) << d.rep.Reason.toStdString();
    EXPECT_EQ(differing(d.page, drawn(40, 30, {{2, 2}})), 0);
}

TEST(JBIG2Hostile, PagesPastTheBudgetAreRefused)
{
    for (const auto& [w, h] : {std::pair{65535u, 65535u}, std::pair{0u, 30u}, std::pair{40u, 0u},
                               std::pair{0x7FFFFFFFu, 2u}}) {
        SCOPED_TRACE(w);
        const Decoded d = decode(page(w, h) + region(1, 0, 0));
        EXPECT_FALSE(d.ok);
        EXPECT_TRUE(d.rep.Refused);
        EXPECT_TRUE(d.data.isEmpty());
        EXPECT_LT(d.rep.Work, 1 << 20);
    }
    // Within a small budget, and one pixel past it.
    EXPECT_TRUE(decode(page(40, 30) + region(1, 0, 0), {}, 1200).ok);
    EXPECT_FALSE(decode(page(40, 30) + region(1, 0, 0), {}, 1199).ok);
    // A region past the budget ends the decoding; the page is kept.
    QByteArray huge = regionInfo(65535, 65535, 0, 0, OpOr);
    putU8(huge, 0);
    huge += QByteArray(8, '\x00');
    const Decoded d = decode(page() + region(1, 1, 1) + segment(2, 38, {}, 1, huge));
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.rep.Partial);
    EXPECT_EQ(differing(d.page, drawn(40, 30, {{1, 1}})), 0);
}

// An impossible size in the globals gives false, never an exception.
TEST(JBIG2Hostile, ErrorsInTheGlobalsGiveFalse)
{
    // A symbol of 60000 x 60000 pixels.
    QByteArray huge;
    putU16(huge, 0);
    huge += QByteArray(8, '\x00');
    putU32(huge, 1);
    putU32(huge, 1);
    MQEncoder e;
    Stats dh, dw;
    encodeInt(e, dh, 60000);
    encodeInt(e, dw, 60000);
    huge += e.finish();
    const QByteArray pattern = segment(0, 16, {}, 1, QByteArray("\x00\xff\xff", 3) + u32(0xFFFFFFFF) + "xxxx");
    for (const QByteArray& globals : {segment(0, 0, {}, 1, huge), pattern}) {
        const Decoded d = decode(page() + region(1, 0, 0), globals);
        EXPECT_FALSE(d.ok);
        EXPECT_TRUE(d.rep.Refused);
        EXPECT_TRUE(d.rep.Reason.contains("globals")) << d.rep.Reason.toStdString();
    }
    // Globals that merely end early are no error of the page.
    const Fixture f = allFixtures()[9]; // text-arith-refine: its dictionary is in the globals
    ASSERT_EQ(f.name, "text-arith-refine");
    const Decoded d = decode(f.data, f.globals.left(f.globals.size() / 2));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.rep.Width, f.page.W);
}

// Every count a segment declares, at its maximum, over a few bytes: the
// decoding ends at once, without work or memory to match the count.
TEST(JBIG2Hostile, DeclaredCountsAtTheirMaximum)
{
    const QByteArray few = "\x12\x34\x56\x78\x9a\xbc\xde\xf0\x11\x22\x33\x44";
    QByteArray refs;
    putU32(refs, 7);
    putU8(refs, 0x40);
    putU32(refs, 0xFFFFFFFF); // long form: 2^29 - 1 referred-to segments
    refs += few;
    auto sdict = [&](uint32_t flags, uint32_t ex, uint32_t news) {
        QByteArray d;
        putU16(d, flags);
        if (!(flags & 1))
            d += QByteArray(8, '\x00');
        putU32(d, ex);
        putU32(d, news);
        return segment(5, 0, {}, 1, d + few);
    };
    auto text = [&](uint32_t flags, uint32_t instances) {
        QByteArray d = regionInfo(30, 20, 0, 0, 0);
        putU16(d, flags);
        if (flags & 1)
            putU16(d, 0);
        putU32(d, instances);
        return segment(6, 6, {}, 1, d + few);
    };
    QByteArray table;
    putU8(table, 0x01); // HTOOB, one-bit prefix and range lengths
    putU32(table, 0x80000000);
    putU32(table, 0x7FFFFFFF);
    QByteArray pattern;
    putU8(pattern, 0);
    putU8(pattern, 1);
    putU8(pattern, 1);
    putU32(pattern, 0xFFFFFFFF);
    auto halftone = [&](uint32_t gw, uint32_t gh) {
        QByteArray d = regionInfo(30, 20, 0, 0, 0);
        putU8(d, 0);
        putU32(d, gw);
        putU32(d, gh);
        putU32(d, 0);
        putU32(d, 0);
        putU16(d, 256);
        putU16(d, 0);
        return segment(8, 22, {7}, 1, d + few);
    };
    const QByteArray onePattern = segment(7, 16, {}, 1, patternDictData({Bitmap(1, 1, 1)}, 0));
    struct Case {
        const char* name;
        QByteArray stream;
    };
    const Case cases[] = {
        {"referred-to segments", refs},
        {"new symbols, arithmetic", sdict(0, 0, 0xFFFFFFFF)},
        {"new symbols, Huffman", sdict(1, 0, 0xFFFFFFFF)},
        {"exported symbols", sdict(0, 0xFFFFFFFF, 1)},
        {"height classes", sdict(0, 0, 0x00100000)},
        {"text instances, arithmetic", text(0, 0xFFFFFFFF)},
        {"text instances, Huffman", text(1, 0xFFFFFFFF)},
        {"code-table lines", segment(6, 53, {}, 1, table + few)},
        {"patterns", segment(6, 16, {}, 1, pattern + few)},
        {"grid cells", onePattern + halftone(46340, 46340)},
        {"grid cells of one row", onePattern + halftone(0x7FFFFFFE, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(page(30, 20) + c.stream + region(9, 0, 0));
        ASSERT_TRUE(d.ok);
        EXPECT_LT(d.rep.Work, 1 << 22);
        EXPECT_EQ(d.rep.Width, 30);
    }
    // An MMR region as wide as the budget, one row high, over a few bytes:
    // its rows' changing elements are sized by the data, not the width.
    QByteArray wide = regionInfo(uint32_t(tessivo::MaxBitmapPixels), 1, 0, 0, OpOr);
    putU8(wide, 1);
    const Decoded d = decode(page(30, 20) + segment(6, 38, {}, 1, wide + few) + region(9, 0, 0));
    ASSERT_TRUE(d.ok);
    EXPECT_LE(d.rep.Work, 2 * tessivo::MaxBitmapPixels);
}

// Counts that pass the check against the data but are not there: the
// decoders feed 1-bits past the end of the data, and fail once they have read
// 16 bytes past it, instead of decoding on.
TEST(JBIG2Hostile, DecodingStopsWhereTheDataEnds)
{
    const QByteArray few = "\x12\x34\x56\x78\x9a\xbc\xde\xf0\x11\x22\x33\x44";
    QByteArray dict;
    putU16(dict, 0);
    dict += QByteArray(8, '\x00');
    putU32(dict, 0);
    putU32(dict, 700);
    QByteArray text = regionInfo(30, 20, 0, 0, 0);
    putU16(text, 0);
    putU32(text, 700);
    SymbolDictPlan sd;
    sd.news.push_back(plainSymbol(Bitmap(3, 3, 1)));
    sd.exported = {true};
    for (const QByteArray& s : {segment(5, 0, {}, 1, dict + few),
                                segment(1, 0, {}, 1, symbolDictData(sd)) + segment(5, 6, {1}, 1, text + few)}) {
        const Decoded d = decode(page(30, 20) + s + region(9, 0, 0));
        ASSERT_TRUE(d.ok);
        EXPECT_TRUE(d.rep.Partial);
        EXPECT_LT(d.rep.Work, 1 << 20);
    }
}

// The work of one decoding is bounded by a multiple of the pixel budget,
// however many segments the stream holds.
TEST(JBIG2Hostile, WorkIsBoundedByTheBudget)
{
    const int64_t budget = 250 * 250;
    const Bitmap big = sampleBitmap(200, 200, 4);
    const QByteArray one = genericRegionData(big, 0, 0, OpXor, 0, true);
    QByteArray s = segment(0, 48, {}, 1, pageInfo(250, 250));
    for (uint32_t n = 1; n <= 40; ++n)
        s += segment(n, 38, {}, 1, one);
    const Decoded d = decode(s, {}, budget);
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.rep.Partial);
    EXPECT_TRUE(d.rep.Reason.contains("work")) << d.rep.Reason.toStdString();
    EXPECT_LE(d.rep.Work, JBIG2DecodeWorkLimit(budget));
    // With a budget of the usual size the same stream decodes whole.
    const Decoded e = decode(s);
    ASSERT_TRUE(e.ok);
    EXPECT_FALSE(e.rep.Partial);
    EXPECT_EQ(differing(e.page, Bitmap(250, 250)), 0); // forty XORs of one picture
}

// Every cut of every fixture, of its data and of its globals: never a crash
// or a hang; a page once the page information is whole, partial unless the
// cut falls between segments.
TEST(JBIG2Hostile, EveryCutOfEveryFixture)
{
    for (const Fixture& f : allFixtures()) {
        SCOPED_TRACE(f.name);
        int pageInfoEnd = -1;
        for (size_t k = 0; k < f.segmentTypes.size() && pageInfoEnd < 0; ++k)
            if (f.segmentTypes[k] == 48)
                pageInfoEnd = f.segmentEnds[k];
        ASSERT_GT(pageInfoEnd, 0);
        for (int cut = 0; cut < f.data.size(); ++cut) {
            const Decoded d = decode(f.data.left(cut), f.globals);
            ASSERT_EQ(d.ok, cut >= pageInfoEnd) << cut;
            if (!d.ok) {
                EXPECT_TRUE(d.data.isEmpty());
                continue;
            }
            const bool between = std::find(f.segmentEnds.begin(), f.segmentEnds.end(), cut) != f.segmentEnds.end();
            EXPECT_EQ(d.rep.Partial, !between) << cut;
            EXPECT_EQ(d.rep.Width, f.page.W);
            EXPECT_EQ(d.data.size(), qsizetype((d.rep.Width + 7) / 8) * d.rep.Height);
        }
        // Globals cut short leave their segments out; the page still comes
        // out when its information comes before anything that needs them.
        for (int cut = 0; cut < f.globals.size(); ++cut) {
            const Decoded d = decode(f.data, f.globals.left(cut));
            if (f.segmentTypes.front() == 48) {
                ASSERT_TRUE(d.ok) << cut;
            }
            if (d.ok) {
                EXPECT_EQ(d.rep.Width, f.page.W);
            } else {
                EXPECT_TRUE(d.data.isEmpty());
            }
        }
    }
}

// The reader hands out the data up to JBIG2Decode and the globals decoded
// through their own filters; unreadable globals fail.
TEST(JBIG2StreamData, ReadsDataAndGlobals)
{
    const Fixture f = allFixtures()[9];
    ASSERT_FALSE(f.globals.isEmpty());
    using namespace tessivo::pdf;
    struct Case {
        const char* name;
        QByteArray pdf;
        TImageStreamStatus status;
        bool withGlobals;
    };
    QByteArray flateGlobals = wrapJBIG2Pdf(f.data, f.globals, f.page.W, f.page.H);
    // Globals behind FlateDecode: the stream of object 6 replaced.
    {
        PdfBuilder b;
        b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
        b.stream(kImage, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 1 /Filter "
                         "[/FlateDecode /JBIG2Decode] /DecodeParms [null << /JBIG2Globals 6 0 R >>]",
                 fax::zlibCompress(f.data));
        b.stream(5, "", "");
        b.stream(6, "/Filter /FlateDecode", fax::zlibCompress(f.globals));
        b.classic(b.allInUse(7), "/Size 7 /Root 1 0 R");
        flateGlobals = b.bytes();
    }
    QByteArray missing = wrapJBIG2Pdf(f.data, f.globals, f.page.W, f.page.H);
    missing.replace("/JBIG2Globals 6 0 R", "/JBIG2Globals 9 0 R");
    const Case cases[] = {
        {"plain", wrapJBIG2Pdf(f.data, f.globals, f.page.W, f.page.H), TImageStreamStatus::Ok, true},
        {"both behind Flate", flateGlobals, TImageStreamStatus::Ok, true},
        {"no globals", wrapJBIG2Pdf(f.data, {}, f.page.W, f.page.H), TImageStreamStatus::Ok, false},
        {"globals that do not exist", missing, TImageStreamStatus::Unreadable, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPDFFile file;
        ASSERT_EQ(file.OpenBytes(c.pdf), TPDFOpenStatus::Ok);
        TBigByteArray data, globals;
        TFilterStatus fst = TFilterStatus::Ok;
        EXPECT_EQ(ReadJBIG2StreamData(file.Document(), kImage, data, globals, nullptr, &fst), c.status) << int(fst);
        if (c.status == TImageStreamStatus::Ok) {
            EXPECT_EQ(data, f.data);
            EXPECT_EQ(globals, c.withGlobals ? f.globals : QByteArray());
        } else {
            EXPECT_TRUE(data.isEmpty());
        }
    }
    // A filter after JBIG2Decode: not JBIG2 data to hand out.
    PdfBuilder b;
    b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.obj(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.stream(kImage, "/Subtype /Image /Width 1 /Height 1 /BitsPerComponent 1 /Filter [/JBIG2Decode /FlateDecode]",
             fax::zlibCompress(f.data));
    b.classic(b.allInUse(5), "/Size 5 /Root 1 0 R");
    TPDFFile file;
    ASSERT_EQ(file.OpenBytes(b.bytes()), TPDFOpenStatus::Ok);
    TBigByteArray data, globals;
    EXPECT_EQ(ReadJBIG2StreamData(file.Document(), kImage, data, globals), TImageStreamStatus::NotThisFilter);
}

} // namespace

#pragma once
// The fixture streams of the tests, the fuzz seeds and the benchmark: small
// pages made by the test encoder, each with the page T.88 says it decodes
// to. One fixture covers one feature or a few that belong together.

#include "JBIG2TestStreams.h"

#include <string>
#include <vector>

namespace tessivo::test::jbig2 {

struct Fixture {
    std::string name;
    QByteArray data;    // the page's segments (embedded stream)
    QByteArray globals; // for /JBIG2Globals, may be empty
    Bitmap page;        // what it decodes to
    std::vector<int> segmentEnds; // offsets in data where a segment ends
    std::vector<int> segmentTypes;
    // Which outside decoders give the page. Where one does not, it is
    // because it decodes this feature against T.88 (see oracleNote).
    bool poppler = true;
    bool jbig2dec = true;
    std::string oracleNote;
};

inline NewSymbol plainSymbol(const Bitmap& b)
{
    NewSymbol n;
    n.bmp = b;
    return n;
}

// Appends segments to a stream and notes where each ends.
struct StreamBuilder {
    QByteArray bytes;
    std::vector<int> ends;
    std::vector<int> types;
    void add(const QByteArray& seg)
    {
        bytes += seg;
        ends.push_back(int(bytes.size()));
        types.push_back(uint8_t(seg[4]) & 63);
    }
};

inline Fixture genericFixture(const std::string& name, int templ, bool tpgd, std::vector<Pt> at, uint32_t seed)
{
    Fixture f;
    f.name = name;
    const Bitmap img = sampleBitmap(61, 43, seed);
    StreamBuilder s;
    s.add(segment(0, 48, {}, 1, pageInfo(70, 50)));
    s.add(segment(1, 38, {}, 1, genericRegionData(img, 5, 4, OpOr, templ, tpgd, at)));
    f.page = Bitmap(70, 50);
    drawInto(f.page, img, 5, 4, OpOr);
    f.data = s.bytes;
    f.segmentEnds = s.ends;
    f.segmentTypes = s.types;
    return f;
}

// An intermediate generic region refined into the page (template 0 with
// custom adaptive pixels), then the page's own pixels under a region refined
// in place (template 1); with typical prediction (TPGRON) or without.
inline Fixture refinementFixture(bool tpgrOn)
{
    Fixture f;
    f.name = tpgrOn ? "refinement-tpgron" : "refinement";
    const Bitmap base = sampleBitmap(40, 30, 7, 5);
    Bitmap target = base;
    for (int y = 3; y < 27; y += 5)
        for (int x = 2; x < 38; x += 3)
            target.set(x, y, 1 - target.get(x, y));
    StreamBuilder s;
    s.add(segment(0, 48, {}, 1, pageInfo(64, 48)));
    s.add(segment(1, 36, {}, 1, genericRegionData(base, 10, 6, OpOr, 1, false)));
    {
        QByteArray d = regionInfo(40, 30, 10, 6, OpOr);
        putU8(d, tpgrOn ? 2 : 0); // template 0
        const std::vector<Pt> rat = {{-2, -1}, {1, 1}};
        for (const Pt& p : rat) {
            putU8(d, uint32_t(uint8_t(int8_t(p.x))));
            putU8(d, uint32_t(uint8_t(int8_t(p.y))));
        }
        MQEncoder e;
        Stats st;
        encodeRefinement(e, st, target, base, 0, 0, 0, tpgrOn, rat);
        s.add(segment(2, 42, {1}, 1, d + e.finish()));
    }
    f.page = Bitmap(64, 48);
    drawInto(f.page, target, 10, 6, OpOr);
    const Bitmap under = f.page.slice(4, 2, 50, 40);
    Bitmap refined = under;
    for (int y = 0; y < 40; y += 4)
        for (int x = (y / 4) % 5; x < 50; x += 7)
            refined.set(x, y, 1 - refined.get(x, y));
    {
        QByteArray d = regionInfo(50, 40, 4, 2, OpReplace);
        putU8(d, 1 | (tpgrOn ? 2 : 0)); // template 1
        MQEncoder e;
        Stats st;
        encodeRefinement(e, st, refined, under, 0, 0, 1, tpgrOn);
        s.add(segment(3, 42, {}, 1, d + e.finish()));
    }
    drawInto(f.page, refined, 4, 2, OpReplace);
    f.data = s.bytes;
    f.segmentEnds = s.ends;
    f.segmentTypes = s.types;
    f.jbig2dec = false;
    f.oracleNote = "jbig2dec 0.19 decodes refinement region segments differently";
    if (tpgrOn) {
        f.poppler = false;
        f.oracleNote = "pdfimages and jbig2dec each decode TPGRON differently from T.88 (and from each other); "
                       "the page is the T.88 encoding of the test encoder";
    }
    return f;
}

// A page of unknown height in stripes of 32 rows: regions down to row 100
// and end-of-stripe segments between them.
inline Fixture stripedFixture()
{
    Fixture f;
    f.name = "striped-unknown-height";
    StreamBuilder s;
    s.add(segment(0, 48, {}, 1, pageInfo(48, 0xFFFFFFFF, 0, 0, 0x8000 | 32)));
    f.page = Bitmap(48, 100);
    uint32_t n = 1;
    for (int stripe = 0; stripe < 4; ++stripe) {
        const int y = stripe * 32;
        const int h = stripe == 3 ? 100 - 96 : 30;
        const Bitmap img = sampleBitmap(44, h, 100 + uint32_t(stripe));
        s.add(segment(n++, 38, {}, 1, genericRegionData(img, 2, y, OpOr, 0, true)));
        drawInto(f.page, img, 2, y, OpOr);
        QByteArray end;
        putU32(end, uint32_t(std::min(y + 31, 99)));
        s.add(segment(n++, 50, {}, 1, end));
    }
    f.data = s.bytes;
    f.segmentEnds = s.ends;
    f.segmentTypes = s.types;
    return f;
}

// Small glyph-like symbols.
inline std::vector<Bitmap> glyphs(int count, uint32_t seed)
{
    std::vector<Bitmap> out;
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        const int w = 4 + int(rng() % 7), h = 5 + int(rng() % 3) * 2;
        Bitmap b(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (x == 0 || y == h - 1 || ((x * 7 + y * 3 + i) % 5 == 0) || (rng() % 4 == 0))
                    b.set(x, y, 1);
        out.push_back(b);
    }
    // Heights grouped into classes: the dictionary codes them in this order.
    std::stable_sort(out.begin(), out.end(),
                     [](const Bitmap& a, const Bitmap& b) { return a.H != b.H ? a.H < b.H : a.W < b.W; });
    return out;
}

inline Bitmap flipSome(const Bitmap& b, uint32_t seed, int dw = 0, int dh = 0)
{
    Bitmap t(b.W + dw, b.H + dh);
    drawInto(t, b, 0, 0, OpOr);
    std::mt19937 rng(seed);
    for (int k = 0; k < 4; ++k)
        t.set(int(rng() % uint32_t(t.W)), int(rng() % uint32_t(t.H)), 1);
    return t;
}

// Instances of lines of text over the symbols, some refined.
inline std::vector<TextInstance> textLines(const std::vector<Bitmap>& syms, int lines, int perLine, int x0, int y0,
                                           bool refineSome, uint32_t seed, std::vector<uint32_t> allowed = {})
{
    if (allowed.empty())
        for (uint32_t k = 0; k < syms.size(); ++k)
            allowed.push_back(k);
    std::vector<TextInstance> out;
    std::mt19937 rng(seed);
    int y = y0;
    for (int l = 0; l < lines; ++l) {
        int x = x0;
        for (int k = 0; k < perLine; ++k) {
            TextInstance i;
            i.id = allowed[rng() % uint32_t(allowed.size())];
            const Bitmap& b = syms[i.id];
            i.x = x;
            i.y = y + (12 - b.H);
            if (refineSome && k % 3 == 1) {
                i.refine = true;
                const int dw = int(rng() % 3) - 1, dh = int(rng() % 2);
                i.target = flipSome(b, rng(), dw, dh);
                i.rdx = int(rng() % 3) - 1;
                i.rdy = 0;
                i.y = y + (12 - i.target.H);
            }
            x += (i.refine ? i.target.W : b.W) + 1 + int(rng() % 3);
            out.push_back(i);
        }
        y += 14;
    }
    return out;
}

// Arithmetic coding: a dictionary in the globals, a text region with
// refinement in two strips, and a transposed one with another corner.
inline Fixture textArithFixture()
{
    Fixture f;
    f.name = "text-arith-refine";
    SymbolDictPlan sd;
    sd.templ = 2;
    for (const Bitmap& b : glyphs(9, 11))
        sd.news.push_back(plainSymbol(b));
    sd.exported.assign(9, true);
    const std::vector<Bitmap> syms = exportedSymbols(sd);
    f.globals = segment(0, 0, {}, 1, symbolDictData(sd));

    TextRegionPlan t;
    t.w = 120;
    t.h = 60;
    t.refine = true;
    t.logStrips = 1;
    t.sOffset = 2;
    t.rTempl = 0;
    t.rAt = {{-1, -2}, {1, 1}};
    t.instances = textLines(syms, 3, 8, 3, 2, true, 5);
    TextRegionPlan u;
    u.w = 50;
    u.h = 70;
    u.transposed = true;
    u.refCorner = 2; // bottom-right
    u.combOp = OpXor;
    u.logStrips = 2;
    for (int k = 0; k < 6; ++k) {
        TextInstance i;
        i.id = uint32_t(k % 9);
        i.x = 4 + (k % 3) * 14;
        i.y = 3 + k * 10;
        u.instances.push_back(i);
    }
    StreamBuilder s;
    s.add(segment(1, 48, {}, 1, pageInfo(130, 140)));
    s.add(segment(2, 6, {0}, 1, textRegionData(t, syms, 4, 3, OpOr)));
    s.add(segment(3, 6, {0}, 1, textRegionData(u, syms, 70, 65, OpOr)));
    f.page = Bitmap(130, 140);
    drawInto(f.page, renderText(t, syms), 4, 3, OpOr);
    drawInto(f.page, renderText(u, syms), 70, 65, OpOr);
    f.data = s.bytes;
    f.segmentEnds = s.ends;
    f.segmentTypes = s.types;
    return f;
}

// Huffman coding: a user code table (with an out-of-band line) for the S
// deltas, and a text region with refinement whose symbol IDs use the run
// codes, over an arithmetic dictionary in the globals.
inline Fixture textHuffmanFixture(std::vector<std::string>& keep)
{
    Fixture f;
    f.name = "text-huffman-refine";
    SymbolDictPlan sd;
    for (const Bitmap& b : glyphs(20, 23))
        sd.news.push_back(plainSymbol(b));
    sd.exported.assign(20, true);
    const std::vector<Bitmap> syms = exportedSymbols(sd);

    // IDS from -8 to 55 in eight lines of three range bits, OOB of its own.
    std::vector<UserTableLine> lines;
    for (int i = 0; i < 8; ++i)
        lines.push_back({i < 2 ? 3 : 4, 3});
    const QByteArray table = codeTableData(-8, 56, lines, 5, 5, 2, 3, 2);

    TextRegionPlan t;
    t.huff = true;
    t.refine = true;
    t.w = 140;
    t.h = 70;
    t.ds = 3;          // the user table
    t.rdw = t.rdh = 0; // B.14
    t.rdx = t.rdy = 1; // B.15
    t.rTempl = 1;
    t.userTables = {userHuffTable(-8, 56, lines, 5, 5, 2, keep)};
    // Symbols 0 to 5 and 9 to 12 unused: runs for the zero-run codes.
    t.instances = textLines(syms, 4, 9, 2, 1, true, 9, {6, 7, 8, 13, 14, 15, 16, 17});

    StreamBuilder s;
    s.add(segment(1, 48, {}, 1, pageInfo(150, 80)));
    s.add(segment(2, 53, {}, 1, table));
    s.add(segment(3, 6, {0, 2}, 1, textRegionData(t, syms, 5, 4, OpOr)));
    f.globals = segment(0, 0, {}, 1, symbolDictData(sd));
    f.page = Bitmap(150, 80);
    drawInto(f.page, renderText(t, syms), 5, 4, OpOr);
    f.data = s.bytes;
    f.segmentEnds = s.ends;
    f.segmentTypes = s.types;
    f.jbig2dec = false;
    f.oracleNote = "jbig2dec 0.19 decodes refinement in Huffman text regions differently";
    return f;
}

// A Huffman dictionary whose height classes are stored uncompressed, and a
// Huffman text region over it.
inline Fixture symbolHuffmanFixture()
{
    Fixture f;
    f.name = "symbol-huffman-uncompressed";
    SymbolDictPlan sd;
    sd.huff = true;
    for (const Bitmap& b : glyphs(20, 23))
        sd.news.push_back(plainSymbol(b));
    sd.exported.assign(20, true);
    sd.exported[4] = sd.exported[5] = false;
    const std::vector<Bitmap> syms = exportedSymbols(sd);
    TextRegionPlan t;
    t.huff = true;
    t.w = 140;
    t.h = 70;
    t.logStrips = 1;
    t.instances = textLines(syms, 4, 9, 2, 1, false, 9);
    StreamBuilder s;
    s.add(segment(0, 0, {}, 1, symbolDictData(sd)));
    s.add(segment(1, 48, {}, 1, pageInfo(150, 80)));
    s.add(segment(3, 6, {0}, 1, textRegionData(t, syms, 5, 4, OpOr)));
    f.page = Bitmap(150, 80);
    drawInto(f.page, renderText(t, syms), 5, 4, OpOr);
    f.data = s.bytes;
    f.segmentEnds = s.ends;
    f.segmentTypes = s.types;
    f.poppler = false;
    f.oracleNote = "pdfimages misreads uncompressed collective bitmaps (as on page 1 of T.88 Annex H)";
    return f;
}

// Refinement and aggregation inside symbol dictionaries: the first one
// retains its coding contexts, the second refers to it and uses them.
inline Fixture symbolRefAggFixture()
{
    Fixture f;
    f.name = "symbol-refagg-contexts";
    SymbolDictPlan a;
    a.templ = 1;
    a.contextRetained = true;
    for (const Bitmap& b : glyphs(6, 31))
        a.news.push_back(plainSymbol(b));
    a.exported.assign(6, true);
    Stats gb, gr;
    const QByteArray aData = symbolDictData(a, nullptr, nullptr, &gb, &gr);
    const std::vector<Bitmap> aSyms = exportedSymbols(a);

    SymbolDictPlan b;
    b.refAgg = true;
    b.templ = 1;
    b.rTempl = 0;
    b.rAt = {{-1, -1}, {0, -2}};
    b.contextUsed = true;
    b.contextRetained = true;
    b.inputs = aSyms;
    std::vector<Bitmap> known = aSyms;
    // Two refined symbols of height 9, then an aggregate of height 12.
    for (int k = 0; k < 2; ++k) {
        NewSymbol n;
        n.kind = 1;
        n.refId = uint32_t(k * 2);
        Bitmap base(aSyms[n.refId].W, 9);
        drawInto(base, aSyms[n.refId], 0, 0, OpOr);
        n.bmp = flipSome(base, 40 + uint32_t(k));
        n.rdx = 0;
        n.rdy = 0;
        // The refinement reference is the symbol as it is: the target
        // differs in size only through its own height.
        n.bmp = flipSome(aSyms[n.refId], 40 + uint32_t(k), 0, 9 - aSyms[n.refId].H);
        b.news.push_back(n);
        known.push_back(n.bmp);
    }
    {
        NewSymbol n;
        n.kind = 2;
        n.agg.w = 24;
        n.agg.h = 12;
        TextInstance i1, i2;
        i1.id = 1;
        i1.x = 0;
        i1.y = 0;
        i2.id = 6; // the first refined symbol
        i2.x = 12;
        i2.y = 1;
        i2.refine = true;
        i2.target = flipSome(known[6], 77);
        n.agg.instances = {i1, i2};
        n.agg.refine = true;
        n.bmp = renderText(n.agg, known);
        b.news.push_back(n);
        known.push_back(n.bmp);
    }
    b.exported.assign(aSyms.size() + b.news.size(), false);
    for (size_t k = 0; k < b.exported.size(); ++k)
        b.exported[k] = k % 2 == 0 || k >= aSyms.size();
    const QByteArray bData = symbolDictData(b, &gb, &gr);
    const std::vector<Bitmap> bSyms = exportedSymbols(b);

    TextRegionPlan t;
    t.w = 100;
    t.h = 40;
    t.instances = textLines(bSyms, 2, 7, 1, 1, false, 3);
    std::vector<Bitmap> all = aSyms;
    all.insert(all.end(), bSyms.begin(), bSyms.end());
    StreamBuilder s;
    s.add(segment(1, 0, {0}, 1, bData));
    s.add(segment(2, 48, {}, 1, pageInfo(110, 50)));
    s.add(segment(3, 6, {1}, 1, textRegionData(t, bSyms, 3, 2, OpOr)));
    f.globals = segment(0, 0, {}, 1, aData);
    f.page = Bitmap(110, 50);
    drawInto(f.page, renderText(t, bSyms), 3, 2, OpOr);
    f.data = s.bytes;
    f.segmentEnds = s.ends;
    f.segmentTypes = s.types;
    f.jbig2dec = false;
    f.oracleNote = "jbig2dec 0.19 gives up on refinement/aggregate dictionaries that use retained contexts";
    return f;
}

inline std::vector<Bitmap> patternSet(int count, int pw, int ph)
{
    std::vector<Bitmap> out;
    for (int g = 0; g < count; ++g) {
        Bitmap p(pw, ph);
        // Patterns of growing darkness.
        int n = 0;
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x, ++n)
                if ((n * 5 + y) % count < g)
                    p.set(x, y, 1);
        out.push_back(p);
    }
    return out;
}

// A pattern dictionary of four and a halftone region inside the page, then
// a single-pattern dictionary (no plane decoded) on a turned grid drawn with
// XOR.
inline Fixture halftoneFixture()
{
    Fixture f;
    f.name = "halftone";
    const std::vector<Bitmap> pats = patternSet(4, 4, 4);
    HalftonePlan h;
    h.w = 60;
    h.h = 40;
    h.templ = 0;
    h.gw = 15;
    h.gh = 10;
    h.gx = 0;
    h.gy = 0;
    h.rx = 4 * 256;
    h.ry = 0;
    std::mt19937 rng(3);
    h.gray.resize(h.gw * h.gh);
    for (auto& g : h.gray)
        g = rng() % 4;
    h.gray[5] = 3; // grey value 3 draws the fourth pattern

    HalftonePlan g2;
    g2.w = 30;
    g2.h = 20;
    g2.templ = 2;
    g2.combOp = OpXor;
    g2.gw = 5;
    g2.gh = 4;
    g2.gx = 256;
    g2.gy = 2 * 256;
    g2.rx = 5 * 256;
    g2.ry = 64; // a slightly turned grid
    g2.gray.resize(g2.gw * g2.gh);
    for (auto& g : g2.gray)
        g = rng() % 4;

    StreamBuilder s;
    s.add(segment(1, 48, {}, 1, pageInfo(100, 70)));
    s.add(segment(2, 22, {0}, 1, halftoneData(h, pats.size(), 4, 4, 2, 3, OpOr)));
    s.add(segment(4, 22, {0}, 1, halftoneData(g2, pats.size(), 4, 4, 60, 45, OpXor)));
    f.globals = segment(0, 16, {}, 1, patternDictData(pats, 0));
    f.page = Bitmap(100, 70);
    drawInto(f.page, renderHalftone(h, pats), 2, 3, OpOr);
    drawInto(f.page, renderHalftone(g2, pats), 60, 45, OpXor);
    f.data = s.bytes;
    f.segmentEnds = s.ends;
    f.segmentTypes = s.types;
    return f;
}

// A single-pattern dictionary: HBPP is 0, so no grey plane is decoded and
// every cell draws pattern 0.
inline Fixture halftoneSinglePatternFixture()
{
    Fixture f;
    f.name = "halftone-single-pattern";
    HalftonePlan g;
    g.w = 30;
    g.h = 20;
    g.templ = 1;
    g.gw = 5;
    g.gh = 4;
    g.gx = 256;
    g.gy = 2 * 256;
    g.rx = 5 * 256;
    g.ry = 64;
    g.gray.assign(g.gw * g.gh, 0);
    const std::vector<Bitmap> single = {patternSet(2, 5, 5)[1]};
    StreamBuilder s;
    s.add(segment(1, 48, {}, 1, pageInfo(40, 30)));
    s.add(segment(4, 22, {3}, 1, halftoneData(g, 1, 5, 5, 4, 5, OpOr)));
    f.globals = segment(3, 16, {}, 1, patternDictData(single, 1));
    f.page = Bitmap(40, 30);
    drawInto(f.page, renderHalftone(g, single), 4, 5, OpOr);
    f.data = s.bytes;
    f.segmentEnds = s.ends;
    f.segmentTypes = s.types;
    f.jbig2dec = false;
    f.oracleNote = "jbig2dec 0.19 mishandles a halftone region over a single-pattern dictionary";
    return f;
}

// A halftone region with skipping: a grid larger than the region, its
// first column left of it and its second reaching in from the left.
inline Fixture halftoneSkipFixture()
{
    Fixture f;
    f.name = "halftone-skip";
    const std::vector<Bitmap> pats = patternSet(4, 4, 4);
    HalftonePlan h;
    h.w = 60;
    h.h = 40;
    h.templ = 1;
    h.enableSkip = true;
    h.gw = 18;
    h.gh = 12;
    h.gx = -6 * 256; // column 0 lies left of the region, column 1 reaches into it
    h.gy = 0;
    h.rx = 4 * 256;
    h.ry = 0;
    std::mt19937 rng(5);
    h.gray.resize(h.gw * h.gh);
    for (auto& g : h.gray)
        g = rng() % 4;
    h.gray[1] = 3;
    StreamBuilder s;
    s.add(segment(1, 48, {}, 1, pageInfo(70, 50)));
    s.add(segment(2, 22, {0}, 1, halftoneData(h, pats.size(), 4, 4, 4, 5, OpOr)));
    f.globals = segment(0, 16, {}, 1, patternDictData(pats, 0));
    f.page = Bitmap(70, 50);
    drawInto(f.page, renderHalftone(h, pats), 4, 5, OpOr);
    f.data = s.bytes;
    f.segmentEnds = s.ends;
    f.segmentTypes = s.types;
    f.poppler = false;
    f.oracleNote = "pdfimages misdecodes grey planes with skipping and leaves out cells left of the region";
    return f;
}

// Every combination operator onto a page whose default pixel is 1: in region
// placement (with a reserved value, which draws nothing), in text placement,
// and in pattern placement (the halftone fixture).
inline Fixture combinationFixture()
{
    Fixture f;
    f.name = "combination-operators";
    StreamBuilder s;
    s.add(segment(0, 48, {}, 1, pageInfo(100, 60, 1)));
    f.page = Bitmap(100, 60, 1);
    uint32_t n = 1;
    for (int op = 0; op <= 5; ++op) {
        const Bitmap img = sampleBitmap(30, 20, 200 + uint32_t(op), 40);
        const int x = 5 + op * 13 + (op == 1), y = 4 + (op % 2) * 18;
        s.add(segment(n++, 38, {}, 1, genericRegionData(img, x, y, op, op % 4, op == 2)));
        if (op <= 4)
            drawInto(f.page, img, x, y, op);
    }
    SymbolDictPlan sd;
    for (const Bitmap& b : glyphs(3, 5))
        sd.news.push_back(plainSymbol(b));
    sd.exported.assign(3, true);
    const std::vector<Bitmap> syms = exportedSymbols(sd);
    s.add(segment(n, 0, {}, 1, symbolDictData(sd)));
    const uint32_t dictNo = n++;
    for (int op = 0; op < 4; ++op) {
        TextRegionPlan t;
        t.w = 20;
        t.h = 14;
        t.combOp = op;
        for (int k = 0; k < 3; ++k) {
            TextInstance i;
            i.id = uint32_t((k + op) % 3);
            i.x = 2 + k * 4; // overlapping symbols
            i.y = 1 + k;
            t.instances.push_back(i);
        }
        s.add(segment(n++, 6, {dictNo}, 1, textRegionData(t, syms, 2 + op * 22, 42, OpXor)));
        drawInto(f.page, renderText(t, syms), 2 + op * 22, 42, OpXor);
    }
    f.data = s.bytes;
    f.segmentEnds = s.ends;
    f.segmentTypes = s.types;
    return f;
}

// AND at its edges: symbols drawn with AND into a text region whose default
// pixel is 1, and a region drawn with AND whose right edge ends a byte.
inline Fixture andEdgesFixture()
{
    Fixture f;
    f.name = "and-edges";
    SymbolDictPlan sd;
    for (const Bitmap& b : glyphs(3, 5))
        sd.news.push_back(plainSymbol(b));
    sd.exported.assign(3, true);
    const std::vector<Bitmap> syms = exportedSymbols(sd);
    TextRegionPlan t;
    t.w = 20;
    t.h = 14;
    t.combOp = OpAnd;
    t.defPixel = 1;
    for (int k = 0; k < 2; ++k) {
        TextInstance i;
        i.id = uint32_t(k + 1);
        i.x = 2 + k * 6;
        i.y = 1 + k;
        t.instances.push_back(i);
    }
    const Bitmap under = sampleBitmap(60, 30, 9, 40);
    const Bitmap img = sampleBitmap(30, 20, 201, 40);
    StreamBuilder s;
    s.add(segment(0, 48, {}, 1, pageInfo(64, 48)));
    s.add(segment(1, 0, {}, 1, symbolDictData(sd)));
    s.add(segment(2, 6, {1}, 1, textRegionData(t, syms, 2, 32, OpOr)));
    s.add(segment(3, 38, {}, 1, genericRegionData(under, 0, 0, OpOr, 0, false)));
    s.add(segment(4, 38, {}, 1, genericRegionData(img, 18, 5, OpAnd, 0, false)));
    f.page = Bitmap(64, 48);
    drawInto(f.page, renderText(t, syms), 2, 32, OpOr);
    drawInto(f.page, under, 0, 0, OpOr);
    drawInto(f.page, img, 18, 5, OpAnd);
    f.data = s.bytes;
    f.segmentEnds = s.ends;
    f.segmentTypes = s.types;
    f.poppler = false;
    f.oracleNote = "pdfimages draws AND wrongly into a text region whose default pixel is 1 and at a region "
                   "edge that ends a byte";
    return f;
}

// A text region referring to `count` dictionaries: from five on the header
// holds the long form, with a retention bit per referred-to segment.
inline Fixture manyReferencesFixture(int count)
{
    Fixture f;
    f.name = "refs-long-form-" + std::to_string(count);
    StreamBuilder s;
    std::vector<Bitmap> all;
    std::vector<uint32_t> refs;
    for (int k = 0; k < count; ++k) {
        SymbolDictPlan sd;
        for (const Bitmap& b : glyphs(2, 50 + uint32_t(k)))
            sd.news.push_back(plainSymbol(b));
        sd.exported.assign(2, true);
        for (const Bitmap& b : exportedSymbols(sd))
            all.push_back(b);
        s.add(segment(uint32_t(k), 0, {}, 1, symbolDictData(sd)));
        refs.push_back(uint32_t(k));
    }
    s.add(segment(uint32_t(count), 48, {}, 1, pageInfo(100, 40)));
    TextRegionPlan t;
    t.w = 90;
    t.h = 30;
    t.instances = textLines(all, 2, 8, 1, 1, false, 4);
    s.add(segment(uint32_t(count + 1), 6, refs, 1, textRegionData(t, all, 2, 2, OpOr)));
    f.page = Bitmap(100, 40);
    drawInto(f.page, renderText(t, all), 2, 2, OpOr);
    f.data = s.bytes;
    f.segmentEnds = s.ends;
    f.segmentTypes = s.types;
    if (count % 8 == 7) {
        f.poppler = false;
        f.oracleNote = "pdfimages skips one retention byte too many when the count is 7 modulo 8";
    } else {
        f.jbig2dec = false;
        f.oracleNote = "jbig2dec 0.19 skips the wrong number of retention bytes for this count";
    }
    return f;
}

// An immediate generic region of unknown data length on a striped page: its
// end marker and row count follow the coded data; a second region follows.
inline Fixture unknownLengthFixture()
{
    Fixture f;
    f.name = "generic-unknown-length";
    const Bitmap img = sampleBitmap(61, 43, 12);
    StreamBuilder s;
    s.add(segment(0, 48, {}, 1, pageInfo(70, 0xFFFFFFFF, 0, 0, 0x8000 | 64)));
    QByteArray d = genericRegionData(img, 5, 4, OpOr, 0, true);
    putU32(d, 43);
    s.add(segment(1, 38, {}, 1, d, true));
    s.add(segment(2, 38, {}, 1, genericRegionData(img, 4, 50, OpOr, 2, false)));
    f.page = Bitmap(70, 93);
    drawInto(f.page, img, 5, 4, OpOr);
    drawInto(f.page, img, 4, 50, OpOr);
    f.data = s.bytes;
    f.segmentEnds = s.ends;
    f.segmentTypes = s.types;
    return f;
}

// Every fixture that needs no outside program.
inline std::vector<Fixture> allFixtures()
{
    static std::vector<std::string> keep;
    std::vector<Fixture> out;
    out.push_back(genericFixture("generic-t0-tpgd", 0, true, {}, 1));
    out.push_back(genericFixture("generic-t0-at", 0, false, {{-1, -3}, {-4, -1}, {3, -2}, {-5, -2}}, 2));
    out.push_back(genericFixture("generic-t1-tpgd-at", 1, true, {{2, -2}}, 3));
    out.push_back(genericFixture("generic-t2-tpgd", 2, true, {}, 4));
    out.push_back(genericFixture("generic-t3-at", 3, false, {{-5, -1}}, 5));
    out.push_back(unknownLengthFixture());
    out.push_back(refinementFixture(false));
    out.push_back(refinementFixture(true));
    out.push_back(stripedFixture());
    out.push_back(textArithFixture());
    out.push_back(textHuffmanFixture(keep));
    out.push_back(symbolHuffmanFixture());
    out.push_back(symbolRefAggFixture());
    out.push_back(halftoneFixture());
    out.push_back(halftoneSkipFixture());
    out.push_back(halftoneSinglePatternFixture());
    out.push_back(combinationFixture());
    out.push_back(andEdgesFixture());
    out.push_back(manyReferencesFixture(5));
    out.push_back(manyReferencesFixture(7));
    return out;
}

} // namespace tessivo::test::jbig2

/*
 * Turns plan structures into the data part of JBIG2 segments and, from the same text and halftone
 * plans, draws the picture that data stands for. The render functions only place bitmaps with
 * drawInto, so they share none of the coding steps they are meant to check. The data functions
 * write the header fields first and then the coded body, as MQ arithmetic code or Huffman bits.
 * encodeTextInstances serves both whole text regions and the symbol aggregates inside a
 * dictionary. Symbols are addressed by position throughout: the input symbols first, then the new
 * ones in coding order.
 */
#pragma once
// Whole segments made by the test encoder: symbol dictionaries, text
// regions, pattern dictionaries and halftone regions, each with the picture
// that T.88 says it decodes to, drawn here by the plain rules of clause 6.

#include "JBIG2TestEncoder.h"

#include <bit>
#include <map>
#include <stdexcept>

namespace tessivo::test::jbig2 {

// Bits needed to tell n values apart, so it works on the largest index, n - 1: 4 values need 2
// bits and 5 need 3. A single value, or none, needs 0 bits.
inline int bitsFor(uint64_t n) { return n <= 1 ? 0 : int(std::bit_width(n - 1)); }

// Statistics of the integer procedures, shared by a symbol dictionary and
// the text regions it holds.
struct IntStats {
    Stats dh, dw, ex, ai, dt, it, fs, ds, rdx, rdy, rdw, rdh, ri, id;
};

// ---- text regions (6.4) ----

struct TextInstance {
    uint32_t id = 0;    // symbol number
    // Stays the top-left corner whatever refCorner or transposed say; encodeTextInstances converts
    // it to the coded coordinates.
    int64_t x = 0, y = 0; // top-left corner of the drawn bitmap
    bool refine = false;
    Bitmap target;      // the drawn bitmap when refined
    // Extra shift of the reference symbol, on top of half the size difference between target and
    // symbol.
    int rdx = 0, rdy = 0;
};

struct TextRegionPlan {
    int w = 0, h = 0;
    bool huff = false, refine = false;
    int logStrips = 0;
    int refCorner = 1; // 0 bottom-left, 1 top-left, 2 bottom-right, 3 top-right
    bool transposed = false;
    int combOp = OpOr;
    int defPixel = 0;
    // Stored in a signed 5-bit field, so it must lie in -16..15.
    int sOffset = 0;
    int rTempl = 0;
    std::vector<Pt> rAt = {{-1, -1}, {-1, -1}};
    std::vector<TextInstance> instances;
    // Huffman selections (fs, ds, dt, rdw, rdh, rdx, rdy, rsize) as the
    // flags hold them; 3 (1 for rsize) takes the next user table.
    int fs = 0, ds = 0, dt = 0, rdw = 0, rdh = 0, rdx = 0, rdy = 0, rsize = 0;
    // Shared by all eight selections: there must be one table for each selection that is past its
    // standard choices.
    std::vector<HuffTable> userTables; // in the order the selections take them
};

// The picture the instances make.
inline Bitmap renderText(const TextRegionPlan& t, const std::vector<Bitmap>& syms)
{
    // Instances are drawn in plan order, while the encoder sorts them by strip and then by s. A
    // plan whose combOp depends on drawing order must therefore list overlapping instances in that
    // sorted order.
    Bitmap r(t.w, t.h, t.defPixel);
    for (const TextInstance& i : t.instances)
        drawInto(r, i.refine ? i.target : syms[i.id], i.x, i.y, t.combOp);
    return r;
}

// Encodes the instances (arithmetic into e, or Huffman into w) from the
// strip decoding onwards; the symbol-ID code of a Huffman region is the
// caller's (symCode: per symbol its code and length; empty = raw bits).
struct SymCode {
    uint32_t code = 0;
    int len = 0;
};

// The coder not in use may be null: e with Huffman coding, w with arithmetic. The statistics in is
// must exist in both cases, because references to its members are formed before put looks at
// t.huff. grStats is needed as soon as an instance is refined, and it carries its state from one
// refinement to the next.
inline void encodeTextInstances(const TextRegionPlan& t, const std::vector<Bitmap>& syms, int symCodeLen,
                                const std::vector<SymCode>& symCode, MQEncoder* e, IntStats* is, Stats* grStats,
                                BitWriter* w)
{
    const int strips = 1 << t.logStrips;
    size_t nextUser = 0;
    // A selection inside the standard list picks that Annex B table; a higher one consumes the
    // next user table. The calls below must keep their order, since nextUser pairs tables with
    // selections purely by sequence.
    auto table = [&](int sel, std::initializer_list<int> std) -> HuffTable {
        if (sel < int(std.size()))
            return annexB(*(std.begin() + sel));
        return t.userTables[nextUser++];
    };
    HuffTable fsT, dsT, dtT, rdwT, rdhT, rdxT, rdyT, rsizeT;
    if (t.huff) {
        fsT = table(t.fs, {6, 7});
        dsT = table(t.ds, {8, 9, 10});
        dtT = table(t.dt, {11, 12, 13});
        rdwT = table(t.rdw, {14, 15});
        rdhT = table(t.rdh, {14, 15});
        rdxT = table(t.rdx, {14, 15});
        rdyT = table(t.rdy, {14, 15});
        rsizeT = table(t.rsize, {1});
    }
    // Statistics matter only in arithmetic coding. With Huffman coding a value the table cannot
    // express throws, so a bad plan stops here instead of giving a damaged stream.
    auto put = [&](const HuffTable& ht, Stats& st, int64_t v) {
        if (t.huff) {
            if (!huffEncode(*w, ht, v))
                throw std::runtime_error("value outside the table: " + std::to_string(v));
        } else {
            encodeInt(*e, st, v);
        }
    };
    auto putOOB = [&](const HuffTable& ht, Stats& st) {
        if (t.huff)
            huffEncode(*w, ht, 0, true);
        else
            encodeInt(*e, st, 0, true);
    };

    struct Placed {
        const TextInstance* i;
        // s runs along the strip and stripT + curT across it; wi and hi are the size as drawn,
        // which for a refined instance is the target's and not the symbol's.
        int64_t s, stripT, curT, wi, hi;
    };
    std::vector<Placed> list;
    for (const TextInstance& i : t.instances) {
        const Bitmap& b = i.refine ? i.target : syms[i.id];
        const bool top = t.refCorner == 1 || t.refCorner == 3;
        const bool left = t.refCorner == 0 || t.refCorner == 1;
        int64_t s, tt;
        // The cross-strip coordinate is that of the reference corner: a bitmap 8 high at y = 10
        // has t = 10 for a top corner and 17 for a bottom one. Along the strip the leading edge is
        // coded even for a far corner, because the decoder itself adds the extent before placing
        // such a bitmap.
        if (!t.transposed) {
            s = i.x;
            tt = top ? i.y : i.y + b.H - 1;
        } else {
            s = i.y;
            tt = left ? i.x : i.x + b.W - 1;
        }
        // Rounds down to the start of the strip: with strips of 4, t = 10 gives strip 8 and an
        // offset of 2 inside it. The division truncates towards zero, so this holds for
        // non-negative t only.
        const int64_t stripT = tt / strips * strips; // tt >= 0 in every fixture
        list.push_back({&i, s, stripT, tt - stripT, b.W, b.H});
    }
    // Strips must come in ascending order to be coded as steps forward. The sort is stable, so
    // instances with equal strip and s keep their plan order.
    std::stable_sort(list.begin(), list.end(), [](const Placed& a, const Placed& b) {
        return a.stripT != b.stripT ? a.stripT < b.stripT : a.s < b.s;
    });

    // STRIPT starts at -1 x strips; every strip's DT is then at least 1.
    put(dtT, is->dt, 1);
    // With strips of 4, a first strip at 8 is coded as (8 + 4) / 4 = 3, and one at 0 as 1.
    int64_t stripT = -strips, firstS = 0;
    size_t k = 0;
    while (k < list.size()) {
        const int64_t st = list[k].stripT;
        put(dtT, is->dt, (st - stripT) / strips);
        stripT = st;
        int64_t curS = 0;
        bool first = true;
        for (; k < list.size() && list[k].stripT == st; ++k) {
            const Placed& p = list[k];
            if (first) {
                // The first instance of a strip is coded relative to the first of the strip
                // before, not to where that strip ended, so firstS outlives the inner loop.
                put(fsT, is->fs, p.s - firstS);
                firstS = p.s;
                curS = p.s;
                first = false;
            } else {
                // curS is by now the last pixel covered by the previous instance. After a symbol 8
                // wide at s = 10 it is 17, so the next one at 20 with sOffset 1 is coded as 20 -
                // 17 - 1 = 2.
                put(dsT, is->ds, p.s - curS - t.sOffset);
                curS = p.s;
            }
            // With strips one pixel high the offset can only be 0, and the format leaves it out.
            if (strips > 1) {
                if (t.huff)
                    w->put(uint64_t(p.curT), t.logStrips);
                else
                    encodeInt(*e, is->it, p.curT);
            }
            if (t.huff) {
                if (symCode.empty())
                    w->put(p.i->id, symCodeLen);
                else
                    w->put(symCode[p.i->id].code, symCode[p.i->id].len);
            } else {
                encodeIAID(*e, is->id, symCodeLen, p.i->id);
            }
            if (t.refine) {
                if (t.huff)
                    w->bit(p.i->refine ? 1 : 0);
                else
                    encodeInt(*e, is->ri, p.i->refine ? 1 : 0);
            }
            if (t.refine && p.i->refine) {
                const Bitmap& sym = syms[p.i->id];
                const int64_t rdw = p.i->target.W - sym.W, rdh = p.i->target.H - sym.H;
                put(rdwT, is->rdw, rdw);
                put(rdhT, is->rdh, rdh);
                put(rdxT, is->rdx, p.i->rdx);
                put(rdyT, is->rdy, p.i->rdy);
                // The reference is centred in the new size before the explicit shift. The right
                // shift rounds down for shrinking symbols too: a difference of -3 gives -2, where
                // a division would give -1.
                const int64_t dx = (rdw >> 1) + p.i->rdx, dy = (rdh >> 1) + p.i->rdy;
                if (t.huff) {
                    // Under Huffman coding each refinement is an arithmetic-coded block of its
                    // own, with its byte count in front. The coder restarts for each block, but
                    // grStats goes on adapting across them.
                    MQEncoder re;
                    encodeRefinement(re, *grStats, p.i->target, sym, dx, dy, t.rTempl, false, t.rAt);
                    const QByteArray data = re.finish();
                    // is->rdw merely fills the parameter, as put ignores statistics on the Huffman
                    // path.
                    put(rsizeT, is->rdw, data.size());
                    w->bytes(data);
                } else {
                    encodeRefinement(*e, *grStats, p.i->target, sym, dx, dy, t.rTempl, false, t.rAt);
                }
            }
            // Leaves curS on the last pixel of the instance, hence the - 1. The extent is the
            // height when strips run downwards.
            curS += (t.transposed ? p.hi : p.wi) - 1;
        }
        // The out-of-band value in place of another distance is what ends a strip; no count of
        // instances per strip is written.
        putOOB(dsT, is->ds);
    }
}

// The run-coded symbol-ID table of a Huffman text region (7.4.3.1.7): the
// symbols the instances use get codes of one length, the others none; runs
// of equal lengths and of zeros use the three run codes.
inline std::vector<SymCode> writeSymbolIdTable(BitWriter& w, const TextRegionPlan& t, size_t numSyms)
{
    std::vector<bool> used(numSyms, false);
    for (const TextInstance& i : t.instances)
        used[i.id] = true;
    size_t nUsed = 0;
    for (bool u : used)
        nUsed += u;
    // At least one bit even when a single symbol is used, because length 0 means that a symbol has
    // no code.
    const int len = std::max(1, bitsFor(nUsed));
    // Every run code gets a 6-bit prefix: code i is i.
    for (int i = 0; i < 35; ++i)
        w.put(6, 4);
    std::vector<int> lens(numSyms);
    for (size_t i = 0; i < numSyms; ++i)
        lens[i] = used[i] ? len : 0;
    size_t i = 0;
    while (i < numSyms) {
        size_t run = 1;
        while (i + run < numSyms && lens[i + run] == lens[i])
            ++run;
        if (lens[i] == 0 && run >= 3) {
            // Run code 33 covers 3 to 10 zeros and 34 covers 11 to 138. A run of 200 unused
            // symbols becomes 138 (34, then 127) and 62 (34, then 51).
            const size_t n = std::min<size_t>(run, 138);
            if (n <= 10) {
                w.put(33, 6);
                w.put(n - 3, 3);
            } else {
                w.put(34, 6);
                w.put(n - 11, 7);
            }
            i += n;
        } else if (lens[i] != 0 && run >= 4) {
            // Code 32 repeats the previous length 3 to 6 times, so the length itself has to go
            // first. Nine equal lengths give one literal, a repeat of 6, and then two more
            // literals on the next rounds.
            w.put(uint64_t(lens[i]), 6);
            const size_t n = std::min<size_t>(run - 1, 6);
            w.put(32, 6);
            w.put(n - 3, 2);
            i += 1 + n;
        } else {
            w.put(uint64_t(lens[i]), 6);
            i += 1;
        }
    }
    w.align();
    std::vector<SymCode> codes(numSyms);
    // With a single length in use, the canonical assignment is just counting up in symbol order:
    // used symbols 2, 5 and 9 get the codes 0, 1 and 2, two bits long.
    uint32_t next = 0;
    for (size_t s = 0; s < numSyms; ++s)
        if (used[s])
            codes[s] = {next++, len};
    return codes;
}

// A code-table segment's data (B.2) for a table given by its lines.
struct UserTableLine {
    int prefixLen, rangeLen;
};
inline QByteArray codeTableData(int64_t low, int64_t high, const std::vector<UserTableLine>& lines, int lowerLen,
                                int upperLen, int oobLen, int htps, int htrs)
{
    QByteArray d;
    // Both field widths are stored less one in three bits, so htps and htrs must be 1 to 8. A
    // negative oobLen means the table has no out-of-band line.
    putU8(d, uint32_t((oobLen >= 0 ? 1 : 0) | ((htps - 1) << 1) | ((htrs - 1) << 4)));
    putU32(d, uint32_t(int32_t(low)));
    putU32(d, uint32_t(int32_t(high)));
    BitWriter w;
    // No line count is written. A reader adds up the ranges from low until it reaches high, so the
    // last line has to be the one that gets there.
    for (const UserTableLine& l : lines) {
        w.put(uint64_t(l.prefixLen), htps);
        w.put(uint64_t(l.rangeLen), htrs);
    }
    w.put(uint64_t(lowerLen), htps);
    w.put(uint64_t(upperLen), htps);
    if (oobLen >= 0)
        w.put(uint64_t(oobLen), htps);
    return d + w.data();
}

// The same table as a HuffTable for the encoder: codes by T.88 B.3.
inline HuffTable userHuffTable(int64_t low, int64_t high, const std::vector<UserTableLine>& lines, int lowerLen,
                               int upperLen, int oobLen, std::vector<std::string>& keep)
{
    struct L {
        std::string kind;
        int64_t lo;
        int len, range;
    };
    // The order of this list matters: lines of equal prefix length get their codes in it, so the
    // lower, upper and out-of-band lines must follow the ordinary ones just as codeTableData
    // writes them.
    std::vector<L> all;
    int64_t v = low;
    for (const UserTableLine& l : lines) {
        all.push_back({"", v, l.prefixLen, l.rangeLen});
        v += int64_t(1) << l.rangeLen;
    }
    (void)high;
    all.push_back({"lower", low - 1, lowerLen, 32});
    // The upper line starts where the last ordinary range ends, which is why high itself is not
    // used.
    all.push_back({"upper", v, upperLen, 32});
    if (oobLen >= 0)
        all.push_back({"oob", 0, oobLen, 0});
    int maxLen = 0;
    for (const L& l : all)
        maxLen = std::max(maxLen, l.len);
    std::vector<int> count(size_t(maxLen) + 1, 0);
    for (const L& l : all)
        ++count[size_t(l.len)];
    // Lines of length 0 have no code; counted, they would push up the first code of length 1.
    count[0] = 0;
    std::vector<std::string> codes(all.size());
    uint32_t firstCode = 0;
    for (int len = 1; len <= maxLen; ++len) {
        // Each length starts after the last code of the shorter one, extended by a bit. Lengths 2,
        // 3, 3, 2 give first codes 0 and (0 + 2) << 1 = 4, hence 00, 100, 101 and 01.
        firstCode = (firstCode + uint32_t(count[size_t(len - 1)])) << 1;
        uint32_t c = firstCode;
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].len == len) {
                std::string s;
                for (int b = len - 1; b >= 0; --b)
                    s += ((c >> b) & 1) ? '1' : '0';
                codes[i] = s;
                ++c;
            }
    }
    // The caller has to keep this vector alive and unchanged for as long as the returned table is
    // used.
    keep = codes; // the table points into these strings
    HuffTable t;
    // The kinds are mapped to string literals because the strings in the local list are gone once
    // the function returns.
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].len > 0)
            t.push_back({all[i].kind == "" ? "" : all[i].kind == "lower" ? "lower" : all[i].kind == "upper" ? "upper" : "oob",
                         all[i].lo, keep[i].c_str(), all[i].range});
    return t;
}

// The data of a text region segment.
inline QByteArray textRegionData(const TextRegionPlan& t, const std::vector<Bitmap>& syms, int64_t x, int64_t y,
                                 int regionOp)
{
    QByteArray d = regionInfo(uint32_t(t.w), uint32_t(t.h), x, y, regionOp);
    // Two's complement in five bits: -3 is stored as 29.
    const uint32_t so = uint32_t(t.sOffset) & 0x1F;
    putU16(d, uint32_t(t.huff) | (uint32_t(t.refine) << 1) | (uint32_t(t.logStrips) << 2) |
                  (uint32_t(t.refCorner) << 4) | (uint32_t(t.transposed) << 6) | (uint32_t(t.combOp) << 7) |
                  (uint32_t(t.defPixel) << 9) | (so << 10) | (uint32_t(t.rTempl) << 15));
    if (t.huff)
        putU16(d, uint32_t(t.fs) | (uint32_t(t.ds) << 2) | (uint32_t(t.dt) << 4) | (uint32_t(t.rdw) << 6) |
                      (uint32_t(t.rdh) << 8) | (uint32_t(t.rdx) << 10) | (uint32_t(t.rdy) << 12) |
                      (uint32_t(t.rsize) << 14));
    // Only refinement template 0 has adaptive pixels, so for template 1 these bytes must be
    // absent.
    if (t.refine && t.rTempl == 0)
        for (const Pt& p : t.rAt) {
            putU8(d, uint32_t(uint8_t(int8_t(p.x))));
            putU8(d, uint32_t(uint8_t(int8_t(p.y))));
        }
    putU32(d, uint32_t(t.instances.size()));
    // Arithmetic coding needs no bits for a lone symbol, but Huffman coding still spends one.
    const int symCodeLen = syms.size() >= 2 ? bitsFor(syms.size()) : (t.huff ? 1 : 0);
    IntStats is;
    Stats gr;
    if (t.huff) {
        BitWriter w;
        const std::vector<SymCode> codes = writeSymbolIdTable(w, t, syms.size());
        encodeTextInstances(t, syms, symCodeLen, codes, nullptr, &is, &gr, &w);
        return d + w.data();
    }
    MQEncoder e;
    encodeTextInstances(t, syms, symCodeLen, {}, &e, &is, &gr, nullptr);
    return d + e.finish();
}

// ---- symbol dictionaries (6.5) ----

struct NewSymbol {
    Bitmap bmp;
    // 0: coded as a generic region (or in the class's collective bitmap
    // with Huffman coding); 1: refinement of symbol refId; 2: a text region
    // of instances over the symbols known so far.
    int kind = 0;
    // Counts through the input symbols and then the new ones, and must name one that comes before
    // this symbol.
    uint32_t refId = 0;
    int rdx = 0, rdy = 0;
    TextRegionPlan agg;
};

struct SymbolDictPlan {
    bool huff = false, refAgg = false;
    int templ = 0;
    std::vector<Pt> at;
    int rTempl = 0;
    std::vector<Pt> rAt = {{-1, -1}, {-1, -1}};
    bool contextUsed = false, contextRetained = false;
    std::vector<Bitmap> inputs; // the referred-to dictionaries' symbols, in order
    std::vector<NewSymbol> news; // grouped by height: a class per run of equal heights
    // Must hold a flag for every input and new symbol, since the run coding indexes it up to their
    // total.
    std::vector<bool> exported;  // inputs then news
};

inline std::vector<Bitmap> exportedSymbols(const SymbolDictPlan& s)
{
    std::vector<Bitmap> out;
    for (size_t i = 0; i < s.exported.size(); ++i)
        if (s.exported[i])
            out.push_back(i < s.inputs.size() ? s.inputs[i] : s.news[i - s.inputs.size()].bmp);
    return out;
}

// Encodes a symbol dictionary; gb and gr carry the bitmap statistics in and
// out (for dictionaries that use or retain them).
inline QByteArray symbolDictData(const SymbolDictPlan& s, Stats* gbIn = nullptr, Stats* grIn = nullptr,
                                 Stats* gbOut = nullptr, Stats* grOut = nullptr)
{
    QByteArray d;
    // The table selection bits 2 to 7 stay 0, which stands for the standard tables B.4, B.2 and
    // B.1 used below.
    putU16(d, uint32_t(s.huff) | (uint32_t(s.refAgg) << 1) | (uint32_t(s.contextUsed) << 8) |
                  (uint32_t(s.contextRetained) << 9) | (uint32_t(s.templ) << 10) | (uint32_t(s.rTempl) << 12));
    const std::vector<Pt> at = s.at.empty() ? nominalAt(s.templ) : s.at;
    if (!s.huff)
        for (const Pt& p : at) {
            putU8(d, uint32_t(uint8_t(int8_t(p.x))));
            putU8(d, uint32_t(uint8_t(int8_t(p.y))));
        }
    if (s.refAgg && s.rTempl == 0)
        for (const Pt& p : s.rAt) {
            putU8(d, uint32_t(uint8_t(int8_t(p.x))));
            putU8(d, uint32_t(uint8_t(int8_t(p.y))));
        }
    uint32_t numEx = 0;
    for (bool b : s.exported)
        numEx += b;
    putU32(d, numEx);
    putU32(d, uint32_t(s.news.size()));
    const size_t total = s.inputs.size() + s.news.size();
    // Based on the full number of symbols, including those not yet coded, so the length stays
    // fixed throughout the dictionary.
    const int symCodeLen = total >= 2 ? bitsFor(total) : (s.huff ? 1 : 0);

    MQEncoder e;
    BitWriter w;
    IntStats is;
    Stats gb = gbIn ? *gbIn : Stats{}, gr = grIn ? *grIn : Stats{};
    // Grows by one after each symbol, so that later refinements and aggregates can refer to
    // earlier new symbols.
    std::vector<Bitmap> known = s.inputs;
    auto put = [&](int table, Stats& st, int64_t v) {
        if (s.huff) {
            if (!huffEncode(w, annexB(table), v))
                throw std::runtime_error("value outside table B." + std::to_string(table) + ": " + std::to_string(v));
        } else
            encodeInt(e, st, v);
    };
    size_t i = 0;
    int64_t prevH = 0;
    while (i < s.news.size()) {
        const int h = s.news[i].bmp.H;
        // Table B.4 begins at 1 and B.2 at 0. Huffman dictionaries therefore need rising class
        // heights, and widths that do not shrink within a class; otherwise put throws.
        put(4, is.dh, h - prevH);
        prevH = h;
        int64_t prevW = 0;
        const size_t classStart = i;
        for (; i < s.news.size() && s.news[i].bmp.H == h; ++i) {
            const NewSymbol& n = s.news[i];
            put(2, is.dw, n.bmp.W - prevW);
            prevW = n.bmp.W;
            if (!s.refAgg) {
                if (!s.huff)
                    encodeGeneric(e, gb, n.bmp, s.templ, false, at);
            } else if (n.kind == 1) {
                // An instance count of 1 selects the short form: a symbol number and a shift, with
                // no position or size. The size is known already, so the shift is used as it is,
                // without the half-difference a text region adds.
                put(1, is.ai, 1);
                if (s.huff) {
                    w.put(n.refId, symCodeLen);
                    huffEncode(w, annexB(15), n.rdx);
                    huffEncode(w, annexB(15), n.rdy);
                    MQEncoder re;
                    encodeRefinement(re, gr, n.bmp, known[n.refId], n.rdx, n.rdy, s.rTempl, false, s.rAt);
                    const QByteArray data = re.finish();
                    huffEncode(w, annexB(1), data.size());
                    w.bytes(data);
                } else {
                    encodeIAID(e, is.id, symCodeLen, n.refId);
                    encodeInt(e, is.rdx, n.rdx);
                    encodeInt(e, is.rdy, n.rdy);
                    encodeRefinement(e, gr, n.bmp, known[n.refId], n.rdx, n.rdy, s.rTempl, false, s.rAt);
                }
            } else {
                // An aggregate must not have exactly one instance, because a reader would take the
                // count 1 for the short form above.
                put(1, is.ai, int64_t(n.agg.instances.size()));
                // The format fixes these settings for aggregates, so the plan's own values are
                // overridden and just its instances count. The value 1 for the four refinement
                // selections means B.15, and the empty symCode makes symbol numbers plain bits.
                TextRegionPlan t = n.agg;
                t.huff = s.huff;
                t.refine = true;
                t.logStrips = 0;
                t.refCorner = 1;
                t.transposed = false;
                t.combOp = OpOr;
                t.defPixel = 0;
                t.sOffset = 0;
                t.rTempl = s.rTempl;
                t.rAt = s.rAt;
                t.fs = 0;
                t.ds = 0;
                t.dt = 0;
                t.rdw = t.rdh = t.rdx = t.rdy = 1;
                t.rsize = 0;
                encodeTextInstances(t, known, symCodeLen, {}, s.huff ? nullptr : &e, &is, &gr, s.huff ? &w : nullptr);
            }
            known.push_back(n.bmp);
        }
        if (s.huff)
            huffEncode(w, annexB(2), 0, true);
        else
            encodeInt(e, is.dw, 0, true);
        // Bitmaps were held back until the class was complete: widths 5 and 7 give one bitmap 12
        // wide, with the second symbol at x = 5.
        if (s.huff && !s.refAgg) {
            // The class's collective bitmap, uncompressed.
            int total = 0;
            for (size_t k = classStart; k < i; ++k)
                total += s.news[k].bmp.W;
            Bitmap coll(total, h);
            int x = 0;
            for (size_t k = classStart; k < i; ++k) {
                drawInto(coll, s.news[k].bmp, x, 0, OpOr);
                x += s.news[k].bmp.W;
            }
            // A size of 0 marks the bitmap as uncompressed; its real length follows from the width
            // and height.
            huffEncode(w, annexB(1), 0);
            w.bytes(coll.packed());
        }
    }
    // Export flags: runs, the first of symbols not exported.
    size_t k = 0;
    bool flag = false;
    // Runs alternate between the two flags, and the first may be empty: flags 1, 1, 0 are written
    // as 0, 2, 1.
    while (k < total) {
        size_t run = 0;
        while (k + run < total && s.exported[k + run] == flag)
            ++run;
        put(1, is.ex, int64_t(run));
        k += run;
        flag = !flag;
    }
    if (gbOut)
        *gbOut = gb;
    if (grOut)
        *grOut = gr;
    return d + (s.huff ? w.data() : e.finish());
}

// ---- pattern dictionaries and halftone regions (6.6, 6.7) ----

inline QByteArray patternDictData(const std::vector<Bitmap>& patterns, int templ)
{
    // The first pattern's size is written for the whole dictionary, so all patterns must share it,
    // and each side must fit in a byte.
    const int pw = patterns[0].W, ph = patterns[0].H;
    QByteArray d;
    putU8(d, uint32_t(templ << 1));
    putU8(d, uint32_t(pw));
    putU8(d, uint32_t(ph));
    // The largest pattern number is stored, not the count, so at least one pattern is required.
    putU32(d, uint32_t(patterns.size() - 1));
    Bitmap coll(pw * int(patterns.size()), ph);
    for (size_t g = 0; g < patterns.size(); ++g)
        drawInto(coll, patterns[g], int64_t(g) * pw, 0, OpOr);
    // The first adaptive pixel looks one pattern width to the left, at the same spot of the
    // neighbouring pattern. Templates other than 0 have that one alone.
    std::vector<Pt> at = {{-pw, 0}, {-3, -1}, {2, -2}, {-2, -2}};
    if (templ != 0)
        at.resize(1);
    MQEncoder e;
    Stats s;
    encodeGeneric(e, s, coll, templ, false, at);
    return d + e.finish();
}

struct HalftonePlan {
    int w = 0, h = 0; // region
    int templ = 0;
    bool enableSkip = false;
    int combOp = OpOr;
    int defPixel = 0;
    uint32_t gw = 0, gh = 0;
    // The grid origin and the step vector are in 1/256 pixel.
    int32_t gx = 0, gy = 0;
    uint16_t rx = 0, ry = 0;
    std::vector<uint32_t> gray; // gw x gh, row m then column n
};

inline int64_t cellX(const HalftonePlan& s, int64_t m, int64_t n)
{
    // The shift rounds down to whole pixels: with gx = 0, ry = 0 and rx = 1152 (4.5 pixels),
    // column 3 lands at 3456 >> 8 = 13.
    return (int64_t(s.gx) + m * s.ry + n * s.rx) >> 8;
}
inline int64_t cellY(const HalftonePlan& s, int64_t m, int64_t n)
{
    // The row and column steps are at right angles: the same rx and ry as in cellX, swapped, with
    // the sign of the column term turned.
    return (int64_t(s.gy) + m * s.rx - n * s.ry) >> 8;
}

inline Bitmap renderHalftone(const HalftonePlan& s, const std::vector<Bitmap>& patterns)
{
    Bitmap r(s.w, s.h, s.defPixel);
    // enableSkip needs no handling here, because a skipped cell lies wholly outside the region and
    // would draw nothing.
    for (uint32_t m = 0; m < s.gh; ++m)
        for (uint32_t n = 0; n < s.gw; ++n)
            drawInto(r, patterns[s.gray[m * s.gw + n]], cellX(s, m, n), cellY(s, m, n), s.combOp);
    return r;
}

inline QByteArray halftoneData(const HalftonePlan& s, size_t numPatterns, int pw, int ph, int64_t x, int64_t y,
                               int regionOp)
{
    QByteArray d = regionInfo(uint32_t(s.w), uint32_t(s.h), x, y, regionOp);
    putU8(d, uint32_t((s.templ << 1) | (s.enableSkip ? 8 : 0) | (s.combOp << 4) | (s.defPixel << 7)));
    putU32(d, s.gw);
    putU32(d, s.gh);
    putU32(d, uint32_t(s.gx));
    putU32(d, uint32_t(s.gy));
    putU16(d, s.rx);
    putU16(d, s.ry);
    // Gray values must be below numPatterns, as higher bits would not be coded. A single pattern
    // needs no planes, and the body is then empty.
    const int bpp = bitsFor(numPatterns);
    Bitmap skip(int(s.gw), int(s.gh));
    if (s.enableSkip)
        for (uint32_t m = 0; m < s.gh; ++m)
            for (uint32_t n = 0; n < s.gw; ++n) {
                const int64_t cx = cellX(s, m, n), cy = cellY(s, m, n);
                // A cell is skipped when its pattern has no pixel inside the region. At cx = -pw
                // it ends just left of column 0, so equality counts as outside.
                if (cx + pw <= 0 || cx >= s.w || cy + ph <= 0 || cy >= s.h)
                    skip.set(n, m, 1);
            }
    // One coder and one set of statistics run through all the planes, from the highest bit down.
    MQEncoder e;
    Stats st;
    const std::vector<Pt> at = {{s.templ <= 1 ? 3 : 2, -1}, {-3, -1}, {2, -2}, {-2, -2}};
    for (int j = bpp - 1; j >= 0; --j) {
        // Gray-coded planes: bit j of v XOR v >> 1.
        Bitmap plane(int(s.gw), int(s.gh));
        for (uint32_t m = 0; m < s.gh; ++m)
            for (uint32_t n = 0; n < s.gw; ++n) {
                // Skipped cells are not coded and read as 0 in a decoder, so they must be 0 here
                // as well to give their neighbours the same contexts.
                const uint32_t v = skip.get(n, m) ? 0 : s.gray[m * s.gw + n];
                // For v = 6 the coded bits are 6 ^ 3 = 101. A decoder XORs each plane with the one
                // above it and gets 1, 1, 0 back.
                plane.set(n, m, int(((v ^ (v >> 1)) >> j) & 1));
            }
        encodeGeneric(e, st, plane, s.templ, false, std::vector<Pt>(at.begin(), at.begin() + (s.templ == 0 ? 4 : 1)),
                      s.enableSkip ? &skip : nullptr);
    }
    return d + (bpp > 0 ? e.finish() : QByteArray());
}

} // namespace tessivo::test::jbig2

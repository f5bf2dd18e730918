// Symbol dictionaries (T.88 6.5, 7.4.2), text regions (6.4, 7.4.3),
// pattern dictionaries (6.7, 7.4.4) and halftone regions (6.6, 7.4.5).

#include "imaging/jbig2/JBIG2Stream.h"

#include <bit>
#include <cstring>

namespace tessivo::imaging {

namespace {

// Bits of n - 1: the code length for n symbols (0 for one or none).
int32_t bitsFor(uint64_t n) { return n <= 1 ? 0 : int32_t(std::bit_width(n - 1)); }

// Huffman run codes of the symbol-ID table (T.88 7.4.3.1.7): values 0..31
// are lengths; the three extended codes carry their count in extra bits.
constexpr int64_t kRepeatBase = 0x103; // 259: repeat the previous length 3..6 times
// Subtracting 256 from a repeat value, or 512 from either kind of zero run, gives the length of
// the run: 515 plus extra bits of 2 is 517, a run of 5.
constexpr int64_t kZeros3Base = 0x203; // 515: 3..10 zero lengths
constexpr int64_t kZeros11Base = 0x20B; // 523: 11..138 zero lengths

} // namespace

// The input of readTextRegion, filled by a text region segment or, for a symbol built from several
// others, by a symbol dictionary. It owns nothing it points to, so the lists and tables must
// outlive the call. With huff set, fs, ds and dt must be given, and with refine the five
// refinement tables too.
struct TJBIG2Stream::TTextParams {
    bool huff = false, refine = false;
    int64_t w = 0, h = 0;
    uint64_t numInstances = 0;
    int logStrips = 0;
    // Symbols: first the input ones, then the new ones (of a dictionary).
    const std::vector<TJBIG2BitmapPtr>* syms1 = nullptr;
    const std::vector<TJBIG2BitmapPtr>* syms2 = nullptr;
    // Larger IDs are passed over. While a dictionary is being decoded this counts only the symbols
    // finished so far, whereas symCodeLen covers all it declares.
    size_t numSyms = 0;
    int32_t symCodeLen = 0;
    const JBIG2HuffmanTable* symCodeTable = nullptr; // Huffman without it: raw bits
    int defPixel = 0, combOp = 0;
    bool transposed = false;
    // 0 is bottom left, 1 top left, 2 bottom right and 3 top right.
    int refCorner = 1;
    int32_t sOffset = 0;
    const JBIG2HuffmanTable *fs = nullptr, *ds = nullptr, *dt = nullptr, *rdw = nullptr, *rdh = nullptr,
                            *rdx = nullptr, *rdy = nullptr, *rsize = nullptr;
    int rTempl = 0;
    int32_t rAtx[2] = {0, 0}, rAty[2] = {0, 0};

    // IDs run through both lists as if they were one: with 5 symbols in the first, ID 6 is entry 1
    // of the second. The index must be below numSyms.
    const TJBIG2BitmapPtr& sym(size_t i) const
    {
        return i < syms1->size() ? (*syms1)[i] : (*syms2)[i - syms1->size()];
    }
};

// Decodes instances strip by strip, S running along the strip and T across it, and draws each as
// soon as it is known. When the data ends early or is damaged, the region is returned with what
// was placed and dataEnded_ is set, so a caller that needs a whole bitmap must check that flag.
TJBIG2BitmapPtr TJBIG2Stream::readTextRegion(const TTextParams& p)
{
    TJBIG2BitmapPtr region = makeBitmap(p.w, p.h);
    region->Fill(p.defPixel);
    // A strip is 1, 2, 4 or 8 rows high (columns when transposed), and T deltas count in whole
    // strips.
    const int64_t strips = int64_t(1) << p.logStrips;
    // Reads one value in the region's coding; false stands for an out-of-band value.
    auto decode = [&](const JBIG2HuffmanTable* table, JArithmeticDecoderStats& stats, int64_t& v) {
        return p.huff ? huff_.DecodeInt(v, *table) : arith_.DecodeInt(v, stats);
    };
    // An out-of-band value where T.88 allows none is damage: the region keeps
    // what was placed and the segment counts as cut short.
    auto damaged = [&]() {
        dataEnded_ = true;
        return region;
    };
    try {
        int64_t v = 0;
        if (!decode(p.dt, iadt_, v))
            return damaged();
        // The first value is negated, as the standard has it. With strips of 4 rows, a first value
        // of 1 gives -4, and a following delta of 3 moves the first strip to 8.
        int64_t stripT = -v * strips;
        int64_t firstS = 0;
        uint64_t inst = 0;
        while (inst < p.numInstances) {
            charge(ItemCost);
            if (!decode(p.dt, iadt_, v))
                return damaged();
            stripT += v * strips;
            int64_t curS = 0;
            bool first = true;
            // A strip ends only with its out-of-band S delta (T.88 6.4.5),
            // which must be read also after the last instance: a dictionary's
            // coding goes on after it. The work charge bounds the loop.
            while (true) {
                if (first) {
                    if (!decode(p.fs, iafs_, v))
                        return damaged();
                    // The first S of a strip is relative to the first S of the strip before, not
                    // to where that strip ended, so firstS has to outlive the inner loop.
                    firstS += v;
                    curS = firstS;
                    first = false;
                } else {
                    if (!decode(p.ds, iads_, v))
                        break; // out-of-band: the strip is done
                    // curS already stands on the last column (or row) of the previous symbol, so
                    // the delta counts from there.
                    curS += v + p.sOffset;
                }
                charge(ItemCost);
                int64_t curT = 0;
                // Strips of a single row leave no offset to code, and nothing may be read for it.
                if (strips > 1) {
                    if (p.huff)
                        curT = huff_.ReadBits(p.logStrips);
                    else if (!arith_.DecodeInt(curT, iait_))
                        return damaged();
                }
                const int64_t t = stripT + curT;
                uint64_t id;
                if (p.huff) {
                    if (p.symCodeTable) {
                        int64_t sid = 0;
                        if (!huff_.DecodeInt(sid, *p.symCodeTable))
                            return damaged();
                        id = uint64_t(sid);
                    } else {
                        id = huff_.ReadBits(p.symCodeLen);
                    }
                } else {
                    id = arith_.DecodeIAID(uint32_t(p.symCodeLen), iaid_);
                }
                if (id >= p.numSyms) {
                    ++inst; // no such symbol: the instance is passed over
                    continue;
                }
                const TJBIG2BitmapPtr& sym = p.sym(size_t(id));
                int ri = 0;
                if (p.refine) {
                    if (p.huff) {
                        ri = huff_.ReadBit();
                    } else {
                        int64_t r = 0;
                        if (!arith_.DecodeInt(r, iari_))
                            return damaged();
                        ri = r != 0;
                    }
                }
                // Without refinement this is the shared bitmap of the dictionary, which is only
                // read from. Refinement puts a new bitmap in ib and leaves the symbol as it was.
                TJBIG2BitmapPtr ib = sym;
                int64_t wi = sym->Width(), hi = sym->Height();
                if (ri) {
                    int64_t rdw = 0, rdh = 0, rdx = 0, rdy = 0;
                    if (!decode(p.rdw, iardw_, rdw) || !decode(p.rdh, iardh_, rdh) || !decode(p.rdx, iardx_, rdx) ||
                        !decode(p.rdy, iardy_, rdy))
                        return damaged();
                    int64_t bmSize = 0, start = 0;
                    if (p.huff) {
                        if (!huff_.DecodeInt(bmSize, *p.rsize))
                            return damaged();
                        // Refinement data is arithmetic coded even in a Huffman region. The bit
                        // reader is therefore put back on a byte boundary before the arithmetic
                        // decoder starts there, and afterwards the position is set to start +
                        // bmSize, however many bytes that decoder took.
                        huff_.Reset();
                        start = cur_->Position();
                        arith_.Start();
                    }
                    wi = sym->Width() + rdw;
                    hi = sym->Height() + rdh;
                    if (wi < 0 || hi < 0) {
                        if (p.huff) {
                            cur_->SetPosition(start + bmSize);
                            huff_.Reset();
                        }
                        break; // no placing in this strip any more
                    }
                    if (wi > 0 && hi > 0) {
                        // The size change is halved, rounding down, and added to the coded offset:
                        // rdw 5 with rdx 1 gives 3, and rdw -3 with rdx 0 gives -2.
                        ib = readGenericRefinementRegion(wi, hi, p.rTempl, false, *sym, (rdw >> 1) + rdx,
                                                         (rdh >> 1) + rdy, p.rAtx, p.rAty);
                        // The refinement reports a lack of data through the flag. Throwing leads
                        // to the handler below, so the unfinished symbol is not drawn.
                        if (dataEnded_)
                            throw TJBIG2Overrun{};
                    } else {
                        ib.reset(); // an empty symbol: nothing to draw
                    }
                    if (p.huff) {
                        cur_->SetPosition(start + bmSize);
                        huff_.Reset();
                    }
                }
                // The left (or, transposed, top) edge is at CURS whatever the
                // reference corner; CURS then moves past the symbol.
                int64_t x, y;
                const bool top = p.refCorner == 1 || p.refCorner == 3;
                const bool left = p.refCorner == 0 || p.refCorner == 1;
                // With a bottom corner at t = 20, a symbol 8 rows high starts at row 13 and ends
                // on row 20. A symbol 5 columns wide placed at S = 10 covers 10 to 14 and leaves
                // curS at 14.
                if (!p.transposed) {
                    x = curS;
                    y = top ? t : t - hi + 1;
                    curS += wi - 1;
                } else {
                    y = curS;
                    x = left ? t : t - wi + 1;
                    curS += hi - 1;
                }
                if (ib) {
                    charge(int64_t(ib->Width()) * ib->Height() / 8 + 1);
                    region->Combine(*ib, x, y, p.combOp);
                }
                ++inst;
            }
        }
    } catch (const TJBIG2Overrun&) {
        dataEnded_ = true;
    }
    return region;
}

// Reads the segment's header, gathers symbols and tables from the segments referred to, prepares
// the codes and passes it all to readTextRegion. Each early return leaves the page and the segment
// store as they were.
void TJBIG2Stream::readTextRegionSeg(const TSegmentHeader& h, bool immediate)
{
    TByteArrayStream& in = *cur_;
    TRegionInfo ri;
    uint32_t flags = 0, hflags = 0, numInstances = 0;
    if (!readRegionInfo(ri) || !in.ReadUWord(flags))
        return;
    TTextParams p;
    p.huff = flags & 1;
    p.refine = (flags >> 1) & 1;
    p.logStrips = int((flags >> 2) & 3);
    p.refCorner = int((flags >> 4) & 3);
    p.transposed = (flags >> 6) & 1;
    p.combOp = int((flags >> 7) & 3);
    p.defPixel = int((flags >> 9) & 1);
    p.sOffset = int32_t((flags >> 10) & 0x1F);
    // The offset is a signed 5-bit number, so 0x1F becomes 31 - 32 = -1.
    if (p.sOffset & 0x10)
        p.sOffset -= 32;
    p.rTempl = int((flags >> 15) & 1);
    if (p.huff && !in.ReadUWord(hflags))
        return;
    // Only refinement template 0 has adaptive pixels, so the other template has no such bytes in
    // the header.
    if (p.refine && p.rTempl == 0)
        for (int i = 0; i < 2; ++i)
            if (!in.ReadSByte(p.rAtx[i]) || !in.ReadSByte(p.rAty[i]))
                return;
    if (!in.ReadULong(numInstances))
        return;
    // Each instance takes at least a bit with Huffman coding; arithmetic
    // coding is given 64 to a byte.
    if (!countFits(numInstances, p.huff ? 8 : 64))
        return;
    p.numInstances = numInstances;

    std::vector<TJBIG2BitmapPtr> syms;
    std::vector<const JBIG2HuffmanTable*> tables;
    // The order of the references counts: symbol IDs run through the dictionaries in this order,
    // and user tables are handed out in it as well.
    for (uint32_t r : h.refs) {
        JBIG2Segment* s = findSegment(r);
        if (!s)
            return; // a referred-to segment that does not exist: skipped
        if (s->Type() == JBIG2Segment::SymbolDict) {
            // A dictionary may be referred to many times: each copy is paid.
            const auto& list = static_cast<JBIG2SymbolDict*>(s)->Symbols;
            if (syms.size() + list.size() > size_t(INT32_MAX))
                return;
            charge(int64_t(list.size()) * 8);
            syms.insert(syms.end(), list.begin(), list.end());
        } else if (s->Type() == JBIG2Segment::CodeTable) {
            tables.push_back(&static_cast<JBIG2CodeTable*>(s)->Table());
        }
    }
    const std::vector<TJBIG2BitmapPtr> none;
    p.syms1 = &syms;
    p.syms2 = &none;
    p.numSyms = syms.size();
    // Five symbols need 3 bits, as 4 is the highest ID. For a single symbol an arithmetic region
    // codes no ID bits at all.
    p.symCodeLen = syms.size() >= 2 ? bitsFor(syms.size()) : (p.huff ? 1 : 0);

    size_t nextTable = 0;
    // A selector within the standard list picks by index, and a higher one takes the next unused
    // user table. For ds, 1 means table 9 and 3 means a user table.
    auto pick = [&](const JBIG2HuffmanTable*& out, uint32_t sel, std::initializer_list<int> standard) {
        if (sel < standard.size()) {
            out = &StandardHuffmanTable(*(standard.begin() + sel));
            return true;
        }
        if (nextTable >= tables.size())
            return false;
        out = tables[nextTable++];
        return true;
    };
    JBIG2HuffmanTable symCodes;
    if (p.huff) {
        // The order of these calls decides which user table goes to which field and must stay as
        // it is.
        if (!pick(p.fs, hflags & 3, {6, 7}) || !pick(p.ds, (hflags >> 2) & 3, {8, 9, 10}) ||
            !pick(p.dt, (hflags >> 4) & 3, {11, 12, 13}) || !pick(p.rdw, (hflags >> 6) & 3, {14, 15}) ||
            !pick(p.rdh, (hflags >> 8) & 3, {14, 15}) || !pick(p.rdx, (hflags >> 10) & 3, {14, 15}) ||
            !pick(p.rdy, (hflags >> 12) & 3, {14, 15}) || !pick(p.rsize, (hflags >> 14) & 1, {1}))
            return; // a user table that is not there
        // The symbol-ID code, itself coded with run codes.
        huff_.Reset();
        // The table starts with 35 prefix lengths of 4 bits each. Codes 32, 33 and 34 are followed
        // by 2, 3 and 7 extra bits, which DecodeInt adds to the base value.
        std::vector<JBIG2HuffmanTableLine> runLines(35);
        for (int i = 0; i < 35; ++i) {
            runLines[size_t(i)].prefixLen = int32_t(huff_.ReadBits(4));
            runLines[size_t(i)].val = i < 32 ? i : i == 32 ? kRepeatBase : i == 33 ? kZeros3Base : kZeros11Base;
            runLines[size_t(i)].rangeLen = i < 32 ? 0 : i == 32 ? 2 : i == 33 ? 3 : 7;
        }
        JBIG2HuffmanTable runTable;
        if (!runTable.Build(std::move(runLines)))
            return;
        std::vector<JBIG2HuffmanTableLine> symLines(syms.size());
        size_t i = 0;
        while (i < syms.size()) {
            int64_t v = 0;
            if (!huff_.DecodeInt(v, runTable))
                return;
            int64_t len = 0, count = 1;
            if (v < 32) {
                len = v;
            } else if (v >= kRepeatBase && v < kRepeatBase + 4) {
                // A repeat needs a symbol before it whose length it can copy.
                if (i == 0)
                    return;
                len = symLines[i - 1].prefixLen;
                // 259 gives 3 repeats and 262 gives 6.
                count = v - 256;
            } else if (v >= kZeros3Base && v < kZeros3Base + 8) {
                // len stays 0, which leaves these symbols without a code. Both kinds of zero run
                // count from 512: 515 gives 3 zeros and 523 gives 11.
                count = v - 512;
            } else {
                count = v - 512;
            }
            // Checked before the loop writes, since the run length comes from the data and
            // symLines has exactly one entry per symbol.
            if (count < 1 || uint64_t(count) > syms.size() - i)
                return; // a run past the last symbol
            for (int64_t k = 0; k < count; ++k, ++i) {
                symLines[i].val = int64_t(i);
                symLines[i].prefixLen = int32_t(len);
                symLines[i].rangeLen = 0;
            }
        }
        if (!symCodes.Build(std::move(symLines)))
            return;
        p.symCodeTable = &symCodes;
        // The instances start on a byte boundary after the symbol-ID table, so leftover bits are
        // dropped.
        huff_.Reset();
    } else {
        // Done here and not in readTextRegion, because a dictionary calls that method once for
        // each aggregate symbol and its statistics must run on from one symbol to the next.
        resetIntStats(p.symCodeLen);
        arith_.Start();
    }
    // Needed with Huffman coding too, as refinement bitmaps are arithmetic coded in both cases.
    if (p.refine)
        resetRefinementStats(p.rTempl, nullptr);
    p.w = ri.w;
    p.h = ri.h;
    TJBIG2BitmapPtr region = readTextRegion(p);
    // A region cut short is still placed or stored with the instances it has; handleSegment then
    // ends the reading because of dataEnded_.
    if (immediate) {
        placeRegion(region, ri, ri.flags & 7);
    } else {
        // makeBitmap creates bitmaps with number 0, so the region needs its segment's number
        // before findSegment can find it for a later segment.
        region->SetNumber(h.number);
        storeSegment(region);
    }
}

// Decodes new symbols in classes of equal height, then picks those to export. A symbol is coded
// directly as a generic bitmap (arithmetic), as a slice of a bitmap shared by its class (Huffman
// without refAgg), or as a refinement or aggregate of earlier symbols (refAgg). On false nothing
// is stored, and dispatch ends the reading.
bool TJBIG2Stream::readSymbolDictSeg(const TSegmentHeader& h)
{
    TByteArrayStream& in = *cur_;
    uint32_t flags = 0;
    if (!in.ReadUWord(flags))
        return false;
    const bool huff = flags & 1;
    const bool refAgg = (flags >> 1) & 1;
    const uint32_t huffDH = (flags >> 2) & 3, huffDW = (flags >> 4) & 3;
    const uint32_t huffBMSize = (flags >> 6) & 1, huffAggInst = (flags >> 7) & 1;
    const bool contextUsed = (flags >> 8) & 1, contextRetained = (flags >> 9) & 1;
    const int templ = int((flags >> 10) & 3);
    const int rTempl = int((flags >> 12) & 1);
    int32_t atx[4] = {0, 0, 0, 0}, aty[4] = {0, 0, 0, 0};
    int32_t ratx[2] = {0, 0}, raty[2] = {0, 0};
    if (!huff) {
        // Template 0 has four adaptive pixels, the others one. Huffman dictionaries have none of
        // these bytes.
        const int n = templ == 0 ? 4 : 1;
        for (int i = 0; i < n; ++i)
            if (!in.ReadSByte(atx[i]) || !in.ReadSByte(aty[i]))
                return false;
    }
    if (refAgg && rTempl == 0)
        for (int i = 0; i < 2; ++i)
            if (!in.ReadSByte(ratx[i]) || !in.ReadSByte(raty[i]))
                return false;
    uint32_t numExSyms = 0, numNewSyms = 0;
    if (!in.ReadULong(numExSyms) || !in.ReadULong(numNewSyms))
        return false;

    std::vector<TJBIG2BitmapPtr> inputSyms;
    std::vector<const JBIG2HuffmanTable*> tables;
    const JBIG2SymbolDict* lastDict = nullptr;
    for (uint32_t r : h.refs) {
        JBIG2Segment* s = findSegment(r);
        if (!s)
            continue;
        if (s->Type() == JBIG2Segment::SymbolDict) {
            // After the loop this is the last dictionary referred to, the one whose retained
            // statistics may be continued.
            lastDict = static_cast<JBIG2SymbolDict*>(s);
            if (inputSyms.size() + lastDict->Symbols.size() > size_t(INT32_MAX))
                return false;
            charge(int64_t(lastDict->Symbols.size()) * 8);
            inputSyms.insert(inputSyms.end(), lastDict->Symbols.begin(), lastDict->Symbols.end());
        } else if (s->Type() == JBIG2Segment::CodeTable) {
            tables.push_back(&static_cast<JBIG2CodeTable*>(s)->Table());
        }
    }
    const uint64_t numInput = inputSyms.size();
    if (numInput + numNewSyms > uint64_t(INT32_MAX))
        return false;
    // Declared counts against the data: every new symbol takes at least a
    // bit with Huffman coding (arithmetic coding is given 64 to a byte), and
    // no more symbols can be exported than there are.
    if (!countFits(numNewSyms, huff ? 8 : 64) || uint64_t(numExSyms) > numInput + numNewSyms)
        return false;
    // Based on all declared symbols and not on those decoded so far, so the length stays the same
    // through the whole dictionary: 10 input and 7 new symbols make 17 and take 5 bits.
    const int32_t symCodeLen = numInput + numNewSyms >= 2 ? bitsFor(numInput + numNewSyms) : (huff ? 1 : 0);

    size_t nextTable = 0;
    auto pick = [&](const JBIG2HuffmanTable*& out, uint32_t sel, std::initializer_list<int> standard) {
        if (sel < standard.size()) {
            out = &StandardHuffmanTable(*(standard.begin() + sel));
            return true;
        }
        if (nextTable >= tables.size())
            return false;
        out = tables[nextTable++];
        return true;
    };
    const JBIG2HuffmanTable *dhTable = nullptr, *dwTable = nullptr, *bmSizeTable = nullptr, *aggInstTable = nullptr;
    if (huff) {
        // User tables are used up in the order of these calls: height, width, bitmap size,
        // aggregate instances.
        if (!pick(dhTable, huffDH, {4, 5}) || !pick(dwTable, huffDW, {2, 3}) || !pick(bmSizeTable, huffBMSize, {1}) ||
            !pick(aggInstTable, huffAggInst, {1}))
            return false;
        huff_.Reset();
    } else {
        // Statistics carry on from the last dictionary only if the flag asks for it and that
        // dictionary kept some; a null pointer gives a fresh start.
        resetGenericStats(templ, contextUsed && lastDict ? lastDict->GenericStats.get() : nullptr);
        resetIntStats(symCodeLen);
        arith_.Start();
    }
    if (refAgg)
        resetRefinementStats(rTempl, contextUsed && lastDict ? lastDict->RefinementStats.get() : nullptr);

    std::vector<TJBIG2BitmapPtr> newSyms;
    std::vector<int64_t> widths;
    // The count is only declared, so at most 4096 entries are reserved in advance and the list
    // grows as symbols really arrive.
    newSyms.reserve(std::min<size_t>(numNewSyms, 4096));
    int64_t hcHeight = 0;
    auto decode = [&](const JBIG2HuffmanTable* table, JArithmeticDecoderStats& stats, int64_t& v) {
        return huff ? huff_.DecodeInt(v, *table) : arith_.DecodeInt(v, stats);
    };
    while (newSyms.size() < numNewSyms) {
        charge(ItemCost);
        int64_t dh = 0;
        if (!decode(dhTable, iadh_, dh))
            return false;
        // Heights add up from class to class: deltas of 12 and 3 give classes 12 and 15 rows high.
        hcHeight += dh;
        if (hcHeight <= 0 || hcHeight > budget_)
            return false;
        int64_t symWidth = 0, totalWidth = 0;
        // Marks where the class begins, so that its shared bitmap can be cut up once the class is
        // complete.
        const size_t hcFirst = newSyms.size();
        while (true) {
            int64_t dw = 0;
            if (!decode(dwTable, iadw_, dw))
                break; // out-of-band: the height class is done
            // The last class too must end with its out-of-band value. A further width once all the
            // symbols are there means damage.
            if (newSyms.size() >= numNewSyms)
                return false;
            // Widths add up within a class and start again from 0 in the next: deltas of 8 and 2
            // give widths of 8 and 10.
            symWidth += dw;
            if (symWidth <= 0 || symWidth > budget_)
                return false;
            charge(ItemCost);
            if (huff && !refAgg) {
                // Only the width now: the class's bitmap follows at its end.
                totalWidth += symWidth;
                if (totalWidth > budget_)
                    return false;
                // A width and an empty place are added together, so that widths[i] belongs to
                // newSyms[i] when the places are filled below.
                widths.push_back(symWidth);
                newSyms.push_back(nullptr);
                continue;
            }
            TJBIG2BitmapPtr bmp;
            if (refAgg) {
                int64_t aggInst = 0;
                if (!decode(aggInstTable, iaai_, aggInst) || aggInst < 1)
                    return false;
                // Several instances are coded as a small text region of the symbol's size. A
                // single one has a shorter form, with just an ID, an offset and the refinement.
                if (aggInst > 1) {
                    if (!countFits(uint64_t(aggInst), huff ? 8 : 64))
                        return false;
                    TTextParams p;
                    p.huff = huff;
                    p.refine = true;
                    p.w = symWidth;
                    p.h = hcHeight;
                    p.numInstances = uint64_t(aggInst);
                    p.logStrips = 0;
                    p.syms1 = &inputSyms;
                    p.syms2 = &newSyms;
                    // The symbol now being built is not in the list yet, so it cannot refer to
                    // itself.
                    p.numSyms = inputSyms.size() + newSyms.size();
                    p.symCodeLen = symCodeLen;
                    p.defPixel = 0;
                    p.combOp = combOr;
                    p.transposed = false;
                    p.refCorner = 1;
                    p.sOffset = 0;
                    // Aggregates use fixed tables, whatever the dictionary's flags select.
                    // readTextRegion looks at them only when huff is set.
                    p.fs = &StandardHuffmanTable(6);
                    p.ds = &StandardHuffmanTable(8);
                    p.dt = &StandardHuffmanTable(11);
                    p.rdw = p.rdh = p.rdx = p.rdy = &StandardHuffmanTable(15);
                    p.rsize = &StandardHuffmanTable(1);
                    p.rTempl = rTempl;
                    p.rAtx[0] = ratx[0];
                    p.rAtx[1] = ratx[1];
                    p.rAty[0] = raty[0];
                    p.rAty[1] = raty[1];
                    bmp = readTextRegion(p);
                } else {
                    uint64_t id;
                    int64_t rdx = 0, rdy = 0, bmSize = 0, start = 0;
                    if (huff) {
                        id = huff_.ReadBits(symCodeLen);
                        if (!huff_.DecodeInt(rdx, StandardHuffmanTable(15)) ||
                            !huff_.DecodeInt(rdy, StandardHuffmanTable(15)) ||
                            !huff_.DecodeInt(bmSize, StandardHuffmanTable(1)))
                            return false;
                        // As in a text region, the arithmetic coded refinement starts on a byte
                        // boundary, and bmSize tells where the Huffman data goes on after it.
                        huff_.Reset();
                        start = in.Position();
                        arith_.Start();
                    } else {
                        id = arith_.DecodeIAID(uint32_t(symCodeLen), iaid_);
                        if (!arith_.DecodeInt(rdx, iardx_) || !arith_.DecodeInt(rdy, iardy_))
                            return false;
                    }
                    // Only input symbols and finished new ones can be refined: with 10 inputs and
                    // 2 finished, ID 11 is the second new symbol and ID 12 fails.
                    if (id >= inputSyms.size() + newSyms.size())
                        return false;
                    const JBIG2Bitmap& ref =
                        id < inputSyms.size() ? *inputSyms[size_t(id)] : *newSyms[size_t(id - inputSyms.size())];
                    bmp = readGenericRefinementRegion(symWidth, hcHeight, rTempl, false, ref, rdx, rdy, ratx, raty);
                    if (huff) {
                        in.SetPosition(start + bmSize);
                        huff_.Reset();
                    }
                }
            } else {
                bmp = readGenericBitmap(false, symWidth, hcHeight, templ, false, nullptr, atx, aty, -1);
            }
            // A symbol cut short fails the whole dictionary, as later symbols and regions would
            // build on it.
            if (dataEnded_)
                return false;
            newSyms.push_back(bmp);
        }
        // The symbols of the class lie side by side in one bitmap, which follows the widths.
        if (huff && !refAgg) {
            int64_t bmSize = 0;
            if (!huff_.DecodeInt(bmSize, *bmSizeTable) || bmSize < 0)
                return false;
            huff_.Reset();
            // An empty class has a total width of 0, which makeBitmap would answer with an abort.
            // There is only its data to step over.
            if (hcFirst == newSyms.size()) {
                in.SetPosition(int64_t(in.Position()) + bmSize);
                continue;
            }
            TJBIG2BitmapPtr collective = makeBitmap(totalWidth, hcHeight);
            const int64_t start = in.Position();
            if (bmSize == 0) {
                // Uncompressed, whole bytes per row.
                const int32_t line = collective->LineSize();
                // Checked against the segment's limit, because the rows are copied straight out of
                // the buffer.
                if (int64_t(in.Limit()) - start < int64_t(line) * hcHeight)
                    return false;
                for (int64_t y = 0; y < hcHeight; ++y)
                    std::memcpy(collective->Row(int32_t(y)), in.Data() + start + y * line, size_t(line));
                // The bits after the last column can hold anything in the data, so they are
                // cleared: a width of 20 uses 4 bits of the last byte, and the mask is 0xF0.
                if (totalWidth & 7)
                    for (int64_t y = 0; y < hcHeight; ++y)
                        collective->Row(int32_t(y))[line - 1] &= uint8_t(0xFFu << (8 - (totalWidth & 7)));
                in.SetPosition(start + int64_t(line) * hcHeight);
            } else {
                mmr_.Reset();
                mmr_.DecodeBitmap(*collective);
                // The declared size decides where the next class starts, not the place where the
                // MMR decoder stopped.
                in.SetPosition(start + bmSize);
            }
            int64_t x = 0;
            // Widths of 8, 10 and 12 are cut at columns 0, 8 and 18.
            for (size_t i = hcFirst; i < newSyms.size(); ++i) {
                TJBIG2BitmapPtr s = makeBitmap(widths[i], hcHeight);
                collective->SliceInto(*s, x, 0);
                x += widths[i];
                newSyms[i] = s;
            }
        }
    }

    // Export flags: alternate runs, the first of symbols not exported.
    const uint64_t total = numInput + newSyms.size();
    auto dict = std::make_shared<JBIG2SymbolDict>(h.number);
    dict->Symbols.reserve(numExSyms);
    uint64_t i = 0, runs = 0;
    bool exporting = false;
    // With 3 input and 2 new symbols, runs of 3 and 2 export just the new ones. A first run of 0
    // starts the export at the first symbol.
    while (i < total) {
        int64_t run = 0;
        if (!decode(&StandardHuffmanTable(1), iaex_, run) || run < 0 || uint64_t(run) > total - i)
            return false;
        // Runs of length 0 are allowed but do not advance i, so their number needs a bound of its
        // own: 12 runs for 5 symbols.
        if (++runs > 2 * total + 2)
            return false; // empty runs that never end
        if (exporting) {
            if (dict->Symbols.size() + uint64_t(run) > numExSyms)
                return false;
            // The pointers are shared, so exporting an input symbol again does not copy its
            // bitmap.
            for (int64_t k = 0; k < run; ++k, ++i)
                dict->Symbols.push_back(i < numInput ? inputSyms[size_t(i)] : newSyms[size_t(i - numInput)]);
        } else {
            i += uint64_t(run);
        }
        exporting = !exporting;
    }
    if (dict->Symbols.size() != numExSyms)
        return false;
    // Copied, because the next segment resets the shared statistics. Refinement statistics are
    // kept only if this dictionary used refinement.
    if (contextRetained && !huff) {
        dict->GenericStats = std::make_unique<JArithmeticDecoderStats>();
        dict->GenericStats->CopyFrom(genericStats_);
        if (refAgg) {
            dict->RefinementStats = std::make_unique<JArithmeticDecoderStats>();
            dict->RefinementStats->CopyFrom(refinementStats_);
        }
    }
    storeSegment(dict);
    return true;
}

// Decodes all the patterns as one wide bitmap, in which each stretch of pw columns belongs to one
// grey value, and cuts it up. Nothing is stored when the data runs out.
void TJBIG2Stream::readPatternDictSeg(const TSegmentHeader& h)
{
    TByteArrayStream& in = *cur_;
    uint32_t flags = 0, pw = 0, ph = 0, grayMax = 0;
    if (!in.ReadUByte(flags) || !in.ReadUByte(pw) || !in.ReadUByte(ph) || !in.ReadULong(grayMax))
        return;
    if (pw == 0 || ph == 0)
        return;
    const bool mmr = flags & 1;
    const int templ = int((flags >> 1) & 3);
    // Added in 64 bits, so that the largest grayMax does not wrap round to a count of 0.
    const int64_t count = int64_t(grayMax) + 1;
    // The collective bitmap is checked against the budget; the patterns
    // are paid for before they are made.
    if (count * pw > budget_)
        throw TJBIG2Abort{QStringLiteral("a pattern dictionary of %1 patterns exceeds the pixel budget").arg(count),
                          false};
    charge(count * ItemCost);
    if (!mmr) {
        resetGenericStats(templ, nullptr);
        arith_.Start();
    }
    // The first adaptive pixel lies one pattern width to the left, at the same spot of the
    // previous pattern: (-8, 0) for patterns 8 pixels wide.
    const int32_t atx[4] = {-int32_t(pw), -3, 2, -2}, aty[4] = {0, -1, -2, -2};
    // The header read above takes 7 bytes: three single ones and the four of grayMax.
    const int64_t mmrLength = std::max<int64_t>(int64_t(h.length) - 7, 0);
    TJBIG2BitmapPtr collective = readGenericBitmap(mmr, count * pw, ph, templ, false, nullptr, atx, aty, mmrLength);
    if (dataEnded_)
        return;
    auto dict = std::make_shared<JBIG2PatternDict>(h.number);
    dict->Patterns.reserve(size_t(count));
    for (int64_t g = 0; g < count; ++g) {
        TJBIG2BitmapPtr pat = makeBitmap(pw, ph);
        // The pattern for grey value 3 starts at column 24 when patterns are 8 pixels wide.
        collective->SliceInto(*pat, g * pw, 0);
        dict->Patterns.push_back(pat);
    }
    storeSegment(dict);
}

// Decodes a grid of grey values as bit planes and draws for each cell the pattern of its value.
// The grid can be slanted, as each step along it moves in both x and y.
void TJBIG2Stream::readHalftoneRegionSeg(const TSegmentHeader& h, bool immediate)
{
    TByteArrayStream& in = *cur_;
    TRegionInfo ri;
    uint32_t flags = 0, gw = 0, gh = 0, rx = 0, ry = 0;
    int32_t gx = 0, gy = 0;
    if (!readRegionInfo(ri) || !in.ReadUByte(flags) || !in.ReadULong(gw) || !in.ReadULong(gh) || !in.ReadLong(gx) ||
        !in.ReadLong(gy) || !in.ReadUWord(rx) || !in.ReadUWord(ry))
        return;
    const bool mmr = flags & 1;
    const int templ = int((flags >> 1) & 3);
    const bool enableSkip = (flags >> 3) & 1;
    const int combOp = int((flags >> 4) & 7);
    const int defPixel = int((flags >> 7) & 1);
    if (ri.w == 0 || ri.h == 0 || ri.w >= uint32_t(INT32_MAX) / ri.h)
        return;
    // Division keeps the product from overflowing. A grid without columns passes, and the region
    // then shows only its default pixel.
    if (gh == 0 || gw >= uint32_t(INT32_MAX) / gh)
        return;
    if (h.refs.size() != 1)
        return;
    JBIG2Segment* s = findSegment(h.refs[0]);
    if (!s || s->Type() != JBIG2Segment::PatternDict)
        return;
    const auto& patterns = static_cast<JBIG2PatternDict*>(s)->Patterns;
    if (patterns.empty())
        return;
    // 17 patterns need 5 bit planes. A single pattern needs none, and all the cells then have grey
    // value 0.
    const int32_t bpp = bitsFor(patterns.size());
    // readPatternDictSeg gives all patterns of a dictionary the same size, so the first one speaks
    // for all.
    const int64_t pw = patterns[0]->Width(), ph = patterns[0]->Height();
    // The grey values take four bytes a cell.
    const int64_t cells = int64_t(gw) * gh;
    if (cells * 4 > budget_)
        throw TJBIG2Abort{QStringLiteral("a halftone grid of %1 x %2 cells exceeds the pixel budget").arg(gw).arg(gh),
                          false};
    if (!mmr) {
        resetGenericStats(templ, nullptr);
        arith_.Start();
    }
    TJBIG2BitmapPtr region = makeBitmap(ri.w, ri.h);
    region->Fill(defPixel);
    charge(cells * 4);
    // Grid positions are in 1/256 pixel, and the shift rounds down. With gx 512, rx 2048 and ry 0,
    // cell n = 3 of row 0 lies at (512 + 6144) >> 8 = 26.
    auto cellX = [&](int64_t m, int64_t n) { return (int64_t(gx) + m * int64_t(ry) + n * int64_t(rx)) >> 8; };
    auto cellY = [&](int64_t m, int64_t n) { return (int64_t(gy) + m * int64_t(rx) - n * int64_t(ry)) >> 8; };
    TJBIG2BitmapPtr skip;
    // Marks the cells whose pattern would lie wholly outside the region. Arithmetic decoding takes
    // no data for them, so this test must agree exactly with the one the encoder used.
    if (enableSkip && gw > 0) {
        skip = makeBitmap(gw, gh);
        for (int64_t m = 0; m < gh; ++m)
            for (int64_t n = 0; n < gw; ++n) {
                const int64_t x = cellX(m, n), y = cellY(m, n);
                if (x + pw <= 0 || x >= int64_t(ri.w) || y + ph <= 0 || y >= int64_t(ri.h))
                    skip->SetPixel(n, m);
            }
    }
    std::vector<uint32_t> gray(size_t(cells), 0);
    if (bpp > 0 && gw > 0) {
        const int32_t atx[4] = {templ <= 1 ? 3 : 2, -3, 2, -2}, aty[4] = {-1, -1, -2, -2};
        // Planes come with the highest bit first, and each pass shifts the values left by one.
        for (int32_t j = bpp - 1; j >= 0; --j) {
            TJBIG2BitmapPtr plane =
                readGenericBitmap(mmr, gw, gh, templ, false, mmr ? nullptr : skip.get(), atx, aty, -1);
            // With planes missing the grey values would be wrong throughout, so the region is
            // dropped and not drawn in part.
            if (dataEnded_)
                return;
            // Gray code undone plane by plane.
            for (int64_t m = 0; m < gh; ++m)
                for (int64_t n = 0; n < gw; ++n) {
                    uint32_t& v = gray[size_t(m * gw + n)];
                    // Each coded bit is combined with the bit decoded just before it: planes of 1,
                    // 1, 0 give 1, then 2, then 4.
                    v = (v << 1) | (uint32_t(plane->GetPixel(n, m)) ^ (v & 1));
                }
        }
    }
    for (int64_t m = 0; m < gh && gw > 0; ++m) // a grid without columns has no cells
        for (int64_t n = 0; n < gw; ++n) {
            if (skip && skip->GetPixel(n, m))
                continue;
            const uint32_t g = gray[size_t(m * gw + n)];
            // The planes can express more values than there are patterns: 5 patterns take 3
            // planes, and values 5 to 7 draw nothing.
            if (g >= patterns.size())
                continue;
            // Paid per cell, since a small grid segment can ask for very many drawings of a large
            // pattern. An 8 x 8 pattern costs 9 units.
            charge(pw * ph / 8 + 1);
            region->Combine(*patterns[g], cellX(m, n), cellY(m, n), combOp);
        }
    // combOp governed how patterns were drawn within the region; how the region meets the page
    // comes from the region information's own flags.
    if (immediate) {
        placeRegion(region, ri, ri.flags & 7);
    } else {
        region->SetNumber(h.number);
        storeSegment(region);
    }
}

} // namespace tessivo::imaging

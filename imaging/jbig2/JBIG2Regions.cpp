// Generic regions (T.88 6.2), generic refinement regions (6.3), their
// segments, and code-table segments (B.2).

#include "imaging/jbig2/JBIG2Stream.h"

#include <cstring>

namespace tessivo::imaging {

namespace {

// Context bits of the four templates, pixels in reading order with the first
// in the most significant bit and the adaptive pixels in their nominal
// slots. Rows are read a byte at a time: v2 and v1 hold the bytes before, at
// and after the current byte of rows y-2 and y-1 (24 bits), cur the pixels
// decoded on row y.
template <int T>
inline uint32_t fixedContext(uint32_t v2, uint32_t v1, uint32_t cur, int k)
{
    // Pixel k of the current byte is bit 15 - k of v1 and v2, so the shifts slide a window along
    // the row. Here row y-2 gives x-2 to x+2, row y-1 gives x-3 to x+3 and cur the four pixels to
    // the left: 5 + 7 + 4 = 16 bits.
    if constexpr (T == 0)
        return (((v2 >> (13 - k)) & 0x1F) << 11) | (((v1 >> (12 - k)) & 0x7F) << 4) | (cur & 0xF);
    else if constexpr (T == 1)
        return (((v2 >> (13 - k)) & 0xF) << 9) | (((v1 >> (12 - k)) & 0x3F) << 3) | (cur & 0x7);
    else if constexpr (T == 2)
        return (((v2 >> (14 - k)) & 0x7) << 7) | (((v1 >> (13 - k)) & 0x1F) << 2) | (cur & 0x3);
    else
        return (((v1 >> (13 - k)) & 0x3F) << 4) | (cur & 0xF);
}

// Slots of the adaptive pixels A1..A4 and their nominal positions.
constexpr int kAtCount[4] = {4, 1, 1, 1};
// A slot is the bit that fixedContext fills from the nominal position. In template 0, bit 4 is the
// lowest bit of the y-1 window, that is x+3, which matches A1 at (3, -1).
constexpr int kAtSlot[4][4] = {{4, 10, 11, 15}, {3, 0, 0, 0}, {2, 0, 0, 0}, {4, 0, 0, 0}};
constexpr int kAtNomX[4][4] = {{3, -3, 2, -2}, {3, 0, 0, 0}, {2, 0, 0, 0}, {2, 0, 0, 0}};
constexpr int kAtNomY[4][4] = {{-1, -1, -2, -2}, {-1, 0, 0, 0}, {-1, 0, 0, 0}, {-1, 0, 0, 0}};
// The typical-prediction decision of each template (T.88 6.2.5.7).
constexpr uint32_t kSltp[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};

inline uint32_t rowBytes24(const uint8_t* r, int32_t xb, int32_t line)
{
    // Rows above the bitmap and bytes beyond either end of a row read as white.
    if (!r)
        return 0;
    return (uint32_t(xb > 0 ? r[xb - 1] : 0) << 16) | (uint32_t(r[xb]) << 8) | (xb + 1 < line ? r[xb + 1] : 0u);
}

// Nominal and UseSkip are template parameters so that the inner loop of the common case has no
// tests for moved adaptive pixels or a skip mask.
template <int T, bool Nominal, bool UseSkip>
void genericRows(JArithmeticDecoder& ar, uint8_t* stats, JBIG2Bitmap& b, bool tpgdOn, const JBIG2Bitmap* skip,
                 const int32_t* atx, const int32_t* aty)
{
    const int32_t w = b.Width(), h = b.Height(), line = b.LineSize();
    uint32_t atMask = 0;
    for (int i = 0; i < kAtCount[T]; ++i)
        atMask |= 1u << kAtSlot[T][i];
    int ltp = 0;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = b.Row(y);
        if (tpgdOn) {
            // The decoded bit says whether the prediction state changes, so the state must last
            // across rows. Bits 1, 0, 1 make it 1, 1, 0: the first two rows are copies and the
            // third is decoded.
            ltp ^= ar.decodeBit(stats + kSltp[T]);
            if (ltp) {
                b.DuplicateRow(y, y - 1); // the first row stays 0
                continue;
            }
        }
        const uint8_t* r1 = y >= 1 ? b.Row(y - 1) : nullptr;
        const uint8_t* r2 = y >= 2 ? b.Row(y - 2) : nullptr;
        uint32_t cur = 0;
        // The rows above are complete, so their bytes can be fetched once for eight pixels; the
        // current row changes with each pixel and comes in through cur.
        for (int32_t xb = 0; xb < line; ++xb) {
            const uint32_t v1 = rowBytes24(r1, xb, line);
            const uint32_t v2 = T == 3 ? 0 : rowBytes24(r2, xb, line);
            // Stops at the width in the last byte: with 20 pixels, byte 2 has only 4 to decode.
            // The padding bits stay 0, which the rows below rely on when they read past the right
            // edge.
            const int kEnd = std::min<int32_t>(8, w - xb * 8);
            for (int k = 0; k < kEnd; ++k) {
                const int32_t x = xb * 8 + k;
                uint32_t ctx = fixedContext<T>(v2, v1, cur, k);
                if constexpr (!Nominal) {
                    // The nominal pixels are taken out of their slots and the pixels at the given
                    // offsets put in. An offset may point into the current row, so each decoded
                    // pixel must be in the bitmap before the next context is made.
                    ctx &= ~atMask;
                    for (int i = 0; i < kAtCount[T]; ++i)
                        ctx |= uint32_t(b.GetPixel(int64_t(x) + atx[i], int64_t(y) + aty[i])) << kAtSlot[T][i];
                }
                int bit;
                // A skipped pixel takes no decision from the coded data, but still enters cur as 0
                // so that later contexts stay aligned.
                if constexpr (UseSkip)
                    bit = skip->GetPixel(x, y) ? 0 : ar.decodeBit(stats + ctx);
                else
                    bit = ar.decodeBit(stats + ctx);
                cur = (cur << 1) | uint32_t(bit);
                if (bit)
                    row[xb] |= uint8_t(0x80u >> k);
            }
        }
    }
}

template <int T>
void genericRowsT(JArithmeticDecoder& ar, uint8_t* stats, JBIG2Bitmap& b, bool tpgdOn, const JBIG2Bitmap* skip,
                  const int32_t* atx, const int32_t* aty)
{
    bool nominal = true;
    for (int i = 0; i < kAtCount[T]; ++i)
        nominal = nominal && atx[i] == kAtNomX[T][i] && aty[i] == kAtNomY[T][i];
    // The skip variant looks up the adaptive pixels one by one, which is right for nominal
    // positions as well, so it needs no nominal twin.
    if (skip)
        genericRows<T, false, true>(ar, stats, b, tpgdOn, skip, atx, aty);
    else if (nominal)
        genericRows<T, true, false>(ar, stats, b, tpgdOn, skip, atx, aty);
    else
        genericRows<T, false, false>(ar, stats, b, tpgdOn, skip, atx, aty);
}

} // namespace

// Neither sets the statistics nor starts the arithmetic decoder; the caller does both first, as
// readGenericRegionSeg does. An overrun passes through to the caller, with the pixels decoded so
// far left in b.
void TJBIG2Stream::decodeGenericArith(JBIG2Bitmap& b, int templ, bool tpgdOn, const JBIG2Bitmap* skip,
                                      const int32_t* atx, const int32_t* aty)
{
    uint8_t* stats = genericStats_.Data();
    switch (templ & 3) {
    case 0:
        genericRowsT<0>(arith_, stats, b, tpgdOn, skip, atx, aty);
        break;
    case 1:
        genericRowsT<1>(arith_, stats, b, tpgdOn, skip, atx, aty);
        break;
    case 2:
        genericRowsT<2>(arith_, stats, b, tpgdOn, skip, atx, aty);
        break;
    default:
        genericRowsT<3>(arith_, stats, b, tpgdOn, skip, atx, aty);
        break;
    }
}

// An overrun is not an error here: it sets dataEnded_ and the bitmap comes back with what was
// decoded. Callers must look at dataEnded_ before they read on in the stream.
TJBIG2BitmapPtr TJBIG2Stream::readGenericBitmap(bool mmr, int64_t w, int64_t h, int templ, bool tpgdOn,
                                                const JBIG2Bitmap* skip, const int32_t* atx, const int32_t* aty,
                                                int64_t mmrDataLength)
{
    TJBIG2BitmapPtr bmp = makeBitmap(w, h);
    if (mmr) {
        mmr_.Reset();
        const int64_t start = cur_->Position();
        try {
            mmr_.DecodeBitmap(*bmp);
        } catch (const TJBIG2Overrun&) {
            dataEnded_ = true;
        }
        // A known length decides where reading goes on, whatever number of bits the decoder used.
        // Without one, the end is found from the bits used, after EOFB if present, rounded up to a
        // byte.
        if (mmrDataLength >= 0) {
            cur_->SetPosition(start + mmrDataLength);
        } else {
            mmr_.SkipEOFB();
            mmr_.Finish();
        }
        return bmp;
    }
    try {
        decodeGenericArith(*bmp, templ, tpgdOn, skip, atx, aty);
    } catch (const TJBIG2Overrun&) {
        dataEnded_ = true;
    }
    return bmp;
}

// Pixel (x, y) is predicted from the reference around (x - refDX, y - refDY) and from pixels
// already decoded here. As in the generic decoder, statistics and arithmetic decoder must be ready
// on entry, and an overrun keeps the pixels made so far.
TJBIG2BitmapPtr TJBIG2Stream::readGenericRefinementRegion(int64_t w, int64_t h, int templ, bool tpgrOn,
                                                          const JBIG2Bitmap& ref, int64_t refDX, int64_t refDY,
                                                          const int32_t* atx, const int32_t* aty)
{
    TJBIG2BitmapPtr bmp = makeBitmap(w, h);
    JBIG2Bitmap& b = *bmp;
    uint8_t* stats = refinementStats_.Data();
    // The context in which only the reference pixel at the centre is set: bit 4 in template 0, bit
    // 3 in template 1.
    const uint32_t sltp = templ ? 0x0008 : 0x0010;
    try {
        int ltp = 0;
        for (int64_t y = 0; y < h; ++y) {
            if (tpgrOn)
                ltp ^= arith_.decodeBit(stats + sltp);
            const int64_t ry = y - refDY;
            for (int64_t x = 0; x < w; ++x) {
                const int64_t rx = x - refDX;
                if (ltp) {
                    // Typical prediction: a pixel whose reference
                    // neighbourhood is all one colour takes that colour.
                    int sum = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            sum += ref.GetPixel(rx + dx, ry + dy);
                    // Sums of 0 and 9 settle the pixel without reading a decision. For 1 to 8 the
                    // neighbourhood is mixed, and the pixel is decoded as usual below.
                    if (sum == 0)
                        continue;
                    if (sum == 9) {
                        b.SetPixel(x, y);
                        continue;
                    }
                }
                uint32_t ctx;
                if (templ == 0) {
                    // Bits 12 to 9 come from the new bitmap and bits 8 to 0 from the reference.
                    // The first adaptive offset applies to the new bitmap, the second to the
                    // reference.
                    ctx = (uint32_t(b.GetPixel(x + atx[0], y + aty[0])) << 12) |
                          (uint32_t(b.GetPixel(x, y - 1)) << 11) | (uint32_t(b.GetPixel(x + 1, y - 1)) << 10) |
                          (uint32_t(b.GetPixel(x - 1, y)) << 9) |
                          (uint32_t(ref.GetPixel(rx + atx[1], ry + aty[1])) << 8) |
                          (uint32_t(ref.GetPixel(rx, ry - 1)) << 7) | (uint32_t(ref.GetPixel(rx + 1, ry - 1)) << 6) |
                          (uint32_t(ref.GetPixel(rx - 1, ry)) << 5) | (uint32_t(ref.GetPixel(rx, ry)) << 4) |
                          (uint32_t(ref.GetPixel(rx + 1, ry)) << 3) | (uint32_t(ref.GetPixel(rx - 1, ry + 1)) << 2) |
                          (uint32_t(ref.GetPixel(rx, ry + 1)) << 1) | uint32_t(ref.GetPixel(rx + 1, ry + 1));
                } else {
                    // Ten bits, four from the new bitmap and six from the reference; this template
                    // has no adaptive pixels, so atx and aty are not used.
                    ctx = (uint32_t(b.GetPixel(x - 1, y - 1)) << 9) | (uint32_t(b.GetPixel(x, y - 1)) << 8) |
                          (uint32_t(b.GetPixel(x + 1, y - 1)) << 7) | (uint32_t(b.GetPixel(x - 1, y)) << 6) |
                          (uint32_t(ref.GetPixel(rx, ry - 1)) << 5) | (uint32_t(ref.GetPixel(rx - 1, ry)) << 4) |
                          (uint32_t(ref.GetPixel(rx, ry)) << 3) | (uint32_t(ref.GetPixel(rx + 1, ry)) << 2) |
                          (uint32_t(ref.GetPixel(rx, ry + 1)) << 1) | uint32_t(ref.GetPixel(rx + 1, ry + 1));
                }
                if (arith_.decodeBit(stats + ctx))
                    b.SetPixel(x, y);
            }
        }
    } catch (const TJBIG2Overrun&) {
        dataEnded_ = true;
    }
    return bmp;
}

void TJBIG2Stream::readGenericRegionSeg(const TSegmentHeader& h, bool immediate)
{
    TByteArrayStream& in = *cur_;
    const bool known = h.length != 0xFFFFFFFF;
    // Fields cut short end the segment quietly; without a data length that
    // can only be the end of the stream.
    auto cutShort = [&]() {
        if (!known)
            dataEnded_ = true;
    };
    TRegionInfo ri;
    uint32_t flags = 0;
    if (!readRegionInfo(ri) || !in.ReadUByte(flags))
        return cutShort();
    const bool mmr = flags & 1;
    const int templ = int((flags >> 1) & 3);
    const bool tpgdOn = (flags >> 3) & 1;
    int32_t atx[4] = {0, 0, 0, 0}, aty[4] = {0, 0, 0, 0};
    if (!mmr) {
        const int n = templ == 0 ? 4 : 1;
        for (int i = 0; i < n; ++i)
            if (!in.ReadSByte(atx[i]) || !in.ReadSByte(aty[i]))
                return cutShort();
        // Must come after the adaptive offsets are read, since the coded data starts right behind
        // them.
        resetGenericStats(templ, nullptr);
        arith_.Start();
    }
    // The 18 bytes are the region information and the flags byte already read: a length of 118
    // leaves 100 bytes of MMR data. Lengths below 18 give 0, and -1 tells readGenericBitmap to
    // find the end itself.
    const int64_t mmrLength = known ? std::max<int64_t>(int64_t(h.length) - 18, 0) : -1;
    TJBIG2BitmapPtr bmp = readGenericBitmap(mmr, ri.w, ri.h, templ, tpgdOn, nullptr, atx, aty, mmrLength);
    if (immediate) {
        placeRegion(bmp, ri, ri.flags & 7);
        if (!known && !dataEnded_) {
            // The data ends with its end sequence (0xFF 0xAC after
            // arithmetic coding, 0x00 0x00 after MMR's EOFB) and the row
            // count, which is read and not used.
            if (!mmr) {
                // Starts one byte back, because the reader may already stand between the two
                // marker bytes. With 0xFF at 10, 0xAC at 11 and the reader at 11, the search finds
                // 10 and goes on at 12.
                int64_t p = std::max<int64_t>(in.Position() - 1, 0);
                while (p + 1 < in.Length() && !(in.Data()[p] == 0xFF && in.Data()[p + 1] == 0xAC))
                    ++p;
                in.SetPosition(p + 2);
            } else if (in.PeekByte(0) == 0 && in.PeekByte(1) == 0) {
                in.SetPosition(int64_t(in.Position()) + 2);
            }
            uint32_t rows = 0;
            if (!in.ReadULong(rows))
                dataEnded_ = true;
        }
    } else {
        // A region that is not immediate is not drawn; it is kept under its segment number, where
        // a refinement segment can look it up.
        bmp->SetNumber(h.number);
        storeSegment(bmp);
    }
}

void TJBIG2Stream::readGenericRefinementRegionSeg(const TSegmentHeader& h, bool immediate)
{
    TByteArrayStream& in = *cur_;
    TRegionInfo ri;
    uint32_t flags = 0;
    if (!readRegionInfo(ri) || !in.ReadUByte(flags))
        return;
    const int templ = int(flags & 1);
    const bool tpgrOn = (flags >> 1) & 1;
    int32_t atx[2] = {0, 0}, aty[2] = {0, 0};
    if (templ == 0)
        for (int i = 0; i < 2; ++i)
            if (!in.ReadSByte(atx[i]) || !in.ReadSByte(aty[i]))
                return;
    // A page of unknown height must reach the bottom of the region before the slice below is cut
    // from it. The sum is made in 64 bits, as two 32-bit values could wrap.
    if ((immediate || h.refs.empty()) && pageH_ == 0xFFFFFFFF)
        expandPageTo(int64_t(ri.y) + int64_t(ri.h));
    if (h.refs.size() > 1)
        return;
    TJBIG2BitmapPtr slice;
    const JBIG2Bitmap* ref = nullptr;
    if (h.refs.size() == 1) {
        JBIG2Segment* s = findSegment(h.refs[0]);
        // The type test has to come before the cast, since a number can also belong to another
        // kind of segment, such as a code table.
        if (!s || s->Type() != JBIG2Segment::Bitmap)
            return;
        ref = static_cast<const JBIG2Bitmap*>(s);
    } else {
        // With no segment referred to, the page itself is refined. The slice is a copy of the
        // region's area, so its pixel (0, 0) matches that of the region, and the offsets passed on
        // are 0. It is declared outside this block because ref points to it until decoding is
        // done.
        slice = makeBitmap(ri.w, ri.h);
        page_->SliceInto(*slice, ri.x, ri.y);
        ref = slice.get();
    }
    resetRefinementStats(templ, nullptr);
    arith_.Start();
    TJBIG2BitmapPtr bmp = readGenericRefinementRegion(ri.w, ri.h, templ, tpgrOn, *ref, 0, 0, atx, aty);
    if (immediate) {
        placeRegion(bmp, ri, ri.flags & 7);
    } else {
        bmp->SetNumber(h.number);
        storeSegment(bmp);
    }
    // The bitmap referred to is used up by its refinement. This comes last because ref points to
    // it while decoding.
    if (h.refs.size() == 1)
        discardSegment(h.refs[0]);
}

void TJBIG2Stream::readCodeTableSeg(const TSegmentHeader& h)
{
    TByteArrayStream& in = *cur_;
    uint32_t flags = 0;
    int32_t low = 0, high = 0;
    if (!in.ReadUByte(flags) || !in.ReadLong(low) || !in.ReadLong(high))
        return;
    const bool oob = flags & 1;
    // Both field widths are stored less one. Flags 0x42 give prefix lengths of 2 bits and range
    // lengths of 5 bits, without an out-of-band line.
    const int prefixBits = int((flags >> 1) & 7) + 1;
    const int rangeBits = int((flags >> 4) & 7) + 1;
    // Drops bits left from earlier Huffman reading, so that the table lines start on a byte
    // boundary.
    huff_.Reset();
    std::vector<JBIG2HuffmanTableLine> lines;
    lines.reserve(8);
    int64_t val = low;
    while (val < high) {
        // The number of lines depends on the declared range and can be huge when each covers one
        // value, so each line is charged to the work limit.
        charge(ItemCost);
        JBIG2HuffmanTableLine l;
        l.val = val;
        l.prefixLen = int32_t(huff_.ReadBits(prefixBits));
        l.rangeLen = int32_t(huff_.ReadBits(rangeBits));
        // Must come before the shift below: an 8-bit field can hold up to 255, far more than a
        // 64-bit shift allows.
        if (l.rangeLen > 32)
            return; // a range of more than 2^32 values: not a table
        lines.push_back(l);
        // Each line starts where the one before ends. From 0 to 20, range lengths 4 and 3 give
        // lines at 0 and 16; then val is 24 and the loop ends, though the upper line still starts
        // at 20.
        val += int64_t(1) << l.rangeLen;
    }
    // The lower, upper and out-of-band lengths are read in this order and the lines added in the
    // same order, which also settles their codes when lengths are equal. The 64-bit step to low -
    // 1 cannot wrap at the smallest 32-bit value.
    JBIG2HuffmanTableLine lower{int64_t(low) - 1, int32_t(huff_.ReadBits(prefixBits)), jbig2HuffmanLOW, 0};
    JBIG2HuffmanTableLine upper{high, int32_t(huff_.ReadBits(prefixBits)), 32, 0};
    lines.push_back(lower);
    lines.push_back(upper);
    if (oob)
        lines.push_back({0, int32_t(huff_.ReadBits(prefixBits)), jbig2HuffmanOOB, 0});
    JBIG2HuffmanTable table;
    // Lengths that give no valid set of codes store nothing, so a later lookup of this number does
    // not find a half-made table.
    if (!table.Build(std::move(lines)))
        return;
    storeSegment(std::make_shared<JBIG2CodeTable>(h.number, std::move(table)));
}

} // namespace tessivo::imaging

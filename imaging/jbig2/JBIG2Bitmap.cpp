/*
 * Holds the storage and drawing operations of the packed 1-bit bitmap. Combine clips the source
 * rectangle against the destination, then picks a row routine compiled for the one operator, which
 * works a byte at a time and masks the partial bytes at both ends. SliceInto is the same drawing
 * with the offset negated. Fills that write whole 1-bytes clear the padding bits afterwards.
 */
#include "imaging/jbig2/JBIG2Bitmap.h"

#include <cstring>

namespace tessivo::imaging {

JBIG2Bitmap::JBIG2Bitmap(uint32_t number, int32_t width, int32_t height)
    : JBIG2Segment(number), w_(width), h_(height), line_((width + 7) / 8),
      data_(size_t(height) * size_t(line_) + 1, 0)
{
}

void JBIG2Bitmap::clearPadding()
{
    // With a width of 10, two pixels use the last byte and keep is 0xC0. A width divisible by 8
    // has no padding.
    if (w_ & 7) {
        const uint8_t keep = uint8_t(0xFFu << (8 - (w_ & 7)));
        for (int32_t y = 0; y < h_; ++y)
            Row(y)[line_ - 1] &= keep;
    }
}

void JBIG2Bitmap::ClearToZero() { std::memset(data_.data(), 0, data_.size()); }

void JBIG2Bitmap::ClearToOne()
{
    // Leaves out the trailing byte, which must stay 0.
    std::memset(data_.data(), 0xFF, data_.size() - 1);
    data_.back() = 0;
    clearPadding();
}

void JBIG2Bitmap::Expand(int32_t newHeight, int pixel)
{
    if (newHeight <= h_)
        return;
    const int32_t old = h_;
    // The row length does not change, so existing rows keep their offsets, but the storage may
    // move: pointers obtained from Row or Bytes before this call are no longer valid.
    data_.resize(size_t(newHeight) * size_t(line_) + 1, 0);
    h_ = newHeight;
    std::memset(Row(old), pixel ? 0xFF : 0, size_t(newHeight - old) * size_t(line_));
    data_.back() = 0;
    if (pixel)
        clearPadding();
}

void JBIG2Bitmap::DuplicateRow(int32_t to, int32_t from)
{
    // Rows out of range are ignored, and equal rows are skipped because memcpy must not be given
    // overlapping memory.
    if (to >= 0 && to < h_ && from >= 0 && from < h_ && to != from)
        std::memcpy(Row(to), Row(from), size_t(line_));
}

namespace {

// Eight pixels of a row starting at pixel sx (may be negative or run past
// the row), most significant bit first; bytes outside the row read 0.
inline uint8_t eightAt(const uint8_t* row, int32_t lineBytes, int64_t sx)
{
    // For sx = -3, byte is -1 and shift is 5: the result is three 0 pixels followed by the row's
    // first five.
    const int64_t byte = sx >> 3; // floor division
    const int shift = int(sx & 7);
    const uint32_t hi = byte >= 0 && byte < lineBytes ? row[byte] : 0;
    if (shift == 0)
        return uint8_t(hi);
    const uint32_t lo = byte + 1 >= 0 && byte + 1 < lineBytes ? row[byte + 1] : 0;
    return uint8_t((hi << shift) | (lo >> (8 - shift)));
}

// Only the bits set in m may change in d; each branch makes the source neutral for its operator
// outside the mask. XNOR is written as XOR with the inverted source.
template <int Op>
inline void apply(uint8_t& d, uint8_t s, uint8_t m)
{
    if constexpr (Op == combOr)
        d = uint8_t(d | (s & m));
    else if constexpr (Op == combAnd)
        d = uint8_t(d & (s | uint8_t(~m)));
    else if constexpr (Op == combXor)
        d = uint8_t(d ^ (s & m));
    else if constexpr (Op == combXnor)
        d = uint8_t(d ^ (uint8_t(~s) & m));
    else
        d = uint8_t((d & uint8_t(~m)) | (s & m));
}

// Rows y0..y1-1 of dst, pixels x0..x1-1, from src placed at (x, y).
template <int Op>
void combineRows(JBIG2Bitmap& dst, const JBIG2Bitmap& src, int64_t x, int64_t y, int64_t x0, int64_t x1, int64_t y0,
                 int64_t y1)
{
    // Needs a non-empty range, since x1 - 1 is the last pixel drawn. For x0 = 3 and x1 = 13, bytes
    // 0 and 1 are touched with headMask 0x1F and tailMask 0xF8.
    const int64_t firstByte = x0 >> 3, lastByte = (x1 - 1) >> 3;
    const uint8_t headMask = uint8_t(0xFFu >> (x0 & 7));
    const uint8_t tailMask = uint8_t(0xFFu << (7 - ((x1 - 1) & 7)));
    const int shift = int(x & 7);
    const int32_t srcLine = src.LineSize();
    for (int64_t dy = y0; dy < y1; ++dy) {
        uint8_t* d = dst.Row(int32_t(dy));
        const uint8_t* s = src.Row(int32_t(dy - y));
        auto srcByte = [&](int64_t b) -> uint8_t {
            const int64_t sx = b * 8 - x;
            return shift == 0 ? ((sx >> 3) >= 0 && (sx >> 3) < srcLine ? s[sx >> 3] : 0) : eightAt(s, srcLine, sx);
        };
        // When the span starts and ends in one byte, both masks must apply in a single step; two
        // steps would draw outside the span, and XOR would hit the shared pixels twice.
        if (firstByte == lastByte) {
            apply<Op>(d[firstByte], srcByte(firstByte), uint8_t(headMask & tailMask));
            continue;
        }
        apply<Op>(d[firstByte], srcByte(firstByte), headMask);
        if (shift == 0) {
            // Whole bytes line up: source byte b - x / 8 for destination byte b.
            const int64_t off = x >> 3;
            // No bounds check is needed: these bytes lie wholly inside the clipped span, so their
            // source bytes exist.
            for (int64_t b = firstByte + 1; b < lastByte; ++b)
                apply<Op>(d[b], s[b - off], 0xFF);
        } else {
            // Each destination byte takes the tail of one source byte and the
            // head of the next.
            const int64_t sb0 = ((firstByte + 1) * 8 - x) >> 3;
            // With x = 3, destination byte 1 shows source pixels 5 to 12, which is s[0] << 5
            // joined with s[1] >> 3.
            for (int64_t b = firstByte + 1, sb = sb0; b < lastByte; ++b, ++sb) {
                const uint32_t hi = sb >= 0 && sb < srcLine ? s[sb] : 0;
                const uint32_t lo = sb + 1 >= 0 && sb + 1 < srcLine ? s[sb + 1] : 0;
                apply<Op>(d[b], uint8_t((hi << (8 - shift)) | (lo >> shift)), 0xFF);
            }
        }
        apply<Op>(d[lastByte], srcByte(lastByte), tailMask);
    }
}

} // namespace

void JBIG2Bitmap::Combine(const JBIG2Bitmap& other, int64_t x, int64_t y, int op)
{
    // The operators T.88 reserves (5 to 7) draw nothing, as other decoders
    // have it.
    if (op < combOr || op > combReplace)
        return;
    // The sums are 64-bit so that a large offset plus a size does not overflow. A source 10 wide
    // at x = -3 on a bitmap 20 wide leaves pixels 0 to 6.
    const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(y + other.h_, h_);
    const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(x + other.w_, w_);
    if (y0 >= y1 || x0 >= x1)
        return;
    // Choosing the operator here keeps that decision out of the byte loops. The default can only
    // be combReplace, given the range check above.
    switch (op) {
    case combOr:
        combineRows<combOr>(*this, other, x, y, x0, x1, y0, y1);
        break;
    case combAnd:
        combineRows<combAnd>(*this, other, x, y, x0, x1, y0, y1);
        break;
    case combXor:
        combineRows<combXor>(*this, other, x, y, x0, x1, y0, y1);
        break;
    case combXnor:
        combineRows<combXnor>(*this, other, x, y, x0, x1, y0, y1);
        break;
    default:
        combineRows<combReplace>(*this, other, x, y, x0, x1, y0, y1);
        break;
    }
}

void JBIG2Bitmap::SliceInto(JBIG2Bitmap& out, int64_t x, int64_t y) const
{
    // Combine writes only where the two overlap, so clearing first is what makes the rest 0. It
    // also means out must not be this same bitmap.
    out.ClearToZero();
    out.Combine(*this, -x, -y, combReplace);
}

} // namespace tessivo::imaging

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
    if (w_ & 7) {
        const uint8_t keep = uint8_t(0xFFu << (8 - (w_ & 7)));
        for (int32_t y = 0; y < h_; ++y)
            Row(y)[line_ - 1] &= keep;
    }
}

void JBIG2Bitmap::ClearToZero() { std::memset(data_.data(), 0, data_.size()); }

void JBIG2Bitmap::ClearToOne()
{
    std::memset(data_.data(), 0xFF, data_.size() - 1);
    data_.back() = 0;
    clearPadding();
}

void JBIG2Bitmap::Expand(int32_t newHeight, int pixel)
{
    if (newHeight <= h_)
        return;
    const int32_t old = h_;
    data_.resize(size_t(newHeight) * size_t(line_) + 1, 0);
    h_ = newHeight;
    std::memset(Row(old), pixel ? 0xFF : 0, size_t(newHeight - old) * size_t(line_));
    data_.back() = 0;
    if (pixel)
        clearPadding();
}

void JBIG2Bitmap::DuplicateRow(int32_t to, int32_t from)
{
    if (to >= 0 && to < h_ && from >= 0 && from < h_ && to != from)
        std::memcpy(Row(to), Row(from), size_t(line_));
}

namespace {

// Eight pixels of a row starting at pixel sx (may be negative or run past
// the row), most significant bit first; bytes outside the row read 0.
inline uint8_t eightAt(const uint8_t* row, int32_t lineBytes, int64_t sx)
{
    const int64_t byte = sx >> 3; // floor division
    const int shift = int(sx & 7);
    const uint32_t hi = byte >= 0 && byte < lineBytes ? row[byte] : 0;
    if (shift == 0)
        return uint8_t(hi);
    const uint32_t lo = byte + 1 >= 0 && byte + 1 < lineBytes ? row[byte + 1] : 0;
    return uint8_t((hi << shift) | (lo >> (8 - shift)));
}

inline void apply(uint8_t& d, uint8_t s, uint8_t m, int op)
{
    switch (op) {
    case combOr:
        d = uint8_t(d | (s & m));
        break;
    case combAnd:
        d = uint8_t(d & (s | uint8_t(~m)));
        break;
    case combXor:
        d = uint8_t(d ^ (s & m));
        break;
    case combXnor:
        d = uint8_t(d ^ (uint8_t(~s) & m));
        break;
    default: // REPLACE
        d = uint8_t((d & uint8_t(~m)) | (s & m));
        break;
    }
}

} // namespace

void JBIG2Bitmap::Combine(const JBIG2Bitmap& other, int64_t x, int64_t y, int op)
{
    // The operators T.88 reserves (5 to 7) draw nothing, as other decoders
    // have it.
    if (op < combOr || op > combReplace)
        return;
    const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(y + other.h_, h_);
    const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(x + other.w_, w_);
    if (y0 >= y1 || x0 >= x1)
        return;
    const int64_t firstByte = x0 >> 3, lastByte = (x1 - 1) >> 3;
    const uint8_t headMask = uint8_t(0xFFu >> (x0 & 7));
    const uint8_t tailMask = uint8_t(0xFFu << (7 - ((x1 - 1) & 7)));
    const bool aligned = ((x & 7) == 0);
    for (int64_t dy = y0; dy < y1; ++dy) {
        uint8_t* d = Row(int32_t(dy));
        const uint8_t* s = other.Row(int32_t(dy - y));
        for (int64_t b = firstByte; b <= lastByte; ++b) {
            uint8_t m = 0xFF;
            if (b == firstByte)
                m &= headMask;
            if (b == lastByte)
                m &= tailMask;
            const int64_t sx = b * 8 - x;
            uint8_t sv;
            if (aligned) {
                const int64_t sb = sx >> 3;
                sv = sb >= 0 && sb < other.line_ ? s[sb] : 0;
            } else {
                sv = eightAt(s, other.line_, sx);
            }
            apply(d[b], sv, m, op);
        }
    }
}

void JBIG2Bitmap::SliceInto(JBIG2Bitmap& out, int64_t x, int64_t y) const
{
    out.ClearToZero();
    out.Combine(*this, -x, -y, combReplace);
}

} // namespace tessivo::imaging

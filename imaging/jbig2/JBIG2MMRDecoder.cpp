#include "imaging/jbig2/JBIG2MMRDecoder.h"

#include "pdf/reader/ccitt/CCITTCodes.h"

#include <algorithm>

namespace tessivo::imaging {

namespace ccitt = tessivo::pdf::ccitt;

void JBIG2MMRDecoder::Reset()
{
    start_ = in_->Position();
    bitPos_ = 0;
}

uint32_t JBIG2MMRDecoder::peek(int n)
{
    const int64_t p = start_ * 8 + bitPos_;
    const int64_t byte = p >> 3;
    const int64_t limit = in_->Limit();
    const uint8_t* d = in_->Data();
    uint64_t w = 0;
    for (int i = 0; i < 5; ++i) {
        const int64_t at = byte + i;
        w = (w << 8) | (at < limit ? d[at] : 0u);
    }
    // w holds 40 bits starting at byte; drop the bits before p.
    w <<= (p & 7);
    return uint32_t((w >> (40 - n)) & ((uint64_t(1) << n) - 1));
}

void JBIG2MMRDecoder::Finish()
{
    in_->SetPosition(start_ + (bitPos_ + 7) / 8);
}

int32_t JBIG2MMRDecoder::getRun(bool black, int32_t limit)
{
    const ccitt::TTables& t = ccitt::Tables();
    int32_t total = 0;
    while (true) {
        if ((start_ * 8 + bitPos_) > (int64_t(in_->Limit()) + MaxBytesPastSegmentEnd) * 8)
            throw TJBIG2Overrun{};
        const ccitt::TCode c =
            black ? t.Black[peek(ccitt::BlackLookBits)] : t.White[peek(ccitt::WhiteLookBits)];
        if (c.Length == 0) {
            skip(1);
            return std::min(total + 1, limit);
        }
        skip(c.Length);
        total = std::min<int32_t>(total + c.Value, limit);
        if (c.Value < 64)
            return total;
    }
}

int32_t JBIG2MMRDecoder::GetWhiteCode(int32_t limit) { return getRun(false, limit); }
int32_t JBIG2MMRDecoder::GetBlackCode(int32_t limit) { return getRun(true, limit); }

int JBIG2MMRDecoder::Get2DCode()
{
    if ((start_ * 8 + bitPos_) > (int64_t(in_->Limit()) + MaxBytesPastSegmentEnd) * 8)
        throw TJBIG2Overrun{};
    const ccitt::TCode c = ccitt::Tables().Mode[peek(ccitt::ModeLookBits)];
    if (c.Length == 0)
        return 0;
    skip(c.Length);
    return c.Value;
}

void JBIG2MMRDecoder::SkipEOFB()
{
    if (peek(24) == 0x001001)
        skip(24);
}

void JBIG2MMRDecoder::DecodeBitmap(JBIG2Bitmap& bitmap)
{
    const int32_t w = bitmap.Width();
    // Changing elements: [0] is the first change to black, [1] back to
    // white, and so on. A line holds at most w + 1 of them, and no more than
    // the data has bits: every change costs at least one.
    const int64_t bits = std::max<int64_t>(int64_t(in_->Limit()) - start_, 0) * 8 + 8 * MaxBytesPastSegmentEnd;
    const size_t cap = size_t(std::min<int64_t>(int64_t(w) + 2, bits + 2));
    ref_.assign(cap, w);
    cur_.assign(cap, w);
    size_t refCount = 0;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        size_t n = 0;    // changes in the line so far; its parity is the colour at a0
        int64_t a0 = -1; // -1: the imaginary white pixel before the line
        size_t r = 0;    // where the search for b1 starts
        // A change at a1, kept in order and within the line.
        auto add = [&](int64_t a1) {
            a1 = std::clamp<int64_t>(a1, std::max<int64_t>(a0, 0), w);
            if (n > 0 && a1 < cur_[n - 1])
                a1 = cur_[n - 1];
            if (n < cap)
                cur_[n++] = int32_t(a1);
            return a1;
        };
        bool stop = false;
        while (a0 < w) {
            const int color = int(n & 1);
            // b1: the first change right of a0 to the colour opposite a0's
            // (changes to black have even indices); b2 the change after it.
            size_t i = r;
            while (i < refCount && (ref_[i] <= a0 || int(i & 1) != color))
                ++i;
            const int64_t b1 = i < refCount ? ref_[i] : w;
            const int64_t b2 = i + 1 < refCount ? ref_[i + 1] : w;
            // Only the element before b1 may still lie right of the next a0.
            r = i > 0 ? i - 1 : 0;
            const int mode = Get2DCode();
            if (mode == 0) {
                stop = true;
                break;
            }
            if (mode == ccitt::ModePass) {
                a0 = std::max<int64_t>(b2, std::max<int64_t>(a0, 0));
            } else if (mode == ccitt::ModeHorizontal) {
                const int64_t start = std::max<int64_t>(a0, 0);
                const int32_t run1 = getRun(color != 0, w + 1);
                const int32_t run2 = getRun(color == 0, w + 1);
                add(start + run1);
                a0 = add(start + int64_t(run1) + run2);
            } else {
                int64_t a1 = b1;
                switch (mode) {
                case ccitt::ModeVR1: a1 += 1; break;
                case ccitt::ModeVR2: a1 += 2; break;
                case ccitt::ModeVR3: a1 += 3; break;
                case ccitt::ModeVL1: a1 -= 1; break;
                case ccitt::ModeVL2: a1 -= 2; break;
                case ccitt::ModeVL3: a1 -= 3; break;
                default: break;
                }
                a0 = add(a1);
            }
        }
        // Black runs: [0]..[1], [2]..[3], ...; an odd count runs to the end.
        uint8_t* row = bitmap.Row(y);
        for (size_t k = 0; k < n; k += 2) {
            const int32_t from = cur_[k];
            const int32_t to = k + 1 < n ? cur_[k + 1] : w;
            ccitt::SetRowBits(row, from, to);
        }
        if (stop)
            return;
        std::swap(ref_, cur_);
        refCount = n;
    }
}

} // namespace tessivo::imaging

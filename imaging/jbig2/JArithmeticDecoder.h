#pragma once
// The MQ arithmetic decoder of ITU-T T.88 Annex E with its statistics, and
// the integer and symbol-ID procedures of Annex A.

#include "imaging/jbig2/JBIG2Bitmap.h"

#include <cstdint>
#include <vector>

namespace tessivo::imaging {

// One byte per context: probability state index x 2 + MPS.
class JArithmeticDecoderStats {
public:
    explicit JArithmeticDecoderStats(int32_t contexts = 0) : cx_(size_t(std::max(contexts, 0)), 0) {}
    int32_t ContextSize() const { return int32_t(cx_.size()); }
    void Reset() { std::fill(cx_.begin(), cx_.end(), uint8_t(0)); }
    // Makes the table contexts long and all 0 (a table of that size is reused).
    void Reset(int32_t contexts)
    {
        cx_.assign(size_t(std::max(contexts, 0)), 0);
    }
    void CopyFrom(const JArithmeticDecoderStats& other) { cx_ = other.cx_; }
    uint8_t* Data() { return cx_.data(); }

private:
    std::vector<uint8_t> cx_;
};

class JArithmeticDecoder {
public:
    // Reading past the reader's limit feeds 1-bits; more than
    // MaxBytesPastSegmentEnd bytes fed so fail the segment (TJBIG2Overrun).
    static constexpr int32_t MaxBytesPastEnd = MaxBytesPastSegmentEnd;

    void SetStream(TByteArrayStream* reader) { in_ = reader; }
    // INITDEC at the reader's position.
    void Start();
    // The allowance is per segment.
    void ResetOverrun() { fed_ = 0; }

    int DecodeBit(uint32_t context, JArithmeticDecoderStats& stats) { return decodeBit(stats.Data() + context); }
    inline int decodeBit(uint8_t* cx);

    // Annex A.2; false for out-of-band. value gets the decoded integer.
    bool DecodeInt(int64_t& value, JArithmeticDecoderStats& stats);
    // Annex A.3.
    uint32_t DecodeIAID(uint32_t codeLen, JArithmeticDecoderStats& stats);

private:
    struct TQe {
        uint32_t qe;
        uint8_t nmps, nlps, sw;
    };
    static const TQe kQe[47];

    inline void byteIn();
    inline void renorm();
    int decodeIntBit(JArithmeticDecoderStats& stats);

    TByteArrayStream* in_ = nullptr;
    uint32_t c_ = 0, a_ = 0;
    int32_t ct_ = 0;
    int32_t fed_ = 0;
    int32_t b_ = 0;
    uint32_t prev_ = 1;
};

// ---- inline decoding ----
// The code register holds the complement of the coded bits (T.88 E.3), so a
// fed 1-bit adds nothing.

inline void JArithmeticDecoder::byteIn()
{
    if (b_ == 0xFF) {
        const int32_t b1 = in_->PeekByte(0);
        if (b1 == TByteArrayStream::EndValue || b1 > 0x8F) {
            // A marker (or the end of the data): not consumed, 1-bits fed.
            if (++fed_ > MaxBytesPastEnd)
                throw TJBIG2Overrun{};
            ct_ = 8;
        } else {
            in_->ReadByte();
            b_ = b1;
            c_ += 0xFE00u - (uint32_t(b1) << 9);
            ct_ = 7;
        }
    } else {
        const int32_t b1 = in_->ReadByte();
        if (b1 == TByteArrayStream::EndValue) {
            if (++fed_ > MaxBytesPastEnd)
                throw TJBIG2Overrun{};
            b_ = 0xFF;
            ct_ = 8;
        } else {
            b_ = b1;
            c_ += 0xFF00u - (uint32_t(b1) << 8);
            ct_ = 8;
        }
    }
}

inline void JArithmeticDecoder::renorm()
{
    do {
        if (ct_ == 0)
            byteIn();
        a_ <<= 1;
        c_ <<= 1;
        --ct_;
    } while (!(a_ & 0x8000u));
}

inline int JArithmeticDecoder::decodeBit(uint8_t* cx)
{
    const uint8_t state = *cx;
    const TQe& q = kQe[state >> 1];
    int mps = state & 1;
    a_ -= q.qe;
    int d;
    if ((c_ >> 16) < a_) {
        if (a_ & 0x8000u)
            return mps;
        // MPS_EXCHANGE
        if (a_ < q.qe) {
            d = 1 - mps;
            if (q.sw)
                mps = 1 - mps;
            *cx = uint8_t((q.nlps << 1) | mps);
        } else {
            d = mps;
            *cx = uint8_t((q.nmps << 1) | mps);
        }
    } else {
        c_ -= a_ << 16;
        // LPS_EXCHANGE
        if (a_ < q.qe) {
            a_ = q.qe;
            d = mps;
            *cx = uint8_t((q.nmps << 1) | mps);
        } else {
            a_ = q.qe;
            d = 1 - mps;
            if (q.sw)
                mps = 1 - mps;
            *cx = uint8_t((q.nlps << 1) | mps);
        }
    }
    renorm();
    return d;
}

} // namespace tessivo::imaging

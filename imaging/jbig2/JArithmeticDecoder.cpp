/*
 * Starts the arithmetic decoder and builds integers and symbol IDs from its single-bit decisions.
 * Each decision uses an adaptive context byte picked by the bits already decoded for the same
 * value, so the caller's statistics carry over between values while the bit history restarts.
 * Start must run after SetStream and before any decoding; it leaves the overrun count alone, which
 * ResetOverrun clears.
 */
#include "imaging/jbig2/JArithmeticDecoder.h"

namespace tessivo::imaging {

// T.88 Table E.1: Qe, NMPS, NLPS, SWITCH.
const JArithmeticDecoder::TQe JArithmeticDecoder::kQe[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

void JArithmeticDecoder::Start()
{
    const int32_t b = in_->ReadByte();
    if (b == TByteArrayStream::EndValue) {
        if (++fed_ > MaxBytesPastEnd)
            throw TJBIG2Overrun{};
        // 0xFF complements to 0, so a missing first byte acts as fed 1-bits, and byteIn then takes
        // its after-0xFF branch.
        b_ = 0xFF;
    } else {
        b_ = b;
    }
    c_ = uint32_t(b_ ^ 0xFF) << 16;
    byteIn();
    c_ <<= 7;
    ct_ -= 7;
    a_ = 0x8000;
}

int JArithmeticDecoder::decodeIntBit(JArithmeticDecoderStats& stats)
{
    const int d = decodeBit(stats.Data() + prev_);
    // The history starts at 1 and grows until it has 9 bits; from then on the top bit stays set
    // and the low 8 hold the latest bits. For example, 300 followed by a 1 gives 345. Indexes
    // reach 511, so stats needs 512 contexts.
    prev_ = prev_ < 256 ? ((prev_ << 1) | uint32_t(d)) : ((((prev_ << 1) | uint32_t(d)) & 511) | 256);
    return d;
}

bool JArithmeticDecoder::DecodeInt(int64_t& value, JArithmeticDecoderStats& stats)
{
    prev_ = 1;
    const int s = decodeIntBit(stats);
    int bits;
    int64_t offset;
    // Each further 1 in the prefix selects a wider range that begins where the previous one ended.
    // Sign 0, prefix 10 and bits 0101 give 5 + 4 = 9.
    if (!decodeIntBit(stats)) {
        bits = 2;
        offset = 0;
    } else if (!decodeIntBit(stats)) {
        bits = 4;
        offset = 4;
    } else if (!decodeIntBit(stats)) {
        bits = 6;
        offset = 20;
    } else if (!decodeIntBit(stats)) {
        bits = 8;
        offset = 84;
    } else if (!decodeIntBit(stats)) {
        bits = 12;
        offset = 340;
    } else {
        bits = 32;
        offset = 4436;
    }
    // 64 bits, because a 32-bit field plus 4436 can exceed 32 bits.
    int64_t v = 0;
    for (int i = 0; i < bits; ++i)
        v = (v << 1) | decodeIntBit(stats);
    v += offset;
    // Minus zero is the out-of-band mark.
    if (s && v == 0) {
        value = 0;
        return false;
    }
    value = s ? -v : v;
    return true;
}

uint32_t JArithmeticDecoder::DecodeIAID(uint32_t codeLen, JArithmeticDecoderStats& stats)
{
    // The leading 1 keeps prefixes of different lengths on separate contexts and is subtracted at
    // the end: bits 101 take prev through 3, 6 and 13, and 13 - 8 = 5. stats needs 2^codeLen
    // contexts.
    uint64_t prev = 1;
    for (uint32_t i = 0; i < codeLen; ++i)
        prev = (prev << 1) | uint64_t(decodeBit(stats.Data() + prev));
    return uint32_t(prev - (uint64_t(1) << codeLen));
}

} // namespace tessivo::imaging

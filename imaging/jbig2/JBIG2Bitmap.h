#pragma once
// The pieces of a JBIG2 stream that every coding procedure shares: the byte
// reader over the stream's data, the segment base, the 1-bit bitmap with its
// combination operators, and the two ways a decoding ends early.

#include "pdf/reader/parser/PdfTypes.h"

#include <QString>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo::imaging {

// Reads the bytes of a TBigByteArray from a position. Past the end (or past
// the limit a segment sets) it answers EndValue instead of a byte.
class TByteArrayStream {
public:
    static constexpr int32_t EndValue = 0x7FFFFFFF;

    explicit TByteArrayStream(const pdf::TBigByteArray& array, int32_t start = 0)
        : array_(array), data_(reinterpret_cast<const uint8_t*>(array.constData())),
          length_(int32_t(std::min<qsizetype>(array.size(), INT32_MAX))), pos_(start), limit_(length_)
    {
    }

    void Reset() { pos_ = 0; }
    // True when the new position lies within 0..length.
    bool Skip(int64_t count)
    {
        const int64_t to = int64_t(pos_) + count;
        if (to < 0 || to > length_) {
            pos_ = length_;
            return false;
        }
        pos_ = int32_t(to);
        return true;
    }
    int32_t ReadByte() { return pos_ < limit_ ? data_[pos_++] : EndValue; }
    // The byte ahead of the position by offset, without moving.
    int32_t PeekByte(int32_t offset = 0) const
    {
        const int64_t at = int64_t(pos_) + offset;
        return at >= 0 && at < limit_ ? data_[at] : EndValue;
    }
    // Big-endian fields; false at the end (the value is then 0).
    bool ReadUByte(uint32_t& v) { return readN(1, v); }
    bool ReadUWord(uint32_t& v) { return readN(2, v); }
    bool ReadULong(uint32_t& v) { return readN(4, v); }
    bool ReadLong(int32_t& v)
    {
        uint32_t u = 0;
        const bool ok = readN(4, u);
        v = int32_t(u);
        return ok;
    }
    bool ReadSByte(int32_t& v)
    {
        uint32_t u = 0;
        const bool ok = readN(1, u);
        v = int32_t(int8_t(uint8_t(u)));
        return ok;
    }

    int32_t Position() const { return pos_; }
    void SetPosition(int64_t p) { pos_ = int32_t(std::clamp<int64_t>(p, 0, length_)); }
    int32_t Length() const { return length_; }
    // Reads stop at limit (a segment's end); the limit never passes the length.
    void SetLimit(int64_t limit) { limit_ = int32_t(std::clamp<int64_t>(limit, 0, length_)); }
    int32_t Limit() const { return limit_; }
    const uint8_t* Data() const { return data_; }

private:
    bool readN(int n, uint32_t& v)
    {
        v = 0;
        if (int64_t(pos_) + n > limit_) {
            pos_ = limit_;
            return false;
        }
        for (int i = 0; i < n; ++i)
            v = (v << 8) | data_[pos_++];
        return true;
    }

    pdf::TBigByteArray array_; // shared, so the bytes stay while the reader lives
    const uint8_t* data_;
    int32_t length_;
    int32_t pos_;
    int32_t limit_;
};

// A limit or an impossible size: the decoding ends. Refused is set when it was
// the page itself that could not be made.
struct TJBIG2Abort {
    QString Reason;
    bool Refused = false;
};

// A coding procedure read more than its allowance past its segment's data
// (T.88 feeds 1-bits at the end, so a declared count of billions would
// otherwise loop for ever), or met a code that no table holds.
struct TJBIG2Overrun {};

// Bytes a decoder may read past its segment's data before it fails.
inline constexpr int32_t MaxBytesPastSegmentEnd = 16;

class JBIG2Segment {
public:
    enum TType { Bitmap = 0, SymbolDict = 1, PatternDict = 2, CodeTable = 3 };
    explicit JBIG2Segment(uint32_t number) : number_(number) {}
    virtual ~JBIG2Segment() = default;
    virtual TType Type() const = 0;
    uint32_t Number() const { return number_; }
    void SetNumber(uint32_t n) { number_ = n; }

private:
    uint32_t number_;
};

enum TJBIG2CombOp { combOr = 0, combAnd = 1, combXor = 2, combXnor = 3, combReplace = 4 };

// Rows top to bottom, (width + 7) / 8 bytes each, the first pixel of a byte in
// its most significant bit, 1 = black, and one trailing zero byte. Bits past
// the width in a row's last byte are kept 0 by every operation here except
// combining with REPLACE/XNOR into them, which never happens: combining is
// clipped to the width.
class JBIG2Bitmap : public JBIG2Segment {
public:
    // Sizes are checked by the caller (TJBIG2Stream::MakeBitmap).
    JBIG2Bitmap(uint32_t number, int32_t width, int32_t height);
    TType Type() const override { return Bitmap; }

    int32_t Width() const { return w_; }
    int32_t Height() const { return h_; }
    int32_t LineSize() const { return line_; }
    uint8_t* Row(int32_t y) { return data_.data() + size_t(y) * size_t(line_); }
    const uint8_t* Row(int32_t y) const { return data_.data() + size_t(y) * size_t(line_); }
    uint8_t* Bytes() { return data_.data(); }
    const uint8_t* Bytes() const { return data_.data(); }
    int64_t ByteSize() const { return int64_t(h_) * line_; }

    int GetPixel(int64_t x, int64_t y) const
    {
        if (x < 0 || x >= w_ || y < 0 || y >= h_)
            return 0;
        return (data_[size_t(y) * size_t(line_) + size_t(x >> 3)] >> (7 - (x & 7))) & 1;
    }
    // Bounds-checked: a write outside the bitmap does nothing.
    void SetPixel(int64_t x, int64_t y)
    {
        if (x >= 0 && x < w_ && y >= 0 && y < h_)
            data_[size_t(y) * size_t(line_) + size_t(x >> 3)] |= uint8_t(0x80u >> (x & 7));
    }
    void ClearPixel(int64_t x, int64_t y)
    {
        if (x >= 0 && x < w_ && y >= 0 && y < h_)
            data_[size_t(y) * size_t(line_) + size_t(x >> 3)] &= uint8_t(~(0x80u >> (x & 7)));
    }
    void ClearToZero();
    void ClearToOne();
    void Fill(int pixel) { pixel ? ClearToOne() : ClearToZero(); }
    // Adds rows down to newHeight filled with pixel; nothing when not larger.
    void Expand(int32_t newHeight, int pixel);
    void DuplicateRow(int32_t to, int32_t from);
    // Draws other with its top-left corner at (x, y), clipped to this bitmap.
    void Combine(const JBIG2Bitmap& other, int64_t x, int64_t y, int op);
    // Pixels x..x+w-1 of rows y..y+h-1 into out (already sized w x h); 0
    // outside this bitmap.
    void SliceInto(JBIG2Bitmap& out, int64_t x, int64_t y) const;

private:
    void clearPadding();

    int32_t w_, h_, line_;
    std::vector<uint8_t> data_;
};

} // namespace tessivo::imaging

#pragma once
// Huffman coding of ITU-T T.88 Annex B: table lines with prefix codes
// assigned by B.3, the fifteen standard tables, user tables of code-table
// segments, and the bit reader that decodes with them.

#include "imaging/jbig2/JBIG2Bitmap.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tessivo::imaging {

// A line: values val .. val + 2^rangeLen - 1 under the prefix code. Range
// lengths below 0 mark the special lines.
struct JBIG2HuffmanTableLine {
    int64_t val = 0;
    int32_t prefixLen = 0;
    int32_t rangeLen = 0;
    uint32_t prefix = 0;
};

inline constexpr int32_t jbig2HuffmanLOW = -3; // value minus a 32-bit number
inline constexpr int32_t jbig2HuffmanOOB = -2; // out-of-band
inline constexpr int32_t jbig2HuffmanEOT = -1; // end of table

// Longest prefix code a table may hold.
inline constexpr int32_t MaxHuffmanPrefixLength = 32;

// Assigns prefix codes to the lines in order (T.88 B.3); lines of length 0
// get none. False when a code would be longer than MaxHuffmanPrefixLength.
bool BuildHuffmanPrefixCodes(std::vector<JBIG2HuffmanTableLine>& lines);

// Lines with codes assigned, and an index by code length for decoding:
// within a length the codes of B.3 are consecutive.
class JBIG2HuffmanTable {
public:
    JBIG2HuffmanTable() = default;
    // False when the prefixes cannot be assigned.
    bool Build(std::vector<JBIG2HuffmanTableLine> lines);
    const std::vector<JBIG2HuffmanTableLine>& Lines() const { return lines_; }
    int32_t MaxPrefixLength() const { return maxLen_; }
    // The line whose code of length len is code, or nullptr.
    const JBIG2HuffmanTableLine* Find(int32_t len, uint32_t code) const
    {
        const TLength& l = byLength_[size_t(len)];
        if (code < l.first || code - l.first >= l.count)
            return nullptr;
        return &lines_[order_[l.offset + (code - l.first)]];
    }

private:
    struct TLength {
        uint32_t first = 0, count = 0, offset = 0;
    };
    std::vector<JBIG2HuffmanTableLine> lines_;
    std::vector<uint32_t> order_;
    std::array<TLength, MaxHuffmanPrefixLength + 1> byLength_{};
    int32_t maxLen_ = 0;
};

// T.88 Tables B.1 to B.15 (index 1 to 15).
const JBIG2HuffmanTable& StandardHuffmanTable(int index);

// A user table of a code-table segment (T.88 B.2).
class JBIG2CodeTable : public JBIG2Segment {
public:
    JBIG2CodeTable(uint32_t number, JBIG2HuffmanTable table) : JBIG2Segment(number), table_(std::move(table)) {}
    TType Type() const override { return CodeTable; }
    const JBIG2HuffmanTable& Table() const { return table_; }

private:
    JBIG2HuffmanTable table_;
};

class JBIG2HuffmanDecoder {
public:
    enum TResult { Value, OutOfBand };

    void SetStream(TByteArrayStream* reader) { in_ = reader; }
    // Drops the unread bits of the current byte.
    void Reset() { bits_ = 0; }
    void ResetOverrun() { fed_ = 0; }

    // Value or out-of-band; an invalid code fails the segment (TJBIG2Overrun).
    TResult Decode(int64_t& value, const JBIG2HuffmanTable& table);
    // Like Decode, out-of-band and end of table giving false.
    bool DecodeInt(int64_t& value, const JBIG2HuffmanTable& table) { return Decode(value, table) == Value; }
    uint32_t ReadBits(int n);
    int ReadBit();

private:
    TByteArrayStream* in_ = nullptr;
    uint32_t buf_ = 0;
    int bits_ = 0;
    int32_t fed_ = 0;
};

} // namespace tessivo::imaging

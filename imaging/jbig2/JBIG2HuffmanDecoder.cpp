/*
 * Turns lists of code lengths into prefix codes and reads values coded with them.
 * BuildHuffmanPrefixCodes numbers the lines, JBIG2HuffmanTable::Build adds an index by code
 * length, and the decoder takes one bit at a time and asks Find for a line after each. The order
 * of the lines matters throughout, since lines of equal length get their codes in that order. The
 * bit buffer carries over from one call to the next, so prefix and value bits follow each other
 * without alignment.
 */
#include "imaging/jbig2/JBIG2HuffmanDecoder.h"

#include <iterator>

namespace tessivo::imaging {

// The first code of a length is the first code of the length before plus the number of codes
// there, doubled. Lengths 1, 2, 3, 0, 3 give 0, 10, 110, none and 111: length 2 starts at (0 + 1)
// * 2 = 2, length 3 at (2 + 1) * 2 = 6.
bool BuildHuffmanPrefixCodes(std::vector<JBIG2HuffmanTableLine>& lines)
{
    int32_t lenMax = 0;
    for (const auto& l : lines) {
        if (l.prefixLen < 0 || l.prefixLen > MaxHuffmanPrefixLength)
            return false;
        lenMax = std::max(lenMax, l.prefixLen);
    }
    std::array<uint64_t, MaxHuffmanPrefixLength + 1> lenCount{};
    for (const auto& l : lines)
        ++lenCount[size_t(l.prefixLen)];
    // Lines without a code were counted too; left in, they would push the first code of length 1
    // above 0.
    lenCount[0] = 0;
    uint64_t firstCode = 0;
    for (int32_t len = 1; len <= lenMax; ++len) {
        firstCode = (firstCode + lenCount[size_t(len - 1)]) << 1;
        uint64_t code = firstCode;
        for (auto& l : lines)
            if (l.prefixLen == len) {
                // Three lines of length 1 would get 0, 1 and 2, and 2 >> 1 is not 0. The 64-bit
                // code keeps this test valid at length 32.
                if (code >> len) // more codes of this length than it has
                    return false;
                l.prefix = uint32_t(code++);
            }
    }
    return true;
}

bool JBIG2HuffmanTable::Build(std::vector<JBIG2HuffmanTableLine> lines)
{
    // Codes are assigned in the local copy first, so a failure leaves the table as it was.
    if (!BuildHuffmanPrefixCodes(lines))
        return false;
    lines_ = std::move(lines);
    order_.clear();
    byLength_ = {};
    maxLen_ = 0;
    for (int32_t len = 1; len <= MaxHuffmanPrefixLength; ++len) {
        TLength& l = byLength_[size_t(len)];
        // order_ lists line numbers by code length, then by place in the table, which is also the
        // order of the codes. For kB1 it is 0, 1, 2, 4, and length 3 has offset 2, first 6 and
        // count 2; Find(3, 7) therefore takes order_[3], the line starting at 65808.
        l.offset = uint32_t(order_.size());
        bool first = true;
        for (size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i].prefixLen == len) {
                if (first) {
                    l.first = lines_[i].prefix;
                    first = false;
                }
                order_.push_back(uint32_t(i));
                ++l.count;
                maxLen_ = len;
            }
    }
    return true;
}

namespace {

struct TStdLine {
    int32_t val, prefixLen, rangeLen;
};

constexpr int32_t LOW = jbig2HuffmanLOW;
constexpr int32_t OOB = jbig2HuffmanOOB;

// The lines of T.88 Annex B in the standard's order; the lower-range line
// holds the top of its range.
constexpr TStdLine kB1[] = {{0, 1, 4}, {16, 2, 8}, {272, 3, 16}, {-1, 0, LOW}, {65808, 3, 32}};
// The out-of-band line comes last and shares length 6 with the line for 75 and above, so that one
// gets 111110 and out-of-band 111111. Swapping them would swap the codes.
constexpr TStdLine kB2[] = {{0, 1, 0},    {1, 2, 0},     {2, 3, 0},   {3, 4, 3},
                            {11, 5, 6},   {-1, 0, LOW},  {75, 6, 32}, {0, 6, OOB}};
constexpr TStdLine kB3[] = {{-256, 8, 8}, {0, 1, 0},  {1, 2, 0},      {2, 3, 0},   {3, 4, 3},
                            {11, 5, 6},   {-257, 8, LOW}, {75, 7, 32}, {0, 6, OOB}};
constexpr TStdLine kB4[] = {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 3}, {12, 5, 6}, {-1, 0, LOW}, {76, 5, 32}};
constexpr TStdLine kB5[] = {{-255, 7, 8}, {1, 1, 0},  {2, 2, 0},      {3, 3, 0},
                            {4, 4, 3},    {12, 5, 6}, {-256, 7, LOW}, {76, 6, 32}};
constexpr TStdLine kB6[] = {{-2048, 5, 10}, {-1024, 4, 9}, {-512, 4, 8},  {-256, 4, 7},     {-128, 5, 6},
                            {-64, 5, 5},    {-32, 4, 5},   {0, 2, 7},     {128, 3, 7},      {256, 3, 8},
                            {512, 4, 9},    {1024, 4, 10}, {-2049, 6, LOW}, {2048, 6, 32}};
constexpr TStdLine kB7[] = {{-1024, 4, 9}, {-512, 3, 8}, {-256, 4, 7},  {-128, 5, 6},     {-64, 5, 5},
                            {-32, 4, 5},   {0, 4, 5},    {32, 5, 5},    {64, 5, 6},       {128, 4, 7},
                            {256, 3, 8},   {512, 3, 9},  {1024, 3, 10}, {-1025, 5, LOW}, {2048, 5, 32}};
constexpr TStdLine kB8[] = {{-15, 8, 3}, {-7, 9, 1},  {-5, 8, 1},   {-3, 9, 0},    {-2, 7, 0},   {-1, 4, 0},
                            {0, 2, 1},   {2, 5, 0},   {3, 6, 0},    {4, 3, 4},     {20, 6, 1},   {22, 4, 4},
                            {38, 4, 5},  {70, 5, 6},  {134, 5, 7},  {262, 6, 7},   {390, 7, 8},  {646, 6, 10},
                            {-16, 9, LOW}, {1670, 9, 32}, {0, 2, OOB}};
constexpr TStdLine kB9[] = {{-31, 8, 4},  {-15, 9, 2},  {-11, 8, 2},   {-7, 9, 1},    {-5, 7, 1},   {-3, 4, 1},
                            {-1, 3, 1},   {1, 3, 1},    {3, 5, 1},     {5, 6, 1},     {7, 3, 5},    {39, 6, 2},
                            {43, 4, 5},   {75, 4, 6},   {139, 5, 7},   {267, 5, 8},   {523, 6, 8},  {779, 7, 9},
                            {1291, 6, 11}, {-32, 9, LOW}, {3339, 9, 32}, {0, 2, OOB}};
constexpr TStdLine kB10[] = {{-21, 7, 4},  {-5, 8, 0},   {-4, 7, 0},    {-3, 5, 0},    {-2, 2, 2},   {2, 5, 0},
                             {3, 6, 0},    {4, 7, 0},    {5, 8, 0},     {6, 2, 6},     {70, 5, 5},   {102, 6, 5},
                             {134, 6, 6},  {198, 6, 7},  {326, 6, 8},   {582, 6, 9},   {1094, 6, 10}, {2118, 7, 11},
                             {-22, 8, LOW}, {4166, 8, 32}, {0, 2, OOB}};
constexpr TStdLine kB11[] = {{1, 1, 0},  {2, 2, 1},  {4, 4, 0},  {5, 4, 1},  {7, 5, 1},     {9, 5, 2},   {13, 6, 2},
                             {17, 7, 2}, {21, 7, 3}, {29, 7, 4}, {45, 7, 5}, {77, 7, 6},    {0, 0, LOW}, {141, 7, 32}};
constexpr TStdLine kB12[] = {{1, 1, 0},  {2, 2, 0},  {3, 3, 1},  {5, 5, 0},  {6, 5, 1},     {8, 6, 1},   {10, 7, 0},
                             {11, 7, 1}, {13, 7, 2}, {17, 7, 3}, {25, 7, 4}, {41, 8, 5},    {0, 0, LOW}, {73, 8, 32}};
constexpr TStdLine kB13[] = {{1, 1, 0},  {2, 3, 0},  {3, 4, 0},  {4, 5, 0},  {5, 4, 1},     {7, 3, 3},   {15, 6, 1},
                             {17, 6, 2}, {21, 6, 3}, {29, 6, 4}, {45, 6, 5}, {77, 7, 6},    {0, 0, LOW}, {141, 7, 32}};
constexpr TStdLine kB14[] = {{-2, 3, 0}, {-1, 3, 0}, {0, 1, 0}, {1, 3, 0}, {2, 3, 0}, {-3, 0, LOW}, {3, 0, 32}};
constexpr TStdLine kB15[] = {{-24, 7, 4}, {-8, 6, 2}, {-4, 5, 1}, {-2, 4, 0},     {-1, 3, 0},  {0, 1, 0}, {1, 3, 0},
                             {2, 4, 0},   {3, 5, 1},  {5, 6, 2},  {9, 7, 4},      {-25, 7, LOW}, {25, 7, 32}};

template <size_t N>
JBIG2HuffmanTable build(const TStdLine (&src)[N])
{
    std::vector<JBIG2HuffmanTableLine> lines;
    for (const TStdLine& s : src)
        lines.push_back({s.val, s.prefixLen, s.rangeLen, 0});
    JBIG2HuffmanTable t;
    t.Build(std::move(lines));
    return t;
}

struct TStandardTables {
    JBIG2HuffmanTable t[16];
    TStandardTables()
    {
        t[1] = build(kB1);
        t[2] = build(kB2);
        t[3] = build(kB3);
        t[4] = build(kB4);
        t[5] = build(kB5);
        t[6] = build(kB6);
        t[7] = build(kB7);
        t[8] = build(kB8);
        t[9] = build(kB9);
        t[10] = build(kB10);
        t[11] = build(kB11);
        t[12] = build(kB12);
        t[13] = build(kB13);
        t[14] = build(kB14);
        t[15] = build(kB15);
    }
};

} // namespace

const JBIG2HuffmanTable& StandardHuffmanTable(int index)
{
    // Built once, on the first call; the references handed out stay valid until the program ends.
    static const TStandardTables tables;
    // Slot 0 holds an empty table, so an index outside 1 to 15 gets Table B.1 instead.
    return tables.t[index >= 1 && index <= 15 ? index : 1];
}

int JBIG2HuffmanDecoder::ReadBit()
{
    if (bits_ == 0) {
        int32_t b = in_->ReadByte();
        if (b == TByteArrayStream::EndValue) {
            // Past the end zero bytes are supplied, up to MaxBytesPastSegmentEnd of them, and the
            // next one throws. Reset does not clear this count, only ResetOverrun does, so
            // realigning to a byte gives no new allowance.
            if (++fed_ > MaxBytesPastSegmentEnd)
                throw TJBIG2Overrun{};
            b = 0;
        }
        buf_ = uint32_t(b);
        bits_ = 8;
    }
    --bits_;
    return int((buf_ >> bits_) & 1);
}

uint32_t JBIG2HuffmanDecoder::ReadBits(int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 1) | uint32_t(ReadBit());
    return v;
}

// With Table B.1 the bits 10 00000101 give 21: code 1 has no line at length 1, code 10 finds the
// line for 16 at length 2, and its eight range bits add 5.
JBIG2HuffmanDecoder::TResult JBIG2HuffmanDecoder::Decode(int64_t& value, const JBIG2HuffmanTable& table)
{
    uint32_t code = 0;
    for (int32_t len = 1; len <= table.MaxPrefixLength(); ++len) {
        code = (code << 1) | uint32_t(ReadBit());
        const JBIG2HuffmanTableLine* l = table.Find(len, code);
        if (!l)
            continue;
        if (l->rangeLen == jbig2HuffmanOOB) {
            value = 0;
            return OutOfBand;
        }
        if (l->rangeLen == jbig2HuffmanEOT)
            break;
        if (l->rangeLen == jbig2HuffmanLOW) {
            // The offset counts downwards from the top of the range: with -257 as top, an offset
            // of 5 gives -262.
            value = l->val - int64_t(ReadBits(32));
        } else {
            const int32_t n = std::min(l->rangeLen, 32);
            value = l->val + int64_t(n > 0 ? ReadBits(n) : 0);
        }
        return Value;
    }
    // No line matched up to the longest code. A table without any codes gets here before reading a
    // bit.
    throw TJBIG2Overrun{};
}

} // namespace tessivo::imaging

// The fax decoder on hand-made bit strings: the edge cases of its rules, the
// damage report, the pixel budget and the bounds of /Columns.

#include "pdf/reader/ccitt/CCITTFaxDecode.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

using namespace tessivo::pdf;

namespace {

// Bits written as '0' and '1' (spaces ignored), zero-padded to whole bytes.
QByteArray bits(const std::string& text)
{
    QByteArray out;
    int n = 0;
    uint8_t cur = 0;
    for (char c : text) {
        if (c != '0' && c != '1')
            continue;
        cur = uint8_t((cur << 1) | (c == '1'));
        if (++n == 8) {
            out.append(char(cur));
            n = 0;
            cur = 0;
        }
    }
    if (n)
        out.append(char(cur << (8 - n)));
    return out;
}

struct Params {
    int32_t K = 0;
    bool EndOfLine = false;
    bool BlackIs1 = false;
    bool EndOfBlock = true;
    int32_t Rows = 0;
    int32_t Columns = 1728;
    bool EncodedByteAlign = false;
};

QByteArray decode(const QByteArray& in, const Params& p, TCCITTDecodeReport* report = nullptr,
                  int64_t budget = DefaultCCITTPixelBudget)
{
    QByteArray d = in;
    TCCITTDecodeReport r;
    EXPECT_TRUE(CCITTFaxDecodeData(d, p.K, p.EndOfLine, p.BlackIs1, p.EndOfBlock, p.Rows, p.Columns,
                                   p.EncodedByteAlign, &r, budget));
    if (report)
        *report = r;
    return d;
}

struct EdgeCase {
    const char* name;
    std::string input;
    Params params;
    const char* expectedHex;
    int32_t rows;
    int32_t damaged;
};

// White runs: 8 = 10011, 10 = 00111, 4 = 1011, 2 = 0111; black 4 = 011,
// 2 = 11. Modes: V0 1, H 001, VR1 011, VL1 010, pass 0001. EOL 000000000001.
const EdgeCase kEdgeCases[] = {
    {"K0 white line of 8, then EOL", "10011 000000000001", {.K = 0, .Columns = 8}, "FF", 1, 0},
    {"the same with BlackIs1", "10011 000000000001", {.K = 0, .BlackIs1 = true, .Columns = 8}, "00", 1, 0},
    {"K<0 first line V0 only", "1", {.K = -1, .Columns = 16}, "FFFF", 1, 0},
    {"EndOfBlock false, Rows 2 stops", "111 1", {.K = -1, .EndOfBlock = false, .Rows = 2, .Columns = 8}, "FFFF", 2, 0},
    {"EndOfBlock true reads every line", "111 1", {.K = -1, .Columns = 8}, "FFFFFFFF", 4, 0},
    {"Columns 10: padding bits 0", "00111", {.K = 0, .Columns = 10}, "FFC0", 1, 0},
    {"Columns 10 with BlackIs1: padding 1", "00111", {.K = 0, .BlackIs1 = true, .Columns = 10}, "003F", 1, 0},
    // White 2, black 4, white 2; then a 2-D line V0 V0 V0 copies it.
    {"K>0 tag bits, 1-D then 2-D", "1 0111 011 0111 000000000001 0 1 1 1", {.K = 2, .Columns = 8}, "C3C3", 2, 0},
    // H(white 4, black 2), then V0 to the end of the all-white reference.
    {"2-D horizontal mode", "001 1011 11 1", {.K = -1, .Columns = 8}, "F3", 1, 0},
    // Pass to b2 of the reference line (white 2 black 2 white 4), then V0.
    {"2-D pass mode", "1 0111 11 1011 0 0001 1", {.K = 1, .Columns = 8}, "CFFF", 2, 0},
    // End of block: EOL EOL after the first line; what follows is not read.
    {"EOFB ends the data", "1 000000000001 000000000001 1", {.K = -1, .Columns = 8}, "FF", 1, 0},
    // RTC of T.4 two-dimensional coding: EOL+1 six times.
    {"RTC with tag bits", "1 10011 0000000000011 0000000000011 0000000000011 1 1",
     {.K = 4, .Columns = 8}, "FF", 1, 0},
    // Fill zeros before an EOL (byte-aligned EOL), then a second line.
    {"fill before EOL", "00111 0000000 000000000001 0111 011 0111 11", {.K = 0, .Columns = 10}, "FFC0C300", 2, 0},
    // EncodedByteAlign: every line starts on a byte boundary.
    {"byte-aligned lines", "10011 000 0111 011 0111",
     {.K = 0, .Columns = 8, .EncodedByteAlign = true}, "FFC3", 2, 0},
    // EncodedByteAlign with EOL codes: the EOL's own fill makes it end on a
    // byte boundary and may start inside the byte the line ended in.
    {"byte-aligned EOL right after the line", "1011 000000000001 1011",
     {.K = 0, .EndOfLine = true, .Columns = 4, .EncodedByteAlign = true}, "F0F0", 2, 0},
    // A run longer than the line is cut, and the row counts as damaged.
    {"run past Columns is cut", "00111", {.K = 0, .Columns = 8}, "FF", 1, 1},
    // Data ending inside a line (the padding bits read as one-pixel runs of
    // unknown codes): completed with the colour reached, and damaged.
    {"data ends mid-line", "1011", {.K = 0, .Columns = 16}, "F500", 1, 1},
    // /Rows more than the data holds counts the missing rows.
    {"data ends before Rows rows", "1", {.K = -1, .Rows = 3, .Columns = 8}, "FF", 1, 2},
    // Make-up code plus terminating code: white 64 + 0, black 64 + 0.
    {"make-up codes", "11011 00110101 0000001111 0000110111", {.K = 0, .Columns = 128}, "FFFFFFFFFFFFFFFF0000000000000000",
     1, 0},
};

class CCITTEdgeCases : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(CCITTEdgeCases, DecodeAsTheRulesSay)
{
    const EdgeCase& c = GetParam();
    TCCITTDecodeReport r;
    const QByteArray out = decode(bits(c.input), c.params, &r);
    EXPECT_EQ(out.toHex().toUpper(), QByteArray(c.expectedHex)) << c.name;
    EXPECT_EQ(r.Rows, c.rows) << c.name;
    EXPECT_EQ(r.DamagedRows, c.damaged) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, CCITTEdgeCases, ::testing::ValuesIn(kEdgeCases), [](const auto& info) {
    std::string n;
    for (char ch : std::string(info.param.name))
        n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

// An invalid two-dimensional code in the middle of a line: the line keeps
// the colour reached so far; with EndOfLine the decoder skips to the next
// EOL, without it the bits after the bad code are read as lines.
TEST(CCITTDamage, InvalidTwoDimensionalCodeAndResynchronisation)
{
    // EOL; line 1: H(white 4, black 4), then 0000001 (no mode); junk 1111;
    // EOL; line 2: V0 VR1 V0 (changes at 4 and 9).
    const QByteArray data = bits("000000000001 001 1011 011 0000001 1111 000000000001 1 011 1");
    TCCITTDecodeReport r;
    const QByteArray synced = decode(data, {.K = -1, .EndOfLine = true, .Columns = 16}, &r);
    EXPECT_EQ(synced.toHex().toUpper(), QByteArray("F0FFF07F"));
    EXPECT_EQ(r.Rows, 2);
    EXPECT_EQ(r.DamagedRows, 1);
    EXPECT_EQ(r.UnknownCodes, 1);
    EXPECT_EQ(r.ForcedWidth, 1);
    EXPECT_EQ(r.Resynchronised, 1);

    // Reference all white: VL1 puts a1 at Columns - 1, then the colour is
    // black and the invalid code completes the line black.
    const QByteArray blackSoFar = bits("010 0000001");
    const QByteArray out = decode(blackSoFar, {.K = -1, .Columns = 16}, &r);
    EXPECT_EQ(out.toHex().toUpper(), QByteArray("FFFE"));
    EXPECT_EQ(r.DamagedRows, 1);

    // Without EndOfLine nothing tells where the next line starts: decoding
    // ends with the damaged line.
    const QByteArray ended = decode(data, {.K = -1, .EndOfLine = false, .Columns = 16}, &r);
    EXPECT_EQ(ended.toHex().toUpper(), QByteArray("F0FF"));
    EXPECT_EQ(r.Resynchronised, 0);
    EXPECT_EQ(r.Rows, 1);
    EXPECT_EQ(r.DamagedRows, 1);
}

TEST(CCITTDamage, UnknownRunCodeInOneDimensionalLine)
{
    // White code 000000000000 does not exist: one bit is a run of 1. With
    // EndOfLine the next line starts after the EOL.
    const QByteArray data = bits("000000000001 0000 0000 1 0000 000000000001 10011");
    TCCITTDecodeReport r;
    const QByteArray out = decode(data, {.K = 0, .EndOfLine = true, .Columns = 8}, &r);
    ASSERT_EQ(r.Rows, 2);
    EXPECT_EQ(out.right(1).toHex().toUpper(), QByteArray("FF"));
    EXPECT_GE(r.UnknownCodes, 1);
    EXPECT_EQ(r.DamagedRows, 1);
}

// The output is sized by what is decoded, capped by the pixel budget: a
// blank two-dimensional row costs one bit of input.
TEST(CCITTBudget, BlankRowsStopAtThePixelBudget)
{
    const QByteArray ones(10 * 1024, char(0xFF)); // 81,920 V0 rows
    TCCITTDecodeReport r;
    QByteArray out = decode(ones, {.K = -1, .Columns = 1000}, &r, 50'000);
    EXPECT_EQ(r.Rows, 50);
    EXPECT_TRUE(r.BudgetCut);
    EXPECT_EQ(r.DamagedRows, 1);
    EXPECT_EQ(out.size(), 50 * 125);

    // The widest line: 2^20 columns; without the cap 10 KB would ask for
    // 10 GiB. The default budget of 2^28 pixels gives 256 rows.
    out = decode(ones, {.K = -1, .Columns = MaxCCITTColumns}, &r);
    EXPECT_EQ(r.Rows, 256);
    EXPECT_TRUE(r.BudgetCut);
    EXPECT_EQ(out.size(), qsizetype(256) * (MaxCCITTColumns / 8));
    EXPECT_EQ(out.count(char(0xFF)), out.size());

    // Exactly at the budget is no cut.
    out = decode(QByteArray(1, char(0xF0)), {.K = -1, .Columns = 1000}, &r, 4000);
    EXPECT_EQ(r.Rows, 4);
    EXPECT_FALSE(r.BudgetCut);
    EXPECT_EQ(r.DamagedRows, 0);
}

TEST(CCITTColumns, OutsideOneToTwoToTheTwentiethIsRefused)
{
    for (int32_t cols : {0, -1, -1728, MaxCCITTColumns + 1, INT32_MAX}) {
        QByteArray d = bits("1");
        TCCITTDecodeReport r;
        EXPECT_FALSE(CCITTFaxDecodeData(d, -1, false, false, true, 0, cols, false, &r)) << cols;
        EXPECT_TRUE(r.Refused) << cols;
        EXPECT_TRUE(d.isEmpty()) << cols;
    }
    TCCITTDecodeReport r;
    EXPECT_EQ(decode(bits("1"), {.K = -1, .Columns = 1}, &r).toHex(), QByteArray("80"));
    EXPECT_FALSE(r.Refused);
}

// Changing elements past 32767 keep their place: a black run from 40000 to
// 40010 on a line of 50000, and a second line coded against it.
TEST(CCITTColumns, PositionsPast32767)
{
    // White 40000: 15 x 2560 (extended make-up) + 1600 + 0.
    std::string line;
    for (int i = 0; i < 15; ++i)
        line += "000000011111 ";
    line += "010011010 00110101 "; // white 40000
    line += "0000111 ";            // black 12
    // White 9988 to the end: 3 x 2560 + 1728 + 576 + 4.
    line += "000000011111 000000011111 000000011111 010011011 01101000 1011 ";
    // Line 2 (K > 0 tag bits): 0 = two-dimensional: V0 VR1 V0 -> changes at
    // 40000 and 40013.
    const QByteArray data = bits("1 " + line + "0 1 011 1");
    TCCITTDecodeReport r;
    const QByteArray out = decode(data, {.K = 2, .Columns = 50000}, &r);
    ASSERT_EQ(r.Rows, 2);
    EXPECT_EQ(r.DamagedRows, 0);
    const int rowBytes = 6250;
    auto black = [&](int row, int x) { return (uint8_t(out[row * rowBytes + x / 8]) & (0x80 >> (x % 8))) == 0; };
    for (int row = 0; row < 2; ++row) {
        EXPECT_FALSE(black(row, 39999));
        EXPECT_TRUE(black(row, 40000));
        EXPECT_TRUE(black(row, 40011));
        EXPECT_EQ(black(row, 40012), row == 1);
        EXPECT_FALSE(black(row, 40013));
        EXPECT_FALSE(black(row, 49999));
    }
}

TEST(CCITTDamage, EmptyAndZeroDataGiveNoRows)
{
    TCCITTDecodeReport r;
    EXPECT_TRUE(decode(QByteArray(), {.K = -1, .Columns = 8}, &r).isEmpty());
    EXPECT_EQ(r.Rows, 0);
    EXPECT_EQ(r.DamagedRows, 0);
    EXPECT_TRUE(decode(QByteArray(100, '\0'), {.K = 0, .Columns = 8}, &r).isEmpty());
    EXPECT_EQ(r.Rows, 0);
    decode(QByteArray(), {.K = -1, .Rows = 5, .Columns = 8}, &r);
    EXPECT_EQ(r.MissingRows, 5);
    EXPECT_EQ(r.DamagedRows, 5);
}

} // namespace

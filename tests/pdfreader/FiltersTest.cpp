/*
 * Checks the stream filters one by one and then as a chain. Each decoder replaces the bytes it is
 * given with its output and reports a status, so the tests copy the input first and compare both
 * the bytes and the status afterwards. Damaged input is expected to leave the prefix that could be
 * decoded, and output past a limit to be refused as too large. The chain tests pass filter names
 * and parameters as PDF text and check that they are paired by position.
 */
#include "InfoPathRun.h"
#include "PdfFixtures.h"
#include "TestSupport.h"

#include "pdf/reader/parser/PdfFilters.h"
#include "pdf/reader/parser/PdfStreamData.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>

using namespace tessivo::pdf;
using tessivo::test::LzwEncode;
using tessivo::test::zlibCompress;

namespace {

// Builds data from numbers because a QByteArray made from a plain string literal ends at the first
// zero byte, and many inputs here contain zeros.
QByteArray bytes(std::initializer_list<int> v)
{
    QByteArray out;
    for (int b : v)
        out.append(char(b));
    return out;
}

TEST(Filters, ASCIIHex)
{
    // An odd last digit is padded with 0, so "ABC" gives AB C0. "414" does the same without the
    // closing '>' and gives 41 40, which is "A@".
    struct Case {
        QByteArray in, out;
    } cases[] = {{"48656C6C6F>", "Hello"}, {"4\r\nA>", "\x4a"}, {"ABC>", bytes({0xAB, 0xC0})},
                 {"4 1\t4 2 0c>", "AB\x0c"}, {"414", "A@"}, {">", ""}};
    for (auto& c : cases) {
        QByteArray d = c.in;
        EXPECT_EQ(ASCIIHexDecodeData(d), TFilterStatus::Ok) << c.in.constData();
        EXPECT_EQ(d, c.out) << c.in.constData();
    }
    QByteArray bad = "41zz>";
    EXPECT_EQ(ASCIIHexDecodeData(bad), TFilterStatus::Damaged);
}

TEST(Filters, ASCII85)
{
    // Five characters carry four bytes, and a short last group of n characters carries n - 1:
    // "9jqo" gives the three bytes "Man". The single character z stands for four zero bytes.
    struct Case {
        QByteArray in, out;
    } cases[] = {{"87cURDZ~>", "Hello"},          {"z~>", bytes({0, 0, 0, 0})},
                 {"9jqo^~>", "Man "},             {"9jqo~>", "Man"},
                 {"87cU RD\tZ~>", "Hello"},       {"", ""}};
    for (auto& c : cases) {
        QByteArray d = c.in;
        EXPECT_EQ(ASCII85DecodeData(d), TFilterStatus::Ok) << c.in.constData();
        EXPECT_EQ(d, c.out) << c.in.constData();
    }
    QByteArray bad = "87c{URDZ~>"; // a byte outside the alphabet
    EXPECT_EQ(ASCII85DecodeData(bad), TFilterStatus::Damaged);
    // "87c" is a partial group of three characters, hence two bytes.
    EXPECT_EQ(bad, "He"); // what the characters before it spell
    QByteArray overflow = "s8W-\"~>"; // a final group worth more than 32 bits
    EXPECT_EQ(ASCII85DecodeData(overflow), TFilterStatus::Damaged);
}

TEST(Filters, LZWStandardExample)
{
    // Read as nine-bit codes this is 256, 45, 258, 258, 65, 259, 66, 257, where 256 clears the
    // table and 257 ends the data. The first 258 arrives before its entry is complete, so the
    // decoder must build it from the previous string plus that string's first byte.
    QByteArray d = bytes({0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01});
    TFilterStatus st;
    EXPECT_TRUE(LZWDecodeData(d, 1, 1, 1, 8, 1, &st));
    EXPECT_EQ(st, TFilterStatus::Ok);
    EXPECT_EQ(d, bytes({0x2D, 0x2D, 0x2D, 0x2D, 0x2D, 0x41, 0x2D, 0x2D, 0x2D, 0x42}));
}

TEST(Filters, LZWRoundTripsAcrossCodeWidthsAndClearCodes)
{
    QByteArray input;
    // A fixed seed makes the data the same on each run. The first half draws on 4 letters and the
    // second on 26, so the length of the repeated strings changes midway.
    uint32_t x = 12345;
    for (int i = 0; i < 60000; ++i) {
        x = x * 1103515245u + 12345u;
        input.append(char('a' + ((x >> 16) % (i < 30000 ? 4 : 26))));
    }
    // The flag decides whether the code width grows one code early. Encoder and decoder must agree
    // on it, or every code after the first change of width is misread.
    for (int early : {1, 0}) {
        QByteArray d = LzwEncode(input, early);
        TFilterStatus st;
        EXPECT_TRUE(LZWDecodeData(d, 1, 1, early, 8, 1, &st));
        EXPECT_EQ(st, TFilterStatus::Ok);
        EXPECT_EQ(d, input) << "earlyChange " << early;
    }
}

TEST(Filters, LZWWithoutEndCodeKeepsWhatWasDecoded)
{
    QByteArray enc = LzwEncode("ABABABABAB");
    enc.chop(2); // loses the end-of-data code
    TFilterStatus st;
    // The return value and the status are separate signals: a missing end code gives false, yet
    // the status stays Ok because no code was invalid.
    EXPECT_FALSE(LZWDecodeData(enc, 1, 1, 1, 8, 1, &st));
    EXPECT_EQ(st, TFilterStatus::Ok);
    // Two bytes hold more than one nine-bit code, so the last data code can be lost with the end
    // code. Hence the test asks for a prefix of a minimum length and not for the whole text.
    EXPECT_TRUE(QByteArray("ABABABABAB").startsWith(enc));
    EXPECT_GE(enc.size(), 6);

    // A code beyond the next free one is invalid: the prefix, marked damaged.
    QByteArray bad = bytes({0x80, 0x10, 0x7F, 0xF0}); // clear, 'A', then code 511
    LZWDecodeData(bad, 1, 1, 1, 8, 1, &st);
    // After the clear code and 'A' the next free entry is 258, so 511 names nothing.
    EXPECT_EQ(st, TFilterStatus::Damaged);
    EXPECT_EQ(bad, "A");
}

TEST(Filters, FlateAndDamage)
{
    QByteArray plain;
    for (int i = 0; i < 20000; ++i)
        plain.append(char((i * 7919) % 251));
    QByteArray d = zlibCompress(plain);
    EXPECT_EQ(FlateDecodeData(d), TFilterStatus::Ok);
    EXPECT_EQ(d, plain);

    QByteArray truncated = zlibCompress(plain);
    truncated.chop(truncated.size() / 2);
    EXPECT_EQ(FlateDecodeData(truncated), TFilterStatus::Damaged);
    EXPECT_TRUE(plain.startsWith(truncated));

    QByteArray corrupt = zlibCompress(plain);
    for (int i = corrupt.size() / 2; i < corrupt.size(); ++i)
        corrupt[i] = char(0xFF);
    EXPECT_EQ(FlateDecodeData(corrupt), TFilterStatus::Damaged);
    EXPECT_TRUE(plain.startsWith(corrupt));
    EXPECT_EQ(corrupt.size() % 3200, 0); // whole blocks before the error

    // Flushed but never finished (no final block, no checksum): nothing lost.
    z_stream zs{};
    deflateInit(&zs, 9);
    QByteArray flushed(4096, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(plain.data());
    // Feeding just 300 bytes keeps the expected output short, and the sync flush then pushes all
    // of them out up to a byte boundary.
    zs.avail_in = 300;
    zs.next_out = reinterpret_cast<Bytef*>(flushed.data());
    zs.avail_out = 4096;
    ::deflate(&zs, Z_SYNC_FLUSH);
    // avail_out holds the space left over, so the difference is the number of bytes written.
    flushed.resize(4096 - int(zs.avail_out));
    deflateEnd(&zs);
    // Unlike the truncated data above, which breaks off inside a block, this input stops between
    // blocks and counts as Ok.
    EXPECT_EQ(FlateDecodeData(flushed), TFilterStatus::Ok);
    EXPECT_EQ(flushed, plain.left(300));

    // The low four bits of a zlib header's first byte must be 8 for deflate. 't' is 0x74, which
    // gives 4, so not a single byte is decoded.
    QByteArray notZlib = "this is not deflate data";
    EXPECT_EQ(FlateDecodeData(notZlib), TFilterStatus::Damaged);
    EXPECT_TRUE(notZlib.isEmpty());
}

TEST(Filters, DecodedLengthIsCapped)
{
    TPDFLimits limits;
    limits.MaxDecodedLength = 1000;
    QByteArray d = zlibCompress(QByteArray(100000, 'x'));
    EXPECT_EQ(FlateDecodeData(d, 1, 1, 8, 1, limits), TFilterStatus::TooLarge);
    QByteArray rl = QByteArray();
    // A length byte of 129 repeats the next byte 257 - 129 = 128 times, so the 100 pairs would
    // make 12800 bytes against a limit of 1000.
    for (int i = 0; i < 100; ++i)
        rl.append(bytes({129, 'x'}));
    TFilterStatus st;
    RunLengthDecodeData(rl, &st, 1000);
    EXPECT_EQ(st, TFilterStatus::TooLarge);
}

// Run-length stages multiply a short input 128-fold each: the stage that
// would pass the limit is refused before it allocates its output.
TEST(Filters, RunLengthPastTheLimitAllocatesNothingOfItsSize)
{
    TESSIVO_REQUIRE_ALLOCATION_HOOKS();
    TPDFLimits limits;
    limits.MaxDecodedLength = 16 << 20;
    // 129 serves as both length and value, so each stage's output is again valid run-length input:
    // 2 bytes make 128, which are 64 pairs and make 64 * 128 = 8192.
    QByteArray d = bytes({129, 129});
    std::vector<TStreamFilter> chain(4);
    for (TStreamFilter& f : chain)
        f.Name = "RunLengthDecode";
    TFilterStatus st = TFilterStatus::Ok;
    const std::int64_t largest = tessivo::test::largestAllocationDuring([&] { ApplyFilterList(d, chain, 0, &st, limits); });
    EXPECT_EQ(st, TFilterStatus::TooLarge);
    // The stages make 128 bytes, 8 KiB, 512 KiB and then would make 32 MiB:
    // the third's output is the most that may be held.
    EXPECT_LT(largest, 2 << 20);
}

// For predictors from 10 up, each input row starts with a byte naming its PNG filter, which the
// output lacks. Predictor 2 has no such byte.
struct PredictorCase {
    int predictor, columns, bits, colors;
    QByteArray in, out;
};

TEST(Filters, Predictors)
{
    // The row's own filter byte decides, not the predictor number: the case with 10 has a Sub row
    // and a None row. Predictor 2 adds the component to its left, modulo the component's size: the
    // four-bit values 1, 1, 1, F become 1, 2, 3 and 3 + 15 = 18, kept as 2. With three colours
    // each one adds to its own kind, so 0x10 + 1 gives 0x11. Sixteen-bit values carry between
    // bytes: 0x01FF + 0x0002 = 0x0201.
    const PredictorCase cases[] = {
        {12, 3, 8, 1, bytes({2, 1, 2, 3, 2, 1, 1, 1}), bytes({1, 2, 3, 2, 3, 4})},
        {10, 2, 8, 1, bytes({1, 5, 1, 0, 10, 20}), bytes({5, 6, 10, 20})},            // Sub, None
        {13, 2, 8, 1, bytes({0, 10, 20, 3, 2, 2}), bytes({10, 20, 7, 15})},           // Average: 2+(0+10)/2, 2+(7+20)/2
        {14, 2, 8, 1, bytes({0, 10, 20, 4, 1, 1}), bytes({10, 20, 11, 21})},          // Paeth
        {12, 2, 8, 1, bytes({2, 1, 2, 2, 1}), bytes({1, 2, 2, 2})},                   // short last row: zeros
        {2, 2, 8, 1, bytes({1, 2, 3}), bytes({1, 3, 3, 3})},
        {2, 2, 8, 3, bytes({0x10, 0x20, 0x30, 1, 1, 1}), bytes({0x10, 0x20, 0x30, 0x11, 0x21, 0x31})},
        {2, 8, 1, 1, bytes({0x80}), bytes({0xFF})},
        {2, 4, 4, 1, bytes({0x11, 0x1F}), bytes({0x12, 0x32})},
        {2, 2, 16, 1, bytes({0x01, 0xFF, 0x00, 0x02}), bytes({0x01, 0xFF, 0x02, 0x01})},
        {5, 2, 8, 1, bytes({1, 2, 3, 4, 5}), bytes({1, 2, 3, 4, 5, 0})},              // rows copied
    };
    for (const auto& c : cases) {
        QByteArray d = c.in;
        EXPECT_TRUE(ApplyPredictor(d, c.predictor, c.columns, c.bits, c.colors)) << c.predictor;
        EXPECT_EQ(d.toHex(), c.out.toHex()) << "predictor " << c.predictor << " bits " << c.bits;
    }
    QByteArray d = bytes({1, 2, 3});
    EXPECT_FALSE(ApplyPredictor(d, 12, 1, 3, 1));          // 3 bits a component
    EXPECT_FALSE(ApplyPredictor(d, 12, 1 << 30, 8, 1));    // columns past the cap
    EXPECT_FALSE(ApplyPredictor(d, 12, 1, 8, 100000));     // colours past the cap
    // Refused parameters must leave the data as it was.
    EXPECT_EQ(d, bytes({1, 2, 3}));
    QByteArray empty;
    EXPECT_TRUE(ApplyPredictor(empty, 12, 1, 8, 100000)); // no rows to shape
    EXPECT_TRUE(empty.isEmpty());
}

TEST(Filters, RunLength)
{
    // Length 2 copies the next 3 bytes, 0xFE repeats 'D' 257 - 254 = 3 times, and 0x80 ends the
    // data, so 'Z' is not read.
    QByteArray d = bytes({2, 'A', 'B', 'C', 0xFE, 'D', 0x80, 'Z'});
    TFilterStatus st;
    RunLengthDecodeData(d, &st);
    EXPECT_EQ(st, TFilterStatus::Ok);
    EXPECT_EQ(d, "ABCDDD");
    // Length 5 asks for 6 bytes but 2 are left; those are kept.
    QByteArray shortRun = bytes({5, 'A', 'B'});
    RunLengthDecodeData(shortRun, &st);
    EXPECT_EQ(st, TFilterStatus::Damaged);
    EXPECT_EQ(shortRun, "AB");
}

TEST(FilterChain, RunsFiltersWithTheirParameters)
{
    // ASCII85 of Flate with PNG predictor 12 over rows of 5 bytes.
    const QByteArray rows = bytes({2, 1, 2, 3, 4, 5, 2, 1, 1, 1, 1, 1});
    QByteArray enc = zlibCompress(rows);
    // ASCII85-encode.
    QByteArray a85;
    for (int i = 0; i < enc.size(); i += 4) {
        uint32_t v = 0;
        // A last group of n bytes is padded with zeros for the arithmetic and written as n + 1
        // characters, which tells the decoder how many bytes to keep.
        const int n = std::min<int>(4, int(enc.size()) - i);
        for (int k = 0; k < 4; ++k)
            v = (v << 8) | (k < n ? uint8_t(enc[i + k]) : 0);
        char g[5];
        // Digits come out lowest first, so the group is filled from its end.
        for (int k = 4; k >= 0; --k) {
            g[k] = char('!' + v % 85);
            v /= 85;
        }
        a85.append(g, n + 1);
    }
    a85.append("~>");
    QByteArray data = a85;
    TFilterStatus st;
    // The null belongs to the ASCII85 stage and the dictionary to Flate. These lists start after
    // their opening bracket, while the one with /Crypt below includes it; both forms must work.
    ASSERT_TRUE(ApplyStreamFilters(data, "/ASCII85Decode /FlateDecode]", "null <</Predictor 12/Columns 5>>]", &st));
    EXPECT_EQ(data, bytes({1, 2, 3, 4, 5, 2, 3, 4, 5, 6}));

    // Short names, a single parameter dictionary.
    data = "414243>";
    ASSERT_TRUE(ApplyStreamFilters(data, "/AHx", "", &st));
    EXPECT_EQ(data, "ABC");
    data = bytes({0, 'q', 0x80});
    // /Crypt has to pass the data on unchanged for the run-length stage to give "q".
    ASSERT_TRUE(ApplyStreamFilters(data, "[/Crypt /RL]", "", &st));
    EXPECT_EQ(data, "q");

    // A filter outside the table: false, data as the filters before it left it.
    data = "4142>";
    EXPECT_FALSE(ApplyStreamFilters(data, "/AHx /DCTDecode]", "", &st));
    EXPECT_EQ(st, TFilterStatus::Unsupported);
    EXPECT_EQ(data, "AB");
    // A damaged stage: the later stages still run over the decoded prefix.
    data = zlibCompress("hello world");
    // The last four bytes of zlib data are its checksum, so the compressed block is whole and the
    // stage must still report damage.
    data.chop(4);
    QByteArray hex = data.toHex() + ">";
    EXPECT_FALSE(ApplyStreamFilters(hex, "/AHx /Fl]", "", &st));
    EXPECT_EQ(st, TFilterStatus::Damaged);
    EXPECT_TRUE(QByteArray("hello world").startsWith(hex));
}

} // namespace

/*
 * Computes a CRC-32, most significant bit first, over memory, streams and files, and compares two
 * files byte by byte. The register is a bare uint32_t that the caller carries through three steps:
 * start it, feed it the bytes in order in pieces of whatever length, then turn it into text. An
 * update gives the 64-byte multiples of a piece to carry-less folding where the processor has it
 * and the remainder to table lookups; both yield the same register, so the split does not show in
 * the result. The stream function drives these steps block by block, and the file function opens a
 * file and calls it.
 */
#include "tools/duplicates/StreamCRC.h"

#include "core/files/FileUtils.h"

#include <QFile>
#include <QIODevice>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessivo {

namespace {

// Sixteen tables, so that sixteen bytes take one step: Tables[0] is the
// byte table of the polynomial, Tables[k][i] the effect of byte i followed
// by k zero bytes.
struct CRCTables {
    uint32_t t[16][256];
};

constexpr CRCTables makeTables()
{
    CRCTables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        // The byte enters at the top because the most significant bit goes first. For i = 1, r
        // starts as 0x01000000, seven shifts bring the bit to 0x80000000, and the eighth pushes it
        // out and leaves 0x04C11DB7, the value asserted below.
        uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        tables.t[0][i] = r;
    }
    for (int k = 1; k < 16; ++k)
        for (uint32_t i = 0; i < 256; ++i) {
            // One more zero byte pushes the top byte of the previous entry out of the register,
            // and table 0 gives its effect. The rows must be built in rising k, since each reads
            // the one before.
            const uint32_t prev = tables.t[k - 1][i];
            tables.t[k][i] = (prev << 8) ^ tables.t[0][prev >> 24];
        }
    return tables;
}

constexpr CRCTables Tables = makeTables();
static_assert(Tables.t[0][1] == 0x04C11DB7u);

} // namespace

void CRC32Init(uint32_t& crc) { crc = 0xFFFFFFFFu; }

namespace {

uint32_t updateByTables(uint32_t r, const unsigned char* p, size_t count)
{
    const auto& t = Tables.t;
    while (count >= 16) {
        // The register only overlaps the first four bytes, so it is added to them and the rest is
        // looked up unchanged. p[0] has fifteen bytes after it in the step and so uses t[15];
        // p[15] has none and uses t[0].
        const uint32_t word = (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]) ^ r;
        r = t[15][word >> 24] ^ t[14][(word >> 16) & 0xFF] ^ t[13][(word >> 8) & 0xFF] ^ t[12][word & 0xFF] ^
            t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^ t[5][p[10]] ^
            t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
        p += 16;
        count -= 16;
    }
    while (count-- > 0)
        r = (r << 8) ^ t[0][(r >> 24) ^ *p++];
    return r;
}

#if defined(__x86_64__)

// x^n mod P, the constants of folding the message forward by n - 64 and n bits.
constexpr uint64_t xPowerMod(int n)
{
    // v stays below degree 32: when a shift sets bit 32, the 33-bit polynomial clears it again. n
    // = 32 therefore gives 0x04C11DB7.
    uint64_t v = 1;
    for (int i = 0; i < n; ++i) {
        v <<= 1;
        if (v & 0x100000000ULL)
            v ^= 0x104C11DB7ULL;
    }
    return v;
}

// Carry-less multiplication folds 64-byte pieces into four 128-bit lanes
// (the data read most significant byte first, so bit i is the coefficient
// of x^i). The folded value is congruent to the message with the register
// added into its first four bytes, and the register of its sixteen bytes
// processed from 0 is the register of the whole.
#define TESSIVO_FOLDING __attribute__((target("pclmul,ssse3")))

TESSIVO_FOLDING inline __m128i load(const unsigned char* at, __m128i reverse)
{
    // The shuffle puts the first byte in memory at the top of the lane, matching the bit order of
    // the register. The same mask turns a lane back into memory order.
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), reverse);
}

TESSIVO_FOLDING inline __m128i fold(__m128i x, __m128i k)
{
    // The upper half of x weighs x^64 more than the lower, so it is multiplied by the upper
    // constant, x^(n+64) mod P, and the lower half by x^n mod P. Their sum is x moved forward by n
    // bits, still within 128 bits.
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00));
}

// count must be a non-zero multiple of 64: the first 64 bytes are loaded without a test, and a
// remainder would be left out.
TESSIVO_FOLDING uint32_t updateByFolding(uint32_t r, const unsigned char* p, size_t count)
{
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i k512 = _mm_set_epi64x(int64_t(xPowerMod(512 + 64)), int64_t(xPowerMod(512)));
    const __m128i k128 = _mm_set_epi64x(int64_t(xPowerMod(128 + 64)), int64_t(xPowerMod(128)));

    // The register goes into the top 32 bits of the first lane, where the first four message bytes
    // are.
    __m128i x0 = _mm_xor_si128(load(p, reverse), _mm_set_epi32(int(r), 0, 0, 0));
    __m128i x1 = load(p + 16, reverse), x2 = load(p + 32, reverse), x3 = load(p + 48, reverse);
    p += 64;
    count -= 64;
    while (count >= 64) {
        x0 = _mm_xor_si128(fold(x0, k512), load(p, reverse));
        x1 = _mm_xor_si128(fold(x1, k512), load(p + 16, reverse));
        x2 = _mm_xor_si128(fold(x2, k512), load(p + 32, reverse));
        x3 = _mm_xor_si128(fold(x3, k512), load(p + 48, reverse));
        p += 64;
        count -= 64;
    }
    // The lanes are joined in message order: each fold by 128 bits moves the sum so far onto the
    // lane that follows it.
    __m128i x = _mm_xor_si128(fold(x0, k128), x1);
    x = _mm_xor_si128(fold(x, k128), x2);
    x = _mm_xor_si128(fold(x, k128), x3);
    unsigned char folded[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), _mm_shuffle_epi8(x, reverse));
    // The register starts from 0 here because r is already part of the folded data; passing it
    // again would count it twice.
    return updateByTables(0, folded, sizeof folded);
}

#undef TESSIVO_FOLDING

bool haveFolding()
{
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return have;
}

#endif

} // namespace

void CRC32Update(uint32_t& crc, const void* bytes, size_t count)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    uint32_t r = crc;
#if defined(__x86_64__)
    if (count >= 64 && haveFolding()) {
        // Rounds down to a multiple of 64: of 200 bytes, 192 are folded and 8 go to the tables.
        const size_t bulk = count & ~size_t(63);
        r = updateByFolding(r, p, bulk);
        p += bulk;
        count -= bulk;
    }
#endif
    crc = updateByTables(r, p, count);
}

QString CRC32Final(uint32_t crc)
{
    // Padding keeps leading zeros, so the text has eight digits for small values too.
    return QStringLiteral("%1").arg(uint(~crc), 8, 16, QLatin1Char('0')).toUpper();
}

QString CalcStreamCRC32(QIODevice& stream, void* user, const TCRCProgress& progress)
{
    if (!stream.seek(0))
        return {};
    const int64_t size = stream.size();
    std::vector<char> buffer(static_cast<size_t>(CRCBlockSize));
    uint32_t crc = 0;
    CRC32Init(crc);
    // A stream of 250000 bytes gives two blocks of 102400 and a rest of 45200. An empty stream
    // gives neither, and the result is then 00000000.
    const int64_t blocks = size / CRCBlockSize;
    for (int64_t b = 0; b < blocks; ++b) {
        if (stream.read(buffer.data(), CRCBlockSize) != CRCBlockSize)
            return {};
        CRC32Update(crc, buffer.data(), size_t(CRCBlockSize));
        if (progress) {
            bool cancel = false;
            progress(user, cancel, stream.pos());
            if (cancel)
                return {};
        }
    }
    const int64_t rest = size % CRCBlockSize;
    // The rest is read without a call to progress, so a cancel can only take effect after a full
    // block.
    if (rest != 0) {
        if (stream.read(buffer.data(), rest) != rest)
            return {};
        CRC32Update(crc, buffer.data(), size_t(rest));
    }
    return CRC32Final(crc);
}

namespace {

// File streams open regular files only, without waiting: a FIFO or a
// device is never read.
std::unique_ptr<QFile> openRegular(const QString& fileName)
{
    std::unique_ptr<QFile> file;
    int error = 0;
    if (!TryCreateFileStreamW(fileName, fmOpenRead | fmShareDenyWrite, file, error))
        return nullptr;
    return file;
}

} // namespace

QString GetFileCRCText(const QString& fileName, void* user, const TCRCProgress& progress)
{
    std::unique_ptr<QFile> file = openRegular(fileName);
    return file ? CalcStreamCRC32(*file, user, progress) : QString();
}

bool SameFileContents(const QString& first, const QString& second, void* user, const TCRCProgress& progress)
{
    std::unique_ptr<QFile> a = openRegular(first);
    std::unique_ptr<QFile> b = a ? openRegular(second) : nullptr;
    // Differing sizes settle the answer before a byte is read. The second file is only opened when
    // the first one was.
    if (!a || !b || a->size() != b->size())
        return false;
    std::vector<char> x(static_cast<size_t>(CRCBlockSize)), y(static_cast<size_t>(CRCBlockSize));
    int64_t left = a->size();
    while (left > 0) {
        const int64_t n = std::min(left, CRCBlockSize);
        if (a->read(x.data(), n) != n || b->read(y.data(), n) != n || std::memcmp(x.data(), y.data(), size_t(n)) != 0)
            return false;
        left -= n;
        // Here progress is also told of the last, shorter block, and a cancel given then still
        // makes the result false although all bytes matched.
        if (progress) {
            bool cancel = false;
            progress(user, cancel, a->pos());
            if (cancel)
                return false;
        }
    }
    return true;
}

} // namespace tessivo

#include "pdf/engine/images/CCITTCompress.h"

#include "pdf/reader/ccitt/CCITTCodes.h"

#include <bit>
#include <cstring>

namespace tessivo::pdf::engine {

namespace {

using ccitt::EncodeTables;
using ccitt::TRunCode;

constexpr int32_t MaxRunCode = 2560;
constexpr uint32_t EOL = 0x001; // 12 bits
constexpr int FlushAt = 1 << 16;

inline uint64_t loadBE64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap64(v);
    return v;
}

// First position from p on whose pixel differs from colour (1 black), or
// columns. The row is padded so that 8 bytes can be read at any byte of it.
int32_t nextChange(const uint8_t* row, int32_t columns, int32_t p, int colour)
{
    const uint64_t flip = colour ? ~uint64_t(0) : 0;
    while (p < columns) {
        const int32_t byte = p >> 3;
        const int shift = p & 7;
        const uint64_t word = ((loadBE64(row + byte) ^ flip) << shift);
        // The low bits shifted in are zeros: only 64 - shift bits count.
        if (word != 0) {
            const int32_t at = p + std::countl_zero(word);
            return at < columns ? at : columns;
        }
        p += 64 - shift;
    }
    return columns;
}

// True when index 1 of the picture's palette is the lighter colour.
bool whiteIsOne(const QImage& bitmap)
{
    const QList<QRgb> table = bitmap.colorTable();
    if (table.size() < 2)
        return true;
    return qGray(table[1]) >= qGray(table[0]);
}

} // namespace

TCCITTCompress::TCCITTCompress(QIODevice* output, uint8_t mode) : Output(output), Mode(mode) {}

void TCCITTCompress::writeFailed() const
{
    throw ECCITTError(Mode == 0 ? "CCITT31D" : Mode == 1 ? "CCITT32D" : "CCITT42D");
}

void TCCITTCompress::flushBytes(bool all)
{
    while (m_count >= 8) {
        m_count -= 8;
        m_out.append(char(uint8_t(m_bits >> m_count)));
    }
    if (all && m_count > 0) {
        m_out.append(char(uint8_t(m_bits << (8 - m_count))));
        m_count = 0;
    }
    m_bits &= (uint64_t(1) << m_count) - 1;
    if (all || m_out.size() >= FlushAt) {
        if (Output->write(m_out) != m_out.size())
            writeFailed();
        m_out.clear();
    }
}

inline void TCCITTCompress::putBits(uint32_t bits, int length)
{
    m_bits = (m_bits << length) | bits;
    m_count += length;
    if (m_count > 48)
        flushBytes(false);
}

void TCCITTCompress::putRun(int32_t run, bool black)
{
    const auto& table = black ? EncodeTables().Black : EncodeTables().White;
    while (run >= MaxRunCode) {
        const TRunCode& c = table[63 + MaxRunCode / 64];
        putBits(c.Bits, c.Length);
        run -= MaxRunCode;
    }
    if (run >= 64) {
        const TRunCode& c = table[size_t(63 + run / 64)];
        putBits(c.Bits, c.Length);
        run %= 64;
    }
    const TRunCode& c = table[size_t(run)];
    putBits(c.Bits, c.Length);
}

void TCCITTCompress::codeRow1D()
{
    int32_t at = 0;
    bool black = false;
    for (size_t i = 0;; ++i) {
        const int32_t next = m_current[i];
        putRun(next - at, black);
        if (next >= Columns)
            break;
        at = next;
        black = !black;
    }
}

// Changing elements: a0 the last coded position (-1 before the row), a1
// and a2 the next changes on the coding row, b1 the first change on the
// reference row right of a0 to the colour opposite a0's, b2 the one after.
void TCCITTCompress::codeRow2D()
{
    const auto& modes = EncodeTables().Mode;
    const int32_t* cur = m_current.data();
    const int32_t* ref = m_reference.data();
    int32_t a0 = -1;
    int colour = 0; // of a0: 0 white, 1 black
    size_t ia = 0, iz = 0;
    for (;;) {
        while (cur[ia] <= a0)
            ++ia;
        while (ref[iz] <= a0)
            ++iz;
        // Element k of a list changes to black when k is even.
        const size_t ib = (iz & 1) == size_t(colour) ? iz : iz + 1;
        const int32_t a1 = cur[ia], b1 = ref[ib], b2 = ref[ib + 1];
        if (b2 < a1) {
            putBits(modes[ccitt::ModePass].Bits, modes[ccitt::ModePass].Length);
            a0 = b2;
        } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
            static constexpr ccitt::TMode vertical[7] = {ccitt::ModeVL3, ccitt::ModeVL2, ccitt::ModeVL1, ccitt::ModeV0,
                                                         ccitt::ModeVR1, ccitt::ModeVR2, ccitt::ModeVR3};
            const TRunCode& c = modes[vertical[a1 - b1 + 3]];
            putBits(c.Bits, c.Length);
            a0 = a1;
            colour ^= 1;
        } else {
            const int32_t a2 = cur[ia + 1];
            putBits(modes[ccitt::ModeHorizontal].Bits, modes[ccitt::ModeHorizontal].Length);
            putRun(a1 - (a0 < 0 ? 0 : a0), colour != 0);
            putRun(a2 - a1, colour == 0);
            a0 = a2;
        }
        if (a0 >= Columns)
            break;
    }
}

void TCCITTCompress::Encode(const QImage& source, bool rowsReversed)
{
    if (source.isNull() || source.width() == 0 || source.height() == 0) {
        if (!source.isNull() && source.depth() != 1)
            throw ECCITTError("Not b/w image.");
        return;
    }
    if (source.depth() != 1)
        throw ECCITTError("Not b/w image.");
    if (!Output)
        throw ECCITTError("Not set output stream.");
    const QImage bitmap = source.format() == QImage::Format_Mono ? source : source.convertToFormat(QImage::Format_Mono);
    Columns = bitmap.width();
    RowBytes = (Columns + 7) / 8;
    const int32_t rows = bitmap.height();
    // 1 must be black in the rows coded: the lighter colour is white.
    const uint8_t flip = whiteIsOne(bitmap) ? 0xFF : 0x00;
    std::vector<uint8_t> row(size_t(RowBytes) + 8, 0);
    m_current.clear();
    m_reference.assign(3, Columns); // an all-white row before the first
    m_bits = 0;
    m_count = 0;
    m_out.clear();
    for (int32_t i = 0; i < rows; ++i) {
        const uchar* line = bitmap.constScanLine(rowsReversed ? rows - 1 - i : i);
        for (int32_t b = 0; b < RowBytes; ++b)
            row[size_t(b)] = uint8_t(line[b] ^ flip);
        m_current.clear();
        int colour = 0;
        for (int32_t p = 0;;) {
            p = nextChange(row.data(), Columns, p, colour);
            if (p >= Columns)
                break;
            m_current.push_back(p);
            colour ^= 1;
        }
        m_current.insert(m_current.end(), 3, Columns);
        switch (Mode) {
        case 0:
            codeRow1D();
            break;
        case 1:
            putBits(EOL, 12);
            putBits(0, 1);
            codeRow2D();
            break;
        default:
            codeRow2D();
            break;
        }
        m_reference.swap(m_current);
    }
    if (Mode >= 2) {
        putBits(EOL, 12);
        putBits(EOL, 12);
    }
    flushBytes(true);
}

void EncodeBitmapCCITT(const QImage& bitmap, QIODevice* output, uint8_t mode, bool rowsReversed)
{
    TCCITTCompress coder(output, mode);
    coder.Encode(bitmap, rowsReversed);
}

} // namespace tessivo::pdf::engine

#pragma once
// The program's fax encoder: 1-bit pictures coded by ITU-T T.4 (one- or
// two-dimensional) or T.6, as PDF's CCITTFaxDecode reads them.
//
// Mode 0: T.4 one-dimensional coding, no end-of-line codes, rows not
// byte-aligned (K 0). Mode 1: every row an end-of-line code, tag bit 0 and
// the row coded two-dimensionally against the row before (all white before
// the first; K > 0 with end-of-line codes). Mode 2: T.6, every row coded
// two-dimensionally, the end-of-block code after the last (K -1). Bits are
// packed from the most significant one; the last byte is padded with zeros.
//
// The picture's lighter palette colour is coded white, the darker black,
// whichever index each has (index 1 white when the two are equal).

#include <QIODevice>
#include <QImage>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tessivo::pdf::engine {

class ECCITTError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TCCITTCompress {
public:
    TCCITTCompress(QIODevice* output, uint8_t mode);

    // Codes every row of bitmap (from the bottom with rowsReversed). Raises
    // ECCITTError "Not b/w image." for a picture that is not 1 bit per
    // pixel, "Not set output stream." without an output, and "CCITT31D",
    // "CCITT32D" or "CCITT42D" (by mode) when the output takes no more.
    // An empty picture writes nothing.
    void Encode(const QImage& bitmap, bool rowsReversed);

    int32_t RowBytes = 0;
    int32_t Columns = 0;
    QIODevice* Output = nullptr;
    uint8_t Mode = 2;

private:
    void putBits(uint32_t bits, int length);
    void putRun(int32_t run, bool black);
    void codeRow1D();
    void codeRow2D();
    void flushBytes(bool all);
    [[noreturn]] void writeFailed() const;

    // Changing elements of the row being coded and of the reference row,
    // each followed by sentinels at Columns.
    std::vector<int32_t> m_current, m_reference;
    uint64_t m_bits = 0; // pending bits, right-aligned
    int m_count = 0;     // how many
    QByteArray m_out;
};

// A TCCITTCompress of mode on output codes bitmap.
void EncodeBitmapCCITT(const QImage& bitmap, QIODevice* output, uint8_t mode, bool rowsReversed);

} // namespace tessivo::pdf::engine

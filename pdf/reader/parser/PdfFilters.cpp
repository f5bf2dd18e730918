/*
 * Undoes the hex, base-85, LZW, deflate and run-length encodings of stream data, and the row
 * predictors. Each decoder builds its output in a buffer of its own and assigns it to data at the
 * end, so a TooLarge result leaves the input as it was. LZW and Flate pass their output through
 * ApplyPredictor when the predictor is above 1; if that refuses, data holds the decompressed but
 * still predicted bytes and the status is Unsupported. Damaged input generally keeps what could be
 * decoded, with Damaged as the status.
 */
#include "pdf/reader/parser/PdfFilters.h"

#include "pdf/reader/parser/PdfLexer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tessivo::pdf {

namespace {
inline int hexValue(uint8_t c) { return PDFHexDigitValue(c); }
inline bool isWhite(uint8_t c) { return IsPDFWhite(c); }
} // namespace

// Compares the numeric values of the enumerators, so TFilterStatus has to stay ordered from best
// to worst.
TFilterStatus WorseStatus(TFilterStatus a, TFilterStatus b) { return int(a) >= int(b) ? a : b; }

// Pairs digits through hi, which is -1 while no high digit is waiting, so white space may also
// stand between the two digits of a byte. Whatever follows '>' is ignored.
TFilterStatus ASCIIHexDecodeData(TBigByteArray& data, int64_t maxOut)
{
    TFilterStatus status = TFilterStatus::Ok;
    QByteArray out;
    out.reserve(data.size() / 2 + 1);
    const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
    const qsizetype n = data.size();
    int hi = -1;
    bool ended = false;
    for (qsizetype i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (isWhite(c))
            continue;
        if (c == '>') {
            ended = true;
            break;
        }
        int v = hexValue(c);
        if (v < 0) {
            // Not a digit: counted as 0, and the data is not what it claims.
            v = 0;
            status = TFilterStatus::Damaged;
        }
        if (hi < 0) {
            hi = v;
        } else {
            out.append(char((hi << 4) | v));
            hi = -1;
        }
    }
    // An odd last digit counts as the high half of a byte: "415>" gives 0x41 and 0x50.
    if (hi >= 0)
        out.append(char(hi << 4));
    (void)ended;
    // One check at the end is enough here, since the output is never longer than about half the
    // input.
    if (out.size() > maxOut)
        return TFilterStatus::TooLarge;
    data = out;
    return status;
}

// Collects five characters at a time as base-85 digits of one 32-bit number, written high byte
// first. Decoding ends at '~' or at the first character that does not belong, and what was decoded
// up to there is kept.
TFilterStatus ASCII85DecodeData(TBigByteArray& data, int64_t maxOut)
{
    TFilterStatus status = TFilterStatus::Ok;
    QByteArray out;
    out.reserve(data.size() * 4 / 5 + 8);
    const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
    const qsizetype n = data.size();
    uint8_t group[5];
    int count = 0;
    // A short group of n characters yields n - 1 bytes. Padding with 'u', the highest digit, makes
    // up for the digits the encoder cut off: "5l" becomes 0x41, where padding with zeros would
    // give 0x40.
    auto flush = [&](int chars) {
        for (int k = chars; k < 5; ++k)
            group[k] = 'u';
        // Five digits can reach 85^5 - 1 = 4437053124, which is more than 32 bits hold, so the sum
        // needs 64 bits for the overflow to be seen.
        uint64_t value = 0;
        for (int k = 0; k < 5; ++k)
            value = value * 85 + uint64_t(group[k] - 33);
        if (value > 0xFFFFFFFFull)
            status = TFilterStatus::Damaged;
        const uint32_t v = uint32_t(value);
        const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        out.append(bytes, chars == 5 ? 4 : chars - 1);
    };
    for (qsizetype i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (c == '~')
            break;
        if (isWhite(c))
            continue;
        // The short form of four zero bytes is valid only between groups; inside one, 'z' falls
        // through to the damaged case.
        if (c == 'z' && count == 0) {
            out.append(4, '\0');
        } else if (c >= '!' && c <= 'u') {
            group[count++] = c;
            if (count == 5) {
                flush(5);
                count = 0;
            }
        } else {
            status = TFilterStatus::Damaged;
            break;
        }
        if (out.size() > maxOut)
            return TFilterStatus::TooLarge;
    }
    // A single leftover character carries fewer than 8 bits, so no byte can be made of it.
    if (count == 1)
        status = TFilterStatus::Damaged;
    else if (count > 1)
        flush(count);
    data = out;
    return status;
}

// The return value says only whether the end code was met; damage, excess length and a refused
// predictor are reported through status, which may be null. Data that just runs out without an end
// code returns false with status Ok.
bool LZWDecodeData(TBigByteArray& data, int32_t predictor, int32_t colors, int32_t earlyChange,
                   int32_t bitsPerComponent, int32_t columns, TFilterStatus* status, const TPDFLimits& limits)
{
    TFilterStatus st = TFilterStatus::Ok;
    // Table entries as (prefix code, last byte, length, first byte).
    struct Entry {
        int32_t prefix;
        uint8_t last;
        uint8_t first;
        int32_t length;
    };
    std::vector<Entry> table(4096);
    for (int i = 0; i < 256; ++i)
        table[i] = Entry{-1, uint8_t(i), uint8_t(i), 1};
    // Codes 256 (clear) and 257 (end) are reserved, so the first free table entry is 258.
    int32_t next = 258;
    int width = 9;
    const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
    const int64_t bits = int64_t(data.size()) * 8;
    int64_t bitPos = 0;
    int32_t prev = -1;
    bool endCode = false;
    QByteArray out;
    std::vector<uint8_t> scratch;
    // An entry holds only its last byte and a link to its prefix, so the string comes out
    // backwards and is filled into scratch from the end.
    auto emitCode = [&](int32_t code) {
        const int32_t l = table[code].length;
        scratch.resize(size_t(l));
        for (int32_t c = code, k = l - 1; k >= 0; --k) {
            scratch[size_t(k)] = table[c].last;
            c = table[c].prefix;
        }
        out.append(reinterpret_cast<const char*>(scratch.data()), l);
    };
    while (bitPos + width <= bits) {
        int32_t code = 0;
        for (int k = 0; k < width; ++k, ++bitPos)
            code = (code << 1) | ((p[bitPos >> 3] >> (7 - (bitPos & 7))) & 1);
        // Old entries need no erasing: codes above next are refused until their slots are written
        // again.
        if (code == 256) {
            next = 258;
            width = 9;
            prev = -1;
            continue;
        }
        if (code == 257) {
            endCode = true;
            break;
        }
        if (prev < 0) {
            // First code after a clear code (or of the data): a single byte.
            if (code > 255) {
                st = TFilterStatus::Damaged;
                break;
            }
            emitCode(code);
            prev = code;
            continue;
        }
        int32_t firstByte;
        if (code < next) {
            emitCode(code);
            firstByte = table[code].first;
        } else if (code == next && next < 4096) {
            // The code names the entry about to be made, whose string is the previous one plus
            // that string's own first byte. Codes 97, 258 at the start: 258 is not in the table
            // yet, so "a" is followed by "aa".
            firstByte = table[prev].first;
            emitCode(prev);
            out.append(char(firstByte));
        } else {
            st = TFilterStatus::Damaged;
            break;
        }
        // Once all 4096 entries are taken the table stays as it is, with 12-bit codes, until a
        // clear code comes.
        if (next < 4096) {
            table[next] = Entry{prev, uint8_t(firstByte), table[prev].first, table[prev].length + 1};
            ++next;
        }
        // With earlyChange the codes widen one entry sooner: from 9 to 10 bits when next reaches
        // 511 instead of 512. A wrong choice here misaligns every later code.
        const int32_t threshold = (1 << width) - (earlyChange ? 1 : 0);
        if (next >= threshold && width < 12)
            ++width;
        prev = code;
        if (out.size() > limits.MaxDecodedLength) {
            if (status)
                *status = TFilterStatus::TooLarge;
            return false;
        }
    }
    data = out;
    if (predictor > 1 && !ApplyPredictor(data, predictor, columns, bitsPerComponent, colors, limits))
        st = TFilterStatus::Unsupported;
    if (status)
        *status = st;
    return endCode;
}

TFilterStatus FlateDecodeData(TBigByteArray& data, int32_t predictor, int32_t columns, int32_t bitsPerComponent,
                              int32_t colors, const TPDFLimits& limits)
{
    constexpr int kBlock = 3200;
    TFilterStatus st = TFilterStatus::Ok;
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK)
        return TFilterStatus::Damaged;
    // Output goes straight into a buffer that doubles as it fills; each
    // inflater call gets one block of room.
    QByteArray out;
    // The block beyond the limit gives the inflater room to pass it, which is how too long an
    // output is noticed below.
    const qsizetype cap = qsizetype(limits.MaxDecodedLength) + kBlock;
    // Starts at four times the input, but at least 12800 bytes and at most 4 MiB or cap: 1000
    // bytes of input get 12800.
    out.resize(std::min<qsizetype>(std::max<qsizetype>(4 * data.size(), 4 * kBlock), std::min<qsizetype>(cap, 1 << 22)));
    qsizetype used = 0;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    bool finished = false;
    while (!finished) {
        if (out.size() - used < kBlock)
            out.resize(std::max<qsizetype>(std::min<qsizetype>(out.size() * 2, cap), used + kBlock));
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        zs.avail_out = kBlock;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const int got = kBlock - int(zs.avail_out);
        if (rc == Z_STREAM_END) {
            used += got;
            finished = true;
        } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
            used += got;
            // Used-up input alone does not end the loop: when the block was filled completely, the
            // inflater may still hold output for another call.
            if (rc == Z_BUF_ERROR || (got < kBlock && zs.avail_in == 0)) {
                // The data ends before the zlib stream does. Ending right
                // after a block (writers that flush but never finish) loses
                // nothing; ending inside one is a truncated stream.
                if (!(zs.data_type & 128))
                    st = TFilterStatus::Damaged;
                finished = true;
            }
        } else {
            // A data error: the block in which it occurred is dropped.
            st = TFilterStatus::Damaged;
            finished = true;
        }
        if (used > limits.MaxDecodedLength) {
            inflateEnd(&zs);
            return TFilterStatus::TooLarge;
        }
    }
    out.resize(used);
    inflateEnd(&zs);
    // Only now may data be replaced, because the inflater's next_in points into its old bytes.
    data = out;
    if (predictor > 1 && !ApplyPredictor(data, predictor, columns, bitsPerComponent, colors, limits))
        return TFilterStatus::Unsupported;
    return st;
}

// Returns false with data untouched when the parameters are out of range or the result would pass
// the limit. The range checks also keep the row arithmetic below from dividing by zero.
bool ApplyPredictor(TBigByteArray& data, int32_t predictor, int32_t columns, int32_t bitsPerComponent,
                    int32_t colors, const TPDFLimits& limits)
{
    if (predictor <= 1 || data.isEmpty())
        return true; // no rows: nothing for the parameters to shape
    if (bitsPerComponent != 1 && bitsPerComponent != 2 && bitsPerComponent != 4 && bitsPerComponent != 8 &&
        bitsPerComponent != 16)
        return false;
    if (columns < 1 || columns > limits.MaxPredictorColumns || colors < 1 || colors > limits.MaxPredictorColors)
        return false;
    const int64_t bitsPerPixel = int64_t(colors) * bitsPerComponent;
    // The distance in bytes to the matching byte of the pixel on the left, at least 1 for pixels
    // smaller than a byte.
    const int64_t bpp = std::max<int64_t>(1, (bitsPerPixel + 7) / 8);
    // Rows end on whole bytes. With 100 columns of 3 colors at 8 bits, a row has 300 bytes, 301
    // with the PNG tag; 400 bytes of input then make 2 rows, the second filled up with 202 zeros.
    const int64_t rowBytes = (int64_t(columns) * bitsPerPixel + 7) / 8;
    const bool png = predictor >= 10;
    const int64_t inRow = rowBytes + (png ? 1 : 0);
    const auto* in = reinterpret_cast<const uint8_t*>(data.constData());
    const int64_t n = data.size();
    // A last row cut short is decoded as if its missing bytes were 0, as the
    // other readers of these files do, so no sample is lost.
    const int64_t rows = (n + inRow - 1) / inRow;
    if (rows * rowBytes > limits.MaxDecodedLength)
        return false;
    QByteArray padded;
    if (rows * inRow != n) {
        padded = data;
        padded.append(QByteArray(qsizetype(rows * inRow - n), '\0'));
        in = reinterpret_cast<const uint8_t*>(padded.constData());
    }
    QByteArray out;
    out.resize(qsizetype(rows * rowBytes));
    auto* o = reinterpret_cast<uint8_t*>(out.data());
    std::vector<uint8_t> prevRow(size_t(rowBytes), 0);
    for (int64_t r = 0; r < rows; ++r) {
        const uint8_t* src = in + r * inRow;
        uint8_t* cur = o + r * rowBytes;
        if (png) {
            // Each row names its own filter, so the declared predictor matters only in being 10 or
            // more. An unknown tag leaves the row's bytes as they are.
            const uint8_t tag = src[0];
            ++src;
            for (int64_t i = 0; i < rowBytes; ++i) {
                const int a = i >= bpp ? cur[i - bpp] : 0;
                const int b = prevRow[size_t(i)];
                const int c = i >= bpp ? prevRow[size_t(i - bpp)] : 0;
                int add = 0;
                switch (tag) {
                case 1: add = a; break;
                case 2: add = b; break;
                case 3: add = (a + b) / 2; break;
                case 4: {
                    // Paeth: takes the neighbour nearest to a + b - c, ties going to a, then b.
                    // For a = 10, b = 20, c = 12 the estimate is 18 and b is chosen.
                    const int pp = a + b - c;
                    const int pa = std::abs(pp - a), pb = std::abs(pp - b), pc = std::abs(pp - c);
                    add = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                    break;
                }
                default: break;
                }
                cur[i] = uint8_t(src[i] + add);
            }
        } else if (predictor == 2) {
            std::memcpy(cur, src, size_t(rowBytes));
            if (bitsPerComponent == 8) {
                // Runs left to right in place, since each sample adds the already decoded one of
                // the same color; the first pixel stays as stored.
                for (int64_t i = colors; i < rowBytes; ++i)
                    cur[i] = uint8_t(cur[i] + cur[i - colors]);
            } else if (bitsPerComponent == 16) {
                const int64_t step = 2 * colors;
                for (int64_t i = step; i + 1 < rowBytes; i += 2) {
                    const unsigned v = ((unsigned(cur[i]) << 8) | cur[i + 1]) +
                                       ((unsigned(cur[i - step]) << 8) | cur[i - step + 1]);
                    cur[i] = uint8_t(v >> 8);
                    cur[i + 1] = uint8_t(v);
                }
            } else {
                // Samples below 8 bits, packed most significant bit first.
                const int bits = bitsPerComponent;
                const unsigned mask = (1u << bits) - 1;
                // Counts samples, not bytes, so padding bits at the end of a row are left alone.
                const int64_t samples = int64_t(columns) * colors;
                auto get = [&](int64_t k) {
                    const int64_t bit = k * bits;
                    return (cur[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
                };
                auto put = [&](int64_t k, unsigned v) {
                    const int64_t bit = k * bits;
                    const int shift = int(8 - bits - (bit & 7));
                    cur[bit >> 3] = uint8_t((cur[bit >> 3] & ~(mask << shift)) | ((v & mask) << shift));
                };
                // The sum wraps at the sample size through the mask in put: at 4 bits, 15 + 3
                // gives 2.
                for (int64_t k = colors; k < samples; ++k)
                    put(k, get(k) + get(k - colors));
            }
        } else {
            std::memcpy(cur, src, size_t(rowBytes));
        }
        // The next row's Up, Average and Paeth filters need this row decoded, not as it was
        // stored.
        std::memcpy(prevRow.data(), cur, size_t(rowBytes));
    }
    data = out;
    return true;
}

// Always returns true; status carries the outcome, TooLarge included.
bool RunLengthDecodeData(TBigByteArray& data, TFilterStatus* status, int64_t maxOut)
{
    const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
    const qsizetype n = data.size();
    // The output's size is known from the run lengths alone: measure it first,
    // so a chain of runs that would pass the limit is refused before anything
    // is allocated, and the rest is written into one buffer without regrowth.
    int64_t total = 0;
    // Has to step through the runs just as the writing loop below does, or the measured total
    // would not match what is written.
    for (qsizetype i = 0; i < n;) {
        const uint8_t l = p[i++];
        if (l == 128)
            break;
        if (l < 128) {
            const qsizetype take = std::min(qsizetype(l) + 1, n - i);
            total += take;
            i += take;
        } else {
            if (i >= n)
                break;
            // Lengths from 129 to 255 repeat the next byte 257 - l times: 254 gives 3 copies, 129
            // gives 128.
            total += 257 - l;
            ++i;
        }
        if (total > maxOut) {
            if (status)
                *status = TFilterStatus::TooLarge;
            return true;
        }
    }
    TFilterStatus st = TFilterStatus::Ok;
    QByteArray out;
    out.reserve(qsizetype(total));
    qsizetype i = 0;
    while (i < n) {
        const uint8_t l = p[i++];
        if (l == 128)
            break;
        if (l < 128) {
            const qsizetype want = qsizetype(l) + 1;
            const qsizetype take = std::min(want, n - i);
            // A literal run cut off by the end of the data keeps the bytes that are there.
            if (take < want)
                st = TFilterStatus::Damaged;
            out.append(reinterpret_cast<const char*>(p + i), take);
            i += take;
        } else {
            if (i >= n) {
                st = TFilterStatus::Damaged;
                break;
            }
            out.append(257 - l, char(p[i++]));
        }
    }
    data = out;
    if (status)
        *status = st;
    return true;
}

} // namespace tessivo::pdf

/*
 * Finds the pixel density a picture file declares, in dots per inch, by reading its headers
 * without decoding pixels. The leading bytes choose one parser for JPEG, PNG, TIFF, BMP or JPEG
 * 2000. Each parser walks its format's structure through TReader, converts the units found and
 * passes both directions to accept, which alone decides whether they count. The JPEG parser hands
 * an embedded EXIF block to the TIFF parser. False means that no usable density was found,
 * whatever the cause.
 */
#include "pdf/engine/images/ImageResolution.h"

#include <QFile>
#include <cmath>
#include <functional>
#include <set>

namespace tessivo::pdf::engine {

namespace {

constexpr double kCmPerInch = 2.54;

// Bounds-checked reads of big- and little-endian integers.
struct TReader {
    // A reference, so the array has to outlive the reader.
    const QByteArray& d;
    bool little = false;
    // The read functions below do not check their position: call this first for the whole range to
    // be read. Subtracting n from the size, instead of adding it to at, keeps a huge length from a
    // file from overflowing.
    bool has(int64_t at, int64_t n) const { return at >= 0 && n >= 0 && at <= d.size() - n; }
    uint32_t u8(int64_t at) const { return uint8_t(d[qsizetype(at)]); }
    uint32_t u16(int64_t at) const
    {
        return little ? u8(at) | u8(at + 1) << 8 : u8(at) << 8 | u8(at + 1);
    }
    uint32_t u32(int64_t at) const
    {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    }
};

// Plausible densities only: a zero, negative or absurd value is no
// declaration.
bool accept(double x, double y, TImageResolution& r)
{
    // r is written only on success, so a rejected declaration leaves an earlier value in place.
    if (!std::isfinite(x) || !std::isfinite(y) || x < 1 || y < 1 || x > 1e6 || y > 1e6)
        return false;
    r.X = x;
    r.Y = y;
    return true;
}

// Gives dots per inch: 118 per centimetre becomes 299.72. An unknown unit, or one meaning a bare
// aspect ratio, gives 0, which accept refuses.
double perUnit(double value, uint32_t unit, bool tiffUnits)
{
    // JFIF: 1 inch, 2 cm; TIFF and EXIF: 2 inch, 3 cm.
    const uint32_t inch = tiffUnits ? 2 : 1, cm = tiffUnits ? 3 : 2;
    if (unit == inch)
        return value;
    if (unit == cm)
        return value * kCmPerInch;
    return 0;
}

// A TIFF structure starting at base (the "II*\0" or "MM\0*" header):
// XResolution (282), YResolution (283), ResolutionUnit (296, default 2) of
// the IFD of page frame.
bool readTiff(const QByteArray& d, int64_t base, int32_t frame, TImageResolution& r)
{
    TReader in{d};
    if (!in.has(base, 8))
        return false;
    if (d[qsizetype(base)] == 'I' && d[qsizetype(base + 1)] == 'I')
        in.little = true;
    else if (!(d[qsizetype(base)] == 'M' && d[qsizetype(base + 1)] == 'M'))
        return false;
    if (in.u16(base + 2) != 42)
        return false;
    int64_t ifd = in.u32(base + 4);
    // Directories are linked by offsets from the file, which may point backwards. Remembering
    // those visited ends a circular chain with false.
    std::set<int64_t> seen;
    for (int32_t page = 0; page < frame; ++page) {
        if (ifd == 0 || !seen.insert(ifd).second || !in.has(base + ifd, 2))
            return false;
        const int64_t n = in.u16(base + ifd);
        // An entry takes 12 bytes, and the 4 after the last hold the next directory's offset. With
        // 10 entries that offset lies 122 bytes into the directory. The wanted directory is
        // checked without these 4, as its link is not followed.
        if (!in.has(base + ifd + 2, n * 12 + 4))
            return false;
        ifd = in.u32(base + ifd + 2 + n * 12);
    }
    if (ifd == 0 || !in.has(base + ifd, 2))
        return false;
    const int64_t n = in.u16(base + ifd);
    if (!in.has(base + ifd + 2, n * 12))
        return false;
    double x = 0, y = 0;
    uint32_t unit = 2;
    auto rational = [&](int64_t entry, double& out) {
        const uint32_t type = in.u16(entry + 2);
        // A rational takes 8 bytes and does not fit the entry's 4-byte value field, so the field
        // holds its offset from the TIFF header. A wrong type or an offset out of range leaves out
        // at 0, as if the tag were absent.
        const int64_t at = base + in.u32(entry + 8);
        if (type != 5 || in.u32(entry + 4) < 1 || !in.has(at, 8))
            return;
        const double num = in.u32(at), den = in.u32(at + 4);
        out = den > 0 ? num / den : 0;
    };
    for (int64_t i = 0; i < n; ++i) {
        const int64_t entry = base + ifd + 2 + i * 12;
        const uint32_t tag = in.u16(entry);
        if (tag == 282)
            rational(entry, x);
        else if (tag == 283)
            rational(entry, y);
        else if (tag == 296)
            unit = in.u16(entry + 2) == 3 ? in.u16(entry + 8) : in.u16(entry + 2) == 4 ? in.u32(entry + 8) : 0;
    }
    if (x <= 0 && y <= 0)
        return false;
    // With one direction declared, the pixels are taken as square.
    if (x <= 0)
        x = y;
    if (y <= 0)
        y = x;
    return accept(perUnit(x, unit, true), perUnit(y, unit, true), r);
}

bool readJpeg(const QByteArray& d, TImageResolution& r)
{
    TReader in{d};
    int64_t at = 2;
    TImageResolution exif;
    bool haveExif = false;
    while (in.has(at, 4)) {
        if (in.u8(at) != 0xFF)
            return false;
        const uint32_t marker = in.u8(at + 1);
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        // These markers stand alone, without a length field; reading one would take the following
        // bytes for a size.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        // C4, C8 and CC lie in the range of the frame markers but do not start a frame, so they
        // are skipped by their length like other segments.
        if (marker == 0xDA || marker == 0xD9 || (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                                                 marker != 0xC8 && marker != 0xCC))
            break; // the frame begins: no declaration follows
        // The length counts its own two bytes but not the marker, hence the minimum of 2, the body
        // at at + 4 and the step of 2 + length.
        const int64_t length = in.u16(at + 2);
        if (length < 2 || !in.has(at + 2, length))
            return false;
        const int64_t body = at + 4, size = length - 2;
        if (marker == 0xE0 && size >= 12 && d.mid(qsizetype(body), 5) == QByteArray("JFIF\0", 5)) {
            const uint32_t unit = in.u8(body + 7);
            const double x = in.u16(body + 8), y = in.u16(body + 10);
            // A JFIF header with unit 0 gives only an aspect ratio; accept refuses it and the scan
            // goes on to a possible EXIF block.
            if (accept(perUnit(x, unit, false), perUnit(y, unit, false), r))
                return true; // JFIF's own density comes first
        } else if (marker == 0xE1 && !haveExif && size > 14 && d.mid(qsizetype(body), 6) == QByteArray("Exif\0\0", 6)) {
            // Cut out as an array of its own, so offsets in the EXIF data count from its TIFF
            // header and cannot reach beyond the segment.
            const QByteArray tiff = d.mid(qsizetype(body + 6), qsizetype(size - 6));
            haveExif = readTiff(tiff, 0, 0, exif);
        }
        at += 2 + length;
    }
    if (haveExif)
        r = exif;
    return haveExif;
}

bool readPng(const QByteArray& d, TImageResolution& r)
{
    TReader in{d};
    int64_t at = 8;
    while (in.has(at, 12)) {
        const int64_t length = in.u32(at);
        const QByteArray type = d.mid(qsizetype(at + 4), 4);
        // The 4 extra bytes are the checksum after the chunk's data; it is stepped over, not
        // verified.
        if (!in.has(at + 8, length + 4))
            return false;
        if (type == "pHYs" && length >= 9) {
            if (in.u8(at + 16) != 1)
                return false; // only an aspect ratio
            // pHYs counts pixels per metre, and 0.0254 metres make an inch: 2835 becomes 72.009.
            return accept(in.u32(at + 8) * 0.0254, in.u32(at + 12) * 0.0254, r);
        }
        // pHYs has to stand before the image data, so the search can end here.
        if (type == "IDAT" || type == "IEND")
            return false;
        at += 12 + length;
    }
    return false;
}

bool readBmp(const QByteArray& d, TImageResolution& r)
{
    TReader in{d};
    in.little = true;
    if (!in.has(14, 4))
        return false;
    const uint32_t header = in.u32(14);
    if (header < 40 || !in.has(14, 40))
        return false; // the old core header carries no resolution
    // Pixels per metre, stored as signed numbers. Without the cast a negative value would turn
    // into a large positive one; with it, accept refuses it.
    const double x = int32_t(in.u32(38)), y = int32_t(in.u32(42));
    return accept(x * 0.0254, y * 0.0254, r);
}

// JPEG 2000: the "res " superbox inside "jp2h" holds "resc" (capture) and
// "resd" (display): numerator, denominator, exponent per direction, in
// points per metre. The display resolution is what a file asks to be shown at.
bool readJp2(const QByteArray& d, TImageResolution& r)
{
    TReader in{d};
    auto boxValue = [&](int64_t at, double& vertical, double& horizontal) {
        if (!in.has(at, 10))
            return false;
        const double vn = in.u16(at), vd = in.u16(at + 2), hn = in.u16(at + 4), hd = in.u16(at + 6);
        // The exponents are signed bytes: 11811 / 100 with exponent 2 is 11811 per metre, or
        // 299.9994 per inch.
        const int ve = int8_t(in.u8(at + 8)), he = int8_t(in.u8(at + 9));
        if (vd == 0 || hd == 0)
            return false;
        vertical = vn / vd * std::pow(10.0, ve) * 0.0254;
        horizontal = hn / hd * std::pow(10.0, he) * 0.0254;
        return true;
    };
    // Walks boxes in [from, to); descends into "jp2h" and "res ".
    std::function<bool(int64_t, int64_t, int)> walk = [&](int64_t from, int64_t to, int depth) -> bool {
        // The resolution boxes normally sit at depth 2, inside "res " inside "jp2h"; the limit
        // bounds the recursion for files that nest these boxes further.
        if (depth > 3)
            return false;
        double capV = 0, capH = 0;
        bool haveCapture = false;
        int64_t at = from;
        while (at + 8 <= to && in.has(at, 8)) {
            int64_t length = in.u32(at), head = 8;
            const QByteArray type = d.mid(qsizetype(at + 4), 4);
            // Length 1 announces a 64-bit length after the type, which makes the header 16 bytes;
            // length 0 means that the box runs to the end of its parent.
            if (length == 1) {
                if (!in.has(at + 8, 8))
                    return false;
                const uint64_t big = uint64_t(in.u32(at + 8)) << 32 | in.u32(at + 12);
                if (big > uint64_t(INT64_MAX))
                    return false;
                length = int64_t(big);
                head = 16;
            } else if (length == 0) {
                length = to - at;
            }
            // A box must hold at least its header, so at moves forward on every round and the loop
            // ends; it must also stay inside its parent.
            if (length < head || length > to - at)
                return false;
            if (type == "jp2h" || type == "res ") {
                if (walk(at + head, at + length, depth + 1))
                    return true;
            } else if (type == "resd") {
                double v = 0, h = 0;
                // The file stores the vertical value first, while accept takes the horizontal one
                // first. A usable display resolution ends the whole walk.
                if (boxValue(at + head, v, h) && accept(h, v, r))
                    return true;
            } else if (type == "resc") {
                haveCapture = boxValue(at + head, capV, capH);
            } else if (type == "jp2c") {
                break;
            }
            at += length;
        }
        // Reached once the boxes of this level are done, so a "resd" standing after "resc" still
        // wins.
        return haveCapture && accept(capH, capV, r);
    };
    return walk(0, d.size(), 0);
}

} // namespace

// The content decides, not the file name. frame matters for TIFF only, where a negative value
// counts as the first page.
bool ReadDeclaredResolution(const QByteArray& data, int32_t frame, TImageResolution& resolution)
{
    resolution = {};
    if (data.startsWith("\xFF\xD8"))
        return readJpeg(data, resolution);
    if (data.startsWith("\x89PNG\r\n\x1A\n"))
        return readPng(data, resolution);
    if (data.startsWith("II*") || data.startsWith(QByteArray("MM\0*", 4)))
        return readTiff(data, 0, std::max(0, frame), resolution);
    if (data.startsWith("BM"))
        return readBmp(data, resolution);
    if (data.startsWith(QByteArray("\0\0\0\x0CjP  \r\n\x87\n", 12)))
        return readJp2(data, resolution);
    return false;
}

bool ReadFileResolution(const QString& fileName, int32_t frame, TImageResolution& resolution)
{
    resolution = {};
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // At most the first 64 MiB are read. A TIFF directory beyond them counts as out of range and
    // gives false.
    const QByteArray data = file.read(qint64(64) << 20);
    return ReadDeclaredResolution(data, frame, resolution);
}

} // namespace tessivo::pdf::engine

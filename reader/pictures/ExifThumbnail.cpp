/*
 * Finds the small JPEG picture that a camera file may carry inside its EXIF block, working on the
 * file's first bytes alone. ExifThumbnail walks the JPEG's marker segments from the start; for
 * each EXIF segment it hands the TIFF structure inside to thumbnailOfExif, which follows the
 * directory chain to the second directory and reads the thumbnail's place there. TTiffView does
 * the reads in the byte order that the structure declares. Damaged or cut-off input ends in an
 * empty result, never in an error.
 */
#include "reader/pictures/ExifThumbnail.h"

#include <algorithm>
#include <cstdint>

namespace tessivo::reader {

namespace {

// A TIFF structure inside the EXIF block; every read is bounds-checked
// against the block.
struct TTiffView {
    const unsigned char* Data;
    qint64 Size;
    bool BigEndian;

    // Positions are 64-bit, so sums of 32-bit offsets from the file cannot wrap round and pass the
    // check.
    bool u16(qint64 at, std::uint32_t& value) const
    {
        if (at < 0 || at + 2 > Size)
            return false;
        value = BigEndian ? (std::uint32_t(Data[at]) << 8) | Data[at + 1]
                          : (std::uint32_t(Data[at + 1]) << 8) | Data[at];
        return true;
    }
    bool u32(qint64 at, std::uint32_t& value) const
    {
        if (at < 0 || at + 4 > Size)
            return false;
        const unsigned char* p = Data + at;
        value = BigEndian ? (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3]
                          : (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
        return true;
    }
};

QByteArray thumbnailOfExif(const unsigned char* data, qint64 size)
{
    if (size < 8)
        return {};
    TTiffView tiff{data, size, false};
    if (data[0] == 'M' && data[1] == 'M')
        tiff.BigEndian = true;
    else if (!(data[0] == 'I' && data[1] == 'I'))
        return {};
    std::uint32_t magic = 0, ifd0 = 0, count = 0, ifd1 = 0;
    if (!tiff.u16(2, magic) || magic != 42 || !tiff.u32(4, ifd0) || !tiff.u16(ifd0, count))
        return {};
    // The offset of the next directory follows the 12-byte entries. With ifd0 at 8 and 11 entries
    // it is read at 8 + 2 + 132 = 142; 0 there means no second directory. count is then reused for
    // the entries of IFD1.
    if (!tiff.u32(qint64(ifd0) + 2 + qint64(count) * 12, ifd1) || ifd1 == 0 || !tiff.u16(ifd1, count))
        return {};
    std::uint32_t offset = 0, length = 0;
    bool haveOffset = false, haveLength = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const qint64 entry = qint64(ifd1) + 2 + qint64(i) * 12;
        std::uint32_t tag = 0, type = 0, n = 0, value = 0;
        if (!tiff.u16(entry, tag) || !tiff.u16(entry + 2, type) || !tiff.u32(entry + 4, n) || n != 1)
            continue;
        // LONG values fill the field; a SHORT stands in its first two bytes.
        const bool read = type == 4 ? tiff.u32(entry + 8, value) : type == 3 ? tiff.u16(entry + 8, value) : false;
        if (!read)
            continue;
        if (tag == 0x0201) {
            offset = value;
            haveOffset = true;
        } else if (tag == 0x0202) {
            length = value;
            haveLength = true;
        }
    }
    // The offset counts from the start of the TIFF structure, as data does. At least four bytes
    // are asked for, so the two read below exist.
    if (!haveOffset || !haveLength || length < 4 || qint64(offset) + qint64(length) > size)
        return {};
    const unsigned char* thumb = data + offset;
    if (thumb[0] != 0xFF || thumb[1] != 0xD8)
        return {};
    return QByteArray(reinterpret_cast<const char*>(thumb), qsizetype(length));
}

} // namespace

QByteArray ExifThumbnail(const QByteArray& head)
{
    const auto* data = reinterpret_cast<const unsigned char*>(head.constData());
    const qint64 size = head.size();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return {};
    qint64 at = 2;
    // A segment needs its two marker bytes and two length bytes; a head that was cut off ends the
    // walk here.
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return {};
        const unsigned char marker = data[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // Image data or the end: no EXIF block comes after these.
        if (marker == 0xDA || marker == 0xD9)
            return {};
        // These markers stand alone, with no length field to skip by.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker. At 2 with a length of 16 the
        // body has 14 bytes and the next marker is at 20.
        const qint64 length = (qint64(data[at + 2]) << 8) | data[at + 3];
        if (length < 2 || at + 2 + length > size)
            return {};
        const unsigned char* body = data + at + 4;
        const qint64 bodySize = length - 2;
        if (marker == 0xE1 && bodySize > 6 && std::equal(body, body + 6, "Exif\0\0")) {
            QByteArray thumb = thumbnailOfExif(body + 6, bodySize - 6);
            // An EXIF block without a usable thumbnail does not end the search; a later segment
            // may still hold one.
            if (!thumb.isEmpty())
                return thumb;
        }
        at += 2 + length;
    }
    return {};
}

} // namespace tessivo::reader

// The resolution picture files declare, read from byte fixtures built here:
// every format's own unit, aspect-only declarations, TIFF pages, and
// truncated data that must read nothing.

#include "pdf/engine/images/ImageResolution.h"

#include <QtEndian>
#include <gtest/gtest.h>
#include <optional>

using namespace tessivo::pdf::engine;

namespace {

// Keeps the low 16 bits of v, high byte first.
QByteArray be16(int v) { return QByteArray(1, char(v >> 8)) + char(v & 0xFF); }
QByteArray be32(uint32_t v) { return be16(int(v >> 16)) + be16(int(v & 0xFFFF)); }
QByteArray le16(int v) { return QByteArray(1, char(v & 0xFF)) + char(v >> 8); }
QByteArray le32(uint32_t v) { return le16(int(v & 0xFFFF)) + le16(int(v >> 16)); }

// The length counts its own two bytes but not the marker: the 14-byte JFIF body gets 16.
QByteArray segment(int marker, const QByteArray& body) { return QByteArray("\xFF") + char(marker) + be16(int(body.size()) + 2) + body; }

QByteArray jfif(int units, int x, int y)
{
    // The start marker and the JFIF segment take 2 + 18 = 20 bytes, which is where the case with
    // both declarations cuts the data to insert its Exif segment. The explicit length 7 keeps the
    // zero byte inside the literal.
    return QByteArray("\xFF\xD8") + segment(0xE0, QByteArray("JFIF\0\x01\x02", 7) + char(units) + be16(x) + be16(y) + QByteArray(2, 0)) +
           segment(0xC0, QByteArray("\x08\x00\x10\x00\x10\x01\x01\x11\x00", 9));
}

// A TIFF header and IFDs (little-endian unless big): each page's entries of
// XResolution, YResolution and ResolutionUnit (unit 0: none written).
QByteArray tiff(bool big, const std::vector<std::tuple<uint32_t, uint32_t, int>>& pages)
{
    auto u16 = [big](int v) { return big ? be16(v) : le16(v); };
    auto u32 = [big](uint32_t v) { return big ? be32(v) : le32(v); };
    QByteArray out = big ? QByteArray("MM\0*", 4) : QByteArray("II*\0", 4);
    out += u32(8);
    for (size_t p = 0; p < pages.size(); ++p) {
        const auto [x, y, unit] = pages[p];
        const int entries = unit ? 3 : 2;
        const uint32_t ifd = uint32_t(out.size());
        // The fractions lie behind the directory: 2 bytes of count, 12 per entry and 4 for the
        // next offset. With three entries at offset 8 the data starts at 50, and its 16 bytes put
        // the next page at 66.
        const uint32_t data = ifd + 2 + entries * 12 + 4;
        const uint32_t next = p + 1 < pages.size() ? data + 16 : 0;
        out += u16(entries);
        out += u16(282) + u16(5) + u32(1) + u32(data);
        out += u16(283) + u16(5) + u32(1) + u32(data + 8);
        // A 16-bit value fills the first half of the four-byte field in either byte order, hence
        // the zero after it. Without the entry a reader has to assume inches.
        if (unit)
            out += u16(296) + u16(3) + u32(1) + u16(unit) + u16(0);
        // An offset of 0 ends the chain of pages.
        out += u32(next);
        out += u32(x) + u32(1) + u32(y) + u32(1);
    }
    return out;
}

QByteArray png(std::optional<std::tuple<uint32_t, uint32_t, int>> phys)
{
    QByteArray out("\x89PNG\r\n\x1A\n", 8);
    // The checksums are written as 0 and not computed, so these fixtures suit a reader that does
    // not verify them. Each chunk length counts the data alone.
    out += be32(13) + "IHDR" + be32(16) + be32(16) + QByteArray("\x08\x02\0\0\0", 5) + be32(0);
    if (phys) {
        const auto [x, y, unit] = *phys;
        out += be32(9) + "pHYs" + be32(x) + be32(y) + char(unit) + be32(0);
    }
    out += be32(0) + "IDAT" + be32(0);
    return out;
}

// x and y are pixels per metre, as the BMP header stores them; 0 stands for no declaration.
QByteArray bmp(int32_t x, int32_t y)
{
    QByteArray out("BM");
    out += le32(0) + le32(0) + le32(54);
    out += le32(40) + le32(16) + le32(16) + le16(1) + le16(24) + le32(0) + le32(0) + le32(uint32_t(x)) + le32(uint32_t(y)) +
           le32(0) + le32(0);
    return out;
}

// The length includes the 8 bytes of the box's own header.
QByteArray box(const QByteArray& type, const QByteArray& body) { return be32(uint32_t(body.size() + 8)) + type + body; }

QByteArray jp2(const QByteArray& resBoxes)
{
    return box("jP  ", QByteArray("\r\n\x87\n")) + box("ftyp", QByteArray("jp2 \0\0\0\0jp2 ", 12)) +
           box("jp2h", box("ihdr", QByteArray(14, 0)) + (resBoxes.isEmpty() ? QByteArray() : box("res ", resBoxes))) +
           box("jp2c", QByteArray("\xFF\x4F", 2));
}

// numerator / denominator x 10^exponent points per metre, both directions.
QByteArray resValue(int vn, int vd, int ve, int hn, int hd, int he)
{
    // Both fractions come before both exponents, and vertical comes before horizontal, so the
    // first three arguments end up in Y.
    return be16(vn) + be16(vd) + be16(hn) + be16(hd) + char(ve) + char(he);
}

struct Case {
    const char* name;
    QByteArray data;
    int frame;
    std::optional<std::pair<double, double>> dpi;
};

} // namespace

TEST(ImageResolution, EachFormatsDeclarationInItsOwnUnit)
{
    const QByteArray exifTiff = tiff(true, {{300, 150, 2}});
    const QByteArray exif = QByteArray("\xFF\xD8") + segment(0xE1, QByteArray("Exif\0\0", 6) + exifTiff) +
                            segment(0xC0, QByteArray("\x08\x00\x10\x00\x10\x01\x01\x11\x00", 9));
    // Values per metre are multiplied by 0.0254, so 11811 gives 299.9994 and 5906 gives 150.0124;
    // values per centimetre by 2.54, so 50 gives 127. Frames count from 0. In "jp2-display" the
    // capture box says 1000 points per metre, yet the display box has to win.
    const std::vector<Case> cases = {
        {"jfif-dpi", jfif(1, 300, 300), 0, {{300, 300}}},
        {"jfif-dpcm", jfif(2, 100, 50), 0, {{254, 127}}},
        {"jfif-aspect-only", jfif(0, 1, 1), 0, std::nullopt},
        {"exif", exif, 0, {{300, 150}}},
        {"jfif-aspect-then-exif", jfif(0, 1, 1).left(20) + segment(0xE1, QByteArray("Exif\0\0", 6) + exifTiff) + jfif(0, 1, 1).mid(20), 0, {{300, 150}}},
        {"png-metre", png({{11811, 5906, 1}}), 0, {{299.9994, 150.0124}}},
        {"png-aspect-only", png({{1, 1, 0}}), 0, std::nullopt},
        {"png-none", png(std::nullopt), 0, std::nullopt},
        {"tiff-le-inch", tiff(false, {{300, 300, 2}}), 0, {{300, 300}}},
        {"tiff-be-cm", tiff(true, {{100, 100, 3}}), 0, {{254, 254}}},
        {"tiff-default-unit", tiff(false, {{72, 96, 0}}), 0, {{72, 96}}},
        {"tiff-no-unit", tiff(false, {{300, 300, 1}}), 0, std::nullopt},
        {"tiff-page-2", tiff(false, {{100, 100, 2}, {200, 400, 2}}), 1, {{200, 400}}},
        {"tiff-page-past-end", tiff(false, {{100, 100, 2}}), 3, std::nullopt},
        {"bmp", bmp(11811, 11811), 0, {{299.9994, 299.9994}}},
        {"bmp-none", bmp(0, 0), 0, std::nullopt},
        {"jp2-display", jp2(box("resc", resValue(1, 1, 3, 1, 1, 3)) + box("resd", resValue(11811, 1, 0, 5906, 1, 0))), 0, {{150.0124, 299.9994}}},
        {"jp2-capture", jp2(box("resc", resValue(11811, 1, 0, 11811, 1, 0))), 0, {{299.9994, 299.9994}}},
        {"jp2-none", jp2({}), 0, std::nullopt},
        {"gif", QByteArray("GIF89a\x10\0\x10\0\0\0\0", 13), 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImageResolution r;
        const bool found = ReadDeclaredResolution(c.data, c.frame, r);
        ASSERT_EQ(found, c.dpi.has_value());
        if (c.dpi) {
            EXPECT_NEAR(r.X, c.dpi->first, 0.01);
            EXPECT_NEAR(r.Y, c.dpi->second, 0.01);
        }
        // Every cut of the data reads nothing or a plausible value, never
        // past its end (the sanitizers watch).
        for (qsizetype cut = 0; cut < c.data.size(); ++cut) {
            // left(cut) copies the bytes, so a read past the cut leaves the copy instead of
            // landing in the rest of the fixture.
            TImageResolution partial;
            // A cut behind the declaration may still yield the full value, so success is allowed
            // here and just the range is checked.
            if (ReadDeclaredResolution(c.data.left(cut), c.frame, partial)) {
                EXPECT_GE(partial.X, 1);
                EXPECT_GE(partial.Y, 1);
            }
        }
    }
}

TEST(ImageResolution, ChainsAndLengthsThatPointAnywhereEnd)
{
    // A TIFF whose IFD points at itself: page 5 is never reached.
    QByteArray loop("II*\0", 4);
    // The directory at offset 8 has no entries and names offset 8 as the next one, so a walk that
    // waits for an offset of 0 would not end.
    loop += le32(8) + le16(0) + le32(8);
    TImageResolution r;
    EXPECT_FALSE(ReadDeclaredResolution(loop, 5, r));
    // A JPEG segment length running past the end.
    EXPECT_FALSE(ReadDeclaredResolution(QByteArray("\xFF\xD8\xFF\xE0\xFF\xFF", 6), 0, r));
    // A JP2 box of length 1 with a 64-bit length beyond the data.
    const QByteArray big = box("jP  ", QByteArray("\r\n\x87\n")) + be32(1) + "jp2h" + be32(0x7FFFFFFF) + be32(0xFFFFFFFF);
    // Length 1 moves the real length into the 64-bit field after the type. Here that is the
    // largest signed value, so adding the box's position to it would overflow.
    EXPECT_FALSE(ReadDeclaredResolution(big, 0, r));
}

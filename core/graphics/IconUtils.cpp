/*
 * Reads icons and bitmaps as raw bytes and turns them into QImage, and writes images back as DIB
 * or icon data. The resource parser walks a program file held in memory; the extraction routines
 * use it to rebuild an icon file from one icon group, and the loader decodes that through Qt and
 * brings it to 16 x 16. Images that have to be scaled or masked go through the icon writer, which
 * builds on the DIB routines, and are then decoded again. The resampling routines at the end work
 * on pixels alone and share the area-weighted resampler. Structure reads are bounds-checked, and
 * failures come back as false, a null image or an empty result.
 */
#include "core/graphics/IconUtils.h"

#include "core/graphics/BitmapBudget.h"
#include "core/graphics/PngChunks.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tessivo {

namespace {

// Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
// Target sizes, source ranges and colour averages all round this way, so replacing it shifts
// pixels and sizes.
int roundEven(double v) { return int(std::nearbyint(v)); }

// Keeps the low 16 bits of v, low byte first, whatever the byte order of the machine.
void put16(QByteArray& b, int v)
{
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}
void put32(QByteArray& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

// Bounds-checked little-endian reads from a file image.
struct Bytes {
    QByteArrayView data;
    // at and n are 64-bit so that sums of 32-bit file fields do not wrap before they are compared
    // with the size.
    bool has(qint64 at, qint64 n) const { return at >= 0 && n >= 0 && at + n <= data.size(); }
    // The readers give 0 for bytes outside the data, so a truncated file fails the next signature
    // or range check. Where 0 is also a valid value, callers ask has() first.
    std::uint32_t u8(qint64 at) const { return has(at, 1) ? std::uint8_t(data[at]) : 0; }
    std::uint32_t u16(qint64 at) const { return has(at, 2) ? qFromLittleEndian<quint16>(data.constData() + at) : 0; }
    std::uint32_t u32(qint64 at) const { return has(at, 4) ? qFromLittleEndian<quint32>(data.constData() + at) : 0; }
};

// The resource section of a Windows program file (PE).
class PeResources {
public:
    // Follows the headers from the DOS stub to the resource directory. Each early return leaves
    // m_valid false, which callers test before they use the object.
    explicit PeResources(const QByteArray& module)
        : m_data(module)
    {
        const Bytes b{m_data};
        if (b.u16(0) != 0x5A4D) // "MZ"
            return;
        // The DOS header stores the offset of the PE signature at 0x3C. A wild value is harmless
        // to the next read, which then yields 0 and fails the comparison.
        const qint64 pe = b.u32(0x3C);
        if (b.u32(pe) != 0x00004550) // "PE\0\0"
            return;
        const qint64 coff = pe + 4;
        const int sections = int(b.u16(coff + 2));
        const int optSize = int(b.u16(coff + 16));
        const qint64 opt = coff + 20;
        const std::uint32_t magic = b.u16(opt);
        // The data directories start 112 bytes into a PE32+ optional header (0x20B) and 96 bytes
        // into a PE32 one (0x10B). The resource directory has index 2 at 8 bytes per entry, hence
        // the 2 * 8.
        const qint64 dirs = magic == 0x20B ? opt + 112 : magic == 0x10B ? opt + 96 : -1;
        if (dirs < 0 || !b.has(dirs + 2 * 8, 8))
            return;
        m_resourceRva = b.u32(dirs + 2 * 8);
        // The section table follows the optional header, whose length is taken from the file
        // rather than assumed from the magic.
        const qint64 table = opt + optSize;
        for (int i = 0; i < sections && b.has(table + 40 * i, 40); ++i) {
            const qint64 s = table + 40 * i;
            // The order matches Section: address, extent, file offset, bytes in the file. The
            // extent is the larger of the virtual and raw sizes; fileOffset() limits it again to
            // what the file holds.
            m_sections.push_back({b.u32(s + 12), std::max(b.u32(s + 8), b.u32(s + 16)), b.u32(s + 20),
                                  b.u32(s + 16)});
        }
        // fileOffset() searches m_sections, so this has to come after the loop that fills it.
        m_root = fileOffset(m_resourceRva);
        m_valid = m_root >= 0 && b.has(m_root, 16);
    }

    bool valid() const { return m_valid; }

    struct Entry {
        bool named;
        qint64 nameAt; // the name's length word; -1 when the name cannot be read
        int nameLength;
        std::uint32_t id;
        qint64 target; // offset from the resource root, subdirectory flag cleared
        bool isDirectory;
    };

    // Entries of the directory at offset (from the root); named ones first.
    std::vector<Entry> entries(qint64 dirOffset) const
    {
        std::vector<Entry> list;
        const Bytes b{m_data};
        const qint64 dir = m_root + dirOffset;
        if (!b.has(dir, 16))
            return list;
        // The directory header counts named entries and id entries separately, and they follow
        // each other in one array. A count beyond the data ends the loop early with the entries
        // read so far.
        const int count = int(b.u16(dir + 12) + b.u16(dir + 14));
        for (int i = 0; i < count && i < MaxDirectoryEntries; ++i) {
            const qint64 e = dir + 16 + 8 * i;
            if (!b.has(e, 8))
                break;
            // The top bit of each word is a flag: in the first it marks a string name, in the
            // second a subdirectory. A second word of 0x80000120 is thus a subdirectory at offset
            // 0x120 from the root, while 0x120 alone is a data leaf there.
            const std::uint32_t nameField = b.u32(e), dataField = b.u32(e + 4);
            Entry entry{(nameField & 0x80000000u) != 0, -1, 0, nameField & 0xFFFF,
                        qint64(dataField & 0x7FFFFFFFu), (dataField & 0x80000000u) != 0};
            // Names are decoded only when asked for: many entries can share
            // one long string.
            if (entry.named) {
                // A name that fails the checks keeps length 0 and position -1, but its entry is
                // still listed, so the order of the groups does not change.
                const qint64 s = m_root + (nameField & 0x7FFFFFFFu);
                const int len = int(b.u16(s));
                if (len <= MaxNameChars && b.has(s + 2, 2 * qint64(len))) {
                    entry.nameAt = s;
                    entry.nameLength = len;
                }
            }
            list.push_back(entry);
        }
        return list;
    }

    // The bytes of the first language's data under type/name, inside the
    // module (valid while this object lives).
    std::optional<QByteArrayView> data(const Entry& nameEntry) const
    {
        // nameEntry comes from the second level of the tree (type, name, language), so its target
        // is normally a directory of languages, of which the first is taken.
        qint64 target = nameEntry.target;
        bool isDir = nameEntry.isDirectory;
        // The depth limit ends the walk even when directories point back to themselves.
        for (int depth = 0; isDir && depth < 2; ++depth) { // language level
            const auto langs = entries(target);
            if (langs.empty())
                return std::nullopt;
            target = langs.front().target;
            isDir = langs.front().isDirectory;
        }
        if (isDir)
            return std::nullopt;
        const Bytes b{m_data};
        const qint64 leaf = m_root + target;
        if (!b.has(leaf, 16))
            return std::nullopt;
        // The leaf stores a module address, not an offset from the resource root, so it has to be
        // mapped through the sections. Its second word is the size in bytes.
        const qint64 at = fileOffset(b.u32(leaf));
        const qint64 size = b.u32(leaf + 4);
        if (at < 0 || !b.has(at, size))
            return std::nullopt;
        return QByteArrayView(m_data.constData() + at, size);
    }

    // An entry's name; empty when it lies outside the module or is longer
    // than MaxNameChars.
    QString name(const Entry& e) const
    {
        // An unreadable name has nameLength 0, so the loop does not run and the -1 in nameAt is
        // not used.
        QString text(e.nameLength, Qt::Uninitialized);
        const Bytes b{m_data};
        for (int i = 0; i < e.nameLength; ++i)
            text[i] = QChar(char16_t(b.u16(e.nameAt + 2 + 2 * qint64(i))));
        return text;
    }

    // Offset 0 is the root directory, whose entries are the resource types. An entry with the
    // right id that is a leaf instead of a directory does not count.
    std::optional<Entry> type(std::uint32_t id) const
    {
        for (const Entry& e : entries(0))
            if (!e.named && e.id == id && e.isDirectory)
                return e;
        return std::nullopt;
    }

    // Entries read from one resource directory and characters of one name;
    // real modules stay far below both.
    static constexpr int MaxDirectoryEntries = 4096;
    static constexpr int MaxNameChars = 1024;

private:
    struct Section {
        // rva and size describe the section in memory, raw and rawSize its bytes in the file.
        std::uint32_t rva, size, raw, rawSize;
    };
    // Maps a module address to a file offset, or -1 when no section holds it or it lies past the
    // section's bytes in the file. With rva 0x3000 and raw 0x1200, address 0x3010 maps to 0x1210.
    // The result may still lie past the end of the file, so callers check it with has().
    qint64 fileOffset(std::uint32_t rva) const
    {
        for (const Section& s : m_sections)
            if (rva >= s.rva && rva < s.rva + s.size && rva - s.rva < s.rawSize)
                return qint64(s.raw) + (rva - s.rva);
        return -1;
    }

    // Shares the caller's byte array, which keeps the bytes behind the views from data() alive for
    // as long as this object.
    QByteArray m_data;
    std::vector<Section> m_sections;
    std::uint32_t m_resourceRva = 0;
    qint64 m_root = -1;
    bool m_valid = false;
};

constexpr std::uint32_t RT_ICON = 3, RT_GROUP_ICON = 14;

// An integer id such as 101 becomes "101", a form findGroup() turns back into the id.
QString entryName(const PeResources& pe, const PeResources::Entry& e)
{
    return e.named ? pe.name(e) : QString::number(e.id);
}

// The best image of an icon file for the size (Qt's reader reads each
// image of the file in turn).
QImage readIcon(QIODevice& device, QSize wanted, bool iconOnly)
{
    // Icon files may hold PNG images, and another file may be one.
    if (!PngChunkLengthsFit(device))
        return {};
    QImageReader reader(&device, iconOnly ? QByteArray("ico") : QByteArray());
    // Other formats are read as a single picture in whatever format Qt gives; iconOnly turns them
    // into a null image instead.
    if (reader.format() != "ico") {
        if (iconOnly)
            return {};
        return reader.read();
    }
    QImage best;
    // Tries at least one read even when the reader reports no image count. An image that fails to
    // decode is skipped, not fatal.
    for (int i = 0; i < std::max(reader.imageCount(), 1); ++i) {
        if (i > 0 && !reader.jumpToImage(i))
            break;
        const QImage img = reader.read();
        if (img.isNull())
            continue;
        // An exact match replaces whatever was chosen before. Without one the nearest width wins
        // and the earlier image keeps a tie: for a wanted 16, widths 48, 32 and 24 leave 24.
        // Height counts only for the exact match.
        if (best.isNull() || img.size() == wanted ||
            (best.size() != wanted &&
             std::abs(img.width() - wanted.width()) < std::abs(best.width() - wanted.width())))
            best = img;
    }
    return best.convertToFormat(QImage::Format_ARGB32);
}

bool isIconFile(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // An icon file starts with a zero word and the type word 1, both little-endian. Cursor files
    // carry type 2 and are not taken as icons.
    const QByteArray h = f.read(4);
    return h.size() == 4 && h[0] == 0 && h[1] == 0 && h[2] == 1 && h[3] == 0;
}

} // namespace

QSize GetIconSize(const QImage& icon) { return icon.isNull() ? QSize(0, 0) : icon.size(); }
QSize GetIconGraphicSize(const QImage& icon) { return GetIconSize(icon); }

QByteArray BitmapInfoHeader::toBytes() const
{
    // The order and widths of the fields are the file format. WriteIconToStream() relies on the
    // resulting offsets: height at 8, planes at 12, bit count at 14.
    QByteArray b;
    b.reserve(40);
    put32(b, biSize);
    put32(b, std::uint32_t(biWidth));
    put32(b, std::uint32_t(biHeight));
    put16(b, biPlanes);
    put16(b, biBitCount);
    put32(b, biCompression);
    put32(b, biSizeImage);
    put32(b, std::uint32_t(biXPelsPerMeter));
    put32(b, std::uint32_t(biYPelsPerMeter));
    put32(b, biClrUsed);
    put32(b, biClrImportant);
    return b;
}

namespace {

int dibDepth(const QImage& bitmap)
{
    // Depths that a DIB row here cannot hold, such as 64-bit formats, fall to 32.
    switch (bitmap.depth()) {
    case 1:
    case 8:
    case 16:
    case 24:
        return bitmap.depth();
    default:
        return 32;
    }
}

// Rounds the row up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
// words, so 16 bytes. The 64-bit type keeps the product from overflowing.
std::int64_t dibStride(std::int64_t width, int bitCount) { return (width * bitCount + 31) / 32 * 4; }

int colourTableEntries(const BitmapInfoHeader& h)
{
    if (h.biBitCount > 8)
        return 0;
    // biClrUsed of 0 means a full table, 2 entries at 1 bit and 256 at 8. With 10 colours the
    // header says 4 bits and the table has 10 entries.
    return h.biClrUsed != 0 ? int(h.biClrUsed) : 1 << h.biBitCount;
}

// The table a DIB of n entries gets when the caller gives no palette and
// the bitmap's own table does not fit.
QList<QRgb> defaultColourTable(const QImage& bitmap, int n)
{
    if (n <= 2)
        return {qRgb(0, 0, 0), qRgb(255, 255, 255)};
    if (n <= 16)
        return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
                qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
                qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
                qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
    return bitmap.convertToFormat(QImage::Format_Indexed8).colorTable();
}

// bitmap as Indexed8 over a table of exactly n entries (returned in table).
QImage indexedPixels(const QImage& bitmap, const QList<QRgb>& palette, int n, QList<QRgb>& table)
{
    QImage indexed;
    // A given palette leaves indexed null, so the pixels are matched to it by colour further down.
    if (!palette.isEmpty()) {
        table = palette;
    } else if (bitmap.colorCount() > 0 && bitmap.colorCount() <= n) {
        // Its own indices stay as they are, duplicate colours included.
        table = bitmap.colorTable();
        indexed = bitmap.convertToFormat(QImage::Format_Indexed8);
    } else {
        indexed = bitmap.convertToFormat(QImage::Format_Indexed8);
        table = indexed.colorTable();
        // Qt may choose up to 256 colours. When they do not fit n, both its table and its indices
        // are dropped in favour of the default table.
        if (table.size() > n) {
            table = defaultColourTable(bitmap, n);
            indexed = QImage();
        }
    }
    // Short tables are padded with black and long ones cut, so the table has the length the header
    // announces. Padding goes at the end, so indices already assigned stay valid.
    table.resize(n, qRgb(0, 0, 0));
    if (indexed.isNull())
        indexed = bitmap.convertToFormat(QImage::Format_ARGB32).convertToFormat(QImage::Format_Indexed8, table);
    return indexed;
}

} // namespace

bool InitBitmapInfoHeader(const QImage& bitmap, BitmapInfoHeader& header, int colours)
{
    if (bitmap.isNull())
        return false;
    BitmapInfoHeader h;
    h.biWidth = bitmap.width();
    h.biHeight = bitmap.height();
    // biClrUsed stays 0 here, which colourTableEntries() reads as the full two entries.
    if (colours == 2) {
        h.biBitCount = 1;
    } else if (colours >= 3 && colours <= 16) {
        h.biBitCount = 4;
        h.biClrUsed = std::uint32_t(colours);
    } else if (colours >= 17 && colours <= 256) {
        h.biBitCount = 8;
        h.biClrUsed = std::uint32_t(colours);
    } else {
        h.biBitCount = std::uint16_t(dibDepth(bitmap));
    }
    h.biClrImportant = std::min(h.biClrImportant, h.biClrUsed);
    // Checked before the size is computed and stored in 32 bits. header is assigned last, so a
    // failure leaves the caller's header as it was.
    if (!BitmapSizeAllowed(h.biWidth, h.biHeight, std::max(1, h.biBitCount / 8)))
        return false;
    h.biSizeImage = std::uint32_t(dibStride(h.biWidth, h.biBitCount) * h.biHeight);
    header = h;
    return true;
}

bool GetDIBSizes(const QImage& bitmap, int colours, std::uint32_t& headerSize, std::uint32_t& imageSize)
{
    BitmapInfoHeader h;
    if (!InitBitmapInfoHeader(bitmap, h, colours))
        return false;
    // For a 4-bit header with 10 colours this gives 40 + 4 * 10 = 80, the size of the info that
    // GetDIBBits() builds.
    headerSize = 40 + 4 * std::uint32_t(colourTableEntries(h));
    imageSize = h.biSizeImage;
    return true;
}

bool GetDIBBits(const QImage& bitmap, const QList<QRgb>& palette, QByteArray& info, int colours, QByteArray& bits)
{
    BitmapInfoHeader h;
    if (!InitBitmapInfoHeader(bitmap, h, colours))
        return false;
    const int w = h.biWidth, height = h.biHeight, bitCount = h.biBitCount;
    const qsizetype stride = qsizetype(dibStride(w, bitCount));
    // Zero-filled because the 4-bit and 1-bit branches OR pixels into the bytes, and so that the
    // row padding is defined.
    QByteArray out(qsizetype(h.biSizeImage), '\0');
    QList<QRgb> table;
    if (bitCount <= 8) {
        const QImage indexed = indexedPixels(bitmap, palette, colourTableEntries(h), table);
        if (indexed.isNull())
            return false;
        for (int y = 0; y < height; ++y) {
            const uchar* in = indexed.constScanLine(height - 1 - y); // bottom-up
            auto* row = reinterpret_cast<uchar*>(out.data() + y * stride);
            for (int x = 0; x < w; ++x) {
                // The leftmost pixel goes into the highest bits. At 4 bits, pixel 0 is the high
                // half of byte 0 and pixel 1 the low half; at 1 bit, pixel 10 is byte 1, mask 0x80
                // >> 2 = 0x20.
                if (bitCount == 8)
                    row[x] = in[x];
                else if (bitCount == 4)
                    row[x / 2] = uchar(row[x / 2] | (in[x] & 0x0F) << (x % 2 ? 0 : 4));
                else if (in[x] & 1)
                    row[x / 8] = uchar(row[x / 8] | 0x80 >> (x % 8));
            }
        }
    } else {
        // Qt's ARGB32 and RGB555 are little-endian words here, BGR888 bytes:
        // each row is already a DIB row.
        const QImage::Format format = bitCount == 32   ? QImage::Format_ARGB32
                                      : bitCount == 24 ? QImage::Format_BGR888
                                                       : QImage::Format_RGB555;
        const QImage converted = bitmap.convertToFormat(format);
        if (converted.isNull())
            return false;
        // Copies the pixel bytes alone: for 5 pixels at 24 bits, 15 bytes of a 16-byte row, the
        // last one staying zero.
        const qsizetype rowBytes = qsizetype(w) * (bitCount / 8);
        for (int y = 0; y < height; ++y)
            std::memcpy(out.data() + y * stride, converted.constScanLine(height - 1 - y), size_t(rowBytes));
    }
    // info and bits are set once nothing can fail any more, so a false return leaves both
    // unchanged. Above 8 bits per pixel table is empty and info is the bare 40-byte header.
    info = h.toBytes();
    for (const QRgb c : table) {
        info.append(char(qBlue(c)));
        info.append(char(qGreen(c)));
        info.append(char(qRed(c)));
        info.append('\0');
    }
    bits = out;
    return true;
}

void WriteIconToStream(QIODevice& stream, const QImage& icon, bool withLength)
{
    // A null icon stays null here, gives a mask of size 0 x 0 and so ends at the null check below.
    const QImage colour = icon.convertToFormat(QImage::Format_ARGB32);
    // The mask is set (white) where the icon is transparent.
    QImage mask(colour.size(), QImage::Format_Mono);
    if (mask.isNull())
        return;
    mask.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    mask.fill(0);
    for (int y = 0; y < colour.height(); ++y) {
        const auto* px = reinterpret_cast<const QRgb*>(colour.constScanLine(y));
        for (int x = 0; x < colour.width(); ++x)
            if (qAlpha(px[x]) == 0)
                mask.setPixel(x, y, 1);
    }
    QByteArray colourInfo, colourBits, maskInfo, maskBits;
    // 0 colours keeps the 32-bit depth of the colour image; 2 forces the mask to 1 bit. The mask's
    // own two-entry table fits, so its indices become the mask bits directly.
    if (!GetDIBBits(colour, {}, colourInfo, 0, colourBits) || !GetDIBBits(mask, {}, maskInfo, 2, maskBits))
        return;
    const Bytes header{colourInfo};
    const std::uint32_t planesBits = header.u16(12) * header.u16(14);
    // The icon's height covers the colour bitmap and the mask below it.
    qToLittleEndian<quint32>(quint32(2 * colour.height()), colourInfo.data() + 8);
    // One header serves both bitmaps, so the mask adds its bits alone. For 16 x 16 that is 40 +
    // 1024 + 64 = 1128 bytes, the mask rows being 4 bytes each after padding.
    const auto imageSize = std::uint32_t(colourInfo.size() + colourBits.size() + maskBits.size());
    QByteArray out;
    // The 22 bytes are the 6-byte file header and one 16-byte directory entry. The length in front
    // does not count itself: 1150 for a 16 x 16 icon.
    if (withLength)
        put32(out, imageSize + 22);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    out.append(char(colour.width() & 0xFF));
    out.append(char(colour.height() & 0xFF));
    put16(out, int(planesBits));
    put16(out, 0);
    put16(out, 0);
    put32(out, imageSize);
    // The image data starts right after the header and its one entry. The offset counts from the
    // start of the icon file, not from the optional length.
    put32(out, 22);
    out.append(colourInfo);
    out.append(colourBits);
    out.append(maskBits);
    stream.write(out);
}

namespace {

std::optional<QByteArray> readModule(const QString& fileName)
{
    QFile f(fileName);
    // The size is tested before reading, so a file past the cap is not loaded. A file of exactly
    // MaxIconModuleBytes is accepted.
    if (!f.open(QIODevice::ReadOnly) || f.size() > MaxIconModuleBytes)
        return std::nullopt;
    return f.readAll();
}

std::optional<PeResources::Entry> findGroup(const PeResources& pe, const PeResources::Entry& groups,
                                            const QString& groupName)
{
    // By name (names compare without regard to case), then "#" + name as an id.
    const auto list = pe.entries(groups.target);
    for (const auto& e : list)
        if (e.named && e.nameLength == groupName.size() && pe.name(e).compare(groupName, Qt::CaseInsensitive) == 0)
            return e;
    bool isNumber = false;
    // Both "#101" and "101" find id 101, and a string name that matches wins over either. Ids have
    // 16 bits, so a larger number finds nothing.
    const uint id = groupName.startsWith('#') ? groupName.mid(1).toUInt(&isNumber) : groupName.toUInt(&isNumber);
    if (isNumber)
        for (const auto& e : list)
            if (!e.named && e.id == id)
                return e;
    return std::nullopt;
}

} // namespace

QStringList EnumIconGroupNamesFromData(const QByteArray& module)
{
    QStringList names;
    const PeResources pe(module);
    if (!pe.valid())
        return names;
    // A module without icon groups gives an empty list, the same result as a file that is no
    // program.
    if (const auto groups = pe.type(RT_GROUP_ICON))
        for (const auto& e : pe.entries(groups->target))
            names << entryName(pe, e);
    return names;
}

QStringList EnumIconGroupNames(const QString& fileName)
{
    const auto module = readModule(fileName);
    return module ? EnumIconGroupNamesFromData(*module) : QStringList();
}

bool ExtractIconFromFile(const QString& fileName, QIODevice& stream)
{
    const auto module = readModule(fileName);
    if (!module)
        return false;
    const QStringList names = EnumIconGroupNamesFromData(*module);
    // The first group goes through its text form and is looked up again, in the bytes already
    // read, so the file is opened once.
    return !names.isEmpty() && ExtractIconGroupFromData(*module, stream, names.first());
}

bool ExtractIconGroup(const QString& fileName, QIODevice& stream, const QString& groupName)
{
    const auto module = readModule(fileName);
    return module && ExtractIconGroupFromData(*module, stream, groupName);
}

bool ExtractIconGroupFromData(const QByteArray& module, QIODevice& stream, const QString& groupName)
{
    const PeResources pe(module);
    if (!pe.valid())
        return false;
    const auto groups = pe.type(RT_GROUP_ICON);
    const auto icons = pe.type(RT_ICON);
    if (!groups || !icons)
        return false;
    const auto group = findGroup(pe, *groups, groupName);
    if (!group)
        return false;
    const auto dir = pe.data(*group);
    if (!dir)
        return false;
    // The group data is a 6-byte header, with the image count at offset 4, followed by 14-byte
    // entries. These match the entries of an icon file, except that a 2-byte icon id stands where
    // the file has a 4-byte offset, which makes those 16 bytes long.
    const Bytes g{*dir};
    const int count = int(g.u16(4));
    if (count > MaxIconGroupEntries)
        return false;
    // Each icon id looked up once; of several icons with one id the first counts.
    std::unordered_map<std::uint32_t, PeResources::Entry> iconsById;
    for (const auto& ie : pe.entries(icons->target))
        if (!ie.named)
            iconsById.try_emplace(ie.id, ie);
    struct Image {
        std::uint32_t width, height, colours, bits, planes;
        bool png;
        QByteArrayView data; // inside the module
    };
    std::vector<Image> images;
    images.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const qint64 e = 6 + 14 * qint64(i);
        if (!g.has(e, 14))
            return false;
        // One missing or unreadable icon fails the whole group before anything is written to
        // stream.
        const auto icon = iconsById.find(g.u16(e + 12));
        if (icon == iconsById.end())
            return false;
        const auto bytes = pe.data(icon->second);
        if (!bytes)
            return false;
        Image img{};
        img.data = *bytes;
        // The PNG signature decides how the image is described: a PNG takes its sizes from the
        // group entry, a bitmap from its own header.
        img.png = img.data.startsWith("\x89PNG\r\n\x1a\n");
        const Bytes d{img.data};
        if (img.png) {
            img.width = g.u8(e);
            img.height = g.u8(e + 1);
            img.colours = g.u8(e + 2);
            img.bits = g.u16(e + 6);
            img.planes = 1;
        } else {
            if (!d.has(0, 40))
                return false;
            // A negative width reads as a huge one and is left out below.
            img.width = d.u32(4);
            // The header height covers the colour bitmap and the mask together, so 64 stands for a
            // 32-pixel icon.
            img.height = d.u32(8) / 2;
            img.planes = d.u16(12);
            img.bits = d.u16(14);
            img.colours = img.planes * img.bits; // 16 x 16 bits: no overflow
        }
        // The size byte of an entry cannot hold 256 and stores 0 for it.
        if (img.width == 0)
            img.width = 256;
        if (img.height == 0)
            img.height = 256;
        images.push_back(img);
    }
    // Images wider than 256 pixels cannot be described in an icon file.
    std::vector<const Image*> kept;
    // The file size is summed before any image is copied. Several entries may name the same icon,
    // and each adds its full size, so the cap holds against repetition too.
    qint64 total = 6;
    for (const Image& img : images)
        if (img.width <= 256) {
            kept.push_back(&img);
            total += 16 + img.data.size();
        }
    if (total > MaxIconFileBytes)
        return false;
    QByteArray out;
    out.reserve(qsizetype(total));
    put16(out, 0);
    put16(out, 1);
    put16(out, int(kept.size()));
    // Data starts after the header and all kept entries, so the count must be final here. With two
    // images the first is at 6 + 32 = 38; if it has 1128 bytes, the second is at 1166.
    std::uint32_t offset = std::uint32_t(6 + 16 * kept.size());
    for (const Image* img : kept) {
        out.append(char(img->width == 256 ? 0 : img->width));
        out.append(char(img->height >= 256 ? 0 : img->height));
        if (img->png) {
            // The colour count byte is 16 for 4 bits; for 8 bits 256 & 0xFF gives 0, which stands
            // for 256 or more.
            out.append(char(img->bits <= 8 ? (1u << img->bits) & 0xFF : 0));
            out.append('\0');
            put16(out, 1);
            put16(out, int(img->bits));
        } else {
            // colours holds planes times bits here: one plane of 4 bits gives 1 << 4 = 16, and 8
            // or more gives 0.
            out.append(char(img->colours < 8 ? 1u << img->colours : 0));
            out.append('\0');
            put16(out, int(img->planes));
            put16(out, int(img->bits));
        }
        put32(out, std::uint32_t(img->data.size()));
        put32(out, offset);
        offset += std::uint32_t(img->data.size());
    }
    // Same order as the directory loop above, since the offsets written there assume it.
    for (const Image* img : kept) {
        const qsizetype at = out.size();
        out.append(img->data);
        if (!img->png)
            std::memset(out.data() + at + 20, 0, 4); // image-size field of the header
    }
    // The file is built in memory and written in one call, so a short write can be told by its
    // length.
    return stream.write(out) == out.size();
}

bool LoadSmallIconIntoImage(QImage& image, const QString& fileName)
{
    image = QImage();
    try {
        const QSize small(16, 16);
        QImage loaded;
        bool icon = false;
        if (QFileInfo(fileName).suffix().compare("exe", Qt::CaseInsensitive) == 0) {
            QBuffer buffer;
            buffer.open(QIODevice::ReadWrite);
            if (ExtractIconFromFile(fileName, buffer)) {
                // Writing left the buffer's position at its end; reading has to start at the
                // beginning.
                buffer.seek(0);
                loaded = readIcon(buffer, small, true);
                icon = !loaded.isNull();
            }
        } else {
            QFile f(fileName);
            if (!f.open(QIODevice::ReadOnly))
                return false;
            // isIconFile() opens the file by itself, so f still stands at its start when
            // readIcon() gets it.
            icon = isIconFile(fileName);
            loaded = readIcon(f, small, icon);
        }
        if (loaded.isNull())
            return false;
        if (icon) {
            if (GetIconGraphicSize(loaded) != small) {
                // Asked again for 16 x 16 from the file itself: a program file
                // is no icon file, so this fails for it.
                QFile f(fileName);
                if (!f.open(QIODevice::ReadOnly))
                    return false;
                loaded = readIcon(f, small, true);
                if (loaded.isNull())
                    return false;
            }
            if (GetIconGraphicSize(loaded) == small) {
                image = loaded;
                return true;
            }
            // Scaled to 16 x 16 as an image list does, and round-tripped
            // through the icon file format.
            const QImage scaled = loaded.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            QBuffer ico;
            ico.open(QIODevice::ReadWrite);
            // WriteIconToStream() reports no failure. If it writes nothing, the buffer stays
            // empty, reading gives a null image and the result is false.
            WriteIconToStream(ico, scaled, false);
            ico.seek(0);
            image = readIcon(ico, small, true);
            return !image.isNull();
        }
        // Another picture: stretched onto white into (0, 0)-(15, 15), so the
        // last row and column stay white; white is the transparent colour.
        QImage bitmap(small, QImage::Format_ARGB32);
        bitmap.fill(qRgb(255, 255, 255));
        {
            QPainter p(&bitmap);
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            // The rectangle covers pixels 0 to 14 in both directions. Transparent parts of the
            // picture let the white fill show through.
            p.drawImage(QRect(0, 0, 15, 15), loaded);
        }
        for (int y = 0; y < 16; ++y) {
            auto* px = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
            // White pixels get alpha 0 and the others become opaque, since the icon's mask is made
            // from alpha 0 alone. 0xFFFFFFFF turns into 0x00FFFFFF while 0xFF336699 stays; white
            // inside the picture becomes transparent too.
            for (int x = 0; x < 16; ++x)
                px[x] = (px[x] & 0x00FFFFFFu) == 0x00FFFFFFu ? 0x00FFFFFFu : (px[x] | 0xFF000000u);
        }
        QBuffer ico;
        ico.open(QIODevice::ReadWrite);
        WriteIconToStream(ico, bitmap, false);
        ico.seek(0);
        image = readIcon(ico, small, true);
        return !image.isNull();
    } catch (...) {
        // Clears anything assigned before the exception, so false goes with a null image here as
        // well.
        image = QImage();
        return false;
    }
}

namespace {

// Source pixel spans of an area-weighted resampling along one axis.
struct Span {
    int first, last;
    // The share of the first and last source pixel that the target pixel covers; pixels between
    // them count fully.
    double firstWeight, lastWeight;
};

Span areaSpan(int i, int sourceSize, int targetSize)
{
    // Target pixel i covers the source from start to end. Going from 2 pixels to 3, pixel 1 covers
    // 0.667 to 1.333: source pixel 0 with weight 0.333 and pixel 1 with 0.333.
    const double start = double(i) * sourceSize / targetSize;
    const double end = double(i + 1) * sourceSize / targetSize;
    Span s;
    s.first = int(std::trunc(start));
    s.firstWeight = 1 - (start - std::trunc(start));
    // An end on a pixel border belongs to the pixel before it, which is covered fully; otherwise a
    // neighbour with weight 0 would join the span.
    if (end == std::trunc(end)) {
        s.last = int(end) - 1;
        s.lastWeight = 1;
    } else {
        s.last = int(std::trunc(end));
        s.lastWeight = end - std::trunc(end);
    }
    s.last = std::min(s.last, sourceSize - 1);
    // A target pixel inside one source pixel takes that pixel with the covered width as weight.
    // From 2 to 3, pixel 0 covers 0 to 0.667 and gets weight 0.667.
    if (s.first >= s.last) {
        s.last = s.first;
        s.firstWeight = s.lastWeight = end - start;
    }
    return s;
}

double weightAt(const Span& s, int k)
{
    if (k == s.first)
        return s.firstWeight;
    if (k == s.last)
        return s.lastWeight;
    return 1;
}

// src must be a 32-bit format, as its rows are read as QRgb, and tw and th must be positive. Alpha
// is ignored and the result is opaque.
QImage areaResample(const QImage& src, int tw, int th)
{
    QImage target(tw, th, QImage::Format_RGB32);
    std::vector<Span> cols(static_cast<std::size_t>(tw));
    // The column spans are the same for each row, so they are computed once.
    for (int c = 0; c < tw; ++c)
        cols[size_t(c)] = areaSpan(c, src.width(), tw);
    for (int r = 0; r < th; ++r) {
        const Span rs = areaSpan(r, src.height(), th);
        auto* out = reinterpret_cast<QRgb*>(target.scanLine(r));
        for (int c = 0; c < tw; ++c) {
            const Span& cs = cols[size_t(c)];
            double sum[3] = {0, 0, 0}, total = 0;
            for (int y = rs.first; y <= rs.last; ++y) {
                const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
                const double wy = weightAt(rs, y);
                for (int x = cs.first; x <= cs.last; ++x) {
                    const double w = wy * weightAt(cs, x);
                    sum[0] += w * qRed(in[x]);
                    sum[1] += w * qGreen(in[x]);
                    sum[2] += w * qBlue(in[x]);
                    // Dividing by the summed weights keeps an area of one colour at that colour,
                    // on which the exact colour match in ResampleImageList() depends.
                    total += w;
                }
            }
            // Qt's 32-bit RGB format keeps its fourth byte opaque.
            out[c] = total > 0 ? qRgb(roundEven(sum[0] / total), roundEven(sum[1] / total),
                                      roundEven(sum[2] / total))
                               : qRgb(0, 0, 0);
        }
    }
    return target;
}

} // namespace

void ResampleBitmap(const QImage& source, QImage& target, double factor)
{
    // src holds its own reference to the pixels, so source and target may be the same image.
    const QImage src = source.convertToFormat(QImage::Format_ARGB32);
    // Rounding can reach 0: an image 1 pixel high at factor 0.5 gives roundEven(0.5) = 0 rows, and
    // target becomes null.
    const int tw = roundEven(src.width() * factor), th = roundEven(src.height() * factor);
    if (src.isNull() || tw <= 0 || th <= 0 || !BitmapSizeAllowed(tw, th)) {
        target = QImage();
        return;
    }
    // The width alone chooses the method, and the results differ: this path returns opaque RGB32,
    // while the shrink below averages alpha too and returns ARGB32.
    if (tw >= src.width()) {
        target = areaResample(src, tw, th);
        return;
    }
    QImage out(tw, th, QImage::Format_ARGB32);
    // Source pixels first to last, both included, averaged into target pixel i. At factor 0.5, i =
    // 1 gives 2 to 3. The limits keep first inside the image and last at or after it, so each box
    // holds at least one pixel and n is not 0.
    auto range = [&](int i, int limit) {
        const int first = std::min(roundEven(i / factor), limit - 1);
        const int last = std::clamp(roundEven((i + 1) / factor) - 1, first, limit - 1);
        return std::pair(first, last);
    };
    for (int r = 0; r < th; ++r) {
        const auto [y0, y1] = range(r, src.height());
        uchar* o = out.scanLine(r);
        for (int c = 0; c < tw; ++c) {
            const auto [x0, x1] = range(c, src.width());
            int sum[4] = {0, 0, 0, 0};
            // The four bytes of a pixel are averaged separately and alike, so their order does not
            // matter.
            for (int y = y0; y <= y1; ++y) {
                const uchar* in = src.constScanLine(y);
                for (int x = x0; x <= x1; ++x)
                    for (int k = 0; k < 4; ++k)
                        sum[k] += in[4 * x + k];
            }
            const int n = (y1 - y0 + 1) * (x1 - x0 + 1);
            for (int k = 0; k < 4; ++k)
                o[4 * c + k] = uchar(roundEven(double(sum[k]) / n));
        }
    }
    target = out;
}

void AddBitmapMasked(QList<QImage>& list, const QImage& bitmap, QRgb colour)
{
    // Works on a copy, so the caller's bitmap keeps its pixels. The comparison ignores alpha, and
    // a match becomes 0, fully transparent.
    QImage img = bitmap.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* px = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if ((px[x] & 0x00FFFFFFu) == (colour & 0x00FFFFFFu))
                px[x] = 0;
    }
    list.append(img);
}

void ResampleImageList(const QList<QImage>& source, QList<QImage>& target, int width, int height,
                       QRgb buttonFace)
{
    // Cleared before source is read, so the two must be different lists.
    target.clear();
    for (const QImage& image : source) {
        QImage canvas(image.size(), QImage::Format_ARGB32);
        // Filling first replaces transparency by buttonFace, because areaResample() ignores alpha
        // and would otherwise use the colour hidden under transparent pixels.
        canvas.fill(buttonFace);
        {
            QPainter p(&canvas);
            p.drawImage(0, 0, image);
        }
        const QImage resampled = areaResample(canvas, width, height);
        // Areas of plain buttonFace keep the exact colour and become transparent. Edge pixels
        // blended with it no longer match and stay opaque, while image pixels that happen to have
        // this colour turn transparent as well.
        AddBitmapMasked(target, resampled, buttonFace);
    }
}

} // namespace tessivo

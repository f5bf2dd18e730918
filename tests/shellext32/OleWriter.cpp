/*
 * Serializes OLE property sets and packs named streams into a compound file, all in memory. The
 * OleValue factories produce typed, 4-byte padded values, propertySetStream lays them out in
 * sections behind offset tables, and the resulting bytes can be given to a CompoundFileWriter as a
 * stream. build() works from the contents outwards, because each structure needs the start sectors
 * of the ones before it: streams, mini stream, mini table, directory, allocation table, header.
 * The requested damages are written into the tables on the way, so the stream bytes themselves
 * stay intact.
 */
#include "OleWriter.h"

#include <QUuid>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace tessivo::test {

namespace {

// These markers sit at the top of the 32-bit range, clear of real sector numbers. kFree also
// serves in the directory as "no sibling" or "no child".
constexpr uint32_t kFree = 0xFFFFFFFFu;
constexpr uint32_t kEnd = 0xFFFFFFFEu;
constexpr uint32_t kFatSect = 0xFFFFFFFDu;
constexpr int kSector = 512;
constexpr int kMini = 64;
constexpr int kCutoff = 4096;

void put16(QByteArray& b, uint16_t v)
{
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}

// Shifting fixes the byte order as little-endian whatever the host's own order is.
void put32(QByteArray& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

void put64(QByteArray& b, uint64_t v)
{
    put32(b, uint32_t(v));
    put32(b, uint32_t(v >> 32));
}

// Overwrites four bytes in place, so at + 3 must already lie inside b.
void set32(QByteArray& b, int at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

void pad4(QByteArray& b)
{
    while (b.size() % 4)
        b.append('\0');
}

QByteArray typedHeader(uint16_t type)
{
    QByteArray b;
    put16(b, type);
    put16(b, 0);
    return b;
}

} // namespace

// The stored length counts bytes and includes the terminator, but not the padding. "abc" with
// nulWidth 1 stores length 4 and takes 4 + 4 + 4 = 12 bytes.
OleValue OleValue::lpstr(uint32_t id, const QByteArray& bytes, int nulWidth)
{
    OleValue v{id, typedHeader(30)};
    put32(v.typed, uint32_t(bytes.size() + nulWidth));
    v.typed += bytes;
    v.typed.append(QByteArray(nulWidth, '\0'));
    pad4(v.typed);
    return v;
}

// Here the length counts UTF-16 units, not bytes. "ab" stores 3, then 6 bytes of text and
// terminator, then 2 bytes of padding.
OleValue OleValue::lpwstr(uint32_t id, const QString& text)
{
    OleValue v{id, typedHeader(31)};
    put32(v.typed, uint32_t(text.size() + 1));
    for (QChar c : text)
        put16(v.typed, c.unicode());
    put16(v.typed, 0);
    pad4(v.typed);
    return v;
}

OleValue OleValue::i4(uint32_t id, int32_t x)
{
    OleValue v{id, typedHeader(3)};
    put32(v.typed, uint32_t(x));
    return v;
}

OleValue OleValue::i2(uint32_t id, int16_t x)
{
    OleValue v{id, typedHeader(2)};
    put16(v.typed, uint16_t(x));
    put16(v.typed, 0);
    return v;
}

OleValue OleValue::filetime(uint32_t id, uint64_t x)
{
    OleValue v{id, typedHeader(64)};
    put64(v.typed, x);
    return v;
}

OleValue OleValue::boolean(uint32_t id, bool x)
{
    OleValue v{id, typedHeader(11)};
    // True in a VT_BOOL is all sixteen bits set, not 1.
    put16(v.typed, x ? 0xFFFF : 0);
    put16(v.typed, 0);
    return v;
}

OleValue OleValue::r8(uint32_t id, double x)
{
    OleValue v{id, typedHeader(5)};
    uint64_t bits;
    std::memcpy(&bits, &x, 8);
    put64(v.typed, bits);
    return v;
}

// The first three GUID fields are stored little-endian, while the last eight bytes keep the order
// of the text.
QByteArray fmtidBytes(const char* braced)
{
    const QUuid u(QString::fromLatin1(braced));
    QByteArray b;
    put32(b, u.data1);
    put16(b, u.data2);
    put16(b, u.data3);
    for (uint8_t c : u.data4)
        b.append(char(c));
    return b;
}

QByteArray propertySetStream(const QList<OleSection>& sections)
{
    QByteArray out;
    put16(out, 0xFFFE);
    put16(out, 0);
    put32(out, 0x00020006);
    out += QByteArray(16, '\0');
    put32(out, uint32_t(sections.size()));
    // The stream header takes 2 + 2 + 4 + 16 + 4 = 28 bytes, and each section adds a 16-byte id
    // and a 4-byte offset. With two sections the first body therefore starts at 68.
    const int tableEnd = 28 + 20 * int(sections.size());
    QList<QByteArray> bodies;
    for (const OleSection& s : sections) {
        // The values in order: the dictionary, the code page, the others.
        QList<QPair<uint32_t, QByteArray>> values;
        // The dictionary has no type field: it starts directly with its entry count.
        if (!s.dictionary.isEmpty()) {
            QByteArray d;
            put32(d, uint32_t(s.dictionary.size()));
            const bool unicode = s.codePage == 1200;
            for (const auto& [id, name] : s.dictionary) {
                const int start = int(d.size());
                put32(d, id);
                // Unicode sets count characters and pad each entry.
                put32(d, uint32_t(unicode ? name.size() / 2 + 1 : name.size() + 1));
                // A two-character Unicode name is 4 bytes here: its count is 3, and the entry of 4
                // + 4 + 4 + 2 = 14 bytes is padded to 16.
                d += name;
                d.append(QByteArray(unicode ? 2 : 1, '\0'));
                if (unicode)
                    while ((d.size() - start) % 4)
                        d.append('\0');
            }
            pad4(d);
            values << qMakePair(0u, d);
        }
        // The code page goes through uint16_t because it is stored as a signed 16-bit value: 65001
        // keeps its bits 0xFDE9 and reads as -535.
        if (s.codePage >= 0)
            values << qMakePair(1u, OleValue::i2(1, int16_t(uint16_t(s.codePage))).typed);
        for (const OleValue& v : s.values)
            values << qMakePair(v.id, v.typed);
        QByteArray body;
        // Value offsets count from the start of the section, whose size, count and table come
        // first. With two values the first lies at 24, and if it takes 8 bytes the second lies at
        // 32.
        const int headerSize = 8 + 8 * int(values.size());
        QByteArray data;
        QByteArray table;
        for (const auto& [id, typed] : values) {
            put32(table, id);
            put32(table, uint32_t(headerSize + data.size()));
            data += typed;
        }
        put32(body, uint32_t(headerSize + data.size()));
        put32(body, uint32_t(values.size()));
        body += table;
        body += data;
        bodies << body;
    }
    // Section offsets, unlike value offsets, count from the start of the stream.
    int offset = tableEnd;
    for (int i = 0; i < sections.size(); ++i) {
        out += sections[i].fmtid;
        put32(out, uint32_t(offset));
        offset += int(bodies[i].size());
    }
    for (const QByteArray& b : bodies)
        out += b;
    return out;
}

QByteArray CompoundFileWriter::build() const
{
    struct Entry {
        QString name;
        QByteArray bytes;
        uint32_t start = kEnd;
        bool mini = false;
    };
    std::vector<Entry> entries;
    for (const auto& [name, bytes] : streams_)
        entries.push_back({name, bytes, kEnd, bytes.size() < kCutoff});

    std::vector<QByteArray> sectors; // the file's sectors after the header
    std::vector<uint32_t> fat;
    // Appends bytes as consecutive zero-padded sectors and returns the first one's number. sectors
    // and fat must grow together, since fat[i] describes sectors[i]. 1000 bytes added when 5
    // sectors exist fill sectors 5 and 6, with fat[5] = 6 and fat[6] = kEnd.
    auto chainOf = [&](const QByteArray& bytes) -> uint32_t {
        if (bytes.isEmpty())
            return kEnd;
        const uint32_t first = uint32_t(sectors.size());
        const int n = int((bytes.size() + kSector - 1) / kSector);
        for (int i = 0; i < n; ++i) {
            QByteArray s = bytes.mid(i * kSector, kSector);
            s.append(QByteArray(kSector - s.size(), '\0'));
            sectors.push_back(s);
            fat.push_back(i + 1 < n ? uint32_t(sectors.size()) : kEnd);
        }
        return first;
    };
    // The mini stream and its allocation table.
    QByteArray miniStream;
    std::vector<uint32_t> miniFat;
    for (Entry& e : entries) {
        if (e.mini && !e.bytes.isEmpty()) {
            // The division is exact because each stream is padded to whole mini sectors before it
            // is added.
            e.start = uint32_t(miniStream.size() / kMini);
            const int n = int((e.bytes.size() + kMini - 1) / kMini);
            for (int i = 0; i < n; ++i)
                miniFat.push_back(i + 1 < n ? e.start + uint32_t(i) + 1 : kEnd);
            // The stream's last link is still at the back of the table, so this must happen before
            // the next stream is added.
            if (e.name == loop_)
                miniFat.back() = e.start;
            QByteArray b = e.bytes;
            b.append(QByteArray(n * kMini - b.size(), '\0'));
            miniStream += b;
        }
    }
    for (Entry& e : entries) {
        // Streams that are not mini hold at least kCutoff bytes, so their chain is not empty and
        // fat.back() is its last link.
        if (!e.mini) {
            e.start = chainOf(e.bytes);
            if (e.name == loop_)
                fat.back() = e.start;
        }
    }
    // The mini stream is itself kept in ordinary sectors, and the root entry records its start and
    // size.
    const uint32_t miniStreamStart = chainOf(miniStream);
    QByteArray miniFatBytes;
    for (uint32_t v : miniFat)
        put32(miniFatBytes, v);
    const uint32_t miniFatStart = chainOf(miniFatBytes);
    const int miniFatSectors = int((miniFatBytes.size() + kSector - 1) / kSector);

    // The directory: the root, then the streams, the streams a binary search
    // tree by (name length, upper-case name).
    std::vector<int> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const QString& x = entries[size_t(a)].name;
        const QString& y = entries[size_t(b)].name;
        if (x.size() != y.size())
            return x.size() < y.size();
        return x.toUpper() < y.toUpper();
    });
    std::vector<uint32_t> left(entries.size(), kFree), right(entries.size(), kFree);
    // Takes the middle of the sorted range as the parent, which keeps the tree balanced. The
    // returned number is e + 1 because directory entry 0 is the root.
    std::function<uint32_t(int, int)> tree = [&](int lo, int hi) -> uint32_t {
        if (lo >= hi)
            return kFree;
        const int mid = (lo + hi) / 2;
        const int e = order[size_t(mid)];
        left[size_t(e)] = tree(lo, mid);
        right[size_t(e)] = tree(mid + 1, hi);
        return uint32_t(e + 1);
    };
    const uint32_t rootChild = tree(0, int(order.size()));
    // The root's child becomes its own right sibling, which also cuts off its former right
    // subtree.
    if (loopDirectory_ && rootChild != kFree)
        right[rootChild - 1] = rootChild;
    QByteArray dir;
    // Each entry must come to 128 bytes: 64 for the name, 4 for its length, type and colour, 12
    // for links, 36 zeros, 4 for the start and 8 for the size. The name may have at most 31 UTF-16
    // units, leaving room for the terminator.
    auto dirEntry = [&](const QString& name, uint8_t type, uint32_t l, uint32_t r, uint32_t child, uint32_t start,
                        uint32_t size) {
        QByteArray e;
        for (QChar c : name)
            put16(e, c.unicode());
        put16(e, 0);
        e.append(QByteArray(64 - e.size(), '\0'));
        put16(e, name.isEmpty() ? 0 : uint16_t((name.size() + 1) * 2));
        e.append(char(type));
        e.append(char(1)); // black
        put32(e, l);
        put32(e, r);
        put32(e, child);
        e.append(QByteArray(16 + 4 + 8 + 8, '\0'));
        put32(e, start);
        put64(e, size);
        dir += e;
    };
    dirEntry(QStringLiteral("Root Entry"), 5, kFree, kFree, rootChild, miniStreamStart, uint32_t(miniStream.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        // Only the directory's figure changes; the chain and the choice of mini or ordinary
        // sectors follow the real bytes.
        const uint32_t size = e.name == claimName_ ? claimSize_ : uint32_t(e.bytes.size());
        dirEntry(e.name, 2, left[i], right[i], kFree, e.start, size);
    }
    while (dir.size() % kSector)
        dirEntry(QString(), 0, kFree, kFree, kFree, 0, 0);
    const uint32_t dirStart = chainOf(dir);

    // The allocation table covers every sector, its own included.
    int fatSectors = 1;
    // Adding a table sector also adds a sector to be covered, hence the loop. 127 sectors need one
    // table sector (128 entries), but 128 need two.
    while (int(sectors.size()) + fatSectors > fatSectors * (kSector / 4))
        ++fatSectors;
    const uint32_t fatStart = uint32_t(sectors.size());
    for (int i = 0; i < fatSectors; ++i) {
        sectors.push_back(QByteArray(kSector, '\0'));
        fat.push_back(kFatSect);
    }
    while (int(fat.size()) < fatSectors * (kSector / 4))
        fat.push_back(kFree);
    for (int i = 0; i < fatSectors; ++i)
        for (int k = 0; k < kSector / 4; ++k) {
            QByteArray& s = sectors[fatStart + uint32_t(i)];
            set32(s, k * 4, fat[size_t(i * (kSector / 4) + k)]);
        }

    QByteArray header;
    header += QByteArray::fromHex("D0CF11E0A1B11AE1");
    header += QByteArray(16, '\0');
    put16(header, 0x003E);
    put16(header, 3);
    put16(header, 0xFFFE);
    // Sector sizes are stored as powers of two: 2^9 = 512 and 2^6 = 64, matching kSector and
    // kMini.
    put16(header, 9);
    put16(header, 6);
    header += QByteArray(6, '\0');
    put32(header, 0);
    put32(header, uint32_t(fatSectors));
    put32(header, dirStart);
    put32(header, 0);
    put32(header, kCutoff);
    put32(header, miniFatBytes.isEmpty() ? kEnd : miniFatStart);
    put32(header, uint32_t(miniFatSectors));
    put32(header, kEnd);
    put32(header, 0);
    // These 109 slots fill the header to exactly 512 bytes. No further list of table sectors is
    // written, so a file can have at most 109 * 128 = 13952 sectors.
    for (int i = 0; i < 109; ++i)
        put32(header, i < fatSectors ? fatStart + uint32_t(i) : kFree);
    QByteArray file = header;
    for (const QByteArray& s : sectors)
        file += s;
    return file;
}

} // namespace tessivo::test

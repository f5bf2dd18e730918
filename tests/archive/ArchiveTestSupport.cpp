/*
 * Builds the archives and pictures the archive tests read and gives them independent ways to check
 * results. writeArchive goes through libarchive and covers its formats, filters and entry types.
 * RAR is put together by hand: small functions append little-endian fields, block() puts the
 * checksum in front, and writeRar4 strings the blocks into one file or a set of volumes. The entry
 * data is stored uncompressed there. The rest runs bsdtar, makes pictures with repeatable pixels
 * and lists a folder tree in sorted order.
 */
#include "ArchiveTestSupport.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <zlib.h>

namespace tessivo::test {

// ok carries the first failure through all steps: later ones are skipped, but the archive is still
// closed and freed. Any libarchive status other than ARCHIVE_OK, a warning included, makes the
// result false.
bool writeArchive(const QString& path, const char* format, const std::vector<TTestEntry>& entries,
                  const char* filter, const char* options)
{
    struct archive* a = archive_write_new();
    bool ok = archive_write_set_format_by_name(a, format) == ARCHIVE_OK;
    if (ok && filter && *filter)
        ok = archive_write_add_filter_by_name(a, filter) == ARCHIVE_OK;
    if (ok && options && *options)
        ok = archive_write_set_options(a, options) == ARCHIVE_OK;
    ok = ok && archive_write_open_filename(a, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    const std::vector<char> zeros(1 << 20, 0);
    for (const TTestEntry& t : entries) {
        if (!ok)
            break;
        struct archive_entry* e = archive_entry_new();
        archive_entry_copy_pathname(e, t.Name.constData());
        // A fixed time keeps the clock out of the archive's content.
        archive_entry_set_mtime(e, 1600000000, 0);
        archive_entry_set_perm(e, 0644);
        switch (t.Type) {
        case TTestEntry::File:
            archive_entry_set_filetype(e, AE_IFREG);
            // The size goes into the header before any data, so it must already count the zeros
            // written after Data.
            archive_entry_set_size(e, t.Data.size() + t.Zeros);
            break;
        case TTestEntry::Folder:
            archive_entry_set_filetype(e, AE_IFDIR);
            archive_entry_set_perm(e, 0755);
            break;
        case TTestEntry::Symlink:
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_copy_symlink(e, t.Data.constData());
            break;
        case TTestEntry::Hardlink:
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_copy_hardlink(e, t.Data.constData());
            archive_entry_set_size(e, 0);
            break;
        case TTestEntry::Device:
            archive_entry_set_filetype(e, AE_IFCHR);
            archive_entry_set_rdevmajor(e, 1);
            archive_entry_set_rdevminor(e, 3);
            break;
        }
        ok = archive_write_header(a, e) == ARCHIVE_OK;
        if (ok && t.Type == TTestEntry::File) {
            if (!t.Data.isEmpty())
                ok = archive_write_data(a, t.Data.constData(), size_t(t.Data.size())) == t.Data.size();
            // Writes the zeros in blocks of at most 1 MiB: 300 MiB take 300 rounds over the same
            // buffer.
            for (int64_t left = t.Zeros; ok && left > 0;) {
                const size_t n = size_t(std::min<int64_t>(left, int64_t(zeros.size())));
                ok = archive_write_data(a, zeros.data(), n) == la_ssize_t(n);
                left -= int64_t(n);
            }
        }
        archive_entry_free(e);
    }
    // The close stands before && so that it runs even after an earlier failure; it writes out what
    // is still pending.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

namespace {

// Low byte first: 0x4000 is stored as 00 40.
void put16(QByteArray& b, unsigned v)
{
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}

void put32(QByteArray& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A block: CRC16 (low half of the CRC-32 of the rest), then the rest.
QByteArray block(const QByteArray& rest)
{
    QByteArray b;
    put16(b, crc32(0, reinterpret_cast<const Bytef*>(rest.constData()), uInt(rest.size())) & 0xFFFF);
    return b + rest;
}

QByteArray mainHeader(unsigned flags)
{
    QByteArray rest;
    rest.append(char(0x73));
    put16(rest, flags);
    // The header's full size with its checksum: 2 + 1 + 2 + 2 bytes up to here, then 2 + 4
    // reserved ones, make 13.
    put16(rest, 13);
    put16(rest, 0);
    put32(rest, 0);
    return block(rest);
}

QByteArray endHeader(unsigned flags)
{
    QByteArray rest;
    rest.append(char(0x7B));
    put16(rest, 0x4000 | flags);
    put16(rest, 7);
    return block(rest);
}

// part is the data that follows this header, while fullSize is the size of the whole entry; they
// differ when an entry is split over volumes.
QByteArray fileHeader(const TTestEntry& t, const QByteArray& part, uint32_t fullSize, uint32_t crc, unsigned extraFlags)
{
    QByteArray name = t.Name;
    unsigned flags = 0x8000 | extraFlags;
    bool ascii = true;
    for (char c : name)
        ascii = ascii && uchar(c) < 0x80;
    // The Unicode flag without a zero in the name field: the name is UTF-8.
    if (!ascii)
        flags |= 0x0200;
    uint32_t attr = 0100644;
    if (t.Type == TTestEntry::Folder) {
        flags |= 0x00E0;
        attr = 040755;
    } else if (t.Type == TTestEntry::Symlink) {
        attr = 0120777;
    }
    QByteArray rest;
    rest.append(char(0x74));
    put16(rest, flags);
    // The fixed fields, checksum included, take 32 bytes. A field added or removed below must
    // change this number too, or a reader looks for the data in the wrong place.
    put16(rest, unsigned(32 + name.size()));
    put32(rest, uint32_t(part.size()));
    put32(rest, fullSize);
    rest.append(char(3)); // Unix
    put32(rest, crc);
    put32(rest, 0x50210000); // 2020-01-01
    rest.append(char(20));
    rest.append(char(0x30)); // stored
    put16(rest, unsigned(name.size()));
    put32(rest, attr);
    rest += name;
    return block(rest);
}

} // namespace

// Returns the paths written, in volume order, and an empty list if a write fails. A volumeSize of
// 0 or less gives a single file at path.
QStringList writeRar4(const QString& path, const std::vector<TTestEntry>& entries, int volumeSize)
{
    const QByteArray marker("Rar!\x1A\x07\x00", 7);
    QStringList names;
    if (volumeSize <= 0) {
        QByteArray out = marker + mainHeader(0);
        for (const TTestEntry& t : entries) {
            const QByteArray data = t.Type == TTestEntry::Folder ? QByteArray() : t.Data;
            const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()));
            out += fileHeader(t, data, uint32_t(data.size()), crc, 0) + data;
        }
        out += endHeader(0);
        if (writeFileBytes(path, out))
            names << path;
        return names;
    }
    // Volumes: each file's data cut into pieces of volumeSize, one piece per
    // volume; a piece carries the CRC of its own bytes, the last the file's.
    const QString base = path.left(path.size() - QStringLiteral("1.rar").size());
    std::vector<QByteArray> volumes(1, marker + mainHeader(0x0001 | 0x0010 | 0x0100));
    for (const TTestEntry& t : entries) {
        const QByteArray data = t.Data;
        const uint32_t whole = crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()));
        qsizetype at = 0;
        // The loop runs at least once, so an empty entry still gets its header. With 3,200 bytes
        // and a volumeSize of 1,500 the pieces are 1,500, 1,500 and 200; the first is marked as
        // continued after it, the second on both sides, the last as continued from before.
        do {
            const QByteArray piece = data.mid(at, volumeSize);
            const bool before = at > 0, after = at + piece.size() < data.size();
            const uint32_t crc = after ? uint32_t(crc32(0, reinterpret_cast<const Bytef*>(piece.constData()), uInt(piece.size())))
                                       : whole;
            volumes.back() += fileHeader(t, piece, uint32_t(data.size()), crc, (before ? 0x01 : 0) | (after ? 0x02 : 0)) + piece;
            at += piece.size();
            // A new volume starts only while data is left, so the next entry follows in the volume
            // where this one ended.
            if (after)
                volumes.push_back(marker + mainHeader(0x0001 | 0x0010));
        } while (at < data.size());
    }
    for (size_t v = 0; v < volumes.size(); ++v) {
        const bool last = v + 1 == volumes.size();
        // Every volume but the last says in its end block that another one follows.
        const QByteArray bytes = volumes[v] + endHeader(last ? 0 : 0x0001);
        const QString name = base + QString::number(v + 1) + QStringLiteral(".rar");
        if (!writeFileBytes(name, bytes))
            return {};
        names << name;
    }
    return names;
}

// out is filled even when the run fails; only the return value tells whether bsdtar ended normally
// with exit code 0.
bool bsdtar(const QStringList& args, QByteArray* out)
{
    const ProcessResult r = runProcess(QStringLiteral("bsdtar"), args);
    if (out)
        *out = r.out;
    return r.exitCode == 0 && !r.crashed;
}

QByteArray pictureBytes(int width, int height, unsigned rgb, const char* format)
{
    QImage image(width, height, QImage::Format_RGB32);
    // Red varies with x and green with y, so shifted or swapped pixels change the picture. qRgb
    // keeps the low 8 bits, which matters from x = 37, where x * 7 is 259.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(int((rgb >> 16) & 0xFF) ^ (x * 7), int((rgb >> 8) & 0xFF) ^ (y * 5),
                                      int(rgb & 0xFF)));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QStringList treeOf(const QString& dir)
{
    QStringList names;
    // Hidden and System bring in dot files, devices and broken links, which a check for leftovers
    // must not miss.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        names << QDir(dir).relativeFilePath(it.filePath());
    }
    // The iterator promises no order, and the tests compare whole lists.
    names.sort();
    return names;
}

} // namespace tessivo::test

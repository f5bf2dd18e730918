/*
 * Builds the sample pictures and archives that the tests read. ZIP and tar archives are assembled
 * byte by byte in memory, which allows entry names and checksums an ordinary tool might refuse,
 * and the reduced-image TIFF is written through libtiff. The remaining pictures come from external
 * tools, run in an order where later steps use earlier results. That set is made on first request
 * and then shared for the life of the process, with a non-empty Missing as the sign that it can't
 * be used.
 */
#include "PictureFixtures.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <tiffio.h>
#include <zlib.h>

namespace tessivo::test {

namespace {

// Keeps only the low 16 bits, so callers may pass sizes and counts directly but must keep them
// below 65536. 0x0201 is stored as the bytes 01 02.
void le16(QByteArray& out, quint32 v)
{
    char b[2];
    qToLittleEndian<quint16>(quint16(v), b);
    out.append(b, 2);
}

void le32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian<quint32>(v, b);
    out.append(b, 4);
}

bool run(const QString& tool, const QStringList& args)
{
    const ProcessResult r = runProcess(tool, args);
    return r.exitCode == 0 && !r.crashed;
}

} // namespace

QByteArray makeZip(const QList<QPair<QString, QByteArray>>& entries, bool badCrc)
{
    QByteArray out, central;
    bool first = true;
    for (const auto& [name, data] : entries) {
        const QByteArray n = name.toUtf8();
        quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        // The flag stays set across folder entries, so with "a/" followed by "a/01.png" it is the
        // picture that gets the altered value. Both headers store the same altered value, so they
        // agree with each other and only the data contradicts them.
        if (badCrc && first && !name.endsWith(u'/')) {
            crc ^= 0xA5A5A5A5u;
            first = false;
        }
        // Taken before the local header is written, because the central directory must point at
        // the header's start. A local header is 30 bytes plus name and data, so after an empty
        // "a/" entry the next offset is 32.
        const quint32 offset = quint32(out.size());
        le32(out, 0x04034b50);
        le16(out, 10);
        le16(out, 0);
        le16(out, 0);  // stored
        le16(out, 0);
        // The DOS date packs day and month into the low bits: 0x21 is day 1, month 1 of 1980, the
        // earliest valid date.
        le16(out, 0x21);
        le32(out, crc);
        // Compressed and uncompressed size are the same, as the data is stored unchanged.
        le32(out, quint32(data.size()));
        le32(out, quint32(data.size()));
        le16(out, quint32(n.size()));
        le16(out, 0);
        out.append(n).append(data);
        le32(central, 0x02014b50);
        le16(central, 20);
        le16(central, 10);
        le16(central, 0);
        le16(central, 0);
        le16(central, 0);
        le16(central, 0x21);
        le32(central, crc);
        le32(central, quint32(data.size()));
        le32(central, quint32(data.size()));
        le16(central, quint32(n.size()));
        le16(central, 0);
        le16(central, 0);
        le16(central, 0);
        le16(central, 0);
        le32(central, name.endsWith(u'/') ? 0x10 : 0);
        le32(central, offset);
        central.append(n);
    }
    // The end record needs where the central directory starts, so this is read before the
    // directory is appended.
    const quint32 at = quint32(out.size());
    out.append(central);
    le32(out, 0x06054b50);
    le16(out, 0);
    le16(out, 0);
    le16(out, quint32(entries.size()));
    le16(out, quint32(entries.size()));
    le32(out, quint32(central.size()));
    le32(out, at);
    le16(out, 0);
    return out;
}

QByteArray makeTar(const QList<QPair<QString, QByteArray>>& entries)
{
    QByteArray out;
    for (const auto& [name, data] : entries) {
        const bool folder = name.endsWith(u'/');
        QByteArray header(512, '\0');
        const QByteArray n = name.toUtf8();
        // Each replacement is as long as what it replaces, which keeps the header at exactly 512
        // bytes. A name over 100 bytes is cut to fit its field.
        header.replace(0, int(std::min<qsizetype>(n.size(), 100)), n.left(100));
        header.replace(100, 7, folder ? "0000755" : "0000644");
        header.replace(108, 7, "0000000");
        header.replace(116, 7, "0000000");
        // Sizes are octal text: 300 bytes becomes "00000000454". A folder records 0 and gets no
        // data blocks.
        header.replace(124, 11, QByteArray::number(folder ? 0 : data.size(), 8).rightJustified(11, '0'));
        header.replace(136, 11, "00000000000");
        header[156] = folder ? '5' : '0';
        header.replace(257, 6, QByteArray("ustar\0", 6));
        header.replace(263, 2, "00");
        // The checksum is defined over the header with its own field filled with spaces, so this
        // comes after the other fields are set and before the sum.
        header.replace(148, 8, "        ");
        unsigned sum = 0;
        for (char c : header)
            sum += static_cast<unsigned char>(c);
        // Six octal digits and a NUL replace seven of the eight spaces; the last space remains, as
        // the format expects.
        header.replace(148, 7, QByteArray::number(sum, 8).rightJustified(6, '0') + '\0');
        out.append(header);
        if (!folder) {
            out.append(data);
            // Pads to a whole block: 300 bytes need 212 more, and the outer remainder makes an
            // exact 512 need none.
            out.append(QByteArray((512 - data.size() % 512) % 512, '\0'));
        }
    }
    // Two zero blocks mark the end of the archive.
    out.append(QByteArray(1024, '\0'));
    return out;
}

bool writeTiffWithReducedImage(const QString& path, int width, int height, int thumbW, int thumbH)
{
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t)
        return false;
    auto page = [t](int w, int h, uint32_t subfile, const unsigned char rgb[3]) {
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, subfile);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
        std::vector<unsigned char> row(size_t(w) * 3);
        for (int x = 0; x < w; ++x)
            std::copy(rgb, rgb + 3, row.begin() + x * 3);
        for (int y = 0; y < h; ++y)
            if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0)
                return false;
        // Finishes this directory and starts an empty one, which is why every tag is set again for
        // each page.
        return TIFFWriteDirectory(t) != 0;
    };
    const unsigned char blue[3] = {0, 0, 255}, red[3] = {255, 0, 0};
    // The second page is skipped if the first fails, but the file is closed either way.
    const bool ok = page(width, height, 0, blue) && page(thumbW, thumbH, FILETYPE_REDUCEDIMAGE, red);
    TIFFClose(t);
    return ok;
}

const TPictureFixtures& pictureFixtures()
{
    static const TPictureFixtures fixtures = [] {
        TPictureFixtures f;
        // All the tools are checked before anything is made, so Missing names every absent one,
        // each followed by a space.
        for (const char* tool : {"convert", "opj_compress", "exiftool"})
            if (!haveTool(QString::fromLatin1(tool)))
                f.Missing += QString::fromLatin1(tool) + u' ';
        if (!f.Missing.isEmpty())
            return f;
        f.Folder = QDir(testTempDir()).filePath(QStringLiteral("pictures"));
        QDir().mkpath(f.Folder);
        const QDir d(f.Folder);
        f.P1 = d.filePath("p1.png");
        f.P2 = d.filePath("p2.png");
        f.P3 = d.filePath("p3.png");
        f.Tiff = d.filePath("multi.tif");
        f.Gif = d.filePath("anim.gif");
        f.Jp2 = d.filePath("p1.jp2");
        f.Cbz = d.filePath("book.cbz");
        f.Cbt = d.filePath("book.cbt");
        f.Thumb = d.filePath("thumb.jpg");
        f.Plain = d.filePath("plain.jpg");
        const QString ppm = d.filePath("p1.ppm"), small = d.filePath("small.jpg");
        // The chain stops at the first failure, and its order matters: the PNGs precede the TIFF
        // and the PPM, and the thumbnail is embedded only after both small and the copy in Thumb
        // exist. QFile::copy won't replace an existing file. Three resolutions of the 40 x 30
        // picture give 40 x 30, 20 x 15 and 10 x 8.
        bool ok = run("convert", {"-size", "40x30", "gradient:red-blue", f.P1}) &&
                  run("convert", {"-size", "25x50", "gradient:yellow-black", "-rotate", "0", f.P2}) &&
                  run("convert", {"-size", "60x20", "xc:#208040", f.P3}) &&
                  run("convert", {f.P1, f.P2, f.P3, f.Tiff}) &&
                  run("convert", {"-size", "30x20", "xc:red", "-size", "30x20", "xc:lime", "-size", "30x20",
                                  "xc:blue", f.Gif}) &&
                  run("convert", {f.P1, ppm}) &&
                  run("opj_compress", {"-i", ppm, "-o", f.Jp2, "-n", "3"}) &&
                  run("convert", {"-size", "160x120", "gradient:yellow-navy", "-quality", "95", f.Plain}) &&
                  run("convert", {"-size", "32x24", "xc:red", small}) &&
                  QFile::copy(f.Plain, f.Thumb) &&
                  run("exiftool", {"-q", "-overwrite_original", "-ThumbnailImage<=" + small, f.Thumb});
        const QByteArray p1 = readFileBytes(f.P1), p2 = readFileBytes(f.P2), p3 = readFileBytes(f.P3);
        // Both archives share this list, so they differ only in format. One name climbs out of the
        // folder and one entry is no picture.
        const QList<QPair<QString, QByteArray>> entries = {{"a/", {}},          {"a/01.png", p1},
                                                           {"02.png", p2},      {"03.png", p3},
                                                           {"notes.txt", "hi"}, {"../x.png", p1}};
        ok = ok && writeFileBytes(f.Cbz, makeZip(entries)) && writeFileBytes(f.Cbt, makeTar(entries));
        // The paths stay filled in after a failure, so callers must look at Missing before using
        // them.
        if (!ok)
            f.Missing = QStringLiteral("the fixtures could not be made");
        return f;
    }();
    return fixtures;
}

} // namespace tessivo::test

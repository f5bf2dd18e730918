// Icons from program files, icon files and pictures; the icon file format;
// bitmap and image-list resampling.

#include "core/graphics/IconUtils.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// Writes in place and does not grow the array, so at + 2 must lie within b. The value is cut to
// its low 16 bits; taking an int lets callers pass 0x8000 or 0xFF00 without a cast.
void put16(QByteArray& b, int at, int v) { qToLittleEndian<quint16>(quint16(v), b.data() + at); }
void put32(QByteArray& b, int at, quint32 v) { qToLittleEndian<quint32>(v, b.data() + at); }
// The two getters read from any offset, aligned or not, and check no bounds. Tests therefore
// assert the size of the array, or that the extraction worked, before reading fields.
quint32 get32(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint16 get16(const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }

// A resource icon image: BITMAPINFOHEADER (height doubled), 32-bit pixels
// bottom-up, a 1-bit mask. Pixel colour tells the size apart.
QByteArray bitmapIcon(int size, QRgb colour)
{
    // One mask bit per pixel, with each row padded to whole 32-bit words: a size of 16 gives 4
    // bytes per row, and 48 gives (48 + 31) / 32 * 4 = 8.
    const int maskStride = (size + 31) / 32 * 4;
    // For a size of 16 this is 40 + 1024 + 64 = 1128 bytes. The mask rows at the end stay zero,
    // which masks nothing out.
    QByteArray b(40 + size * size * 4 + maskStride * size, '\0');
    put32(b, 0, 40);
    put32(b, 4, quint32(size));
    put32(b, 8, quint32(2 * size));
    put16(b, 12, 1);
    put16(b, 14, 32);
    put32(b, 20, quint32(size * size * 4)); // the extractor writes it as 0
    for (int i = 0; i < size * size; ++i)
        put32(b, 40 + 4 * i, colour);
    return b;
}

// Unlike bitmapIcon, the result has no BITMAPINFOHEADER. programFile tells the two kinds apart by
// their first bytes, so both can be mixed in one icon list.
QByteArray pngIcon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(qRgba(0, 0, 255, 255));
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return png;
}

// When named is set, name identifies the group and id is ignored; otherwise id does and name is
// ignored. iconIds refer to ids in the icon list and may repeat; their order becomes the order of
// the group's entries.
struct GroupSpec {
    bool named;
    QString name;
    int id;
    QList<int> iconIds;
};

using IconList = std::vector<std::pair<int, QByteArray>>;

// Icons sharing an id resolve to the earliest one, the same choice the extraction tests expect.
// The reference points into icons, so the list must outlive it. An unknown id throws, so a
// mistyped group stops the test instead of building a broken file.
const QByteArray& firstIcon(const IconList& icons, int id)
{
    for (const auto& [iconId, bytes] : icons)
        if (iconId == id)
            return bytes;
    throw std::out_of_range("no icon of that id");
}

// A minimal 32-bit Windows program file holding only a resource section with
// the icons (id and image bytes, in directory order; ids may repeat) and icon
// groups given.
QByteArray programFile(const IconList& icons, const QList<GroupSpec>& groups)
{
    // Group directory data (GRPICONDIR + entries) from the icons.
    QList<QByteArray> groupData;
    for (const GroupSpec& g : groups) {
        // A group entry takes 14 bytes where an icon file's entry takes 16: it ends in a 2-byte
        // icon id instead of a 4-byte file offset. Four images make 6 + 4 * 14 = 62 bytes.
        QByteArray d(6 + 14 * g.iconIds.size(), '\0');
        put16(d, 2, 1);
        put16(d, 4, int(g.iconIds.size()));
        for (int i = 0; i < g.iconIds.size(); ++i) {
            const QByteArray& img = firstIcon(icons, g.iconIds[i]);
            const bool png = img.startsWith("\x89PNG");
            // A bitmap's width is read from its header at offset 4. PNG images are all entered as
            // 256 pixels wide, so a PNG of another size would get a wrong entry here.
            const int w = png ? 256 : int(get32(img, 4));
            const int e = 6 + 14 * i;
            // The size fields are single bytes, and 256 is stored as 0. The same width is used for
            // the height, so the images have to be square.
            d[e] = char(w >= 256 ? 0 : w);
            d[e + 1] = char(w >= 256 ? 0 : w);
            // These are fixed at 1 plane and 32 bits whatever the image's own header says. A test
            // can thus change the image header alone and see which of the two the extractor uses.
            put16(d, e + 4, 1);
            put16(d, e + 6, 32);
            put32(d, e + 8, quint32(img.size()));
            put16(d, e + 12, g.iconIds[i]);
        }
        groupData << d;
    }
    // Layout of the resource section: root, two type directories, their name
    // directories, language directories, data entries, names, then data.
    QByteArray rsrc;
    // Reserves n zero bytes at the end of the section and returns their offset. Offsets are kept
    // rather than pointers because each later append may move the array's storage.
    auto alloc = [&](int n) {
        const int at = int(rsrc.size());
        rsrc.append(QByteArray(n, '\0'));
        return at;
    };
    // A resource directory is a 16-byte header followed by 8 bytes per entry. The header counts
    // named entries at offset 12 and numbered ones at offset 14; the root has two numbered
    // entries.
    const int root = alloc(16 + 2 * 8);
    put16(rsrc, root + 14, 2);
    // Both type directories are reserved at full size before leaf appends anything, because a
    // directory's entries must follow its header without a gap.
    const int iconDir = alloc(16 + 8 * int(icons.size()));
    const int groupDir = alloc(16 + 8 * int(groups.size()));
    // Resource type 3 holds the single icon images and type 14 the icon groups. They are entered
    // in ascending order, as the format wants numbered entries.
    put32(rsrc, root + 16, 3);
    // The high bit marks the offset as leading to another directory rather than to a data entry.
    // Offsets within the tree count from the start of the resource section.
    put32(rsrc, root + 20, 0x80000000u | quint32(iconDir));
    put32(rsrc, root + 24, 14);
    put32(rsrc, root + 28, 0x80000000u | quint32(groupDir));
    struct Pending {
        int dataEntry;
        QByteArray bytes;
    };
    // Image and group bytes come after all directories and names, so their addresses are not known
    // while the tree is built. Each data entry's offset is remembered here with its bytes and
    // filled in by the loop over pending.
    QList<Pending> pending;
    // Completes one entry of a type directory: adds a language directory with a single entry and a
    // blank data entry, then links entryAt to them. The caller writes the name or id half of the
    // entry itself.
    auto leaf = [&](int entryAt, const QByteArray& bytes) {
        const int lang = alloc(16 + 8);
        put16(rsrc, lang + 14, 1);
        put32(rsrc, lang + 16, 1033);
        const int dataEntry = alloc(16);
        // No high bit here: this offset leads to a data entry, which ends the walk down the tree.
        put32(rsrc, lang + 20, quint32(dataEntry));
        put32(rsrc, entryAt + 4, 0x80000000u | quint32(lang));
        pending << Pending{dataEntry, bytes};
    };
    put16(rsrc, iconDir + 14, int(icons.size()));
    int i = 0;
    // Entries follow the list's order and repeated ids are kept as separate entries. That is how
    // the test of icons sharing an id gets its directory.
    for (const auto& [id, bytes] : icons) {
        const int e = iconDir + 16 + 8 * i++;
        put32(rsrc, e, quint32(id));
        leaf(e, bytes);
    }
    int named = 0;
    for (const GroupSpec& g : groups)
        named += g.named ? 1 : 0;
    // Readers take the first entries as the named ones, by this count, but the groups are written
    // in the order given. Callers must therefore list named groups before numbered ones.
    put16(rsrc, groupDir + 12, named);
    put16(rsrc, groupDir + 14, int(groups.size()) - named);
    for (int k = 0; k < groups.size(); ++k) {
        const int e = groupDir + 16 + 8 * k;
        if (groups[k].named) {
            // A resource name is a 16-bit length followed by that many UTF-16 units, without a
            // terminator: "MAINICON" takes 2 + 2 * 8 = 18 bytes.
            const int s = alloc(2 + 2 * int(groups[k].name.size()));
            put16(rsrc, s, int(groups[k].name.size()));
            for (int c = 0; c < groups[k].name.size(); ++c)
                put16(rsrc, s + 2 + 2 * c, groups[k].name[c].unicode());
            // In the name half of an entry the high bit says that the rest is the offset of a
            // string; without it the value is the numeric id.
            put32(rsrc, e, 0x80000000u | quint32(s));
        } else {
            put32(rsrc, e, quint32(groups[k].id));
        }
        leaf(e, groupData[k]);
    }
    constexpr quint32 rva = 0x1000;
    for (const Pending& p : pending) {
        // Names and images can end at any byte, so each block of data is moved up to the next
        // multiple of four.
        while (rsrc.size() % 4)
            rsrc.append('\0');
        const int at = alloc(int(p.bytes.size()));
        std::memcpy(rsrc.data() + at, p.bytes.constData(), size_t(p.bytes.size()));
        // A data entry holds an address in the loaded image, not an offset in the section. Data at
        // section offset 0x200 is entered as 0x1200, and a reader has to map it back through the
        // section header.
        put32(rsrc, p.dataEntry, rva + quint32(at));
        put32(rsrc, p.dataEntry + 4, quint32(p.bytes.size()));
    }
    // All headers fit in these 0x200 bytes: the COFF header starts at 0x44, the optional header at
    // 0x58 and the only section header at 0x138, ending at 0x160. The section's data follows
    // directly at 0x200.
    QByteArray file(0x200, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    // The field at 0x3C gives the position of the PE signature, here right after the 64-byte DOS
    // header.
    put32(file, 0x3C, 0x40);
    std::memcpy(file.data() + 0x40, "PE\0\0", 4);
    const int coff = 0x44;
    put16(file, coff, 0x14C);
    put16(file, coff + 2, 1);
    // The size of the optional header, 96 bytes of fixed fields plus 16 data directories of 8
    // bytes. The section table is found by skipping this many bytes, so it must agree with the 224
    // used for sec.
    put16(file, coff + 16, 224);
    const int opt = coff + 20;
    put16(file, opt, 0x10B);
    // The data directories start 96 bytes into the optional header, and the resource directory is
    // the third: 96 + 2 * 8. Its address equals the section's, since the section holds nothing
    // else.
    put32(file, opt + 96 + 16, rva);
    put32(file, opt + 96 + 20, quint32(rsrc.size()));
    const int sec = opt + 224;
    std::memcpy(file.data() + sec, ".rsrc", 5);
    put32(file, sec + 8, quint32(rsrc.size()));
    put32(file, sec + 12, rva);
    put32(file, sec + 16, quint32(rsrc.size()));
    // The raw data's position in the file must equal the size of the header block above, as the
    // section is simply appended to it.
    put32(file, sec + 20, 0x200);
    return file + rsrc;
}

// For the usual case of distinct ids: the map hands the icons over in ascending order of id.
// Repeated ids need the list overload.
QByteArray programFile(const std::map<int, QByteArray>& icons, const QList<GroupSpec>& groups)
{
    return programFile(IconList(icons.begin(), icons.end()), groups);
}

// Returns an empty path when the file could not be written, so that the caller's next check fails
// on it.
QString writeTemp(const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(testTempDir()).filePath(name);
    return writeFileBytes(path, bytes) ? path : QString();
}

// Each size has its own colour, so a single pixel shows which image was taken. The ids run from 1
// in order of size; the extraction test relies on this when it looks up image i under id i + 1.
std::map<int, QByteArray> sampleIcons()
{
    return {{1, bitmapIcon(16, 0xFFFF0000u)}, {2, bitmapIcon(32, 0xFF00FF00u)},
            {3, bitmapIcon(48, 0xFF0000FFu)}, {4, pngIcon(256)}};
}

} // namespace

TEST(Icons, ProgramFileGroupsAreExtractedAsIconFiles)
{
    const QString exe = writeTemp("tool.exe", programFile(sampleIcons(), {{true, "MAINICON", 0, {1, 2, 3, 4}},
                                                                          {false, {}, 7, {2}}}));
    // Groups are listed in directory order, a numbered one by its id in decimal. The same strings
    // select a group in ExtractIconGroup.
    EXPECT_EQ(EnumIconGroupNames(exe), (QStringList{"MAINICON", "7"}));
    QBuffer ico;
    ico.open(QIODevice::ReadWrite);
    // No group is named here, so the first one is taken. The count of four below tells MAINICON
    // from group 7, which has a single image.
    ASSERT_TRUE(ExtractIconFromFile(exe, ico));
    const QByteArray b = ico.data();
    ASSERT_GE(b.size(), 6 + 4 * 16);
    EXPECT_EQ(get16(b, 0), 0);
    EXPECT_EQ(get16(b, 2), 1);
    EXPECT_EQ(get16(b, 4), 4);
    const int widths[] = {16, 32, 48, 0};
    // Images follow the directory without gaps, so each offset is the sum of the sizes before it.
    // The first three images have 1128, 4264 and 9640 bytes, which gives offsets 70, 1198, 5462
    // and 15102.
    quint32 offset = 6 + 4 * 16;
    for (int i = 0; i < 4; ++i) {
        const int e = 6 + 16 * i;
        SCOPED_TRACE(i);
        EXPECT_EQ(quint8(b[e]), widths[i]);
        EXPECT_EQ(quint8(b[e + 1]), widths[i]);
        EXPECT_EQ(get16(b, e + 4), 1);
        EXPECT_EQ(get16(b, e + 6), 32);
        EXPECT_EQ(get32(b, e + 12), offset);
        const QByteArray original = sampleIcons().at(i + 1);
        EXPECT_EQ(get32(b, e + 8), quint32(original.size()));
        const QByteArray written = b.mid(int(offset), original.size());
        if (i == 3) {
            EXPECT_EQ(written, original) << "PNG data unchanged";
        } else {
            // programFile put a non-zero size into this field, so a zero shows that the extractor
            // cleared it. The comparison after it starts at byte 24 to step over the field.
            EXPECT_EQ(get32(written, 20), 0u) << "image-size field cleared";
            EXPECT_EQ(written.mid(24), original.mid(24));
        }
        offset += quint32(original.size());
    }
    // Qt's icon reader reads every image back.
    ico.seek(0);
    QImageReader reader(&ico, "ico");
    EXPECT_EQ(reader.imageCount(), 4);

    QBuffer second;
    second.open(QIODevice::ReadWrite);
    ASSERT_TRUE(ExtractIconGroup(exe, second, "7"));
    EXPECT_EQ(get16(second.data(), 4), 1);
    QBuffer none;
    none.open(QIODevice::ReadWrite);
    EXPECT_FALSE(ExtractIconGroup(exe, none, "8"));
    EXPECT_FALSE(ExtractIconFromFile(writeTemp("not.exe", "MZ nothing"), none));
}

TEST(Icons, SmallIconFromProgramIconAndPictureFiles)
{
    QImage icon;
    // A program whose first group has 16, 32 and 48 pixel images.
    const QString exe = writeTemp("app.exe", programFile(sampleIcons(), {{false, {}, 1, {3, 1, 2}}}));
    // The group lists the 48-pixel image first and the 16-pixel one second, so taking simply the
    // first entry would fail the colour check below.
    ASSERT_TRUE(LoadSmallIconIntoImage(icon, exe));
    EXPECT_EQ(GetIconSize(icon), QSize(16, 16));
    EXPECT_EQ(icon.pixel(3, 3), 0xFFFF0000u) << "the 16-pixel image, not a scaled one";
    // Its first group without a 16 x 16 image: the program file is no icon file.
    const QString no16 = writeTemp("big.EXE", programFile(sampleIcons(), {{false, {}, 1, {2, 3}}}));
    EXPECT_FALSE(LoadSmallIconIntoImage(icon, no16));
    // icon still held the image loaded above, so this shows that a failed load also empties the
    // target.
    EXPECT_TRUE(icon.isNull());

    // An icon file without a 16 x 16 image is scaled to 16 x 16.
    QImage big(32, 32, QImage::Format_ARGB32);
    big.fill(qRgba(0, 128, 0, 255));
    QBuffer ico;
    ico.open(QIODevice::ReadWrite);
    // With false the stream begins with the icon header itself, as an icon file must. With true,
    // four bytes giving the length come first, as the test of the written header shows.
    WriteIconToStream(ico, big, false);
    const QString icoFile = writeTemp("big.ico", ico.data());
    ASSERT_TRUE(LoadSmallIconIntoImage(icon, icoFile));
    EXPECT_EQ(GetIconSize(icon), QSize(16, 16));
    EXPECT_EQ(icon.pixel(8, 8), qRgba(0, 128, 0, 255));

    // A 32 x 32 picture: white and the last row and column become transparent.
    QImage picture(32, 32, QImage::Format_RGB32);
    // The white quarter, 16 x 16 pixels, becomes 8 x 8 when the picture is halved. Pixel (2, 2)
    // then lies in the white and (12, 12) in the colour, both away from the border between them.
    picture.fill(qRgb(200, 10, 10));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            picture.setPixel(x, y, qRgb(255, 255, 255));
    const QString png = QDir(testTempDir()).filePath("pic.png");
    ASSERT_TRUE(picture.save(png));
    ASSERT_TRUE(LoadSmallIconIntoImage(icon, png));
    ASSERT_EQ(GetIconSize(icon), QSize(16, 16));
    EXPECT_EQ(qAlpha(icon.pixel(2, 2)), 0) << "white";
    EXPECT_EQ(icon.pixel(12, 12), qRgba(200, 10, 10, 255));
    EXPECT_EQ(qAlpha(icon.pixel(15, 12)), 0) << "last column";
    EXPECT_EQ(qAlpha(icon.pixel(12, 15)), 0) << "last row";

    // Both kinds of failure are covered: a path with no file, and a file that exists but cannot be
    // decoded.
    EXPECT_FALSE(LoadSmallIconIntoImage(icon, QDir(testTempDir()).filePath("absent.png")));
    EXPECT_FALSE(LoadSmallIconIntoImage(icon, writeTemp("junk.png", "not a picture")));
}

TEST(Icons, WrittenIconFileHeader)
{
    QImage img(5, 3, QImage::Format_ARGB32);
    img.fill(qRgba(10, 20, 30, 255));
    img.setPixel(0, 0, qRgba(0, 0, 0, 0));
    QBuffer buf;
    buf.open(QIODevice::ReadWrite);
    WriteIconToStream(buf, img, true);
    const QByteArray b = buf.data();
    // Header, pixels and mask: 40 + 60 + 12 = 112 bytes. A mask row of 5 bits is padded to 4
    // bytes. With the length prefix and 22 bytes of icon header and entry, the stream holds 138.
    const quint32 imageSize = 40 + 5 * 3 * 4 + 4 * 3;
    ASSERT_EQ(b.size(), int(4 + 22 + imageSize));
    // The prefix counts the icon data that follows but not its own four bytes: 112 + 22 = 134.
    EXPECT_EQ(get32(b, 0), imageSize + 22);
    const QByteArray ico = b.mid(4);
    // Offsets count from the start of the icon data, after the length prefix, and size picks the
    // getter. The height at offset 30 is 6 for a 3-row image because it counts the mask rows as
    // well.
    struct Field {
        int offset, size;
        quint32 value;
    } fields[] = {{0, 2, 0}, {2, 2, 1}, {4, 2, 1}, {6, 1, 5}, {7, 1, 3}, {8, 2, 32},
                  {10, 2, 0}, {12, 2, 0}, {14, 4, imageSize}, {18, 4, 22},
                  {22, 4, 40}, {26, 4, 5}, {30, 4, 6}, {34, 2, 1}, {36, 2, 32}};
    for (const Field& f : fields)
        EXPECT_EQ(f.size == 4 ? get32(ico, f.offset) : f.size == 2 ? get16(ico, f.offset) : quint8(ico[f.offset]),
                  f.value)
            << "offset " << f.offset;
    QImage back = QImage::fromData(ico, "ICO").convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(back.size(), QSize(5, 3));
    EXPECT_EQ(qAlpha(back.pixel(0, 0)), 0);
    EXPECT_EQ(back.pixel(4, 2), qRgba(10, 20, 30, 255));
}

TEST(Resample, AreaWeightedGrowthAndBoxShrink)
{
    QImage glyph(16, 16, QImage::Format_ARGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            glyph.setPixel(x, y, x < 8 ? qRgba(0, 0, 0, 255) : qRgba(240, 120, 60, 255));
    QImage grown;
    ResampleBitmap(glyph, grown, 1.5);
    ASSERT_EQ(grown.size(), QSize(24, 24));
    EXPECT_EQ(grown.pixel(0, 5), qRgb(0, 0, 0));
    EXPECT_EQ(grown.pixel(23, 5), qRgb(240, 120, 60));
    // Target column 11 spans source columns [7.33, 8): all in the dark half;
    // column 12 spans [8, 8.67): all light.
    EXPECT_EQ(grown.pixel(11, 0), qRgb(0, 0, 0));
    EXPECT_EQ(grown.pixel(12, 0), qRgb(240, 120, 60));

    // Four columns over three give a step of 0.75 source pixels, so the edges of target columns
    // fall inside source pixels and only fractional weights give the expected grey: 0.5 * 90 /
    // 0.75 = 60.
    QImage odd(3, 1, QImage::Format_ARGB32);
    odd.setPixel(0, 0, qRgb(0, 0, 0));
    odd.setPixel(1, 0, qRgb(90, 90, 90));
    odd.setPixel(2, 0, qRgb(0, 0, 0));
    QImage wide;
    ResampleBitmap(odd, wide, 2.0 / 3.0 * 2); // 3 -> 4 wide (round half even of 4.0)
    ASSERT_EQ(wide.width(), 4);
    // Column 1 spans [0.75, 1.5): 0.25 of black, 0.5 of grey -> 60.
    EXPECT_EQ(qRed(wide.pixel(1, 0)), 60);

    QImage large(32, 32, QImage::Format_ARGB32);
    // Red depends only on x and green only on y, so a swapped axis would show. Blue alternates
    // between 0 and 255, so every 2 x 2 box averages 127.5 and tests the rounding.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            large.setPixel(x, y, qRgba(x * 8, y * 8, (x + y) % 2 ? 255 : 0, 255));
    QImage small;
    ResampleBitmap(large, small, 0.5);
    ASSERT_EQ(small.size(), QSize(16, 16));
    // Each pixel the rounded mean of its 2 x 2 box (halves to even).
    EXPECT_EQ(small.pixel(3, 5), qRgba(52, 84, 128, 255)); // x 6-7, y 10-11
    EXPECT_EQ(small.pixel(0, 0), qRgba(4, 4, 128, 255));
}

TEST(Resample, ImageListsKeepTheButtonFaceTransparent)
{
    // The opaque square covers pixels 4 to 11 and grows to 6 to 17 at 24 x 24. Pixel (1, 1) is
    // thus well outside it and (12, 12) well inside.
    QImage glyph(16, 16, QImage::Format_ARGB32);
    glyph.fill(Qt::transparent);
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x)
            glyph.setPixel(x, y, qRgba(0, 0, 200, 255));
    QList<QImage> target;
    ResampleImageList({glyph, glyph}, target, 24, 24);
    ASSERT_EQ(target.size(), 2);
    EXPECT_EQ(target[0].size(), QSize(24, 24));
    EXPECT_EQ(qAlpha(target[0].pixel(1, 1)), 0);
    EXPECT_EQ(target[0].pixel(12, 12), qRgba(0, 0, 200, 255));
}

namespace {

// Files are read from the source tree, whose path is compiled in. Callers assert the exact size
// first, so that a missing file is reported as such and not as a failed extraction.
QByteArray regressionFile(const char* name)
{
    return readFileBytes(QStringLiteral(TESSIVO_SOURCE_DIR "/tests/fuzz/regressions/fuzz_icons/") + name);
}

// The entries of an icon file's directory.
struct IcoEntry {
    // Values as stored: a width or height of 0 stands for 256 and is not translated.
    int width, height, colours, planes, bits;
    quint32 size, offset;
};
// Reads only entries that lie wholly within the data, so a cut-off directory gives a shorter list,
// which the callers' count checks notice. The data must hold at least the 6-byte header.
QList<IcoEntry> icoEntries(const QByteArray& ico)
{
    QList<IcoEntry> list;
    for (int i = 0; i < get16(ico, 4) && 6 + 16 * (i + 1) <= ico.size(); ++i) {
        const int e = 6 + 16 * i;
        list << IcoEntry{quint8(ico[e]), quint8(ico[e + 1]), quint8(ico[e + 2]), get16(ico, e + 4),
                         get16(ico, e + 6), get32(ico, e + 8), get32(ico, e + 12)};
    }
    return list;
}

} // namespace

TEST(Icons, RegressionFilesExtractWithinTheCaps)
{
    const QByteArray overflow = regressionFile("planes-bits-overflow.bin");
    ASSERT_EQ(overflow.size(), 380) << "regression file missing";
    ASSERT_EQ(EnumIconGroupNamesFromData(overflow), QStringList{"1"});
    QBuffer ico;
    ico.open(QIODevice::ReadWrite);
    ASSERT_TRUE(ExtractIconGroupFromData(overflow, ico, "1"));
    const QByteArray b = ico.data();
    // The file's single image is a bare 40-byte header without pixels: it starts at 0x154 and ends
    // with the file, 340 + 40 = 380. The output is therefore just the icon header, one entry and
    // those 40 bytes.
    ASSERT_EQ(b.size(), 6 + 16 + 40);
    const auto entries = icoEntries(b);
    ASSERT_EQ(entries.size(), 1);
    // 0xFF00 x 0xFF00 is no small colour count: the count byte is 0.
    EXPECT_EQ(entries[0].width, 16);
    EXPECT_EQ(entries[0].height, 16);
    EXPECT_EQ(entries[0].colours, 0);
    EXPECT_EQ(entries[0].planes, 0xFF00);
    EXPECT_EQ(entries[0].bits, 0xFF00);
    EXPECT_EQ(entries[0].size, 40u);
    EXPECT_EQ(entries[0].offset, 22u);
    const QByteArray header = overflow.mid(0x154, 40);
    EXPECT_EQ(b.mid(22, 20), header.left(20));
    EXPECT_EQ(get32(b, 22 + 20), 0u);
    EXPECT_EQ(b.mid(22 + 24), header.mid(24));

    // 2,000 entries are past MaxIconGroupEntries: refused, nothing written,
    // also on the program's own path through a file.
    const QByteArray many = regressionFile("icon-group-2000x2000.bin");
    ASSERT_EQ(many.size(), 44622) << "regression file missing";
    ASSERT_EQ(EnumIconGroupNamesFromData(many), QStringList{"1"});
    QBuffer none;
    none.open(QIODevice::ReadWrite);
    EXPECT_FALSE(ExtractIconGroupFromData(many, none, "1"));
    // The same buffer is used for both refusals, so the size check after them covers the two
    // together.
    EXPECT_FALSE(ExtractIconFromFile(writeTemp("many.exe", many), none));
    EXPECT_EQ(none.size(), 0);
    QImage icon;
    EXPECT_FALSE(LoadSmallIconIntoImage(icon, writeTemp("many2.exe", many)));
}

TEST(Icons, ColourCountOfBitmapImagesFromPlanesTimesBits)
{
    // Two to the power of planes x bits below 8, else 0; the header's own
    // planes and bits are written as they are.
    const struct {
        // The large pairs check the product's width. 0x8000 * 2 is 65,536, which cut to 16 bits
        // would be 0 and give a count of 1; 0xFFFF * 0xFFFF does not fit in a signed 32-bit int. A
        // product of 0, as for 0 planes, gives two to the power of 0, which is 1.
        int planes, bits, colours;
    } cases[] = {{1, 0, 1},    {1, 1, 2},     {1, 4, 16},      {2, 2, 16},     {1, 7, 128},
                 {1, 8, 0},    {1, 32, 0},    {0, 32, 1},      {0x8000, 2, 0}, {0xFF00, 0xFF00, 0},
                 {0xFFFF, 0xFFFF, 0}};
    IconList icons;
    GroupSpec group{false, {}, 1, {}};
    int id = 1;
    for (const auto& c : cases) {
        QByteArray img = bitmapIcon(16, 0xFF102030u);
        // Only the image's header is changed. programFile still writes 1 and 32 into the group
        // entry, so the values expected below can come only from the image.
        put16(img, 12, c.planes);
        put16(img, 14, c.bits);
        icons.emplace_back(id, img);
        // Each case gets its own id, in the order of the table, so entry i of the output belongs
        // to cases[i].
        group.iconIds << id++;
    }
    QBuffer ico;
    ico.open(QIODevice::ReadWrite);
    ASSERT_TRUE(ExtractIconGroupFromData(programFile(icons, {group}), ico, "1"));
    const auto entries = icoEntries(ico.data());
    // An assertion rather than an expectation, because the loop below indexes cases by the number
    // of entries found.
    ASSERT_EQ(entries.size(), qsizetype(std::size(cases)));
    for (int i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].colours, cases[i].colours);
        EXPECT_EQ(entries[i].planes, cases[i].planes);
        EXPECT_EQ(entries[i].bits, cases[i].bits);
    }
}

TEST(Icons, GroupCapsAndTheFirstIconOfAnId)
{
    const QByteArray small = bitmapIcon(16, 0xFFFF0000u);
    // Naming one icon n times keeps the program file small while the output holds a copy for every
    // entry, so both caps can be reached with a single stored image.
    auto repeated = [](int id, int n) {
        QList<int> ids;
        for (int i = 0; i < n; ++i)
            ids << id;
        return ids;
    };
    // The entry cap: exactly MaxIconGroupEntries images pass, one more fails.
    for (const int n : {MaxIconGroupEntries, MaxIconGroupEntries + 1}) {
        SCOPED_TRACE(n);
        QBuffer ico;
        ico.open(QIODevice::ReadWrite);
        const bool ok = ExtractIconGroupFromData(programFile(IconList{{1, small}}, {{false, {}, 1, repeated(1, n)}}),
                                                 ico, "1");
        EXPECT_EQ(ok, n <= MaxIconGroupEntries);
        if (ok) {
            EXPECT_EQ(icoEntries(ico.data()).size(), n);
        } else {
            EXPECT_EQ(ico.size(), 0);
        }
    }

    // Of icons sharing an id, the first in the directory is the one taken,
    // for every entry that names it.
    const QByteArray green = bitmapIcon(16, 0xFF00FF00u);
    QBuffer ico;
    ico.open(QIODevice::ReadWrite);
    ASSERT_TRUE(ExtractIconGroupFromData(
        programFile(IconList{{5, small}, {5, green}, {5, bitmapIcon(32, 0xFF0000FFu)}}, {{false, {}, 1, {5, 5}}}),
        ico, "1"));
    const auto entries = icoEntries(ico.data());
    ASSERT_EQ(entries.size(), 2);
    for (const IcoEntry& e : entries) {
        // The three icons with id 5 are told apart in two steps: the width rules out the 32-pixel
        // one, and the pixel bytes rule out the green one.
        EXPECT_EQ(e.width, 16);
        EXPECT_EQ(ico.data().mid(int(e.offset) + 24, int(e.size) - 24), small.mid(24));
    }

    // The output cap: as many large images as fit in MaxIconFileBytes pass,
    // one more fails and writes nothing.
    const QByteArray large = bitmapIcon(224, 0xFF808080u);
    // Every image costs its own bytes plus a 16-byte entry, after the 6-byte header. At 224 pixels
    // an image has 40 + 200,704 + 6,272 = 207,016 bytes.
    const int fitting = int((MaxIconFileBytes - 6) / (16 + large.size()));
    // Keeps the two caps apart: fitting + 1 entries are still allowed by count, so the refusal
    // below can come only from the size.
    ASSERT_LT(fitting, MaxIconGroupEntries);
    for (const int n : {fitting, fitting + 1}) {
        SCOPED_TRACE(n);
        QBuffer out;
        out.open(QIODevice::ReadWrite);
        const bool ok = ExtractIconGroupFromData(programFile(IconList{{1, large}}, {{false, {}, 1, repeated(1, n)}}),
                                                 out, "1");
        EXPECT_EQ(ok, n == fitting);
        EXPECT_EQ(out.size(), ok ? 6 + qint64(n) * (16 + large.size()) : 0);
        EXPECT_LE(out.size(), MaxIconFileBytes);
    }
}

TEST(Dib, HeaderFieldsAndSizesPerColourCount)
{
    // With colours 0 the image's own depth is kept; otherwise 2 gives 1 bit, 3 to 16 give 4 bits,
    // 17 to 256 give 8, and 257 gives 32. A clrUsed of 0 at 1 or 8 bits stands for a full table,
    // so headerSize still includes 2 or 256 entries of 4 bytes.
    const struct {
        QImage::Format format;
        int colours;
        int bitCount;
        quint32 clrUsed, headerSize, imageSize;
    } cases[] = {
        // 5 x 3 pixels: rows padded to whole 32-bit words.
        {QImage::Format_RGB32, 0, 32, 0, 40, 5 * 4 * 3},
        {QImage::Format_ARGB32, 1, 32, 0, 40, 5 * 4 * 3},
        {QImage::Format_RGB32, 2, 1, 0, 40 + 2 * 4, 4 * 3},
        {QImage::Format_RGB32, 3, 4, 3, 40 + 3 * 4, 4 * 3},
        {QImage::Format_RGB32, 16, 4, 16, 40 + 16 * 4, 4 * 3},
        {QImage::Format_RGB32, 17, 8, 17, 40 + 17 * 4, 8 * 3},
        {QImage::Format_RGB32, 256, 8, 256, 40 + 256 * 4, 8 * 3},
        {QImage::Format_RGB32, 257, 32, 0, 40, 5 * 4 * 3},
        {QImage::Format_RGB888, 0, 24, 0, 40, 16 * 3},
        {QImage::Format_RGB16, 0, 16, 0, 40, 12 * 3},
        {QImage::Format_Indexed8, 0, 8, 0, 40 + 256 * 4, 8 * 3},
        {QImage::Format_Mono, 0, 1, 0, 40 + 2 * 4, 4 * 3},
        {QImage::Format_RGBA64, 0, 32, 0, 40, 5 * 4 * 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", colours " << c.colours);
        QImage img(5, 3, c.format);
        // A new QImage has undefined pixels, so they are set before GetDIBBits reads them.
        img.fill(0);
        BitmapInfoHeader h;
        ASSERT_TRUE(InitBitmapInfoHeader(img, h, c.colours));
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, 5);
        EXPECT_EQ(h.biHeight, 3);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, c.bitCount);
        EXPECT_EQ(h.biCompression, 0u);
        EXPECT_EQ(h.biSizeImage, c.imageSize);
        EXPECT_EQ(h.biClrUsed, c.clrUsed);
        EXPECT_LE(h.biClrImportant, h.biClrUsed);
        std::uint32_t headerSize = 0, imageSize = 0;
        // The sizes announced here must match what GetDIBBits delivers, which the checks on info
        // and bits below confirm for the same arguments.
        ASSERT_TRUE(GetDIBSizes(img, c.colours, headerSize, imageSize));
        EXPECT_EQ(headerSize, c.headerSize);
        EXPECT_EQ(imageSize, c.imageSize);
        QByteArray info, bits;
        ASSERT_TRUE(GetDIBBits(img, {}, info, c.colours, bits));
        EXPECT_EQ(quint32(info.size()), c.headerSize);
        EXPECT_EQ(quint32(bits.size()), c.imageSize);
        EXPECT_EQ(info.left(40), h.toBytes());
    }

    // Nothing for a null bitmap or one past the bitmap budget (2^28 pixels).
    BitmapInfoHeader h;
    std::uint32_t headerSize = 0, imageSize = 0;
    QByteArray info, bits;
    EXPECT_FALSE(InitBitmapInfoHeader(QImage(), h, 0));
    EXPECT_FALSE(GetDIBSizes(QImage(), 0, headerSize, imageSize));
    // 16,385 squared is 268,468,225, just past 2^28. One bit per pixel keeps the image near 34 MB,
    // and the assertion that it is not null makes sure the refusal comes from the budget and not
    // from a failed allocation.
    const QImage huge(16385, 16385, QImage::Format_Mono);
    ASSERT_FALSE(huge.isNull());
    EXPECT_FALSE(InitBitmapInfoHeader(huge, h, 2));
    EXPECT_FALSE(GetDIBBits(huge, {}, info, 2, bits));
    EXPECT_TRUE(info.isEmpty() && bits.isEmpty());
    QBuffer none;
    none.open(QIODevice::ReadWrite);
    // With true a length prefix would come first; a null image must not leave even that behind.
    WriteIconToStream(none, QImage(), true);
    EXPECT_EQ(none.size(), 0);
}

namespace {

// A BMP file: the 14-byte file header, then the DIB's header, colour table
// and bits.
QByteArray bmpFile(const QByteArray& info, const QByteArray& bits)
{
    QByteArray f(14, '\0');
    f[0] = 'B';
    f[1] = 'M';
    put32(f, 2, quint32(14 + info.size() + bits.size()));
    // Where the pixels start depends on the colour table: with two entries info has 48 bytes and
    // the offset is 62.
    put32(f, 10, quint32(14 + info.size()));
    return f + info + bits;
}

QImage pattern(int w, int h, QImage::Format format, const QList<QRgb>& colours)
{
    // Painted in ARGB32 and converted last, because setPixel on a format with a colour table takes
    // an index and not a colour.
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, colours[(x + 3 * y) % colours.size()]);
    return img.convertToFormat(format);
}

} // namespace

// Every depth written as a BMP file: exiftool reads the header as written,
// Qt's BMP reader gives back the pixels (rows bottom-up, padded, colour table).
TEST(Dib, BitmapFilesReadBackByExiftoolAndQt)
{
    TESSIVO_REQUIRE_TOOL("exiftool");
    const QList<QRgb> pure{qRgb(0, 0, 0), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255),
                           qRgb(255, 255, 0)};
    QList<QRgb> many;
    // 27 different colours, too many for a 4-bit table, so the 8-bit case really needs its larger
    // one.
    for (int i = 0; i < 27; ++i)
        many << qRgb(i * 9, 255 - i * 7, (i * 37) % 256);
    const QList<QRgb> bw{qRgb(0, 0, 0), qRgb(255, 255, 255)};
    // 20 colours, each near one of four of the standard 16.
    const QList<QRgb> standard{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0)};
    QList<QRgb> near;
    for (int i = 0; i < 20; ++i) {
        const QRgb s = standard[i % 4];
        // Moves each channel towards the middle by 5 to 9 steps, so that all 20 colours differ but
        // stay close to their origin. For i = 9 the base is green and the shift 7, which gives (7,
        // 248, 7).
        auto shift = [&](int v) { return v ? v - 5 - i / 4 : 5 + i / 4; };
        near << qRgb(shift(qRed(s)), shift(qGreen(s)), shift(qBlue(s)));
    }
    QImage indexed = pattern(7, 3, QImage::Format_ARGB32, pure).convertToFormat(QImage::Format_Indexed8);
    const struct {
        const char* name;
        QImage image;
        int colours, bitCount, clrUsed;
        QImage expected; // the pixels as they come back, when not the image's own
    } cases[] = {
        {"mono", pattern(13, 3, QImage::Format_ARGB32, bw), 2, 1, 0, {}},
        {"mono-own", pattern(17, 2, QImage::Format_Mono, bw), 0, 1, 0, {}},
        {"four", pattern(7, 3, QImage::Format_RGB32, pure), 16, 4, 16, {}},
        {"four-few", pattern(5, 2, QImage::Format_RGB32, pure), 6, 4, 6, {}},
        {"eight", pattern(9, 4, QImage::Format_RGB32, many), 256, 8, 256, {}},
        {"eight-own", indexed, 0, 8, 0, {}},
        {"sixteen", pattern(3, 3, QImage::Format_RGB16, pure), 0, 16, 0, {}},
        {"twentyfour", pattern(5, 3, QImage::Format_RGB888, many), 0, 24, 0, {}},
        {"thirtytwo", pattern(5, 3, QImage::Format_ARGB32, many), 0, 32, 0, {}},
        // Too many colours for 16 entries and no palette: the standard 16.
        {"four-nearest", pattern(20, 1, QImage::Format_RGB32, near), 16, 4, 16,
         pattern(20, 1, QImage::Format_RGB32, standard)},
    };
    QStringList files;
    for (const auto& c : cases) {
        QByteArray info, bits;
        ASSERT_TRUE(GetDIBBits(c.image, {}, info, c.colours, bits)) << c.name;
        // The order of files is the order of cases; the loop below pairs them by index and checks
        // the pairing through SourceFile.
        files << writeTemp(QString("%1.bmp").arg(c.name), bmpFile(info, bits));
    }
    // One run reads all files. JSON output gives an array with one object per file, and -n keeps
    // values as numbers instead of descriptive text.
    const ProcessResult r = runProcess("exiftool", QStringList{"-j", "-n"} + files);
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QJsonArray tags = QJsonDocument::fromJson(r.out).array();
    ASSERT_EQ(tags.size(), qsizetype(std::size(cases)));
    for (int i = 0; i < tags.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const QJsonObject t = tags[i].toObject();
        EXPECT_EQ(t["SourceFile"].toString(), files[i]);
        EXPECT_EQ(t["FileType"].toString(), "BMP");
        EXPECT_EQ(t["BMPVersion"].toInt(), 40);
        EXPECT_EQ(t["ImageWidth"].toInt(), c.image.width());
        EXPECT_EQ(t["ImageHeight"].toInt(), c.image.height());
        EXPECT_EQ(t["Planes"].toInt(), 1);
        EXPECT_EQ(t["BitDepth"].toInt(), c.bitCount);
        EXPECT_EQ(t["Compression"].toInt(), 0);
        EXPECT_EQ(t["NumColors"].toInt(), c.clrUsed);
        // Rows are padded to whole 32-bit words. Five pixels at 24 bits need 120 bits, so (120 +
        // 31) / 32 * 4 = 16 bytes, and three rows take 48.
        const int stride = (c.image.width() * c.bitCount + 31) / 32 * 4;
        EXPECT_EQ(t["ImageLength"].toInt(), stride * c.image.height());

        const QImage back = QImage(files[i], "BMP").convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(back.size(), c.image.size());
        // Both sides are compared as RGB32, which leaves alpha out. Only the case with colours
        // mapped to the standard 16 has its own expected picture.
        const QImage want = (c.expected.isNull() ? c.image : c.expected).convertToFormat(QImage::Format_RGB32);
        // 5-bit channels come back shifted, not scaled: their top five bits count.
        const QRgb significant = c.bitCount == 16 ? 0xFFF8F8F8u : 0xFFFFFFFFu;
        for (int y = 0; y < back.height(); ++y)
            for (int x = 0; x < back.width(); ++x)
                ASSERT_EQ(back.pixel(x, y) & significant, want.pixel(x, y) & significant)
                    << "pixel " << x << "," << y;
    }
}

TEST(Dib, PaletteMapsPixelsAndAlphaStays)
{
    // A given palette is the colour table; each pixel takes its nearest entry.
    QImage img(3, 1, QImage::Format_RGB32);
    img.setPixel(0, 0, qRgb(250, 10, 10));
    img.setPixel(1, 0, qRgb(10, 10, 240));
    img.setPixel(2, 0, qRgb(200, 30, 60));
    QByteArray info, bits;
    // Blue is entry 0 and red entry 1. The pixels are nearest to red, blue and red, so the row's
    // bits are 101 and its first byte is 0xA0; three padding bytes fill the word.
    ASSERT_TRUE(GetDIBBits(img, {qRgb(0, 0, 255), qRgb(255, 0, 0)}, info, 2, bits));
    ASSERT_EQ(info.size(), 48);
    EXPECT_EQ(info.mid(40), QByteArray("\xFF\x00\x00\x00\x00\x00\xFF\x00", 8)) << "blue, green, red, 0";
    ASSERT_EQ(bits.size(), 4);
    EXPECT_EQ(quint8(bits[0]), 0xA0) << "red, blue, red from the left, most significant bit first";

    // 32 bits per pixel keep straight alpha, blue byte first, last row first.
    QImage argb(2, 2, QImage::Format_ARGB32);
    argb.setPixel(0, 0, qRgba(1, 2, 3, 4));
    argb.setPixel(1, 0, qRgba(5, 6, 7, 8));
    // Colour under an alpha of 0 would be lost if the pixels were premultiplied on the way. The
    // expected bytes begin with 0B 0A 09 00, which shows that it is kept.
    argb.setPixel(0, 1, qRgba(9, 10, 11, 0));
    argb.setPixel(1, 1, qRgba(13, 14, 15, 255));
    ASSERT_TRUE(GetDIBBits(argb, {}, info, 0, bits));
    EXPECT_EQ(bits, QByteArray("\x0B\x0A\x09\x00\x0F\x0E\x0D\xFF\x03\x02\x01\x04\x07\x06\x05\x08", 16));
}

TEST(Icons, GroupNamesUpTo1024CharactersAreRead)
{
    // Longer names are not read: thousands of entries can share one string
    // of 65,535 characters.
    const QString longest(1024, QChar('N')), tooLong(1025, QChar('L'));
    const QByteArray module = programFile(sampleIcons(), {{true, longest, 0, {1}}, {true, tooLong, 0, {2}}});
    // A name that is too long still has its place in the list, as an empty string, so the number
    // and order of the groups stay as in the directory.
    EXPECT_EQ(EnumIconGroupNamesFromData(module), (QStringList{longest, QString()}));
    QBuffer ico;
    ico.open(QIODevice::ReadWrite);
    // The group was stored in capitals and is asked for in lower case, so this also checks that
    // names match without regard to case.
    ASSERT_TRUE(ExtractIconGroupFromData(module, ico, longest.toLower()));
    ASSERT_EQ(icoEntries(ico.data()).size(), 1);
    // A width of 16 shows that the first group was found, since the second holds the 32-pixel
    // image.
    EXPECT_EQ(icoEntries(ico.data())[0].width, 16);
    QBuffer none;
    none.open(QIODevice::ReadWrite);
    EXPECT_FALSE(ExtractIconGroupFromData(module, none, tooLong));
}

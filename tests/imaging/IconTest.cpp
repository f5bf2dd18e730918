// Icons from program files, icon files and pictures; the icon file format;
// bitmap and image-list resampling.

#include "core/graphics/IconUtils.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QtEndian>
#include <gtest/gtest.h>
#include <map>

using namespace tessivo;
using namespace tessivo::test;

namespace {

void put16(QByteArray& b, int at, int v) { qToLittleEndian<quint16>(quint16(v), b.data() + at); }
void put32(QByteArray& b, int at, quint32 v) { qToLittleEndian<quint32>(v, b.data() + at); }
quint32 get32(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint16 get16(const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }

// A resource icon image: BITMAPINFOHEADER (height doubled), 32-bit pixels
// bottom-up, a 1-bit mask. Pixel colour tells the size apart.
QByteArray bitmapIcon(int size, QRgb colour)
{
    const int maskStride = (size + 31) / 32 * 4;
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

struct GroupSpec {
    bool named;
    QString name;
    int id;
    QList<int> iconIds;
};

// A minimal 32-bit Windows program file holding only a resource section with
// the icons (id -> image bytes) and icon groups given.
QByteArray programFile(const std::map<int, QByteArray>& icons, const QList<GroupSpec>& groups)
{
    // Group directory data (GRPICONDIR + entries) from the icons.
    QList<QByteArray> groupData;
    for (const GroupSpec& g : groups) {
        QByteArray d(6 + 14 * g.iconIds.size(), '\0');
        put16(d, 2, 1);
        put16(d, 4, int(g.iconIds.size()));
        for (int i = 0; i < g.iconIds.size(); ++i) {
            const QByteArray& img = icons.at(g.iconIds[i]);
            const bool png = img.startsWith("\x89PNG");
            const int w = png ? 256 : int(get32(img, 4));
            const int e = 6 + 14 * i;
            d[e] = char(w >= 256 ? 0 : w);
            d[e + 1] = char(w >= 256 ? 0 : w);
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
    auto alloc = [&](int n) {
        const int at = int(rsrc.size());
        rsrc.append(QByteArray(n, '\0'));
        return at;
    };
    const int root = alloc(16 + 2 * 8);
    put16(rsrc, root + 14, 2);
    const int iconDir = alloc(16 + 8 * int(icons.size()));
    const int groupDir = alloc(16 + 8 * int(groups.size()));
    put32(rsrc, root + 16, 3);
    put32(rsrc, root + 20, 0x80000000u | quint32(iconDir));
    put32(rsrc, root + 24, 14);
    put32(rsrc, root + 28, 0x80000000u | quint32(groupDir));
    struct Pending {
        int dataEntry;
        QByteArray bytes;
    };
    QList<Pending> pending;
    auto leaf = [&](int entryAt, const QByteArray& bytes) {
        const int lang = alloc(16 + 8);
        put16(rsrc, lang + 14, 1);
        put32(rsrc, lang + 16, 1033);
        const int dataEntry = alloc(16);
        put32(rsrc, lang + 20, quint32(dataEntry));
        put32(rsrc, entryAt + 4, 0x80000000u | quint32(lang));
        pending << Pending{dataEntry, bytes};
    };
    put16(rsrc, iconDir + 14, int(icons.size()));
    int i = 0;
    for (const auto& [id, bytes] : icons) {
        const int e = iconDir + 16 + 8 * i++;
        put32(rsrc, e, quint32(id));
        leaf(e, bytes);
    }
    int named = 0;
    for (const GroupSpec& g : groups)
        named += g.named ? 1 : 0;
    put16(rsrc, groupDir + 12, named);
    put16(rsrc, groupDir + 14, int(groups.size()) - named);
    for (int k = 0; k < groups.size(); ++k) {
        const int e = groupDir + 16 + 8 * k;
        if (groups[k].named) {
            const int s = alloc(2 + 2 * int(groups[k].name.size()));
            put16(rsrc, s, int(groups[k].name.size()));
            for (int c = 0; c < groups[k].name.size(); ++c)
                put16(rsrc, s + 2 + 2 * c, groups[k].name[c].unicode());
            put32(rsrc, e, 0x80000000u | quint32(s));
        } else {
            put32(rsrc, e, quint32(groups[k].id));
        }
        leaf(e, groupData[k]);
    }
    constexpr quint32 rva = 0x1000;
    for (const Pending& p : pending) {
        while (rsrc.size() % 4)
            rsrc.append('\0');
        const int at = alloc(int(p.bytes.size()));
        std::memcpy(rsrc.data() + at, p.bytes.constData(), size_t(p.bytes.size()));
        put32(rsrc, p.dataEntry, rva + quint32(at));
        put32(rsrc, p.dataEntry + 4, quint32(p.bytes.size()));
    }
    QByteArray file(0x200, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    put32(file, 0x3C, 0x40);
    std::memcpy(file.data() + 0x40, "PE\0\0", 4);
    const int coff = 0x44;
    put16(file, coff, 0x14C);
    put16(file, coff + 2, 1);
    put16(file, coff + 16, 224);
    const int opt = coff + 20;
    put16(file, opt, 0x10B);
    put32(file, opt + 96 + 16, rva);
    put32(file, opt + 96 + 20, quint32(rsrc.size()));
    const int sec = opt + 224;
    std::memcpy(file.data() + sec, ".rsrc", 5);
    put32(file, sec + 8, quint32(rsrc.size()));
    put32(file, sec + 12, rva);
    put32(file, sec + 16, quint32(rsrc.size()));
    put32(file, sec + 20, 0x200);
    return file + rsrc;
}

QString writeTemp(const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(testTempDir()).filePath(name);
    return writeFileBytes(path, bytes) ? path : QString();
}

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
    EXPECT_EQ(EnumIconGroupNames(exe), (QStringList{"MAINICON", "7"}));
    QBuffer ico;
    ico.open(QIODevice::ReadWrite);
    ASSERT_TRUE(ExtractIconFromFile(exe, ico));
    const QByteArray b = ico.data();
    ASSERT_GE(b.size(), 6 + 4 * 16);
    EXPECT_EQ(get16(b, 0), 0);
    EXPECT_EQ(get16(b, 2), 1);
    EXPECT_EQ(get16(b, 4), 4);
    const int widths[] = {16, 32, 48, 0};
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
    ASSERT_TRUE(LoadSmallIconIntoImage(icon, exe));
    EXPECT_EQ(GetIconSize(icon), QSize(16, 16));
    EXPECT_EQ(icon.pixel(3, 3), 0xFFFF0000u) << "the 16-pixel image, not a scaled one";
    // Its first group without a 16 x 16 image: the program file is no icon file.
    const QString no16 = writeTemp("big.EXE", programFile(sampleIcons(), {{false, {}, 1, {2, 3}}}));
    EXPECT_FALSE(LoadSmallIconIntoImage(icon, no16));
    EXPECT_TRUE(icon.isNull());

    // An icon file without a 16 x 16 image is scaled to 16 x 16.
    QImage big(32, 32, QImage::Format_ARGB32);
    big.fill(qRgba(0, 128, 0, 255));
    QBuffer ico;
    ico.open(QIODevice::ReadWrite);
    WriteIconToStream(ico, big, false);
    const QString icoFile = writeTemp("big.ico", ico.data());
    ASSERT_TRUE(LoadSmallIconIntoImage(icon, icoFile));
    EXPECT_EQ(GetIconSize(icon), QSize(16, 16));
    EXPECT_EQ(icon.pixel(8, 8), qRgba(0, 128, 0, 255));

    // A 32 x 32 picture: white and the last row and column become transparent.
    QImage picture(32, 32, QImage::Format_RGB32);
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
    const quint32 imageSize = 40 + 5 * 3 * 4 + 4 * 3;
    ASSERT_EQ(b.size(), int(4 + 22 + imageSize));
    EXPECT_EQ(get32(b, 0), imageSize + 22);
    const QByteArray ico = b.mid(4);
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

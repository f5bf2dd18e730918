// Menu icons: icon files written by the test (32-bit images with alpha,
// 24-bit and palette images with masks, PNG images), loaded at a size as the
// library does (exact, scaled down from a larger image, or a smaller one
// centred), turned into premultiplied bitmaps with the mask rule, and damaged
// icon files.

#include "ShellExtTestSupport.h"

#include "shellext32/MenuIcons.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

using namespace tessivo;
using namespace tessivo::test;

namespace {

// Writes the low 16 bits with the low byte first, as icon files need them whatever the machine's
// byte order: 0x0102 becomes 02 01.
void put16(QByteArray& b, int v)
{
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}

// Same byte order for 32 bits: round i writes bits 8i to 8i+7.
void put32(QByteArray& b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

// One image of an icon file: its pixels, the mask (true: transparent) and
// how it is stored (bits per pixel of a bitmap, or 0 for PNG).
struct IconImage {
    QImage pixels; // ARGB32; alpha written only at 32 bits per pixel
    // By default nothing is masked, so the image is opaque wherever its format has no alpha of its
    // own.
    std::function<bool(int, int)> masked = [](int, int) { return false; };
    int bitCount = 32;
};

// Makes a square of one colour, alpha included. A bitCount of 0 marks the image for PNG storage.
IconImage solid(int size, QRgb colour, int bitCount = 32)
{
    IconImage i;
    i.pixels = QImage(size, size, QImage::Format_ARGB32);
    i.pixels.fill(colour);
    i.bitCount = bitCount;
    return i;
}

// Builds the bitmap form of an icon image: a 40-byte header, the palette if there is one, the
// colour rows and then the mask rows. The pixels are read from an ARGB32 image whatever the depth
// written.
QByteArray dibOf(const IconImage& img)
{
    const int w = img.pixels.width(), h = img.pixels.height(), bpp = img.bitCount;
    QList<QRgb> palette;
    // Colours enter the palette in the order they are first met, with alpha forced to opaque, and
    // black fills it up to 2^bpp entries, 16 of them at 4 bits. An image must not use more colours
    // than that, or its indexes would not fit into bpp bits.
    if (bpp <= 8) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (!palette.contains(img.pixels.pixel(x, y) | 0xFF000000u))
                    palette << (img.pixels.pixel(x, y) | 0xFF000000u);
        while (palette.size() < (1 << bpp))
            palette << 0xFF000000u;
    }
    QByteArray d;
    put32(d, 40);
    put32(d, quint32(w));
    // The header counts the colour rows and the mask rows together, so an image 16 pixels high
    // declares 32.
    put32(d, quint32(2 * h));
    put16(d, 1);
    put16(d, bpp);
    put32(d, 0);
    // Rows are padded to whole groups of four bytes. For a width of 16 at 24 bits, (384 + 31) / 32
    // * 4 gives 48 bytes, and the mask's (16 + 31) / 32 * 4 gives 4.
    const int stride = (w * bpp + 31) / 32 * 4, maskStride = (w + 31) / 32 * 4;
    // Covers the colour and the mask rows but not the palette; the 16-pixel, 24-bit image gives
    // (48 + 4) * 16 = 832.
    put32(d, quint32((stride + maskStride) * h));
    put32(d, 0);
    put32(d, 0);
    put32(d, bpp <= 8 ? quint32(palette.size()) : 0);
    put32(d, 0);
    // Palette entries are stored as blue, green, red and a zero byte.
    for (QRgb c : palette) {
        d.append(char(qBlue(c)));
        d.append(char(qGreen(c)));
        d.append(char(qRed(c)));
        d.append('\0');
    }
    // Rows are stored bottom-up, so the last row of the image is written first.
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(stride, '\0');
        for (int x = 0; x < w; ++x) {
            const QRgb c = img.pixels.pixel(x, y);
            if (bpp == 32) {
                row[4 * x] = char(qBlue(c));
                row[4 * x + 1] = char(qGreen(c));
                row[4 * x + 2] = char(qRed(c));
                row[4 * x + 3] = char(qAlpha(c));
            } else if (bpp == 24) {
                row[3 * x] = char(qBlue(c));
                row[3 * x + 1] = char(qGreen(c));
                row[3 * x + 2] = char(qRed(c));
            } else {
                // Alpha has to be forced to opaque exactly as it was when the palette was filled;
                // otherwise the colour would not be found and the index would be -1.
                const int index = int(palette.indexOf(c | 0xFF000000u));
                const int perByte = 8 / bpp;
                // The leftmost pixel takes the highest bits of its byte. At 4 bits, x = 0 is
                // shifted by 4 and x = 1 by 0; at 8 bits the shift is always 0.
                row[x / perByte] = char(uchar(row[x / perByte]) | index << (8 - bpp * (x % perByte + 1)));
            }
        }
        d += row;
    }
    // The mask follows at every bit depth, also bottom-up, with one bit per pixel and the highest
    // bit first: column 10 sets 0x20 in byte 1.
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < w; ++x)
            if (img.masked(x, y))
                row[x / 8] = char(uchar(row[x / 8]) | 0x80 >> (x % 8));
        d += row;
    }
    return d;
}

// Puts the images behind a file header and a directory of one 16-byte entry each. The images are
// encoded first, because the entries need their sizes and offsets.
QByteArray icoFile(const QList<IconImage>& images)
{
    QList<QByteArray> data;
    for (const IconImage& i : images) {
        if (i.bitCount == 0) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            i.pixels.save(&buffer, "PNG");
            data << png;
        } else {
            data << dibOf(i);
        }
    }
    QByteArray f;
    // The header is a reserved 0, the type 1 for icons and the number of images.
    put16(f, 0);
    put16(f, 1);
    put16(f, int(images.size()));
    // The first image starts right behind the directory; with three images that is at 6 + 48 = 54.
    quint32 offset = quint32(6 + 16 * images.size());
    for (int k = 0; k < images.size(); ++k) {
        const int w = images[k].pixels.width(), h = images[k].pixels.height();
        // Width and height have one byte each in the directory, and 0 stands there for 256.
        f.append(char(w >= 256 ? 0 : w));
        f.append(char(h >= 256 ? 0 : h));
        f.append('\0');
        f.append('\0');
        put16(f, 1);
        // The bitCount of 0 is only this test's sign for PNG; the directory entry declares 32 bits
        // for such an image.
        put16(f, images[k].bitCount ? images[k].bitCount : 32);
        put32(f, quint32(data[k].size()));
        put32(f, offset);
        offset += quint32(data[k].size());
    }
    for (const QByteArray& d : data)
        f += d;
    return f;
}

// A failed write is recorded as a test failure but the path is returned all the same, since an
// ASSERT cannot be used in a function that returns a value. Writing a name again replaces the
// earlier file.
QString writeIcon(const QString& name, const QByteArray& bytes)
{
    const QString path = testTempDir() + "/" + name;
    EXPECT_TRUE(writeFileBytes(path, bytes));
    return path;
}

// All three are opaque, so premultiplying leaves them unchanged and they can be compared exactly.
constexpr QRgb kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;

TEST(MenuIcons, LoadedAtTheAskedSize)
{
    // Each size has a colour of its own, so the centre pixel tells which image the icon was made
    // from.
    const QString three = writeIcon("three.ico", icoFile({solid(16, kRed), solid(32, kGreen), solid(48, kBlue)}));
    const QString onlySixteen = writeIcon("sixteen.ico", icoFile({solid(16, kRed)}));
    const QString big = writeIcon("big.ico", icoFile({solid(256, kGreen, 0)}));
    // The 8-bit image stands first; taking the first entry of the right size would give blue
    // instead of red.
    const QString depths = writeIcon("depths.ico", icoFile({solid(16, kBlue, 8), solid(16, kRed, 32)}));
    struct Row {
        const char* what;
        QString file;
        int size;
        TIconOrigin origin;
        // The size of the stored image the icon was made from, not the size asked for.
        int source;
        QRgb centre;
        QRgb corner; // pixel (0, 0) of the bitmap
    };
    const Row rows[] = {
        {"16, 32, 48 asked 20: the 32 scaled down", three, 20, TIconOrigin::ScaledDown, 32, kGreen, kGreen},
        {"16, 32, 48 asked 32: exact", three, 32, TIconOrigin::Exact, 32, kGreen, kGreen},
        {"16, 32, 48 asked 48: exact", three, 48, TIconOrigin::Exact, 48, kBlue, kBlue},
        {"16, 32, 48 asked 10: the 16 scaled down", three, 10, TIconOrigin::ScaledDown, 16, kRed, kRed},
        {"16, 32, 48 asked 64: the 48 centred", three, 64, TIconOrigin::Padded, 48, kBlue, 0},
        {"only 16 asked 20: centred", onlySixteen, 20, TIconOrigin::Padded, 16, kRed, 0},
        {"only 256 asked 24: scaled down", big, 24, TIconOrigin::ScaledDown, 256, kGreen, kGreen},
        {"two depths: the deeper one", depths, 16, TIconOrigin::Exact, 16, kRed, kRed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Both start at values that no row expects, so a call that does not fill them in is
        // noticed.
        TIconOrigin origin = TIconOrigin::None;
        int source = 0;
        const TIcon icon = LoadIconScaled(row.file, row.size, &origin, &source);
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(origin, row.origin);
        EXPECT_EQ(source, row.source);
        const QImage bitmap = IconToBitmapPARGB32(icon);
        ASSERT_EQ(bitmap.size(), QSize(row.size, row.size));
        EXPECT_EQ(bitmap.format(), QImage::Format_ARGB32_Premultiplied);
        // Scaling an image of one colour leaves it that colour, so the centre shows the choice of
        // image; the corner is clear only where a smaller image was centred.
        EXPECT_EQ(bitmap.pixel(row.size / 2, row.size / 2), row.centre);
        EXPECT_EQ(bitmap.pixel(0, 0), row.corner);
    }
    // Only 16 asked 20: the image at columns and rows 2 to 17, clear around it.
    const QImage padded = IconToBitmapPARGB32(LoadIconScaled(onlySixteen, 20));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            // The margin is (20 - 16) / 2 = 2 on each side, which puts the image at 2 up to but
            // not including 18. Every pixel is compared, so a shift by one would be seen.
            const bool inside = x >= 2 && x < 18 && y >= 2 && y < 18;
            ASSERT_EQ(padded.pixel(x, y), inside ? kRed : 0u) << x << "," << y;
        }
    // Nothing to make it from, or no size at all.
    EXPECT_TRUE(LoadIconScaled(three, 300).isNull());
    EXPECT_TRUE(LoadIconScaled(three, 0).isNull());
    EXPECT_TRUE(LoadIconScaled(testTempDir() + "/missing.ico", 16).isNull());
}

// The same icon variable goes through all the calls, so the answer for 24 also has to clear the
// icon left by the call for 8.
TEST(MenuIcons, LoadIconWithScaleDownAnswers)
{
    const QString smaller = writeIcon("smaller.ico", icoFile({solid(16, kRed)}));
    const QString notIcon = writeIcon("text.ico", "not an icon at all");
    TIcon icon;
    EXPECT_EQ(LoadIconWithScaleDown(smaller, 16, 16, icon), S_OK);
    EXPECT_EQ(icon.width(), 16);
    EXPECT_EQ(LoadIconWithScaleDown(smaller, 8, 8, icon), S_OK);
    EXPECT_EQ(icon.width(), 8);
    // This function does not centre a smaller image: with nothing of at least 24 it answers
    // E_NOTIMPL, where LoadIconScaled would pad the 16.
    EXPECT_EQ(LoadIconWithScaleDown(smaller, 24, 24, icon), E_NOTIMPL);
    EXPECT_TRUE(icon.isNull());
    // A file that exists but holds no icon gives E_FAIL; a missing one gives its own code, so
    // callers can tell them apart.
    EXPECT_EQ(LoadIconWithScaleDown(notIcon, 16, 16, icon), E_FAIL);
    EXPECT_EQ(LoadIconWithScaleDown(testTempDir() + "/missing.ico", 16, 16, icon),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// Icons without an alpha channel take it from their mask: transparent where
// the mask is set, opaque elsewhere; an alpha channel, where there is one,
// wins over the mask.
TEST(MenuIcons, BitmapsFollowTheMaskWhenThereIsNoAlpha)
{
    // Columns 0 to 7 are masked, so of the two pixels checked, column 2 is transparent and column
    // 12 is shown.
    auto leftHalf = [](int x, int) { return x < 8; };
    struct Row {
        const char* what;
        IconImage image;
        QRgb left;  // pixel (2, 8)
        QRgb right; // pixel (12, 8)
    };
    IconImage noAlpha24 = solid(16, kRed, 24);
    noAlpha24.masked = leftHalf;
    // The colour is red with alpha 0 throughout. An alpha channel that is zero everywhere counts
    // as none, so the mask has to decide; taken literally, the whole icon would vanish.
    IconImage zeroAlpha32 = solid(16, 0x00FF0000u, 32);
    zeroAlpha32.masked = leftHalf;
    IconImage alpha32 = solid(16, 0x80FF0000u, 32);
    // The mask covers the whole image, so if it were applied in spite of the alpha, both pixels
    // would be 0.
    alpha32.masked = [](int, int) { return true; };
    IconImage palette8 = solid(16, kGreen, 8);
    palette8.pixels.fill(kBlue);
    // Only column 12 is green, while blue is met first and gets index 0. Reading green back
    // therefore needs a correct palette lookup with index 1, not just the first entry.
    for (int y = 0; y < 16; ++y)
        palette8.pixels.setPixel(12, y, kGreen);
    palette8.masked = leftHalf;
    IconImage palette4 = solid(16, kBlue, 4);
    palette4.masked = leftHalf;
    IconImage mono = solid(16, 0xFFFFFFFFu, 1);
    mono.masked = leftHalf;
    IconImage png = solid(16, 0x80FF0000u, 0);
    // The expected values are premultiplied: 0x80FF0000 becomes 0x80800000, its red scaled down to
    // its alpha.
    const Row rows[] = {
        {"24 bits with a mask", noAlpha24, 0, kRed},
        {"32 bits, alpha all zero, with a mask", zeroAlpha32, 0, kRed},
        {"32 bits with alpha: the mask is ignored", alpha32, qPremultiply(0x80FF0000u), qPremultiply(0x80FF0000u)},
        {"8 bits with a palette", palette8, 0, kGreen},
        {"4 bits with a palette", palette4, 0, kBlue},
        {"1 bit", mono, 0, 0xFFFFFFFFu},
        {"PNG with alpha", png, qPremultiply(0x80FF0000u), qPremultiply(0x80FF0000u)},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString file = writeIcon(QStringLiteral("mask%1.ico").arg(n++), icoFile({row.image}));
        const QImage bitmap = IconToBitmapPARGB32(LoadIconScaled(file, 16));
        ASSERT_EQ(bitmap.size(), QSize(16, 16));
        EXPECT_EQ(bitmap.pixel(2, 8), row.left);
        EXPECT_EQ(bitmap.pixel(12, 8), row.right);
    }
    // A null icon gives a null bitmap.
    EXPECT_TRUE(IconToBitmapPARGB32(TIcon()).isNull());
    // Padding keeps the mask's transparency: the square stays clear.
    const QString file = writeIcon("pad24.ico", icoFile({noAlpha24}));
    // The margin of 2 moves the columns: (4, 10) shows the image's masked column 2 and (14, 10)
    // its visible column 12.
    const QImage padded = IconToBitmapPARGB32(LoadIconScaled(file, 20));
    EXPECT_EQ(padded.pixel(0, 0), 0u);
    EXPECT_EQ(padded.pixel(4, 10), 0u);     // masked
    EXPECT_EQ(padded.pixel(14, 10), kRed); // shown
}

// Every row damages one intact file holding a single red 16-pixel image at 24 bits, so a refusal
// can only come from the bytes that were changed.
TEST(MenuIcons, DamagedIconFiles)
{
    const QByteArray good = icoFile({solid(16, kRed, 24)});
    // Overwrites bytes in a copy of the intact file; the length stays the same, as each
    // replacement takes the place of as many bytes.
    auto with = [&](int at, QByteArray bytes) {
        QByteArray b = good;
        b.replace(at, bytes.size(), bytes);
        return b;
    };
    // With one image, its header starts at 6 + 16 = 22; the table adds the offsets of the header's
    // fields to this.
    const int dib = 6 + 16; // the image's header
    // The file and its image shorter by n bytes, the directory saying so.
    auto cut = [&](int n) {
        // The size in the directory is lowered along with the file, so it is not the directory's
        // bounds that fail but the image data itself. The mask takes 16 * 4 = 64 bytes at the end:
        // cutting 8 damages only the mask, and cutting 64 + 40 reaches into the colour rows.
        QByteArray b = good.left(good.size() - n);
        const quint32 size = quint32(good.size() - dib - n);
        for (int i = 0; i < 4; ++i)
            b[6 + 8 + i] = char(size >> (8 * i));
        return b;
    };
    struct Row {
        const char* what;
        QByteArray bytes;
        bool loads;
    };
    // The numbers are little-endian: the width past the limit is 65536, the negative height is -32
    // and the header size is 65535. The file declaring 65535 images still loads, as its one real
    // entry is intact.
    const Row rows[] = {
        {"as written", good, true},
        {"header only", good.left(6), false},
        {"65535 images declared", with(4, QByteArray("\xFF\xFF", 2)), true},
        {"image offset past the end", with(6 + 12, QByteArray("\xFF\xFF\xFF\x7F", 4)), false},
        {"image size past the end", with(6 + 8, QByteArray("\xFF\xFF\xFF\x7F", 4)), false},
        {"width zero", with(dib + 4, QByteArray(4, '\0')), false},
        {"width past the limit", with(dib + 4, QByteArray("\x00\x00\x01\x00", 4)), false},
        {"negative height", with(dib + 8, QByteArray("\xE0\xFF\xFF\xFF", 4)), false},
        {"16 bits per pixel", with(dib + 14, QByteArray("\x10\x00", 2)), false},
        {"compressed", with(dib + 16, QByteArray("\x01\x00\x00\x00", 4)), false},
        {"header size past the image", with(dib, QByteArray("\xFF\xFF\x00\x00", 4)), false},
        {"pixels cut off", cut(16 * 4 + 40), false},
        {"mask cut off: colours kept, no mask", cut(8), true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString file = writeIcon(QStringLiteral("damaged%1.ico").arg(n++), row.bytes);
        const TIcon icon = LoadIconScaled(file, 16);
        EXPECT_EQ(!icon.isNull(), row.loads);
        if (!icon.isNull()) {
            // An icon that loads in spite of the damage must also show the right colour, not just
            // be there.
            EXPECT_EQ(IconToBitmapPARGB32(icon).pixel(8, 8), kRed);
        }
    }
}

TEST(MenuIcons, SmallShellIconSizeWithoutADesktop)
{
    // The answer tested is the one given with no application object, so an instance made elsewhere
    // in this process would make the test meaningless.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    // Both start at 0, so the 16 has to come from the call.
    int w = 0, h = 0;
    GetSmallShellIconSize(w, h);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 16);
}

// Runs the same choice as the first row of the size table, 20 out of 16, 32 and 48, in the probe's
// process, and compares what it prints with the picture it saves.
TEST(MenuIcons, ThroughTheProbe)
{
    const QString file = writeIcon("probe.ico", icoFile({solid(16, kRed), solid(32, kGreen), solid(48, kBlue)}));
    const QString out = testTempDir() + "/icon20.png";
    ProcessResult r = runProbeWith({"shellext", "icon", file, "20", out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject o = jsonOf(r);
    EXPECT_EQ(o.value("width"), 20);
    EXPECT_EQ(o.value("height"), 20);
    EXPECT_EQ(o.value("origin"), "scaled down");
    EXPECT_EQ(o.value("source"), 32);
    QImage png(out);
    ASSERT_EQ(png.size(), QSize(20, 20));
    EXPECT_EQ(png.pixel(10, 10), kGreen);
    r = runProbeWith({"shellext", "icon", file, "300", out});
    // The exit codes differ: 1 when the file is there but no icon of that size can be made, 2 when
    // the file is missing.
    EXPECT_EQ(r.exitCode, 1);
    r = runProbeWith({"shellext", "icon", testTempDir() + "/missing.ico", "16", out});
    EXPECT_EQ(r.exitCode, 2);
}

} // namespace

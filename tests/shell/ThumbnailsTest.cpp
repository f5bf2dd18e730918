// Thumbnails from the desktop's thumbnail cache: entries are written here
// under a private XDG_CACHE_HOME, as a file manager would write them.

#include "core/files/SafeOutput.h"
#include "core/shell/ShellItems.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>

using namespace tessivo;
using tessivo::test::ProcessResult;

namespace {

struct EntryText {
    std::optional<QByteArray> uri;
    std::optional<QByteArray> mtime;
    std::optional<QByteArray> size;
};

class ThumbnailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = tessivo::test::testTempDir() + "/" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        QDir(root_).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(root_ + "/files"));
        cache_ = root_ + "/cache";
        setenv("XDG_CACHE_HOME", QFile::encodeName(cache_).constData(), 1);
    }

    QString makeFile(const QString& name, const QByteArray& data = "content of the file\n")
    {
        const QString path = root_ + "/files/" + name;
        EXPECT_TRUE(tessivo::test::writeFileBytes(path, data));
        return path;
    }

    static qint64 mtimeOf(const QString& path)
    {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        return qint64(st.st_mtim.tv_sec);
    }

    // The text chunks a current entry of path carries.
    static EntryText currentText(const QString& path, const QByteArray& uri = {})
    {
        return {uri.isEmpty() ? ThumbnailFileUri(path) : uri, QByteArray::number(mtimeOf(path)),
                QByteArray::number(QFileInfo(path).size())};
    }

    // Writes an entry named after uri into a size class folder.
    QString writeEntry(const char* sizeClass, const QByteArray& nameUri, QImage image,
                       const EntryText& text)
    {
        const QString folder = cache_ + "/thumbnails/" + sizeClass;
        EXPECT_TRUE(QDir().mkpath(folder));
        if (text.uri) image.setText("Thumb::URI", QString::fromUtf8(*text.uri));
        if (text.mtime) image.setText("Thumb::MTime", QString::fromLatin1(*text.mtime));
        if (text.size) image.setText("Thumb::Size", QString::fromLatin1(*text.size));
        const QString name = folder + "/" +
                             QCryptographicHash::hash(nameUri, QCryptographicHash::Md5).toHex() + ".png";
        QImageWriter writer(name, "png");
        EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
        return name;
    }

    QString writeCurrentEntry(const char* sizeClass, const QString& path, const QImage& image)
    {
        return writeEntry(sizeClass, ThumbnailFileUri(path), image, currentText(path));
    }

    QString root_;
    QString cache_;
};

// Every pixel tells where it came from: red = x, green = y, blue = the tag.
QImage gradient(int w, int h, int tag = 0)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(x & 255, y & 255, tag, 255));
    return image;
}

QImage filled(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

TEST_F(ThumbnailTest, CacheFolderFollowsXdgCacheHomeOrHome)
{
    EXPECT_EQ(ThumbnailCacheFolder(), cache_ + "/thumbnails");
    const QByteArray oldHome = qgetenv("HOME");
    setenv("HOME", QFile::encodeName(root_ + "/home").constData(), 1);
    // A relative value is no valid base folder.
    setenv("XDG_CACHE_HOME", "relative/cache", 1);
    EXPECT_EQ(ThumbnailCacheFolder(), root_ + "/home/.cache/thumbnails");
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(ThumbnailCacheFolder(), root_ + "/home/.cache/thumbnails");
    setenv("HOME", oldHome.constData(), 1);
}

// A square 256 x 256 thumbnail asked as 200 x 100 loses two pixels of border
// and is cut to the aspect around its middle: (252, 126) from (4, 67).
TEST_F(ThumbnailTest, SquareThumbnailIsCutToTheRequestedAspect)
{
    const QString file = makeFile("page.pdf");
    const QImage source = gradient(256, 256);
    writeCurrentEntry("large", file, source);

    struct Case {
        int w, h;
        QSize size;
        QPoint from;
    } cases[] = {
        {200, 100, {252, 126}, {4, 67}},
        {100, 200, {126, 252}, {67, 4}},
        {150, 200, {189, 252}, {35, 4}},   // Round(252 x 0.75) = 189
        {200, 200, {256, 256}, {0, 0}},    // same aspect: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        QImage bitmap;
        ASSERT_TRUE(GetShellThumbnail(file, c.w, c.h, bitmap));
        EXPECT_EQ(bitmap.size(), c.size);
        EXPECT_EQ(bitmap.format(), QImage::Format_ARGB32);
        for (const QPoint p : {QPoint(0, 0), QPoint(c.size.width() - 1, 0),
                               QPoint(0, c.size.height() - 1),
                               QPoint(c.size.width() - 1, c.size.height() - 1)})
            EXPECT_EQ(bitmap.pixel(p), source.pixel(p + c.from)) << p.x() << "," << p.y();
    }
}

// The cut computed on bitmaps directly: rounding halves to even, too small
// squares refused, bitmaps of another shape left alone.
TEST(ThumbnailFit, CutTable)
{
    struct Case {
        QSize bitmap;
        int w, h;
        bool ok;
        QSize result;
    } cases[] = {
        {{256, 256}, 200, 100, true, {252, 126}},
        {{131, 131}, 200, 100, true, {127, 64}}, // 127 / 2 = 63.5 rounds to 64
        {{133, 133}, 200, 100, true, {129, 64}}, // 64.5 rounds to 64
        {{128, 96}, 200, 100, true, {128, 96}},  // not square: unchanged
        {{3, 3}, 200, 100, false, {3, 3}},       // 3 - 4 would be negative
        {{4, 4}, 100, 200, false, {4, 4}},       // 0 pixels wide
        {{5, 5}, 200, 100, false, {5, 5}},       // 1 x Round(0.5) = 1 x 0
        {{6, 6}, 200, 100, true, {2, 1}},
        {{3, 3}, 100, 100, true, {3, 3}},        // same aspect: no cut
        {{1, 40}, 100, 100, false, {1, 40}},     // below 2 pixels
        {{40, 1}, 100, 100, false, {40, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bitmap.width() << "x" << c.bitmap.height() << " as "
                                        << c.w << "x" << c.h);
        QImage bitmap = gradient(c.bitmap.width(), c.bitmap.height());
        EXPECT_EQ(FitThumbnailToRequest(bitmap, c.w, c.h), c.ok);
        EXPECT_EQ(bitmap.size(), c.result);
    }
}

// The smallest class at least max(w, h) first, then larger ones upwards, then
// smaller ones downwards.
TEST_F(ThumbnailTest, SizeClassesAreTriedInOrder)
{
    const QString file = makeFile("order.pdf");
    const char* classes[] = {"normal", "large", "x-large", "xx-large"};
    const int sides[] = {128, 256, 512, 1024};
    struct Case {
        int request;
        std::vector<int> present;
        int expected; // index into classes, -1 for none
    } cases[] = {
        {100, {0, 1, 2, 3}, 0},
        {128, {0, 1, 2, 3}, 0},
        {129, {0, 1, 2, 3}, 1},
        {200, {0, 2, 3}, 2},
        {200, {0, 3}, 3},
        {200, {0}, 0},
        {600, {0, 1}, 1},
        {2000, {0, 1, 2, 3}, 3},
        {2000, {0, 1, 2}, 2},
        {2000, {0, 1}, 1},
        {100, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "request " << c.request);
        QDir(cache_).removeRecursively();
        // Entries of a shape that is never cut, told apart by their size.
        for (const int i : c.present)
            writeCurrentEntry(classes[i], file, filled(sides[i], sides[i] / 2, qRgb(i * 60, 0, 0)));
        QImage bitmap;
        ASSERT_EQ(GetShellThumbnail(file, c.request, c.request, bitmap), c.expected >= 0);
        if (c.expected >= 0)
            EXPECT_EQ(bitmap.width(), sides[c.expected]);
        else
            EXPECT_TRUE(bitmap.isNull());
    }
}

// The URI is written the way the desktop's file managers write it; the
// digest of Qt's differing encoding names an entry too.
TEST_F(ThumbnailTest, NamesWithBlanksNonAsciiBracketsAndSemicolons)
{
    const QString names[] = {"with blank.pdf", QString::fromUtf8("gr\xC3\xBC\xC3\x9F \xE6\x96\x87.pdf"),
                             "open[1].pdf", "a;b.pdf", "odd ~!$&'()*+,=:@#%?{}^`|.pdf"};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString file = makeFile(name);
        QDir(cache_).removeRecursively();
        writeCurrentEntry("normal", file, filled(128, 100, qRgb(1, 2, 3)));
        QImage bitmap;
        ASSERT_TRUE(GetShellThumbnail(file, 128, 128, bitmap));
        EXPECT_EQ(bitmap.size(), QSize(128, 100));

        // An entry written under Qt's encoding, carrying that URI.
        QDir(cache_).removeRecursively();
        const QByteArray qtUri = QtThumbnailFileUri(file);
        writeEntry("normal", qtUri, filled(128, 90, qRgb(1, 2, 3)), currentText(file, qtUri));
        ASSERT_TRUE(GetShellThumbnail(file, 128, 128, bitmap));
        EXPECT_EQ(bitmap.size(), QSize(128, 90));
    }
    EXPECT_EQ(ThumbnailFileUri("/tmp/a b;[x].pdf"), QByteArray("file:///tmp/a%20b%3B%5Bx%5D.pdf"));
    EXPECT_EQ(ThumbnailFileUri("/tmp/x/../y/./\xC3\xA9.pdf"), QByteArray("file:///tmp/y/%C3%A9.pdf"));
    EXPECT_EQ(ThumbnailEntryName("file:///home/jens/photos/me.png"),
              QString("c6ee772d9e49320e97ec29a7eb5b1697.png"));
}

// The URI agrees byte for byte with the one GIO gives the same file.
TEST_F(ThumbnailTest, UriMatchesGio)
{
    TESSIVO_REQUIRE_TOOL("gio");
    const QString names[] = {"with blank.pdf", QString::fromUtf8("gr\xC3\xBC\xC3\x9F \xE6\x96\x87.pdf"),
                             "open[1].pdf", "a;b.pdf", "odd ~!$&'()*+,=:@#%?{}^`|\".pdf", "plain.pdf"};
    for (const QString& name : names) {
        const QString file = makeFile(name);
        const ProcessResult r = tessivo::test::runProcess("gio", {"info", "-a", "standard::name", file});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        QByteArray gioUri;
        for (const QByteArray& line : r.out.split('\n'))
            if (line.startsWith("uri: "))
                gioUri = line.mid(5).trimmed();
        ASSERT_FALSE(gioUri.isEmpty()) << r.out.toStdString();
        EXPECT_EQ(ThumbnailFileUri(file), gioUri) << name.toStdString();
    }
}

// Entries that do not belong to the file as it is now are passed over; the
// next class's current entry is still found.
TEST_F(ThumbnailTest, EntriesThatAreNotCurrentAreRefused)
{
    const QString file = makeFile("doc.pdf", "twenty bytes of data");
    const QString other = makeFile("other.pdf");
    const EntryText good = currentText(file);
    const QByteArray mtime = QByteArray::number(mtimeOf(file));

    struct Case {
        const char* what;
        EntryText text;
    } cases[] = {
        {"stale MTime", {good.uri, QByteArray::number(mtimeOf(file) - 1), good.size}},
        {"MTime in milliseconds", {good.uri, mtime + "000", good.size}},
        {"MTime with a fraction", {good.uri, mtime + ".5", good.size}},
        {"another file's URI", {ThumbnailFileUri(other), good.mtime, good.size}},
        {"wrong Thumb::Size", {good.uri, good.mtime, QByteArray("21")}},
        {"no Thumb::MTime", {good.uri, std::nullopt, good.size}},
        {"no Thumb::URI", {std::nullopt, good.mtime, good.size}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(cache_).removeRecursively();
        writeEntry("normal", ThumbnailFileUri(file), filled(128, 64, qRgb(255, 0, 0)), c.text);
        QImage bitmap;
        EXPECT_FALSE(GetShellThumbnail(file, 100, 100, bitmap));
        EXPECT_TRUE(bitmap.isNull());
        // A current entry of another class is taken instead.
        writeCurrentEntry("large", file, filled(256, 100, qRgb(0, 255, 0)));
        ASSERT_TRUE(GetShellThumbnail(file, 100, 100, bitmap));
        EXPECT_EQ(bitmap.size(), QSize(256, 100));
    }

    // Without Thumb::Size the entry counts.
    QDir(cache_).removeRecursively();
    writeEntry("normal", ThumbnailFileUri(file), filled(128, 64, qRgb(255, 0, 0)),
               {good.uri, good.mtime, std::nullopt});
    QImage bitmap;
    EXPECT_TRUE(GetShellThumbnail(file, 100, 100, bitmap));

    // A changed file makes its entry stale.
    struct timespec times[2] = {{0, UTIME_OMIT}, {mtimeOf(file) + 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    EXPECT_FALSE(GetShellThumbnail(file, 100, 100, bitmap));
}

TEST_F(ThumbnailTest, DamagedOrOversizedEntriesAndMissingFilesGiveNothing)
{
    const QString file = makeFile("doc.pdf");
    QImage bitmap;
    // No cache at all, and a file that does not exist.
    EXPECT_FALSE(GetShellThumbnail(file, 128, 128, bitmap));
    EXPECT_FALSE(GetShellThumbnail(root_ + "/files/missing.pdf", 128, 128, bitmap));
    EXPECT_FALSE(GetShellThumbnail(QString(), 128, 128, bitmap));

    // A truncated PNG.
    const QString name = writeCurrentEntry("normal", file, filled(128, 128, qRgb(9, 9, 9)));
    QByteArray bytes = tessivo::test::readFileBytes(name);
    ASSERT_TRUE(tessivo::test::writeFileBytes(name, bytes.left(bytes.size() / 2)));
    EXPECT_FALSE(GetShellThumbnail(file, 128, 128, bitmap));
    EXPECT_TRUE(bitmap.isNull());

    // Larger than its class: no conforming entry.
    QDir(cache_).removeRecursively();
    writeCurrentEntry("normal", file, filled(129, 64, qRgb(9, 9, 9)));
    EXPECT_FALSE(GetShellThumbnail(file, 128, 128, bitmap));

    // A square of 3 pixels asked for another aspect: nothing would remain.
    QDir(cache_).removeRecursively();
    writeCurrentEntry("normal", file, filled(3, 3, qRgb(9, 9, 9)));
    EXPECT_FALSE(GetShellThumbnail(file, 200, 100, bitmap));
    EXPECT_TRUE(bitmap.isNull());
    ASSERT_TRUE(GetShellThumbnail(file, 100, 100, bitmap));
    EXPECT_EQ(bitmap.size(), QSize(3, 3));

    // One pixel high.
    QDir(cache_).removeRecursively();
    writeCurrentEntry("normal", file, filled(100, 1, qRgb(9, 9, 9)));
    EXPECT_FALSE(GetShellThumbnail(file, 100, 100, bitmap));
}

TEST_F(ThumbnailTest, SavedAsPngBesideTheGivenName)
{
    const QString file = makeFile("doc.pdf");
    const QImage source = gradient(256, 256, 77);
    writeCurrentEntry("large", file, source);

    const QString target = root_ + "/out/thumb";
    ASSERT_TRUE(QDir().mkpath(root_ + "/out"));
    ASSERT_TRUE(SaveShellThumbnailAsPNG(file, target, 200, 100));
    EXPECT_FALSE(QFile::exists(target));
    QImage written(target + ".png", "png");
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(written.size(), QSize(252, 126));
    EXPECT_EQ(written.pixel(0, 0), source.pixel(4, 67));
    EXPECT_EQ(written.pixel(251, 125), source.pixel(255, 192));
    // Nothing else was left in the folder.
    EXPECT_EQ(QDir(root_ + "/out").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{"thumb.png"});

    // A folder that does not exist, and no thumbnail: nothing written.
    EXPECT_FALSE(SaveShellThumbnailAsPNG(file, root_ + "/missing/thumb", 200, 100));
    EXPECT_FALSE(QFileInfo::exists(root_ + "/missing"));
    EXPECT_FALSE(SaveShellThumbnailAsPNG(makeFile("none.pdf"), root_ + "/out/none", 200, 100));
    EXPECT_FALSE(QFile::exists(root_ + "/out/none.png"));
    EXPECT_FALSE(SaveBitmapAsPNG(QImage(), root_ + "/out/null"));
    EXPECT_FALSE(QFile::exists(root_ + "/out/null.png"));

    // A folder the process may not write to (simulated: the tests may run
    // as root), and a write that fails half-way: nothing arrives, an old
    // file stays as it was.
    for (const TSafeOutputStep failing : {TSafeOutputStep::Create, TSafeOutputStep::Write, TSafeOutputStep::Rename}) {
        static TSafeOutputStep step;
        step = failing;
        const TSafeOutputFaultHook old = SetSafeOutputFaultHook(
            [](TSafeOutputStep s, const QString&) { return s == step ? EACCES : 0; });
        EXPECT_FALSE(SaveBitmapAsPNG(filled(5, 7, qRgb(1, 2, 3)), root_ + "/out/denied"));
        EXPECT_FALSE(SaveBitmapAsPNG(filled(5, 7, qRgb(1, 2, 3)), root_ + "/out/thumb"));
        SetSafeOutputFaultHook(old);
        EXPECT_FALSE(QFile::exists(root_ + "/out/denied.png"));
        EXPECT_EQ(QImage(root_ + "/out/thumb.png").size(), QSize(252, 126));
        EXPECT_EQ(QDir(root_ + "/out").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                  QStringList{"thumb.png"});
    }

    // An existing file is replaced whole.
    ASSERT_TRUE(tessivo::test::writeFileBytes(root_ + "/out/again.png", "old"));
    ASSERT_TRUE(SaveBitmapAsPNG(filled(5, 7, qRgb(1, 2, 3)), root_ + "/out/again"));
    EXPECT_EQ(QImage(root_ + "/out/again.png").size(), QSize(5, 7));
}

// An entry whose chunk declares more bytes than the entry holds never
// reaches libpng, which would allocate the declared length first: the
// 41-byte entry of a tEXt chunk of 1,163,424,872 bytes, and a current entry
// whose last text chunk declares 1 GiB.
TEST_F(ThumbnailTest, ChunkLongerThanTheEntryIsRefusedBeforeDecoding)
{
    const QString file = makeFile("doc.pdf");
    const QByteArray huge =
        tessivo::test::readFileBytes(TESSIVO_SOURCE_DIR "/tests/fuzz/regressions/fuzz_thumbnail_entry/png-text-chunk-huge.png");
    ASSERT_EQ(huge.size(), 41);
    const QString name = writeCurrentEntry("normal", file, filled(64, 64, qRgb(9, 9, 9)));
    QImage bitmap;
    ASSERT_TRUE(GetShellThumbnail(file, 64, 64, bitmap)); // the entry as written is read
    QByteArray trailing = tessivo::test::readFileBytes(name);
    trailing.insert(trailing.size() - 12, QByteArray("\x40\0\0\0tEXt", 8));

    for (const QByteArray& entry : {huge, trailing}) {
        SCOPED_TRACE(entry.size());
        ASSERT_TRUE(tessivo::test::writeFileBytes(name, entry));
        bool found = true, read = true;
        const std::int64_t largest = tessivo::test::largestAllocationDuring([&] {
            found = GetShellThumbnail(file, 64, 64, bitmap);
            QBuffer in;
            in.setData(entry);
            in.open(QIODevice::ReadOnly);
            QImage image;
            read = ReadThumbnailEntry(in, {ThumbnailFileUri(file), mtimeOf(file), QFileInfo(file).size()}, 1024, image);
        });
        EXPECT_FALSE(found);
        EXPECT_TRUE(bitmap.isNull());
        EXPECT_FALSE(read);
        if (largest >= 0)
            EXPECT_LT(largest, std::int64_t(16) << 20);
    }
}

// tessivo-probe shellthumb FILE W H OUTBASE
TEST_F(ThumbnailTest, ProbeWritesTheThumbnailOrSaysWhyNot)
{
    const QString file = makeFile("doc.pdf");
    const QImage source = gradient(256, 256, 5);
    writeCurrentEntry("large", file, source);
    ASSERT_TRUE(QDir().mkpath(root_ + "/out"));

    ProcessResult r = tessivo::test::runProbe({"shellthumb", file, "200", "100", root_ + "/out/t"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QImage written(root_ + "/out/t.png");
    EXPECT_EQ(written.size(), QSize(252, 126));
    EXPECT_EQ(written.pixel(0, 0), source.pixel(4, 67));

    r = tessivo::test::runProbe({"shellthumb", makeFile("none.pdf"), "200", "100", root_ + "/out/n"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(root_ + "/out/n.png"));

    r = tessivo::test::runProbe({"shellthumb", file, "200", "100", root_ + "/missing/t"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(QFileInfo::exists(root_ + "/missing"));

    r = tessivo::test::runProbe({"shellthumb", file, "wide", "100", root_ + "/out/x"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(QFile::exists(root_ + "/out/x.png"));
}

// The entry reader alone, from memory.
TEST(ThumbnailEntry, ReadFromADevice)
{
    QImage image = filled(64, 32, qRgb(10, 20, 30));
    image.setText("Thumb::URI", "file:///a.pdf");
    image.setText("Thumb::MTime", "1700000000");
    QByteArray data;
    QBuffer out(&data);
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&out, "png"));

    struct Case {
        QByteArray uri;
        qint64 mtime;
        int maxSide;
        bool ok;
    } cases[] = {
        {"file:///a.pdf", 1700000000, 128, true},
        {"file:///a.pdf", 1700000000, 63, false},
        {"file:///b.pdf", 1700000000, 128, false},
        {"file:///a.pdf", 1700000001, 128, false},
    };
    for (const Case& c : cases) {
        QBuffer in(&data);
        in.open(QIODevice::ReadOnly);
        QImage read;
        EXPECT_EQ(ReadThumbnailEntry(in, {c.uri, c.mtime, 999}, c.maxSide, read), c.ok);
        EXPECT_EQ(read.isNull(), !c.ok);
        if (c.ok) {
            EXPECT_EQ(read.pixel(3, 3), qRgb(10, 20, 30));
        }
    }
}

} // namespace

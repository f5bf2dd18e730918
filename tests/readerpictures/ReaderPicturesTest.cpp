// The reader's picture documents: every kind opened and rendered through the
// probe as the reader's form does it, judged by ImageMagick and libtiff's
// tools; damaged and hostile files; and the parts that run in this process
// (the stream device, the EXIF thumbnail, the document lock).

#include "PictureFixtures.h"
#include "ReaderTestSupport.h"
#include "TestSupport.h"

#include "imaging/comicbook/CBRCBZImage.h"
#include "reader/framework/ReaderDocuments.h"
#include "reader/hosts/HostPreview.h"
#include "reader/pictures/ExifThumbnail.h"
#include "reader/pictures/PictureDocuments.h"
#include "reader/pictures/SyncOleStream.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRegularExpression>
#include <QThread>
#include <QtEndian>
#include <zlib.h>

using namespace tessivo;
using namespace tessivo::reader;

namespace {

// Declares fx in the test's own scope, so it stands as a statement at the top of a test body.
// GTEST_SKIP returns from the enclosing function, which must therefore return void. The last
// statement has no semicolon; the caller supplies it.
#define REQUIRE_FIXTURES()                                                                     \
    const test::TPictureFixtures& fx = test::pictureFixtures();                                \
    if (!fx.Missing.isEmpty())                                                                 \
        GTEST_SKIP() << "fixtures need " << fx.Missing.toStdString() << "; test skipped"

// One object per non-blank line, in the order printed. A line that is no JSON object records a
// failure but still adds an empty object, so the indexes the tests use stay in step with the
// output's lines.
std::vector<QJsonObject> jsonLines(const QByteArray& out)
{
    std::vector<QJsonObject> lines;
    for (const QByteArray& line : out.split('\n')) {
        // Output ending in a newline splits into a last empty piece, which would otherwise be
        // reported as bad JSON.
        if (line.trimmed().isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        EXPECT_TRUE(doc.isObject()) << line.toStdString();
        lines.push_back(doc.object());
    }
    return lines;
}

// The pixels of a and b that differ by more than 1% (ImageMagick's compare);
// -1 when the sizes differ or compare fails.
qint64 differingPixels(const QString& a, const QString& b, const QString& fuzz = QStringLiteral("1%"))
{
    // compare prints the AE count on its error stream, and "null:" discards the difference picture
    // it would otherwise write. A fuzz of 1% lets channel values that differ by rounding count as
    // equal.
    const test::ProcessResult r =
        test::runProcess(QStringLiteral("compare"), {"-metric", "AE", "-fuzz", fuzz, a, b, "null:"});
    bool ok = false;
    // Takes the first word alone, since a count may be followed by more text such as a normalized
    // value in brackets. Anything but a plain integer there leaves ok false.
    const qint64 n = QString::fromLatin1(r.err).trimmed().split(u' ').value(0).toLongLong(&ok);
    // compare exits with 0 for pictures that match, 1 for pictures that differ and 2 for an error,
    // so 1 is still a valid measurement.
    return ok && (r.exitCode == 0 || r.exitCode == 1) ? n : -1;
}

// The result's format follows from the extension in name, and the file lands in the test's
// temporary folder. A failed conversion is recorded without ending the test, and the path is
// returned all the same.
QString convertTo(const QStringList& args, const QString& name)
{
    const QString out = QDir(test::testTempDir()).filePath(name);
    const test::ProcessResult r = test::runProcess(QStringLiteral("convert"), args + QStringList{out});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return out;
}

// Sizes of a TIFF's pages as tiffinfo reads them.
std::vector<QSize> tiffinfoSizes(const QString& file)
{
    std::vector<QSize> sizes;
    const test::ProcessResult r = test::runProcess(QStringLiteral("tiffinfo"), {file});
    // tiffinfo prints one such line for each directory, so the matches come in page order. The
    // exit code is not looked at here: output without matches gives an empty vector, which the
    // caller's check of the count turns into a failure.
    static const QRegularExpression re(QStringLiteral("Image Width: (\\d+) Image Length: (\\d+)"));
    for (auto it = re.globalMatch(QString::fromLatin1(r.out)); it.hasNext();) {
        const auto m = it.next();
        sizes.emplace_back(m.captured(1).toInt(), m.captured(2).toInt());
    }
    return sizes;
}

// The comic book's pages in the order the picture class gives them, as the
// files they were made from.
QStringList comicPageSources(const test::TPictureFixtures& fx, const QString& book)
{
    // The order comes from the class under test instead of being written down here, so the
    // expectations follow its sorting. Matching by the end of the name ignores folders in front of
    // it, and an entry with neither ending, such as "../x.png", counts as made from P1.
    imaging::TCBRCBZImage picture;
    EXPECT_TRUE(picture.LoadFromFile(book));
    QStringList sources;
    for (const QString& entry : picture.Entries())
        sources << (entry.endsWith(QLatin1String("02.png"))   ? fx.P2
                    : entry.endsWith(QLatin1String("03.png")) ? fx.P3
                                                              : fx.P1);
    return sources;
}

// Reads the file with Qt. One that cannot be read gives 0 x 0, and a file of several pictures
// gives the first one's size.
QSize sizeOf(const QString& file) { return QImage(file).size(); }

} // namespace

TEST(ReaderPicturesProbe, EveryKindOpensWithItsPagesAndSizes)
{
    REQUIRE_FIXTURES();
    const std::vector<QSize> tiff = tiffinfoSizes(fx.Tiff);
    ASSERT_EQ(tiff.size(), 3u);
    const QStringList comic = comicPageSources(fx, fx.Cbz);
    // Pictures only: the folder and the text entry are no pages.
    ASSERT_EQ(comic.size(), 4);
    std::vector<QSize> comicSizes;
    for (const QString& source : comic)
        comicSizes.push_back(sizeOf(source));

    // before holds the sizes reported straight after the open, after those in the closing record.
    // For a comic they differ, because its pages stand in with the first page's size until they
    // are decoded, and layoutChanged tells that the sizes moved.
    struct Case {
        QString file;
        bool stream;
        QString kind;
        std::vector<QSize> before, after;
        bool layoutChanged;
    };
    const std::vector<QSize> gif(3, QSize(30, 20));
    // Four copies of the first page's size, one for each of the book's pages.
    const std::vector<QSize> firstSize(4, comicSizes[0]);
    const Case cases[] = {
        {fx.Tiff, false, "tiff", tiff, tiff, false},
        {fx.Tiff, true, "tiff", tiff, tiff, false},
        {fx.Gif, false, "picture", gif, gif, false},
        {fx.P1, false, "picture", {QSize(40, 30)}, {QSize(40, 30)}, false},
        {fx.Jp2, false, "jpeg2000", {QSize(40, 30)}, {QSize(40, 30)}, false},
        {fx.Cbz, false, "comic", firstSize, comicSizes, true},
        {fx.Cbt, false, "comic", firstSize, comicSizes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString() + (c.stream ? " (stream)" : ""));
        QStringList args{QStringLiteral("reader-pages"), c.file};
        if (c.stream)
            args << QStringLiteral("--stream");
        const test::ProcessResult r = test::runProbe(args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const std::vector<QJsonObject> lines = jsonLines(r.out);
        // The probe prints a record for the document, one for each page and a closing one. The
        // three-page TIFF thus gives 5 lines and the four-page comic 6.
        ASSERT_EQ(lines.size(), c.before.size() + 2);
        EXPECT_EQ(lines[0]["kind"].toString(), c.kind);
        EXPECT_TRUE(lines[0]["open"].toBool());
        EXPECT_EQ(lines[0]["pages"].toInt(), int(c.before.size()));
        for (size_t i = 0; i < c.before.size(); ++i) {
            const QJsonObject& page = lines[i + 1];
            EXPECT_EQ(QSize(page["width"].toInt(), page["height"].toInt()), c.before[i]) << "page " << i;
            // A comic page's size is known once that page is decoded; the
            // first page is measured at open.
            EXPECT_EQ(page["sizeUnknown"].toBool(), c.kind == QLatin1String("comic") && i > 0) << "page " << i;
        }
        const QJsonObject& last = lines.back();
        // The closing record holds the sizes as an array of [width, height] pairs, in page order.
        const QJsonArray after = last["after"].toArray();
        ASSERT_EQ(after.size(), qsizetype(c.after.size()));
        for (size_t i = 0; i < c.after.size(); ++i)
            EXPECT_EQ(QSize(after[qsizetype(i)].toArray()[0].toInt(), after[qsizetype(i)].toArray()[1].toInt()),
                      c.after[i])
                << "page " << i;
        EXPECT_EQ(last["layoutChanged"].toBool(), c.layoutChanged);
    }
    // The entry named "../x.png" was a page like any other, and its file never
    // left the private folder.
    EXPECT_FALSE(QFile::exists(QDir(fx.Folder).filePath(QStringLiteral("../x.png"))));
    EXPECT_FALSE(QFile::exists(QDir(fx.Folder).filePath(QStringLiteral("x.png"))));
    // The same relative name taken from this process's working directory, in case the entry had
    // been resolved against that instead of the book's folder.
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("../x.png"))));
}

TEST(ReaderPicturesProbe, PicturesAndGraphicsOpenFromFilesOnlyTiffFromStreams)
{
    REQUIRE_FIXTURES();
    for (const QString& file : {fx.P1, fx.Jp2, fx.Cbz}) {
        SCOPED_TRACE(file.toStdString());
        const test::ProcessResult r = test::runProbe({QStringLiteral("reader-open"), file, QStringLiteral("--stream")});
        // reader-open reports a refused open in its last record and still exits with 0. This
        // differs from render-task, which exits with 2 when the file cannot be opened.
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const std::vector<QJsonObject> lines = jsonLines(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_FALSE(lines.back()["open"].toBool());
        EXPECT_NE(lines.back()["error"].toInt(), 0);
        EXPECT_FALSE(lines.back()["message"].toString().isEmpty());
    }
    const test::ProcessResult r = test::runProbe({QStringLiteral("reader-open"), fx.Tiff, QStringLiteral("--stream")});
    const std::vector<QJsonObject> lines = jsonLines(r.out);
    // Exactly two records: the loading notice comes first and the result second, with no further
    // notice between them.
    ASSERT_EQ(lines.size(), 2u) << r.out.toStdString();
    EXPECT_EQ(lines[0]["notice"].toString(), QStringLiteral("loading"));
    EXPECT_TRUE(lines[1]["open"].toBool());
    EXPECT_EQ(lines[1]["pages"].toInt(), 3);
    EXPECT_EQ(lines[1]["error"].toInt(), 0);
}

// render-task of page (from 1) with extra options; the records and the
// rendering's file.
struct TRendered {
    // Starts at -1 and is set to -1 again after a crash, so a crashed run cannot be mistaken for
    // one that ended with a code of its own.
    int exitCode = -1;
    std::vector<QJsonObject> lines;
    QString out;
    std::string err;
};

// Runs the probe and collects its results without judging them, so that tests of failures and
// cancellations can use it too. Options go after the output path. The name should differ between
// renderings whose files are read later, as all go to the same folder.
TRendered renderTask(const QString& file, int page, const QStringList& options, const QString& name)
{
    TRendered t;
    t.out = QDir(test::testTempDir()).filePath(name);
    const test::ProcessResult r = test::runProbe(
        QStringList{QStringLiteral("render-task"), file, QStringLiteral("-p"), QString::number(page), t.out} + options);
    t.exitCode = r.crashed ? -1 : r.exitCode;
    t.lines = jsonLines(r.out);
    t.err = r.err.toStdString();
    return t;
}

TEST(ReaderPicturesProbe, FirstPagesAtTheirOwnSizeAreThePicturesPixels)
{
    REQUIRE_FIXTURES();
    TESSIVO_REQUIRE_TOOL("compare");
    // value(0) gives an empty string for an empty list, where [0] would be out of range.
    const QString comicFirst = comicPageSources(fx, fx.Cbz).value(0);
    struct Case {
        QString file, reference;
    };
    // ImageMagick counts the pictures in a file from 0 and the probe's -p counts pages from 1, so
    // page 1 is compared with "[0]".
    const Case cases[] = {{fx.Tiff, fx.Tiff + "[0]"}, {fx.Gif, fx.Gif + "[0]"},     {fx.P1, fx.P1},
                          {fx.Jp2, fx.Jp2},           {fx.Cbz, comicFirst},         {fx.Cbt, comicFirst},
                          {fx.Thumb, fx.Thumb},       {fx.Plain, fx.Plain}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const TRendered t = renderTask(c.file, 1, {"--zoom", "100"}, QStringLiteral("own%1.png").arg(n));
        ASSERT_EQ(t.exitCode, 0) << t.err;
        ASSERT_FALSE(t.lines.empty());
        // The last record is the one judged, because a file with an embedded preview, such as
        // fx.Thumb, prints a preview record before the full one.
        EXPECT_EQ(t.lines.back()["pass"].toString(), QStringLiteral("full"));
        EXPECT_EQ(t.lines.back()["status"].toString(), QStringLiteral("shown"));
        // n goes up here and not at the rendering, so that a picture and its reference share a
        // number: own0.png and own0-ref.png. The reference is made a PNG too, so both sides are
        // compared in one format.
        const QString reference = convertTo({c.reference}, QStringLiteral("own%1-ref.png").arg(n++));
        EXPECT_EQ(sizeOf(t.out), sizeOf(reference));
        EXPECT_EQ(differingPixels(t.out, reference), 0);
    }
}

TEST(ReaderPicturesProbe, TurnedAndHalfSizePagesMatchConvert)
{
    REQUIRE_FIXTURES();
    TESSIVO_REQUIRE_TOOL("compare");
    struct Case {
        QString file;
        int page;
        QString reference;
    };
    // A picture of Qt's readers, a TIFF page and a comic page (the first: the
    // others are shown at its size until they are decoded).
    const Case cases[] = {{fx.P1, 1, fx.P1}, {fx.Tiff, 2, fx.Tiff + "[1]"}, {fx.Cbz, 1, comicPageSources(fx, fx.Cbz)[0]}};
    int n = 0;
    for (const Case& c : cases) {
        // The probe's --rotate and convert's -rotate must both turn clockwise for these to match.
        // A 40 x 30 picture becomes 30 x 40 at 90 and 270 degrees and keeps its size at 180.
        for (int degrees : {90, 180, 270}) {
            SCOPED_TRACE(c.file.toStdString() + " at " + std::to_string(degrees));
            const TRendered t = renderTask(c.file, c.page, {"--zoom", "100", "--rotate", QString::number(degrees)},
                                           QStringLiteral("turn%1.png").arg(n));
            ASSERT_EQ(t.exitCode, 0) << t.err;
            const QString reference = convertTo({c.reference, "-rotate", QString::number(degrees)},
                                                QStringLiteral("turn%1-ref.png").arg(n++));
            EXPECT_EQ(sizeOf(t.out), sizeOf(reference));
            EXPECT_EQ(differingPixels(t.out, reference), 0);
        }
        SCOPED_TRACE(c.file.toStdString() + " at half size");
        const TRendered half = renderTask(c.file, c.page, {"--zoom", "50"}, QStringLiteral("half%1.png").arg(n));
        ASSERT_EQ(half.exitCode, 0) << half.err;
        const QString reference = convertTo({c.reference, "-resize", "50%"}, QStringLiteral("half%1-ref.png").arg(n++));
        const QSize own = sizeOf(convertTo({c.reference}, QStringLiteral("whole%1.png").arg(n)));
        // Half sizes are rounded up: 40 x 30 gives (40 + 1) / 2 = 20 by (30 + 1) / 2 = 15, while a
        // width of 41 would give 21.
        EXPECT_EQ(sizeOf(half.out), QSize((own.width() + 1) / 2, (own.height() + 1) / 2));
        // Scaling filters differ; the picture must still be the same one.
        EXPECT_LT(differingPixels(half.out, reference, QStringLiteral("12%")), sizeOf(reference).width() *
                                                                                   sizeOf(reference).height() / 10);
    }
}

TEST(ReaderPicturesProbe, EmbeddedPreviewsShowFirstThenTheFullPass)
{
    REQUIRE_FIXTURES();
    const QString reduced = QDir(fx.Folder).filePath(QStringLiteral("reduced.tif"));
    // The page is 80 x 60 and the reduced image inside the file 20 x 15. They have different
    // colours, so the end of this test can tell which of the two ended up in the output file.
    ASSERT_TRUE(test::writeTiffWithReducedImage(reduced, 80, 60, 20, 15));
    struct Case {
        QString file;
        bool preview;
        QSize previewSize;
    };
    const Case cases[] = {{fx.Thumb, true, QSize(32, 24)}, {reduced, true, QSize(20, 15)},
                          {fx.Plain, false, {}},          {fx.Tiff, false, {}}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // The files are numbered in the order of the cases, which makes pre1.png the rendering of
        // the reduced TIFF. The check after the loop relies on that order.
        const TRendered t = renderTask(c.file, 1, {"--zoom", "100"}, QStringLiteral("pre%1.png").arg(n++));
        ASSERT_EQ(t.exitCode, 0) << t.err;
        // A file with a preview gives two records, the preview and then the full pass. One without
        // gives the full pass alone; an extra record would mean a preview was found where there is
        // none.
        ASSERT_EQ(t.lines.size(), c.preview ? 2u : 1u);
        if (c.preview) {
            EXPECT_EQ(t.lines[0]["pass"].toString(), QStringLiteral("preview"));
            // The state is 1 while the preview is what is shown and 0 once the full pass has
            // arrived.
            EXPECT_EQ(t.lines[0]["state"].toInt(), 1);
        }
        EXPECT_EQ(t.lines.back()["pass"].toString(), QStringLiteral("full"));
        EXPECT_EQ(t.lines.back()["state"].toInt(), 0);
    }
    // The full pass replaced the preview: the reduced TIFF's page is blue, its
    // preview red.
    const QImage page(QDir(test::testTempDir()).filePath(QStringLiteral("pre1.png")));
    ASSERT_EQ(page.size(), QSize(80, 60));
    // The centre pixel, well away from the edges where scaling could mix in other colours. Had the
    // preview stayed in place it would be red.
    EXPECT_EQ(page.pixelColor(40, 30), QColor(0, 0, 255));
}

namespace {

// A PNG whose header declares width x height and whose data holds one row.
QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    // A PNG chunk is the length, the type, the data and a CRC, with the numbers big-endian. The
    // length counts the data alone, while the CRC covers type and data but not the length. The
    // CRCs come out right, so a decoder is not turned away by them before it meets the declared
    // size.
    auto chunk = [](const char* type, const QByteArray& data) {
        QByteArray c;
        char n[4];
        qToBigEndian<quint32>(quint32(data.size()), n);
        c.append(n, 4);
        const QByteArray body = QByteArray(type) + data;
        c.append(body);
        qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))), n);
        return c.append(n, 4);
    };
    // The header's 13 bytes are the width, the height, the bit depth, the colour type and three
    // method bytes that stay 0. Depth 8 with colour type 2 is plain RGB without alpha.
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(width, ihdr.data());
    qToBigEndian<quint32>(height, ihdr.data() + 4);
    ihdr[8] = 8;
    ihdr[9] = 2;
    // qCompress puts a four-byte length in front of the zlib stream; mid(4) drops it, because IDAT
    // holds the bare stream. The signature is given its length of 8 explicitly.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", qCompress(QByteArray(64, 0)).mid(4)) +
           chunk("IEND", {});
}

} // namespace

// The probe run with its allocations capped: under a sanitizer, which
// reserves far more address space than it uses, the cap is the sanitizer's
// on every allocation (megabytes); else the process's address space, 1 GiB.
struct TCappedProbe {
    explicit TCappedProbe(int megabytes)
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#if defined(__SANITIZE_ADDRESS__)
        const QString options = QStringLiteral("ASAN_OPTIONS");
#else
        const QString options = QStringLiteral("TSAN_OPTIONS");
#endif
        // The caller's own options are kept in front, and these come last so that they take effect
        // over an earlier setting of the same name. With allocator_may_return_null=0 a request
        // past the cap ends the process with a report instead of returning null, so it cannot pass
        // unnoticed.
        Env << options + u'=' + qEnvironmentVariable(options.toLatin1().constData()) +
                   QStringLiteral(":max_allocation_size_mb=%1:allocator_may_return_null=0").arg(megabytes);
        Program = test::probePath();
#else
        (void)megabytes;
        // prlimit sets the limit and then runs the probe under it; 1073741824 bytes are 1 GiB. The
        // "--" ends prlimit's own options, so the probe's arguments are not read as its own. In
        // this branch the limit is the same whatever megabytes says.
        Program = QStringLiteral("prlimit");
        Lead = {QStringLiteral("--as=1073741824"), QStringLiteral("--"), test::probePath()};
#endif
    }
    test::ProcessResult Run(const QStringList& args) const
    {
        // Lead is empty under a sanitizer, where the probe runs directly and Env carries the cap.
        // Otherwise Env is empty and Lead holds prlimit's arguments, ending with the probe's path.
        return test::runProcess(Program, Lead + args, 120000, {}, Env);
    }
    QString Program;
    QStringList Lead, Env;
};

TEST(ReaderPicturesProbe, DamagedAndHostileFilesEndTheirOpenOrPageWithAFailure)
{
    REQUIRE_FIXTURES();
    const QDir d(fx.Folder);
    const QByteArray cbz = test::readFileBytes(fx.Cbz), tiff = test::readFileBytes(fx.Tiff);
    QByteArray jp2 = test::readFileBytes(fx.Jp2);
    // The header box's length now runs far past the file.
    const qsizetype jp2h = jp2.indexOf("jp2h");
    // A JP2 box starts with a four-byte length followed by its four-byte type, so the length lies
    // just before the name found. The check also covers a name that is missing, for which indexOf
    // gives -1.
    ASSERT_GT(jp2h, 4);
    // 0x0FFFFFF0 is 268435440 bytes, written big-endian as the format has it.
    qToBigEndian<quint32>(0x0FFFFFF0u, jp2.data() + jp2h - 4);
    const QList<QPair<QString, QByteArray>> twoPages = {{"01.png", test::readFileBytes(fx.P2)},
                                                        {"02.png", test::readFileBytes(fx.P1)}};
    // 41 bytes whose text chunk declares a gigabyte, which libpng would take
    // before reading it: alone, and as a book's page.
    const QByteArray textChunk =
        test::readFileBytes(TESSIVO_SOURCE_DIR "/tests/fuzz/regressions/fuzz_pictures/png-text-chunk-huge.png");
    // Guards the fixture itself: a file that is missing or was changed would otherwise fail in the
    // probe for another reason, and the case would seem to pass.
    ASSERT_EQ(textChunk.size(), 41);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Half a zip lacks the central directory, which is at the end of the file. The 60000 x 60000
    // PNG would take 14.4 GB at four bytes a pixel, far past the cap. In text-chunk-page.cbz both
    // pages are the bad picture, so no good page can stand in for the first.
    const Case cases[] = {
        {"truncated.cbz", cbz.left(cbz.size() / 2)},
        {"first-entry-damaged.cbz", test::makeZip(twoPages, true)},
        {"truncated.tif", tiff.left(200)},
        {"huge.png", pngHeaderOnly(60000, 60000)},
        {"bad-box.jp2", jp2},
        {"text-chunk.png", textChunk},
        {"text-chunk-page.cbz", test::makeZip({{"01.png", textChunk}, {"02.png", textChunk}}, false)},
    };
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Needed in builds without a sanitizer, where TCappedProbe runs the probe through it.
    TESSIVO_REQUIRE_TOOL("prlimit");
#endif
    const TCappedProbe capped(1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = d.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(test::writeFileBytes(file, c.bytes));
        const test::ProcessResult r =
            capped.Run({"render-task", file, "-p", "1", "--width", "128", d.filePath("damaged.png")});
        // A damaged file may end in either of two ways, but never in a crash or a hang, so these
        // two are ruled out before the exit code is read.
        ASSERT_FALSE(r.crashed) << r.err.toStdString();
        ASSERT_FALSE(r.timedOut);
        const std::vector<QJsonObject> lines = jsonLines(r.out);
        // The exit code tells where the failure came: 2 when the document did not open, which
        // leaves no records, and 1 when it opened but the page could not be rendered.
        if (r.exitCode == 2) {
            // The open failed and said why.
            EXPECT_TRUE(lines.empty());
            EXPECT_TRUE(r.err.contains("cannot be opened: ")) << r.err.toStdString();
            EXPECT_GT(r.err.trimmed().size(), 40) << r.err.toStdString();
        } else {
            // The page failed, said why, and the run fails.
            EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
            // One record means the failure is reported once and that no preview or partial picture
            // was shown before it.
            ASSERT_EQ(lines.size(), 1u) << r.out.toStdString();
            EXPECT_EQ(lines[0]["status"].toString(), QStringLiteral("failed"));
            EXPECT_FALSE(lines[0]["message"].toString().isEmpty());
            EXPECT_TRUE(r.err.contains(lines[0]["message"].toString().toUtf8())) << r.err.toStdString();
        }
    }
}

// A picture is shown as 32-bit pixels whatever its depth: the 27-byte BMP
// of 9119 x 23054 pixels at 1 bit, 840 MB so, fails its page with the
// reason before anything of that size is made; a JPEG declaring 9000 x 8000
// pixels over a few hundred bytes is decoded at the size shown. Each within
// allocations of at most 200 MB.
TEST(ReaderPicturesProbe, PicturesPastTheShownBudgetFailTheirPageOrDecodeReduced)
{
    const QString regressions = QStringLiteral(TESSIVO_SOURCE_DIR "/tests/fuzz/regressions/fuzz_pictures/");
    const QDir d(test::testTempDir());
    struct Case {
        // source is the name in the regressions folder and name that of the copy in the temporary
        // folder, which is the one rendered. message stays empty for a picture that is shown.
        const char* source;
        const char* name;
        const char* status;
        QString message;
    } cases[] = {
        {"bmp-1bit-budget.bmp", "one-bit.bmp", "failed",
         QStringLiteral("The picture is too large to show (9119 x 23054 pixels)")},
        {"jpeg-declares-9000x8000.jpg", "declares.jpg", "shown", QString()},
    };
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    TESSIVO_REQUIRE_TOOL("prlimit");
#endif
    // Decoded whole, the JPEG would need 9000 x 8000 x 4 = 288 MB, so under the sanitizer's cap of
    // 200 it can succeed only by being decoded at a reduced size.
    const TCappedProbe capped(200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = d.filePath(QString::fromLatin1(c.name)), out = d.filePath("shown-budget.png");
        ASSERT_TRUE(test::writeFileBytes(file, test::readFileBytes(regressions + c.source)));
        const test::ProcessResult r = capped.Run({"render-task", file, "-p", "1", "--width", "128", out});
        ASSERT_FALSE(r.crashed) << r.err.toStdString();
        // A page that cannot be shown fails the run and names why.
        const bool shown = QLatin1String(c.status) == QLatin1String("shown");
        // A page that failed gives exit code 1 here, not 2: the file itself opened, and it is the
        // rendering that was refused.
        ASSERT_EQ(r.exitCode, shown ? 0 : 1) << r.err.toStdString();
        if (!shown)
            EXPECT_TRUE(r.err.contains(c.message.toUtf8())) << r.err.toStdString();
        const std::vector<QJsonObject> lines = jsonLines(r.out);
        ASSERT_FALSE(lines.empty()) << r.out.toStdString();
        EXPECT_EQ(lines.back()["status"].toString(), QLatin1String(c.status));
        EXPECT_EQ(lines.back()["message"].toString(), c.message);
        if (shown) {
            const QImage picture(out);
            // The width asked for is 128, and 8000 x 128 / 9000 = 113.8 rounds to a height of 114.
            ASSERT_EQ(picture.size(), QSize(128, 114));
            EXPECT_LE(std::abs(qGray(picture.pixel(100, 100)) - 128), 8) << "the grey the decoder fills in";
        }
    }
}

TEST(ReaderPicturesProbe, CancelledRenderingsAndClosesDuringAnOpenEnd)
{
    REQUIRE_FIXTURES();
    // A plasma picture of 3000 x 2000 has detail everywhere, which gives the probe enough work for
    // a cancellation at 0 to come while the rendering is still to be done. The TIFF and the PNG
    // made from it cover two kinds of document.
    const QString big = convertTo({"-size", "3000x2000", "plasma:", "-depth", "8"}, QStringLiteral("big.tif"));
    const QString bigPng = convertTo({big}, QStringLiteral("big.png"));
    for (const QString& file : {big, bigPng}) {
        SCOPED_TRACE(file.toStdString());
        const TRendered t = renderTask(file, 1, {"--width", "1000", "--cancel-after", "0"}, QStringLiteral("cancel.png"));
        // A cancelled rendering is an answer and no failure, so the probe exits with 0.
        ASSERT_EQ(t.exitCode, 0) << t.err;
        // The one record is the cancellation; a second would mean that a rendering still arrived
        // after it.
        ASSERT_EQ(t.lines.size(), 1u) << t.err;
        EXPECT_EQ(t.lines[0]["status"].toString(), QStringLiteral("cancelled")) << t.err;
        // The time is checked for being there and not for its value, which depends on the machine.
        EXPECT_TRUE(t.lines[0].contains("cancelMs"));
        const test::ProcessResult r =
            test::runProbe({QStringLiteral("reader-open"), file, QStringLiteral("--close-after"), QStringLiteral("0")});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const std::vector<QJsonObject> lines = jsonLines(r.out);
        ASSERT_FALSE(lines.empty()) << r.err.toStdString();
        EXPECT_TRUE(lines.back()["closed"].toBool()) << r.out.toStdString();
    }
}

// In-process parts ------------------------------------------------------------

namespace {

// An endless stream whose byte at position p is p mod 251, of a size past
// 4 GiB, counting its reads.
class PatternStream final : public platform::com::ComObject<IStream> {
public:
    // 5 GiB + 12345 = 5368721465, which does not fit in 32 bits. The pattern's 251 is a prime, so
    // its period does not line up with buffers of a power of two. An offset cut to 32 bits shows
    // as well: 2^32 mod 251 is 123, so the bytes would be off by that much.
    static constexpr ULONGLONG Size = (ULONGLONG(5) << 30) + 12345;
    std::atomic<int> Reads{0};
    HRESULT Read(void* buffer, ULONG size, ULONG* read) override
    {
        ++Reads;
        // Cuts the read at the end of the stream. The test of m_pos comes first because Seek may
        // move past the end, where the unsigned Size - m_pos would wrap to a huge count.
        const ULONGLONG n = std::min<ULONGLONG>(size, m_pos < Size ? Size - m_pos : 0);
        for (ULONGLONG i = 0; i < n; ++i)
            static_cast<unsigned char*>(buffer)[i] = static_cast<unsigned char>((m_pos + i) % 251);
        m_pos += n;
        if (read)
            *read = ULONG(n);
        // A short read returns S_OK as well, so a caller learns of the end from the count and not
        // from the result.
        return S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        // An origin that is neither the start nor the current position is taken as the end. The
        // base is signed, so a negative move gives a negative sum that the next line can catch.
        const LONGLONG base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? LONGLONG(m_pos) : LONGLONG(Size);
        // A move to before the start is refused and leaves the position as it was. One past the
        // end is accepted, and reads there give 0 bytes.
        if (base + move.QuadPart < 0)
            return STG_E_INVALIDFUNCTION;
        m_pos = ULONGLONG(base + move.QuadPart);
        if (position)
            position->QuadPart = m_pos;
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* stat, DWORD) override
    {
        *stat = STATSTG{};
        // The size is the one field filled in. The name stays null whatever the flags ask for, so
        // the caller has no string to free.
        stat->cbSize.QuadPart = Size;
        return S_OK;
    }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

private:
    ULONGLONG m_pos = 0;
};

} // namespace

TEST(ReaderPicturesStream, ReadsPastFourGibibytesThroughItsBuffer)
{
    auto* raw = new PatternStream;
    const auto stream = platform::com::ComPtr<IStream>::adopt(raw);
    TSyncOleStream device(stream);
    ASSERT_TRUE(device.isOpen());
    // Would come out as 1 GiB + 12345 if the size passed through 32 bits anywhere on its way.
    EXPECT_EQ(device.size(), qint64(PatternStream::Size));
    struct Case {
        qint64 at;
        int length;
    };
    // Before, across and past the 32-bit boundary, and at the end.
    const Case cases[] = {{10, 100},
                          {(qint64(1) << 32) - 50, 100},
                          {(qint64(9) << 29), 1000},
                          {qint64(PatternStream::Size) - 30, 100}};
    // The second case reads from 50 bytes before 4 GiB to 50 after it, and the third starts at 9 x
    // 2^29, which is 4.5 GiB. The cases run on one device, so each seek must also drop or replace
    // what was buffered for the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        ASSERT_TRUE(device.seek(c.at));
        const QByteArray got = device.read(c.length);
        // At the end fewer bytes are left than asked for: 100 are requested 30 bytes before the
        // end, so 30 are expected.
        const qint64 expected = std::min<qint64>(c.length, qint64(PatternStream::Size) - c.at);
        ASSERT_EQ(got.size(), expected);
        for (qsizetype i = 0; i < got.size(); ++i)
            ASSERT_EQ(static_cast<unsigned char>(got[i]), (c.at + i) % 251) << "at " << c.at + i;
    }
    // A decoder's byte-by-byte reads go to the stream once per buffer.
    ASSERT_TRUE(device.seek(1000));
    // Taken after the seek, so that the reads of the cases above are not counted.
    const int before = device.StreamReads();
    char byte;
    for (int i = 0; i < 200000; ++i)
        ASSERT_EQ(device.read(&byte, 1), 1);
    // Two reads of the stream serve 200000 single bytes, so each brings 100000 of them on average.
    // A change to the device's buffer size can change this number.
    EXPECT_EQ(device.StreamReads() - before, 2);
}

TEST(ReaderPicturesExif, ThumbnailIsTakenOnlyFromInsideItsBlock)
{
    REQUIRE_FIXTURES();
    TESSIVO_REQUIRE_TOOL("exiftool");
    const QByteArray file = test::readFileBytes(fx.Thumb);
    // exiftool's -b writes the thumbnail's bare bytes, which serve as the reference.
    const test::ProcessResult oracle = test::runProcess(QStringLiteral("exiftool"), {"-b", "-ThumbnailImage", fx.Thumb});
    // Without this an empty answer from exiftool would match an empty result, and the comparison
    // below would prove nothing.
    ASSERT_GT(oracle.out.size(), 100);
    // Gives the function the front of the file alone, ExifSearchBytes long, so the thumbnail must
    // be found within that part.
    EXPECT_EQ(ExifThumbnail(file.left(ExifSearchBytes)), oracle.out);
    EXPECT_TRUE(ExifThumbnail(test::readFileBytes(fx.Plain)).isEmpty());
    EXPECT_TRUE(ExifThumbnail(test::readFileBytes(fx.P1)).isEmpty());
    // The file cut inside the thumbnail: no thumbnail, not a part of one.
    const qsizetype at = file.indexOf(oracle.out);
    ASSERT_GT(at, 0);
    // Keeps the headers and the first half of the thumbnail, so the directory is intact and points
    // to data that ends too early.
    EXPECT_TRUE(ExifThumbnail(file.left(at + oracle.out.size() / 2)).isEmpty());
    // IFD1's length made to reach past its block (either byte order).
    QByteArray longer = file;
    // The entry as it appears in big-endian order: tag 0x0202, type 4 (a 32-bit number) and count
    // 1, with the value in the four bytes that follow. The next line searches for the same entry
    // in little-endian order, as an EXIF block may use either.
    const qsizetype big = longer.indexOf(QByteArray("\x02\x02\x00\x04\x00\x00\x00\x01", 8));
    const qsizetype little = longer.indexOf(QByteArray("\x02\x02\x04\x00\x01\x00\x00\x00", 8));
    // One of the two must be found, or the file would stay unchanged and the check below would
    // test nothing. indexOf gives -1 for a miss.
    ASSERT_TRUE(big > 0 || little > 0);
    if (big > 0)
        qToBigEndian<quint32>(0x7FFF, longer.data() + big + 8);
    else
        qToLittleEndian<quint32>(0x7FFF, longer.data() + little + 8);
    // The claimed length of 0x7FFF, 32767 bytes, must make the function give up and not shorten
    // the thumbnail to what is there.
    EXPECT_TRUE(ExifThumbnail(longer).isEmpty());
}

TEST(ReaderPicturesDocument, SnapshotsDrawWhileTheWorkerRendersTheSamePicture)
{
    REQUIRE_FIXTURES();
    test::ensureReaderApplication();
    for (const QString& file : {fx.Tiff, fx.Cbz}) {
        SCOPED_TRACE(file.toStdString());
        std::unique_ptr<TTIFDocumentHandler> handler;
        if (file == fx.Tiff)
            handler = std::make_unique<TTIFDocumentHandler>(nullptr);
        else
            handler = std::make_unique<TComicBookDocumentHandler>(nullptr);
        int arrived = 0;
        bool opened = false;
        // Each finished task comes back through this callback. The open sets a flag, and the
        // others go to TakeRenderedTask, which has to happen before the list is cleared. It is set
        // before Start, so no result can come back without a receiver.
        handler->OnTasksDone = [&](TTaskList& done) {
            for (const TWorkTaskPtr& task : done) {
                if (task->Kind == tkOpen) {
                    opened = true;
                    continue;
                }
                int index = -1;
                bool layout = false;
                TTaskList release;
                handler->TakeRenderedTask(task, release, layout, index);
                ++arrived;
            }
            done.clear();
        };
        handler->Start();
        TWorkTaskPtr open = handler->NewOpenTask(nullptr);
        // The file name is set before the task is queued, as the worker may take the task as soon
        // as it is in the queue.
        open->FileName = file;
        handler->QueueTask(open);
        ASSERT_TRUE(test::serveUntil([&] { return opened; }));
        ASSERT_TRUE(handler->Loaded);
        // Confirms that the comic's page at index 2 was made from P3, since the colour expected
        // below depends on the order of the book's pages.
        ASSERT_EQ(comicPageSources(fx, fx.Cbz).value(2), fx.P3);
        TTIFDocPage* page = handler->Page(2);
        ASSERT_NE(page, nullptr);
        // The third page of both is the green picture.
        // The window thread draws snapshots of it while the worker renders it
        // at one size after another.
        QImage snapshot(24, 24, QImage::Format_RGB32);
        for (int i = 0; i < 40; ++i) {
            // Each pass asks for another size, from 20 x 10 up to 59 x 49, so there is a new
            // rendering to do while the snapshots are drawn.
            page->RequestRendering(QRect(0, 0, 20 + i, 10 + i));
            // Filled anew each time: a draw that paints nothing leaves the point black, and is not
            // hidden by the picture of the pass before.
            snapshot.fill(Qt::black);
            QPainter canvas(&snapshot);
            canvas.setClipRect(QRect(0, 0, 24, 24));
            page->DrawScaled(canvas, QRectF(0, 0, page->GetWidth() / 2.0, page->GetHeight() / 2.0), 1.0);
            // Ends the painting before the pixels are read.
            canvas.end();
            ASSERT_EQ(snapshot.pixelColor(12, 12), QColor(0x20, 0x80, 0x40)) << "draw " << i;
        }
        ASSERT_TRUE(test::serveUntil([&] { return handler->WorkSettled(); }));
        // The number of renderings that arrive depends on how the two threads run against each
        // other, so the test asks for at least one. What must hold is that the image left at the
        // end has the size asked for last.
        EXPECT_GT(arrived, 0);
        EXPECT_EQ(page->Image.size(), QSize(20 + 39, 10 + 39));
        // After Close the handler has no pages, so page is not used past this line.
        handler->Close();
        EXPECT_EQ(handler->GetPageCount(), 0);
    }
}

TEST(ReaderPicturesDocument, ATurnedPageShowsItsKeptImageTurnedAtOnceAndIsRenderedAnew)
{
    REQUIRE_FIXTURES();
    test::ensureReaderApplication();
    TTIFDocumentHandler handler(nullptr);
    bool opened = false;
    handler.OnTasksDone = [&](TTaskList& done) {
        for (const TWorkTaskPtr& task : done) {
            opened = opened || task->Kind == tkOpen;
            int index = -1;
            bool layout = false;
            TTaskList release;
            // Here the open task is just noted, and renderings alone are handed to
            // TakeRenderedTask.
            if (task->Kind == tkRender)
                handler.TakeRenderedTask(task, release, layout, index);
        }
        done.clear();
    };
    handler.Start();
    TWorkTaskPtr open = handler.NewOpenTask(nullptr);
    open->FileName = fx.Tiff;
    handler.QueueTask(open);
    ASSERT_TRUE(test::serveUntil([&] { return opened; }));
    TTIFDocPage* page = handler.Page(0);
    ASSERT_NE(page, nullptr);
    // The first page runs from red at its top to blue at its bottom.
    ASSERT_TRUE(page->RequestRendering(QRect(0, 0, 40, 30)));
    // Waits for the image as well as for the work to settle, because the rest of the test needs a
    // kept image to turn.
    ASSERT_TRUE(test::serveUntil([&] { return handler.WorkSettled() && !page->Image.isNull(); }));
    ASSERT_EQ(page->ImageRotation, 0);

    handler.SetRotation(0, 90);
    // The page's sides swap as soon as the rotation is set, before anything is rendered at it: 40
    // x 30 becomes 30 x 40.
    EXPECT_EQ(QSize(page->GetWidth(), page->GetHeight()), QSize(30, 40));
    QImage turned(30, 40, QImage::Format_RGB32);
    // Black has neither red nor blue, so a page that was not drawn fails the checks of the colours
    // below.
    turned.fill(Qt::black);
    // Starts at -1, so the 0 expected afterwards must have been set by Draw.
    int pending = -1;
    {
        QPainter canvas(&turned);
        page->Draw(canvas, QRect(0, 0, 30, 40), pending);
    }
    // Drawn at once from the kept image, turned clockwise: red on the right.
    EXPECT_EQ(pending, 0);
    // A clockwise quarter turn moves the pixel (x, y) of the 40 x 30 image to (29 - y, x). The
    // point (28, 20) comes from row 1 near the red top, and (1, 20) from row 28 near the blue
    // bottom. A turn the other way would swap the two colours.
    EXPECT_GT(turned.pixelColor(28, 20).red(), 200);
    EXPECT_LT(turned.pixelColor(28, 20).blue(), 60);
    EXPECT_GT(turned.pixelColor(1, 20).blue(), 200);
    EXPECT_LT(turned.pixelColor(1, 20).red(), 60);
    // And asked anew at the new rotation, which then replaces it.
    {
        // The pending task is read under the queue's lock because the worker uses the queue at the
        // same time. The block ends before serveUntil is called, so the lock is not held while the
        // worker needs it to finish.
        std::lock_guard<TQueueLock> lock(handler.QueueLock());
        ASSERT_TRUE(page->PendingTask);
        EXPECT_EQ(page->PendingTask->Rotation, 90);
        EXPECT_EQ(page->PendingTask->Rect.size(), QSize(30, 40));
    }
    // ImageRotation changes from 0 to 90 once the new rendering has replaced the kept image, which
    // is how the test tells the two apart.
    ASSERT_TRUE(test::serveUntil([&] { return handler.WorkSettled() && page->ImageRotation == 90; }));
    EXPECT_EQ(page->Image.size(), QSize(30, 40));
    // The same point as in the drawing above, now read from the image the worker rendered, so both
    // ways of turning must agree on the direction.
    EXPECT_GT(page->Image.pixelColor(28, 20).red(), 200);
}

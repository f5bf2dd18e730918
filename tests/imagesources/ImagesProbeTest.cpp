// The probe's images subcommands: the candidates of a file as JSON lines,
// saving in every format with --rename and --quality, comic-book pages as
// stored (judged by bsdtar, hostile entry names included), counts against
// identify and pdfinfo, and the exit codes of what cannot be opened or done.

#include "SourcesTestSupport.h"

#include "archive/ArchiveTestSupport.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using namespace tessivo::test;
using namespace tessivo::test::sources;

namespace {

// Frames 0 and 1 fill the 24x16 canvas with red and blue. Frame 2 is only an 8x8 lime patch at
// offset 4,4, so it has to be composed over the blue to be right. A decoder that returned the
// patch alone would fail the size and pixel checks in the tests that use this file.
QString gifOfFrames()
{
    const QString file = work(QStringLiteral("probe.gif"));
    make("convert", {"-size", "24x16", "xc:red", "(", "-size", "24x16", "xc:blue", ")", "(", "-size", "8x8", "xc:lime",
                     "-repage", "+4+4", ")", "-loop", "0", file});
    return file;
}

// The newline that ends the output leaves an empty last piece, which is skipped. A line that does
// not parse is kept as an empty object: it still counts towards the size, and its fields read as 0
// or as an empty string.
QList<QJsonObject> jsonLines(const QByteArray& out)
{
    QList<QJsonObject> lines;
    for (const QByteArray& line : out.split('\n'))
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}

} // namespace

TEST(ImagesProbe, ListsEveryCandidate)
{
    TESSIVO_REQUIRE_TOOL("convert");
    const QString gif = gifOfFrames();
    // The same values are expected with and without --full, so the switch must not change what is
    // reported for an intact file.
    for (const bool full : {false, true}) {
        QStringList args{"images", "list", gif};
        if (full)
            args << "--full";
        const ProcessResult r = runProbe(args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QList<QJsonObject> lines = jsonLines(r.out);
        // This has to be an assertion that stops the test, because the loop below indexes three
        // lines without checking.
        ASSERT_EQ(lines.size(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(lines[i]["index"].toInt(), i);
            EXPECT_EQ(lines[i]["select"].toInt(), 1);
            EXPECT_EQ(lines[i]["decode"].toInt(), 1);
            // This holds for index 2 as well, although its stored patch is 8x8: the size reported
            // is that of the composed frame.
            EXPECT_EQ(lines[i]["width"].toInt(), 24);
            EXPECT_EQ(lines[i]["height"].toInt(), 16);
            EXPECT_EQ(lines[i]["description"].toString(), QStringLiteral("(24x16)  Index: %1").arg(i));
        }
    }
    // A damaged frame is listed with what happened to it.
    QByteArray cut = readFileBytes(gif);
    const QString damaged = work(QStringLiteral("damaged.gif"));
    // The cut takes away the end of the file, where the last frame's data and the closing trailer
    // byte lie. How many lines come out, and which of them fail, is left open; only the
    // consistency of each line is checked.
    writeFileBytes(damaged, cut.left(cut.size() - 30));
    const ProcessResult r = runProbe({"images", "list", damaged});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const QJsonObject& line : jsonLines(r.out)) {
        const int decoded = line["decode"].toInt();
        EXPECT_TRUE(decoded == 1 || decoded == 0 || decoded == -1);
        // A candidate that was not decoded must report no size at all, rather than the canvas size
        // or that of its neighbour.
        if (decoded != 1) {
            EXPECT_EQ(line["width"].toInt(), 0);
            EXPECT_EQ(line["height"].toInt(), 0);
        }
    }
}

TEST(ImagesProbe, WhatCannotBeOpenedOrDone)
{
    TESSIVO_REQUIRE_TOOL("convert");
    const QString gif = gifOfFrames();
    // A header with nothing after it: the name and first bytes are those of a PDF, so the refusal
    // has to come from reading its structure.
    writeFileBytes(work(QStringLiteral("file.pdf")), "%PDF-1.4\n");
    // Code 2 means that no source could be opened from the file, code 1 that the request itself
    // failed: an index, an option value or a count. Index 3 is the first one past the end, as the
    // frames are 0 to 2. This test does not write file.xyz, yet it must be refused for its kind,
    // while absent.png is refused as missing.
    const struct {
        QStringList args;
        int code;
        const char* says;
    } cases[] = {
        {{"images", "list", work(QStringLiteral("file.pdf"))}, 2, "no cross-reference data"},
        {{"images", "save", work(QStringLiteral("file.PDF")), "0", work(QStringLiteral("x"))}, 2, "cannot be opened"},
        {{"images", "list", work(QStringLiteral("file.xyz"))}, 2, "no image source"},
        {{"images", "list", work(QStringLiteral("absent.png"))}, 2, "does not exist"},
        {{"images", "save", gif, "3", work(QStringLiteral("beyond"))}, 1, "was not saved"},
        {{"images", "save", gif, "0", work(QStringLiteral("bad")), "--format", "tga"}, 1, "--format"},
        {{"images", "save", gif, "0", work(QStringLiteral("bad")), "--quality", "101"}, 1, "--quality"},
        {{"images", "count", work(QStringLiteral("absent.gif"))}, 1, "cannot be counted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProcessResult r = runProbe(c.args);
        EXPECT_EQ(r.exitCode, c.code);
        // Standard output carries only results, so a failed command must leave it empty and
        // explain itself on standard error.
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        if (c.code == 2)
            EXPECT_TRUE(r.err.contains(QFileInfo(c.args[2]).fileName().toUtf8()));
    }
    // No --format was given for that save, so png is the extension to look for.
    EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("beyond.png"))));
}

TEST(ImagesProbe, SavesInEveryFormat)
{
    TESSIVO_REQUIRE_TOOL("convert");
    TESSIVO_REQUIRE_TOOL("identify");
    const QString gif = gifOfFrames();
    // The frames are coalesced, so reference[2] is blue with lime in columns and rows 4 to 11,
    // which is what saving index 2 must give.
    const QList<QImage> reference = magickFrames(gif, work(QStringLiteral("probe-ref")));
    ASSERT_EQ(reference.size(), 3);
    for (const char* format : {"bmp", "jpg", "png", "gif"}) {
        SCOPED_TRACE(format);
        const QString base = work(QStringLiteral("frame2-") + format);
        const ProcessResult r = runProbe({"images", "save", gif, "2", base, "--format", format, "--quality", "90"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QString written = base + "." + format;
        EXPECT_EQ(r.out, written.toUtf8() + "\n");
        const ProcessResult kind = runProcess("identify", {"-format", "%m %Q", written});
        // The format name is only the start of the output because the quality follows it. The
        // extension jpg is the one that differs from identify's name for the format.
        EXPECT_TRUE(kind.out.startsWith(QByteArray(format) == "jpg" ? QByteArray("JPEG") : QByteArray(format).toUpper()))
            << kind.out.toStdString();
        if (QByteArray(format) == "jpg")
            EXPECT_EQ(kind.out, "JPEG 90");
        // Small frames of saturated colours lose colour at their edges in
        // JPEG's halved chroma; a blank or wrong picture stays far below.
        if (QByteArray(format) == "jpg")
            EXPECT_GT(psnr(QImage(written), reference[2]), 18.0);
        else
            EXPECT_EQ(maxDifference8(QImage(written), reference[2]), 0);
    }
    // --rename takes _2, then _3; without it the file is replaced.
    const QString base = work(QStringLiteral("renamed"));
    // The order matters: each run finds the files left by the runs before it, so the first takes
    // the plain name and the next two must step past it.
    for (const char* expected : {"renamed.png", "renamed_2.png", "renamed_3.png"}) {
        const ProcessResult r = runProbe({"images", "save", gif, "1", base, "--rename"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, work(QString::fromLatin1(expected)).toUtf8() + "\n");
    }
    // These bytes are no picture, and the runs above saved frame 1, so a match with frame 0 can
    // only come from this save.
    writeFileBytes(base + ".png", "not a picture");
    const ProcessResult replaced = runProbe({"images", "save", gif, "0", base});
    ASSERT_EQ(replaced.exitCode, 0);
    EXPECT_EQ(maxDifference8(QImage(base + ".png"), reference[0]), 0);
    EXPECT_FALSE(QFileInfo::exists(base + "_4.png"));
    // A JPEG one pixel high is refused.
    const QString thin = work(QStringLiteral("thin.png"));
    photoLike(30, 1).save(thin);
    const ProcessResult refused = runProbe({"images", "save", thin, "0", work(QStringLiteral("thin-out")), "--format", "jpg"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("thin-out.jpg"))));
}

// Comic-book pages saved as stored are the archive's bytes, under the base
// name, a hyphen and the entry's own plain name, inside the folder asked
// for whatever the entry's name says.
TEST(ImagesProbe, ComicPagesAsStored)
{
    TESSIVO_REQUIRE_TOOL("bsdtar");
    const QByteArray jpeg = pictureBytes(20, 12, 0x3366cc, "jpg");
    const QByteArray png = pictureBytes(10, 8, 0xcc3366, "png");
    // Each entry name is paired with the file name expected after the hyphen: folders and parent
    // steps are dropped, and a leading hyphen becomes an underscore. The expected names must stay
    // distinct, since the loop below finds the entry by them.
    const std::map<QByteArray, QString> entries = {
        {"pages/1.jpg", QStringLiteral("1.jpg")},
        {"../evil.jpg", QStringLiteral("evil.jpg")},
        {"sub/../../2.png", QStringLiteral("2.png")},
        {"-dash.png", QStringLiteral("_dash.png")},
    };
    std::vector<TTestEntry> archive;
    // The entry's name is added after the JPEG data, so the two JPEG pages differ in their bytes
    // and a swapped or re-encoded page would show. The two PNG entries share the same bytes.
    for (const auto& [name, leaf] : entries)
        archive.push_back({name, name.endsWith(".jpg") ? jpeg + name : png});
    const QString book = work(QStringLiteral("hostile.cbz"));
    ASSERT_TRUE(writeArchive(book, "zip", archive));
    const QString folder = work(QStringLiteral("out"));
    QDir().mkpath(folder);

    const ProcessResult list = runProbe({"images", "list", book});
    ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
    const QList<QJsonObject> pages = jsonLines(list.out);
    ASSERT_EQ(pages.size(), int(entries.size()));
    // A link planted at one of the names is replaced, not written through.
    const QString elsewhere = work(QStringLiteral("elsewhere.txt"));
    writeFileBytes(elsewhere, "untouched");
    ASSERT_TRUE(QFile::link(elsewhere, folder + "/page-evil.jpg"));

    QSet<QString> written;
    for (int index = 0; index < pages.size(); ++index) {
        SCOPED_TRACE(index);
        const ProcessResult r = runProbe({"images", "save", book, QString::number(index), folder + "/page", "--as-stored"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QString name = QString::fromUtf8(r.out).trimmed();
        EXPECT_EQ(QFileInfo(name).absolutePath(), QFileInfo(folder).absoluteFilePath());
        // Removing the prefix leaves the entry's part, so page-_dash.png gives _dash.png. Looking
        // it up this way keeps the test independent of the order in which pages are listed.
        const QString leaf = QFileInfo(name).fileName().mid(QStringLiteral("page-").size());
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.second == leaf; });
        ASSERT_NE(entry, entries.end()) << name.toStdString();
        // The description keeps the name as archived, -dash.png, even where the saved file is
        // called _dash.png.
        EXPECT_TRUE(pages[index]["description"].toString().endsWith(QFileInfo(QString::fromUtf8(entry->first)).fileName()));
        QByteArray stored;
        // The double hyphen ends the options, so that -dash.png is read as an entry name. With -O
        // the bytes go to standard output and nothing is unpacked to disk.
        ASSERT_TRUE(bsdtar({"-xOf", book, "--", QString::fromUtf8(entry->first)}, &stored));
        EXPECT_EQ(readFileBytes(name), stored);
        EXPECT_FALSE(QFileInfo(name).isSymLink());
        written << leaf;
        // Asked again with --rename: the entry's name with _2 before its extension.
        const ProcessResult again =
            runProbe({"images", "save", book, QString::number(index), folder + "/page", "--as-stored", "--rename"});
        ASSERT_EQ(again.exitCode, 0);
        const QFileInfo leafInfo(leaf);
        // The save above has just taken the plain name, so 1.jpg now becomes page-1_2.jpg.
        EXPECT_EQ(QString::fromUtf8(again.out).trimmed(),
                  folder + "/page-" + leafInfo.completeBaseName() + "_2." + leafInfo.suffix());
        EXPECT_EQ(readFileBytes(QString::fromUtf8(again.out).trimmed()), stored);
    }
    // The set holds distinct names, so two pages saved under one name would make it smaller than
    // the archive.
    EXPECT_EQ(written.size(), int(entries.size()));
    EXPECT_EQ(readFileBytes(elsewhere), "untouched");
    // The out folder lies directly in the work folder, so a parent step that was followed would
    // leave its file here.
    EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("evil.jpg"))));
    EXPECT_FALSE(QFileInfo::exists(work(QStringLiteral("page-evil.jpg"))));
    // Without --as-stored a page is decoded and written in the format asked.
    const ProcessResult decoded = runProbe({"images", "save", book, "0", folder + "/decoded", "--format", "bmp"});
    ASSERT_EQ(decoded.exitCode, 0);
    // A decoded page takes the base name and the new extension alone, without the hyphen and entry
    // name.
    EXPECT_EQ(decoded.out, (folder + "/decoded.bmp\n").toUtf8());
}

TEST(ImagesProbe, Counts)
{
    TESSIVO_REQUIRE_TOOL("identify");
    TESSIVO_REQUIRE_TOOL("pdfinfo");
    TESSIVO_REQUIRE_TOOL("qpdf");
    const QString gif = gifOfFrames();
    const ProcessResult frames = runProcess("identify", {gif});
    const ProcessResult count = runProbe({"images", "count", gif});
    ASSERT_EQ(count.exitCode, 0) << count.err.toStdString();
    // For a GIF, identify prints one line per frame, so its newlines are the count.
    EXPECT_EQ(count.out, QByteArray::number(frames.out.count('\n')) + "\n");

    const QString pdf = work(QStringLiteral("three.pdf"));
    ASSERT_EQ(runProbe({"blank", pdf, "17"}).exitCode, 0);
    // The same PDF is given three times and its pages are joined; pdfinfo then confirms the total
    // of 3 before the probe is judged by it.
    ASSERT_TRUE(make("qpdf", {"--empty", "--pages", pdf, pdf, pdf, "--", work(QStringLiteral("three-pages.pdf"))}));
    const ProcessResult info = runProcess("pdfinfo", {work(QStringLiteral("three-pages.pdf"))});
    const qsizetype at = info.out.indexOf("Pages:");
    ASSERT_GE(at, 0);
    // The offset 6 is the length of the label, so what remains up to the line's end is the padded
    // number.
    ASSERT_EQ(info.out.mid(at + 6, info.out.indexOf('\n', at) - at - 6).trimmed(), "3");
    for (const bool silent : {false, true}) {
        QStringList args{"images", "count", work(QStringLiteral("three-pages.pdf"))};
        if (silent)
            args << "--silent";
        const ProcessResult r = runProbe(args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // The count is the command's result, so --silent must not suppress it.
        EXPECT_EQ(r.out, "3\n");
    }
}

// The archive reader and helper over every kind: listing, order, nested
// names, extraction against bsdtar, hostile archives and the limits.

#include "ArchiveTestSupport.h"
#include "TestSupport.h"
#include "core/archive/ArchiveReader.h"
#include "core/files/FileUtils.h"
#include "imaging/archive/QuorZipUnZip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessivo;
using namespace tessivo::imaging;
using namespace tessivo::test;

namespace {

// Each test works in its own folder, named after the test, with its sources below src/ and the
// helper's files below tmp/. TMPDIR is a setting of the whole process, so tests of this fixture
// can't share a process side by side.
class ArchiveHelper : public ::testing::Test {
protected:
    void SetUp() override
    {
        TESSIVO_REQUIRE_TOOL("bsdtar");
        dir = testTempDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        QDir().mkpath(dir + "/src/pages");
        QDir().mkpath(dir + "/tmp");
        // Every temporary file of the helper lands below dir/tmp.
        qputenv("TMPDIR", QFile::encodeName(dir + "/tmp"));
    }
    // gtest calls this after a failed ASSERT too, so later suites don't inherit a TMPDIR that
    // points into this test's folder.
    void TearDown() override { qunsetenv("TMPDIR"); }

    QString file(const QString& name) const { return dir + "/" + name; }

    // Writes the usual pages below src/.
    void makePages()
    {
        // The three pictures differ in size and colour, so extracting the wrong entry shows up as
        // different bytes. An ASSERT that fails here leaves only makePages, not the test that
        // called it.
        ASSERT_TRUE(writeFileBytes(file("src/b.png"), pictureBytes(4, 3, 0x102030)));
        ASSERT_TRUE(writeFileBytes(file("src/a.jpg"), pictureBytes(5, 2, 0x405060, "jpg")));
        ASSERT_TRUE(writeFileBytes(file("src/pages/c.png"), pictureBytes(3, 3, 0x708090)));
        // The entry that the wanted list ".png.jpg." has to leave out of a listing.
        ASSERT_TRUE(writeFileBytes(file("src/notes.txt"), "not a page"));
    }

    // The private folder root the helpers made their folders in.
    QString userTemp() const { return dir + "/tmp/PDFTessivo-" + QString::number(::getuid()); }

    QString dir;
};

// Returns the names alone and drops the count, so an empty list can mean either a failure or
// nothing wanted. Tests that care look at LastError() afterwards. The wanted list is one string
// with a dot before and after each extension.
QStringList listAll(TQuorZipUnZip& helper, const QString& archive, const QString& wanted = ".png.jpg.")
{
    QStringList names;
    helper.ListArchive(archive, names, QString(), 0, wanted, 0);
    return names;
}

} // namespace

// One table over the formats bsdtar writes (and the RAR writer of the
// tests): the listing keeps archive order, and every listed entry extracts
// to the bytes bsdtar -xOf gives.
TEST_F(ArchiveHelper, EveryKindListsInOrderAndExtractsAsBsdtar)
{
    makePages();
    // The order is not alphabetical on purpose: a listing that sorted its names would put a.jpg
    // first and fail.
    const QStringList members{"b.png", "a.jpg", "pages/c.png", "notes.txt"};
    // The create arguments go between the archive name and -C on the bsdtar command line and
    // choose the format and the compression.
    struct Kind {
        const char* name;
        QStringList create;
    } kinds[] = {
        {"x.zip", {"--format", "zip"}},
        {"x.7z", {"--format", "7zip"}},
        {"x.tar", {"--format", "ustar"}},
        {"x.tar.gz", {"--format", "pax", "-z"}},
        {"x.tar.bz2", {"--format", "pax", "-j"}},
        {"x.cpio", {"--format", "newc"}},
        {"x.cbt", {"--format", "gnutar", "-J"}},
        {"x.tar.Z", {"--format", "ustar", "-Z"}},
    };
    for (const Kind& k : kinds) {
        const QString archive = file(k.name);
        // -C makes bsdtar enter src before it adds the members, so the entry names are "b.png" and
        // "pages/c.png" without a leading folder.
        ASSERT_TRUE(bsdtar(QStringList{"-cf", archive} + k.create + QStringList{"-C", file("src")} + members)) << k.name;
        TQuorZipUnZip helper(false, 3);
        // The default list leaves comic book names out, so .cbt is appended to let x.cbt count as
        // an archive.
        helper.SetSupportedExtensions(QString::fromLatin1(DefaultArchiveExtensions) + ".cbt");
        const QStringList listed = listAll(helper, archive);
        EXPECT_EQ(listed, (QStringList{"b.png", "a.jpg", "pages/c.png"})) << k.name << " " << helper.LastError().toStdString();
        for (const QString& entry : listed) {
            QString extracted;
            ASSERT_TRUE(helper.ExtractEntry(archive, entry, extracted)) << k.name << " " << helper.LastError().toStdString();
            QByteArray expected;
            // bsdtar reads the entry from the same archive, not from src, so the two readers are
            // compared on identical input.
            ASSERT_TRUE(bsdtar({"-xOf", archive, entry}, &expected));
            EXPECT_EQ(readFileBytes(extracted), expected) << k.name << " " << entry.toStdString();
            EXPECT_TRUE(extracted.startsWith(helper.TempFolder()));
        }
    }
}

TEST_F(ArchiveHelper, RarVolumesAndLoneCompressedFiles)
{
    const QByteArray big = pictureBytes(40, 40, 0x112233, "bmp");
    // 02.png stands before 01.bmp to show that archive order is kept, and the folder entry must
    // not be listed. The last name has bytes above 0x7F, which sends fileHeader through its UTF-8
    // flag.
    const std::vector<TTestEntry> entries{{"pages", {}, TTestEntry::Folder},
                                          {"pages/02.png", pictureBytes(2, 2, 0x445566)},
                                          {"pages/01.bmp", big},
                                          {"caf\xc3\xa9.png", pictureBytes(1, 1, 0x778899)}};
    ASSERT_EQ(writeRar4(file("one.cbr"), entries).size(), 1);
    TQuorZipUnZip helper(false, 3);
    helper.SetSupportedExtensions(QString::fromLatin1(ComicBookArchiveExtensions));
    EXPECT_EQ(listAll(helper, file("one.cbr"), ".png.bmp."), (QStringList{"pages/02.png", "pages/01.bmp", "café.png"}))
        << helper.LastError().toStdString();
    QString out;
    ASSERT_TRUE(helper.ExtractEntry(file("one.cbr"), "pages/01.bmp", out)) << helper.LastError().toStdString();
    EXPECT_EQ(readFileBytes(out), big);

    // Volumes: the first names the set; the data of one entry spans them.
    const QStringList volumes = writeRar4(file("set.part1.rar"), {{"big.bmp", big}, {"small.png", pictureBytes(2, 2, 1)}}, 1500);
    ASSERT_GE(volumes.size(), 3);
    TQuorZipUnZip rar(false, 3);
    // Judged by its name, the second volume is no archive of its own; the set is opened through
    // part1.
    EXPECT_EQ(rar.GetArchiveKind(volumes[1]), akNone);
    // Only the path of the first volume is handed over, so the helper has to find the others next
    // to it.
    EXPECT_EQ(listAll(rar, volumes[0], ".bmp.png."), (QStringList{"big.bmp", "small.png"})) << rar.LastError().toStdString();
    ASSERT_TRUE(rar.ExtractEntry(volumes[0], "big.bmp", out)) << rar.LastError().toStdString();
    EXPECT_EQ(readFileBytes(out), big);

    // A lone .gz or .bz2 file is one entry named after the file.
    ASSERT_TRUE(writeFileBytes(file("page.png"), big));
    // -k keeps page.png in place; bzip2 needs the same source right after gzip.
    ASSERT_EQ(runProcess("gzip", {"-k", file("page.png")}).exitCode, 0);
    ASSERT_EQ(runProcess("bzip2", {"-k", file("page.png")}).exitCode, 0);
    for (const QString& lone : {file("page.png.gz"), file("page.png.bz2")}) {
        // Depth 0 is enough here: the file inside a lone compressed file does not count as a
        // nested level.
        TQuorZipUnZip h(false, 0);
        EXPECT_EQ(listAll(h, lone), QStringList{"page.png"}) << h.LastError().toStdString();
        ASSERT_TRUE(h.ExtractEntry(lone, "page.png", out));
        EXPECT_EQ(readFileBytes(out), big);
    }
    // A plain file with an archive's name is no archive.
    ASSERT_TRUE(writeFileBytes(file("plain.gz"), "just text"));
    TQuorZipUnZip h(false, 0);
    EXPECT_TRUE(listAll(h, file("plain.gz")).isEmpty());
    EXPECT_FALSE(h.LastError().isEmpty());
}

TEST_F(ArchiveHelper, NestedArchivesToTheDepthAskedAndNoDeeper)
{
    // level6.zip holds p6.png; level5.zip holds p5.png and level6.zip; ...
    // outer.zip holds p0.png and level1.zip.
    QString inner;
    // Built from the inside out, since each archive must be finished before the next can hold its
    // bytes. inner is empty in the first round, so level6.zip gets a picture only.
    for (int level = 6; level >= 0; --level) {
        const QString name = level == 0 ? file("outer.zip") : file(QStringLiteral("level%1.zip").arg(level));
        // The level is also the picture's colour, so pictures from two levels never have the same
        // bytes and the check on p3.png proves the right depth.
        std::vector<TTestEntry> entries{{QStringLiteral("p%1.png").arg(level).toUtf8(), pictureBytes(2, 2, level)}};
        if (!inner.isEmpty())
            entries.push_back({QFileInfo(inner).fileName().toUtf8(), readFileBytes(inner)});
        ASSERT_TRUE(writeArchive(name, "zip", entries));
        inner = name;
    }
    const QStringList chain{"level1.zip", "level2.zip", "level3.zip", "level4.zip"};
    // With depth 2 the expected list is p0.png, level1.zip|p1.png and
    // level1.zip|level2.zip|p2.png; with depth 0 it is p0.png alone. The inner archives themselves
    // are not listed, as .zip is not in the wanted list.
    for (int depth = 0; depth <= 3; ++depth) {
        TQuorZipUnZip helper(false, depth);
        QStringList expected{"p0.png"};
        for (int d = 1; d <= depth; ++d)
            expected << chain.mid(0, d).join('|') + QStringLiteral("|p%1.png").arg(d);
        EXPECT_EQ(listAll(helper, file("outer.zip")), expected) << depth;
    }
    // Asked deeper, the helper still stops three below the outer archive.
    TQuorZipUnZip deep(false, 100);
    // The constructor's 100 is cut to 3, so the listing below holds four names, p0.png to p3.png.
    EXPECT_EQ(deep.MaxDepth, 3);
    EXPECT_EQ(listAll(deep, file("outer.zip")).size(), 4);
    QString out;
    ASSERT_TRUE(deep.ExtractEntry(file("outer.zip"), "level1.zip|level2.zip|level3.zip|p3.png", out))
        << deep.LastError().toStdString();
    EXPECT_EQ(readFileBytes(out), pictureBytes(2, 2, 3));
    // level4.zip and p4.png do exist, so this fails because of the depth and not because of a
    // missing entry. The limit therefore holds for chains passed straight to ExtractEntry, not
    // just for listings.
    EXPECT_FALSE(deep.ExtractEntry(file("outer.zip"), "level1.zip|level2.zip|level3.zip|level4.zip|p4.png", out));
    EXPECT_EQ(deep.LastError(), "Archives are nested more than 3 deep");
}

TEST_F(ArchiveHelper, SameEntryTwiceExtractsOnceAndTheFolderGoesWithTheHelper)
{
    // Both entries have the leaf p.png, so temporary files named by the leaf alone would collide.
    ASSERT_TRUE(writeArchive(file("x.zip"), "zip", {{"a/p.png", "one"}, {"b/p.png", "two"}}));
    QString folder;
    {
        // The inner block ends the helper's life before the checks on the folder that follow it.
        TQuorZipUnZip helper(false, 0);
        QString first, again, other;
        ASSERT_TRUE(helper.ExtractEntry(file("x.zip"), "a/p.png", first));
        folder = helper.TempFolder();
        EXPECT_TRUE(first.startsWith(folder));
        EXPECT_TRUE(folder.startsWith(userTemp() + "/"));
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        // The mask drops the file type bits; what remains must give access to the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        const QDateTime written = QFileInfo(first).lastModified();
        // A repeated request hands back the path of the first extraction instead of making a
        // second file.
        ASSERT_TRUE(helper.ExtractEntry(file("x.zip"), "a/p.png", again));
        EXPECT_EQ(again, first);
        // Same leaf, another entry: another file, not the first one's bytes.
        ASSERT_TRUE(helper.ExtractEntry(file("x.zip"), "b/p.png", other));
        EXPECT_NE(other, first);
        EXPECT_EQ(readFileBytes(first), "one");
        EXPECT_EQ(readFileBytes(other), "two");
        helper.DeleteTemporaryFile(first);
        EXPECT_FALSE(QFile::exists(first));
        helper.ClearTemporaryFiles();
        EXPECT_FALSE(QFile::exists(other));
        // After clearing, the same entry must be written anew. A helper that still remembered the
        // old path would return the name of a deleted file.
        ASSERT_TRUE(helper.ExtractEntry(file("x.zip"), "a/p.png", again));
        EXPECT_EQ(readFileBytes(again), "one");
        (void)written;
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
    // The user's root may stay, but nothing may be left in it. treeOf also gives an empty list
    // when the folder does not exist.
    EXPECT_TRUE(treeOf(userTemp()).isEmpty());
}

TEST_F(ArchiveHelper, CancelStopsBetweenEntries)
{
    ASSERT_TRUE(writeArchive(file("x.zip"), "zip", {{"1.png", "a"}, {"2.png", "b"}, {"3.png", "c"}}));
    TQuorZipUnZip helper(false, 0);
    int asked = 0;
    // The second call answers true, and 2.png is still in the list while 3.png is not. That pins
    // the question to the point after an entry has been taken; asked before each entry, it would
    // leave 1.png only.
    helper.SetCancelCallback([&] { return ++asked == 2; });
    EXPECT_EQ(listAll(helper, file("x.zip")), (QStringList{"1.png", "2.png"}));
}

// Names and entry kinds that try to leave the folder, become switches or
// split chains, links, devices, an encrypted entry: nothing is written
// outside the private folder, and it is gone afterwards.
TEST_F(ArchiveHelper, HostileEntriesStayInsideThePrivateFolder)
{
    TESSIVO_REQUIRE_TOOL("zip");
    const QString outside = file("victim.png");
    ASSERT_TRUE(writeFileBytes(outside, "victim"));
    // The literal "c\x01" "d.png" is split because d is a hex digit and would otherwise be read as
    // part of the escape. The hard link names -rf.png, an entry that comes before it in the
    // archive.
    const std::vector<TTestEntry> entries{
        {"../escape.png", "up"},
        {"/abs.png", "abs"},
        {"a\\..\\b.png", "back"},
        {"it's \"q\".png", "quotes"},
        {"-rf.png", "dash"},
        {"a|b.png", "pipe"},
        {"c\x01" "d.png", "ctl"},
        {"link.png", outside.toUtf8(), TTestEntry::Symlink},
        {"dev.png", {}, TTestEntry::Device},
        {"hard.png", "-rf.png", TTestEntry::Hardlink},
        {"dir.png", {}, TTestEntry::Folder},
    };
    ASSERT_TRUE(writeArchive(file("evil.tar"), "pax", entries));
    // The ZIP gets the first eight entries, up to the symbolic link; the device, the hard link and
    // the folder are in the tar only.
    ASSERT_TRUE(writeArchive(file("evil.zip"), "zip", {entries[0], entries[1], entries[2], entries[3], entries[4],
                                                      entries[5], entries[6], entries[7]}));
    // An encrypted entry beside a plain one.
    ASSERT_TRUE(writeFileBytes(file("src/secret.png"), "secret"));
    ASSERT_TRUE(writeFileBytes(file("src/open.png"), "open"));
    // The first run creates enc.zip with a password and the second adds to the same file without
    // one, which gives one encrypted and one plain entry. -j stores the names without their
    // folders.
    ASSERT_EQ(runProcess("zip", {"-j", "-P", "pw", file("enc.zip"), file("src/secret.png")}).exitCode, 0);
    ASSERT_EQ(runProcess("zip", {"-j", file("enc.zip"), file("src/open.png")}).exitCode, 0);

    // "a|b.png" is missing because | separates the links of a nested chain, so such a name could
    // not be told from a file inside an archive. The links, the device and the folder are missing
    // as well.
    const QStringList expected{"../escape.png", "/abs.png", "a\\..\\b.png", "it's \"q\".png", "-rf.png",
                               QString::fromUtf8("c\x01" "d.png")};
    // libarchive reads a ZIP name's backslashes as the folder separators
    // that DOS tools wrote.
    QStringList expectedZip = expected;
    expectedZip[2] = "a/../b.png";
    // Taken once all archives and sources are written, so the later difference shows only what the
    // helper did.
    const QStringList before = treeOf(dir);
    {
        TQuorZipUnZip helper(false, 3);
        for (const QString& name : {QStringLiteral("evil.tar"), QStringLiteral("evil.zip")}) {
            const QStringList listed = listAll(helper, file(name));
            EXPECT_EQ(listed, name.endsWith("zip") ? expectedZip : expected) << name.toStdString();
            for (const QString& entry : listed) {
                QString out;
                ASSERT_TRUE(helper.ExtractEntry(file(name), entry, out)) << entry.toStdString();
                EXPECT_TRUE(out.startsWith(helper.TempFolder())) << out.toStdString();
                // The file must lie directly in the private folder: an entry such as a\..\b.png
                // may not create subfolders. The comparison also fixes that TempFolder() ends with
                // a slash.
                EXPECT_EQ(QFileInfo(out).absolutePath() + "/", helper.TempFolder());
            }
            QString out;
            // Names that were left out of the listing can't be reached by asking for them directly
            // either.
            for (const char* never : {"link.png", "dev.png", "hard.png", "dir.png", "a|b.png"})
                EXPECT_FALSE(helper.ExtractEntry(file(name), never, out)) << never;
        }
        // An encrypted entry is left out of the listing, and asking for it by name gives a message
        // that says why.
        EXPECT_EQ(listAll(helper, file("enc.zip")), QStringList{"open.png"});
        QString out;
        EXPECT_FALSE(helper.ExtractEntry(file("enc.zip"), "secret.png", out));
        EXPECT_EQ(helper.LastError(), "The entry is encrypted: secret.png");

        // Into a folder of the caller: plain leaf names, an existing link replaced.
        QDir().mkpath(file("into"));
        // A link waits at the very name /abs.png is reduced to, pointing at victim.png. Writing
        // through it would change the victim, which the check after this block would show.
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(file("into/abs.png")).constData()), 0);
        for (const QString& entry : expectedZip)
            ASSERT_TRUE(helper.ExtractTo(file("evil.zip"), entry, file("into"))) << entry.toStdString();
        // The six entries end as six different leaves: -rf.png becomes _rf.png, the control
        // character drops out of cd.png, and a/../b.png becomes b.png.
        EXPECT_EQ(treeOf(file("into")), (QStringList{"_rf.png", "abs.png", "b.png", "cd.png", "escape.png", "it's \"q\".png"}));
        EXPECT_FALSE(QFileInfo(file("into/abs.png")).isSymLink());
        EXPECT_EQ(readFileBytes(file("into/abs.png")), "abs");
    }
    EXPECT_EQ(readFileBytes(outside), "victim");
    QStringList after = treeOf(dir);
    // treeOf gives names relative to into/, so the prefix is put back before they are taken out of
    // the list for dir.
    for (const QString& n : treeOf(file("into")))
        after.removeAll("into/" + n);
    after.removeAll("into");
    // Only the user's temporary folder was added (empty now), and the archives.
    QStringList added;
    for (const QString& n : after)
        if (!before.contains(n))
            added << n;
    EXPECT_EQ(added, (QStringList{"tmp/PDFTessivo-" + QString::number(::getuid())}));
}

TEST_F(ArchiveHelper, CutAndDamagedArchivesFailCleanly)
{
    makePages();
    const QStringList members{"b.png", "a.jpg", "pages/c.png"};
    for (const char* fmt : {"zip", "7zip", "gnutar"}) {
        const QString archive = file(QString("whole.") + (QString(fmt) == "zip" ? "zip" : QString(fmt) == "7zip" ? "7z" : "tar.gz"));
        QStringList create{"-cf", archive, "--format", fmt};
        if (QString(fmt) == "gnutar")
            create << "-z";
        ASSERT_TRUE(bsdtar(create + QStringList{"-C", file("src")} + members));
        const QByteArray bytes = readFileBytes(archive);
        // The cuts range from a bare 10 bytes to a single missing byte. A ZIP ends with a record
        // of at least 22 bytes, so taking 30 off removes that record and part of the directory
        // before it.
        for (qsizetype cut : {qsizetype(10), bytes.size() / 3, bytes.size() / 2, bytes.size() - 30, bytes.size() - 1}) {
            // For whole.tar.gz suffix() gives just "gz", so its parts are named like cut-10.gz.
            const QString part = file("cut-" + QString::number(cut) + "." + QFileInfo(archive).suffix());
            ASSERT_TRUE(writeFileBytes(part, bytes.left(cut)));
            TQuorZipUnZip helper(false, 3);
            QStringList names;
            const int n = helper.ListArchive(part, names, QString(), 0, ".png.jpg.", 0);
            // A damaged archive may still list some names. Fixed here are only that the count
            // matches the list and that an empty result comes with a message.
            EXPECT_EQ(n, names.size());
            if (n == 0) {
                EXPECT_FALSE(helper.LastError().isEmpty()) << part.toStdString();
            }
            for (const QString& entry : members) {
                QString out;
                // Either outcome is accepted for a cut archive, but a reported success must
                // deliver the full bytes, compared with those from the whole archive. A shortened
                // picture passed off as success fails the test.
                if (helper.ExtractEntry(part, entry, out)) {
                    QByteArray expected;
                    ASSERT_TRUE(bsdtar({"-xOf", archive, entry}, &expected));
                    EXPECT_EQ(readFileBytes(out), expected) << part.toStdString() << " " << entry.toStdString();
                }
            }
        }
    }
    // All helpers of the loop are gone by now, so failed extractions must not have left partial
    // files either.
    EXPECT_TRUE(treeOf(userTemp()).isEmpty());
}

// A 300 MiB entry of zeros streamed to a discarding sink stops at 256 MiB
// produced; small injected limits show the others without big files.
TEST_F(ArchiveHelper, LimitsCountBytesReallyProduced)
{
    // The zeros are produced while writing, so no 300 MiB buffer is needed, and they shrink to an
    // archive below 2 MiB.
    ASSERT_TRUE(writeArchive(file("zeros.zip"), "zip", {{"zeros.png", {}, TTestEntry::File, int64_t(300) << 20}}));
    EXPECT_LT(QFileInfo(file("zeros.zip")).size(), 2 << 20);
    {
        TArchiveReader reader(TArchiveFormats::Zip);
        ASSERT_TRUE(reader.Open(file("zeros.zip")));
        TArchiveEntry e;
        ASSERT_TRUE(reader.Next(e));
        int64_t seen = 0;
        // The sink returns true each time, asking for more, so only the limit can end the read.
        EXPECT_FALSE(reader.ReadData([&](const char*, int64_t n) {
            seen += n;
            return true;
        }));
        EXPECT_EQ(reader.Error(), TArchiveError::EntryTooLarge);
        // The sink receives exactly 268,435,456 bytes: everything up to the limit and nothing
        // beyond it.
        EXPECT_EQ(seen, int64_t(256) << 20);
        EXPECT_EQ(reader.ErrorString(), "An entry is larger than 256 MiB: zeros.png");
    }
    // A header that lies about the size changes nothing: the count is of bytes read.
    TArchiveLimits small;
    small.MaxEntryBytes = 1000;
    small.MaxTotalBytes = 2500;
    small.MaxEntries = 4;
    small.MaxNameBytes = 40;
    ASSERT_TRUE(writeArchive(file("four.zip"), "zip",
                             {{"1.png", QByteArray(900, 'a')}, {"2.png", QByteArray(900, 'b')},
                              {"3.png", QByteArray(900, 'c')}, {"4.png", QByteArray(1001, 'd')}}));
    TQuorZipUnZip helper(false, 0);
    helper.SetLimits(small);
    QString out;
    // 4.png has 1,001 bytes, one more than MaxEntryBytes.
    EXPECT_FALSE(helper.ExtractEntry(file("four.zip"), "4.png", out));
    EXPECT_EQ(helper.LastError(), "An entry is larger than 1000 bytes: 4.png");
    // The total runs on over the calls of one helper: 1.png and 2.png make 1,800 bytes, and 3.png
    // would bring it to 2,700, over the 2,500. The refused 4.png can't have used up the total, or
    // 2.png would fail already.
    ASSERT_TRUE(helper.ExtractEntry(file("four.zip"), "1.png", out));
    ASSERT_TRUE(helper.ExtractEntry(file("four.zip"), "2.png", out));
    EXPECT_FALSE(helper.ExtractEntry(file("four.zip"), "3.png", out));
    EXPECT_EQ(helper.LastError(), "More than 2500 bytes of archive data");

    ASSERT_TRUE(writeArchive(file("five.zip"), "zip", {{"1.png", "1"}, {"2.png", "2"}, {"3.png", "3"}, {"4.png", "4"}, {"5.png", "5"}}));
    TQuorZipUnZip counting(false, 0);
    counting.SetLimits(small);
    // With the fifth entry the whole listing comes back empty; the four names before it are not
    // handed out as a partial result.
    EXPECT_TRUE(listAll(counting, file("five.zip")).isEmpty());
    EXPECT_EQ(counting.LastError(), "The archive holds more than 4 entries");

    // 41 letters and ".png" make 45 bytes against a limit of 40.
    ASSERT_TRUE(writeArchive(file("long.tar"), "pax", {{QByteArray(41, 'n') + ".png", "x"}}));
    TQuorZipUnZip naming(false, 0);
    naming.SetLimits(small);
    EXPECT_TRUE(listAll(naming, file("long.tar")).isEmpty());
    EXPECT_EQ(naming.LastError(), "An entry name is longer than 40 bytes");

    // The default name limit with a real 5,000-byte name.
    ASSERT_TRUE(writeArchive(file("longer.tar"), "pax", {{QByteArray(4997, 'n') + ".png", "x"}}));
    TQuorZipUnZip plain(false, 0);
    EXPECT_TRUE(listAll(plain, file("longer.tar")).isEmpty());
    EXPECT_EQ(plain.LastError(), "An entry name is longer than 4096 bytes");

    // A compressed stream is bounded by what it expands to, also when only listed.
    ASSERT_TRUE(writeArchive(file("bomb.tar.gz"), "pax", {{"a.bin", {}, TTestEntry::File, 5000}, {"b.png", "x"}}, "gzip"));
    TQuorZipUnZip bomb(false, 0);
    bomb.SetLimits(small);
    EXPECT_TRUE(listAll(bomb, file("bomb.tar.gz")).isEmpty());
    EXPECT_TRUE(bomb.LastError().startsWith("More than 2500 bytes of archive data")) << bomb.LastError().toStdString();
}

TEST_F(ArchiveHelper, AceIsRefusedByEveryCall)
{
    // The length is given because the literal starts with zero bytes, where a plain C string would
    // end: seven zeros and seven characters make 14.
    ASSERT_TRUE(writeFileBytes(file("x.ace"), QByteArray("\x00\x00\x00\x00\x00\x00\x00**ACE**", 14)));
    TQuorZipUnZip helper(false, 3);
    EXPECT_EQ(helper.GetArchiveKind(file("x.ace")), akAce);
    EXPECT_TRUE(listAll(helper, file("x.ace")).isEmpty());
    EXPECT_EQ(helper.LastError(), "ACE archives are not supported");
    QString out;
    EXPECT_FALSE(helper.ExtractEntry(file("x.ace"), "p.png", out));
    EXPECT_EQ(helper.LastError(), "ACE archives are not supported");
    EXPECT_FALSE(helper.ExtractTo(file("x.ace"), "p.png", dir));
    EXPECT_EQ(helper.LastError(), "ACE archives are not supported");
}

// The probe's archive commands as the outside checks call them.
TEST_F(ArchiveHelper, ProbeListsExtractsAndRefuses)
{
    ASSERT_TRUE(writeArchive(file("inner.zip"), "zip", {{"in.png", "inner"}}));
    ASSERT_TRUE(writeArchive(file("book.cbz"), "zip", {{"p.png", "page"}, {"inner.zip", readFileBytes(file("inner.zip"))}, {"t.txt", "x"}}));
    ProcessResult r = runProbe({"archive", "list", file("book.cbz")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The probe prints one name a line, nested entries with their chain, and goes into inner
    // archives unless told otherwise.
    EXPECT_EQ(r.out, "p.png\ninner.zip|in.png\n");
    // Depth 0 keeps inner.zip closed, and the given list replaces the usual extensions.
    r = runProbe({"archive", "list", file("book.cbz"), "--depth", "0", "--wanted", ".txt."});
    EXPECT_EQ(r.out, "t.txt\n");
    r = runProbe({"archive", "extract", file("book.cbz"), "inner.zip|in.png", file("out.bin")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFileBytes(file("out.bin")), "inner");
    // A failure gives exit code 1, exactly one line of error output and no output file, not even
    // an empty one.
    r = runProbe({"archive", "extract", file("book.cbz"), "missing.png", file("out2.bin")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.count('\n'), 1);
    EXPECT_FALSE(QFile::exists(file("out2.bin")));
    // The content is just three letters, so the refusal rests on the name. Its exit code 4 sets it
    // apart from the 1 of a missing entry.
    ASSERT_TRUE(writeFileBytes(file("x.cba"), "ACE"));
    r = runProbe({"archive", "list", file("x.cba")});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_TRUE(r.err.endsWith("ACE archives are not supported\n")) << r.err.toStdString();
    // None of these files exists, so the kind comes from the name alone. Each output line holds
    // the kind's number, a tab and the path; part2 gets 0, the number for no archive.
    r = runProbe({"archive", "kind", file("a.part1.rar"), file("a.part2.rar"), file("b.cbz")});
    EXPECT_EQ(r.out, ("2\t" + file("a.part1.rar") + "\n0\t" + file("a.part2.rar") + "\n1\t" + file("b.cbz") + "\n").toUtf8());
}

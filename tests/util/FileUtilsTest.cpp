// Wide file and folder operations on real files in the test's temporary folder.

#include "core/files/FileUtils.h"
#include "core/files/SafeOutput.h"
#include "support/TestSupport.h"
#include "UtilTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace tessivo;
using tessivo::test::readFileBytes;
using tessivo::test::work;
using tessivo::test::writeFileBytes;

namespace {

// Modification time in whole seconds. The structure starts zeroed, so a name that cannot be read
// gives 0, which differs from the times compared in these tests.
time_t mtimeOf(const QString& name)
{
    struct stat st{};
    ::stat(name.toUtf8().constData(), &st);
    return st.st_mtime;
}

// Sets access and modification time alike. The ASSERT leaves just this helper: the calling test is
// marked as failed but runs on.
void setMtime(const QString& name, time_t t)
{
    struct utimbuf u{t, t};
    ASSERT_EQ(::utime(name.toUtf8().constData(), &u), 0);
}

} // namespace

TEST(FileNames, PartsOfNames)
{
    struct Case { const char* fn; QString in, out; };
    // The first field picks the function in the chain below. Of several extensions the last one
    // counts, and a leading dot makes the whole name an extension. "filespec" also cuts at a
    // colon, "exc" takes off a single slash, and "display" looks behind the last '>' or '|' before
    // it takes the name.
    const Case cases[] = {
        {"ext", "/my.dir/file", ""},
        {"ext", "file.tar.gz", ".gz"},
        {"ext", "/a/.hidden", ".hidden"},
        {"ext", "/a/b.", "."},
        {"name", "/a/b/c.pdf", "c.pdf"},
        {"name", "c.pdf", "c.pdf"},
        {"name", "/a/b/", ""},
        {"path", "/a/b/c.pdf", "/a/b/"},
        {"path", "c.pdf", ""},
        {"drive", "//srv/share/dir/f.pdf", "//srv/share"},
        {"drive", "/home/x", ""},
        {"filespec", "dir/sub:x/file.txt", "file.txt"},
        {"filespec", "mac:file", "file"},
        {"inc", "/a", "/a/"},
        {"inc", "/a/", "/a/"},
        {"inc", "", ""},
        {"exc", "/a/", "/a"},
        {"exc", "/a//", "/a/"},
        {"display", "https://host/dir/file.pdf", "file.pdf"},
        {"display", "https://host/x>https://h/a/b.pdf", "b.pdf"},
        {"display", "/tmp/arch.zip>inner/doc.pdf", "doc.pdf"},
        {"display", "/tmp/a|/b/c.pdf", "c.pdf"},
    };
    for (const Case& c : cases) {
        const QString fn = QString::fromLatin1(c.fn);
        QString got;
        if (fn == "ext") got = ExtractFileExtW(c.in);
        else if (fn == "name") got = ExtractFileNameW(c.in);
        else if (fn == "path") got = ExtractFilePathW(c.in);
        else if (fn == "drive") got = ExtractFileDriveW(c.in);
        else if (fn == "filespec") got = ExtractFileSpecName(c.in);
        else if (fn == "inc") got = IncludeTrailingBackslashW(c.in);
        else if (fn == "exc") got = ExcludeTrailingBackslashW(c.in);
        else if (fn == "display") got = ExtractDisplayFileName(c.in);
        EXPECT_EQ(got, c.out) << c.fn << " of " << c.in.toStdString();
    }
    EXPECT_EQ(ChangeFileExtW("/a/b", ".pdf"), "/a/b.pdf");
    EXPECT_EQ(ChangeFileExtW("/a.d/b.txt", ".pdf"), "/a.d/b.pdf");
    EXPECT_EQ(ChangeFileExtW("x.tar.gz", ""), "x.tar");
    const QString longName = QString(300, QLatin1Char('a'));
    // On this system a long path needs no prefix, so even 300 characters come back unchanged.
    EXPECT_EQ(AddLongPathPrefix(longName), longName);
}

TEST(FileExistence, FilesFoldersAndOldDates)
{
    const QString f = work("old.pdf");
    ASSERT_TRUE(writeFileBytes(f, "x"));
    // A file from before the DOS date range still exists.
    setMtime(f, 86400 * 365);
    EXPECT_TRUE(FileExistsW(f));
    // One year after 1970 is 1971, and DOS dates begin in 1980. The age is -1 for want of a date,
    // so it cannot serve as a test of existence.
    EXPECT_EQ(FileAgeW(f), -1);
    setMtime(f, 1704067200 + 3600 * 13 + 62); // 2024-01-01 13:01:02 UTC
    // DOS date in the upper 16 bits, time in the lower: year 2024 - 1980 = 44 from bit 25, month 1
    // from bit 21, day 1 from bit 16, then hour 13 from bit 11, minute 1 from bit 5. Seconds are
    // stored halved, so 2 becomes 1.
    EXPECT_EQ(FileAgeW(f), int64_t((44u << 25 | 1u << 21 | 1u << 16) | (13u << 11 | 1u << 5 | 1u)));
    // In local time, as the C library's zone tables give it.
    const time_t at = 1704067200 + 3600 * 13 + 62;
    struct tm local;
    ASSERT_NE(localtime_r(&at, &local), nullptr);
    // tm_year counts from 1900 and the DOS year from 1980, hence the 80: 124 - 80 = 44. tm_mon
    // starts at 0, so it needs the 1 added.
    EXPECT_EQ(FileAgeW(f, true), int64_t(uint32_t(local.tm_year - 80) << 25 | uint32_t(local.tm_mon + 1) << 21 |
                                         uint32_t(local.tm_mday) << 16 | uint32_t(local.tm_hour) << 11 |
                                         uint32_t(local.tm_min) << 5 | uint32_t(local.tm_sec / 2)));

    const QString d = work("folder.pdf");
    ASSERT_TRUE(QDir().mkdir(d));
    // A folder is not a file, whatever its extension says, and it has no file age either.
    EXPECT_FALSE(FileExistsW(d));
    EXPECT_TRUE(IsFolderW(d));
    EXPECT_TRUE(DirectoryExistsW(d));
    EXPECT_EQ(FileAgeW(d), -1);
    EXPECT_FALSE(FileExistsW(work("missing")));
    EXPECT_FALSE(IsFolderW(work("missing")));
    EXPECT_EQ(FileGetAttrW(work("missing")), INVALID_FILE_ATTRIBUTES);

    // The current directory, as a file name of this system.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(d));
    // The system reports the directory with its links resolved, so it is compared with the
    // canonical path.
    EXPECT_EQ(GetCurrentDirW(), QFileInfo(d).canonicalFilePath());
    // The current directory belongs to the whole process; without this, later tests would start in
    // the folder made here.
    ASSERT_TRUE(QDir::setCurrent(before));

    // Dangling links: no file, but the name is taken.
    const QString link = work("dangling");
    ASSERT_EQ(::symlink("nowhere", link.toUtf8().constData()), 0);
    // The existence check follows the link to its missing target. NameExistsW looks at the name
    // itself, which is what matters before something is created under it.
    EXPECT_FALSE(FileExistsW(link));
    EXPECT_TRUE(NameExistsW(link));
}

TEST(FileAttributes, ReadOnlyHiddenAndFolder)
{
    const QString f = work(".hidden.txt");
    ASSERT_TRUE(writeFileBytes(f, "x"));
    // The leading dot is what makes the file hidden. The mask leaves other attribute bits out of
    // the comparison.
    EXPECT_EQ(FileGetAttrW(f) & (faHidden | faReadOnly | faDirectory), uint32_t(faHidden));
    // Success is 0 here, unlike the functions that return a bool. Read-only takes away the owner's
    // write permission, and setting 0 gives it back.
    EXPECT_EQ(FileSetAttrW(f, faReadOnly), 0);
    EXPECT_TRUE(FileGetAttrW(f) & faReadOnly);
    EXPECT_FALSE(QFileInfo(f).permissions() & QFile::WriteOwner);
    EXPECT_EQ(FileSetAttrW(f, 0), 0);
    EXPECT_FALSE(FileGetAttrW(f) & faReadOnly);
    EXPECT_TRUE(FileGetAttrW(work()) & faDirectory);
    EXPECT_NE(FileSetAttrW(work("missing"), 0), 0);
}

TEST(FileOperations, CopyKeepsContentModeAndTime)
{
    const QString src = work("src.bin");
    QByteArray data;
    // The byte value wraps modulo 256, and as 7 is odd all 256 values occur, NUL among them. A
    // copy that stopped at a NUL or mixed up its blocks would differ.
    for (int i = 0; i < 300000; ++i)
        data += char(i * 7);
    ASSERT_TRUE(writeFileBytes(src, data));
    ::chmod(src.toUtf8().constData(), 0640);
    // A fixed date in the past, so a copy stamped with the current time is noticed.
    setMtime(src, 1000000000);

    const QString dst = work("dst.bin");
    ASSERT_TRUE(CopyFileWide(src, dst, true));
    EXPECT_EQ(readFileBytes(dst), data);
    EXPECT_EQ(mtimeOf(dst), 1000000000);
    struct stat st{};
    ::stat(dst.toUtf8().constData(), &st);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // fail-if-exists leaves the target as it was; otherwise it is replaced.
    ASSERT_TRUE(writeFileBytes(dst, "other"));
    EXPECT_FALSE(CopyFileWide(src, dst, true));
    EXPECT_EQ(readFileBytes(dst), QByteArray("other"));
    EXPECT_TRUE(CopyFileWide(src, dst, false));
    EXPECT_EQ(readFileBytes(dst), data);
    EXPECT_FALSE(CopyFileWide(work("missing"), work("x"), false));
    // A folder as the source is refused like a missing one, and "x" must not appear: the count
    // below allows for src.bin and dst.bin alone.
    EXPECT_FALSE(CopyFileWide(work(), work("x"), false));
    // No work files are left behind.
    EXPECT_EQ(QDir(work()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST(FileOperations, RenameNeverReplacesMoveReplaceDoes)
{
    const QString a = work("a.txt"), b = work("b.txt"), c = work("c.txt");
    ASSERT_TRUE(writeFileBytes(a, "A"));
    ASSERT_TRUE(writeFileBytes(b, "B"));
    int err = 0;
    // The plain rename of the C library would replace b silently. Here a taken name is an error,
    // with both files left as they were.
    EXPECT_FALSE(RenameFileWideEx(a, b, err));
    EXPECT_EQ(err, EEXIST);
    EXPECT_EQ(readFileBytes(a), QByteArray("A"));
    EXPECT_EQ(readFileBytes(b), QByteArray("B"));
    EXPECT_TRUE(RenameFileWide(a, c));
    EXPECT_FALSE(FileExistsW(a));
    EXPECT_EQ(readFileBytes(c), QByteArray("A"));

    // Without a flag a move refuses a taken name like the rename. It has to leave c in place,
    // because the replacing move after it needs c as its source.
    EXPECT_FALSE(MoveFileExWide(c, b, 0));
    EXPECT_TRUE(MoveFileReplaceW(c, b));
    EXPECT_EQ(readFileBytes(b), QByteArray("A"));
    EXPECT_FALSE(FileExistsW(c));
    // A move put off until the next start is refused, and b has to survive the attempt, as it is
    // deleted further down.
    EXPECT_FALSE(MoveFileExWide(b, c, MOVEFILE_DELAY_UNTIL_REBOOT));

    // Folders rename too.
    ASSERT_TRUE(QDir().mkdir(work("d1")));
    EXPECT_TRUE(RenameFileWide(work("d1"), work("d2")));
    EXPECT_TRUE(DirectoryExistsW(work("d2")));
    EXPECT_TRUE(DeleteFileWide(b));
    // Deleting works on files; a folder is refused, even an empty one.
    EXPECT_FALSE(DeleteFileWide(work("d2")));
}

TEST(FileOperations, MoveAcrossFileSystems)
{
    struct stat here{}, shm{};
    // Different device numbers prove that the move really crosses file systems. On one device a
    // rename would do and the copying would go untested.
    if (::stat(work().toUtf8().constData(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
        here.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    // The process number keeps test runs at the same time out of each other's way, since this
    // folder is shared and is not the test's own.
    const QString other = QStringLiteral("/dev/shm/tessivo-move-%1").arg(::getpid());
    const QString src = work("m.txt");
    ASSERT_TRUE(writeFileBytes(src, "move me"));
    setMtime(src, 1200000000);
    EXPECT_FALSE(MoveFileExWide(src, other, 0)); // copying not allowed
    EXPECT_TRUE(MoveFileExWide(src, other, MOVEFILE_COPY_ALLOWED));
    EXPECT_FALSE(FileExistsW(src));
    EXPECT_EQ(readFileBytes(other), QByteArray("move me"));
    // The copy takes over the old modification time, so a move across file systems leaves the same
    // date as a rename.
    EXPECT_EQ(mtimeOf(other), 1200000000);
    ASSERT_TRUE(writeFileBytes(src, "second"));
    EXPECT_FALSE(RenameFileWide(src, other)); // target exists
    EXPECT_TRUE(MoveFileReplaceW(src, other));
    EXPECT_EQ(readFileBytes(other), QByteArray("second"));
    ::unlink(other.toUtf8().constData());
}

// Identifies a file independently of its name: the number stays through a rename, while a copy
// gets another. lstat looks at a link itself, and a missing name gives 0.
static ino_t inodeOf(const QString& name)
{
    struct stat st{};
    return ::lstat(name.toUtf8().constData(), &st) == 0 ? st.st_ino : 0;
}

// The renamer's move: a taken name fails with the file and the other bytes
// untouched; the file itself under another spelling moves; a second link of
// the same file is a taken name; another file system gets a complete copy
// and the source goes only afterwards.
TEST(FileOperations, RenameNoReplaceKeepsEveryFile)
{
    const QString a = work("nr-a.pdf"), b = work("nr-b.pdf");
    ASSERT_TRUE(writeFileBytes(a, "A"));
    ASSERT_TRUE(writeFileBytes(b, "B"));
    const ino_t ia = inodeOf(a);
    int err = 0;
    EXPECT_FALSE(RenameNoReplace(a, b, err));
    EXPECT_EQ(err, EEXIST);
    EXPECT_EQ(readFileBytes(a), "A");
    EXPECT_EQ(readFileBytes(b), "B");

    EXPECT_TRUE(RenameNoReplace(a, work("NR-A.pdf"), err)) << err;
    // The same inode shows that the file was moved and not copied.
    EXPECT_EQ(inodeOf(work("NR-A.pdf")), ia);
    EXPECT_FALSE(FileExistsW(a));

    // POSIX lets rename() do nothing and report success when both names are links to one file. The
    // source would then still be there after a "successful" move, so this case has to end in
    // EEXIST.
    ASSERT_EQ(::link(work("NR-A.pdf").toUtf8().constData(), work("nr-link.pdf").toUtf8().constData()), 0);
    EXPECT_FALSE(RenameNoReplace(work("NR-A.pdf"), work("nr-link.pdf"), err));
    EXPECT_EQ(err, EEXIST);
    EXPECT_EQ(inodeOf(work("NR-A.pdf")), ia) << "the file went back to its name";
    EXPECT_EQ(inodeOf(work("nr-link.pdf")), ia);
    EXPECT_EQ(QDir(work()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden), QStringList()) << "no temporary left";

    EXPECT_FALSE(RenameNoReplace(work("nr-none.pdf"), work("nr-x.pdf"), err));
    EXPECT_EQ(err, ENOENT);

    // The checks above need one file system and have run by now; the skip drops just the part that
    // copies.
    struct stat here{}, shm{};
    if (::stat(work().toUtf8().constData(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
        here.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    const QString other = QStringLiteral("/dev/shm/tessivo-nr-%1.pdf").arg(::getpid());
    const QByteArray bytes(200000, 'x');
    ASSERT_TRUE(writeFileBytes(b, bytes));
    EXPECT_TRUE(RenameNoReplace(b, other, err)) << err;
    EXPECT_EQ(readFileBytes(other), bytes);
    EXPECT_FALSE(FileExistsW(b));
    // The copy is made under a work name beginning with a dot, so the listing needs the Hidden
    // filter to see a leftover.
    EXPECT_EQ(QDir("/dev/shm").entryList({".~copy*"}, QDir::Files | QDir::Hidden), QStringList());
    ASSERT_TRUE(writeFileBytes(b, "new"));
    // The target still holds the first copy. Both sides are read afterwards: the target keeps its
    // old bytes and the source its new ones.
    EXPECT_FALSE(RenameNoReplace(b, other, err)) << "the copy never replaces";
    EXPECT_EQ(err, EEXIST);
    EXPECT_EQ(readFileBytes(other), bytes);
    EXPECT_EQ(readFileBytes(b), "new");
    ::unlink(other.toUtf8().constData());
}

TEST(FileNames, FitLeafNameCutsAtCharactersKeepingTheExtension)
{
    // The limit of 255 counts UTF-8 bytes, and ".pdf" leaves 251 of them. 251 / 3 gives 83 whole
    // characters and 251 / 4 gives 62; the odd 2 or 3 bytes stay unused, as a character is not
    // split.
    const QString cjk = QString::fromUtf8("\xe6\x96\x87"); // 3 bytes
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80"); // 4 bytes, a surrogate pair
    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {"/d/short.pdf", "/d/short.pdf"},
        {"/d/" + QString(300, 'a') + ".pdf", "/d/" + QString(251, 'a') + ".pdf"},
        {"/d/" + cjk.repeated(100) + ".pdf", "/d/" + cjk.repeated(83) + ".pdf"},
        {"/d/" + emoji.repeated(70) + ".pdf", "/d/" + emoji.repeated(62) + ".pdf"},
        {"/d/" + QString(300, 'a'), "/d/" + QString(255, 'a')},
        // An "extension" longer than a quarter of the room is text.
        {"/d/x." + QString(300, 'b'), "/d/x." + QString(253, 'b')},
    };
    for (const auto& c : cases) {
        const QString fit = FitLeafName(c.name);
        EXPECT_EQ(fit, c.expected) << c.name.size();
        // mid(3) drops "/d/", because the limit is for the name and not for the path.
        EXPECT_LE(fit.mid(3).toUtf8().size(), MaxLeafNameBytes);
    }
}

TEST(FileOperations, CopyFileTimesAndTimes)
{
    const QString a = work("t1"), b = work("t2");
    ASSERT_TRUE(writeFileBytes(a, "1"));
    ASSERT_TRUE(writeFileBytes(b, "2"));
    setMtime(a, 1500000000);
    // The times go from the first file to the second.
    CopyFileTimesW(a, b);
    EXPECT_EQ(mtimeOf(b), 1500000000);
    QDateTime created, accessed, written;
    ASSERT_TRUE(GetFileTimesW(b, created, accessed, written));
    EXPECT_EQ(written.toSecsSinceEpoch(), 1500000000);
    // Just validity is checked, because the creation time is not one the test sets.
    EXPECT_TRUE(created.isValid());
    EXPECT_FALSE(GetFileTimesW(work("missing"), created, accessed, written));
}

TEST(FileOperations, LongNamesAndEveryCharacter)
{
    // Every character a Linux name may hold: all of ASCII but NUL and '/',
    // and characters beyond ASCII up to the supplementary planes.
    QString special;
    // 126 characters of one byte each, and 14 more bytes from the line below, make 140. That
    // leaves room for ".copy2" within the 255 bytes of a name.
    for (char16_t c = 1; c < 128; ++c)
        if (c != '/')
            special += QChar(c);
    special += QStringLiteral("éß中€") + QString::fromUcs4(U"\U0001F600");
    const QString f = work(special);
    ASSERT_TRUE(writeFileBytes(f, "x"));
    EXPECT_TRUE(FileExistsW(f));
    const QString g = work(special + ".copy");
    EXPECT_TRUE(CopyFileWide(f, g, true));
    EXPECT_TRUE(RenameFileWide(g, g + "2"));
    EXPECT_TRUE(FileExistsW(g + "2"));
    // The name contains a backslash and a colon; here neither counts as a separator.
    EXPECT_EQ(ExtractFileNameW(f), special);

    // A name of 255 bytes (the longest component) in a path far beyond 260 characters.
    QString deep = work();
    // Six nested folders, "aaa..." to "fff...", each adding 60 letters and a slash: 366 characters
    // on top of the test folder.
    for (int i = 0; i < 6; ++i)
        deep += QString(60, QChar(u'a' + i)) + QLatin1Char('/');
    ASSERT_GT(deep.size(), 300);
    EXPECT_TRUE(ForceDirectoriesW(deep));
    // 251 + 4 = 255 bytes, exactly the limit. One 'n' more than that, as tried at the end of the
    // test, is refused by the system.
    const QString longFile = deep + QString(251, QLatin1Char('n')) + ".pdf";
    ASSERT_TRUE(writeFileBytes(longFile, "long"));
    EXPECT_TRUE(FileExistsW(longFile));
    EXPECT_TRUE(CopyFileWide(longFile, deep + "copy.pdf", true));
    EXPECT_TRUE(MoveFileReplaceW(deep + "copy.pdf", longFile));
    EXPECT_EQ(readFileBytes(longFile), QByteArray("long"));
    EXPECT_FALSE(writeFileBytes(deep + QString(256, QLatin1Char('n')), "x"));
}

TEST(FileOperations, ForceDirectories)
{
    const QString base = work("a/b/c");
    // Creates all three levels in one call and accepts the trailing slash. Folders that exist
    // already count as success, down to the root.
    EXPECT_TRUE(ForceDirectoriesW(base + "/"));
    EXPECT_TRUE(DirectoryExistsW(work("a")));
    EXPECT_TRUE(DirectoryExistsW(base));
    EXPECT_TRUE(ForceDirectoriesW(base)); // existing
    EXPECT_TRUE(ForceDirectoriesW("/"));
    ASSERT_TRUE(writeFileBytes(work("file"), "x"));
    // A regular file stands in the middle of the path, so nothing can be created beneath it.
    EXPECT_FALSE(ForceDirectoriesW(work("file/sub")));
    EXPECT_TRUE(CreateDirW(work("one")));
    // Unlike ForceDirectoriesW, this reports a folder that exists already as a failure.
    EXPECT_FALSE(CreateDirW(work("one")));
}

TEST(FileOperations, ResetSecurityGivesFolderDefaults)
{
    const QString f = work("out.pdf");
    ASSERT_TRUE(writeFileBytes(f, "x"));
    ::chmod(f.toUtf8().constData(), 0600);
    // umask() returns the old mask only by setting a new one, so the real mask is put back on the
    // next line.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_TRUE(ResetFileSecurityInheritance(f));
    struct stat st{};
    ::stat(f.toUtf8().constData(), &st);
    // What a newly created file would get: with a mask of 022 the mode goes from 0600 to 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST(FileOperations, DosDateAndLargeSize)
{
    const QString f = work("big.bin");
    {
        const int fd = ::open(f.toUtf8().constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // 5 GiB is 5368709120 bytes, more than 32 bits hold, and the LL keeps the shift from
        // overflowing an int. The file is extended without writing data.
        ASSERT_EQ(::ftruncate(fd, 5LL << 30), 0); // sparse, 5 GiB
        ::close(fd);
    }
    // Comes after the truncate, which itself updates the modification time.
    setMtime(f, 1704067200); // 2024-01-01 00:00:00 UTC
    uint32_t dos = 0;
    int64_t size = 0;
    ASSERT_TRUE(GetFileDosDateAndSize(f, true, dos, size));
    EXPECT_EQ(size, 5LL << 30);
    // Midnight leaves the 16 time bits at zero, so just year 44, month 1 and day 1 remain.
    EXPECT_EQ(dos, (44u << 25 | 1u << 21 | 1u << 16));
    EXPECT_FALSE(GetFileDosDateAndSize(work(), true, dos, size));

    TSearchRecW rec;
    ASSERT_EQ(WideFindFirst(work("big.*"), 0, rec), 0);
    // The search record has to carry the full 64-bit size as well.
    EXPECT_EQ(rec.Size, 5LL << 30);
    WideFindClose(rec);
}

TEST(FileStreams, SharingModes)
{
    const QString f = work("shared.pdf");
    ASSERT_TRUE(writeFileBytes(f, "content"));
    int h1 = -1, h2 = -1, err = 0;
    ASSERT_TRUE(TryOpenFileHandleW(f, fmOpenRead | fmShareExclusive, h1, err));
    EXPECT_TRUE(IsFileInUse(f));
    // The refusal works between two opens of one process too. The handle stays -1, so there is
    // nothing to close.
    EXPECT_FALSE(TryOpenFileHandleW(f, fmOpenRead | fmShareDenyNone, h2, err));
    EXPECT_EQ(h2, -1);
    EXPECT_EQ(err, EWOULDBLOCK);
    ::close(h1);
    // Closing the handle releases the lock.
    EXPECT_FALSE(IsFileInUse(f));

    // Readers that share reading meet; a writer wanting it alone does not.
    ASSERT_TRUE(TryOpenFileHandleW(f, fmOpenRead | fmShareDenyWrite, h1, err));
    ASSERT_TRUE(TryOpenFileHandleW(f, fmOpenRead | fmShareDenyNone, h2, err));
    int h3 = -1;
    // Creating normally empties the file. The lock has to be won before that happens, or the two
    // readers would lose the content they have open.
    EXPECT_FALSE(TryOpenFileHandleW(f, fmCreate, h3, err));
    EXPECT_EQ(readFileBytes(f), QByteArray("content")); // the failed create truncated nothing
    // Deny-none lets another rename and delete the open file.
    EXPECT_TRUE(RenameFileWide(f, f + ".moved"));
    EXPECT_TRUE(DeleteFileWide(f + ".moved"));
    ::close(h1);
    ::close(h2);

    EXPECT_FALSE(TryOpenFileHandleW(work("missing"), fmOpenRead, h1, err));
    EXPECT_EQ(err, ENOENT);
    EXPECT_FALSE(TryOpenFileHandleW(work(), fmOpenRead, h1, err));
    EXPECT_FALSE(IsFileInUse(work("missing")));
}

TEST(FileStreams, CreateWriteReadAndErrors)
{
    const QString f = work("stream.bin");
    {
        // The inner block destroys the stream, which writes out its buffer and closes the file
        // before it is opened for reading.
        std::unique_ptr<QFile> s = CreateFileStreamW(f, fmCreate);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->write("hello world"), 11);
    }
    std::unique_ptr<QFile> r;
    ASSERT_TRUE(SafeCreateFileStreamW(f, fmOpenRead | fmShareDenyWrite, r));
    EXPECT_EQ(r->readAll(), QByteArray("hello world"));
    // The reader denies writing, so it has to be closed before the next create can succeed.
    r.reset();
    {
        std::unique_ptr<QFile> s = CreateFileStreamW(f, fmCreate); // truncates
        s->write("x");
    }
    EXPECT_EQ(readFileBytes(f), QByteArray("x"));
    // Two forms of one failure: CreateFileStreamW throws, while SafeCreateFileStreamW returns
    // false and leaves the stream pointer null.
    EXPECT_THROW(CreateFileStreamW(work("no/such/file"), fmOpenRead), EFileStreamError);
    EXPECT_FALSE(SafeCreateFileStreamW(work("missing"), fmOpenRead, r));
    EXPECT_EQ(r, nullptr);
}

TEST(FileStreams, OnlyRegularFilesOpenAndNothingWaits)
{
    const QString fifo = work("pipe.pdf"), socketName = work("sock.pdf");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The descriptor stays open until the loop is done and is closed after it.
    const int sock = tessivo::test::bindUnixSocket(socketName);
    ASSERT_GE(sock, 0);
    const QString linkToFifo = work("link-to-pipe.pdf");
    ASSERT_TRUE(QFile::link(fifo, linkToFifo));

    const struct {
        QString name;
        uint32_t mode;
        QIODevice::OpenMode plain; // OpenRegularFile's mode
        int error;
    } cases[] = {
        {fifo, fmOpenRead | fmShareDenyWrite, QIODevice::ReadOnly, EINVAL},
        {fifo, fmOpenWrite, QIODevice::WriteOnly, EINVAL},
        {fifo, fmCreate, QIODevice::ReadWrite, EINVAL},
        {linkToFifo, fmOpenRead, QIODevice::ReadOnly, EINVAL},
        {socketName, fmOpenRead, QIODevice::ReadOnly, EINVAL},
        {QStringLiteral("/dev/null"), fmOpenRead, QIODevice::ReadOnly, EINVAL},
        {QStringLiteral("/dev/zero"), fmOpenReadWrite, QIODevice::ReadWrite, EINVAL},
        {work(), fmOpenRead, QIODevice::ReadOnly, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + " mode " + std::to_string(c.mode));
        // Off this thread: an open that waits for a FIFO's writer is released
        // by one after a bound that only guards against a hang.
        // The stream's open and, in the same mode, the lock-free one of readers.
        auto opening = std::async(std::launch::async, [&] {
            int handle = -1, error = 0;
            // Both opens run in one task and report their error separately, as each must refuse
            // with the same code: EINVAL for what is no regular file, EISDIR for a folder.
            const bool opened = TryOpenFileHandleW(c.name, c.mode, handle, error);
            if (handle >= 0)
                ::close(handle);
            int plainError = 0;
            const bool plainOpened = OpenRegularFile(c.name, c.plain, plainError) != nullptr;
            return std::make_tuple(opened, error, plainOpened, plainError);
        });
        // Reached in the bad case only. ADD_FAILURE notes the error and goes on, so the waiting
        // open can still be released; leaving here at once would hang, since the future of
        // std::async waits for its task when destroyed.
        if (opening.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the open waited";
            // On Linux a FIFO opened for reading and writing does not wait for a partner and
            // serves as either end for the blocked open. It stays open until the task has
            // finished.
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
            opening.wait();
            ::close(writer);
        }
        const auto [opened, error, plainOpened, plainError] = opening.get();
        EXPECT_FALSE(opened);
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(plainOpened);
        EXPECT_EQ(plainError, c.error);
    }
    ::close(sock);
    // EINVAL gets its own wording, as the system's text for it would not tell the user what is
    // wrong with the file. Other codes keep the system's text.
    EXPECT_EQ(FileOpenErrorText(EINVAL), QStringLiteral("not a regular file"));
    EXPECT_EQ(FileOpenErrorText(ENOENT), SystemErrorText(ENOENT));

    // A regular file opens for reading also while a stream holds it with an
    // exclusive lock, as documents are read beside their writers.
    const QString file = work("regular.pdf");
    ASSERT_TRUE(writeFileBytes(file, "%PDF-1.4 body"));
    int held = -1, heldError = 0;
    ASSERT_TRUE(TryOpenFileHandleW(file, fmOpenReadWrite | fmShareExclusive, held, heldError));
    int readError = 0;
    // OpenRegularFile heeds no lock, so it succeeds where a second TryOpenFileHandleW would be
    // refused.
    const auto reader = OpenRegularFile(file, QIODevice::ReadOnly, readError);
    ASSERT_NE(reader, nullptr) << readError;
    EXPECT_EQ(reader->readAll(), QByteArray("%PDF-1.4 body"));
    // Readers name the file in their warnings.
    EXPECT_EQ(reader->fileName(), file);
    ::close(held);
    EXPECT_EQ(OpenRegularFile(work("missing.pdf"), QIODevice::ReadOnly, readError), nullptr);
    EXPECT_EQ(readError, ENOENT);
}

TEST(FileSearch, PatternsAttributesAndEnd)
{
    for (const char* n : {"a.pdf", "B.PDF", "c.txt", ".hidden.pdf"})
        ASSERT_TRUE(writeFileBytes(work(n), "x"));
    ASSERT_TRUE(QDir().mkdir(work("sub.pdf")));

    // Runs a whole search and returns the sorted names. A search ends with one of three codes,
    // depending on whether it ran out of matches, found none or had no folder to look in.
    auto collect = [](const QString& pattern, uint32_t attr) {
        QStringList names;
        TSearchRecW rec;
        int r = WideFindFirst(pattern, attr, rec);
        while (r == 0) {
            names << rec.Name;
            r = WideFindNext(rec);
        }
        EXPECT_TRUE(r == ERROR_NO_MORE_FILES || r == ERROR_FILE_NOT_FOUND || r == ERROR_PATH_NOT_FOUND);
        WideFindClose(rec);
        // The order within a folder is not fixed. The sort goes by character code: the dot first,
        // then capitals, then small letters.
        names.sort();
        return names;
    };
    // Case does not matter, so B.PDF matches. With 0 the hidden file and the folder are left out;
    // the attribute bits below add them to the ordinary files and do not restrict the search to
    // them.
    EXPECT_EQ(collect(work("*.pdf"), 0), QStringList({"B.PDF", "a.pdf"}));
    EXPECT_EQ(collect(work("*.pdf"), faHidden), QStringList({".hidden.pdf", "B.PDF", "a.pdf"}));
    EXPECT_EQ(collect(work("*.pdf"), faDirectory), QStringList({"B.PDF", "a.pdf", "sub.pdf"}));
    EXPECT_EQ(collect(work("*.*"), 0), QStringList({"B.PDF", "a.pdf", "c.txt"}));
    EXPECT_EQ(collect(work("?.txt"), 0), QStringList({"c.txt"}));

    TSearchRecW rec;
    // A pattern without wildcards finds the one entry, and the next step reports the end.
    ASSERT_EQ(WideFindFirst(work("sub.pdf"), faDirectory, rec), 0);
    EXPECT_TRUE(rec.Attr & faDirectory);
    EXPECT_EQ(WideFindNext(rec), ERROR_NO_MORE_FILES);
    WideFindClose(rec);
    // An empty result and a missing folder are told apart by their codes.
    EXPECT_EQ(WideFindFirst(work("*.doc"), 0, rec), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(WideFindFirst(work("nowhere/*.pdf"), 0, rec), ERROR_PATH_NOT_FOUND);
}

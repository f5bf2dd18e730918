// Temporary files and free output names.

#include "core/files/FileUtils.h"
#include "core/files/TempFiles.h"
#include "support/TestSupport.h"
#include "UtilTestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tessivo;
using tessivo::test::work;
using tessivo::test::writeFileBytes;

namespace {

// Checks the temporary folder, the unique temporary names, the free output names and the delete
// list against a real file system under work(). Mostly a test calls one function and then looks at
// the disk for modes, links and leftovers, because the return value alone would not show them.
// modeOf reads an entry with lstat, so a link is measured itself and not its target. Root ignores
// permission bits, so the tests that rely on a refusal ask getuid() first and take another way or
// leave the step out.
mode_t modeOf(const QString& name)
{
    // The result of lstat is not checked; with the zeroed struct a missing entry reads as mode 0,
    // which equals none of the modes expected below.
    struct stat st{};
    ::lstat(name.toUtf8().constData(), &st);
    // The mask drops the file type but keeps setuid, setgid and sticky, so a match with 0700 also
    // shows that those three are off.
    return st.st_mode & 07777;
}

} // namespace

TEST(TempFolder, PrivateFolderOfTheUser)
{
    // Must come before GetTempFolder, which is expected to build its path below this folder. The
    // variable belongs to the whole process and is not put back here.
    qputenv("TMPDIR", work().toUtf8());
    const QString folder = GetTempFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(folder.endsWith('/'));
    EXPECT_TRUE(folder.startsWith(work()));
    EXPECT_EQ(modeOf(folder), 0700u);
    // A folder left open to others is closed again.
    ::chmod(folder.toUtf8().constData(), 0777);
    // The call has to return the same path and also repair it: 0777 set just above must read 0700
    // afterwards.
    EXPECT_EQ(GetTempFolder(), folder);
    EXPECT_EQ(modeOf(folder), 0700u);

    // A link or somebody else's folder in its place is refused.
    const QString name = ExcludeTrailingBackslashW(folder);
    // The entry is named without its trailing slash, since symlink and unlink have to act on the
    // entry itself. rmdir succeeds only on an empty folder, so nothing may have been left in it.
    ASSERT_EQ(::rmdir(name.toUtf8().constData()), 0);
    ASSERT_TRUE(QDir().mkdir(work("elsewhere")));
    ASSERT_EQ(::symlink(work("elsewhere").toUtf8().constData(), name.toUtf8().constData()), 0);
    // The link leads to a real folder of the same user, so being a link is the only ground for the
    // empty result.
    EXPECT_EQ(GetTempFolder(), QString());
    ::unlink(name.toUtf8().constData());
    ASSERT_TRUE(QDir().mkdir(name));
    // Only root can give a folder to another user, so the foreign owner is tried in that case
    // alone.
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(name.toUtf8().constData(), 65534, 65534), 0);
        EXPECT_EQ(GetTempFolder(), QString());
    }
}

TEST(TempFiles, NamesAreCreatedAtOnceAndUnpredictable)
{
    const QRegularExpression shape("^Vesk[0-9A-F]{8}\\.pdf$");
    QSet<QString> names;
    for (int i = 0; i < 50; ++i) {
        const QString n = GetUniqueTempFileName(work(), ".pdf");
        EXPECT_TRUE(n.startsWith(work()));
        EXPECT_TRUE(shape.match(ExtractFileNameW(n)).hasMatch()) << n.toStdString();
        // The file exists as soon as the name is returned, so the name is already taken when the
        // caller gets it, and only the owner can read or write it.
        EXPECT_TRUE(FileExistsW(n));
        EXPECT_EQ(modeOf(n), 0600u);
        names.insert(n);
    }
    // The set swallows duplicates, so 50 entries mean that no name came twice.
    EXPECT_EQ(names.size(), 50);
    // Only the folder part of the first argument counts: "target.pdf" does not show up in the
    // result, and the prefix goes in front of the usual name.
    const QString withPrefix = GetUniqueTempFileName(work("target.pdf"), ".tmp", "prv_");
    EXPECT_TRUE(QRegularExpression("^prv_Vesk[0-9A-F]{8}\\.tmp$").match(ExtractFileNameW(withPrefix)).hasMatch());
    EXPECT_EQ(ExtractFilePathW(withPrefix), work()); // beside the target, so a rename replaces it
    // A path without a folder part gives an empty string, while a folder that does not exist
    // throws.
    EXPECT_EQ(GetUniqueTempFileName("nofolder.pdf", ".pdf"), QString());
    EXPECT_THROW(GetUniqueTempFileName(work("no/such/folder/x"), ".pdf"), ETempFileNameError);
    try {
        GetUniqueTempFileName(work("missing/x"), ".pdf");
    } catch (const ETempFileNameError& e) {
        EXPECT_STREQ(e.what(), "Failed to find an available temporary file name");
    }
}

TEST(TempFiles, DirectoryWritable)
{
    ASSERT_TRUE(QDir().mkdir(work("out")));
    // The file part is not examined, so a placeholder such as <name> is accepted; the answer
    // concerns the folder only.
    EXPECT_TRUE(IsDirectoryWritableW(work("out/<name>.pdf")));
    EXPECT_TRUE(IsDirectoryWritable(work("out/file.pdf")));
    EXPECT_FALSE(IsDirectoryWritableW(work("nowhere/<name>.pdf")));
    EXPECT_FALSE(IsDirectoryWritable(""));
    EXPECT_FALSE(IsDirectoryWritableW("name.pdf"));
    EXPECT_TRUE(QDir(work("out")).entryList(QDir::Files | QDir::Hidden).isEmpty()); // probes are gone
    if (::getuid() != 0) {
        ::chmod(work("out").toUtf8().constData(), 0500);
        // With 0500 the folder can be listed and entered but takes no new file. The mode is
        // widened again afterwards so that its contents can be removed.
        EXPECT_FALSE(IsDirectoryWritableW(work("out/x.pdf")));
        ::chmod(work("out").toUtf8().constData(), 0700);
    }
}

TEST(FreeNames, NeverReturnAnExistingName)
{
    ASSERT_TRUE(writeFileBytes(work("doc.pdf"), "x"));
    EXPECT_EQ(MakeUniqueFileName(work("free.pdf")), work("free.pdf"));
    // The counter goes in front of the extension and starts at 1.
    EXPECT_EQ(MakeUniqueFileName(work("doc.pdf")), work("doc[1].pdf"));
    EXPECT_EQ(GetUniquePDFFileName(work("doc.pdf"), ".signed"), work("doc.signed.pdf"));
    // The name already ends in the suffix and is still free, so it comes back as it is and not as
    // doc.signed.signed.pdf. Once the file exists, the counter follows the suffix, and ".SIGNED"
    // shows that the suffix is compared without regard to case.
    EXPECT_EQ(GetUniquePDFFileName(work("doc.signed.pdf"), ".signed"), work("doc.signed.pdf"));
    EXPECT_EQ(GetUniquePDFFileName(work("doc.pdf"), ""), work("doc[1].pdf"));
    ASSERT_TRUE(writeFileBytes(work("doc.signed.pdf"), "x"));
    EXPECT_EQ(GetUniquePDFFileName(work("doc.signed.pdf"), ".SIGNED"), work("doc.signed[1].pdf"));

    // A folder already holding name[1] .. name[100]: the search goes on, and
    // neither a folder nor a dangling link of a candidate's name is taken.
    for (int i = 1; i <= 100; ++i)
        ASSERT_TRUE(writeFileBytes(work(QStringLiteral("doc[%1].pdf").arg(i)), "x"));
    ASSERT_TRUE(QDir().mkdir(work("doc[101].pdf")));
    // The link's target does not exist, so a check that follows links would call this name free,
    // and writing to it would create a file elsewhere.
    ASSERT_EQ(::symlink("gone", work("doc[102].pdf").toUtf8().constData()), 0);
    EXPECT_EQ(MakeUniqueFileName(work("doc.pdf")), work("doc[103].pdf"));
    EXPECT_EQ(GetUniquePDFFileName(work("doc.pdf"), ""), work("doc[103].pdf"));
    // An old file date does not make a name free.
    struct timespec old[2] = {{0, 0}, {0, 0}};
    ::utimensat(AT_FDCWD, work("doc[50].pdf").toUtf8().constData(), old, 0);
    // doc[50].pdf now carries the date 1970, yet the search must still pass it and end at 103.
    EXPECT_EQ(MakeUniqueFileName(work("doc.pdf")), work("doc[103].pdf"));
    ASSERT_TRUE(writeFileBytes(work("noext"), "x"));
    EXPECT_EQ(MakeUniqueFileName(work("noext")), work("noext[1]"));
}

TEST(TemporaryFilesList, DeletesFilesAndFolders)
{
    ASSERT_TRUE(QDir().mkdir(work("job")));
    const QString inFolder = work("job/page.png");
    const QString readOnly = work("ro.tmp");
    const QString kept = work("result.pdf");
    for (const QString& f : {inFolder, readOnly, kept})
        ASSERT_TRUE(writeFileBytes(f, "x"));
    ::chmod(readOnly.toUtf8().constData(), 0444);
    {
        TTemporaryFilesList list;
        // The second argument makes the folder go together with the file; job must be gone at the
        // end.
        list.Add(inFolder, true);
        list.Add(readOnly);
        list.Add(kept);
        list.Add(work("already-gone"));
        // Removing an entry only forgets it; the file stays on disk, as the last check shows.
        list.RemoveEntry(list.IndexOf(kept));
        EXPECT_EQ(list.Count(), 3);
        // With kept taken out, the order is inFolder 0, readOnly 1, already-gone 2. The two left
        // over are deleted when the list goes out of scope.
        EXPECT_TRUE(list.DeleteEntry(2)); // a missing file counts as deleted
        EXPECT_EQ(list.Count(), 2);
    }
    EXPECT_FALSE(FileExistsW(inFolder));
    EXPECT_FALSE(DirectoryExistsW(work("job")));
    // Deleting needs write permission on the folder, not on the file, so mode 0444 is no obstacle.
    EXPECT_FALSE(FileExistsW(readOnly));
    EXPECT_TRUE(FileExistsW(kept));
}

TEST(TemporaryFilesList, UndeletableLinesStay)
{
    // A file nobody may delete: in a folder without write permission, or, for
    // root, marked immutable.
    ASSERT_TRUE(QDir().mkdir(work("locked")));
    const QString f = work("locked/f.tmp");
    ASSERT_TRUE(writeFileBytes(f, "x"));
    const QByteArray name = f.toUtf8();
    auto setImmutable = [&](bool on) {
        // Reading access is enough for the flag calls, and an immutable file could not be opened
        // for writing when the flag has to come off again.
        const int fd = ::open(name.constData(), O_RDONLY);
        int flags = 0;
        bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            // The other flags are read first and written back unchanged; only this one bit is
            // switched.
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0)
            ::close(fd);
        return ok;
    };
    if (::getuid() == 0) {
        if (!setImmutable(true))
            GTEST_SKIP() << "the file system keeps no immutable flag";
    } else {
        ::chmod(work("locked").toUtf8().constData(), 0500);
    }
    TTemporaryFilesList list;
    list.Add(f);
    list.Clear();
    // Clear keeps the line of a file it could not delete, so that the second Clear below can try
    // again once the lock is lifted.
    EXPECT_EQ(list.Count(), 1);
    EXPECT_FALSE(list.DeleteEntry(0));
    EXPECT_TRUE(FileExistsW(f));
    if (::getuid() == 0)
        setImmutable(false);
    else
        ::chmod(work("locked").toUtf8().constData(), 0700);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(FileExistsW(f));
}

// The safe-output helper: an output appears whole or not at all, keeps what the
// replaced file had, and leaves nothing behind; what a killed writer left is
// removed by the next output into its folder.

#include "core/files/SafeOutput.h"

#include "SafeOutputFaults.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tessivo;
using tessivo::test::readFileBytes;
using tessivo::test::TFailedLanding;
using tessivo::test::testTempDir;
using tessivo::test::writeFileBytes;

namespace {

struct stat statOf(const QString& name)
{
    struct stat st {};
    EXPECT_EQ(::stat(name.toUtf8().constData(), &st), 0) << name.toStdString();
    return st;
}

// Every name in a folder, hidden ones included.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QString freshFolder(const QString& name)
{
    const QString dir = testTempDir() + QLatin1Char('/') + name;
    QDir().mkpath(dir);
    return dir + QLatin1Char('/');
}

void setMTime(const QString& name, time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.toUtf8().constData(), times, 0), 0);
}

} // namespace

// The mask is read once per process, so the outputs are written by a child
// that sets its own mask first: a single output and outputs of a batch.
TEST(SafeOutput, NewFileGetsTheFolderPermissionsAndNothingElseIsLeft)
{
    const QString dir = freshFolder(QStringLiteral("new"));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::umask(027);
        int error = -1;
        if (!WriteFileSafely(dir + QStringLiteral("out.pdf"), "%PDF-1.4\n", {}, &error) || error != 0)
            ::_exit(1);
        TSafeOutputBatch batch;
        TSafeOutputOptions options;
        options.batch = &batch;
        for (const char* name : {"b1.pdf", "b2.pdf"})
            if (!WriteFileSafely(dir + QLatin1String(name), name, options))
                ::_exit(2);
        ::_exit(batch.Land() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "1 single output, 2 batch output, 3 batch landing";
    EXPECT_EQ(readFileBytes(dir + QStringLiteral("out.pdf")), QByteArray("%PDF-1.4\n"));
    EXPECT_EQ(readFileBytes(dir + QStringLiteral("b2.pdf")), QByteArray("b2.pdf"));
    for (const char* name : {"out.pdf", "b1.pdf", "b2.pdf"})
        EXPECT_EQ(statOf(dir + QLatin1String(name)).st_mode & 07777, mode_t(0640)) << name;
    EXPECT_EQ(entries(dir), (QStringList{"b1.pdf", "b2.pdf", "out.pdf"}));
}

TEST(SafeOutput, TemporaryFileIsPrivateBesideTheTargetAndUnpredictable)
{
    const QString dir = freshFolder(QStringLiteral("tmp"));
    TSafeOutputFile a(dir + QStringLiteral("x.pdf")), b(dir + QStringLiteral("x.pdf"));
    ASSERT_TRUE(a.Open());
    ASSERT_TRUE(b.Open());
    EXPECT_NE(a.TemporaryName(), b.TemporaryName());
    EXPECT_TRUE(a.TemporaryName().startsWith(dir));
    EXPECT_EQ(statOf(a.TemporaryName()).st_mode & 07777, mode_t(0600));
    // The target name is untouched while the output is being written.
    ASSERT_TRUE(a.Write("partial"));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("x.pdf")));
}

TEST(SafeOutput, ReplacingKeepsModeAndReadersOfTheOldFileSeeItWhole)
{
    const QString dir = freshFolder(QStringLiteral("replace"));
    const QString target = dir + QStringLiteral("Report.pdf");
    ASSERT_TRUE(writeFileBytes(target, "old contents"));
    ASSERT_EQ(::chmod(target.toUtf8().constData(), 0604), 0);
    const ino_t oldInode = statOf(target).st_ino;
    QFile reader(target);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));

    TSafeOutputFile out(target);
    ASSERT_TRUE(out.Open());
    // Bytes through the device and through Write keep their order.
    ASSERT_TRUE(out.Write("new "));
    ASSERT_EQ(out.Device()->write("contents"), 8);
    ASSERT_TRUE(out.Write(QByteArray(" end")));
    ASSERT_TRUE(out.Commit()) << out.ErrorString().toStdString();

    EXPECT_EQ(readFileBytes(target), QByteArray("new contents end"));
    EXPECT_EQ(reader.readAll(), QByteArray("old contents"));
    const struct stat st = statOf(target);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0604));
    EXPECT_NE(st.st_ino, oldInode);
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("Report.pdf")});
}

TEST(SafeOutput, TimesAreKeptOnlyWhenAsked)
{
    const QString dir = freshFolder(QStringLiteral("times"));
    const QString kept = dir + QStringLiteral("kept.pdf"), fresh = dir + QStringLiteral("fresh.pdf");
    for (const QString& n : {kept, fresh}) {
        ASSERT_TRUE(writeFileBytes(n, "old"));
        setMTime(n, 1000000000);
    }
    TSafeOutputOptions keep;
    keep.keepTimes = true;
    ASSERT_TRUE(WriteFileSafely(kept, "new", keep));
    ASSERT_TRUE(WriteFileSafely(fresh, "new"));
    EXPECT_EQ(statOf(kept).st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(statOf(kept).st_mtim.tv_nsec, 500000000);
    EXPECT_GT(statOf(fresh).st_mtim.tv_sec, 1000000000);

    // Attributes read before the old file went away (a backup) are applied.
    TFileAttributes attrs;
    ASSERT_TRUE(ReadFileAttributes(kept, attrs));
    attrs.mode = 0640;
    ASSERT_EQ(::unlink(kept.toUtf8().constData()), 0);
    TSafeOutputOptions given;
    given.keepTimes = true;
    given.attributes = attrs;
    ASSERT_TRUE(WriteFileSafely(kept, "again", given));
    EXPECT_EQ(statOf(kept).st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(statOf(kept).st_mode & 07777, mode_t(0640));
}

TEST(SafeOutput, GroupIsKeptWhereThisUserMayGiveIt)
{
    gid_t groups[64];
    const int n = ::getgroups(64, groups);
    gid_t other = ::getegid();
    for (int i = 0; i < n; ++i)
        if (groups[i] != ::getegid())
            other = groups[i];
    if (other == ::getegid())
        GTEST_SKIP() << "this user belongs to no second group; test skipped";
    const QString target = freshFolder(QStringLiteral("group")) + QStringLiteral("g.pdf");
    ASSERT_TRUE(writeFileBytes(target, "old"));
    ASSERT_EQ(::chown(target.toUtf8().constData(), uid_t(-1), other), 0);
    ASSERT_TRUE(WriteFileSafely(target, "new"));
    EXPECT_EQ(statOf(target).st_gid, other);
}

TEST(SafeOutput, SymbolicLinkIsReplacedAtItsTarget)
{
    const QString real = freshFolder(QStringLiteral("real")), links = freshFolder(QStringLiteral("links"));
    ASSERT_TRUE(writeFileBytes(real + QStringLiteral("doc.pdf"), "old"));
    ASSERT_EQ(::symlink("../real/doc.pdf", (links + QStringLiteral("doc.pdf")).toUtf8().constData()), 0);
    // A chain of two links ends at the same file.
    ASSERT_EQ(::symlink("doc.pdf", (links + QStringLiteral("chain.pdf")).toUtf8().constData()), 0);

    TSafeOutputFile out(links + QStringLiteral("chain.pdf"));
    ASSERT_TRUE(out.Open());
    EXPECT_EQ(out.TargetName(), links + QStringLiteral("../real/doc.pdf"));
    EXPECT_TRUE(out.TemporaryName().startsWith(links + QStringLiteral("../real/")));
    ASSERT_TRUE(out.Write("new"));
    ASSERT_TRUE(out.Commit());

    struct stat st;
    ASSERT_EQ(::lstat((links + QStringLiteral("doc.pdf")).toUtf8().constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFileBytes(real + QStringLiteral("doc.pdf")), QByteArray("new"));
    EXPECT_EQ(entries(real), QStringList{QStringLiteral("doc.pdf")});

    // A dangling link is made to point at a new file.
    ASSERT_EQ(::symlink("../real/later.pdf", (links + QStringLiteral("later.pdf")).toUtf8().constData()), 0);
    ASSERT_TRUE(WriteFileSafely(links + QStringLiteral("later.pdf"), "later"));
    EXPECT_EQ(readFileBytes(real + QStringLiteral("later.pdf")), QByteArray("later"));

    // A loop of links is refused.
    ASSERT_EQ(::symlink("loop2", (links + QStringLiteral("loop1")).toUtf8().constData()), 0);
    ASSERT_EQ(::symlink("loop1", (links + QStringLiteral("loop2")).toUtf8().constData()), 0);
    int error = 0;
    EXPECT_FALSE(WriteFileSafely(links + QStringLiteral("loop1"), "x", {}, &error));
    EXPECT_EQ(error, ELOOP);
}

TEST(SafeOutput, MustNotExistRefusesANameThatAppearedMeanwhile)
{
    const QString dir = freshFolder(QStringLiteral("noreplace"));
    const QString target = dir + QStringLiteral("new.pdf");
    TSafeOutputOptions opts;
    opts.mustNotExist = true;
    TSafeOutputFile out(target, opts);
    ASSERT_TRUE(out.Open());
    ASSERT_TRUE(out.Write("mine"));
    ASSERT_TRUE(writeFileBytes(target, "theirs"));
    EXPECT_FALSE(out.Commit());
    EXPECT_EQ(out.Error(), EEXIST);
    EXPECT_EQ(readFileBytes(target), QByteArray("theirs"));
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("new.pdf")});

    ASSERT_TRUE(WriteFileSafely(dir + QStringLiteral("other.pdf"), "fine", opts));
    EXPECT_EQ(readFileBytes(dir + QStringLiteral("other.pdf")), QByteArray("fine"));
}

// An output that must be a new file never follows a symbolic link: a link
// is a name that exists, also one that leads nowhere, and the file it names
// is not made.
TEST(SafeOutput, MustNotExistRefusesSymbolicLinks)
{
    const QString real = freshFolder(QStringLiteral("linkreal")), links = freshFolder(QStringLiteral("linknames"));
    ASSERT_TRUE(writeFileBytes(real + QStringLiteral("there.pdf"), "there"));
    ASSERT_EQ(::symlink("../linkreal/missing.pdf", (links + QStringLiteral("dangling.pdf")).toUtf8().constData()), 0);
    ASSERT_EQ(::symlink("../linkreal/there.pdf", (links + QStringLiteral("live.pdf")).toUtf8().constData()), 0);
    TSafeOutputOptions opts;
    opts.mustNotExist = true;
    for (const QString& name : {QStringLiteral("dangling.pdf"), QStringLiteral("live.pdf")}) {
        SCOPED_TRACE(name.toStdString());
        int error = 0;
        EXPECT_FALSE(WriteFileSafely(links + name, "mine", opts, &error));
        EXPECT_EQ(error, EEXIST);
        // A complete file put in place: refused the same way, and kept.
        const QString written = links + QStringLiteral("written.tmp");
        ASSERT_TRUE(writeFileBytes(written, "mine"));
        error = 0;
        EXPECT_FALSE(CommitFileSafely(written, links + name, opts, &error));
        EXPECT_EQ(error, EEXIST);
        EXPECT_EQ(readFileBytes(written), QByteArray("mine"));
        ASSERT_TRUE(QFile::remove(written));
        struct stat st;
        ASSERT_EQ(::lstat((links + name).toUtf8().constData(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    EXPECT_EQ(entries(real), QStringList{QStringLiteral("there.pdf")});
    EXPECT_EQ(readFileBytes(real + QStringLiteral("there.pdf")), QByteArray("there"));
    EXPECT_EQ(entries(links), (QStringList{QStringLiteral("dangling.pdf"), QStringLiteral("live.pdf")}));
}

TEST(SafeOutput, TargetsThatCannotBeWritten)
{
    const QString dir = freshFolder(QStringLiteral("bad"));
    QDir().mkpath(dir + QStringLiteral("folder.pdf"));
    struct Case {
        QString target;
        int error;
    } cases[] = {
        {dir + QStringLiteral("folder.pdf"), EISDIR},
        {dir + QStringLiteral("missing/out.pdf"), ENOENT},
        {QStringLiteral("/dev/null"), EINVAL},
        {QString(), ENOENT},
    };
    for (const Case& c : cases) {
        int error = 0;
        EXPECT_FALSE(WriteFileSafely(c.target, "x", {}, &error)) << c.target.toStdString();
        EXPECT_EQ(error, c.error) << c.target.toStdString();
    }
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("folder.pdf")});
}

namespace {
TSafeOutputStep failingStep;
int failWith(TSafeOutputStep step, const QString&)
{
    return step == failingStep ? ENOSPC : 0;
}
} // namespace

TEST(SafeOutput, FailureAtEachStepLeavesTheTargetAsItWasAndNothingBehind)
{
    const QString dir = freshFolder(QStringLiteral("fault"));
    const QString target = dir + QStringLiteral("Report.pdf");
    ASSERT_TRUE(writeFileBytes(target, "original"));
    for (TSafeOutputStep step : {TSafeOutputStep::Create, TSafeOutputStep::Write, TSafeOutputStep::Sync,
                                 TSafeOutputStep::Rename}) {
        failingStep = step;
        SetSafeOutputFaultHook(failWith);
        int error = 0;
        EXPECT_FALSE(WriteFileSafely(target, "replacement", {}, &error)) << int(step);
        SetSafeOutputFaultHook(nullptr);
        EXPECT_EQ(error, ENOSPC) << int(step);
        EXPECT_EQ(readFileBytes(target), QByteArray("original")) << int(step);
        EXPECT_EQ(entries(dir), QStringList{QStringLiteral("Report.pdf")}) << int(step);
    }
    // An output dropped before its commit leaves nothing either.
    {
        TSafeOutputFile out(target);
        ASSERT_TRUE(out.Open());
        ASSERT_TRUE(out.Write("abandoned"));
    }
    EXPECT_EQ(readFileBytes(target), QByteArray("original"));
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("Report.pdf")});
}

TEST(SafeOutput, CommitFileMovesAWrittenFileInPlace)
{
    const QString dir = freshFolder(QStringLiteral("commit"));
    const QString target = dir + QStringLiteral("t.pdf"), written = dir + QStringLiteral("w.tmp");
    ASSERT_TRUE(writeFileBytes(target, "old"));
    ASSERT_EQ(::chmod(target.toUtf8().constData(), 0640), 0);
    ASSERT_TRUE(writeFileBytes(written, "new"));
    ASSERT_EQ(::chmod(written.toUtf8().constData(), 0600), 0);
    ASSERT_TRUE(CommitFileSafely(written, target));
    EXPECT_EQ(readFileBytes(target), QByteArray("new"));
    EXPECT_EQ(statOf(target).st_mode & 07777, mode_t(0640));
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("t.pdf")});

    // Refused: the written file stays for another try.
    ASSERT_TRUE(writeFileBytes(written, "newer"));
    TSafeOutputOptions opts;
    opts.mustNotExist = true;
    int error = 0;
    EXPECT_FALSE(CommitFileSafely(written, target, opts, &error));
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(readFileBytes(written), QByteArray("newer"));
    EXPECT_EQ(readFileBytes(target), QByteArray("new"));
}

TEST(SafeOutput, CommitFileAcrossFileSystemsCopiesThroughATemporaryFile)
{
    const QString dir = freshFolder(QStringLiteral("across"));
    const QString shm = QStringLiteral("/dev/shm/");
    struct stat a, b;
    if (::stat(dir.toUtf8().constData(), &a) != 0 || ::stat(shm.toUtf8().constData(), &b) != 0
        || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system (/dev/shm) beside the test folder; test skipped";
    const QString written = shm + QStringLiteral("tessivo-safeoutput-%1.tmp").arg(::getpid());
    ASSERT_TRUE(writeFileBytes(written, QByteArray(200000, 'x')));
    const QString target = dir + QStringLiteral("t.pdf");
    ASSERT_TRUE(CommitFileSafely(written, target));
    EXPECT_EQ(readFileBytes(target), QByteArray(200000, 'x'));
    EXPECT_FALSE(QFile::exists(written));
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("t.pdf")});
}

TEST(SafeOutput, SameFileIsDecidedByDeviceAndInode)
{
    const QString dir = freshFolder(QStringLiteral("same"));
    const QString a = dir + QStringLiteral("a.pdf");
    ASSERT_TRUE(writeFileBytes(a, "x"));
    ASSERT_TRUE(writeFileBytes(dir + QStringLiteral("b.pdf"), "x"));
    ASSERT_EQ(::link(a.toUtf8().constData(), (dir + QStringLiteral("hard.pdf")).toUtf8().constData()), 0);
    ASSERT_EQ(::symlink("a.pdf", (dir + QStringLiteral("soft.pdf")).toUtf8().constData()), 0);
    EXPECT_TRUE(IsSameFile(a, dir + QStringLiteral("./a.pdf")));
    EXPECT_TRUE(IsSameFile(a, dir + QStringLiteral("hard.pdf")));
    EXPECT_TRUE(IsSameFile(a, dir + QStringLiteral("soft.pdf")));
    EXPECT_FALSE(IsSameFile(a, dir + QStringLiteral("b.pdf")));
    EXPECT_FALSE(IsSameFile(a, dir + QStringLiteral("A.pdf")));
    EXPECT_FALSE(IsSameFile(a, dir + QStringLiteral("missing.pdf")));
}

// ---- Outputs of one run landed together --------------------------------------------

namespace {

// Writes and commits one output of the batch; false when it could not be begun.
bool commitTo(TSafeOutputBatch& batch, const QString& target, const QByteArray& data, bool mustNotExist = false)
{
    TSafeOutputOptions options;
    options.batch = &batch;
    options.mustNotExist = mustNotExist;
    TSafeOutputFile out(target, options);
    return out.Open() && out.Write(data.left(data.size() / 2)) &&
           out.Device()->write(data.mid(data.size() / 2)) == data.size() - data.size() / 2 && out.Commit();
}

} // namespace

// Nothing appears under a name before the batch lands; then every output is
// there whole, in the order committed (the last of two outputs to one name
// stands), with the mode of the file it replaced, and no temporary file is
// left. A few outputs are flushed one by one, many with their file system.
TEST(SafeOutputBatch, OutputsLandTogetherWholeAndInOrder)
{
    for (const int count : {3, 12}) {
        SCOPED_TRACE(count);
        const QString dir = freshFolder(QStringLiteral("batch-%1").arg(count));
        ASSERT_TRUE(writeFileBytes(dir + "f0.pdf", "old zero"));
        ASSERT_EQ(::chmod((dir + "f0.pdf").toUtf8().constData(), 0604), 0);
        TSafeOutputBatch batch;
        QStringList expected;
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(commitTo(batch, dir + QStringLiteral("f%1.pdf").arg(i), QByteArray(1000 + i, char('a' + i))));
            expected << dir + QStringLiteral("f%1.pdf").arg(i);
        }
        ASSERT_TRUE(commitTo(batch, dir + "f1.pdf", "second output of f1"));
        expected << dir + "f1.pdf";
        EXPECT_TRUE(batch.IsPending(dir + "f1.pdf"));
        EXPECT_FALSE(batch.IsPending(dir + "other.pdf"));
        EXPECT_EQ(readFileBytes(dir + "f0.pdf"), QByteArray("old zero"));
        EXPECT_FALSE(QFile::exists(dir + "f1.pdf"));
        EXPECT_EQ(entries(dir).size(), count + 2); // f0.pdf and every temporary file

        ASSERT_TRUE(batch.Land());
        EXPECT_EQ(batch.Landed(), expected);
        EXPECT_TRUE(batch.Failed().isEmpty());
        EXPECT_FALSE(batch.IsPending(dir + "f1.pdf"));
        EXPECT_EQ(readFileBytes(dir + "f0.pdf"), QByteArray(1000, 'a'));
        EXPECT_EQ(statOf(dir + "f0.pdf").st_mode & 07777, mode_t(0604));
        EXPECT_EQ(readFileBytes(dir + "f1.pdf"), QByteArray("second output of f1"));
        EXPECT_EQ(readFileBytes(dir + QStringLiteral("f%1.pdf").arg(count - 1)),
                  QByteArray(1000 + count - 1, char('a' + count - 1)));
        EXPECT_EQ(entries(dir).size(), count);
        EXPECT_TRUE(batch.Land()); // nothing left to land
    }
}

// A failed flush lands nothing: every name keeps what it had and every
// temporary file goes. A failed rename fails its own output only, and an
// output that must be new fails on a name that appeared meanwhile.
TEST(SafeOutputBatch, FailuresLeaveEachNameWithItsOldFileAndNothingBehind)
{
    struct Case {
        QString failOn;
        QStringList landed; // leaves
        int error;
    } cases[] = {
        {QString(), {}, EIO},
        {QStringLiteral("b.pdf"), {"a.pdf", "c.pdf"}, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failOn.toStdString());
        const QString dir = freshFolder(QStringLiteral("batchfail") + c.failOn);
        for (const char* name : {"a.pdf", "b.pdf", "c.pdf"})
            ASSERT_TRUE(writeFileBytes(dir + QLatin1String(name), QByteArray("old ") + name));
        TSafeOutputBatch batch;
        for (const char* name : {"a.pdf", "b.pdf", "c.pdf"})
            ASSERT_TRUE(commitTo(batch, dir + QLatin1String(name), QByteArray("new ") + name));
        {
            const TFailedLanding failure(c.failOn);
            EXPECT_FALSE(batch.Land());
        }
        EXPECT_EQ(batch.Error(), c.error);
        QStringList landed;
        for (const QString& name : batch.Landed())
            landed << QFileInfo(name).fileName();
        EXPECT_EQ(landed, c.landed);
        EXPECT_EQ(batch.Failed().size() + batch.Landed().size(), 3);
        for (const char* name : {"a.pdf", "b.pdf", "c.pdf"})
            EXPECT_EQ(readFileBytes(dir + QLatin1String(name)),
                      (c.landed.contains(QLatin1String(name)) ? QByteArray("new ") : QByteArray("old ")) + name);
        EXPECT_EQ(entries(dir), (QStringList{"a.pdf", "b.pdf", "c.pdf"}));
    }

    const QString dir = freshFolder(QStringLiteral("batchnew"));
    TSafeOutputBatch batch;
    ASSERT_TRUE(commitTo(batch, dir + "new.pdf", "mine", true));
    ASSERT_TRUE(commitTo(batch, dir + "fine.pdf", "fine", true));
    ASSERT_TRUE(writeFileBytes(dir + "new.pdf", "theirs"));
    EXPECT_FALSE(batch.Land());
    EXPECT_EQ(batch.Error(), EEXIST);
    EXPECT_EQ(batch.Failed(), QStringList{dir + "new.pdf"});
    EXPECT_EQ(readFileBytes(dir + "new.pdf"), QByteArray("theirs"));
    EXPECT_EQ(readFileBytes(dir + "fine.pdf"), QByteArray("fine"));
    EXPECT_EQ(entries(dir), (QStringList{"fine.pdf", "new.pdf"}));
}

// A batch that is dropped without landing leaves no file; one that reaches
// MaxPending waiting outputs lands them as it goes.
TEST(SafeOutputBatch, DroppedBatchLeavesNothingAndAFullOneLandsByItself)
{
    const QString dir = freshFolder(QStringLiteral("batchdrop"));
    ASSERT_TRUE(writeFileBytes(dir + "kept.pdf", "kept"));
    {
        TSafeOutputBatch batch;
        ASSERT_TRUE(commitTo(batch, dir + "kept.pdf", "replacement"));
        ASSERT_TRUE(commitTo(batch, dir + "new.pdf", "new"));
        TSafeOutputOptions options;
        options.batch = &batch;
        TSafeOutputFile unfinished(dir + "half.pdf", options);
        ASSERT_TRUE(unfinished.Open());
        ASSERT_TRUE(unfinished.Write("half"));
    }
    EXPECT_EQ(entries(dir), QStringList{"kept.pdf"});
    EXPECT_EQ(readFileBytes(dir + "kept.pdf"), QByteArray("kept"));

    TSafeOutputBatch batch;
    batch.MaxPending = 2;
    batch.LandAfterMs = -1;
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(commitTo(batch, dir + QStringLiteral("o%1.pdf").arg(i), "x"));
    EXPECT_EQ(batch.Landed().size(), 4);
    EXPECT_EQ(batch.PendingCount(), 1);
    EXPECT_TRUE(batch.IsPending(dir + "o5.pdf"));
    EXPECT_FALSE(QFile::exists(dir + "o5.pdf"));
    EXPECT_TRUE(QFile::exists(dir + "o4.pdf"));
}

// ---- Temporary files of writers that were killed -------------------------------------

namespace {

// A child process that starts an output into folder, writes part of it and
// is then killed (SIGKILL), as a person kills a writer; its temporary file
// stays. The name of that file, or empty.
QString killedWriterLeaves(const QString& folder)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid < 0)
        return {};
    if (pid == 0) {
        ::close(fds[0]);
        TSafeOutputFile out(folder + QStringLiteral("doc.pdf"));
        if (!out.Open() || !out.Write("%PDF-1.7 partial"))
            ::_exit(1);
        const QByteArray name = out.TemporaryName().toUtf8();
        (void)!::write(fds[1], name.constData(), size_t(name.size()));
        ::close(fds[1]);
        ::kill(::getpid(), SIGKILL);
        ::_exit(2);
    }
    ::close(fds[1]);
    QByteArray name;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        name.append(buf, n);
    }
    ::close(fds[0]);
    int status = 0;
    // Reaped: a process that is dead but not reaped still counts as running.
    if (::waitpid(pid, &status, 0) != pid || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
        return {};
    return QString::fromUtf8(name);
}

// The leaf name prefix of the temporary files of a process that ended.
QString deadProcessPrefix()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const QByteArray prefix = TemporaryNamePrefix().toUtf8();
        (void)!::write(fds[1], prefix.constData(), size_t(prefix.size()));
        ::_exit(0);
    }
    ::close(fds[1]);
    char buf[256];
    const ssize_t n = pid > 0 ? ::read(fds[0], buf, sizeof buf) : -1;
    ::close(fds[0]);
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || n <= 0)
        return {};
    return QString::fromUtf8(buf, int(n));
}

// A child that starts an output into folder and keeps running, the file
// half written, until its pipe is closed; then it is killed.
struct TLiveWriter {
    pid_t pid = -1;
    int control = -1; // closing it lets the child end
    QString temporary;

    explicit TLiveWriter(const QString& folder, bool batch)
    {
        int names[2], wait[2];
        if (::pipe(names) != 0 || ::pipe(wait) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(names[0]);
            ::close(wait[1]);
            TSafeOutputBatch pending;
            TSafeOutputOptions options;
            if (batch)
                options.batch = &pending; // committed, closed, waiting to land
            TSafeOutputFile out(folder + QStringLiteral("live.pdf"), options);
            if (!out.Open() || !out.Write("%PDF-1.7 live"))
                ::_exit(1);
            const QByteArray name = out.TemporaryName().toUtf8();
            if (batch && !out.Commit())
                ::_exit(1);
            (void)!::write(names[1], name.constData(), size_t(name.size()));
            ::close(names[1]);
            char c;
            while (::read(wait[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::kill(::getpid(), SIGKILL);
            ::_exit(2);
        }
        ::close(names[1]);
        ::close(wait[0]);
        control = wait[1];
        char buf[512];
        const ssize_t n = pid > 0 ? ::read(names[0], buf, sizeof buf) : -1;
        ::close(names[0]);
        if (n > 0)
            temporary = QString::fromUtf8(buf, int(n));
    }
    // Lets it go and reaps it.
    void End()
    {
        if (control >= 0)
            ::close(control);
        control = -1;
        int status = 0;
        if (pid > 0)
            ::waitpid(pid, &status, 0);
        pid = -1;
    }
    ~TLiveWriter() { End(); }
};

} // namespace

// A writer killed halfway leaves its hidden temporary file; the next output
// into that folder, by any process, removes it and leaves what it wrote.
TEST(SafeOutputLeftovers, TheNextWriteRemovesTheTemporaryOfAKilledWriter)
{
    const QString dir = freshFolder(QStringLiteral("killed"));
    ASSERT_TRUE(writeFileBytes(dir + QStringLiteral("doc.pdf"), "%PDF-1.7 original"));
    const QString left = killedWriterLeaves(dir);
    ASSERT_FALSE(left.isEmpty());
    ASSERT_TRUE(QFile::exists(left)) << "the kill left the temporary file behind";
    EXPECT_TRUE(QFileInfo(left).fileName().startsWith(QStringLiteral(".tessivo-")));

    ASSERT_TRUE(WriteFileSafely(dir + QStringLiteral("other.pdf"), "%PDF-1.7 other"));
    EXPECT_FALSE(QFile::exists(left));
    EXPECT_EQ(entries(dir), (QStringList{QStringLiteral("doc.pdf"), QStringLiteral("other.pdf")}));
    EXPECT_EQ(readFileBytes(dir + QStringLiteral("doc.pdf")), QByteArray("%PDF-1.7 original"));
}

// The temporary files of writers that still run are kept: one being written
// (this process's own, another process's) and one written whole and waiting
// for its batch to land, which nobody holds open; once its process is gone
// it is removed.
TEST(SafeOutputLeftovers, TemporariesOfRunningWritersAreKept)
{
    const QString dir = freshFolder(QStringLiteral("live"));
    TSafeOutputFile own(dir + QStringLiteral("own.pdf"));
    ASSERT_TRUE(own.Open());
    ASSERT_TRUE(own.Write("mine"));
    TSafeOutputBatch ownBatch;
    TSafeOutputOptions batched;
    batched.batch = &ownBatch;
    TSafeOutputFile waiting(dir + QStringLiteral("waiting.pdf"), batched);
    ASSERT_TRUE(waiting.Open());
    const QString ownWaiting = waiting.TemporaryName();
    ASSERT_TRUE(waiting.Write("waits") && waiting.Commit());

    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "another process's output waiting to land" : "another process's output being written");
        TLiveWriter writer(dir, batch);
        ASSERT_FALSE(writer.temporary.isEmpty());
        EXPECT_EQ(RemoveAbandonedTemporaries(dir), 0);
        EXPECT_TRUE(QFile::exists(writer.temporary));
        EXPECT_TRUE(QFile::exists(own.TemporaryName()));
        EXPECT_TRUE(QFile::exists(ownWaiting));
        writer.End();
        EXPECT_EQ(RemoveAbandonedTemporaries(dir), 1) << "its process is gone";
        EXPECT_FALSE(QFile::exists(writer.temporary));
    }
    ASSERT_TRUE(own.Commit());
    ASSERT_TRUE(ownBatch.Land());
    EXPECT_EQ(entries(dir), (QStringList{QStringLiteral("own.pdf"), QStringLiteral("waiting.pdf")}));
}

// Only files that are surely abandoned temporaries go: of a process that
// ended (also one whose id a newer process carries), made on this machine,
// a plain file of this user that nobody holds. Every other name stays.
TEST(SafeOutputLeftovers, OnlyAbandonedTemporariesOfOursAreRemoved)
{
    const QString dead = deadProcessPrefix();
    ASSERT_TRUE(dead.startsWith(QStringLiteral(".tessivo-"))) << dead.toStdString();
    const QStringList parts = dead.split(QLatin1Char('-'));
    ASSERT_EQ(parts.size(), 5) << dead.toStdString(); // ".tessivo", place, pid, start, ""
    const QString place = parts[1];
    const QString otherPlace = place == QStringLiteral("00000000") ? QStringLiteral("11111111")
                                                                    : QStringLiteral("00000000");
    const QString ownPrefix = TemporaryNamePrefix();
    // This process's id with another start time: the id given again.
    const QString reused = QStringLiteral(".tessivo-%1-%2-%3-").arg(place).arg(::getpid()).arg(
        ownPrefix.split(QLatin1Char('-'))[3].toULongLong() + 1);
    const QString random = QStringLiteral("0123456789abcdef");

    const QString dir = freshFolder(QStringLiteral("names"));
    struct Case {
        QString name;
        bool removed;
        const char* why;
    };
    const std::vector<Case> cases = {
        {dead + random + QStringLiteral(".tmp"), true, "of a process that ended"},
        {reused + random + QStringLiteral(".tmp"), true, "of a process whose id another one has now"},
        {QStringLiteral(".tessivo-%1.tmp").arg(random), false, "without a writer in its name"},
        {dead + random + QStringLiteral(".tmp.bak"), false, "another name"},
        {dead.mid(1) + random + QStringLiteral(".tmp"), false, "not hidden"},
        {dead + random.left(15) + QStringLiteral(".tmp"), false, "a short random part"},
        {QStringLiteral(".tessivo-%1-%2-%3-%4.tmp").arg(otherPlace, parts[2], parts[3], random), false,
         "made on another machine or namespace"},
        {QStringLiteral(".tessivo-%1-%2-0-%3.tmp").arg(place, parts[2], random), false, "no start time"},
        {dead + QStringLiteral("1111111111111111.tmp"), false, "a symbolic link"},
        {dead + QStringLiteral("2222222222222222.tmp"), false, "a folder"},
        {dead + QStringLiteral("3333333333333333.tmp"), false, "a file with a second name"},
        {dead + QStringLiteral("4444444444444444.tmp"), false, "held locked by a running process"},
    };
    for (const Case& c : cases) {
        const QString path = dir + c.name;
        if (QString(c.why) == QLatin1String("a symbolic link"))
            ASSERT_EQ(::symlink("target.pdf", path.toUtf8().constData()), 0);
        else if (QString(c.why) == QLatin1String("a folder"))
            ASSERT_TRUE(QDir().mkdir(path));
        else
            ASSERT_TRUE(writeFileBytes(path, "x")) << c.why;
    }
    ASSERT_TRUE(writeFileBytes(dir + QStringLiteral("target.pdf"), "kept"));
    ASSERT_EQ(::link((dir + cases[10].name).toUtf8().constData(), (dir + QStringLiteral("second.pdf")).toUtf8().constData()),
              0);
    const int held = ::open((dir + cases[11].name).toUtf8().constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    EXPECT_EQ(RemoveAbandonedTemporaries(dir), 2);
    for (const Case& c : cases)
        EXPECT_EQ(QFileInfo::exists(dir + c.name) || QFileInfo(dir + c.name).isSymLink(), !c.removed) << c.why;
    EXPECT_EQ(readFileBytes(dir + QStringLiteral("target.pdf")), QByteArray("kept"));

    // Another user's file is never touched (only root can make one here).
    if (::geteuid() == 0) {
        const QString foreign = dir + dead + QStringLiteral("5555555555555555.tmp");
        ASSERT_TRUE(writeFileBytes(foreign, "x"));
        ASSERT_EQ(::chown(foreign.toUtf8().constData(), 65534, 65534), 0);
        EXPECT_EQ(RemoveAbandonedTemporaries(dir), 0);
        EXPECT_TRUE(QFile::exists(foreign));
    }
    // Once nobody holds it, the locked one is abandoned too.
    ::close(held);
    EXPECT_EQ(RemoveAbandonedTemporaries(dir), 1);
    EXPECT_FALSE(QFile::exists(dir + cases[11].name));
}

// The program's own writers do it too: turning the pages of a document in
// place (the probe's rotate, a process of its own) removes what a writer
// killed in that folder left.
TEST(SafeOutputLeftovers, AnInPlaceWriterRemovesWhatAKilledWriterLeft)
{
    TESSIVO_REQUIRE_CORPUS();
    const QString dir = freshFolder(QStringLiteral("inplace"));
    const QString doc = dir + QStringLiteral("doc.pdf");
    ASSERT_TRUE(QFile::copy(tessivo::test::qpdfCorpusDir() + QStringLiteral("/minimal.pdf"), doc));
    const QString left = killedWriterLeaves(dir);
    ASSERT_FALSE(left.isEmpty());
    ASSERT_TRUE(QFile::exists(left));
    const tessivo::test::ProcessResult r = tessivo::test::runProbe({QStringLiteral("rotate"), doc, QStringLiteral("90")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(left));
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("doc.pdf")});
}

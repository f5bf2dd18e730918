/*
 * Reads and deletes files in a folder that has first been checked for its owner and its write
 * bits. Open keeps a descriptor of the folder, and Read, Exists and Remove go through it by leaf
 * name, so they stay with the folder that was checked even if its path later leads elsewhere. Open
 * must therefore succeed before the others; without it they fail or answer false. A failing call
 * leaves its reason for Error(), except Exists and Holds, which just answer yes or no.
 * ReadPrivateList runs the whole sequence for one path.
 */
#include "manager/worker/PrivateFolder.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::worker {

namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Whether st belongs to user and nobody else may write it.
QString ownershipProblem(const struct stat& st, uid_t user)
{
    if (st.st_uid != user)
        return QStringLiteral("belongs to another user");
    // Either bit is enough to refuse: 0644 passes, 0664 and 0646 do not.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("is writable by others");
    return {};
}

} // namespace

uid_t InvokingUser()
{
    const QByteArray value = qgetenv("PKEXEC_UID");
    bool ok = false;
    const qulonglong uid = value.toULongLong(&ok);
    // The upper bound keeps out uid_t(-1), which system calls such as chown take to mean no user.
    // A value that is missing, not a number or too large falls back to the real user id.
    if (ok && !value.isEmpty() && uid < qulonglong(uid_t(-1)))
        return uid_t(uid);
    return ::getuid();
}

TPrivateFolder::~TPrivateFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool TPrivateFolder::fail(const QString& why)
{
    error_ = why;
    return false;
}

bool TPrivateFolder::Open(const QString& folder, uid_t user)
{
    // A second Open drops the earlier folder first, so after a failure the object is closed and
    // does not still point at the old one.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    path_ = folder;
    user_ = user;
    QString clean = folder;
    // With a trailing slash the system would follow a link at the end of the path despite
    // O_NOFOLLOW, so the slashes go; a lone / stays.
    while (clean.size() > 1 && clean.endsWith(QLatin1Char('/')))
        clean.chop(1);
    if (clean.isEmpty())
        return fail(QStringLiteral("no folder named"));
    const int fd = ::open(QFile::encodeName(clean).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(QStringLiteral("the folder %1 cannot be opened: %2")
                        .arg(folder, errno == ELOOP || errno == ENOTDIR ? QStringLiteral("not a folder")
                                                                         : errnoText(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("the folder %1 is not a folder").arg(folder));
    }
    if (const QString problem = ownershipProblem(st, user); !problem.isEmpty()) {
        ::close(fd);
        return fail(QStringLiteral("the folder %1 %2").arg(folder, problem));
    }
    fd_ = fd;
    path_ = clean;
    return true;
}

bool TPrivateFolder::Read(const QString& leaf, QByteArray& data, qint64 maxBytes, mode_t* mode)
{
    data.clear();
    if (fd_ < 0)
        return fail(QStringLiteral("no folder"));
    if (leaf.isEmpty() || leaf.contains(QLatin1Char('/')) || leaf == QLatin1String(".") || leaf == QLatin1String(".."))
        return fail(QStringLiteral("\"%1\" is not a plain file name").arg(leaf));
    // O_NONBLOCK: a named pipe planted in the folder does not hold the run.
    const int fd = ::openat(fd_, QFile::encodeName(leaf).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return fail(QStringLiteral("%1 cannot be opened: %2")
                        .arg(leaf, errno == ELOOP ? QStringLiteral("a link") : errnoText(errno)));
    struct stat st {};
    QString why;
    if (::fstat(fd, &st) != 0)
        why = errnoText(errno);
    else if (!S_ISREG(st.st_mode))
        why = QStringLiteral("not a regular file");
    else if (const QString problem = ownershipProblem(st, user_); !problem.isEmpty())
        why = problem;
    else if (st.st_size > maxBytes)
        why = QStringLiteral("larger than %1 bytes").arg(maxBytes);
    if (why.isEmpty()) {
        data.resize(qsizetype(st.st_size));
        qint64 done = 0;
        // read may deliver less than was asked for, so the loop goes on until the size from fstat
        // is reached; an early end leaves done short and the test below refuses the file.
        while (done < st.st_size) {
            const ssize_t n = ::read(fd, data.data() + done, size_t(st.st_size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        // A file that grows or shrinks while it is read is not what was checked.
        char extra = 0;
        if (done != st.st_size || ::read(fd, &extra, 1) != 0)
            why = QStringLiteral("changed while it was read");
    }
    ::close(fd);
    // Given out even when the file is refused, but not when it could not be opened at all.
    if (mode)
        *mode = st.st_mode & 07777;
    if (!why.isEmpty()) {
        data.clear();
        return fail(QStringLiteral("%1 is refused: %2").arg(leaf, why));
    }
    return true;
}

bool TPrivateFolder::Exists(const QString& leaf) const
{
    struct stat st {};
    return fd_ >= 0 && !leaf.isEmpty() && !leaf.contains(QLatin1Char('/'))
           && ::fstatat(fd_, QFile::encodeName(leaf).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool TPrivateFolder::Remove(const QString& leaf)
{
    if (fd_ < 0 || leaf.isEmpty() || leaf.contains(QLatin1Char('/')))
        return fail(QStringLiteral("no such file"));
    // Flag 0 removes files but no folders, and a link is removed itself, not what it points to.
    if (::unlinkat(fd_, QFile::encodeName(leaf).constData(), 0) != 0)
        return fail(QStringLiteral("%1 cannot be deleted: %2").arg(leaf, errnoText(errno)));
    return true;
}

bool TPrivateFolder::Holds(const QString& path, QString& leaf) const
{
    QString folder;
    if (fd_ < 0 || !SplitListPath(path, folder, leaf))
        return false;
    struct stat mine {}, theirs {};
    if (::fstat(fd_, &mine) != 0)
        return false;
    // stat follows links here, so any spelling of the path that leads to the open folder matches;
    // device and inode decide, not the text.
    if (::stat(QFile::encodeName(folder).constData(), &theirs) != 0)
        return false;
    return mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

bool SplitListPath(const QString& path, QString& folder, QString& leaf)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // /list gives / and list, a/b/list gives a/b and list, and a bare list is looked for in the
    // current folder.
    if (slash < 0) {
        folder = QStringLiteral(".");
        leaf = path;
    } else {
        folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
        leaf = path.mid(slash + 1);
    }
    return !leaf.isEmpty() && leaf != QLatin1String(".") && leaf != QLatin1String("..");
}

bool ReadPrivateList(const QString& path, QByteArray& data, QString& why, bool deleteAfter)
{
    QString folder, leaf;
    if (!SplitListPath(path, folder, leaf)) {
        why = QStringLiteral("\"%1\" names no file").arg(path);
        return false;
    }
    TPrivateFolder f;
    if (!f.Open(folder, InvokingUser()) || !f.Read(leaf, data)) {
        why = f.Error();
        return false;
    }
    if (deleteAfter && !f.Remove(leaf)) {
        why = f.Error();
        return false;
    }
    return true;
}

} // namespace tessivo::worker

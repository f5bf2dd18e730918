#include "core/files/SafeOutput.h"

#include "core/files/FileUtils.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tessivo {

namespace {

std::atomic<TSafeOutputFaultHook> faultHook{nullptr};

// Fewer outputs of a batch than this on one file system are flushed file by
// file rather than with the whole file system.
constexpr int kFlushEachBelow = 8;

int injected(TSafeOutputStep step, const QString& name)
{
    const TSafeOutputFaultHook hook = faultHook.load();
    return hook ? hook(step, name) : 0;
}

QByteArray pathBytes(const QString& name) { return name.toUtf8(); }

QString folderOf(const QString& name)
{
    const QString folder = ExtractFilePathW(name);
    return folder.isEmpty() ? QStringLiteral("./") : folder;
}


// ---- Who made a temporary file ---------------------------------------------------

// Reads a small file whole (the files of /proc report no size).
QByteArray readSmallFile(const char* path, int& error)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return {};
    }
    QByteArray data;
    char buf[1024];
    while (data.size() < 16384) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            data.clear();
            break;
        }
        if (n == 0)
            break;
        data.append(buf, n);
    }
    ::close(fd);
    return data;
}

enum class TProcessState { Gone, Running, Unknown };

// Whether a process runs and when it started (clock ticks after boot, the
// 22nd field of its stat line); a process id that was given again to a newer
// process shows another start time.
TProcessState processState(pid_t pid, quint64& start)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    int error = 0;
    const QByteArray line = readSmallFile(path, error);
    if (line.isEmpty())
        return error == ENOENT || error == ESRCH ? TProcessState::Gone : TProcessState::Unknown;
    // The command name in parentheses may hold blanks and parentheses.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return TProcessState::Unknown;
    const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
    // Fields 3 onwards follow the name; the start time is field 22.
    if (fields.size() < 20)
        return TProcessState::Unknown;
    bool ok = false;
    start = fields[19].toULongLong(&ok);
    return ok ? TProcessState::Running : TProcessState::Unknown;
}

// The machine and process-id namespace this process runs in, as 8 hex
// digits: a process id means something only where it was given.
QString placeToken()
{
    static const QString token = [] {
        QByteArray id;
        for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
            int error = 0;
            id = readSmallFile(file, error).trimmed();
            if (!id.isEmpty())
                break;
        }
        if (id.isEmpty()) {
            char host[256] = {};
            ::gethostname(host, sizeof host - 1);
            id = host;
        }
        struct stat ns;
        if (::stat("/proc/self/ns/pid", &ns) == 0)
            id += ':' + QByteArray::number(qulonglong(ns.st_dev)) + ':' + QByteArray::number(qulonglong(ns.st_ino));
        quint32 h = 2166136261u; // FNV-1a
        for (const char c : id) {
            h ^= quint8(c);
            h *= 16777619u;
        }
        return QStringLiteral("%1").arg(h, 8, 16, QLatin1Char('0'));
    }();
    return token;
}

struct TOwner {
    pid_t pid = 0;
    quint64 start = 0; // 0: not known, and then nothing is ever judged abandoned
};

// This process (asked again after a fork, which makes another process).
TOwner ownIdentity()
{
    static std::mutex mutex;
    static TOwner cached;
    std::lock_guard<std::mutex> lock(mutex);
    const pid_t pid = ::getpid();
    if (cached.pid != pid) {
        cached.pid = pid;
        quint64 start = 0;
        cached.start = processState(pid, start) == TProcessState::Running ? start : 0;
    }
    return cached;
}

QString temporaryPrefix()
{
    const TOwner self = ownIdentity();
    return QStringLiteral(".tessivo-%1-%2-%3-").arg(placeToken()).arg(self.pid).arg(self.start);
}

// Cleans a folder's abandoned temporary files the first time this process
// writes there; a folder is known by device and inode.
void removeAbandonedOnce(const QString& folder)
{
    struct stat st;
    if (::stat(pathBytes(folder).constData(), &st) != 0)
        return;
    static std::mutex mutex;
    static std::set<std::pair<dev_t, ino_t>> cleaned;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!cleaned.insert({st.st_dev, st.st_ino}).second)
            return;
    }
    RemoveAbandonedTemporaries(folder);
}

void syncFolder(const QString& name)
{
    const int d = ::open(pathBytes(folderOf(name)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        // Some file systems cannot flush a folder; the rename itself has
        // happened, so there is nothing left to undo.
        ::fsync(d);
        ::close(d);
    }
}

bool renameExclusive(const QByteArray& from, const QByteArray& to, int& error)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    error = errno;
    if (error != EINVAL && error != ENOSYS)
        return false;
    // File systems without the flag: a hard link fails on an existing name.
    if (::link(from.constData(), to.constData()) != 0) {
        error = errno;
        return false;
    }
    ::unlink(from.constData());
    return true;
}

bool writeAll(int fd, const char* data, qint64 size, int& error)
{
    while (size > 0) {
        const ssize_t w = ::write(fd, data, size_t(size));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        data += w;
        size -= w;
    }
    return true;
}

TFileAttributes attributesOf(const struct stat& st)
{
    TFileAttributes a;
    a.mode = st.st_mode & 07777;
    a.owner = st.st_uid;
    a.group = st.st_gid;
    a.accessTime = st.st_atim;
    a.modificationTime = st.st_mtim;
    return a;
}

// Gives an open file the attributes of the file it replaces (or those the
// caller kept), or a new file's permissions.
bool applyAttributes(int fd, const QString& resolvedTarget, const TSafeOutputOptions& options,
                     int& error)
{
    std::optional<TFileAttributes> attrs = options.attributes;
    if (!attrs && options.replaceLink) {
        // A link at the name gives nothing; a file there gives what it has.
        struct stat st;
        if (::lstat(pathBytes(resolvedTarget).constData(), &st) == 0 && !S_ISLNK(st.st_mode))
            attrs = attributesOf(st);
    } else if (!attrs) {
        TFileAttributes a;
        if (ReadFileAttributes(resolvedTarget, a))
            attrs = a;
    }
    if (!attrs) {
        if (::fchmod(fd, 0666 & ~CurrentUmask()) != 0) {
            error = errno;
            return false;
        }
        return true;
    }
    if (attrs->owner != ::geteuid() || attrs->group != ::getegid()) {
        // Only a privileged process may give a file away; the group may still
        // be set when this user belongs to it. Neither failure stops the write.
        if (::fchown(fd, attrs->owner, attrs->group) != 0)
            (void)::fchown(fd, uid_t(-1), attrs->group);
    }
    // After fchown, which clears set-id bits.
    if (::fchmod(fd, attrs->mode & 07777) != 0) {
        error = errno;
        return false;
    }
    if (options.keepTimes) {
        const timespec times[2] = {attrs->accessTime, attrs->modificationTime};
        if (::futimens(fd, times) != 0) {
            error = errno;
            return false;
        }
    }
    return true;
}

bool syncFile(int fd, const QString& name, int& error)
{
    if (const int e = injected(TSafeOutputStep::Sync, name)) {
        error = e;
        return false;
    }
    if (::fsync(fd) != 0) {
        error = errno;
        return false;
    }
    return true;
}

bool renameInto(const QString& from, const QString& to, bool mustNotExist, int& error)
{
    if (const int e = injected(TSafeOutputStep::Rename, to)) {
        error = e;
        return false;
    }
    const QByteArray f = pathBytes(from), t = pathBytes(to);
    if (mustNotExist)
        return renameExclusive(f, t, error);
    if (::rename(f.constData(), t.constData()) != 0) {
        error = errno;
        return false;
    }
    return true;
}

// Checks that the resolved target can be replaced by a regular file. With
// replaceLink a link at the name is itself what gets replaced.
bool checkTarget(const QString& resolved, int& error, bool replaceLink = false)
{
    struct stat st;
    const QByteArray n = pathBytes(resolved);
    if ((replaceLink ? ::lstat(n.constData(), &st) : ::stat(n.constData(), &st)) != 0)
        return true; // a new file
    if (S_ISLNK(st.st_mode))
        return true;
    if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        // A device, pipe or socket would be swapped for a plain file.
        error = EINVAL;
        return false;
    }
    return true;
}

// The name an output is renamed to. A new file goes to the name itself: a
// symbolic link there, also one that leads nowhere, is a name that exists,
// and the rename refuses it rather than create the file the link names. So
// does an output asked to replace a link rather than what it points to.
QString outputName(const QString& target, const TSafeOutputOptions& options, int& error)
{
    return options.mustNotExist || options.replaceLink ? target : ResolveOutputName(target, &error);
}

} // namespace

bool ReadFileAttributes(const QString& name, TFileAttributes& attributes, int* error)
{
    struct stat st;
    if (name.isEmpty() || ::stat(pathBytes(name).constData(), &st) != 0) {
        if (error)
            *error = name.isEmpty() ? ENOENT : errno;
        return false;
    }
    attributes = attributesOf(st);
    return true;
}

QString ResolveOutputName(const QString& name, int* error)
{
    QString current = name;
    for (int hop = 0; hop <= 40; ++hop) {
        const QByteArray n = pathBytes(current);
        struct stat st;
        if (::lstat(n.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t len = ::readlink(n.constData(), buf.data(), buf.size());
        if (len < 0 || size_t(len) >= buf.size()) {
            // Changed under us or unreadable: treat as the name itself.
            return current;
        }
        const QString link = QString::fromUtf8(buf.data(), len);
        current = link.startsWith(QLatin1Char('/')) ? link : ExtractFilePathW(current) + link;
    }
    if (error)
        *error = ELOOP;
    return QString();
}

TSafeOutputFile::TSafeOutputFile(const QString& target, const TSafeOutputOptions& options)
    : target_(target), options_(options)
{
}

TSafeOutputFile::~TSafeOutputFile() { Discard(); }

bool TSafeOutputFile::fail(int error)
{
    error_ = error ? error : EIO;
    Discard();
    return false;
}

bool TSafeOutputFile::Open()
{
    if (fd_ >= 0 || committed_)
        return false;
    error_ = 0;
    if (target_.isEmpty())
        return fail(ENOENT);
    int e = 0;
    resolved_ = outputName(target_, options_, e);
    if (resolved_.isEmpty())
        return fail(e);
    if (!checkTarget(resolved_, e, options_.replaceLink))
        return fail(e);
    const QString folder = folderOf(resolved_);
    if (const int f = injected(TSafeOutputStep::Create, resolved_))
        return fail(f);
    removeAbandonedOnce(folder);
    const QString prefix = folder + temporaryPrefix();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const quint64 r = QRandomGenerator::system()->generate64();
        const QString name = prefix + QStringLiteral("%1.tmp").arg(r, 16, 16, QLatin1Char('0'));
        const int fd = ::open(pathBytes(name).constData(),
                              (options_.readable ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0600);
        if (fd >= 0) {
            // Held while the file is written, so that no other process takes
            // it for abandoned; a file system without locks leaves the name
            // alone to tell who writes it.
            (void)::flock(fd, LOCK_EX | LOCK_NB);
            fd_ = fd;
            tempName_ = name;
            break;
        }
        if (errno != EEXIST)
            return fail(errno);
    }
    if (fd_ < 0)
        return fail(EEXIST);
    if (options_.batch) {
        struct stat st;
        if (::fstat(fd_, &st) != 0)
            return fail(errno);
        fileSystem_ = st.st_dev;
        options_.batch->watch(folder, fileSystem_);
    }
    // A buffered device is where every byte goes; an unbuffered one is made
    // when a writer asks for it.
    if (options_.buffered && !Device())
        return fail(EIO);
    return true;
}

bool TSafeOutputFile::IsOpen() const { return fd_ >= 0; }

QIODevice* TSafeOutputFile::Device()
{
    if (device_ || fd_ < 0)
        return device_.get();
    device_ = std::make_unique<QFile>();
    // Unbuffered unless asked, so bytes written through the device and
    // through the descriptor keep their order.
    QIODevice::OpenMode mode = options_.readable ? QIODevice::ReadWrite : QIODevice::WriteOnly;
    if (!options_.buffered)
        mode |= QIODevice::Unbuffered;
    if (!device_->open(fd_, mode, QFileDevice::DontCloseHandle))
        device_.reset();
    return device_.get();
}

int TSafeOutputFile::Handle() const { return fd_; }

bool TSafeOutputFile::Write(const char* data, qint64 size)
{
    if (fd_ < 0) {
        if (!error_)
            error_ = EBADF;
        return false;
    }
    if (const int e = injected(TSafeOutputStep::Write, tempName_))
        return fail(e);
    if (options_.buffered)
        return size <= 0 || device_->write(data, size) == size || fail(EIO);
    int e = 0;
    if (size > 0 && !writeAll(fd_, data, size, e))
        return fail(e);
    return true;
}

bool TSafeOutputFile::Commit()
{
    if (fd_ < 0) {
        if (!error_)
            error_ = EBADF;
        return false;
    }
    if (device_) {
        errno = 0;
        if (!device_->flush())
            return fail(errno);
        if (device_->error() != QFileDevice::NoError)
            return fail(EIO);
    }
    int e = 0;
    if (!applyAttributes(fd_, resolved_, options_, e))
        return fail(e);
    if (options_.batch) {
        // Complete and closed; the batch flushes and renames it with the rest.
        device_.reset();
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0)
            return fail(errno);
        options_.batch->add({target_, resolved_, tempName_, options_.mustNotExist, fileSystem_});
        tempName_.clear();
        committed_ = true;
        return true;
    }
    if (!syncFile(fd_, tempName_, e))
        return fail(e);
    device_.reset();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        e = errno;
        ::unlink(pathBytes(tempName_).constData());
        tempName_.clear();
        return fail(e);
    }
    if (!renameInto(tempName_, resolved_, options_.mustNotExist, e)) {
        ::unlink(pathBytes(tempName_).constData());
        tempName_.clear();
        return fail(e);
    }
    tempName_.clear();
    committed_ = true;
    syncFolder(resolved_);
    return true;
}

void TSafeOutputFile::Discard()
{
    device_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempName_.isEmpty()) {
        ::unlink(pathBytes(tempName_).constData());
        tempName_.clear();
    }
}

QString TSafeOutputFile::ErrorString() const { return SystemErrorText(error_); }

TSafeOutputBatch::TSafeOutputBatch() = default;

TSafeOutputBatch::~TSafeOutputBatch()
{
    Discard();
    for (const TFileSystem& fs : fileSystems_)
        if (fs.Folder >= 0)
            ::close(fs.Folder);
}

void TSafeOutputBatch::watch(const QString& folder, dev_t device)
{
    for (const TFileSystem& fs : fileSystems_)
        if (fs.Device == device)
            return;
    // Opened before the first output is written there, so that the flush
    // through it reports every write-back error of the outputs.
    TFileSystem fs;
    fs.Device = device;
    fs.Folder = ::open(pathBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fileSystems_.push_back(fs);
}

bool TSafeOutputBatch::IsPending(const QString& name) const { return pendingNames_.contains(name); }

void TSafeOutputBatch::add(TPending pending)
{
    pendingNames_.insert(pending.Target);
    pendingNames_.insert(pending.Resolved);
    if (pending_.empty())
        firstPending_.start();
    pending_.push_back(std::move(pending));
    if ((MaxPending > 0 && int(pending_.size()) >= MaxPending) ||
        (LandAfterMs >= 0 && firstPending_.hasExpired(LandAfterMs)))
        Land();
}

void TSafeOutputBatch::fail(const TPending& p, int error)
{
    ::unlink(pathBytes(p.Temporary).constData());
    failed_ << p.Target;
    error_ = error ? error : EIO;
}

bool TSafeOutputBatch::Land()
{
    std::vector<TPending> pending;
    pending.swap(pending_);
    pendingNames_.clear();
    // Every file system the outputs lie on is flushed once. Its error cannot
    // be pinned on one file, so it fails every output waiting there.
    std::vector<std::pair<dev_t, int>> flushed;
    for (const TPending& p : pending) {
        if (std::any_of(flushed.begin(), flushed.end(), [&](const auto& f) { return f.first == p.Device; }))
            continue;
        int error = 0, count = 0;
        for (const TPending& q : pending) {
            if (q.Device != p.Device)
                continue;
            ++count;
            if (!error)
                error = injected(TSafeOutputStep::Sync, q.Temporary);
        }
        const auto fs = std::find_if(fileSystems_.begin(), fileSystems_.end(),
                                     [&](const TFileSystem& f) { return f.Device == p.Device; });
        // The file system's flush also writes what others left there, so a
        // few files are flushed one by one (each costs about as much as a
        // flush of the file system with little else to write).
        if (!error && fs != fileSystems_.end() && fs->Folder >= 0 && count >= kFlushEachBelow) {
            if (::syncfs(fs->Folder) != 0)
                error = errno;
        } else if (!error) {
            for (const TPending& q : pending) {
                if (q.Device != p.Device || error)
                    continue;
                const int fd = ::open(pathBytes(q.Temporary).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0 || ::fsync(fd) != 0)
                    error = errno;
                if (fd >= 0)
                    ::close(fd);
            }
        }
        flushed.push_back({p.Device, error});
    }
    bool ok = true;
    QStringList folders, inFolders; // each folder once, with a name in it
    for (const TPending& p : pending) {
        int error = std::find_if(flushed.begin(), flushed.end(), [&](const auto& f) { return f.first == p.Device; })
                        ->second;
        if (!error && renameInto(p.Temporary, p.Resolved, p.MustNotExist, error)) {
            landed_ << p.Target;
            const QString folder = folderOf(p.Resolved);
            if (!folders.contains(folder)) {
                folders << folder;
                inFolders << p.Resolved;
            }
            continue;
        }
        fail(p, error);
        ok = false;
    }
    for (const QString& name : inFolders)
        syncFolder(name);
    return ok;
}

void TSafeOutputBatch::Discard()
{
    for (const TPending& p : pending_)
        ::unlink(pathBytes(p.Temporary).constData());
    pending_.clear();
    pendingNames_.clear();
}

bool WriteFileSafely(const QString& target, const QByteArray& data,
                     const TSafeOutputOptions& options, int* error)
{
    TSafeOutputFile out(target, options);
    const bool ok = out.Open() && out.Write(data) && out.Commit();
    if (error)
        *error = ok ? 0 : out.Error();
    return ok;
}

bool CommitFileSafely(const QString& written, const QString& target,
                      const TSafeOutputOptions& givenOptions, int* error)
{
    TSafeOutputOptions options = givenOptions;
    options.batch = nullptr;
    int e = 0;
    auto result = [&](bool ok) {
        if (error)
            *error = ok ? 0 : (e ? e : EIO);
        return ok;
    };
    if (written.isEmpty() || target.isEmpty()) {
        e = ENOENT;
        return result(false);
    }
    const QString resolved = outputName(target, options, e);
    if (resolved.isEmpty() || !checkTarget(resolved, e, options.replaceLink))
        return result(false);
    const int fd = ::open(pathBytes(written).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        e = errno;
        return result(false);
    }
    struct stat st, folder;
    if (::fstat(fd, &st) != 0) {
        e = errno;
        ::close(fd);
        return result(false);
    }
    if (!S_ISREG(st.st_mode)) {
        e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return result(false);
    }
    struct stat tst;
    if (::stat(pathBytes(resolved).constData(), &tst) == 0 && tst.st_dev == st.st_dev
        && tst.st_ino == st.st_ino) {
        // Already in place.
        ::close(fd);
        return result(true);
    }
    if (::stat(pathBytes(folderOf(resolved)).constData(), &folder) != 0) {
        e = errno;
        ::close(fd);
        return result(false);
    }
    // Another file system, or another mount of it: copied through a
    // temporary file beside the target.
    auto copyAcross = [&](int from) {
        TSafeOutputFile out(target, options);
        bool ok = out.Open() && ::lseek(from, 0, SEEK_SET) == 0;
        std::vector<char> buf(1 << 16);
        while (ok) {
            const ssize_t n = ::read(from, buf.data(), buf.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                e = errno;
                ok = false;
                break;
            }
            if (n == 0)
                break;
            ok = out.Write(buf.data(), n);
        }
        ::close(from);
        if (ok)
            ok = out.Commit();
        if (!ok) {
            if (!e)
                e = out.Error();
            out.Discard();
            return result(false);
        }
        ::unlink(pathBytes(written).constData());
        return result(true);
    };
    if (folder.st_dev != st.st_dev)
        return copyAcross(fd);
    removeAbandonedOnce(folderOf(resolved));
    const bool ok = applyAttributes(fd, resolved, options, e) && syncFile(fd, written, e);
    if (::close(fd) != 0 && ok) {
        e = errno;
        return result(false);
    }
    if (!ok)
        return result(false);
    if (!renameInto(written, resolved, options.mustNotExist, e)) {
        // One file system seen through two mounts (a bind mount): no rename
        // crosses them, a copy does.
        if (e != EXDEV)
            return result(false);
        const int again = ::open(pathBytes(written).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (again < 0) {
            e = errno;
            return result(false);
        }
        e = 0;
        return copyAcross(again);
    }
    syncFolder(resolved);
    return result(true);
}

bool IsSameFile(const QString& a, const QString& b)
{
    struct stat sa, sb;
    if (a.isEmpty() || b.isEmpty() || ::stat(pathBytes(a).constData(), &sa) != 0
        || ::stat(pathBytes(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

QString TemporaryNamePrefix() { return temporaryPrefix(); }

int RemoveAbandonedTemporaries(const QString& folder)
{
    const TOwner self = ownIdentity();
    if (self.start == 0)
        return 0; // without the system's process table nothing can be judged
    static const QRegularExpression pattern(
        QStringLiteral("^\\.tessivo-([0-9a-f]{8})-([1-9][0-9]{0,9})-([1-9][0-9]{0,19})-[0-9a-f]{16}\\.tmp$"));
    DIR* dir = ::opendir(pathBytes(folder).constData());
    if (!dir)
        return 0;
    // The names first: the folder is not changed while it is read.
    QStringList names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, ".tessivo-", 9) == 0)
            names << QString::fromUtf8(entry->d_name);
    }
    const int fd = ::dirfd(dir);
    const QString place = placeToken();
    int removed = 0;
    for (const QString& name : names) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (!m.hasMatch() || m.captured(1) != place)
            continue;
        bool pidOk = false, startOk = false;
        const qlonglong pid = m.captured(2).toLongLong(&pidOk);
        const quint64 start = m.captured(3).toULongLong(&startOk);
        if (!pidOk || !startOk || pid > INT_MAX)
            continue;
        if (pid_t(pid) == self.pid && start == self.start)
            continue; // this process's own, being written or waiting to land
        quint64 running = 0;
        const TProcessState state = processState(pid_t(pid), running);
        if (state == TProcessState::Unknown || (state == TProcessState::Running && running == start))
            continue;
        const QByteArray leaf = name.toUtf8();
        const int file = ::openat(fd, leaf.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file < 0)
            continue;
        struct stat st, now;
        // A plain file of this user that nobody holds locked; and still the
        // one under the name when it goes.
        const bool abandoned = ::fstat(file, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
            && st.st_nlink == 1 && ::flock(file, LOCK_EX | LOCK_NB) == 0
            && ::fstatat(fd, leaf.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev
            && now.st_ino == st.st_ino;
        if (abandoned && ::unlinkat(fd, leaf.constData(), 0) == 0)
            ++removed;
        ::close(file);
    }
    ::closedir(dir);
    return removed;
}

TSafeOutputFaultHook SetSafeOutputFaultHook(TSafeOutputFaultHook hook)
{
    return faultHook.exchange(hook);
}

QString SystemErrorText(int error)
{
    char buf[256];
    // The GNU strerror_r returns the text, in buf or a static string.
    const char* text = ::strerror_r(error, buf, sizeof buf);
    return QString::fromLocal8Bit(text);
}

} // namespace tessivo

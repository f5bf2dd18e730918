/*
 * Wraps POSIX calls to parse names, read attributes, move and copy files, open them under locks
 * and search folders, reporting results as Booleans, errno values or search codes. Moves start
 * with a rename; when that reports another file system, some callers go on to a copy that is
 * written beside the target and then renamed into place. Stream opens pass through a regular-file
 * check, then a lock, then any truncation, in that order. A search keeps its open folder in a
 * state object held by the caller's record, which the first call fills and later calls advance.
 * The umask is cached for the whole process and forgotten in a forked child.
 */
#include "core/files/FileUtils.h"

#include "core/files/SafeOutput.h"
#include "core/text/StrUtils.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTimeZone>
#include <atomic>
#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tessivo {

namespace {

// The bytes live only as long as the returned array. Inline uses such as open(enc(x).constData())
// hold it to the end of the expression; a pointer needed longer needs a named QByteArray.
QByteArray enc(const QString& name) { return name.toUtf8(); }

// Closes a descriptor when the scope ends.
struct Fd {
    // -1 means nothing is owned, so the destructor skips the close.
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() { if (fd >= 0) ::close(fd); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Gives up ownership without closing, for handing the descriptor to a caller or for closing it
    // by hand and checking the result.
    int release() { const int f = fd; fd = -1; return f; }
};

QDateTime fromTimespec(const timespec& ts, bool utc)
{
    // Nanoseconds are cut, not rounded, to milliseconds. Times before 1970 still add up, because
    // tv_nsec counts forward: -1 s with 500000000 ns gives -500 ms.
    const qint64 ms = qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    return utc ? QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
               : QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::systemTimeZone());
}


uint32_t attributesOf(const QString& name, const struct stat& st, bool isLink)
{
    // st normally describes what a link points to, so a link to a visible, writable folder gives
    // faDirectory and faSymLink together, 0x410. For a dangling link the callers pass the link's
    // own data, which is neither folder nor regular file and so adds faSysFile.
    uint32_t a = 0;
    if (S_ISDIR(st.st_mode))
        a |= faDirectory;
    else if (!S_ISREG(st.st_mode))
        a |= faSysFile;
    // Looks at the owner's write bit alone; whether this process may write is not tested.
    if (!(st.st_mode & S_IWUSR))
        a |= faReadOnly;
    // The trailing '/' goes first, since the name part of "a/.cfg/" would otherwise be empty and
    // the folder would not count as hidden.
    if (ExtractFileNameW(ExcludeTrailingBackslashW(name)).startsWith(QLatin1Char('.')))
        a |= faHidden;
    if (isLink)
        a |= faSymLink;
    // faNormal stands alone: it is returned only when no other bit was set.
    return a ? a : uint32_t(faNormal);
}

bool renameNoReplace(const QByteArray& from, const QByteArray& to, int& error)
{
    // RENAME_NOREPLACE lets the kernel check and rename in one step, so a target created meanwhile
    // gives EEXIST instead of being overwritten.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    error = errno;
    // EINVAL and ENOSYS can mean that the flag is not supported and lead to the fallbacks; other
    // codes are final. Read error only after a false result, as a successful fallback leaves the
    // earlier code in it.
    if (error != EINVAL && error != ENOSYS)
        return false;
    // File systems without the flag: a hard link fails on an existing name.
    struct stat st;
    if (::lstat(from.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (::link(from.constData(), to.constData()) != 0) {
            error = errno;
            return false;
        }
        ::unlink(from.constData());
        return true;
    }
    // Folders cannot be hard-linked, so they come here. A plain rename would replace an empty
    // folder, hence the lookup that turns an existing name into EEXIST first.
    if (::lstat(to.constData(), &st) == 0) {
        error = EEXIST;
        return false;
    }
    if (::rename(from.constData(), to.constData()) != 0) {
        error = errno;
        return false;
    }
    return true;
}

void syncFolderOf(const QString& name)
{
    // Flushing a file does not flush the folder entry that names it, so a rename needs the folder
    // synced as well to last through a power loss. This is best effort: a folder that cannot be
    // opened is passed over.
    QString folder = ExtractFilePathW(name);
    if (folder.isEmpty())
        folder = QStringLiteral(".");
    Fd d(::open(enc(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd >= 0)
        ::fsync(d.fd);
}

QString randomHex8()
{
    // Padded with zeros to eight digits, so 0x1A2B gives "00001A2B".
    return QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0')).toUpper();
}

// Copies a regular file to a new name beside the target, then moves it into
// place, replacing or not.
bool copyFile(const QString& source, const QString& target, bool replace, bool sync, int& error)
{
    // The copy goes through these stages: check the source, create a private work file in the
    // target's folder, fill it, set its mode and times, close it, and rename it. Staying in the
    // target's folder keeps that rename within one file system.
    Fd in(::open(enc(source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) {
        error = errno;
        return false;
    }
    // Taken from the open descriptor, so the type, mode and times belong to the very file being
    // read even if the name changes meanwhile.
    struct stat st;
    if (::fstat(in.fd, &st) != 0) {
        error = errno;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    // Spares a long copy when the target is already there. The binding check is the no-replace
    // rename at the end, which also catches a target that appears during the copy.
    if (!replace && NameExistsW(target)) {
        error = EEXIST;
        return false;
    }
    QString work;
    Fd out;
    // O_EXCL makes sure the work file is new, and a name already taken leads to another random
    // one, up to 100 times. Mode 0600 keeps the contents private until the source's permission
    // bits are applied.
    for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
        work = ExtractFilePathW(target) + QStringLiteral(".~copy") + randomHex8() + QStringLiteral(".tmp");
        out.fd = ::open(enc(work).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out.fd < 0 && errno != EEXIST)
            break;
    }
    if (out.fd < 0) {
        error = errno;
        return false;
    }
    const QByteArray workName = enc(work);
    // Once the work file exists, failures leave through here so that it is removed. The errno is
    // passed as an argument and thus read before unlink can change it.
    auto fail = [&](int e) {
        error = e;
        ::unlink(workName.constData());
        return false;
    };
    std::vector<char> buf(1 << 16);
    while (true) {
        const ssize_t n = ::read(in.fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (n == 0)
            break;
        // write may take less than it was given: of 65536 bytes it might accept 40000, and the
        // next round offers the remaining 25536. An interrupted call is repeated from the same
        // offset.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.fd, buf.data() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return fail(errno);
            }
            done += w;
        }
    }
    ::fchmod(out.fd, st.st_mode & 07777);
    // Set after the last write, because writing would move the modification time again.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.fd, times);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete contents.
    if (sync && ::fsync(out.fd) != 0)
        return fail(errno);
    // Closed by hand because some file systems report a failed write only at close. release() runs
    // first, so the destructor does not close the same number twice.
    if (::close(out.release()) != 0)
        return fail(errno);
    const QByteArray to = enc(target);
    if (replace) {
        if (::rename(workName.constData(), to.constData()) != 0)
            return fail(errno);
    } else {
        int e = 0;
        if (!renameNoReplace(workName, to, e))
            return fail(e);
    }
    if (sync)
        syncFolderOf(target);
    return true;
}

} // namespace

namespace {

// Cannot collide with a real mask, since readUmask returns at most 0777.
constexpr uint32_t kUmaskUnread = 0xFFFFFFFFu;
std::atomic<uint32_t> cachedUmask{kUmaskUnread};

// Runs in the child after a fork, which may set a umask of its own. Relaxed order is enough
// because the value stands alone and publishes no other data.
void forgetUmask() { cachedUmask.store(kUmaskUnread, std::memory_order_relaxed); }

mode_t readUmask()
{
    // Reading it from /proc leaves the process's umask untouched (umask() would
    // have to set it, racing with other threads).
    QFile f(QStringLiteral("/proc/self/status"));
    if (f.open(QIODevice::ReadOnly)) {
        // The mask is printed in octal: from "Umask:", a tab and "0022", mid(6) and trimming leave
        // "0022", which base 8 reads as 18, that is 022.
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (const QByteArray& l : lines)
            if (l.startsWith("Umask:")) {
                bool ok = false;
                const uint v = l.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(v & 0777);
            }
    }
    // The common default, used when the status file cannot be opened or has no readable mask line.
    return 022;
}

} // namespace

mode_t CurrentUmask()
{
    // Every output asks for it (a run may write thousands of files), and
    // nothing in the program changes it: read once. Two threads that both
    // find it unread read the same value.
    const uint32_t kept = cachedUmask.load(std::memory_order_relaxed);
    if (kept != kUmaskUnread)
        return mode_t(kept);
    // A local static is initialised once even when threads race, so the fork handler is registered
    // a single time, and before the first value is cached.
    static const bool forgottenInChildren = ::pthread_atfork(nullptr, nullptr, forgetUmask) == 0;
    (void)forgottenInChildren;
    const mode_t mask = readUmask();
    cachedUmask.store(uint32_t(mask), std::memory_order_relaxed);
    return mask;
}

// ---- Names ----------------------------------------------------------------------

QString ExtractFileNameW(const QString& name)
{
    // WideLastDelimiter gives a position counted from 1, or 0 when there is no delimiter. For
    // "a/b.txt" it is 2, so mid(2) is "b.txt" and the matching left(2) in ExtractFilePathW is
    // "a/".
    return name.mid(WideLastDelimiter(QStringLiteral("/"), name));
}

QString ExtractFilePathW(const QString& name)
{
    return name.left(WideLastDelimiter(QStringLiteral("/"), name));
}

QString ExtractFileExtW(const QString& name)
{
    // Searching for '.' and '/' together keeps a dot in a folder name from counting: in
    // "dir.d/file" the last hit is the '/', so the result is empty. A name such as ".profile" is
    // extension as a whole.
    const int dot = WideLastDelimiter(QStringLiteral("./"), name);
    if (dot > 0 && name[dot - 1] == QLatin1Char('.'))
        return name.mid(dot - 1);
    return {};
}

QString ChangeFileExtW(const QString& name, const QString& ext)
{
    // ext has to bring its own dot: "a/b.txt" with ".pdf" gives "a/b.pdf". A name without an
    // extension simply gets ext appended.
    const QString old = ExtractFileExtW(name);
    return name.left(name.size() - old.size()) + ext;
}

QString ExtractFileDriveW(const QString& name)
{
    // In "//srv/share/x" the '/' after the server is at index 5 and the one after the share at 11,
    // so left(11) gives "//srv/share". With either one missing the whole name is returned; a third
    // leading '/' means it is no network name.
    if (name.size() > 2 && name.startsWith(QLatin1String("//")) && name[2] != QLatin1Char('/')) {
        const qsizetype server = name.indexOf(QLatin1Char('/'), 2);
        if (server < 0)
            return name;
        const qsizetype share = name.indexOf(QLatin1Char('/'), server + 1);
        return share < 0 ? name : name.left(share);
    }
    return {};
}

QString ExtractFileSpecName(const QString& name)
{
    return name.mid(WideLastDelimiter(QStringLiteral("/:"), name));
}

QString IncludeTrailingBackslashW(const QString& name)
{
    // An empty name stays empty, as adding '/' would turn "no folder" into the root.
    if (name.isEmpty() || name.endsWith(QLatin1Char('/')))
        return name;
    return name + QLatin1Char('/');
}

QString ExcludeTrailingBackslashW(const QString& name)
{
    // "/" becomes empty here, which ForceDirectoriesW relies on to recognise the root.
    return name.endsWith(QLatin1Char('/')) ? name.left(name.size() - 1) : name;
}

QString AddLongPathPrefix(const QString& name)
{
    return name;
}

QString ExtractDisplayFileName(const QString& text)
{
    QString t = text;
    // Addresses are split apart first: text up to the first '>' is dropped and what follows the
    // last '/' is kept. Other text is cut after its last '>' or '|', so "a.zip>docs/b.pdf" becomes
    // "docs/b.pdf" and then "b.pdf".
    if (t.contains(QLatin1String("://"))) {
        const qsizetype gt = t.indexOf(QLatin1Char('>'));
        if (gt >= 0)
            t = t.mid(gt + 1);
        return t.mid(t.lastIndexOf(QLatin1Char('/')) + 1);
    }
    const int p = WideLastDelimiter(QStringLiteral(">|"), t);
    if (p > 0)
        t = t.mid(p);
    return ExtractFileNameW(t);
}

// ---- Existence and attributes ----------------------------------------------------------

uint32_t DateTimeToDosDateTime(const QDateTime& dt)
{
    const QDate d = dt.date();
    const QTime t = dt.time();
    // The year field has seven bits counted from 1980, so 2107 (127) is the last year that fits.
    if (!d.isValid() || d.year() < 1980 || d.year() > 2107)
        return 0;
    // For 2024-03-15 13:45:30 the date word is 44<<9 | 3<<5 | 15 = 0x586F and the time word 13<<11
    // | 45<<5 | 15 = 0x6DAF, together 0x586F6DAF. Seconds are halved, so odd ones round down.
    const uint32_t date = uint32_t((d.year() - 1980) << 9 | d.month() << 5 | d.day());
    const uint32_t time = uint32_t(t.hour() << 11 | t.minute() << 5 | t.second() / 2);
    return date << 16 | time;
}

int64_t FileAgeW(const QString& name, bool localTime)
{
    struct stat st;
    if (::stat(enc(name).constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return -1;
    const uint32_t dos = DateTimeToDosDateTime(fromTimespec(st.st_mtim, !localTime));
    // Zero can stand for "no date" because a valid date has a month and day of at least 1. The
    // 64-bit result keeps dates from 2044 on, which set the top bit of the 32-bit value, from
    // turning negative.
    return dos == 0 ? -1 : int64_t(dos);
}

QString GetCurrentDirW()
{
    char buffer[PATH_MAX];
    if (!::getcwd(buffer, sizeof buffer))
        return {};
    return QFile::decodeName(buffer);
}

bool FileExistsW(const QString& name)
{
    struct stat st;
    // stat follows links, so a link to a file counts and a dangling one does not, unlike in
    // NameExistsW.
    return !name.isEmpty() && ::stat(enc(name).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool NameExistsW(const QString& name)
{
    struct stat st;
    return !name.isEmpty() && ::lstat(enc(name).constData(), &st) == 0;
}

bool FindFileAttrW(const QString& name, uint32_t& attr)
{
    struct stat st, lst;
    const QByteArray n = enc(name);
    // lstat tells whether the name is a link, and stat then describes its target. When the target
    // cannot be reached, the link's own data is used, so a dangling link is still found. attr is
    // left untouched on false.
    if (name.isEmpty() || ::lstat(n.constData(), &lst) != 0)
        return false;
    const bool link = S_ISLNK(lst.st_mode);
    if (::stat(n.constData(), &st) != 0)
        st = lst;
    attr = attributesOf(name, st, link);
    return true;
}

bool IsFolderW(const QString& name)
{
    uint32_t a = 0;
    return FindFileAttrW(name, a) && (a & faDirectory);
}

bool DirectoryExistsW(const QString& name)
{
    struct stat st;
    return !name.isEmpty() && ::stat(enc(name).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t FileGetAttrW(const QString& name)
{
    uint32_t a = 0;
    return FindFileAttrW(name, a) ? a : INVALID_FILE_ATTRIBUTES;
}

int FileSetAttrW(const QString& name, uint32_t attr)
{
    const QByteArray n = enc(name);
    struct stat st;
    if (::stat(n.constData(), &st) != 0)
        return errno;
    // With a umask of 022, setting read-only takes 0644 to 0444, and clearing it adds 0200 and
    // gives 0644 again. The owner's bit is added even if the umask would hold it back. A file its
    // owner can already write keeps its mode.
    mode_t mode = st.st_mode & 07777;
    if (attr & faReadOnly)
        mode &= ~mode_t(0222);
    else if (!(mode & S_IWUSR))
        mode |= (0222 & ~CurrentUmask()) | S_IWUSR;
    // An unchanged mode skips chmod, which would fail for a user who does not own the file even
    // though nothing needs doing.
    if (mode != (st.st_mode & 07777) && ::chmod(n.constData(), mode) != 0)
        return errno;
    return 0;
}

bool ClearNotIndexedAttrW(const QString& name)
{
    return NameExistsW(name);
}

bool IsFileInUse(const QString& name)
{
    if (!FileExistsW(name))
        return false;
    // Failing to open for both reading and writing counts as in use, so a file this process may
    // not write gives true as well.
    Fd f(::open(enc(name).constData(), O_RDWR | O_CLOEXEC));
    if (f.fd < 0)
        return true;
    // A lock gained here ends when f closes on return, so the test leaves nothing locked.
    return ::flock(f.fd, LOCK_EX | LOCK_NB) != 0;
}

// ---- Operations ----------------------------------------------------------------------------

bool DeleteFileWide(const QString& name)
{
    struct stat st;
    const QByteArray n = enc(name);
    // lstat looks at the name itself: a link to a folder can be deleted, and unlink removes the
    // link, not what it points to.
    if (::lstat(n.constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::unlink(n.constData()) == 0;
}

namespace {

// The move within one file system that every rename tries first; false
// with errno in error (EXDEV: another file system).
bool renameWithin(const QString& oldName, const QString& newName, int& error)
{
    error = 0;
    if (oldName.isEmpty() || newName.isEmpty()) {
        error = ENOENT;
        return false;
    }
    return renameNoReplace(enc(oldName), enc(newName), error);
}

} // namespace

bool RenameFileWideEx(const QString& oldName, const QString& newName, int& error)
{
    if (renameWithin(oldName, newName, error))
        return true;
    // Only EXDEV leads on to the copy; other codes, such as EEXIST for a taken name, go back to
    // the caller as they are.
    if (error != EXDEV)
        return false;
    const QByteArray from = enc(oldName);
    // Files move across file systems by copying; folders do not.
    if (!copyFile(oldName, newName, false, false, error))
        return false;
    ::unlink(from.constData());
    error = 0;
    return true;
}

bool RenameNoReplace(const QString& oldName, const QString& newName, int& error)
{
    if (renameWithin(oldName, newName, error))
        return true;
    if (oldName.isEmpty() || newName.isEmpty())
        return false;
    const QByteArray from = enc(oldName), to = enc(newName);
    if (error == EEXIST) {
        struct stat a{}, b{};
        // Equal device and inode numbers mean both names lead to one file. Otherwise the target is
        // really taken, and error stays EEXIST.
        if (::lstat(from.constData(), &a) != 0 || ::lstat(to.constData(), &b) != 0 || a.st_dev != b.st_dev
            || a.st_ino != b.st_ino)
            return false;
        // The taken name is the file itself: its old spelling leaves first.
        // Where the two are distinct links, the second move fails again and
        // the file goes back.
        for (int attempt = 0; attempt < 100; ++attempt) {
            // The work name is in the target's folder. If it is taken, another random one is
            // tried; after 100 collisions the result is false with error still EEXIST.
            const QByteArray work =
                enc(ExtractFilePathW(newName) + QStringLiteral(".~ren") + randomHex8() + QStringLiteral(".tmp"));
            int e = 0;
            if (!renameNoReplace(from, work, e)) {
                if (e == EEXIST)
                    continue;
                error = e;
                return false;
            }
            if (renameNoReplace(work, to, e)) {
                error = 0;
                return true;
            }
            error = e;
            // The way back has its own error variable, so the caller sees why the second move
            // failed.
            int back = 0;
            renameNoReplace(work, from, back);
            return false;
        }
        return false;
    }
    if (error != EXDEV)
        return false;
    struct stat st{};
    if (::lstat(from.constData(), &st) != 0) {
        error = errno;
        return false;
    }
    // copyFile opens through a link and would store the linked file's contents under the new name,
    // so links are turned away before it runs.
    if (!S_ISREG(st.st_mode)) {
        // Folders and links do not move between file systems here.
        error = EXDEV;
        return false;
    }
    // Copied with sync on, so the data and the new folder entry are flushed before the source is
    // removed.
    if (!copyFile(oldName, newName, false, true, error))
        return false;
    if (::unlink(from.constData()) != 0) {
        // Two copies are no move: the new one goes again.
        error = errno;
        ::unlink(to.constData());
        return false;
    }
    // The target's folder was synced by the copy; this flushes the removal of the old name.
    syncFolderOf(oldName);
    error = 0;
    return true;
}

QString FitLeafName(const QString& name, int maxBytes)
{
    // Without a '/' the index is -1, which makes folder empty and leaf the whole name.
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const QString folder = name.left(slash + 1), leaf = name.mid(slash + 1);
    if (leaf.toUtf8().size() <= maxBytes)
        return name;
    QString stem = leaf, ext;
    const qsizetype dot = leaf.lastIndexOf(QLatin1Char('.'));
    // A dot at index 0 marks a hidden name, not an extension, so ".profile" is cut as a plain
    // stem.
    if (dot > 0) {
        const QString candidate = leaf.mid(dot);
        // An extension is kept whole only up to a quarter of the limit, 63 of 255 bytes; a longer
        // one is cut along with the stem.
        if (candidate.toUtf8().size() <= maxBytes / 4) {
            stem = leaf.left(dot);
            ext = candidate;
        }
    }
    // With maxBytes 20, "quarterly-summary-2.pdf" (23 bytes) has 4 bytes of extension and room for
    // 16, giving "quarterly-summar.pdf".
    const int room = maxBytes - int(ext.toUtf8().size());
    int bytes = 0;
    qsizetype keep = 0;
    while (keep < stem.size()) {
        // A surrogate pair is one character: it stays whole or goes whole.
        const qsizetype len = stem.at(keep).isHighSurrogate() && keep + 1 < stem.size() ? 2 : 1;
        const int n = int(stem.mid(keep, len).toUtf8().size());
        // Stops at the first character that does not fit, so a two-byte letter with one byte of
        // room left is dropped whole and the result may be shorter than the limit.
        if (bytes + n > room)
            break;
        bytes += n;
        keep += len;
    }
    return folder + stem.left(keep) + ext;
}

bool RenameFileWide(const QString& oldName, const QString& newName)
{
    int e = 0;
    return RenameFileWideEx(oldName, newName, e);
}

bool MoveFileExWide(const QString& oldName, const QString& newName, uint32_t flags)
{
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT || oldName.isEmpty() || newName.isEmpty())
        return false;
    const bool replace = flags & MOVEFILE_REPLACE_EXISTING;
    const bool sync = flags & MOVEFILE_WRITE_THROUGH;
    const QByteArray from = enc(oldName), to = enc(newName);
    int error = 0;
    bool ok;
    if (replace) {
        ok = ::rename(from.constData(), to.constData()) == 0;
        error = ok ? 0 : errno;
    } else {
        ok = renameNoReplace(from, to, error);
    }
    // copyFile receives the same replace and sync choices and flushes the target's folder itself,
    // so the sync below is for plain renames. Without MOVEFILE_COPY_ALLOWED a move to another file
    // system fails.
    if (!ok && error == EXDEV && (flags & MOVEFILE_COPY_ALLOWED)) {
        ok = copyFile(oldName, newName, replace, sync, error);
        if (ok)
            ::unlink(from.constData());
    } else if (ok && sync) {
        syncFolderOf(newName);
    }
    return ok;
}

bool MoveFileReplaceW(const QString& oldName, const QString& newName)
{
    return MoveFileExWide(oldName, newName,
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH);
}

bool CopyFileWide(const QString& source, const QString& target, bool failIfExists)
{
    int e = 0;
    return !source.isEmpty() && !target.isEmpty() && copyFile(source, target, !failIfExists, false, e);
}

bool CreateDirW(const QString& name)
{
    // The umask reduces 0777. An existing name, even a folder, gives false, so ForceDirectoriesW
    // tests for it first.
    return !name.isEmpty() && ::mkdir(enc(name).constData(), 0777) == 0;
}

bool ForceDirectoriesW(const QString& name)
{
    const QString dir = ExcludeTrailingBackslashW(name);
    // The root (an empty name once its '/' is gone) always exists.
    if (dir.isEmpty() || DirectoryExistsW(dir))
        return true;
    // For "a/b/c" the calls go down through "a/b/" and "a/" until no parent is left, then create
    // "a", "a/b" and "a/b/c" on the way back. The test against dir ends the descent for doubled
    // slashes, where a name such as "a/" is its own parent.
    const QString parent = ExtractFilePathW(dir);
    if (!parent.isEmpty() && parent != dir && !ForceDirectoriesW(parent))
        return false;
    return CreateDirW(dir);
}

void CopyFileTimesW(const QString& source, const QString& target)
{
    struct stat st;
    if (::stat(enc(source).constData(), &st) != 0)
        return;
    // UTIME_OMIT tells the kernel to skip the first entry, the access time. The write time is
    // passed on with its nanoseconds.
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ::utimensat(AT_FDCWD, enc(target).constData(), times, 0);
}

bool ResetFileSecurityInheritance(const QString& name)
{
    struct stat st;
    const QByteArray n = enc(name);
    if (::stat(n.constData(), &st) != 0)
        return false;
    // With a umask of 022 a folder gets 0755 and a file 0644; execute bits a file had are dropped.
    const mode_t base = S_ISDIR(st.st_mode) ? 0777 : 0666;
    return ::chmod(n.constData(), base & ~CurrentUmask()) == 0;
}

bool GetFileTimesW(const QString& name, QDateTime& creation, QDateTime& lastAccess, QDateTime& lastWrite)
{
    struct statx sx;
    // statx is used because struct stat has no birth time. The three outputs stay untouched on
    // failure.
    if (name.isEmpty() ||
        ::statx(AT_FDCWD, enc(name).constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    auto toDt = [](const statx_timestamp& t) {
        return fromTimespec(timespec{time_t(t.tv_sec), long(t.tv_nsec)}, false);
    };
    lastAccess = toDt(sx.stx_atime);
    lastWrite = toDt(sx.stx_mtime);
    // stx_mask tells which fields the file system really filled in, so the birth time is used only
    // when its bit is set.
    creation = (sx.stx_mask & STATX_BTIME) ? toDt(sx.stx_btime) : lastWrite;
    return true;
}

bool GetFileDosDateAndSize(const QString& name, bool utc, uint32_t& dosDateTime, int64_t& size)
{
    struct stat st;
    if (name.isEmpty() || ::stat(enc(name).constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    // A write time outside the DOS range gives 0 here while the call still succeeds, unlike
    // FileAgeW, which returns -1.
    dosDateTime = DateTimeToDosDateTime(fromTimespec(st.st_mtim, utc));
    size = int64_t(st.st_size);
    return true;
}

// ---- Streams --------------------------------------------------------------------------------

namespace {

// A stream holds a file: a FIFO, socket or device is refused before it is
// opened (a FIFO's open would wait for a writer, a device's read may never
// end), and again after, in case the name changed in between. The open
// itself never waits. The descriptor, or -1 with error set.
int openRegularFile(const QByteArray& name, int flags, int& error)
{
    error = 0;
    // Returns true when the file has to be refused and sets error in that case.
    auto notAFile = [&error](const struct stat& st) {
        if (S_ISREG(st.st_mode))
            return false;
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return true;
    };
    struct stat st;
    // A failed stat is not an error yet: the name may be about to be created through O_CREAT, and
    // otherwise the open reports the reason.
    if (::stat(name.constData(), &st) == 0 && notAFile(st))
        return -1;
    // O_NOCTTY keeps a terminal from becoming the process's controlling one. The 0666, less the
    // umask, matters only when flags hold O_CREAT.
    Fd f(::open(name.constData(), flags | O_NONBLOCK | O_NOCTTY, 0666));
    if (f.fd < 0) {
        error = errno;
        return -1;
    }
    if (::fstat(f.fd, &st) != 0) {
        error = errno;
        return -1;
    }
    if (notAFile(st))
        return -1;
    // O_NONBLOCK was needed just for the open; clearing it gives the caller a descriptor with
    // ordinary blocking behaviour.
    if (::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        error = errno;
        return -1;
    }
    return f.release();
}

} // namespace

int OpenRegularFileHandle(const QString& name, QIODevice::OpenMode mode, int& error)
{
    if (name.isEmpty()) {
        error = ENOENT;
        return -1;
    }
    // ReadWrite is the read and write bits together, so it is compared for equality and tested
    // first; a plain bit test would also match a read-only mode. Other bits in mode do not reach
    // the open flags.
    const int access = (mode & QIODevice::ReadWrite) == QIODevice::ReadWrite ? O_RDWR
                       : (mode & QIODevice::WriteOnly)                        ? O_WRONLY
                                                                              : O_RDONLY;
    return openRegularFile(enc(name), access | O_CLOEXEC, error);
}

namespace {

// A file opened from a descriptor has no name of its own; readers name the
// file in their warnings.
class TNamedFile : public QFile {
public:
    explicit TNamedFile(const QString& name) : name_(name) {}
    QString fileName() const override { return name_; }

private:
    QString name_;
};

} // namespace

std::unique_ptr<QFile> OpenRegularFile(const QString& name, QIODevice::OpenMode mode, int& error)
{
    const int fd = OpenRegularFileHandle(name, mode, error);
    if (fd < 0)
        return nullptr;
    auto file = std::make_unique<TNamedFile>(name);
    // On success the QFile owns the descriptor and closes it. On failure it is still ours, so it
    // is closed here, and EIO stands in as a general code.
    if (!file->open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        error = EIO;
        return nullptr;
    }
    return file;
}

QString FileOpenErrorText(int error)
{
    return error == EINVAL ? QStringLiteral("not a regular file") : SystemErrorText(error);
}

bool TryOpenFileHandleW(const QString& name, uint32_t mode, int& handle, int& error)
{
    handle = -1;
    error = 0;
    const QByteArray n = enc(name);
    if (name.isEmpty()) {
        error = ENOENT;
        return false;
    }
    int flags = O_CLOEXEC;
    int lock = LOCK_EX;
    // Tested before the low bits are decoded, because fmCreate (0xFFFF) has both of them set and
    // would end in EINVAL. Creation keeps the exclusive lock set above.
    const bool create = mode >= 256;
    if (create) {
        flags |= O_RDWR | O_CREAT;
    } else {
        switch (mode & 3) {
        case 0: flags |= O_RDONLY; break;
        case 1: flags |= O_WRONLY; break;
        case 2: flags |= O_RDWR; break;
        default: error = EINVAL; return false;
        }
        // fmShareDenyWrite, 0x20, shifts down to 2 and takes a shared lock; 5 to 7 name no sharing
        // mode and are refused.
        switch ((mode >> 4) & 7) {
        case 0: case 1: lock = LOCK_EX; break;
        case 2: case 3: case 4: lock = LOCK_SH; break;
        default: error = EINVAL; return false;
        }
    }
    Fd f(openRegularFile(n, flags, error));
    if (f.fd < 0)
        return false;
    // LOCK_NB makes a conflicting lock fail at once with EWOULDBLOCK instead of waiting for it to
    // be released.
    if (::flock(f.fd, lock | LOCK_NB) != 0) {
        error = errno;
        return false;
    }
    // Truncated only once the lock shows that no other open shares the file.
    if (create && ::ftruncate(f.fd, 0) != 0) {
        error = errno;
        return false;
    }
    // The lock belongs to the open file, so it passes to the caller with the descriptor and lasts
    // until that is closed.
    handle = f.release();
    return true;
}

bool TryCreateFileStreamW(const QString& name, uint32_t mode, std::unique_ptr<QFile>& stream, int& error)
{
    stream.reset();
    int fd = -1;
    if (!TryOpenFileHandleW(name, mode, fd, error))
        return false;
    QIODevice::OpenMode om;
    // Has to agree with the access chosen in TryOpenFileHandleW, or the QFile would allow
    // operations that its descriptor refuses.
    if (mode >= 256 || (mode & 3) == 2)
        om = QIODevice::ReadWrite;
    else if ((mode & 3) == 1)
        om = QIODevice::WriteOnly;
    else
        om = QIODevice::ReadOnly;
    auto f = std::make_unique<QFile>(name);
    if (!f->open(fd, om, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        error = EIO;
        return false;
    }
    stream = std::move(f);
    return true;
}

EFileStreamError::EFileStreamError(const QString& message, int error)
    : std::runtime_error(message.toStdString()), error_(error)
{
}

std::unique_ptr<QFile> CreateFileStreamW(const QString& name, uint32_t mode)
{
    std::unique_ptr<QFile> s;
    int error = 0;
    if (!TryCreateFileStreamW(name, mode, s, error))
        throw EFileStreamError(QString::fromLocal8Bit(std::strerror(error)), error);
    return s;
}

bool SafeCreateFileStreamW(const QString& name, uint32_t mode, std::unique_ptr<QFile>& stream)
{
    int error = 0;
    return TryCreateFileStreamW(name, mode, stream, error);
}

// ---- Search ------------------------------------------------------------------------------------

struct TSearchFindData {
    // Closed by the destructor when the last record holding this state lets go. Copies of a
    // TSearchRecW share one reading position, so advancing one advances the others.
    DIR* dir = nullptr;
    QString folder;
    QString mask;
    ~TSearchFindData()
    {
        if (dir)
            ::closedir(dir);
    }
};

namespace {

bool wildMatch(const QString& mask, qsizetype mi, const QString& name, qsizetype ni)
{
    while (mi < mask.size()) {
        const QChar m = mask[mi];
        if (m == QLatin1Char('*')) {
            // A run of stars means the same as one; skipping it at once avoids a level of
            // recursion for each.
            while (mi < mask.size() && mask[mi] == QLatin1Char('*'))
                ++mi;
            if (mi == mask.size())
                return true;
            // Lets the star take nothing, then one character more each time. For "r*.pdf" and
            // "r1.pdf" the rest fails against "1.pdf" and matches at ".pdf".
            for (qsizetype k = ni; k <= name.size(); ++k)
                if (wildMatch(mask, mi, name, k))
                    return true;
            return false;
        }
        if (ni >= name.size())
            return false;
        if (m != QLatin1Char('?') && m.toCaseFolded() != name[ni].toCaseFolded())
            return false;
        ++mi;
        ++ni;
    }
    // Both must end together, so "a?" does not match "abc".
    return ni == name.size();
}

int nextEntry(TSearchRecW& rec)
{
    TSearchFindData* d = rec.FindHandle.get();
    if (!d || !d->dir)
        return ERROR_NO_MORE_FILES;
    while (dirent* e = ::readdir(d->dir)) {
        const QString name = QString::fromUtf8(e->d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        if (!wildMatch(d->mask, 0, name, 0))
            continue;
        const QByteArray full = enc(d->folder + name);
        struct stat st, lst;
        // An entry may be deleted between readdir and here; it is skipped and the search goes on.
        if (::lstat(full.constData(), &lst) != 0)
            continue;
        const bool link = S_ISLNK(lst.st_mode);
        if (::stat(full.constData(), &st) != 0)
            st = lst;
        const uint32_t attr = attributesOf(name, st, link);
        // One excluded attribute is enough to pass over an entry. rec is filled only after this
        // test, so at the end of the search it still holds the last entry returned.
        if (attr & rec.ExcludeAttr)
            continue;
        rec.Name = name;
        rec.Attr = attr;
        rec.Size = S_ISDIR(st.st_mode) ? 0 : int64_t(st.st_size);
        rec.LastWrite = fromTimespec(st.st_mtim, false);
        rec.Time = DateTimeToDosDateTime(rec.LastWrite);
        return 0;
    }
    return ERROR_NO_MORE_FILES;
}

} // namespace

int WideFindFirst(const QString& pattern, uint32_t attr, TSearchRecW& rec)
{
    WideFindClose(rec);
    // attr names the special kinds to admit, and the rest of these four are excluded: faDirectory
    // (0x10) leaves 0x0E, which drops hidden, system and volume entries. Read-only and ordinary
    // files pass whatever attr says.
    rec.ExcludeAttr = ~attr & (faHidden | faSysFile | faVolumeID | faDirectory);
    auto d = std::make_shared<TSearchFindData>();
    d->folder = ExtractFilePathW(pattern);
    d->mask = ExtractFileNameW(pattern);
    // Taken literally, "*.*" would demand a dot and miss names without an extension.
    if (d->mask == QLatin1String("*.*"))
        d->mask = QStringLiteral("*");
    // Only the open replaces an empty folder with "."; d->folder stays empty, so entries are
    // looked up by bare name in the current directory.
    d->dir = ::opendir(d->folder.isEmpty() ? "." : enc(d->folder).constData());
    if (!d->dir)
        return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    rec.FindHandle = d;
    const int r = nextEntry(rec);
    // A first call without a match reports ERROR_FILE_NOT_FOUND and closes the search, so the
    // caller has nothing to release.
    if (r != 0) {
        WideFindClose(rec);
        return ERROR_FILE_NOT_FOUND;
    }
    return 0;
}

int WideFindNext(TSearchRecW& rec)
{
    return nextEntry(rec);
}

void WideFindClose(TSearchRecW& rec)
{
    // May be called repeatedly. After it, WideFindNext finds no state and returns
    // ERROR_NO_MORE_FILES.
    rec.FindHandle.reset();
}

} // namespace tessivo

/*
 * Fetches update archives over HTTP and unpacks them into an add-on folder or over a program
 * installation. DownloadArchive fills a file, normally in the folder UpdateDownloadFolder gives,
 * and reports its hash; the two install functions do not look at that hash, so the caller has to
 * compare it before calling them. Both run extractChecked, which goes through the archive twice,
 * headers first and contents second, and writes only into a staging folder. Files reach their
 * destination by rename afterwards. Neither install function takes TInstallLock itself; the caller
 * holds it around them.
 */
#include "manager/updatewindow/AddOnInstall.h"

#include "core/archive/ArchiveReader.h"
#include "core/config/ProgramPaths.h"
#include "core/files/TempFiles.h"
#include "core/net/HttpClient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessivo::manager {

namespace {

// UpdateDownloadFolder puts the process id behind this prefix and RemoveAbandonedDownloadFolders
// parses it back, so the two must agree on the form.
const QLatin1String DownloadFolderPrefix("updates-");

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// Signal 0 delivers nothing and only asks whether the process exists; EPERM means it does but
// belongs to someone else. The test for a positive number matters because kill() takes 0 and
// negative values as process groups.
bool processRuns(qint64 pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

QString withSlash(const QString& f) { return f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/'); }

// A private folder (0700) made beside the targets, so that what passed
// reaches its place by a rename.
QString makeStagingFolder(const QString& parent)
{
    // mkdtemp writes the chosen name over the X's in this buffer, so the buffer must be writable
    // and is the result afterwards. The returned path has no trailing slash; callers add one.
    QByteArray pattern = encoded(withSlash(parent) + QStringLiteral(".staging-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return {};
    return QFile::decodeName(pattern);
}

bool exchangePaths(const QString& a, const QString& b)
{
#ifdef SYS_renameat2
    // Swaps the two names in one atomic step, so there is no moment at which either is absent.
    // Both paths must exist and lie on the same file system.
    return ::syscall(SYS_renameat2, AT_FDCWD, encoded(a).constData(), AT_FDCWD, encoded(b).constData(),
                     RENAME_EXCHANGE) == 0;
#else
    // Set so that the caller, which builds its message from errno, reports a meaningful reason
    // here too.
    errno = ENOSYS;
    return false;
#endif
}

struct TEntryCheck {
    bool ExpectCode = false; // a program update brings code
};

// Each call makes a fresh budget, so the header pass and the extraction do not draw on the same
// one. The total comes to 4 GiB (4 times 1 GiB); the constant is a qint64, so the product does not
// overflow.
std::shared_ptr<TArchiveBudget> installBudget()
{
    TArchiveLimits limits;
    limits.MaxEntries = MaxAddOnEntries;
    limits.MaxEntryBytes = MaxUpdateArchiveSize;
    limits.MaxTotalBytes = 4 * MaxUpdateArchiveSize;
    limits.MaxDepth = 0;
    return std::make_shared<TArchiveBudget>(limits);
}

// The first pass, over the headers alone: every entry has a confined name,
// is a folder or a plain file, not encrypted, and (for data) named as data.
// Nothing is written before the whole archive passed.
bool checkHeaders(const QString& archive, const TEntryCheck& check, QString& why)
{
    TArchiveReader reader(TArchiveFormats::Zip, installBudget());
    if (!reader.Open(archive)) {
        why = reader.ErrorString();
        return false;
    }
    TArchiveEntry entry;
    while (reader.Next(entry)) {
        QString name = entry.Name;
        // A folder entry such as "fonts/" would otherwise split into "fonts" and an empty part and
        // be refused by IsConfinedEntryName.
        if (entry.IsFolder && name.endsWith(QLatin1Char('/')))
            name.chop(1);
        if (!IsConfinedEntryName(name, why)) {
            why = QStringLiteral("the entry \"%1\" %2").arg(entry.Name, why);
            return false;
        }
        if (entry.IsFolder)
            continue;
        if (!entry.IsFile) {
            why = QStringLiteral("the entry \"%1\" is a link or a device, not a file").arg(entry.Name);
            return false;
        }
        if (entry.IsEncrypted) {
            why = QStringLiteral("the entry \"%1\" is encrypted").arg(entry.Name);
            return false;
        }
        if (!check.ExpectCode) {
            // Only the name can be judged here, hence the empty head. The first bytes are looked
            // at in extractChecked, where the data is read.
            if (const QString code = CodeEntryReason(name, {}); !code.isEmpty()) {
                why = QStringLiteral("the entry \"%1\" %2").arg(entry.Name, code);
                return false;
            }
        }
    }
    // Next() returns false at the end and on an error alike, so a damaged archive is told from a
    // finished one only by asking here.
    if (reader.Error() != TArchiveError::None) {
        why = reader.ErrorString();
        return false;
    }
    return true;
}

// Extracts every file of the archive below staging (folder parts kept when
// keepFolders, else only the entry whose leaf is onlyName, written under
// that leaf), after the headers passed; each file's first bytes are checked
// as they come.
bool extractChecked(const QString& archive, const QString& staging, bool keepFolders, const QString& onlyName,
                    const TEntryCheck& check, QStringList& written, QString& why)
{
    if (!checkHeaders(archive, check, why))
        return false;
    // The first reader has run to its end, so the contents need a second one opened on the same
    // file.
    TArchiveReader reader(TArchiveFormats::Zip, installBudget());
    if (!reader.Open(archive)) {
        why = reader.ErrorString();
        return false;
    }
    bool found = false;
    QSet<QString> made; // folders of the staging folder already made
    TArchiveEntry entry;
    while (reader.Next(entry)) {
        if (entry.IsFolder || !entry.IsFile)
            continue;
        const QString& name = entry.Name;
        const QString leaf = name.section(QLatin1Char('/'), -1);
        QString relative;
        // For a single file the folder part is dropped and the spelling of onlyName wins: with
        // "Guide.pdf" wanted, "docs/guide.pdf" is written as "Guide.pdf". The first match is taken
        // and later ones are passed over.
        if (keepFolders)
            relative = name;
        else if (leaf.compare(onlyName, Qt::CaseInsensitive) == 0 && !found)
            relative = onlyName;
        else
            continue; // checked, not wanted
        const QString target = withSlash(staging) + relative;
        const QString targetFolder = QFileInfo(target).path();
        if (!made.contains(targetFolder)) {
            if (!QDir().mkpath(targetFolder)) {
                why = QStringLiteral("%1 could not be made").arg(targetFolder);
                return false;
            }
            made.insert(targetFolder);
        }
        // O_EXCL makes a second entry with the same path fail instead of overwriting the first, so
        // such an archive is refused. The file stays private to the user until its contents are
        // complete.
        const int fd = ::open(encoded(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            why = QStringLiteral("%1 could not be written: %2").arg(target, QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        QByteArray head;
        QString code;
        bool writeFailed = false;
        const bool read = reader.ReadData([&](const char* data, int64_t size) {
            // Collects the first four bytes even when they arrive in small blocks: blocks of 1 and
            // 10 bytes contribute 1 and 3. Four are enough for the ELF mark, two for "#!".
            if (head.size() < 4)
                head.append(data, qsizetype(std::min<int64_t>(size, 4 - head.size())));
            if (!check.ExpectCode && head.size() >= 2 && code.isEmpty())
                code = CodeEntryReason(QString(), head);
            // Returning false ends the read, and code keeps the reason for the message below.
            if (!code.isEmpty())
                return false;
            // write() may take fewer bytes than offered, so the loop goes on from where it
            // stopped.
            for (int64_t done = 0; done < size;) {
                const ssize_t n = ::write(fd, data + done, size_t(size - done));
                if (n <= 0) {
                    writeFailed = true;
                    return false;
                }
                done += n;
            }
            return true;
        });
        if (read && !check.ExpectCode && code.isEmpty())
            code = CodeEntryReason(QString(), head);
        // The final mode is set through the descriptor, once the data has been read. The variable
        // holds whether that worked, not the result of close().
        const bool closed = ::fchmod(fd, 0644) == 0;
        ::close(fd);
        // Asked before the general failure test: a read stopped because of code would otherwise be
        // reported as an archive error.
        if (!code.isEmpty()) {
            why = QStringLiteral("the entry \"%1\" %2").arg(entry.Name, code);
            return false;
        }
        if (!read || writeFailed || !closed) {
            why = writeFailed || !closed ? QStringLiteral("%1 could not be written").arg(target)
                                         : QStringLiteral("the entry \"%1\": %2").arg(entry.Name, reader.ErrorString());
            return false;
        }
        // Relative paths in archive order; the install functions use the list to move the files
        // out of staging. On a failure the files already written stay in staging, and the caller
        // removes that folder.
        written << relative;
        found = true;
    }
    if (reader.Error() != TArchiveError::None) {
        why = reader.ErrorString();
        return false;
    }
    if (!keepFolders && !found) {
        why = QStringLiteral("the archive holds no file \"%1\"").arg(onlyName);
        return false;
    }
    return true;
}

// Whether folder lies inside root once links are resolved.
bool resolvesInside(const QString& folder, const QString& root)
{
    // canonicalFilePath() is empty for a path that does not exist, so the folder has to be made
    // before it is asked about. The slash added to the root keeps "/data/addons-old" from counting
    // as inside "/data/addons".
    const QString f = QFileInfo(folder).canonicalFilePath();
    const QString r = QFileInfo(root).canonicalFilePath();
    return !f.isEmpty() && !r.isEmpty() && (f == r || f.startsWith(withSlash(r)));
}

} // namespace

int RemoveAbandonedDownloadFolders()
{
    const QString temp = GetTempFolder();
    if (temp.isEmpty())
        return 0;
    int removed = 0;
    const QDir dir(temp);
    // Links are left out of the listing, so a link that carries the prefix is not followed or
    // removed.
    for (const QFileInfo& fi : dir.entryInfoList({DownloadFolderPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoSymLinks |
                                                                                               QDir::Hidden)) {
        bool ok = false;
        // "updates-4711" gives 4711. A name with anything but a number behind the prefix was not
        // made by UpdateDownloadFolder and is left alone, as is this process's own folder.
        const qint64 pid = fi.fileName().mid(DownloadFolderPrefix.size()).toLongLong(&ok);
        if (!ok || pid == ::getpid() || processRuns(pid))
            continue;
        if (QDir(fi.absoluteFilePath()).removeRecursively())
            ++removed;
    }
    return removed;
}

QString UpdateDownloadFolder()
{
    static QString folder;
    // The folder is remembered for the life of the process, but made anew if it has been deleted
    // in the meantime.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    const QString temp = GetTempFolder();
    if (temp.isEmpty())
        return {};
    RemoveAbandonedDownloadFolders();
    const QString path = temp + DownloadFolderPrefix + QString::number(::getpid()) + QLatin1Char('/');
    // An existing folder is not an error yet: an earlier process with the same id may have left
    // it. The checks below decide whether it can be used.
    if (::mkdir(encoded(path).constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    // The folder must belong to the effective user and give group and others no rights: mode 0755
    // leaves 055 under the mask 077 and is refused, 0700 leaves 0.
    if (::lstat(encoded(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0)
        return {};
    folder = path;
    return folder;
}

TArchiveDownload DownloadArchive(const QString& url, const QString& file, const std::optional<QNetworkProxy>& proxy,
                                 const QString& userAgent, int idleTimeoutMs,
                                 const std::function<void(qint64)>& progress,
                                 const std::function<void(std::function<void()>)>& abortable)
{
    TArchiveDownload d;
    // If the file already exists the function returns here, before any request is sent, and the
    // existing file is neither changed nor deleted.
    const int fd = ::open(encoded(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        d.Error = QStringLiteral("%1 could not be made: %2").arg(file, QString::fromLocal8Bit(strerror(errno)));
        return d;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    bool tooLarge = false, writeFailed = false;
    net::THttpRequest request;
    request.Url = QUrl(url);
    request.UserAgent = userAgent.toUtf8();
    request.Proxy = proxy;
    request.TimeoutMs = idleTimeoutMs;
    request.TimeoutIsIdle = true;
    request.OnAbortable = abortable;
    request.Sink = [&](const QByteArray& piece) {
        // Tested before the piece is written, so the file cannot grow past the limit; an archive
        // of exactly the limit is still accepted.
        if (d.Size + piece.size() > MaxUpdateArchiveSize) {
            tooLarge = true;
            return false;
        }
        for (qsizetype done = 0; done < piece.size();) {
            const ssize_t n = ::write(fd, piece.constData() + done, size_t(piece.size() - done));
            if (n <= 0) {
                writeFailed = true;
                return false;
            }
            done += n;
        }
        // Hash, size and progress move on only after the whole piece is written, so all three
        // describe the same bytes.
        hash.addData(piece);
        d.Size += piece.size();
        if (progress)
            progress(piece.size());
        return true;
    };
    // The sink refers to local variables and to fd, so it must not be called once Send() has
    // returned; the descriptor is closed right after.
    const net::THttpResponse r = net::THttpClient::Instance().Send(request);
    ::close(fd);
    d.ContentLength = r.ContentLength;
    d.Stopped = r.Aborted;
    d.Sha256 = QString::fromLatin1(hash.result().toHex());
    // The sink's own failures come first, since stopping the transfer may make the client report
    // an error as well, and that would hide the real cause. A missing length is an error because a
    // transfer cut short could not be told from a full one.
    if (tooLarge)
        d.Error = QStringLiteral("the archive is larger than %1 bytes").arg(MaxUpdateArchiveSize);
    else if (writeFailed)
        d.Error = QStringLiteral("%1 could not be written").arg(file);
    else if (!r.Error.isEmpty())
        d.Error = r.Error;
    else if (r.Status != 200)
        d.Error = QStringLiteral("HTTP status %1 %2").arg(r.Status).arg(r.Reason).trimmed();
    else if (r.ContentLength < 0)
        d.Error = QStringLiteral("the server did not say the archive's length");
    else if (r.ContentLength != d.Size)
        d.Error = QStringLiteral("%1 of %2 bytes were received").arg(d.Size).arg(r.ContentLength);
    d.Complete = d.Error.isEmpty();
    if (!d.Complete)
        QFile::remove(file);
    return d;
}

// On refusal, why receives the end of a sentence ("holds an empty part") that callers put behind
// the name of the entry. It is left as it was when the name passes.
bool IsConfinedEntryName(const QString& name, QString& why)
{
    if (name.isEmpty()) {
        why = QStringLiteral("has no name");
        return false;
    }
    if (name.startsWith(QLatin1Char('/'))) {
        why = QStringLiteral("is an absolute name");
        return false;
    }
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('\\')) {
            why = QStringLiteral("holds a control character or a backslash");
            return false;
        }
    // Whole parts are compared, so "a..b" passes while "a/../b" does not. "a//b" and a trailing
    // slash both give an empty part, which is why callers cut trailing slashes first.
    for (const QString& part : name.split(QLatin1Char('/'))) {
        if (part == QLatin1String("..")) {
            why = QStringLiteral("holds \"..\"");
            return false;
        }
        if (part.isEmpty() || part == QLatin1String(".")) {
            why = QStringLiteral("holds an empty part");
            return false;
        }
        // Many command-line tools would take such a name for an option.
        if (part.startsWith(QLatin1Char('-'))) {
            why = QStringLiteral("has a part that begins with \"-\"");
            return false;
        }
    }
    return true;
}

// Either argument may be empty: the header pass gives only the name, the extraction only the first
// bytes. The text returned continues a sentence about the entry.
QString CodeEntryReason(const QString& name, const QByteArray& head)
{
    const QString lower = name.toLower();
    const QString leaf = lower.section(QLatin1Char('/'), -1);
    // The second test catches versioned libraries such as "libx.so.1", which do not end in ".so".
    if (leaf.endsWith(QLatin1String(".so")) || leaf.contains(QLatin1String(".so.")))
        return QStringLiteral("is a shared library");
    if (leaf.endsWith(QLatin1String(".desktop")))
        return QStringLiteral("is a desktop launcher");
    if (leaf.endsWith(QLatin1String(".sh")))
        return QStringLiteral("is a shell script");
    // The literal is split because "E" is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    if (head.startsWith("\x7f" "ELF"))
        return QStringLiteral("is an executable or library (ELF)");
    if (head.startsWith("#!"))
        return QStringLiteral("is a script (\"#!\")");
    return {};
}

QString AddOnTargetFolder(const TUpdateItem& item, const QString& addOnFolder, QString& why)
{
    QString rel = item.Tag(QStringLiteral("instrelpath"));
    // Both kinds of slash are accepted in the tag: "Languages\German\" becomes "Languages/German"
    // and gives "<addOnFolder>/Languages/German/". An empty tag means the add-on folder itself.
    // The result ends in a slash, which InstallAddOnArchive needs when it appends file names; an
    // empty result means refused.
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (rel.endsWith(QLatin1Char('/')))
        rel.chop(1);
    if (!rel.isEmpty() && !IsConfinedEntryName(rel, why)) {
        why = QStringLiteral("its folder (\"instrelpath\") %1").arg(why);
        return {};
    }
    return rel.isEmpty() ? withSlash(addOnFolder) : withSlash(addOnFolder) + rel + QLatin1Char('/');
}

TAddOnInstall InstallAddOnArchive(const TUpdateItem& item, const QString& archive, const QString& addOnFolder)
{
    TAddOnInstall result;
    if (addOnFolder.isEmpty()) {
        result.Reason = QStringLiteral("there is no per-user data folder");
        return result;
    }
    const QString target = AddOnTargetFolder(item, addOnFolder, result.Reason);
    if (target.isEmpty())
        return result;
    // The add-on folder must exist before the staging folder can be made inside it.
    if (!QDir().mkpath(addOnFolder)) {
        result.Reason = QStringLiteral("%1 could not be made").arg(addOnFolder);
        return result;
    }
    const QString staging = makeStagingFolder(addOnFolder);
    if (staging.isEmpty()) {
        result.Reason = QStringLiteral("no staging folder could be made in %1").arg(addOnFolder);
        return result;
    }
    // A pack keeps the folders of the archive; otherwise just the one file called "name" is
    // installed.
    const bool pack = item.Tag(QStringLiteral("pack")) == QLatin1String("1");
    const QString name = item.Tag(QStringLiteral("name"));
    QStringList written;
    QString why;
    bool ok = true;
    // IsConfinedEntryName allows slashes between parts, so a single file name needs its own test
    // for them.
    if (!pack && (name.isEmpty() || name.contains(QLatin1Char('/')) || !IsConfinedEntryName(name, why))) {
        why = QStringLiteral("its file name (\"name\") is no plain name");
        ok = false;
    }
    // The empty braces leave ExpectCode false, so an entry recognised as code refuses the whole
    // archive.
    ok = ok && extractChecked(archive, staging, pack, name, {}, written, why);
    if (ok) {
        // Every entry passed: now they go to their places.
        QSet<QString> checked; // target folders made and found inside the add-on folder
        for (const QString& relative : written) {
            const QString to = target + relative;
            const QString folder = QFileInfo(to).path();
            // mkpath() can pass through a link that is already there, so where the folder really
            // lies is checked after it was made. Each folder is checked once, however many files
            // go into it.
            if (!checked.contains(folder)) {
                if (!QDir().mkpath(folder) || !resolvesInside(folder, addOnFolder)) {
                    why = QStringLiteral("%1 is not a folder of the add-on folder").arg(folder);
                    ok = false;
                    break;
                }
                checked.insert(folder);
            }
            // Replaces an older file of the same name in one step, so a reader sees either the old
            // or the new one.
            if (::rename(encoded(withSlash(staging) + relative).constData(), encoded(to).constData()) != 0) {
                why = QStringLiteral("%1 could not be installed: %2").arg(to, QString::fromLocal8Bit(strerror(errno)));
                ok = false;
                break;
            }
            result.Files << to;
        }
    }
    // Runs on success and failure alike; after a complete pack only empty folders are left in it.
    QDir(staging).removeRecursively();
    result.Ok = ok;
    if (!ok)
        result.Reason = why;
    return result;
}

TAddOnInstall ReplaceProgramInstallation(const QString& archive, const QString& programFolder)
{
    TAddOnInstall result;
    QString folder = QFileInfo(programFolder).absoluteFilePath();
    // The parent, the ".previous" name and the cutting of paths below all need the folder without
    // a trailing slash.
    while (folder.endsWith(QLatin1Char('/')) && folder.size() > 1)
        folder.chop(1);
    const QString parent = QFileInfo(folder).path();
    const QString copy = makeStagingFolder(parent);
    if (copy.isEmpty()) {
        result.Reason = QStringLiteral("no folder could be made beside %1").arg(folder);
        return result;
    }
    // Removes the copy but knows nothing of the second staging folder, so that one has to be
    // removed before fail is called.
    const auto fail = [&](const QString& why) {
        QDir(copy).removeRecursively();
        result.Reason = why;
        return result;
    };
    // The copy of the installation, modes kept.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        // The rest of the path starts with its slash: below "/opt/app", "/opt/app/lib/x" is copied
        // to copy + "/lib/x".
        const QString to = copy + from.mid(folder.size());
        const QFileInfo fi(from);
        // Asked before isDir(), which follows links: a link to a folder is made again as a link
        // instead of becoming a real folder.
        if (fi.isSymLink()) {
            if (!QFile::link(fi.symLinkTarget(), to))
                return fail(QStringLiteral("%1 could not be copied").arg(from));
        } else if (fi.isDir()) {
            if (!QDir().mkpath(to))
                return fail(QStringLiteral("%1 could not be copied").arg(from));
        } else if (!QFile::copy(from, to)) {
            return fail(QStringLiteral("%1 could not be copied").arg(from));
        }
    }
    ::chmod(encoded(copy).constData(), QFileInfo(folder).permissions() & QFileDevice::ExeOwner ? 0755 : 0700);
    // The archive goes into a staging folder first, then over the copy.
    const QString staging = makeStagingFolder(parent);
    if (staging.isEmpty())
        return fail(QStringLiteral("no folder could be made beside %1").arg(folder));
    QStringList written;
    QString why;
    TEntryCheck check;
    // Lifts only the tests for code; the entry names are still confined, and links and encrypted
    // entries still refused.
    check.ExpectCode = true;
    const bool extracted = extractChecked(archive, staging, true, {}, check, written, why);
    if (extracted) {
        for (const QString& relative : written) {
            const QString to = copy + QLatin1Char('/') + relative;
            struct stat old {};
            // A replaced program file with mode 0755 passes that mode to its successor, which
            // extraction left at 0644 and which could not be started otherwise.
            const bool replaces = ::lstat(encoded(to).constData(), &old) == 0 && S_ISREG(old.st_mode);
            QDir().mkpath(QFileInfo(to).path());
            const QString from = withSlash(staging) + relative;
            if (replaces)
                ::chmod(encoded(from).constData(), old.st_mode & 0777);
            if (::rename(encoded(from).constData(), encoded(to).constData()) != 0) {
                why = QStringLiteral("%1 could not be written").arg(to);
                QDir(staging).removeRecursively();
                return fail(why);
            }
            // Recorded under the final folder, not the copy, because that is where the file is
            // found after the exchange.
            result.Files << folder + QLatin1Char('/') + relative;
        }
    }
    QDir(staging).removeRecursively();
    if (!extracted)
        return fail(why);
    // Up to this call the running installation has not been changed, so every earlier failure only
    // has to drop the copy.
    if (!exchangePaths(copy, folder))
        return fail(QStringLiteral("%1 could not be exchanged: %2").arg(folder, QString::fromLocal8Bit(strerror(errno))));
    // The copy's name now holds the old installation.
    const QString previous = folder + QStringLiteral(".previous");
    // A folder cannot be renamed onto one that still has contents, so the installation kept from
    // the last update goes first.
    QDir(previous).removeRecursively();
    // The new version is already in place, so a failure here is only a note: Ok is true and Reason
    // says where the old one stayed.
    if (::rename(encoded(copy).constData(), encoded(previous).constData()) != 0)
        result.Reason = QStringLiteral("the old installation stays as %1").arg(copy);
    result.Ok = true;
    return result;
}

TInstallLock::~TInstallLock()
{
    // Closing the descriptor releases the lock. The kernel does the same when the process dies, so
    // a crash does not block later installations.
    if (fd_ >= 0)
        ::close(fd_);
}

bool TInstallLock::Acquire(QString& why)
{
    if (fd_ >= 0)
        return true;
    const QString data = GetUserDataFolder();
    if (data.isEmpty()) {
        why = QStringLiteral("there is no per-user data folder");
        return false;
    }
    const QString file = data + QStringLiteral("AddOns.lock");
    // The lock lies on the open file, not on its existence, so the file is left in place and
    // finding it there says nothing about a running installation.
    const int fd = ::open(encoded(file).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = QStringLiteral("%1 could not be opened").arg(file);
        return false;
    }
    // Does not wait: if the lock is taken, the call fails at once and the caller can tell the
    // user.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        why = QStringLiteral("another installation of updates is running");
        return false;
    }
    // Stored only once the lock is held, so Held() is not true for a file that was merely opened.
    fd_ = fd;
    return true;
}

} // namespace tessivo::manager

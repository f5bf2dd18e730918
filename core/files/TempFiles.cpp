/*
 * Two kinds of name search share this code. For temporary files and folder probes, a random name
 * is tried by exclusive creation, and errno decides whether a collision allows another try or the
 * search ends. Free output names are only looked up, which reserves nothing: a second call before
 * the file is made can give the same name again. The list at the end deletes the files added to
 * it, and a failed deletion keeps its line so that it can be tried again.
 */
#include "core/files/TempFiles.h"

#include "core/files/FileUtils.h"

#include <QDir>
#include <QRandomGenerator>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace tessivo {

namespace {

// Padded with zeros so that the length is fixed: 0x1A2B gives "00001A2B".
QString tempHex8()
{
    return QStringLiteral("%1")
        .arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'))
        .toUpper();
}

// Creates the file exclusively; false with errno set when it cannot.
bool createExclusive(const QString& name)
{
    // O_EXCL makes open fail with EEXIST when anything has the name, even a dangling link.
    const int fd = ::open(name.toUtf8().constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          0600);
    // Callers read errno after a false result, so nothing that may change it belongs before this
    // return.
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Makes and checks a probe file in folder, then deletes it.
bool probeFolder(QString folder, const QString& prefix)
{
    if (folder.isEmpty())
        return false;
    folder = IncludeTrailingBackslashW(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = folder + prefix + tempHex8() + QStringLiteral(".tmp");
        if (createExclusive(name)) {
            DeleteFileWide(name);
            return true;
        }
        // Only a name collision is worth another random name; an error such as EACCES or ENOENT
        // would come back on every attempt.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Numbered names are tried this far before the search gives up.
constexpr int kMaxNumberedNames = 100000;

} // namespace

QString GetTempFolder()
{
    const QString folder = QDir::tempPath() + QStringLiteral("/PDFTessivo-") + QString::number(::getuid());
    const QByteArray n = folder.toUtf8();
    // EEXIST is no failure here: the folder normally remains from an earlier run, and the checks
    // below decide whether it will do.
    if (::mkdir(n.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    // The folder may have been there before: it must be ours, a real folder
    // and private, or another user could read or replace our files.
    struct stat st;
    // lstat does not follow a link, so a symbolic link at this name fails the S_ISDIR test even
    // when it points to a folder of the user.
    if (::lstat(n.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    // Any group or other bit is removed: 0755 & 077 is 055, so the mode is set to 0700, while a
    // folder already at 0700 is left alone.
    if ((st.st_mode & 077) != 0 && ::chmod(n.constData(), 0700) != 0)
        return {};
    return folder + QLatin1Char('/');
}

QString GetUniqueTempFileName(const QString& path, const QString& extension, const QString& prefix)
{
    const QString folder = ExtractFilePathW(path);
    if (folder.isEmpty())
        return {};
    for (int attempt = 0; attempt <= 1000; ++attempt) {
        const QString name = folder + prefix + QStringLiteral("Vesk") + tempHex8() + extension;
        if (createExclusive(name))
            return name;
        // Any error but a collision leaves the loop at once and ends in the same exception, so the
        // exception may also mean a missing or unwritable folder.
        if (errno != EEXIST)
            break;
    }
    throw ETempFileNameError();
}

bool IsDirectoryWritable(const QString& path)
{
    if (path.isEmpty())
        return false;
    // For "/out/<name>.pdf" the probe goes into "/out/". A path that starts with '<' leaves an
    // empty folder, which probeFolder answers with false.
    const qsizetype lt = path.indexOf(QLatin1Char('<'));
    return probeFolder(lt >= 0 ? path.left(lt) : ExtractFilePathW(path), QStringLiteral("qmx"));
}

bool IsDirectoryWritableW(const QString& path)
{
    if (path.isEmpty())
        return false;
    const qsizetype lt = path.indexOf(QLatin1Char('<'));
    return probeFolder(lt >= 0 ? path.left(lt) : ExtractFilePathW(path), QStringLiteral("Quor"));
}

QString GetUniquePDFFileName(const QString& base, const QString& suffix,
                             const std::function<bool(const QString&)>& taken)
{
    QString n = base.left(base.size() - ExtractFileExtW(base).size());
    // The suffix is compared with what is left once the last extension is off: with suffix ".new",
    // "a.pdf" becomes "a.new", while "a.new.pdf" is already "a.new" and does not get it twice.
    if (ExtractFileExtW(n).compare(suffix, Qt::CaseInsensitive) != 0)
        n += suffix;
    const QString ext = QStringLiteral(".pdf");
    // An empty std::function throws when called, so taken is tested first; it is asked only about
    // names with nothing on disk.
    auto free = [&](const QString& name) { return !NameExistsW(name) && !(taken && taken(name)); };
    if (free(n + ext))
        return n + ext;
    for (int i = 1; i <= kMaxNumberedNames; ++i) {
        const QString candidate = n + QLatin1Char('[') + QString::number(i) + QLatin1Char(']') + ext;
        if (free(candidate))
            return candidate;
    }
    return {};
}

QString MakeUniqueFileName(const QString& name)
{
    if (!NameExistsW(name))
        return name;
    // The number goes between stem and extension, so a taken "a.txt" leads to "a[1].txt".
    const QString ext = ExtractFileExtW(name);
    const QString stem = name.left(name.size() - ext.size());
    for (int i = 1; i <= kMaxNumberedNames; ++i) {
        const QString candidate = stem + QLatin1Char('[') + QString::number(i) + QLatin1Char(']') + ext;
        if (!NameExistsW(candidate))
            return candidate;
    }
    return {};
}

// ---- TTemporaryFilesList ----------------------------------------------------------

TTemporaryFilesList::~TTemporaryFilesList()
{
    // Files that still cannot be deleted now stay on disk, since their lines end with the list.
    Clear();
}

// The returned index holds only until an earlier line is erased, because later lines then move
// down.
int TTemporaryFilesList::Add(const QString& name, bool removeFolder)
{
    lines_.push_back({name, removeFolder});
    return int(lines_.size()) - 1;
}

int TTemporaryFilesList::IndexOf(const QString& name) const
{
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].name == name)
            return int(i);
    return -1;
}

bool TTemporaryFilesList::DeleteEntry(int index)
{
    if (index < 0 || size_t(index) >= lines_.size())
        return false;
    const Line line = lines_[size_t(index)];
    // A file that is already missing counts as deleted, so its line does not stay for good.
    bool gone = !FileExistsW(line.name) || DeleteFileWide(line.name);
    if (!gone) {
        const uint32_t attr = FileGetAttrW(line.name);
        if (attr != INVALID_FILE_ATTRIBUTES && (attr & faReadOnly) &&
            FileSetAttrW(line.name, attr & ~uint32_t(faReadOnly)) == 0)
            gone = DeleteFileWide(line.name);
    }
    if (!gone)
        return false;
    // rmdir removes only an empty folder, so its result is ignored: with several listed files in
    // one folder, the attempts fail until the last file is gone.
    if (line.removeFolder)
        ::rmdir(ExcludeTrailingBackslashW(ExtractFilePathW(line.name)).toUtf8().constData());
    lines_.erase(lines_.begin() + index);
    return true;
}

void TTemporaryFilesList::Clear()
{
    // A successful deletion erases the line and moves the next one to i, so i advances only past
    // lines that stay. Each pass shortens the list or moves on, so the loop ends.
    for (size_t i = 0; i < lines_.size();) {
        if (!DeleteEntry(int(i)))
            ++i;
    }
}

void TTemporaryFilesList::RemoveEntry(int index)
{
    if (index >= 0 && size_t(index) < lines_.size())
        lines_.erase(lines_.begin() + index);
}

} // namespace tessivo

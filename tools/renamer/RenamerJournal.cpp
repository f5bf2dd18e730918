/*
 * Records a run of file renames as one JSON object per line, and later reads the lines back to
 * reverse the run. The writing order is Begin, then Planned before a rename and Done after it,
 * FolderMade for a new folder, and End; these share the descriptor fd_ through writeLine. Load
 * turns the lines into a TJournal, and UndoJournal walks it backwards, comparing device and inode
 * before it moves a file.
 */
#include "tools/renamer/RenamerJournal.h"

#include "core/config/ProgramPaths.h"
#include "core/files/FileUtils.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace tessivo::renamer {

namespace {

// lstat looks at a symbolic link itself, not at its target, because a rename moves the link. On
// failure both outputs stay as the caller set them, so Planned and Done record 0 and 0 for a file
// they cannot read.
bool identity(const QString& name, uint64_t& device, uint64_t& inode)
{
    struct stat st{};
    if (::lstat(name.toUtf8().constData(), &st) != 0)
        return false;
    device = uint64_t(st.st_dev);
    inode = uint64_t(st.st_ino);
    return true;
}

// Numbers travel as decimal texts: a JSON number loses inodes above 2^53.
QString number(uint64_t n) { return QString::number(n); }
uint64_t numberOf(const QJsonValue& v) { return v.toString().toULongLong(); }

} // namespace

// The file name is appended without a separator, so the folder must end in one. An empty path
// makes Begin and Load return false.
QString TRenameJournal::DefaultPath()
{
    const QString folder = GetUserDataFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("RenamerJournal.jsonl");
}

TRenameJournal::TRenameJournal(QString path) : path_(std::move(path)) {}

TRenameJournal::~TRenameJournal()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool TRenameJournal::Begin()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Reset before the early returns: after a failed Begin, writeLine refuses and the destructor
    // does not close the old descriptor a second time.
    fd_ = -1;
    if (path_.isEmpty())
        return false;
    fd_ = ::open(path_.toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0)
        return false;
    // An older journal may have been made with other bits.
    ::fchmod(fd_, 0600);
    // Load has no branch for "run" and passes over this line; writing it brings out a write
    // failure here, before the first rename.
    return writeLine(QJsonDocument(QJsonObject{{QStringLiteral("run"), qint64(::getpid())}}).toJson(QJsonDocument::Compact));
}

bool TRenameJournal::writeLine(const QByteArray& line)
{
    if (fd_ < 0)
        return false;
    // The kernel has the line before the rename is asked for, so a killed
    // run leaves every rename it made in the journal.
    const QByteArray data = line + '\n';
    // write may take less than it was given, so the loop goes on from the first byte not yet
    // taken; a call broken off by a signal (EINTR) is repeated.
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(fd_, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

bool TRenameJournal::Planned(const QString& oldName, const QString& newName)
{
    uint64_t device = 0, inode = 0;
    identity(oldName, device, inode);
    return writeLine(QJsonDocument(QJsonObject{{QStringLiteral("old"), oldName},
                                               {QStringLiteral("new"), newName},
                                               {QStringLiteral("dev"), number(device)},
                                               {QStringLiteral("ino"), number(inode)}})
                         .toJson(QJsonDocument::Compact));
}

// The line carries no name: Load gives it to the entry planned last, so no other Planned may come
// between a rename's own Planned and its Done.
void TRenameJournal::Done(const QString& newName)
{
    uint64_t device = 0, inode = 0;
    identity(newName, device, inode);
    writeLine(QJsonDocument(QJsonObject{{QStringLiteral("done"), true},
                                        {QStringLiteral("dev"), number(device)},
                                        {QStringLiteral("ino"), number(inode)}})
                  .toJson(QJsonDocument::Compact));
}

void TRenameJournal::FolderMade(const QString& folder)
{
    writeLine(QJsonDocument(QJsonObject{{QStringLiteral("folder"), folder}}).toJson(QJsonDocument::Compact));
}

void TRenameJournal::End()
{
    writeLine(QJsonDocument(QJsonObject{{QStringLiteral("end"), true}}).toJson(QJsonDocument::Compact));
    if (fd_ >= 0) {
        ::fsync(fd_);
        ::close(fd_);
        fd_ = -1;
    }
}

bool TRenameJournal::Load(const QString& path, TJournal& journal)
{
    journal = {};
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // Text that is no whole JSON object, such as the empty piece after the last newline or a
        // line cut off by a kill, parses to an empty object and matches no branch.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.contains(QStringLiteral("old"))) {
            TJournalEntry e;
            e.OldName = o.value(QStringLiteral("old")).toString();
            e.NewName = o.value(QStringLiteral("new")).toString();
            e.Device = numberOf(o.value(QStringLiteral("dev")));
            e.Inode = numberOf(o.value(QStringLiteral("ino")));
            if (!e.OldName.isEmpty() && !e.NewName.isEmpty())
                journal.Entries.push_back(e);
        } else if (o.contains(QStringLiteral("done")) && !journal.Entries.empty()) {
            TJournalEntry& e = journal.Entries.back();
            e.Done = true;
            e.DoneDevice = numberOf(o.value(QStringLiteral("dev")));
            e.DoneInode = numberOf(o.value(QStringLiteral("ino")));
        } else if (o.contains(QStringLiteral("folder"))) {
            journal.Folders << o.value(QStringLiteral("folder")).toString();
        } else if (o.contains(QStringLiteral("end"))) {
            journal.Finished = true;
        }
    }
    return !journal.Entries.empty();
}

void TRenameJournal::Clear(const QString& path)
{
    if (!path.isEmpty())
        ::unlink(path.toUtf8().constData());
}

TUndoResult UndoJournal(const QString& path)
{
    TUndoResult result;
    TJournal journal;
    if (!TRenameJournal::Load(path, journal))
        return result;
    // Last first, because a later rename may have taken a name that an earlier one freed: after a
    // to b and c to a, a must go back to c before b can go back to a.
    for (auto it = journal.Entries.rbegin(); it != journal.Entries.rend(); ++it) {
        const TJournalEntry& e = *it;
        uint64_t device = 0, inode = 0;
        const bool present = identity(e.NewName, device, inode);
        // A rename the run had asked for but not recorded as done: the file
        // still has its old identity wherever it is.
        const bool same = present && (e.Done ? device == e.DoneDevice && inode == e.DoneInode
                                             : device == e.Device && inode == e.Inode);
        const QString line = e.NewName + QStringLiteral(" -> ") + e.OldName + QStringLiteral(": ");
        if (!same) {
            uint64_t od = 0, oi = 0;
            // Never renamed (killed before the move): nothing to take back.
            if (!e.Done && identity(e.OldName, od, oi) && od == e.Device && oi == e.Inode)
                continue;
            result.Failures << line + QStringLiteral("the file no longer carries its new name");
            continue;
        }
        int error = 0;
        if (RenameNoReplace(e.NewName, e.OldName, error))
            ++result.Reversed;
        else
            result.Failures << line + QString::fromLocal8Bit(std::strerror(error));
    }
    // A folder made inside another comes later in the list, so going backwards removes the inner
    // one first; rmdir refuses a folder that still holds something.
    for (auto it = journal.Folders.crbegin(); it != journal.Folders.crend(); ++it)
        ::rmdir(it->toUtf8().constData());
    TRenameJournal::Clear(path);
    return result;
}

} // namespace tessivo::renamer

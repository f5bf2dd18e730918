#pragma once
// Wide file and folder operations on Linux file semantics. Names are QString
// paths with '/' separators, stored as UTF-8 on the file system. Results are
// Booleans (true on success) unless said otherwise; only CreateFileStreamW
// throws. Error codes are errno values, except those of the directory search,
// which keeps the search's own codes below.

#include <QDateTime>
#include <QFile>
#include <QString>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <sys/types.h>

namespace tessivo {

// ---- File-name parts ------------------------------------------------------------

QString ExtractFileNameW(const QString& name);   // after the last '/'
QString ExtractFilePathW(const QString& name);   // through the last '/', empty when none
QString ExtractFileExtW(const QString& name);    // from the last '.' of the name part, dot included
QString ChangeFileExtW(const QString& name, const QString& ext);
// Server and share of a network name ("//srv/share/..." gives "//srv/share"); empty otherwise,
// as Linux names have no drive.
QString ExtractFileDriveW(const QString& name);
// The file name inside a PDF filespec string: after the last '/' or ':'.
QString ExtractFileSpecName(const QString& name);
QString IncludeTrailingBackslashW(const QString& name); // appends '/' unless empty or present
QString ExcludeTrailingBackslashW(const QString& name); // removes one trailing '/'
// Linux has no 260-character path limit to work around; names pass unchanged.
QString AddLongPathPrefix(const QString& name);
// The short name shown for a file or address in the password prompt.
QString ExtractDisplayFileName(const QString& text);

// ---- Attributes (the Windows bit values, mapped from the file's mode) -------------

enum FileAttr : uint32_t {
    faReadOnly = 0x01,           // no write permission for the owner
    faHidden = 0x02,             // name starts with '.'
    faSysFile = 0x04,            // not a regular file or folder (device, socket, pipe)
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
    faNormal = 0x80,             // a regular file with none of the above
    faSymLink = 0x400,
    faNotContentIndexed = 0x2000,
    faAnyFile = 0x1FF,
};
inline constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// DOS date and time (date in the high word) of the last write, in UTC or in
// local time (as the shell library reports it), or -1 for a missing file, a
// folder, or a time outside 1980..2107.
int64_t FileAgeW(const QString& name, bool localTime = false);
// The current directory; empty when it cannot be read.
QString GetCurrentDirW();
// A file (not a folder) exists, whatever its time.
bool FileExistsW(const QString& name);
// Anything at all has the name (file, folder, link even when dangling): what
// the free-name searches test.
bool NameExistsW(const QString& name);
bool FindFileAttrW(const QString& name, uint32_t& attr);
bool IsFolderW(const QString& name);
bool DirectoryExistsW(const QString& name);
uint32_t FileGetAttrW(const QString& name);
// Only faReadOnly has an effect (write permission of owner, group and others
// as the umask allows); 0 or errno.
int FileSetAttrW(const QString& name, uint32_t attr);
// The not-indexed attribute has no counterpart on Linux; nothing to clear.
bool ClearNotIndexedAttrW(const QString& name);
// True when the file exists and cannot be opened for reading and writing, or
// another open of it holds its lock (see TryOpenFileHandleW).
bool IsFileInUse(const QString& name);

// ---- File operations ---------------------------------------------------------------

bool DeleteFileWide(const QString& name);
// Moves or renames; never replaces an existing target. Files move across file
// systems by copying.
bool RenameFileWide(const QString& oldName, const QString& newName);
bool RenameFileWideEx(const QString& oldName, const QString& newName, int& error);
// The renamer's move: never replaces a name that exists and never loses the
// file. Across file systems the file is copied under a temporary name in the
// target's folder, flushed, moved into place without replacing, and only
// then is the source removed (a source that cannot be removed takes the copy
// back out). A target that is the source itself under another spelling (a
// case-only change on a file system that ignores case) is renamed through a
// unique temporary name in the same folder. error: errno of the failure.
bool RenameNoReplace(const QString& oldName, const QString& newName, int& error);
// Longest file-name leaf the Linux file systems take, in bytes.
inline constexpr int MaxLeafNameBytes = 255;
// name with its leaf cut to maxBytes UTF-8 bytes at a character boundary,
// keeping the extension (the part from the last '.', when it is short
// enough to leave room for a name); unchanged when it fits.
QString FitLeafName(const QString& name, int maxBytes = MaxLeafNameBytes);

enum MoveFileFlags : uint32_t {
    MOVEFILE_REPLACE_EXISTING = 0x1,
    MOVEFILE_COPY_ALLOWED = 0x2,
    MOVEFILE_DELAY_UNTIL_REBOOT = 0x4, // not supported: the move fails
    MOVEFILE_WRITE_THROUGH = 0x8,
};
// Replace-existing, copy-allowed and write-through.
bool MoveFileReplaceW(const QString& oldName, const QString& newName);
bool MoveFileExWide(const QString& oldName, const QString& newName, uint32_t flags);
// Copies contents, permission bits and the last-write time; the target appears
// only complete (written beside it, then renamed into place).
bool CopyFileWide(const QString& source, const QString& target, bool failIfExists);
bool CreateDirW(const QString& name);
bool ForceDirectoriesW(const QString& name);
// Sets the target's last-write time to the source's; access time untouched.
// (Linux keeps no settable creation time.)
void CopyFileTimesW(const QString& source, const QString& target);
// The process's file-creation mask, read without changing it, once per
// process (a child made by fork reads its own again).
mode_t CurrentUmask();
// Gives the file the permissions a new file in its folder gets (the umask's),
// instead of the private ones of the temporary file it was written as.
bool ResetFileSecurityInheritance(const QString& name);
// Creation (birth time where the file system keeps it, else last write),
// last-access and last-write times as local date-times.
bool GetFileTimesW(const QString& name, QDateTime& creation, QDateTime& lastAccess,
                   QDateTime& lastWrite);
// DOS date-time of the last write (UTC fields with utc, else local) and the size.
bool GetFileDosDateAndSize(const QString& name, bool utc, uint32_t& dosDateTime, int64_t& size);

// DOS date-time of a date-time's fields; 0 outside 1980..2107.
uint32_t DateTimeToDosDateTime(const QDateTime& dt);

// ---- File streams ----------------------------------------------------------------------
// Mode word: 0 read, 1 write, 2 read-write in the low bits; sharing in bits 4-6
// (0x00 compatible, 0x10 exclusive, 0x20 deny write, 0x30 deny read, 0x40 deny
// none); 0xFFFF (any value >= 256) creates or truncates. Sharing maps onto
// advisory locks: the modes that share nothing take an exclusive lock, the
// others a shared one; another open whose lock conflicts fails with EWOULDBLOCK.

enum FileMode : uint32_t {
    fmOpenRead = 0x0000, fmOpenWrite = 0x0001, fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000, fmShareExclusive = 0x0010, fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030, fmShareDenyNone = 0x0040, fmCreate = 0xFFFF,
};

// File descriptor (-1 on failure) and errno. Only a regular file opens (a
// symbolic link is followed): a folder gives EISDIR, a FIFO, socket or device
// EINVAL, and none of them is waited for.
bool TryOpenFileHandleW(const QString& name, uint32_t mode, int& handle, int& error);
// Opens the file of that name in mode (read, write or both; never created
// nor truncated) as TryOpenFileHandleW does but without a lock: only a
// regular file, and never waiting for a FIFO or device. The descriptor (the
// caller closes it), or -1 with error as TryOpenFileHandleW gives it.
int OpenRegularFileHandle(const QString& name, QIODevice::OpenMode mode, int& error);
// The same as a file that owns the descriptor and gives name as its
// fileName(); null with error set.
std::unique_ptr<QFile> OpenRegularFile(const QString& name, QIODevice::OpenMode mode, int& error);
// The reason such an open failed, for messages: "not a regular file" for a
// FIFO, socket or device, else the system's text of the error.
QString FileOpenErrorText(int error);
// A QFile that owns the descriptor.
bool TryCreateFileStreamW(const QString& name, uint32_t mode, std::unique_ptr<QFile>& stream,
                          int& error);

class EFileStreamError : public std::runtime_error {
public:
    EFileStreamError(const QString& message, int error);
    int error() const { return error_; }

private:
    int error_;
};
std::unique_ptr<QFile> CreateFileStreamW(const QString& name, uint32_t mode);
bool SafeCreateFileStreamW(const QString& name, uint32_t mode, std::unique_ptr<QFile>& stream);

// ---- Directory search ------------------------------------------------------------------
// The pattern's last part may hold '*' and '?' (matched without regard to
// case; "*.*" matches every name). "." and ".." are never returned.

inline constexpr int ERROR_FILE_NOT_FOUND = 2;
inline constexpr int ERROR_PATH_NOT_FOUND = 3;
inline constexpr int ERROR_ACCESS_DENIED = 5;
inline constexpr int ERROR_NO_MORE_FILES = 18;

struct TSearchFindData; // the search's state and last entry

struct TSearchRecW {
    uint32_t Time = 0;        // DOS date-time of the last write, local time
    int64_t Size = 0;
    uint32_t Attr = 0;
    QString Name;             // without folder
    uint32_t ExcludeAttr = 0;
    std::shared_ptr<TSearchFindData> FindHandle;
    QDateTime LastWrite;      // the last write as a local date-time
};

int WideFindFirst(const QString& pattern, uint32_t attr, TSearchRecW& rec);
int WideFindNext(TSearchRecW& rec);
void WideFindClose(TSearchRecW& rec);

} // namespace tessivo

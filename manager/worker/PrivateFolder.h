#pragma once
// The files a caller hands the settings worker: lists it wrote 0600 into a
// private folder of its own. The worker trusts none of it. The folder is
// opened without following a link and must belong to the invoking user and
// be writable by nobody else; each file in it is opened by its leaf name
// relative to that folder, without following a link, and must be a regular
// file of that user, writable by nobody else and not larger than the
// reader's limit. Files are deleted relative to the same folder, so a folder
// swapped for another after the check is never reached.

#include <QByteArray>
#include <QString>
#include <sys/types.h>

namespace tessivo::worker {

// The user on whose behalf the worker runs: pkexec's PKEXEC_UID, else the
// process's real user.
uid_t InvokingUser();

// A list file's limit.
inline constexpr qint64 MaxListBytes = 1024 * 1024;

class TPrivateFolder {
public:
    TPrivateFolder() = default;
    ~TPrivateFolder();
    TPrivateFolder(const TPrivateFolder&) = delete;
    TPrivateFolder& operator=(const TPrivateFolder&) = delete;

    // Opens folder for user. False with Error() set when it is missing, a
    // link, not a folder, another user's, or writable by others.
    bool Open(const QString& folder, uid_t user);
    bool IsOpen() const { return fd_ >= 0; }
    QString Path() const { return path_; }

    // Reads the whole file leaf (a plain name) of at most maxBytes. False
    // with Error() set otherwise.
    // mode, when given, gets the file's permission bits.
    bool Read(const QString& leaf, QByteArray& data, qint64 maxBytes = MaxListBytes, mode_t* mode = nullptr);
    // Whether leaf names anything in the folder (a link too).
    bool Exists(const QString& leaf) const;
    // Deletes leaf; false with Error() set.
    bool Remove(const QString& leaf);
    // Whether path names a file directly in this folder (same device and
    // inode of its folder); leaf gets its name.
    bool Holds(const QString& path, QString& leaf) const;

    QString Error() const { return error_; }

private:
    bool fail(const QString& why);

    int fd_ = -1;
    uid_t user_ = 0;
    QString path_;
    QString error_;
};

// Splits path into its folder and leaf; false when the leaf is not a plain
// name ("", ".", "..").
bool SplitListPath(const QString& path, QString& folder, QString& leaf);

// Reads a list file at path through its folder's checks and deletes it
// afterwards (also when it is refused for its content, never when its folder
// or the file itself failed the checks). False with why set.
bool ReadPrivateList(const QString& path, QByteArray& data, QString& why, bool deleteAfter = true);

} // namespace tessivo::worker

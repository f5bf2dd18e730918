#pragma once
// Downloads of the update window and what is done with them. An archive is
// streamed into a 0600 file of a private folder of this process and hashed
// as it arrives; nothing opens it before its SHA-256 equals the one the
// signed index names. Add-ons (languages, guides, other files, data) are
// installed per user into the add-on folder: every entry of the archive is
// checked first (a plain relative name, a plain file, data and not code),
// extracted into a staging folder beside the targets, and moved into place
// only when all of them passed. Nothing downloaded is ever run.

#include "manager/updates/UpdateCheck.h"

#include <QByteArray>
#include <QNetworkProxy>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tessivo::manager {

// The largest archive the window downloads.
inline constexpr qint64 MaxUpdateArchiveSize = qint64(1) << 30;
// Entries one add-on archive may hold.
inline constexpr int MaxAddOnEntries = 5000;

// This process's private download folder ("updates-<pid>/" in the user's
// temporary folder, mode 0700), made on first use; empty when it cannot be.
// Those of processes that no longer run are removed first.
QString UpdateDownloadFolder();
// Removes the download folders of processes that no longer run; how many.
int RemoveAbandonedDownloadFolders();

// One archive download's outcome.
struct TArchiveDownload {
    bool Complete = false;   // the size equals the content length
    bool Stopped = false;    // ended by a Stop
    qint64 Size = 0, ContentLength = -1;
    QString Sha256;          // of the bytes received, lower-case hex
    QString Error;
};

// Streams url into file (created 0600, never replacing anything), hashing
// on the way. progress gets every block's size; abortable receives the
// request's abort while it runs. A file that is not complete is deleted.
TArchiveDownload DownloadArchive(const QString& url, const QString& file, const std::optional<QNetworkProxy>& proxy,
                                 const QString& userAgent, int idleTimeoutMs,
                                 const std::function<void(qint64)>& progress,
                                 const std::function<void(std::function<void()>)>& abortable);

// The per-user add-on folder as installation targets are below it.
QString AddOnTargetFolder(const TUpdateItem& item, const QString& addOnFolder, QString& why);

// Whether an archive entry's name is a plain relative path (no absolute
// name, "..", ".", empty part, backslash, control character or leading "-").
bool IsConfinedEntryName(const QString& name, QString& why);

// Why the entry would bring code ("" when it is data): by its name (".so",
// ".desktop", ".sh") or its first bytes (an ELF object, a "#!" script).
QString CodeEntryReason(const QString& name, const QByteArray& head);

struct TAddOnInstall {
    bool Ok = false;
    QString Reason;          // why the row was refused or failed
    QStringList Files;       // the installed files, absolute
};

// Installs a verified add-on archive of item (kinds 2 to 5) below
// addOnFolder. A refused or failed row leaves nothing there.
TAddOnInstall InstallAddOnArchive(const TUpdateItem& item, const QString& archive, const QString& addOnFolder);

// A program update of a self-contained installation the user owns: the
// verified archive is laid over a copy of programFolder made beside it, the
// two are exchanged at once, and the old one is kept as
// "<programFolder>.previous". Code is expected here, but the names are
// confined as for add-ons; files that replace others keep their modes, new
// ones are 0644.
TAddOnInstall ReplaceProgramInstallation(const QString& archive, const QString& programFolder);

// One install at a time per user: a lock on a file of the per-user data
// folder, held as long as the object lives.
class TInstallLock {
public:
    TInstallLock() = default;
    ~TInstallLock();
    TInstallLock(const TInstallLock&) = delete;
    TInstallLock& operator=(const TInstallLock&) = delete;
    // False, with the reason, when another process holds it.
    bool Acquire(QString& why);
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace tessivo::manager

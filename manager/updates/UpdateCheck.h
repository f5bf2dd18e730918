#pragma once
// The update check: fetches the signed update index from the update folder
// over https, follows the redirects the index itself names, and compares its
// entries with the update state to list what the update window offers.
// Nothing offered is run by the check or because of it: program updates and
// modules that bring code are notes that name the package to install, and
// every downloadable entry carries the SHA-256 its download is checked with.

#include "manager/updates/UpdateIndex.h"
#include "manager/updates/UpdateState.h"

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <vector>

namespace tessivo::net {
class TMyHTTPCli;
}

namespace tessivo::manager {

// Kinds of index entries, by the section they are listed in.
enum TUpdateKind { ukProgram = 0, ukPatch = 1, ukLanguage = 2, ukHelp = 3, ukOther = 4, ukModule = 5 };

// Module requests: the module itself, its add-ons, the user's guide in the
// language of the user interface.
enum TModuleKind { mkModule = 0, mkModuleAddOns = 1, mkHelpFile = 2 };

// One offered item.
struct TUpdateItem {
    // The index line: the file name before '=' and the tag string after it,
    // shared with the index that was read.
    QString Key, Value;
    QString Url;       // where the archive is downloaded from (https)
    QString LocalFile; // filled by the download
    QString Section;
    int Kind = ukProgram;
    bool Mandatory = false;
    QString Sha256;       // the archive's checksum, 64 lower-case hex digits
    bool PackageNote = false; // an "install" entry: the user installs Package
    QString Package;          // the Debian package an "install" entry names
    // A program version that this installation cannot take itself: the
    // package manager installs it.
    bool PackageManaged = false;

    QString Entry() const { return Key + QLatin1Char('=') + Value; } // the whole line
    QString Tag(const QString& name) const;
};

// The tags the check reads of every entry, and their values as
// GetTagValueW reads each one (from the first "<name>", any case, to the
// next "</name>", trimmed; "" when either is missing), all found in one pass
// over the tag string: an index has thousands of entries.
enum TEntryTag { etInstall, etChecked, etForVersion, etMandatory, etSha256, etRellink, etPackage, etTagCount };
using TEntryTags = std::array<QString, etTagCount>;
TEntryTags ReadEntryTags(QStringView tagString);
QLatin1String EntryTagName(int tag);

// What the check needs to know of the program and the screen, and what it
// tells besides its result.
struct TUpdateCheckContext {
    QString VersionText; // GetVersionStr of the program
    QString FileVersion; // GetFileVersionStr of the program
    // The installation is a folder of the user's own, which an update may
    // replace; otherwise program versions come from the package manager.
    bool SelfContained = false;
    int ScreenWidth = 0, ScreenHeight = 0; // for the usage notice
    // Called before every request with the client to be used (the window's
    // proxy choice); may be empty.
    std::function<void(net::TMyHTTPCli&)> ProxyCallback;

    QString Reason;       // why the result is 0 (or 1)
    QStringList Warnings; // entries left out, state that could not be kept
};

// The context of the running program (its versions, its installation).
TUpdateCheckContext ProgramUpdateContext();

// "Linux" and the kernel's release.
QString GetWindowsVersionText();
// "PDF-Tessivo/<file version> (Linux <release>; <machine>)"
QString UpdateUserAgent(const QString& fileVersion);

// Whether the folder is a self-contained installation the user owns: an
// existing folder owned by the effective user and writable by it.
bool IsSelfContainedInstallation(const QString& programFolder);

// The update folder: the machine's "UpdateFolder", else the one built in;
// "" when neither is configured.
QString ConfiguredUpdateFolder();

// The check. moduleName empty: the general check. Returns 0 (no index was
// read; ctx.Reason says why), 1 (the index is not for this program version)
// or 2 (checked; items may be empty). baseUrl: in, the update folder ("":
// the configured one); out, the folder the index came from.
int RunUpdateCheck(net::TMyHTTPCli& client, TUpdateState& state, const QString& moduleName, bool& moduleInstaller,
                   bool& oldVersion, QString& baseUrl, int moduleKind, std::vector<TUpdateItem>& items,
                   TUpdateCheckContext& ctx);

// The index at indexUrl if it was read and its signature (indexUrl +
// ".sig") verifies; the reason otherwise.
std::optional<TUpdateIndex> DownloadUpdateIndex(net::TMyHTTPCli& client, const QString& indexUrl,
                                                const QString& versionPath, TUpdateCheckContext& ctx,
                                                QString& reason);

// Adds the section's entries that are offered (in index order).
void CollectUpdateItems(const TUpdateIndex& index, const TUpdateState& state, const QString& section, int kind,
                        bool onlyNew, const QString& moduleName, const QString& baseUrl, bool& moduleInstaller,
                        std::vector<TUpdateItem>& items, TUpdateCheckContext& ctx);
// The user's guide of the language file moduleName, from [MANUALS].
void CollectManualItems(const TUpdateIndex& index, const QString& moduleName, const QString& baseUrl,
                        std::vector<TUpdateItem>& items, TUpdateCheckContext& ctx);
// Whether the index is for this program version; oldVersion when the
// program is older than the versions it is for.
bool CheckIndexVersion(const TUpdateIndex& index, const TUpdateCheckContext& ctx, bool& oldVersion);

} // namespace tessivo::manager

/*
 * Collects the PDF files below a folder, listing a file once even when several links or paths lead
 * to it. Files and folders are identified by device and inode: seen lasts as long as the caller
 * keeps it, so it also covers several scans, while ancestors holds just the folders on the current
 * path.
 */
#include "tools/duplicates/FolderScan.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <vector>

namespace tessivo {

namespace {

bool statName(const QString& name, struct stat& st)
{
    return ::stat(QFile::encodeName(name).constData(), &st) == 0;
}

// A folder's own files are listed before its subfolders are entered. False means cancelled, and
// out then keeps what was found so far.
bool scan(const QString& folder, std::set<TFileIdentity>& ancestors, std::set<TFileIdentity>& seen,
          QStringList& out, const std::function<bool(const QString&)>& cancelled)
{
    const QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    std::vector<std::pair<QString, TFileIdentity>> subfolders;
    for (const QString& name : names) {
        if (cancelled && cancelled(folder))
            return false;
        const QString path = folder + QLatin1Char('/') + name;
        struct stat st;
        if (!statName(path, st))
            continue; // a dangling link, or gone meanwhile
        const TFileIdentity id{st.st_dev, st.st_ino};
        if (S_ISDIR(st.st_mode)) {
            // Folders with a leading dot are skipped, but PDF files with one are still listed.
            if (!name.startsWith(QLatin1Char('.')))
                subfolders.emplace_back(path, id);
        } else if (S_ISREG(st.st_mode)) {
            // The identity is recorded only after the extension matches, so other files never
            // enter seen; "a.PDF" matches and "a.pdf.bak" does not.
            const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
            if (dot >= 0 && name.mid(dot).compare(QLatin1String(".pdf"), Qt::CaseInsensitive) == 0
                && seen.insert(id).second)
                out << path;
        }
    }
    for (const auto& [path, id] : subfolders) {
        // A folder already on the path is a loop through a link.
        if (!ancestors.insert(id).second)
            continue;
        const bool finished = scan(path, ancestors, seen, out, cancelled);
        // Removed again so that the same folder can be entered from another branch; seen keeps its
        // files from being listed twice.
        ancestors.erase(id);
        if (!finished)
            return false;
    }
    return true;
}

} // namespace

bool RegularFileIdentity(const QString& name, TFileIdentity& identity)
{
    struct stat st;
    if (!statName(name, st) || !S_ISREG(st.st_mode))
        return false;
    identity = {st.st_dev, st.st_ino};
    return true;
}

bool IsFolderName(const QString& name)
{
    struct stat st;
    return statName(name, st) && S_ISDIR(st.st_mode);
}

bool ScanFolderFiles(const QString& folder, std::set<TFileIdentity>& seen, QStringList& out,
                     const std::function<bool(const QString& folder)>& cancelled)
{
    QString root = folder;
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    struct stat st;
    // A missing folder adds nothing and counts as finished, because false is kept for
    // cancellation.
    if (!statName(root, st) || !S_ISDIR(st.st_mode))
        return true;
    std::set<TFileIdentity> ancestors{{st.st_dev, st.st_ino}};
    return scan(root == QLatin1String("/") ? QString() : root, ancestors, seen, out, cancelled);
}

} // namespace tessivo
